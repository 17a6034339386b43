// LRN: local response normalisation across channels, in float32. Every
// element is multiplied by (alpha / size * (k / (alpha / size) + window sum of
// squares))^-beta, the power taken by a bit trick. The squares of one batch go
// into a buffer padded with zero planes at both ends, so the window sum runs
// over all channels as a running sum (one add and one subtract per element
// after the first channel) without edge tests. Batches lie at byte strides
// and the scratch at the caller's address, so every float is read and
// written through the element-access helpers.
#include "layers/lrn.h"

#include <cstdio>
#include <cstring>

#include "convert/base.h"
#include "layers/float_bits.h"
#include "layers/lanes.h"
#include "lurnn.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

constexpr uint32_t kPowBias = 1064866808u;  // 0x3F7893F8, the pattern of 0.97100782
const float kPowBack = 1064866816.0f;       // pattern 0x4E7DE250

#if defined(__ARM_NEON)
inline float32x4_t fast_pow4(float32x4_t a, float32x4_t b) {
  const int32x4_t i = vsubq_s32(vreinterpretq_s32_f32(a), vdupq_n_s32(int32_t(kPowBias)));
  float32x4_t f = vmulq_f32(vcvtq_f32_s32(i), b);
  f = vaddq_f32(f, vdupq_n_f32(kPowBack));
  // FCVTZS truncates and saturates, NaN to 0, as sat_trunc does.
  return vreinterpretq_f32_s32(vcvtq_s32_f32(f));
}
#endif

template <bool Vec>
void fill(float *p, size_t n, float v) {
#if defined(__ARM_NEON)
  const float32x4_t vv = vdupq_n_f32(v);
#endif
  lanes<Vec>(
      n,
      [&](size_t i) {
#if defined(__ARM_NEON)
        neon::st_f32(p + i, vv);
#else
        (void)i;
#endif
      },
      [&](size_t i) { store_at(p, i, v); });
}

// sq[i] = x[i] * x[i]
template <bool Vec>
void squares(const float *x, float *sq, size_t n) {
  lanes<Vec>(
      n,
      [&](size_t i) {
#if defined(__ARM_NEON)
        const float32x4_t v = neon::ld_f32(x + i);
        neon::st_f32(sq + i, vmulq_f32(v, v));
#else
        (void)i;
#endif
      },
      [&](size_t i) {
        const float v = load_at<float>(x, i);
        store_at(sq, i, v * v);
      });
}

// s[p] = s[p] + add[p]
template <bool Vec>
void accumulate(float *s, const float *add, size_t n) {
  lanes<Vec>(
      n,
      [&](size_t i) {
#if defined(__ARM_NEON)
        neon::st_f32(s + i, vaddq_f32(neon::ld_f32(s + i), neon::ld_f32(add + i)));
#else
        (void)i;
#endif
      },
      [&](size_t i) { store_at(s, i, load_at<float>(s, i) + load_at<float>(add, i)); });
}

// The window moved by one channel: s[p] = (prev[p] + in[p]) - out[p].
template <bool Vec>
void slide(float *s, const float *prev, const float *in, const float *out, size_t n) {
  lanes<Vec>(
      n,
      [&](size_t i) {
#if defined(__ARM_NEON)
        neon::st_f32(s + i,
                     vsubq_f32(vaddq_f32(neon::ld_f32(prev + i), neon::ld_f32(in + i)), neon::ld_f32(out + i)));
#else
        (void)i;
#endif
      },
      [&](size_t i) {
        store_at(s, i, (load_at<float>(prev, i) + load_at<float>(in, i)) - load_at<float>(out, i));
      });
}

// y[i] = x[i] * fast_Pow(alpha_over_size * scale[i], -beta)
template <bool Vec>
void power_multiply(const float *x, const float *scale, float *y, size_t n, float aos, float nbeta) {
#if defined(__ARM_NEON)
  const float32x4_t va = vdupq_n_f32(aos), vb = vdupq_n_f32(nbeta);
#endif
  lanes<Vec>(
      n,
      [&](size_t i) {
#if defined(__ARM_NEON)
        const float32x4_t a = vmulq_f32(va, neon::ld_f32(scale + i));
        neon::st_f32(y + i, vmulq_f32(neon::ld_f32(x + i), fast_pow4(a, vb)));
#else
        (void)i;
#endif
      },
      [&](size_t i) {
        store_at(y, i, load_at<float>(x, i) * fast_pow_scalar(aos * load_at<float>(scale, i), nbeta));
      });
}

inline size_t count_of(int32_t v) { return v > 0 ? size_t(v) : 0; }

// Element widths LRN converts (8, 16) or reads and writes as float32 (32).
inline bool lrn_width(const _NN_FMT *f) {
  const int32_t w = fmt_width(f);
  return w == 8 || w == 16 || w == 32;
}
inline bool is_fixed(const _NN_FMT *f) { return fmt_width(f) != 32; }

// Fixed point to float; any non-zero sign_bits counts as signed here.
void to_float(const _NN_FMT *f, const void *src, float *dst, int32_t count, float s) {
  const bool sgn = f->sign_bits != 0;
  if (fmt_width(f) == 8) {
    if (sgn) int8tofloat_neon(static_cast<const int8_t *>(src), dst, f->frac_bits, count, s);
    else uint8tofloat_neon(static_cast<const uint8_t *>(src), dst, f->frac_bits, count, s);
  } else if (sgn) {
    int16tofloat_neon(static_cast<const int16_t *>(src), dst, f->frac_bits, count, s);
  } else {
    uint16tofloat_neon(static_cast<const uint16_t *>(src), dst, f->frac_bits, count, s);
  }
}

void from_float(const _NN_FMT *f, const float *src, void *dst, int32_t count, float s) {
  const bool sgn = f->sign_bits != 0;
  if (fmt_width(f) == 8) {
    if (sgn) floattoint8_neon(src, static_cast<int8_t *>(dst), f->frac_bits, count, s);
    else floattouint8_neon(src, static_cast<uint8_t *>(dst), f->frac_bits, count, s);
  } else if (sgn) {
    floattoint16_neon(src, static_cast<int16_t *>(dst), f->frac_bits, count, s);
  } else {
    floattouint16_neon(src, static_cast<uint16_t *>(dst), f->frac_bits, count, s);
  }
}

}  // namespace

float fast_pow_scalar(float a, float b) {
  const uint32_t i = float_bits(a) - kPowBias;  // wraps as a 32-bit subtraction
  float f = float(int32_t(i)) * b;
  f = f + kPowBack;
  return bits_float(uint32_t(sat_trunc<int32_t>(f)));
}

template <bool Vec>
int lrn_kernel(const float *in, float *out, float *scale, float *padded, int32_t k, int32_t num, int32_t size,
               int32_t channels, float alpha_over_size, float beta, int32_t width, int32_t height, int32_t pre_pad) {
  const float init = float(double(k) / double(alpha_over_size));
  const size_t plane = count_of(width) * count_of(height), c = count_of(channels), sz = count_of(size);
  const size_t batch = c * plane, total = count_of(num) * batch;
  fill<Vec>(scale, total, init);
  if (c + sz > 0) std::memset(padded, 0, (c + sz - 1) * plane * sizeof(float));
  for (size_t n = 0; n < count_of(num); ++n) {
    float *s = scale + n * batch;
    squares<Vec>(in + n * batch, padded + count_of(pre_pad) * plane, batch);
    if (c == 0) continue;
    for (size_t j = 0; j < sz; ++j) accumulate<Vec>(s, padded + j * plane, plane);
    for (size_t ch = 1; ch < c; ++ch)
      slide<Vec>(s + ch * plane, s + (ch - 1) * plane, padded + (ch + sz - 1) * plane, padded + (ch - 1) * plane,
                 plane);
  }
  power_multiply<Vec>(in, scale, out, total, alpha_over_size, -beta);
  return NN_OK;
}

template int lrn_kernel<false>(const float *, float *, float *, float *, int32_t, int32_t, int32_t, int32_t, float,
                               float, int32_t, int32_t, int32_t);
template int lrn_kernel<true>(const float *, float *, float *, float *, int32_t, int32_t, int32_t, int32_t, float,
                              float, int32_t, int32_t, int32_t);

}  // namespace lurnn

using namespace lurnn;

extern "C" float fast_Pow(float a, float b) { return fast_pow_scalar(a, b); }

extern "C" int lurnn_lrn_neon_func(const float *in, float *out, float *scale, float *padded, int32_t k, int32_t num,
                                   int32_t size, int32_t channels, float alpha_over_size, float beta, int32_t width,
                                   int32_t height, int32_t pre_pad) {
  return lrn_kernel<true>(in, out, scale, padded, k, num, size, channels, alpha_over_size, beta, width, height,
                          pre_pad);
}

extern "C" int lurnn_lrn_process(_NN_LRN_PARM *parm) {
  const _NN_IO_PARM &io = parm->io;
  const uint32_t w = io.in_dim[NN_DIM_W], h = io.in_dim[NN_DIM_H], c = io.in_dim[NN_DIM_C], n = io.in_dim[NN_DIM_N];
  const uint32_t size = parm->local_size;
  const float alpha = parm->alpha, beta = parm->beta;
  if ((size & 1u) == 0) {
    printf("\e[1;31mERR:%s() LRN only supports odd values for local_size!\r\n\e[0m", "lurnn_lrn_process");
    return NN_ERR_PARAM;
  }
  // A NaN alpha or beta compares false and passes.
  if (n == 0 || c == 0 || w == 0 || h == 0 || beta <= 0.0f || alpha <= 0.0f) {
    printf("\e[1;31mERR:%s() shape should be positive, but input is %dx%dx%dx%d(num x channels x width x "
           "height),%dx%fx%f(size x beta x alpha)\r\n\e[0m",
           "lurnn_lrn_checkparm", int(n), int(c), int(w), int(h), int(size), double(beta), double(alpha));
    return NN_ERR_PARAM;
  }
  if (!lrn_width(&io.in_fmt) || !lrn_width(&io.out_fmt)) return NN_ERR_UNSUPPORTED;
  // Scratch sizes in bytes, each of which must fit the 32-bit carving.
  const uint64_t plane = uint64_t(w) * h, count = plane * c;
  const uint64_t scale_bytes = count * n * 4, padded_bytes = (uint64_t(c) + size - 1) * plane * 4;
  if (scale_bytes > UINT32_MAX || padded_bytes > UINT32_MAX) return NN_ERR_PARAM;

  const float alpha_over_size = alpha / float(size);
  const int32_t pre_pad = int32_t((size - 1) >> 1);
  uint64_t cursor = io.work_addr;
  float *scale = static_cast<float *>(lurnn_getbuffrom(&cursor, uint32_t(scale_bytes)));
  float *padded = static_cast<float *>(lurnn_getbuffrom(&cursor, uint32_t(padded_bytes)));
  float *fin = static_cast<float *>(lurnn_getbuffrom(&cursor, uint32_t(count * 4)));
  float *fout = static_cast<float *>(lurnn_getbuffrom(&cursor, uint32_t(count * 4)));
  const float s_in = scale_value(&io.in_sf), s_out = scale_value(&io.out_sf);
  const bool fixed_in = is_fixed(&io.in_fmt), fixed_out = is_fixed(&io.out_fmt);
  int rc = NN_OK;
  for (uint32_t b = 0; b < n; ++b) {
    const void *in = reinterpret_cast<const void *>(io.in_addr + uint64_t(b) * io.in_batch_stride);
    void *out = reinterpret_cast<void *>(io.out_addr + uint64_t(b) * io.out_batch_stride);
    if (fixed_in) to_float(&io.in_fmt, in, fin, int32_t(count), s_in);
    const float *x = fixed_in ? fin : static_cast<const float *>(in);
    float *y = fixed_out ? fout : static_cast<float *>(out);
    rc = lurnn_lrn_neon_func(x, y, scale, padded, parm->k, 1, int32_t(size), int32_t(c), alpha_over_size, beta,
                             int32_t(w), int32_t(h), pre_pad);
    if (fixed_out) from_float(&io.out_fmt, fout, out, int32_t(count), s_out);
  }
  return rc;
}
