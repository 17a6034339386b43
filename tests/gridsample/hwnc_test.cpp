// The HWNC slice path: channels innermost in the input, unsigned grid bytes,
// one column slice of every output row per call, 16-bit lanes that wrap.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace gst;

struct HwncSpec {
  uint16_t c, n, w_img, h_img, w_out, h_out;
  uint32_t k, i;
  int t_in, t_out;
  int in_frac, out_frac, f;
};

class HwncCall {
 public:
  explicit HwncCall(const HwncSpec &s)
      : spec(s),
        in(size_t(s.h_img) * s.w_img * s.n * s.c * size_of(s.t_in)),
        grid(size_t(s.h_out) * s.n * s.k * s.w_out * 2),
        out(size_t(s.n) * s.c * s.h_out * s.k * s.w_out * size_of(s.t_out)),
        work(16) {
    rec = _NN_GRIDSAMPLE_PARM{};
    rec.in_addr = in.addr(), rec.out_addr = out.addr(), rec.work_addr = work.addr(), rec.grid_addr = grid.addr();
    const uint16_t in_dim[4] = {s.c, s.n, s.w_img, s.h_img}, out_dim[4] = {s.w_out, s.h_out, s.c, s.n};
    const uint16_t grid_dim[4] = {0x99, s.w_out, s.n, s.h_out};  // d0 is not read
    for (int d = 0; d < 4; ++d) rec.in_dim[d] = in_dim[d], rec.out_dim[d] = out_dim[d], rec.grid_dim[d] = grid_dim[d];
    rec.in_line_stride = rec.in_ch_stride = rec.in_batch_stride = 0xBAD;
    rec.out_line_stride = rec.out_ch_stride = rec.out_batch_stride = 0xBAD;
    rec.in_fmt = lt::type_fmt(s.t_in, s.in_frac), rec.out_fmt = lt::type_fmt(s.t_out, s.out_frac);
    rec.grid_fmt = lt::fmt(s.f, 16 - s.f, 0);  // a 16-bit format: the bytes are read as bytes all the same
    rec.align_corners = 7, rec.mode = 5, rec.padding_mode = 9;
    rec.slice_num = s.k, rec.slice_idx = s.i;
  }

  void random_input(lt::Rng &rng) {
    for (size_t e = 0; e < in.size() / size_of(spec.t_in); ++e)
      gsref::store(in.addr() + e * size_of(spec.t_in), spec.t_in,
                   rng.range(lt::type_lo(spec.t_in), lt::type_hi(spec.t_in)));
  }
  // Bytes up to 2^f along a dim of more than one pixel; any byte otherwise.
  void random_grid(lt::Rng &rng) {
    const int64_t top = spec.f >= 8 ? 255 : spec.f < 0 ? 0 : int64_t(1) << spec.f;
    for (size_t b = 0; b < grid.size(); ++b) {
      const bool along_x = b % 2 == 0;
      const bool one_pixel = along_x ? spec.w_img == 1 : spec.h_img == 1;
      // Both ends of the range turn up often.
      const int64_t r = rng.range(0, 9);
      grid[b] = uint8_t(one_pixel ? rng.range(0, 255) : r == 0 ? 0 : r == 1 ? top : rng.range(0, top));
    }
  }
  // Input element (row y, column x) of batch n, channel c.
  void set_in(uint32_t y, uint32_t x, uint32_t n, uint32_t c, int64_t v) {
    gsref::store(in.addr() + (((uint64_t(y) * spec.w_img + x) * spec.n + n) * spec.c + c) * size_of(spec.t_in), spec.t_in, v);
  }
  int64_t get_in(uint32_t y, uint32_t x, uint32_t n, uint32_t c) const {
    return gsref::load(in.addr() + (((uint64_t(y) * spec.w_img + x) * spec.n + n) * spec.c + c) * size_of(spec.t_in), spec.t_in);
  }
  // Output element (n, c, h, column w of this call's slice).
  uint64_t out_at(uint32_t n, uint32_t c, uint32_t h, uint64_t column) const {
    return out.addr() + (((uint64_t(n) * spec.c + c) * spec.h_out + h) * spec.k * spec.w_out + column) * size_of(spec.t_out);
  }
  void set_pair(uint32_t n, uint32_t h, uint32_t w, uint8_t gx, uint8_t gy) {
    const uint64_t at = ((uint64_t(h) * spec.n + n) * spec.k * spec.w_out + spec.i * spec.w_out + w) * 2;
    grid[at] = gx, grid[at + 1] = gy;
  }

  int run(bool vec = true) { return vec ? lurnn::gridsample_process<true>(&rec) : lurnn::gridsample_process<false>(&rec); }

  ::testing::AssertionResult as_modelled() const {
    std::vector<uint8_t> e(out.byte_size(), lt::kPoison);
    gsref::hwnc(rec, reinterpret_cast<uint64_t>(e.data()));
    auto r = same_bytes(out.data(), e.data(), e.size());
    if (!r) return r;
    if (!out.intact()) return ::testing::AssertionFailure() << "bytes around the output written";
    if (!work.all_untouched() || !work.intact()) return ::testing::AssertionFailure() << "scratch written";
    return ::testing::AssertionSuccess();
  }

  HwncSpec spec;
  lt::Guarded<uint8_t> in, grid, out;
  lt::Guarded<int32_t> work;
  _NN_GRIDSAMPLE_PARM rec;
};

// Channel counts around the blocks of eight, slices first, middle and last,
// final shifts of both signs and beyond 16, one-pixel and 256-pixel images.
const HwncSpec kShapes[] = {
    {1, 1, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 4},    {7, 2, 9, 3, 10, 2, 3, 1, 0, 0, 2, 5, 6},
    {8, 1, 256, 2, 4, 3, 2, 1, 0, 0, 0, 9, 3},  {9, 3, 2, 256, 5, 1, 4, 0, 0, 0, 0, 0, 15},
    {16, 2, 6, 6, 9, 2, 2, 0, 0, 0, 3, 3, 0},   {17, 1, 4, 5, 6, 2, 1, 0, 0, 0, 0, 20, 2},
    {37, 2, 3, 7, 2, 3, 3, 2, 0, 0, 10, 0, 7},  {3, 2, 1, 1, 8, 2, 2, 1, 0, 0, 1, 1, 5},
    {10, 2, 1, 9, 10, 3, 2, 1, 0, 0, 4, 4, 5},  {24, 1, 12, 1, 11, 2, 1, 0, 0, 0, -3, 8, 12},
};

TEST(GridSampleHwnc, MatchesTheModelOnBothPaths) {
  lt::Rng rng(0xC0FFEE);
  for (HwncSpec s : kShapes)
    for (int t_in : {I8, U8})
      for (int t_out : {I8, U8, I16, U16})
        for (bool vec : {true, false}) {
          s.t_in = t_in, s.t_out = t_out;
          HwncCall call(s);
          call.random_input(rng);
          call.random_grid(rng);
          ASSERT_EQ(call.run(vec), 0);
          EXPECT_TRUE(call.as_modelled()) << "c " << s.c << " w_img " << s.w_img << " " << lt::type_name(t_in) << "->"
                                          << lt::type_name(t_out) << (vec ? " vector" : " scalar");
        }
}

// With equal input and output fractions the blend of a point on a pixel is
// that pixel: (0, 0) for gx = gy = 0, the last column for gx = 2^f, the
// last row for gy = 2^f; a one-pixel-wide image always gives column 0.
TEST(GridSampleHwnc, PointsOnPixels) {
  struct {
    uint8_t gx, gy;
    uint16_t w_img;
  } cases[] = {{0, 0, 6}, {32, 0, 6}, {0, 32, 6}, {32, 32, 6}, {200, 32, 1}};
  for (const auto &c : cases) {
    HwncSpec s{10, 2, c.w_img, 5, 10, 2, 2, 1, U8, I16, 3, 3, 5};
    HwncCall call(s);
    lt::Rng rng(4);
    call.random_input(rng);
    for (uint32_t n = 0; n < s.n; ++n)
      for (uint32_t h = 0; h < s.h_out; ++h)
        for (uint32_t w = 0; w < s.w_out; ++w) call.set_pair(n, h, w, c.gx, c.gy);
    ASSERT_EQ(call.run(), 0);
    const uint32_t x = c.w_img == 1 ? 0 : c.gx ? c.w_img - 1 : 0, y = c.gy ? s.h_img - 1 : 0;
    for (uint32_t n = 0; n < s.n; ++n)
      for (uint32_t ch = 0; ch < s.c; ++ch)
        for (uint32_t h = 0; h < s.h_out; ++h)
          for (uint32_t w = 0; w < 2 * s.w_out; ++w) {
            const uint64_t a = call.out_at(n, ch, h, w);
            if (w < s.w_out) {  // slice 0 belongs to another call
              EXPECT_EQ(*reinterpret_cast<const uint16_t *>(a), 0xA5A5) << "column " << w;
            } else {
              EXPECT_EQ(gsref::load(a, I16), call.get_in(y, x, n, ch)) << "gx " << int(c.gx) << " channel " << ch;
            }
          }
  }
}

// A worked blend: f = 2, one pixel = 4. With out.frac = in.frac + 1 the
// shift is -1: the row term comes into the output's format, the top term is
// taken over as it is.
TEST(GridSampleHwnc, OnlyTheRowTermIsShifted) {
  HwncSpec s{1, 1, 2, 2, 1, 1, 1, 0, I8, I8, 0, 1, 2};
  HwncCall call(s);
  call.set_in(0, 0, 0, 0, 10), call.set_in(0, 1, 0, 0, 20), call.set_in(1, 0, 0, 0, 30), call.set_in(1, 1, 0, 0, 40);
  call.set_pair(0, 0, 0, 2, 1);  // x = 0.5, y = 0.25 of the pixel step
  ASSERT_EQ(call.run(), 0);
  // top = 10 + (10 * 2 >> 2) = 15, bottom = 35, 15 + ((20 * 1) >> 1) = 25
  EXPECT_EQ(gsref::load(call.out_at(0, 0, 0, 0), I8), 25);
}

// Refusals: nothing written, nothing printed, the slot and scratch alone;
// an empty slice returns 0 before any of them.
TEST(GridSampleHwnc, RefusesWhatItCannotSample) {
  struct {
    const char *what;
    HwncSpec s;
    int rc;
    int bad_byte;  // -1: none; else grid byte index set to 2^f + 1
  } cases[] = {
      {"int16 input", {3, 1, 4, 4, 5, 2, 1, 0, I16, I8, 0, 0, 4}, -1, -1},
      {"uint16 input", {3, 1, 4, 4, 5, 2, 1, 0, U16, U16, 0, 0, 4}, -1, -1},
      {"width 257", {3, 1, 257, 2, 5, 2, 1, 0, U8, U8, 0, 0, 4}, -1, -1},
      {"height 300", {3, 1, 2, 300, 5, 2, 1, 0, I8, U8, 0, 0, 4}, -1, -1},
      {"f 16", {3, 1, 4, 4, 5, 2, 1, 0, I8, I8, 0, 0, 16}, -1, -1},
      {"f -1", {3, 1, 4, 4, 5, 2, 1, 0, I8, I8, 0, 0, -1}, -1, -1},
      {"slice index = count", {3, 1, 4, 4, 5, 2, 2, 2, I8, I8, 0, 0, 4}, -36, -1},
      {"no slices", {3, 1, 4, 4, 5, 2, 0, 0, I8, I8, 0, 0, 4}, -36, -1},
      {"width 0", {3, 1, 0, 4, 5, 2, 1, 0, I8, I8, 0, 0, 4}, -36, -1},
      {"height 0", {3, 1, 4, 0, 5, 2, 1, 0, I8, I8, 0, 0, 4}, -36, -1},
      {"last x byte above 2^f", {3, 2, 4, 4, 5, 2, 1, 0, U8, I16, 0, 0, 4}, -36, 2 * (2 * 2 * 5 - 1)},
      {"first y byte above 2^f", {3, 2, 4, 4, 5, 2, 1, 0, U8, I16, 0, 0, 4}, -36, 1},
  };
  for (const auto &c : cases) {
    HwncCall call(c.s);
    lt::Rng rng(2);
    call.random_grid(rng);
    if (c.bad_byte >= 0) call.grid[size_t(c.bad_byte)] = uint8_t((1 << c.s.f) + 1);
    gs_tmp_addr[1] = 0x77;
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_gridsample_process(&call.rec); }), "") << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_TRUE(call.out.all_untouched() && call.out.intact()) << c.what;
    EXPECT_EQ(gs_tmp_addr[1], 0x77u) << c.what;
    EXPECT_TRUE(call.work.all_untouched()) << c.what;
  }
  // Empty slices come first: nothing to do is not refused.
  for (HwncSpec s : {HwncSpec{3, 1, 4, 4, 0, 2, 1, 0, I16, I8, 0, 0, 4}, HwncSpec{0, 1, 0, 4, 5, 2, 0, 0, I8, I8, 0, 0, 40}}) {
    HwncCall call(s);
    EXPECT_EQ(call.run(), 0);
    EXPECT_TRUE(call.out.intact());
  }
}

// The edges of those refusals are sampled: 256 pixels, f = 15, a byte of
// exactly 2^f, any byte along a one-pixel dim.
TEST(GridSampleHwnc, ServesTheEdgesOfTheRefusals) {
  const HwncSpec cases[] = {
      {2, 1, 256, 256, 3, 2, 1, 0, U8, U8, 0, 0, 15},
      {9, 2, 5, 1, 4, 2, 1, 0, I8, I16, 0, 0, 3},
      {9, 2, 1, 5, 4, 2, 1, 0, I8, U16, 0, 0, 3},
  };
  for (const HwncSpec &s : cases) {
    HwncCall call(s);
    lt::Rng rng(6);
    call.random_input(rng);
    call.random_grid(rng);
    call.grid[0] = uint8_t(s.w_img == 1 ? 255 : s.f >= 8 ? 255 : 1 << s.f);
    call.grid[1] = uint8_t(s.h_img == 1 ? 255 : s.f >= 8 ? 255 : 1 << s.f);
    for (bool vec : {true, false}) {
      ASSERT_EQ(call.run(vec), 0);
      EXPECT_TRUE(call.as_modelled());
    }
  }
}

}  // namespace
