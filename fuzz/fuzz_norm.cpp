// lurnn_norm_process: dense batches at free batch strides, both norm modes,
// shared and per-channel scales, float32 tensors in place.
#include "harness.h"

FUZZ_TARGET(lurnn_norm_process) {
  _NN_NORM_PARM r{};
  auto &x = call.input("in", in);
  auto &y = call.output("out", in);
  fz::typed(in, x, r.in_fmt);
  fz::typed(in, y, r.out_fmt);
  r.in_sf = fz::scale(in);
  r.out_sf = fz::scale(in);
  fz::dims(in, x, 7);
  x.dim[3] = uint32_t(in.u(0, 3));
  for (int i = 0; i < 4; ++i) y.dim[i] = x.dim[i];
  fz::batched(in, x);
  fz::batched(in, y);
  r.across_spatial = uint8_t(in.coin());
  r.channel_shared = uint8_t(in.coin());
  r.eps = in.coin() ? 0.0f : in.real(0.0f, 1.0f);
  auto &s = call.input("scale", in);
  s.esize = 4;
  s.dim[0] = r.channel_shared ? 1 : x.dim[2];
  s.dim[1] = s.dim[2] = s.dim[3] = 1;
  s.dense();
  const uint64_t count = uint64_t(x.dim[0]) * x.dim[1] * x.dim[2];
  auto &w = call.scratch("work", 8 * count, in);
  call.layout(in);
  if (fz::fmt_width(r.in_fmt) == 32) fz::fill_floats(in, x);
  fz::fill_floats(in, s);
  r.in_addr = x.addr();
  r.out_addr = y.addr();
  r.work_addr = w.addr();
  r.scale_addr = s.addr();
  fz::put_dims(r.in_dim, x);
  r.in_batch_stride = x.batch;
  r.out_batch_stride = y.batch;
  // The line and channel strides are not read: any value.
  r.in_line_stride = uint32_t(in.u(0, 99));
  r.out_ch_stride = uint32_t(in.u(0, 99));
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_norm_process(&r); });
}
