// Rounding converters from float32 to the six fixed-point types, and their
// dispatcher. Each value is scaled, clamped to the destination's range, then
// rounded by one of the twelve rounding modes and stored truncated toward
// zero. No offset is ever added.
#include "convert/rounding.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "convert/base.h"
#include "convert/neon.h"

namespace lurnn {

float rnd_factor(int16_t frac, float scale) {
  const unsigned k = unsigned(std::abs(int(frac))) & 31;
  const float p = float(int32_t(uint32_t(1) << k));  // 2^31 reads as -2^31
  if (frac >= 0) return p * scale;
  return float((1.0 / double(p)) * double(scale));
}

namespace {

// The rule of one mode on a clamped value, as the reference definition
// states it: the double-precision rules on y widened to double with libm,
// RND_ROUND in single precision. The result is stored truncated toward zero,
// which also finishes RND_ROUND's truncation.
template <uint32_t M>
inline float rule(float y) {
  const double d = y;
  switch (M) {
    case RND_FLOOR: return float(std::floor(d));
    case RND_CEIL: return float(std::ceil(d));
    case RND_TRUNC: return float(y > 0 ? std::floor(d) : std::ceil(d));
    case RND_ROUND: return y > 0 ? y + 0.5f : (y < 0 ? y - 0.5f : y);
    case RND_HALF_DOWN: return float(std::ceil(d - 0.5));
    case RND_HALF_UP: return float(std::floor(d + 0.5));
    case RND_HALF_TO_ZERO: return float(y > 0 ? std::ceil(d - 0.5) : -std::ceil(std::fabs(d) - 0.5));
    case RND_HALF_FROM_ZERO: return float(y > 0 ? std::floor(d + 0.5) : -std::floor(std::fabs(d) + 0.5));
    case RND_NEARBYINT: return float(std::nearbyint(d));
    case RND_HALF_TO_ODD:
      if ((sat_trunc<int32_t>(y) & 1) == 0) return float(y > 0 ? std::floor(d + 0.5) : std::ceil(d - 0.5));
      return float(y > 0 ? std::ceil(d - 0.5) : -std::ceil(std::fabs(d) - 0.5));
    case RND_HALF_AWAY: return float(y > 0 ? std::floor(d + 0.5) : std::ceil(d - 0.5));
    // rint and nearbyint give the same value in every rounding direction
    // (only rint raises the inexact flag). nearbyint is called because the
    // compiler expands rint inline with a sequence that is right only under
    // round-to-nearest, and RND_RINT must follow the current direction.
    case RND_RINT: return float(std::nearbyint(d));
    default:
      std::printf("no rounding method!!!\r\n");
      return y;
  }
}

#if defined(__ARM_NEON)
// The same rules on four lanes. Each is exact, so it gives the integer the
// scalar rule gives for every input (see neon.h); NEARBYINT and RINT follow
// the current rounding direction as libm does.
template <uint32_t M>
inline float32x4_t rule(float32x4_t y) {
  switch (M) {
    case RND_FLOOR: return vrndmq_f32(y);
    case RND_CEIL: return vrndpq_f32(y);
    case RND_TRUNC: return vrndq_f32(y);
    case RND_ROUND: return neon::add_signed_half(y);
    case RND_HALF_DOWN: return neon::round_half_down(y);
    case RND_HALF_UP: return neon::round_half_up(y);
    case RND_HALF_TO_ZERO: return neon::round_half_to_zero(y);
    case RND_NEARBYINT: return vrndiq_f32(y);
    case RND_HALF_TO_ODD: return neon::round_half_to_odd(y);
    case RND_RINT: return vrndxq_f32(y);
    default: return vrndaq_f32(y);  // RND_HALF_FROM_ZERO and RND_HALF_AWAY
  }
}
#endif

// One mode's kernel. The invalid mode (M above 11) prints its message for
// each element just before storing it, so it runs element by element.
template <typename T, uint32_t M, bool Vec>
void float_to_fix_rnd(const float *src, T *dst, int32_t count, float factor) {
  // Constants, so that no rounding direction moves them: the 32-bit upper
  // bounds are 2^31 and 2^32.
  constexpr float lo = float(Range<T>::lo), hi = float(Range<T>::hi);
  int32_t i = 0;
#if defined(__ARM_NEON)
  if constexpr (Vec && M <= RND_RINT) {
    const float32x4_t vf = vdupq_n_f32(factor), vlo = vdupq_n_f32(lo), vhi = vdupq_n_f32(hi);
    for (; i + 16 <= count; i += 16) {
      const neon::F32x16 y = neon::mul(neon::load_f32(src + i), vf);
      // FMAX/FMIN keep NaN, as the scalar comparisons do.
      neon::store_trunc(dst + i, neon::each<neon::F32x16>(y, [&](float32x4_t v) {
                          return rule<M>(vminq_f32(vmaxq_f32(v, vlo), vhi));
                        }));
    }
  }
#endif
  for (; i < count; ++i) {
    float y = load_at<float>(src, i) * factor;
    y = y > hi ? hi : (y < lo ? lo : y);
    store_at<T>(dst, i, sat_trunc<T>(rule<M>(y)));
  }
}

constexpr uint32_t kInvalidMode = RND_RINT + 1;

template <typename T, bool Vec, uint32_t... M>
constexpr std::array<RndKernel<T>, sizeof...(M)> rnd_table(std::integer_sequence<uint32_t, M...>) {
  return {{&float_to_fix_rnd<T, M, Vec>...}};
}

}  // namespace

template <typename T, bool Vec>
RndKernel<T> rnd_kernel(uint32_t mode) {
  static constexpr auto table = rnd_table<T, Vec>(std::make_integer_sequence<uint32_t, kInvalidMode + 1>{});
  return table[mode < kInvalidMode ? mode : kInvalidMode];
}

#define LURNN_RND_KERNELS(T)                                  \
  template RndKernel<T> rnd_kernel<T, true>(uint32_t mode);   \
  template RndKernel<T> rnd_kernel<T, false>(uint32_t mode);
LURNN_RND_KERNELS(int8_t)
LURNN_RND_KERNELS(uint8_t)
LURNN_RND_KERNELS(int16_t)
LURNN_RND_KERNELS(uint16_t)
LURNN_RND_KERNELS(int32_t)
LURNN_RND_KERNELS(uint32_t)
#undef LURNN_RND_KERNELS

}  // namespace lurnn

using namespace lurnn;

#define LURNN_RND(T, name)                                                                    \
  extern "C" void floatto##name##_rnd_neon(const float *src, T *dst, int16_t frac, int32_t count, \
                                           uint32_t mode, float scale) {                      \
    rnd_kernel<T, true>(mode)(src, dst, count, rnd_factor(frac, scale));                      \
  }
LURNN_RND(int8_t, int8)
LURNN_RND(uint8_t, uint8)
LURNN_RND(int16_t, int16)
LURNN_RND(uint16_t, uint16)
LURNN_RND(int32_t, int32)
LURNN_RND(uint32_t, uint32)
#undef LURNN_RND

extern "C" void lurnn_floattofix_rnd_neon(const float *src, void *dst, int32_t count, const _NN_FMT *fmt,
                                          const _NN_SF *sf, uint32_t mode) {
  const float factor = rnd_factor(fmt->frac_bits, scale_value(sf));
  with_served_type(fmt, [&](auto tag) {
    using T = decltype(tag);
    rnd_kernel<T, true>(mode)(src, static_cast<T *>(dst), count, factor);
  });
}
