// lurnn_pool_process against the reference model for every input/output
// type pair, every mode and average variant and both shift forms, over a
// table of geometries (window sizes, strides, asymmetric padding, ceil and
// floor rounding, tiny, odd and prime sizes, output widths around the vector
// blocks, batches) and multipliers that saturate at both ends.
#include <gtest/gtest.h>

#include "pool_reference.h"
#include "pool_tester.h"

namespace {

using ptest::Quant;
using ptest::Shape;

enum Variant { kMax, kAvg, kAvgInImage, kGlobalMax, kGlobalAvg };
const char *const kVariantNames[] = {"Max", "Avg", "AvgInImage", "GlobalMax", "GlobalAvg"};
const char *const kTypeNames[] = {"Int8", "Uint8", "Int16", "Uint16"};

struct Config {
  int tin, tout;
  Variant v;
};

std::string config_name(const ::testing::TestParamInfo<Config> &info) {
  const Config &c = info.param;
  return std::string(kTypeNames[c.tin]) + "To" + kTypeNames[c.tout] + kVariantNames[c.v];
}

uint32_t mode_of(Variant v) { return v == kMax ? 0 : v <= kAvgInImage ? 1 : v == kGlobalMax ? 2 : 3; }

std::vector<Config> all_configs() {
  std::vector<Config> out;
  for (int i = 0; i < 4; ++i)
    for (int o = 0; o < 4; ++o)
      for (int v = kMax; v <= kGlobalAvg; ++v) out.push_back({i, o, Variant(v)});
  return out;
}

// Geometries every configuration runs: w h c n, kw kh sx sy, pt pb pl pr, round.
const Shape kFixed[] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, {}, {}},           // 1 x 1 image
    {1, 1, 2, 2, 3, 3, 2, 2, 1, 1, 1, 1, 0, {1, 0, 3}, {}},    // 1 x 1 image, padded window
    {35, 9, 2, 2, 3, 3, 2, 2, 1, 1, 1, 1, 1, {1, 2, 3}, {2, 1, 1}},  // padded first block
    {33, 5, 3, 1, 2, 2, 2, 2, 0, 0, 0, 0, 0, {}, {}},         // extra column and row
    {18, 4, 1, 2, 3, 3, 1, 1, 1, 1, 1, 1, 0, {}, {0, 4, 0}},  // 3 x 3 stride 1
    {7, 7, 1, 1, 2, 2, 3, 3, 0, 0, 0, 0, 0, {}, {}},          // extra window of one column
    {6, 6, 1, 1, 2, 2, 3, 3, 0, 1, 0, 1, 0, {}, {}},          // extra window in the trailing pad
    {13, 3, 2, 1, 15, 3, 1, 1, 1, 0, 1, 1, 0, {}, {}},        // window wider than the image
    {40, 18, 1, 1, 17, 16, 1, 1, 1, 1, 1, 1, 1, {}, {}},      // windows of 272 elements
    {64, 17, 1, 1, 16, 17, 2, 2, 0, 0, 0, 0, 0, {}, {}},
    {5, 1, 2, 1, 3, 1, 0, 1, 0, 0, 0, 0, 0, {}, {}},          // zero stride
    {9, 3, 1, 1, 0, 2, 1, 1, 0, 0, 0, 0, 0, {}, {}},          // zero window width
    {0, 3, 1, 1, 1, 2, 1, 1, 0, 0, 1, 1, 0, {}, {}},          // no columns
    {4, 3, 0, 2, 2, 2, 1, 1, 0, 0, 0, 0, 0, {}, {}},          // no channels
    {66, 33, 8, 1, 3, 3, 2, 2, 1, 1, 1, 1, 1, {}, {}},        // enough blocks for the lookup table
};

const int kWidths[] = {1, 2, 3, 5, 7, 8, 9, 11, 13, 15, 16, 17, 19, 23, 31, 32, 33, 34, 35, 37, 41, 47, 50, 63, 66, 70};
const int kHeights[] = {1, 2, 3, 4, 5, 7};
const int kGaps[] = {0, 0, 0, 1, 2, 5};

int pick(lt::Rng &rng, int lo, int hi) { return int(rng.range(lo, hi)); }
template <size_t N>
int pick(lt::Rng &rng, const int (&from)[N]) {
  return from[rng.next() % N];
}

// A random geometry inside the served domain most of the time; now and then
// a record the entry must refuse.
Shape random_shape(lt::Rng &rng) {
  Shape s{};
  s.w = pick(rng, kWidths);
  s.h = pick(rng, kHeights);
  s.c = rng.next() % 8 == 0 ? pick(rng, 15, 17) : pick(rng, 1, 3);
  s.n = pick(rng, 1, 2);
  s.sx = pick(rng, 1, 3);
  s.sy = pick(rng, 1, 3);
  s.pl = pick(rng, 0, std::min(2, s.sx));
  s.pt = pick(rng, 0, std::min(2, s.sy));
  s.pr = pick(rng, 0, 2);
  s.pb = pick(rng, 0, 2);
  s.kw = pick(rng, 1, 3);
  s.kh = pick(rng, 1, 3);
  if (rng.next() % 8 == 0) s.kw = s.w + s.pl + s.pr;  // the whole padded row
  if (rng.next() % 8 == 0) s.kh = s.h + s.pt + s.pb;
  s.kw = std::min(s.kw, s.w + s.pl + s.pr);
  s.kh = std::min(s.kh, s.h + s.pt + s.pb);
  s.round = rng.next() % 2 ? 0 : uint32_t(rng.range(1, 5));
  for (int i = 0; i < 3; ++i) {
    s.in_gap[i] = pick(rng, kGaps);
    s.out_gap[i] = pick(rng, kGaps);
  }
  switch (rng.next() % 24) {  // out of the domain, or at its edges
    case 0: s.pl = s.sx + 1; break;
    case 1: s.kh = s.h + s.pt + s.pb + 1; break;
    case 2: s.sx = 0, s.pl = 0; break;
    case 3: s.kw = 0; break;
    default: break;
  }
  return s;
}

// Multipliers and effective shifts of one form: plain, negative, large
// (wrapping products), shift counts past 31.
std::vector<Quant> quants(bool right, lt::Rng &rng) {
  const int sign = right ? 1 : -1;
  std::vector<Quant> q = {
      {1, 1, right ? 1 : 0},
      {3, -5, right ? 2 : -2},
      {-7, 3, right ? 1 : -1},
      {1 << 12, 1 << 10, right ? 4 : 0},
      {-(1 << 13), 1 << 9, right ? 3 : 0},
      {int32_t(rng.range(-40000, 40000)), int32_t(rng.range(-3000, 3000)), int(rng.range(right ? 1 : -6, right ? 14 : 0))},
      {1, 1, right ? 8 : -5},
      {int32_t(rng.range(1, 1 << 20)), 1, sign * 33},
  };
  for (auto &x : q) {
    x.in_shift = int(rng.range(-3, 3));
    x.extra = int(rng.range(0, 2));
  }
  return q;
}

class PoolSweep : public ::testing::TestWithParam<Config> {};

TEST_P(PoolSweep, MatchesModelInBothForms) {
  const Config cfg = GetParam();
  const ptest::Tester tester(cfg.tin, cfg.tout, mode_of(cfg.v), cfg.v == kAvgInImage ? 1 : 0);
  lt::Rng rng(0x5EED0000u + uint64_t(cfg.tin) * 100 + uint64_t(cfg.tout) * 10 + uint64_t(cfg.v));
  for (const bool right : {true, false}) {
    std::vector<Shape> shapes(std::begin(kFixed), std::end(kFixed));
    for (int i = 0; i < 18; ++i) shapes.push_back(random_shape(rng));
    const std::vector<Quant> qs = quants(right, rng);
    bool lo = false, hi = false;
    size_t turn = 0;
    for (const Shape &s : shapes) {
      // Two multiplier sets per geometry, rotating through the list; the
      // second with both tensors at odd addresses.
      for (int k = 0; k < 2; ++k) {
        const Quant &q = qs[turn++ % qs.size()];
        Shape sk = s;
        sk.odd = k == 1;
        const ptest::Result r = tester.run(sk, q, rng.next());
        const std::string what = ptest::Tester::describe(sk, q);
        ASSERT_EQ(r.code, r.ref_code) << what;
        ASSERT_TRUE(r.same) << what << ": " << r.where;
        ASSERT_TRUE(r.input_kept) << what;
        ASSERT_EQ(r.printed, "") << what;
        lo |= r.hit_lo;
        hi |= r.hit_hi;
      }
    }
    // The multipliers drove the output type into saturation at both ends.
    EXPECT_TRUE(lo && hi) << (right ? "right" : "left") << "-shift form";
  }
}

// Output rows that overlap (a line stride shorter than a row): the cells are
// written in increasing row and column order, so where two rows share bytes
// the later row's cells win, on every path alike.
TEST(PoolOverlappingRows, LaterCellsWin) {
  lt::Rng rng(41);
  for (const Variant v : {kMax, kAvg, kAvgInImage})
    for (int tin = 0; tin < 4; ++tin)
      for (int tout = 0; tout < 4; ++tout) {
        const ptest::Tester tester(tin, tout, mode_of(v), v == kAvgInImage ? 1 : 0);
        // 21 output columns (20 regular and the extra one), rows one element apart.
        Shape s{41, 4, 2, 1, 2, 2, 2, 1, 0, 0, 0, 0, 0, {}, {}};
        const int eo = tout < 2 ? 1 : 2;
        s.out_gap[0] = -20 * eo;  // each row starts one element after the previous one
        s.out_gap[1] = 20 * eo;   // and each channel after the last row of the previous one
        for (const Quant &q : {Quant{1, 1, 1}, Quant{3, -5, -2}}) {
          const ptest::Result r = tester.run(s, q, rng.next());
          const std::string what = std::string(kVariantNames[v]) + " " + ptest::Tester::describe(s, q);
          ASSERT_EQ(r.code, r.ref_code) << what;
          ASSERT_TRUE(r.same) << what << ": " << r.where;
        }
      }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, PoolSweep, ::testing::ValuesIn(all_configs()),
                         config_name);

// Output widths from 1 to two blocks and three columns past them (16 output
// columns per block for 8-bit input, 8 for 16-bit), and a long row, for the
// block shapes the kernels specialise and a generic one, with and without a
// leading pad; the global modes with plane lengths around their blocks. Each
// at even and at odd tensor addresses, with odd line strides: the 16-bit
// lanes are then loaded and stored at odd addresses.
class PoolBlocks : public ::testing::TestWithParam<Config> {};

TEST_P(PoolBlocks, WidthsAroundTheBlocks) {
  const Config cfg = GetParam();
  const ptest::Tester tester(cfg.tin, cfg.tout, mode_of(cfg.v), cfg.v == kAvgInImage ? 1 : 0);
  const int lanes = 16 / pref::elem_size(cfg.tin);
  const Quant q{-3, 7, 2, 1, 0};
  lt::Rng rng(0xB10C + uint64_t(cfg.tin) * 4 + uint64_t(cfg.tout));
  std::vector<int> outs;
  for (int o = 1; o <= 2 * lanes + 3; ++o) outs.push_back(o);
  outs.push_back(150);
  if (cfg.v >= kGlobalMax) {
    for (int len : outs)
      for (int h : {1, 3})
        for (const bool odd : {false, true}) {
          Shape s{len, h, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, {}, {}};
          s.in_gap[0] = h == 3 && len % 2 ? 3 : 0;  // rows apart or one run
          s.out_gap[1] = odd ? 1 : 0;               // the second result at an even address
          s.odd = odd;
          const ptest::Result r = tester.run(s, q, rng.next());
          ASSERT_EQ(r.code, r.ref_code) << ptest::Tester::describe(s, q);
          ASSERT_TRUE(r.same) << ptest::Tester::describe(s, q) << ": " << r.where;
        }
    return;
  }
  const struct {
    int k, st;
  } windows[] = {{2, 2}, {3, 2}, {3, 1}, {4, 2}, {2, 1}, {1, 2}};
  for (const auto &win : windows)
    for (int pl = 0; pl <= 1; ++pl)
      for (int o : outs)
        for (const bool odd : {false, true}) {
          // The width giving o regular columns with pad_right 1, ceil rule.
          const int w = (o - 1) * win.st + win.k - pl - 1;
          if (w < 1) continue;
          Shape s{w, win.k + 1, 1, 1, win.k, win.k, win.st, 1, 0, 1, pl, 1, 0, {1, 0, 0}, {1, 0, 0}};
          s.odd = odd;
          const ptest::Result r = tester.run(s, q, rng.next());
          ASSERT_EQ(r.code, r.ref_code) << ptest::Tester::describe(s, q);
          ASSERT_TRUE(r.same) << ptest::Tester::describe(s, q) << ": " << r.where;
        }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, PoolBlocks, ::testing::ValuesIn(all_configs()),
                         config_name);

}  // namespace
