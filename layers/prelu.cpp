// PReLU on the raw integers of signed 8-bit or 16-bit data: a non-negative
// element passes, a negative one is multiplied by its channel's int8 slope,
// shifted right (toward minus infinity) and saturated. No scale enters; the
// output has the input's format. Tensors may start at any byte address, so
// 16-bit elements go through the element-access helpers.
//
// The vector path takes min(x, 0) and max(x, 0) per lane, widens
// min(x, 0) * slope (16-bit lanes for int8 data, 32-bit lanes for int16),
// shifts, narrows with saturation and adds max(x, 0): the same value as the
// element rule for every shift in 0..31, so blocks and remainder agree.
#include "layers/prelu.h"

#include <algorithm>
#include <cstdio>

#include "convert/base.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

// max(x, 0) + sat((min(x, 0) * slope) >> k), k within 0..31; without
// branches, so that compilers for other hosts can vectorise it. The product
// fits in 23 bits; >> on a negative value is arithmetic (GCC defines it so).
template <typename T>
inline T prelu_one(T x, int32_t slope, unsigned k) {
  const int32_t q = (std::min<int32_t>(x, 0) * slope) >> k;
  return T(std::max<int32_t>(x, 0) + std::min<int32_t>(std::max<int32_t>(q, Range<T>::lo), Range<T>::hi));
}

#if defined(__ARM_NEON)
// One vector of elements; vs holds the slope in every lane, vk the negated
// shift count (a negative count shifts right, arithmetically).
inline void prelu_vec(const int8_t *s, int8_t *d, int8x16_t vs, int16x8_t vk) {
  const int8x16_t x = vld1q_s8(s), zero = vdupq_n_s8(0);
  const int8x16_t neg = vminq_s8(x, zero);
  const int16x8_t lo = vshlq_s16(vmull_s8(vget_low_s8(neg), vget_low_s8(vs)), vk);
  const int16x8_t hi = vshlq_s16(vmull_high_s8(neg, vs), vk);
  vst1q_s8(d, vaddq_s8(vmaxq_s8(x, zero), vqmovn_high_s16(vqmovn_s16(lo), hi)));
}
inline void prelu_vec(const int16_t *s, int16_t *d, int16x8_t vs, int32x4_t vk) {
  const int16x8_t x = neon::ld_s16(s), zero = vdupq_n_s16(0);
  const int16x8_t neg = vminq_s16(x, zero);
  const int32x4_t lo = vshlq_s32(vmull_s16(vget_low_s16(neg), vget_low_s16(vs)), vk);
  const int32x4_t hi = vshlq_s32(vmull_high_s16(neg, vs), vk);
  neon::st_s16(d, vaddq_s16(vmaxq_s16(x, zero), vqmovn_high_s32(vqmovn_s32(lo), hi)));
}

template <typename T>
struct PreluLanes;
template <>
struct PreluLanes<int8_t> {
  static constexpr uint64_t n = 16;
  static int8x16_t slope(int8_t s) { return vdupq_n_s8(s); }
  static int16x8_t shift(unsigned k) { return vdupq_n_s16(int16_t(-int(k))); }
};
template <>
struct PreluLanes<int16_t> {
  static constexpr uint64_t n = 8;
  static int16x8_t slope(int8_t s) { return vdupq_n_s16(s); }
  static int32x4_t shift(unsigned k) { return vdupq_n_s32(-int32_t(k)); }
};
#endif

}  // namespace

template <typename T, bool Vec>
void prelu_run(const T *src, T *dst, int8_t slope, uint64_t count, unsigned shift) {
  uint64_t i = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    using L = PreluLanes<T>;
    const auto vs = L::slope(slope);
    const auto vk = L::shift(shift);
    // Four vectors per turn (64 int8 or 32 int16 elements), then single ones.
    for (; i + 4 * L::n <= count; i += 4 * L::n) {
      prelu_vec(src + i, dst + i, vs, vk);
      prelu_vec(src + i + L::n, dst + i + L::n, vs, vk);
      prelu_vec(src + i + 2 * L::n, dst + i + 2 * L::n, vs, vk);
      prelu_vec(src + i + 3 * L::n, dst + i + 3 * L::n, vs, vk);
    }
    for (; i + L::n <= count; i += L::n) prelu_vec(src + i, dst + i, vs, vk);
  }
#endif
  for (; i < count; ++i) store_at(dst, i, prelu_one(load_at<T>(src, i), slope, shift));
}

template <typename T, bool Vec>
void prelu_indexed(const T *in, const int8_t *slopes, T *out, uint32_t channels, unsigned shift, int32_t count,
                   int32_t plane, uint32_t group) {
  // The slope index is constant over each run of |plane| elements starting
  // at a multiple of |plane| (over the whole count when plane is 0), so each
  // run goes through the one-slope kernel.
  const int64_t run = plane == 0 ? int64_t(count) : (plane < 0 ? -int64_t(plane) : int64_t(plane));
  for (int64_t i = 0; i < count;) {
    const int32_t q = plane == 0 ? 0 : int32_t(i) / plane;  // i >= 0: no overflow
    uint32_t index = uint32_t(q);
    if (channels != 0) index %= channels;
    index = group != 0 ? index / group : 0;
    const int64_t end = std::min<int64_t>(count, (i / run + 1) * run);
    prelu_run<T, Vec>(in + i, out + i, slopes[int32_t(index)], uint64_t(end - i), shift);
    i = end;
  }
}

template void prelu_run<int8_t, false>(const int8_t *, int8_t *, int8_t, uint64_t, unsigned);
template void prelu_run<int16_t, false>(const int16_t *, int16_t *, int8_t, uint64_t, unsigned);
template void prelu_indexed<int8_t, false>(const int8_t *, const int8_t *, int8_t *, uint32_t, unsigned, int32_t,
                                           int32_t, uint32_t);
template void prelu_indexed<int16_t, false>(const int16_t *, const int8_t *, int16_t *, uint32_t, unsigned,
                                            int32_t, int32_t, uint32_t);

namespace {

template <typename T>
int one_slope_worker(const T *src, T *dst, int8_t slope, int32_t count, int8_t shift) {
  if (count <= 0) return NN_OK;
  if (!prelu_shift_ok(shift)) return NN_ERR_PARAM;
  prelu_run<T, true>(src, dst, slope, uint64_t(count), unsigned(shift));
  return NN_OK;
}

template <typename T>
int indexed_worker(const T *in, const int8_t *slopes, T *out, uint32_t channels, int8_t shift, int32_t count,
                   int32_t plane, uint32_t group) {
  if (count <= 0) return NN_OK;
  if (!prelu_shift_ok(shift)) return NN_ERR_PARAM;
  prelu_indexed<T, true>(in, slopes, out, channels, unsigned(shift), count, plane, group);
  return NN_OK;
}

// Channel c is the dense plane at element offset c * plane of input and
// output (offsets formed in 64 bits) and takes slope c.
template <typename T>
void prelu_planes(const _NN_PRELU_PARM *p, uint64_t plane) {
  const T *in = reinterpret_cast<const T *>(p->in_addr);
  T *out = reinterpret_cast<T *>(p->out_addr);
  const int8_t *slope = reinterpret_cast<const int8_t *>(p->slope_addr);
  for (uint64_t c = 0; c < p->channels; ++c)
    prelu_run<T, true>(in + c * plane, out + c * plane, slope[c], plane, unsigned(p->slope_shift));
}

}  // namespace
}  // namespace lurnn

using namespace lurnn;

extern "C" int lurnn_prelu_neon_func_int8(const int8_t *src, int8_t *dst, int8_t slope, int32_t count,
                                          int8_t shift) {
  return one_slope_worker(src, dst, slope, count, shift);
}

extern "C" int lurnn_prelu_neon_func_int16(const int16_t *src, int16_t *dst, int8_t slope, int32_t count,
                                           int8_t shift) {
  return one_slope_worker(src, dst, slope, count, shift);
}

extern "C" int lurnn_prelu_c_func_int8(const int8_t *in, const int8_t *slopes, int8_t *out, uint32_t channels,
                                       int8_t shift, int32_t count, int32_t plane, uint32_t group) {
  return indexed_worker(in, slopes, out, channels, shift, count, plane, group);
}

extern "C" int lurnn_prelu_c_func_int16(const int16_t *in, const int8_t *slopes, int16_t *out,
                                        uint32_t channels, int8_t shift, int32_t count, int32_t plane,
                                        uint32_t group) {
  return indexed_worker(in, slopes, out, channels, shift, count, plane, group);
}

extern "C" int lurnn_prelu_process(const _NN_PRELU_PARM *parm) {
  if (parm->height == 0 || parm->width == 0 || parm->channels == 0 || parm->num == 0) {
    printf("\033[1;31mERR:%s() shape should be positive, but input is %dx%dx%dx%d(num x channels x height x "
           "width)\r\n\033[0m",
           "lurnn_prelu_checkparm", int32_t(parm->num), int32_t(parm->channels), int32_t(parm->height),
           int32_t(parm->width));
    return NN_ERR_PARAM;
  }
  const int32_t bits = fmt_width(&parm->in_fmt);
  if (bits != 8 && bits != 16) return NN_ERR_UNSUPPORTED;
  // The workers count a plane in signed 32 bits; the shift rule holds for
  // 0..31 only.
  const uint64_t plane = uint64_t(parm->width) * parm->height;
  if (plane > uint64_t(INT32_MAX) || !prelu_shift_ok(parm->slope_shift)) return NN_ERR_PARAM;
  if (bits == 8)
    prelu_planes<int8_t>(parm, plane);
  else
    prelu_planes<int16_t>(parm, plane);
  return NN_OK;
}
