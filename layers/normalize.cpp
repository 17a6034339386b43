// Normalize: L2 normalisation with a learned scale, in float32. One norm per
// batch (across_spatial) or one per spatial position across the channels;
// then a per-channel or shared scale. Positions in whole blocks of 16 take the
// hardware's 8-bit reciprocal square-root estimate (reproduced bit for bit
// where the instruction is absent), the rest the exact reciprocal. Batches
// lie at byte strides, so floats go through the element-access helpers.
#include "layers/normalize.h"

#include <cmath>

#include "convert/base.h"
#include "layers/float_bits.h"
#include "layers/lanes.h"
#include "lurnn.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

// The estimate's 8-bit table: a 9-bit input a (128 .. 511) stands for a / 512
// in [0.25, 1.0); the result r (256 .. 511) for r / 256 in [1.0, 2.0). Built
// from the architecture's definition: a is moved to the middle of its step,
// b + 1 is the smallest value with a * (b + 1)^2 >= 2^28 (so b < 2^14 /
// sqrt(a) <= b + 1), and r = (b + 1) / 2 rounds b / 2 to nearest.
constexpr int rsqrt_step(int a) {
  if (a < 256) {
    a = a * 2 + 1;  // 0.25 .. 0.5 in units of 1/512, rounded to nearest
  } else {
    a = (a >> 1) << 1;  // 0.5 .. 1.0: the bottom bit dropped,
    a = (a + 1) * 2;    // in units of 1/256 rounded to nearest
  }
  int b = 512;
  while (a * (b + 1) * (b + 1) < (1 << 28)) ++b;
  return (b + 1) / 2;
}

struct RsqrtTable {
  uint16_t r[512];
  constexpr RsqrtTable() : r() {
    for (int a = 128; a < 512; ++a) r[a] = uint16_t(rsqrt_step(a));
  }
};
constexpr RsqrtTable kRsqrt;

constexpr uint32_t kSign = 0x80000000u, kExpMask = 0x7F800000u, kFracMask = 0x007FFFFFu;
constexpr uint32_t kQuietBit = 0x00400000u, kDefaultNan = 0x7FC00000u;

// y[i] = x[i] * m over n elements.
template <bool Vec>
void scale_run(const float *x, float *y, size_t n, float m) {
#if defined(__ARM_NEON)
  const float32x4_t vm = vdupq_n_f32(m);
#endif
  lanes<Vec, true>(
      n,
      [&](size_t i) {
#if defined(__ARM_NEON)
        neon::st_f32(y + i, vmulq_f32(neon::ld_f32(x + i), vm));
#else
        (void)i;
#endif
      },
      [&](size_t i) { store_at(y, i, load_at<float>(x, i) * m); });
}

// Sum of squares of a whole batch: blocks of 16 feed four lane sums, lane j
// taking ((x[4j]^2 + x[4j+1]^2) + x[4j+2]^2) + x[4j+3]^2 of each block; then
// ((l1 + l0) + l2) + l3 and the rest one by one.
template <bool Vec>
float sum_squares(const float *x, size_t n) {
  float l[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  size_t i = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    // The de-interleaving load puts x[16k + 4j + m] in lane j of vector m.
    float32x4_t acc = vdupq_n_f32(0.0f);
    for (; i + 16 <= n; i += 16) {
      const float32x4x4_t v = neon::ld4_f32(x + i);
      float32x4_t t = vaddq_f32(vmulq_f32(v.val[0], v.val[0]), vmulq_f32(v.val[1], v.val[1]));
      t = vaddq_f32(t, vmulq_f32(v.val[2], v.val[2]));
      t = vaddq_f32(t, vmulq_f32(v.val[3], v.val[3]));
      acc = vaddq_f32(acc, t);
    }
    vst1q_f32(l, acc);
  }
#endif
  for (; i + 16 <= n; i += 16)
    for (size_t j = 0; j < 4; ++j) {
      const float *q = x + i + 4 * j;
      const float q0 = load_at<float>(q, 0), q1 = load_at<float>(q, 1), q2 = load_at<float>(q, 2),
                  q3 = load_at<float>(q, 3);
      float t = q0 * q0 + q1 * q1;
      t = t + q2 * q2;
      t = t + q3 * q3;
      l[j] = l[j] + t;
    }
  float s = ((l[1] + l[0]) + l[2]) + l[3];
  for (; i < n; ++i) {
    const float v = load_at<float>(x, i);
    s = s + v * v;
  }
  return s;
}

inline float exact_rsqrt(float s) { return float(1.0 / std::sqrt(double(s))); }

template <bool Vec>
void across_spatial(const float *x, float *y, uint32_t c, uint32_t p, const float *scale, bool shared, float eps) {
  const size_t count = size_t(c) * p;
  const float norm = float(1.0 / std::sqrt(double(sum_squares<Vec>(x, count)) + double(eps)));
  if (shared) {
    scale_run<Vec>(x, y, count, norm * load_at<float>(scale, 0));
    return;
  }
  for (uint32_t ch = 0; ch < c; ++ch) scale_run<Vec>(x + size_t(ch) * p, y + size_t(ch) * p, p, norm * load_at<float>(scale, ch));
}

// Sixteen positions starting at x, planes p apart: a = eps + the squares of
// the channels in order, r its estimate, y = x * (scale * r).
template <bool Vec>
void position_block(const float *x, float *y, uint32_t c, uint32_t p, const float *scale, bool shared, float eps) {
#if defined(__ARM_NEON)
  if (Vec) {
    float32x4_t a[4];
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) a[v] = vdupq_n_f32(eps);
    for (uint32_t ch = 0; ch < c; ++ch) {
      const float32x4x4_t v = neon::ld_f32_x4(x + size_t(ch) * p);
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) a[j] = vaddq_f32(a[j], vmulq_f32(v.val[j], v.val[j]));
    }
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) a[v] = vrsqrteq_f32(a[v]);
    for (uint32_t ch = 0; ch < c; ++ch) {
      const float32x4_t sc = vdupq_n_f32(load_at<float>(scale, shared ? 0 : ch));
      float32x4x4_t v = neon::ld_f32_x4(x + size_t(ch) * p);
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) v.val[j] = vmulq_f32(v.val[j], vmulq_f32(sc, a[j]));
      neon::st_f32_x4(y + size_t(ch) * p, v);
    }
    return;
  }
#endif
  float r[16];
  for (int j = 0; j < 16; ++j) r[j] = eps;
  for (uint32_t ch = 0; ch < c; ++ch)
    for (int j = 0; j < 16; ++j) {
      const float v = load_at<float>(x, size_t(ch) * p + j);
      r[j] = r[j] + v * v;
    }
  for (int j = 0; j < 16; ++j) r[j] = frsqrte_scalar(r[j]);
  for (uint32_t ch = 0; ch < c; ++ch) {
    const float sc = load_at<float>(scale, shared ? 0 : ch);
    for (int j = 0; j < 16; ++j) {
      const size_t e = size_t(ch) * p + j;
      store_at(y, e, load_at<float>(x, e) * (sc * r[j]));
    }
  }
}

// One position after the blocks: s = eps + the squares, the exact reciprocal
// square root, y = x * (r * scale).
void position_one(const float *x, float *y, uint32_t c, uint32_t p, const float *scale, bool shared, float eps) {
  float s = 0.0f;
  for (uint32_t ch = 0; ch < c; ++ch) {
    const float v = load_at<float>(x, size_t(ch) * p);
    s = s + v * v;
  }
  const float r = exact_rsqrt(eps + s);
  for (uint32_t ch = 0; ch < c; ++ch) {
    const size_t e = size_t(ch) * p;
    store_at(y, e, load_at<float>(x, e) * (r * load_at<float>(scale, shared ? 0 : ch)));
  }
}

// Formats Normalize reads and writes: those the dispatchers serve, and any
// 32-bit format (float32 in place).
inline bool norm_format(const _NN_FMT *f) {
  return lurnn_get_fmt_type(f) == NN_ELEM_32BIT || served_type(f) != NN_ELEM_INVALID;
}

}  // namespace

float frsqrte_scalar(float x) {
  const uint32_t u = float_bits(x);
  const uint32_t frac = u & kFracMask;
  int exp = int((u & kExpMask) >> 23);
  if (exp == 0xFF && frac != 0) return bits_float(u | kQuietBit);  // NaN: quietened, payload kept
  if (exp == 0 && frac == 0) return bits_float((u & kSign) | kExpMask);  // +-0: +-infinity
  if (u & kSign) return bits_float(kDefaultNan);                         // negative
  if (exp == 0xFF) return 0.0f;                                          // +infinity
  // The fraction as the top 52 bits of a double's; a denormal is normalised
  // with the exponent going to zero and below.
  constexpr uint64_t kTop = uint64_t(1) << 51, kMask52 = (uint64_t(1) << 52) - 1;
  uint64_t fraction = uint64_t(frac) << 29;
  if (exp == 0) {
    while ((fraction & kTop) == 0) {
      fraction = (fraction << 1) & kMask52;
      --exp;
    }
    fraction = (fraction << 1) & kMask52;
  }
  // An even exponent scales x into [0.5, 1.0), an odd one into [0.25, 0.5).
  const int scaled = (exp & 1) == 0 ? int(256 | ((fraction >> 44) & 0xFF)) : int(128 | ((fraction >> 45) & 0x7F));
  const uint32_t result_exp = uint32_t((380 - exp) / 2);  // 380 - exp > 0: the division floors
  const uint32_t estimate = kRsqrt.r[scaled];
  return bits_float(((result_exp & 0xFF) << 23) | ((estimate & 0xFF) << 15));
}

template <bool Vec>
void norm_batch(const float *x, float *y, uint32_t c, uint32_t p, const float *scale, bool across, bool shared,
                float eps) {
  if (across) {
    across_spatial<Vec>(x, y, c, p, scale, shared, eps);
    return;
  }
  const uint32_t blocks = p & ~15u;
  for (uint32_t q = 0; q < blocks; q += 16) position_block<Vec>(x + q, y + q, c, p, scale, shared, eps);
  for (uint32_t q = blocks; q < p; ++q) position_one(x + q, y + q, c, p, scale, shared, eps);
}

template void norm_batch<false>(const float *, float *, uint32_t, uint32_t, const float *, bool, bool, float);
template void norm_batch<true>(const float *, float *, uint32_t, uint32_t, const float *, bool, bool, float);

}  // namespace lurnn

using namespace lurnn;

extern "C" int lurnn_norm_process(_NN_NORM_PARM *parm) {
  const uint32_t w = parm->in_dim[NN_DIM_W], h = parm->in_dim[NN_DIM_H], c = parm->in_dim[NN_DIM_C];
  const uint32_t n = parm->in_dim[NN_DIM_N];
  const uint64_t count = uint64_t(w) * h * c;
  if (count * 4 > UINT32_MAX) return NN_ERR_PARAM;  // the float buffers are sized in 32 bits
  if (!norm_format(&parm->in_fmt) || !norm_format(&parm->out_fmt)) return NN_ERR_UNSUPPORTED;
  const bool float_in = lurnn_get_fmt_type(&parm->in_fmt) == NN_ELEM_32BIT;
  const bool float_out = lurnn_get_fmt_type(&parm->out_fmt) == NN_ELEM_32BIT;
  uint64_t cursor = parm->work_addr;
  float *fin = static_cast<float *>(lurnn_getbuffrom(&cursor, uint32_t(count * 4)));
  float *fout = static_cast<float *>(lurnn_getbuffrom(&cursor, uint32_t(count * 4)));
  const float *scale = reinterpret_cast<const float *>(parm->scale_addr);
  for (uint32_t b = 0; b < n; ++b) {
    const void *in = reinterpret_cast<const void *>(parm->in_addr + uint64_t(b) * parm->in_batch_stride);
    void *out = reinterpret_cast<void *>(parm->out_addr + uint64_t(b) * parm->out_batch_stride);
    if (!float_in) lurnn_fixtofloat_neon(in, fin, int32_t(count), &parm->in_fmt, &parm->in_sf);
    const float *x = float_in ? static_cast<const float *>(in) : fin;
    float *y = float_out ? static_cast<float *>(out) : fout;
    norm_batch<true>(x, y, c, w * h, scale, parm->across_spatial != 0, parm->channel_shared != 0, parm->eps);
    if (!float_out) lurnn_floattofix_neon(fout, out, int32_t(count), &parm->out_fmt, &parm->out_sf);
  }
  return NN_OK;
}
