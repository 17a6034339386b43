// Normalize: the reciprocal square-root estimate (hand values, an independent
// formulation of its definition, and on the target the instruction itself),
// the batch computation against a reference written from the rules, the
// entry over format pairs, batch gaps and both modes, and refused requests.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "float_ref.h"
#include "layers/normalize.h"
#include "lurnn_test.h"
#include "records.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// The estimate as a number: x = m * 2^E (m in [1, 2)). With the biased
// exponent E + 127 even, x scales to m / 2 in [0.5, 1) as a = 256 + the top
// eight fraction bits; odd, to m / 4 in [0.25, 0.5) as a = 128 + the top
// seven. a is moved to the middle of its step (units of 1/1024), then
// r = round(m' / 2) for the smallest m' with a * m'^2 >= 2^28, and the result
// is r / 256 * 2^(floor((253 - E) / 2) - 127).
float oracle_rsqrte(float x) {
  if (std::isnan(x)) return lt::from_bits(lt::bits(x) | 0x00400000u);
  if (x == 0.0f) return std::signbit(x) ? -INFINITY : INFINITY;
  if (x < 0.0f) return lt::from_bits(0x7FC00000u);
  if (std::isinf(x)) return 0.0f;
  const int E = std::ilogb(x);
  const double m = std::ldexp(double(x), -E);  // [1, 2)
  const bool even = ((E + 127) & 1) == 0;
  int64_t a = even ? 256 + int64_t(std::floor((m - 1.0) * 256.0)) : 128 + int64_t(std::floor((m - 1.0) * 128.0));
  a = a < 256 ? a * 2 + 1 : ((a & ~int64_t(1)) + 1) * 2;
  int64_t mm = int64_t(std::sqrt(double(int64_t(1) << 28) / double(a)));
  while (a * mm * mm >= (int64_t(1) << 28)) --mm;
  while (a * mm * mm < (int64_t(1) << 28)) ++mm;  // smallest m' with a * m'^2 >= 2^28
  const int64_t r = mm / 2;
  const int re = int(std::floor((253.0 - E) / 2.0));
  return float(std::ldexp(double(r), re - 127 - 8));
}

TEST(NormEstimate, HandValuesAndSpecials) {
  const struct {
    uint32_t in, out;
  } cases[] = {
      {0x3F800000u, 0x3F7F8000u},  // 1.0 -> 0.998046875
      {0x40800000u, 0x3EFF8000u},  // 4.0 -> 0.4990234375
      {0x40000000u, 0x3F348000u},  // 2.0 -> 0.705078125
      {0x00000000u, 0x7F800000u},  // +0 -> +inf
      {0x80000000u, 0xFF800000u},  // -0 -> -inf
      {0xBF800000u, 0x7FC00000u},  // -1 -> default NaN
      {0x80000001u, 0x7FC00000u},  // negative denormal -> default NaN
      {0x7F800000u, 0x00000000u},  // +inf -> +0
      {0x7F800001u, 0x7FC00001u},  // signalling NaN quietened, payload kept
      {0xFFC01234u, 0xFFC01234u},  // quiet NaN unchanged
  };
  for (auto c : cases) {
    EXPECT_EQ(lt::bits(lurnn::frsqrte_scalar(lt::from_bits(c.in))), c.out) << std::hex << c.in;
    EXPECT_EQ(lt::bits(oracle_rsqrte(lt::from_bits(c.in))), c.out) << std::hex << c.in;
  }
}

// Inputs that reach every table entry at every exponent, normal and
// denormal: the top nine fraction bits in full, the low bits clear, set or
// mixed.
std::vector<uint32_t> estimate_sweep() {
  std::vector<uint32_t> v;
  const uint32_t lows[] = {0u, 0x3FFFu, 0x1A5Au};
  for (uint32_t e = 1; e < 255; ++e)
    for (uint32_t top = 0; top < 512; ++top)
      for (uint32_t low : lows) v.push_back((e << 23) | (top << 14) | low);
  // Denormals: the leading one at every position, the nine bits below it in
  // full where they exist.
  for (int lead = 0; lead < 23; ++lead)
    for (uint32_t top = 0; top < 512; ++top) {
      const int below = std::min(lead, 9);
      const uint32_t bits = (1u << lead) | ((top & ((1u << below) - 1)) << (lead - below));
      v.push_back(bits);
      if (lead > 9) v.push_back(bits | ((1u << (lead - 9)) - 1));
    }
  return v;
}

TEST(NormEstimate, MatchesTheDefinitionEverywhere) {
  for (uint32_t u : estimate_sweep()) {
    const float x = lt::from_bits(u);
    ASSERT_EQ(lt::bits(lurnn::frsqrte_scalar(x)), lt::bits(oracle_rsqrte(x))) << std::hex << u;
    // The estimate is within 2^-8 of the true reciprocal square root.
    ASSERT_NEAR(double(lurnn::frsqrte_scalar(x)) * std::sqrt(double(x)), 1.0, 1.0 / 256) << std::hex << u;
  }
}

// On the target, the scalar estimate is the instruction's result bit for bit.
TEST(NormEstimate, MatchesTheInstruction) {
#if defined(__ARM_NEON)
  std::vector<uint32_t> v = estimate_sweep();
  for (uint32_t u : std::vector<uint32_t>(v)) v.push_back(u | 0x80000000u);
  for (uint32_t u : {0x0u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7F800001u, 0x7FC00000u, 0xFFBFFFFFu, 0x7F7FFFFFu})
    v.push_back(u);
  while (v.size() % 4) v.push_back(0x3F800000u);
  for (size_t i = 0; i < v.size(); i += 4) {
    uint32_t hw[4];
    vst1q_u32(hw, vreinterpretq_u32_f32(vrsqrteq_f32(vreinterpretq_f32_u32(vld1q_u32(&v[i])))));
    for (int j = 0; j < 4; ++j)
      ASSERT_EQ(lt::bits(lurnn::frsqrte_scalar(lt::from_bits(v[i + j]))), hw[j]) << std::hex << v[i + j];
  }
#else
  GTEST_SKIP() << "the instruction exists on the target only";
#endif
}

// One batch, written from the rules: whole-batch sum in blocks of 16 with
// four lane sums, or per position (estimate in whole blocks of 16, exact
// reciprocal after).
std::vector<float> ref_norm(const std::vector<float> &x, uint32_t C, uint32_t P, const std::vector<float> &scale,
                            bool across, bool shared, float eps) {
  std::vector<float> y(x.size());
  auto sc = [&](uint32_t c) { return scale[shared ? 0 : c]; };
  if (across) {
    const size_t n = x.size(), head = n / 16 * 16;
    float l[4] = {0, 0, 0, 0};
    for (size_t b = 0; b < head; b += 16)
      for (int j = 0; j < 4; ++j) {
        const float *q = &x[b + 4 * j];
        l[j] = l[j] + (((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]);
      }
    float s = ((l[1] + l[0]) + l[2]) + l[3];
    for (size_t i = head; i < n; ++i) s = s + x[i] * x[i];
    const float norm = float(1.0 / std::sqrt(double(s) + double(eps)));
    for (uint32_t c = 0; c < C; ++c)
      for (uint32_t p = 0; p < P; ++p) y[c * P + p] = x[c * P + p] * (norm * sc(c));
    return y;
  }
  for (uint32_t p = 0; p < P; ++p) {
    float r;
    if (p < P / 16 * 16) {
      float a = eps;
      for (uint32_t c = 0; c < C; ++c) a = a + x[c * P + p] * x[c * P + p];
      r = oracle_rsqrte(a);
    } else {
      float s = 0;
      for (uint32_t c = 0; c < C; ++c) s = s + x[c * P + p] * x[c * P + p];
      r = float(1.0 / std::sqrt(double(eps + s)));
    }
    for (uint32_t c = 0; c < C; ++c) y[c * P + p] = x[c * P + p] * (sc(c) * r);
  }
  return y;
}

TEST(NormBatch, MatchesReferenceOnBothPaths) {
  lt::Rng rng(17);
  const uint32_t planes[] = {0, 1, 3, 4, 5, 15, 16, 17, 19, 20, 31, 32, 35, 48, 67, 300};
  for (uint32_t C : {1u, 3u, 8u})
    for (uint32_t P : planes)
      for (int mode = 0; mode < 4; ++mode) {
        const bool across = mode & 1, shared = mode & 2;
        std::vector<float> x(size_t(C) * P), scale(shared ? 1 : C);
        for (auto &v : x) v = rng.uniform(-3.0f, 3.0f);
        for (auto &v : scale) v = rng.uniform(0.5f, 20.0f);
        const float eps = 1e-6f;
        const std::vector<float> want = ref_norm(x, C, P, scale, across, shared, eps);
        for (int path = 0; path < 2; ++path) {
          lt::Guarded<float> y(x.size());
          (path ? lurnn::norm_batch<true> : lurnn::norm_batch<false>)(x.data(), y.data(), C, P, scale.data(),
                                                                       across, shared, eps);
          for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(lt::bits(y[i]), lt::bits(want[i]))
                << "C " << C << " P " << P << " mode " << mode << " path " << path << " i " << i;
          EXPECT_TRUE(y.intact());
        }
      }
}

// A record over dense batches with gaps between them.
struct NormSetup {
  size_t count, in_step, out_step;
  std::vector<uint8_t> in;
  ref::Buffer out;
  lt::Guarded<float> work;
  std::vector<float> scale;
  _NN_NORM_PARM p{};
  NormSetup(const _NN_FMT &fi, const _NN_FMT &fo, uint16_t n, uint16_t c, uint16_t w, uint16_t h, bool across,
            bool shared)
      : count(size_t(c) * h * w),
        in_step(count * ref::elem_bytes(fi) + 12),
        out_step(count * ref::elem_bytes(fo) + 20),
        in(in_step * n + 4, 0),
        out(fo, out_step * n),
        work(2 * count),
        scale(shared ? 1 : c, 1.0f) {
    p.in_addr = reinterpret_cast<uint64_t>(in.data());
    p.out_addr = out.addr();
    p.work_addr = work.addr();
    p.scale_addr = reinterpret_cast<uint64_t>(scale.data());
    lt::set_dims(p.in_dim, w, h, c, n);
    p.in_line_stride = p.in_ch_stride = p.out_line_stride = p.out_ch_stride = 5;  // not read
    p.in_batch_stride = uint32_t(in_step);
    p.out_batch_stride = uint32_t(out_step);
    p.in_fmt = fi;
    p.out_fmt = fo;
    p.in_sf = lt::sf(3, 1);
    p.out_sf = lt::sf(1, 2);
    p.across_spatial = across;
    p.channel_shared = shared;
    p.eps = 1e-5f;
  }
};

TEST(NormEntry, EveryFormatPairBothModes) {
  lt::Rng rng(23);
  const uint16_t N = 2, C = 3, W = 5, H = 4;  // 20 positions: one block of 16 and four after
  for (const auto &fi : ref::all_formats())
    for (const auto &fo : ref::all_formats())
      for (int mode = 0; mode < 4; ++mode) {
        const bool across = mode & 1, shared = mode & 2;
        NormSetup s(fi.f, fo.f, N, C, W, H, across, shared);
        for (auto &v : s.scale) v = rng.uniform(0.5f, 8.0f);
        for (int b = 0; b < N; ++b) ref::randomise(s.in.data() + b * s.in_step, fi.f, s.count, rng);
        EXPECT_EQ(lt::capture_stdout([&] { EXPECT_EQ(lurnn_norm_process(&s.p), NN_OK); }), "");
        const float s_in = ref::scale(s.p.in_sf), s_out = ref::scale(s.p.out_sf);
        for (int b = 0; b < N; ++b) {
          std::vector<float> x(s.count);
          for (size_t i = 0; i < s.count; ++i) {
            const double v = ref::get(s.in.data() + b * s.in_step, fi.f, i);
            x[i] = ref::is_float(fi.f) ? float(v) : ref::whole_to_float(v, fi.f, s_in);
          }
          const std::vector<float> y = ref_norm(x, C, W * H, s.scale, across, shared, s.p.eps);
          for (size_t i = 0; i < s.count; ++i) {
            const double got = ref::get(s.out.at(b * s.out_step), fo.f, i);
            const double want = ref::is_float(fo.f) ? double(y[i]) : ref::whole_from_float(y[i], fo.f, s_out);
            ASSERT_EQ(got, want) << fi.name << " -> " << fo.name << " mode " << mode << " batch " << b << " i " << i;
          }
          for (size_t g = s.count * ref::elem_bytes(fo.f); g < s.out_step; ++g)
            ASSERT_EQ(*s.out.at(b * s.out_step + g), lt::kPoison);
        }
        EXPECT_TRUE(s.out.g.intact() && s.work.intact());
        // A float32 side is used in place: its scratch buffer stays untouched.
        if (ref::is_float(fi.f)) {
          for (size_t i = 0; i < s.count; ++i) ASSERT_TRUE(s.work.untouched(i));
        }
        if (ref::is_float(fo.f)) {
          for (size_t i = s.count; i < 2 * s.count; ++i) ASSERT_TRUE(s.work.untouched(i));
        }
      }
}

// Twenty identical positions: the sixteen of the block share one estimated
// result, the last four the exact one, and the two differ.
TEST(NormEntry, BlockPositionsUseTheEstimate) {
  NormSetup s(lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), 1, 2, 20, 1, false, false);
  float *x = reinterpret_cast<float *>(s.in.data());
  for (int p = 0; p < 20; ++p) {
    x[p] = 1.0f;
    x[20 + p] = 2.0f;
  }
  s.p.eps = 0.0f;
  ASSERT_EQ(lurnn_norm_process(&s.p), NN_OK);
  const float *y = reinterpret_cast<const float *>(s.out.at(0));
  for (int p = 0; p < 20; ++p) {
    EXPECT_EQ(lt::bits(y[p]), lt::bits(p < 16 ? lurnn::frsqrte_scalar(5.0f) : float(1.0 / std::sqrt(5.0)))) << p;
    EXPECT_EQ(lt::bits(y[20 + p]), lt::bits(2.0f * (p < 16 ? lurnn::frsqrte_scalar(5.0f) : float(1.0 / std::sqrt(5.0)))));
  }
  EXPECT_NE(y[0], y[19]);
}

TEST(NormEntry, WholeBatchWorkedValue) {
  NormSetup s(lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), 1, 1, 2, 1, true, false);
  float *x = reinterpret_cast<float *>(s.in.data());
  x[0] = 3.0f;
  x[1] = 4.0f;
  s.p.eps = 0.0f;
  ASSERT_EQ(lurnn_norm_process(&s.p), NN_OK);
  const float *y = reinterpret_cast<const float *>(s.out.at(0));
  EXPECT_EQ(y[0], 3.0f * 0.2f);
  EXPECT_EQ(y[1], 4.0f * 0.2f);
  EXPECT_NEAR(y[0], 0.6, 1e-7);
  EXPECT_NEAR(y[1], 0.8, 1e-7);
}

// With eps 0 an all-zero position or batch gives NaN (0 times infinity).
TEST(NormEntry, ZeroDataWithZeroEpsGivesNan) {
  for (int across = 0; across < 2; ++across) {
    NormSetup s(lt::fmt(0, 31, 1), lt::fmt(0, 31, 1), 1, 2, 18, 1, across, true);
    s.p.eps = 0.0f;
    std::fill(s.in.begin(), s.in.end(), 0);
    ASSERT_EQ(lurnn_norm_process(&s.p), NN_OK);
    const float *y = reinterpret_cast<const float *>(s.out.at(0));
    for (size_t i = 0; i < s.count; ++i) EXPECT_TRUE(std::isnan(y[i])) << across << " " << i;
  }
}

TEST(NormEntry, NothingToDo) {
  for (auto dims : {std::vector<uint16_t>{0, 3, 4, 5}, std::vector<uint16_t>{2, 0, 4, 5}}) {
    NormSetup s(lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 1, 3, 4, 5, false, false);
    s.p.in_dim[NN_DIM_N] = dims[0];
    s.p.in_dim[NN_DIM_C] = dims[1];
    EXPECT_EQ(lurnn_norm_process(&s.p), NN_OK);
    EXPECT_TRUE(s.out.g.all_untouched() && s.out.g.intact() && s.work.all_untouched());
  }
}

TEST(NormEntry, RefusedRequests) {
  const struct {
    const char *what;
    _NN_FMT fi, fo;
    uint16_t w, h, c;
    int rc;
  } cases[] = {
      {"input sign_bits 2", lt::fmt(5, 1, 2), lt::fmt(5, 2, 1), 4, 5, 3, NN_ERR_UNSUPPORTED},
      {"input width 24", lt::fmt(10, 13, 1), lt::fmt(5, 2, 1), 4, 5, 3, NN_ERR_UNSUPPORTED},
      {"output sign_bits -1", lt::fmt(5, 2, 1), lt::fmt(7, 2, -1), 4, 5, 3, NN_ERR_UNSUPPORTED},
      {"output width 12", lt::fmt(5, 2, 1), lt::fmt(6, 6, 0), 4, 5, 3, NN_ERR_UNSUPPORTED},
      {"buffers beyond 32 bits", lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 65535, 65535, 1, NN_ERR_PARAM},
      {"buffers of 2^32 bytes", lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 16384, 256, 256, NN_ERR_PARAM},
  };
  for (const auto &c : cases) {
    NormSetup s(lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 1, 3, 4, 5, false, false);
    s.p.in_fmt = c.fi;
    s.p.out_fmt = c.fo;
    s.p.in_dim[NN_DIM_W] = c.w;
    s.p.in_dim[NN_DIM_H] = c.h;
    s.p.in_dim[NN_DIM_C] = c.c;
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_norm_process(&s.p); }), "") << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_TRUE(s.out.g.all_untouched() && s.out.g.intact() && s.work.all_untouched()) << c.what;
  }
}

}  // namespace
