// Prior boxes of one detection feature map: for every cell, boxes centred on
// it and sized from the minimum sizes, maximum sizes and aspect ratios, in
// coordinates normalised by the image size, optionally clipped to [0, 1],
// followed by a block of variances.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "convert/access.h"
#include "lurnn.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

// The vector generator keeps at most this many box sizes per cell.
constexpr uint32_t kMaxSizes = 16;
// min_size_num * (1 + 1 + 2 * 4 ratios) at most.
constexpr uint32_t kSizeRoom = 4 * 10;

struct Sizes {
  float w[kSizeRoom], h[kSizeRoom];
  uint32_t n;
};

inline bool near_one(float a) {
  const double d = double(a) - 1.0;
  return d > -1e-6 && d < 1e-6;
}

// The (width, height) of every box of a cell, in emission order.
Sizes box_sizes(const _NN_PRIORBOX_BLOCK &b) {
  Sizes s{};
  const uint32_t mins = b.min_size_num < 4 ? b.min_size_num : 4;
  const uint32_t ratios = b.ar_count < 10 ? b.ar_count : 10;
  for (uint32_t i = 0; i < mins; ++i) {
    const float m = b.min_sizes[i];
    s.w[s.n] = s.h[s.n] = m;
    ++s.n;
    if (b.max_size_num > 0) {
      const float v = float(std::sqrt(double(m * b.max_sizes[i])));
      s.w[s.n] = s.h[s.n] = v;
      ++s.n;
    }
    for (uint32_t k = 0; k < ratios; ++k) {
      const float a = b.ar_list[k];
      if (near_one(a)) continue;
      const float r = float(std::sqrt(double(a)));
      s.w[s.n] = m * r;
      s.h[s.n] = m / r;
      ++s.n;
    }
  }
  return s;
}

struct Geometry {
  float step_w, step_h, inv_w, inv_h;
};

Geometry geometry(const _NN_PRIORBOX_BLOCK &b) {
  return {float(b.img_width) / float(b.in_width), float(b.img_height) / float(b.in_height),
          float(1.0 / double(b.img_width)), float(1.0 / double(b.img_height))};
}

// One box: the sums and differences rounded to single precision, then scaled.
// The output and the variance block may start at any byte address (the
// variance offset is a byte count), so every float goes through the
// element-access helpers.
inline void box(float *o, float cx, float cy, float bw, float bh, const Geometry &g) {
  const float hw = bw * 0.5f, hh = bh * 0.5f;
  store_at(o, 0, g.inv_w * (cx - hw));
  store_at(o, 1, g.inv_h * (cy - hh));
  store_at(o, 2, g.inv_w * (cx + hw));
  store_at(o, 3, g.inv_h * (cy + hh));
}

// Clamps to [0, 1]. The whole blocks of 16 floats of the clip keep a NaN
// (quieted, as the vector maximum and minimum leave it); the blocks of 4 and
// the single floats after them turn it into 0. Both generators follow the
// same positions.
inline float clip01_keep_nan(float v) {
  if (v != v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    b |= 0x00400000u;
    std::memcpy(&v, &b, 4);
    return v;
  }
  return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}
inline float clip01(float v) {
  v = v > 0.0f ? v : 0.0f;
  return v < 1.0f ? v : 1.0f;
}

// Clip of the box floats and the variance block, for n floats of each.
template <bool Vec>
void finish(const _NN_PRIORBOX_BLOCK &b, float *boxes, float *vars, uint64_t n) {
  uint64_t i = 0;
  if (b.clip) {
    const uint64_t blocks16 = n / 16 * 16;
#if defined(__ARM_NEON)
    if (Vec) {
      const float32x4_t zero = vdupq_n_f32(0.0f), one = vdupq_n_f32(1.0f);
      for (; i < blocks16; i += 16) {
        float32x4x4_t v = neon::ld_f32_x4(boxes + i);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) v.val[j] = vminq_f32(vmaxq_f32(v.val[j], zero), one);
        neon::st_f32_x4(boxes + i, v);
      }
      for (; i + 4 <= n; i += 4)
        neon::st_f32(boxes + i, vminnmq_f32(vmaxnmq_f32(neon::ld_f32(boxes + i), zero), one));
    }
#endif
    for (; i < blocks16; ++i) store_at(boxes, i, clip01_keep_nan(load_at<float>(boxes, i)));
    for (; i < n; ++i) store_at(boxes, i, clip01(load_at<float>(boxes, i)));
  }
  i = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    const float32x4_t v = vld1q_f32(b.variances);
    const float32x4x4_t v4 = {{v, v, v, v}};
    for (; i + 16 <= n; i += 16) neon::st_f32_x4(vars + i, v4);
    for (; i + 4 <= n; i += 4) neon::st_f32(vars + i, v);
  }
#endif
  for (; i < n; ++i) store_at(vars, i, b.variances[i & 3]);
}

// Box floats written for the block: cells x sizes x 4, in 64 bits.
uint64_t box_floats(const _NN_PRIORBOX_BLOCK &b, uint32_t sizes) {
  return uint64_t(b.in_height) * b.in_width * sizes * 4;
}

template <bool Vec>
int generate(const _NN_PRIORBOX_BLOCK *block, const uint64_t *out) {
  const _NN_PRIORBOX_BLOCK &b = *block;
  const Sizes s = box_sizes(b);
  const Geometry g = geometry(b);
  float *const boxes = reinterpret_cast<float *>(out[0]);
  float *o = boxes;
#if defined(__ARM_NEON)
  // Each size as [w/2, h/2, w/2, h/2], and the per-lane scales: a box is
  // [cx, cy] - half joined with [cx, cy] + half, then one multiply (the
  // subtraction keeps the sign of a NaN half size as the scalar path does).
  float32x4_t half[kSizeRoom];
  for (uint32_t k = 0; k < s.n; ++k) {
    const float hw = s.w[k] * 0.5f, hh = s.h[k] * 0.5f;
    half[k] = float32x4_t{hw, hh, hw, hh};
  }
  const float32x4_t scale = {g.inv_w, g.inv_h, g.inv_w, g.inv_h};
#endif
  for (uint32_t h = 0; h < b.in_height; ++h) {
    const float cy = (float(h) + b.offset) * g.step_h;
    for (uint32_t w = 0; w < b.in_width; ++w) {
      const float cx = (float(w) + b.offset) * g.step_w;
      uint32_t k = 0;
#if defined(__ARM_NEON)
      if (Vec) {
        // One box per vector: [cx, cy, cx, cy] -/+ [hw, hh, hw, hh].
        const float32x4_t c = {cx, cy, cx, cy};
        for (; k < s.n; ++k, o += 4) {
          const float32x4_t lo = vsubq_f32(c, half[k]), hi = vaddq_f32(c, half[k]);
          neon::st_f32(o, vmulq_f32(scale, vcombine_f32(vget_low_f32(lo), vget_high_f32(hi))));
        }
      }
#endif
      for (; k < s.n; ++k, o += 4) box(o, cx, cy, s.w[k], s.h[k], g);
    }
  }
  // Clip and variances cover exactly the boxes written.
  finish<Vec>(b, boxes, reinterpret_cast<float *>(out[1]), box_floats(b, s.n));
  return NN_OK;
}

void shape_message(const _NN_PRIORBOX_PARM *p) {
  printf("\e[1;31mERR:%s() shape should be positive, but input is %dx%dx%dx%d(img_width x img_height x "
         "in_width x in_height),%dx%dx%dx%d(max_size_num x min_size_num x variance_num x "
         "aspect_ratios_num)\r\n\e[0m",
         "lurnn_priorbox_checkparm", int(p->img_width), int(p->img_height), int(p->in_width), int(p->in_height),
         int(p->max_size_num), int(p->min_size_num), int(p->variance_num), int(p->aspect_ratios_num));
}

// The block of a request whose counts are all within the record's arrays.
_NN_PRIORBOX_BLOCK make_block(const _NN_PRIORBOX_PARM *p) {
  _NN_PRIORBOX_BLOCK b;
  std::memset(&b, 0, sizeof b);
  b.in_width = p->in_width;
  b.in_height = p->in_height;
  b.img_width = p->img_width;
  b.img_height = p->img_height;
  for (uint32_t i = 0; i < p->min_size_num; ++i) b.min_sizes[i] = p->min_sizes[i];
  b.min_size_num = p->min_size_num;
  b.max_size_num = p->max_size_num;
  b.flip = p->flip;
  b.clip = p->clip;
  b.offset = p->offset;
  // Aspect ratios: 1 first, then each new ratio (and its reciprocal when
  // flipping); 0, 1 and ratios within 1e-6 of a listed one add nothing.
  b.ar_list[0] = 1.0f;
  uint32_t n = 1;
  for (uint32_t i = 0; i < p->aspect_ratios_num; ++i) {
    const float ar = p->aspect_ratios[i];
    if (ar == 0.0f) continue;
    bool seen = false;
    for (uint32_t k = 0; k < n && !seen; ++k) {
      const double d = double(ar - b.ar_list[k]);
      seen = d > -1e-6 && d < 1e-6;
    }
    if (seen) continue;
    b.ar_list[n++] = ar;
    if (b.flip) b.ar_list[n++] = 1.0f / ar;
  }
  b.ar_count = n;
  int32_t priors = int32_t(n);
  for (uint32_t j = 0; j < p->max_size_num; ++j) {
    b.max_sizes[j] = p->max_sizes[j];
    if (b.min_sizes[j] < b.max_sizes[j]) ++priors;
  }
  b.num_priors = int16_t(priors);
  b.variance_num = p->variance_num;
  if (p->variance_num == 1) {
    if (p->variances[0] > 0.0f) b.variances[0] = p->variances[0];
  } else if (p->variance_num >= 4) {
    for (int i = 0; i < 4; ++i)
      if (p->variances[i] > 0.0f) b.variances[i] = p->variances[i];
  }
  return b;
}

}  // namespace

}  // namespace lurnn

using namespace lurnn;

extern "C" int lurnn_priorbox_neon_func(const _NN_PRIORBOX_BLOCK *block, const uint64_t *out) {
  // The vector generator's room for box sizes is part of its contract.
  if (box_sizes(*block).n > kMaxSizes) return NN_ERR_PARAM;
  return generate<true>(block, out);
}

extern "C" int lurnn_priorbox_c_func(const _NN_PRIORBOX_BLOCK *block, const uint64_t *out) {
  return generate<false>(block, out);
}

extern "C" int lurnn_priorbox_process(_NN_PRIORBOX_PARM *parm) {
  const _NN_PRIORBOX_PARM &p = *parm;
  if (p.in_height == 0 || p.in_width == 0 || p.img_height == 0 || p.img_width == 0 || p.min_size_num == 0 ||
      p.aspect_ratios_num == 0 || p.variance_num == 0) {
    shape_message(parm);
    return NN_ERR_PARAM;
  }
  // The counts index four-entry arrays.
  if (p.min_size_num > 4 || p.max_size_num > 4 || p.aspect_ratios_num > 4 || p.variance_num > 4)
    return NN_ERR_PARAM;
  const _NN_PRIORBOX_BLOCK b = make_block(parm);
  const uint32_t sizes = box_sizes(b).n;
  // The boxes must fit the vector generator, their bytes must be counted in
  // 32 bits, and they must end before the variances.
  const uint64_t cells = uint64_t(p.in_height) * p.in_width;
  if (sizes > kMaxSizes || cells > UINT32_MAX / (16 * sizes) || p.var_offset < cells * sizes * 16)
    return NN_ERR_PARAM;
  const uint64_t out[2] = {p.out_addr, p.out_addr + p.var_offset};
  return lurnn_priorbox_neon_func(&b, out);
}
