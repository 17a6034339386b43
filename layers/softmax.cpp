// Float softmax along one axis of an 8-bit, 16-bit or float32 tensor. Each
// batch is converted to float32, every group along the axis is normalised
// with the bit-trick exponential, and the result is converted back.
//
// Results are bit-exact to a fixed order of operations: the group maximum
// (floored at -1e7), the differences clamped at -87, one exponential per
// element, a sum whose order depends on the kernel (column kernels add in
// axis order; row kernels keep four partial sums over blocks of 16 and 4,
// then add the tail), one reciprocal per group and one multiply per element.
#include "layers/softmax.h"

#include <cstdio>
#include <cstring>

#include "convert/access.h"
#include "convert/base.h"
#include "convert/whole.h"
#include "layers/fast_exp.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// The float buffers are carved from a scratch area at any byte address and a
// float32 output may sit at any address, so every element goes through the
// byte-address loads and stores.
namespace lurnn {
namespace {

// Constants by bit pattern: 0xCB189680, 0xC2AE0000.
constexpr float kMaxFloor = -0x1.312dp+23f;  // -1e7
constexpr float kDiffFloor = -0x1.5cp+6f;    // -87

// max(m, x) where a NaN x leaves m (the vector FMAXNM does the same).
inline float max_keep(float m, float x) { return x > m ? x : m; }
// The difference floored at -87; NaN also gives -87, as FMAXNM does.
inline float floor87(float d) { return d > kDiffFloor ? d : kDiffFloor; }
inline float weight(float d) { return fast_exp_scalar(floor87(d)); }

#if defined(__ARM_NEON)
inline float32x4_t weight4(float32x4_t d) { return fast_exp4(vmaxnmq_f32(d, vdupq_n_f32(kDiffFloor))); }
// max_keep lane by lane: a NaN x (quiet or signalling) leaves m. (FMAXNM
// would turn a signalling NaN into a quiet one that wins the next compare.)
inline float32x4_t max_keep4(float32x4_t m, float32x4_t x) { return vbslq_f32(vcgtq_f32(x, m), x, m); }
#endif

float row_max(const float *x, uint32_t n, bool vec) {
  float m = kMaxFloor;
  uint32_t i = 0;
#if defined(__ARM_NEON)
  if (vec && n >= 16) {
    float32x4_t a0 = vdupq_n_f32(kMaxFloor), a1 = a0, a2 = a0, a3 = a0;
    for (; i + 16 <= n; i += 16) {
      float32x4x4_t v = neon::ld_f32_x4(x + i);
      a0 = max_keep4(a0, v.val[0]);
      a1 = max_keep4(a1, v.val[1]);
      a2 = max_keep4(a2, v.val[2]);
      a3 = max_keep4(a3, v.val[3]);
    }
    m = vmaxvq_f32(vmaxq_f32(vmaxq_f32(a0, a1), vmaxq_f32(a2, a3)));  // the lanes hold no NaN
  }
#else
  (void)vec;
#endif
  for (; i < n; ++i) m = max_keep(m, load_at<float>(x, i));
  return m;
}

// One group of n consecutive elements, with the row kernels' sum order.
template <bool Vec>
void row_group(const float *x, float *y, uint32_t n) {
  const float m = row_max(x, n, Vec);
  const uint32_t head = n & ~15u, middle = n & ~3u;
  float p[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint32_t i = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    // The de-interleaving load puts element 4k+j of a block in lane k of
    // vector j, so adding the four vectors in order adds 4k..4k+3 to P_k.
    const float32x4_t vm = vdupq_n_f32(m);
    float32x4_t acc = vdupq_n_f32(0.0f);
    for (; i < head; i += 16) {
      float32x4x4_t v = neon::ld4_f32(x + i);
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) v.val[j] = weight4(vsubq_f32(v.val[j], vm));
      neon::st4_f32(y + i, v);
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) acc = vaddq_f32(acc, v.val[j]);
    }
    for (; i < middle; i += 4) {
      const float32x4_t e = weight4(vsubq_f32(neon::ld_f32(x + i), vm));
      neon::st_f32(y + i, e);
      acc = vaddq_f32(acc, e);
    }
    vst1q_f32(p, acc);
  }
#endif
  for (; i < head; i += 16)
    for (uint32_t k = 0; k < 4; ++k)
      for (uint32_t j = 0; j < 4; ++j) {
        const float e = weight(load_at<float>(x, i + 4 * k + j) - m);
        store_at(y, i + 4 * k + j, e);
        p[k] += e;
      }
  for (; i < middle; i += 4)
    for (uint32_t k = 0; k < 4; ++k) {
      const float e = weight(load_at<float>(x, i + k) - m);
      store_at(y, i + k, e);
      p[k] += e;
    }
  float s = 0.0f;
  s += p[0];
  s += p[1];
  s += p[2];
  s += p[3];
  for (; i < n; ++i) {
    const float e = weight(load_at<float>(x, i) - m);
    store_at(y, i, e);
    s += e;
  }
  const float r = 1.0f / s;
  i = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    const float32x4_t vr = vdupq_n_f32(r);
    for (; i + 16 <= n; i += 16) {
      float32x4x4_t v = neon::ld_f32_x4(y + i);
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) v.val[j] = vmulq_f32(v.val[j], vr);
      neon::st_f32_x4(y + i, v);
    }
    for (; i + 4 <= n; i += 4) neon::st_f32(y + i, vmulq_f32(neon::ld_f32(y + i), vr));
  }
#endif
  for (; i < n; ++i) store_at(y, i, load_at<float>(y, i) * r);
}

#if defined(__ARM_NEON)
// NV adjacent column groups of four at once (NV = 4: sixteen groups); each
// lane keeps its own group's axis-order sum, so the bits match one at a time.
template <int NV>
void column_block(const float *x, uint32_t ss, float *y, uint32_t ds, uint32_t n) {
  float32x4_t m[NV], s[NV];
#pragma GCC unroll 4
  for (int v = 0; v < NV; ++v) {
    m[v] = vdupq_n_f32(kMaxFloor);
    s[v] = vdupq_n_f32(0.0f);
  }
  for (uint32_t i = 0; i < n; ++i)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) m[v] = max_keep4(m[v], neon::ld_f32(x + size_t(i) * ss + 4 * v));
  for (uint32_t i = 0; i < n; ++i)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      const float32x4_t e = weight4(vsubq_f32(neon::ld_f32(x + size_t(i) * ss + 4 * v), m[v]));
      neon::st_f32(y + size_t(i) * ds + 4 * v, e);
      s[v] = vaddq_f32(s[v], e);
    }
#pragma GCC unroll 4
  for (int v = 0; v < NV; ++v) s[v] = vdivq_f32(vdupq_n_f32(1.0f), s[v]);
  for (uint32_t i = 0; i < n; ++i)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      float *q = y + size_t(i) * ds + 4 * v;
      neon::st_f32(q, vmulq_f32(neon::ld_f32(q), s[v]));
    }
}
#endif

// One column group: element i at x[i * ss], y[i * ds].
void column_one(const float *x, uint32_t ss, float *y, uint32_t ds, uint32_t n) {
  float m = kMaxFloor;
  for (uint32_t i = 0; i < n; ++i) m = max_keep(m, load_at<float>(x, size_t(i) * ss));
  float s = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float e = weight(load_at<float>(x, size_t(i) * ss) - m);
    store_at(y, size_t(i) * ds, e);
    s += e;
  }
  const float r = 1.0f / s;
  for (uint32_t i = 0; i < n; ++i) store_at(y, size_t(i) * ds, load_at<float>(y, size_t(i) * ds) * r);
}

// groups adjacent column groups of length n: group g's element i at
// x[g + i * ss] and y[g + i * ds].
template <bool Vec>
void column_groups(const float *x, uint32_t ss, float *y, uint32_t ds, uint32_t groups, uint32_t n) {
  uint32_t g = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    for (; g + 16 <= groups; g += 16) column_block<4>(x + g, ss, y + g, ds, n);
    for (; g + 4 <= groups; g += 4) column_block<1>(x + g, ss, y + g, ds, n);
  }
#endif
  for (; g < groups; ++g) column_one(x + g, ss, y + g, ds, n);
}

// Element offset of index k along a stride given in bytes: the product is
// formed in 32 bits, then divided by the element size.
inline uint32_t elem_offset(uint32_t k, uint32_t byte_stride, uint32_t eb) {
  return eb ? uint32_t(k * byte_stride) / eb : 0;
}
inline uint32_t elem_stride(uint32_t byte_stride, uint32_t eb) { return eb ? byte_stride / eb : 0; }

// Input conversion into the float buffer; false for a format it cannot read.
bool convert_in(const _NN_FMT *f, const void *src, float *dst, int32_t count, float s) {
  if (f->sign_bits == 1 && fmt_width(f) == 32) {
    std::memcpy(dst, src, size_t(int64_t(count)) * 4);
    return true;
  }
  switch (served_type(f)) {
    case NN_ELEM_INT8: int8tofloat_neon(static_cast<const int8_t *>(src), dst, f->frac_bits, count, s); return true;
    case NN_ELEM_UINT8: uint8tofloat_neon(static_cast<const uint8_t *>(src), dst, f->frac_bits, count, s); return true;
    case NN_ELEM_INT16: int16tofloat_neon(static_cast<const int16_t *>(src), dst, f->frac_bits, count, s); return true;
    case NN_ELEM_UINT16: uint16tofloat_neon(static_cast<const uint16_t *>(src), dst, f->frac_bits, count, s); return true;
    default: return false;
  }
}

void convert_out(const _NN_FMT *f, const float *src, void *dst, int32_t count, float s) {
  switch (served_type(f)) {
    case NN_ELEM_INT8: floattoint8_neon(src, static_cast<int8_t *>(dst), f->frac_bits, count, s); break;
    case NN_ELEM_UINT8: floattouint8_neon(src, static_cast<uint8_t *>(dst), f->frac_bits, count, s); break;
    case NN_ELEM_INT16: floattoint16_neon(src, static_cast<int16_t *>(dst), f->frac_bits, count, s); break;
    case NN_ELEM_UINT16: floattouint16_neon(src, static_cast<uint16_t *>(dst), f->frac_bits, count, s); break;
    default: break;  // float32 output: written or placed by the caller
  }
}

// Formats the routine can serve: an 8/16-bit input with sign_bits 0 or 1 or
// a float32 input with sign_bits 1; an 8/16-bit output with sign_bits 0 or
// 1, or a 32-bit (float32) output. Anything else would compute from an
// unwritten buffer or write float32 into elements of another size.
bool formats_served(const _NN_IO_PARM &io) {
  const _NN_FMT &in = io.in_fmt, &out = io.out_fmt;
  const bool in_ok = served_type(&in) != NN_ELEM_INVALID || (in.sign_bits == 1 && fmt_width(&in) == 32);
  const bool out_ok = softmax_out_is_fixed(&out) ? served_type(&out) != NN_ELEM_INVALID : fmt_width(&out) == 32;
  return in_ok && out_ok;
}

// The converters move a batch as C x H x W contiguous elements and the
// kernels address the float buffers through the strides, so the input and an
// 8/16-bit output must be dense: line stride W elements when H > 1, channel
// stride H x W elements when C > 1 (a stride whose dim is 1 is never
// stepped). The column kernel also takes its column count from the line
// stride, so it needs that one whatever H is. A gapped tensor would otherwise
// be read or written as if it were dense.
bool dense(uint32_t line, uint32_t ch, const uint16_t *dim, uint32_t eb, bool need_line) {
  const uint64_t w = dim[NN_DIM_W], h = dim[NN_DIM_H], c = dim[NN_DIM_C];
  return ((h <= 1 && !need_line) || line == w * eb) && (c <= 1 || ch == h * w * eb);
}

}  // namespace

uint32_t softmax_elem_bytes(const _NN_FMT *f) { return uint32_t(fmt_width(f) / 8); }

// 8/16-bit outputs are converted from the output float buffer; every other
// width is float32.
bool softmax_out_is_fixed(const _NN_FMT *f) {
  const int32_t w = fmt_width(f);
  return w == 8 || w == 16;
}

bool softmax_out_in_place(const _NN_IO_PARM &io) {
  return dense(io.out_line_stride, io.out_ch_stride, io.in_dim, 4, false);
}

void softmax_place(const float *src, void *dst, const _NN_IO_PARM &io) {
  const uint32_t w = io.in_dim[NN_DIM_W], h = io.in_dim[NN_DIM_H], c = io.in_dim[NN_DIM_C];
  uint8_t *out = static_cast<uint8_t *>(dst);
  for (uint32_t k = 0; k < c; ++k)
    for (uint32_t r = 0; r < h; ++r)
      std::memcpy(out + uint64_t(k) * io.out_ch_stride + uint64_t(r) * io.out_line_stride,
                  src + (size_t(k) * h + r) * w, size_t(w) * 4);
}

SoftmaxKernel softmax_pick_kernel(int8_t axis, const uint16_t *dim) {
  const uint32_t w = dim[NN_DIM_W], h = dim[NN_DIM_H], c = dim[NN_DIM_C];
  // 32-bit products of the u16 dims compared as signed integers.
  const int32_t hw = int32_t(h * w), cw = int32_t(c * w), ch = int32_t(c * h);
  switch (axis) {
    case 1: return hw > 1 ? SoftmaxKernel::Axis1 : SoftmaxKernel::Whole;
    case 2: return cw <= 1 ? SoftmaxKernel::Whole : (w != 1 ? SoftmaxKernel::Axis2 : SoftmaxKernel::Axis3);
    case 3: return ch > 1 ? SoftmaxKernel::Axis3 : SoftmaxKernel::Whole;
    default: return axis < 0 ? SoftmaxKernel::Whole : SoftmaxKernel::Bad;
  }
}

int softmax_check_batch(const _NN_IO_PARM &io, SoftmaxKernel k) {
  if (softmax_count(io) * 4 > UINT32_MAX) return NN_ERR_PARAM;  // float buffers sized in 32 bits
  if (!formats_served(io)) return NN_ERR_UNSUPPORTED;
  const bool line = k == SoftmaxKernel::Axis2;
  if (!dense(io.in_line_stride, io.in_ch_stride, io.in_dim, softmax_elem_bytes(&io.in_fmt), line))
    return NN_ERR_UNSUPPORTED;
  if (softmax_out_is_fixed(&io.out_fmt) &&
      !dense(io.out_line_stride, io.out_ch_stride, io.in_dim, softmax_elem_bytes(&io.out_fmt), line))
    return NN_ERR_UNSUPPORTED;
  return NN_OK;
}

template <bool Vec>
void softmax_axis1(uint16_t w, uint16_t h, uint16_t c, uint32_t in_ch_stride, uint32_t out_ch_stride,
                   const float *src, float *dst, uint32_t ieb, uint32_t oeb) {
  if (c == 0) return;
  const uint32_t positions = uint32_t(uint32_t(w) * h * c) / c;
  column_groups<Vec>(src, elem_stride(in_ch_stride, ieb), dst, elem_stride(out_ch_stride, oeb), positions, c);
}

template <bool Vec, typename Parm>
void softmax_axis2(const float *src, float *dst, const Parm *p, uint32_t ieb, uint32_t oeb) {
  const _NN_IO_PARM &io = p->io;
  const uint32_t cols = elem_stride(io.in_line_stride, ieb);
  const uint32_t ss = elem_stride(io.in_line_stride, ieb), ds = elem_stride(io.out_line_stride, oeb);
  for (uint32_t c = 0; c < io.in_dim[NN_DIM_C]; ++c)
    column_groups<Vec>(src + elem_offset(c, io.in_ch_stride, ieb), ss, dst + elem_offset(c, io.out_ch_stride, oeb),
                       ds, cols, io.in_dim[NN_DIM_H]);
}

template <bool Vec, typename Parm>
void softmax_axis3(const float *src, float *dst, const Parm *p, uint32_t ieb, uint32_t oeb) {
  const _NN_IO_PARM &io = p->io;
  const bool along_h = p->axis == 2;  // used for axis 2 only with W = 1
  const uint32_t rows = along_h ? io.in_dim[NN_DIM_W] : io.in_dim[NN_DIM_H];
  const uint32_t len = along_h ? io.in_dim[NN_DIM_H] : io.in_dim[NN_DIM_W];
  for (uint32_t c = 0; c < io.in_dim[NN_DIM_C]; ++c)
    for (uint32_t r = 0; r < rows; ++r)
      row_group<Vec>(src + elem_offset(c, io.in_ch_stride, ieb) + elem_offset(r, io.in_line_stride, ieb),
                     dst + elem_offset(c, io.out_ch_stride, oeb) + elem_offset(r, io.out_line_stride, oeb), len);
}

template <bool Vec, typename Parm>
void softmax_whole(const float *src, float *dst, const Parm *p) {
  const _NN_IO_PARM &io = p->io;
  row_group<Vec>(src, dst, uint32_t(uint32_t(io.in_dim[NN_DIM_C]) * io.in_dim[NN_DIM_H] * io.in_dim[NN_DIM_W]));
}

template <bool Vec>
void softmax_rows(const float *src, float *dst, uint32_t groups, uint32_t len) {
  for (uint32_t g = 0; g < groups; ++g) row_group<Vec>(src + size_t(g) * len, dst + size_t(g) * len, len);
}

#define LURNN_SOFTMAX_RECORD_KERNELS(Vec, Parm)                                                     \
  template void softmax_axis2<Vec, Parm>(const float *, float *, const Parm *, uint32_t, uint32_t); \
  template void softmax_axis3<Vec, Parm>(const float *, float *, const Parm *, uint32_t, uint32_t); \
  template void softmax_whole<Vec, Parm>(const float *, float *, const Parm *);
#define LURNN_SOFTMAX_KERNELS(Vec)                                                                    \
  template void softmax_axis1<Vec>(uint16_t, uint16_t, uint16_t, uint32_t, uint32_t, const float *,    \
                                   float *, uint32_t, uint32_t);                                      \
  template void softmax_rows<Vec>(const float *, float *, uint32_t, uint32_t);                        \
  LURNN_SOFTMAX_RECORD_KERNELS(Vec, _NN_SOFTMAX_PARM)                                                 \
  LURNN_SOFTMAX_RECORD_KERNELS(Vec, _NN_SOFTMAX_ASYM_PARM)
LURNN_SOFTMAX_KERNELS(true)
LURNN_SOFTMAX_KERNELS(false)
#undef LURNN_SOFTMAX_KERNELS
#undef LURNN_SOFTMAX_RECORD_KERNELS

void softmax_in(const _NN_SOFTMAX_PARM &p, const void *src, float *dst, int32_t count, float s) {
  convert_in(&p.io.in_fmt, src, dst, count, s);
}
void softmax_out(const _NN_SOFTMAX_PARM &p, const float *src, void *dst, int32_t count, float s) {
  convert_out(&p.io.out_fmt, src, dst, count, s);
}

template <typename Parm>
int softmax_batch(const Parm *parm, uint64_t in_addr, uint64_t out_addr, const char *entry) {
  const _NN_IO_PARM &io = parm->io;
  const SoftmaxKernel k = softmax_pick_kernel(parm->axis, io.in_dim);
  if (k == SoftmaxKernel::Bad) {
    printf("\e[1;31mERR:%s() Softmax cpu Layer is not support axis = 0 or axis > 3, please convert "
           "dimensions.\r\n\e[0m",
           entry);
    return NN_ERR_UNSUPPORTED;
  }
  if (softmax_count(io) == 0) return NN_OK;  // nothing to convert or write
  const int rc = softmax_check_batch(io, k);
  if (rc != NN_OK) return rc;

  const float s_in = scale_value(&io.in_sf), s_out = scale_value(&io.out_sf);
  const uint16_t w = io.in_dim[NN_DIM_W], h = io.in_dim[NN_DIM_H], c = io.in_dim[NN_DIM_C];
  const uint32_t count = uint32_t(c) * h * w;
  uint64_t cursor = io.work_addr;
  float *fin = static_cast<float *>(lurnn_getbuffrom(&cursor, count * 4));
  float *fout = static_cast<float *>(lurnn_getbuffrom(&cursor, count * 4));
  void *out = reinterpret_cast<void *>(out_addr);
  softmax_in(*parm, reinterpret_cast<const void *>(in_addr), fin, int32_t(count), s_in);

  const Parm *rec = parm;
  Parm dense_rec;
  float *dst = softmax_target(rec, dense_rec, out, fout);
  const uint32_t ieb = softmax_elem_bytes(&io.in_fmt), oeb = softmax_elem_bytes(&io.out_fmt);
  switch (k) {
    case SoftmaxKernel::Axis1: softmax_axis1<true>(w, h, c, io.in_ch_stride, rec->io.out_ch_stride, fin, dst, ieb, oeb); break;
    case SoftmaxKernel::Axis2: softmax_axis2<true>(fin, dst, rec, ieb, oeb); break;
    case SoftmaxKernel::Axis3: softmax_axis3<true>(fin, dst, rec, ieb, oeb); break;
    default: softmax_whole<true>(fin, dst, rec); break;
  }
  if (softmax_out_is_fixed(&io.out_fmt)) softmax_out(*parm, fout, out, int32_t(count), s_out);
  else if (rec != parm) softmax_place(fout, out, io);
  return NN_OK;
}
template int softmax_batch(const _NN_SOFTMAX_PARM *, uint64_t, uint64_t, const char *);
template int softmax_batch(const _NN_SOFTMAX_ASYM_PARM *, uint64_t, uint64_t, const char *);

}  // namespace lurnn

using namespace lurnn;

extern "C" float fast_exp(float x) { return fast_exp_scalar(x); }

// Kept local: the other kernels are exported, this one is not.
static void lurnn_softmax_axis1_4vec(uint16_t w, uint16_t h, uint16_t c, uint32_t in_ch_stride,
                                     uint32_t out_ch_stride, const float *src, float *dst, uint32_t ieb,
                                     uint32_t oeb) {
  softmax_axis1<true>(w, h, c, in_ch_stride, out_ch_stride, src, dst, ieb, oeb);
}

LURNN_SOFTMAX_ENTRIES(softmax, _NN_SOFTMAX_PARM)

extern "C" int lurnn_softmax_process(_NN_SOFTMAX_PARM *parm) {
  const uint32_t n = parm->io.in_dim[NN_DIM_N];
  int rc = NN_OK;
  uint32_t in_off = 0, out_off = 0;  // 32-bit offsets, wrapping as the record's strides do
  for (uint32_t b = 0; b < n; ++b) {
    rc = lurnn_softmax_process_one_batch(parm, parm->io.in_addr + in_off, parm->io.out_addr + out_off);
    in_off += parm->io.in_batch_stride;
    out_off += parm->io.out_batch_stride;
  }
  return rc;
}

// First batch only; element counts from the batch strides; axis 0 accepted
// (groups of N consecutive elements). No message.
extern "C" int lurnn_softmax_process_0(_NN_SOFTMAX_PARM *parm) {
  const _NN_IO_PARM &io = parm->io;
  const uint32_t ieb = softmax_elem_bytes(&io.in_fmt), oeb = softmax_elem_bytes(&io.out_fmt);
  const uint32_t n_in = elem_stride(io.in_batch_stride, ieb), n_out = elem_stride(io.out_batch_stride, oeb);
  const uint32_t w = io.in_dim[NN_DIM_W], h = io.in_dim[NN_DIM_H], c = io.in_dim[NN_DIM_C];
  const uint64_t count = uint64_t(c) * h * w;
  const bool axis1 = parm->axis == 1 && int32_t(h * w) > 1;

  if (count == 0) return NN_OK;  // no group: nothing to write
  if (!formats_served(io)) return NN_ERR_UNSUPPORTED;
  // The groups must lie inside both element counts, and the buffers sizes
  // must be expressible in 32 bits.
  if (uint64_t(n_in) * 4 > UINT32_MAX || uint64_t(n_out) * 4 > UINT32_MAX || count > n_in || count > n_out)
    return NN_ERR_PARAM;
  if (axis1 && (!dense(io.in_line_stride, io.in_ch_stride, io.in_dim, ieb, false) ||
                (softmax_out_is_fixed(&io.out_fmt) &&
                 !dense(io.out_line_stride, io.out_ch_stride, io.in_dim, oeb, false))))
    return NN_ERR_UNSUPPORTED;
  // A float32 output of the channel groups is written at its strides; its
  // last element slot must end inside the batch stride as well.
  if (axis1 && !softmax_out_is_fixed(&io.out_fmt) &&
      uint64_t(c - 1) * io.out_ch_stride + uint64_t(h - 1) * io.out_line_stride + uint64_t(w) * 4 >
          io.out_batch_stride)
    return NN_ERR_PARAM;

  const float s_in = scale_value(&io.in_sf), s_out = scale_value(&io.out_sf);
  uint64_t cursor = io.work_addr;
  float *fin = static_cast<float *>(lurnn_getbuffrom(&cursor, n_in * 4));
  float *fout = static_cast<float *>(lurnn_getbuffrom(&cursor, n_out * 4));
  void *out = reinterpret_cast<void *>(io.out_addr);
  convert_in(&io.in_fmt, reinterpret_cast<const void *>(io.in_addr), fin, int32_t(n_in), s_in);
  const bool fixed_out = softmax_out_is_fixed(&io.out_fmt);
  float *dst = fixed_out ? fout : static_cast<float *>(out);
  if (axis1) {
    const _NN_SOFTMAX_PARM *rec = parm;
    _NN_SOFTMAX_PARM dense_rec;
    dst = softmax_target(rec, dense_rec, out, fout);
    lurnn_softmax_axis1_4vec(uint16_t(w), uint16_t(h), uint16_t(c), io.in_ch_stride, rec->io.out_ch_stride, fin,
                             dst, ieb, oeb);
    if (rec != parm) softmax_place(fout, out, io);
  } else {
    uint32_t len;
    switch (parm->axis) {
      case 0: len = io.in_dim[NN_DIM_N]; break;
      case 1: len = c; break;
      case 2: len = h; break;
      case 3: len = w; break;
      default: len = 1; break;
    }
    if (len != 0) softmax_rows<true>(fin, dst, uint32_t(count) / len, len);
  }
  // Only the count elements the groups wrote are converted: the rest of the
  // output float buffer was never written.
  if (fixed_out) convert_out(&io.out_fmt, fout, out, int32_t(count), s_out);
  return NN_OK;
}

extern "C" int lurnn_pem_softmax_process(void *) { return NN_OK; }
