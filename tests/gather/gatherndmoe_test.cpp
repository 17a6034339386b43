// GatherNDMoE: hand-worked cases, every data rank, batch_dims and depth with
// every index type and format pair against the reference model (invalid
// tuples included), its warnings, its offset overflow, and the codes and
// messages of the requests it does not serve.
#include <gtest/gtest.h>

#include "gather/family.h"
#include "gather_ref.h"
#include "lurnn_test.h"

namespace {

using gref::TypePair;

const _NN_FMT kI8 = lt::fmt(3, 4, 1), kI16 = lt::fmt(7, 8, 1);

struct Call {
  std::vector<uint8_t> data, ind;
  size_t out_bytes = 0;
  _NN_GATHERNDMOE_PARM rec{};
};

// Dense data of dims (outermost first) and an index matrix of M rows of K
// entries; the output holds M slices.
Call build(const std::vector<uint32_t> &data_dims, uint32_t M, uint32_t K, uint32_t bd, const _NN_FMT &in,
           const _NN_FMT &out, int code, const std::vector<int64_t> &entries, lt::Rng &rng) {
  Call c;
  uint64_t n = 1;
  for (uint32_t d : data_dims) n *= d;
  c.data.resize(n * uint64_t(gref::bytes_of(in)));
  for (auto &b : c.data) b = uint8_t(rng.next());
  c.ind = gref::dense_indices(code, entries);
  uint64_t slice = 1;
  for (size_t i = bd + K; i < data_dims.size(); ++i) slice *= data_dims[i];
  c.out_bytes = size_t(M * slice) * size_t(gref::bytes_of(out));
  _NN_GATHERNDMOE_PARM &r = c.rec;
  r.in_addr = reinterpret_cast<uint64_t>(c.data.data());
  r.ind_addr = reinterpret_cast<uint64_t>(c.ind.data());
  gref::store_dims(r.in_dim, data_dims);
  gref::store_dims(r.ind_dim, {M, K});
  r.out_dim[0] = 0x4444;  // not read
  r.in_fmt = in;
  r.ind_fmt = gref::index_fmt(code);
  r.out_fmt = out;
  r.in_sf = lt::sf(3, 1);
  r.out_sf = lt::sf(5, 2);
  r.batch_dims = bd;
  return c;
}

int run(Call &c, uint8_t *out, bool vec, std::string *printed = nullptr) {
  c.rec.out_addr = reinterpret_cast<uint64_t>(out);
  int rc = 0;
  const std::string text =
      lt::capture_stdout([&] { rc = vec ? lurnn_gatherndmoe_process(&c.rec) : lurnn::gatherndmoe_run(&c.rec, false); });
  if (printed) *printed = text;
  return rc;
}

// Both paths against the reference: the same code (an offset overflow is
// possible where batch coordinates are entries of the previous tuple) and
// the same bytes.
void expect_reference(Call &c, const std::string &what) {
  lt::Guarded<uint8_t> want(c.out_bytes);
  const int code = gref::gatherndmoe(c.rec, want.data());
  for (bool vec : {true, false}) {
    lt::Guarded<uint8_t> got(c.out_bytes);
    ASSERT_EQ(run(c, got.data(), vec), code) << what;
    ASSERT_EQ(std::memcmp(got.data(), want.data(), c.out_bytes), 0) << what << (vec ? "" : " scalar");
    ASSERT_TRUE(got.intact()) << what;
  }
}

// Coordinates within [-d - 1, d] of each dim, so that some wrap, some are
// valid as they are and some make the tuple invalid.
std::vector<int64_t> entries_for(lt::Rng &rng, const std::vector<uint32_t> &dims, uint32_t M, uint32_t K, uint32_t bd,
                                 int code) {
  std::vector<int64_t> v(size_t(M) * K);
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t pos = uint32_t(bd + i % K) % uint32_t(dims.size());
    const int64_t d = dims[pos];
    int64_t x = int64_t(rng.next() % uint64_t(2 * d + 2)) - d - 1;
    if (!gref::index_signed(code) && x < 0) x = -x;
    if (code == 5 && x < 0) x = int64_t(uint32_t(int32_t(x)));
    v[i] = x;
  }
  return v;
}

// Every data rank, batch_dims and depth with every data/output format pair
// of the kernel's data width: one test per typed kernel.
class GatherNDMoESweep : public ::testing::TestWithParam<gref::Kernel> {};

TEST_P(GatherNDMoESweep, MatchesReferenceForEveryRankBatchAndDepth) {
  const gref::Kernel &kn = GetParam();
  const int code = kn.code;
  const std::vector<std::vector<uint32_t>> shapes = {{7}, {5, 6}, {3, 4, 5}, {2, 3, 4, 5}, {2, 3, 4, 1}};
  lt::Rng rng(51 + uint64_t(code) * 7 + uint64_t(kn.data_bytes) * 131);
  for (const auto &dims : shapes)
    for (uint32_t bd = 0; bd < 2 && bd < dims.size(); ++bd)
      for (uint32_t K = 1; bd + K <= dims.size(); ++K)
        for (const TypePair &tp : gref::type_pairs_of(kn.data_bytes)) {
          const uint32_t M = 1 + uint32_t(rng.next() % 9);
          Call c = build(dims, M, K, bd, tp.in, tp.out, code, entries_for(rng, dims, M, K, bd, code), rng);
          expect_reference(c, tp.name + " " + gref::index_name(code) + " rank " + std::to_string(dims.size()) +
                                  " bd " + std::to_string(bd) + " K " + std::to_string(K));
        }
}

INSTANTIATE_TEST_SUITE_P(Kernels, GatherNDMoESweep, ::testing::ValuesIn(gref::gatherndmoe_kernels()),
                         gref::kernel_name);

// Data [4, 3]: rows for 1-deep tuples, elements for 2-deep ones; a negative
// coordinate wraps once, a coordinate outside its dim gives zeros.
TEST(GatherNDMoE, WorkedTuples) {
  std::vector<int8_t> data(12);
  for (int i = 0; i < 12; ++i) data[size_t(i)] = int8_t(i + 1);
  struct {
    const char *what;
    uint32_t M, K;
    int code;
    std::vector<int64_t> entries;
    std::vector<int8_t> want;
  } cases[] = {
      {"rows", 3, 1, 0, {2, -1, 5}, {7, 8, 9, 10, 11, 12, 0, 0, 0}},
      {"elements", 3, 2, 0, {1, 2, 3, -1, 0, 3}, {6, 12, 0}},
      {"int8 -5 on a dim of 4", 1, 1, 0, {-5}, {0, 0, 0}},
      {"uint8 200", 1, 1, 1, {200}, {0, 0, 0}},
      {"uint32 0xFFFFFFFF is -1", 1, 1, 5, {0xFFFFFFFFll}, {10, 11, 12}},
      {"int16 -4 wraps to 0", 1, 1, 2, {-4}, {1, 2, 3}},
  };
  for (const auto &c : cases) {
    _NN_GATHERNDMOE_PARM r{};
    const std::vector<uint8_t> ind = gref::dense_indices(c.code, c.entries);
    lt::Guarded<int8_t> out(c.want.size());
    r.in_addr = reinterpret_cast<uint64_t>(data.data());
    r.ind_addr = reinterpret_cast<uint64_t>(ind.data());
    r.out_addr = out.addr();
    r.in_dim[0] = 3;
    r.in_dim[1] = 4;
    if (c.K == 1) {
      r.ind_dim[0] = uint16_t(c.M);  // one-dimensional: one coordinate per tuple
    } else {
      r.ind_dim[0] = uint16_t(c.K);
      r.ind_dim[1] = uint16_t(c.M);
    }
    r.in_fmt = r.out_fmt = kI8;
    r.ind_fmt = gref::index_fmt(c.code);
    ASSERT_EQ(lurnn_gatherndmoe_process(&r), NN_OK) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(out[i], c.want[i]) << c.what << " " << i;
    EXPECT_TRUE(out.intact()) << c.what;
  }
}

// Index dims all 0 are one tuple of one coordinate; a third index dim is not
// read (the tensor is taken as an M x K matrix).
TEST(GatherNDMoE, IndexShapes) {
  std::vector<int8_t> data(12);
  for (int i = 0; i < 12; ++i) data[size_t(i)] = int8_t(i + 1);
  const std::vector<int8_t> ind = {3, 1, 0, 2};
  _NN_GATHERNDMOE_PARM r{};
  r.in_addr = reinterpret_cast<uint64_t>(data.data());
  r.ind_addr = reinterpret_cast<uint64_t>(ind.data());
  r.in_dim[0] = 3;
  r.in_dim[1] = 4;
  r.in_fmt = r.out_fmt = kI8;
  r.ind_fmt = lt::fmt(0, 7, 1);
  lt::Guarded<int8_t> one(3);
  r.out_addr = one.addr();
  ASSERT_EQ(lurnn_gatherndmoe_process(&r), NN_OK);
  EXPECT_EQ(one[0], 10);
  EXPECT_TRUE(one.intact());
  // [A, B, Z] = [2, 2, 5]: two tuples (3, 1) and (0, 2) of depth 2
  r.ind_dim[0] = 5;
  r.ind_dim[1] = 2;
  r.ind_dim[2] = 2;
  lt::Guarded<int8_t> two(2);
  r.out_addr = two.addr();
  ASSERT_EQ(lurnn_gatherndmoe_process(&r), NN_OK);
  // The repacked index dims are 2, 2, 5, 1: M = 2, K = 2.
  EXPECT_EQ(two[0], 11);
  EXPECT_EQ(two[1], 3);
  EXPECT_TRUE(two.intact());
}

// int8 data with frac_bits 5 into uint8 with frac_bits 5 is a plain copy;
// into int16 every valid slice is re-formatted and every invalid slice is
// 2 x slice zero bytes.
TEST(GatherNDMoE, OutputFormats) {
  const std::vector<int8_t> data = {-1, 2, -128, 127, 5, 6};
  const std::vector<int8_t> ind = {1, 7, 0};
  struct {
    _NN_FMT out;
    std::vector<uint32_t> want;
  } cases[] = {
      {lt::fmt(5, 3, 0), {0x80, 0x7F, 0, 0, 0xFF, 2}},
      {lt::fmt(7, 8, 1), {0xFE00, 0x1FC, 0, 0, 0xFFFC, 8}},
  };
  for (const auto &c : cases) {
    _NN_GATHERNDMOE_PARM r{};
    const int ob = gref::bytes_of(c.out);
    lt::Guarded<uint8_t> out(6 * size_t(ob));
    r.in_addr = reinterpret_cast<uint64_t>(data.data());
    r.ind_addr = reinterpret_cast<uint64_t>(ind.data());
    r.out_addr = out.addr();
    r.in_dim[0] = 2;
    r.in_dim[1] = 3;
    r.ind_dim[0] = 3;
    r.in_fmt = lt::fmt(5, 2, 1);
    r.out_fmt = c.out;
    r.ind_fmt = lt::fmt(0, 7, 1);
    ASSERT_EQ(lurnn_gatherndmoe_process(&r), NN_OK);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(gref::get_raw(out.data() + i * size_t(ob), ob), c.want[i]) << i;
    EXPECT_TRUE(out.intact());
  }
}

// With batch_dims the batch coordinates of tuple t come first from entry
// t * K, its coordinates follow; they are used as read. On data [4, 3] with
// bd 1, K 1: batch -1 and coordinate 2 give offset 0xFFFFFFFF (-19 with the
// output as it was, the valid tuples before it included); batch 4 gives
// offset 12 and batch -1
// with coordinate 0 offset -3: both zeros. A tuple reaching past the index
// entries is invalid.
TEST(GatherNDMoE, BatchCoordinatesAndTheOffsetOverflow) {
  std::vector<int8_t> data(12);
  for (int i = 0; i < 12; ++i) data[size_t(i)] = int8_t(i + 1);
  struct {
    std::vector<int8_t> entries;
    int code;
    const char *text;
    std::vector<int> want;  // -1: untouched
  } cases[] = {
      {{0, 1, -1, 2}, NN_ERR_OFFSET, "Error: Offset 4294967295 exceeds \r\n", {-1, -1, -1, -1}},
      {{4, 0}, NN_OK, "", {0, 0}},
      {{-1, 0}, NN_OK, "", {0, 0}},
      {{3, 2, 1}, NN_OK, "", {12, 8, 0}},
  };
  for (const auto &c : cases) {
    _NN_GATHERNDMOE_PARM r{};
    lt::Guarded<int8_t> out(c.want.size());
    r.in_addr = reinterpret_cast<uint64_t>(data.data());
    r.ind_addr = reinterpret_cast<uint64_t>(c.entries.data());
    r.out_addr = out.addr();
    r.in_dim[0] = 3;
    r.in_dim[1] = 4;
    r.ind_dim[0] = uint16_t(c.entries.size());
    r.in_fmt = r.out_fmt = kI8;
    r.ind_fmt = lt::fmt(0, 7, 1);
    r.batch_dims = 1;
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_gatherndmoe_process(&r); }), c.text);
    EXPECT_EQ(rc, c.code);
    for (size_t i = 0; i < c.want.size(); ++i) {
      if (c.want[i] < 0)
        EXPECT_TRUE(out.untouched(i)) << i;
      else
        EXPECT_EQ(out[i], c.want[i]) << i;
    }
    EXPECT_TRUE(out.intact());
  }
}

// batch_dims at or past the rank prints both warnings once and goes on;
// bd + K beyond 32 bits then returns -19 with nothing written.
TEST(GatherNDMoE, Warnings) {
  lt::Rng rng(52);
  struct {
    uint32_t bd;
    uint32_t K;
    const char *text;
    int code;
  } cases[] = {
      {2, 1, "gatherndmoe: invalid batch_dims.\r\ngatherndmoe: invalid index_depth.\r\n", NN_OK},
      {1, 2, "gatherndmoe: invalid index_depth.\r\n", NN_OK},
      {0xFFFFFFFFu, 1, "gatherndmoe: invalid batch_dims.\r\n", NN_ERR_OFFSET},
      {0xFFFFFFFEu, 1, "gatherndmoe: invalid batch_dims.\r\n", NN_OK},
  };
  for (const auto &c : cases) {
    Call call = build({4, 3}, 3, c.K, 0, kI8, kI16, 0, std::vector<int64_t>(3 * c.K, 1), rng);
    call.rec.batch_dims = c.bd;
    lt::Guarded<uint8_t> out(3 * 2 * 3);
    std::string printed;
    EXPECT_EQ(run(call, out.data(), true, &printed), c.code) << c.bd;
    EXPECT_EQ(printed, c.text) << c.bd;
    if (c.code != NN_OK) {
      EXPECT_TRUE(out.all_untouched());
    } else {
      // Past the limits every tuple is invalid: a slice of zeros each.
      lt::Guarded<uint8_t> want(out.size());
      ASSERT_EQ(gref::gatherndmoe(call.rec, want.data()), NN_OK);
      EXPECT_EQ(std::memcmp(out.data(), want.data(), out.size()), 0) << c.bd;
    }
    EXPECT_TRUE(out.intact());
  }
}

// The type messages, and an output neither 8 nor 16 bits wide refused
// silently; with batch_dims 3 the warnings would follow, but nothing comes
// after a refusal.
TEST(GatherNDMoE, TypeMessagesAndUnwritableOutput) {
  struct Case {
    gref::TypeMessage types;
    _NN_FMT out;
  };
  std::vector<Case> cases;
  for (const gref::TypeMessage &t : gref::type_messages("lurnn_gatherndmoe_process", "gatherndmoe"))
    cases.push_back({t, kI8});
  for (const _NN_FMT &out : {lt::fmt(0, 31, 1), lt::fmt(0, 11, 1)}) cases.push_back({{kI8, lt::fmt(0, 7, 1), ""}, out});
  lt::Rng rng(53);
  for (const Case &c : cases) {
    Call call = build({4, 3}, 2, 1, 3, kI8, kI8, 0, {1, 7}, rng);
    call.rec.in_fmt = c.types.in;
    call.rec.ind_fmt = c.types.ind;
    call.rec.out_fmt = c.out;
    lt::Guarded<uint8_t> out(16);
    std::string printed;
    EXPECT_EQ(run(call, out.data(), true, &printed), NN_ERR_UNSUPPORTED);
    EXPECT_EQ(printed, c.types.text);
    EXPECT_TRUE(out.all_untouched() && out.intact());
  }
}

// Rank-1 data (H 11, W 1) with batch_dims 2 and int8 indices {0, -1, 0}:
// tuple 0 is valid, tuple 1 has the batch coordinate -1 and offset
// 0xFFFFFFFF. The call prints the warning and the offset message and
// returns -19 with the output as it was, the first tuple's slice included.
TEST(GatherNDMoE, OffsetOverflowInALaterTupleWritesNothing) {
  lt::Rng rng(55);
  Call c = build({11, 1}, 3, 1, 2, kI8, kI8, 0, {0, -1, 0}, rng);
  for (bool vec : {true, false}) {
    lt::Guarded<uint8_t> out(c.out_bytes);
    std::string printed;
    EXPECT_EQ(run(c, out.data(), vec, &printed), NN_ERR_OFFSET);
    EXPECT_EQ(printed, "gatherndmoe: invalid batch_dims.\r\nError: Offset 4294967295 exceeds \r\n");
    EXPECT_TRUE(out.all_untouched() && out.intact());
  }
}

// 16-bit data, 16/32-bit indices and the output at odd addresses.
TEST(GatherNDMoE, ElementsAtOddAddresses) {
  lt::Rng rng(54);
  const std::vector<uint32_t> dims = {5, 40};
  for (const TypePair &tp : gref::type_pairs_of(2))
    for (int code = 2; code < 6; ++code)
      for (uint32_t K : {1u, 2u}) {
        const uint32_t M = 9;
        Call c = build(dims, M, K, 0, tp.in, tp.out, code, entries_for(rng, dims, M, K, 0, code), rng);
        const gref::OddTensors odd(&c.rec, c.data, c.ind, 0);
        lt::Guarded<uint8_t> want(c.out_bytes);
        ASSERT_EQ(gref::gatherndmoe(c.rec, want.data()), NN_OK);
        EXPECT_TRUE(gref::odd_output_matches(c.out_bytes, want.data(),
                                             [&](uint8_t *out, bool vec) { return run(c, out, vec); }))
            << tp.name << " " << gref::index_name(code) << " K " << K;
      }
}

}  // namespace
