// The bit-trick exponential of the float layers (softmax weights,
// detection box sizes): t = x * log2(e) + 126.934906 in two roundings, then
// the float whose bit pattern is t * 2^23 truncated to an unsigned 32-bit
// integer (saturated, NaN 0). It is e^x times a factor just below 1 that
// cancels wherever the result is normalised or scaled by a prior.
#ifndef LURNN_LAYERS_FAST_EXP_H
#define LURNN_LAYERS_FAST_EXP_H

#include <cstdint>

#include "convert/base.h"
#include "layers/float_bits.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {

// Constants by bit pattern: 0x3FB8AA3B, 0x42FDDEAC.
constexpr float kFastExpLog2e = 0x1.715476p+0f;    // 1.44269502
constexpr float kFastExpBias = 0x1.fbbd58p+6f;     // 126.934906

// The float whose pattern is t * 2^23 (exact) truncated and saturated.
inline float fast_exp_bits(float t) { return bits_float(sat_trunc<uint32_t>(t * 8388608.0f)); }

// What the exported fast_exp returns.
inline float fast_exp_scalar(float x) {
  float t = x * kFastExpLog2e;
  t = t + kFastExpBias;
  return fast_exp_bits(t);
}

#if defined(__ARM_NEON)
// The same steps lane by lane: FCVTZU with 23 fraction bits is t * 2^23
// truncated, saturated, NaN to 0.
inline float32x4_t fast_exp4(float32x4_t x) {
  float32x4_t t = vmulq_f32(x, vdupq_n_f32(kFastExpLog2e));
  t = vaddq_f32(t, vdupq_n_f32(kFastExpBias));
  return vreinterpretq_f32_u32(vcvtq_n_u32_f32(t, 23));
}
#endif

}  // namespace lurnn

#endif
