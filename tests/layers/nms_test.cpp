// Standalone NMS: sort, suppression at the threshold, compaction in place,
// the count line; and the score sort's order of equal scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "lurnn_test.h"

namespace {

_NN_NMS_BOX box(float x1, float y1, float x2, float y2, float score, uint32_t label) {
  return {x1, y1, x2, y2, score, label};
}

struct Nms {
  std::vector<_NN_NMS_BOX> boxes;
  _NN_NMS_PARM p{};
  Nms(std::vector<_NN_NMS_BOX> b, int32_t max_output, float thr) : boxes(std::move(b)) {
    p.iou_threshold = thr;
    p.count = uint32_t(boxes.size());
    p.max_output = max_output;
    p.boxes_addr = reinterpret_cast<uint64_t>(boxes.data());
  }
  // Runs the entry; returns what it printed.
  std::string run() {
    std::string out = lt::capture_stdout([&] { EXPECT_EQ(lurnn_nms_process(&p), NN_OK); });
    return out;
  }
  std::vector<uint32_t> labels(size_t n) const {
    std::vector<uint32_t> l;
    for (size_t i = 0; i < n; ++i) l.push_back(boxes[i].label);
    return l;
  }
};

TEST(Nms, OverlapSuppressedAndKeptBoxesMovedForward) {
  // A (0.9), B (0.8, overlapping A), C (0.7, apart)
  Nms t({box(0, 0, 10, 10, 0.8f, 'B'), box(0, 0, 10, 9, 0.9f, 'A'), box(20, 20, 30, 30, 0.7f, 'C')}, 5, 0.5f);
  EXPECT_EQ(t.run(), "obj_final_num is 2\r\n");
  EXPECT_EQ(t.labels(3), (std::vector<uint32_t>{'A', 'C', 'C'}));
  EXPECT_EQ(t.boxes[1].score, 0.7f);
  EXPECT_EQ(t.boxes[2].score, -1.0f);  // C's old record
  EXPECT_EQ(t.boxes[2].x1, 20.0f);
}

TEST(Nms, ThresholdAndTouchingBoxes) {
  const struct {
    const char *what;
    _NN_NMS_BOX second;
    float thr;
    int32_t kept;
  } cases[] = {
      {"identical at threshold 1", box(0, 0, 4, 4, 0.7f, 2), 1.0f, 1},
      {"touching along x", box(4, 0, 8, 4, 0.7f, 2), 0.0f, 2},
      {"touching along y", box(0, 4, 4, 8, 0.7f, 2), 0.0f, 2},
      {"IoU 1/3 at threshold 1/3", box(2, 0, 6, 4, 0.7f, 2), 1.0f / 3.0f, 1},
      {"IoU 1/3 below threshold 0.34", box(2, 0, 6, 4, 0.7f, 2), 0.34f, 2},
  };
  for (const auto &c : cases) {
    Nms t({box(0, 0, 4, 4, 0.9f, 1), c.second}, 10, c.thr);
    EXPECT_EQ(nms_process_c(t.boxes.data(), 2, 10, c.thr), c.kept) << c.what;
  }
}

TEST(Nms, MaxOutputLimits) {
  std::vector<_NN_NMS_BOX> b = {box(0, 0, 1, 1, 0.2f, 0), box(0, 0, 1, 1, 0.9f, 1), box(0, 0, 1, 1, 0.5f, 2)};
  {
    Nms t(b, 1, 0.5f);  // only sorted: the first box is kept, nothing suppressed
    EXPECT_EQ(t.run(), "obj_final_num is 1\r\n");
    EXPECT_EQ(t.labels(3), (std::vector<uint32_t>{1, 2, 0}));
    EXPECT_EQ(t.boxes[1].score, 0.5f);
  }
  for (int32_t m : {0, -3}) {
    Nms t(b, m, 0.5f);
    EXPECT_EQ(t.run(), "obj_final_num is " + std::to_string(m) + "\r\n");
    EXPECT_EQ(t.labels(3), (std::vector<uint32_t>{1, 2, 0}));
  }
}

TEST(Nms, NegativeInputScoresAreNeverKept) {
  Nms t({box(0, 0, 1, 1, -0.5f, 0), box(5, 5, 6, 6, 0.3f, 1), box(9, 9, 10, 10, 0.4f, 2)}, 5, 0.5f);
  EXPECT_EQ(t.run(), "obj_final_num is 2\r\n");
  EXPECT_EQ(t.labels(3), (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_LT(t.boxes[2].score, 0.0f);
}

TEST(Nms, EmptyAndOversizedCounts) {
  Nms t({box(0, 0, 1, 1, 0.5f, 7)}, 5, 0.5f);
  t.p.count = 0;
  EXPECT_EQ(t.run(), "obj_final_num is 0\r\n");
  EXPECT_EQ(t.boxes[0].label, 7u);
  // The sort's bounds are signed 32-bit: larger arrays are refused untouched
  // and silently (the address is never read).
  _NN_NMS_PARM big{};
  big.count = 0x80000000u;
  big.max_output = 5;
  int rc = 0;
  EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_nms_process(&big); }), "");
  EXPECT_EQ(rc, NN_ERR_PARAM);
}

// The public NonMaxSuppression example "suppress by IoU" (boxes given as
// [y1, x1, y2, x2]; its IoU test is strict, which these boxes do not tell
// apart): selected indices 3, 0, 5.
TEST(Nms, PublicSuppressByIouExample) {
  const float b[6][4] = {{0, 0, 1, 1}, {0, 0.1f, 1, 1.1f}, {0, -0.1f, 1, 0.9f},
                         {0, 10, 1, 11}, {0, 10.1f, 1, 11.1f}, {0, 100, 1, 101}};
  const float scores[6] = {0.9f, 0.75f, 0.6f, 0.95f, 0.5f, 0.3f};
  std::vector<_NN_NMS_BOX> v;
  for (uint32_t i = 0; i < 6; ++i) v.push_back(box(b[i][1], b[i][0], b[i][3], b[i][2], scores[i], i));
  Nms t(v, 3, 0.5f);
  EXPECT_EQ(t.run(), "obj_final_num is 3\r\n");
  EXPECT_EQ(t.labels(3), (std::vector<uint32_t>{3, 0, 5}));
  // ... limited to two outputs: 3, 0; a single box: 0.
  Nms lim(v, 2, 0.5f);
  EXPECT_EQ(lim.run(), "obj_final_num is 2\r\n");
  EXPECT_EQ(lim.labels(2), (std::vector<uint32_t>{3, 0}));
  Nms one({box(0, 0, 1, 1, 0.9f, 0)}, 3, 0.5f);
  EXPECT_EQ(one.run(), "obj_final_num is 1\r\n");
  EXPECT_EQ(one.boxes[0].label, 0u);
  // ... and with ten identical boxes, the first one alone.
  std::vector<_NN_NMS_BOX> same;
  for (uint32_t i = 0; i < 10; ++i) same.push_back(box(0, 0, 1, 1, 0.9f, i));
  Nms u(same, 3, 0.5f);
  EXPECT_EQ(u.run(), "obj_final_num is 1\r\n");
  EXPECT_EQ(u.boxes[0].label, 0u);
}

// The box array at any byte address: the caller's records need not suit the
// record's alignment. Each run copies the same boxes into an allocation of
// exactly their bytes, `shift` bytes in, and must leave the aligned run's
// bytes and count.
TEST(Nms, BoxesAtAnyByteAddress) {
  lt::Rng rng(5);
  std::vector<_NN_NMS_BOX> v;
  for (uint32_t i = 0; i < 40; ++i) {
    const float x = rng.uniform(0.0f, 20.0f), y = rng.uniform(0.0f, 20.0f);
    v.push_back(box(x, y, x + rng.uniform(2.0f, 8.0f), y + rng.uniform(2.0f, 8.0f), rng.uniform(-0.2f, 1.0f), i));
  }
  const size_t bytes = v.size() * sizeof(_NN_NMS_BOX);
  auto run = [&](size_t shift, std::string *printed) {
    std::vector<uint8_t> mem(shift + bytes);
    std::memcpy(mem.data() + shift, v.data(), bytes);
    _NN_NMS_PARM p{};
    p.iou_threshold = 0.3f;
    p.count = uint32_t(v.size());
    p.max_output = 12;
    p.boxes_addr = reinterpret_cast<uint64_t>(mem.data() + shift);
    *printed = lt::capture_stdout([&] { EXPECT_EQ(lurnn_nms_process(&p), NN_OK); });
    return std::vector<uint8_t>(mem.begin() + shift, mem.end());
  };
  std::string expect, printed;
  const std::vector<uint8_t> aligned = run(0, &expect);
  for (size_t shift : {1, 2, 3}) {
    EXPECT_EQ(run(shift, &printed), aligned) << "boxes at +" << shift;
    EXPECT_EQ(printed, expect) << "boxes at +" << shift;
  }
}

// The sort's steps fix the order of equal scores; worked by hand.
TEST(ScoreSort, OrderOfEqualScores) {
  const struct {
    std::vector<float> scores;
    std::vector<uint32_t> order;
  } cases[] = {
      {{0.5f, 0.5f, 0.5f}, {0, 1, 2}},
      {{0.3f, 0.9f, 0.3f}, {1, 0, 2}},
      {{0.3f, 0.3f, 0.9f}, {2, 1, 0}},  // the pivot lands after its equal
      {{0.1f, 0.2f, 0.3f, 0.4f}, {3, 2, 1, 0}},
      {{0.4f, 0.3f, 0.2f, 0.1f}, {0, 1, 2, 3}},
  };
  for (const auto &c : cases) {
    std::vector<_NN_NMS_BOX> b;
    std::vector<_NN_SORT_REC> r;
    std::vector<float> boxes(5 * c.scores.size());
    for (uint32_t i = 0; i < c.scores.size(); ++i) {
      b.push_back(box(0, 0, 1, 1, c.scores[i], i));
      r.push_back({c.scores[i], 0, &boxes[5 * i]});
    }
    q_sort(b.data(), 0, int32_t(b.size() - 1));
    quick_sort(r.data(), 0, int32_t(r.size() - 1));
    for (size_t i = 0; i < c.order.size(); ++i) {
      EXPECT_EQ(b[i].label, c.order[i]);
      EXPECT_EQ(r[i].box, &boxes[5 * c.order[i]]);
    }
  }
}

// Sorting large inputs in either order stays within the stack and sorts.
TEST(ScoreSort, LongSortedRuns) {
  for (bool ascending : {true, false}) {
    std::vector<_NN_NMS_BOX> b(5000);
    for (uint32_t i = 0; i < b.size(); ++i) b[i] = box(0, 0, 1, 1, float(ascending ? i : b.size() - i), i);
    q_sort(b.data(), 0, int32_t(b.size() - 1));
    EXPECT_TRUE(std::is_sorted(b.begin(), b.end(), [](const _NN_NMS_BOX &x, const _NN_NMS_BOX &y) {
      return x.score > y.score;
    }));
  }
}

}  // namespace
