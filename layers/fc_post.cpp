// Fully-connected post-processing: for every output, the partial results
// accumulated elsewhere are added to the negated correction in 64 bits, the
// sum is requantised with the multiplier and shift of its sign, rounded half
// away from zero and saturated to the output type. Integer arithmetic only.
//
// Requantisation, per sign class c of the sum acc (0: acc >= 0, 1: acc < 0):
// v = acc * M_c modulo 2^64, then with the shift s_c
//   s_c > 0:  r = sign(v) * ((|v| + 2^(s_c - 1)) >> s_c)
//   s_c <= 0: r = v << -s_c = sign(v) * (|v| << -s_c)   (modulo 2^64)
// with |v| and the negation wrapping and shift counts modulo 64. Both forms
// become one: r = sign(v) * shift(|v| + offset_c, count_c), a negative count
// shifting right arithmetically, which the vector path computes lane by lane.
#include "layers/fc_post.h"

#include <algorithm>

#include "convert/base.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

enum FcType { FC_INT8, FC_UINT8, FC_INT16, FC_UINT16, FC_INT32, FC_BAD };

// Width modulo 256 from the three bytes; 8/16-bit formats need sign_bits 0
// or 1, a 32-bit one holds int32 whatever its sign byte says.
FcType fc_type(const _NN_FMT *f) {
  const uint8_t width = uint8_t(uint8_t(f->frac_bits) + uint8_t(f->int_bits) + uint8_t(f->sign_bits));
  if (width == 32) return FC_INT32;
  if ((width != 8 && width != 16) || (f->sign_bits != 0 && f->sign_bits != 1)) return FC_BAD;
  if (width == 8) return f->sign_bits ? FC_INT8 : FC_UINT8;
  return f->sign_bits ? FC_INT16 : FC_UINT16;
}

// The per-call constants of the two sign classes.
struct FcTerms {
  uint64_t mult[2];    // M_pos, M_neg
  uint64_t offset[2];  // 2^(s-1) for a right shift, else 0
  int64_t count[2];    // -(s mod 64) for a right shift, (-s) mod 64 for a left one
};

FcTerms fc_terms(const _NN_FC_POST_PARM *p) {
  const int64_t m_pos = int64_t(p->sf1.mult) * int64_t(p->sf2.mult);  // exact
  const uint64_t m_neg = uint64_t(int64_t(p->sf_neg.mult)) * uint64_t(m_pos);
  const int8_t s_pos = int8_t(uint8_t(p->sf1.shift) + uint8_t(p->sf2.shift));
  const int8_t s_neg = int8_t(uint8_t(s_pos) + uint8_t(p->sf_neg.shift));
  FcTerms t{{uint64_t(m_pos), m_neg}, {0, 0}, {0, 0}};
  const int8_t s[2] = {s_pos, s_neg};
  for (int c = 0; c < 2; ++c) {
    if (s[c] > 0) {
      t.offset[c] = uint64_t(1) << ((s[c] - 1) & 63);
      t.count[c] = -int64_t(s[c] & 63);
    } else {
      t.count[c] = int64_t(-int(s[c]) & 63);
    }
  }
  return t;
}

// Arithmetic shift of a 64-bit value: right by -count when count < 0, else
// left with the bits shifted out lost.
inline int64_t shift64(uint64_t v, int64_t count) {
  if (count >= 0) return int64_t(v << count);
  const uint64_t k = uint64_t(-count);
  const int64_t s = int64_t(v);
  return s >= 0 ? s >> k : ~(~s >> k);
}

template <typename T>
inline void store_sat(uint8_t *p, int64_t r) {
  store_raw(p, T(std::min<int64_t>(std::max<int64_t>(r, Range<T>::lo), Range<T>::hi)));
}

inline int64_t requant(int64_t acc, const FcTerms &t) {
  const int c = acc < 0;
  const uint64_t v = uint64_t(acc) * t.mult[c];
  const bool negative = int64_t(v) < 0;
  const int64_t r = shift64((negative ? 0 - v : v) + t.offset[c], t.count[c]);
  return negative ? int64_t(0 - uint64_t(r)) : r;
}

// Addresses of one batch: partial p of output o at in + o * sizeof(TI) +
// p * line; output o at out + o * sizeof(TO).
struct FcBatch {
  const uint8_t *in;
  uint8_t *out;
  uint64_t line;
  uint32_t parts;
};

template <typename TI, typename TO>
void fc_scalar(const FcBatch &b, const int32_t *corr, uint32_t from, uint32_t to, const FcTerms &t) {
  for (uint32_t o = from; o < to; ++o) {
    int64_t acc = int32_t(0u - uint32_t(load_at<int32_t>(corr, o)));
    const uint8_t *in = b.in + uint64_t(o) * sizeof(TI);
    for (uint32_t p = 0; p < b.parts; ++p) acc += load_raw<TI>(in + p * b.line);
    store_sat<TO>(b.out + uint64_t(o) * sizeof(TO), requant(acc, t));
  }
}

#if defined(__ARM_NEON)
// Eight outputs at a time: their partial results are adjacent in memory for
// every line stride, so each partial row loads as one vector, widened to
// four 64-bit lane pairs.
struct Wide8 {
  int64x2_t v[4];
};

inline Wide8 widen(int32x4_t a, int32x4_t b) {
  return {{vmovl_s32(vget_low_s32(a)), vmovl_high_s32(a), vmovl_s32(vget_low_s32(b)), vmovl_high_s32(b)}};
}
inline Wide8 widen(uint32x4_t a, uint32x4_t b) {
  return {{vreinterpretq_s64_u64(vmovl_u32(vget_low_u32(a))), vreinterpretq_s64_u64(vmovl_high_u32(a)),
           vreinterpretq_s64_u64(vmovl_u32(vget_low_u32(b))), vreinterpretq_s64_u64(vmovl_high_u32(b))}};
}
inline Wide8 widen(int16x8_t x) { return widen(vmovl_s16(vget_low_s16(x)), vmovl_high_s16(x)); }
inline Wide8 widen(uint16x8_t x) { return widen(vmovl_u16(vget_low_u16(x)), vmovl_high_u16(x)); }

// Written out lane pair by lane pair: the compiler then keeps the bundle in
// registers.
inline Wide8 add(const Wide8 &a, const Wide8 &b) {
  return {{vaddq_s64(a.v[0], b.v[0]), vaddq_s64(a.v[1], b.v[1]), vaddq_s64(a.v[2], b.v[2]),
           vaddq_s64(a.v[3], b.v[3])}};
}

inline Wide8 load8(const int8_t *p) { return widen(vmovl_s8(vld1_s8(p))); }
inline Wide8 load8(const uint8_t *p) { return widen(vmovl_u8(vld1_u8(p))); }
// Partial results and outputs lie at byte strides: 16/32-bit lanes are
// loaded and stored as byte vectors.
inline Wide8 load8(const int16_t *p) { return widen(neon::ld_s16(p)); }
inline Wide8 load8(const uint16_t *p) { return widen(neon::ld_u16(p)); }
inline Wide8 load8(const int32_t *p) { return widen(neon::ld_s32(p), neon::ld_s32(p + 4)); }

// Saturating narrowing of eight 64-bit results; each step saturates to a
// range within the previous one, so the chain saturates to the last range.
inline int32x4_t sat_s32(int64x2_t a, int64x2_t b) { return vcombine_s32(vqmovn_s64(a), vqmovn_s64(b)); }
inline uint32x4_t sat_u32(int64x2_t a, int64x2_t b) { return vcombine_u32(vqmovun_s64(a), vqmovun_s64(b)); }
inline int16x8_t sat_s16(const Wide8 &r) {
  return vqmovn_high_s32(vqmovn_s32(sat_s32(r.v[0], r.v[1])), sat_s32(r.v[2], r.v[3]));
}
inline uint16x8_t sat_u16(const Wide8 &r) {
  return vqmovn_high_u32(vqmovn_u32(sat_u32(r.v[0], r.v[1])), sat_u32(r.v[2], r.v[3]));
}
inline void store8(int8_t *p, const Wide8 &r) { vst1_s8(p, vqmovn_s16(sat_s16(r))); }
inline void store8(uint8_t *p, const Wide8 &r) { vst1_u8(p, vqmovn_u16(sat_u16(r))); }
inline void store8(int16_t *p, const Wide8 &r) { neon::st_s16(p, sat_s16(r)); }
inline void store8(uint16_t *p, const Wide8 &r) { neon::st_u16(p, sat_u16(r)); }
inline void store8(int32_t *p, const Wide8 &r) {
  neon::st_s32(p, sat_s32(r.v[0], r.v[1]));
  neon::st_s32(p + 4, sat_s32(r.v[2], r.v[3]));
}

// a * b modulo 2^64 per lane, from 32-bit halves: lo*lo + (lo*hi + hi*lo) << 32.
inline int64x2_t mul64(int64x2_t a, uint64x2_t b) {
  const uint64x2_t ua = vreinterpretq_u64_s64(a);
  const uint64x2_t lo = vmull_u32(vmovn_u64(ua), vmovn_u64(b));
  const uint32x4_t cross = vmulq_u32(vreinterpretq_u32_u64(ua), vrev64q_u32(vreinterpretq_u32_u64(b)));
  return vreinterpretq_s64_u64(vaddq_u64(lo, vshlq_n_u64(vpaddlq_u32(cross), 32)));
}

struct VecTerms {
  uint64x2_t mult[2];
  int64x2_t offset[2], count[2];
};

inline int64x2_t requant2(int64x2_t acc, const VecTerms &t) {
  const uint64x2_t neg = vcltzq_s64(acc);
  const int64x2_t v = mul64(acc, vbslq_u64(neg, t.mult[1], t.mult[0]));
  const int64x2_t mag = vaddq_s64(vabsq_s64(v), vbslq_s64(neg, t.offset[1], t.offset[0]));
  const int64x2_t r = vshlq_s64(mag, vbslq_s64(neg, t.count[1], t.count[0]));
  return vbslq_s64(vcltzq_s64(v), vnegq_s64(r), r);
}

template <typename TI, typename TO>
uint32_t fc_vector(const FcBatch &b, const int32_t *corr, uint32_t outputs, const FcTerms &t) {
  VecTerms vt;
  for (int c = 0; c < 2; ++c) {
    vt.mult[c] = vdupq_n_u64(t.mult[c]);
    vt.offset[c] = vdupq_n_s64(int64_t(t.offset[c]));
    vt.count[c] = vdupq_n_s64(t.count[c]);
  }
  uint32_t o = 0;
  for (; o + 8 <= outputs; o += 8) {
    Wide8 acc = widen(vnegq_s32(neon::ld_s32(corr + o)), vnegq_s32(neon::ld_s32(corr + o + 4)));
    const uint8_t *in = b.in + uint64_t(o) * sizeof(TI);
    for (uint32_t p = 0; p < b.parts; ++p) acc = add(acc, load8(reinterpret_cast<const TI *>(in + p * b.line)));
    store8(reinterpret_cast<TO *>(b.out + uint64_t(o) * sizeof(TO)),
           {{requant2(acc.v[0], vt), requant2(acc.v[1], vt), requant2(acc.v[2], vt), requant2(acc.v[3], vt)}});
  }
  return o;
}
#endif

template <typename TI, typename TO, bool Vec>
void fc_post(const _NN_FC_POST_PARM *p, const FcTerms &t) {
  const uint32_t outputs = p->in_dim[NN_DIM_W], batches = p->in_dim[NN_DIM_N];
  const int32_t *corr = reinterpret_cast<const int32_t *>(p->corr_addr);
  for (uint32_t n = 0; n < batches; ++n) {
    const FcBatch b{reinterpret_cast<const uint8_t *>(p->in_addr + uint64_t(int64_t(n) * p->in_batch_stride)),
                    reinterpret_cast<uint8_t *>(p->out_addr + uint64_t(int64_t(n) * p->out_batch_stride)),
                    p->in_line_stride, p->in_dim[NN_DIM_H]};
    uint32_t o = 0;
#if defined(__ARM_NEON)
    if (Vec) o = fc_vector<TI, TO>(b, corr, outputs, t);
#endif
    fc_scalar<TI, TO>(b, corr, o, outputs, t);
  }
}

using FcKernel = void (*)(const _NN_FC_POST_PARM *, const FcTerms &);

template <typename TI, bool Vec>
FcKernel pick_out(FcType out) {
  switch (out) {
    case FC_INT8: return fc_post<TI, int8_t, Vec>;
    case FC_UINT8: return fc_post<TI, uint8_t, Vec>;
    case FC_INT16: return fc_post<TI, int16_t, Vec>;
    case FC_UINT16: return fc_post<TI, uint16_t, Vec>;
    default: return fc_post<TI, int32_t, Vec>;
  }
}

template <bool Vec>
FcKernel pick(FcType in, FcType out) {
  switch (in) {
    case FC_INT8: return pick_out<int8_t, Vec>(out);
    case FC_UINT8: return pick_out<uint8_t, Vec>(out);
    case FC_INT16: return pick_out<int16_t, Vec>(out);
    case FC_UINT16: return pick_out<uint16_t, Vec>(out);
    default: return pick_out<int32_t, Vec>(out);
  }
}

}  // namespace

template <bool Vec>
int fc_post_run(const _NN_FC_POST_PARM *parm) {
  if (parm->in_dim[NN_DIM_N] == 0 || parm->in_dim[NN_DIM_W] == 0) return NN_OK;
  const FcType in = fc_type(&parm->in_fmt), out = fc_type(&parm->out_fmt);
  if (in == FC_BAD || out == FC_BAD) return NN_ERR_UNSUPPORTED;
  pick<Vec>(in, out)(parm, fc_terms(parm));
  return NN_OK;
}

template int fc_post_run<false>(const _NN_FC_POST_PARM *);
template int fc_post_run<true>(const _NN_FC_POST_PARM *);

}  // namespace lurnn

extern "C" int lurnn_fc_post_process(const _NN_FC_POST_PARM *parm) { return lurnn::fc_post_run<true>(parm); }
