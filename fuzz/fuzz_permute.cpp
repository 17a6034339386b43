// lurnn_permute_process: every order (repeated and out-of-range dims
// included), strided input, output strides that fit the permuted shape.
#include "harness.h"

FUZZ_TARGET(lurnn_permute_process) {
  _NN_PERMUTE_PARM r{};
  auto &x = call.input("in", in);
  auto &y = call.output("out", in);
  fz::typed(in, x, r.io.in_fmt);
  r.io.out_fmt = in.coin() ? r.io.in_fmt : fz::fmt(in);
  y.esize = fz::fmt_size(r.io.out_fmt);
  fz::dims(in, x, 5);
  int8_t order[4] = {0, 1, 2, 3};
  for (int i = 3; i > 0; --i) std::swap(order[i], order[in.u(0, i)]);
  if (in.one_in(10)) order[in.u(0, 3)] = int8_t(in.u(-2, 5));
  std::memcpy(r.order, order, 4);
  // Output dim k (outermost first) is input dim order[k]; dims of the
  // tensors are stored W, H, C, N.
  for (int k = 0; k < 4; ++k) {
    const int o = order[k];
    y.dim[3 - k] = o >= 0 && o < 4 ? x.dim[3 - o] : 1;
  }
  fz::strides(in, x);
  fz::strides(in, y, true);
  call.layout(in);
  fz::head(r.io, x, y);
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_permute_process(&r); });
}
