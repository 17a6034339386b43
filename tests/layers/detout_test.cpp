// DetectionOutput: decoding, thresholds, the greedy suppression, the
// per-class record layout with its -1.0 fillers, and the refused requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "exp_ref.h"
#include "lurnn_test.h"

namespace {

struct Box {
  float x1, y1, x2, y2;
};

// A request with float32 locations, one location set per prior (shared) or
// per class, and priors given as boxes plus variances.
struct Detection {
  uint32_t p, c, l, batches;
  std::vector<float> loc, conf, prior;
  std::vector<int8_t> loc8;
  lt::Guarded<float> out;
  lt::Guarded<uint8_t> work;
  _NN_DETOUT_PARM rec{};
  static size_t records(uint32_t c, int32_t keep) { return size_t(c) * std::max<int32_t>(keep, 5); }
  static size_t scratch(uint32_t p, uint32_t l, uint32_t c) {
    const size_t r4 = (p + 3) / 4 * 4;
    return size_t(l) * p * 40 + size_t(p) * 40 + size_t(p) * c * 4 + size_t(p) * 32 + r4 * 24 + size_t(p) * l * 16 + 32;
  }
  Detection(uint32_t priors, uint32_t classes, bool share, int32_t keep, uint32_t nb = 1)
      : p(priors), c(classes), l(share ? 1 : classes), batches(nb),
        loc(size_t(nb) * priors * l * 4, 0.0f), conf(size_t(nb) * priors * classes, 0.0f),
        prior(size_t(nb) * priors * 8, 0.0f), out(nb * records(classes, keep) * 5 + 10),
        work(scratch(priors, l, classes)) {
    rec.loc_addr = reinterpret_cast<uint64_t>(loc.data());
    rec.conf_addr = reinterpret_cast<uint64_t>(conf.data());
    rec.prior_addr = reinterpret_cast<uint64_t>(prior.data());
    rec.out_addr = out.addr();
    rec.work_addr = work.addr();
    rec.batch = uint16_t(nb);
    rec.loc_batch_stride = uint32_t(priors * l * 16);
    rec.conf_batch_stride = uint32_t(priors * classes * 4);
    rec.prior_batch_stride = uint32_t(priors * 32);
    rec.out_batch_stride = uint32_t(records(classes, keep) * 20);
    rec.loc_fmt = lt::fmt(0, 31, 1);
    rec.num_classes = classes;
    rec.num_priors = priors;
    rec.share_location = share ? 1 : 0;
    rec.background_label_id = 0;
    rec.code_type = CORNER;
    rec.keep_top_k = keep;
    rec.confidence_threshold = 0.5f;
    rec.nms_threshold = 0.5f;
    for (uint32_t b = 0; b < nb; ++b)
      for (uint32_t k = 0; k < priors; ++k)
        for (int i = 0; i < 4; ++i) prior[size_t(b) * priors * 8 + priors * 4 + k * 4 + i] = 1.0f;  // variances
  }
  void set_prior(uint32_t k, Box b, uint32_t batch = 0) {
    float *q = &prior[size_t(batch) * p * 8 + k * 4];
    q[0] = b.x1, q[1] = b.y1, q[2] = b.x2, q[3] = b.y2;
  }
  void set_conf(uint32_t k, uint32_t cls, float s, uint32_t batch = 0) { conf[size_t(batch) * p * c + k * c + cls] = s; }
  int run(std::string *printed = nullptr) {
    int rc = 0;
    const std::string s = lt::capture_stdout([&] { rc = lurnn_detout_process(&rec); });
    if (printed) *printed = s;
    else EXPECT_EQ(s, "");
    return rc;
  }
  const float *record(size_t i, uint32_t batch = 0) const { return out.data() + batch * rec.out_batch_stride / 4 + i * 5; }
};

void expect_record(const float *r, Box b, float score) {
  EXPECT_EQ(r[0], b.x1);
  EXPECT_EQ(r[1], b.y1);
  EXPECT_EQ(r[2], b.x2);
  EXPECT_EQ(r[3], b.y2);
  EXPECT_EQ(r[4], score);
}
void expect_filler(const float *r) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i], -1.0f);
}

const Box kA = {0.0f, 0.0f, 0.5f, 0.5f};
const Box kHalfA = {0.0f, 0.0f, 0.5f, 0.25f};  // inside kA: IoU exactly 0.5
const Box kFar = {0.6f, 0.6f, 0.9f, 0.9f};

TEST(DetectionOutput, ClassesWriteDetectionsThenFillers) {
  Detection t(3, 3, true, 5);
  t.set_prior(0, kA);
  t.set_prior(1, kHalfA);
  t.set_prior(2, kFar);
  t.set_conf(0, 1, 0.9f);
  t.set_conf(1, 1, 0.8f);   // suppressed by prior 0: IoU equals the threshold
  t.set_conf(2, 1, 0.4f);   // below the confidence threshold
  t.set_conf(2, 0, 0.99f);  // background: never written
  ASSERT_EQ(t.run(), NN_OK);
  expect_record(t.record(0), kA, 0.9f);
  for (int i = 1; i < 5; ++i) expect_filler(t.record(i));
  for (int i = 5; i < 10; ++i) expect_filler(t.record(i));  // class 2 has no candidate
  // The rest of keep_top_k x C records is cleared; nothing after it is touched.
  for (size_t i = 50; i < 75; ++i) EXPECT_EQ(t.out[i], 0.0f) << i;
  for (size_t i = 75; i < t.out.size(); ++i) EXPECT_TRUE(t.out.untouched(i)) << i;
  EXPECT_TRUE(t.out.intact());
}

TEST(DetectionOutput, SuppressionThresholdAndScoresOfOne) {
  const struct {
    const char *what;
    Box second;
    float s0, s1, thr;
    std::vector<float> written;  // scores written for class 1
  } cases[] = {
      {"IoU 0.5 at 0.5", kHalfA, 0.9f, 0.8f, 0.5f, {0.9f}},
      {"IoU 0.5 below 0.51", kHalfA, 0.9f, 0.8f, 0.51f, {0.9f, 0.8f}},
      {"disjoint", kFar, 0.9f, 0.8f, 0.3f, {0.9f, 0.8f}},
      {"disjoint at threshold 0", kFar, 0.9f, 0.8f, 0.0f, {0.9f}},  // 0 >= 0: every box overlaps
      // a flag of 1.0 suppressed once is 0.0: still kept, written with 0.0
      {"two scores of 1", kHalfA, 1.0f, 1.0f, 0.5f, {1.0f, 0.0f}},
  };
  for (const auto &c : cases) {
    Detection t(2, 2, true, 5);
    t.set_prior(0, kA);
    t.set_prior(1, c.second);
    t.set_conf(0, 1, c.s0);
    t.set_conf(1, 1, c.s1);
    t.rec.nms_threshold = c.thr;
    ASSERT_EQ(t.run(), NN_OK);
    for (size_t i = 0; i < 5; ++i) {
      if (i < c.written.size()) EXPECT_EQ(t.record(i)[4], c.written[i]) << c.what;
      else expect_filler(t.record(i));
    }
  }
}

TEST(DetectionOutput, AtMostTwentySurviveAndKeepTopKCuts) {
  for (int32_t keep : {30, 20, 3, 0}) {
    Detection t(25, 2, true, keep);
    for (uint32_t k = 0; k < 25; ++k) {
      const float x = 0.03f * float(k);
      t.set_prior(k, {x, 0.1f, x + 0.02f, 0.2f});  // disjoint boxes
      t.set_conf(k, 1, 0.6f + 0.01f * float(k));
    }
    ASSERT_EQ(t.run(), NN_OK);
    const size_t expect = std::min<size_t>(std::min(keep, 20), 20);
    for (size_t i = 0; i < expect; ++i) EXPECT_FLOAT_EQ(t.record(i)[4], 0.6f + 0.01f * float(24 - i)) << keep;
    for (size_t i = expect; i < 5; ++i) expect_filler(t.record(i));
    EXPECT_TRUE(t.out.intact());
  }
}

TEST(DetectionOutput, BoxesOutsideTheImageCountButAreNotWritten) {
  Detection t(3, 2, true, 2);
  t.set_prior(0, {1.0f, 0.1f, 1.2f, 0.2f});    // x1 >= 1: kept, not written
  t.set_prior(1, {0.1f, 0.1f, 0.2f, 0.2f});
  t.set_prior(2, {0.3f, 0.3f, 0.4f, 0.4f});
  t.set_conf(0, 1, 0.9f);
  t.set_conf(1, 1, 0.8f);
  t.set_conf(2, 1, 0.7f);  // third by score: cut by keep_top_k 2
  ASSERT_EQ(t.run(), NN_OK);
  expect_record(t.record(0), {0.1f, 0.1f, 0.2f, 0.2f}, 0.8f);
  for (int i = 1; i < 5; ++i) expect_filler(t.record(i));
}

TEST(DetectionOutput, CenterSizeWithTheFastExponential) {
  // Zero offsets keep the centre; the size is scaled by the exponential of 0
  // (0x3F77AB00), an offset of 1 by that of 1 (0x40305500).
  for (float t3 : {0.0f, 1.0f}) {
    Detection t(1, 2, true, 5);
    t.rec.code_type = CENTER_SIZE;
    t.set_prior(0, {0.25f, 0.25f, 0.75f, 0.75f});
    t.loc[3] = t3;
    t.set_conf(0, 1, 0.9f);
    ASSERT_EQ(t.run(), NN_OK);
    const float fx = lt::from_bits(0x3F77AB00), fy = lt::from_bits(t3 == 0 ? 0x3F77AB00 : 0x40305500);
    const double hw = double(0.5f * fx) * 0.5, hh = double(0.5f * fy) * 0.5;
    expect_record(t.record(0), {float(0.5 - hw), float(0.5 - hh), float(0.5 + hw), float(0.5 + hh)}, 0.9f);
  }
}

TEST(DetectionOutput, EightBitLocationsAndPerClassLocations) {
  Detection t(2, 3, false, 5);
  t.loc8.assign(2 * 3 * 4, 0);
  t.loc8[(1 * 3 + 2) * 4 + 0] = 64;  // prior 1, class 2: x1 offset 64 / 2^7 = 0.5
  t.rec.loc_addr = reinterpret_cast<uint64_t>(t.loc8.data());
  t.rec.loc_fmt = lt::fmt(7, 0, 1);
  t.rec.loc_sf = lt::sf(1, 0);
  t.set_prior(0, {0.1f, 0.1f, 0.2f, 0.2f});
  t.set_prior(1, {0.1f, 0.5f, 0.2f, 0.6f});
  for (int i = 0; i < 4; ++i) t.prior[2 * 4 + 4 + i] = 0.5f;  // prior 1's variances
  t.set_conf(1, 2, 0.7f);
  t.set_conf(1, 1, 0.6f);
  ASSERT_EQ(t.run(), NN_OK);
  expect_record(t.record(0), {0.1f, 0.5f, 0.2f, 0.6f}, 0.6f);     // class 1: its own zero offsets
  expect_record(t.record(5), {0.35f, 0.5f, 0.2f, 0.6f}, 0.7f);    // class 2: 0.5 x 0.5 + 0.1
}

TEST(DetectionOutput, EachBatchClearedAndFilledOnItsOwn) {
  Detection t(2, 2, true, 6, 2);
  t.set_prior(0, kA, 0);
  t.set_prior(1, kFar, 1);
  t.set_conf(0, 1, 0.9f, 0);
  t.set_conf(1, 1, 0.7f, 1);
  ASSERT_EQ(t.run(), NN_OK);
  expect_record(t.record(0, 0), kA, 0.9f);
  expect_record(t.record(0, 1), kFar, 0.7f);
  for (uint32_t b = 0; b < 2; ++b) {
    for (int i = 1; i < 5; ++i) expect_filler(t.record(i, b));
    for (int i = 25; i < 60; ++i) EXPECT_EQ(t.record(0, b)[i], 0.0f);  // rest of 6 x 2 records
  }
  EXPECT_TRUE(t.out.intact());
}

TEST(DetectionOutput, NothingToDoForNoBatch) {
  Detection t(2, 2, true, 5);
  t.rec.batch = 0;
  t.rec.code_type = 9;  // not even decoded
  ASSERT_EQ(t.run(), NN_OK);
  EXPECT_TRUE(t.out.all_untouched() && t.work.all_untouched());
}

TEST(DetectionOutput, UnknownCodeTypeIsRefusedAfterItsMessages) {
  Detection t(3, 2, false, 5, 2);
  t.rec.code_type = 3;
  std::string printed;
  EXPECT_EQ(t.run(&printed), NN_ERR_UNSUPPORTED);
  std::string expect;
  for (int i = 0; i < 3 * 2; ++i) expect += "Unknown code type.";  // the first batch's boxes
  EXPECT_EQ(printed, expect);
  EXPECT_TRUE(t.out.all_untouched() && t.out.intact());
}

TEST(DetectionOutput, OutOfRangeRequestsAreRefusedSilently) {
  {
    Detection t(2, 2, true, 5);
    t.rec.keep_top_k = -1;
    EXPECT_EQ(t.run(), NN_ERR_PARAM);
    EXPECT_TRUE(t.out.all_untouched() && t.work.all_untouched());
  }
  {
    Detection t(2, 2, true, 5);
    t.rec.num_priors = 1u << 28;  // L x P x 20 bytes of scratch do not fit in 32 bits
    EXPECT_EQ(t.run(), NN_ERR_PARAM);
    EXPECT_TRUE(t.out.all_untouched() && t.work.all_untouched());
  }
}

// Every box coding, with and without variances encoded in the target, with
// and without the clip, worked from the formulas.
TEST(DecodeBBoxes, EveryCodingVarianceAndClip) {
  const float prior[2][5] = {{0.2f, 0.1f, 0.6f, 0.5f, 0.0f}, {0.5f, 0.5f, 1.0f, 0.8f, 0.0f}};
  const float var[2][4] = {{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.5f, 0.25f, 0.25f}};
  const float loc[2][5] = {{0.5f, -0.25f, 1.5f, 2.0f, 0.0f}, {-3.0f, 4.0f, 0.5f, -1.0f, 0.0f}};
  for (int code : {CENTER_SIZE, CORNER, CORNER_SIZE})
    for (int encoded : {0, 1})
      for (int clip : {0, 1}) {
        float out[2][5];
        std::memset(out, 0x5A, sizeof out);
        DecodeBBoxes(&prior[0][0], &var[0][0], code, encoded, clip, &loc[0][0], &out[0][0], 2, 1);
        for (int p = 0; p < 2; ++p) {
          const float *b = prior[p], *v = var[p], *t = loc[p];
          const float pw = b[2] - b[0], ph = b[3] - b[1];
          float e[4];
          if (code == CORNER) {
            for (int i = 0; i < 4; ++i) e[i] = encoded ? b[i] + t[i] : (t[i] * v[i]) + b[i];
          } else if (code == CORNER_SIZE) {
            const float size[4] = {pw, ph, pw, ph};
            for (int i = 0; i < 4; ++i) e[i] = encoded ? size[i] * t[i] + b[i] : (t[i] * v[i]) * size[i] + b[i];
          } else {
            const float cx = (b[0] + b[2]) * 0.5f, cy = (b[1] + b[3]) * 0.5f;
            const float dx = encoded ? t[0] * pw : (v[0] * t[0]) * pw, dy = encoded ? t[1] * ph : (v[1] * t[1]) * ph;
            const float ex = encoded ? t[2] : v[2] * t[2], ey = encoded ? t[3] : v[3] * t[3];
            const float ncx = dx + cx, ncy = dy + cy, bw = pw * lt::ref_fast_exp(ex), bh = ph * lt::ref_fast_exp(ey);
            e[0] = float(ncx - bw * 0.5), e[1] = float(ncy - bh * 0.5), e[2] = float(ncx + bw * 0.5),
            e[3] = float(ncy + bh * 0.5);
          }
          for (int i = 0; i < 4; ++i) {
            if (clip) e[i] = std::max(std::min(e[i], 1.0f), 0.0f);
            EXPECT_EQ(lt::bits(out[p][i]), lt::bits(e[i])) << "code " << code << " enc " << encoded << " clip " << clip
                                                           << " prior " << p << " [" << i << "]";
          }
          EXPECT_EQ(lt::bits(out[p][4]), 0x5A5A5A5Au);  // the fifth float is not written
        }
      }
}

// The scratch area at any byte address. Its ten buffers are carved at
// 4-byte steps, so a work address one to three bytes into an aligned
// allocation puts every scratch float and score record off its alignment,
// and four bytes puts the records (which hold an address) at 4 mod 8. Each
// run has an allocation of exactly the scratch the record needs, ending
// where the scratch ends, and must write the aligned run's bytes. Sixteen
// priors, a multiple of four, and a class whose every prior is a candidate
// put the suppression's sentinel flags past the areas-and-flags buffer.
TEST(DetectionOutput, ScratchAtAnyByteAddress) {
  const uint32_t P = 16, C = 3;
  const struct {
    const char *what;
    bool share, loc8;
    std::vector<size_t> shifts;
  } kinds[] = {
      {"shared float locations", true, false, {1, 2, 3, 4}},
      {"per-class float locations", false, false, {1, 2, 3, 4}},
      {"per-class 8-bit locations", false, true, {1, 2, 3, 4}},
  };
  for (const auto &k : kinds) {
    auto run = [&](size_t shift) {
      Detection t(P, C, k.share, 6);
      t.rec.code_type = CENTER_SIZE;
      t.rec.confidence_threshold = 0.3f;
      t.rec.nms_threshold = 0.4f;
      lt::Rng rng(91);
      for (auto &v : t.loc) v = rng.uniform(-0.5f, 0.5f);
      for (uint32_t p = 0; p < P; ++p) {
        const float x = rng.uniform(0.0f, 0.4f), y = rng.uniform(0.0f, 0.4f);
        t.set_prior(p, {x, y, x + rng.uniform(0.2f, 0.5f), y + rng.uniform(0.2f, 0.5f)});
        for (int i = 0; i < 4; ++i) t.prior[P * 4 + p * 4 + i] = rng.uniform(0.1f, 0.3f);
        t.set_conf(p, 1, rng.uniform(0.5f, 1.0f));  // every prior a candidate
        t.set_conf(p, 2, rng.uniform(0.0f, 1.0f));
      }
      if (k.loc8) {
        t.loc8.resize(t.loc.size());
        for (auto &v : t.loc8) v = int8_t(rng.uniform(-100.0f, 100.0f));
        t.rec.loc_addr = reinterpret_cast<uint64_t>(t.loc8.data());
        t.rec.loc_fmt = lt::fmt(7, 0, 1);
        t.rec.loc_sf = lt::sf(1, 0);
      }
      const size_t L = t.l, r4 = (P + 3) / 4 * 4;
      const size_t bytes = L * P * 20 + P * 20 + L * P * 20 + P * 20 + P * C * 4 + P * 16 + P * 16 + r4 * 16 +
                           r4 * 8 + P * L * 16;
      std::vector<uint8_t> work(shift + bytes, 0xA5);
      t.rec.work_addr = reinterpret_cast<uint64_t>(work.data() + shift);
      EXPECT_EQ(t.run(), NN_OK);
      return std::vector<uint8_t>(t.out.bytes(), t.out.bytes() + t.out.byte_size());
    };
    const std::vector<uint8_t> aligned = run(0);
    for (size_t shift : k.shifts) EXPECT_EQ(run(shift), aligned) << k.what << ", work address +" << shift;
  }
}

// --- against a reference built from the steps -------------------------------

Box ref_center_size(const float *pr, const float *var, const float *t) {
  const float pw = pr[2] - pr[0], ph = pr[3] - pr[1];
  const float cx = (pr[0] + pr[2]) * 0.5f, cy = (pr[1] + pr[3]) * 0.5f;
  const float ncx = (var[0] * t[0]) * pw + cx, ncy = (var[1] * t[1]) * ph + cy;
  const float bw = pw * lt::ref_fast_exp(var[2] * t[2]);
  const float bh = ph * lt::ref_fast_exp(var[3] * t[3]);
  return {float(ncx - bw * 0.5), float(ncy - bh * 0.5), float(ncx + bw * 0.5), float(ncy + bh * 0.5)};
}

TEST(DetectionOutput, RandomRequestsMatchReference) {
  lt::Rng rng(77);
  for (bool share : {true, false}) {
    const uint32_t P = 61, C = 4;
    Detection t(P, C, share, 7, 2);
    t.rec.code_type = CENTER_SIZE;
    t.rec.background_label_id = 2;
    t.rec.confidence_threshold = 0.3f;
    t.rec.nms_threshold = 0.45f;
    for (auto &v : t.loc) v = rng.uniform(-1.0f, 1.0f);
    for (auto &v : t.conf) v = rng.uniform(0.0f, 1.0f);  // distinct with certainty
    for (uint32_t b = 0; b < 2; ++b)
      for (uint32_t k = 0; k < P; ++k) {
        const float x = rng.uniform(0.0f, 0.8f), y = rng.uniform(0.0f, 0.8f);
        t.set_prior(k, {x, y, x + rng.uniform(0.05f, 0.3f), y + rng.uniform(0.05f, 0.3f)}, b);
        for (int i = 0; i < 4; ++i) t.prior[size_t(b) * P * 8 + P * 4 + k * 4 + i] = rng.uniform(0.1f, 0.3f);
      }
    ASSERT_EQ(t.run(), NN_OK);
    for (uint32_t b = 0; b < 2; ++b) {
      const float *pr = &t.prior[size_t(b) * P * 8];
      size_t slot = 0;
      for (uint32_t c = 0; c < C; ++c) {
        if (c == 2) continue;
        struct Cand {
          Box box;
          float score;
        };
        std::vector<Cand> cand;
        for (uint32_t k = 0; k < P; ++k) {
          const float s = t.conf[size_t(b) * P * C + k * C + c];
          if (s < 0.3f) continue;
          const float *loc = &t.loc[size_t(b) * P * t.l * 4 + (k * t.l + (share ? 0 : c)) * 4];
          cand.push_back({ref_center_size(pr + k * 4, pr + P * 4 + k * 4, loc), s});
        }
        std::stable_sort(cand.begin(), cand.end(), [](const Cand &a, const Cand &z) { return a.score > z.score; });
        std::vector<Cand> kept;
        std::vector<bool> dead(cand.size(), false);
        for (size_t i = 0; i < cand.size() && kept.size() < 20; ++i) {
          if (dead[i]) continue;
          kept.push_back(cand[i]);
          if (kept.size() == 20) break;
          const Box &a = cand[i].box;
          for (size_t j = i + 1; j < cand.size(); ++j) {
            const Box &z = cand[j].box;
            const float iw = std::min(a.x2, z.x2) - std::max(a.x1, z.x1);
            const float ih = std::min(a.y2, z.y2) - std::max(a.y1, z.y1);
            const float inter = std::max(ih, 0.0f) * std::max(iw, 0.0f);
            const float ua = (a.x2 - a.x1) * (a.y2 - a.y1), uz = (z.x2 - z.x1) * (z.y2 - z.y1);
            if (inter >= ((ua + uz) - inter) * 0.45f) dead[j] = true;
          }
        }
        size_t written = 0;
        for (size_t j = 0; j < kept.size() && j < 7; ++j) {
          const Box &x = kept[j].box;
          if (!(x.x1 < 1 && x.y1 < 1 && x.x2 > 0 && x.y2 > 0)) continue;
          expect_record(t.record(slot++, b), x, kept[j].score);
          ++written;
        }
        for (; written < 5; ++written) expect_filler(t.record(slot++, b));
      }
    }
    EXPECT_TRUE(t.out.intact());
  }
}

}  // namespace
