// lurnn_softmax_process: every axis, 8/16-bit and float32 tensors.
#include "softmax.h"

FUZZ_TARGET(lurnn_softmax_process) {
  _NN_SOFTMAX_PARM r{};
  fz::softmax_head(in, call, r.io);
  r.axis = int8_t(in.u(-2, 5));
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_softmax_process(&r); });
}
