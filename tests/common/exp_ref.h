// Reference of the bit-trick exponential, written from its steps: t = x *
// log2(e) + 126.934906 in two single-precision roundings, then the float
// whose bit pattern is t * 2^23 truncated to an unsigned 32-bit integer
// (negative values and NaN give 0, 2^32 and above 0xFFFFFFFF).
#ifndef LURNN_TESTS_EXP_REF_H
#define LURNN_TESTS_EXP_REF_H

#include <cmath>
#include <cstdint>

#include "lurnn_test.h"

namespace lt {

// The last step alone: t already scaled by log2(e) and biased.
inline float ref_exp_bits(float t) {
  const double u = double(t) * 8388608.0;
  return from_bits(std::isnan(u) || u <= 0 ? 0u : u >= 4294967296.0 ? 0xFFFFFFFFu : uint32_t(u));
}

inline float ref_fast_exp(float x) {
  float t = x * from_bits(0x3FB8AA3Bu);
  t = t + from_bits(0x42FDDEACu);
  return ref_exp_bits(t);
}

}  // namespace lt

#endif
