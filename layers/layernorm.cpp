// LayerNorm: each row (the dims from the axis inward) is normalised to zero
// mean and unit variance, with mean and variance in double precision, then
// optionally scaled by gamma and shifted by beta. The record receives the
// normalised axis and the row geometry. Tensors, gamma, beta and the
// scratch may start at any byte address: floats go through the
// element-access helpers.
#include "layers/layernorm.h"

#include <cmath>

#include "convert/base.h"
#include "lurnn.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

// y = float((x - mean) * rs) in double, then * gamma, then beta + y, each
// single-precision step rounded on its own. Four elements at a time (two
// double lanes per half) give the same bits as one at a time.
template <bool Vec, bool Gamma, bool Beta>
void apply(const float *x, float *y, uint32_t len, const float *gamma, const float *beta, double mean, double rs) {
  uint32_t i = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    const float64x2_t vm = vdupq_n_f64(mean), vr = vdupq_n_f64(rs);
    for (; i + 4 <= len; i += 4) {
      const float32x4_t v = neon::ld_f32(x + i);
      const float64x2_t lo = vmulq_f64(vsubq_f64(vcvt_f64_f32(vget_low_f32(v)), vm), vr);
      const float64x2_t hi = vmulq_f64(vsubq_f64(vcvt_high_f64_f32(v), vm), vr);
      float32x4_t t = vcvt_high_f32_f64(vcvt_f32_f64(lo), hi);
      if (Gamma) t = vmulq_f32(t, neon::ld_f32(gamma + i));
      if (Beta) t = vaddq_f32(neon::ld_f32(beta + i), t);
      neon::st_f32(y + i, t);
    }
  }
#endif
  for (; i < len; ++i) {
    float t = float((double(load_at<float>(x, i)) - mean) * rs);
    if (Gamma) t = t * load_at<float>(gamma, i);
    if (Beta) t = load_at<float>(beta, i) + t;
    store_at(y, i, t);
  }
}

// Formats LayerNorm reads and writes: those the dispatchers serve, and any
// 32-bit format (float32 in place).
inline bool layernorm_format(const _NN_FMT *f) {
  return lurnn_get_fmt_type(f) == NN_ELEM_32BIT || served_type(f) != NN_ELEM_INVALID;
}

inline const float *optional(uint64_t addr) {
  return addr == NN_LAYERNORM_ABSENT ? nullptr : reinterpret_cast<const float *>(addr);
}

}  // namespace

template <bool Vec>
void layernorm_row(const float *x, float *y, uint32_t len, const float *gamma, const float *beta, float eps) {
  if (len == 0) return;
  // Both sums run in element order (each addition depends on the last);
  // unrolling only trims the loop overhead.
  double sum = 0.0;
#pragma GCC unroll 4
  for (uint32_t i = 0; i < len; ++i) sum = sum + double(load_at<float>(x, i));
  const double mean = sum / double(len);
  double acc = 0.0;
#pragma GCC unroll 4
  for (uint32_t i = 0; i < len; ++i) {
    const double d = double(load_at<float>(x, i)) - mean;
    acc = std::fma(d, d, acc);  // one rounding: the variance sum is fused
  }
  const double var = acc / double(len);
  const double rs = 1.0 / std::sqrt(var + double(eps));
  if (gamma && beta) apply<Vec, true, true>(x, y, len, gamma, beta, mean, rs);
  else if (gamma) apply<Vec, true, false>(x, y, len, gamma, beta, mean, rs);
  else if (beta) apply<Vec, false, true>(x, y, len, gamma, beta, mean, rs);
  else apply<Vec, false, false>(x, y, len, gamma, beta, mean, rs);
}

template void layernorm_row<false>(const float *, float *, uint32_t, const float *, const float *, float);
template void layernorm_row<true>(const float *, float *, uint32_t, const float *, const float *, float);

}  // namespace lurnn

using namespace lurnn;

extern "C" int lurnn_layernorm_process(_NN_LAYERNORM_PARM *parm) {
  const uint32_t w = parm->in_dim[NN_DIM_W], h = parm->in_dim[NN_DIM_H], c = parm->in_dim[NN_DIM_C];
  const uint32_t n = parm->in_dim[NN_DIM_N];
  const int32_t axis = parm->axis;
  // Below -4 no row geometry exists; at -4 a row already spans every batch,
  // so only one batch is defined.
  if (axis < -4 || (axis == -4 && n > 1)) return NN_ERR_UNSUPPORTED;
  if (!layernorm_format(&parm->in_fmt) || !layernorm_format(&parm->out_fmt)) return NN_ERR_UNSUPPORTED;
  const uint64_t count = uint64_t(w) * h * c * n;
  if (count * 4 > UINT32_MAX) return NN_ERR_PARAM;  // the float buffers are sized in 32 bits

  const int32_t a = axis <= 0 ? axis + 4 : axis;
  parm->outer_count = 1;
  parm->inner_count = 1;
  parm->axis = a;
  switch (a) {
    case 0: parm->inner_count = uint32_t(count); break;
    case 1: parm->inner_count = c * h * w; break;
    case 2:
      parm->outer_count = c;
      parm->inner_count = h * w;
      break;
    case 3:
      parm->outer_count = c * h;
      parm->inner_count = w;
      break;
    default: parm->outer_count = c * h * w; break;
  }

  const bool float_in = lurnn_get_fmt_type(&parm->in_fmt) == NN_ELEM_32BIT;
  const bool float_out = lurnn_get_fmt_type(&parm->out_fmt) == NN_ELEM_32BIT;
  uint64_t cursor = parm->work_addr;
  float *fin = static_cast<float *>(lurnn_getbuffrom(&cursor, uint32_t(count * 4)));
  float *fout = static_cast<float *>(lurnn_getbuffrom(&cursor, uint32_t(count * 4)));
  const float *x = float_in ? reinterpret_cast<const float *>(parm->in_addr) : fin;
  float *y = float_out ? reinterpret_cast<float *>(parm->out_addr) : fout;
  const float *gamma = optional(parm->gamma_addr), *beta = optional(parm->beta_addr);
  if (!float_in)
    lurnn_fixtofloat_neon(reinterpret_cast<const void *>(parm->in_addr), fin, int32_t(count), &parm->in_fmt,
                          &parm->in_sf);
  const uint32_t outer = parm->outer_count, inner = parm->inner_count;
  const size_t batch = size_t(outer) * inner;
  for (uint32_t b = 0; b < n; ++b)
    for (uint32_t r = 0; r < outer; ++r) {
      const size_t at = b * batch + size_t(r) * inner;
      layernorm_row<true>(x + at, y + at, inner, gamma, beta, parm->eps);
    }
  if (!float_out)
    lurnn_floattofix_rnd_neon(fout, reinterpret_cast<void *>(parm->out_addr), int32_t(count), &parm->out_fmt,
                              &parm->out_sf, RND_ROUND);
  return NN_OK;
}
