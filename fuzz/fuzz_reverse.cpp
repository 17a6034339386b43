// lurnn_reverse_process: every axis (and invalid ones), strided input,
// output strides that fit the shape.
#include "harness.h"

FUZZ_TARGET(lurnn_reverse_process) {
  _NN_REVERSE_PARM r{};
  auto &x = call.input("in", in);
  auto &y = call.output("out", in);
  fz::typed(in, x, r.io.in_fmt);
  r.io.out_fmt = in.coin() ? r.io.in_fmt : fz::fmt(in);
  r.io.in_sf = fz::scale(in);
  r.io.out_sf = fz::scale(in);
  y.esize = fz::fmt_size(r.io.out_fmt);
  fz::dims(in, x, 6);
  for (int i = 0; i < 4; ++i) y.dim[i] = x.dim[i];
  r.axis = int8_t(in.one_in(8) ? in.u(-3, 7) : in.u(0, 3));
  fz::strides(in, x);
  fz::strides(in, y, true);
  call.layout(in);
  fz::head(r.io, x, y);
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_reverse_process(&r); });
}
