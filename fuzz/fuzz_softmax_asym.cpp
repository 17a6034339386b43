// lurnn_softmax_asym_process: the float softmax with zero points.
#include "softmax.h"

// Runs the entry with an axis from -2 to 5 and zero points that reach past the 8-bit range.
FUZZ_TARGET(lurnn_softmax_asym_process) {
  _NN_SOFTMAX_ASYM_PARM r{};
  fz::softmax_head(in, call, r.io);
  r.axis = int8_t(in.u(-2, 5));
  r.in_zero_point = int32_t(in.u(-300, 300));
  r.out_zero_point = int32_t(in.u(-300, 300));
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_softmax_asym_process(&r); });
}
