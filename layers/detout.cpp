// Detection output of a single-shot detection head: box offsets decoded
// against the priors, then per class a confidence threshold, a sort by score
// and a greedy suppression of overlapping boxes, at most keep_top_k records
// of [x1, y1, x2, y2, score] written per class (padded to five with -1.0).
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "convert/base.h"
#include "layers/fast_exp.h"
#include "layers/sort.h"

namespace lurnn {
namespace {

inline float fmin_(float a, float b) { return a < b ? a : b; }
inline float fmax_(float a, float b) { return a > b ? a : b; }

// Runs of floats at a byte address. The scratch buffers are carved at 4-byte
// steps from whatever address the caller gives, so their floats are read and
// written through the element-access helpers, never through a float*. The
// exported routines wrap their typed pointers in the same views, so each step
// has one body.
struct CFloats {
  const uint8_t *p;
  float operator[](size_t i) const { return load_at<float>(p, i); }
  CFloats operator+(size_t i) const { return {p + i * sizeof(float)}; }
};
struct Floats {
  uint8_t *p;
  float operator[](size_t i) const { return load_at<float>(p, i); }
  void set(size_t i, float v) const { store_at(p, i, v); }
  Floats operator+(size_t i) const { return {p + i * sizeof(float)}; }
  operator CFloats() const { return {p}; }
};
inline Floats floats(float *f) { return {reinterpret_cast<uint8_t *>(f)}; }
inline CFloats floats(const float *f) { return {reinterpret_cast<const uint8_t *>(f)}; }

// A score record as the suppression handles it: the exported record's
// layout, with the candidate's address as a plain 64-bit value.
struct ScoreRec {
  float score;
  uint32_t reserved;
  uint64_t box;
};
static_assert(sizeof(ScoreRec) == sizeof(_NN_SORT_REC) && offsetof(ScoreRec, box) == offsetof(_NN_SORT_REC, box),
              "a score record is copied as the exported record's bytes");
using RecsAt = RecordsAt<ScoreRec, offsetof(ScoreRec, score)>;

inline RecsAt recs_at(_NN_SORT_REC *r) { return {reinterpret_cast<uint8_t *>(r)}; }
// Writes record i field by field, which keeps the score in a float register
// (a whole-record store has the compiler move it through an integer one).
inline void put_record(RecsAt r, int32_t i, float score, uint64_t box) {
  uint8_t *at = r.at(i);
  store_raw(at + offsetof(ScoreRec, score), score);
  store_raw(at + offsetof(ScoreRec, reserved), uint32_t(0));
  store_raw(at + offsetof(ScoreRec, box), box);
}
inline CFloats box_of(const ScoreRec &r) { return {reinterpret_cast<const uint8_t *>(uintptr_t(r.box))}; }

// Decodes one box (t: the four location values) against its prior and
// variances; false for an unknown code.
bool decode_box(CFloats prior, CFloats var, int32_t code, bool encoded, CFloats t, Floats out) {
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
      out.set(0, float(double(ncx) - double(bw) * 0.5));
      out.set(1, float(double(ncy) - double(bh) * 0.5));
      out.set(2, float(double(ncx) + double(bw) * 0.5));
      out.set(3, float(double(ncy) + double(bh) * 0.5));
      return true;
    }
    case CORNER:
      for (int i = 0; i < 4; ++i) out.set(i, encoded ? prior[i] + t[i] : (t[i] * var[i]) + prior[i]);
      return true;
    case CORNER_SIZE: {
      const float pw = x2 - x1, ph = y2 - y1;
      const float size[4] = {pw, ph, pw, ph};
      for (int i = 0; i < 4; ++i) out.set(i, (encoded ? size[i] * t[i] : (t[i] * var[i]) * size[i]) + prior[i]);
      return true;
    }
    default:
      return false;
  }
}

void decode_boxes(CFloats prior_boxes, CFloats prior_variances, int32_t code_type, bool encoded, int32_t clip,
                  CFloats loc_boxes, Floats decoded, int32_t num_priors, int32_t num_loc_classes) {
  for (int32_t l = 0; l < num_loc_classes; ++l)
    for (int32_t k = 0; k < num_priors; ++k) {
      const size_t e = (size_t(l) * size_t(num_priors) + size_t(k)) * 5;
      const Floats out = decoded + e;
      if (!decode_box(prior_boxes + size_t(k) * 5, prior_variances + size_t(k) * 4, code_type, encoded,
                      loc_boxes + e, out)) {
        printf("Unknown code type.");
        continue;
      }
      if (clip == 1)
        for (int i = 0; i < 4; ++i) {
          float v = out[i] < 1.0f ? out[i] : 1.0f;
          out.set(i, v > 0.0f ? v : 0.0f);
        }
    }
}

void areas(CFloats boxes, Floats areas_flags, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const CFloats b = boxes + size_t(i) * 4;
    areas_flags.set(size_t(i) * 2, (b[2] - b[0]) * (b[3] - b[1]));
  }
}

int32_t overlaps(CFloats boxes, Floats areas_flags, int32_t n, int32_t top_k, int32_t *last, float threshold) {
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
    const CFloats a = boxes + size_t(i) * 4;
    const float area_a = areas_flags[size_t(i) * 2];
    for (int32_t j = i + 1; j < n; ++j) {
      const size_t flag = size_t(j) * 2 + 1;
      if (areas_flags[flag] < 0.0f) continue;
      const CFloats b = boxes + size_t(j) * 4;
      const float iw = fmin_(a[2], b[2]) - fmax_(a[0], b[0]);
      const float ih = fmin_(a[3], b[3]) - fmax_(a[1], b[1]);
      const float inter = (ih >= 0.0f ? ih : 0.0f) * (iw >= 0.0f ? iw : 0.0f);
      // intersection over union >= threshold, without the division
      if (inter >= ((area_a + areas_flags[size_t(j) * 2]) - inter) * threshold)
        areas_flags.set(flag, areas_flags[flag] - 1.0f);
    }
  }
  return kept;
}

int32_t suppress(RecsAt records, Floats boxes, Floats areas_flags, int32_t n, int32_t top_k,
                 float threshold) {
  if (n == 0) return 0;
  if (n > 1) quicksort_desc(records, 0, n - 1);
  for (int32_t i = 0; i < n; ++i) {
    const ScoreRec r = records.get(i);
    std::memcpy((boxes + size_t(i) * 4).p, box_of(r).p, 16);
    areas_flags.set(size_t(i) * 2 + 1, r.score);
  }
  // Sentinel flags past the last candidate (room for them is in the scratch).
  for (int32_t i = n; i < n + 3; ++i) areas_flags.set(size_t(i) * 2 + 1, -1.0f);
  areas(boxes, areas_flags, n);
  int32_t last = 0;
  const int32_t k = overlaps(boxes, areas_flags, n, top_k, &last, threshold);
  const int32_t m = k < top_k ? k : top_k;
  // Keep the survivors at the front in order, each scored by its flag.
  int32_t w = 0;
  for (int32_t i = 0; i <= last && w < m; ++i) {
    const size_t flag = size_t(i) * 2 + 1;
    const float f = areas_flags[flag];
    if (f < 0.0f) continue;
    put_record(records, w, f, records.get(i).box);
    if (w != i) areas_flags.set(flag, -1.0f);
    ++w;
  }
  return m;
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

// The scratch buffers as byte addresses (the fifth, carved but not used,
// has no field).
struct Buffers {
  Floats loc_boxes, priors, decoded, cand, variances;
  RecsAt recs;
  Floats box_copies, areas_flags, float_loc;
};

Buffers carve(uint64_t work, const Scratch &s) {
  uint64_t cur = work;
  uint8_t *b[10];
  for (int i = 0; i < 10; ++i) b[i] = static_cast<uint8_t *>(lurnn_getbuffrom(&cur, uint32_t(s.size[i])));
  return {{b[0]}, {b[1]}, {b[2]}, {b[3]}, {b[5]}, {b[6]}, {b[7]}, {b[8]}, {b[9]}};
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
    const Floats cand = b.cand + size_t(n) * 5;
    std::memcpy(cand.p, (b.decoded + (size_t(l) * num_priors + k) * 5).p, 16);
    cand.set(4, score);
    put_record(b.recs, n, score, reinterpret_cast<uintptr_t>(cand.p));
    ++n;
  }
  const int32_t kept = n > 0 ? suppress(b.recs, b.box_copies, b.areas_flags, n, 20, p->nms_threshold) : 0;
  const int32_t m = kept < p->keep_top_k ? kept : p->keep_top_k;
  int32_t written = 0;
  for (int32_t j = 0; j < m; ++j) {
    const ScoreRec r = b.recs.get(j);
    const CFloats box = box_of(r);
    if (!(box[0] < 1.0f && box[1] < 1.0f && box[2] > 0.0f && box[3] > 0.0f)) continue;
    std::memcpy(out, box.p, 16);
    store_at(out, 4, r.score);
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

// The exported steps take typed pointers, whose alignment their caller owns,
// and run the same bodies as the entry.
extern "C" int DecodeBBoxes(const float *prior_boxes, const float *prior_variances, int32_t code_type,
                            int32_t variance_encoded_in_target, int32_t clip, const float *loc_boxes,
                            float *decoded, int32_t num_priors, int32_t num_loc_classes) {
  decode_boxes(floats(prior_boxes), floats(prior_variances), code_type, variance_encoded_in_target != 0, clip,
               floats(loc_boxes), floats(decoded), num_priors, num_loc_classes);
  return 0;
}

extern "C" void quick_sort(_NN_SORT_REC *records, int32_t left, int32_t right) {
  quicksort_desc(recs_at(records), left, right);
}

extern "C" void calc_area(const float *boxes, float *areas_flags, int32_t n) {
  areas(floats(boxes), floats(areas_flags), n);
}

extern "C" int32_t check_overlap(const float *boxes, float *areas_flags, int32_t n, int32_t top_k, int32_t *last,
                                 float threshold) {
  return overlaps(floats(boxes), floats(areas_flags), n, top_k, last, threshold);
}

extern "C" int32_t nonmax_suppress(_NN_SORT_REC *records, float *boxes, float *areas_flags, int32_t n, int32_t,
                                   int32_t top_k, float threshold) {
  return suppress(recs_at(records), floats(boxes), floats(areas_flags), n, top_k, threshold);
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
  // The scratch may start at any byte address: its buffers are handled as
  // byte addresses throughout.
  const Buffers b = carve(parm->work_addr, sizes);
  const bool loc8 = loc_is_8bit(parm->loc_fmt);
  const float loc_scale = scale_value(&parm->loc_sf);
  const uint64_t loc_values = uint64_t(priors) * loc_classes * 4;

  for (uint64_t batch = 0; batch < batches; ++batch) {
    const uint8_t *loc_raw = reinterpret_cast<const uint8_t *>(parm->loc_addr) + batch * parm->loc_batch_stride;
    const float *conf = reinterpret_cast<const float *>(parm->conf_addr + batch * parm->conf_batch_stride);
    const CFloats prior = {reinterpret_cast<const uint8_t *>(parm->prior_addr + batch * parm->prior_batch_stride)};
    float *out = reinterpret_cast<float *>(parm->out_addr + batch * parm->out_batch_stride);

    CFloats loc = {loc_raw};
    if (loc8) {
      // The converter stores its floats at any address.
      int8tofloat_neon(reinterpret_cast<const int8_t *>(loc_raw), reinterpret_cast<float *>(b.float_loc.p),
                       parm->loc_fmt.frac_bits, int32_t(loc_values), loc_scale);
      loc = b.float_loc;
    }
    for (uint32_t k = 0; k < priors; ++k) {
      for (uint32_t l = 0; l < loc_classes; ++l)
        std::memcpy((b.loc_boxes + (size_t(l) * priors + k) * 5).p, (loc + (size_t(k) * loc_classes + l) * 4).p, 16);
      std::memcpy((b.priors + size_t(k) * 5).p, (prior + size_t(k) * 4).p, 16);
      b.priors.set(size_t(k) * 5 + 4, 0.0f);
      std::memcpy((b.variances + size_t(k) * 4).p, (prior + size_t(priors) * 4 + size_t(k) * 4).p, 16);
    }
    decode_boxes(b.priors, b.variances, int32_t(parm->code_type), false, 0, b.loc_boxes, b.decoded,
                 int32_t(priors), int32_t(loc_classes));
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
