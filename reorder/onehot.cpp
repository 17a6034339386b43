// OneHot: every index of an (N, C, H) tensor becomes a run of depth output
// elements along a new dim inserted at axis, the on value at the position the
// index names and the off value elsewhere. Indices may be fractional and
// negative (counted back from depth); the two values are re-formatted into
// the output's format once per call.
#include <cstdio>
#include <cstring>

#include "convert/base.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

// The 16-bit position counter of the loop nest bounds the run length.
constexpr int32_t kMaxDepth = 65535;

// Output byte steps of the three index dims and of the depth dim.
struct Steps {
  uint64_t n, c, h, d;
};

Steps output_steps(const _NN_ONEHOT_PARM *p, uint32_t e) {
  const uint64_t ob = p->out_batch_stride, oc = p->out_ch_stride, ol = p->out_line_stride;
  switch (p->axis) {
    case 0: return {oc, ol, e, ob};
    case 1: return {ob, ol, e, oc};
    case 2: return {ob, oc, e, ol};
    default: return {ob, oc, ol, e};
  }
}

// count elements equal to v, dense from dst.
template <typename T>
void fill(uint8_t *dst, T v, uint32_t count) {
  uint32_t i = 0;
#if defined(__ARM_NEON)
  if (sizeof(T) == 2) {
    const uint16x8_t vv = vdupq_n_u16(uint16_t(v));
    for (; i + 8 <= count; i += 8) vst1q_u8(dst + 2 * i, vreinterpretq_u8_u16(vv));
  } else {
    const uint8x16_t vv = vdupq_n_u8(uint8_t(v));
    for (; i + 16 <= count; i += 16) vst1q_u8(dst + i, vv);
  }
#endif
  for (; i < count; ++i) store_at<T>(dst, i, v);
}

// Position of the on value in a run: the index converted to float by the
// fixed-point converter (its format and scale), negative ones counted back
// from depth, truncated toward zero and saturated.
int32_t hot_position(const _NN_ONEHOT_PARM *p, const uint8_t *index) {
  float f = 0.0f;
  lurnn_fixtofloat_neon(index, &f, 1, &p->in_fmt, &p->in_sf);
  if (f < 0.0f) f = f + float(p->depth);
  return sat_trunc<int32_t>(f);
}

// The loop nest for output elements T.
template <typename T>
void onehot_runs(const _NN_ONEHOT_PARM *p, const T pair[2]) {
  const uint32_t e = sizeof(T);
  const Steps s = output_steps(p, e);
  const uint32_t depth = uint32_t(p->depth);
  const uint8_t *in = reinterpret_cast<const uint8_t *>(p->in_addr);
  uint8_t *out = reinterpret_cast<uint8_t *>(p->out_addr);
  const uint32_t N = p->in_dim[NN_DIM_N], C = p->in_dim[NN_DIM_C], H = p->in_dim[NN_DIM_H];
  for (uint32_t n = 0; n < N; ++n)
    for (uint32_t c = 0; c < C; ++c)
      for (uint32_t h = 0; h < H; ++h) {
        const uint8_t *ip = in + uint64_t(n) * p->in_batch_stride + uint64_t(c) * p->in_ch_stride +
                            uint64_t(h) * p->in_line_stride;
        const int32_t k = hot_position(p, ip);
        uint8_t *run = out + n * s.n + c * s.c + h * s.h;
        if (s.d == e) {
          // A dense run: off everywhere, then on over its position.
          fill<T>(run, pair[0], depth);
          if (k >= 0 && uint32_t(k) < depth) store_at<T>(run, uint32_t(k), pair[1]);
          continue;
        }
        for (uint32_t d = 0; d < depth; ++d)
          store_raw<T>(run + d * s.d, pair[int32_t(d) == k ? 1 : 0]);
      }
}

}  // namespace
}  // namespace lurnn

extern "C" int lurnn_onehot_process(_NN_ONEHOT_PARM *p) {
  using namespace lurnn;
  const int32_t out_type = lurnn_get_fmt_type(&p->out_fmt);
  if (!fixed_code(out_type)) {
    printf("not supported output type = %d\n", out_type);
    return NN_ERR_UNSUPPORTED;
  }
  // Off and on, re-formatted into the output's format (zero if unserved).
  alignas(4) uint8_t pair[4] = {0, 0, 0, 0};
  lurnn_convert_fmt_c(reinterpret_cast<const void *>(p->values_addr), pair, 2, &p->values_fmt,
                      &p->out_fmt, &p->values_sf, &p->out_sf);
  if (p->axis > 3) {
    printf("not supported axis = %d\n", int(p->axis));
    return NN_ERR_UNSUPPORTED;
  }
  // Indices the converter cannot read, values it cannot re-format and runs
  // longer than the position counter reaches cannot give a meaningful output.
  if (served_type(&p->in_fmt) == NN_ELEM_INVALID || !served_fmt(&p->values_fmt) ||
      p->depth > kMaxDepth)
    return NN_ERR_UNSUPPORTED;
  if (p->in_dim[NN_DIM_N] == 0 || p->in_dim[NN_DIM_C] == 0 || p->in_dim[NN_DIM_H] == 0 || p->depth <= 0)
    return NN_OK;
  if (out_type <= NN_ELEM_UINT8) {
    onehot_runs<uint8_t>(p, pair);
  } else {
    uint16_t pair16[2];
    std::memcpy(pair16, pair, sizeof pair16);
    onehot_runs<uint16_t>(p, pair16);
  }
  return NN_OK;
}
