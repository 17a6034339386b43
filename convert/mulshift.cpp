// Multiplier-and-shift converters between the fixed-point types and float32
// with a zero point. The scale acts only through an integer multiplier and
// a rounding right shift: to float, (x - zero_point) * m is shifted,
// saturated to 17 bits and scaled by 2^-frac; from float, v * 2^frac is
// rounded half up, multiplied by m, shifted, saturated to 18 bits (32 bits
// for the 32-bit types) and offset by the zero point. Scalar, element by
// element, at any byte address.
#include "convert/mulshift.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "convert/base.h"

namespace lurnn {
namespace {

// A double truncated toward zero and saturated to int32; NaN gives 0.
int32_t trunc_sat_i32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

template <typename T>
T clamp_to(int64_t v, int64_t lo, int64_t hi) {
  return T(v < lo ? lo : (v > hi ? hi : v));
}

}  // namespace

void find_mult_shift(int32_t *out_shift, int32_t *out_mult, float scale) {
  float best = std::numeric_limits<float>::max();
  int32_t sh = 0, m = 0;
  for (int32_t s = 0; s <= 17; ++s) {
    const float p = float(int32_t(std::pow(2.0, double(s))));
    const float a = p * scale;
    const int32_t k = trunc_sat_i32(double(a) + 0.5);
    if (k == 0 || k > 65535) continue;
    const float err = float(std::fabs(double(float(float(k) / p) - scale)));
    if (err < best) {
      best = err;
      sh = s;
      m = k;
    }
  }
  *out_shift = sh;
  *out_mult = m;
}

int64_t round_shift_sat(int64_t x, int64_t n) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  if (n == 0) return x;
  if (n > 63) {
    std::printf("round shf %lld not supported\n", static_cast<long long>(n));
    return -1;
  }
  if (n > 0) {
    // floor((x + 2^(n-1)) / 2^n) without forming the sum, so no x overflows.
    return (x >> n) + ((x >> (n - 1)) & 1);
  }
  // Left shift with saturation; shifts of 63 or more leave only the sign.
  const int k = n < -63 ? 63 : int(-n);
  if (x > (kMax >> k)) return kMax;
  if (x <= (kMin >> k)) return kMin;
  return int64_t(uint64_t(x) << k);
}

template <typename T>
void mulshift_to_float(const T *src, float *dst, int32_t count, int16_t frac, int32_t zp, float scale) {
  int32_t sh, m;
  find_mult_shift(&sh, &m, scale);
  const float g = pow2_neg(frac);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t r = round_shift_sat(int64_t(zp_sub(load_at<T>(src, i), zp)) * m, sh);
    store_at<float>(dst, i, g * float(clamp_to<int32_t>(r, -65536, 65535)));
  }
}

template <typename T>
void mulshift_from_float(const float *src, T *dst, int32_t count, int16_t frac, int32_t zp, float scale) {
  int32_t sh, m;
  find_mult_shift(&sh, &m, scale);
  const float g = pow2_pos(frac);
  for (int32_t i = 0; i < count; ++i) {
    const float v = g * load_at<float>(src, i);
    const int32_t q = sat_trunc<int32_t>(float(std::floor(double(v) + 0.5)));
    const int64_t r = round_shift_sat(int64_t(q) * m, sh);
    if constexpr (sizeof(T) < 4) {
      // 18-bit intermediate, then the zero point, then the element's range.
      const int32_t t = int32_t(uint32_t(zp) + uint32_t(clamp_to<int32_t>(r, -131072, 131071)));
      store_at<T>(dst, i, clamp_to<T>(t, Range<T>::lo, Range<T>::hi));
    } else {
      // 32-bit intermediate, the zero point added with wrap-around, then the
      // sum passed through single precision as a signed value.
      const int32_t t = int32_t(uint32_t(zp) + uint32_t(clamp_to<int32_t>(r, INT32_MIN, INT32_MAX)));
      const float f = float(t);
      if constexpr (std::is_signed<T>::value) {
        store_at<T>(dst, i, T(sat_trunc<int32_t>(f)));
      } else {
        store_at<T>(dst, i, f > 0 ? T(f) : T(0));  // at most 2^31
      }
    }
  }
}

}  // namespace lurnn

using namespace lurnn;

#define LURNN_HX52_FROM(T, name)                                                                  \
  extern "C" void floatto##name##_1d_hx52_c(const float *src, T *dst, int32_t count, int16_t frac, \
                                            int32_t zero_point, float scale) {                     \
    mulshift_from_float(src, dst, count, frac, zero_point, scale);                                 \
  }
#define LURNN_HX52(T, name)                                                                     \
  extern "C" void name##tofloat_1d_hx52_c(const T *src, float *dst, int32_t count, int16_t frac, \
                                          int32_t zero_point, float scale) {                     \
    mulshift_to_float(src, dst, count, frac, zero_point, scale);                                 \
  }                                                                                              \
  LURNN_HX52_FROM(T, name)
LURNN_HX52(int8_t, int8)
LURNN_HX52(uint8_t, uint8)
LURNN_HX52(int16_t, int16)
LURNN_HX52(uint16_t, uint16)
LURNN_HX52_FROM(int32_t, int32)
LURNN_HX52_FROM(uint32_t, uint32)
#undef LURNN_HX52
#undef LURNN_HX52_FROM
