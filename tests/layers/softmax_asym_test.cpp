// Zero-point softmax: its three kernels against a reference of the group
// arithmetic, the entry over every format pair and every kernel choice with
// zero points and batch gaps, float32 outputs at their own strides, the axis
// message, refused requests, 64-bit batch offsets, and agreement with the
// ONNX Softmax examples.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <vector>

#include "exp_ref.h"
#include "float_ref.h"
#include "layers/softmax.h"
#include "lurnn_test.h"

namespace {

// --- reference model, from the group rules ---------------------------------

// One group: maximum from -1e7, differences floored at -87, exponentials,
// the sum in axis order (columns) or in four partial sums over blocks of 16
// and 4 then the tail (rows), one reciprocal, one product per element.
std::vector<float> ref_group(const std::vector<float> &x, bool rows) {
  float m = -1e7f;
  for (float v : x)
    if (v > m) m = v;
  std::vector<float> e(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const float d = x[i] - m;
    e[i] = lt::ref_fast_exp(d > -87.0f ? d : -87.0f);
  }
  float s = 0.0f;
  if (!rows) {
    for (float v : e) s = s + v;
  } else {
    const size_t n = e.size(), head = n / 16 * 16, middle = n / 4 * 4;
    float p[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < head; ++i) p[(i % 16) / 4] = p[(i % 16) / 4] + e[i];
    for (size_t i = head; i < middle; ++i) p[i % 4] = p[i % 4] + e[i];
    s = (((0.0f + p[0]) + p[1]) + p[2]) + p[3];
    for (size_t i = middle; i < n; ++i) s = s + e[i];
  }
  const float r = 1.0f / s;
  for (auto &v : e) v = v * r;
  return e;
}

enum class K { Channel, Column, Row, Whole, Bad };

K ref_kernel(int axis, int C, int H, int W) {
  switch (axis) {
    case 1: return H * W > 1 ? K::Channel : K::Whole;
    case 2: return C * W <= 1 ? K::Whole : W != 1 ? K::Column : K::Row;
    case 3: return C * H > 1 ? K::Row : K::Whole;
    default: return axis < 0 ? K::Whole : K::Bad;
  }
}

// The groups of a dense C x H x W batch as lists of dense indices, with their
// sum order.
struct Group {
  std::vector<size_t> idx;
  bool rows;
};
std::vector<Group> ref_groups(int axis, int C, int H, int W) {
  std::vector<Group> g;
  const size_t P = size_t(H) * W;
  switch (ref_kernel(axis, C, H, W)) {
    case K::Channel:
      for (size_t p = 0; p < P; ++p) {
        g.push_back({{}, false});
        for (int c = 0; c < C; ++c) g.back().idx.push_back(c * P + p);
      }
      break;
    case K::Column:
      for (int c = 0; c < C; ++c)
        for (int j = 0; j < W; ++j) {
          g.push_back({{}, false});
          for (int h = 0; h < H; ++h) g.back().idx.push_back(c * P + h * W + j);
        }
      break;
    case K::Row:
      for (int c = 0; c < C; ++c)
        for (int r = 0; r < H; r += (axis == 2 ? H : 1)) {
          g.push_back({{}, true});
          const int len = axis == 2 ? H : W;
          for (int i = 0; i < len; ++i) g.back().idx.push_back(c * P + size_t(r) * W + i);
        }
      break;
    case K::Whole:
      g.push_back({{}, true});
      for (size_t i = 0; i < C * P; ++i) g.back().idx.push_back(i);
      break;
    case K::Bad: break;
  }
  return g;
}

std::vector<float> ref_softmax(const std::vector<float> &x, int axis, int C, int H, int W) {
  std::vector<float> y(x.size());
  for (const auto &g : ref_groups(axis, C, H, W)) {
    std::vector<float> v;
    for (size_t i : g.idx) v.push_back(x[i]);
    const std::vector<float> r = ref_group(v, g.rows);
    for (size_t k = 0; k < g.idx.size(); ++k) y[g.idx[k]] = r[k];
  }
  return y;
}

// --- the record ---------------------------------------------------------------

const std::string kAxisMsg =
    "\x1b[1;31mERR:lurnn_softmax_asym_process_one_batch() Softmax cpu Layer is not support axis = 0 or axis > 3, "
    "please convert dimensions.\r\n\x1b[0m";

// Dense batches with a gap after each; zero points and scales in both ways.
struct AsymSetup {
  int C, H, W, N;
  size_t count, in_step, out_step;
  std::vector<uint8_t> in;
  ref::Buffer out;
  lt::Guarded<float> work;
  _NN_SOFTMAX_ASYM_PARM p{};
  AsymSetup(const _NN_FMT &fi, const _NN_FMT &fo, int axis, int c, int h, int w, int n)
      : C(c), H(h), W(w), N(n), count(size_t(c) * h * w),
        in_step(count * ref::elem_bytes(fi) + 8),
        out_step(count * ref::elem_bytes(fo) + 12),
        in(in_step * n + 4, 0),
        out(fo, out_step * n),
        work(2 * count) {
    p.io.in_addr = reinterpret_cast<uint64_t>(in.data());
    p.io.out_addr = out.addr();
    p.io.work_addr = work.addr();
    p.io.in_dim[NN_DIM_W] = uint16_t(w);
    p.io.in_dim[NN_DIM_H] = uint16_t(h);
    p.io.in_dim[NN_DIM_C] = uint16_t(c);
    p.io.in_dim[NN_DIM_N] = uint16_t(n);
    p.io.in_line_stride = uint32_t(w * ref::elem_bytes(fi));
    p.io.in_ch_stride = uint32_t(h * w * ref::elem_bytes(fi));
    p.io.in_batch_stride = uint32_t(in_step);
    p.io.out_line_stride = uint32_t(w * ref::elem_bytes(fo));
    p.io.out_ch_stride = uint32_t(h * w * ref::elem_bytes(fo));
    p.io.out_batch_stride = uint32_t(out_step);
    p.io.in_fmt = fi;
    p.io.out_fmt = fo;
    p.io.in_sf = lt::sf(3, 1);
    p.io.out_sf = lt::sf(1, 0);
    p.in_zero_point = -7;
    p.out_zero_point = 5;
    p.axis = int8_t(axis);
    // The slots at 0x50 and 0x58 carry nothing this operator reads.
    p.reserved0 = p.reserved1 = 0xDEADBEEFu;
  }
  uint8_t *in_batch(int b) { return in.data() + b * in_step; }
  // The float value of input element i of batch b.
  float x(int b, size_t i) const {
    const double v = ref::get(in.data() + b * in_step, p.io.in_fmt, i);
    return ref::is_float(p.io.in_fmt) ? float(v)
                                      : ref::zp_to_float(v, p.io.in_fmt, ref::scale(p.io.in_sf), p.in_zero_point);
  }
  // The expected output element (raw, or float32 value) of a softmax value.
  double stored(float y) const {
    return ref::is_float(p.io.out_fmt) ? double(y)
                                       : ref::zp_from_float(y, p.io.out_fmt, ref::scale(p.io.out_sf), p.out_zero_point);
  }
  void check(const std::string &what) {
    for (int b = 0; b < N; ++b) {
      std::vector<float> xs(count);
      for (size_t i = 0; i < count; ++i) xs[i] = x(b, i);
      const std::vector<float> y = ref_softmax(xs, p.axis, C, H, W);
      for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(ref::get(out.at(b * out_step), p.io.out_fmt, i), stored(y[i])) << what << " batch " << b << " i " << i;
      for (size_t g = count * ref::elem_bytes(p.io.out_fmt); g < out_step; ++g)
        ASSERT_EQ(*out.at(b * out_step + g), lt::kPoison) << what;
    }
    EXPECT_TRUE(out.g.intact() && work.intact()) << what;
  }
};

struct Shape {
  int axis, C, H, W;
};
// Every kernel choice, with group lengths and counts across the blocks.
const Shape kShapes[] = {
    {1, 5, 3, 6},   // channel groups, 18 positions
    {1, 37, 1, 1},  // H * W = 1: the whole batch
    {2, 3, 7, 20},  // columns of H, 20 of them
    {2, 1, 9, 1},   // C * W = 1: the whole batch
    {2, 3, 21, 1},  // W = 1: one row of H per channel
    {3, 2, 3, 37},  // rows of 37
    {3, 1, 1, 70},  // C * H = 1: the whole batch
    {-1, 2, 3, 5},  // negative: the whole batch
    {-2, 1, 4, 4},
};

TEST(SoftmaxAsymEntry, EveryFormatPairAndKernel) {
  lt::Rng rng(51);
  for (const auto &fi : ref::all_formats())
    for (const auto &fo : ref::all_formats())
      for (const auto &s : kShapes) {
        AsymSetup t(fi.f, fo.f, s.axis, s.C, s.H, s.W, 2);
        for (int b = 0; b < 2; ++b) ref::randomise(t.in_batch(b), fi.f, t.count, rng);
        int rc = 1;
        EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_softmax_asym_process(&t.p); }), "");
        EXPECT_EQ(rc, NN_OK);
        t.check(std::string(fi.name) + " -> " + fo.name + " axis " + std::to_string(s.axis) + " " +
                std::to_string(s.C) + "x" + std::to_string(s.H) + "x" + std::to_string(s.W));
      }
}

// The exported kernels and the scalar forms on float buffers, with group
// lengths (rows) and group counts (columns) around the vector blocks.
TEST(SoftmaxAsymKernels, MatchReferenceOnBothPaths) {
  lt::Rng rng(53);
  for (int n = 1; n <= 35; ++n)
    for (const Shape &s : {Shape{3, 2, 2, n}, Shape{2, 2, 3, n + 1}, Shape{-1, 1, 1, n}, Shape{2, 2, n, 1}}) {
      const size_t count = size_t(s.C) * s.H * s.W;
      std::vector<float> x(count);
      for (auto &v : x) v = rng.uniform(-30.0f, 30.0f);
      _NN_SOFTMAX_ASYM_PARM p{};
      p.io.in_dim[NN_DIM_W] = uint16_t(s.W);
      p.io.in_dim[NN_DIM_H] = uint16_t(s.H);
      p.io.in_dim[NN_DIM_C] = uint16_t(s.C);
      p.io.in_line_stride = p.io.out_line_stride = uint32_t(s.W * 4);
      p.io.in_ch_stride = p.io.out_ch_stride = uint32_t(s.W * s.H * 4);
      p.axis = int8_t(s.axis);
      const std::vector<float> want = ref_softmax(x, s.axis, s.C, s.H, s.W);
      const K k = ref_kernel(s.axis, s.C, s.H, s.W);
      for (int path = 0; path < 2; ++path) {
        lt::Guarded<float> y(count);
        if (k == K::Column) {
          path ? lurnn_softmax_asym_axis2_4vec(x.data(), y.data(), &p, 4, 4)
               : lurnn::softmax_axis2<false>(x.data(), y.data(), &p, 4, 4);
        } else if (k == K::Row) {
          path ? lurnn_softmax_asym_axis3_4vec(x.data(), y.data(), &p, 4, 4)
               : lurnn::softmax_axis3<false>(x.data(), y.data(), &p, 4, 4);
        } else {
          path ? lurnn_softmax_asym_axisn_1dim_vec(x.data(), y.data(), &p)
               : lurnn::softmax_whole<false>(x.data(), y.data(), &p);
        }
        for (size_t i = 0; i < count; ++i)
          ASSERT_EQ(lt::bits(y[i]), lt::bits(want[i])) << "axis " << s.axis << " n " << n << " path " << path;
        EXPECT_TRUE(y.intact());
      }
    }
}

// The row kernel reads its axis at 0x60 of this record: axis 2 (W = 1) takes
// rows of H, any other value rows of W.
TEST(SoftmaxAsymKernels, RowKernelReadsItsOwnAxis) {
  std::vector<float> x(12);
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(i % 5);
  _NN_SOFTMAX_ASYM_PARM p{};
  p.io.in_dim[NN_DIM_W] = 1;
  p.io.in_dim[NN_DIM_H] = 6;
  p.io.in_dim[NN_DIM_C] = 2;
  p.io.in_line_stride = p.io.out_line_stride = 4;
  p.io.in_ch_stride = p.io.out_ch_stride = 24;
  p.axis = 2;
  std::vector<float> y(12);
  lurnn_softmax_asym_axis3_4vec(x.data(), y.data(), &p, 4, 4);
  const std::vector<float> want = ref_softmax(x, 2, 2, 6, 1);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(lt::bits(y[i]), lt::bits(want[i]));
  float sum = 0;
  for (int i = 0; i < 6; ++i) sum += y[i];
  EXPECT_NEAR(sum, 1.0f, 1e-6f);  // one group of six per channel
}

TEST(SoftmaxAsymEntry, WorkedValues) {
  const struct {
    const char *what;
    _NN_FMT fi, fo;
    int32_t zin, zout;
    std::vector<double> in, out;
  } cases[] = {
      // A group of one is 1.0: uint8 with 8 fractional bits saturates 256.
      {"group of one", lt::fmt(0, 31, 1), lt::fmt(8, 0, 0), 0, 0, {3.5}, {255}},
      // 0.5 * 256 = 128, plus the output zero point -128.
      {"output zero point", lt::fmt(0, 31, 1), lt::fmt(8, -1, 1), 0, -128, {1.0, 1.0}, {0, 0}},
      {"input zero point", lt::fmt(0, 7, 1), lt::fmt(0, 31, 1), 5, 99, {5, 5}, {0.5, 0.5}},
      {"three equal", lt::fmt(0, 7, 1), lt::fmt(0, 31, 1), 0, 0, {2, 2, 2},
       {double(lt::from_bits(0x3EAAAAAAu)), double(lt::from_bits(0x3EAAAAAAu)), double(lt::from_bits(0x3EAAAAAAu))}},
  };
  for (const auto &c : cases) {
    AsymSetup t(c.fi, c.fo, 3, 1, 1, int(c.in.size()), 1);
    for (size_t i = 0; i < c.in.size(); ++i) ref::set(t.in_batch(0), c.fi, i, c.in[i]);
    t.p.in_zero_point = c.zin;
    t.p.out_zero_point = c.zout;
    t.p.io.in_sf = t.p.io.out_sf = lt::sf(1, 0);
    ASSERT_EQ(lurnn_softmax_asym_process(&t.p), NN_OK) << c.what;
    for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(ref::get(t.out.at(0), c.fo, i), c.out[i]) << c.what;
  }
  // Raw 5 and 6 with zero point 5 give what raw 0 and 1 give with 0.
  std::vector<double> got[2];
  for (int zp = 0; zp < 2; ++zp) {
    AsymSetup t(lt::fmt(2, 5, 1), lt::fmt(7, 1, 0), 3, 1, 1, 2, 1);
    ref::set(t.in_batch(0), t.p.io.in_fmt, 0, zp ? 5 : 0);
    ref::set(t.in_batch(0), t.p.io.in_fmt, 1, zp ? 6 : 1);
    t.p.in_zero_point = zp ? 5 : 0;
    ASSERT_EQ(lurnn_softmax_asym_process(&t.p), NN_OK);
    got[zp] = {ref::get(t.out.at(0), t.p.io.out_fmt, 0), ref::get(t.out.at(0), t.p.io.out_fmt, 1)};
  }
  EXPECT_EQ(got[0], got[1]);
}

// A float32 output is written at its own line and channel
// strides; the gaps stay poisoned and the output zero point is not applied.
TEST(SoftmaxAsymEntry, FloatOutputAtItsStrides) {
  lt::Rng rng(57);
  for (const Shape &s : {Shape{1, 3, 4, 5}, Shape{2, 3, 4, 5}, Shape{3, 3, 4, 5}, Shape{2, 3, 6, 1}}) {
    AsymSetup t(lt::fmt(4, 3, 1), lt::fmt(0, 31, 1), s.axis, s.C, s.H, s.W, 1);
    const uint32_t line = uint32_t(s.W * 4 + 8), ch = line * uint32_t(s.H) + 12;
    t.p.io.out_line_stride = line;
    t.p.io.out_ch_stride = ch;
    ref::Buffer out(lt::fmt(0, 31, 1), size_t(ch) * s.C);
    t.p.io.out_addr = out.addr();
    ref::randomise(t.in_batch(0), t.p.io.in_fmt, t.count, rng);
    ASSERT_EQ(lurnn_softmax_asym_process(&t.p), NN_OK);
    std::vector<float> xs(t.count);
    for (size_t i = 0; i < t.count; ++i) xs[i] = t.x(0, i);
    const std::vector<float> y = ref_softmax(xs, s.axis, s.C, s.H, s.W);
    std::vector<bool> written(out.g.size(), false);
    for (int c = 0; c < s.C; ++c)
      for (int h = 0; h < s.H; ++h)
        for (int w = 0; w < s.W; ++w) {
          const size_t at = c * (ch / 4) + size_t(h) * (line / 4) + w;
          EXPECT_EQ(lt::bits(float(ref::get(out.at(0), out.f, at))),
                    lt::bits(y[size_t(c) * s.H * s.W + size_t(h) * s.W + w]))
              << "axis " << s.axis;
          for (int b = 0; b < 4; ++b) written[at * 4 + b] = true;
        }
    for (size_t i = 0; i < written.size(); ++i) {
      if (!written[i]) {
        ASSERT_EQ(*out.at(i), lt::kPoison) << "axis " << s.axis << " byte " << i;
      }
    }
    EXPECT_TRUE(out.g.intact());
  }
}

TEST(SoftmaxAsymEntry, AxisMessagePerBatch) {
  for (int axis : {0, 4, 100}) {
    AsymSetup t(lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), axis, 2, 3, 4, 2);
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_softmax_asym_process(&t.p); }), kAxisMsg + kAxisMsg);
    EXPECT_EQ(rc, NN_ERR_UNSUPPORTED);
    EXPECT_TRUE(t.out.g.all_untouched());
  }
  // The axis is judged first: a bad format with a bad axis still prints.
  AsymSetup t(lt::fmt(5, 1, 2), lt::fmt(5, 2, 1), 0, 2, 3, 4, 1);
  EXPECT_EQ(lt::capture_stdout([&] { EXPECT_EQ(lurnn_softmax_asym_process(&t.p), NN_ERR_UNSUPPORTED); }), kAxisMsg);
}

TEST(SoftmaxAsymEntry, NothingToDo) {
  AsymSetup t(lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 0, 2, 3, 4, 1);
  t.p.io.in_dim[NN_DIM_N] = 0;
  EXPECT_EQ(lt::capture_stdout([&] { EXPECT_EQ(lurnn_softmax_asym_process(&t.p), NN_OK); }), "");
  AsymSetup z(lt::fmt(5, 2, 1), lt::fmt(5, 2, 1), 3, 2, 3, 4, 1);
  z.p.io.in_dim[NN_DIM_C] = 0;
  EXPECT_EQ(lurnn_softmax_asym_process(&z.p), NN_OK);
  EXPECT_TRUE(t.out.g.all_untouched() && z.out.g.all_untouched() && z.work.all_untouched());
}

// Requests the kernels cannot serve: no message, nothing written.
TEST(SoftmaxAsymEntry, RefusedRequests) {
  const _NN_FMT i8 = lt::fmt(5, 2, 1);
  struct Case {
    const char *what;
    _NN_FMT fi, fo;
    int axis;
    int rc;
    void (*tweak)(_NN_SOFTMAX_ASYM_PARM &);
  };
  const Case cases[] = {
      {"input sign_bits 2", lt::fmt(5, 1, 2), i8, 3, NN_ERR_UNSUPPORTED, nullptr},
      {"unsigned 32-bit input", lt::fmt(0, 32, 0), i8, 3, NN_ERR_UNSUPPORTED, nullptr},
      {"input width 24", lt::fmt(10, 13, 1), i8, 3, NN_ERR_UNSUPPORTED, nullptr},
      {"output sign_bits 2", i8, lt::fmt(5, 1, 2), 3, NN_ERR_UNSUPPORTED, nullptr},
      {"output width 24", i8, lt::fmt(10, 13, 1), 3, NN_ERR_UNSUPPORTED, nullptr},
      {"output width 12", i8, lt::fmt(6, 6, 0), -1, NN_ERR_UNSUPPORTED, nullptr},
      {"input line stride with a gap", i8, i8, 2, NN_ERR_UNSUPPORTED,
       [](_NN_SOFTMAX_ASYM_PARM &p) { p.io.in_line_stride += 1; }},
      {"input channel stride with a gap", i8, i8, 3, NN_ERR_UNSUPPORTED,
       [](_NN_SOFTMAX_ASYM_PARM &p) { p.io.in_ch_stride += 4; }},
      {"8-bit output channel stride with a gap", i8, i8, 1, NN_ERR_UNSUPPORTED,
       [](_NN_SOFTMAX_ASYM_PARM &p) { p.io.out_ch_stride += 4; }},
      {"8-bit output line stride with a gap", i8, i8, 2, NN_ERR_UNSUPPORTED,
       [](_NN_SOFTMAX_ASYM_PARM &p) { p.io.out_line_stride += 2; }},
      {"buffers beyond 32 bits", i8, i8, -1, NN_ERR_PARAM,
       [](_NN_SOFTMAX_ASYM_PARM &p) {
         p.io.in_dim[NN_DIM_W] = p.io.in_dim[NN_DIM_H] = p.io.in_dim[NN_DIM_C] = 2048;
         p.io.in_line_stride = p.io.out_line_stride = 2048;
         p.io.in_ch_stride = p.io.out_ch_stride = 2048u * 2048u;
       }},
  };
  for (const auto &c : cases) {
    AsymSetup t(i8, i8, c.axis, 2, 3, 4, 2);
    t.p.io.in_fmt = c.fi;
    t.p.io.out_fmt = c.fo;
    if (c.tweak) c.tweak(t.p);
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_softmax_asym_process(&t.p); }), "") << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_TRUE(t.out.g.all_untouched() && t.out.g.intact() && t.work.all_untouched()) << c.what;
  }
}

// Batch b lies b batch strides on, formed in 64 bits: with a stride of 2^31,
// batch 2 is 2^32 bytes on (a 32-bit offset would wrap onto batch 0).
TEST(SoftmaxAsymEntry, BatchOffsetsBeyond32Bits) {
  const size_t stride = size_t(1) << 31, span = 2 * stride + 4096;
  void *in = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  void *out = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (in == MAP_FAILED || out == MAP_FAILED) GTEST_SKIP() << "no room for 8 GiB of address space";
  AsymSetup t(lt::fmt(0, 7, 1), lt::fmt(7, 1, 0), 3, 1, 1, 4, 3);
  t.p.io.in_addr = reinterpret_cast<uint64_t>(in);
  t.p.io.out_addr = reinterpret_cast<uint64_t>(out);
  t.p.io.in_batch_stride = t.p.io.out_batch_stride = uint32_t(stride);
  t.p.in_zero_point = 0;
  t.p.out_zero_point = 0;
  t.p.io.in_sf = t.p.io.out_sf = lt::sf(1, 0);
  const int8_t rows[3][4] = {{0, 0, 0, 0}, {0, 1, 2, 3}, {3, 0, 0, 0}};
  for (int b = 0; b < 3; ++b) std::memcpy(static_cast<uint8_t *>(in) + b * stride, rows[b], 4);
  ASSERT_EQ(lurnn_softmax_asym_process(&t.p), NN_OK);
  for (int b = 0; b < 3; ++b) {
    std::vector<float> xs(rows[b], rows[b] + 4);
    const std::vector<float> y = ref_softmax(xs, 3, 1, 1, 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(double(static_cast<uint8_t *>(out)[b * stride + i]), ref::zp_from_float(y[i], t.p.io.out_fmt, 1, 0))
          << b;
  }
  munmap(in, span);
  munmap(out, span);
}

// The ONNX Softmax examples: [-1, 0, 1] and the large-number rows
// [0, 1, 2, 3], [10000, 10001, 10002, 10003] (int16, one group per row). The
// exponential is an approximation: float32 results agree within 0.01, and a
// uint8 output with five fractional bits within one step.
TEST(SoftmaxAsymEntry, AgreesWithOnnxExamples) {
  const struct {
    std::vector<int16_t> x;
    std::vector<double> y;
  } cases[] = {
      {{-1, 0, 1}, {0.09003058, 0.24472848, 0.66524094}},
      {{0, 1, 2, 3, 10000, 10001, 10002, 10003},
       {0.032058604, 0.08714432, 0.23688284, 0.6439143, 0.032058604, 0.08714432, 0.23688284, 0.6439143}},
  };
  for (const auto &c : cases)
    for (int quantised = 0; quantised < 2; ++quantised) {
      const int W = c.x.size() == 3 ? 3 : 4, H = int(c.x.size()) / W;
      const _NN_FMT fo = quantised ? lt::fmt(5, 3, 0) : lt::fmt(0, 31, 1);
      AsymSetup t(lt::fmt(0, 15, 1), fo, 3, 1, H, W, 1);
      t.p.in_zero_point = 0;
      t.p.out_zero_point = quantised ? 10 : 0;
      t.p.io.in_sf = t.p.io.out_sf = lt::sf(1, 0);
      std::memcpy(t.in_batch(0), c.x.data(), c.x.size() * 2);
      ASSERT_EQ(lurnn_softmax_asym_process(&t.p), NN_OK);
      for (size_t i = 0; i < c.x.size(); ++i) {
        const double v = ref::get(t.out.at(0), fo, i);
        const double got = quantised ? (v - 10) / 32.0 : v;
        EXPECT_NEAR(got, c.y[i], quantised ? 1.0 / 32 : 0.01) << i;
      }
    }
}

}  // namespace
