// lurnn_scatterelement_process: data and output of rank 1..4, index and
// updates tensors at free strides (no larger than the data off the axis),
// every axis, the six index types with negative and out-of-range entries,
// both skip settings. The data copy is one block of N*C*H*W elements
// whatever the output strides, so the output's slots are that block and
// its strided elements. Negative index entries may be rewritten, by a
// successful call only.
#include "harness.h"

FUZZ_TARGET(lurnn_scatterelement_process) {
  _NN_SCATTERELEMENT_PARM r{};
  auto &data = call.input("data", in);
  auto &ix = call.input("ind", in);
  auto &up = call.input("upd", in);
  auto &y = call.output("out", in);
  fz::typed(in, data, r.data_fmt);
  fz::typed(in, up, r.upd_fmt);
  fz::typed(in, y, r.out_fmt);
  fz::typed(in, ix, r.ind_fmt);
  r.in_sf = fz::scale(in);
  r.out_sf = fz::scale(in);
  r.skip_invalid_index = uint8_t(in.coin());
  fz::dims(in, data, 4, 16);
  for (int i = 0, drop = int(in.u(0, 3)); i < drop; ++i) data.dim[i] = 1;  // lower ranks
  const int rank = fz::rank_rule(data.dim[0], data.dim[1], data.dim[2]);
  r.axis = int8_t(in.one_in(8) ? in.u(-8, 7) : in.u(-rank, 3));
  const int a = r.axis >= 0 ? r.axis : int8_t(r.axis + rank);
  const int stored = a >= 0 && a < 4 ? 3 - a : -1;
  for (int i = 0; i < 4; ++i) {
    ix.dim[i] = i == stored ? uint32_t(in.u(0, 4)) : uint32_t(in.u(in.one_in(12) ? 0 : 1, data.dim[i] ? data.dim[i] : 1));
    up.dim[i] = ix.dim[i];
    y.dim[i] = data.dim[i];
  }
  // The index tensor is written back (negative entries normalised), so its
  // entries must not overlap: strides that fit.
  fz::strides(in, ix, true);
  fz::strides(in, up);
  fz::strides(in, y, true);
  for (auto *t : {&data, &y}) t->at_least = data.count() * t->esize;
  data.dense();
  ix.rewritten = true;
  call.layout(in);
  y.mark(0, data.count() * y.esize);
  const uint32_t extent = stored >= 0 ? data.dim[stored] : 1;
  for (uint32_t n = 0; n < ix.dim[3]; ++n)
    for (uint32_t c = 0; c < ix.dim[2]; ++c)
      for (uint32_t h = 0; h < ix.dim[1]; ++h)
        for (uint32_t w = 0; w < ix.dim[0]; ++w)
          fz::store_int(ix.base() + ix.at(n, c, h, w), ix.esize, fz::index_for(in, extent));
  r.data_addr = data.addr();
  r.ind_addr = ix.addr();
  r.upd_addr = up.addr();
  r.out_addr = y.addr();
  fz::put_dims(r.data_dim, data);
  fz::put_dims(r.ind_dim, ix);
  fz::put_strides(r.ind_line_stride, r.ind_ch_stride, r.ind_batch_stride, ix);
  fz::put_strides(r.upd_line_stride, r.upd_ch_stride, r.upd_batch_stride, up);
  fz::put_strides(r.out_line_stride, r.out_ch_stride, r.out_batch_stride, y);
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_scatterelement_process(&r); });
}
