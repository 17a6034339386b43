// GatherElements: every rank, axis and negative axis with every index type
// and format pair against the reference model over strided data and index
// tensors, the held selection of negative indices, the staging buffer, and
// the codes and messages of the requests it does not serve.
#include <gtest/gtest.h>

#include "gather/family.h"
#include "gather_ref.h"
#include "lurnn_test.h"

namespace {

using gref::TypePair;

const _NN_FMT kI8 = lt::fmt(3, 4, 1);

struct Call {
  gref::Strided data, ind;
  size_t out_bytes = 0;
  std::vector<uint8_t> work = std::vector<uint8_t>(2, 0xEE);
  _NN_GATHERELEMENT_PARM rec{};
};

// Data and index tensors of the same rank (outermost first), gaps after
// every row and plane of both; index values from idx in storage order.
Call build(const std::vector<uint32_t> &data_dims, const std::vector<uint32_t> &ind_dims, int8_t axis,
           const _NN_FMT &in, const _NN_FMT &out, int code, const std::vector<int64_t> &idx, uint64_t gap,
           lt::Rng &rng) {
  Call c;
  c.data = gref::make_strided(data_dims, uint64_t(gref::bytes_of(in)), gap, rng);
  c.ind = gref::make_strided(ind_dims, uint64_t(gref::index_bytes(code)), gap, rng);
  uint32_t n = 1;
  for (uint32_t d : ind_dims) n *= d;
  // Write the values at their strided places, in loop order.
  for (uint32_t k = 0; k < n; ++k) {
    std::vector<uint32_t> at(ind_dims.size());
    uint32_t rem = k;
    for (size_t j = ind_dims.size(); j-- > 0;) {
      at[j] = rem % ind_dims[j];
      rem /= ind_dims[j];
    }
    gref::put_index(c.ind.bytes.data() + c.ind.offset(at), code, idx[k % idx.size()]);
  }
  c.out_bytes = size_t(n) * size_t(gref::bytes_of(out));
  _NN_GATHERELEMENT_PARM &r = c.rec;
  r.in_addr = reinterpret_cast<uint64_t>(c.data.bytes.data());
  r.ind_addr = reinterpret_cast<uint64_t>(c.ind.bytes.data());
  r.work_addr = reinterpret_cast<uint64_t>(c.work.data());
  gref::store_dims(r.in_dim, data_dims);
  gref::store_dims(r.ind_dim, ind_dims);
  gref::store_steps(&r.in_line_stride, &r.in_ch_stride, &r.in_batch_stride, c.data);
  gref::store_steps(&r.ind_line_stride, &r.ind_ch_stride, &r.ind_batch_stride, c.ind);
  r.out_dim[0] = 0x5555;  // not read
  r.out_stride[0] = r.out_stride[1] = r.out_stride[2] = 0x77777777u;
  r.in_fmt = in;
  r.ind_fmt = gref::index_fmt(code);
  r.out_fmt = out;
  r.in_sf = lt::sf(3, 1);
  r.out_sf = lt::sf(5, 2);
  r.axis = axis;
  return c;
}

int run(Call &c, uint8_t *out, bool vec) {
  c.rec.out_addr = reinterpret_cast<uint64_t>(out);
  return vec ? lurnn_gatherelement_process(&c.rec) : lurnn::gatherelement_run(&c.rec, false);
}

// Both paths against the reference, every output byte; a re-formatting call
// leaves the last element it re-formatted in the staging buffer.
void expect_reference(Call &c, const std::string &what) {
  lt::Guarded<uint8_t> want(c.out_bytes);
  gref::gatherelement(c.rec, want.data());
  const bool copy = gref::width(c.rec.in_fmt) == gref::width(c.rec.out_fmt) &&
                    c.rec.in_fmt.frac_bits == c.rec.out_fmt.frac_bits;
  for (bool vec : {true, false}) {
    lt::Guarded<uint8_t> got(c.out_bytes);
    std::fill(c.work.begin(), c.work.end(), 0xEE);
    ASSERT_EQ(run(c, got.data(), vec), NN_OK) << what;
    ASSERT_EQ(std::memcmp(got.data(), want.data(), c.out_bytes), 0) << what << (vec ? "" : " scalar");
    ASSERT_TRUE(got.intact()) << what;
    if (!copy) {
      // The last output element is the re-format of what the staging holds.
      const int ib = gref::bytes_of(c.rec.in_fmt), ob = gref::bytes_of(c.rec.out_fmt);
      const unsigned s = unsigned(std::abs(c.rec.in_fmt.frac_bits - c.rec.out_fmt.frac_bits));
      EXPECT_EQ(gref::reformat(gref::get_raw(c.work.data(), ib), c.rec.in_fmt, c.rec.out_fmt, s),
                gref::get_raw(want.data() + c.out_bytes - size_t(ob), ob))
          << what;
    } else {
      EXPECT_EQ(c.work[0], 0xEE) << what;
    }
  }
}

struct AxisCase {
  std::vector<uint32_t> data, ind;
  int8_t axis;
  int resolved;
};

// Every axis and its negative forms with every data/output format pair of
// the kernel's data width: one test per typed kernel and resolved axis.
class GatherElementsSweep : public ::testing::TestWithParam<gref::KernelAxis> {};

TEST_P(GatherElementsSweep, MatchesReferenceOnEveryAxisFormAndFormat) {
  const gref::Kernel &kn = GetParam().kernel;
  const AxisCase cases[] = {
      {{2, 3, 4, 5}, {2, 3, 4, 5}, 0, 0}, {{2, 3, 4, 5}, {2, 2, 3, 4}, 1, 1}, {{2, 3, 4, 5}, {1, 3, 6, 2}, 2, 2},
      {{2, 3, 4, 5}, {2, 3, 4, 7}, 3, 3}, {{2, 3, 4, 7}, {2, 3, 2, 3}, -1, 3}, {{2, 3, 4, 5}, {3, 2, 2, 2}, -4, 0},
      {{3, 4, 5}, {3, 4, 5}, 0, 0},       {{3, 4, 5}, {2, 6, 3}, 1, 1},       {{3, 4, 5}, {3, 2, 9}, 2, 2},
      {{3, 4, 5}, {2, 2, 2}, -2, 2},      {{3, 4, 5}, {2, 3, 2}, -3, 1},      {{3, 4, 5}, {4, 2, 2}, -4, 0},
      {{3, 4, 1}, {2, 3, 4}, -1, 2},      {{5, 6}, {7, 6}, 0, 0},             {{5, 6}, {5, 9}, 1, 1},
      {{5, 6}, {3, 3}, -4, 0},            {{5, 6}, {3, 3}, -3, 1},            {{1, 1}, {1, 4}, -1, 1},
  };
  lt::Rng rng(31 + gref::seed_of(GetParam()));
  const int code = kn.code;
  gref::for_each_case(GetParam(), cases, [&](const AxisCase &ac, const TypePair &tp) {
    const uint32_t extent = ac.data[size_t(ac.resolved)];
    uint32_t n = 1;
    for (uint32_t d : ac.ind) n *= d;
    Call c = build(ac.data, ac.ind, ac.axis, tp.in, tp.out, code, gref::random_indices(rng, n, extent, code), 3, rng);
    expect_reference(c, tp.name + " " + gref::index_name(code) + " axis " + std::to_string(ac.axis) + " rank " +
                            std::to_string(ac.data.size()));
  });
}

INSTANTIATE_TEST_SUITE_P(Kernels, GatherElementsSweep, ::testing::ValuesIn(gref::gather_kernel_axes()),
                         gref::kernel_axis_name);

// Long index rows cross the staging blocks of the re-format.
TEST(GatherElements, LongRowsAcrossStagingBlocks) {
  lt::Rng rng(32);
  for (const TypePair &tp : gref::type_pairs())
    for (uint32_t w : {15u, 16u, 17u, 255u, 256u, 257u, 700u}) {
      Call c = build({3, 300}, {2, w}, 1, tp.in, tp.out, 4, gref::random_indices(rng, 2 * w, 300, 4), 1, rng);
      expect_reference(c, tp.name + " " + std::to_string(w));
    }
}

// The held selection, hand-worked: data element (n, c, h, w) of 4-D int8 data
// [2, 3, 2, 4] holds 50n + 10c + 4h + w.
TEST(GatherElements, NegativeIndicesReadTheHeldSelection) {
  std::vector<int8_t> data(48);
  for (int n = 0; n < 2; ++n)
    for (int c = 0; c < 3; ++c)
      for (int h = 0; h < 2; ++h)
        for (int w = 0; w < 4; ++w) data[size_t(n * 24 + c * 8 + h * 4 + w)] = int8_t(50 * n + 10 * c + 4 * h + w);
  struct {
    const char *what;
    int8_t axis;
    uint16_t ind_dim[4];  // W, H, C, N
    std::vector<int8_t> ind;
    std::vector<int8_t> want;
  } cases[] = {
      // along W: -1, 2, -1 read elements 0, 2, 2; a leading -1 in the next row reads element 0
      {"W", 3, {3, 2, 1, 1}, {-1, 2, -1, -1, 3, -1}, {0, 2, 2, 4, 7, 7}},
      // along C: a negative first index of a batch reads channel 0 of that batch
      {"C", 1, {1, 1, 2, 2}, {2, -1, -1, -1}, {20, 20, 50, 50}},
      // along N: later negatives read the batch of the last non-negative index, across channels
      {"N", 0, {2, 1, 2, 2}, {-1, 1, -1, -1, -1, -1, 0, -1}, {0, 51, 60, 61, 50, 51, 10, 11}},
  };
  for (const auto &c : cases) {
    _NN_GATHERELEMENT_PARM r{};
    lt::Guarded<int8_t> out(c.want.size());
    r.in_addr = reinterpret_cast<uint64_t>(data.data());
    r.ind_addr = reinterpret_cast<uint64_t>(c.ind.data());
    r.out_addr = out.addr();
    const uint16_t in_dim[4] = {4, 2, 3, 2};
    std::memcpy(r.in_dim, in_dim, 8);
    std::memcpy(r.ind_dim, c.ind_dim, 8);
    r.in_line_stride = 4;
    r.in_ch_stride = 8;
    r.in_batch_stride = 24;
    r.ind_line_stride = c.ind_dim[0];
    r.ind_ch_stride = uint32_t(c.ind_dim[0] * c.ind_dim[1]);
    r.ind_batch_stride = uint32_t(c.ind_dim[0] * c.ind_dim[1] * c.ind_dim[2]);
    r.in_fmt = r.out_fmt = kI8;
    r.ind_fmt = lt::fmt(0, 7, 1);
    r.axis = c.axis;
    ASSERT_EQ(lurnn_gatherelement_process(&r), NN_OK) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(out[i], c.want[i]) << c.what << " " << i;
    EXPECT_TRUE(out.intact());
  }
}

// Along W of 2-D data the whole element is held across rows: index rows (3)
// and (-1) give as second output the data element at row 0, column 3; a
// negative index before any reads element 0 of its own row.
TEST(GatherElements, TwoDimensionalWHoldsTheElementAcrossRows) {
  const std::vector<uint8_t> data = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
  struct {
    uint16_t rows;
    std::vector<int32_t> ind;
    std::vector<uint8_t> want;
  } cases[] = {{2, {3, -1}, {3, 3}}, {3, {-1, 3, -1}, {0, 13, 13}}};
  for (const auto &c : cases) {
    _NN_GATHERELEMENT_PARM r{};
    lt::Guarded<uint8_t> out(c.want.size());
    r.in_addr = reinterpret_cast<uint64_t>(data.data());
    r.ind_addr = reinterpret_cast<uint64_t>(c.ind.data());
    r.out_addr = out.addr();
    r.in_dim[0] = 4;
    r.in_dim[1] = 3;
    r.ind_dim[0] = 1;
    r.ind_dim[1] = c.rows;
    r.in_line_stride = 4;
    r.ind_line_stride = 4;
    r.in_fmt = r.out_fmt = lt::fmt(0, 8, 0);
    r.ind_fmt = lt::fmt(0, 31, 1);
    r.axis = 1;
    ASSERT_EQ(lurnn_gatherelement_process(&r), NN_OK);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(out[i], c.want[i]) << i;
  }
}

// uint8 and uint16 indices are never negative; uint32 ones from 2^31 are.
TEST(GatherElements, UnsignedIndexTypes) {
  lt::Rng rng(33);
  for (int code : {1, 3, 5}) {
    const int64_t third = code == 5 ? 0x80000000ll : code == 3 ? 299 : 254;
    Call c = build({300, 2}, {3, 2}, 0, kI8, kI8, code, {255, 1, third, 0, 7, 0}, 0, rng);
    lt::Guarded<uint8_t> out(c.out_bytes);
    ASSERT_EQ(run(c, out.data(), true), NN_OK);
    const uint8_t *d = c.data.bytes.data();
    EXPECT_EQ(out[0], d[255 * 2 + 0]);
    EXPECT_EQ(out[1], d[1 * 2 + 1]);
    // uint32 2^31 is negative: it reads the row last selected, 1
    EXPECT_EQ(out[2], code == 5 ? d[1 * 2 + 0] : d[third * 2 + 0]) << code;
  }
}

void no_edit(_NN_GATHERELEMENT_PARM &) {}

struct Refusal {
  const char *what;
  std::vector<uint32_t> data, ind;
  int8_t axis;
  void (*edit)(_NN_GATHERELEMENT_PARM &);
  int code;
};

// Requests no kernel serves return -1 and indices or geometries that would
// read outside the data -36 and -34; each prints nothing and writes nothing
// (neither the output nor the staging buffer). Nothing to do returns 0.
TEST(GatherElements, RefusesWhatItCannotServeOrWouldReadOutside) {
  const Refusal cases[] = {
      {"rank 1 (W only)", {4, 5}, {2, 2}, 0, [](_NN_GATHERELEMENT_PARM &r) { r.in_dim[1] = 0; }, NN_ERR_UNSUPPORTED},
      {"no dims", {4, 5}, {2, 2}, 0, [](_NN_GATHERELEMENT_PARM &r) { std::memset(r.in_dim, 0, 8); }, NN_OK},
      {"3-D axis -1 resolves to 3", {2, 3, 4}, {2, 2, 2}, -1, no_edit, NN_ERR_UNSUPPORTED},
      {"2-D H 3 W 4 axis -1", {3, 4}, {2, 2}, -1, no_edit, NN_ERR_UNSUPPORTED},
      {"2-D H 3 W 1 axis -1", {3, 1}, {2, 1}, -1, no_edit, NN_ERR_UNSUPPORTED},
      {"3-D axis 3", {2, 3, 4}, {2, 2, 2}, 3, no_edit, NN_ERR_UNSUPPORTED},
      {"2-D axis 2", {3, 4}, {2, 2}, 2, no_edit, NN_ERR_UNSUPPORTED},
      {"4-D axis 4", {2, 3, 4, 5}, {1, 1, 1, 2}, 4, no_edit, NN_ERR_UNSUPPORTED},
      {"4-D axis -128", {2, 3, 4, 5}, {1, 1, 1, 2}, -128, no_edit, NN_ERR_UNSUPPORTED},
      {"32-bit output", {3, 4}, {2, 2}, 0, [](_NN_GATHERELEMENT_PARM &r) { r.out_fmt = lt::fmt(0, 31, 1); },
       NN_ERR_UNSUPPORTED},
      {"index N 0 on 4-D data", {2, 3, 4, 5}, {1, 1, 1, 2}, 0, [](_NN_GATHERELEMENT_PARM &r) { r.ind_dim[3] = 0; },
       NN_OK},
      {"index dim past the data off the axis", {2, 3, 4, 5}, {2, 4, 4, 5}, 0, no_edit, NN_ERR_PARAM},
      {"2-D index rows past the data", {3, 4}, {4, 2}, 1, no_edit, NN_ERR_PARAM},
  };
  lt::Rng rng(34);
  for (const Refusal &c : cases) {
    Call call = build(c.data, c.ind, c.axis, kI8, lt::fmt(3, 12, 1), 0, {0, 1}, 1, rng);
    c.edit(call.rec);
    lt::Guarded<uint8_t> out(call.out_bytes + 16);
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = run(call, out.data(), true); }), "") << c.what;
    EXPECT_EQ(rc, c.code) << c.what;
    EXPECT_TRUE(out.all_untouched() && out.intact()) << c.what;
    EXPECT_EQ(call.work[0], 0xEE) << c.what;
  }
}

TEST(GatherElements, IndexPastTheExtentIsRefusedBeforeWriting) {
  const AxisCase cases[] = {{{2, 3, 4, 5}, {2, 3, 4, 5}, 0, 0}, {{2, 3, 4, 5}, {2, 3, 4, 5}, 3, 3},
                            {{3, 4, 5}, {3, 4, 5}, 1, 1},       {{5, 6}, {5, 6}, 0, 0},
                            {{5, 6}, {5, 6}, 1, 1},             {{5, 6}, {5, 6}, -3, 1}};
  lt::Rng rng(35);
  for (const AxisCase &ac : cases)
    for (int code = 0; code < 6; ++code) {
      const int64_t extent = ac.data[size_t(ac.resolved)];
      uint32_t n = 1;
      for (uint32_t d : ac.ind) n *= d;
      for (uint32_t at : {0u, n / 2, n - 1}) {
        std::vector<int64_t> idx = gref::random_indices(rng, n, uint32_t(extent), code);
        idx[at] = extent;
        Call call = build(ac.data, ac.ind, ac.axis, kI8, lt::fmt(3, 12, 1), code, idx, 1, rng);
        lt::Guarded<uint8_t> out(call.out_bytes);
        int rc = 0;
        EXPECT_EQ(lt::capture_stdout([&] { rc = run(call, out.data(), true); }), "");
        EXPECT_EQ(rc, NN_ERR_INDEX) << gref::index_name(code) << " axis " << int(ac.axis) << " at " << at;
        EXPECT_TRUE(out.all_untouched() && out.intact());
        EXPECT_EQ(call.work[0], 0xEE);
      }
    }
}

TEST(GatherElements, TypeMessages) {
  lt::Rng rng(36);
  for (const gref::TypeMessage &c : gref::type_messages("lurnn_gatherelement_process", "gatherelement")) {
    Call call = build({3, 4}, {2, 2}, 0, kI8, kI8, 0, {0, 1}, 0, rng);
    call.rec.in_fmt = c.in;
    call.rec.ind_fmt = c.ind;
    std::memset(call.rec.in_dim, 0, 8);  // the types are tested first
    lt::Guarded<uint8_t> out(call.out_bytes);
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = run(call, out.data(), true); }), c.text);
    EXPECT_EQ(rc, NN_ERR_UNSUPPORTED);
    EXPECT_TRUE(out.all_untouched());
  }
}

// 16-bit data, 16/32-bit indices, the output and the staging buffer at odd
// addresses, with odd strides (a gap of 3 bytes after every row and plane).
TEST(GatherElements, ElementsAtOddAddressesAndStrides) {
  const AxisCase cases[] = {
      {{2, 3, 4, 5}, {2, 2, 3, 4}, 1, 1}, {{3, 4, 5}, {3, 2, 9}, 2, 2}, {{5, 6}, {7, 6}, 0, 0},
      {{3, 40}, {2, 37}, 1, 1},
  };
  lt::Rng rng(36);
  for (const AxisCase &ac : cases)
    for (const TypePair &tp : gref::type_pairs_of(2))
      for (int code = 2; code < 6; ++code) {
        const uint32_t extent = ac.data[size_t(ac.resolved)];
        uint32_t n = 1;
        for (uint32_t d : ac.ind) n *= d;
        Call c = build(ac.data, ac.ind, ac.axis, tp.in, tp.out, code, gref::random_indices(rng, n, extent, code), 3,
                       rng);
        const gref::OddTensors odd(&c.rec, c.data.bytes, c.ind.bytes, 2);
        lt::Guarded<uint8_t> want(c.out_bytes);
        gref::gatherelement(c.rec, want.data());
        EXPECT_TRUE(gref::odd_output_matches(c.out_bytes, want.data(),
                                             [&](uint8_t *out, bool vec) { return run(c, out, vec); }))
            << tp.name << " " << gref::index_name(code) << " rank " << ac.data.size();
      }
}

}  // namespace
