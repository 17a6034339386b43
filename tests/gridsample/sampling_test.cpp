// Standard-layout sampling: every type pair, mode and padding against the
// model, on both paths, over shapes with gaps between planes and batches and
// grids that reach pixel centres, borders, corners and beyond every side;
// then the hand-worked values of each sampler through the kernels alone.
#include <gtest/gtest.h>

#include <climits>

#include "harness.h"

namespace {

using namespace gst;

struct Combo {
  int t_in, t_out;
  uint32_t mode, pad;
};

std::vector<Combo> all_combos() {
  std::vector<Combo> v;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (uint32_t m = 0; m < 2; ++m)
        for (uint32_t p = 0; p < 2; ++p) v.push_back({a, b, m, p});
  return v;
}

void PrintTo(const Combo &c, std::ostream *os) {
  *os << lt::type_name(c.t_in) << " to " << lt::type_name(c.t_out) << ", mode " << c.mode << ", padding " << c.pad;
}

std::string combo_name(const ::testing::TestParamInfo<Combo> &i) {
  const Combo &c = i.param;
  return std::string(lt::type_name(c.t_in)) + "to" + lt::type_name(c.t_out) + (c.mode ? "_nearest" : "_bilinear") +
         (c.pad ? "_border" : "_zeros");
}

class EveryPair : public ::testing::TestWithParam<Combo> {};

// Shapes and formats: final shifts right, left and none, up to +-31, the
// four grid types, both corner rules, one-pixel planes, several batches.
struct Row {
  Shape shape;
  int t_grid, f, in_frac, out_frac;
  uint32_t align;
};
const Row kRows[] = {
    {{4, 8, 3, 2, 13, 3, 6}, I16, 10, 3, 5, 0},
    {{5, 3, 2, 1, 20, 7, 2}, I8, 5, 0, 0, 1},
    {{1, 1, 2, 2, 9, 1, 0}, U8, 6, 2, 7, 0},
    {{7, 6, 1, 3, 8, 2, 4}, U16, 13, 1, 15, 1},
    {{3, 9, 2, 1, 5, 3, 2}, I16, 14, 12, -5, 0},   // s = 31
    {{6, 2, 1, 2, 17, 1, 0}, I8, 4, -10, 25, 1},   // s = -31
    {{2, 1, 1, 1, 11, 1, 8}, I16, 16, 0, 16, 0},   // f = 16, s = 0
    {{9, 4, 4, 1, 6, 4, 0}, U16, 20, 0, 20, 1},    // f = 20: border and nearest only
};

TEST_P(EveryPair, MatchesTheModelOnBothPaths) {
  const Combo &c = GetParam();
  lt::Rng rng(0x5EED + uint64_t(c.t_in * 64 + c.t_out * 16 + c.mode * 4 + c.pad));
  for (const Row &r : kRows) {
    if (r.f > 16 && c.mode == 0 && c.pad == 0) continue;
    Spec s;
    s.shape = r.shape, s.t_in = c.t_in, s.t_out = c.t_out, s.t_grid = r.t_grid, s.f = r.f;
    s.in_frac = r.in_frac, s.out_frac = r.out_frac, s.align = r.align, s.mode = c.mode, s.pad = c.pad;
    for (bool vec : {true, false}) {
      Call call(s);
      call.random_input(rng);
      special_grid(call, rng);
      ASSERT_EQ(call.run(vec), 0) << describe(s);
      EXPECT_TRUE(call.as_modelled()) << describe(s) << (vec ? " vector" : " scalar");
    }
  }
}

// Point counts around the groups of eight (and table blocks of sixteen
// values), and a long run; both paths give the model's bytes.
TEST_P(EveryPair, PointCountsAroundTheGroups) {
  const Combo &c = GetParam();
  lt::Rng rng(77);
  std::vector<uint16_t> counts;
  for (uint16_t p = 0; p <= 19; ++p) counts.push_back(p);
  counts.push_back(203);
  for (uint16_t p : counts) {
    Spec s;
    s.shape = {6, 5, 2, 2, p, 1, 2};
    s.t_in = c.t_in, s.t_out = c.t_out, s.t_grid = I16, s.f = 9, s.in_frac = 1, s.out_frac = 3;
    s.mode = c.mode, s.pad = c.pad;
    for (bool vec : {true, false}) {
      Call call(s);
      call.random_input(rng);
      special_grid(call, rng);
      ASSERT_EQ(call.run(vec), 0);
      EXPECT_TRUE(call.as_modelled()) << describe(s) << (vec ? " vector" : " scalar");
    }
  }
}

// Groups whose corners all lie inside the plane (read as neighbouring
// pairs on the vector path) beside groups with one point outside.
TEST_P(EveryPair, InnerGroups) {
  const Combo &c = GetParam();
  lt::Rng rng(99);
  for (uint32_t align : {0u, 1u}) {
    Spec s;
    s.shape = {16, 9, 3, 2, 24, 4, 2};
    s.t_in = c.t_in, s.t_out = c.t_out, s.t_grid = I16, s.f = 12, s.in_frac = 4, s.out_frac = 1, s.align = align;
    s.mode = c.mode, s.pad = c.pad;
    for (bool vec : {true, false}) {
      Call call(s);
      call.random_input(rng);
      inner_grid(call, rng);
      ASSERT_EQ(call.run(vec), 0);
      EXPECT_TRUE(call.as_modelled()) << describe(s) << (vec ? " vector" : " scalar");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(GridSample, EveryPair, ::testing::ValuesIn(all_combos()), combo_name);

// uint8 input with uint16 output stores exactly what uint8 to int16 stores.
TEST(GridSampleUint8ToUint16, SameBitsAsUint8ToInt16) {
  for (uint32_t mode = 0; mode < 2; ++mode)
    for (uint32_t pad = 0; pad < 2; ++pad) {
      Spec s;
      s.shape = {5, 4, 3, 2, 11, 2, 0};
      s.t_in = U8, s.t_grid = I16, s.f = 11, s.in_frac = 0, s.out_frac = 6, s.mode = mode, s.pad = pad;
      s.t_out = I16;
      Call a(s);
      s.t_out = U16;
      Call b(s);
      lt::Rng ra(9), rb(9);
      a.random_input(ra), b.random_input(rb);
      special_grid(a, ra), special_grid(b, rb);
      ASSERT_EQ(a.run(), 0);
      ASSERT_EQ(b.run(), 0);
      EXPECT_TRUE(same_bytes(b.out.data(), a.out.data(), a.out.byte_size())) << "mode " << mode << " pad " << pad;
    }
}

// Zeros padding on a plane of width or height 0: every output 0.
TEST(GridSampleZeros, EmptyPlaneGivesZeros) {
  for (uint32_t mode = 0; mode < 2; ++mode)
    for (Shape sh : {Shape{0, 4, 2, 1, 10, 1, 0}, Shape{3, 0, 2, 1, 10, 1, 0}}) {
      Spec s;
      s.shape = sh, s.t_in = I16, s.t_out = I16, s.mode = mode;
      Call call(s);
      lt::Rng rng(3);
      special_grid(call, rng);
      for (bool vec : {true, false}) {
        ASSERT_EQ(call.run(vec), 0);
        for (uint32_t c = 0; c < 2; ++c)
          for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(call.get_out(0, c, i), 0);
      }
    }
}

// --- Hand-worked values, through the kernels with a table written here ---

// One plane (row-major values), one table point repeated eleven times (a
// group of eight and a tail of three), and the value every point must get.
struct Hand {
  const char *what;
  uint32_t mode, pad;
  int t_in, t_out;
  uint16_t w, h;
  int f, in_frac, out_frac;
  std::vector<int64_t> plane;
  int32_t x, y;
  int64_t want;  // as read back from the output type
};

void run_hand(const Hand &k) {
  constexpr uint16_t kPoints = 11;
  Spec s;
  s.shape = {k.w, k.h, 1, 1, kPoints, 1, 4};
  s.t_in = k.t_in, s.t_out = k.t_out, s.f = k.f, s.in_frac = k.in_frac, s.out_frac = k.out_frac;
  s.mode = k.mode, s.pad = k.pad;
  for (bool vec : {true, false}) {
    Call call(s);
    for (uint32_t i = 0; i < k.plane.size(); ++i) call.set_in(0, 0, i % k.w, i / k.w, k.plane[i]);
    std::vector<int32_t> table;
    for (int i = 0; i < kPoints; ++i) table.push_back(k.x), table.push_back(k.y);
    gs_tmp_addr[1] = reinterpret_cast<uint64_t>(table.data());
    const lurnn::GsKernel kernel = lurnn::gridsample_kernel(k.t_in, k.t_out, k.mode, k.pad, vec);
    ASSERT_NE(kernel, nullptr);
    ASSERT_EQ(kernel(&call.rec), 0);
    for (uint32_t i = 0; i < kPoints; ++i)
      EXPECT_EQ(call.get_out(0, 0, i), k.want) << k.what << " point " << i << (vec ? " vector" : " scalar");
    EXPECT_TRUE(call.out.intact()) << k.what;
    for (uint32_t b = kPoints * size_of(k.t_out); b < call.out.byte_size(); ++b)
      EXPECT_EQ(call.out[b], lt::kPoison) << k.what << " gap byte " << b;
  }
}

const std::vector<int64_t> k2x2 = {10, 20, 30, 40};

TEST(GridSampleBilinearZeros, HandWorkedValues) {
  const Hand cases[] = {
      {"inside blend", 0, 0, I8, I8, 2, 2, 2, 0, 0, k2x2, 2, 1, 20},
      {"only TL inside", 0, 0, I8, I8, 2, 2, 2, 0, 0, k2x2, 5, 6, 15},
      {"no rounding up", 0, 0, I8, I8, 2, 1, 4, 0, 0, {0, 3}, 8, 0, 1},
      {"no rounding down", 0, 0, I8, I8, 2, 1, 4, 0, 0, {3, 0}, 8, 0, 1},
      {"final shift floors", 0, 0, I8, I8, 2, 2, 1, 0, 0, {-3, -3, 0, 0}, 0, 1, -2},
      {"left edge", 0, 0, I16, I16, 2, 1, 4, 0, 0, {7, 9}, -8, 0, 3},
      {"on the last pixel", 0, 0, U8, U8, 2, 2, 3, 0, 0, {1, 2, 3, 250}, 8, 8, 250},
      {"all corners right", 0, 0, I8, I8, 2, 2, 2, 0, 0, k2x2, 8, 0, 0},
      {"all corners left", 0, 0, I8, I8, 2, 2, 2, 0, 0, k2x2, -5, 0, 0},
      {"f 0 takes TL", 0, 0, I16, I16, 2, 2, 0, 0, 0, k2x2, 1, 1, 40},
      {"left shift 16-bit", 0, 0, U8, I16, 1, 1, 4, 0, 6, {5}, 0, 0, 320},
      {"left shift 8-bit", 0, 0, U8, U8, 1, 1, 4, 0, 6, {5}, 0, 0, 64},
      {"200 into int8", 0, 0, U8, I8, 1, 1, 2, 0, 0, {200}, 0, 0, -56},
      {"200 into uint8", 0, 0, U8, U8, 1, 1, 2, 0, 0, {200}, 0, 0, 200},
      {"-1 into uint16", 0, 0, I8, U16, 1, 1, 2, 0, 0, {-1}, 0, 0, 0xFFFF},
  };
  for (const Hand &k : cases) run_hand(k);
}

TEST(GridSampleNearestZeros, RoundingAndElements) {
  // Row of W = 5 holding 10 + column; f = 4, one pixel = 16.
  const std::vector<int64_t> row = {10, 11, 12, 13, 14};
  struct {
    int32_t x;
    int64_t want;
  } f4[] = {{8, 10},  {24, 12}, {40, 12}, {56, 14}, {-8, 0}, {-24, 0}, {-40, 0},
            {23, 11}, {25, 12}, {-7, 10}, {-9, 0},  {72, 14}, {INT_MIN, 0}, {INT_MAX, 0}};
  for (const auto &c : f4) run_hand({"f 4", 1, 0, I16, I16, 5, 1, 4, 0, 0, row, c.x, 0, c.want});
  // W = 4: 3.5 rounds to 4, outside; 2.5 to 2.
  run_hand({"3.5 outside", 1, 0, I8, I8, 4, 1, 4, 0, 0, {1, 2, 3, 4}, 56, 0, 0});
  run_hand({"2.5 inside", 1, 0, I8, I8, 4, 1, 4, 0, 0, {1, 2, 3, 4}, 40, 0, 3});
  // f = 0: coordinates are indices.
  for (int32_t x : {0, 1, 3}) run_hand({"f 0", 1, 0, U8, U8, 4, 1, 0, 0, 0, {1, 2, 3, 4}, x, 0, x + 1});
  run_hand({"f 0 outside", 1, 0, U8, U8, 4, 1, 0, 0, 0, {1, 2, 3, 4}, 4, 0, 0});
  // Inside along x, outside along y.
  run_hand({"y outside", 1, 0, I8, I8, 4, 1, 4, 0, 0, {1, 2, 3, 4}, 16, 16, 0});
  // Elements: raw bits, widened by the input type, the low bits stored.
  run_hand({"int8 -1 to int16", 1, 0, I8, I16, 1, 1, 4, 3, 0, {-1}, 0, 0, -1});
  run_hand({"int8 -1 to uint16", 1, 0, I8, U16, 1, 1, 4, 0, 0, {-1}, 0, 0, 0xFFFF});
  run_hand({"uint8 255 to int16", 1, 0, U8, I16, 1, 1, 4, 0, 0, {255}, 0, 0, 255});
  run_hand({"int16 0x1234 to uint8", 1, 0, I16, U8, 1, 1, 4, 0, 0, {0x1234}, 0, 0, 0x34});
  run_hand({"int16 300 to int8", 1, 0, I16, I8, 1, 1, 4, 0, 0, {300}, 0, 0, 44});
  run_hand({"int16 -1 to uint8", 1, 0, I16, U8, 1, 1, 4, 0, 7, {-1}, 0, 0, 0xFF});
}

TEST(GridSampleBilinearBorder, HandWorkedValues) {
  const Hand cases[] = {
      {"beyond bottom right", 0, 1, I8, I8, 2, 2, 2, 0, 0, k2x2, 5, 6, 40},
      {"left of column 0", 0, 1, I8, I8, 2, 2, 2, 0, 0, k2x2, -2, 2, 20},
      {"far left and below", 0, 1, I16, I16, 2, 2, 2, 0, 0, k2x2, -20, 100, 30},
      {"f 20 half way", 0, 1, U8, U8, 2, 1, 20, 0, 0, {0, 100}, 1 << 19, 0, 50},
      {"one pixel", 0, 1, I16, I16, 1, 1, 3, 0, 0, {-77}, 1000, -1000, -77},
      {"300 into int8", 0, 1, I16, I8, 1, 1, 2, 0, 0, {300}, 0, 0, 44},
      {"-1 into int16", 0, 1, I8, I16, 1, 1, 2, 0, 0, {-1}, 0, 0, -1},
      {"left shift", 0, 1, U8, U16, 1, 1, 4, 0, 6, {5}, 77, 77, 320},
  };
  for (const Hand &k : cases) run_hand(k);
}

TEST(GridSampleNearestBorder, ClampsAfterRounding) {
  // W = 5, H = 3, f = 4; pixel (x, y) holds 10 * y + x.
  std::vector<int64_t> plane;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) plane.push_back(10 * y + x);
  struct {
    int32_t x, y;
    int64_t want;
  } f4[] = {{40, 0, 2},       {24, 0, 2},   {41, 0, 3},  {39, 0, 2},   {8, 0, 0},      {9, 0, 1},
            {-8, 0, 0},       {-1, 0, 0},   {INT_MIN, 0, 0}, {72, 0, 4}, {88, 0, 4},   {1000, 0, 4},
            {0, 40, 20},      {0, 56, 20},  {900, 900, 24}, {900, -900, 4}, {-900, -900, 0},
            {INT_MAX, INT_MAX, 0}};  // the rounding's sum wraps negative: column and row 0
  for (const auto &c : f4) run_hand({"f 4", 1, 1, I8, I8, 5, 3, 4, 0, 0, plane, c.x, c.y, c.want});
  run_hand({"f 0 x 3 of 4", 1, 1, I16, I16, 4, 1, 0, 0, 0, {0, 1, 2, 3}, 3, 0, 3});
  run_hand({"f 0 x 3 of 5", 1, 1, I16, I16, 5, 1, 0, 0, 0, {0, 1, 2, 3, 4}, 3, 0, 3});
  run_hand({"f 0 x 5", 1, 1, I16, I16, 5, 1, 0, 0, 0, {0, 1, 2, 3, 4}, 5, 0, 4});
  run_hand({"f 0 x -1", 1, 1, I16, I16, 5, 1, 0, 0, 0, {0, 1, 2, 3, 4}, -1, 0, 0});
  run_hand({"int8 -1 to uint16", 1, 1, I8, U16, 1, 1, 4, 0, 0, {-1}, 5, 5, 0xFFFF});
  run_hand({"uint8 255 to int16", 1, 1, U8, I16, 1, 1, 4, 0, 0, {255}, 5, 5, 255});
  run_hand({"int16 255 to int8", 1, 1, I16, I8, 1, 1, 4, 0, 0, {255}, 5, 5, -1});
  run_hand({"uint16 256 to uint8", 1, 1, U16, U8, 1, 1, 4, 9, 0, {256}, 5, 5, 0});
}

// The frame writes nothing without batches, points or channels, and reads
// no table without batches.
TEST(GridSampleFrame, NothingToDo) {
  for (uint32_t mode = 0; mode < 2; ++mode)
    for (Shape sh : {Shape{3, 3, 2, 0, 4, 4, 0}, Shape{3, 3, 2, 1, 0, 4, 0}, Shape{3, 3, 2, 1, 4, 0, 0},
                     Shape{3, 3, 0, 1, 4, 4, 0}}) {
      Spec s;
      s.shape = sh, s.mode = mode;
      Call call(s);
      std::vector<int32_t> table(2 * 16, 0);
      gs_tmp_addr[1] = sh.n ? reinterpret_cast<uint64_t>(table.data()) : 0;
      for (bool vec : {true, false}) {
        ASSERT_EQ(lurnn::gridsample_kernel(I8, I8, mode, 0, vec)(&call.rec), 0);
        EXPECT_TRUE(call.out.all_untouched() && call.out.intact());
      }
    }
}

}  // namespace
