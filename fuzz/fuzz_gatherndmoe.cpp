// lurnn_gatherndmoe_process: data of rank 1..4, an M x K index matrix (or
// an M list) of the six index types with negative and out-of-range
// coordinates, batch dims; the output is dense, M slices.
#include "harness.h"

FUZZ_TARGET(lurnn_gatherndmoe_process) {
  _NN_GATHERNDMOE_PARM r{};
  const int rank = int(in.u(1, 4));
  uint32_t D[4] = {1, 1, 1, 1};  // outermost first, repacked
  for (int i = 0; i < 4; ++i) r.in_dim[i] = i < rank ? uint16_t(in.u(1, 5)) : 0;
  for (int i = 0; i < rank; ++i) D[i] = r.in_dim[rank - 1 - i];
  const uint32_t rows = uint32_t(in.u(0, 6));
  const bool matrix = in.coin();
  const uint32_t depth = matrix ? uint32_t(in.u(1, 4)) : 1;
  r.ind_dim[0] = uint16_t(matrix ? depth : rows);
  r.ind_dim[1] = uint16_t(matrix ? rows : 0);
  // The operator's view: absent outer dims dropped, then every 0 taken as
  // 1; M rows of K coordinates.
  const uint32_t M = r.ind_dim[1] ? r.ind_dim[1] : r.ind_dim[0] ? r.ind_dim[0] : 1;
  const uint32_t K = r.ind_dim[1] ? r.ind_dim[0] : 1;
  r.batch_dims = uint32_t(in.one_in(3) ? in.u(0, 2) : 0);
  if (in.one_in(32)) r.batch_dims = uint32_t(in.u(3, 0xFFFFFFFF));
  r.in_fmt = fz::fmt(in, fz::ANY);
  r.out_fmt = fz::fmt(in, fz::ANY);
  r.ind_fmt = fz::fmt(in, fz::ANY);
  const uint64_t e = uint64_t(r.batch_dims) + K;
  uint64_t slice = 1;
  for (uint64_t i = e; i < 4; ++i) slice *= D[i];
  const uint32_t de = fz::fmt_size(r.in_fmt), ie = fz::fmt_size(r.ind_fmt);
  const int ow = fz::fmt_width(r.out_fmt);
  const uint32_t oe = ow == 8 ? 1 : ow == 16 ? 2 : de;
  auto &x = call.flat_input("data", uint64_t(D[0]) * D[1] * D[2] * D[3] * de, in);
  auto &ind = call.flat_input("ind", uint64_t(M) * K * ie, in);
  auto &y = call.flat_output("out", uint64_t(M) * slice * oe, in);
  call.layout(in);
  for (uint32_t i = 0; i < M * K; ++i) {
    const uint32_t pos = uint32_t((r.batch_dims + i % K) % 4);
    fz::store_int(ind.base() + i * ie, ie, fz::index_for(in, D[pos]));
  }
  r.in_addr = x.addr();
  r.ind_addr = ind.addr();
  r.out_addr = y.addr();
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_gatherndmoe_process(&r); });
}
