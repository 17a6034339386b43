// lurnn_eltwise_process: product and weighted sum (and unknown operations)
// of two tensors of one shape; 8/16-bit planes are dense at free channel
// and batch strides, float32 planes use their own line stride too.
#include "harness.h"

namespace {

// A tensor of the shape: free line stride only for a float32 tensor.
void plane_strides(fz::In &in, fz::Tensor &t, const _NN_FMT &f) {
  fz::strides(in, t);
  if (fz::fmt_width(f) != 32) {
    const uint32_t ch = t.ch, batch = t.batch;
    t.dense();
    // Dense rows (W*H consecutive elements per plane); the channel and batch
    // strides stay free.
    t.ch = ch;
    t.batch = batch;
  }
}

}  // namespace

FUZZ_TARGET(lurnn_eltwise_process) {
  _NN_ELTWISE_PARM r{};
  auto &a = call.input("a", in);
  auto &b = call.input("b", in);
  auto &y = call.output("out", in);
  fz::typed(in, a, r.a_fmt);
  fz::typed(in, b, r.b_fmt);
  fz::typed(in, y, r.out_fmt);
  r.a_sf = fz::scale(in);
  r.b_sf = fz::scale(in);
  r.out_sf = fz::scale(in);
  fz::dims(in, a, 6);
  a.dim[3] = uint32_t(in.u(0, 3));
  for (int i = 0; i < 4; ++i) b.dim[i] = y.dim[i] = a.dim[i];
  plane_strides(in, a, r.a_fmt);
  plane_strides(in, b, r.b_fmt);
  plane_strides(in, y, r.out_fmt);
  r.operation = uint32_t(in.one_in(8) ? in.u(2, 9) : in.u(0, 1));
  r.coeff_a = in.real(-2.0f, 2.0f);
  r.coeff_b = in.real(-2.0f, 2.0f);
  auto &w = call.scratch("work", 12 * uint64_t(a.dim[0]) * a.dim[1], in);
  call.layout(in);
  if (fz::fmt_width(r.a_fmt) == 32) fz::fill_floats(in, a);
  if (fz::fmt_width(r.b_fmt) == 32) fz::fill_floats(in, b);
  r.a_addr = a.addr();
  r.b_addr = b.addr();
  r.out_addr = y.addr();
  r.work_addr = w.addr();
  fz::put_dims(r.in_dim, a);
  fz::put_strides(r.a_line_stride, r.a_ch_stride, r.a_batch_stride, a);
  fz::put_strides(r.b_line_stride, r.b_ch_stride, r.b_batch_stride, b);
  fz::put_strides(r.out_line_stride, r.out_ch_stride, r.out_batch_stride, y);
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_eltwise_process(&r); });
}
