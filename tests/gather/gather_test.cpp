// Gather on 4-D, 3-D and 2-D data: hand-worked cases, every axis (and its
// negative forms) with every index type and data/output format pair against
// the reference model, rows that cross the vector blocks, and the codes and
// messages of the requests it does not serve.
#include <gtest/gtest.h>

#include "gather/family.h"
#include "gather_ref.h"
#include "lurnn_test.h"

namespace {

using gref::TypePair;

const _NN_FMT kI8 = lt::fmt(3, 4, 1), kU8 = lt::fmt(2, 6, 0), kI16 = lt::fmt(6, 9, 1);

// A Gather call over exactly-sized tensors: data with gaps after every row
// and plane, a dense index tensor, and an output laid out as the data with
// the axis dim replaced by the index shape (gaps likewise).
struct Call {
  gref::Strided data;
  std::vector<uint8_t> ind;
  std::vector<uint32_t> out_dims;
  size_t out_bytes = 0;
  _NN_GATHER_PARM rec{};
};

Call build(const std::vector<uint32_t> &data_dims, const std::vector<uint32_t> &ind_dims, int8_t axis, int a,
           const _NN_FMT &in, const _NN_FMT &out, int code, const std::vector<int64_t> &idx, uint64_t gap,
           lt::Rng &rng) {
  Call c;
  c.data = gref::make_strided(data_dims, uint64_t(gref::bytes_of(in)), gap, rng);
  c.ind = gref::dense_indices(code, idx);
  c.out_dims.assign(data_dims.begin(), data_dims.begin() + a);
  // 4-D data takes its indices as one list of I0 entries.
  if (data_dims.size() == 4)
    c.out_dims.push_back(ind_dims.back());
  else
    c.out_dims.insert(c.out_dims.end(), ind_dims.begin(), ind_dims.end());
  c.out_dims.insert(c.out_dims.end(), data_dims.begin() + a + 1, data_dims.end());
  lt::Rng unused;
  const gref::Strided o = gref::make_strided(c.out_dims, uint64_t(gref::bytes_of(out)), gap, unused);
  c.out_bytes = o.bytes.size();
  _NN_GATHER_PARM &r = c.rec;
  r.in_addr = reinterpret_cast<uint64_t>(c.data.bytes.data());
  r.ind_addr = reinterpret_cast<uint64_t>(c.ind.data());
  gref::store_dims(r.in_dim, data_dims);
  gref::store_dims(r.ind_dim, ind_dims);
  gref::store_dims(r.out_dim, c.out_dims);
  gref::store_steps(&r.in_line_stride, &r.in_ch_stride, &r.in_batch_stride, c.data);
  gref::store_steps(&r.out_line_stride, &r.out_ch_stride, &r.out_batch_stride, o);
  r.in_fmt = in;
  r.ind_fmt = gref::index_fmt(code);
  r.out_fmt = out;
  r.in_sf = lt::sf(3, 1);
  r.out_sf = lt::sf(5, 2);
  r.axis = axis;
  return c;
}

uint32_t count_of(const std::vector<uint32_t> &dims) {
  uint32_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// Runs the entry (vector path) and the scalar path into poisoned outputs and
// compares every byte with the reference, gaps included.
void expect_reference(Call &c, const std::string &what) {
  lt::Guarded<uint8_t> want(c.out_bytes);
  gref::gather(c.rec, want.data());
  for (bool vec : {true, false}) {
    lt::Guarded<uint8_t> got(c.out_bytes);
    c.rec.out_addr = got.addr();
    const int rc = vec ? lurnn_gather_process(&c.rec) : lurnn::gather_run(&c.rec, false);
    ASSERT_EQ(rc, NN_OK) << what << (vec ? "" : " scalar");
    ASSERT_EQ(std::memcmp(got.data(), want.data(), c.out_bytes), 0) << what << (vec ? "" : " scalar");
    ASSERT_TRUE(got.intact()) << what;
  }
}

struct AxisCase {
  std::vector<uint32_t> data;  // outermost first
  std::vector<uint32_t> ind;   // index shape, outermost first
  int8_t axis;                 // as stored
  int resolved;
};

// Every served axis and its negative forms, every index rank the kernel
// reads, every data/output format pair of the kernel's data width: one test
// per typed kernel and resolved axis.
class GatherSweep : public ::testing::TestWithParam<gref::KernelAxis> {};

TEST_P(GatherSweep, MatchesReferenceOnEveryAxisFormAndFormat) {
  const gref::Kernel &kn = GetParam().kernel;
  const AxisCase cases[] = {
      {{2, 3, 4, 5}, {3}, 0, 0},   {{2, 3, 4, 5}, {3}, 1, 1},   {{2, 3, 4, 5}, {3}, 2, 2},
      {{2, 3, 4, 5}, {3}, 3, 3},   {{2, 3, 4, 5}, {3}, -1, 3},  {{2, 3, 4, 5}, {3}, -4, 0},
      {{2, 3, 1, 1}, {4}, -1, 1},  {{2, 3, 1, 1}, {4}, -2, 0},  {{3, 4, 5}, {4}, 0, 0},
      {{3, 4, 5}, {4}, 1, 1},      {{3, 4, 5}, {4}, 2, 2},      {{3, 4, 5}, {4}, -2, 2},
      {{3, 4, 5}, {4}, -4, 0},     {{3, 4, 5}, {2, 3}, 0, 0},   {{3, 4, 5}, {2, 3}, 1, 1},
      {{3, 4, 5}, {2, 3}, 2, 2},   {{4, 5, 1}, {3}, -1, 2},     {{5, 6}, {4}, 0, 0},
      {{5, 6}, {4}, 1, 1},         {{5, 6}, {4}, -4, 0},        {{5, 6}, {4}, -3, 1},
      {{5, 6}, {2, 3}, 0, 0},      {{5, 6}, {2, 3}, 1, 1},      {{5, 6}, {2, 2, 3}, 0, 0},
      {{5, 6}, {2, 2, 3}, 1, 1},   {{4, 1}, {3}, -2, 1},        {{4, 1}, {3}, -3, 0},
      {{1, 1}, {3}, -1, 1},        {{1, 1}, {3}, -2, 0},
  };
  lt::Rng rng(11 + gref::seed_of(GetParam()));
  const int code = kn.code;
  gref::for_each_case(GetParam(), cases, [&](const AxisCase &ac, const TypePair &tp) {
    const uint32_t extent = ac.data[size_t(ac.resolved)];
    const uint32_t k = ac.data.size() == 4 ? ac.ind.back() : count_of(ac.ind);
    Call c = build(ac.data, ac.ind, ac.axis, ac.resolved, tp.in, tp.out, code,
                   gref::random_indices(rng, k, extent, code), 3, rng);
    expect_reference(c, tp.name + " " + gref::index_name(code) + " axis " + std::to_string(ac.axis) + " rank " +
                            std::to_string(ac.data.size()));
  });
}

INSTANTIATE_TEST_SUITE_P(Kernels, GatherSweep, ::testing::ValuesIn(gref::gather_kernel_axes()),
                         gref::kernel_axis_name);

// Rows of every length around the vector blocks (16 elements, 8 for 16-bit
// pairs), gathered along axis 0 of 2-D data, and long element gathers along
// W that cross the staging blocks.
TEST(Gather, RowsAndElementRunsAcrossVectorBlocks) {
  lt::Rng rng(12);
  const std::vector<uint32_t> widths = {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 35, 47, 48, 51, 300};
  for (const TypePair &tp : gref::type_pairs())
    for (uint32_t w : widths) {
      Call c = build({6, w}, {5}, 0, 0, tp.in, tp.out, 1, gref::random_indices(rng, 5, 6, 1), 1, rng);
      expect_reference(c, tp.name + " row " + std::to_string(w));
    }
  for (const TypePair &tp : gref::type_pairs())
    for (uint32_t k : {255u, 256u, 257u, 600u}) {
      Call c = build({2, 40}, {k}, 1, 1, tp.in, tp.out, 2, gref::random_indices(rng, k, 40, 2), 2, rng);
      expect_reference(c, tp.name + " elements " + std::to_string(k));
    }
}

// Hand-worked values: data element (n, c, h, w) of 4-D int8 data [2, 3, 2, 2]
// holds 50n + 10c + 2h + w.
TEST(Gather, ChannelBlocksFollowTheIndicesAndNegativesReadPositionZero) {
  std::vector<int8_t> data(24);
  for (int n = 0; n < 2; ++n)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 4; ++i) data[size_t(n * 12 + c * 4 + i)] = int8_t(10 * c + i + (n ? 50 : 0));
  const std::vector<int8_t> ind = {2, -1, 0};
  lt::Guarded<int8_t> out(24);
  _NN_GATHER_PARM r{};
  r.in_addr = reinterpret_cast<uint64_t>(data.data());
  r.ind_addr = reinterpret_cast<uint64_t>(ind.data());
  r.out_addr = out.addr();
  const uint16_t in_dim[4] = {2, 2, 3, 2}, ind_dim[4] = {3, 2, 0, 0}, out_dim[4] = {2, 2, 3, 2};
  std::memcpy(r.in_dim, in_dim, 8);
  std::memcpy(r.ind_dim, ind_dim, 8);  // I1 = 2: 4-D data uses only the first I0 entries
  std::memcpy(r.out_dim, out_dim, 8);
  r.in_line_stride = r.out_line_stride = 2;
  r.in_ch_stride = r.out_ch_stride = 4;
  r.in_batch_stride = r.out_batch_stride = 12;
  r.in_fmt = r.out_fmt = kI8;
  r.ind_fmt = lt::fmt(0, 7, 1);
  r.axis = 1;
  ASSERT_EQ(lurnn_gather_process(&r), NN_OK);
  const int8_t want[24] = {20, 21, 22, 23, 0,  1,  2,  3,  0,  1,  2,  3,
                           70, 71, 72, 73, 50, 51, 52, 53, 50, 51, 52, 53};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(out[size_t(i)], want[i]) << i;
  EXPECT_TRUE(out.intact());
}

// Index values as plain integers of their type: uint32 2^31 is negative
// (position 0), uint16 32768 and uint8 255 are positions, and an index
// format's frac_bits play no part.
TEST(Gather, IndexValuesReadAtTheirTypesWidth) {
  struct {
    int code;
    int64_t value;
    uint32_t position;
  } cases[] = {
      {5, 0x80000000ll, 0}, {5, 0xFFFFFFFFll, 0}, {3, 32768, 32768}, {1, 255, 255},
      {0, -1, 0},           {0, 8, 8},            {2, -32768, 0},    {4, 40000, 40000},
  };
  lt::Rng rng(13);
  for (const auto &c : cases) {
    // 2-D 16-bit data of 40001 rows of 2 elements, rows gathered (axis 0).
    Call call = build({40001, 2}, {1}, 0, 0, kI16, kI16, c.code, {c.value}, 0, rng);
    call.rec.ind_fmt = c.code == 0 ? lt::fmt(3, 4, 1) : call.rec.ind_fmt;  // frac_bits 3 change nothing
    lt::Guarded<int16_t> out(2);
    call.rec.out_addr = out.addr();
    ASSERT_EQ(lurnn_gather_process(&call.rec), NN_OK);
    EXPECT_EQ(std::memcmp(out.data(), call.data.bytes.data() + c.position * 4, 4), 0) << c.code << " " << c.value;
  }
}

// 2-D data: index grids are one list. Axis 0 writes K rows one line step
// apart whatever the channel step; axis 1 writes K elements per data row
// and steps rows by the stride of the index rank's outermost output dim.
TEST(Gather, TwoDimensionalIndexGridsAreFlattened) {
  std::vector<uint8_t> data(3 * 4);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  const std::vector<uint8_t> ind = {2, 0, 1, 1, 2, 0};  // shape 2 x 3
  _NN_GATHER_PARM r{};
  r.in_addr = reinterpret_cast<uint64_t>(data.data());
  r.ind_addr = reinterpret_cast<uint64_t>(ind.data());
  r.in_dim[0] = 4;
  r.in_dim[1] = 3;
  r.ind_dim[0] = 3;
  r.ind_dim[1] = 2;
  r.in_line_stride = 4;
  r.in_fmt = r.out_fmt = kU8;
  r.ind_fmt = lt::fmt(0, 8, 0);
  {
    lt::Guarded<uint8_t> out(6 * 5);
    r.out_addr = out.addr();
    r.out_dim[0] = 4;
    r.out_line_stride = 5;
    r.out_ch_stride = 1000;  // not read along axis 0
    r.axis = 0;
    ASSERT_EQ(lurnn_gather_process(&r), NN_OK);
    for (int i = 0; i < 6; ++i) {
      for (int w = 0; w < 4; ++w) EXPECT_EQ(out[size_t(i * 5 + w)], ind[size_t(i)] * 4 + w);
      EXPECT_TRUE(out.untouched(size_t(i * 5 + 4)));
    }
    EXPECT_TRUE(out.intact());
  }
  {
    lt::Guarded<uint8_t> out(3 * 8);
    r.out_addr = out.addr();
    r.out_dim[2] = 3;  // O2 = H rows
    r.out_line_stride = 1000;  // not read with 2-D indices
    r.out_ch_stride = 8;
    r.axis = 1;
    ASSERT_EQ(lurnn_gather_process(&r), NN_OK);
    for (int h = 0; h < 3; ++h) {
      for (int i = 0; i < 6; ++i) EXPECT_EQ(out[size_t(h * 8 + i)], h * 4 + ind[size_t(i)]);
      EXPECT_TRUE(out.untouched(size_t(h * 8 + 6)) && out.untouched(size_t(h * 8 + 7)));
    }
    EXPECT_TRUE(out.intact());
  }
}

// Re-formatted rows: 8-bit frac 2 into 16-bit frac 5 shifts left by 3 and
// saturates; the other way shifts right by 3 (toward minus infinity); a
// 16-bit source into an 8-bit output is read with the output's signedness.
TEST(Gather, RowReformatShiftsAndSaturates) {
  struct {
    _NN_FMT in, out;
    std::vector<uint16_t> src;
    std::vector<uint16_t> want;
  } cases[] = {
      {lt::fmt(2, 5, 1), lt::fmt(5, 10, 1), {0x10, 0x7F, 0x80, 0xFF}, {0x80, 0x3F8, 0xFC00, 0xFFF8}},
      {lt::fmt(5, 2, 1), lt::fmt(2, 13, 1), {0x10, 0x7F, 0x80, 0xFF}, {2, 15, 0xFFF0, 0xFFFF}},
      {lt::fmt(4, 11, 1), lt::fmt(4, 3, 1), {0xFFFF, 0x0100, 0x0050, 0x8000}, {0xFF, 0x7F, 0x50, 0x80}},
      {lt::fmt(4, 11, 1), lt::fmt(4, 4, 0), {0xFFFF, 0x0100, 0x0050, 0x8000}, {0xFF, 0xFF, 0x50, 0xFF}},
      {lt::fmt(3, 4, 1), lt::fmt(3, 5, 0), {0x81, 0x7F, 0x00, 0xFF}, {0x81, 0x7F, 0x00, 0xFF}},
  };
  for (const auto &c : cases) {
    const int ib = gref::bytes_of(c.in), ob = gref::bytes_of(c.out);
    std::vector<uint8_t> data(8 * size_t(ib));
    for (size_t i = 0; i < 4; ++i) {
      gref::put_raw(data.data() + i * size_t(ib), ib, 0);
      gref::put_raw(data.data() + (4 + i) * size_t(ib), ib, c.src[i]);
    }
    const std::vector<uint8_t> ind = {1};
    lt::Guarded<uint8_t> out(4 * size_t(ob));
    _NN_GATHER_PARM r{};
    r.in_addr = reinterpret_cast<uint64_t>(data.data());
    r.ind_addr = reinterpret_cast<uint64_t>(ind.data());
    r.out_addr = out.addr();
    r.in_dim[0] = r.out_dim[0] = 4;
    r.in_dim[1] = 2;
    r.ind_dim[0] = 1;
    r.in_line_stride = uint32_t(4 * ib);
    r.out_line_stride = uint32_t(4 * ob);
    r.in_fmt = c.in;
    r.out_fmt = c.out;
    r.ind_fmt = lt::fmt(0, 8, 0);
    ASSERT_EQ(lurnn_gather_process(&r), NN_OK);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(gref::get_raw(out.data() + i * size_t(ob), ob), c.want[i]) << i;
    EXPECT_TRUE(out.intact());
  }
}

// O0 below W moves only the first O0 elements of each row.
TEST(Gather, RowLengthComesFromTheOutputShape) {
  lt::Rng rng(14);
  Call c = build({3, 6}, {2}, 0, 0, kI8, kI8, 0, {2, 1}, 0, rng);
  c.rec.out_dim[0] = 4;
  lt::Guarded<uint8_t> out(12);
  c.rec.out_addr = out.addr();
  ASSERT_EQ(lurnn_gather_process(&c.rec), NN_OK);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(std::memcmp(out.data() + i * 6, c.data.bytes.data() + (2 - i) * 6, 4), 0);
    EXPECT_TRUE(out.untouched(size_t(i * 6 + 4)) && out.untouched(size_t(i * 6 + 5)));
  }
}

// Calls with nothing to do return 0 and write nothing: no data dims, an
// empty index list, an output dim a loop runs over being 0, 3-D indices of
// 2-D data with I1 = 0 (K = 0).
TEST(Gather, NothingToDoReturnsZero) {
  lt::Rng rng(15);
  struct {
    const char *what;
    void (*edit)(_NN_GATHER_PARM &);
  } cases[] = {
      {"no dims", [](_NN_GATHER_PARM &r) { std::memset(r.in_dim, 0, 8); }},
      {"I0 = 0", [](_NN_GATHER_PARM &r) { r.ind_dim[0] = 0; }},
      {"I2 set, I1 = 0", [](_NN_GATHER_PARM &r) { r.ind_dim[1] = 0, r.ind_dim[2] = 2; }},
      {"O0 = 0", [](_NN_GATHER_PARM &r) { r.out_dim[0] = 0; }},
  };
  for (const auto &c : cases) {
    Call call = build({4, 5}, {3}, 0, 0, kI8, kI8, 0, {1, 2, 3}, 0, rng);
    c.edit(call.rec);
    lt::Guarded<uint8_t> out(call.out_bytes);
    call.rec.out_addr = out.addr();
    int rc = -99;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_gather_process(&call.rec); }), "") << c.what;
    EXPECT_EQ(rc, NN_OK) << c.what;
    EXPECT_TRUE(out.all_untouched() && out.intact()) << c.what;
  }
  // Element gather along W with no data rows to walk (O1 = 0).
  Call call = build({4, 5}, {3}, 1, 1, kI8, kI8, 0, {1, 2, 3}, 0, rng);
  call.rec.out_dim[1] = 0;
  lt::Guarded<uint8_t> out(call.out_bytes);
  call.rec.out_addr = out.addr();
  EXPECT_EQ(lurnn_gather_process(&call.rec), NN_OK);
  EXPECT_TRUE(out.all_untouched());
}

struct Refusal {
  const char *what;
  std::vector<uint32_t> data;
  std::vector<uint32_t> ind;
  int8_t axis;
  void (*edit)(_NN_GATHER_PARM &);
  int code;
};

void no_edit(_NN_GATHER_PARM &) {}

// Requests no kernel serves return -1, and indices or geometries that would
// read outside the data return -36 and -34; each prints nothing and writes
// nothing.
TEST(Gather, RefusesWhatItCannotServeOrWouldReadOutside) {
  const Refusal cases[] = {
      {"rank 1 (W only)", {4, 5}, {2}, 0, [](_NN_GATHER_PARM &r) { r.in_dim[1] = 0; }, NN_ERR_UNSUPPORTED},
      {"3-D, axis -1 resolves to 3", {4, 5, 6}, {2}, -1, no_edit, NN_ERR_UNSUPPORTED},
      {"4-D, axis 4", {2, 3, 4, 5}, {2}, 4, no_edit, NN_ERR_UNSUPPORTED},
      {"4-D, axis -5", {2, 3, 4, 5}, {2}, -5, no_edit, NN_ERR_UNSUPPORTED},
      {"4-D, axis -128", {2, 3, 4, 5}, {2}, -128, no_edit, NN_ERR_UNSUPPORTED},
      {"3-D, axis 3", {3, 4, 5}, {2}, 3, no_edit, NN_ERR_UNSUPPORTED},
      {"2-D, axis 2", {4, 5}, {2}, 2, no_edit, NN_ERR_UNSUPPORTED},
      {"2-D W 5, axis -1", {4, 5}, {2}, -1, no_edit, NN_ERR_UNSUPPORTED},
      {"2-D W 5, axis -2", {4, 5}, {2}, -2, no_edit, NN_ERR_UNSUPPORTED},
      {"2-D W 1, axis -1", {4, 1}, {2}, -1, no_edit, NN_ERR_UNSUPPORTED},
      {"3-D, I2 = 1", {3, 4, 5}, {2}, 0, [](_NN_GATHER_PARM &r) { r.ind_dim[2] = 1; }, NN_ERR_UNSUPPORTED},
      {"3-D, I3 = 1", {3, 4, 5}, {2}, 0, [](_NN_GATHER_PARM &r) { r.ind_dim[3] = 1; }, NN_ERR_UNSUPPORTED},
      {"2-D, I3 = 1", {4, 5}, {2}, 0, [](_NN_GATHER_PARM &r) { r.ind_dim[3] = 1; }, NN_ERR_UNSUPPORTED},
      {"32-bit output", {4, 5}, {2}, 0, [](_NN_GATHER_PARM &r) { r.out_fmt = lt::fmt(16, 15, 1); },
       NN_ERR_UNSUPPORTED},
      {"24-bit output", {3, 4, 5}, {2}, 2, [](_NN_GATHER_PARM &r) { r.out_fmt = lt::fmt(0, 23, 1); },
       NN_ERR_UNSUPPORTED},
      {"4-D output dim above the axis past the data", {2, 3, 4, 5}, {2}, 2,
       [](_NN_GATHER_PARM &r) { r.out_dim[3] = 3; }, NN_ERR_PARAM},
      {"2-D row longer than the data rows", {4, 5}, {2}, 0, [](_NN_GATHER_PARM &r) { r.out_dim[0] = 9; },
       NN_ERR_PARAM},
      {"2-D axis 1, more rows than the data", {4, 5}, {2}, 1, [](_NN_GATHER_PARM &r) { r.out_dim[1] = 5; },
       NN_ERR_PARAM},
  };
  lt::Rng rng(16);
  for (const Refusal &c : cases) {
    const int a = c.axis >= 0 && size_t(c.axis) < c.data.size() ? c.axis : 0;
    Call call = build(c.data, c.ind, c.axis, a, kI8, kI8, 0, {0, 3}, 0, rng);
    c.edit(call.rec);
    lt::Guarded<uint8_t> out(call.out_bytes + 64);
    call.rec.out_addr = out.addr();
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_gather_process(&call.rec); }), "") << c.what;
    EXPECT_EQ(rc, c.code) << c.what;
    EXPECT_TRUE(out.all_untouched() && out.intact()) << c.what;
  }
}

// Index values at or past the extent along the axis, on every rank and
// axis, return -36 before anything is written, wherever they sit in the
// list; the last valid position is served.
TEST(Gather, IndexPastTheExtentIsRefusedBeforeWriting) {
  const AxisCase cases[] = {
      {{2, 3, 4, 5}, {3}, 0, 0}, {{2, 3, 4, 5}, {3}, 1, 1}, {{2, 3, 4, 5}, {3}, 2, 2}, {{2, 3, 4, 5}, {3}, 3, 3},
      {{3, 4, 5}, {3}, 0, 0},    {{3, 4, 5}, {3}, 1, 1},    {{3, 4, 5}, {3}, 2, 2},    {{3, 4, 5}, {1, 3}, 2, 2},
      {{4, 5}, {3}, 0, 0},       {{4, 5}, {3}, 1, 1},       {{4, 5}, {1, 1, 3}, 1, 1},
  };
  lt::Rng rng(17);
  for (const AxisCase &ac : cases)
    for (int code = 0; code < 6; ++code) {
      const int64_t extent = ac.data[size_t(ac.resolved)];
      // The largest value of the type (the unsigned 8/16-bit ones: the extent).
      const int64_t big = code == 0 ? 127 : code == 2 ? 32767 : code >= 4 ? 0x7FFFFFFF : extent;
      for (const std::vector<int64_t> &idx :
           {std::vector<int64_t>{0, extent - 1, extent}, {extent, 0, 0}, {1, big, 0}}) {
        Call call = build(ac.data, ac.ind, ac.axis, ac.resolved, kI8, kI16, code, idx, 1, rng);
        lt::Guarded<uint8_t> out(call.out_bytes);
        call.rec.out_addr = out.addr();
        int rc = 0;
        EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_gather_process(&call.rec); }), "");
        EXPECT_EQ(rc, NN_ERR_INDEX) << gref::index_name(code) << " axis " << int(ac.axis) << " rank " << ac.data.size();
        EXPECT_TRUE(out.all_untouched() && out.intact());
      }
      Call ok = build(ac.data, ac.ind, ac.axis, ac.resolved, kI8, kI16, code, {extent - 1, 0, extent - 1}, 1, rng);
      expect_reference(ok, "last position");
    }
}

// The check finds an index past the extent wherever it sits in a long list
// (inside the vector blocks of the scan or in its tail).
TEST(Gather, IndexPastTheExtentFoundAnywhereInALongList) {
  lt::Rng rng(19);
  for (int code = 0; code < 6; ++code)
    for (uint32_t at : {0u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 50u}) {
      std::vector<int64_t> idx = gref::random_indices(rng, 51, 40, code);
      idx[at] = code == 0 ? 100 : 40 + at;
      Call call = build({40, 3}, {51}, 0, 0, kU8, kU8, code, idx, 0, rng);
      lt::Guarded<uint8_t> out(call.out_bytes);
      call.rec.out_addr = out.addr();
      EXPECT_EQ(lurnn_gather_process(&call.rec), NN_ERR_INDEX) << gref::index_name(code) << " at " << at;
      EXPECT_TRUE(out.all_untouched());
      idx[at] = 39;
      Call ok = build({40, 3}, {51}, 0, 0, kU8, kU8, code, idx, 0, rng);
      expect_reference(ok, "long list");
    }
}

// Unsupported element types: the data type is tested first, with its code
// in the message; the index type only for supported data.
TEST(Gather, TypeMessages) {
  lt::Rng rng(18);
  for (const gref::TypeMessage &c : gref::type_messages("lurnn_gather_process", "gather")) {
    Call call = build({4, 5}, {2}, 0, 0, kI8, kI8, 0, {0, 1}, 0, rng);
    call.rec.in_fmt = c.in;
    call.rec.ind_fmt = c.ind;
    lt::Guarded<uint8_t> out(call.out_bytes);
    call.rec.out_addr = out.addr();
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_gather_process(&call.rec); }), c.text);
    EXPECT_EQ(rc, NN_ERR_UNSUPPORTED);
    EXPECT_TRUE(out.all_untouched());
  }
}

// 16-bit data, 16/32-bit indices and outputs at odd addresses with odd
// strides (a gap of 3 bytes after every row and plane): rows long enough for
// the vector re-format, index lists long enough for the vector scan, and
// single elements.
TEST(Gather, ElementsAtOddAddressesAndStrides) {
  const AxisCase cases[] = {
      {{2, 3, 4, 5}, {3}, 1, 1}, {{2, 3, 4, 5}, {3}, 3, 3}, {{3, 4, 5}, {2, 3}, 2, 2},
      {{6, 40}, {37}, 0, 0},     {{5, 6}, {37}, 1, 1},
  };
  lt::Rng rng(20);
  for (const AxisCase &ac : cases)
    for (const TypePair &tp : gref::type_pairs_of(2))
      for (int code = 2; code < 6; ++code) {
        const uint32_t extent = ac.data[size_t(ac.resolved)];
        const uint32_t k = ac.data.size() == 4 ? ac.ind.back() : count_of(ac.ind);
        Call c = build(ac.data, ac.ind, ac.axis, ac.resolved, tp.in, tp.out, code,
                       gref::random_indices(rng, k, extent, code), 3, rng);
        const gref::OddTensors odd(&c.rec, c.data.bytes, c.ind, 0);
        lt::Guarded<uint8_t> want(c.out_bytes);
        gref::gather(c.rec, want.data());
        EXPECT_TRUE(gref::odd_output_matches(c.out_bytes, want.data(), [&](uint8_t *out, bool vec) {
          c.rec.out_addr = reinterpret_cast<uint64_t>(out);
          return vec ? lurnn_gather_process(&c.rec) : lurnn::gather_run(&c.rec, false);
        })) << tp.name << " " << gref::index_name(code) << " rank " << ac.data.size() << " axis " << int(ac.axis);
      }
}

}  // namespace
