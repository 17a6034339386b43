// LRN: the power approximation, the kernel against a reference written from
// the running-window rule, the entry over every format pair with batch gaps,
// its messages and checks, and agreement with the ONNX formula.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "float_ref.h"
#include "layers/lrn.h"
#include "lurnn_test.h"
#include "records.h"

namespace {

// a^b: (bits(a) - 0x3F7893F8) as int32, to float, times b, plus 1064866816,
// truncated to int32 with saturation (NaN 0), read as float bits.
float ref_pow(float a, float b) {
  const int32_t i = int32_t(uint32_t(lt::bits(a) - 1064866808u));
  float f = float(i) * b;
  f = f + 1064866816.0f;
  int64_t r;
  if (std::isnan(f)) r = 0;
  else if (f >= 2147483648.0f) r = INT32_MAX;
  else if (f <= -2147483648.0f) r = INT32_MIN;
  else r = int64_t(f);
  return lt::from_bits(uint32_t(r));
}

// One dense batch of C planes of P positions: the window of channel c covers
// channels c - pre .. c + pre (cut at the edges); its sum starts from
// k / (alpha / size), adds the first window's squares in order, then slides
// by one add and one subtract per channel.
std::vector<float> ref_lrn(const std::vector<float> &x, int C, int P, int size, int32_t k, float aos, float beta) {
  const float init = float(double(k) / double(aos));
  const int pre = (size - 1) / 2;
  auto sq = [&](int j, int p) {
    const int c = j - pre;
    return c >= 0 && c < C ? x[size_t(c) * P + p] * x[size_t(c) * P + p] : 0.0f;
  };
  std::vector<float> y(x.size());
  for (int p = 0; p < P; ++p) {
    float s = init;
    for (int j = 0; j < size; ++j) s = s + sq(j, p);
    for (int c = 0; c < C; ++c) {
      if (c > 0) s = (s + sq(c + size - 1, p)) - sq(c - 1, p);
      y[size_t(c) * P + p] = x[size_t(c) * P + p] * ref_pow(aos * s, -beta);
    }
  }
  return y;
}

std::vector<float> random_floats(size_t n, lt::Rng &rng, float lo = -3.0f, float hi = 3.0f) {
  std::vector<float> v(n);
  for (auto &f : v) f = rng.uniform(lo, hi);
  return v;
}

TEST(LrnPow, StatedValues) {
  const struct {
    float a, b;
    uint32_t bits;
  } cases[] = {{1.0f, -0.75f, 0x3F730300u}, {2.0f, -0.75f, lt::bits(0.57426453f)}, {2.0f, -1.0f, lt::bits(0.47100830f)}};
  for (auto c : cases) {
    EXPECT_EQ(lt::bits(fast_Pow(c.a, c.b)), c.bits) << c.a << "^" << c.b;
    EXPECT_EQ(lt::bits(ref_pow(c.a, c.b)), c.bits);
  }
  // Saturation of the final conversion, both ways, and NaN.
  lt::Rng rng(5);
  const float specials[] = {0.0f, -1.0f, 1e30f, -1e30f, 1e-30f, INFINITY, NAN};
  for (float a : specials)
    for (float b : {-0.75f, -3.0f, -100.0f, NAN}) EXPECT_EQ(lt::bits(fast_Pow(a, b)), lt::bits(ref_pow(a, b)));
  for (int i = 0; i < 1000; ++i) {
    const float a = rng.uniform(0.0f, 50.0f), b = -rng.uniform(0.0f, 2.0f);
    ASSERT_EQ(lt::bits(fast_Pow(a, b)), lt::bits(ref_pow(a, b))) << a << " " << b;
  }
}

struct KernelCase {
  int C, size, W, H, num;
};

// The kernel on both paths, bit for bit, with plane sizes around the
// 16-element vector block; every output, scale and padded element written
// is inside its buffer.
TEST(LrnKernel, MatchesReferenceOnBothPaths) {
  std::vector<KernelCase> cases = {{1, 3, 5, 1, 1},  {4, 1, 17, 1, 1}, {3, 5, 4, 4, 1},  {16, 7, 33, 1, 1},
                                   {8, 3, 1, 1, 1},  {2, 9, 15, 1, 1}, {5, 5, 31, 33, 1}, {3, 3, 7, 3, 2},
                                   {6, 11, 16, 2, 3}};
  for (int p = 0; p <= 35; ++p) cases.push_back({3, 3, p, 1, 1});
  lt::Rng rng(11);
  for (const auto &c : cases) {
    const size_t P = size_t(c.W) * c.H, batch = size_t(c.C) * P, total = batch * c.num;
    const std::vector<float> x = random_floats(total, rng);
    const int32_t k = 2;
    const float aos = 0.3f / float(c.size), beta = 0.75f;
    std::vector<float> want;
    for (int n = 0; n < c.num; ++n) {
      const std::vector<float> xb(x.begin() + n * batch, x.begin() + (n + 1) * batch);
      const std::vector<float> yb = ref_lrn(xb, c.C, int(P), c.size, k, aos, beta);
      want.insert(want.end(), yb.begin(), yb.end());
    }
    for (int path = 0; path < 2; ++path) {
      lt::Guarded<float> out(total), scale(total), padded((c.C + c.size - 1) * P);
      const int rc = path ? lurnn_lrn_neon_func(x.data(), out.data(), scale.data(), padded.data(), k, c.num, c.size,
                                                c.C, aos, beta, c.W, c.H, (c.size - 1) / 2)
                          : lurnn::lrn_kernel<false>(x.data(), out.data(), scale.data(), padded.data(), k, c.num,
                                                     c.size, c.C, aos, beta, c.W, c.H, (c.size - 1) / 2);
      EXPECT_EQ(rc, 0);
      for (size_t i = 0; i < total; ++i)
        ASSERT_EQ(lt::bits(out[i]), lt::bits(want[i]))
            << "C " << c.C << " size " << c.size << " W " << c.W << " H " << c.H << " i " << i << " path " << path;
      EXPECT_TRUE(out.intact() && scale.intact() && padded.intact());
    }
  }
}

// Edge cases of the window: C = 1 sees only its own square; size 1 normalises
// each element by its own square; size 5 with C = 3 is cut at both ends.
TEST(LrnKernel, WindowEdges) {
  const float aos = 0.2f, beta = 0.75f;
  const float init = float(2.0 / double(aos));
  {
    const std::vector<float> x = {1.5f, -2.0f};  // C = 1, size 3, two positions
    lt::Guarded<float> out(2), scale(2), padded(6);
    lurnn_lrn_neon_func(x.data(), out.data(), scale.data(), padded.data(), 2, 1, 3, 1, aos, beta, 2, 1, 1);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(lt::bits(out[i]), lt::bits(x[i] * fast_Pow(aos * ((init + 0.0f) + x[i] * x[i] + 0.0f), -beta)));
  }
  {
    const std::vector<float> x = {1.0f, 2.0f, 3.0f};  // C = 3, size 5, one position
    lt::Guarded<float> out(3), scale(3), padded(7);
    lurnn_lrn_neon_func(x.data(), out.data(), scale.data(), padded.data(), 2, 1, 5, 3, aos, beta, 1, 1, 2);
    // Every window covers all three channels.
    const float s = ((((init + 0.0f) + 0.0f) + 1.0f) + 4.0f) + 9.0f;
    EXPECT_EQ(lt::bits(out[0]), lt::bits(1.0f * fast_Pow(aos * s, -beta)));
  }
}

// A record over dense batches with gaps between them.
struct LrnSetup {
  size_t count, in_step, out_step;
  std::vector<uint8_t> in;
  ref::Buffer out;
  lt::Guarded<float> work;
  _NN_LRN_PARM p{};
  LrnSetup(const _NN_FMT &fi, const _NN_FMT &fo, uint16_t n, uint16_t c, uint16_t w, uint16_t h, uint32_t size)
      : count(size_t(c) * h * w),
        in_step(count * ref::elem_bytes(fi) + 24),
        out_step(count * ref::elem_bytes(fo) + 16),
        in(in_step * n + 8, 0),
        out(fo, out_step * n),
        work(count * n + (c + size - 1) * size_t(h) * w + 2 * count) {
    p.io.in_addr = reinterpret_cast<uint64_t>(in.data());
    p.io.out_addr = out.addr();
    p.io.work_addr = work.addr();
    lt::set_dims(p.io.in_dim, w, h, c, n);
    p.io.in_batch_stride = uint32_t(in_step);
    p.io.out_batch_stride = uint32_t(out_step);
    // Line and channel strides are not read.
    p.io.in_line_stride = p.io.in_ch_stride = p.io.out_line_stride = p.io.out_ch_stride = 3;
    p.io.in_fmt = fi;
    p.io.out_fmt = fo;
    p.io.in_sf = lt::sf(3, 1);
    p.io.out_sf = lt::sf(1, 0);
    p.local_size = size;
    p.k = 2;
    p.alpha = 0.5f;
    p.beta = 0.75f;
  }
};

TEST(LrnEntry, EveryFormatPairWithBatchGaps) {
  std::vector<ref::NamedFmt> ins = ref::all_formats();
  ins.push_back({"i8 sign 2", lt::fmt(5, 1, 2)});  // any non-zero sign_bits reads as signed
  const uint16_t N = 2, C = 3, W = 5, H = 4;
  lt::Rng rng(21);
  for (const auto &fi : ins)
    for (const auto &fo : ref::all_formats()) {
      LrnSetup s(fi.f, fo.f, N, C, W, H, 3);
      for (int b = 0; b < N; ++b) ref::randomise(s.in.data() + b * s.in_step, fi.f, s.count, rng);
      int rc = 1;
      EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_lrn_process(&s.p); }), "");
      EXPECT_EQ(rc, NN_OK);
      const float s_in = ref::scale(s.p.io.in_sf), s_out = ref::scale(s.p.io.out_sf);
      const float aos = s.p.alpha / 3.0f;
      for (int b = 0; b < N; ++b) {
        std::vector<float> x(s.count);
        for (size_t i = 0; i < s.count; ++i) {
          const double v = ref::get(s.in.data() + b * s.in_step, fi.f, i);
          x[i] = ref::is_float(fi.f) ? float(v) : ref::whole_to_float(v, fi.f, s_in);
        }
        const std::vector<float> y = ref_lrn(x, C, W * H, 3, 2, aos, 0.75f);
        for (size_t i = 0; i < s.count; ++i) {
          const double got = ref::get(s.out.at(b * s.out_step), fo.f, i);
          const double want = ref::is_float(fo.f) ? double(y[i]) : ref::whole_from_float(y[i], fo.f, s_out);
          ASSERT_EQ(got, want) << fi.name << " -> " << fo.name << " batch " << b << " i " << i;
        }
        // The gap after each output batch stays poisoned.
        for (size_t g = s.count * ref::elem_bytes(fo.f); g < s.out_step; ++g)
          ASSERT_EQ(*s.out.at(b * s.out_step + g), lt::kPoison) << fi.name << " -> " << fo.name;
      }
      EXPECT_TRUE(s.out.g.intact() && s.work.intact());
    }
}

TEST(LrnEntry, ZeroInputGivesZero) {
  LrnSetup s(lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 1, 4, 6, 3, 3);
  s.p.k = 1;
  EXPECT_EQ(lurnn_lrn_process(&s.p), NN_OK);
  for (size_t i = 0; i < s.count; ++i) EXPECT_EQ(ref::get(s.out.at(0), s.p.io.out_fmt, i), 0.0);
}

TEST(LrnEntry, NanAlphaOrBetaPasses) {
  for (int which = 0; which < 2; ++which) {
    LrnSetup s(lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), 1, 2, 3, 1, 1);
    (which ? s.p.beta : s.p.alpha) = NAN;
    int rc = 1;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_lrn_process(&s.p); }), "");
    EXPECT_EQ(rc, NN_OK);
  }
}

const std::string kOdd = "\x1b[1;31mERR:lurnn_lrn_process() LRN only supports odd values for local_size!\r\n\x1b[0m";
std::string shape_msg(const std::string &dims, const std::string &opts) {
  return "\x1b[1;31mERR:lurnn_lrn_checkparm() shape should be positive, but input is " + dims +
         "(num x channels x width x height)," + opts + "(size x beta x alpha)\r\n\x1b[0m";
}

TEST(LrnEntry, CheckMessages) {
  const struct {
    uint16_t n, c, w, h;
    uint32_t size;
    float alpha, beta;
    std::string msg;
  } cases[] = {
      {1, 2, 3, 4, 4, 0.5f, 0.75f, kOdd},
      {1, 2, 3, 4, 0, 0.5f, 0.75f, kOdd},  // the odd-size test comes first
      {0, 2, 3, 4, 4, 0.5f, 0.75f, kOdd},
      {0, 3, 4, 5, 3, 0.0001f, 0.75f, shape_msg("0x3x4x5", "3x0.750000x0.000100")},
      {2, 0, 4, 5, 3, 0.5f, 0.75f, shape_msg("2x0x4x5", "3x0.750000x0.500000")},
      {2, 3, 0, 5, 3, 0.5f, 0.75f, shape_msg("2x3x0x5", "3x0.750000x0.500000")},
      {2, 3, 4, 0, 5, 0.5f, 0.75f, shape_msg("2x3x4x0", "5x0.750000x0.500000")},
      {1, 2, 3, 4, 3, 0.5f, 0.0f, shape_msg("1x2x3x4", "3x0.000000x0.500000")},
      {1, 2, 3, 4, 3, -1.0f, 0.75f, shape_msg("1x2x3x4", "3x0.750000x-1.000000")},
  };
  for (const auto &c : cases) {
    LrnSetup s(lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), std::max<uint16_t>(c.n, 1), std::max<uint16_t>(c.c, 1),
               std::max<uint16_t>(c.w, 1), std::max<uint16_t>(c.h, 1), 1);
    lt::set_dims(s.p.io.in_dim, c.w, c.h, c.c, c.n);
    s.p.local_size = c.size;
    s.p.alpha = c.alpha;
    s.p.beta = c.beta;
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_lrn_process(&s.p); }), c.msg);
    EXPECT_EQ(rc, NN_ERR_PARAM);
    EXPECT_TRUE(s.out.g.all_untouched() && s.out.g.intact() && s.work.all_untouched());
  }
}

// Requests the entry cannot serve: no message, nothing written.
TEST(LrnEntry, RefusedRequests) {
  const struct {
    const char *what;
    _NN_FMT fi, fo;
    uint16_t n, c, w, h;
    uint32_t size;
    int rc;
  } cases[] = {
      {"input width 24", lt::fmt(10, 13, 1), lt::fmt(5, 2, 1), 1, 2, 3, 1, 3, NN_ERR_UNSUPPORTED},
      {"input width 4", lt::fmt(3, 0, 1), lt::fmt(5, 2, 1), 1, 2, 3, 1, 3, NN_ERR_UNSUPPORTED},
      {"output width 12", lt::fmt(5, 2, 1), lt::fmt(6, 6, 0), 1, 2, 3, 1, 3, NN_ERR_UNSUPPORTED},
      {"output width 0", lt::fmt(0, 31, 1), lt::fmt(0, 0, 0), 1, 2, 3, 1, 3, NN_ERR_UNSUPPORTED},
      // (C + size - 1) * H * W * 4 wraps to 16 in 32 bits.
      {"padded buffer wraps", lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 1, 1, 2, 2, (1u << 30) + 1, NN_ERR_PARAM},
      {"padded buffer beyond 32 bits", lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 1, 1, 1, 1, 0xFFFFFFFFu, NN_ERR_PARAM},
      // N * C * H * W * 4 = 2^34.
      {"scale buffer beyond 32 bits", lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 65535, 256, 16, 16, 1, NN_ERR_PARAM},
  };
  for (const auto &c : cases) {
    LrnSetup s(lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 1, 2, 3, 1, 3);
    s.p.io.in_fmt = c.fi;
    s.p.io.out_fmt = c.fo;
    lt::set_dims(s.p.io.in_dim, c.w, c.h, c.c, c.n);
    s.p.local_size = c.size;
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_lrn_process(&s.p); }), "") << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_TRUE(s.out.g.all_untouched() && s.out.g.intact() && s.work.all_untouched()) << c.what;
  }
}

// The ONNX LRN examples (size 3, the defaults alpha 1e-4, beta 0.75, bias 1,
// and alpha 2e-4, beta 0.5, bias 2) on N x C x H x W = 5 x 5 x 5 x 5 data:
// Y = X / (bias + alpha / size * sum of squares over the window)^beta. The
// power here is an approximation within about 5.1% for these betas, so a
// float32 result agrees within that relative bound, and an int8 result
// within one output step more.
TEST(LrnEntry, AgreesWithOnnxExamples) {
  const struct {
    float alpha, beta;
    int32_t bias;
  } cases[] = {{0.0001f, 0.75f, 1}, {0.0002f, 0.5f, 2}};
  const uint16_t N = 5, C = 5, H = 5, W = 5;
  const double rel = 0.052;
  for (const auto &c : cases)
    for (int quantised = 0; quantised < 2; ++quantised) {
      const _NN_FMT fo = quantised ? lt::fmt(4, 3, 1) : lt::fmt(0, 31, 1);
      LrnSetup s(lt::fmt(0, 31, 1), fo, N, C, W, H, 3);
      s.p.alpha = c.alpha;
      s.p.beta = c.beta;
      s.p.k = c.bias;
      lt::Rng rng(99);
      for (int b = 0; b < N; ++b) ref::randomise(s.in.data() + b * s.in_step, s.p.io.in_fmt, s.count, rng, -2.5f, 2.5f);
      ASSERT_EQ(lurnn_lrn_process(&s.p), NN_OK);
      const size_t P = size_t(H) * W;
      for (int b = 0; b < N; ++b)
        for (int ch = 0; ch < C; ++ch)
          for (size_t p = 0; p < P; ++p) {
            auto x = [&](int cc) { return ref::get(s.in.data() + b * s.in_step, s.p.io.in_fmt, cc * P + p); };
            double sum = 0;
            for (int i = std::max(0, ch - 1); i <= std::min(C - 1, ch + 1); ++i) sum += x(i) * x(i);
            const double y = x(ch) / std::pow(c.bias + c.alpha / 3.0 * sum, c.beta);
            const double got = ref::get(s.out.at(b * s.out_step), fo, ch * P + p) / (quantised ? 16.0 : 1.0);
            const double tol = rel * std::fabs(y) + (quantised ? 1.0 / 16 : 0.0);
            ASSERT_NEAR(got, y, tol) << "alpha " << c.alpha << " batch " << b << " c " << ch << " p " << p;
          }
    }
}

}  // namespace
