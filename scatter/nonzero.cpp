// NonZero: one pass over an 8/16-bit tensor of rank 1 to 4 writing, for every
// non-zero element, its coordinates as one column of the output matrix (row 0
// the outermost dim). With padding on, every zero element writes a column of
// the dim sizes, filled from the last column backward, so that after the pass
// all P columns are defined without counting first.
//
// Raw integers only: no format or scale takes part. Coordinates are stored as
// their low 8 or 16 bits; byte offsets of one dim step are 32-bit products.
#include <cstdio>

#include "convert/access.h"
#include "convert/base.h"
#include "lurnn.h"

namespace lurnn {
namespace {

using Kernel = int (*)(const _NN_NONZERO_PARM *);

// The walked dims outermost first (N, C, H, W), their byte steps, and the
// output addressing of one walk of rank R.
struct Walk {
  const uint8_t *in;
  uint8_t *out;
  uint32_t dim[4];
  uint32_t step[4];
  uint32_t col_stride;
  uint64_t row_off[4];  // k * out_row_stride
};

template <typename In>
Walk walk_of(const _NN_NONZERO_PARM *p) {
  Walk w;
  w.in = reinterpret_cast<const uint8_t *>(p->in_addr);
  w.out = reinterpret_cast<uint8_t *>(p->out_addr);
  const uint16_t *d = p->in_dim;
  const uint32_t dim[4] = {d[NN_DIM_N], d[NN_DIM_C], d[NN_DIM_H], d[NN_DIM_W]};
  const uint32_t step[4] = {p->in_batch_stride, p->in_ch_stride, p->in_line_stride, uint32_t(sizeof(In))};
  for (int k = 0; k < 4; ++k) {
    w.dim[k] = dim[k];
    w.step[k] = step[k];
    w.row_off[k] = uint64_t(k) * p->out_row_stride;
  }
  w.col_stride = p->out_col_stride;
  return w;
}

template <typename Out, int R>
inline void put_column(const Walk &w, uint32_t col_off, const uint32_t *v) {
  uint8_t *col = w.out + col_off;
  for (int k = 0; k < R; ++k) store_raw<Out>(col + w.row_off[k], Out(v[k]));  // the low 8 or 16 bits
}

template <typename In>
inline bool is_nonzero(const uint8_t *p) {
  return load_raw<In>(p) != 0;
}

// Column offsets of the next tuple and of the next padding column, each the
// column number times the stride modulo 2^32.
struct Cursor {
  uint32_t front;
  uint32_t back;
};

template <typename In, typename Out, int R, bool Pad>
inline void visit(const Walk &w, const uint8_t *elem, uint32_t *tuple, Cursor &cur) {
  if (is_nonzero<In>(elem)) {
    put_column<Out, R>(w, cur.front, tuple);
    cur.front += w.col_stride;
  } else if (Pad) {
    put_column<Out, R>(w, cur.back, w.dim);
    cur.back -= w.col_stride;
  }
}

// The innermost walked dim of one outer position. Along W (rank 4) elements
// are dense and tested in groups of 8 bytes (8 or 4 elements); a group of
// zeros is passed over at once when there is no padding to write.
template <typename In, typename Out, int R, bool Pad>
void walk_run(const Walk &w, const uint8_t *row, uint32_t *tuple, Cursor &cur) {
  const uint32_t n = w.dim[R - 1];
  uint32_t &j = tuple[R - 1];
  if (R == 4) {
    constexpr uint32_t group = 8 / sizeof(In);
    const uint32_t grouped = n - n % group;
    for (uint32_t g = 0; g < grouped; g += group) {
      if (!Pad && load_raw<uint64_t>(row + g * sizeof(In)) == 0) continue;
      for (j = g; j < g + group; ++j) visit<In, Out, R, Pad>(w, row + j * sizeof(In), tuple, cur);
    }
    for (j = grouped; j < n; ++j) visit<In, Out, R, Pad>(w, row + j * sizeof(In), tuple, cur);
  } else {
    uint32_t off = 0;
    for (j = 0; j < n; ++j, off += w.step[R - 1]) visit<In, Out, R, Pad>(w, row + off, tuple, cur);
  }
}

// The walk of rank R: walked indices in row-major order, innermost fastest.
template <typename In, typename Out, int R, bool Pad>
int nonzero_walk(const _NN_NONZERO_PARM *p) {
  const Walk w = walk_of<In>(p);
  if (w.dim[0] == 0) return NN_OK;
  uint32_t total = 1;
  for (int k = 0; k < R; ++k) total *= w.dim[k];
  Cursor cur{0, uint32_t((total - 1u) * w.col_stride)};
  // Loops of the dims outside the innermost walked one; absent ones run once.
  const uint32_t e0 = R > 1 ? w.dim[0] : 1, e1 = R > 2 ? w.dim[1] : 1, e2 = R > 3 ? w.dim[2] : 1;
  uint32_t tuple[4];
  for (uint32_t a = 0; a < e0; ++a) {
    for (uint32_t b = 0; b < e1; ++b) {
      for (uint32_t c = 0; c < e2; ++c) {
        tuple[0] = a;
        tuple[1] = b;
        tuple[2] = c;
        const uint8_t *row = w.in;
        for (int k = 0; k < R - 1; ++k) row += uint32_t(tuple[k] * w.step[k]);
        walk_run<In, Out, R, Pad>(w, row, tuple, cur);
      }
    }
  }
  return NN_OK;
}

template <typename In, typename Out, int R>
int nonzero_kernel(const _NN_NONZERO_PARM *p) {
  return p->nonzero_pad ? nonzero_walk<In, Out, R, true>(p) : nonzero_walk<In, Out, R, false>(p);
}

bool wide(int32_t t) { return t == NN_ELEM_INT16 || t == NN_ELEM_UINT16; }

int input_type_fails(int32_t t) {
  std::printf("lurnn_nonzero_process: not supported input type = %d\n", t);
  return NN_ERR_UNSUPPORTED;
}
int output_type_fails(int32_t t) {
  std::printf("lurnn_nonzero_process: not supported output type = %d\n", t);
  return NN_ERR_UNSUPPORTED;
}

// Ranks 1 to 3 for one output width: the input type and the rank are checked
// here, before anything is read.
template <typename Out>
int nonzero_rank123(const _NN_NONZERO_PARM *p) {
  const int32_t t_in = lurnn_get_fmt_type(&p->in_fmt);
  if (!fixed_code(t_in)) return input_type_fails(t_in);
  const bool w16 = wide(t_in);
  switch (p->in_dim_num) {
    case 1: return w16 ? nonzero_kernel<uint16_t, Out, 1>(p) : nonzero_kernel<uint8_t, Out, 1>(p);
    case 2: return w16 ? nonzero_kernel<uint16_t, Out, 2>(p) : nonzero_kernel<uint8_t, Out, 2>(p);
    case 3: return w16 ? nonzero_kernel<uint16_t, Out, 3>(p) : nonzero_kernel<uint8_t, Out, 3>(p);
    default:
      std::printf("lurnn_nonzero_process: not supported the number of input dimension = %d\n",
                  int32_t(p->in_dim_num));
      return NN_ERR_UNSUPPORTED;
  }
}

// Only the element widths tell the kernels of one family apart, so kernels of
// equal widths are the same instantiation.
constexpr Kernel lurnn_nonzero_rank123_int8out = nonzero_rank123<uint8_t>;
constexpr Kernel lurnn_nonzero_rank123_uint8out = nonzero_rank123<uint8_t>;
constexpr Kernel lurnn_nonzero_rank123_int16out = nonzero_rank123<uint16_t>;
constexpr Kernel lurnn_nonzero_rank123_uint16out = nonzero_rank123<uint16_t>;

// Rank 4, by input (rows) and output (columns) type, in NN_ELEM_TYPE order.
#define LURNN_NONZERO_4D(X)                                                                     \
  X(int8, int8, uint8_t, uint8_t) X(int8, uint8, uint8_t, uint8_t)                              \
  X(int8, int16, uint8_t, uint16_t) X(int8, uint16, uint8_t, uint16_t)                          \
  X(uint8, int8, uint8_t, uint8_t) X(uint8, uint8, uint8_t, uint8_t)                            \
  X(uint8, int16, uint8_t, uint16_t) X(uint8, uint16, uint8_t, uint16_t)                        \
  X(int16, int8, uint16_t, uint8_t) X(int16, uint8, uint16_t, uint8_t)                          \
  X(int16, int16, uint16_t, uint16_t) X(int16, uint16, uint16_t, uint16_t)                      \
  X(uint16, int8, uint16_t, uint8_t) X(uint16, uint8, uint16_t, uint8_t)                        \
  X(uint16, int16, uint16_t, uint16_t) X(uint16, uint16, uint16_t, uint16_t)

#define LURNN_NAME(in, out, In, Out) constexpr Kernel lurnn_nonzero_4d_##in##to##out = nonzero_kernel<In, Out, 4>;
LURNN_NONZERO_4D(LURNN_NAME)
#undef LURNN_NAME

#define LURNN_ENTRY(in, out, In, Out) lurnn_nonzero_4d_##in##to##out,
constexpr Kernel kRank4[4][4] = {LURNN_NONZERO_4D(LURNN_ENTRY)};
#undef LURNN_ENTRY

constexpr Kernel kRank123[4] = {lurnn_nonzero_rank123_int8out, lurnn_nonzero_rank123_uint8out,
                                lurnn_nonzero_rank123_int16out, lurnn_nonzero_rank123_uint16out};

}  // namespace
}  // namespace lurnn

// The order of the checks decides which message a record with several faults
// gets: below rank 4 the output type first (the kernel then checks the input
// type and the rank), at rank 4 the input type first.
extern "C" int lurnn_nonzero_process(_NN_NONZERO_PARM *parm) {
  using namespace lurnn;
  if (parm->in_dim_num != 4) {
    const int32_t t_out = lurnn_get_fmt_type(&parm->out_fmt);
    if (!fixed_code(t_out)) return output_type_fails(t_out);
    return kRank123[t_out](parm);
  }
  const int32_t t_in = lurnn_get_fmt_type(&parm->in_fmt);
  if (!fixed_code(t_in)) return input_type_fails(t_in);
  const int32_t t_out = lurnn_get_fmt_type(&parm->out_fmt);
  if (!fixed_code(t_out)) return output_type_fails(t_out);
  return kRank4[t_in][t_out](parm);
}
