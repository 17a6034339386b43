// Inner helpers of the conversion base, shared by every converter family and
// by the operators that read formats and scales. Not part of the interface.
#ifndef LURNN_CONVERT_BASE_H
#define LURNN_CONVERT_BASE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "convert/access.h"
#include "lurnn.h"

namespace lurnn {

// Element width of a format: the three bytes sign-extended and summed.
inline int32_t fmt_width(const _NN_FMT *f) {
  return int32_t(f->frac_bits) + int32_t(f->int_bits) + int32_t(f->sign_bits);
}

// Element type of a format as the dispatchers and the operators that pick a
// converter serve it: 8 or 16 bits wide with sign_bits 0 or 1; any other
// format gives NN_ELEM_INVALID (and is left alone).
inline int32_t served_type(const _NN_FMT *f) {
  if (f->sign_bits != 0 && f->sign_bits != 1) return NN_ELEM_INVALID;
  switch (fmt_width(f)) {
    case 8: return f->sign_bits ? NN_ELEM_INT8 : NN_ELEM_UINT8;
    case 16: return f->sign_bits ? NN_ELEM_INT16 : NN_ELEM_UINT16;
    default: return NN_ELEM_INVALID;
  }
}

// Whether a type code of lurnn_get_fmt_type or ext_type names one of the
// four 8/16-bit element types (codes 0 to 3, whatever non-zero sign byte the
// format holds): the check of every operator that moves, samples, selects or
// scatters raw elements.
inline bool fixed_code(int32_t type) { return type >= NN_ELEM_INT8 && type <= NN_ELEM_UINT16; }

// A format whose raw elements the operators that move, sample or select
// them serve: 8 or 16 bits wide, where lurnn_get_fmt_type names one of the
// four codes above (any non-zero sign byte reads as signed, unlike
// served_type, which the converters' dispatchers use).
inline bool served_fmt(const _NN_FMT *f) {
  const int32_t w = fmt_width(f);
  return w == 8 || w == 16;
}

// Calls f(T{}) with T the element type a dispatcher serves for the format
// (int8_t, uint8_t, int16_t or uint16_t); any other format calls nothing.
template <typename F>
inline void with_served_type(const _NN_FMT *fmt, F f) {
  switch (served_type(fmt)) {
    case NN_ELEM_INT8: f(int8_t{}); break;
    case NN_ELEM_UINT8: f(uint8_t{}); break;
    case NN_ELEM_INT16: f(int16_t{}); break;
    case NN_ELEM_UINT16: f(uint16_t{}); break;
    default: break;
  }
}

// NN_ELEM_TYPE_EXT code of a format, as the gather and scatter families
// type their tensors: widths 8 and 16 as lurnn_get_fmt_type, width 32 split
// by sign (NN_ELEM_INT32 when sign_bits is not 0).
inline int32_t ext_type(const _NN_FMT *f) {
  const bool u = f->sign_bits == 0;
  switch (fmt_width(f)) {
    case 8: return u ? NN_ELEM_UINT8 : NN_ELEM_INT8;
    case 16: return u ? NN_ELEM_UINT16 : NN_ELEM_INT16;
    case 32: return u ? NN_ELEM_UINT32 : NN_ELEM_INT32;
    default: return NN_ELEM_INVALID;
  }
}

// Width as the element movers take it: the sum of the three bytes held in
// 8 bits (only 8 and 16 are served, which every reading of the byte keeps).
inline int32_t width8(const _NN_FMT *f) { return int8_t(fmt_width(f)); }

// Element size in bytes of a format an element mover can write: 1 or 2; 0
// for any other width.
inline uint32_t out_elem_size(const _NN_FMT *f) {
  const int32_t w = width8(f);
  return w == 8 ? 1u : w == 16 ? 2u : 0u;
}

// The copy-or-convert rule: equal widths and equal frac_bits move by plain
// copy, the sign bytes not compared.
inline bool copy_alike(const _NN_FMT *a, const _NN_FMT *b) {
  return width8(a) == width8(b) && a->frac_bits == b->frac_bits;
}

// 2^n formed as an integer the way the conversion code forms it: a 32-bit
// integer for n up to 30, a 64-bit one above (exact up to 62). Shift counts
// are reduced as the hardware shifter would, so no count is undefined.
inline double pow2_int(int n) {
  if (n <= 30) return double(int32_t(uint32_t(1) << (unsigned(n) & 31)));
  return double(int64_t(uint64_t(1) << (unsigned(n) & 63)));
}

// 2^n and 2^-n as single-precision factors of the zero-point, multiplier-
// and-shift and half-precision families: the integer power converted, or the
// single-precision quotient 1 / 2^|n| when the exponent is negative.
inline float pow2_pos(int16_t n) {
  return n >= 0 ? float(pow2_int(n)) : 1.0f / float(pow2_int(-int(n)));
}
inline float pow2_neg(int16_t n) {
  return n >= 0 ? 1.0f / float(pow2_int(n)) : float(pow2_int(-int(n)));
}

// Float value S of a scale: mult / 2^shift, or 2^-shift * mult for a negative
// shift, with the power of two a signed 32-bit integer (shift modulo 32).
inline float scale_value(const _NN_SF *sf) {
  const float m = float(sf->mult);
  const int s = sf->shift;
  if (s >= 0) return m / float(int32_t(uint32_t(1) << (unsigned(s) & 31)));
  return float(int32_t(uint32_t(1) << (unsigned(-s) & 31))) * m;
}

// x - zp for an element widened to 32 bits, in wrapping two's-complement
// arithmetic, as the integer datapath subtracts a zero point.
template <typename T>
inline int32_t zp_sub(T x, int32_t zp) {
  return int32_t(uint32_t(int32_t(x)) - uint32_t(zp));
}

// Range of a fixed-point element type.
template <typename T>
struct Range {
  static constexpr T lo = std::numeric_limits<T>::min();
  static constexpr T hi = std::numeric_limits<T>::max();
};

// y truncated toward zero and saturated to T; NaN gives 0 (what the vector
// conversion instructions give, so every path stores the same bits). The
// clamps are written as selects so that the scalar loops stay branch-free.
template <typename T>
inline T sat_trunc(float y) {
  y = y == y ? y : 0.0f;
  if (sizeof(T) < 4) {
    constexpr float lo = float(Range<T>::lo), hi = float(Range<T>::hi);  // exact
    y = y < lo ? lo : y;
    y = y > hi ? hi : y;
    return T(int32_t(y));
  }
  // 32-bit types: the bounds 2^31 and 2^32 are exact floats, the maxima not.
  constexpr float lo = float(Range<T>::lo);
  constexpr float hi_excl = std::is_signed<T>::value ? 2147483648.0f : 4294967296.0f;
  if (y >= hi_excl) return Range<T>::hi;
  y = y < lo ? lo : y;
  return T(int64_t(y));
}

}  // namespace lurnn

#endif
