// TopK: for every row of a dense 8/16-bit input along one axis, the k largest
// or smallest elements (ties to the lower position), their raw values and
// their positions along the axis written to two optional outputs. Rows are
// reached through element indices in the caller's index buffer: a partial
// selection moves the k chosen to its front and, on request, only those are
// sorted; the row's values are never copied.
//
// When the k results are to be sorted and k is small, every row but the last
// takes a single pass instead: the k best so far kept in order at the front
// of the index buffer, each new element compared with the k-th (along W,
// whole vectors of elements at a time). A sorted result is unique, so both
// give the same outputs; the last row runs the partial selection, so that
// the index buffer is left as the selection leaves it. The input may start at
// any byte address; its elements are read through access.h. So may the index
// buffer: off a 4-byte boundary its entries are Unaligned<uint32_t>, a real
// array of 4-byte objects of alignment 1, which the same selection template
// (the standard library's own nth_element and sort) orders exactly as it
// orders uint32_t entries, and which the single pass and the output loops
// read and write as they do uint32_t ones.
#include "reorder/topk.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "convert/base.h"

namespace lurnn {

template <typename T, template <typename> class Cmp, typename Entry>
void topk_select(const T *const &data, uint32_t k, int8_t sorted, uint32_t start, uint32_t n,
                 uint32_t stride, Entry *idx) {
  for (uint32_t i = 0; i < n; ++i) idx[i] = start + i * stride;  // modulo 2^32
  const Cmp<T> cmp{data};
  std::nth_element(idx, idx + k, idx + n, cmp);
  if (sorted != 0) std::sort(idx, idx + k, cmp);
}

namespace {

// Up to this k the single pass is faster than the selection for every row
// (each insertion shifts at most k - 1 entries).
constexpr uint32_t kPassK = 16;

// v comes before w in the comparator's order when v came later in the row:
// strictly larger (smaller), as equal values go to the lower position.
template <template <typename> class Cmp>
struct Later;
template <>
struct Later<LargerCompare> {
  static constexpr bool larger = true;
  template <typename T>
  static bool beats(T v, T w) { return v > w; }
};
template <>
struct Later<SmallerCompare> {
  static constexpr bool larger = false;
  template <typename T>
  static bool beats(T v, T w) { return v < w; }
};

#if defined(__ARM_NEON)
// Lanes of the vector of elements at p that beat t: one byte per lane for
// 16-bit elements, one nibble per lane for 8-bit ones; 0 when none does.
inline uint64_t lane_bits(uint16x8_t mask) { return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(mask, 4)), 0); }
inline uint64_t lane_bits(uint8x16_t mask) { return lane_bits(vreinterpretq_u16_u8(mask)); }

// 16-bit lanes load through byte vectors: the row may sit at an odd address.
#define LURNN_BEATING_LANES(T, sfx, load)                                         \
  template <template <typename> class Cmp>                                        \
  inline uint64_t beating_lanes(const T *p, T t) {                                \
    const auto v = load(p), d = vdupq_n_##sfx(t);                                 \
    return lane_bits(Later<Cmp>::larger ? vcgtq_##sfx(v, d) : vcltq_##sfx(v, d)); \
  }
LURNN_BEATING_LANES(int8_t, s8, vld1q_s8)
LURNN_BEATING_LANES(uint8_t, u8, vld1q_u8)
LURNN_BEATING_LANES(int16_t, s16, neon::ld_s16)
LURNN_BEATING_LANES(uint16_t, u16, neon::ld_u16)
#undef LURNN_BEATING_LANES
#endif

// The k (1 to kPassK) first of a row in Cmp's order, sorted, in best[0, k).
template <typename T, template <typename> class Cmp, bool Vec, typename Entry>
void topk_pass(const T *data, uint32_t k, uint32_t start, uint32_t n, uint32_t stride, Entry *best) {
  using L = Later<Cmp>;
  uint32_t m = 0;
  // e (value v) goes in after the entries it does not beat; once the front
  // is full, the last entry drops out.
  auto insert = [&](uint32_t e, T v) {
    uint32_t j = m < k ? m++ : k - 1;
    for (; j > 0 && L::beats(v, load_at<T>(data, best[j - 1])); --j) best[j] = best[j - 1];
    best[j] = e;
  };
  uint32_t i = 0;
  for (; i < n && m < k; ++i) insert(start + i * stride, load_at<T>(data, start + i * stride));
  T kth = load_at<T>(data, best[k - 1]);
  auto consider = [&](uint32_t e) {
    const T v = load_at<T>(data, e);
    if (!L::beats(v, kth)) return;
    insert(e, v);
    kth = load_at<T>(data, best[k - 1]);
  };
#if defined(__ARM_NEON)
  if (Vec && stride == 1) {
    // Only lanes that beat the k-th at the block's start can enter: the
    // k-th only gets harder to beat as entries come in.
    constexpr uint32_t V = 16 / sizeof(T), B = 64 / V;
    const T *row = data + start;
    for (; i + V <= n; i += V) {
      for (uint64_t lanes = beating_lanes<Cmp>(row + i, kth); lanes != 0;) {
        const unsigned j = unsigned(__builtin_ctzll(lanes)) / B;
        consider(start + i + j);
        lanes &= ~(((uint64_t(1) << B) - 1) << (j * B));
      }
    }
  }
#endif
  for (; i < n; ++i) consider(start + i * stride);
}

// The rows of the input along one axis: the three other dims (outer to
// inner) and, per dim, its element stride in the input and its byte stride
// in each output.
struct RowWalk {
  uint32_t count[3];
  uint32_t in_step[3];
  uint64_t val_step[3], idx_step[3];
  uint32_t len, stride;         // row length L and element stride
  uint64_t val_axis, idx_axis;  // output bytes per result along the axis
};

RowWalk make_walk(const _NN_TOPK_PARM *p, uint32_t elem) {
  const uint32_t W = p->in_dim[NN_DIM_W], H = p->in_dim[NN_DIM_H], C = p->in_dim[NN_DIM_C],
                 N = p->in_dim[NN_DIM_N];
  const uint32_t dim[4] = {N, C, H, W};
  // Fewer than 2^31 elements, so these fit in 32 bits.
  const uint32_t in_step[4] = {C * H * W, H * W, W, 1};
  const uint64_t val[4] = {p->out_batch_stride, p->out_ch_stride, p->out_line_stride, elem};
  const uint64_t ind[4] = {p->idx_batch_stride, p->idx_ch_stride, p->idx_line_stride, 2};
  const int a = p->axis;
  RowWalk w;
  int m = 0;
  for (int d = 0; d < 4; ++d) {
    if (d == a) continue;
    w.count[m] = dim[d];
    w.in_step[m] = in_step[d];
    w.val_step[m] = val[d];
    w.idx_step[m] = ind[d];
    ++m;
  }
  w.len = dim[a];
  w.stride = in_step[a];
  w.val_axis = val[a];
  w.idx_axis = ind[a];
  return w;
}

template <typename T, template <typename> class Cmp, bool Vec, typename Entry>
void topk_rows(const _NN_TOPK_PARM *p, const RowWalk &w) {
  const T *data = reinterpret_cast<const T *>(p->in_addr);
  uint8_t *val = reinterpret_cast<uint8_t *>(p->out_addr);
  uint8_t *ind = reinterpret_cast<uint8_t *>(p->idx_addr);
  Entry *idx = reinterpret_cast<Entry *>(p->work_addr);
  const uint32_t k = p->k;
  const int8_t sorted = p->sorted;
  uint32_t first[3] = {0, 0, 0};
  if (k == 0 || (val == nullptr && ind == nullptr)) {
    // Nothing is written but the index buffer, which keeps only the last
    // row's indices: that row alone leaves the same state.
    for (int m = 0; m < 3; ++m) first[m] = w.count[m] - 1;
  }
  const bool pass = sorted != 0 && k <= kPassK;
  for (uint32_t x0 = first[0]; x0 < w.count[0]; ++x0)
    for (uint32_t x1 = first[1]; x1 < w.count[1]; ++x1)
      for (uint32_t x2 = first[2]; x2 < w.count[2]; ++x2) {
        const uint32_t start = x0 * w.in_step[0] + x1 * w.in_step[1] + x2 * w.in_step[2];
        const bool last = x0 + 1 == w.count[0] && x1 + 1 == w.count[1] && x2 + 1 == w.count[2];
        if (pass && !last) {
          topk_pass<T, Cmp, Vec, Entry>(data, k, start, w.len, w.stride, idx);
        } else {
          topk_select<T, Cmp, Entry>(data, k, sorted, start, w.len, w.stride, idx);
        }
        if (val != nullptr) {
          uint8_t *v = val + x0 * w.val_step[0] + x1 * w.val_step[1] + x2 * w.val_step[2];
          for (uint32_t j = 0; j < k; ++j) store_raw<T>(v + j * w.val_axis, load_at<T>(data, idx[j]));
        }
        if (ind != nullptr) {
          uint8_t *q = ind + x0 * w.idx_step[0] + x1 * w.idx_step[1] + x2 * w.idx_step[2];
          for (uint32_t j = 0; j < k; ++j) {
            const uint16_t pos = uint16_t((uint32_t(idx[j]) - start) / w.stride);
            store_raw<uint16_t>(q + j * w.idx_axis, pos);
          }
        }
      }
}

template <typename T, bool Vec, typename Entry>
void topk_typed(const _NN_TOPK_PARM *p, const RowWalk &w) {
  if (p->largest == 1) {
    topk_rows<T, LargerCompare, Vec, Entry>(p, w);
  } else {
    topk_rows<T, SmallerCompare, Vec, Entry>(p, w);
  }
}

template <bool Vec, typename Entry>
void topk_entries(const _NN_TOPK_PARM *p, const RowWalk &w, int32_t type) {
  switch (type) {
    case NN_ELEM_INT8: topk_typed<int8_t, Vec, Entry>(p, w); break;
    case NN_ELEM_UINT8: topk_typed<uint8_t, Vec, Entry>(p, w); break;
    case NN_ELEM_INT16: topk_typed<int16_t, Vec, Entry>(p, w); break;
    default: topk_typed<uint16_t, Vec, Entry>(p, w); break;
  }
}

// An index buffer off a 4-byte boundary takes byte entries; an aligned one
// keeps the typed entries, and with them the exported sort routines over
// uint32_t *. The byte-entry rows stay out of line, so that the aligned
// ones compile as they would alone.
static_assert(sizeof(Unaligned<uint32_t>) == 4 && alignof(Unaligned<uint32_t>) == 1 &&
                  std::is_trivially_copyable<Unaligned<uint32_t>>::value,
              "byte entries must be laid out as the u32 entries they stand for");
template <bool Vec>
__attribute__((noinline)) void topk_unaligned(const _NN_TOPK_PARM *p, const RowWalk &w, int32_t type) {
  topk_entries<Vec, Unaligned<uint32_t>>(p, w, type);
}

}  // namespace

#define LURNN_TOPK_SELECT(T)                                                                           \
  template void topk_select<T, LargerCompare>(const T *const &, uint32_t, int8_t, uint32_t, uint32_t, \
                                              uint32_t, uint32_t *);                                   \
  template void topk_select<T, SmallerCompare>(const T *const &, uint32_t, int8_t, uint32_t, uint32_t, \
                                               uint32_t, uint32_t *);
LURNN_TOPK_SELECT(int8_t)
LURNN_TOPK_SELECT(uint8_t)
LURNN_TOPK_SELECT(int16_t)
LURNN_TOPK_SELECT(uint16_t)
#undef LURNN_TOPK_SELECT

}  // namespace lurnn

// The standard library's sort routines over the eight comparators keep
// default visibility (weak, under their mangled names): insertion sort, heap
// adjustment, heap selection and the introsort loop. Any further helper the
// compiler leaves out of line stays hidden.
#if defined(__GLIBCXX__)
#define LURNN_SORT_ROUTINES(T)                                                                          \
  LURNN_SORT_ROUTINES_CMP(LargerCompare<T>)                                                           \
  LURNN_SORT_ROUTINES_CMP(SmallerCompare<T>)
#define LURNN_SORT_ROUTINES_CMP(Cmp)                                                                    \
  template LURNN_EXPORT void std::__insertion_sort<uint32_t *, __gnu_cxx::__ops::_Iter_comp_iter<Cmp>>( \
      uint32_t *, uint32_t *, __gnu_cxx::__ops::_Iter_comp_iter<Cmp>);                                 \
  template LURNN_EXPORT void                                                                           \
  std::__adjust_heap<uint32_t *, std::ptrdiff_t, uint32_t, __gnu_cxx::__ops::_Iter_comp_iter<Cmp>>(    \
      uint32_t *, std::ptrdiff_t, std::ptrdiff_t, uint32_t, __gnu_cxx::__ops::_Iter_comp_iter<Cmp>);   \
  template LURNN_EXPORT void std::__heap_select<uint32_t *, __gnu_cxx::__ops::_Iter_comp_iter<Cmp>>(    \
      uint32_t *, uint32_t *, uint32_t *, __gnu_cxx::__ops::_Iter_comp_iter<Cmp>);                     \
  template LURNN_EXPORT void                                                                           \
  std::__introsort_loop<uint32_t *, std::ptrdiff_t, __gnu_cxx::__ops::_Iter_comp_iter<Cmp>>(           \
      uint32_t *, uint32_t *, std::ptrdiff_t, __gnu_cxx::__ops::_Iter_comp_iter<Cmp>);
LURNN_SORT_ROUTINES(signed char)
LURNN_SORT_ROUTINES(unsigned char)
LURNN_SORT_ROUTINES(short)
LURNN_SORT_ROUTINES(unsigned short)
#undef LURNN_SORT_ROUTINES
#undef LURNN_SORT_ROUTINES_CMP
#endif

namespace lurnn {

template <bool Vec>
int topk(const _NN_TOPK_PARM *p) {
  const int32_t type = lurnn_get_fmt_type(&p->in_fmt);
  if (!fixed_code(type)) {
    printf("\033[1;31mERR:%s() not support in_type = %d\r\n\033[0m", "lurnn_topk_process", type);
    return NN_ERR_UNSUPPORTED;
  }
  if (p->largest != 0 && p->largest != 1) {
    printf("\033[1;31mERR:%s() wrong parameter largest: %d\n\033[0m", "lurnn_topk_large", p->largest);
    return NN_ERR_UNSUPPORTED;
  }
  if (p->axis < 0 || p->axis > 3) {
    printf("\033[1;31mERR:%s() not support axis = %d\r\n\033[0m", "lurnn_topk_general", p->axis);
    return NN_ERR_UNSUPPORTED;
  }
  // More results than the row holds would run past the index buffer, and
  // the comparators address elements with signed 32-bit indices.
  const uint64_t total = uint64_t(p->in_dim[NN_DIM_N]) * p->in_dim[NN_DIM_C] * p->in_dim[NN_DIM_H] *
                         p->in_dim[NN_DIM_W];
  const uint32_t len = p->in_dim[3 - p->axis];
  if (p->k > len || total >= (uint64_t(1) << 31)) return NN_ERR_INDEX;
  const RowWalk w = make_walk(p, type <= NN_ELEM_UINT8 ? 1 : 2);
  if (w.count[0] == 0 || w.count[1] == 0 || w.count[2] == 0) return NN_OK;
  if (p->work_addr % alignof(uint32_t) == 0) {
    topk_entries<Vec, uint32_t>(p, w, type);
  } else {
    topk_unaligned<Vec>(p, w, type);
  }
  return NN_OK;
}

template int topk<true>(const _NN_TOPK_PARM *);
template int topk<false>(const _NN_TOPK_PARM *);

}  // namespace lurnn

extern "C" int lurnn_topk_process(_NN_TOPK_PARM *p) { return lurnn::topk<true>(p); }
