// OneHot against a plain model: each (N, C, H) index, scaled to a float and
// counted back from depth when negative, selects the on value in its run of
// depth output elements along the new dim; the rest of the run is off.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lurnn_test.h"
#include "reorder_ref.h"

namespace {

struct Call {
  uint32_t n, c, h;
  int e_idx, e_out;
  rt::Layout idx, out;
  lt::Guarded<uint8_t> idx_buf, out_buf;
  uint8_t values[4] = {};
  _NN_ONEHOT_PARM p{};

  // Output dims outermost first: the index dims with depth inserted at axis.
  static rt::Layout out_layout(uint32_t n, uint32_t c, uint32_t h, uint32_t axis, int32_t depth, int e) {
    uint32_t d[4] = {n, c, h, 0};
    const uint32_t dep = depth > 0 ? uint32_t(depth) : 1;
    for (int k = 3; k > int(axis & 3); --k) d[k] = d[k - 1];
    d[axis & 3] = dep;
    return rt::Layout::with_gaps(d[0], d[1], d[2], d[3], e, 3 * uint32_t(e));
  }

  Call(uint32_t n_, uint32_t c_, uint32_t h_, const _NN_FMT &fi, const _NN_FMT &fo, uint32_t axis, int32_t depth)
      : n(n_), c(c_), h(h_),
        e_idx(rt::width(fi) == 16 ? 2 : 1), e_out(rt::width(fo) == 16 ? 2 : 1),
        idx(rt::Layout::with_gaps(n_, c_, h_, 1, e_idx, 2 * uint32_t(e_idx))),
        out(out_layout(n_, c_, h_, axis, depth, e_out)),
        idx_buf(idx.bytes()), out_buf(out.bytes()) {
    p.in_addr = idx_buf.addr();
    p.out_addr = out_buf.addr();
    p.values_addr = reinterpret_cast<uint64_t>(values);
    lt::set_dims(p.in_dim, 7, h_, c_, n_);  // W is not read
    lt::put_strides(p.in_line_stride, p.in_ch_stride, p.in_batch_stride, idx);
    lt::put_strides(p.out_line_stride, p.out_ch_stride, p.out_batch_stride, out);
    p.in_fmt = fi;
    p.out_fmt = fo;
    p.values_fmt = fo;
    p.in_sf = lt::sf(1, 0);
    p.out_sf = lt::sf(7, 2);
    p.values_sf = lt::sf(3, -1);
    p.axis = axis;
    p.depth = depth;
  }
  uint8_t *index(uint32_t i, uint32_t j, uint32_t k) { return idx_buf.data() + idx.at(i, j, k, 0); }
};

// The operator written out from its description.
void reference(const _NN_ONEHOT_PARM &p, uint8_t *out) {
  const int e = rt::width(p.out_fmt) / 8, ei = rt::width(p.in_fmt) / 8;
  uint8_t pair[4] = {};
  const auto *values = reinterpret_cast<const uint8_t *>(p.values_addr);
  const int ev = rt::width(p.values_fmt) / 8;
  rt::reformat(values, pair, p.values_fmt, p.out_fmt);
  rt::reformat(values + ev, pair + e, p.values_fmt, p.out_fmt);
  const double s = p.in_sf.shift >= 0 ? double(p.in_sf.mult) / double(1 << p.in_sf.shift)
                                      : double(p.in_sf.mult) * double(1 << -p.in_sf.shift);
  const uint64_t OB = p.out_batch_stride, OC = p.out_ch_stride, OL = p.out_line_stride;
  for (uint32_t n = 0; n < p.in_dim[NN_DIM_N]; ++n)
    for (uint32_t c = 0; c < p.in_dim[NN_DIM_C]; ++c)
      for (uint32_t h = 0; h < p.in_dim[NN_DIM_H]; ++h) {
        const auto *ip = reinterpret_cast<const uint8_t *>(p.in_addr) + n * p.in_batch_stride +
                         c * p.in_ch_stride + h * p.in_line_stride;
        int64_t raw = rt::get(ip, ei);
        if (p.in_fmt.sign_bits) raw = ei == 1 ? int8_t(raw) : int16_t(raw);
        float f = float(double(raw) * std::ldexp(s, -p.in_fmt.frac_bits));
        if (f < 0) f += float(p.depth);
        const int64_t k = int64_t(std::trunc(f));
        for (int32_t d = 0; d < p.depth; ++d) {
          uint64_t at;
          switch (p.axis) {
            case 0: at = d * OB + n * OC + c * OL + h * uint64_t(e); break;
            case 1: at = n * OB + d * OC + c * OL + h * uint64_t(e); break;
            case 2: at = n * OB + c * OC + d * OL + h * uint64_t(e); break;
            default: at = n * OB + c * OC + h * OL + d * uint64_t(e); break;
          }
          std::memcpy(out + at, pair + (d == k ? e : 0), size_t(e));
        }
      }
}

void expect_matches(Call &t, const std::string &what) {
  lt::Guarded<uint8_t> expect(t.out_buf.size());
  reference(t.p, expect.data());
  ASSERT_EQ(lurnn_onehot_process(&t.p), NN_OK) << what;
  ASSERT_TRUE(t.out_buf.intact()) << what;
  for (size_t i = 0; i < t.out_buf.size(); ++i) ASSERT_EQ(t.out_buf[i], expect[i]) << what << " byte " << i;
  EXPECT_EQ(rt::gap_bytes_touched(t.out_buf, t.out), 0u) << what;
}

// Index values of every kind: in range, negative, fractional, out of range.
void fill_indices(Call &t, int32_t depth, lt::Rng &rng, bool is_signed, int frac) {
  for (uint32_t i = 0; i < t.n; ++i)
    for (uint32_t j = 0; j < t.c; ++j)
      for (uint32_t k = 0; k < t.h; ++k) {
        int64_t v = rng.range(-(depth + 2), depth + 2) * (int64_t(1) << frac) + rng.range(0, (1 << frac) - 1);
        if (!is_signed && v < 0) v = -v;
        rt::put(t.index(i, j, k), t.e_idx, uint32_t(v));
      }
}

TEST(OneHot, EveryAxisIndexTypeAndOutput) {
  lt::Rng rng(41);
  const struct {
    const char *what;
    _NN_FMT idx;
  } indices[] = {{"int8", lt::fmt(0, 7, 1)},   {"int8 frac 2", lt::fmt(2, 5, 1)},
                 {"uint8", lt::fmt(0, 8, 0)},  {"int16 frac 3", lt::fmt(3, 12, 1)},
                 {"uint16 frac 1", lt::fmt(1, 15, 0)}};
  const struct {
    const char *what;
    _NN_FMT out, values;
  } outputs[] = {{"int8", lt::fmt(2, 5, 1), lt::fmt(2, 5, 1)},
                 {"uint16 from uint8 values", lt::fmt(6, 10, 0), lt::fmt(1, 7, 0)},
                 {"int16 from int16 values", lt::fmt(1, 14, 1), lt::fmt(3, 12, 1)},
                 {"int8 from int16 values", lt::fmt(0, 7, 1), lt::fmt(4, 11, 1)}};
  for (uint32_t axis = 0; axis < 4; ++axis)
    for (const auto &ix : indices)
      for (const auto &o : outputs)
        for (int32_t depth : {1, 5}) {
          Call t(2, 3, 4, ix.idx, o.out, axis, depth);
          t.p.values_fmt = o.values;
          const int ev = rt::width(o.values) / 8;
          rt::put(t.values, ev, ev == 1 ? 0x81u : 0x8123u);  // off
          rt::put(t.values + ev, ev, ev == 1 ? 0x3Fu : 0x1F40u);  // on
          fill_indices(t, depth, rng, ix.idx.sign_bits != 0, ix.idx.frac_bits);
          expect_matches(t, "axis " + std::to_string(axis) + " " + ix.what + " to " + o.what + " depth " +
                                std::to_string(depth));
        }
}

// Runs along W of lengths around the vector fill blocks, the on value at
// the front, the back and in between.
TEST(OneHot, DenseRunsAroundVectorBlocks) {
  lt::Rng rng(42);
  for (const _NN_FMT &fo : {lt::fmt(0, 7, 1), lt::fmt(0, 15, 1)})
    for (int32_t depth = 1; depth <= 35; ++depth) {
      Call t(1, 1, 3, lt::fmt(0, 15, 1), fo, 3, depth);
      rt::put(t.values, t.e_out, 0x5A5Au & 0xFFFFu);
      rt::put(t.values + t.e_out, t.e_out, 0x0102u);
      rt::put(t.index(0, 0, 0), 2, 0);
      rt::put(t.index(0, 0, 1), 2, uint32_t(depth - 1));
      rt::put(t.index(0, 0, 2), 2, uint32_t(rng.range(0, depth - 1)));
      expect_matches(t, "depth " + std::to_string(depth));
    }
  Call t(1, 1, 2, lt::fmt(0, 15, 1), lt::fmt(0, 15, 1), 3, 65535);  // the longest run served
  rt::put(t.values + 2, 2, 7);
  rt::put(t.index(0, 0, 0), 2, 65534);
  rt::put(t.index(0, 0, 1), 2, 0xFFFF);  // -1 counts back to 65534 as well
  expect_matches(t, "depth 65535");
}

// The worked cases: indices, depth, and the on position they give.
TEST(OneHot, HandWorkedIndices) {
  struct Case {
    const char *what;
    _NN_FMT idx;
    int32_t raw, depth;
    int hot;  // -1: every position off
  } cases[] = {
      {"index 0", lt::fmt(0, 7, 1), 0, 3, 0},
      {"index 2", lt::fmt(0, 7, 1), 2, 3, 2},
      {"index -1, depth 4", lt::fmt(0, 7, 1), -1, 4, 3},
      {"index -5, depth 4", lt::fmt(0, 7, 1), -5, 4, -1},
      {"index 4, depth 4", lt::fmt(0, 7, 1), 4, 4, -1},
      {"2.5", lt::fmt(1, 6, 1), 5, 4, 2},
      {"-0.5, depth 4", lt::fmt(1, 6, 1), -1, 4, 3},
      {"-4 with depth 4 counts back to 0", lt::fmt(0, 7, 1), -4, 4, 0},
      {"uint8 255 is not negative", lt::fmt(0, 8, 0), 255, 4, -1},
      {"1.75 scaled by 2: 3.5", lt::fmt(2, 5, 1), 7, 5, 3},
  };
  for (const Case &c : cases) {
    int8_t idx = int8_t(c.raw);
    int8_t out[8];
    std::memset(out, 0x77, sizeof out);
    const int8_t values[2] = {0, 1};
    _NN_ONEHOT_PARM p{};
    p.in_addr = reinterpret_cast<uint64_t>(&idx);
    p.out_addr = reinterpret_cast<uint64_t>(out);
    p.values_addr = reinterpret_cast<uint64_t>(values);
    p.in_dim[NN_DIM_N] = p.in_dim[NN_DIM_C] = p.in_dim[NN_DIM_H] = 1;
    p.in_fmt = c.idx;
    p.out_fmt = p.values_fmt = lt::fmt(0, 7, 1);
    p.in_sf = std::string(c.what).find("scaled") != std::string::npos ? lt::sf(1, -1) : lt::sf(1, 0);
    p.axis = 3;
    p.depth = c.depth;
    ASSERT_EQ(lurnn_onehot_process(&p), NN_OK) << c.what;
    for (int d = 0; d < c.depth; ++d) EXPECT_EQ(out[d], d == c.hot ? 1 : 0) << c.what << " position " << d;
    for (int d = c.depth; d < 8; ++d) EXPECT_EQ(out[d], 0x77) << c.what;
  }
}

// 8-bit values widened once into a 16-bit output, shifted by the frac_bits
// difference: off -3 and on 5 with frac 1 become -12 and 20 with frac 3.
TEST(OneHot, ValuesReformattedIntoTheOutput) {
  const int8_t idx[3] = {0, 2, 1}, values[2] = {-3, 5};
  int16_t out[9] = {};
  _NN_ONEHOT_PARM p{};
  p.in_addr = reinterpret_cast<uint64_t>(idx);
  p.out_addr = reinterpret_cast<uint64_t>(out);
  p.values_addr = reinterpret_cast<uint64_t>(values);
  p.in_dim[NN_DIM_N] = p.in_dim[NN_DIM_C] = 1;
  p.in_dim[NN_DIM_H] = 3;
  p.in_line_stride = 1;
  p.out_line_stride = 6;
  p.in_fmt = lt::fmt(0, 7, 1);
  p.values_fmt = lt::fmt(1, 6, 1);
  p.out_fmt = lt::fmt(3, 12, 1);
  p.in_sf = lt::sf(1, 0);
  p.axis = 3;
  p.depth = 3;
  ASSERT_EQ(lurnn_onehot_process(&p), NN_OK);
  const int16_t want[9] = {20, -12, -12, -12, -12, 20, -12, 20, -12};
  EXPECT_EQ(std::memcmp(out, want, sizeof want), 0);
}

// Refused records: the two printed checks, then the silent ones.
TEST(OneHot, RefusedRecordsWriteNothing) {
  struct Case {
    const char *what;
    _NN_FMT idx, out, values;
    uint32_t axis;
    int32_t depth;
    uint32_t n;
    std::string message;
  } cases[] = {
      {"32-bit output", lt::fmt(0, 7, 1), lt::fmt(0, 31, 1), lt::fmt(0, 7, 1), 3, 4, 2, "not supported output type = 4\n"},
      {"12-bit output", lt::fmt(0, 7, 1), lt::fmt(0, 12, 0), lt::fmt(0, 7, 1), 3, 4, 2, "not supported output type = -1\n"},
      {"32-bit output, axis 7", lt::fmt(0, 7, 1), lt::fmt(0, 32, 0), lt::fmt(0, 7, 1), 7, 4, 2, "not supported output type = 4\n"},
      {"axis 7", lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 7, 4, 2, "not supported axis = 7\n"},
      {"axis 2^32 - 1", lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 0xFFFFFFFFu, 4, 2, "not supported axis = -1\n"},
      {"axis 4, empty tensor", lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 4, 4, 0, "not supported axis = 4\n"},
      {"32-bit indices", lt::fmt(0, 31, 1), lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 3, 4, 2, ""},
      {"index sign_bits 2", lt::fmt(0, 6, 2), lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 3, 4, 2, ""},
      {"12-bit indices", lt::fmt(0, 12, 0), lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 3, 4, 2, ""},
      {"32-bit values", lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), lt::fmt(0, 31, 1), 3, 4, 2, ""},
      {"depth 65536", lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 3, 65536, 2, ""},
      {"depth 65536, empty tensor", lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 0, 65536, 0, ""},
  };
  for (const Case &c : cases) {
    Call t(c.n, 2, 3, lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 3, 4);
    t.p.in_fmt = c.idx;
    t.p.out_fmt = c.out;
    t.p.values_fmt = c.values;
    t.p.axis = c.axis;
    t.p.depth = c.depth;
    rt::expect_no_write(lurnn_onehot_process, &t.p, NN_ERR_UNSUPPORTED, c.message, {&t.out_buf}, c.what);
  }
}

TEST(OneHot, EmptyRequestsReturnZeroAndWriteNothing) {
  struct Case {
    uint32_t n, c, h;
    int32_t depth;
  } cases[] = {{0, 2, 3, 4}, {2, 0, 3, 4}, {2, 2, 0, 4}, {2, 2, 3, 0}, {2, 2, 3, -3}};
  for (const Case &c : cases) {
    Call t(c.n, c.c, c.h, lt::fmt(0, 7, 1), lt::fmt(0, 15, 1), 1, c.depth);
    t.p.values_fmt = lt::fmt(0, 7, 1);
    const std::string what = std::to_string(c.n) + "," + std::to_string(c.c) + "," + std::to_string(c.h) +
                             " depth " + std::to_string(c.depth);
    rt::expect_no_write(lurnn_onehot_process, &t.p, NN_OK, "", {&t.out_buf}, what);
  }
}

// The documented OneHot examples (indices within -depth to depth - 1, where
// counting back from depth is the same as taking the index modulo depth).
TEST(OneHot, OnnxOneHotExamples) {
  struct Case {
    const char *what;
    std::vector<int8_t> idx;
    uint32_t n, c, axis;
    int32_t depth;
    int8_t off, on;
  } cases[] = {
      {"without axis", {0, 7, 8}, 3, 1, 3, 12, 2, 5},
      {"with axis 1", {1, 9, 2, 4}, 2, 2, 1, 10, 1, 3},
      {"negative indices", {0, -7, -8}, 3, 1, 1, 10, 1, 3},
  };
  for (const Case &c : cases) {
    const size_t count = c.idx.size() * size_t(c.depth);
    std::vector<int8_t> out(count, 0x55);
    const int8_t values[2] = {c.off, c.on};
    _NN_ONEHOT_PARM p{};
    p.in_addr = reinterpret_cast<uint64_t>(c.idx.data());
    p.out_addr = reinterpret_cast<uint64_t>(out.data());
    p.values_addr = reinterpret_cast<uint64_t>(values);
    p.in_dim[NN_DIM_N] = uint16_t(c.n);
    p.in_dim[NN_DIM_C] = uint16_t(c.c);
    p.in_dim[NN_DIM_H] = 1;
    p.in_line_stride = 1;
    p.in_ch_stride = 1;
    p.in_batch_stride = c.c;
    // Dense output, N outermost: (n, depth, c) for axis 1, (n, 1, 1, depth) for axis 3.
    p.out_line_stride = 1;
    p.out_ch_stride = c.axis == 1 ? c.c : uint32_t(c.depth);
    p.out_batch_stride = uint32_t(c.depth) * c.c;
    p.in_fmt = p.out_fmt = p.values_fmt = lt::fmt(0, 7, 1);
    p.in_sf = lt::sf(1, 0);
    p.axis = c.axis;
    p.depth = c.depth;
    ASSERT_EQ(lurnn_onehot_process(&p), NN_OK) << c.what;
    for (uint32_t i = 0; i < c.n; ++i)
      for (int32_t d = 0; d < c.depth; ++d)
        for (uint32_t j = 0; j < c.c; ++j) {
          const int hot = (c.idx[i * c.c + j] + c.depth) % c.depth;
          const size_t at = c.axis == 1 ? (i * uint32_t(c.depth) + uint32_t(d)) * c.c + j
                                        : (i * c.c + j) * uint32_t(c.depth) + uint32_t(d);
          EXPECT_EQ(out[at], d == hot ? c.on : c.off) << c.what << " " << i << "," << d << "," << j;
        }
  }
}

}  // namespace
