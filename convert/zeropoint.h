// Row kernels of the zero-point converters. A raw element x stands for
// (x - zero_point) * step; a float goes back by scaling, rounding half up
// (floor(y + 1/2), taken exactly), adding the zero point after rounding and
// saturating. The contiguous, strided and half-precision families all run
// on these rows; Vec = false runs the portable scalar path alone. Rows may
// start at any byte address (strided boxes put them at odd ones).
#ifndef LURNN_CONVERT_ZEROPOINT_H
#define LURNN_CONVERT_ZEROPOINT_H

#include <cmath>
#include <cfenv>
#include <cstdint>

#include "convert/base.h"
#include "convert/half.h"
#include "convert/neon.h"

namespace lurnn {

// floor(y + 1/2) + zp, saturated to T, without a libm call. The double sum
// y + 1/2 is exact for every float below 2^52 in magnitude; beyond 2^40 any
// value saturates whatever the zero point, so the sum is clamped there and
// the floor and q + zp are then exact 64-bit integer steps. NaN rounds to 0
// and stores the saturated zero point, as the vector blocks do.
template <typename T>
inline T zp_round_sat(float y, int32_t zp) {
  constexpr double kBig = 1099511627776.0;  // 2^40
  double s = double(y) + 0.5;
  s = (s == s) ? s : 0.5;
  s = s < -kBig ? -kBig : (s > kBig ? kBig : s);
  int64_t q = int64_t(s);        // toward zero
  q -= double(q) > s ? 1 : 0;    // floor
  const int64_t t = q + int64_t(zp);
  return T(t < int64_t(Range<T>::lo) ? int64_t(Range<T>::lo) : (t > int64_t(Range<T>::hi) ? int64_t(Range<T>::hi) : t));
}

// dst[i] = (float)(src[i] - zp) * step.
template <typename T, bool Vec = true>
inline void zp_to_float_row(const T *src, float *dst, int32_t count, float step, int32_t zp) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    const int32x4_t vz = vdupq_n_s32(zp);
    const float32x4_t vg = vdupq_n_f32(step);
    for (; i + 16 <= count; i += 16)
      neon::store_f32(dst + i, neon::mul(neon::to_f32(neon::sub(neon::load_to_s32(src + i), vz)), vg));
  }
#endif
  for (; i < count; ++i) store_at<float>(dst, i, float(zp_sub(load_at<T>(src, i), zp)) * step);
}

// Where the scaled value is rounded before the half-up rounding to an
// integer: not at all, or to the nearest binary16 value.
enum class Grid { Single, Half };

// dst[i] = sat(floor(grid(src[i] * factor) + 1/2) + zp).
template <typename T, Grid G = Grid::Single, bool Vec = true>
inline void zp_from_float_row(const float *src, T *dst, int32_t count, float factor, int32_t zp) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  if (Vec && count >= 16) {
    const float32x4_t vf = vdupq_n_f32(factor);
    // The conversion instructions round to binary16 by the current
    // direction; under any direction but to nearest the bits are rounded
    // explicitly instead.
    const bool nearest = G == Grid::Half && std::fegetround() == FE_TONEAREST;
    // Forced inline: the block is called from two loops, and a call per
    // block would cost more than the block's load.
    const auto scaled = [&](int32_t at) __attribute__((always_inline)) {
      const neon::F32x16 y = neon::mul(neon::load_f32(src + at), vf);
      if (G == Grid::Single) return y;
      if (nearest) return neon::each<neon::F32x16>(y, [](float32x4_t v) { return neon::round_f16_when_nearest(v); });
      return neon::each<neon::F32x16>(y, [](float32x4_t v) { return neon::round_f16(v); });
    };
    if constexpr (sizeof(T) < 4) {
      if (neon::zp_fits_s32<T>(zp)) {
        const int32x4_t vz = vdupq_n_s32(zp);
        for (; i + 16 <= count; i += 16) neon::store_zp_s32(dst + i, scaled(i), vz);
      }
    }
    const int64x2_t vz = vdupq_n_s64(zp);
    for (; i + 16 <= count; i += 16) neon::store_zp_s64(dst + i, scaled(i), vz);
  }
#endif
  for (; i < count; ++i) {
    float y = load_at<float>(src, i) * factor;
    if (G == Grid::Half) y = round_to_half(y);
    store_at<T>(dst, i, zp_round_sat<T>(y, zp));
  }
}

}  // namespace lurnn

#endif
