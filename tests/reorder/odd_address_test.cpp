// Reordering operators with 16-bit and float32 elements at odd byte
// addresses: a record's addresses and strides are byte counts with no
// alignment rule. Under the sanitizers a typed load or store at such an
// address aborts; on both builds the results must be the aligned ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "elem_types.h"
#include "lurnn_test.h"
#include "records.h"

namespace {

// The record: int16 indices two per line, the second line 3 bytes on,
// so its index sits at an odd address. Depth 4 along W into int8 runs of 4
// bytes; index 2 and index -1 (counted back: 3).
TEST(OneHotOddAddress, Int16IndicesAtLineStride3) {
  std::vector<uint8_t> idx(5, lt::kPoison);
  lt::put_raw(&idx[0], 2, 2);
  lt::put_raw(&idx[3], 2, uint32_t(-1));
  const int8_t values[2] = {-1, 5};  // off, on
  std::vector<uint8_t> out(8, lt::kPoison);
  _NN_ONEHOT_PARM p{};
  p.in_addr = reinterpret_cast<uint64_t>(idx.data());
  p.out_addr = reinterpret_cast<uint64_t>(out.data());
  p.values_addr = reinterpret_cast<uint64_t>(values);
  lt::set_dims(p.in_dim, 1, 2, 1, 1);
  p.in_line_stride = 3;
  p.in_ch_stride = 6;
  p.in_batch_stride = 6;
  p.out_line_stride = 4;
  p.out_ch_stride = 8;
  p.out_batch_stride = 8;
  p.in_fmt = lt::fmt(0, 15, 1);
  p.out_fmt = lt::fmt(0, 7, 1);
  p.values_fmt = lt::fmt(0, 7, 1);
  p.in_sf = p.out_sf = p.values_sf = lt::sf(1, 0);
  p.axis = 3;
  p.depth = 4;
  ASSERT_EQ(lurnn_onehot_process(&p), NN_OK);
  const std::vector<uint8_t> want = {0xFF, 0xFF, 5, 0xFF, 0xFF, 0xFF, 0xFF, 5};
  EXPECT_EQ(out, want);
}

// TopK over int16 rows whose input starts at an odd address, both outputs
// at odd addresses too: the single pass (k up to 16, vector lanes along W)
// and the selection (larger k, the comparators) each give the aligned bytes.
std::vector<uint8_t> topk_at(size_t off, const std::vector<uint8_t> &input, uint32_t k, int8_t largest) {
  const uint32_t W = 37, H = 3;
  lt::Placed in(input.size(), off), val(H * k * 2, off), ind(H * k * 2, off);
  std::memcpy(in.p(), input.data(), input.size());
  std::vector<uint32_t> work(W);
  _NN_TOPK_PARM p{};
  p.in_addr = in.addr();
  p.out_addr = val.addr();
  p.idx_addr = ind.addr();
  p.work_addr = reinterpret_cast<uint64_t>(work.data());
  lt::set_dims(p.in_dim, W, H, 1, 1);
  p.out_line_stride = p.idx_line_stride = k * 2;
  p.out_ch_stride = p.out_batch_stride = p.idx_ch_stride = p.idx_batch_stride = H * k * 2;
  p.in_fmt = lt::fmt(0, 15, 1);
  p.axis = 3;
  p.largest = largest;
  p.sorted = 1;
  p.k = k;
  EXPECT_EQ(lurnn_topk_process(&p), NN_OK);
  EXPECT_TRUE(in.lead_intact() && val.lead_intact() && ind.lead_intact());
  std::vector<uint8_t> r = val.bytes(), q = ind.bytes();
  r.insert(r.end(), q.begin(), q.end());
  return r;
}

TEST(TopKOddAddress, Int16RowsAtOddAddresses) {
  lt::Rng rng(0x7A9);
  std::vector<uint8_t> input(37 * 3 * 2);
  for (auto &b : input) b = uint8_t(rng.next() & 0x87);  // repeated values: ties too
  for (uint32_t k : {1u, 5u, 16u, 20u, 37u})
    for (int8_t largest : {int8_t(0), int8_t(1)}) {
      SCOPED_TRACE("k " + std::to_string(k) + " largest " + std::to_string(largest));
      EXPECT_EQ(topk_at(1, input, k, largest), topk_at(0, input, k, largest));
    }
}

// CumSum with an int16 input, a float32 or 16-bit output and the scratch
// area all at odd addresses, along W (one chain per row) and along H (vector
// slices).
std::vector<uint8_t> cumsum_at(size_t off, const std::vector<uint8_t> &input, int32_t axis, _NN_FMT out_fmt) {
  const uint32_t W = 21, H = 3, C = 2, t = W * H * C;
  const uint32_t e = uint32_t(out_fmt.frac_bits + out_fmt.int_bits + out_fmt.sign_bits) / 8;
  lt::Placed in(input.size(), off), out(t * e, off), work(2 * t * 4, off);
  std::memcpy(in.p(), input.data(), input.size());
  _NN_CUMSUM_PARM p{};
  p.in_addr = in.addr();
  p.out_addr = out.addr();
  p.work_addr = work.addr();
  lt::set_dims(p.in_dim, W, H, C, 1);
  p.in_fmt = lt::fmt(4, 11, 1);
  p.out_fmt = out_fmt;
  p.in_sf = p.out_sf = lt::sf(3, 1);
  p.axis = axis;
  EXPECT_EQ(lurnn_cumsum_process(&p), NN_OK);
  EXPECT_TRUE(out.lead_intact());
  return out.bytes();
}

std::vector<uint8_t> cumsum_input() {
  lt::Rng rng(0xC5);
  std::vector<uint8_t> input(21 * 3 * 2 * 2);
  for (auto &b : input) b = uint8_t(rng.next());
  return input;
}

TEST(CumSumOddAddress, FloatOutputAndScratchAtOddAddresses) {
  const std::vector<uint8_t> input = cumsum_input();
  for (int32_t axis : {3, 2, 1, -1}) {
    SCOPED_TRACE("axis " + std::to_string(axis));
    EXPECT_EQ(cumsum_at(1, input, axis, lt::fmt(0, 31, 1)), cumsum_at(0, input, axis, lt::fmt(0, 31, 1)));
  }
}

// The sums converted into 16-bit elements at odd addresses (the contiguous
// zero-point converters' vector blocks and their remainder).
TEST(CumSumOddAddress, SixteenBitOutputAtOddAddresses) {
  const std::vector<uint8_t> input = cumsum_input();
  for (const _NN_FMT f : {lt::fmt(2, 13, 1), lt::fmt(-3, 19, 0)})
    for (int32_t axis : {3, 2, 1, -1}) {
      SCOPED_TRACE("sign " + std::to_string(f.sign_bits) + " axis " + std::to_string(axis));
      for (size_t off : {1, 3}) EXPECT_EQ(cumsum_at(off, input, axis, f), cumsum_at(0, input, axis, f));
    }
}

}  // namespace
