// 16-bit lookup-table softmax: the table, one row against a reference written
// from the row rule, the over-limit row, the record check and the entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "layers/submax.h"
#include "lurnn_test.h"

namespace {

// floor(16384 * e^(d / 64) + 0.5) for d = k - 671, in double precision.
int16_t table_oracle(int k) { return int16_t(std::floor(16384.0 * std::exp((k - 671) / 64.0) + 0.5)); }

// The row rule, element by element: rescale to six fractional bits with the
// shift 6 - frac_bits read as a signed byte (left keeps the low 16 bits,
// right rounds toward minus infinity), subtract the maximum modulo 2^16, look
// up; a positive difference stops the row.
struct RowResult {
  std::vector<int16_t> out;
  int rc;
  int32_t key;  // d + 8191 of the offending element
};
RowResult reference_row(const std::vector<int16_t> &x, int frac) {
  const int s = int8_t(uint8_t(6 - frac));
  RowResult r{std::vector<int16_t>(x.size()), 0, 0};
  int16_t m = -32768;
  for (size_t i = 0; i < x.size(); ++i) {
    int64_t v = x[i];
    if (s > 0) v = s >= 16 ? 0 : int16_t(uint16_t((v * (int64_t(1) << s)) & 0xFFFF));
    if (s < 0) v = int64_t(std::floor(double(v) / std::ldexp(1.0, -s)));
    r.out[i] = int16_t(v);
    m = std::max<int16_t>(m, r.out[i]);
  }
  for (auto &v : r.out) v = int16_t(uint16_t(v - m));
  for (auto &v : r.out) {
    if (v > 0) {
      r.rc = NN_ERR_OVER_LIMIT;
      r.key = v + 8191;
      break;
    }
    v = v + 671 < 0 ? 0 : table_oracle(v + 671);
  }
  return r;
}

std::string over_limit_message(int32_t key) {
  return "\x1b[1;31mERR:kesto_submax_s16() idx " + std::to_string(key) + " over limit 8191\r\n\x1b[0m";
}

TEST(SubmaxTable, EveryEntryIsTheRoundedExponential) {
  for (int k = 0; k < lurnn::kSubmaxTableSize; ++k) EXPECT_EQ(lurnn::submax_exp_table[k], table_oracle(k)) << k;
  const struct {
    int k, v;
  } rows[] = {{0, 0}, {5, 0}, {6, 1}, {76, 2}, {383, 182}, {607, 6027}, {639, 9937}, {667, 15391}, {670, 16130},
              {671, 16384}};
  for (auto r : rows) EXPECT_EQ(lurnn::submax_exp_table[r.k], r.v) << r.k;
}

TEST(SubmaxRow, WorkedRows) {
  const struct {
    int frac;
    std::vector<int16_t> in, out;
  } cases[] = {
      {6, {0, -64, -671, -672}, {16384, 6027, 0, 0}},
      {8, {-4, -1, 0}, {16130, 16130, 16384}},
      {4, {1, 0}, {16384, 15391}},
      // The ninth element is shifted left by 2 like the first eight.
      {4, {0, 0, 0, 0, 0, 0, 0, 0, 1}, {15391, 15391, 15391, 15391, 15391, 15391, 15391, 15391, 16384}},
      {6, {-300, -300, -300, -300, -300}, {16384, 16384, 16384, 16384, 16384}},
      {6, {-32768}, {16384}},
  };
  for (const auto &c : cases) {
    lt::Guarded<int16_t> out(c.in.size());
    EXPECT_EQ(kesto_submax_s16(c.in.data(), out.data(), int32_t(c.in.size()), uint8_t(c.frac)), NN_OK);
    EXPECT_EQ(std::vector<int16_t>(out.data(), out.data() + c.in.size()), c.out) << "frac " << c.frac;
    EXPECT_TRUE(out.intact());
  }
}

// Lengths around the 8- and 32-element blocks and a long row, for shift
// counts left, none, right, beyond the width both ways and wrapped as a byte.
TEST(SubmaxRow, MatchesReferenceOnBothPaths) {
  lt::Rng rng(7);
  std::vector<int> lens;
  for (int n = 0; n <= 67; ++n) lens.push_back(n);
  lens.push_back(1000);
  for (int frac : {0, 2, 4, 5, 6, 7, 9, 12, 15, 21, 22, 23, 60, 200, 255}) {
    for (int n : lens) {
      std::vector<int16_t> x(n);
      // Narrow spans keep every difference in the table's reach; frac 0..5
      // shift left, so the raw span stays below the wrap.
      const int span = frac < 6 ? 600 >> (6 - frac) : 4000;
      for (auto &v : x) v = int16_t(rng.range(-span, span));
      const RowResult want = reference_row(x, frac);
      for (int path = 0; path < 2; ++path) {
        lt::Guarded<int16_t> out(n);
        int rc = 0;
        const std::string msg = lt::capture_stdout([&] {
          rc = path ? kesto_submax_s16(x.data(), out.data(), n, uint8_t(frac))
                    : lurnn::submax_row<false>(x.data(), out.data(), n, uint8_t(frac));
        });
        ASSERT_EQ(rc, want.rc) << "frac " << frac << " n " << n;
        EXPECT_EQ(msg, want.rc ? over_limit_message(want.key) : "");
        ASSERT_EQ(std::vector<int16_t>(out.data(), out.data() + n), want.out) << "frac " << frac << " n " << n;
        EXPECT_TRUE(out.intact());
      }
    }
  }
}

// A span over 32767 wraps the difference positive: the row stops at that
// element, earlier elements hold their results, the rest their differences.
TEST(SubmaxRow, WrappedDifferenceStopsTheRow) {
  const struct {
    int frac;
    std::vector<int16_t> in, out;
    int32_t key;
  } cases[] = {
      {6, {1, -32768}, {16384, 32767}, 40958},
      // Max 30000: -35000 wraps to 30536 at element 2.
      {6, {0, 30000, -5000, 1, -32768}, {0, 16384, 30536, -29999, 2768}, 38727},
  };
  for (const auto &c : cases) {
    for (int path = 0; path < 2; ++path) {
      lt::Guarded<int16_t> out(c.in.size());
      int rc = 0;
      const std::string msg = lt::capture_stdout([&] {
        rc = path ? kesto_submax_s16(c.in.data(), out.data(), int32_t(c.in.size()), uint8_t(c.frac))
                  : lurnn::submax_row<false>(c.in.data(), out.data(), int32_t(c.in.size()), uint8_t(c.frac));
      });
      EXPECT_EQ(rc, NN_ERR_OVER_LIMIT);
      EXPECT_EQ(msg, over_limit_message(c.key));
      EXPECT_EQ(std::vector<int16_t>(out.data(), out.data() + c.in.size()), c.out);
    }
  }
}

TEST(SubmaxRow, InPlace) {
  std::vector<int16_t> x = {0, -64, -671, -672, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  const RowResult want = reference_row(x, 6);
  EXPECT_EQ(kesto_submax_s16(x.data(), x.data(), int32_t(x.size()), 6), NN_OK);
  EXPECT_EQ(x, want.out);
}

struct SubmaxRecord {
  _NN_SUBMAX_PARM p{};
  SubmaxRecord(uint16_t n, uint16_t c, int frac, uint64_t in, uint64_t out) {
    p.io.in_addr = in;
    p.io.out_addr = out;
    p.io.in_dim[NN_DIM_C] = c;
    p.io.in_dim[NN_DIM_N] = n;
    p.io.in_fmt = lt::fmt(frac, 15 - frac, 1);
    // None of these is read: rows are dense, the output is Q14 int16.
    p.io.work_addr = 0xdead;
    p.io.in_dim[NN_DIM_W] = 7;
    p.io.in_dim[NN_DIM_H] = 9;
    p.io.in_line_stride = p.io.in_ch_stride = p.io.in_batch_stride = 1234;
    p.io.out_line_stride = p.io.out_ch_stride = p.io.out_batch_stride = 4321;
    p.io.out_fmt = lt::fmt(3, 4, 1);
    p.io.in_sf = p.io.out_sf = lt::sf(0, 0);
  }
};

TEST(SubmaxEntry, RowsAreDenseAndEveryRowIsProcessed) {
  const uint16_t n = 3, c = 37;
  lt::Rng rng(3);
  std::vector<int16_t> x(n * c);
  for (auto &v : x) v = int16_t(rng.range(-2000, 2000));
  x[c] = 1;  // row 1 wraps: 1 - (-32768)
  x[c + 1] = -32768;
  for (int i = 2; i < c; ++i) x[c + i] = 0;
  lt::Guarded<int16_t> out(n * c);
  SubmaxRecord r(n, c, 8, reinterpret_cast<uint64_t>(x.data()), out.addr());
  int rc = 1;
  const std::string msg = lt::capture_stdout([&] { rc = kesto_softmax_process(&r.p); });
  EXPECT_EQ(rc, NN_OK);
  EXPECT_EQ(msg, "");  // frac 8 shifts right by 2: no wrap after all
  for (int row = 0; row < n; ++row) {
    const std::vector<int16_t> in(x.begin() + row * c, x.begin() + (row + 1) * c);
    const RowResult want = reference_row(in, 8);
    EXPECT_EQ(std::vector<int16_t>(out.data() + row * c, out.data() + (row + 1) * c), want.out) << row;
  }
  EXPECT_TRUE(out.intact());

  // frac 6: row 1 wraps at element 1; rows 0 and 2 are complete.
  lt::Guarded<int16_t> out6(n * c);
  SubmaxRecord r6(n, c, 6, reinterpret_cast<uint64_t>(x.data()), out6.addr());
  const std::string msg6 = lt::capture_stdout([&] { rc = kesto_softmax_process(&r6.p); });
  EXPECT_EQ(rc, NN_OK);
  EXPECT_EQ(msg6, over_limit_message(40958));
  EXPECT_EQ(out6[c], 16384);
  EXPECT_EQ(out6[c + 1], 32767);
  for (int row : {0, 2}) {
    const std::vector<int16_t> in(x.begin() + row * c, x.begin() + (row + 1) * c);
    EXPECT_EQ(std::vector<int16_t>(out6.data() + row * c, out6.data() + (row + 1) * c), reference_row(in, 6).out);
  }
  EXPECT_TRUE(out6.intact());
}

// Rows at odd byte addresses (input and output one byte into allocations of
// exactly their size): every row as the reference gives it, through the
// 32- and 8-element blocks and the tail, for shifts both ways.
TEST(SubmaxEntry, RowsAtOddAddresses) {
  const uint16_t n = 3, c = 45;  // 32 + 8 + 5
  lt::Rng rng(11);
  std::vector<int16_t> x(n * c);
  for (auto &v : x) v = int16_t(rng.range(-3000, 3000));
  for (int frac : {4, 6, 9}) {
    std::vector<uint8_t> in(1 + x.size() * 2), out(1 + x.size() * 2, lt::kPoison);
    std::memcpy(in.data() + 1, x.data(), x.size() * 2);
    SubmaxRecord r(n, c, frac, reinterpret_cast<uint64_t>(in.data() + 1), reinterpret_cast<uint64_t>(out.data() + 1));
    EXPECT_EQ(kesto_softmax_process(&r.p), NN_OK);
    EXPECT_EQ(out[0], lt::kPoison);
    std::vector<int16_t> got(x.size());
    std::memcpy(got.data(), out.data() + 1, got.size() * 2);
    for (int row = 0; row < n; ++row) {
      const std::vector<int16_t> row_in(x.begin() + row * c, x.begin() + (row + 1) * c);
      EXPECT_EQ(std::vector<int16_t>(got.begin() + row * c, got.begin() + (row + 1) * c),
                reference_row(row_in, frac).out)
          << "frac " << frac << " row " << row;
    }
  }
}

TEST(SubmaxEntry, CheckFailures) {
  const std::string batch =
      "\x1b[1;31mERR:kesto_oru_checkparm() batch num should be positive, but input is 0\r\n\x1b[0m";
  const std::string channel =
      "\x1b[1;31mERR:kesto_oru_checkparm() channel should be positive, but input is 0\r\n\x1b[0m";
  const struct {
    uint16_t n, c;
    std::string msg;
  } cases[] = {{0, 0, batch}, {0, 5, batch}, {2, 0, channel}};
  for (const auto &k : cases) {
    std::vector<int16_t> x(16, 1);
    lt::Guarded<int16_t> out(16);
    SubmaxRecord r(k.n, k.c, 6, reinterpret_cast<uint64_t>(x.data()), out.addr());
    int rc = 0, check = 0;
    EXPECT_EQ(lt::capture_stdout([&] { check = kesto_oru_checkparm(&r.p); }), k.msg);
    EXPECT_EQ(check, NN_CHECK_FAILED);
    EXPECT_EQ(lt::capture_stdout([&] { rc = kesto_softmax_process(&r.p); }), k.msg);
    EXPECT_EQ(rc, NN_ERR_PARAM);
    EXPECT_TRUE(out.all_untouched() && out.intact());
  }
  SubmaxRecord ok(1, 1, 6, 0, 0);
  EXPECT_EQ(kesto_oru_checkparm(&ok.p), NN_OK);
}

}  // namespace
