// The grid-to-coordinate table: hand-worked entries for both corner rules,
// the widening of each grid type, 32-bit wrap-around, and every length
// around the vector blocks on both paths.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace gst;

// x entries of the table for the given x grid values (y grid values 0).
std::vector<int32_t> x_entries(Spec s, const std::vector<int64_t> &gx) {
  s.shape.w_out = uint16_t(gx.size()), s.shape.h_out = 1, s.shape.n = 1, s.mode = 1;
  Call call(s);
  for (size_t i = 0; i < gx.size(); ++i) call.set_grid(2 * i, gx[i]), call.set_grid(2 * i + 1, 0);
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(gs_tmp_addr[1], call.rec.work_addr);
  EXPECT_TRUE(call.work.intact());
  std::vector<int32_t> x;
  for (size_t i = 0; i < gx.size(); ++i) x.push_back(call.work[2 * i]);
  return x;
}

Spec table_spec(int t_grid, int f, uint16_t w_in, uint32_t align) {
  Spec s;
  s.shape = {w_in, 3, 1, 1, 1, 1, 0};
  s.t_in = I8, s.t_out = I8, s.t_grid = t_grid, s.f = f, s.align = align;
  return s;
}

TEST(GridSampleTable, HandWorkedEntries) {
  struct {
    const char *what;
    Spec spec;
    std::vector<int64_t> gx;
    std::vector<int32_t> want;
  } cases[] = {
      {"edges, not aligned", table_spec(I8, 6, 10, 0), {-64, 0, 64}, {-32, 288, 608}},
      {"centres, aligned", table_spec(I8, 6, 10, 1), {-64, 0, 64}, {0, 288, 576}},
      {"align 2 acts as 1", table_spec(I8, 6, 10, 2), {-64, 0, 64}, {0, 288, 576}},
      {"align ~0 acts as 1", table_spec(I8, 6, 10, 0xFFFFFFFF), {-64, 0, 64}, {0, 288, 576}},
      {"f 0 halves -1 down", table_spec(I16, 0, 7, 0), {-1}, {-1}},
      {"f 0 halves -1 down, one pixel", table_spec(I16, 0, 1, 0), {-1}, {-1}},
      {"one pixel aligned", table_spec(I16, 9, 1, 1), {-512, 0, 300, 32767}, {0, 0, 0, 0}},
      {"uint8 255 is 255", table_spec(U8, 4, 3, 0), {255}, {398}},
      {"int8 0xFF is -1", table_spec(I8, 4, 3, 0), {-1}, {14}},
  };
  for (const auto &c : cases) EXPECT_EQ(x_entries(c.spec, c.gx), c.want) << c.what;
}

// Products beyond 32 bits wrap: (65535 + 32768) * 65535 - 32768 modulo 2^32,
// halved, not the halved mathematical value 3221127168.
TEST(GridSampleTable, ProductsWrap) {
  Spec s = table_spec(U16, 15, 65535, 0);
  s.shape.h_in = 1;
  EXPECT_EQ(x_entries(s, {65535}), std::vector<int32_t>{1073643520});
}

// Entry counts from 0 to past two blocks of sixteen values, and N = 3,
// H_out = 5, W_out = 7 (210 entries): each entry is its own grid element's,
// and nothing past the table is written.
TEST(GridSampleTable, EveryLengthOnBothPaths) {
  lt::Rng rng(31);
  for (int t_grid : {I8, U8, I16, U16})
    for (uint32_t align : {0u, 1u}) {
      std::vector<Shape> shapes;
      for (uint16_t p = 0; p <= 20; ++p) shapes.push_back({5, 7, 1, 1, p, 1, 0});
      shapes.push_back({5, 7, 1, 3, 7, 5, 0});
      for (const Shape &sh : shapes)
        for (bool vec : {true, false}) {
          Spec s;
          s.shape = sh, s.t_grid = t_grid, s.f = size_of(t_grid) == 1 ? 5 : 12, s.align = align, s.mode = 1;
          Call call(s);
          for (size_t k = 0; k < call.grid.size() / size_of(t_grid); ++k)
            call.set_grid(k, rng.range(lt::type_lo(t_grid), lt::type_hi(t_grid)));
          ASSERT_EQ(call.run(vec), 0);
          EXPECT_TRUE(call.as_modelled()) << describe(s) << (vec ? " vector" : " scalar");
        }
    }
}

}  // namespace
