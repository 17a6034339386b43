// lurnn_gather_process: data of rank 2..4 (absent outer dims 0), every axis
// (negative ones by the rank rule), 1-D index lists of the six index types
// with negative and out-of-range entries. Both tensors are dense below the
// axis (a gathered run is one block) and free above it; the output has the
// data's shape with the axis extent replaced by the index count.
#include "harness.h"

namespace {

// Strides dense up to stored dim `dense_to` (0 = W only), free above.
void strides_from(fz::In &in, fz::Tensor &t, int dense_to) {
  fz::strides(in, t, true);
  if (dense_to >= 1) t.line = t.dim[0] * t.esize;
  if (dense_to >= 2) t.ch = t.dim[1] * t.line;
  if (dense_to >= 3) t.batch = t.dim[2] * t.ch;
}

}  // namespace

FUZZ_TARGET(lurnn_gather_process) {
  _NN_GATHER_PARM r{};
  const int rank = int(in.u(2, 4));
  auto &x = call.input("data", in);
  auto &y = call.output("out", in);
  fz::typed(in, x, r.in_fmt, fz::ANY);
  fz::typed(in, y, r.out_fmt, fz::ANY);
  r.ind_fmt = fz::fmt(in, fz::ANY);
  for (int i = 0; i < 4; ++i) x.dim[i] = i < rank ? uint32_t(in.u(1, 5)) : 0;
  r.axis = int8_t(in.one_in(8) ? in.u(-6, 5) : in.u(-rank, rank - 1));
  const int a = r.axis >= 0 ? r.axis : int8_t(r.axis + fz::rank_rule(x.dim[0], x.dim[1], x.dim[2]));
  const int stored = rank - 1 - a;  // the axis as a stored dim (0 = W)
  const bool served = a >= 0 && a < rank;
  const uint32_t K = uint32_t(in.u(0, 5));
  for (int i = 0; i < 4; ++i) y.dim[i] = x.dim[i];
  if (served) y.dim[stored] = K;
  // Absent outer dims are 0 in the record but 1 for the extents.
  uint16_t xdims[4], ydims[4];
  fz::put_dims(xdims, x);
  fz::put_dims(ydims, y);
  for (int i = rank; i < 4; ++i) x.dim[i] = y.dim[i] = 1;
  strides_from(in, x, served ? stored : 3);
  strides_from(in, y, served ? stored : 3);
  auto &ind = call.flat_input("ind", uint64_t(K) * fz::fmt_size(r.ind_fmt), in);
  call.layout(in);
  const uint32_t ie = fz::fmt_size(r.ind_fmt), extent = served ? x.dim[stored] : 1;
  for (uint32_t i = 0; i < K; ++i) fz::store_int(ind.base() + i * ie, ie, fz::index_for(in, extent));
  r.in_addr = x.addr();
  r.out_addr = y.addr();
  r.ind_addr = ind.addr();
  std::memcpy(r.in_dim, xdims, sizeof xdims);
  std::memcpy(r.out_dim, ydims, sizeof ydims);
  r.ind_dim[0] = uint16_t(K);
  if (in.one_in(16)) r.ind_dim[in.u(2, 3)] = 1;  // 3-D or 4-D indices: refused
  fz::put_strides(r.in_line_stride, r.in_ch_stride, r.in_batch_stride, x);
  fz::put_strides(r.out_line_stride, r.out_ch_stride, r.out_batch_stride, y);
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_gather_process(&r); });
}
