// The element types of the tests by their library code (0 int8, 1 uint8,
// 2 int16, 3 uint16, 4 int32, 5 uint32, as lurnn_get_fmt_type and the
// six-code variant number them), raw little-endian element access at any
// byte address, and the rank rule, written from their definitions.
#ifndef LURNN_TESTS_ELEM_TYPES_H
#define LURNN_TESTS_ELEM_TYPES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "lurnn_test.h"

namespace lt {

// One row per type code.
struct ElemType {
  const char *name;   // as messages and traces spell it: "int8"
  const char *title;  // as parameterised test names spell it: "Int8"
  int bytes;
  bool is_signed;
  int64_t lo, hi;     // the raw range
};
constexpr ElemType kElemTypes[6] = {
    {"int8", "Int8", 1, true, -128, 127},
    {"uint8", "Uint8", 1, false, 0, 255},
    {"int16", "Int16", 2, true, -32768, 32767},
    {"uint16", "Uint16", 2, false, 0, 65535},
    {"int32", "Int32", 4, true, INT32_MIN, INT32_MAX},
    {"uint32", "Uint32", 4, false, 0, UINT32_MAX},
};

inline const char *type_name(int code) { return kElemTypes[code].name; }
inline const char *type_title(int code) { return kElemTypes[code].title; }
inline size_t type_bytes(int code) { return size_t(kElemTypes[code].bytes); }
inline bool type_signed(int code) { return kElemTypes[code].is_signed; }
inline int64_t type_lo(int code) { return kElemTypes[code].lo; }
inline int64_t type_hi(int code) { return kElemTypes[code].hi; }
// The type code of an integer storage type.
template <typename T>
constexpr int code_of() {
  static_assert(std::is_integral<T>::value && sizeof(T) <= 4 && sizeof(T) != 3, "an 8/16/32-bit integer");
  return (sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 2 : 4) + (std::is_signed<T>::value ? 0 : 1);
}
// A test name part for a type pair: "Int8ToUint16".
inline std::string pair_title(int from, int to) { return std::string(type_title(from)) + "To" + type_title(to); }

// The format of a type code with frac fractional bits.
inline _NN_FMT type_fmt(int code, int frac = 0) {
  const int sign = type_signed(code) ? 1 : 0;
  return fmt(frac, kElemTypes[code].bytes * 8 - frac - sign, sign);
}

// Raw element of 1, 2 or 4 bytes at p (any address), little-endian,
// zero-extended.
inline uint32_t get_raw(const uint8_t *p, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}
// Stores the low `bytes` bytes of v at p, little-endian.
inline void put_raw(uint8_t *p, size_t bytes, uint32_t v) {
  for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// An element of a type code read sign- or zero-extended, and one stored from
// the low bytes of v.
inline int64_t get_elem(const uint8_t *p, int code) {
  const size_t n = type_bytes(code);
  const uint32_t u = get_raw(p, n);
  if (!type_signed(code)) return int64_t(u);
  const uint32_t sign = uint32_t(1) << (8 * n - 1);
  return int64_t(u & sign ? int64_t(u) - 2 * int64_t(sign) : int64_t(u));
}
inline void put_elem(uint8_t *p, int code, int64_t v) { put_raw(p, type_bytes(code), uint32_t(uint64_t(v))); }

// The rank of a tensor stored as four dims with its absent inner dims 1:
// W and H both 1 give rank 2 (rank 1 when C is 1 too), W 1 with H and C
// not 1 gives rank 3, anything else rank 4. N never decides.
inline int rank_of(uint32_t c, uint32_t h, uint32_t w) {
  if (w == 1 && h == 1) return c != 1 ? 2 : 1;
  if (w == 1 && h != 1 && c != 1) return 3;
  return 4;
}

}  // namespace lt

#endif
