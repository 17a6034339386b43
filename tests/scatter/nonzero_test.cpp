// NonZero: the coordinate matrix against a plain reference walk, the worked
// and documented examples, the padding columns, the stored widths and the
// three messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lurnn_test.h"

namespace {

const _NN_FMT kFmt[4] = {lt::fmt(7, 0, 1), lt::fmt(8, 0, 0), lt::fmt(15, 0, 1), lt::fmt(0, 16, 0)};
const char *const kTypeName[4] = {"int8", "uint8", "int16", "uint16"};
size_t elem_size(int t) { return t >= NN_ELEM_INT16 ? 2 : 1; }

// A NonZero call: the walked dims outermost first (N, C, H, W) and byte steps.
struct Layout {
  int rank;
  uint32_t dim[4];
  uint32_t in_step[3];  // batch, channel, line
  uint32_t col_stride, row_stride;
};

_NN_NONZERO_PARM record(const Layout &l, int in_t, int out_t, uint32_t pad, uint64_t in, uint64_t out) {
  _NN_NONZERO_PARM p;
  std::memset(&p, 0x5A, sizeof p);  // fields NonZero does not read hold junk
  p.in_addr = in;
  p.out_addr = out;
  p.in_dim[NN_DIM_N] = uint16_t(l.dim[0]);
  p.in_dim[NN_DIM_C] = uint16_t(l.dim[1]);
  p.in_dim[NN_DIM_H] = uint16_t(l.dim[2]);
  p.in_dim[NN_DIM_W] = uint16_t(l.dim[3]);
  p.in_batch_stride = l.in_step[0];
  p.in_ch_stride = l.in_step[1];
  p.in_line_stride = l.in_step[2];
  p.out_col_stride = l.col_stride;
  p.out_row_stride = l.row_stride;
  p.in_fmt = kFmt[in_t];
  p.out_fmt = kFmt[out_t];
  p.in_dim_num = uint32_t(l.rank);
  p.nonzero_pad = pad;
  return p;
}

// The walk as written: every walked index tuple in row-major order; a
// non-zero element's coordinates go to the next front column, with padding
// a zero element's dims go to the next column from the back.
void reference(const Layout &l, int in_t, int out_t, bool pad, const uint8_t *in, uint8_t *out) {
  const int r = l.rank;
  const size_t ie = elem_size(in_t), oe = elem_size(out_t);
  const uint32_t step[4] = {l.in_step[0], l.in_step[1], l.in_step[2], uint32_t(ie)};
  uint32_t total = 1;
  for (int k = 0; k < r; ++k) total *= l.dim[k];
  if (l.dim[0] == 0 || total == 0) return;
  uint32_t count = 0, back = total - 1;
  auto put = [&](uint32_t col, int k, uint32_t v) {
    uint8_t *q = out + uint32_t(col * l.col_stride) + uint64_t(k) * l.row_stride;
    q[0] = uint8_t(v);
    if (oe == 2) q[1] = uint8_t(v >> 8);
  };
  std::vector<uint32_t> idx(r, 0);
  for (uint32_t n = 0; n < total; ++n) {
    const uint8_t *e = in;
    for (int k = 0; k < r; ++k) e += uint32_t(idx[k] * step[k]);
    const bool nz = e[0] != 0 || (ie == 2 && e[1] != 0);
    if (nz) {
      for (int k = 0; k < r; ++k) put(count, k, idx[k]);
      ++count;
    } else if (pad) {
      for (int k = 0; k < r; ++k) put(back, k, l.dim[k]);
      --back;
    }
    for (int k = r - 1; k >= 0; --k) {
      if (++idx[k] < l.dim[k]) break;
      idx[k] = 0;
    }
  }
}

// Input bytes a layout addresses, and output bytes its columns and rows span.
size_t in_span(const Layout &l, size_t ie) {
  size_t end = 0;
  const uint32_t step[4] = {l.in_step[0], l.in_step[1], l.in_step[2], uint32_t(ie)};
  for (int k = 0; k < l.rank; ++k) end += size_t(l.dim[k] ? l.dim[k] - 1 : 0) * step[k];
  return end + ie;
}
size_t out_span(const Layout &l, size_t oe) {
  size_t total = 1;
  for (int k = 0; k < l.rank; ++k) total *= l.dim[k];
  return (total ? total - 1 : 0) * l.col_stride + size_t(l.rank - 1) * l.row_stride + oe;
}

// Layouts with gaps: input steps larger than dense, and the two output
// orders (rows of P elements, or tuples one after the other) with a gap.
Layout layout(int rank, std::vector<uint32_t> dims, size_t ie, size_t oe, bool tuples_first) {
  Layout l{};
  l.rank = rank;
  const uint32_t junk[4] = {3, 0, 2, 0};  // dims outside the rank are never read
  for (int k = 0; k < 4; ++k) l.dim[k] = k < rank ? dims[k] : junk[k];
  const uint32_t w = rank == 4 ? l.dim[3] : 1;
  l.in_step[2] = uint32_t(w * ie + (rank == 4 ? 3 : ie + 1));
  l.in_step[1] = l.in_step[2] * (rank >= 3 ? l.dim[2] : 1) + 5;
  l.in_step[0] = l.in_step[1] * (rank >= 2 ? l.dim[1] : 1) + 7;
  if (rank < 3) l.in_step[2] = 0xDEAD;  // not read below rank 3
  uint32_t total = 1;
  for (int k = 0; k < rank; ++k) total *= l.dim[k];
  if (tuples_first) {
    l.row_stride = uint32_t(oe);
    l.col_stride = uint32_t(rank * oe + oe);
  } else {
    l.col_stride = uint32_t(oe);
    l.row_stride = uint32_t(total * oe + 2 * oe);
  }
  return l;
}

enum class Fill { Zero, One, All, Quarter };

struct Shape {
  int rank;
  std::vector<uint32_t> dims;
};

// Every type pair, rank, padding flag and density against the reference;
// rank-4 widths around the groups of 8 bytes.
TEST(NonZero, MatchesReferenceForEveryTypePairRankAndFill) {
  const Shape shapes[] = {{1, {1}},          {1, {5}},          {1, {300}},         {2, {2, 3}},
                          {2, {1, 9}},       {3, {2, 2, 3}},    {3, {3, 1, 5}},     {4, {1, 1, 1, 1}},
                          {4, {1, 2, 2, 3}}, {4, {2, 1, 2, 4}}, {4, {1, 2, 1, 5}},  {4, {1, 1, 2, 7}},
                          {4, {1, 2, 2, 8}}, {4, {1, 1, 3, 9}}, {4, {1, 1, 2, 16}}, {4, {1, 2, 1, 17}},
                          {4, {1, 1, 1, 33}}};
  const Fill fills[] = {Fill::Zero, Fill::One, Fill::All, Fill::Quarter};
  lt::Rng rng(7);
  for (int in_t = 0; in_t < 4; ++in_t) {
    for (int out_t = 0; out_t < 4; ++out_t) {
      for (const Shape &s : shapes) {
        for (Fill f : fills) {
          for (int pad = 0; pad < 2; ++pad) {
            const size_t ie = elem_size(in_t), oe = elem_size(out_t);
            const Layout l = layout(s.rank, s.dims, ie, oe, (in_t + out_t + pad) % 2 == 0);
            // Gaps hold non-zero junk, which must not count.
            lt::Guarded<uint8_t> in(in_span(l, ie));
            std::vector<uint8_t *> elems;
            std::vector<uint32_t> idx(s.rank, 0);
            uint32_t total = 1;
            for (int k = 0; k < s.rank; ++k) total *= l.dim[k];
            for (uint32_t n = 0; n < total; ++n) {
              size_t off = 0;
              for (int k = 0; k < s.rank; ++k) off += size_t(idx[k]) * (k == 3 ? ie : l.in_step[k]);
              elems.push_back(in.data() + off);
              for (int k = s.rank - 1; k >= 0; --k) {
                if (++idx[k] < l.dim[k]) break;
                idx[k] = 0;
              }
            }
            const size_t one = size_t(rng.range(0, total - 1));
            for (size_t e = 0; e < elems.size(); ++e) {
              bool nz = f == Fill::All || (f == Fill::One && e == one) || (f == Fill::Quarter && rng.range(0, 3) == 0);
              uint8_t lo = 0, hi = 0;
              if (nz) {
                // 16-bit elements sometimes carry their set bits in the high byte only.
                if (ie == 2 && rng.range(0, 1)) hi = uint8_t(rng.range(1, 255));
                else lo = uint8_t(rng.range(1, 255));
              }
              elems[e][0] = lo;
              if (ie == 2) elems[e][1] = hi;
            }
            lt::Guarded<uint8_t> out(out_span(l, oe)), want(out_span(l, oe));
            reference(l, in_t, out_t, pad, in.data(), want.data());
            _NN_NONZERO_PARM p = record(l, in_t, out_t, pad ? 0x100u : 0u, in.addr(), out.addr());
            const std::vector<uint8_t> in_before(in.data(), in.data() + in.size());
            ASSERT_EQ(lurnn_nonzero_process(&p), NN_OK);
            const std::string what = std::string(kTypeName[in_t]) + " to " + kTypeName[out_t] + " rank " +
                                     std::to_string(s.rank) + " last dim " + std::to_string(s.dims.back()) +
                                     " fill " + std::to_string(int(f)) + " pad " + std::to_string(pad);
            ASSERT_TRUE(std::equal(out.data(), out.data() + out.size(), want.data())) << what;
            ASSERT_TRUE(out.intact()) << what;
            ASSERT_TRUE(std::equal(in_before.begin(), in_before.end(), in.data())) << what;
          }
        }
      }
    }
  }
}

// Rank 4, uint8, elements 0 1 0 2 3 0 0 0 5 6 0 7 over N 1, C 2, H 2, W 3,
// rows of 16 bytes: the six tuples, then (with padding) six columns (1 2 2 3).
TEST(NonZero, WorkedExampleWithAndWithoutPadding) {
  const uint8_t elems[12] = {0, 1, 0, 2, 3, 0, 0, 0, 5, 6, 0, 7};
  const uint8_t rows[4][6] = {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 1}, {0, 1, 1, 0, 1, 1}, {1, 0, 1, 2, 0, 2}};
  for (uint32_t pad : {0u, 1u}) {
    Layout l{4, {1, 2, 2, 3}, {12, 6, 3}, 1, 16};
    lt::Guarded<uint8_t> in(12), out(64);
    std::memcpy(in.data(), elems, 12);
    _NN_NONZERO_PARM p = record(l, NN_ELEM_UINT8, NN_ELEM_UINT8, pad, in.addr(), out.addr());
    ASSERT_EQ(lurnn_nonzero_process(&p), NN_OK);
    const uint8_t dims[4] = {1, 2, 2, 3};
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 16; ++j) {
        const uint8_t got = out[size_t(k) * 16 + j];
        if (j < 6) EXPECT_EQ(got, rows[k][j]) << "row " << k << " column " << j;
        else if (j < 12 && pad) EXPECT_EQ(got, dims[k]) << "row " << k << " column " << j;
        else EXPECT_EQ(got, lt::kPoison) << "row " << k << " column " << j;
      }
    }
    EXPECT_TRUE(out.intact());
  }
}

// [[1, 0], [1, 1]] gives the rows [0, 1, 1] and [0, 0, 1] (int16 output,
// rows of three elements one after the other).
TEST(NonZero, DocumentedTwoByTwoExample) {
  const int8_t elems[4] = {1, 0, 1, 1};
  Layout l{2, {2, 2, 0, 0}, {2, 1, 0}, 2, 6};
  lt::Guarded<int8_t> in(4);
  lt::Guarded<int16_t> out(6);
  std::memcpy(in.data(), elems, 4);
  _NN_NONZERO_PARM p = record(l, NN_ELEM_INT8, NN_ELEM_INT16, 0, in.addr(), out.addr());
  ASSERT_EQ(lurnn_nonzero_process(&p), NN_OK);
  const int16_t want[6] = {0, 1, 1, 0, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
  EXPECT_TRUE(out.intact());
}

// Coordinates and dims keep only the output's low bits: coordinate 300 is 44
// in 8 bits; int8 shows 200 as -56; a padding dim of 301 is 45.
TEST(NonZero, StoresTheLowBitsOfCoordinatesAndDims) {
  for (int out_t : {NN_ELEM_INT8, NN_ELEM_UINT8, NN_ELEM_INT16}) {
    Layout l{1, {301, 0, 0, 0}, {1, 0, 0}, uint32_t(elem_size(out_t)), 0};
    lt::Guarded<uint8_t> in(301);
    std::memset(in.data(), 0, 301);
    in[200] = 1;
    in[300] = 1;
    const size_t oe = elem_size(out_t);
    lt::Guarded<uint8_t> out(301 * oe);
    _NN_NONZERO_PARM p = record(l, NN_ELEM_UINT8, out_t, 1, in.addr(), out.addr());
    ASSERT_EQ(lurnn_nonzero_process(&p), NN_OK);
    auto at = [&](size_t col) {
      return oe == 1 ? int32_t(out[col]) : int32_t(uint16_t(out[2 * col] | out[2 * col + 1] << 8));
    };
    EXPECT_EQ(at(0), 200);
    EXPECT_EQ(at(1), oe == 1 ? 44 : 300);
    EXPECT_EQ(at(2), oe == 1 ? 45 : 301);
    EXPECT_EQ(at(300), oe == 1 ? 45 : 301);
    if (out_t == NN_ELEM_INT8) {
      EXPECT_EQ(int8_t(out[0]), -56);
    }
    EXPECT_TRUE(out.intact());
  }
}

// With every column at the same place, the values written last remain: the
// tuple of the last non-zero element, or the padding of a later zero.
TEST(NonZero, OverlappingColumnsKeepTheLastWrite) {
  const uint8_t elems[4] = {5, 6, 0, 0};
  for (uint32_t pad : {0u, 1u}) {
    Layout l{2, {2, 2, 0, 0}, {2, 1, 0}, 0, 1};
    lt::Guarded<uint8_t> in(4), out(2);
    std::memcpy(in.data(), elems, 4);
    _NN_NONZERO_PARM p = record(l, NN_ELEM_UINT8, NN_ELEM_UINT8, pad, in.addr(), out.addr());
    ASSERT_EQ(lurnn_nonzero_process(&p), NN_OK);
    EXPECT_EQ(out[0], pad ? 2 : 0);
    EXPECT_EQ(out[1], pad ? 2 : 1);
    EXPECT_TRUE(out.intact());
  }
}

// A zero N returns before reading (the input address is not even valid); a
// zero inside the walked dims writes nothing; zero dims outside the rank are
// ignored.
TEST(NonZero, EmptyWalksWriteNothing) {
  lt::Guarded<uint8_t> out(64);
  Layout none{3, {0, 4, 4, 0}, {16, 4, 1}, 1, 16};
  _NN_NONZERO_PARM p = record(none, NN_ELEM_INT8, NN_ELEM_INT8, 1, 0x10, out.addr());
  EXPECT_EQ(lurnn_nonzero_process(&p), NN_OK);
  lt::Guarded<uint8_t> in(16);
  std::memset(in.data(), 1, 16);
  Layout inner{4, {1, 2, 0, 3}, {16, 8, 3}, 1, 16};
  p = record(inner, NN_ELEM_INT8, NN_ELEM_INT8, 1, in.addr(), out.addr());
  EXPECT_EQ(lurnn_nonzero_process(&p), NN_OK);
  EXPECT_TRUE(out.all_untouched());
  EXPECT_TRUE(out.intact());
  Layout outside{2, {2, 2, 0, 0}, {2, 1, 0}, 1, 4};
  p = record(outside, NN_ELEM_INT8, NN_ELEM_INT8, 0, in.addr(), out.addr());
  EXPECT_EQ(lurnn_nonzero_process(&p), NN_OK);
  const uint8_t want[8] = {0, 0, 1, 1, 0, 1, 0, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[size_t(i / 4) * 4 + i % 4], want[i]) << i;
}

// The messages, in the order the checks run: below rank 4 the output type is
// checked first, at rank 4 the input type; the rank only with both served.
TEST(NonZero, UnsupportedTypesAndRanks) {
  const _NN_FMT f32 = lt::fmt(0, 31, 1), bad = lt::fmt(3, 3, 0), i8 = lt::fmt(7, 0, 1);
  struct {
    uint32_t rank;
    _NN_FMT in, out;
    const char *text;
  } cases[] = {
      {0, i8, i8, "lurnn_nonzero_process: not supported the number of input dimension = 0\n"},
      {5, i8, i8, "lurnn_nonzero_process: not supported the number of input dimension = 5\n"},
      {0xFFFFFFFFu, i8, i8, "lurnn_nonzero_process: not supported the number of input dimension = -1\n"},
      {0, i8, f32, "lurnn_nonzero_process: not supported output type = 4\n"},
      {2, bad, bad, "lurnn_nonzero_process: not supported output type = -1\n"},
      {3, f32, i8, "lurnn_nonzero_process: not supported input type = 4\n"},
      {5, bad, i8, "lurnn_nonzero_process: not supported input type = -1\n"},
      {4, f32, bad, "lurnn_nonzero_process: not supported input type = 4\n"},
      {4, i8, bad, "lurnn_nonzero_process: not supported output type = -1\n"},
  };
  for (const auto &c : cases) {
    lt::Guarded<uint8_t> in(8), out(64);
    std::memset(in.data(), 1, 8);
    Layout l{4, {1, 1, 2, 4}, {8, 8, 4}, 1, 16};
    _NN_NONZERO_PARM p = record(l, 0, 0, 1, in.addr(), out.addr());
    p.in_dim_num = c.rank;
    p.in_fmt = c.in;
    p.out_fmt = c.out;
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_nonzero_process(&p); }), c.text);
    EXPECT_EQ(rc, NN_ERR_UNSUPPORTED);
    EXPECT_TRUE(out.all_untouched());
    EXPECT_TRUE(out.intact());
  }
}

// 16-bit elements at odd addresses and odd strides, in and out, at rank 4
// (H 2, W 3) and rank 3 (H 6, stepping by the line stride): elements whose
// low byte is 0 count, the matrix lands at its byte strides and every other
// output byte stays as it was. Buffers are exactly sized, one byte past an
// aligned start.
TEST(NonZero, SixteenBitElementsAtOddAddresses) {
  const uint16_t vals[6] = {0, 5, 0, 0x100, 0, 3};  // walked order
  for (int rank : {4, 3}) {
    const uint32_t line = rank == 4 ? 7 : 3;
    const Layout l{rank, {1, 1, rank == 4 ? 2u : 6u, rank == 4 ? 3u : 1u}, {64, 64, line}, 3, 13};
    const size_t in_bytes = rank == 4 ? line + 6 : 5 * line + 2;
    std::vector<uint8_t> in_buf(1 + in_bytes, 0);
    uint8_t *in = in_buf.data() + 1;
    for (int i = 0; i < 6; ++i) {
      const size_t at = rank == 4 ? size_t(i / 3) * line + size_t(i % 3) * 2 : size_t(i) * line;
      in[at] = uint8_t(vals[i]);
      in[at + 1] = uint8_t(vals[i] >> 8);
    }
    // rank rows of 13 bytes; three columns of 3 bytes are written.
    const size_t out_bytes = size_t(rank - 1) * 13 + 2 * 3 + 2;
    std::vector<uint8_t> out_buf(1 + out_bytes, lt::kPoison);
    uint8_t *out = out_buf.data() + 1;
    _NN_NONZERO_PARM p = record(l, NN_ELEM_INT16, NN_ELEM_UINT16, 0, reinterpret_cast<uint64_t>(in),
                                reinterpret_cast<uint64_t>(out));
    ASSERT_EQ(lurnn_nonzero_process(&p), NN_OK) << rank;
    // Hand-worked: the non-zero elements are walked numbers 1, 3 and 5.
    const uint32_t w4[3][4] = {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 1, 2}};
    const uint32_t h3[3][3] = {{0, 0, 1}, {0, 0, 3}, {0, 0, 5}};
    std::vector<uint8_t> want(out_bytes, lt::kPoison);
    for (int col = 0; col < 3; ++col)
      for (int row = 0; row < rank; ++row) {
        const uint32_t v = rank == 4 ? w4[col][row] : h3[col][row];
        want[size_t(col) * 3 + size_t(row) * 13] = uint8_t(v);
        want[size_t(col) * 3 + size_t(row) * 13 + 1] = uint8_t(v >> 8);
      }
    EXPECT_TRUE(std::equal(want.begin(), want.end(), out)) << rank;
    EXPECT_EQ(out_buf[0], lt::kPoison);
  }
}

}  // namespace
