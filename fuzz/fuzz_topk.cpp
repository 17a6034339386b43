// lurnn_topk_process: dense input, every axis, k up to the axis length,
// largest and smallest, sorted or not, either output absent, outputs at
// strides that fit.
#include "harness.h"

FUZZ_TARGET(lurnn_topk_process) {
  _NN_TOPK_PARM r{};
  r.in_fmt = fz::fmt(in);
  fz::Tensor shape;
  fz::dims(in, shape, 6);
  fz::put_dims(r.in_dim, shape);
  r.axis = int8_t(in.one_in(10) ? in.u(-2, 6) : in.u(0, 3));
  r.largest = int8_t(in.one_in(10) ? in.u(-1, 3) : in.u(0, 1));
  r.sorted = int8_t(in.u(0, 2));
  const int ax = r.axis >= 0 && r.axis < 4 ? 3 - r.axis : 0;  // stored position
  const uint32_t L = shape.dim[ax];
  r.k = uint32_t(in.u(0, L));
  auto &x = call.flat_input("in", shape.count() * fz::fmt_size(r.in_fmt), in);
  auto &y = call.output("values", in);
  auto &ix = call.output("indices", in);
  y.esize = fz::fmt_size(r.in_fmt);
  ix.esize = 2;
  for (int i = 0; i < 4; ++i) y.dim[i] = ix.dim[i] = shape.dim[i];
  y.dim[ax] = ix.dim[ax] = r.k;
  fz::strides(in, y, true);
  fz::strides(in, ix, true);
  auto &w = call.scratch("work", 4 * uint64_t(L), in);
  call.layout(in);
  r.in_addr = x.addr();
  r.out_addr = in.one_in(5) ? 0 : y.addr();
  r.idx_addr = in.one_in(5) ? 0 : ix.addr();
  r.work_addr = w.addr();
  fz::put_strides(r.out_line_stride, r.out_ch_stride, r.out_batch_stride, y);
  fz::put_strides(r.idx_line_stride, r.idx_ch_stride, r.idx_batch_stride, ix);
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_topk_process(&r); });
}
