// Grid sampling with 16-bit elements, grid entries and table entries at odd
// byte addresses: a record's addresses and strides are byte counts with no
// alignment rule. Under the sanitizers a typed load or store at such an
// address aborts; on both builds the results must be the aligned ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gridsample/gridsample.h"
#include "lurnn_test.h"

namespace {

// The record: int8 to int16, nearest, zeros; in and out dims
// (W 1, H 1, C 2, N 1), a grid of one (0, 0) pair with f 0; the output's
// second channel 3 bytes on, at an odd address. Each channel's one pixel is
// sampled and sign-extended; the byte between the channels stays untouched.
TEST(GridSampleOddAddress, Int16OutputAtChannelStride3) {
  const int8_t in[2] = {-3, 100};
  const int8_t grid[2] = {0, 0};
  std::vector<uint8_t> out(5, lt::kPoison);
  std::vector<uint8_t> work(8, lt::kPoison);  // the table: two int32 entries
  _NN_GRIDSAMPLE_PARM p{};
  p.in_addr = reinterpret_cast<uint64_t>(in);
  p.out_addr = reinterpret_cast<uint64_t>(out.data());
  p.work_addr = reinterpret_cast<uint64_t>(work.data());
  p.grid_addr = reinterpret_cast<uint64_t>(grid);
  for (uint16_t *d : {p.in_dim, p.out_dim}) {
    d[NN_DIM_W] = 1, d[NN_DIM_H] = 1, d[NN_DIM_C] = 2, d[NN_DIM_N] = 1;
  }
  p.grid_dim[0] = 2, p.grid_dim[1] = 1, p.grid_dim[2] = 1, p.grid_dim[3] = 1;
  p.in_line_stride = 1, p.in_ch_stride = 1, p.in_batch_stride = 2;
  p.out_line_stride = 2, p.out_ch_stride = 3, p.out_batch_stride = 5;
  p.in_fmt = lt::fmt(0, 7, 1);
  p.out_fmt = lt::fmt(0, 15, 1);
  p.grid_fmt = lt::fmt(0, 7, 1);
  p.mode = 1;          // nearest
  p.padding_mode = 0;  // zeros
  ASSERT_EQ(lurnn_gridsample_process(&p), NN_OK);
  const std::vector<uint8_t> want = {0xFD, 0xFF, lt::kPoison, 100, 0};
  EXPECT_EQ(out, want);
}

// Element types by NN_ELEM code: 0 int8, 1 uint8, 2 int16, 3 uint16.
int elem_size(int t) { return t >= 2 ? 2 : 1; }
_NN_FMT fmt_of(int t, int frac) {
  const int sign = (t == 0 || t == 2) ? 1 : 0;
  return lt::fmt(frac, elem_size(t) * 8 - frac - sign, sign);
}

struct Sweep {
  int t_in, t_out, t_grid;
  uint32_t mode, pad;
};

// One call with every tensor placed `off` bytes past an aligned start and
// the plane, channel and batch gaps odd when off is 1; returns the output
// elements in dense order and checks that every gap byte kept the poison.
std::vector<uint8_t> sample_at(size_t off, const Sweep &s, const std::vector<uint8_t> &in_dense,
                               const std::vector<uint8_t> &grid_dense) {
  const uint32_t W = 5, H = 4, C = 3, N = 2, WO = 11, HO = 2, P = WO * HO;
  const uint32_t ei = uint32_t(elem_size(s.t_in)), eo = uint32_t(elem_size(s.t_out));
  const uint32_t in_ch = W * H * ei + uint32_t(off), in_batch = C * in_ch + uint32_t(off);
  const uint32_t out_ch = P * eo + uint32_t(off), out_batch = C * out_ch + uint32_t(off);
  std::vector<uint8_t> in(off + (N - 1) * in_batch + (C - 1) * in_ch + W * H * ei, lt::kPoison);
  std::vector<uint8_t> out(off + (N - 1) * out_batch + (C - 1) * out_ch + P * eo, lt::kPoison);
  std::vector<uint8_t> grid(off + grid_dense.size());
  std::vector<uint8_t> work(off + 2 * P * N * 4);
  std::memcpy(grid.data() + off, grid_dense.data(), grid_dense.size());
  for (uint32_t n = 0; n < N; ++n)
    for (uint32_t c = 0; c < C; ++c)
      std::memcpy(&in[off + n * in_batch + c * in_ch], &in_dense[((n * C + c) * W * H) * ei], W * H * ei);
  _NN_GRIDSAMPLE_PARM p{};
  p.in_addr = reinterpret_cast<uint64_t>(in.data() + off);
  p.out_addr = reinterpret_cast<uint64_t>(out.data() + off);
  p.work_addr = reinterpret_cast<uint64_t>(work.data() + off);
  p.grid_addr = reinterpret_cast<uint64_t>(grid.data() + off);
  p.in_dim[NN_DIM_W] = W, p.in_dim[NN_DIM_H] = H, p.in_dim[NN_DIM_C] = C, p.in_dim[NN_DIM_N] = N;
  p.out_dim[NN_DIM_W] = WO, p.out_dim[NN_DIM_H] = HO, p.out_dim[NN_DIM_C] = C, p.out_dim[NN_DIM_N] = N;
  p.grid_dim[0] = 2, p.grid_dim[1] = WO, p.grid_dim[2] = HO, p.grid_dim[3] = N;
  p.in_line_stride = W * ei, p.in_ch_stride = in_ch, p.in_batch_stride = in_batch;
  p.out_line_stride = WO * eo, p.out_ch_stride = out_ch, p.out_batch_stride = out_batch;
  p.in_fmt = fmt_of(s.t_in, 1);
  p.out_fmt = fmt_of(s.t_out, 2);
  p.grid_fmt = fmt_of(s.t_grid, s.t_grid >= 2 ? 9 : 5);
  p.mode = s.mode;
  p.padding_mode = s.pad;
  EXPECT_EQ(lurnn_gridsample_process(&p), NN_OK);
  std::vector<uint8_t> dense;
  size_t written = 0;
  for (uint32_t n = 0; n < N; ++n)
    for (uint32_t c = 0; c < C; ++c) {
      const uint8_t *plane = &out[off + n * out_batch + c * out_ch];
      dense.insert(dense.end(), plane, plane + P * eo);
      written += P * eo;
    }
  size_t poisoned = 0;
  for (uint8_t b : out) poisoned += b == lt::kPoison;
  size_t poisoned_dense = 0;
  for (uint8_t b : dense) poisoned_dense += b == lt::kPoison;
  EXPECT_EQ(poisoned - poisoned_dense, out.size() - written) << "a gap byte was written";
  return dense;
}

class GridSampleOddLayout : public ::testing::TestWithParam<Sweep> {};

// Eight-point groups (the vector path) and the remaining points alike.
TEST_P(GridSampleOddLayout, SameElementsAsAligned) {
  const Sweep &s = GetParam();
  lt::Rng rng(0x6A1D + uint64_t(s.t_in * 64 + s.t_out * 16 + s.t_grid * 4) + s.mode * 2 + s.pad);
  std::vector<uint8_t> in_dense(5 * 4 * 3 * 2 * size_t(elem_size(s.t_in)));
  for (auto &b : in_dense) b = uint8_t(rng.next());
  // Grid values over the plane and a little beyond it on every side.
  const int32_t one = s.t_grid >= 2 ? 512 : 32;
  const bool is_signed = s.t_grid == 0 || s.t_grid == 2;
  std::vector<uint8_t> grid_dense(2 * 11 * 2 * 2 * size_t(elem_size(s.t_grid)));
  for (size_t i = 0; i < grid_dense.size() / size_t(elem_size(s.t_grid)); ++i) {
    const int32_t v = int32_t(rng.range(is_signed ? -one - one / 4 : 0, one + one / 4));
    if (elem_size(s.t_grid) == 2) {
      const int16_t h = int16_t(v);
      std::memcpy(&grid_dense[2 * i], &h, 2);
    } else {
      grid_dense[i] = uint8_t(int8_t(v > 127 ? 127 : v));
    }
  }
  EXPECT_EQ(sample_at(1, s, in_dense, grid_dense), sample_at(0, s, in_dense, grid_dense));
}

std::vector<Sweep> sweeps() {
  std::vector<Sweep> v;
  for (int t_in : {0, 2, 3})
    for (int t_out : {1, 2, 3})
      for (uint32_t mode : {0u, 1u})
        for (uint32_t pad : {0u, 1u}) v.push_back({t_in, t_out, t_in == 0 ? 0 : 2, mode, pad});
  v.push_back({2, 2, 3, 0, 0});  // uint16 grid
  v.push_back({1, 3, 1, 0, 1});  // uint8 to uint16
  return v;
}

INSTANTIATE_TEST_SUITE_P(Pairs, GridSampleOddLayout, ::testing::ValuesIn(sweeps()),
                         [](const ::testing::TestParamInfo<Sweep> &i) {
                           const Sweep &s = i.param;
                           return "in" + std::to_string(s.t_in) + "_out" + std::to_string(s.t_out) + "_grid" +
                                  std::to_string(s.t_grid) + "_mode" + std::to_string(s.mode) + "_pad" +
                                  std::to_string(s.pad);
                         });

}  // namespace
