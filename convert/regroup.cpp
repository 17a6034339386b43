// Byte regrouping between interleaved and planar layouts, and the raw 16-bit
// transform into float by a power of two.
//
// groups streams of n = total / groups whole rounds: byte k of stream g sits
// at g + k * groups interleaved and at g * n + k planar. Bytes past the last
// whole round are neither read nor written.
#include <cstdint>
#include <cstdlib>

#include "convert/access.h"
#include "convert/neon.h"
#include "lurnn.h"

namespace lurnn {
namespace {

enum class Regroup { ToPlanar, ToInterleaved };

template <Regroup R>
void regroup(const uint8_t *src, uint8_t *dst, uint32_t groups, uint32_t total) {
  if (groups == 0) return;
  const uint32_t n = total / groups;
  // Positions stay below n * groups <= total, so 32-bit arithmetic is exact.
  for (uint32_t g = 0; g < groups; ++g)
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t planar = g * n + k, interleaved = g + k * groups;
      if (R == Regroup::ToPlanar)
        dst[planar] = src[interleaved];
      else
        dst[interleaved] = src[planar];
    }
}

// dst[i] = src[i] / p (frac >= 0) or src[i] * p, p = 2^|frac| as a 32-bit
// integer (the amount modulo 32, so 31 reads as -2^31) converted to float.
// Either run may start at any byte address.
template <bool Vec>
void int16_to_float_pow2(const int16_t *src, float *dst, int8_t frac, uint32_t count) {
  const float p = float(int32_t(uint32_t(1) << (unsigned(std::abs(int(frac))) & 31)));
  const bool divide = frac >= 0;
  uint32_t i = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    const float32x4_t vp = vdupq_n_f32(p);
    for (; i + 8 <= count; i += 8) {
      const int16x8_t x = neon::ld_s16(src + i);
      const float32x4_t lo = vcvtq_f32_s32(vmovl_s16(vget_low_s16(x)));
      const float32x4_t hi = vcvtq_f32_s32(vmovl_high_s16(x));
      neon::st_f32(dst + i, divide ? vdivq_f32(lo, vp) : vmulq_f32(lo, vp));
      neon::st_f32(dst + i + 4, divide ? vdivq_f32(hi, vp) : vmulq_f32(hi, vp));
    }
  }
#endif
  for (; i < count; ++i) {
    const float x = float(load_at<int16_t>(src, i));
    store_at<float>(dst, i, divide ? x / p : x * p);
  }
}

}  // namespace
}  // namespace lurnn

extern "C" void permute_data_in(const uint8_t *src, uint8_t *dst, uint32_t groups, uint32_t total) {
  lurnn::regroup<lurnn::Regroup::ToPlanar>(src, dst, groups, total);
}

extern "C" void permute_data_out(const uint8_t *src, uint8_t *dst, uint32_t groups, uint32_t total) {
  lurnn::regroup<lurnn::Regroup::ToInterleaved>(src, dst, groups, total);
}

extern "C" int dataTransform_u16tofloat(const int16_t *src, float *dst, int8_t frac, uint32_t count) {
  lurnn::int16_to_float_pow2<true>(src, dst, frac, count);
  return 0;
}
