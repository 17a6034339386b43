// lurnn_gridsample_process, standard layout: dense planes at free channel
// and batch strides, a dense grid of 8/16-bit pairs (and other formats),
// bilinear and nearest, zeros and border padding, corners aligned or not,
// coordinates inside and outside the image. Records that also match the
// HWNC slice layout are not sent (their tensors read differently).
#include "harness.h"

namespace {

// Dense planes (line stride W, not read) at free channel and batch strides.
void planes(fz::In &in, fz::Tensor &t) {
  fz::strides(in, t);
  t.line = t.dim[0] * t.esize;
}

}  // namespace

FUZZ_TARGET(lurnn_gridsample_process) {
  _NN_GRIDSAMPLE_PARM r{};
  auto &x = call.input("in", in);
  auto &y = call.output("out", in);
  fz::typed(in, x, r.in_fmt);
  fz::typed(in, y, r.out_fmt);
  r.grid_fmt = fz::fmt(in);
  fz::dims(in, x, 6);
  x.dim[3] = uint32_t(in.u(0, 2));
  y.dim[0] = uint32_t(in.u(0, 6));
  y.dim[1] = uint32_t(in.u(0, 6));
  y.dim[2] = x.dim[2];
  y.dim[3] = x.dim[3];
  fz::put_dims(r.in_dim, x);
  fz::put_dims(r.out_dim, y);
  r.grid_dim[0] = 2;
  r.grid_dim[1] = uint16_t(y.dim[0]);
  r.grid_dim[2] = uint16_t(y.dim[1]);
  r.grid_dim[3] = uint16_t(y.dim[3]);
  if (in.one_in(16)) r.grid_dim[in.u(0, 3)] = uint16_t(in.u(0, 6));  // refused order
  const bool hwnc = r.in_dim[1] == r.out_dim[3] && r.in_dim[0] == r.out_dim[2] && r.out_dim[1] == r.grid_dim[3] &&
                    r.out_dim[3] == r.grid_dim[2] && r.out_dim[0] == r.grid_dim[1];
  if (hwnc) return;
  r.mode = uint32_t(in.one_in(10) ? in.u(2, 5) : in.u(0, 1));
  r.padding_mode = uint32_t(in.one_in(10) ? in.u(2, 5) : in.u(0, 1));
  r.align_corners = uint32_t(in.u(0, 1));
  planes(in, x);
  planes(in, y);
  const uint64_t count = uint64_t(r.grid_dim[0]) * r.grid_dim[1] * r.grid_dim[2] * r.grid_dim[3];
  const uint32_t ge = fz::fmt_size(r.grid_fmt);
  auto &g = call.flat_input("grid", count * ge, in);
  auto &w = call.scratch("work", 4 * count, in);
  call.layout(in);
  const int f = r.grid_fmt.frac_bits;
  const int64_t one = f >= 0 && f < 15 ? int64_t(1) << f : 1;
  for (uint64_t i = 0; i < count; ++i)
    fz::store_int(g.base() + i * ge, ge, in.one_in(8) ? int64_t(in.next()) : in.u(-one - one / 4, one + one / 4));
  r.in_addr = x.addr();
  r.out_addr = y.addr();
  r.grid_addr = g.addr();
  r.work_addr = w.addr();
  r.in_ch_stride = x.ch;
  r.in_batch_stride = x.batch;
  r.out_ch_stride = y.ch;
  r.out_batch_stride = y.batch;
  r.in_line_stride = uint32_t(in.u(0, 99));  // not read
  r.out_line_stride = uint32_t(in.u(0, 99));
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_gridsample_process(&r); });
}
