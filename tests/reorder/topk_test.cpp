// TopK against a plain model: each row's k largest (or smallest) elements,
// equal values ordered by position, written as raw values and u16 positions
// into optional strided outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <numeric>
#include <string>
#include <vector>

#include "lurnn_test.h"
#include "reorder/topk.h"
#include "reorder_ref.h"

namespace {

// The row's element indices in the order a full sort would give: values
// descending (largest) or ascending (smallest), ties by ascending position.
template <typename T>
std::vector<uint32_t> ranked(const T *data, uint32_t start, uint32_t n, uint32_t stride, bool largest) {
  std::vector<uint32_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = start + i * stride;
  std::stable_sort(v.begin(), v.end(), [&](uint32_t a, uint32_t b) {
    return largest ? data[a] > data[b] : data[a] < data[b];
  });
  return v;
}

template <typename T>
_NN_FMT fmt_of() {
  return lt::fmt(0, int(sizeof(T) * 8) - (std::is_signed<T>::value ? 1 : 0), std::is_signed<T>::value);
}

// Record, input and poisoned outputs for one call. dim is N, C, H, W.
template <typename T>
struct Call {
  uint32_t dim[4];
  int axis;
  uint32_t k;
  std::vector<T> in;
  rt::Layout val, ind;
  lt::Guarded<uint8_t> val_buf, ind_buf;
  lt::Guarded<uint32_t> work;
  _NN_TOPK_PARM p{};

  Call(const uint32_t d[4], int axis_, uint32_t k_, uint32_t gap)
      : dim{d[0], d[1], d[2], d[3]},
        axis(axis_),
        k(k_),
        in(size_t(d[0]) * d[1] * d[2] * d[3]),
        val(layout(sizeof(T), gap)),
        ind(layout(2, gap + 1)),
        val_buf(val.bytes()),
        ind_buf(ind.bytes()),
        work(std::max<uint32_t>(d[axis_ & 3], 1)) {
    p.in_addr = reinterpret_cast<uint64_t>(in.data());
    p.out_addr = val_buf.addr();
    p.idx_addr = ind_buf.addr();
    p.work_addr = work.addr();
    p.out_line_stride = val.line;
    p.out_ch_stride = val.ch;
    p.out_batch_stride = val.batch;
    p.idx_line_stride = ind.line;
    p.idx_ch_stride = ind.ch;
    p.idx_batch_stride = ind.batch;
    p.in_fmt = fmt_of<T>();
    p.in_dim[NN_DIM_N] = uint16_t(d[0]);
    p.in_dim[NN_DIM_C] = uint16_t(d[1]);
    p.in_dim[NN_DIM_H] = uint16_t(d[2]);
    p.in_dim[NN_DIM_W] = uint16_t(d[3]);
    p.axis = int8_t(axis_);
    p.k = k_;
  }

  // The outputs' shape: the input's with the axis dim replaced by k.
  rt::Layout layout(int elem, uint32_t gap) const {
    uint32_t o[4] = {dim[0], dim[1], dim[2], dim[3]};
    o[axis & 3] = k;
    return rt::Layout::with_gaps(o[0], o[1], o[2], o[3], elem, gap * uint32_t(elem));
  }
};

template <typename T>
void fill_with_ties(std::vector<T> &v, lt::Rng &rng, bool narrow) {
  for (T &x : v) {
    const int64_t r = narrow ? rng.range(-3, 3) : int64_t(rng.next());
    x = T(narrow ? r + (std::is_signed<T>::value ? 0 : 3) : r);
  }
}

// Checks every row's results against the model; unsorted results as the
// chosen set (or the fill order when k is the row length).
template <typename T>
void check_rows(Call<T> &c, bool largest, bool sorted, const std::string &what) {
  const uint32_t es[4] = {c.dim[1] * c.dim[2] * c.dim[3], c.dim[2] * c.dim[3], c.dim[3], 1};
  const uint32_t len = c.dim[c.axis], stride = es[c.axis];
  uint32_t x[4];
  for (x[0] = 0; x[0] < (c.axis == 0 ? 1 : c.dim[0]); ++x[0])
    for (x[1] = 0; x[1] < (c.axis == 1 ? 1 : c.dim[1]); ++x[1])
      for (x[2] = 0; x[2] < (c.axis == 2 ? 1 : c.dim[2]); ++x[2])
        for (x[3] = 0; x[3] < (c.axis == 3 ? 1 : c.dim[3]); ++x[3]) {
          const uint32_t start = x[0] * es[0] + x[1] * es[1] + x[2] * es[2] + x[3] * es[3];
          std::vector<uint32_t> want = ranked(c.in.data(), start, len, stride, largest);
          want.resize(c.k);
          std::vector<uint32_t> got_pos(c.k);
          for (uint32_t j = 0; j < c.k; ++j) {
            uint32_t y[4] = {x[0], x[1], x[2], x[3]};
            y[c.axis] = j;
            const uint32_t pos = rt::get(c.ind_buf.data() + c.ind.at(y[0], y[1], y[2], y[3]), 2);
            ASSERT_LT(pos, len) << what;
            got_pos[j] = pos;
            if (c.p.out_addr != 0) {
              T v;
              std::memcpy(&v, c.val_buf.data() + c.val.at(y[0], y[1], y[2], y[3]), sizeof v);
              ASSERT_EQ(v, c.in[start + pos * stride]) << what << " result " << j;
            }
          }
          std::vector<uint32_t> want_pos(c.k);
          for (uint32_t j = 0; j < c.k; ++j) want_pos[j] = (want[j] - start) / stride;
          if (!sorted && c.k == len) {
            std::iota(want_pos.begin(), want_pos.end(), 0u);
          } else if (!sorted) {
            std::sort(want_pos.begin(), want_pos.end());
            std::sort(got_pos.begin(), got_pos.end());
          }
          ASSERT_EQ(got_pos, want_pos) << what << " row at " << start;
        }
  EXPECT_EQ(rt::gap_bytes_touched(c.val_buf, c.val), 0u) << what;
  EXPECT_EQ(rt::gap_bytes_touched(c.ind_buf, c.ind), 0u) << what;
  EXPECT_TRUE(c.val_buf.intact() && c.ind_buf.intact() && c.work.intact()) << what;
}

// Each element type and axis is its own parameterised case, so that one
// failing combination leaves the others to run and report.
struct TypeAxis {
  std::string name;  // the case's name, e.g. int16_axis2
  void (*run)(uint64_t seed, int axis);
  uint64_t seed;
  int axis;
};

template <typename T>
void add_type(std::vector<TypeAxis> &cases, void (*run)(uint64_t, int), uint64_t seed,
              std::initializer_list<int> axes) {
  const std::string type = std::string(std::is_signed<T>::value ? "int" : "uint") + std::to_string(8 * sizeof(T));
  for (int axis : axes) cases.push_back({type + "_axis" + std::to_string(axis), run, seed * 4 + uint64_t(axis), axis});
}

std::string type_axis_name(const ::testing::TestParamInfo<TypeAxis> &info) { return info.param.name; }
void PrintTo(const TypeAxis &c, std::ostream *os) { *os << c.name; }

class TopKTypeAxis : public ::testing::TestWithParam<TypeAxis> {};

// Every direction, order option and k (1, a middle one, the row length) along
// one axis, on rows with many ties and on rows of the full value range.
template <typename T>
void sweep(uint64_t seed, int axis) {
  lt::Rng rng(seed);
  const uint32_t dim[4] = {3, 4, 5, 6};
  for (bool narrow : {true, false})
    for (int largest = 0; largest < 2; ++largest)
      for (int sorted = 0; sorted < 2; ++sorted) {
        const uint32_t len = dim[axis];
        for (uint32_t k : {1u, len / 2, len}) {
          Call<T> c(dim, axis, k, 1);
          fill_with_ties(c.in, rng, narrow);
          c.p.largest = int8_t(largest);
          c.p.sorted = int8_t(sorted ? (k & 1 ? -1 : 3) : 0);  // any non-zero sorts
          const std::string what = std::string(sizeof(T) == 1 ? "8" : "16") + "-bit axis " +
                                   std::to_string(axis) + (largest ? " largest" : " smallest") +
                                   (sorted ? " sorted" : " unsorted") + " k " + std::to_string(k) +
                                   (narrow ? " ties" : "");
          ASSERT_EQ(lurnn_topk_process(&c.p), NN_OK) << what;
          check_rows(c, largest == 1, sorted != 0, what);
        }
      }
}

class TopKSweep : public TopKTypeAxis {};

TEST_P(TopKSweep, EveryDirectionAndK) { GetParam().run(GetParam().seed, GetParam().axis); }

std::vector<TypeAxis> sweep_cases() {
  std::vector<TypeAxis> v;
  add_type<int8_t>(v, sweep<int8_t>, 21, {0, 1, 2, 3});
  add_type<uint8_t>(v, sweep<uint8_t>, 22, {0, 1, 2, 3});
  add_type<int16_t>(v, sweep<int16_t>, 23, {0, 1, 2, 3});
  add_type<uint16_t>(v, sweep<uint16_t>, 24, {0, 1, 2, 3});
  return v;
}

INSTANTIATE_TEST_SUITE_P(AllTypes, TopKSweep, ::testing::ValuesIn(sweep_cases()), type_axis_name);

// Sorted rows with small k take a single pass (all rows but the last): its
// results match the model and the selection, whatever the order of values,
// for rows around the vector blocks and a long one, along W (contiguous rows)
// or H (strided rows); vector and scalar paths write the same bytes and leave
// the same index buffer.
template <typename T>
void single_pass(uint64_t seed, int axis) {
  lt::Rng rng(seed);
  std::vector<uint32_t> lens;
  for (uint32_t n = 1; n <= 35; ++n) lens.push_back(n);
  lens.push_back(1000);
  const char *patterns[] = {"random", "ascending", "descending", "constant", "ties"};
  for (uint32_t len : lens)
    for (uint32_t k : {1u, 5u, 16u, 17u}) {
      if (k > len) continue;
      for (int pat = 0; pat < 5; ++pat)
        for (int largest = 0; largest < 2; ++largest) {
          uint32_t dim[4] = {1, 2, 3, 3};
          dim[axis] = len;
          Call<T> v(dim, axis, k, 1), s(dim, axis, k, 1);
          for (size_t i = 0; i < v.in.size(); ++i) {
            const int64_t r = pat == 0 ? int64_t(rng.next()) : pat == 1 ? int64_t(i) : pat == 2 ? -int64_t(i)
                              : pat == 3 ? 7 : rng.range(0, 3);
            v.in[i] = T(r);
          }
          s.in = v.in;
          s.p.in_addr = reinterpret_cast<uint64_t>(s.in.data());
          v.p.largest = s.p.largest = int8_t(largest);
          v.p.sorted = s.p.sorted = 1;
          const std::string what = std::string(patterns[pat]) + " len " + std::to_string(len) + " axis " +
                                   std::to_string(axis) + " k " + std::to_string(k) + (largest ? " largest" : " smallest");
          ASSERT_EQ(lurnn::topk<true>(&v.p), NN_OK) << what;
          ASSERT_EQ(lurnn::topk<false>(&s.p), NN_OK) << what;
          check_rows(v, largest == 1, true, what);
          ASSERT_TRUE(std::equal(v.val_buf.data(), v.val_buf.data() + v.val_buf.size(), s.val_buf.data())) << what;
          ASSERT_TRUE(std::equal(v.ind_buf.data(), v.ind_buf.data() + v.ind_buf.size(), s.ind_buf.data())) << what;
          ASSERT_TRUE(std::equal(v.work.data(), v.work.data() + v.work.size(), s.work.data())) << what;
        }
    }
}

class TopKSinglePass : public TopKTypeAxis {};

TEST_P(TopKSinglePass, VectorAndScalarMatchTheModel) { GetParam().run(GetParam().seed, GetParam().axis); }

std::vector<TypeAxis> single_pass_cases() {
  std::vector<TypeAxis> v;
  add_type<int8_t>(v, single_pass<int8_t>, 27, {3, 2});
  add_type<uint8_t>(v, single_pass<uint8_t>, 28, {3, 2});
  add_type<int16_t>(v, single_pass<int16_t>, 29, {3, 2});
  add_type<uint16_t>(v, single_pass<uint16_t>, 30, {3, 2});
  return v;
}

INSTANTIATE_TEST_SUITE_P(AllTypes, TopKSinglePass, ::testing::ValuesIn(single_pass_cases()), type_axis_name);

// One output address 0: only the other output is written.
TEST(TopK, ValuesOnlyAndIndicesOnly) {
  lt::Rng rng(25);
  const uint32_t dim[4] = {2, 3, 4, 9};
  for (int which = 0; which < 2; ++which) {
    Call<int16_t> c(dim, 3, 4, 2);
    fill_with_ties(c.in, rng, true);
    c.p.largest = 1;
    c.p.sorted = 1;
    Call<int16_t> full(dim, 3, 4, 2);
    full.in = c.in;
    full.p.in_addr = reinterpret_cast<uint64_t>(full.in.data());
    full.p.largest = 1;
    full.p.sorted = 1;
    ASSERT_EQ(lurnn_topk_process(&full.p), NN_OK);
    if (which == 0) c.p.idx_addr = 0;
    else c.p.out_addr = 0;
    ASSERT_EQ(lurnn_topk_process(&c.p), NN_OK);
    const lt::Guarded<uint8_t> &written = which == 0 ? c.val_buf : c.ind_buf;
    const lt::Guarded<uint8_t> &expect = which == 0 ? full.val_buf : full.ind_buf;
    const lt::Guarded<uint8_t> &spared = which == 0 ? c.ind_buf : c.val_buf;
    EXPECT_TRUE(std::equal(written.data(), written.data() + written.size(), expect.data())) << which;
    EXPECT_TRUE(spared.all_untouched() && spared.intact()) << which;
  }
}

// The worked rows: uint8 10, 30, 30, 20 along W.
TEST(TopK, HandWorkedRow) {
  struct Case {
    int largest, sorted;
    uint32_t k;
    std::vector<uint8_t> values;
    std::vector<uint16_t> positions;
  } cases[] = {
      {1, 1, 2, {30, 30}, {1, 2}},
      {0, 1, 2, {10, 20}, {0, 3}},
      {1, 0, 4, {10, 30, 30, 20}, {0, 1, 2, 3}},
      {1, 1, 1, {30}, {1}},
      {0, 1, 4, {10, 20, 30, 30}, {0, 3, 1, 2}},
  };
  for (const Case &c : cases) {
    const uint8_t row[4] = {10, 30, 30, 20};
    uint8_t values[4] = {};
    uint16_t positions[4] = {};
    uint32_t work[4];
    _NN_TOPK_PARM p{};
    p.in_addr = reinterpret_cast<uint64_t>(row);
    p.out_addr = reinterpret_cast<uint64_t>(values);
    p.idx_addr = reinterpret_cast<uint64_t>(positions);
    p.work_addr = reinterpret_cast<uint64_t>(work);
    p.in_fmt = lt::fmt(0, 8, 0);
    p.in_dim[NN_DIM_W] = 4;
    p.in_dim[NN_DIM_H] = p.in_dim[NN_DIM_C] = p.in_dim[NN_DIM_N] = 1;
    p.axis = 3;
    p.largest = int8_t(c.largest);
    p.sorted = int8_t(c.sorted);
    p.k = c.k;
    ASSERT_EQ(lurnn_topk_process(&p), NN_OK);
    EXPECT_EQ(std::vector<uint8_t>(values, values + c.k), c.values) << c.largest << c.sorted << c.k;
    EXPECT_EQ(std::vector<uint16_t>(positions, positions + c.k), c.positions) << c.largest << c.sorted << c.k;
  }
}

// The selection kernels on single rows, start and stride included; the
// index buffer is read back directly.
TEST(TopK, SelectionKernels) {
  static const int8_t s8[] = {5, 7, 7, 3, 2, 1, 1, 1, int8_t(0xC8), 100, 4, 4, 4, 4};
  static const uint8_t u8[] = {200, 100, 9, 9, 9};
  struct Case {
    const char *what;
    void (*run)(uint32_t k, int8_t sorted, uint32_t start, uint32_t n, uint32_t stride, uint32_t *idx);
    uint32_t k;
    int8_t sorted;
    uint32_t start, n, stride;
    std::vector<uint32_t> first;  // idx[0, k) as expected (sorted rows)
  } cases[] = {
      {"5 7 7 3 largest k 2", [](uint32_t k, int8_t s, uint32_t st, uint32_t n, uint32_t str, uint32_t *i) {
         const int8_t *d = s8; lurnn::lurnn_topk_select_int8_larger(d, k, s, st, n, str, i); }, 2, 1, 0, 4, 1, {1, 2}},
      {"5 7 7 3 largest k 1", [](uint32_t k, int8_t s, uint32_t st, uint32_t n, uint32_t str, uint32_t *i) {
         const int8_t *d = s8; lurnn::lurnn_topk_select_int8_larger(d, k, s, st, n, str, i); }, 1, 1, 0, 4, 1, {1}},
      {"2 1 1 1 smallest k 2", [](uint32_t k, int8_t s, uint32_t st, uint32_t n, uint32_t str, uint32_t *i) {
         const int8_t *d = s8; lurnn::lurnn_topk_select_int8_smaller(d, k, s, st, n, str, i); }, 2, 1, 4, 4, 1, {5, 6}},
      {"int8 -56 100 largest", [](uint32_t k, int8_t s, uint32_t st, uint32_t n, uint32_t str, uint32_t *i) {
         const int8_t *d = s8; lurnn::lurnn_topk_select_int8_larger(d, k, s, st, n, str, i); }, 1, 1, 8, 2, 1, {9}},
      {"uint8 200 100 largest", [](uint32_t k, int8_t s, uint32_t st, uint32_t n, uint32_t str, uint32_t *i) {
         const uint8_t *d = u8; lurnn::lurnn_topk_select_uint8_larger(d, k, s, st, n, str, i); }, 1, 1, 0, 2, 1, {0}},
      {"all equal, largest, sorted -1", [](uint32_t k, int8_t s, uint32_t st, uint32_t n, uint32_t str, uint32_t *i) {
         const int8_t *d = s8; lurnn::lurnn_topk_select_int8_larger(d, k, s, st, n, str, i); }, 3, -1, 10, 4, 1, {10, 11, 12}},
      {"all equal, smallest", [](uint32_t k, int8_t s, uint32_t st, uint32_t n, uint32_t str, uint32_t *i) {
         const uint8_t *d = u8; lurnn::lurnn_topk_select_uint8_smaller(d, k, s, st, n, str, i); }, 2, 1, 2, 3, 1, {2, 3}},
      {"strided row 5 7 3 1 4, largest", [](uint32_t k, int8_t s, uint32_t st, uint32_t n, uint32_t str, uint32_t *i) {
         const int8_t *d = s8; lurnn::lurnn_topk_select_int8_larger(d, k, s, st, n, str, i); }, 5, 1, 0, 5, 3, {9, 0, 12, 3, 6}},
      {"k = n unsorted keeps the fill order", [](uint32_t k, int8_t s, uint32_t st, uint32_t n, uint32_t str, uint32_t *i) {
         const int8_t *d = s8; lurnn::lurnn_topk_select_int8_smaller(d, k, s, st, n, str, i); }, 4, 0, 1, 4, 3, {1, 4, 7, 10}},
      {"k = n sorted: the whole row", [](uint32_t k, int8_t s, uint32_t st, uint32_t n, uint32_t str, uint32_t *i) {
         const int8_t *d = s8; lurnn::lurnn_topk_select_int8_smaller(d, k, s, st, n, str, i); }, 4, 1, 0, 4, 1, {3, 0, 1, 2}},
  };
  for (const Case &c : cases) {
    lt::Guarded<uint32_t> idx(c.n);
    c.run(c.k, c.sorted, c.start, c.n, c.stride, idx.data());
    EXPECT_EQ(std::vector<uint32_t>(idx.data(), idx.data() + c.k), c.first) << c.what;
    // The rest of the buffer holds the row's other indices.
    std::vector<uint32_t> all(idx.data(), idx.data() + c.n), row(c.n);
    for (uint32_t i = 0; i < c.n; ++i) row[i] = c.start + i * c.stride;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, row) << c.what;
    EXPECT_TRUE(idx.intact()) << c.what;
  }
  lt::Guarded<uint32_t> none(4);
  const uint16_t *d16 = nullptr;
  lurnn::lurnn_topk_select_uint16_smaller(d16, 0, 1, 0, 0, 1, none.data());
  EXPECT_TRUE(none.all_untouched() && none.intact());
}

// Both comparators are strict: an index never precedes itself, and of two
// distinct indices exactly one comes first, equal values by the lower index.
TEST(TopK, ComparatorsAreStrictTotalOrders) {
  const short v[] = {-3, 7, 7, -3, 0};
  const LargerCompare<short> larger{v};
  const SmallerCompare<short> smaller{v};
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b) {
      EXPECT_FALSE(a == b && (larger(a, b) || smaller(a, b)));
      if (a != b) {
        EXPECT_NE(larger(a, b), larger(b, a)) << a << " " << b;
        EXPECT_NE(smaller(a, b), smaller(b, a)) << a << " " << b;
      }
    }
  EXPECT_TRUE(larger(1, 2) && smaller(1, 2) && larger(0, 3) && smaller(0, 3));
  EXPECT_TRUE(larger(1, 4) && smaller(0, 4));
}

// Refused records: the three printed checks in their order, then the silent
// index checks; outputs and index buffer untouched.
TEST(TopK, RefusedRecordsWriteNothing) {
  const std::string red = "\033[1;31mERR:";
  struct Case {
    const char *what;
    _NN_FMT fmt;
    int largest, axis;
    uint32_t k;
    uint32_t dim[4];
    int rc;
    std::string message;
  } cases[] = {
      {"32-bit input", lt::fmt(0, 31, 1), 1, 3, 1, {1, 2, 3, 4}, NN_ERR_UNSUPPORTED,
       red + "lurnn_topk_process() not support in_type = 4\r\n\033[0m"},
      {"12-bit input", lt::fmt(4, 8, 0), 1, 3, 1, {1, 2, 3, 4}, NN_ERR_UNSUPPORTED,
       red + "lurnn_topk_process() not support in_type = -1\r\n\033[0m"},
      {"bad type and bad largest", lt::fmt(0, 32, 0), 5, 3, 1, {1, 2, 3, 4}, NN_ERR_UNSUPPORTED,
       red + "lurnn_topk_process() not support in_type = 4\r\n\033[0m"},
      {"largest 2 with axis 7", lt::fmt(0, 7, 1), 2, 7, 1, {1, 2, 3, 4}, NN_ERR_UNSUPPORTED,
       red + "lurnn_topk_large() wrong parameter largest: 2\n\033[0m"},
      {"largest -1", lt::fmt(0, 7, 1), -1, 3, 1, {1, 2, 3, 4}, NN_ERR_UNSUPPORTED,
       red + "lurnn_topk_large() wrong parameter largest: -1\n\033[0m"},
      {"axis 7 with a zero dim", lt::fmt(0, 16, 0), 0, 7, 1, {0, 2, 3, 4}, NN_ERR_UNSUPPORTED,
       red + "lurnn_topk_general() not support axis = 7\r\n\033[0m"},
      {"axis -1", lt::fmt(0, 15, 1), 0, -1, 1, {1, 2, 3, 4}, NN_ERR_UNSUPPORTED,
       red + "lurnn_topk_general() not support axis = -1\r\n\033[0m"},
      {"k above the row length", lt::fmt(0, 7, 1), 1, 2, 4, {2, 2, 3, 4}, NN_ERR_INDEX, ""},
      {"k above the row length, other dim 0", lt::fmt(0, 8, 0), 0, 3, 5, {2, 0, 3, 4}, NN_ERR_INDEX, ""},
      {"k 1 on an empty axis", lt::fmt(0, 16, 0), 1, 0, 1, {0, 2, 3, 4}, NN_ERR_INDEX, ""},
      {"2^32 elements", lt::fmt(0, 15, 1), 1, 3, 3, {1, 1, 65535, 65535}, NN_ERR_INDEX, ""},
      {"2^31 elements", lt::fmt(0, 15, 1), 1, 3, 3, {2, 16384, 256, 256}, NN_ERR_INDEX, ""},
  };
  for (const Case &c : cases) {
    lt::Guarded<uint8_t> val(64), ind(64), work(64);
    const uint8_t in[64] = {};
    _NN_TOPK_PARM p{};
    p.in_addr = reinterpret_cast<uint64_t>(in);
    p.out_addr = val.addr();
    p.idx_addr = ind.addr();
    p.work_addr = work.addr();
    p.in_fmt = c.fmt;
    p.in_dim[NN_DIM_N] = uint16_t(c.dim[0]);
    p.in_dim[NN_DIM_C] = uint16_t(c.dim[1]);
    p.in_dim[NN_DIM_H] = uint16_t(c.dim[2]);
    p.in_dim[NN_DIM_W] = uint16_t(c.dim[3]);
    p.largest = int8_t(c.largest);
    p.axis = int8_t(c.axis);
    p.sorted = 1;
    p.k = c.k;
    rt::expect_no_write(lurnn_topk_process, &p, c.rc, c.message, {&val, &ind, &work}, c.what);
  }
}

// Nothing to write: a zero dim beside the axis writes nothing at all; k = 0
// and absent outputs leave only the last row's indices in the buffer.
TEST(TopK, EmptyRequests) {
  lt::Rng rng(26);
  {
    const uint32_t dim[4] = {2, 0, 3, 5};
    Call<uint8_t> c(dim, 3, 2, 0);
    ASSERT_EQ(lurnn_topk_process(&c.p), NN_OK);
    EXPECT_TRUE(c.val_buf.all_untouched() && c.ind_buf.all_untouched() && c.work.all_untouched());
  }
  {
    const uint32_t dim[4] = {0, 2, 3, 5};  // the axis dim itself, with k = 0
    Call<uint8_t> c(dim, 0, 0, 0);
    ASSERT_EQ(lurnn_topk_process(&c.p), NN_OK);
    EXPECT_TRUE(c.val_buf.all_untouched() && c.ind_buf.all_untouched() && c.work.all_untouched());
  }
  for (int variant = 0; variant < 2; ++variant) {
    const uint32_t dim[4] = {2, 3, 7, 4};
    Call<int16_t> c(dim, 2, variant == 0 ? 0 : 3, 0);
    fill_with_ties(c.in, rng, true);
    c.p.largest = 1;
    if (variant == 1) c.p.out_addr = c.p.idx_addr = 0;
    ASSERT_EQ(lurnn_topk_process(&c.p), NN_OK) << variant;
    EXPECT_TRUE(c.val_buf.all_untouched() && c.ind_buf.all_untouched()) << variant;
    // The last row along H starts at (n, c, w) = (1, 2, 3).
    const uint32_t start = 1 * 84 + 2 * 28 + 3;
    std::vector<uint32_t> got(c.work.data(), c.work.data() + 7), row(7);
    for (uint32_t i = 0; i < 7; ++i) row[i] = start + i * 4;
    std::vector<uint32_t> want = ranked(c.in.data(), start, 7, 4, true);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, row) << variant;
    if (variant == 1) {
      std::vector<uint32_t> first(c.work.data(), c.work.data() + 3), top(want.begin(), want.begin() + 3);
      std::sort(first.begin(), first.end());
      std::sort(top.begin(), top.end());
      EXPECT_EQ(first, top);
      EXPECT_EQ(c.work[3], want[3]);  // the element a full sort puts there
    }
  }
}

// The documented TopK examples on a 3 x 4 tensor along its last axis
// (stored as N = 3, C = 4), k = 3, sorted.
TEST(TopK, OnnxTopKExamples) {
  struct Case {
    int largest;
    int16_t x[12];
    int16_t values[9];
    uint16_t indices[9];
  } cases[] = {
      {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {3, 2, 1, 7, 6, 5, 11, 10, 9}, {3, 2, 1, 3, 2, 1, 3, 2, 1}},
      {0, {0, 1, 2, 3, 4, 5, 6, 7, 11, 10, 9, 8}, {0, 1, 2, 4, 5, 6, 8, 9, 10}, {0, 1, 2, 0, 1, 2, 3, 2, 1}},
  };
  for (const Case &c : cases) {
    int16_t values[9] = {};
    uint16_t indices[9] = {};
    uint32_t work[4];
    _NN_TOPK_PARM p{};
    p.in_addr = reinterpret_cast<uint64_t>(c.x);
    p.out_addr = reinterpret_cast<uint64_t>(values);
    p.idx_addr = reinterpret_cast<uint64_t>(indices);
    p.work_addr = reinterpret_cast<uint64_t>(work);
    p.out_batch_stride = 6;
    p.idx_batch_stride = 6;
    p.out_ch_stride = p.idx_ch_stride = 2;  // C is the axis here: one result per step
    p.in_fmt = lt::fmt(0, 15, 1);
    p.in_dim[NN_DIM_N] = 3;
    p.in_dim[NN_DIM_C] = 4;
    p.in_dim[NN_DIM_H] = p.in_dim[NN_DIM_W] = 1;
    p.axis = 1;
    p.largest = int8_t(c.largest);
    p.sorted = 1;
    p.k = 3;
    ASSERT_EQ(lurnn_topk_process(&p), NN_OK);
    EXPECT_EQ(std::memcmp(values, c.values, sizeof values), 0) << c.largest;
    EXPECT_EQ(std::memcmp(indices, c.indices, sizeof indices), 0) << c.largest;
  }
}

}  // namespace
