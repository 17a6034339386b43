// Permute: output dim k (outermost first) is input dim order[k]. Elements
// move by plain copy when the two format slots are identical (all four bytes)
// and through lurnn_convert_fmt_c otherwise.
//
// A permutation that keeps W innermost moves whole rows. Any other one is a
// stack of 2-D transposes: the input's dense W becomes some outer output dim p
// while the output's dense innermost dim walks an input stride. Those planes
// go through square tiles (16 x 16 bytes, 8 x 8 halfwords) transposed in
// vector registers; re-formatting happens on the contiguous input runs of a
// tile, into a staging tile. Tiles change only the order in which elements
// are written, so they are used only when the output neither overlaps the
// input nor aliases itself; otherwise the elements move one by one in the
// plain nested order.
#include "reorder/permute.h"

#include <cstdio>
#include <cstring>

#include "convert/base.h"
#include "reorder/layout.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

bool is_permutation(const int8_t *order) {
  unsigned seen = 0;
  for (int k = 0; k < 4; ++k) {
    if (order[k] < 0 || order[k] > 3) return false;
    seen |= 1u << order[k];
  }
  return seen == 15u;
}

// Copy or re-format of one run of count elements.
struct Mover {
  const _NN_IO_PARM *io;
  bool same;        // identical format slots: plain copy
  uint32_t e_copy;  // bytes per element of a plain copy (input width / 8)

  void operator()(const uint8_t *src, uint8_t *dst, uint32_t count) const {
    if (same) {
      // Nothing to write when a run is its own destination; memmove keeps
      // overlapping runs defined.
      if (src != dst) std::memmove(dst, src, size_t(count) * e_copy);
      return;
    }
    lurnn_convert_fmt_c(src, dst, count, &io->in_fmt, &io->out_fmt, &io->in_sf, &io->out_sf);
  }
};

Mover make_mover(const _NN_IO_PARM &io) {
  const bool same = std::memcmp(&io.in_fmt, &io.out_fmt, sizeof(_NN_FMT)) == 0;
  // Floor division: the callers have made sure the width is 8, 16 or 32.
  return Mover{&io, same, uint32_t(fmt_width(&io.in_fmt) >> 3)};
}

// Loop counts and byte steps of the output dims, outermost first.
struct Geometry {
  DimStride in[4];   // count, input bytes per step
  DimStride out[4];  // count, output bytes per step
};

Geometry make_geometry(const _NN_PERMUTE_PARM *parm, uint32_t e_in, uint32_t e_out) {
  const _NN_IO_PARM &io = parm->io;
  const uint32_t dim[4] = {io.in_dim[NN_DIM_N], io.in_dim[NN_DIM_C], io.in_dim[NN_DIM_H],
                           io.in_dim[NN_DIM_W]};
  const uint64_t stride[4] = {io.in_batch_stride, io.in_ch_stride, io.in_line_stride, e_in};
  const uint64_t out_stride[4] = {io.out_batch_stride, io.out_ch_stride, io.out_line_stride, e_out};
  Geometry g;
  for (int k = 0; k < 4; ++k) {
    const int d = parm->order[k];
    g.in[k] = DimStride{dim[d], stride[d]};
    g.out[k] = DimStride{dim[d], out_stride[k]};
  }
  return g;
}

// The plain nested walk over the first `levels` output dims, moving runs of
// `count` elements at the innermost level.
void walk(const Geometry &g, int levels, const uint8_t *in, uint8_t *out, uint32_t count,
          const Mover &mv) {
  uint32_t n[4] = {1, 1, 1, 1};
  for (int k = 0; k < levels; ++k) n[k] = g.in[k].count;
  for (uint32_t i0 = 0; i0 < n[0]; ++i0)
    for (uint32_t i1 = 0; i1 < n[1]; ++i1)
      for (uint32_t i2 = 0; i2 < n[2]; ++i2)
        for (uint32_t i3 = 0; i3 < n[3]; ++i3) {
          const uint32_t i[4] = {i0, i1, i2, i3};
          uint64_t si = 0, so = 0;
          for (int k = 0; k < levels; ++k) {
            si += uint64_t(i[k]) * g.in[k].stride;
            so += uint64_t(i[k]) * g.out[k].stride;
          }
          mv(in + si, out + so, count);
        }
}

// --- tile transposes: dst row r, element c = src row c, element r ---------

template <typename T>
void transpose_tile_scalar(const uint8_t *src, uint64_t src_stride, uint8_t *dst, uint64_t dst_stride,
                           uint32_t rows, uint32_t cols) {
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c)
      store_at<T>(dst + r * dst_stride, c, load_at<T>(src + c * src_stride, r));
}

#if defined(__ARM_NEON)
// One butterfly stage of the register transpose: rows i and i + D exchange
// their odd and even lanes of Bits bits.
template <int Bits>
inline void trn(uint8x16_t &a, uint8x16_t &b) {
  uint8x16_t x, y;
  if (Bits == 8) {
    x = vtrn1q_u8(a, b);
    y = vtrn2q_u8(a, b);
  } else if (Bits == 16) {
    x = vreinterpretq_u8_u16(vtrn1q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
    y = vreinterpretq_u8_u16(vtrn2q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
  } else if (Bits == 32) {
    x = vreinterpretq_u8_u32(vtrn1q_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
    y = vreinterpretq_u8_u32(vtrn2q_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
  } else {
    x = vreinterpretq_u8_u64(vtrn1q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
    y = vreinterpretq_u8_u64(vtrn2q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
  }
  a = x;
  b = y;
}

template <int Bits, int D, int N>
inline void trn_stage(uint8x16_t *r) {
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i)
    if ((i & D) == 0) trn<Bits>(r[i], r[i + D]);
}

// A full tile of 16 rows of 16 bytes or 8 rows of 8 halfwords.
template <typename T>
void transpose_tile_vec(const uint8_t *src, uint64_t src_stride, uint8_t *dst, uint64_t dst_stride) {
  constexpr int N = 16 / sizeof(T);
  uint8x16_t r[N];  // fully unrolled, so the tile stays in registers
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) r[i] = vld1q_u8(src + i * src_stride);
  if (sizeof(T) == 1) {
    trn_stage<8, 1, N>(r);
    trn_stage<16, 2, N>(r);
    trn_stage<32, 4, N>(r);
    trn_stage<64, 8, N>(r);
  } else {
    trn_stage<16, 1, N>(r);
    trn_stage<32, 2, N>(r);
    trn_stage<64, 4, N>(r);
  }
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) vst1q_u8(dst + i * dst_stride, r[i]);
}
#endif

// First index of the tile that starts at i0 within n: the last tile is moved
// back so that it is whole, when n allows it (it rewrites a few elements
// with the values they already hold).
inline uint32_t tile_start(uint32_t i0, uint32_t n, uint32_t tb) {
  return (n >= tb && i0 + tb > n) ? n - tb : i0;
}

// One plane: output element (r, c) at out + r * out_row + c * sizeof(Tout)
// takes input element (r, c) at in + r * sizeof(Tin) + c * in_col.
template <typename Tin, typename Tout, bool Vec>
void permute_plane(const uint8_t *in, uint64_t in_col, uint8_t *out, uint64_t out_row, uint32_t rows,
                   uint32_t cols, const Mover &mv) {
  constexpr uint32_t TB = 16 / sizeof(Tout);
  alignas(16) uint8_t stage[TB * TB * sizeof(Tout)];
  for (uint32_t c0 = 0; c0 < cols; c0 += TB) {
    const uint32_t cs = tile_start(c0, cols, TB), cw = cols - cs < TB ? cols - cs : TB;
    for (uint32_t r0 = 0; r0 < rows; r0 += TB) {
      const uint32_t rs = tile_start(r0, rows, TB), rh = rows - rs < TB ? rows - rs : TB;
      const uint8_t *src = in + uint64_t(rs) * sizeof(Tin) + uint64_t(cs) * in_col;
      uint64_t src_stride = in_col;
      if (!mv.same) {
        // Re-format each contiguous input run of the tile into the staging tile.
        for (uint32_t c = 0; c < cw; ++c) mv(src + c * in_col, stage + c * TB * sizeof(Tout), rh);
        src = stage;
        src_stride = TB * sizeof(Tout);
      }
      uint8_t *dst = out + uint64_t(rs) * out_row + uint64_t(cs) * sizeof(Tout);
#if defined(__ARM_NEON)
      if (Vec && rh == TB && cw == TB) {
        transpose_tile_vec<Tout>(src, src_stride, dst, out_row);
        continue;
      }
#endif
      transpose_tile_scalar<Tout>(src, src_stride, dst, out_row, rh, cw);
    }
  }
}

}  // namespace

template <typename Tin, typename Tout, bool Vec>
int permute_elements(const _NN_PERMUTE_PARM *parm) {
  const Geometry g = make_geometry(parm, sizeof(Tin), sizeof(Tout));
  for (int k = 0; k < 4; ++k)
    if (g.in[k].count == 0) return NN_OK;
  const Mover mv = make_mover(parm->io);
  const uint8_t *in = reinterpret_cast<const uint8_t *>(parm->io.in_addr);
  uint8_t *out = reinterpret_cast<uint8_t *>(parm->io.out_addr);

  // Input dims in their own order, for the byte range they cover.
  const _NN_IO_PARM &io = parm->io;
  const DimStride in_dims[3] = {{io.in_dim[NN_DIM_N], io.in_batch_stride},
                                {io.in_dim[NN_DIM_C], io.in_ch_stride},
                                {io.in_dim[NN_DIM_H], io.in_line_stride}};
  const uint64_t in_span = layout_span(in_dims, 3, uint32_t(io.in_dim[NN_DIM_W]) * sizeof(Tin));
  const uint64_t out_span = layout_span(g.out, 4, sizeof(Tout));
  if (!layout_disjoint(g.out, 4, sizeof(Tout)) ||
      ranges_meet(io.in_addr, in_span, io.out_addr, out_span)) {
    walk(g, 4, in, out, 1, mv);
    return NN_OK;
  }

  // p: the output dim that walks the input's W; a, b: the two others.
  int p = 0;
  while (parm->order[p] != 3) ++p;
  int outer[2], m = 0;
  for (int k = 0; k < 3; ++k)
    if (k != p) outer[m++] = k;
  const DimStride &a = g.in[outer[0]], &b = g.in[outer[1]];
  for (uint32_t ia = 0; ia < a.count; ++ia)
    for (uint32_t ib = 0; ib < b.count; ++ib) {
      const uint64_t si = uint64_t(ia) * a.stride + uint64_t(ib) * b.stride;
      const uint64_t so = uint64_t(ia) * g.out[outer[0]].stride + uint64_t(ib) * g.out[outer[1]].stride;
      permute_plane<Tin, Tout, Vec>(in + si, g.in[3].stride, out + so, g.out[p].stride, g.in[p].count,
                                    g.in[3].count, mv);
    }
  return NN_OK;
}

int permute_rows(const _NN_PERMUTE_PARM *parm) {
  const Geometry g = make_geometry(parm, 0, 0);
  for (int k = 0; k < 3; ++k)
    if (g.in[k].count == 0) return NN_OK;
  walk(g, 3, reinterpret_cast<const uint8_t *>(parm->io.in_addr),
       reinterpret_cast<uint8_t *>(parm->io.out_addr), parm->io.in_dim[NN_DIM_W], make_mover(parm->io));
  return NN_OK;
}

#define LURNN_PERMUTE(Tin, Tout)                                            \
  template int permute_elements<Tin, Tout, true>(const _NN_PERMUTE_PARM *); \
  template int permute_elements<Tin, Tout, false>(const _NN_PERMUTE_PARM *);
LURNN_PERMUTE(uint8_t, uint8_t)
LURNN_PERMUTE(uint8_t, uint16_t)
LURNN_PERMUTE(uint16_t, uint8_t)
LURNN_PERMUTE(uint16_t, uint16_t)
#undef LURNN_PERMUTE

}  // namespace lurnn

namespace {

// The row path serves what it can move: identical slots of 8, 16 or 32 bits
// (copied), or two 8/16-bit formats (re-formatted).
bool rows_served(const _NN_IO_PARM &io, int32_t in_type, int32_t out_type) {
  if (std::memcmp(&io.in_fmt, &io.out_fmt, sizeof(_NN_FMT)) == 0) {
    const int32_t w = lurnn::fmt_width(&io.in_fmt);
    return w == 8 || w == 16 || w == 32;
  }
  return lurnn::fixed_code(in_type) && lurnn::fixed_code(out_type);
}

}  // namespace

extern "C" int lurnn_permute_process(_NN_PERMUTE_PARM *parm) {
  using namespace lurnn;
  const _NN_IO_PARM &io = parm->io;
  const int32_t in_type = lurnn_get_fmt_type(&io.in_fmt);
  const int32_t out_type = lurnn_get_fmt_type(&io.out_fmt);
  if (parm->order[3] == 3) {
    if (!is_permutation(parm->order) || !rows_served(io, in_type, out_type)) return NN_ERR_UNSUPPORTED;
    return permute_rows(parm);
  }
  if (!fixed_code(in_type)) {
    printf("\033[1;31mERR:%s() unsupported input type %d\r\n\033[0m", "lurnn_permute_process", in_type);
    return NN_ERR_UNSUPPORTED;
  }
  if (!fixed_code(out_type)) {
    printf("\033[1;31mERR:%s() unsupported output type %d\r\n\033[0m", "lurnn_permute_process", out_type);
    return NN_ERR_UNSUPPORTED;
  }
  if (!is_permutation(parm->order)) return NN_ERR_UNSUPPORTED;
  const bool in8 = in_type <= NN_ELEM_UINT8, out8 = out_type <= NN_ELEM_UINT8;
  if (in8) return out8 ? lurnn_permute_8to8(parm) : lurnn_permute_8to16(parm);
  return out8 ? lurnn_permute_16to8(parm) : lurnn_permute_16to16(parm);
}
