// LayerNorm: the axis normalisation and row geometry written back, one row
// against a reference written from the rules on both paths, the entry over
// format pairs and gamma/beta presence, refused requests that leave the
// record untouched, and agreement with the ONNX LayerNormalization formula.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "float_ref.h"
#include "layers/layernorm.h"
#include "lurnn_test.h"
#include "records.h"

namespace {

// One row: mean of the doubles in order; variance as a fused multiply-add
// sum; rs = 1 / sqrt(var + eps); t = float((x - mean) * rs); then gamma and
// beta in single precision.
std::vector<float> ref_row(const std::vector<float> &x, const float *gamma, const float *beta, float eps) {
  const size_t n = x.size();
  std::vector<float> y(n);
  if (n == 0) return y;
  double sum = 0;
  for (float v : x) sum += double(v);
  const double mean = sum / double(n);
  double acc = 0;
  for (float v : x) acc = std::fma(double(v) - mean, double(v) - mean, acc);
  const double rs = 1.0 / std::sqrt(acc / double(n) + double(eps));
  for (size_t i = 0; i < n; ++i) {
    float t = float((double(x[i]) - mean) * rs);
    if (gamma) t = t * gamma[i];
    if (beta) t = beta[i] + t;
    y[i] = t;
  }
  return y;
}

TEST(LayerNormRow, MatchesReferenceOnBothPaths) {
  lt::Rng rng(61);
  std::vector<uint32_t> lens;
  for (uint32_t n = 0; n <= 11; ++n) lens.push_back(n);
  lens.push_back(1000);
  for (uint32_t n : lens)
    for (int gb = 0; gb < 4; ++gb) {
      std::vector<float> x(n), g(n), b(n);
      for (auto &v : x) v = rng.uniform(-50.0f, 50.0f);
      for (auto &v : g) v = rng.uniform(-2.0f, 2.0f);
      for (auto &v : b) v = rng.uniform(-1.0f, 1.0f);
      const float *gamma = gb & 1 ? g.data() : nullptr, *beta = gb & 2 ? b.data() : nullptr;
      const std::vector<float> want = ref_row(x, gamma, beta, 1e-5f);
      for (int path = 0; path < 2; ++path) {
        lt::Guarded<float> y(n);
        (path ? lurnn::layernorm_row<true> : lurnn::layernorm_row<false>)(x.data(), y.data(), n, gamma, beta, 1e-5f);
        for (uint32_t i = 0; i < n; ++i)
          ASSERT_EQ(lt::bits(y[i]), lt::bits(want[i])) << "n " << n << " gb " << gb << " path " << path;
        EXPECT_TRUE(y.intact());
      }
    }
}

// Row [1, 2, 3, 4], eps 0: mean 2.5, variance 1.25, results +-1/sqrt(5) and
// +-3/sqrt(5).
TEST(LayerNormRow, WorkedRow) {
  const std::vector<float> x = {1, 2, 3, 4};
  std::vector<float> y(4);
  lurnn::layernorm_row<true>(x.data(), y.data(), 4, nullptr, nullptr, 0.0f);
  const double r5 = std::sqrt(5.0);
  const float want[] = {float(-3 / r5), float(-1 / r5), float(1 / r5), float(3 / r5)};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(y[i], want[i]);
}

struct LnSetup {
  size_t count;
  std::vector<uint8_t> in;
  ref::Buffer out;
  lt::Guarded<float> work;
  std::vector<float> gamma, beta;
  _NN_LAYERNORM_PARM p{};
  LnSetup(const _NN_FMT &fi, const _NN_FMT &fo, int axis, uint16_t n, uint16_t c, uint16_t h, uint16_t w,
          size_t inner)
      : count(size_t(n) * c * h * w), in(count * ref::elem_bytes(fi) + 4, 0), out(fo, count * ref::elem_bytes(fo)),
        work(2 * count), gamma(inner), beta(inner) {
    p.in_addr = reinterpret_cast<uint64_t>(in.data());
    p.out_addr = out.addr();
    p.work_addr = work.addr();
    p.gamma_addr = reinterpret_cast<uint64_t>(gamma.data());
    p.beta_addr = reinterpret_cast<uint64_t>(beta.data());
    lt::set_dims(p.in_dim, w, h, c, n);
    p.in_fmt = fi;
    p.out_fmt = fo;
    p.in_sf = lt::sf(3, 1);
    p.out_sf = lt::sf(5, 2);
    p.eps = 1e-4f;
    p.axis = axis;
  }
  float x(size_t i) const {
    const double v = ref::get(in.data(), p.in_fmt, i);
    return ref::is_float(p.in_fmt) ? float(v) : ref::whole_to_float(v, p.in_fmt, ref::scale(p.in_sf));
  }
  double stored(float y) const {
    return ref::is_float(p.out_fmt) ? double(y) : ref::round_from_float(y, p.out_fmt, ref::scale(p.out_sf));
  }
  // Expected outputs for rows of inner elements, one after another.
  void check(size_t inner, bool g, bool b, const std::string &what) {
    for (size_t r = 0; inner && r < count / inner; ++r) {
      std::vector<float> xs(inner);
      for (size_t i = 0; i < inner; ++i) xs[i] = x(r * inner + i);
      const std::vector<float> y = ref_row(xs, g ? gamma.data() : nullptr, b ? beta.data() : nullptr, p.eps);
      for (size_t i = 0; i < inner; ++i)
        ASSERT_EQ(ref::get(out.at(0), p.out_fmt, r * inner + i), stored(y[i])) << what << " row " << r << " i " << i;
    }
    EXPECT_TRUE(out.g.intact() && work.intact()) << what;
  }
};

// The normalised axis and counts on W 4, H 3, C 2 (N 1, and N 2 where the
// axis allows it); the tensor is cut into the rows the counts say.
TEST(LayerNormEntry, AxisGeometryWrittenBack) {
  const struct {
    int axis, n;
    int32_t a;
    uint32_t outer, inner;
  } cases[] = {
      {-4, 1, 0, 1, 24}, {-3, 2, 1, 1, 24}, {-2, 2, 2, 2, 12}, {-1, 2, 3, 6, 4}, {0, 2, 4, 24, 1},
      {1, 2, 1, 1, 24},  {2, 1, 2, 2, 12},  {3, 2, 3, 6, 4},   {4, 1, 4, 24, 1}, {9, 2, 9, 24, 1},
  };
  lt::Rng rng(67);
  for (const auto &c : cases) {
    LnSetup s(lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), c.axis, uint16_t(c.n), 2, 3, 4, c.inner);
    ref::randomise(s.in.data(), s.p.in_fmt, s.count, rng);
    for (auto &v : s.gamma) v = rng.uniform(0.5f, 2.0f);
    for (auto &v : s.beta) v = rng.uniform(-1.0f, 1.0f);
    ASSERT_EQ(lurnn_layernorm_process(&s.p), NN_OK) << c.axis;
    EXPECT_EQ(s.p.axis, c.a) << c.axis;
    EXPECT_EQ(s.p.outer_count, c.outer) << c.axis;
    EXPECT_EQ(s.p.inner_count, c.inner) << c.axis;
    s.check(c.inner, true, true, "axis " + std::to_string(c.axis));
  }
}

// One-element rows (axis 0 and 4 and above): with eps > 0 every element is
// beta[0], or 0 without beta.
TEST(LayerNormEntry, ElementRowsGiveBeta) {
  for (int with_beta = 0; with_beta < 2; ++with_beta) {
    LnSetup s(lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), 0, 1, 2, 3, 4, 1);
    float *x = reinterpret_cast<float *>(s.in.data());
    for (size_t i = 0; i < s.count; ++i) x[i] = float(i) - 7.5f;
    s.beta[0] = 0.625f;
    s.gamma[0] = 3.0f;
    if (!with_beta) s.p.beta_addr = NN_LAYERNORM_ABSENT;
    ASSERT_EQ(lurnn_layernorm_process(&s.p), NN_OK);
    for (size_t i = 0; i < s.count; ++i) EXPECT_EQ(ref::get(s.out.at(0), s.p.out_fmt, i), with_beta ? 0.625 : 0.0);
  }
}

// A record that held -4 holds 0 after the first call; the second call takes
// 0 as 4 and normalises every element alone.
TEST(LayerNormEntry, SecondCallReadsTheWrittenAxis) {
  LnSetup s(lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), -4, 1, 2, 3, 4, 24);
  ASSERT_EQ(lurnn_layernorm_process(&s.p), NN_OK);
  EXPECT_EQ(s.p.axis, 0);
  EXPECT_EQ(s.p.inner_count, 24u);
  ASSERT_EQ(lurnn_layernorm_process(&s.p), NN_OK);
  EXPECT_EQ(s.p.axis, 4);
  EXPECT_EQ(s.p.outer_count, 24u);
  EXPECT_EQ(s.p.inner_count, 1u);
}

TEST(LayerNormEntry, EveryFormatPairAndGammaBeta) {
  lt::Rng rng(71);
  for (const auto &fi : ref::all_formats())
    for (const auto &fo : ref::all_formats())
      for (int gb = 0; gb < 4; ++gb) {
        // axis -1: rows of W = 7 (one vector of four and three after).
        LnSetup s(fi.f, fo.f, -1, 2, 3, 2, 7, 7);
        ref::randomise(s.in.data(), fi.f, s.count, rng);
        for (auto &v : s.gamma) v = rng.uniform(-2.0f, 2.0f);
        for (auto &v : s.beta) v = rng.uniform(-1.0f, 1.0f);
        if (!(gb & 1)) s.p.gamma_addr = NN_LAYERNORM_ABSENT;
        if (!(gb & 2)) s.p.beta_addr = NN_LAYERNORM_ABSENT;
        EXPECT_EQ(lt::capture_stdout([&] { EXPECT_EQ(lurnn_layernorm_process(&s.p), NN_OK); }), "");
        s.check(7, gb & 1, gb & 2, std::string(fi.name) + " -> " + fo.name + " gb " + std::to_string(gb));
        // A float32 side is used in place: its scratch buffer stays untouched.
        if (ref::is_float(fi.f)) {
          for (size_t i = 0; i < s.count; ++i) ASSERT_TRUE(s.work.untouched(i));
        }
        if (ref::is_float(fo.f)) {
          for (size_t i = s.count; i < 2 * s.count; ++i) ASSERT_TRUE(s.work.untouched(i));
        }
      }
}

TEST(LayerNormEntry, NoBatchesWritesOnlyTheRecord) {
  LnSetup s(lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), -2, 1, 2, 3, 4, 12);
  s.p.in_dim[NN_DIM_N] = 0;
  EXPECT_EQ(lurnn_layernorm_process(&s.p), NN_OK);
  EXPECT_EQ(s.p.axis, 2);
  EXPECT_EQ(s.p.outer_count, 2u);
  EXPECT_EQ(s.p.inner_count, 12u);
  EXPECT_TRUE(s.out.g.all_untouched() && s.work.all_untouched());
}

// With eps 0 a row of equal elements gives NaN.
TEST(LayerNormEntry, EqualRowWithZeroEpsGivesNan) {
  LnSetup s(lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), 3, 1, 1, 2, 5, 5);
  float *x = reinterpret_cast<float *>(s.in.data());
  for (size_t i = 0; i < s.count; ++i) x[i] = i < 5 ? 2.0f : float(i);
  s.p.eps = 0.0f;
  s.p.gamma_addr = s.p.beta_addr = NN_LAYERNORM_ABSENT;
  ASSERT_EQ(lurnn_layernorm_process(&s.p), NN_OK);
  const float *y = reinterpret_cast<const float *>(s.out.at(0));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(y[i]));
  for (int i = 5; i < 10; ++i) EXPECT_FALSE(std::isnan(y[i]));
}

// Requests that cannot be served return before anything is written, the
// record included.
TEST(LayerNormEntry, RefusedRequestsLeaveTheRecord) {
  const _NN_FMT ok = lt::fmt(5, 2, 1);
  const struct {
    const char *what;
    int axis;
    uint16_t n, c, h, w;
    _NN_FMT fi, fo;
    int rc;
  } cases[] = {
      {"axis -5", -5, 1, 2, 3, 4, ok, ok, NN_ERR_UNSUPPORTED},
      {"axis -128", -128, 1, 2, 3, 4, ok, ok, NN_ERR_UNSUPPORTED},
      {"axis -4 with two batches", -4, 2, 2, 3, 4, ok, ok, NN_ERR_UNSUPPORTED},
      {"input sign_bits 2", 1, 1, 2, 3, 4, lt::fmt(5, 1, 2), ok, NN_ERR_UNSUPPORTED},
      {"output width 24", 1, 1, 2, 3, 4, ok, lt::fmt(10, 13, 1), NN_ERR_UNSUPPORTED},
      {"buffers beyond 32 bits", 1, 256, 256, 128, 128, ok, ok, NN_ERR_PARAM},
  };
  for (const auto &c : cases) {
    LnSetup s(ok, ok, 1, 1, 2, 3, 4, 24);
    s.p.axis = c.axis;
    lt::set_dims(s.p.in_dim, c.w, c.h, c.c, c.n);
    s.p.in_fmt = c.fi;
    s.p.out_fmt = c.fo;
    s.p.outer_count = 0xAAAAAAAAu;
    s.p.inner_count = 0x55555555u;
    const _NN_LAYERNORM_PARM before = s.p;
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_layernorm_process(&s.p); }), "") << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(std::memcmp(&before, &s.p, sizeof before), 0) << c.what;
    EXPECT_TRUE(s.out.g.all_untouched() && s.out.g.intact() && s.work.all_untouched()) << c.what;
  }
}

// The ONNX LayerNormalization example: X of shape 2 x 3 x 4 x 5, Scale and B
// of shape X.shape[axis:], epsilon 1e-5, Y = (X - mean) / sqrt(var + eps) *
// Scale + B over the dims from axis inward (axes 1 to 3 and their negative
// forms: the ONNX axis 0, a row over every batch, exists here only for N =
// 1). Float32 results agree within 1e-5 (relative), an int8 output with four
// fractional bits within one step.
TEST(LayerNormEntry, AgreesWithOnnxExample) {
  const uint16_t N = 2, C = 3, H = 4, W = 5;
  for (int axis : {1, 2, 3, -1, -2, -3})
    for (int quantised = 0; quantised < 2; ++quantised) {
      const int a = axis < 0 ? axis + 4 : axis;
      const size_t inner = a == 1 ? size_t(C) * H * W : a == 2 ? size_t(H) * W : W;
      const _NN_FMT fo = quantised ? lt::fmt(4, 3, 1) : lt::fmt(0, 31, 1);
      LnSetup s(lt::fmt(0, 31, 1), fo, axis, N, C, H, W, inner);
      lt::Rng rng(73);
      ref::randomise(s.in.data(), s.p.in_fmt, s.count, rng, -2.0f, 2.0f);
      for (auto &v : s.gamma) v = rng.uniform(-1.5f, 1.5f);
      for (auto &v : s.beta) v = rng.uniform(-1.0f, 1.0f);
      s.p.eps = 1e-5f;
      s.p.out_sf = lt::sf(1, 0);
      ASSERT_EQ(lurnn_layernorm_process(&s.p), NN_OK);
      for (size_t r = 0; r < s.count / inner; ++r) {
        double mean = 0, var = 0;
        for (size_t i = 0; i < inner; ++i) mean += s.x(r * inner + i);
        mean /= double(inner);
        for (size_t i = 0; i < inner; ++i) var += (s.x(r * inner + i) - mean) * (s.x(r * inner + i) - mean);
        var /= double(inner);
        for (size_t i = 0; i < inner; ++i) {
          const double y = (s.x(r * inner + i) - mean) / std::sqrt(var + 1e-5) * s.gamma[i] + s.beta[i];
          const double got = ref::get(s.out.at(0), fo, r * inner + i) / (quantised ? 16.0 : 1.0);
          ASSERT_NEAR(got, y, quantised ? 1.0 / 16 : 1e-5 * std::max(1.0, std::fabs(y))) << "axis " << axis;
        }
      }
    }
}

}  // namespace
