// lurnn_gatherelement_process: data of rank 2..4 at free strides, index
// tensors of the data's rank at free strides (no larger than the data off
// the axis), every axis, the six index types with negative and
// out-of-range entries; the output is dense in the index shape.
#include "harness.h"

FUZZ_TARGET(lurnn_gatherelement_process) {
  _NN_GATHERELEMENT_PARM r{};
  const int rank = int(in.u(2, 4));
  auto &x = call.input("data", in);
  auto &ix = call.input("ind", in);
  fz::typed(in, x, r.in_fmt, fz::ANY);
  r.out_fmt = fz::fmt(in, fz::ANY);
  fz::typed(in, ix, r.ind_fmt, fz::ANY);
  for (int i = 0; i < 4; ++i) x.dim[i] = i < rank ? uint32_t(in.u(1, 5)) : 0;
  r.axis = int8_t(in.one_in(8) ? in.u(-6, 5) : in.u(-rank, rank - 1));
  const int a = r.axis >= 0 ? r.axis : int8_t(r.axis + fz::rank_rule(x.dim[0], x.dim[1], x.dim[2]));
  const int stored = a >= 0 && a < rank ? rank - 1 - a : -1;
  for (int i = 0; i < 4; ++i)
    ix.dim[i] = i >= rank ? 0 : i == stored ? uint32_t(in.u(0, 5)) : uint32_t(in.u(in.one_in(12) ? 0 : 1, x.dim[i]));
  uint16_t xdims[4], idims[4];
  fz::put_dims(xdims, x);
  fz::put_dims(idims, ix);
  for (int i = rank; i < 4; ++i) x.dim[i] = ix.dim[i] = 1;
  fz::strides(in, x);
  fz::strides(in, ix);
  const uint32_t oe = fz::fmt_size(r.out_fmt);
  auto &y = call.flat_output("out", ix.count() * oe, in);
  auto &w = call.scratch("work", x.esize, in);
  call.layout(in);
  const uint32_t extent = stored >= 0 ? x.dim[stored] : 1;
  for (uint32_t n = 0; n < ix.dim[3]; ++n)
    for (uint32_t c = 0; c < ix.dim[2]; ++c)
      for (uint32_t h = 0; h < ix.dim[1]; ++h)
        for (uint32_t v = 0; v < ix.dim[0]; ++v)
          fz::store_int(ix.base() + ix.at(n, c, h, v), ix.esize, fz::index_for(in, extent));
  r.in_addr = x.addr();
  r.ind_addr = ix.addr();
  r.out_addr = y.addr();
  r.work_addr = w.addr();
  std::memcpy(r.in_dim, xdims, sizeof xdims);
  std::memcpy(r.ind_dim, idims, sizeof idims);
  fz::put_strides(r.in_line_stride, r.in_ch_stride, r.in_batch_stride, x);
  fz::put_strides(r.ind_line_stride, r.ind_ch_stride, r.ind_batch_stride, ix);
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_gatherelement_process(&r); });
}
