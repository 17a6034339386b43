// Re-format of gathered rows: the shift and saturation table of the format
// converter, on 128-bit Advanced SIMD vectors with a scalar tail. Every case
// works in the narrow lanes: a right shift cannot leave the source range (so
// only a narrowing saturates), and a left shift is the saturating shift,
// which clamps the exact shifted value as the scalar formula does. Both paths
// give the same bits for every shift count.
#include "gather/reformat.h"

#include <cstring>
#include <type_traits>

#include "convert/access.h"
#include "convert/base.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

enum class Dir { Right, Left };


// One element: S is the source storage read with D's signedness. The value
// is shifted in 64 bits, where a 16-bit value shifted by up to 31 places is
// exact, and clamped to D: a left shift saturates its exact value.
template <typename D, typename S, Dir R>
inline D reformat_one(S s, unsigned sh) {
  using W = typename std::conditional<std::is_signed<D>::value, int64_t, uint64_t>::type;
  const W x = W(s);
  W v = R == Dir::Right ? W(x >> sh) : W(uint64_t(x) << sh);
  if (v < W(Range<D>::lo)) v = W(Range<D>::lo);
  if (v > W(Range<D>::hi)) v = W(Range<D>::hi);
  return D(v);
}

#if defined(__ARM_NEON)
// Lane operations by signedness; 16-bit lanes load and store through the
// byte-vector forms, since gathered rows may start at any byte.
template <bool Signed>
struct Lanes;

template <>
struct Lanes<true> {
  using V8 = int8x16_t;
  using V16 = int16x8_t;
  static V8 ld8(const uint8_t *p) { return vreinterpretq_s8_u8(vld1q_u8(p)); }
  static V16 ld16(const uint8_t *p) { return neon::ld_s16(p); }
  static void st(uint8_t *p, V8 v) { vst1q_u8(p, vreinterpretq_u8_s8(v)); }
  static void st(uint8_t *p, V16 v) { neon::st_s16(p, v); }
  // Arithmetic right shift by n (SSHL by -n), or saturating left shift.
  template <Dir R>
  static V8 shift(V8 v, int n) {
    return R == Dir::Right ? vshlq_s8(v, vdupq_n_s8(int8_t(-n))) : vqshlq_s8(v, vdupq_n_s8(int8_t(n)));
  }
  template <Dir R>
  static V16 shift(V16 v, int n) {
    return R == Dir::Right ? vshlq_s16(v, vdupq_n_s16(int16_t(-n))) : vqshlq_s16(v, vdupq_n_s16(int16_t(n)));
  }
  static V16 lo(V8 v) { return vmovl_s8(vget_low_s8(v)); }
  static V16 hi(V8 v) { return vmovl_high_s8(v); }
  // Saturating narrowing of two vectors into one.
  static V8 narrow(V16 a, V16 b) { return vqmovn_high_s16(vqmovn_s16(a), b); }
};

template <>
struct Lanes<false> {
  using V8 = uint8x16_t;
  using V16 = uint16x8_t;
  static V8 ld8(const uint8_t *p) { return vld1q_u8(p); }
  static V16 ld16(const uint8_t *p) { return neon::ld_u16(p); }
  static void st(uint8_t *p, V8 v) { vst1q_u8(p, v); }
  static void st(uint8_t *p, V16 v) { neon::st_u16(p, v); }
  // Logical right shift by n (USHL by -n), or saturating left shift.
  template <Dir R>
  static V8 shift(V8 v, int n) {
    return R == Dir::Right ? vshlq_u8(v, vdupq_n_s8(int8_t(-n))) : vqshlq_u8(v, vdupq_n_s8(int8_t(n)));
  }
  template <Dir R>
  static V16 shift(V16 v, int n) {
    return R == Dir::Right ? vshlq_u16(v, vdupq_n_s16(int16_t(-n))) : vqshlq_u16(v, vdupq_n_s16(int16_t(n)));
  }
  static V16 lo(V8 v) { return vmovl_u8(vget_low_u8(v)); }
  static V16 hi(V8 v) { return vmovl_high_u8(v); }
  static V8 narrow(V16 a, V16 b) { return vqmovn_high_u16(vqmovn_u16(a), b); }
};

// One block: 16 elements, 8 when both sides are 16 bits wide. A narrowing
// shifts in the source lanes and then saturates; a widening extends first
// and shifts in the destination lanes.
template <typename D, typename S, Dir R>
inline void vector_block(const uint8_t *s, uint8_t *d, int k) {
  using L = Lanes<std::is_signed<D>::value>;
  if constexpr (sizeof(S) == 1 && sizeof(D) == 1) {
    L::st(d, L::template shift<R>(L::ld8(s), k));
  } else if constexpr (sizeof(S) == 2 && sizeof(D) == 2) {
    L::st(d, L::template shift<R>(L::ld16(s), k));
  } else if constexpr (sizeof(S) == 2) {
    L::st(d, L::narrow(L::template shift<R>(L::ld16(s), k), L::template shift<R>(L::ld16(s + 16), k)));
  } else {
    const typename L::V8 x = L::ld8(s);
    L::st(d, L::template shift<R>(L::lo(x), k));
    L::st(d + 16, L::template shift<R>(L::hi(x), k));
  }
}

// Two blocks per turn while they last, then one; returns the number of
// elements done.
template <typename D, typename S, Dir R>
uint32_t vector_blocks(const uint8_t *s, uint8_t *d, uint32_t n, unsigned sh) {
  constexpr uint32_t B = sizeof(S) == 2 && sizeof(D) == 2 ? 8 : 16;
  const int k = int(sh);
  size_t left = n;
  for (; left >= 2 * B; left -= 2 * B, s += 2 * B * sizeof(S), d += 2 * B * sizeof(D)) {
    vector_block<D, S, R>(s, d, k);
    vector_block<D, S, R>(s + B * sizeof(S), d + B * sizeof(D), k);
  }
  if (left >= B) {
    vector_block<D, S, R>(s, d, k);
    left -= B;
  }
  return n - uint32_t(left);
}
#endif

// count elements of S (read with D's signedness) into D.
template <typename D, typename S, Dir R, bool Vec>
void convert(const uint8_t *s, uint8_t *d, uint32_t count, unsigned sh, bool blocks) {
  uint32_t i = 0;
#if defined(__ARM_NEON)
  if (Vec && blocks) i = vector_blocks<D, S, R>(s, d, count, sh);
#else
  (void)blocks;
#endif
  for (; i < count; ++i) store_raw<D>(d + i * sizeof(D), reformat_one<D, S, R>(load_raw<S>(s + i * sizeof(S)), sh));
}

using ConvertFn = RowReformat::Fn;

template <typename D, Dir R, bool Vec>
ConvertFn pick(int32_t sw) {
  using S8 = typename std::conditional<std::is_signed<D>::value, int8_t, uint8_t>::type;
  using S16 = typename std::conditional<std::is_signed<D>::value, int16_t, uint16_t>::type;
  return sw == 8 ? convert<D, S8, R, Vec> : convert<D, S16, R, Vec>;
}

template <Dir R, bool Vec>
ConvertFn pick(int32_t sw, int32_t dw, bool dst_signed) {
  if (dw == 8) return dst_signed ? pick<int8_t, R, Vec>(sw) : pick<uint8_t, R, Vec>(sw);
  return dst_signed ? pick<int16_t, R, Vec>(sw) : pick<uint16_t, R, Vec>(sw);
}

// Vector blocks read a whole block before they store it, which gives the
// in-order result when both runs start at the same byte and the destination
// is no wider; any other overlap is converted element by element.
bool blocks_allowed(const uint8_t *s, uint8_t *d, uint32_t count, uint32_t s_bytes, uint32_t d_bytes) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(s), b = reinterpret_cast<uintptr_t>(d);
  const uint64_t sb = uint64_t(count) * s_bytes, db = uint64_t(count) * d_bytes;
  const bool overlap = a < b + db && b < a + sb;
  return !overlap || (a == b && d_bytes <= s_bytes);
}

}  // namespace

RowReformat::RowReformat(const _NN_FMT *src_fmt, const _NN_FMT *dst_fmt, unsigned shift, bool vec) {
  // Widths as signed bytes, like the format converter.
  const int32_t sw = int8_t(fmt_width(src_fmt)), dw = int8_t(fmt_width(dst_fmt));
  const int32_t sf = src_fmt->frac_bits, df = dst_fmt->frac_bits;
  if (sw == dw && sf == df) {
    if (sw == 8 || sw == 16) copy_bytes_ = uint32_t(sw / 8);
    return;
  }
  if ((dw != 8 && dw != 16) || (sw != 8 && sw != 16)) return;
  src_bytes_ = uint32_t(sw / 8);
  dst_bytes_ = uint32_t(dw / 8);
  // Equal frac_bits (a width change alone) shift by nothing.
  shift_ = sf == df ? 0u : (shift & 31u);
  const bool dst_signed = dst_fmt->sign_bits != 0;
  if (vec)
    fn_ = sf < df ? pick<Dir::Left, true>(sw, dw, dst_signed) : pick<Dir::Right, true>(sw, dw, dst_signed);
  else
    fn_ = sf < df ? pick<Dir::Left, false>(sw, dw, dst_signed) : pick<Dir::Right, false>(sw, dw, dst_signed);
}

void RowReformat::operator()(const void *src, void *dst, uint32_t count) const {
  if (copy_bytes_ != 0) {
    if (src != dst) std::memmove(dst, src, uint32_t(count * copy_bytes_));
    return;
  }
  if (fn_ == nullptr || count == 0) return;
  const auto *s = static_cast<const uint8_t *>(src);
  auto *d = static_cast<uint8_t *>(dst);
  fn_(s, d, count, shift_, blocks_allowed(s, d, count, src_bytes_, dst_bytes_));
}

template <bool Vec>
void reformat_run(const void *src, void *dst, uint32_t count, const _NN_FMT *src_fmt, const _NN_FMT *dst_fmt,
                  unsigned shift) {
  RowReformat(src_fmt, dst_fmt, shift, Vec)(src, dst, count);
}

template void reformat_run<true>(const void *, void *, uint32_t, const _NN_FMT *, const _NN_FMT *, unsigned);
template void reformat_run<false>(const void *, void *, uint32_t, const _NN_FMT *, const _NN_FMT *, unsigned);

}  // namespace lurnn

void *lurnn_convert_fmt_gather_c(void *src, void *dst, unsigned int count, _NN_FMT *src_fmt, _NN_FMT *dst_fmt,
                                 _NN_SF *, _NN_SF *, unsigned int frac_shift) {
  lurnn::reformat_run<true>(src, dst, count, src_fmt, dst_fmt, frac_shift);
  return dst;
}
