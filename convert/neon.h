// Advanced SIMD building blocks of the converters: 16 elements of any
// fixed-point type widened to four float32x4 vectors, and four float32x4
// vectors truncated, saturated and narrowed back into 16 elements. Each gives
// the same bits as the scalar helpers of base.h (NaN converts to 0). The
// pointers may sit at any byte address: every 16- and 32-bit lane is loaded
// and stored through the byte-vector forms of access.h.
#ifndef LURNN_CONVERT_NEON_H
#define LURNN_CONVERT_NEON_H

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include <cstdint>
#include <limits>
#include <type_traits>

#include "convert/access.h"

namespace lurnn {
namespace neon {

struct F32x16 {
  float32x4_t v[4];
};

// The same bundle as 32-bit integer lanes (the zero-point families subtract
// and add their zero point there).
struct I32x16 {
  int32x4_t v[4];
};

inline F32x16 load_f32(const float *p) {
  const float32x4x4_t x = ld_f32_x4(p);
  return {{x.val[0], x.val[1], x.val[2], x.val[3]}};
}

inline void store_f32(float *p, const F32x16 &x) {
  st_f32_x4(p, float32x4x4_t{{x.v[0], x.v[1], x.v[2], x.v[3]}});
}

// Sixteen 32-bit integer lanes as the float bundle's bytes: one LD1/ST1 of
// four registers, whatever the lane type.
inline I32x16 load_s32(const void *p) {
  const float32x4x4_t x = ld_f32_x4(p);
  return {{vreinterpretq_s32_f32(x.val[0]), vreinterpretq_s32_f32(x.val[1]), vreinterpretq_s32_f32(x.val[2]),
           vreinterpretq_s32_f32(x.val[3])}};
}
inline void store_s32(void *p, const I32x16 &x) {
  st_f32_x4(p, float32x4x4_t{{vreinterpretq_f32_s32(x.v[0]), vreinterpretq_f32_s32(x.v[1]),
                              vreinterpretq_f32_s32(x.v[2]), vreinterpretq_f32_s32(x.v[3])}});
}

// Applies a lane operation to each of the four vectors of a bundle.
template <typename Out, typename In, typename Op>
inline Out each(const In &x, Op op) {
  return {{op(x.v[0]), op(x.v[1]), op(x.v[2]), op(x.v[3])}};
}

// --- 8/16-bit fixed point widened to 32-bit lanes (sign- or zero-extended).
inline I32x16 widen_s32(int16x8_t lo, int16x8_t hi) {
  return {{vmovl_s16(vget_low_s16(lo)), vmovl_high_s16(lo), vmovl_s16(vget_low_s16(hi)),
           vmovl_high_s16(hi)}};
}
inline I32x16 widen_s32(uint16x8_t lo, uint16x8_t hi) {
  return {{vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(lo))),
           vreinterpretq_s32_u32(vmovl_high_u16(lo)),
           vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(hi))),
           vreinterpretq_s32_u32(vmovl_high_u16(hi))}};
}

inline I32x16 load_to_s32(const int8_t *p) {
  int8x16_t x = vld1q_s8(p);
  return widen_s32(vmovl_s8(vget_low_s8(x)), vmovl_high_s8(x));
}
inline I32x16 load_to_s32(const uint8_t *p) {
  uint8x16_t x = vld1q_u8(p);
  return widen_s32(vmovl_u8(vget_low_u8(x)), vmovl_high_u8(x));
}
inline I32x16 load_to_s32(const int16_t *p) {
  const int16x8x2_t x = ld_s16_x2(p);
  return widen_s32(x.val[0], x.val[1]);
}
inline I32x16 load_to_s32(const uint16_t *p) {
  const uint16x8x2_t x = ld_u16_x2(p);
  return widen_s32(x.val[0], x.val[1]);
}

// Exact for every 8/16-bit value; 32-bit lanes round to nearest.
inline F32x16 to_f32(const I32x16 &x) {
  return each<F32x16>(x, [](int32x4_t v) { return vcvtq_f32_s32(v); });
}

// --- fixed point to float: exact widening, integer rounded to nearest float.
inline F32x16 load_to_f32(const int8_t *p) { return to_f32(load_to_s32(p)); }
inline F32x16 load_to_f32(const uint8_t *p) { return to_f32(load_to_s32(p)); }
inline F32x16 load_to_f32(const int16_t *p) { return to_f32(load_to_s32(p)); }
inline F32x16 load_to_f32(const uint16_t *p) { return to_f32(load_to_s32(p)); }
inline F32x16 load_to_f32(const int32_t *p) { return to_f32(load_s32(p)); }
inline F32x16 load_to_f32(const uint32_t *p) {
  return each<F32x16>(load_s32(p), [](int32x4_t v) { return vcvtq_f32_u32(vreinterpretq_u32_s32(v)); });
}

// --- float to fixed point: truncation toward zero (FCVTZS/FCVTZU saturate to
// 32 bits and turn NaN into 0), then saturating narrowing to the element.
inline int32x4_t trunc_s32(float32x4_t v) { return vcvtq_s32_f32(v); }
inline I32x16 trunc_s32(const F32x16 &x) {
  return each<I32x16>(x, [](float32x4_t v) { return trunc_s32(v); });
}

inline int16x8_t narrow_s16(const I32x16 &x, int i) {
  return vqmovn_high_s32(vqmovn_s32(x.v[2 * i]), x.v[2 * i + 1]);
}
inline uint16x8_t narrow_u16(const I32x16 &x, int i) {
  // Signed-to-unsigned saturation: negatives give 0.
  return vqmovun_high_s32(vqmovun_s32(x.v[2 * i]), x.v[2 * i + 1]);
}

// 32-bit lanes saturated into the 8/16-bit element types.
inline void store_sat(int8_t *p, const I32x16 &x) {
  vst1q_s8(p, vqmovn_high_s16(vqmovn_s16(narrow_s16(x, 0)), narrow_s16(x, 1)));
}
inline void store_sat(uint8_t *p, const I32x16 &x) {
  vst1q_u8(p, vqmovn_high_u16(vqmovn_u16(narrow_u16(x, 0)), narrow_u16(x, 1)));
}
inline void store_sat(int16_t *p, const I32x16 &x) {
  st_s16_x2(p, int16x8x2_t{{narrow_s16(x, 0), narrow_s16(x, 1)}});
}
inline void store_sat(uint16_t *p, const I32x16 &x) {
  st_u16_x2(p, uint16x8x2_t{{narrow_u16(x, 0), narrow_u16(x, 1)}});
}

template <typename T>
inline void store_trunc(T *p, const F32x16 &x) {
  store_sat(p, trunc_s32(x));
}
inline void store_trunc(int32_t *p, const F32x16 &x) { store_s32(p, trunc_s32(x)); }
inline void store_trunc(uint32_t *p, const F32x16 &x) {
  store_s32(p, each<I32x16>(x, [](float32x4_t v) { return vreinterpretq_s32_u32(vcvtq_u32_f32(v)); }));
}

// Lane-wise helpers over the 16-element bundle.
inline F32x16 mul(const F32x16 &x, float32x4_t k) {
  return {{vmulq_f32(x.v[0], k), vmulq_f32(x.v[1], k), vmulq_f32(x.v[2], k), vmulq_f32(x.v[3], k)}};
}
inline F32x16 add(const F32x16 &x, float32x4_t k) {
  return {{vaddq_f32(x.v[0], k), vaddq_f32(x.v[1], k), vaddq_f32(x.v[2], k), vaddq_f32(x.v[3], k)}};
}
// Wrapping 32-bit subtraction, as the integer datapath does.
inline I32x16 sub(const I32x16 &x, int32x4_t k) {
  return each<I32x16>(x, [k](int32x4_t v) { return vsubq_s32(v, k); });
}

// --- rounding to an integral float. Every rule is exact: the nearest integer
// r (ties to even) is computed first, y - r is then exact (|y - r| <= 1/2 and
// Sterbenz's lemma), and a tie (|y - r| = 1/2) is moved to the neighbour the
// rule asks for, r + 2(y - r). Values of 2^23 and more are integers and pass
// unchanged; infinities and NaN too.
inline float32x4_t tie_other(float32x4_t r, float32x4_t d) { return vaddq_f32(vaddq_f32(r, d), d); }

// floor(y + 1/2) taken exactly: ties toward plus infinity.
inline float32x4_t round_half_up(float32x4_t y) {
  const float32x4_t r = vrndnq_f32(y), d = vsubq_f32(y, r);
  return vbslq_f32(vceqq_f32(d, vdupq_n_f32(0.5f)), tie_other(r, d), r);
}
// ceil(y - 1/2) taken exactly: ties toward minus infinity.
inline float32x4_t round_half_down(float32x4_t y) {
  const float32x4_t r = vrndnq_f32(y), d = vsubq_f32(y, r);
  return vbslq_f32(vceqq_f32(d, vdupq_n_f32(-0.5f)), tie_other(r, d), r);
}
// Ties toward zero: the truncated value on a tie.
inline float32x4_t round_half_to_zero(float32x4_t y) {
  const float32x4_t r = vrndnq_f32(y), d = vsubq_f32(y, r);
  return vbslq_f32(vceqq_f32(vabsq_f32(d), vdupq_n_f32(0.5f)), vrndq_f32(y), r);
}
// Ties to odd: the nearest even value's other neighbour on a tie.
inline float32x4_t round_half_to_odd(float32x4_t y) {
  const float32x4_t r = vrndnq_f32(y), d = vsubq_f32(y, r);
  return vbslq_f32(vceqq_f32(vabsq_f32(d), vdupq_n_f32(0.5f)), tie_other(r, d), r);
}
// y + copysign(1/2, y) in single precision (the store truncates it after).
inline float32x4_t add_signed_half(float32x4_t y) {
  const uint32x4_t sign = vandq_u32(vreinterpretq_u32_f32(y), vdupq_n_u32(0x80000000u));
  const uint32x4_t half = vorrq_u32(sign, vreinterpretq_u32_f32(vdupq_n_f32(0.5f)));
  return vaddq_f32(y, vreinterpretq_f32_u32(half));
}

// --- scaled values rounded half up, the zero point added, saturated into
// the element type. The sum must be exact whatever the zero point: 8/16-bit
// elements add it on saturated 32-bit lanes, which is exact while the zero
// point keeps a value saturated at the int32 bounds beyond the element's
// range (zp_fits_s32); otherwise, and for the 32-bit elements, the lanes go
// through 64 bits.
template <typename T>
inline bool zp_fits_s32(int32_t zp) {
  return sizeof(T) < 4 && int64_t(zp) >= int64_t(std::numeric_limits<T>::max()) - INT32_MAX &&
         int64_t(zp) <= int64_t(std::numeric_limits<T>::min()) - INT32_MIN;
}

// floor(y + 1/2) as 32-bit lanes (saturating; NaN gives 0): the nearest
// integer converted, plus one on a tie that went to the even value below.
inline int32x4_t round_half_up_s32(float32x4_t y) {
  const float32x4_t r = vrndnq_f32(y);
  const uint32x4_t tie = vceqq_f32(vsubq_f32(y, r), vdupq_n_f32(0.5f));
  return vsubq_s32(vcvtq_s32_f32(r), vreinterpretq_s32_u32(tie));  // a tie lane is -1
}

// y rounded half up, plus the zero point, saturated into T (y: the scaled
// values, not yet rounded).
template <typename T>
inline void store_zp_s32(T *p, const F32x16 &y, int32x4_t zp) {
  store_sat(p, each<I32x16>(y, [zp](float32x4_t v) { return vqaddq_s32(round_half_up_s32(v), zp); }));
}

// Four integral floats plus a 64-bit zero point, saturated to int32 lanes or
// (Unsigned) to uint32 lanes read back as int32 bits.
template <bool Unsigned>
inline int32x4_t add_zp_s64(float32x4_t q, int64x2_t zp) {
  const int64x2_t lo = vqaddq_s64(vcvtq_s64_f64(vcvt_f64_f32(vget_low_f32(q))), zp);
  const int64x2_t hi = vqaddq_s64(vcvtq_s64_f64(vcvt_high_f64_f32(q)), zp);
  if (Unsigned) return vreinterpretq_s32_u32(vqmovun_high_s64(vqmovun_s64(lo), hi));
  return vqmovn_high_s64(vqmovn_s64(lo), hi);
}

// y rounded half up, plus the zero point through 64-bit lanes, saturated
// into T.
template <typename T>
inline void store_zp_s64(T *p, const F32x16 &y, int64x2_t zp) {
  constexpr bool u32 = std::is_same<T, uint32_t>::value;
  const I32x16 t = each<I32x16>(y, [zp](float32x4_t v) { return add_zp_s64<u32>(round_half_up(v), zp); });
  if constexpr (sizeof(T) == 4) {
    store_s32(p, t);
  } else {
    store_sat(p, t);
  }
}

// Float32 lanes rounded to binary16 (to nearest, ties to even; 65520 and up
// to infinity; subnormals on the 2^-24 grid; NaN stays NaN) and widened back:
// round_to_half lane by lane. The conversion instructions would follow the
// current rounding direction, so the rounding is done on the bits instead:
// normal values keep 10 fraction bits, smaller ones are scaled by 2^24 and
// rounded by FRINTN, which always rounds to nearest even (the scalings are
// exact in any direction).
inline float32x4_t round_f16(float32x4_t v) {
  const uint32x4_t b = vreinterpretq_u32_f32(v);
  const uint32x4_t sign = vandq_u32(b, vdupq_n_u32(0x80000000u));
  const uint32x4_t a = veorq_u32(b, sign);
  const uint32x4_t odd = vandq_u32(vshrq_n_u32(a, 13), vdupq_n_u32(1));
  const uint32x4_t normal = vandq_u32(vaddq_u32(vaddq_u32(a, vdupq_n_u32(0x0FFFu)), odd), vdupq_n_u32(~0x1FFFu));
  const float32x4_t scaled = vmulq_f32(vreinterpretq_f32_u32(a), vdupq_n_f32(0x1p24f));
  const uint32x4_t tiny = vreinterpretq_u32_f32(vmulq_f32(vrndnq_f32(scaled), vdupq_n_f32(0x1p-24f)));
  uint32x4_t r = vbslq_u32(vcltq_u32(a, vdupq_n_u32(0x38800000u)), tiny, normal);
  r = vbslq_u32(vcgeq_u32(a, vdupq_n_u32(0x477FF000u)), vdupq_n_u32(0x7F800000u), r);
  r = vorrq_u32(r, sign);
  return vreinterpretq_f32_u32(vbslq_u32(vcgtq_u32(a, vdupq_n_u32(0x7F800000u)), b, r));
}

// The same rounding by the conversion instructions: valid only while the
// current rounding direction is to nearest.
inline float32x4_t round_f16_when_nearest(float32x4_t v) { return vcvt_f32_f16(vcvt_f16_f32(v)); }

}  // namespace neon
}  // namespace lurnn

#endif  // __ARM_NEON
#endif
