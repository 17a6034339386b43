// The window frame shared by every windowed pooling computation: the 32-bit
// word arithmetic of the requantisation, the output geometry and the window
// of each output cell, the walk over batches, channels, rows and columns, and
// the Advanced SIMD blocks that compute 16 (8-bit input) or 8 (16-bit input)
// neighbouring output columns at once.
//
// A variant (max, padded average, in-image average) supplies its reduction
// (maximum or sum), how a reduced window becomes an output value, and the
// vector form of that last step; everything else is here, once.
#ifndef LURNN_POOL_WINDOW_H
#define LURNN_POOL_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "convert/access.h"
#include "lurnn.h"
#include "pool/pool.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// The block helpers run once per 16 output cells: they must fold into the
// block loop, where the loop-invariant terms stay in registers.
#define LURNN_POOL_INLINE inline __attribute__((always_inline))
#define LURNN_POOL_LAMBDA __attribute__((always_inline))

namespace lurnn {
namespace pool {

// ---------------------------------------------------------------------------
// Word arithmetic: products, sums and left shifts wrap modulo 2^32, right
// shifts are arithmetic, shift counts are taken modulo 32.

inline int32_t wmul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int32_t wadd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wshl(int32_t v, int32_t n) { return int32_t(uint32_t(v) << (uint32_t(n) & 31u)); }
inline int32_t sar(int32_t v, int32_t n) { return v >> (uint32_t(n) & 31u); }

// Signed division truncating toward zero; a zero divisor gives 0, and the one
// quotient that leaves 32 bits (-2^31 / -1) wraps to -2^31.
inline int32_t div_trunc(int32_t n, int32_t d) {
  if (d == 0) return 0;
  if (d == -1) return int32_t(0u - uint32_t(n));
  return n / d;
}

template <typename Out>
inline Out saturate(int32_t v) {
  constexpr int32_t lo = std::numeric_limits<Out>::min(), hi = std::numeric_limits<Out>::max();
  return Out(v < lo ? lo : v > hi ? hi : v);
}

// ---------------------------------------------------------------------------
// Requantisation. Both forms reduce to v = (x * mul + add) >> shift on words:
// the max multiplies its window value by A*B (times 2^-s' in the left-shift
// form, which then adds and shifts nothing); the averages multiply the sum by
// A (times 2^-s'), divide, and then apply B, add and shift.

struct Requant {
  int32_t mul;    // applied to the window value
  int32_t mul2;   // applied to the quotient (averages)
  int32_t add;    // rounding constant 2^(s'-1) of the right-shift form, else 0
  int32_t shift;  // s' of the right-shift form, else 0
};

inline Requant requant_terms(int32_t a, int32_t b, int8_t eff, Form form) {
  if (form == Form::Shr) return {a, b, wshl(1, int32_t(eff) - 1), int32_t(eff) & 31};
  return {wshl(a, -int32_t(eff)), b, 0, 0};
}
inline Requant max_terms(const _NN_POOL_PARM *rec, int8_t s, Form form) {
  return requant_terms(wmul(rec->io.in_sf.mult, rec->io.out_sf.mult), 0, pool_eff_shift(rec, s), form);
}
inline Requant avg_terms(const _NN_POOL_PARM *rec, int8_t s, Form form) {
  return requant_terms(rec->io.in_sf.mult, rec->io.out_sf.mult, pool_eff_shift(rec, s), form);
}

inline int32_t requant_max(int32_t m, const Requant &q) { return sar(wadd(wmul(m, q.mul), q.add), q.shift); }
// The sum scaled, rounded by half the divisor h and divided by d.
inline int32_t requant_avg(int32_t sum, int32_t d, int32_t h, const Requant &q) {
  const int32_t avg = div_trunc(wadd(wmul(sum, q.mul), h), d);
  return sar(wadd(wmul(avg, q.mul2), q.add), q.shift);
}

// ---------------------------------------------------------------------------
// Reductions. Both are independent of the order of their operands, so the
// vector blocks and the scalar loops give the same word.

struct MaxOp {
  static constexpr bool kSum = false;
  static int32_t init() { return std::numeric_limits<int32_t>::min(); }
  static int32_t combine(int32_t a, int32_t b) { return a > b ? a : b; }
};
struct SumOp {
  static constexpr bool kSum = true;
  static int32_t init() { return 0; }
  static int32_t combine(int32_t a, int32_t b) { return wadd(a, b); }
};

// ---------------------------------------------------------------------------
// Geometry. Along one axis (W or H) the output has `out` regular cells; cell
// 0 is the first window (it starts in the leading padding and is cut at 0),
// cells 1 .. out-1 the middle windows, and the ceil rule may add the extra
// cell `out`, a partial window starting at xe. Padding is virtual: a window
// reads only the in-image range [lo, hi).

struct Span {
  int32_t lo, hi;    // in-image range read; empty when hi <= lo
  int32_t padded;    // window length cut to the padded extent
  int32_t inimage;   // in-image length (may be 0 or less for a window in the padding)
  bool extra;        // the ceil rule's extra cell
};

struct Axis {
  int32_t n, k, st, p0, p1;  // image extent, window, stride, leading and trailing pad
  int32_t out;               // regular cells (floor rule)
  int32_t xe;                // start of the extra window
  bool extra;                // the extra cell is produced

  int32_t cells() const { return out + (extra ? 1 : 0); }
  Span span(int32_t i) const {
    if (i == 0) {
      const int32_t hi = k - p0 < n ? k - p0 : n;
      const int32_t padded_len = n + p0 + p1;
      return {0, hi, k < padded_len ? k : padded_len, hi > 0 ? hi : 0, false};
    }
    if (i < out) {
      const int32_t x0 = i * st - p0;
      const int32_t hi = x0 + k < n ? x0 + k : n;
      return {x0, hi, k, hi - x0, false};
    }
    return {xe, n, n + p1 - xe, n - xe, true};
  }
};

// reach_pad: the extra window may start inside the trailing padding (the
// in-image average) rather than only inside the image.
inline Axis make_axis(int32_t n, int32_t k, int32_t st, int32_t p0, int32_t p1, bool ceil,
                      bool reach_pad) {
  Axis a{n, k, st, p0, p1, 0, 0, false};
  const int32_t dx = n + p0 + p1 - k;
  const int32_t q = st != 0 ? dx / st : 0;  // a zero stride has one regular cell
  a.out = q + 1;
  a.xe = st * a.out - p0;
  a.extra = ceil && dx - q * st != 0 && a.xe < n + (reach_pad ? p1 : 0);
  return a;
}

// The two tensors of a record, with 64-bit byte strides.
struct Tensors {
  const uint8_t *in;
  uint8_t *out;
  uint32_t n, c;
  uint64_t in_line, in_ch, in_batch, out_line, out_ch, out_batch;
};
inline Tensors tensors(const _NN_POOL_PARM *rec) {
  const _NN_IO_PARM &io = rec->io;
  return {reinterpret_cast<const uint8_t *>(uintptr_t(io.in_addr)),
          reinterpret_cast<uint8_t *>(uintptr_t(io.out_addr)),
          io.in_dim[NN_DIM_N], io.in_dim[NN_DIM_C],
          io.in_line_stride, io.in_ch_stride, io.in_batch_stride,
          io.out_line_stride, io.out_ch_stride, io.out_batch_stride};
}

// Signed division by a divisor d >= 1 fixed for an output row, by a
// multiply-high with a magic number and a shift (exact for every 32-bit
// numerator): q = (n * magic >> 32 [+ n]) >> shift, plus 1 when negative.
struct Divisor {
  int32_t d, half;  // d and d / 2
  int32_t magic, shift;
  bool add, one;
};

inline Divisor make_divisor(int32_t d) {
  Divisor v{d, d / 2, 0, 0, false, d == 1};
  if (d == 1) return v;
  const uint32_t two31 = 0x80000000u, ad = uint32_t(d);
  const uint32_t anc = two31 - 1 - two31 % ad;
  int p = 31;
  uint32_t q1 = two31 / anc, r1 = two31 - q1 * anc, q2 = two31 / ad, r2 = two31 - q2 * ad, delta;
  do {
    ++p;
    q1 *= 2;
    r1 *= 2;
    if (r1 >= anc) ++q1, r1 -= anc;
    q2 *= 2;
    r2 *= 2;
    if (r2 >= ad) ++q2, r2 -= ad;
    delta = ad - r2;
  } while (q1 < delta || (q1 == delta && r1 == 0));
  v.magic = int32_t(q2 + 1);
  v.shift = p - 32;
  v.add = v.magic < 0;
  return v;
}

// ---------------------------------------------------------------------------
// Advanced SIMD lanes of one input type: 128-bit vectors, interleaved loads
// for stride-2 windows, the maximum, and widening into 16-bit and 32-bit
// partial sums. The accumulators hold 16-bit partial sums of 8-bit inputs
// only when the window cannot overflow them (at most 255 elements). Byte
// strides put 16-bit elements at any address, so their lanes are loaded and
// stored as byte vectors.
#if defined(__ARM_NEON)

template <typename In>
struct Lanes;

template <>
struct Lanes<int8_t> {
  using V = int8x16_t;
  using V2 = int8x16x2_t;
  using S16 = int16x8_t;
  static constexpr int kLanes = 16;
  static V ld1(const uint8_t *p) { return vld1q_s8(reinterpret_cast<const int8_t *>(p)); }
  static V2 ld2(const uint8_t *p) { return vld2q_s8(reinterpret_cast<const int8_t *>(p)); }
  static V max(V a, V b) { return vmaxq_s8(a, b); }
  static V splat(int32_t v) { return vdupq_n_s8(int8_t(v)); }
  static V shift_in(V pad, V v) { return vextq_s8(pad, v, 15); }
  static int32_t hmax(V v) { return vmaxvq_s8(v); }
  static int32x4_t sum_run(int32x4_t s, V v) { return vpadalq_s16(s, vpaddlq_s8(v)); }
  static S16 zero16() { return vdupq_n_s16(0); }
  static void add16(S16 &lo, S16 &hi, V v) {
    lo = vaddw_s8(lo, vget_low_s8(v));
    hi = vaddw_high_s8(hi, v);
  }
  static void pairs16(S16 &lo, S16 &hi, const uint8_t *p) {
    lo = vpadalq_s8(lo, ld1(p));
    hi = vpadalq_s8(hi, ld1(p + 16));
  }
  static void widen16(S16 v, int32x4_t *w) {
    w[0] = vmovl_s16(vget_low_s16(v));
    w[1] = vmovl_high_s16(v);
  }
  static void widen(V v, int32x4_t *w) {
    widen16(vmovl_s8(vget_low_s8(v)), w);
    widen16(vmovl_high_s8(v), w + 2);
  }
};

template <>
struct Lanes<uint8_t> {
  using V = uint8x16_t;
  using V2 = uint8x16x2_t;
  using S16 = uint16x8_t;
  static constexpr int kLanes = 16;
  static V ld1(const uint8_t *p) { return vld1q_u8(p); }
  static V2 ld2(const uint8_t *p) { return vld2q_u8(p); }
  static V max(V a, V b) { return vmaxq_u8(a, b); }
  static V splat(int32_t v) { return vdupq_n_u8(uint8_t(v)); }
  static V shift_in(V pad, V v) { return vextq_u8(pad, v, 15); }
  static int32_t hmax(V v) { return vmaxvq_u8(v); }
  static int32x4_t sum_run(int32x4_t s, V v) {
    return vreinterpretq_s32_u32(vpadalq_u16(vreinterpretq_u32_s32(s), vpaddlq_u8(v)));
  }
  static S16 zero16() { return vdupq_n_u16(0); }
  static void add16(S16 &lo, S16 &hi, V v) {
    lo = vaddw_u8(lo, vget_low_u8(v));
    hi = vaddw_high_u8(hi, v);
  }
  static void pairs16(S16 &lo, S16 &hi, const uint8_t *p) {
    lo = vpadalq_u8(lo, ld1(p));
    hi = vpadalq_u8(hi, ld1(p + 16));
  }
  static void widen16(S16 v, int32x4_t *w) {
    w[0] = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(v)));
    w[1] = vreinterpretq_s32_u32(vmovl_high_u16(v));
  }
  static void widen(V v, int32x4_t *w) {
    widen16(vmovl_u8(vget_low_u8(v)), w);
    widen16(vmovl_high_u8(v), w + 2);
  }
};

template <>
struct Lanes<int16_t> {
  using V = int16x8_t;
  using V2 = int16x8x2_t;
  static constexpr int kLanes = 8;
  static V ld1(const uint8_t *p) { return neon::ld_s16(p); }
  static V2 ld2(const uint8_t *p) { return neon::ld2_s16(p); }
  static V max(V a, V b) { return vmaxq_s16(a, b); }
  static V splat(int32_t v) { return vdupq_n_s16(int16_t(v)); }
  static V shift_in(V pad, V v) { return vextq_s16(pad, v, 7); }
  static int32_t hmax(V v) { return vmaxvq_s16(v); }
  static int32x4_t sum_run(int32x4_t s, V v) { return vpadalq_s16(s, v); }
  static void add32(int32x4_t *w, V v) {
    w[0] = vaddw_s16(w[0], vget_low_s16(v));
    w[1] = vaddw_high_s16(w[1], v);
  }
  static void pairs32(int32x4_t *w, const uint8_t *p) {
    w[0] = vpadalq_s16(w[0], ld1(p));
    w[1] = vpadalq_s16(w[1], ld1(p + 16));
  }
  static void widen(V v, int32x4_t *w) {
    w[0] = vmovl_s16(vget_low_s16(v));
    w[1] = vmovl_high_s16(v);
  }
};

template <>
struct Lanes<uint16_t> {
  using V = uint16x8_t;
  using V2 = uint16x8x2_t;
  static constexpr int kLanes = 8;
  static V ld1(const uint8_t *p) { return neon::ld_u16(p); }
  static V2 ld2(const uint8_t *p) { return neon::ld2_u16(p); }
  static V max(V a, V b) { return vmaxq_u16(a, b); }
  static V splat(int32_t v) { return vdupq_n_u16(uint16_t(v)); }
  static V shift_in(V pad, V v) { return vextq_u16(pad, v, 7); }
  static int32_t hmax(V v) { return vmaxvq_u16(v); }
  static int32x4_t sum_run(int32x4_t s, V v) {
    return vreinterpretq_s32_u32(vpadalq_u16(vreinterpretq_u32_s32(s), v));
  }
  // Sums wrap modulo 2^32 whatever the lanes' signedness.
  static void add32(int32x4_t *w, V v) {
    w[0] = vreinterpretq_s32_u32(vaddw_u16(vreinterpretq_u32_s32(w[0]), vget_low_u16(v)));
    w[1] = vreinterpretq_s32_u32(vaddw_high_u16(vreinterpretq_u32_s32(w[1]), v));
  }
  static void pairs32(int32x4_t *w, const uint8_t *p) {
    w[0] = vreinterpretq_s32_u32(vpadalq_u16(vreinterpretq_u32_s32(w[0]), ld1(p)));
    w[1] = vreinterpretq_s32_u32(vpadalq_u16(vreinterpretq_u32_s32(w[1]), ld1(p + 16)));
  }
  static void widen(V v, int32x4_t *w) {
    w[0] = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(v)));
    w[1] = vreinterpretq_s32_u32(vmovl_high_u16(v));
  }
};

// The lanes of the window column offset j of kLanes neighbouring windows
// whose first window starts at p: elements p[j + SX*i]. For SX = 2 the
// de-interleaving load at p serves offsets 0 and 1, and the one at p + j - 1
// offset j, so no load reaches past the last window's end.
template <typename In, int SX>
LURNN_POOL_INLINE typename Lanes<In>::V column(const uint8_t *p, int j) {
  using L = Lanes<In>;
  if (SX == 1) return L::ld1(p + size_t(j) * sizeof(In));
  if (j == 0) return L::ld2(p).val[0];
  return L::ld2(p + size_t(j - 1) * sizeof(In)).val[1];
}

// Running maximum of a block of windows. put() takes the first vector, so
// no lanes of a minimum are folded in.
template <typename In>
struct MaxAcc {
  using L = Lanes<In>;
  static constexpr bool kMax = true;
  typename L::V m = L::splat(0);

  LURNN_POOL_INLINE void put(typename L::V v) { m = v; }
  LURNN_POOL_INLINE void add(typename L::V v) { m = L::max(m, v); }
  LURNN_POOL_INLINE void merge(const MaxAcc &o) { m = L::max(m, o.m); }
};

// Sums of a block of windows of 8-bit elements: 16-bit partial sums (Wide
// false, at most 255 elements per window) or 32-bit ones.
template <typename In, bool Wide, bool Is8 = sizeof(In) == 1>
struct SumAcc;

template <typename In>
struct SumAcc<In, false, true> {
  using L = Lanes<In>;
  static constexpr bool kMax = false;
  typename L::S16 lo = L::zero16(), hi = L::zero16();

  LURNN_POOL_INLINE void put(typename L::V v) { add(v); }
  LURNN_POOL_INLINE void add(typename L::V v) { L::add16(lo, hi, v); }
  LURNN_POOL_INLINE void pairs(const uint8_t *p) { L::pairs16(lo, hi, p); }
  LURNN_POOL_INLINE void merge(const SumAcc &o) {
    lo = vaddq(lo, o.lo);
    hi = vaddq(hi, o.hi);
  }
  LURNN_POOL_INLINE void sums(int32x4_t *w) const {
    L::widen16(lo, w);
    L::widen16(hi, w + 2);
  }
  static int16x8_t vaddq(int16x8_t a, int16x8_t b) { return vaddq_s16(a, b); }
  static uint16x8_t vaddq(uint16x8_t a, uint16x8_t b) { return vaddq_u16(a, b); }
};

// 32-bit lanes: 8-bit elements of large windows (Wide), and 16-bit elements.
template <typename In, int N>
struct Sum32 {
  using L = Lanes<In>;
  static constexpr bool kMax = false;
  int32x4_t s[N];
  Sum32() {
    for (int i = 0; i < N; ++i) s[i] = vdupq_n_s32(0);
  }
  LURNN_POOL_INLINE void merge(const Sum32 &o) {
    for (int i = 0; i < N; ++i) s[i] = vaddq_s32(s[i], o.s[i]);
  }
  LURNN_POOL_INLINE void sums(int32x4_t *w) const {
    for (int i = 0; i < N; ++i) w[i] = s[i];
  }
};

template <typename In>
struct SumAcc<In, true, true> : Sum32<In, 4> {
  using L = Lanes<In>;
  LURNN_POOL_INLINE void put(typename L::V v) { add(v); }
  LURNN_POOL_INLINE void add(typename L::V v) {
    int32x4_t w[4];
    L::widen(v, w);
    for (int i = 0; i < 4; ++i) this->s[i] = vaddq_s32(this->s[i], w[i]);
  }
  LURNN_POOL_INLINE void pairs(const uint8_t *p) {
    typename L::S16 lo = L::zero16(), hi = L::zero16();
    L::pairs16(lo, hi, p);
    int32x4_t w[4];
    L::widen16(lo, w);
    L::widen16(hi, w + 2);
    for (int i = 0; i < 4; ++i) this->s[i] = vaddq_s32(this->s[i], w[i]);
  }
};

template <typename In, bool Wide>
struct SumAcc<In, Wide, false> : Sum32<In, 2> {
  using L = Lanes<In>;
  LURNN_POOL_INLINE void put(typename L::V v) { add(v); }
  LURNN_POOL_INLINE void add(typename L::V v) { L::add32(this->s, v); }
  LURNN_POOL_INLINE void pairs(const uint8_t *p) { L::pairs32(this->s, p); }
};

// Saturating narrowing of n4 vectors of 32-bit results (4: 16 lanes, 2: 8
// lanes) to the output type, stored at p. The two-step narrowings clamp
// exactly to the output range.
template <typename Out>
LURNN_POOL_INLINE void narrow_store(uint8_t *p, const int32x4_t *v, int n4);

template <>
LURNN_POOL_INLINE void narrow_store<int8_t>(uint8_t *p, const int32x4_t *v, int n4) {
  const int16x8_t lo = vqmovn_high_s32(vqmovn_s32(v[0]), v[1]);
  int8_t *d = reinterpret_cast<int8_t *>(p);
  if (n4 == 2) return vst1_s8(d, vqmovn_s16(lo));
  const int16x8_t hi = vqmovn_high_s32(vqmovn_s32(v[2]), v[3]);
  vst1q_s8(d, vqmovn_high_s16(vqmovn_s16(lo), hi));
}
template <>
LURNN_POOL_INLINE void narrow_store<uint8_t>(uint8_t *p, const int32x4_t *v, int n4) {
  const uint16x8_t lo = vqmovun_high_s32(vqmovun_s32(v[0]), v[1]);
  if (n4 == 2) return vst1_u8(p, vqmovn_u16(lo));
  const uint16x8_t hi = vqmovun_high_s32(vqmovun_s32(v[2]), v[3]);
  vst1q_u8(p, vqmovn_high_u16(vqmovn_u16(lo), hi));
}
template <>
LURNN_POOL_INLINE void narrow_store<int16_t>(uint8_t *p, const int32x4_t *v, int n4) {
  neon::st_s16(p, vqmovn_high_s32(vqmovn_s32(v[0]), v[1]));
  if (n4 == 4) neon::st_s16(p + 16, vqmovn_high_s32(vqmovn_s32(v[2]), v[3]));
}
template <>
LURNN_POOL_INLINE void narrow_store<uint16_t>(uint8_t *p, const int32x4_t *v, int n4) {
  neon::st_u16(p, vqmovun_high_s32(vqmovun_s32(v[0]), v[1]));
  if (n4 == 4) neon::st_u16(p + 16, vqmovun_high_s32(vqmovun_s32(v[2]), v[3]));
}

// The requantisation terms as lanes, built once per run of rows (a local
// struct of vectors, which the compiler keeps in registers).
struct QuantLanes {
  int32x4_t mul, mul2, add, nshift;
};
LURNN_POOL_INLINE QuantLanes quant_lanes(const Requant &q) {
  return {vdupq_n_s32(q.mul), vdupq_n_s32(q.mul2), vdupq_n_s32(q.add), vdupq_n_s32(-q.shift)};
}

// v = (x * mul + add) >> shift on every lane (the max of both forms).
LURNN_POOL_INLINE int32x4_t requant_lanes(int32x4_t x, const QuantLanes &q) {
  return vshlq_s32(vmlaq_s32(q.add, x, q.mul), q.nshift);
}

// Division by a divisor d >= 2: the high word of n * magic, plus n when the
// magic number needs it (add 1, else 0), shifted, plus 1 when negative.
struct DivLanes {
  int32x4_t half, magic, add, nshift;
};
LURNN_POOL_INLINE DivLanes div_lanes(const Divisor &d) {
  return {vdupq_n_s32(d.half), vdupq_n_s32(d.magic), vdupq_n_s32(d.add ? 1 : 0), vdupq_n_s32(-d.shift)};
}
LURNN_POOL_INLINE int32x4_t divide_lanes(int32x4_t n, const DivLanes &d) {
  const int64x2_t lo = vmull_s32(vget_low_s32(n), vget_low_s32(d.magic));
  const int64x2_t hi = vmull_high_s32(n, d.magic);
  int32x4_t q = vuzp2q_s32(vreinterpretq_s32_s64(lo), vreinterpretq_s32_s64(hi));
  q = vshlq_s32(vmlaq_s32(q, n, d.add), d.nshift);
  const uint32x4_t u = vreinterpretq_u32_s32(q);
  return vreinterpretq_s32_u32(vsraq_n_u32(u, u, 31));
}

// The averages of n4 vectors of window sums, requantised.
LURNN_POOL_INLINE void requant_avg_lanes(int32x4_t *s, int n4, const DivLanes &d, const QuantLanes &q) {
#pragma GCC unroll 4
  for (int i = 0; i < n4; ++i) {
    const int32x4_t avg = divide_lanes(vmlaq_s32(d.half, s[i], q.mul), d);
    s[i] = vshlq_s32(vmlaq_s32(q.add, avg, q.mul2), q.nshift);
  }
}

#endif  // __ARM_NEON

// ---------------------------------------------------------------------------
// Runs: a window row (or a whole plane) is a contiguous run of elements,
// reduced in 128-bit steps and finished element by element.

#if defined(__ARM_NEON)
template <typename In, class Op>
inline size_t reduce_run_vec(const uint8_t *p, size_t len, int32_t &acc) {
  using L = Lanes<In>;
  constexpr size_t V = L::kLanes, step = V * sizeof(In);
  const size_t blocks = len / V;
  if (Op::kSum) {
    int32x4_t s = vdupq_n_s32(0);
    for (size_t b = 0; b < blocks; ++b, p += step) s = L::sum_run(s, L::ld1(p));
    acc = wadd(acc, vaddvq_s32(s));
  } else {
    typename L::V m = L::ld1(p);
    for (size_t b = 1; b < blocks; ++b) m = L::max(m, L::ld1(p += step));
    acc = Op::combine(acc, L::hmax(m));
  }
  return blocks * V;
}
#endif

template <typename In, class Op, bool Vec>
inline int32_t reduce_run(const uint8_t *p, size_t len, int32_t acc) {
  size_t i = 0;
#if defined(__ARM_NEON)
  if (Vec && len >= size_t(Lanes<In>::kLanes)) i = reduce_run_vec<In, Op>(p, len, acc);
#endif
  for (; i < len; ++i) acc = Op::combine(acc, load_raw<In>(p + i * sizeof(In)));
  return acc;
}

// The reduction of one window: rows r, columns c of a plane.
template <typename In, class Op, bool Vec>
inline int32_t reduce_window(const uint8_t *plane, uint64_t ls, const Span &r, const Span &c) {
  int32_t acc = Op::init();
  if (r.hi <= r.lo || c.hi <= c.lo) return acc;
  const uint8_t *p = plane + uint64_t(r.lo) * ls + size_t(c.lo) * sizeof(In);
  const size_t len = size_t(c.hi - c.lo);
  for (int32_t y = r.lo; y < r.hi; ++y, p += ls) acc = reduce_run<In, Op, Vec>(p, len, acc);
  return acc;
}

// ---------------------------------------------------------------------------
// The walk. A variant K provides:
//   In, Out, Op (MaxOp or SumOp), kVec, kReachPad (the in-image average);
//   int32_t finish(int32_t acc, const Span &row, const Span &col) const;
// and for the vector blocks:
//   bool join_first(const Axis &cols) const;   first column in a block
//   bool row_terms(const Span &row, const Axis &cols, RowTerms &t) const;
//   BlockTerms block_terms(const RowTerms &t) const;   the terms as lanes
//   void store_block(const Acc &acc, const BlockTerms &t, uint8_t *dst) const;
//   void store_first_block(...) const;   the block whose lane 0 is the first column

// The output columns of every row that the blocks compute, [lo, hi]: every
// window there is a full, regular one (lo = 0 also takes the first window,
// cut at 0 by padding lanes when there is a leading pad), and no load of a
// block leaves the image row.
struct BlockPlan {
  bool on;
  int32_t lo, hi;
};

// Output columns per block: one 128-bit vector of input elements.
template <typename In>
constexpr int32_t block_lanes() {
  return int32_t(16 / sizeof(In));
}

template <typename In>
inline BlockPlan block_plan(const Axis &c, bool join_first) {
  BlockPlan bp{false, 1, 0};
#if defined(__ARM_NEON)
  constexpr int32_t V = Lanes<In>::kLanes;
  const int32_t sx = c.st;
  if ((sx != 1 && sx != 2) || c.k < 1) return bp;
  // The last window of a block ends at most max(k, sx) past its start.
  const int32_t reach = c.k > sx ? c.k : sx;
  if (c.n + c.p0 < reach) return bp;
  bp.hi = (c.n + c.p0 - reach) / sx;
  if (bp.hi > c.out - 1) bp.hi = c.out - 1;
  if (c.p0 == 0) {
    bp.lo = 0;
  } else if (join_first) {
    // The padded block loads offsets up to max(k - 1 - p0, sx - 1) from x = 0.
    const int32_t top = c.k - 1 - c.p0 > sx - 1 ? c.k - 1 - c.p0 : sx - 1;
    if (top - (sx - 1) + sx * V <= c.n) bp.lo = 0;
  }
  bp.on = bp.hi - bp.lo + 1 >= V;
#else
  (void)c;
  (void)join_first;
#endif
  return bp;
}

#if defined(__ARM_NEON)
// One window row of a block, from p, with the window width as a count.
// With stride 2 the de-interleaving load serves columns 0 and 1; for sums,
// window columns j and j + 1 are neighbours, so one pairwise widening add
// takes two of them.
template <typename In, int SX, class Acc>
LURNN_POOL_INLINE void acc_row(Acc &a, const uint8_t *p, int kw, bool first) {
  using L = Lanes<In>;
  int j = 0;
  if constexpr (!Acc::kMax && SX == 2) {
    for (; j + 1 < kw; j += 2) a.pairs(p + size_t(j) * sizeof(In));
    (void)first;
  } else if (SX == 2) {
    const typename L::V2 v = L::ld2(p);
    if (first) a.put(v.val[0]); else a.add(v.val[0]);
    if (kw > 1) a.add(v.val[1]);
    j = 2;
  } else {
    if (first) a.put(L::ld1(p)); else a.add(L::ld1(p));
    j = 1;
  }
  for (; j < kw; ++j) a.add(column<In, SX>(p, j));
}

// Fixed window widths load each window row with loads from fixed offsets:
// row_loads of them, load l at row_offset(l) elements, so that every load
// can have a pointer of its own that steps with the blocks.
template <class Acc, int SX, int KW>
constexpr int row_loads() {
  return Acc::kMax ? (SX == 2 ? 1 + (KW > 2 ? KW - 2 : 0) : KW) : (SX == 2 ? (KW + 1) / 2 : KW);
}
template <class Acc, int SX, int KW>
constexpr int row_offset(int l) {
  if (Acc::kMax || SX == 1) return l;
  return l < KW / 2 ? 2 * l : (KW == 1 ? 0 : KW - 2);
}
template <typename In, int SX, int KW, class Acc>
LURNN_POOL_INLINE void row_at(Acc &a, const uint8_t *const *q, bool first) {
  using L = Lanes<In>;
  constexpr int n = row_loads<Acc, SX, KW>();
  if constexpr (!Acc::kMax && SX == 2) {
#pragma GCC unroll 4
    for (int l = 0; l < KW / 2; ++l) a.pairs(q[l]);
    if (KW % 2) a.add(KW == 1 ? L::ld2(q[n - 1]).val[0] : L::ld2(q[n - 1]).val[1]);
  } else if (SX == 2) {
    const typename L::V2 v = L::ld2(q[0]);
    if (first) a.put(v.val[0]); else a.add(v.val[0]);
    if (KW > 1) a.add(v.val[1]);
#pragma GCC unroll 4
    for (int l = 1; l < n; ++l) a.add(L::ld2(q[l]).val[1]);
  } else {
    if (first) a.put(L::ld1(q[0])); else a.add(L::ld1(q[0]));
#pragma GCC unroll 4
    for (int l = 1; l < n; ++l) a.add(L::ld1(q[l]));
  }
}

// One window row of the first block when there is a leading pad: lane i
// holds window i, which starts at SX*i - p0; window column j of lane 0 lies
// in the padding for j < p0, so those columns are the next lanes' loads
// shifted up one lane, with the pad value entering lane 0. KW and P0 fixed
// (not 0) unroll it.
template <typename In, int SX, int KW, int P0, class Acc>
LURNN_POOL_INLINE void padded_row(Acc &a, const uint8_t *row, int kw, int p0, typename Lanes<In>::V pv,
                                  bool first) {
  using L = Lanes<In>;
  const int lead = P0 ? P0 : p0;
  auto col = [&](int j) LURNN_POOL_LAMBDA {
    const typename L::V v =
        j >= lead ? column<In, SX>(row, j - lead) : L::shift_in(pv, column<In, SX>(row, SX - lead + j));
    if (first && j == 0) a.put(v); else a.add(v);
  };
  if constexpr (KW != 0) {
#pragma GCC unroll 4
    for (int j = 0; j < KW; ++j) col(j);
  } else {
    for (int j = 0; j < kw; ++j) col(j);
  }
}

// The windows of one block: input rows 0 .. h - 1 of the block, each
// reduced by row(a, y, first).
template <class Acc, int H = 0, class Row>
LURNN_POOL_INLINE Acc reduce_block(const Row &row, int h) {
  Acc a;
  row(a, 0, true);
  if constexpr (H != 0) {
#pragma GCC unroll 4
    for (int y = 1; y < H; ++y) row(a, y, false);
  } else {
    for (int y = 1; y < h; ++y) row(a, y, false);
  }
  return a;
}

// Steps every load pointer of a block; the empty asm keeps each one a
// register of its own (advanced by its load, post-increment) rather than a
// base plus offsets.
template <int G>
LURNN_POOL_INLINE void advance(const uint8_t *(&q)[G], ptrdiff_t by) {
#pragma GCC unroll 16
  for (int j = 0; j < G; ++j) {
    q[j] += by;
    asm("" : "+r"(q[j]));
  }
}

// Output rows whose windows share their height (every full middle row, or
// one row on its own): the first window row of the first output row, the
// steps between output rows, and how many.
struct RowRun {
  const uint8_t *in;
  uint8_t *out;
  uint64_t in_step, out_step;
  int32_t rows;
};

// The blocks of a run of output rows: in each row, the padded first block,
// full blocks, then one last block ending at bp.hi (overlapping its
// neighbour when the columns do not divide into blocks).
//
// Kept out of line: a small loop whose pointers step through the row and
// whose invariants stay in registers; the output is never read through
// another pointer (restrict), so its byte stores do not force the invariants
// to be reloaded. With a fixed window every load of a block has a pointer of
// its own, advanced by the load itself (post-increment) from block to block
// and from row to row; the empty asm keeps each one a register rather than a
// base plus offsets.
template <class K, class Acc, int SX, int KW, int KH, bool Pad1 = false>
__attribute__((noinline)) void row_blocks(const K &k, const RowRun &run, uint64_t ls, int nr,
                                          const Axis &c, const BlockPlan &bp,
                                          const typename K::RowTerms &terms) {
  using In = typename K::In;
  using L = Lanes<In>;
  const typename K::BlockTerms t = k.block_terms(terms);
  constexpr int32_t V = L::kLanes;
  constexpr size_t ei = sizeof(In), eo = sizeof(typename K::Out), step = size_t(V) * SX * ei;
  const int kw = KW ? KW : c.k, h = KH ? KH : nr, p0 = c.p0, rows = run.rows;
  const typename L::V pv = L::splat(K::Op::kSum ? 0 : std::numeric_limits<In>::min());
  const bool padded = bp.lo == 0 && p0 > 0;
  const int32_t last = bp.hi - V + 1;
  // The first block after the padded one; it may overlap it in a short row,
  // and there is none when the padded block ends the row.
  const int32_t first = padded ? (V < last ? V : last) : bp.lo;
  const uint64_t in_step = run.in_step, out_step = run.out_step;
  const uint8_t *row0 = run.in;
  uint8_t *__restrict orow = run.out;
  auto padded_block = [&](const uint8_t *r0) LURNN_POOL_LAMBDA {
    return reduce_block<Acc>(
        [&](Acc &a, int y, bool f) LURNN_POOL_LAMBDA { padded_row<In, SX, 0, 0>(a, r0 + y * ls, kw, p0, pv, f); }, nr);
  };
  if (padded && last == 0) {
    for (int32_t y = 0; y < rows; ++y, row0 += in_step, orow += out_step) k.store_first_block(padded_block(row0), t, orow);
    return;
  }
  // A fixed window is dispatched here only without a leading pad or with
  // a one-column one (Pad1).
  if constexpr (KW != 0 && KH != 0) {
    constexpr int n = row_loads<Acc, SX, KW>(), g = KH * n;
    // Blocks at start, start + V, ... up to last, all one constant step
    // apart: start lies before first (overlapping the padded block) when
    // that is a regular window, else start is first and one shorter step
    // (the tail, 0 or back) leads onto the last block.
    const int32_t full = (last - first + V - 1) / V;
    int32_t start = last - full * V;
    ptrdiff_t tail = 0;
    if (start < (padded ? 1 : bp.lo)) {
      start = first;
      tail = ptrdiff_t(last - first - full * V) * SX * ptrdiff_t(ei);
    }
    const uint64_t next_row = in_step - uint64_t(last + V - start) * SX * ei;
    const uint8_t *q[g];
    const uint8_t *p = row0 + size_t(start * SX - p0) * ei;
    // A max window cut to fewer rows (nr < KH) repeats its last row: the
    // maximum does not change.
    uint64_t row_of[KH];
#pragma GCC unroll 4
    for (int r = 0; r < KH; ++r) row_of[r] = uint64_t(r < nr ? r : nr - 1) * ls;
#pragma GCC unroll 16
    for (int i = 0; i < g; ++i) q[i] = p + row_of[i / n] + size_t(row_offset<Acc, SX, KW>(i % n)) * ei;
    auto one_block = [&](uint8_t *o) LURNN_POOL_LAMBDA {
      const Acc a = reduce_block<Acc, KH>(
          [&](Acc &x, int r, bool f) LURNN_POOL_LAMBDA { row_at<In, SX, KW>(x, q + r * n, f); }, KH);
      advance(q, ptrdiff_t(step));
      k.store_block(a, t, o);
    };
    for (int32_t y = 0; y < rows; ++y, row0 += in_step, orow += out_step) {
      if (Pad1)
        k.store_first_block(reduce_block<Acc, KH>([&](Acc &a, int r, bool f) LURNN_POOL_LAMBDA {
                              padded_row<In, SX, KW, 1>(a, row0 + row_of[r], kw, 1, pv, f);
                            }, KH), t, orow);
      uint8_t *o = orow + size_t(start) * eo;
      if (tail == 0) {
        for (uint8_t *const end = orow + size_t(last) * eo; o <= end; o += size_t(V) * eo) one_block(o);
      } else {
        for (uint8_t *const end = o + size_t(full) * V * eo; o != end; o += size_t(V) * eo) one_block(o);
        advance(q, tail);
        one_block(orow + size_t(last) * eo);
      }
      advance(q, ptrdiff_t(next_row));
    }
  } else {
    for (int32_t y = 0; y < rows; ++y, row0 += in_step, orow += out_step) {
      if (padded) k.store_first_block(padded_block(row0), t, orow);
      int32_t b = first;
      const uint8_t *p = row0 + size_t(b * SX - p0) * ei;
      uint8_t *o = orow + size_t(b) * eo;
      for (; b < last; b += V, p += step, o += size_t(V) * eo)
        k.store_block(reduce_block<Acc>([&](Acc &a, int r, bool f) LURNN_POOL_LAMBDA { acc_row<In, SX>(a, p + r * ls, kw, f); }, h), t, o);
      const uint8_t *pl = row0 + size_t(last * SX - p0) * ei;
      k.store_block(reduce_block<Acc>([&](Acc &a, int r, bool f) LURNN_POOL_LAMBDA { acc_row<In, SX>(a, pl + r * ls, kw, f); }, h), t,
                    orow + size_t(last) * eo);
    }
  }
}

// The block loop specialised for the common window shapes (fully unrolled),
// else with the window's width and height as loop counts.
template <class K, class Acc>
void shaped_blocks(const K &k, const RowRun &run, uint64_t ls, int nr, const Axis &c,
                   const BlockPlan &bp, const typename K::RowTerms &t) {
  // The fixed shapes take no leading pad or a one-column one.
  // The max also takes windows cut to fewer rows (they repeat a row).
  const bool padded = bp.lo == 0 && c.p0 > 0, pad1 = padded && c.p0 == 1;
  auto rows_fit = [&](int kh) { return Acc::kMax ? nr <= kh : nr == kh; };
  if (c.st == 2) {
    if (c.k == 3 && rows_fit(3) && !padded) return row_blocks<K, Acc, 2, 3, 3>(k, run, ls, nr, c, bp, t);
    if (c.k == 3 && rows_fit(3) && pad1) return row_blocks<K, Acc, 2, 3, 3, true>(k, run, ls, nr, c, bp, t);
    if (c.k == 2 && rows_fit(2) && !padded) return row_blocks<K, Acc, 2, 2, 2>(k, run, ls, nr, c, bp, t);
    if (c.k == 2 && rows_fit(2) && pad1) return row_blocks<K, Acc, 2, 2, 2, true>(k, run, ls, nr, c, bp, t);
    return row_blocks<K, Acc, 2, 0, 0>(k, run, ls, nr, c, bp, t);
  }
  if (c.k == 3 && rows_fit(3) && !padded) return row_blocks<K, Acc, 1, 3, 3>(k, run, ls, nr, c, bp, t);
  if (c.k == 3 && rows_fit(3) && pad1) return row_blocks<K, Acc, 1, 3, 3, true>(k, run, ls, nr, c, bp, t);
  return row_blocks<K, Acc, 1, 0, 0>(k, run, ls, nr, c, bp, t);
}

// Computes columns [bp.lo, bp.hi] of a run of output rows with blocks; false
// when the rows' divisor does not allow it (the scalar cells then do it all).
template <class K>
bool vector_rows(const K &k, const RowRun &run, uint64_t ls, const Span &r, const Axis &c,
                 const BlockPlan &bp) {
  using In = typename K::In;
  typename K::RowTerms t;
  if (!k.row_terms(r, c, t)) return false;
  const int nr = r.hi - r.lo;
  if constexpr (!K::Op::kSum) {
    shaped_blocks<K, MaxAcc<In>>(k, run, ls, nr, c, bp, t);
  } else if constexpr (sizeof(In) == 2) {
    shaped_blocks<K, SumAcc<In, false>>(k, run, ls, nr, c, bp, t);
  } else if (c.k * nr <= 255) {
    shaped_blocks<K, SumAcc<In, false>>(k, run, ls, nr, c, bp, t);
  } else if (c.st == 2) {
    row_blocks<K, SumAcc<In, true>, 2, 0, 0>(k, run, ls, nr, c, bp, t);
  } else {
    row_blocks<K, SumAcc<In, true>, 1, 0, 0>(k, run, ls, nr, c, bp, t);
  }
  return true;
}
#endif  // __ARM_NEON

template <class K>
inline void scalar_cell(const K &k, const uint8_t *plane, uint64_t ls, const Span &r, const Span &c,
                        uint8_t *dst) {
  using Out = typename K::Out;
  const int32_t acc = reduce_window<typename K::In, typename K::Op, K::kVec>(plane, ls, r, c);
  store_raw<Out>(dst, saturate<Out>(k.finish(acc, r, c)));
}

// Output rows oy .. oy + count - 1 (count > 1 only for full middle rows,
// whose spans follow r by the stride): the blocks, then the remaining cells.
// The columns whose windows are full and inside the image, [lo, hi] (none
// when hi < lo): each reads k elements from ox * st - p0, and they share one
// divisor factor, so the portable path takes them in a plain loop.
struct Interior {
  int32_t lo, hi;
};
inline Interior interior(const Axis &c) {
  Interior in{1, 0};
  if (c.st < 1 || c.k < 1 || c.n + c.p0 < c.k) return in;
  in.lo = c.p0 == 0 ? 0 : 1;  // the first window is a full one only without a leading pad
  in.hi = (c.n + c.p0 - c.k) / c.st;
  if (in.hi > c.out - 1) in.hi = c.out - 1;
  return in;
}

// Interior cells [a, b] of one output row: a KW x KH window (fixed when not
// 0, else the record's width and the row's height) from ox * st - p0.
template <class K, int KW, int KH>
LURNN_POOL_INLINE void interior_cells(const K &k, const uint8_t *row0, uint64_t ls, const Span &r,
                                      const Axis &c, int32_t a, int32_t b, uint8_t *orow) {
  using In = typename K::In;
  using Out = typename K::Out;
  using Op = typename K::Op;
  constexpr size_t ei = sizeof(In), eo = sizeof(Out);
  const Span full{0, c.k, c.k, c.k, false};
  const int32_t nr = r.hi - r.lo;
  for (int32_t ox = a; ox <= b; ++ox) {
    const uint8_t *p = row0 + size_t(ox * c.st - c.p0) * ei;
    int32_t acc = Op::init();
    if constexpr (KW != 0 && KH != 0) {
#pragma GCC unroll 4
      for (int y = 0; y < KH; ++y)
#pragma GCC unroll 4
        for (int j = 0; j < KW; ++j) acc = Op::combine(acc, load_raw<In>(p + y * ls + size_t(j) * ei));
    } else {
      for (int32_t y = 0; y < nr; ++y, p += ls) acc = reduce_run<In, Op, K::kVec>(p, size_t(c.k), acc);
    }
    store_raw<Out>(orow + size_t(ox) * eo, saturate<Out>(k.finish(acc, r, full)));
  }
}

// Cells [from, to) of one output row, one at a time.
template <class K>
LURNN_POOL_INLINE void scalar_cells(const K &k, const uint8_t *plane, uint64_t ls, const Span &r, const Axis &c,
                  const Interior &in, int32_t from, int32_t to, uint8_t *orow) {
  using Out = typename K::Out;
  constexpr size_t eo = sizeof(Out);
  int32_t ox = from;
  const int32_t a = from > in.lo ? from : in.lo, b = to - 1 < in.hi ? to - 1 : in.hi;
  if (a <= b) {
    for (; ox < a; ++ox) scalar_cell(k, plane, ls, r, c.span(ox), orow + size_t(ox) * eo);
    const int32_t nr = r.hi - r.lo;
    const uint8_t *row0 = nr > 0 ? plane + uint64_t(r.lo) * ls : plane;
    if (c.k == 3 && nr == 3)
      interior_cells<K, 3, 3>(k, row0, ls, r, c, a, b, orow);
    else if (c.k == 2 && nr == 2)
      interior_cells<K, 2, 2>(k, row0, ls, r, c, a, b, orow);
    else
      interior_cells<K, 0, 0>(k, row0, ls, r, c, a, b, orow);
    ox = b + 1;
  }
  for (; ox < to; ++ox) scalar_cell(k, plane, ls, r, c.span(ox), orow + size_t(ox) * eo);
}

template <class K>
void window_rows(const K &k, const uint8_t *plane, uint64_t ls, const Span &r, int32_t count,
                 int32_t sy, const Axis &c, const BlockPlan &bp, uint8_t *orow, uint64_t ols) {
  int32_t lo = 0, hi = -1;  // the columns the blocks computed
#if defined(__ARM_NEON)
  const RowRun run{plane + uint64_t(r.lo) * ls, orow, uint64_t(sy) * ls, ols, count};
  if (K::kVec && bp.on && r.hi > r.lo && vector_rows(k, run, ls, r, c, bp)) lo = bp.lo, hi = bp.hi;
#else
  (void)bp;
#endif
  const int32_t cells = c.cells();
  if (lo == 0 && hi == cells - 1) return;
  const Interior in = interior(c);
  for (int32_t i = 0; i < count; ++i, orow += ols) {
    const Span ri{r.lo + i * sy, r.hi + i * sy, r.padded, r.inimage, r.extra};
    scalar_cells(k, plane, ls, ri, c, in, 0, lo, orow);
    scalar_cells(k, plane, ls, ri, c, in, hi + 1, cells, orow);
  }
}

// One plane: every output row, the full middle rows as one run. A run
// writes its rows' block columns before their edge cells, so output rows that
// overlap (a line stride shorter than a row) go one at a time: the output is
// then written in increasing row and column order, as the scalar path does.
template <class K>
void window_plane(const K &k, const uint8_t *plane, uint64_t ls, uint8_t *oplane, uint64_t ols,
                  const Axis &rows, const Axis &cols, const BlockPlan &bp) {
  // The last output row whose window ends inside the image.
  const int32_t full_end = rows.st > 0 ? (rows.n + rows.p0 - rows.k) / rows.st : 0;
  const bool rows_apart = ols >= uint64_t(cols.cells()) * sizeof(typename K::Out);
  for (int32_t oy = 0, cells = rows.cells(); oy < cells;) {
    const Span r = rows.span(oy);
    int32_t count = 1;
    if (rows_apart && oy >= 1 && oy < rows.out && r.hi - r.lo == rows.k) {
      const int32_t end = full_end < rows.out - 1 ? full_end : rows.out - 1;
      if (end > oy) count = end - oy + 1;
    }
    window_rows(k, plane, ls, r, count, rows.st, cols, bp, oplane + uint64_t(oy) * ols, ols);
    oy += count;
  }
}

inline Axis cols_axis(const _NN_POOL_PARM *rec, bool reach_pad) {
  return make_axis(rec->io.in_dim[NN_DIM_W], rec->kernel_w, rec->stride_w, rec->pad_left,
                   rec->pad_right, rec->round_mode == 0, reach_pad);
}
inline Axis rows_axis(const _NN_POOL_PARM *rec, bool reach_pad) {
  return make_axis(rec->io.in_dim[NN_DIM_H], rec->kernel_h, rec->stride_h, rec->pad_top,
                   rec->pad_bottom, rec->round_mode == 0, reach_pad);
}

// About how many blocks a windowed max (no reach into the pad) computes.
template <typename In>
int64_t window_blocks(const _NN_POOL_PARM *rec) {
  const Axis cols = cols_axis(rec, false), rows = rows_axis(rec, false);
  const BlockPlan bp = block_plan<In>(cols, cols.k > cols.p0);
  if (!bp.on) return 0;
  const int32_t v = block_lanes<In>();
  return int64_t(rec->io.in_dim[NN_DIM_N]) * rec->io.in_dim[NN_DIM_C] * rows.cells() * ((bp.hi - bp.lo + v) / v);
}

// Every produced cell of every plane, in batch, channel, row, column order.
template <class K>
void run_window(const _NN_POOL_PARM *rec, K &k) {
  const Axis cols = cols_axis(rec, K::kReachPad), rows = rows_axis(rec, K::kReachPad);
  const Tensors t = tensors(rec);
  if (t.n == 0 || t.c == 0) return;
  BlockPlan bp{false, 1, 0};
  if (K::kVec) bp = block_plan<typename K::In>(cols, k.join_first(cols));
  for (uint32_t n = 0; n < t.n; ++n) {
    for (uint32_t ch = 0; ch < t.c; ++ch) {
      window_plane(k, t.in + n * t.in_batch + ch * t.in_ch, t.in_line,
                   t.out + n * t.out_batch + ch * t.out_ch, t.out_line, rows, cols, bp);
    }
  }
}

// ---------------------------------------------------------------------------
// The two averages: the sum of the window's in-image elements, scaled by A,
// rounded by half the divisor, divided, then scaled by B and shifted. The
// padded average divides by the window cut to the padded extent; the
// in-image average by the number of in-image elements (at least 1 in the
// extra column), and its extra window may start inside the trailing pad.
template <typename I, typename O, bool V, bool InImage>
struct AvgWindow {
  using In = I;
  using Out = O;
  using Op = SumOp;
  static constexpr bool kVec = V, kReachPad = InImage;
  struct RowTerms {
    Divisor d;
    int32_t d0;  // the first column's divisor
  };
  Requant q;

  int32_t finish(int32_t sum, const Span &r, const Span &c) const {
    int32_t d;
    if (InImage) {
      d = wmul(c.inimage, r.inimage);
      if (c.extra && d < 1) d = 1;
    } else {
      d = wmul(c.padded, r.padded);
    }
    return requant_avg(sum, d, d / 2, q);
  }
  // Padding lanes add 0, so the first column joins the blocks; its padded
  // divisor is the full window width, its in-image one is not, and the
  // in-image average finishes that lane on its own.
  bool join_first(const Axis &) const { return true; }
  // Every block window of a row has the full width, so one divisor serves
  // the row.
  // (A divisor of 1, a 1 x 1 window, leaves the row to the scalar cells.)
  bool row_terms(const Span &r, const Axis &c, RowTerms &t) const {
    const int64_t d = int64_t(c.k) * (InImage ? r.inimage : r.padded);
    if (d < 2 || d > std::numeric_limits<int32_t>::max()) return false;
    t.d = make_divisor(int32_t(d));
    t.d0 = InImage ? wmul(c.span(0).inimage, r.inimage) : t.d.d;
    return true;
  }
#if defined(__ARM_NEON)
  struct BlockTerms {
    DivLanes d;
    QuantLanes q;
    int32_t d0;
  };
  LURNN_POOL_INLINE BlockTerms block_terms(const RowTerms &t) const {
    return {div_lanes(t.d), quant_lanes(q), t.d0};
  }
  template <class Acc>
  LURNN_POOL_INLINE void store_block(const Acc &a, const BlockTerms &t, uint8_t *dst) const {
    constexpr int n4 = block_lanes<In>() / 4;
    int32x4_t s[4];
    a.sums(s);
    requant_avg_lanes(s, n4, t.d, t.q);
    narrow_store<Out>(dst, s, n4);
  }
  template <class Acc>
  LURNN_POOL_INLINE void store_first_block(const Acc &a, const BlockTerms &t, uint8_t *dst) const {
    store_block(a, t, dst);
    if (InImage) {
      int32x4_t s[4];
      a.sums(s);
      store_raw<Out>(dst, saturate<Out>(requant_avg(vgetq_lane_s32(s[0], 0), t.d0, t.d0 / 2, q)));
    }
  }
#endif
};

}  // namespace pool
}  // namespace lurnn

#endif
