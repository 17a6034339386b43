// lurnn_lrn_process: dense batches at free batch strides, odd and even
// windows, alpha and beta of either sign.
#include "harness.h"

FUZZ_TARGET(lurnn_lrn_process) {
  _NN_LRN_PARM r{};
  auto &x = call.input("in", in);
  auto &y = call.output("out", in);
  fz::typed(in, x, r.io.in_fmt);
  fz::typed(in, y, r.io.out_fmt);
  r.io.in_sf = fz::scale(in);
  r.io.out_sf = fz::scale(in);
  fz::dims(in, x, 6);
  x.dim[3] = uint32_t(in.u(0, 3));
  for (int i = 0; i < 4; ++i) y.dim[i] = x.dim[i];
  fz::batched(in, x);
  fz::batched(in, y);
  // The usual draw gives odd windows 1, 3, 5 or 7; the rare one spans 0 to 8, so it adds zero and
  // even sizes.
  r.local_size = uint32_t(in.one_in(8) ? in.u(0, 8) : 2 * in.u(0, 3) + 1);
  r.k = int32_t(in.u(-2, 3));
  r.alpha = in.one_in(8) ? -1.0f : in.real(0.0f, 2.0f);
  r.beta = in.one_in(8) ? 0.0f : in.real(0.0f, 2.0f);
  const uint64_t plane = uint64_t(x.dim[0]) * x.dim[1], count = plane * x.dim[2];
  // With no channels and a zero local_size the window is 0, and the test below keeps the unsigned
  // window - 1 from wrapping. For W=2, H=3, C=4, N=2 and local_size 5, floats is 48 + 8 * 6 + 48 =
  // 144, or 576 bytes.
  const uint64_t window = uint64_t(x.dim[2]) + r.local_size;
  const uint64_t floats = count * x.dim[3] + (window ? window - 1 : 0) * plane + 2 * count;
  auto &w = call.scratch("work", 4 * floats, in);
  call.layout(in);
  if (fz::fmt_width(r.io.in_fmt) == 32) fz::fill_floats(in, x);
  fz::head(r.io, x, y);
  r.io.work_addr = w.addr();
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_lrn_process(&r); });
}
