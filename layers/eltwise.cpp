// Eltwise: the element-wise product or weighted sum of two tensors of one
// shape, in float32, one channel plane at a time so that the scratch area
// holds only three planes. The plane kernel is chosen once per call.
// Strides are byte counts, so planes, rows and the scratch planes may start
// at any byte address: floats go through the element-access helpers.
#include "layers/eltwise.h"

#include <cstdio>

#include "convert/base.h"
#include "layers/lanes.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

// The combinations: the product, and the weighted sum with the multiplication
// by a coefficient of exactly 1.0 left out (it cannot change a value).
enum class Combine { Prod, Sum, SumA1, SumB1, Sum11 };

template <Combine K>
inline float combine(float a, float b, float ca, float cb) {
  switch (K) {
    case Combine::Prod: return a * b;
    case Combine::Sum: return ca * a + cb * b;
    case Combine::SumA1: return a + cb * b;
    case Combine::SumB1: return ca * a + b;
    default: return a + b;
  }
}

#if defined(__ARM_NEON)
template <Combine K>
inline float32x4_t combine4(float32x4_t a, float32x4_t b, float32x4_t ca, float32x4_t cb) {
  switch (K) {
    case Combine::Prod: return vmulq_f32(a, b);
    case Combine::Sum: return vaddq_f32(vmulq_f32(ca, a), vmulq_f32(cb, b));
    case Combine::SumA1: return vaddq_f32(a, vmulq_f32(cb, b));
    case Combine::SumB1: return vaddq_f32(vmulq_f32(ca, a), b);
    default: return vaddq_f32(a, b);
  }
}
#endif

// Row r of a plane: operands and output may sit at any byte address, so
// their elements are read and written through the element-access helpers.
inline const float *row(const float *p, uint32_t r, uint32_t stride) { return byte_offset(p, size_t(r) * stride); }
inline float *row(float *p, uint32_t r, uint32_t stride) { return byte_offset(p, size_t(r) * stride); }

template <bool Vec, Combine K>
int plane(const _NN_ELTWISE_PARM *p, const float *a, const float *b, float *y, uint32_t as, uint32_t bs,
          uint32_t ys) {
  const uint32_t w = p->in_dim[NN_DIM_W], h = p->in_dim[NN_DIM_H];
  const float ca = p->coeff_a, cb = p->coeff_b;
#if defined(__ARM_NEON)
  const float32x4_t vca = vdupq_n_f32(ca), vcb = vdupq_n_f32(cb);
#endif
  for (uint32_t r = 0; r < h; ++r) {
    const float *ar = row(a, r, as), *br = row(b, r, bs);
    float *yr = row(y, r, ys);
    lanes<Vec, true>(
        w,
        [&](size_t i) {
#if defined(__ARM_NEON)
          neon::st_f32(yr + i, combine4<K>(neon::ld_f32(ar + i), neon::ld_f32(br + i), vca, vcb));
#else
          (void)i;
#endif
        },
        [&](size_t i) { store_at(yr, i, combine<K>(load_at<float>(ar, i), load_at<float>(br, i), ca, cb)); });
  }
  return NN_OK;
}

// Formats Eltwise reads and writes: those the dispatchers serve, and any
// 32-bit format (float32 in place).
inline bool eltwise_format(const _NN_FMT *f) {
  return lurnn_get_fmt_type(f) == NN_ELEM_32BIT || served_type(f) != NN_ELEM_INVALID;
}

// One operand's view of plane (n, c): the tensor's own plane for float32,
// else the scratch buffer it is converted into (rows W floats apart).
struct Operand {
  uint64_t addr;
  uint32_t line, ch, batch;
  const _NN_FMT *fmt;
  const _NN_SF *sf;
  float *buf;
  bool in_place;
  uint32_t row_stride;

  Operand(uint64_t a, uint32_t l, uint32_t c, uint32_t b, const _NN_FMT *f, const _NN_SF *s, float *scratch,
          uint32_t w)
      : addr(a), line(l), ch(c), batch(b), fmt(f), sf(s), buf(scratch),
        in_place(lurnn_get_fmt_type(f) == NN_ELEM_32BIT), row_stride(in_place ? l : w * 4) {}
  void *plane_at(uint32_t n, uint32_t c) const {
    return reinterpret_cast<void *>(addr + uint64_t(n) * batch + uint64_t(c) * ch);
  }
  float *floats(void *plane) const { return in_place ? static_cast<float *>(plane) : buf; }
};

}  // namespace

template <bool Vec>
int eltwise_prod(const _NN_ELTWISE_PARM *p, const float *a, const float *b, float *y, uint32_t as, uint32_t bs,
                 uint32_t ys) {
  return plane<Vec, Combine::Prod>(p, a, b, y, as, bs, ys);
}

template <bool Vec>
int eltwise_sum(const _NN_ELTWISE_PARM *p, const float *a, const float *b, float *y, uint32_t as, uint32_t bs,
                uint32_t ys) {
  const bool a1 = p->coeff_a == 1.0f, b1 = p->coeff_b == 1.0f;
  if (a1 && b1) return plane<Vec, Combine::Sum11>(p, a, b, y, as, bs, ys);
  if (a1) return plane<Vec, Combine::SumA1>(p, a, b, y, as, bs, ys);
  if (b1) return plane<Vec, Combine::SumB1>(p, a, b, y, as, bs, ys);
  return plane<Vec, Combine::Sum>(p, a, b, y, as, bs, ys);
}

#define LURNN_ELTWISE_KERNEL(name, Vec)                                                                     \
  template int name<Vec>(const _NN_ELTWISE_PARM *, const float *, const float *, float *, uint32_t, uint32_t, \
                         uint32_t);
LURNN_ELTWISE_KERNEL(eltwise_prod, false)
LURNN_ELTWISE_KERNEL(eltwise_prod, true)
LURNN_ELTWISE_KERNEL(eltwise_sum, false)
LURNN_ELTWISE_KERNEL(eltwise_sum, true)
#undef LURNN_ELTWISE_KERNEL

}  // namespace lurnn

using namespace lurnn;

using EltwiseKernel = int (*)(const _NN_ELTWISE_PARM *, const float *, const float *, float *, uint32_t, uint32_t,
                              uint32_t);
static int lurnn_eltwise_prod_neon_func(const _NN_ELTWISE_PARM *p, const float *a, const float *b, float *y,
                                        uint32_t as, uint32_t bs, uint32_t ys) {
  return eltwise_prod<true>(p, a, b, y, as, bs, ys);
}
static int lurnn_eltwise_sum_neon_func(const _NN_ELTWISE_PARM *p, const float *a, const float *b, float *y,
                                       uint32_t as, uint32_t bs, uint32_t ys) {
  return eltwise_sum<true>(p, a, b, y, as, bs, ys);
}

extern "C" int lurnn_eltwise_process(_NN_ELTWISE_PARM *parm) {
  const uint32_t w = parm->in_dim[NN_DIM_W], h = parm->in_dim[NN_DIM_H], c = parm->in_dim[NN_DIM_C];
  const uint32_t n = parm->in_dim[NN_DIM_N];
  const uint64_t plane_bytes = uint64_t(w) * h * 4;
  if (plane_bytes > UINT32_MAX) return NN_ERR_PARAM;  // the float planes are sized in 32 bits
  EltwiseKernel kernel = lurnn_eltwise_prod_neon_func;
  if (parm->operation != ELTWISE_PROD) {
    if (parm->operation != ELTWISE_SUM)
      printf("\e[1;31mERR:%s() Eltwise layer: unsupported operation %d!\n\e[0m", "lurnn_eltwise_process",
             int(parm->operation));
    kernel = lurnn_eltwise_sum_neon_func;
  }
  if (!eltwise_format(&parm->a_fmt) || !eltwise_format(&parm->b_fmt) || !eltwise_format(&parm->out_fmt))
    return NN_ERR_UNSUPPORTED;

  uint64_t cursor = parm->work_addr;
  float *fa = static_cast<float *>(lurnn_getbuffrom(&cursor, uint32_t(plane_bytes)));
  float *fb = static_cast<float *>(lurnn_getbuffrom(&cursor, uint32_t(plane_bytes)));
  float *fy = static_cast<float *>(lurnn_getbuffrom(&cursor, uint32_t(plane_bytes)));
  const Operand a(parm->a_addr, parm->a_line_stride, parm->a_ch_stride, parm->a_batch_stride, &parm->a_fmt,
                  &parm->a_sf, fa, w);
  const Operand b(parm->b_addr, parm->b_line_stride, parm->b_ch_stride, parm->b_batch_stride, &parm->b_fmt,
                  &parm->b_sf, fb, w);
  const Operand y(parm->out_addr, parm->out_line_stride, parm->out_ch_stride, parm->out_batch_stride,
                  &parm->out_fmt, &parm->out_sf, fy, w);
  const int32_t count = int32_t(w * h);
  int rc = NN_OK;
  for (uint32_t bn = 0; bn < n; ++bn)
    for (uint32_t ch = 0; ch < c; ++ch) {
      void *pa = a.plane_at(bn, ch), *pb = b.plane_at(bn, ch), *py = y.plane_at(bn, ch);
      if (!a.in_place) lurnn_fixtofloat_neon(pa, fa, count, a.fmt, a.sf);
      if (!b.in_place) lurnn_fixtofloat_neon(pb, fb, count, b.fmt, b.sf);
      rc = kernel(parm, a.floats(pa), b.floats(pb), y.floats(py), a.row_stride, b.row_stride, y.row_stride);
      if (!y.in_place) lurnn_floattofix_neon(fy, py, count, y.fmt, y.sf);
    }
  return rc;
}
