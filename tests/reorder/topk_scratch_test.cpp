// TopK with its index buffer at any byte address: the record's work address
// is a plain byte address, so the u32 entries may sit 1, 2 or 3 bytes past
// a 4-byte boundary. Each call must give the bytes of the same call with an
// aligned buffer: both outputs (the unsorted order included, which is the
// partial selection's) and the index buffer itself, which keeps the last
// row's indices. Under the sanitizers a typed access to a misaligned entry
// aborts.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "lurnn_test.h"
#include "reorder/topk.h"
#include "reorder_ref.h"

namespace {

// An index buffer of exactly L entries starting `off` bytes into an
// allocation of exactly off + 4L bytes, all poisoned.
struct Work {
  std::vector<uint8_t> mem;
  size_t off;
  Work(uint32_t len, size_t off_) : mem(off_ + size_t(len) * 4, lt::kPoison), off(off_) {}
  uint64_t addr() { return reinterpret_cast<uint64_t>(mem.data() + off); }
  std::vector<uint8_t> entries() const { return std::vector<uint8_t>(mem.begin() + long(off), mem.end()); }
  bool lead_intact() const {
    for (size_t i = 0; i < off; ++i)
      if (mem[i] != lt::kPoison) return false;
    return true;
  }
};

// What one call leaves: both outputs (gaps included) and the index buffer.
struct Result {
  std::vector<uint8_t> val, ind, work;
  bool operator==(const Result &o) const { return val == o.val && ind == o.ind && work == o.work; }
};

struct Case {
  uint32_t dim[4];  // N, C, H, W
  int axis;
  uint32_t k;
  int8_t largest, sorted;
  bool outputs;  // false: both output addresses 0, only the index buffer changes
};

std::string name(const Case &c, int elem, size_t off, bool vec) {
  return std::to_string(8 * elem) + "-bit axis " + std::to_string(c.axis) + " k " + std::to_string(c.k) +
         (c.largest ? " largest" : " smallest") + (c.sorted ? " sorted" : " unsorted") +
         (c.outputs ? "" : " no outputs") + " work +" + std::to_string(off) + (vec ? "" : " scalar");
}

// One call with the index buffer at `off`, outputs with one-element gaps
// between lines, channels and batches; checks the gaps and guard zones kept
// the poison.
template <typename T>
Result run(const Case &c, const std::vector<T> &in, size_t off, bool vec, const std::string &what) {
  uint32_t o[4] = {c.dim[0], c.dim[1], c.dim[2], c.dim[3]};
  o[c.axis] = c.k;
  const rt::Layout val = rt::Layout::with_gaps(o[0], o[1], o[2], o[3], sizeof(T), sizeof(T));
  const rt::Layout ind = rt::Layout::with_gaps(o[0], o[1], o[2], o[3], 2, 2);
  lt::Guarded<uint8_t> val_buf(val.bytes()), ind_buf(ind.bytes());
  Work work(c.dim[c.axis], off);
  _NN_TOPK_PARM p{};
  p.in_addr = reinterpret_cast<uint64_t>(in.data());
  p.out_addr = c.outputs ? val_buf.addr() : 0;
  p.idx_addr = c.outputs ? ind_buf.addr() : 0;
  p.work_addr = work.addr();
  p.out_line_stride = val.line;
  p.out_ch_stride = val.ch;
  p.out_batch_stride = val.batch;
  p.idx_line_stride = ind.line;
  p.idx_ch_stride = ind.ch;
  p.idx_batch_stride = ind.batch;
  p.in_fmt = lt::fmt(0, int(8 * sizeof(T)) - (std::is_signed<T>::value ? 1 : 0), std::is_signed<T>::value);
  p.in_dim[NN_DIM_N] = uint16_t(c.dim[0]);
  p.in_dim[NN_DIM_C] = uint16_t(c.dim[1]);
  p.in_dim[NN_DIM_H] = uint16_t(c.dim[2]);
  p.in_dim[NN_DIM_W] = uint16_t(c.dim[3]);
  p.axis = int8_t(c.axis);
  p.largest = c.largest;
  p.sorted = c.sorted;
  p.k = c.k;
  EXPECT_EQ(vec ? lurnn::topk<true>(&p) : lurnn::topk<false>(&p), NN_OK) << what;
  EXPECT_EQ(rt::gap_bytes_touched(val_buf, val), 0u) << what;
  EXPECT_EQ(rt::gap_bytes_touched(ind_buf, ind), 0u) << what;
  EXPECT_TRUE(val_buf.intact() && ind_buf.intact() && work.lead_intact()) << what;
  if (!c.outputs) {
    EXPECT_TRUE(val_buf.all_untouched() && ind_buf.all_untouched()) << what;
  }
  return Result{std::vector<uint8_t>(val_buf.bytes(), val_buf.bytes() + val_buf.size()),
                std::vector<uint8_t>(ind_buf.bytes(), ind_buf.bytes() + ind_buf.size()), work.entries()};
}

// Along W (contiguous rows: vector blocks of the single pass), H and N
// (strided rows); k small enough for the single pass, above it, and the
// whole row; rows with many ties.
template <typename T>
void every_offset(uint64_t seed) {
  lt::Rng rng(seed);
  const uint32_t dim[4] = {3, 2, 19, 37};
  std::vector<T> in(size_t(dim[0]) * dim[1] * dim[2] * dim[3]);
  for (T &x : in) x = T(rng.range(0, 5) * 0x5B);  // six values: ties across each row
  for (int axis : {0, 2, 3})
    for (uint32_t k : {1u, 5u, 17u, dim[axis]}) {
      if (k > dim[axis]) continue;
      for (int8_t largest : {int8_t(0), int8_t(1)})
        for (int8_t sorted : {int8_t(0), int8_t(1)})
          for (bool outputs : {true, false})
            for (bool vec : {true, false}) {
              const Case c{{dim[0], dim[1], dim[2], dim[3]}, axis, k, largest, sorted, outputs};
              const Result want = run(c, in, 0, vec, name(c, sizeof(T), 0, vec));
              for (size_t off : {1u, 2u, 3u}) {
                const std::string what = name(c, sizeof(T), off, vec);
                EXPECT_TRUE(run(c, in, off, vec, what) == want) << what;
              }
            }
    }
}

TEST(TopKScratch, Int8AtEveryOffset) { every_offset<int8_t>(0x51); }
TEST(TopKScratch, Uint8AtEveryOffset) { every_offset<uint8_t>(0x52); }
TEST(TopKScratch, Int16AtEveryOffset) { every_offset<int16_t>(0x53); }
TEST(TopKScratch, Uint16AtEveryOffset) { every_offset<uint16_t>(0x54); }

// The hand-worked row 10, 30, 30, 20 (uint8, along W) with its index buffer
// 1 byte past a boundary: the largest two sorted are 30, 30 at positions
// 1, 2; the whole row unsorted is left in position order.
TEST(TopKScratch, HandWorkedRowAtOddBuffer) {
  const std::vector<uint8_t> in = {10, 30, 30, 20};
  const Case top2{{1, 1, 1, 4}, 3, 2, 1, 1, true};
  const Result r = run(top2, in, 1, true, "top 2");
  EXPECT_EQ(std::vector<uint8_t>(r.val.begin(), r.val.begin() + 2), (std::vector<uint8_t>{30, 30}));
  EXPECT_EQ(std::vector<uint8_t>(r.ind.begin(), r.ind.begin() + 4), (std::vector<uint8_t>{1, 0, 2, 0}));
  const Case all{{1, 1, 1, 4}, 3, 4, 1, 0, true};
  const Result a = run(all, in, 3, true, "all");
  EXPECT_EQ(std::vector<uint8_t>(a.val.begin(), a.val.begin() + 4), in);
  EXPECT_EQ(a.work, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
}

}  // namespace
