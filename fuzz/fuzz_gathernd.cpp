// lurnn_gathernd_process: data of rank 1..4 (absent outer dims 0), batch
// dims, tuple depths 0..4, float32 and 8/16-bit fixed-point indices (with
// fractional bits), valid and invalid coordinates, outputs of the result's
// size, larger or smaller.
#include "harness.h"

namespace {

// Gather-family shapes: the innermost `rank` dims present, the others 0.
void gather_dims(fz::In &in, uint16_t d[4], int rank, uint32_t hi) {
  for (int i = 0; i < 4; ++i) d[i] = i < rank ? uint16_t(in.one_in(16) ? 0 : in.u(1, hi)) : 0;
}
// Elements of such a shape as the operator counts them: the product of the
// dims, an absent (0) dim counting as 1.
uint64_t gather_count(const uint16_t d[4]) {
  uint64_t n = 1;
  for (int i = 0; i < 4; ++i) n *= d[i] ? d[i] : 1;
  return n;
}

}  // namespace

FUZZ_TARGET(lurnn_gathernd_process) {
  _NN_GATHERND_PARM r{};
  const int rank = int(in.u(1, 4));
  gather_dims(in, r.in_dim, rank, 5);
  const uint32_t bd = uint32_t(in.one_in(3) ? in.u(0, 2) : 0);
  const uint32_t K = uint32_t(in.one_in(10) ? 0 : in.u(1, 4));
  // Index shape: depth K innermost, then the tuple dims; with batch dims the
  // leading data dims come first so that the tuples divide among batches.
  r.ind_dim[0] = uint16_t(K);
  r.ind_dim[1] = uint16_t(in.u(1, 4));
  r.ind_dim[2] = uint16_t(in.coin() ? 0 : in.u(1, 3));
  r.ind_dim[3] = 0;
  if (bd && in.coin()) r.ind_dim[2] = r.in_dim[rank - 1];
  r.batch_dims = bd;
  r.in_fmt = fz::fmt(in, fz::WITH32 | fz::WITHBAD);
  r.out_fmt = fz::fmt(in, fz::WITH32 | fz::WITHBAD);
  r.ind_fmt = fz::fmt(in, fz::WITH32 | fz::WITHBAD);
  r.in_sf = fz::scale(in);
  r.out_sf = fz::scale(in);

  // Outermost-first data dims and the geometry of the result.
  uint32_t D[4] = {r.in_dim[3], r.in_dim[2], r.in_dim[1], r.in_dim[0]};
  uint32_t off = D[2] == 0 ? 3 : D[1] == 0 ? 2 : D[0] == 0 ? 1 : 0;
  const uint64_t n_ind = gather_count(r.ind_dim);
  const uint64_t M = K ? n_ind / K : 0;
  uint64_t slice = 1;
  for (uint32_t j = off + bd + K; j < 4; ++j) slice *= D[j] ? D[j] : 1;
  uint64_t want = M * slice;
  switch (in.u(0, 5)) {
    case 0: want = want > 0 ? want - 1 : 0; break;  // smaller than the result
    case 1: want += uint64_t(in.u(1, 3)); break;   // larger
    default: break;
  }
  // The output shape: the element count as one or two dims.
  if (want > 0 && want % 2 == 0 && in.coin()) {
    r.out_dim[0] = 2;
    r.out_dim[1] = uint16_t(want / 2);
  } else {
    r.out_dim[0] = uint16_t(want);
  }
  const uint64_t n_out = gather_count(r.out_dim);
  const uint32_t de = fz::fmt_size(r.in_fmt), oe = fz::fmt_size(r.out_fmt), ie = fz::fmt_size(r.ind_fmt);
  const bool float_ind = fz::fmt_width(r.ind_fmt) == 32;
  auto &data = call.flat_input("data", gather_count(r.in_dim) * de, in);
  auto &ind = call.flat_input("ind", n_ind * ie, in);
  auto &out = call.flat_output("out", n_out * oe, in);
  // Scratch: float indices (fixed-point indices only), K strides, integer
  // indices, and the re-format buffer of the output's count.
  const uint64_t work = (float_ind ? 0 : 4 * n_ind) + 4 * K + 4 * n_ind + (n_out * de + 3) / 4 * 4;
  auto &w = call.scratch("work", work, in);
  call.layout(in);
  const int frac = float_ind ? 0 : r.ind_fmt.frac_bits;
  for (uint64_t i = 0; i < n_ind; ++i) {
    const uint32_t j = off + bd + uint32_t(i % (K ? K : 1));
    const int64_t v = fz::index_for(in, j < 4 ? D[j] : 1);
    if (float_ind) {
      const float f = in.one_in(16) ? fz::any_float(in) : float(v) + (in.coin() ? 0.5f : 0.0f);
      fz::store_f32(ind.base() + 4 * i, f);
    } else {
      fz::store_int(ind.base() + i * ie, ie, frac >= 0 && frac < 8 ? v * (int64_t(1) << frac) : v);
    }
  }
  r.in_addr = data.addr();
  r.ind_addr = ind.addr();
  r.out_addr = out.addr();
  r.work_addr = w.addr();
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_gathernd_process(&r); });
}
