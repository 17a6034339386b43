// CumSum: inclusive running sums along one axis, in float32. The input is
// converted to float32 (a float32 input copied) into a scratch buffer, the
// sums are formed in order of increasing index along the axis, one float
// addition per element, and converted into the output's format; an output
// that is neither 8 nor 16 bits wide receives the float32 sums themselves.
//
// Along W the sums of a row form one dependency chain; along N, C or H each
// slice adds the previous slice's sums lane by lane, which vectors do four
// lanes at a time with the same additions. The scratch buffers and a float32
// output may start at any byte address.
#include "reorder/cumsum.h"

#include <cstring>

#include "convert/base.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

// y[i] = prev[i] + x[i] for i below n.
template <bool Vec>
void add_slice(const float *prev, const float *x, float *y, uint32_t n) {
  uint32_t i = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    for (; i + 16 <= n; i += 16) {
      const float32x4x4_t a = neon::ld_f32_x4(prev + i), b = neon::ld_f32_x4(x + i);
      neon::st_f32_x4(y + i, float32x4x4_t{{vaddq_f32(a.val[0], b.val[0]), vaddq_f32(a.val[1], b.val[1]),
                                            vaddq_f32(a.val[2], b.val[2]), vaddq_f32(a.val[3], b.val[3])}});
    }
    for (; i + 4 <= n; i += 4) neon::st_f32(y + i, vaddq_f32(neon::ld_f32(prev + i), neon::ld_f32(x + i)));
  }
#endif
  for (; i < n; ++i) store_at<float>(y, i, load_at<float>(prev, i) + load_at<float>(x, i));
}

// Blocks of `block` elements, each summed along slices of `inner` elements.
template <bool Vec>
void scan(const float *a, float *d, uint32_t total, uint32_t inner, uint32_t block) {
  for (uint32_t b = 0; b < total; b += block) {
    const float *x = a + b;
    float *y = d + b;
    if (inner == 1) {
      // One chain of additions; four per turn keep the loop overhead low.
      float acc = load_at<float>(x, 0);
      store_at<float>(y, 0, acc);
      uint32_t i = 1;
      for (; i + 4 <= block; i += 4) {
        const float s0 = acc + load_at<float>(x, i), s1 = s0 + load_at<float>(x, i + 1),
                    s2 = s1 + load_at<float>(x, i + 2);
        acc = s2 + load_at<float>(x, i + 3);
        store_at<float>(y, i, s0);
        store_at<float>(y, i + 1, s1);
        store_at<float>(y, i + 2, s2);
        store_at<float>(y, i + 3, acc);
      }
      for (; i < block; ++i) {
        acc = acc + load_at<float>(x, i);
        store_at<float>(y, i, acc);
      }
      continue;
    }
    std::memcpy(y, x, size_t(inner) * sizeof(float));
    for (uint32_t j = inner; j < block; j += inner) add_slice<Vec>(y + j - inner, x + j, y + j, inner);
  }
}

// Width of a format as CumSum reads it: the low 8 bits of the byte sum.
uint32_t low_width(const _NN_FMT &f) { return uint8_t(fmt_width(&f)); }

// The input formats CumSum converts (or copies): 8/16-bit with sign_bits 0
// or 1, and float32 marked signed.
bool input_served(const _NN_FMT &f) {
  const uint32_t w = low_width(f);
  if (f.sign_bits == 0) return w == 8 || w == 16;
  if (f.sign_bits == 1) return w == 8 || w == 16 || w == 32;
  return false;
}

void to_float(const _NN_FMT &f, const void *in, float *a, int32_t t, float s) {
  const int16_t frac = f.frac_bits;
  const uint32_t w = low_width(f);
  if (f.sign_bits == 0) {
    if (w == 16) uint16tofloat_1d_neon(static_cast<const uint16_t *>(in), a, t, frac, 0, s);
    else uint8tofloat_1d_neon(static_cast<const uint8_t *>(in), a, t, frac, 0, s);
  } else if (w == 16) {
    int16tofloat_1d_neon(static_cast<const int16_t *>(in), a, t, frac, 0, s);
  } else if (w == 8) {
    int8tofloat_1d_neon(static_cast<const int8_t *>(in), a, t, frac, 0, s);
  } else {
    std::memcpy(a, in, size_t(t) * 4);
  }
}

void from_float(const _NN_FMT &f, const float *b, void *out, int32_t t, float s) {
  const int16_t frac = f.frac_bits;
  const bool wide = low_width(f) == 16;
  if (f.sign_bits == 0) {
    if (wide) floattouint16_1d_neon(b, static_cast<uint16_t *>(out), t, frac, 0, s);
    else floattouint8_1d_neon(b, static_cast<uint8_t *>(out), t, frac, 0, s);
  } else if (wide) {
    floattoint16_1d_neon(b, static_cast<int16_t *>(out), t, frac, 0, s);
  } else {
    floattoint8_1d_neon(b, static_cast<int8_t *>(out), t, frac, 0, s);
  }
}

}  // namespace

template <bool Vec>
int cumsum(const _NN_CUMSUM_PARM *p) {
  const uint32_t W = p->in_dim[NN_DIM_W], H = p->in_dim[NN_DIM_H], C = p->in_dim[NN_DIM_C],
                 N = p->in_dim[NN_DIM_N];
  const int32_t rank = cal_dim(uint16_t(N), uint16_t(C), uint16_t(H), uint16_t(W));
  const int32_t a = p->axis < 0 ? p->axis + rank : p->axis;
  const uint64_t total = uint64_t(N) * C * H * W;
  const uint32_t out_w = low_width(p->out_fmt);
  const bool out_fixed = out_w == 8 || out_w == 16;
  // An axis, input or output the scan cannot serve would leave unfilled
  // scratch in the output; 2^30 elements would wrap the 32-bit sizes.
  if (a < 0 || a > 3 || !input_served(p->in_fmt) ||
      (out_fixed && p->out_fmt.sign_bits != 0 && p->out_fmt.sign_bits != 1) || total >= (uint64_t(1) << 30))
    return NN_ERR_UNSUPPORTED;
  if (total == 0) return NN_OK;

  const uint32_t t = uint32_t(total);
  uint64_t cursor = p->work_addr;
  float *A = static_cast<float *>(lurnn_getbuffrom(&cursor, t * 4));
  float *B = static_cast<float *>(lurnn_getbuffrom(&cursor, t * 4));
  to_float(p->in_fmt, reinterpret_cast<const void *>(p->in_addr), A, int32_t(t), scale_value(&p->in_sf));

  const uint32_t inner[4] = {C * H * W, H * W, W, 1};
  const uint32_t block[4] = {t, C * H * W, H * W, W};
  float *D = out_fixed ? B : reinterpret_cast<float *>(p->out_addr);
  scan<Vec>(A, D, t, inner[a], block[a]);
  if (out_fixed) from_float(p->out_fmt, B, reinterpret_cast<void *>(p->out_addr), int32_t(t), scale_value(&p->out_sf));
  return NN_OK;
}

template int cumsum<true>(const _NN_CUMSUM_PARM *);
template int cumsum<false>(const _NN_CUMSUM_PARM *);

}  // namespace lurnn

extern "C" int lurnn_cumsum_process(_NN_CUMSUM_PARM *parm) { return lurnn::cumsum<true>(parm); }
