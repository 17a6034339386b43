// Element access by type code and the rank rule, shared by the scatter tests.
#ifndef LURNN_TESTS_SCATTER_TEST_H
#define LURNN_TESTS_SCATTER_TEST_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "lurnn_test.h"

namespace st {

// One format per NN_ELEM_TYPE_EXT code (0 to 5), frac_bits 0.
inline _NN_FMT type_fmt(int code, int frac = 0) {
  const int width[6] = {8, 8, 16, 16, 32, 32};
  const int sign = code % 2 == 0 ? 1 : 0;
  return lt::fmt(frac, width[code] - frac - sign, sign);
}

inline size_t elem_bytes(int code) { return code < 2 ? 1 : code < 4 ? 2 : 4; }
inline bool is_signed(int code) { return code % 2 == 0; }
const char *const kName[6] = {"int8", "uint8", "int16", "uint16", "int32", "uint32"};

// Stores the low bytes of v (little-endian) as an element of the type.
inline void put(uint8_t *p, int code, int64_t v) {
  const uint64_t u = uint64_t(v);
  for (size_t k = 0; k < elem_bytes(code); ++k) p[k] = uint8_t(u >> (8 * k));
}

// Reads an element of the type, sign- or zero-extended.
inline int64_t get(const uint8_t *p, int code) {
  uint64_t u = 0;
  const size_t n = elem_bytes(code);
  for (size_t k = 0; k < n; ++k) u |= uint64_t(p[k]) << (8 * k);
  if (is_signed(code) && (u >> (8 * n - 1)) & 1) u |= ~uint64_t(0) << (8 * n);
  return int64_t(u);
}

// The rank rule: inner dims of 1 are absent; N never decides.
inline int rank_of(uint32_t c, uint32_t h, uint32_t w) {
  if (w == 1 && h == 1) return c != 1 ? 2 : 1;
  if (w == 1 && c != 1) return 3;
  return 4;
}

// The value a format's width and sign let a raw integer keep.
inline int64_t saturate(int64_t v, int width, bool sgn) {
  const int64_t lo = sgn ? -(int64_t(1) << (width - 1)) : 0;
  const int64_t hi = sgn ? (int64_t(1) << (width - 1)) - 1 : (int64_t(1) << width) - 1;
  return v < lo ? lo : v > hi ? hi : v;
}

// Exactly n bytes one past an aligned start (an odd address), poisoned;
// byte 0 of the allocation must stay so.
struct OddBuffer {
  std::vector<uint8_t> raw;
  uint8_t *p;
  explicit OddBuffer(size_t n) : raw(n + 1, lt::kPoison), p(raw.data() + 1) {}
};

// A zeroed record of either scatter operator addressing its four tensors.
template <typename P>
P record_of(const OddBuffer &data, const OddBuffer &out, const OddBuffer &ind, const OddBuffer &upd) {
  P p;
  std::memset(&p, 0, sizeof p);
  p.data_addr = reinterpret_cast<uint64_t>(data.p);
  p.out_addr = reinterpret_cast<uint64_t>(out.p);
  p.ind_addr = reinterpret_cast<uint64_t>(ind.p);
  p.upd_addr = reinterpret_cast<uint64_t>(upd.p);
  return p;
}

}  // namespace st

#endif
