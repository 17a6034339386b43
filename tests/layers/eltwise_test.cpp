// Eltwise: the plane kernels against the full formulas on both paths, the
// entry over every format triple with channel and batch gaps, float32 planes
// at their own row strides, the unsupported-operation warning and refused
// requests.
#include <gtest/gtest.h>

#include <vector>

#include "float_ref.h"
#include "layers/eltwise.h"
#include "lurnn_test.h"
#include "records.h"

namespace {

// A tensor of N x C planes of H rows of W elements; rows, channels and
// batches each leave a gap that must stay poisoned when it is an output.
struct Tensor {
  _NN_FMT f;
  uint32_t line, ch, batch;
  ref::Buffer buf;
  uint16_t n, c, h, w;
  Tensor(const _NN_FMT &fmt, uint16_t n_, uint16_t c_, uint16_t h_, uint16_t w_, uint32_t line_gap,
         uint32_t ch_gap, uint32_t batch_gap)
      : f(fmt),
        // An 8/16-bit plane is dense rows; only a float32 plane has row gaps.
        line(uint32_t(w_ * ref::elem_bytes(fmt) + (ref::is_float(fmt) ? line_gap : 0))),
        ch(line * h_ + ch_gap),
        batch(ch * c_ + batch_gap),
        buf(fmt, size_t(batch) * n_ + 8),
        n(n_), c(c_), h(h_), w(w_) {}
  size_t offset(int b, int cc, int r, int x) const {
    return size_t(b) * batch + size_t(cc) * ch + size_t(r) * line + x * ref::elem_bytes(f);
  }
  size_t index(int b, int cc, int r, int x) const { return offset(b, cc, r, x) / ref::elem_bytes(f); }
  double get(int b, int cc, int r, int x) { return ref::get(buf.at(0), f, index(b, cc, r, x)); }
  void randomise(lt::Rng &rng) {
    for (int b = 0; b < n; ++b)
      for (int cc = 0; cc < c; ++cc)
        for (int r = 0; r < h; ++r)
          for (int x = 0; x < w; ++x) ref::randomise(buf.at(offset(b, cc, r, x)), f, 1, rng, -6.0f, 6.0f);
  }
  // True when every byte outside the elements is still poison.
  bool gaps_untouched() {
    std::vector<bool> element(buf.g.size(), false);
    for (int b = 0; b < n; ++b)
      for (int cc = 0; cc < c; ++cc)
        for (int r = 0; r < h; ++r)
          for (size_t k = 0; k < w * ref::elem_bytes(f); ++k) element[offset(b, cc, r, 0) + k] = true;
    for (size_t i = 0; i < element.size(); ++i)
      if (!element[i] && *buf.at(i) != lt::kPoison) return false;
    return buf.g.intact();
  }
};

struct EltwiseSetup {
  Tensor a, b, y;
  lt::Guarded<float> work;
  _NN_ELTWISE_PARM p{};
  EltwiseSetup(const _NN_FMT &fa, const _NN_FMT &fb, const _NN_FMT &fy, uint16_t n, uint16_t c, uint16_t h,
               uint16_t w, uint32_t op, float ca, float cb)
      : a(fa, n, c, h, w, 12, 8, 4), b(fb, n, c, h, w, 4, 0, 16), y(fy, n, c, h, w, 8, 4, 12),
        work(3 * size_t(w) * h) {
    p.a_addr = a.buf.addr();
    p.b_addr = b.buf.addr();
    p.out_addr = y.buf.addr();
    p.work_addr = work.addr();
    lt::set_dims(p.in_dim, w, h, c, n);
    lt::put_strides(p.a_line_stride, p.a_ch_stride, p.a_batch_stride, a);
    lt::put_strides(p.b_line_stride, p.b_ch_stride, p.b_batch_stride, b);
    lt::put_strides(p.out_line_stride, p.out_ch_stride, p.out_batch_stride, y);
    p.a_fmt = fa;
    p.b_fmt = fb;
    p.out_fmt = fy;
    p.a_sf = lt::sf(3, 1);
    p.b_sf = lt::sf(5, 2);
    p.out_sf = lt::sf(1, 0);
    p.operation = op;
    p.coeff_a = ca;
    p.coeff_b = cb;
  }
  // Expected output element (raw, or float32 value) from the full formula.
  double expect(int bn, int c, int r, int x, bool prod) {
    auto value = [&](Tensor &t, const _NN_SF &sf) {
      const double v = t.get(bn, c, r, x);
      return ref::is_float(t.f) ? float(v) : ref::whole_to_float(v, t.f, ref::scale(sf));
    };
    const float va = value(a, p.a_sf), vb = value(b, p.b_sf);
    const float v = prod ? va * vb : p.coeff_a * va + p.coeff_b * vb;
    return ref::is_float(y.f) ? double(v) : ref::whole_from_float(v, y.f, ref::scale(p.out_sf));
  }
  void check(bool prod, const std::string &what) {
    for (int bn = 0; bn < y.n; ++bn)
      for (int c = 0; c < y.c; ++c)
        for (int r = 0; r < y.h; ++r)
          for (int x = 0; x < y.w; ++x)
            ASSERT_EQ(y.get(bn, c, r, x), expect(bn, c, r, x, prod))
                << what << " b " << bn << " c " << c << " r " << r << " x " << x;
    EXPECT_TRUE(y.gaps_untouched()) << what;
  }
};

// The kernels on both paths, every coefficient variant, widths around the
// 4- and 16-element blocks, operands at different row strides.
TEST(EltwiseKernel, MatchesTheFormulasOnBothPaths) {
  lt::Rng rng(31);
  const float coeffs[][2] = {{1.0f, 1.0f}, {1.0f, -1.0f}, {0.5f, 1.0f}, {2.0f, 3.0f}, {-0.0f, 1.5f}};
  for (uint16_t w = 0; w <= 35; ++w)
    for (int op = 0; op < 6; ++op) {
      const bool prod = op == 0;
      const float ca = prod ? 0.0f : coeffs[op - 1][0], cb = prod ? 0.0f : coeffs[op - 1][1];
      const uint16_t h = 3;
      const uint32_t as = w * 4 + 8, bs = w * 4 + 4, ys = w * 4 + 12;
      std::vector<float> av(size_t(as) * h / 4), bv(size_t(bs) * h / 4);
      for (auto &v : av) v = rng.uniform(-5.0f, 5.0f);
      for (auto &v : bv) v = rng.uniform(-5.0f, 5.0f);
      _NN_ELTWISE_PARM p{};
      p.in_dim[NN_DIM_W] = w;
      p.in_dim[NN_DIM_H] = h;
      p.coeff_a = ca;
      p.coeff_b = cb;
      for (int path = 0; path < 2; ++path) {
        lt::Guarded<float> y(size_t(ys) * h / 4);
        auto k = prod ? (path ? lurnn::eltwise_prod<true> : lurnn::eltwise_prod<false>)
                      : (path ? lurnn::eltwise_sum<true> : lurnn::eltwise_sum<false>);
        EXPECT_EQ(k(&p, av.data(), bv.data(), y.data(), as, bs, ys), 0);
        for (int r = 0; r < h; ++r)
          for (int x = 0; x < int(ys / 4); ++x) {
            const size_t i = size_t(r) * ys / 4 + x;
            if (x >= w) {
              ASSERT_TRUE(y.untouched(i)) << "row gap w " << w;
              continue;
            }
            const float a = av[size_t(r) * as / 4 + x], b = bv[size_t(r) * bs / 4 + x];
            const float want = prod ? a * b : ca * a + cb * b;
            ASSERT_EQ(lt::bits(y[i]), lt::bits(want)) << "w " << w << " op " << op << " path " << path;
          }
        EXPECT_TRUE(y.intact());
      }
    }
}

TEST(EltwiseEntry, EveryFormatTriple) {
  lt::Rng rng(37);
  for (const auto &fa : ref::all_formats())
    for (const auto &fb : ref::all_formats())
      for (const auto &fy : ref::all_formats())
        for (uint32_t op : {ELTWISE_PROD, ELTWISE_SUM}) {
          EltwiseSetup s(fa.f, fb.f, fy.f, 2, 3, 2, 5, op, 0.75f, -1.5f);
          s.a.randomise(rng);
          s.b.randomise(rng);
          int rc = 1;
          EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_eltwise_process(&s.p); }), "");
          EXPECT_EQ(rc, NN_OK);
          s.check(op == ELTWISE_PROD, std::string(fa.name) + " " + fb.name + " -> " + fy.name);
          EXPECT_TRUE(s.work.intact());
        }
}

// A float32 A read at a row stride larger than W * 4 beside int8 B and
// output converted as W * H consecutive bytes; the sum a - b.
TEST(EltwiseEntry, FloatPlaneAtItsRowStride) {
  lt::Rng rng(41);
  EltwiseSetup s(lt::fmt(0, 31, 1), lt::fmt(4, 3, 1), lt::fmt(4, 3, 1), 2, 2, 3, 18, ELTWISE_SUM, 1.0f, -1.0f);
  ASSERT_GT(s.a.line, 18u * 4);
  s.a.randomise(rng);
  s.b.randomise(rng);
  EXPECT_EQ(lurnn_eltwise_process(&s.p), NN_OK);
  s.check(false, "a - b");
  // The float32 A side never touches its scratch plane.
  for (size_t i = 0; i < size_t(18) * 3; ++i) EXPECT_TRUE(s.work.untouched(i));
}

TEST(EltwiseEntry, UnsupportedOperationWarnsAndSums) {
  const std::string msg = "\x1b[1;31mERR:lurnn_eltwise_process() Eltwise layer: unsupported operation 7!\n\x1b[0m";
  lt::Rng rng(43);
  EltwiseSetup s(lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), lt::fmt(0, 31, 1), 1, 2, 2, 6, 7, 0.5f, 2.0f);
  s.a.randomise(rng);
  s.b.randomise(rng);
  int rc = 1;
  EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_eltwise_process(&s.p); }), msg);
  EXPECT_EQ(rc, NN_OK);
  s.check(false, "operation 7");
  // Printed once per call, also when there is nothing to compute.
  EltwiseSetup z(lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 1, 2, 2, 6, 7, 0.5f, 2.0f);
  z.p.in_dim[NN_DIM_N] = 0;
  EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_eltwise_process(&z.p); }), msg);
  EXPECT_EQ(rc, NN_OK);
  EXPECT_TRUE(z.y.buf.g.all_untouched());
}

TEST(EltwiseEntry, NothingToDo) {
  for (int which = 0; which < 2; ++which) {
    EltwiseSetup s(lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 1, 2, 2, 6, ELTWISE_PROD, 1, 1);
    s.p.in_dim[which ? NN_DIM_C : NN_DIM_N] = 0;
    EXPECT_EQ(lurnn_eltwise_process(&s.p), NN_OK);
    EXPECT_TRUE(s.y.buf.g.all_untouched() && s.work.all_untouched());
  }
}

TEST(EltwiseEntry, RefusedRequests) {
  const _NN_FMT ok = lt::fmt(5, 2, 1);
  const struct {
    const char *what;
    _NN_FMT fa, fb, fy;
    uint16_t w, h;
    uint32_t op;
    int rc;
    std::string msg;
  } cases[] = {
      {"A sign_bits 2", lt::fmt(5, 1, 2), ok, ok, 6, 2, ELTWISE_PROD, NN_ERR_UNSUPPORTED, ""},
      {"B width 24", ok, lt::fmt(10, 13, 1), ok, 6, 2, ELTWISE_SUM, NN_ERR_UNSUPPORTED, ""},
      {"output width 12", ok, ok, lt::fmt(6, 6, 0), 6, 2, ELTWISE_SUM, NN_ERR_UNSUPPORTED, ""},
      {"output width 12, operation 3", ok, ok, lt::fmt(6, 6, 0), 6, 2, 3, NN_ERR_UNSUPPORTED,
       "\x1b[1;31mERR:lurnn_eltwise_process() Eltwise layer: unsupported operation 3!\n\x1b[0m"},
      // W * H * 4 = 2^34 - 2^19 + 4: no message even for an unknown operation.
      {"planes beyond 32 bits", ok, ok, ok, 65535, 65535, 9, NN_ERR_PARAM, ""},
      {"planes of 2^32 bytes", ok, ok, ok, 32768, 32768, ELTWISE_PROD, NN_ERR_PARAM, ""},
  };
  for (const auto &c : cases) {
    EltwiseSetup s(ok, ok, ok, 1, 2, 2, 6, c.op, 1, 1);
    s.p.a_fmt = c.fa;
    s.p.b_fmt = c.fb;
    s.p.out_fmt = c.fy;
    s.p.in_dim[NN_DIM_W] = c.w;
    s.p.in_dim[NN_DIM_H] = c.h;
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_eltwise_process(&s.p); }), c.msg) << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_TRUE(s.y.buf.g.all_untouched() && s.y.buf.g.intact() && s.work.all_untouched()) << c.what;
  }
}

}  // namespace
