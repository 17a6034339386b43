// GatherND: hand-worked cases, every data rank, batch_dims and depth with
// fixed-point and float32 indices and every format pair against the
// reference model, the scratch area it uses, and the codes and messages of
// the requests it does not serve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "gather/family.h"
#include "gather_ref.h"
#include "lurnn_test.h"

namespace {

using gref::TypePair;

const _NN_FMT kI8 = lt::fmt(3, 4, 1), kF32 = lt::fmt(0, 31, 1);

// A GatherND call over dense tensors. Index elements are written from float
// coordinates into the index format (a fixed-point raw value of coordinate
// times 2^frac_bits, or the float itself); the scratch area is as large as
// the operator's stated need, guarded.
struct Call {
  std::vector<uint8_t> data, ind;
  size_t out_bytes = 0;
  std::unique_ptr<lt::Guarded<uint8_t>> work;
  _NN_GATHERND_PARM rec{};
};

std::vector<uint8_t> index_bytes(const _NN_FMT &f, const std::vector<double> &v) {
  const int w = gref::width(f);
  std::vector<uint8_t> b(v.size() * size_t(w / 8));
  for (size_t k = 0; k < v.size(); ++k) {
    if (w == 32) {
      const float x = float(v[k]);
      std::memcpy(b.data() + 4 * k, &x, 4);
    } else {
      gref::put_raw(b.data() + k * size_t(w / 8), w / 8, uint32_t(int64_t(std::floor(std::ldexp(v[k], f.frac_bits)))));
    }
  }
  return b;
}

Call build(const std::vector<uint32_t> &data_dims, const std::vector<uint32_t> &ind_dims, uint32_t bd,
           const _NN_FMT &in, const _NN_FMT &out, const _NN_FMT &ind_fmt, const std::vector<double> &coords,
           lt::Rng &rng) {
  Call c;
  uint64_t n = 1;
  for (uint32_t d : data_dims) n *= d;
  c.data.resize(n * uint64_t(gref::bytes_of(in)));
  for (auto &b : c.data) b = uint8_t(rng.next());
  c.ind = index_bytes(ind_fmt, coords);
  const uint32_t K = ind_dims.back();
  const uint64_t M = coords.size() / K;
  // Output shape: the index dims but the last, then the slice dims.
  const size_t addressed = (4 - data_dims.size()) + bd + K;
  std::vector<uint32_t> out_dims(ind_dims.begin(), ind_dims.end() - 1);
  uint64_t slice = 1;
  for (size_t i = addressed - (4 - data_dims.size()); i < data_dims.size(); ++i) {
    out_dims.push_back(data_dims[i]);
    slice *= data_dims[i];
  }
  while (out_dims.size() > 4) {  // fold the outer dims into one
    out_dims[1] *= out_dims[0];
    out_dims.erase(out_dims.begin());
  }
  c.out_bytes = size_t(M * slice) * size_t(gref::bytes_of(out));
  const size_t scratch = coords.size() * 4 * 2 + K * 4 + c.out_bytes;
  c.work = std::make_unique<lt::Guarded<uint8_t>>(scratch);
  _NN_GATHERND_PARM &r = c.rec;
  r.in_addr = reinterpret_cast<uint64_t>(c.data.data());
  r.ind_addr = reinterpret_cast<uint64_t>(c.ind.data());
  r.work_addr = c.work->addr();
  gref::store_dims(r.in_dim, data_dims);
  gref::store_dims(r.ind_dim, ind_dims);
  gref::store_dims(r.out_dim, out_dims);
  r.in_line_stride = r.out_ch_stride = 0x12345;  // strides are not read
  r.in_fmt = in;
  r.ind_fmt = ind_fmt;
  r.out_fmt = out;
  r.in_sf = lt::sf(3, 1);
  r.out_sf = lt::sf(5, 2);
  r.batch_dims = bd;
  return c;
}

int run(Call &c, uint8_t *out, bool vec) {
  c.rec.out_addr = reinterpret_cast<uint64_t>(out);
  return vec ? lurnn_gathernd_process(&c.rec) : lurnn::gathernd_run(&c.rec, false);
}

void expect_reference(Call &c, const std::string &what) {
  lt::Guarded<uint8_t> want(c.out_bytes);
  gref::gathernd(c.rec, want.data());
  for (bool vec : {true, false}) {
    lt::Guarded<uint8_t> got(c.out_bytes);
    ASSERT_EQ(run(c, got.data(), vec), NN_OK) << what;
    ASSERT_EQ(std::memcmp(got.data(), want.data(), c.out_bytes), 0) << what << (vec ? "" : " scalar");
    ASSERT_TRUE(got.intact() && c.work->intact()) << what;
  }
}

// Coordinates for M tuples of depth K into the dims dims[first..]: valid
// positions with a fractional part that truncation drops (none for an
// integer index format), 0 and the last position among them.
std::vector<double> coordinates(lt::Rng &rng, uint64_t M, const std::vector<uint32_t> &dims, size_t first, uint32_t K,
                                int frac) {
  std::vector<double> v;
  for (uint64_t t = 0; t < M; ++t)
    for (uint32_t j = 0; j < K; ++j) {
      const uint32_t d = dims[first + j];
      const uint64_t r = rng.next() % 4;
      const double pos = r == 0 ? 0 : r == 1 ? d - 1 : double(rng.next() % d);
      const double part = frac > 0 ? double(rng.next() % (1u << frac)) / double(1u << frac) : 0.0;
      v.push_back(pos + part);
    }
  return v;
}

// Every batch_dims and depth of one data rank with fixed-point and float32
// indices: one test per data/output format pair and data rank.
struct PairRank {
  TypePair pair;
  std::vector<uint32_t> dims;
};

void PrintTo(const PairRank &p, std::ostream *os) { *os << p.pair.name << " rank " << p.dims.size(); }

std::vector<PairRank> pair_ranks() {
  const std::vector<std::vector<uint32_t>> shapes = {{7}, {5, 6}, {3, 4, 5}, {2, 3, 4, 5}};
  std::vector<PairRank> v;
  for (const TypePair &tp : gref::type_pairs())
    for (const auto &dims : shapes) v.push_back({tp, dims});
  return v;
}

class GatherNDSweep : public ::testing::TestWithParam<PairRank> {};

TEST_P(GatherNDSweep, MatchesReferenceForEveryBatchAndDepth) {
  const TypePair &tp = GetParam().pair;
  const std::vector<uint32_t> &dims = GetParam().dims;
  const _NN_FMT index_fmts[] = {lt::fmt(0, 7, 1), lt::fmt(1, 7, 0), lt::fmt(2, 13, 1), lt::fmt(0, 16, 0), kF32,
                                lt::fmt(0, 32, 0)};
  lt::Rng rng(41 + dims.size() * 977 + uint64_t(tp.in.frac_bits) * 31 + uint64_t(tp.out.frac_bits + 8) * 7 +
              uint64_t(gref::width(tp.out)));
  for (uint32_t bd = 0; bd < dims.size(); ++bd)
    for (uint32_t K = 1; bd + K <= dims.size(); ++K)
      for (const _NN_FMT &ifmt : index_fmts) {
        uint64_t B = 1;
        for (uint32_t i = 0; i < bd; ++i) B *= dims[i];
        const uint64_t M = B * (1 + rng.next() % 3);
        // Index shape: the batch dims, then the tuples of each batch, then K.
        std::vector<uint32_t> ind_dims;
        if (bd == 0)
          ind_dims = {uint32_t(M), K};
        else
          ind_dims = {uint32_t(B), uint32_t(M / B), K};
        const int frac = gref::width(ifmt) == 32 ? 4 : ifmt.frac_bits;
        Call c = build(dims, ind_dims, bd, tp.in, tp.out, ifmt, coordinates(rng, M, dims, bd, K, frac), rng);
        expect_reference(c, tp.name + " rank " + std::to_string(dims.size()) + " bd " + std::to_string(bd) +
                                " K " + std::to_string(K) + " index width " + std::to_string(gref::width(ifmt)));
      }
}

INSTANTIATE_TEST_SUITE_P(PairsAndRanks, GatherNDSweep, ::testing::ValuesIn(pair_ranks()),
                         [](const ::testing::TestParamInfo<PairRank> &info) {
                           // A negative frac_bits is written with m for the minus.
                           std::string n = info.param.pair.name + "_rank" + std::to_string(info.param.dims.size());
                           std::replace(n.begin(), n.end(), '-', 'm');
                           return n;
                         });

// Long slices and many one-element slices cross the vector blocks of the
// re-format.
TEST(GatherND, LongAndManySlices) {
  lt::Rng rng(42);
  for (const TypePair &tp : gref::type_pairs()) {
    Call rows = build({6, 300}, {4, 1}, 0, tp.in, tp.out, kF32, coordinates(rng, 4, {6, 300}, 0, 1, 3), rng);
    expect_reference(rows, tp.name + " rows");
    Call elems = build({20, 30}, {700, 2}, 0, tp.in, tp.out, lt::fmt(0, 16, 0),
                       coordinates(rng, 700, {20, 30}, 0, 2, 0), rng);
    expect_reference(elems, tp.name + " elements");
  }
}

// Data [2, 3, 4, 5] with batch_dims 1 and indices [2, 2]: tuple t reads batch
// t; tuple (c, h) copies the row of 5 at b * 60 + c * 20 + h * 5.
TEST(GatherND, BatchDimsSplitTheTuplesInOrder) {
  lt::Rng rng(43);
  Call c = build({2, 3, 4, 5}, {2, 2}, 1, kI8, kI8, kF32, {2, 3, 1, 0.5}, rng);
  lt::Guarded<uint8_t> out(10);
  ASSERT_EQ(run(c, out.data(), true), NN_OK);
  EXPECT_EQ(std::memcmp(out.data(), c.data.data() + 0 * 60 + 2 * 20 + 3 * 5, 5), 0);
  EXPECT_EQ(std::memcmp(out.data() + 5, c.data.data() + 60 + 1 * 20 + 0 * 5, 5), 0);
  EXPECT_TRUE(out.intact());
  // With fewer tuples than batches every tuple reads batch 0.
  Call few = build({3, 4, 5}, {1, 1}, 1, kI8, kI8, kF32, {2}, rng);
  lt::Guarded<uint8_t> one(5);
  ASSERT_EQ(run(few, one.data(), true), NN_OK);
  EXPECT_EQ(std::memcmp(one.data(), few.data.data() + 2 * 5, 5), 0);
}

// Float32 2.7 and -0.2 give 2 and 0; an int8 index with frac_bits 1 and raw
// value 5 gives 2; a uint8 index with frac_bits 3 and raw 0x17 gives 2.
TEST(GatherND, IndicesAreTruncatedFloatValues) {
  lt::Rng rng(44);
  std::vector<uint8_t> data(4 * 6);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  const float f[2] = {2.7f, -0.2f};
  std::vector<uint8_t> float_bytes(8);
  std::memcpy(float_bytes.data(), f, 8);
  struct {
    _NN_FMT fmt;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> rows;
  } cases[] = {
      {kF32, float_bytes, {2, 0}},
      {lt::fmt(1, 6, 1), {5, 0xFF}, {2, 0}},  // 2.5 and -0.5
      {lt::fmt(3, 5, 0), {0x17, 0x1F}, {2, 3}},  // 2.875 and 3.875
  };
  for (const auto &c : cases) {
    _NN_GATHERND_PARM r{};
    lt::Guarded<uint8_t> out(12), work(64);
    r.in_addr = reinterpret_cast<uint64_t>(data.data());
    r.ind_addr = reinterpret_cast<uint64_t>(c.bytes.data());
    r.out_addr = out.addr();
    r.work_addr = work.addr();
    r.in_dim[0] = 6;
    r.in_dim[1] = 4;
    r.ind_dim[0] = 1;
    r.ind_dim[1] = 2;
    r.out_dim[0] = 6;
    r.out_dim[1] = 2;
    r.in_fmt = r.out_fmt = lt::fmt(0, 8, 0);
    r.ind_fmt = c.fmt;
    ASSERT_EQ(lurnn_gathernd_process(&r), NN_OK);
    for (int i = 0; i < 2; ++i)
      for (int w = 0; w < 6; ++w) EXPECT_EQ(out[size_t(i * 6 + w)], c.rows[size_t(i)] * 6 + w);
    EXPECT_TRUE(out.intact() && work.intact());
  }
}

// A change of signedness alone re-types the raw bits; int8 frac_bits 4 into
// int16 frac_bits 8 widens and shifts left by 4.
TEST(GatherND, ReformatsTheGatheredSlices) {
  const std::vector<int8_t> data = {-128, -1, 0, 1, 127, 16};
  const float ind[2] = {1, 0};
  struct {
    _NN_FMT out;
    std::vector<uint32_t> want;  // raw output elements, rows 1 and 0
  } cases[] = {
      {lt::fmt(4, 4, 0), {1, 127, 16, 0x80, 0xFF, 0}},
      {lt::fmt(8, 7, 1), {16, 0x7F0, 0x100, 0xF800, 0xFFF0, 0}},
  };
  for (const auto &c : cases) {
    _NN_GATHERND_PARM r{};
    lt::Guarded<uint8_t> out(12), work(64);
    r.in_addr = reinterpret_cast<uint64_t>(data.data());
    r.ind_addr = reinterpret_cast<uint64_t>(ind);
    r.out_addr = out.addr();
    r.work_addr = work.addr();
    r.in_dim[0] = 3;
    r.in_dim[1] = 2;
    r.ind_dim[0] = 1;
    r.ind_dim[1] = 2;
    r.out_dim[0] = 3;
    r.out_dim[1] = 2;
    r.in_fmt = lt::fmt(4, 3, 1);
    r.out_fmt = c.out;
    r.ind_fmt = kF32;
    ASSERT_EQ(lurnn_gathernd_process(&r), NN_OK);
    const int ob = gref::bytes_of(c.out);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(gref::get_raw(out.data() + i * size_t(ob), ob), c.want[i]) << i;
    EXPECT_TRUE(out.intact());
  }
}

struct Refusal {
  const char *what;
  std::vector<uint32_t> data, ind;
  uint32_t bd;
  _NN_FMT ind_fmt;
  std::vector<double> coords;
  void (*edit)(_NN_GATHERND_PARM &);
  int code;
  const char *text;
};

void no_edit(_NN_GATHERND_PARM &) {}

// Messages and codes: the output type is tested before the data type; a
// 32-bit output, an index format without a converter, a coordinate outside
// its dim and a tuple deeper than the data are refused silently; an empty
// index list is nothing to do. Nothing is written in any case.
TEST(GatherND, RefusesWhatItCannotServeOrWouldReadOutside) {
  const Refusal cases[] = {
      {"invalid output", {4, 6}, {2, 1}, 0, kF32, {1, 2}, [](_NN_GATHERND_PARM &r) { r.out_fmt = lt::fmt(0, 5, 1); },
       NN_ERR_UNSUPPORTED, "can't supported output type!! \n"},
      {"invalid output and data", {4, 6}, {2, 1}, 0, kF32, {1, 2},
       [](_NN_GATHERND_PARM &r) { r.out_fmt = lt::fmt(0, 5, 1), r.in_fmt = lt::fmt(0, 31, 1); }, NN_ERR_UNSUPPORTED,
       "can't supported output type!! \n"},
      {"32-bit data", {4, 6}, {2, 1}, 0, kF32, {1, 2}, [](_NN_GATHERND_PARM &r) { r.in_fmt = lt::fmt(0, 32, 0); },
       NN_ERR_UNSUPPORTED, "unsupported input type 4\r\n"},
      {"24-bit data", {4, 6}, {2, 1}, 0, kF32, {1, 2}, [](_NN_GATHERND_PARM &r) { r.in_fmt = lt::fmt(0, 23, 1); },
       NN_ERR_UNSUPPORTED, "unsupported input type -1\r\n"},
      {"32-bit output", {4, 6}, {2, 1}, 0, kF32, {1, 2}, [](_NN_GATHERND_PARM &r) { r.out_fmt = kF32; },
       NN_ERR_UNSUPPORTED, ""},
      {"index sign_bits 2", {4, 6}, {2, 1}, 0, lt::fmt(0, 6, 2), {1, 2}, no_edit, NN_ERR_UNSUPPORTED, ""},
      {"24-bit index", {4, 6}, {2, 1}, 0, kF32, {1, 2}, [](_NN_GATHERND_PARM &r) { r.ind_fmt = lt::fmt(0, 23, 1); },
       NN_ERR_UNSUPPORTED, ""},
      {"coordinate -1", {4, 6}, {2, 1}, 0, kF32, {1, -1}, no_edit, NN_ERR_INDEX, ""},
      {"coordinate -1.5 (fixed point)", {4, 6}, {2, 1}, 0, lt::fmt(1, 6, 1), {1, -1.5}, no_edit, NN_ERR_INDEX, ""},
      {"coordinate at the dim", {4, 6}, {2, 2}, 0, kF32, {1, 2, 3, 6}, no_edit, NN_ERR_INDEX, ""},
      {"coordinate past a batch's dim", {2, 3, 4}, {2, 1, 1}, 1, kF32, {0, 3}, no_edit, NN_ERR_INDEX, ""},
      {"NaN coordinate is 0", {4, 6}, {1, 1}, 0, kF32, {NAN}, no_edit, NN_OK, ""},
      {"tuple deeper than the data", {4, 6}, {1, 3}, 0, kF32, {0, 0, 0}, no_edit, NN_ERR_PARAM, ""},
      {"batch dims leave no dim", {4, 6}, {1, 1}, 2, kF32, {0}, no_edit, NN_ERR_PARAM, ""},
      {"tuples not a whole number per batch", {2, 3, 4}, {3, 1}, 1, kF32, {0, 1, 2}, no_edit, NN_ERR_PARAM, ""},
      {"empty index list", {4, 6}, {2, 1}, 0, kF32, {1, 2}, [](_NN_GATHERND_PARM &r) { r.ind_dim[0] = 0; }, NN_OK,
       ""},
      {"no data dims", {4, 6}, {2, 1}, 0, kF32, {1, 2}, [](_NN_GATHERND_PARM &r) { std::memset(r.in_dim, 0, 8); },
       NN_OK, ""},
  };
  lt::Rng rng(45);
  for (const Refusal &c : cases) {
    Call call = build(c.data, c.ind, c.bd, kI8, kI8, c.ind_fmt, c.coords, rng);
    c.edit(call.rec);
    lt::Guarded<uint8_t> out(call.out_bytes + 16);
    int rc = 99;
    EXPECT_EQ(lt::capture_stdout([&] { rc = run(call, out.data(), true); }), c.text) << c.what;
    EXPECT_EQ(rc, c.code) << c.what;
    if (c.code != NN_OK || std::string(c.what).find("NaN") == std::string::npos) {
      EXPECT_TRUE(out.all_untouched()) << c.what;
    }
    EXPECT_TRUE(out.intact() && call.work->intact()) << c.what;
  }
}

// int8 data [2, 2], one float32 tuple {0.0} of depth 1: its slice is a row of
// two elements. An output shape of one element cannot hold it: -34 with the
// output as it was, whether the slice is copied or re-formatted (the scratch
// sized for that output); an output of two elements takes the row.
TEST(GatherND, OutputSmallerThanItsSlicesIsRefused) {
  const std::vector<int8_t> data = {5, 6, 7, 8};
  const float zero = 0.0f;
  struct {
    const char *what;
    _NN_FMT out;
    uint16_t out_w;
    size_t scratch;  // strides and integer indices, and the conversion buffer when re-formatting
    int code;
  } cases[] = {
      {"copy", kI8, 1, 8, NN_ERR_PARAM},
      {"re-format", lt::fmt(5, 10, 1), 1, 12, NN_ERR_PARAM},
      {"copy, output of the row", kI8, 2, 8, NN_OK},
      {"re-format, output of the row", lt::fmt(5, 10, 1), 2, 12, NN_OK},
  };
  for (const auto &c : cases) {
    const size_t ob = size_t(gref::bytes_of(c.out));
    lt::Guarded<uint8_t> out(c.out_w * ob);
    std::vector<uint8_t> work(c.scratch);
    _NN_GATHERND_PARM r{};
    r.in_addr = reinterpret_cast<uint64_t>(data.data());
    r.ind_addr = reinterpret_cast<uint64_t>(&zero);
    r.out_addr = out.addr();
    r.work_addr = reinterpret_cast<uint64_t>(work.data());
    r.in_dim[0] = 2;
    r.in_dim[1] = 2;
    r.ind_dim[0] = 1;
    r.out_dim[0] = c.out_w;
    r.in_fmt = kI8;
    r.out_fmt = c.out;
    r.ind_fmt = kF32;
    int rc = 99;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_gathernd_process(&r); }), "") << c.what;
    ASSERT_EQ(rc, c.code) << c.what;
    if (c.code != NN_OK) {
      EXPECT_TRUE(out.all_untouched()) << c.what;
    } else {
      for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(gref::get_raw(out.data() + i * ob, int(ob)), ob == 1 ? uint32_t(5 + i) : uint32_t(5 + i) << 2)
            << c.what;
    }
    EXPECT_TRUE(out.intact()) << c.what;
  }
}

// 16-bit data, float32 indices, the scratch area (so the integer indices and
// strides carved from it) and the output at odd addresses: long rows for the
// vector re-format, many tuples for the vector truncation.
TEST(GatherND, ElementsAtOddAddresses) {
  lt::Rng rng(47);
  for (const TypePair &tp : gref::type_pairs_of(2))
    for (const auto &shape : {std::vector<uint32_t>{6, 40}, std::vector<uint32_t>{20, 30}}) {
      const uint32_t K = shape[1] == 40 ? 1 : 2, M = shape[1] == 40 ? 5 : 37;
      Call c = build(shape, {M, K}, 0, tp.in, tp.out, kF32, coordinates(rng, M, shape, 0, K, 4), rng);
      const gref::OddTensors odd(&c.rec, c.data, c.ind, c.work->size());
      lt::Guarded<uint8_t> want(c.out_bytes);
      gref::gathernd(c.rec, want.data());
      EXPECT_TRUE(gref::odd_output_matches(c.out_bytes, want.data(),
                                           [&](uint8_t *out, bool vec) { return run(c, out, vec); }))
          << tp.name << " K " << K;
    }
}

// The scratch area exactly as the operator carves it, each carve rounded up
// to 4 bytes: the float indices of a fixed-point index tensor, the strides,
// the integer indices, and the conversion buffer when the output formats
// differ from the data's.
size_t carved_scratch(const Call &c) {
  const _NN_GATHERND_PARM &r = c.rec;
  const size_t count = c.ind.size() / size_t(gref::bytes_of(r.ind_fmt)), K = r.ind_dim[NN_DIM_W];
  const bool copy = r.in_fmt.frac_bits == r.out_fmt.frac_bits && gref::width(r.in_fmt) == gref::width(r.out_fmt) &&
                    r.in_fmt.sign_bits == r.out_fmt.sign_bits;
  const size_t converted = copy ? 0 : (c.out_bytes / size_t(gref::bytes_of(r.out_fmt)) * size_t(gref::bytes_of(r.in_fmt)) + 3) / 4 * 4;
  return count * 4 + K * 4 + count * 4 + converted;
}

// One call with data, indices, scratch and output each in an allocation of
// exactly its bytes, `shift` bytes into it; the output starts poisoned and is
// returned whole (the shift bytes before it included).
std::vector<uint8_t> gathernd_at(Call &c, size_t shift, bool vec) {
  auto place = [shift](const std::vector<uint8_t> &b) {
    std::vector<uint8_t> m(shift + b.size(), lt::kPoison);
    std::copy(b.begin(), b.end(), m.begin() + long(shift));
    return m;
  };
  std::vector<uint8_t> data = place(c.data), ind = place(c.ind), work(shift + carved_scratch(c), lt::kPoison),
                       out(shift + c.out_bytes, lt::kPoison);
  _NN_GATHERND_PARM r = c.rec;
  r.in_addr = reinterpret_cast<uint64_t>(data.data() + shift);
  r.ind_addr = reinterpret_cast<uint64_t>(ind.data() + shift);
  r.work_addr = reinterpret_cast<uint64_t>(work.data() + shift);
  r.out_addr = reinterpret_cast<uint64_t>(out.data() + shift);
  EXPECT_EQ(vec ? lurnn_gathernd_process(&r) : lurnn::gathernd_run(&r, false), NN_OK);
  return out;
}

// Fixed-point indices of every 8- and 16-bit index format (converted into the
// scratch area, at odd addresses with it), every data and output format pair:
// both paths at byte offsets 1 and 3 give the bytes of the aligned call,
// which are the reference's; nothing before the output is written. 37 tuples
// of depth 2 (74 indices) cross the vector blocks of the conversion and of
// the truncation, rows of 40 those of the re-format.
TEST(GatherND, FixedPointIndicesAndScratchAtOddAddresses) {
  lt::Rng rng(48);
  const _NN_FMT index_fmts[] = {lt::fmt(1, 6, 1), lt::fmt(0, 8, 0), lt::fmt(2, 13, 1), lt::fmt(3, 13, 0)};
  for (const TypePair &tp : gref::type_pairs())
    for (const _NN_FMT &ifmt : index_fmts)
      for (const auto &shape : {std::vector<uint32_t>{6, 40}, std::vector<uint32_t>{20, 30}}) {
        const uint32_t K = shape[1] == 40 ? 1 : 2, M = shape[1] == 40 ? 5 : 37;
        Call c = build(shape, {M, K}, 0, tp.in, tp.out, ifmt, coordinates(rng, M, shape, 0, K, ifmt.frac_bits), rng);
        const std::string what = tp.name + " index width " + std::to_string(gref::width(ifmt)) + " K " + std::to_string(K);
        std::vector<uint8_t> want(c.out_bytes);
        gref::gathernd(c.rec, want.data());
        const std::vector<uint8_t> aligned = gathernd_at(c, 0, true);
        ASSERT_EQ(aligned, want) << what;
        for (size_t shift : {1, 3})
          for (bool vec : {true, false}) {
            std::vector<uint8_t> expect(shift, lt::kPoison);
            expect.insert(expect.end(), aligned.begin(), aligned.end());
            EXPECT_EQ(gathernd_at(c, shift, vec), expect) << what << " shift " << shift << (vec ? "" : " scalar");
          }
      }
}

}  // namespace
