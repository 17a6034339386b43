// Whole-tensor converters between float32 and the six fixed-point types, and
// their two dispatchers. Fixed to float multiplies by the element step; float
// to fixed scales, truncates toward zero and saturates (with a pre-add of
// 2^(k-1) when frac_bits is -k). Both buffers may start at any byte address.
#include "convert/whole.h"

#include "convert/base.h"
#include "convert/neon.h"

namespace lurnn {

float whole_fix_step(int16_t frac, float scale) {
  if (frac >= 0) return float((1.0 / pow2_int(frac)) * double(scale));
  return float(pow2_int(-frac)) * scale;
}

WholeToFix whole_to_fix_terms(int16_t frac, float scale) {
  if (frac >= 0) return {float(pow2_int(frac)) * scale, 0.0f};
  const int k = -frac;
  return {float((1.0 / pow2_int(k)) * double(scale)), float(pow2_int(k - 1))};
}

template <typename T, bool Vec>
void fix_to_float(const T *src, float *dst, int16_t frac, int32_t count, float scale) {
  const float g = whole_fix_step(frac, scale);
  int32_t i = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    const float32x4_t vg = vdupq_n_f32(g);
    // Two 16-element bundles per turn: the loop overhead then stays small
    // beside the widening of 8-bit data.
    for (; i + 32 <= count; i += 32) {
      neon::store_f32(dst + i, neon::mul(neon::load_to_f32(src + i), vg));
      neon::store_f32(dst + i + 16, neon::mul(neon::load_to_f32(src + i + 16), vg));
    }
    for (; i + 16 <= count; i += 16) neon::store_f32(dst + i, neon::mul(neon::load_to_f32(src + i), vg));
  }
#endif
  for (; i < count; ++i) store_at<float>(dst, i, float(load_at<T>(src, i)) * g);
}

template <typename T, bool Vec>
void float_to_fix(const float *src, T *dst, int16_t frac, int32_t count, float scale) {
  const WholeToFix t = whole_to_fix_terms(frac, scale);
  int32_t i = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    const float32x4_t vf = vdupq_n_f32(t.factor);
    if (frac < 0) {
      const float32x4_t vo = vdupq_n_f32(t.offset);
      for (; i + 16 <= count; i += 16)
        neon::store_trunc(dst + i, neon::mul(neon::add(neon::load_f32(src + i), vo), vf));
    } else {
      for (; i + 32 <= count; i += 32) {
        neon::store_trunc(dst + i, neon::mul(neon::load_f32(src + i), vf));
        neon::store_trunc(dst + i + 16, neon::mul(neon::load_f32(src + i + 16), vf));
      }
      for (; i + 16 <= count; i += 16) neon::store_trunc(dst + i, neon::mul(neon::load_f32(src + i), vf));
    }
  }
#endif
  // Adding a zero offset cannot change the truncated result, so the tail
  // always adds it.
  for (; i < count; ++i) store_at<T>(dst, i, sat_trunc<T>((load_at<float>(src, i) + t.offset) * t.factor));
}


}  // namespace lurnn

using namespace lurnn;

#define LURNN_WHOLE(T, name)                                                                     \
  template void lurnn::fix_to_float<T, false>(const T *, float *, int16_t, int32_t, float);      \
  template void lurnn::fix_to_float<T, true>(const T *, float *, int16_t, int32_t, float);       \
  template void lurnn::float_to_fix<T, false>(const float *, T *, int16_t, int32_t, float);      \
  template void lurnn::float_to_fix<T, true>(const float *, T *, int16_t, int32_t, float);       \
  extern "C" void name##tofloat_neon(const T *src, float *dst, int16_t frac, int32_t count,       \
                                     float scale) {                                               \
    fix_to_float<T, true>(src, dst, frac, count, scale);                                         \
  }                                                                                              \
  extern "C" void floatto##name##_neon(const float *src, T *dst, int16_t frac, int32_t count,     \
                                       float scale) {                                             \
    float_to_fix<T, true>(src, dst, frac, count, scale);                                         \
  }
LURNN_WHOLE(int8_t, int8)
LURNN_WHOLE(uint8_t, uint8)
LURNN_WHOLE(int16_t, int16)
LURNN_WHOLE(uint16_t, uint16)
LURNN_WHOLE(int32_t, int32)
LURNN_WHOLE(uint32_t, uint32)
#undef LURNN_WHOLE

extern "C" void lurnn_fixtofloat_neon(const void *src, float *dst, int32_t count, const _NN_FMT *fmt,
                                      const _NN_SF *sf) {
  const float s = scale_value(sf);
  switch (served_type(fmt)) {
    case NN_ELEM_INT8: int8tofloat_neon(static_cast<const int8_t *>(src), dst, fmt->frac_bits, count, s); break;
    case NN_ELEM_UINT8: uint8tofloat_neon(static_cast<const uint8_t *>(src), dst, fmt->frac_bits, count, s); break;
    case NN_ELEM_INT16: int16tofloat_neon(static_cast<const int16_t *>(src), dst, fmt->frac_bits, count, s); break;
    case NN_ELEM_UINT16: uint16tofloat_neon(static_cast<const uint16_t *>(src), dst, fmt->frac_bits, count, s); break;
    default: break;
  }
}

extern "C" void lurnn_floattofix_neon(const float *src, void *dst, int32_t count, const _NN_FMT *fmt,
                                      const _NN_SF *sf) {
  const float s = scale_value(sf);
  switch (served_type(fmt)) {
    case NN_ELEM_INT8: floattoint8_neon(src, static_cast<int8_t *>(dst), fmt->frac_bits, count, s); break;
    case NN_ELEM_UINT8: floattouint8_neon(src, static_cast<uint8_t *>(dst), fmt->frac_bits, count, s); break;
    case NN_ELEM_INT16: floattoint16_neon(src, static_cast<int16_t *>(dst), fmt->frac_bits, count, s); break;
    case NN_ELEM_UINT16: floattouint16_neon(src, static_cast<uint16_t *>(dst), fmt->frac_bits, count, s); break;
    default: break;
  }
}
