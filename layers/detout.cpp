// Detection output of a single-shot detection head: box offsets decoded
// against the priors, then per class a confidence threshold, a sort by score
// and a greedy suppression of overlapping boxes, at most keep_top_k records
// of [x1, y1, x2, y2, score] written per class (padded to five with -1.0).
#include <cstdio>
#include <cstring>

#include "convert/base.h"
#include "layers/fast_exp.h"
#include "layers/sort.h"

namespace lurnn {
namespace {

inline float fmin_(float a, float b) { return a < b ? a : b; }
inline float fmax_(float a, float b) { return a > b ? a : b; }

// Decodes one box (t: the four location values) against its prior and
// variances; false for an unknown code.
bool decode_box(const float *prior, const float *var, int32_t code, bool encoded, const float *t, float *out) {
  const float x1 = prior[0], y1 = prior[1], x2 = prior[2], y2 = prior[3];
  switch (code) {
    case CENTER_SIZE: {
      const float pw = x2 - x1, ph = y2 - y1;
      const float cx = (x1 + x2) * 0.5f, cy = (y1 + y2) * 0.5f;
      float dx, dy, ex, ey;
      if (encoded) {
        dx = t[0] * pw;
        dy = t[1] * ph;
        ex = t[2];
        ey = t[3];
      } else {
        dx = (var[0] * t[0]) * pw;
        dy = (var[1] * t[1]) * ph;
        ex = var[2] * t[2];
        ey = var[3] * t[3];
      }
      const float ncx = dx + cx, ncy = dy + cy;
      const float bw = pw * fast_exp_scalar(ex), bh = ph * fast_exp_scalar(ey);
      // The corners are formed in double and rounded once.
      out[0] = float(double(ncx) - double(bw) * 0.5);
      out[1] = float(double(ncy) - double(bh) * 0.5);
      out[2] = float(double(ncx) + double(bw) * 0.5);
      out[3] = float(double(ncy) + double(bh) * 0.5);
      return true;
    }
    case CORNER:
      for (int i = 0; i < 4; ++i) out[i] = encoded ? prior[i] + t[i] : (t[i] * var[i]) + prior[i];
      return true;
    case CORNER_SIZE: {
      const float pw = x2 - x1, ph = y2 - y1;
      const float size[4] = {pw, ph, pw, ph};
      for (int i = 0; i < 4; ++i) out[i] = (encoded ? size[i] * t[i] : (t[i] * var[i]) * size[i]) + prior[i];
      return true;
    }
    default:
      return false;
  }
}

inline uint64_t round4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

// Sizes of the ten scratch buffers, in the order they are carved.
struct Scratch {
  uint64_t size[10];
};

Scratch scratch_sizes(uint64_t p, uint64_t l, uint64_t c) {
  return {{l * p * 20, p * 20, l * p * 20, p * 20, p * c * 4, p * 16, p * 16, round4(p) * 16, round4(p) * 8,
           p * l * 16}};
}

// Whether the loc format is 8 bits wide, its bytes summed modulo 256.
bool loc_is_8bit(const _NN_FMT &f) {
  return uint8_t(uint8_t(f.frac_bits) + uint8_t(f.int_bits) + uint8_t(f.sign_bits)) == 8;
}

struct Buffers {
  float *loc_boxes, *priors, *decoded, *cand;
  float *variances;
  _NN_SORT_REC *recs;
  float *box_copies, *areas_flags, *float_loc;
};

Buffers carve(uint64_t work, const Scratch &s) {
  uint64_t cur = work;
  void *b[10];
  for (int i = 0; i < 10; ++i) b[i] = lurnn_getbuffrom(&cur, uint32_t(s.size[i]));
  return {static_cast<float *>(b[0]), static_cast<float *>(b[1]), static_cast<float *>(b[2]),
          static_cast<float *>(b[3]), static_cast<float *>(b[5]), static_cast<_NN_SORT_REC *>(b[6]),
          static_cast<float *>(b[7]), static_cast<float *>(b[8]), static_cast<float *>(b[9])};
}

// Writes one class's detections from out; returns the end of its records.
// Confidences and output sit at their batch strides, which are byte counts,
// so their floats go through the element-access helpers.
float *write_class(const _NN_DETOUT_PARM *p, const Buffers &b, const float *conf, uint32_t c, uint32_t num_priors,
                   uint32_t classes, float *out) {
  const uint32_t l = p->share_location == 1 ? 0 : c;
  int32_t n = 0;
  for (uint32_t k = 0; k < num_priors; ++k) {
    const float score = load_at<float>(conf, size_t(k) * classes + c);
    if (!(score >= p->confidence_threshold)) continue;
    float *cand = b.cand + size_t(n) * 5;
    std::memcpy(cand, b.decoded + (size_t(l) * num_priors + k) * 5, 16);
    cand[4] = score;
    b.recs[n] = {score, 0, cand};
    ++n;
  }
  const int32_t kept = n > 0 ? nonmax_suppress(b.recs, b.box_copies, b.areas_flags, n, 1, 20, p->nms_threshold) : 0;
  const int32_t m = kept < p->keep_top_k ? kept : p->keep_top_k;
  int32_t written = 0;
  for (int32_t j = 0; j < m; ++j) {
    const float *box = b.recs[j].box;
    if (!(box[0] < 1.0f && box[1] < 1.0f && box[2] > 0.0f && box[3] > 0.0f)) continue;
    std::memcpy(out, box, 16);
    store_at(out, 4, b.recs[j].score);
    out += 5;
    ++written;
  }
  for (; written < 5; ++written, out += 5)
    for (int i = 0; i < 5; ++i) store_at(out, i, -1.0f);
  return out;
}

}  // namespace
}  // namespace lurnn

using namespace lurnn;

extern "C" int DecodeBBoxes(const float *prior_boxes, const float *prior_variances, int32_t code_type,
                            int32_t variance_encoded_in_target, int32_t clip, const float *loc_boxes,
                            float *decoded, int32_t num_priors, int32_t num_loc_classes) {
  for (int32_t l = 0; l < num_loc_classes; ++l)
    for (int32_t k = 0; k < num_priors; ++k) {
      const size_t e = (size_t(l) * size_t(num_priors) + size_t(k)) * 5;
      float *out = decoded + e;
      if (!decode_box(prior_boxes + size_t(k) * 5, prior_variances + size_t(k) * 4, code_type,
                      variance_encoded_in_target != 0, loc_boxes + e, out)) {
        printf("Unknown code type.");
        continue;
      }
      if (clip == 1)
        for (int i = 0; i < 4; ++i) {
          float v = out[i] < 1.0f ? out[i] : 1.0f;
          out[i] = v > 0.0f ? v : 0.0f;
        }
    }
  return 0;
}

extern "C" void quick_sort(_NN_SORT_REC *records, int32_t left, int32_t right) {
  quicksort_desc(records, left, right, [](const _NN_SORT_REC &r) { return r.score; });
}

extern "C" void calc_area(const float *boxes, float *areas_flags, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const float *b = boxes + size_t(i) * 4;
    areas_flags[size_t(i) * 2] = (b[2] - b[0]) * (b[3] - b[1]);
  }
}

extern "C" int32_t check_overlap(const float *boxes, float *areas_flags, int32_t n, int32_t top_k, int32_t *last,
                                 float threshold) {
  int32_t kept = 0;
  if (n < 1) {
    *last = 0;
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (areas_flags[size_t(i) * 2 + 1] < 0.0f) continue;
    ++kept;
    *last = i;
    if (kept == top_k) break;
    const float *a = boxes + size_t(i) * 4;
    const float area_a = areas_flags[size_t(i) * 2];
    for (int32_t j = i + 1; j < n; ++j) {
      float &flag = areas_flags[size_t(j) * 2 + 1];
      if (flag < 0.0f) continue;
      const float *b = boxes + size_t(j) * 4;
      const float iw = fmin_(a[2], b[2]) - fmax_(a[0], b[0]);
      const float ih = fmin_(a[3], b[3]) - fmax_(a[1], b[1]);
      const float inter = (ih >= 0.0f ? ih : 0.0f) * (iw >= 0.0f ? iw : 0.0f);
      // intersection over union >= threshold, without the division
      if (inter >= ((area_a + areas_flags[size_t(j) * 2]) - inter) * threshold) flag = flag - 1.0f;
    }
  }
  return kept;
}

extern "C" int32_t nonmax_suppress(_NN_SORT_REC *records, float *boxes, float *areas_flags, int32_t n, int32_t,
                                   int32_t top_k, float threshold) {
  if (n == 0) return 0;
  if (n > 1) quick_sort(records, 0, n - 1);
  for (int32_t i = 0; i < n; ++i) {
    std::memcpy(boxes + size_t(i) * 4, records[i].box, 16);
    areas_flags[size_t(i) * 2 + 1] = records[i].score;
  }
  // Sentinel flags past the last candidate (room for them is in the scratch).
  for (int32_t i = n; i < n + 3; ++i) areas_flags[size_t(i) * 2 + 1] = -1.0f;
  calc_area(boxes, areas_flags, n);
  int32_t last = 0;
  const int32_t k = check_overlap(boxes, areas_flags, n, top_k, &last, threshold);
  const int32_t m = k < top_k ? k : top_k;
  // Keep the survivors at the front in order, each scored by its flag.
  int32_t w = 0;
  for (int32_t i = 0; i <= last && w < m; ++i) {
    float &flag = areas_flags[size_t(i) * 2 + 1];
    if (flag < 0.0f) continue;
    records[w] = {flag, 0, records[i].box};
    if (w != i) flag = -1.0f;
    ++w;
  }
  return m;
}

extern "C" int lurnn_detout_process(_NN_DETOUT_PARM *parm) {
  const uint32_t batches = parm->batch, priors = parm->num_priors, classes = parm->num_classes;
  if (batches == 0) return NN_OK;
  const uint32_t loc_classes = parm->share_location == 1 ? 1 : classes;
  // The records cleared and written per class, and the scratch buffers, must
  // be sized in range: a negative keep_top_k would clear past the output.
  if (parm->keep_top_k < 0) return NN_ERR_PARAM;
  const Scratch sizes = scratch_sizes(priors, loc_classes, classes);
  for (uint64_t s : sizes.size)
    if (s > UINT32_MAX) return NN_ERR_PARAM;
  const Buffers b = carve(parm->work_addr, sizes);
  const bool loc8 = loc_is_8bit(parm->loc_fmt);
  const float loc_scale = scale_value(&parm->loc_sf);
  const uint64_t loc_values = uint64_t(priors) * loc_classes * 4;

  for (uint64_t batch = 0; batch < batches; ++batch) {
    const uint8_t *loc_raw = reinterpret_cast<const uint8_t *>(parm->loc_addr) + batch * parm->loc_batch_stride;
    const float *conf = reinterpret_cast<const float *>(parm->conf_addr + batch * parm->conf_batch_stride);
    const float *prior = reinterpret_cast<const float *>(parm->prior_addr + batch * parm->prior_batch_stride);
    float *out = reinterpret_cast<float *>(parm->out_addr + batch * parm->out_batch_stride);

    const float *loc = reinterpret_cast<const float *>(loc_raw);
    if (loc8) {
      int8tofloat_neon(reinterpret_cast<const int8_t *>(loc_raw), b.float_loc, parm->loc_fmt.frac_bits,
                       int32_t(loc_values), loc_scale);
      loc = b.float_loc;
    }
    for (uint32_t k = 0; k < priors; ++k) {
      for (uint32_t l = 0; l < loc_classes; ++l)
        std::memcpy(b.loc_boxes + (size_t(l) * priors + k) * 5, loc + (size_t(k) * loc_classes + l) * 4, 16);
      std::memcpy(b.priors + size_t(k) * 5, prior + size_t(k) * 4, 16);
      b.priors[size_t(k) * 5 + 4] = 0.0f;
      std::memcpy(b.variances + size_t(k) * 4, prior + size_t(priors) * 4 + size_t(k) * 4, 16);
    }
    DecodeBBoxes(b.priors, b.variances, int32_t(parm->code_type), 0, 0, b.loc_boxes, b.decoded, int32_t(priors),
                 int32_t(loc_classes));
    // An unknown box coding decodes nothing: after its messages for the
    // first batch the call stops before the output is cleared or written.
    if (parm->code_type > CORNER_SIZE) return NN_ERR_UNSUPPORTED;

    std::memset(out, 0, size_t(parm->keep_top_k) * classes * 20);
    for (uint32_t c = 0; c < classes; ++c) {
      if (int64_t(c) == int64_t(parm->background_label_id)) continue;
      out = write_class(parm, b, conf, c, priors, classes, out);
    }
  }
  return NN_OK;
}
