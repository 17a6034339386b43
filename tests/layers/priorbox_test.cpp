// PriorBox: box order and values, the ratio list, clipping, variances, the
// record check and its message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lurnn_test.h"

namespace {

struct PriorBox {
  _NN_PRIORBOX_PARM p{};
  size_t box_floats = 0;
  lt::Guarded<float> out;
  PriorBox(uint32_t w, uint32_t h, size_t boxes_per_cell, size_t room = 0)
      : box_floats(size_t(w) * h * boxes_per_cell * 4), out(2 * box_floats + room) {
    p.out_addr = out.addr();
    p.in_width = w;
    p.in_height = h;
    p.img_width = 300;
    p.img_height = 200;
    p.var_offset = uint32_t(box_floats * 4);
    p.min_sizes[0] = 30;
    p.min_size_num = 1;
    p.aspect_ratios[0] = 2;
    p.aspect_ratios_num = 1;
    p.variances[0] = 0.1f;
    p.variance_num = 1;
    p.offset = 0.5f;
  }
  float *boxes() { return out.data(); }
  float *vars() { return out.data() + box_floats; }
};

// Box k of cell (h, w) from its size, as the generator forms it.
std::vector<float> ref_box(const _NN_PRIORBOX_PARM &p, uint32_t h, uint32_t w, float bw, float bh) {
  const float step_w = float(p.img_width) / float(p.in_width), step_h = float(p.img_height) / float(p.in_height);
  const float inv_w = float(1.0 / p.img_width), inv_h = float(1.0 / p.img_height);
  const float cx = (float(w) + p.offset) * step_w, cy = (float(h) + p.offset) * step_h;
  std::vector<float> b = {inv_w * (cx - bw * 0.5f), inv_h * (cy - bh * 0.5f), inv_w * (cx + bw * 0.5f),
                          inv_h * (cy + bh * 0.5f)};
  if (p.clip)
    for (float &v : b) v = std::fmin(std::fmax(v, 0.0f), 1.0f);
  return b;
}

void expect_boxes(PriorBox &t, const std::vector<std::pair<float, float>> &sizes) {
  const _NN_PRIORBOX_PARM &p = t.p;
  ASSERT_EQ(t.box_floats, size_t(p.in_width) * p.in_height * sizes.size() * 4);
  const float *o = t.boxes();
  for (uint32_t h = 0; h < p.in_height; ++h)
    for (uint32_t w = 0; w < p.in_width; ++w)
      for (const auto &s : sizes) {
        const std::vector<float> e = ref_box(p, h, w, s.first, s.second);
        for (int i = 0; i < 4; ++i, ++o) ASSERT_EQ(lt::bits(*o), lt::bits(e[i])) << h << "," << w << " size " << s.first;
      }
}

TEST(PriorBox, BoxesInOrderOfSizesAndRatios) {
  PriorBox t(5, 3, 6);
  t.p.max_sizes[0] = 60;
  t.p.max_size_num = 1;
  t.p.aspect_ratios[1] = 3;
  t.p.aspect_ratios_num = 2;
  t.p.flip = 1;
  ASSERT_EQ(lurnn_priorbox_process(&t.p), NN_OK);
  const float s = float(std::sqrt(1800.0));
  const float r2 = float(std::sqrt(2.0)), rh = float(std::sqrt(double(1.0f / 2.0f)));
  const float r3 = float(std::sqrt(3.0)), r13 = float(std::sqrt(double(1.0f / 3.0f)));
  expect_boxes(t, {{30, 30}, {s, s}, {30 * r2, 30 / r2}, {30 * rh, 30 / rh}, {30 * r3, 30 / r3}, {30 * r13, 30 / r13}});
  EXPECT_TRUE(t.out.intact());
}

TEST(PriorBox, DuplicateUnitAndZeroRatiosAddNothing) {
  const struct {
    std::vector<float> ratios;
    uint8_t flip;
    std::vector<float> used;  // ratios that add a box, in order
  } cases[] = {
      {{2, 0.5f}, 1, {2, 0.5f}},       // 0.5 repeats the reciprocal of 2
      {{1, 0, 3}, 0, {3}},             // 1 and 0 add nothing
      {{2, 2.0000005f}, 0, {2}},       // within 1e-6 of a listed ratio
      {{0.5f, 2, 4}, 0, {0.5f, 2, 4}}, // no flip: reciprocals are not listed
  };
  for (const auto &c : cases) {
    PriorBox t(3, 2, 1 + c.used.size());
    for (size_t i = 0; i < c.ratios.size(); ++i) t.p.aspect_ratios[i] = c.ratios[i];
    t.p.aspect_ratios_num = uint32_t(c.ratios.size());
    t.p.flip = c.flip;
    ASSERT_EQ(lurnn_priorbox_process(&t.p), NN_OK);
    std::vector<std::pair<float, float>> sizes = {{30, 30}};
    for (float a : c.used) {
      const float r = float(std::sqrt(double(a)));
      sizes.push_back({30 * r, 30 / r});
    }
    expect_boxes(t, sizes);
    EXPECT_TRUE(t.out.intact());
  }
}

TEST(PriorBox, CellCentresFollowTheOffset) {
  PriorBox t(2, 1, 2);
  t.p.img_width = 100;
  t.p.img_height = 100;
  t.p.min_sizes[0] = 10;
  ASSERT_EQ(lurnn_priorbox_process(&t.p), NN_OK);
  // (10, 10) boxes of the two cells centred at x = 25 and x = 75
  EXPECT_FLOAT_EQ(t.boxes()[0], 0.2f);
  EXPECT_FLOAT_EQ(t.boxes()[2], 0.3f);
  EXPECT_FLOAT_EQ(t.boxes()[8], 0.7f);
  EXPECT_FLOAT_EQ(t.boxes()[10], 0.8f);
}

TEST(PriorBox, VarianceSelection) {
  const struct {
    uint32_t num;
    std::vector<float> given, expect;
  } cases[] = {
      {1, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0, 0, 0}},
      {2, {0.1f, 0.2f, 0.3f, 0.4f}, {0, 0, 0, 0}},
      {3, {0.1f, 0.2f, 0.3f, 0.4f}, {0, 0, 0, 0}},
      {4, {0.1f, 0.1f, 0.2f, 0.2f}, {0.1f, 0.1f, 0.2f, 0.2f}},
      {4, {0.1f, -0.1f, 0.0f, 0.2f}, {0.1f, 0, 0, 0.2f}},  // not positive: 0
      {1, {-0.5f, 0.2f, 0.3f, 0.4f}, {0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    PriorBox t(3, 3, 3);
    t.p.flip = 1;
    t.p.variance_num = c.num;
    for (int i = 0; i < 4; ++i) t.p.variances[i] = c.given[i];
    ASSERT_EQ(lurnn_priorbox_process(&t.p), NN_OK);
    for (size_t i = 0; i < t.box_floats; ++i) ASSERT_EQ(t.vars()[i], c.expect[i % 4]) << c.num << " at " << i;
    EXPECT_TRUE(t.out.intact());
  }
}

TEST(PriorBox, ClipKeepsCoordinatesInTheUnitSquare) {
  PriorBox t(4, 4, 4);
  t.p.min_sizes[0] = 150;  // larger than a cell: the border boxes leave the image
  t.p.max_sizes[0] = 250;
  t.p.max_size_num = 1;
  t.p.flip = 1;
  t.p.clip = 1;
  ASSERT_EQ(lurnn_priorbox_process(&t.p), NN_OK);
  const float s = float(std::sqrt(double(150.0f * 250.0f)));
  const float r = float(std::sqrt(2.0)), q = float(std::sqrt(double(0.5f)));
  expect_boxes(t, {{150, 150}, {s, s}, {150 * r, 150 / r}, {150 * q, 150 / q}});
  EXPECT_EQ(t.boxes()[0], 0.0f);
  EXPECT_EQ(t.boxes()[t.box_floats - 1], 1.0f);
}

// The vector generator and the element-by-element one write the same bytes.
TEST(PriorBox, GeneratorsAgree) {
  for (uint8_t clip : {0, 1})
    for (uint32_t w : {1u, 3u, 19u}) {
      PriorBox t(w, 5, 6);
      t.p.max_sizes[0] = 60;
      t.p.max_size_num = 1;
      t.p.aspect_ratios[1] = 3;
      t.p.aspect_ratios_num = 2;
      t.p.flip = 1;
      t.p.clip = clip;
      t.p.min_sizes[0] = 170;
      ASSERT_EQ(lurnn_priorbox_process(&t.p), NN_OK);
      std::vector<float> first(t.out.data(), t.out.data() + 2 * t.box_floats);
      _NN_PRIORBOX_BLOCK b{};
      // Rebuild the block by hand, as the entry would.
      b.in_width = w;
      b.in_height = 5;
      b.img_width = 300;
      b.img_height = 200;
      b.min_sizes[0] = 170;
      b.max_sizes[0] = 60;
      b.min_size_num = 1;
      b.max_size_num = 1;
      const float list[] = {1, 2, 0.5f, 3, 1.0f / 3.0f};
      std::copy(list, list + 5, b.ar_list);
      b.ar_count = 5;
      b.flip = 1;
      b.clip = clip;
      b.variances[0] = 0.1f;
      b.variance_num = 1;
      b.num_priors = 5;  // 60 is below 170: the maximum adds no prior
      b.offset = 0.5f;
      std::vector<float> c(2 * t.box_floats, -7.0f);
      const uint64_t addrs[2] = {reinterpret_cast<uint64_t>(c.data()),
                                 reinterpret_cast<uint64_t>(c.data() + t.box_floats)};
      EXPECT_EQ(lurnn_priorbox_c_func(&b, addrs), NN_OK);
      EXPECT_EQ(std::memcmp(c.data(), first.data(), c.size() * 4), 0) << "w " << w << " clip " << int(clip);
    }
}

// With more boxes per cell than the prior count, clip and variances cover
// the boxes actually written.
TEST(PriorBox, ClipAndVariancesCoverEveryWrittenBox) {
  PriorBox t(3, 2, 4);
  t.p.min_sizes[0] = 400;
  t.p.min_sizes[1] = 350;
  t.p.min_size_num = 2;  // two minimum sizes, no maximum: 2 x (1 + 1) boxes, 2 priors
  t.p.clip = 1;
  ASSERT_EQ(lurnn_priorbox_process(&t.p), NN_OK);
  for (size_t i = 0; i < t.box_floats; ++i) {
    EXPECT_GE(t.boxes()[i], 0.0f);
    EXPECT_LE(t.boxes()[i], 1.0f);
    EXPECT_EQ(t.vars()[i], i % 4 == 0 ? 0.1f : 0.0f);
  }
  EXPECT_TRUE(t.out.intact());
}

// The output spans var_offset + cells x P x 16 bytes, P the boxes per cell:
// min_size_num x (distinct ratios with 1 and the flipped ones, + 1 with a
// maximum size). Cases where P differs from the record's prior count: every
// box and variance group up to that size is written, the bytes between the
// boxes and the variance block and every byte past the size stay poisoned.
TEST(PriorBox, OutputEndsAfterOneVarianceGroupPerBoxWritten) {
  const struct {
    const char *what;
    uint32_t mins, maxes;
    float min_sizes[2], max_sizes[2];
    uint8_t flip;
    uint32_t per_cell;  // P, worked by hand
  } cases[] = {
      {"two minimum sizes, no maximum", 2, 0, {30, 60}, {0, 0}, 0, 2 * 2},           // ratios {1, 2}
      {"maximum not above the minimum", 1, 1, {60, 0}, {40, 0}, 1, 1 * (3 + 1)},     // ratios {1, 2, 1/2}
      {"two maximum sizes", 1, 2, {30, 0}, {60, 90}, 0, 1 * (2 + 1)},                // 4 priors counted
      {"two minimum sizes, two maxima", 2, 2, {30, 60}, {60, 50}, 1, 2 * (3 + 1)},  // 4 priors counted
  };
  const uint32_t w = 3, h = 2, gap = 8, room = 64;
  for (const auto &c : cases) {
    const size_t group_bytes = size_t(w) * h * c.per_cell * 16;
    const size_t size = group_bytes + gap + group_bytes;
    lt::Guarded<uint8_t> out(size + room);
    _NN_PRIORBOX_PARM p{};
    p.out_addr = out.addr();
    p.in_width = w;
    p.in_height = h;
    p.img_width = 300;
    p.img_height = 200;
    p.var_offset = uint32_t(group_bytes + gap);
    p.min_size_num = c.mins;
    p.max_size_num = c.maxes;
    for (int i = 0; i < 2; ++i) {
      p.min_sizes[i] = c.min_sizes[i];
      p.max_sizes[i] = c.max_sizes[i];
    }
    p.aspect_ratios[0] = 2;
    p.aspect_ratios_num = 1;
    p.flip = c.flip;
    p.clip = 1;
    const float var[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    std::memcpy(p.variances, var, sizeof var);
    p.variance_num = 4;
    p.offset = 0.5f;
    ASSERT_EQ(lurnn_priorbox_process(&p), NN_OK) << c.what;
    for (size_t i = 0; i < group_bytes; i += 4) {
      float v;
      std::memcpy(&v, out.bytes() + i, 4);
      EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << c.what << " box float " << i / 4;
      std::memcpy(&v, out.bytes() + p.var_offset + i, 4);
      EXPECT_EQ(v, var[(i / 4) % 4]) << c.what << " variance " << i / 4;
    }
    for (size_t i = group_bytes; i < p.var_offset; ++i) EXPECT_TRUE(out.untouched(i)) << c.what << " gap " << i;
    for (size_t i = size; i < size + room; ++i) EXPECT_TRUE(out.untouched(i)) << c.what << " past the end " << i;
    EXPECT_TRUE(out.intact()) << c.what;
  }
}

const char *kShapeMessage =
    "\x1b[1;31mERR:lurnn_priorbox_checkparm() shape should be positive, but input is "
    "%dx%dx%dx%d(img_width x img_height x in_width x in_height),%dx%dx%dx%d(max_size_num x min_size_num x "
    "variance_num x aspect_ratios_num)\r\n\x1b[0m";

TEST(PriorBox, ShapeCheckPrintsTheRecord) {
  struct {
    void (*spoil)(_NN_PRIORBOX_PARM &);
  } cases[] = {
      {[](_NN_PRIORBOX_PARM &p) { p.in_width = 0; }},      {[](_NN_PRIORBOX_PARM &p) { p.in_height = 0; }},
      {[](_NN_PRIORBOX_PARM &p) { p.img_width = 0; }},     {[](_NN_PRIORBOX_PARM &p) { p.img_height = 0; }},
      {[](_NN_PRIORBOX_PARM &p) { p.min_size_num = 0; }},  {[](_NN_PRIORBOX_PARM &p) { p.variance_num = 0; }},
      {[](_NN_PRIORBOX_PARM &p) { p.aspect_ratios_num = 0; }},
  };
  for (const auto &c : cases) {
    PriorBox t(3, 2, 3);
    c.spoil(t.p);
    char expect[512];
    snprintf(expect, sizeof expect, kShapeMessage, t.p.img_width, t.p.img_height, t.p.in_width, t.p.in_height,
             t.p.max_size_num, t.p.min_size_num, t.p.variance_num, t.p.aspect_ratios_num);
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_priorbox_process(&t.p); }), expect);
    EXPECT_EQ(rc, NN_ERR_PARAM);
    EXPECT_TRUE(t.out.all_untouched() && t.out.intact());
  }
  PriorBox t(3, 2, 2);
  t.p.max_size_num = 0;  // no maximum size is fine
  t.p.flip = 0;
  EXPECT_EQ(lt::capture_stdout([&] { EXPECT_EQ(lurnn_priorbox_process(&t.p), NN_OK); }), "");
}

// Requests beyond the record's arrays or the generator's room are refused
// before anything is written, silently.
TEST(PriorBox, OversizedRequestsAreRefused) {
  struct {
    const char *what;
    void (*spoil)(_NN_PRIORBOX_PARM &);
  } cases[] = {
      {"5 minimum sizes", [](_NN_PRIORBOX_PARM &p) { p.min_size_num = 5; }},
      {"5 maximum sizes", [](_NN_PRIORBOX_PARM &p) { p.max_size_num = 5; }},
      {"5 ratios", [](_NN_PRIORBOX_PARM &p) { p.aspect_ratios_num = 5; }},
      {"5 variances", [](_NN_PRIORBOX_PARM &p) { p.variance_num = 5; }},
      {"17 boxes per cell",
       [](_NN_PRIORBOX_PARM &p) {
         p.min_size_num = 3;  // 3 x (1 + 1 + 4) = 18 boxes
         p.max_size_num = 1;
         p.aspect_ratios[1] = 3;
         p.aspect_ratios_num = 2;
         p.flip = 1;
       }},
      {"variances inside the boxes", [](_NN_PRIORBOX_PARM &p) { p.var_offset -= 4; }},
      {"box bytes beyond 32 bits",
       [](_NN_PRIORBOX_PARM &p) {
         p.in_width = p.in_height = 1u << 30;  // the 64-bit product of the byte count wraps to 0
         p.var_offset = 128;
       }},
  };
  for (const auto &c : cases) {
    PriorBox t(3, 2, 2, 64);
    c.spoil(t.p);
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_priorbox_process(&t.p); }), "") << c.what;
    EXPECT_EQ(rc, NN_ERR_PARAM) << c.what;
    EXPECT_TRUE(t.out.all_untouched() && t.out.intact()) << c.what;
  }
}

// Sixteen boxes per cell is the vector generator's room: accepted.
TEST(PriorBox, SixteenBoxesPerCell) {
  PriorBox t(3, 2, 16);
  t.p.min_sizes[1] = 40;
  t.p.min_size_num = 2;  // 2 x ((m, m) + (s, s) + 6 ratio boxes)
  t.p.max_sizes[0] = 60;
  t.p.max_size_num = 1;
  t.p.aspect_ratios[1] = 3;
  t.p.aspect_ratios[2] = 4;
  t.p.aspect_ratios_num = 3;
  t.p.flip = 1;
  ASSERT_EQ(lurnn_priorbox_process(&t.p), NN_OK);
  for (size_t i = 0; i < t.box_floats; ++i) EXPECT_EQ(t.vars()[i], i % 4 == 0 ? 0.1f : 0.0f);
  EXPECT_TRUE(t.out.intact());
}

// A NaN coordinate (a negative size under the square root) survives the
// clip in the whole blocks of 16 floats and becomes 0 in the rest, in both
// generators alike.
TEST(PriorBox, NanCoordinatesThroughTheClip) {
  PriorBox t(2, 1, 3);  // 2 cells x 3 boxes: 24 floats, one block of 16
  t.p.min_sizes[0] = -30;
  t.p.max_sizes[0] = 60;  // sqrt(-30 x 60) is NaN: the second box of each cell
  t.p.max_size_num = 1;
  t.p.clip = 1;
  ASSERT_EQ(lurnn_priorbox_process(&t.p), NN_OK);
  for (int i = 4; i < 8; ++i) EXPECT_TRUE(std::isnan(t.boxes()[i])) << i;  // cell 0, inside the block
  for (int i = 16; i < 20; ++i) EXPECT_EQ(t.boxes()[i], 0.0f) << i;      // cell 1, after it
  // The element-by-element generator writes the same bytes.
  _NN_PRIORBOX_BLOCK b{};
  b.in_width = 2;
  b.in_height = 1;
  b.img_width = 300;
  b.img_height = 200;
  b.min_sizes[0] = -30;
  b.max_sizes[0] = 60;
  b.min_size_num = b.max_size_num = 1;
  b.ar_list[0] = 1;
  b.ar_list[1] = 2;
  b.ar_count = 2;
  b.clip = 1;
  b.variances[0] = 0.1f;
  b.variance_num = 1;
  b.offset = 0.5f;
  std::vector<float> c(2 * t.box_floats);
  const uint64_t addrs[2] = {reinterpret_cast<uint64_t>(c.data()), reinterpret_cast<uint64_t>(c.data() + t.box_floats)};
  ASSERT_EQ(lurnn_priorbox_c_func(&b, addrs), NN_OK);
  EXPECT_EQ(std::memcmp(c.data(), t.out.data(), c.size() * 4), 0);
}

}  // namespace
