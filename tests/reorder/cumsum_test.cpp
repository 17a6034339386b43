// CumSum against a plain model: the input converted to float32 by the
// converter its format names, inclusive sums along the axis added in order
// of increasing index, the sums converted into the output's format (or left
// as float32 for an output neither 8 nor 16 bits wide).
#include <gtest/gtest.h>

#include <string>

#include "lurnn_test.h"
#include "reorder/cumsum.h"
#include "reorder_ref.h"

namespace {

int elem_bytes(const _NN_FMT &f) {
  const int w = uint8_t(f.frac_bits + f.int_bits + f.sign_bits);
  return w == 8 ? 1 : w == 16 ? 2 : 4;
}

float scale(const _NN_SF &s) {
  return s.shift >= 0 ? float(s.mult) / float(1 << s.shift) : float(1 << -s.shift) * float(s.mult);
}

struct Call {
  uint32_t dim[4];  // N, C, H, W
  size_t total;
  lt::Guarded<uint8_t> in, out;
  lt::Guarded<float> work;
  _NN_CUMSUM_PARM p{};

  Call(const uint32_t d[4], const _NN_FMT &fi, const _NN_FMT &fo, int32_t axis)
      : dim{d[0], d[1], d[2], d[3]},
        total(size_t(d[0]) * d[1] * d[2] * d[3]),
        in(total * size_t(elem_bytes(fi))),
        out(total * size_t(elem_bytes(fo))),
        work(2 * total) {
    p.in_addr = in.addr();
    p.out_addr = out.addr();
    p.work_addr = work.addr();
    p.in_dim[NN_DIM_N] = uint16_t(d[0]);
    p.in_dim[NN_DIM_C] = uint16_t(d[1]);
    p.in_dim[NN_DIM_H] = uint16_t(d[2]);
    p.in_dim[NN_DIM_W] = uint16_t(d[3]);
    p.in_fmt = fi;
    p.out_fmt = fo;
    p.in_sf = lt::sf(3, 2);
    p.out_sf = lt::sf(5, -1);
    p.axis = axis;
  }
};

// The model: conversion by the converter the input format names, the sums
// slice after slice, the output conversion the output format names.
std::vector<uint8_t> reference(const _NN_CUMSUM_PARM &p, int axis) {
  const uint32_t N = p.in_dim[NN_DIM_N], C = p.in_dim[NN_DIM_C], H = p.in_dim[NN_DIM_H], W = p.in_dim[NN_DIM_W];
  const int32_t t = int32_t(N * C * H * W);
  std::vector<float> a(static_cast<size_t>(t)), b(static_cast<size_t>(t));
  const void *in = reinterpret_cast<const void *>(p.in_addr);
  const _NN_FMT &fi = p.in_fmt, &fo = p.out_fmt;
  const float si = scale(p.in_sf), so = scale(p.out_sf);
  switch (elem_bytes(fi) * 2 + fi.sign_bits) {
    case 2: uint8tofloat_1d_neon(static_cast<const uint8_t *>(in), a.data(), t, fi.frac_bits, 0, si); break;
    case 3: int8tofloat_1d_neon(static_cast<const int8_t *>(in), a.data(), t, fi.frac_bits, 0, si); break;
    case 4: uint16tofloat_1d_neon(static_cast<const uint16_t *>(in), a.data(), t, fi.frac_bits, 0, si); break;
    case 5: int16tofloat_1d_neon(static_cast<const int16_t *>(in), a.data(), t, fi.frac_bits, 0, si); break;
    default: std::memcpy(a.data(), in, size_t(t) * 4); break;
  }
  const uint32_t dims[4] = {N, C, H, W};
  uint32_t step = 1;
  for (int k = 3; k > axis; --k) step *= dims[k];
  for (int32_t i = 0; i < t; ++i) {
    const uint32_t along = (uint32_t(i) / step) % dims[axis];
    b[size_t(i)] = along == 0 ? a[size_t(i)] : b[size_t(i) - step] + a[size_t(i)];
  }
  std::vector<uint8_t> out(static_cast<size_t>(t) * size_t(elem_bytes(fo)));
  switch (elem_bytes(fo) * 2 + fo.sign_bits) {
    case 2: floattouint8_1d_neon(b.data(), out.data(), t, fo.frac_bits, 0, so); break;
    case 3: floattoint8_1d_neon(b.data(), reinterpret_cast<int8_t *>(out.data()), t, fo.frac_bits, 0, so); break;
    case 4: floattouint16_1d_neon(b.data(), reinterpret_cast<uint16_t *>(out.data()), t, fo.frac_bits, 0, so); break;
    case 5: floattoint16_1d_neon(b.data(), reinterpret_cast<int16_t *>(out.data()), t, fo.frac_bits, 0, so); break;
    default: std::memcpy(out.data(), b.data(), size_t(t) * 4); break;
  }
  return out;
}

void fill(Call &c, lt::Rng &rng) {
  if (elem_bytes(c.p.in_fmt) == 4) {
    float *f = reinterpret_cast<float *>(c.in.data());
    for (size_t i = 0; i < c.total; ++i) f[i] = rng.uniform(-100.0f, 100.0f);
  } else {
    rt::randomize(c.in.data(), c.in.size(), rng);
  }
}

template <typename Run>
void expect_matches(Call &c, int axis, Run run, const std::string &what) {
  const std::vector<uint8_t> want = reference(c.p, axis);
  ASSERT_EQ(run(&c.p), NN_OK) << what;
  ASSERT_TRUE(c.out.intact() && c.work.intact()) << what;
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(c.out[i], want[i]) << what << " byte " << i;
}

const struct {
  const char *what;
  _NN_FMT f;
} kFormats[] = {
    {"int8 frac 2", lt::fmt(2, 5, 1)},   {"uint8 frac 0", lt::fmt(0, 8, 0)},
    {"int16 frac 9", lt::fmt(9, 6, 1)},  {"uint16 frac -2", lt::fmt(-2, 18, 0)},
    {"float32", lt::fmt(0, 31, 1)},
};

TEST(CumSum, EveryAxisEveryFormat) {
  lt::Rng rng(51);
  const uint32_t dim[4] = {2, 3, 4, 5};
  const _NN_FMT odd_width = lt::fmt(4, 8, 0);  // neither 8 nor 16 bits: float32 sums
  for (int axis = 0; axis < 4; ++axis)
    for (const auto &fi : kFormats) {
      for (const auto &fo : kFormats) {
        Call c(dim, fi.f, fo.f, axis);
        fill(c, rng);
        expect_matches(c, axis, lurnn_cumsum_process,
                       "axis " + std::to_string(axis) + " " + fi.what + " to " + fo.what);
      }
      Call c(dim, fi.f, odd_width, axis);
      fill(c, rng);
      expect_matches(c, axis, lurnn_cumsum_process, std::string("12-bit output from ") + fi.what);
    }
}

// Negative axes count back from the rank the dims give.
TEST(CumSum, NegativeAxesFollowTheRank) {
  lt::Rng rng(52);
  struct Case {
    uint32_t dim[4];
    int32_t axis;
    int resolved;
  } cases[] = {
      {{2, 3, 1, 1}, -1, 1}, {{2, 3, 1, 1}, -2, 0}, {{2, 1, 5, 1}, -1, 3}, {{4, 5, 6, 1}, -1, 2},
      {{4, 5, 6, 1}, -3, 0}, {{4, 1, 1, 1}, -1, 0}, {{2, 3, 4, 5}, -4, 0}, {{2, 3, 4, 5}, -2, 2},
  };
  for (const Case &k : cases) {
    Call c(k.dim, lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), k.axis);
    fill(c, rng);
    expect_matches(c, k.resolved, lurnn_cumsum_process, "axis " + std::to_string(k.axis));
  }
}

// The scan's vector and scalar paths give the same bits for slices around
// the vector blocks (4 and 16 floats) and for long rows along W.
TEST(CumSum, VectorAndScalarScansAgree) {
  lt::Rng rng(53);
  for (uint32_t w = 1; w <= 35; ++w)
    for (int axis : {1, 2}) {
      const uint32_t dim[4] = {2, 3, 3, w};
      Call v(dim, lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), axis), s(dim, lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), axis);
      fill(v, rng);
      std::memcpy(s.in.data(), v.in.data(), v.in.size());
      const std::string what = "w " + std::to_string(w) + " axis " + std::to_string(axis);
      expect_matches(v, axis, lurnn::cumsum<true>, what);
      expect_matches(s, axis, lurnn::cumsum<false>, what + " scalar");
    }
  const uint32_t row[4] = {1, 1, 2, 4096};
  Call v(row, lt::fmt(3, 4, 1), lt::fmt(1, 14, 1), 3);
  fill(v, rng);
  expect_matches(v, 3, lurnn_cumsum_process, "rows of 4096");
}

TEST(CumSum, HandWorkedValues) {
  {  // float32 1, 2, 3, 4 along W
    const uint32_t dim[4] = {1, 1, 1, 4};
    Call c(dim, lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), 3);
    const float x[4] = {1, 2, 3, 4}, want[4] = {1, 3, 6, 10};
    std::memcpy(c.in.data(), x, sizeof x);
    ASSERT_EQ(lurnn_cumsum_process(&c.p), NN_OK);
    EXPECT_EQ(std::memcmp(c.out.data(), want, sizeof want), 0);
  }
  {  // int8 100 and 100, scales 1: 100 and 200 saturated to 127
    const uint32_t dim[4] = {1, 1, 1, 2};
    Call c(dim, lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 3);
    c.p.in_sf = c.p.out_sf = lt::sf(1, 0);
    c.in[0] = c.in[1] = 100;
    ASSERT_EQ(lurnn_cumsum_process(&c.p), NN_OK);
    EXPECT_EQ(int8_t(c.out[0]), 100);
    EXPECT_EQ(int8_t(c.out[1]), 127);
  }
  {  // uint8 frac 1, raw 3 and 3: 1.5 and 3.0, written half up as 2 and 3
    const uint32_t dim[4] = {1, 2, 1, 1};
    Call c(dim, lt::fmt(1, 7, 0), lt::fmt(0, 15, 1), 1);
    c.p.in_sf = c.p.out_sf = lt::sf(1, 0);
    c.in[0] = c.in[1] = 3;
    ASSERT_EQ(lurnn_cumsum_process(&c.p), NN_OK);
    int16_t got[2];
    std::memcpy(got, c.out.data(), sizeof got);
    EXPECT_EQ(got[0], 2);
    EXPECT_EQ(got[1], 3);
  }
  {  // axis 0 with N = 1: the converted input itself
    const uint32_t dim[4] = {1, 2, 3, 2};
    Call c(dim, lt::fmt(0, 15, 1), lt::fmt(0, 15, 1), 0);
    c.p.in_sf = c.p.out_sf = lt::sf(1, 0);
    for (int i = 0; i < 12; ++i) rt::put(c.in.data() + 2 * i, 2, uint32_t(i * 1000 - 6000));
    ASSERT_EQ(lurnn_cumsum_process(&c.p), NN_OK);
    EXPECT_EQ(std::memcmp(c.out.data(), c.in.data(), 24), 0);
  }
}

// The documented CumSum examples (inclusive, forward), as rank-1 and rank-2
// tensors in the outermost dims.
TEST(CumSum, OnnxCumSumExamples) {
  struct Case {
    const char *what;
    uint32_t dim[4];
    int32_t axis;
    std::vector<float> x, y;
  } cases[] = {
      {"1d", {5, 1, 1, 1}, 0, {1, 2, 3, 4, 5}, {1, 3, 6, 10, 15}},
      {"2d axis 0", {2, 3, 1, 1}, 0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 5, 7, 9}},
      {"2d axis 1", {2, 3, 1, 1}, 1, {1, 2, 3, 4, 5, 6}, {1, 3, 6, 4, 9, 15}},
      {"2d negative axis", {2, 3, 1, 1}, -1, {1, 2, 3, 4, 5, 6}, {1, 3, 6, 4, 9, 15}},
  };
  for (const Case &k : cases) {
    Call c(k.dim, lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), k.axis);
    std::memcpy(c.in.data(), k.x.data(), k.x.size() * 4);
    ASSERT_EQ(lurnn_cumsum_process(&c.p), NN_OK) << k.what;
    EXPECT_EQ(std::memcmp(c.out.data(), k.y.data(), k.y.size() * 4), 0) << k.what;
  }
}

// Requests the scan cannot serve: refused before anything is written.
TEST(CumSum, RefusedRecordsWriteNothing) {
  struct Case {
    const char *what;
    uint32_t dim[4];
    _NN_FMT in, out;
    int32_t axis;
  } cases[] = {
      {"axis 5", {2, 3, 4, 5}, lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 5},
      {"axis -6", {2, 3, 4, 5}, lt::fmt(0, 7, 1), lt::fmt(0, 31, 1), -6},
      {"axis -3 on rank 2", {2, 3, 1, 1}, lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), -3},
      {"axis 4, empty tensor", {0, 3, 4, 5}, lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 4},
      {"32-bit input, sign_bits 0", {2, 3, 4, 5}, lt::fmt(0, 32, 0), lt::fmt(0, 7, 1), 3},
      {"12-bit input", {2, 3, 4, 5}, lt::fmt(4, 8, 0), lt::fmt(0, 7, 1), 3},
      {"8-bit input, sign_bits 2", {2, 3, 4, 5}, lt::fmt(0, 6, 2), lt::fmt(0, 7, 1), 3},
      {"8-bit output, sign_bits 2", {2, 3, 4, 5}, lt::fmt(0, 7, 1), lt::fmt(0, 6, 2), 3},
      {"16-bit output, sign_bits -1", {2, 3, 4, 5}, lt::fmt(0, 7, 1), lt::fmt(0, 17, -1), 3},
      {"2^30 elements", {1024, 1024, 1024, 1}, lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 0},
      {"2^32 elements", {1, 1, 65535, 65535}, lt::fmt(0, 7, 1), lt::fmt(0, 7, 1), 3},
  };
  for (const Case &k : cases) {
    const bool huge = uint64_t(k.dim[0]) * k.dim[1] * k.dim[2] * k.dim[3] > 1000;
    const uint32_t small[4] = {2, 3, 4, 5};
    Call c(huge ? small : k.dim, k.in, k.out, k.axis);
    c.p.in_dim[NN_DIM_N] = uint16_t(k.dim[0]);
    c.p.in_dim[NN_DIM_C] = uint16_t(k.dim[1]);
    c.p.in_dim[NN_DIM_H] = uint16_t(k.dim[2]);
    c.p.in_dim[NN_DIM_W] = uint16_t(k.dim[3]);
    rt::expect_no_write(lurnn_cumsum_process, &c.p, NN_ERR_UNSUPPORTED, "", {&c.out}, k.what);
    EXPECT_TRUE(c.work.all_untouched() && c.work.intact()) << k.what;
  }
}

TEST(CumSum, EmptyTensorsReturnZeroAndWriteNothing) {
  for (int zero = 0; zero < 4; ++zero) {
    uint32_t dim[4] = {2, 3, 4, 5};
    dim[zero] = 0;
    Call c(dim, lt::fmt(0, 7, 1), lt::fmt(0, 15, 1), 3 - zero);
    rt::expect_no_write(lurnn_cumsum_process, &c.p, NN_OK, "", {&c.out}, "dim " + std::to_string(zero));
    EXPECT_TRUE(c.work.all_untouched() && c.work.intact());
  }
}

}  // namespace
