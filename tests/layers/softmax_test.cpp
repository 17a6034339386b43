// Float softmax: the bit-trick exponential, the two sum orders, the kernel
// choice by axis and shape, formats in and out, strides and the messages,
// against a reference model of the group arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "exp_ref.h"
#include "layers/softmax.h"
#include "lurnn_test.h"

namespace {

// --- reference model -------------------------------------------------------

enum class Order { Column, Row };

// Normalises one group in place (values v), with the given sum order.
void ref_group(std::vector<float> &v, Order order) {
  float m = -1e7f;
  for (float x : v) m = x > m ? x : m;
  std::vector<float> e(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const float d = v[i] - m;
    e[i] = lt::ref_fast_exp(d > -87.0f ? d : -87.0f);
  }
  float s = 0;
  const size_t n = v.size();
  if (order == Order::Column) {
    for (float x : e) s += x;
  } else {
    float p[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
      for (size_t k = 0; k < 4; ++k)
        for (size_t j = 0; j < 4; ++j) p[k] += e[i + 4 * k + j];
    for (; i + 4 <= n; i += 4)
      for (size_t k = 0; k < 4; ++k) p[k] += e[i + k];
    s = (((0.0f + p[0]) + p[1]) + p[2]) + p[3];
    for (; i < n; ++i) s += e[i];
  }
  const float r = 1.0f / s;
  for (size_t i = 0; i < n; ++i) v[i] = e[i] * r;
}

// Element formats of the tests.
enum class Ty { I8, U8, I16, U16, F32 };
const Ty kTypes[] = {Ty::I8, Ty::U8, Ty::I16, Ty::U16, Ty::F32};

size_t ty_bytes(Ty t) { return t == Ty::F32 ? 4 : (t == Ty::I8 || t == Ty::U8) ? 1 : 2; }
_NN_FMT ty_fmt(Ty t, int frac) {
  switch (t) {
    case Ty::I8: return lt::fmt(frac, 7 - frac, 1);
    case Ty::U8: return lt::fmt(frac, 8 - frac, 0);
    case Ty::I16: return lt::fmt(frac, 15 - frac, 1);
    case Ty::U16: return lt::fmt(frac, 16 - frac, 0);
    default: return lt::fmt(0, 31, 1);
  }
}
const char *ty_name(Ty t) {
  static const char *names[] = {"int8", "uint8", "int16", "uint16", "float32"};
  return names[int(t)];
}

// Reads element i of a typed buffer as a real value (raw * step for fixed).
float read_in(const uint8_t *p, Ty t, float step) {
  switch (t) {
    case Ty::I8: return float(int8_t(*p)) * step;
    case Ty::U8: return float(*p) * step;
    case Ty::I16: { int16_t v; std::memcpy(&v, p, 2); return float(v) * step; }
    case Ty::U16: { uint16_t v; std::memcpy(&v, p, 2); return float(v) * step; }
    default: { float v; std::memcpy(&v, p, 4); return v; }
  }
}

// The stored bytes of y in the output type: truncated toward zero after the
// scaling by factor and saturated; float32 as is.
void write_out(uint8_t *p, Ty t, float y, float factor) {
  auto sat = [](double v, double lo, double hi) {
    if (std::isnan(v)) return 0.0;
    v = std::trunc(v);
    return v < lo ? lo : v > hi ? hi : v;
  };
  const float z = y * factor;
  switch (t) {
    case Ty::I8: *p = uint8_t(int8_t(sat(z, -128, 127))); break;
    case Ty::U8: *p = uint8_t(sat(z, 0, 255)); break;
    case Ty::I16: { int16_t v = int16_t(sat(z, -32768, 32767)); std::memcpy(p, &v, 2); break; }
    case Ty::U16: { uint16_t v = uint16_t(sat(z, 0, 65535)); std::memcpy(p, &v, 2); break; }
    default: std::memcpy(p, &y, 4); break;
  }
}

struct Shape {
  uint16_t n, c, h, w;
};

// A softmax request: shape, axis, formats, and the gaps (in elements) that
// the batch strides (and a float32 output's row and channel strides) leave.
struct Request {
  Shape s;
  int8_t axis;
  Ty in, out;
  int in_frac = 4, out_frac = 7;
  uint32_t batch_gap = 0, out_row_gap = 0, out_ch_gap = 0;
};

struct Layout {
  uint32_t line, ch, batch;  // bytes
  size_t total;              // bytes of the whole tensor
};

Layout layout(const Shape &s, size_t eb, uint32_t row_gap, uint32_t ch_gap, uint32_t batch_gap) {
  Layout l;
  l.line = uint32_t((s.w + row_gap) * eb);
  l.ch = uint32_t(l.line * s.h + ch_gap * eb);
  l.batch = uint32_t(l.ch * s.c + batch_gap * eb);
  l.total = size_t(l.batch) * s.n;
  return l;
}

// Position of the output element (c, h, w) in a float32 output: its slot at
// the output's own strides, whatever the kernel.
size_t out_elem(const Layout &o, uint32_t c, uint32_t h, uint32_t w) {
  return size_t(c) * o.ch / 4 + size_t(h) * (o.line / 4) + w;
}

// Which kernel the shape and axis select, and in what order it sums.
const char *kernel_of(const Request &r) {
  const uint32_t c = r.s.c, h = r.s.h, w = r.s.w;
  switch (r.axis) {
    case 1: return h * w > 1 ? "axis1" : "whole";
    case 2: return c * w <= 1 ? "whole" : (w != 1 ? "axis2" : "axis3");
    case 3: return c * h > 1 ? "axis3" : "whole";
    default: return "whole";
  }
}

struct SoftmaxRun {
  std::vector<uint8_t> in;
  lt::Guarded<uint8_t> out;
  lt::Guarded<float> work;
  _NN_SOFTMAX_PARM p{};
  Layout li, lo;
  SoftmaxRun(const Request &r, lt::Rng &rng)
      : out(layout(r.s, ty_bytes(r.out), r.out == Ty::F32 ? r.out_row_gap : 0, r.out == Ty::F32 ? r.out_ch_gap : 0,
                   r.batch_gap).total),
        work(size_t(r.s.c) * r.s.h * r.s.w * 2 + 1) {
    li = layout(r.s, ty_bytes(r.in), 0, 0, r.batch_gap);
    lo = layout(r.s, ty_bytes(r.out), r.out == Ty::F32 ? r.out_row_gap : 0, r.out == Ty::F32 ? r.out_ch_gap : 0,
                r.batch_gap);
    in.resize(li.total + 4);
    for (auto &b : in) b = uint8_t(rng.next());
    if (r.in == Ty::F32)
      for (size_t i = 0; i + 4 <= in.size(); i += 4) {
        const float f = rng.uniform(-12.0f, 12.0f);
        std::memcpy(&in[i], &f, 4);
      }
    _NN_IO_PARM &io = p.io;
    io.in_addr = reinterpret_cast<uint64_t>(in.data());
    io.out_addr = out.addr();
    io.work_addr = work.addr();
    io.in_dim[NN_DIM_W] = r.s.w;
    io.in_dim[NN_DIM_H] = r.s.h;
    io.in_dim[NN_DIM_C] = r.s.c;
    io.in_dim[NN_DIM_N] = r.s.n;
    io.in_line_stride = li.line;
    io.in_ch_stride = li.ch;
    io.in_batch_stride = li.batch;
    io.out_line_stride = lo.line;
    io.out_ch_stride = lo.ch;
    io.out_batch_stride = lo.batch;
    io.in_fmt = ty_fmt(r.in, r.in_frac);
    io.out_fmt = ty_fmt(r.out, r.out_frac);
    io.in_sf = lt::sf(3, 2);    // 0.75
    io.out_sf = lt::sf(5, -1);  // 10
    p.axis = r.axis;
  }
};

// The expected output bytes of a request, built from the group table.
std::vector<uint8_t> expected(const Request &r, const SoftmaxRun &run) {
  std::vector<uint8_t> exp(run.out.size());
  std::memcpy(exp.data(), run.out.data(), exp.size());  // gaps keep the poison
  const float step = float((1.0 / std::ldexp(1.0, r.in_frac)) * 0.75);
  const float factor = float(std::ldexp(1.0, r.out_frac)) * 10.0f;
  const char *kernel = kernel_of(r);
  const Order order = std::string(kernel) == "axis1" || std::string(kernel) == "axis2" ? Order::Column : Order::Row;
  const uint32_t C = r.s.c, H = r.s.h, W = r.s.w;
  const size_t ieb = ty_bytes(r.in), oeb = ty_bytes(r.out);
  for (uint32_t b = 0; b < r.s.n; ++b) {
    // Real values of the batch, dense (c, h, w).
    std::vector<float> x(size_t(C) * H * W);
    for (size_t i = 0; i < x.size(); ++i) x[i] = read_in(run.in.data() + b * run.li.batch + i * ieb, r.in, step);
    // Groups as index lists into the dense batch.
    std::vector<std::vector<size_t>> groups;
    auto at = [&](uint32_t c, uint32_t h, uint32_t w) { return (size_t(c) * H + h) * W + w; };
    if (std::string(kernel) == "whole") {
      groups.emplace_back();
      for (size_t i = 0; i < x.size(); ++i) groups.back().push_back(i);
    } else if (r.axis == 1) {
      for (uint32_t h = 0; h < H; ++h)
        for (uint32_t w = 0; w < W; ++w) {
          groups.emplace_back();
          for (uint32_t c = 0; c < C; ++c) groups.back().push_back(at(c, h, w));
        }
    } else if (r.axis == 2) {
      for (uint32_t c = 0; c < C; ++c)
        for (uint32_t w = 0; w < W; ++w) {
          groups.emplace_back();
          for (uint32_t h = 0; h < H; ++h) groups.back().push_back(at(c, h, w));
        }
    } else {
      for (uint32_t c = 0; c < C; ++c)
        for (uint32_t h = 0; h < H; ++h) {
          groups.emplace_back();
          for (uint32_t w = 0; w < W; ++w) groups.back().push_back(at(c, h, w));
        }
    }
    std::vector<float> y(x.size());
    for (const auto &g : groups) {
      std::vector<float> v;
      for (size_t i : g) v.push_back(x[i]);
      ref_group(v, order);
      for (size_t k = 0; k < g.size(); ++k) y[g[k]] = v[k];
    }
    for (uint32_t c = 0; c < C; ++c)
      for (uint32_t h = 0; h < H; ++h)
        for (uint32_t w = 0; w < W; ++w) {
          const size_t e = r.out == Ty::F32 ? out_elem(run.lo, c, h, w) : at(c, h, w);
          write_out(exp.data() + b * run.lo.batch + e * oeb, r.out, y[at(c, h, w)], factor);
        }
  }
  return exp;
}

void expect_matches_reference(const Request &r, uint64_t seed) {
  lt::Rng rng(seed);
  SoftmaxRun run(r, rng);
  const std::vector<uint8_t> exp = expected(r, run);
  const std::string printed = lt::capture_stdout([&] { EXPECT_EQ(lurnn_softmax_process(&run.p), NN_OK); });
  EXPECT_EQ(printed, "");
  ASSERT_EQ(std::memcmp(run.out.data(), exp.data(), exp.size()), 0)
      << "shape " << r.s.n << "x" << r.s.c << "x" << r.s.h << "x" << r.s.w << " axis " << int(r.axis) << " "
      << ty_name(r.in) << "->" << ty_name(r.out) << " kernel " << kernel_of(r);
  EXPECT_TRUE(run.out.intact());
}

// --- exponential and group values -----------------------------------------

TEST(FastExp, StatedValues) {
  EXPECT_EQ(lt::bits(fast_exp(0.0f)), 0x3F77AB00u);
  EXPECT_EQ(lt::bits(fast_exp(-1.0f)), 0x3EBF00C0u);
  EXPECT_EQ(lt::bits(fast_exp(-87.0f)), 0x00B5D100u);
  EXPECT_EQ(lt::bits(fast_exp(NAN)), 0u);
  EXPECT_EQ(lt::bits(fast_exp(-1000.0f)), 0u);       // negative before the conversion
  EXPECT_EQ(lt::bits(fast_exp(1000.0f)), 0xFFFFFFFFu);  // saturated
  for (float x = -90.0f; x < 90.0f; x += 0.37f) EXPECT_EQ(lt::bits(fast_exp(x)), lt::bits(lt::ref_fast_exp(x))) << x;
}

TEST(Softmax, EqualElementsShareTheWeight) {
  const struct {
    uint16_t w;
    uint32_t bits;
  } cases[] = {{1, 0x3F800000u}, {2, 0x3F000000u}, {3, 0x3EAAAAAAu}, {4, 0x3E800000u}};
  for (const auto &c : cases)
    for (float v : {0.0f, 5.0f, -2e7f}) {  // -2e7: below the floor of the maximum
      std::vector<float> in(c.w, v);
      lt::Guarded<float> out(c.w), work(2 * c.w);
      _NN_SOFTMAX_PARM p{};
      p.io.in_addr = reinterpret_cast<uint64_t>(in.data());
      p.io.out_addr = out.addr();
      p.io.work_addr = work.addr();
      p.io.in_dim[NN_DIM_W] = c.w;
      p.io.in_dim[NN_DIM_H] = p.io.in_dim[NN_DIM_C] = p.io.in_dim[NN_DIM_N] = 1;
      p.io.in_line_stride = p.io.out_line_stride = 4u * c.w;
      p.io.in_ch_stride = p.io.out_ch_stride = 4u * c.w;
      p.io.in_fmt = p.io.out_fmt = lt::fmt(0, 31, 1);
      p.axis = 3;
      ASSERT_EQ(lurnn_softmax_process(&p), NN_OK);
      // Below the floor every difference clamps to -87: the weights stay
      // equal, though 1/n is then only approached.
      std::vector<float> ref(c.w, v);
      ref_group(ref, Order::Row);
      for (uint16_t i = 0; i < c.w; ++i) {
        EXPECT_EQ(lt::bits(out[i]), v > -1e7f ? c.bits : lt::bits(ref[0])) << c.w << " at " << v;
        EXPECT_NEAR(out[i], 1.0f / c.w, 1e-6f);
      }
      EXPECT_TRUE(out.intact());
    }
}

// An element far below its group's maximum weighs as one 87 below, never 0.
TEST(Softmax, FarElementsWeighAsAtTheClamp) {
  const int n = 3;
  std::vector<float> in = {0.0f, -87.0f, -500.0f};
  lt::Guarded<float> out(n), work(2 * n);
  _NN_SOFTMAX_PARM p{};
  p.io.in_addr = reinterpret_cast<uint64_t>(in.data());
  p.io.out_addr = out.addr();
  p.io.work_addr = work.addr();
  p.io.in_dim[NN_DIM_W] = n;
  p.io.in_dim[NN_DIM_H] = p.io.in_dim[NN_DIM_C] = p.io.in_dim[NN_DIM_N] = 1;
  p.io.in_fmt = p.io.out_fmt = lt::fmt(0, 31, 1);
  p.axis = -1;
  ASSERT_EQ(lurnn_softmax_process(&p), NN_OK);
  EXPECT_EQ(lt::bits(out[1]), lt::bits(out[2]));
  EXPECT_GT(out[2], 0.0f);
}

// --- kernels, shapes and formats against the reference ---------------------

// Group lengths around the vector blocks along each axis, one axis at a time.
TEST(Softmax, GroupLengthsAlongEachAxis) {
  const uint16_t lengths[] = {1, 3, 4, 15, 16, 17, 33};
  uint64_t seed = 1;
  for (uint16_t n : lengths) {
    expect_matches_reference({{2, n, 3, 5}, 1, Ty::I8, Ty::I8, 4, 7, 9}, seed++);   // column groups of C
    expect_matches_reference({{1, 2, n, 19}, 2, Ty::U8, Ty::I16, 4, 7}, seed++);    // column groups of H
    expect_matches_reference({{1, 3, n, 1}, 2, Ty::I16, Ty::U8, 9, 8}, seed++);     // rows of H (W = 1)
    expect_matches_reference({{2, 2, 3, n}, 3, Ty::U16, Ty::U16, 12, 10, 5}, seed++);  // rows of W
    expect_matches_reference({{1, 1, 1, n}, 3, Ty::F32, Ty::I8, 0, 7}, seed++);     // one row: whole batch
    expect_matches_reference({{1, n, 1, 1}, 1, Ty::I8, Ty::F32, 6, 0}, seed++);     // H = W = 1: whole batch
    expect_matches_reference({{2, 2, n, 3}, -1, Ty::I8, Ty::U8, 5, 8, 3}, seed++);  // negative: whole batch
  }
}

// Column groups in blocks of 16 and 4 and one at a time.
TEST(Softmax, ColumnGroupCountsAroundTheBlocks) {
  uint64_t seed = 100;
  for (uint16_t positions : {1, 3, 4, 5, 15, 16, 17, 20, 31, 33, 37}) {
    expect_matches_reference({{1, 7, 1, positions}, 1, Ty::I8, Ty::I8}, seed++);
    expect_matches_reference({{1, 2, 6, positions}, 2, Ty::I16, Ty::I16, 10, 12}, seed++);
  }
}

TEST(Softmax, EveryFormatPair) {
  uint64_t seed = 200;
  for (Ty in : kTypes)
    for (Ty out : kTypes)
      for (int8_t axis : {1, 3}) expect_matches_reference({{2, 5, 4, 21}, axis, in, out, 3, 6, 2}, seed++);
}

TEST(Softmax, FloatOutputAtItsOwnStridesLeavesGapsUntouched) {
  uint64_t seed = 300;
  for (int8_t axis : {1, 2, 3, -1}) {
    Request r{{2, 3, 5, 18}, axis, Ty::I8, Ty::F32, 4, 0, 6};
    r.out_row_gap = 3;
    r.out_ch_gap = 7;
    expect_matches_reference(r, seed++);
  }
}

// The two sum orders give different bits on this group, so the kernel's
// order is observable: a column group adds in axis order, a row group in four
// partial sums. Both orders are checked against the kernel that uses them.
TEST(Softmax, RowAndColumnSumOrdersDiffer) {
  const uint16_t n = 21;
  // The first of a family of groups (one large weight, many small ones)
  // whose float sum depends on the order.
  std::vector<float> v(n), col, row;
  for (int k = 1; k < 200; ++k) {
    for (uint16_t i = 0; i < n; ++i) v[i] = i == 0 ? 0.0f : -float(k % 23) - 0.0137f * float(k * i % 17);
    col = row = v;
    ref_group(col, Order::Column);
    ref_group(row, Order::Row);
    if (std::memcmp(col.data(), row.data(), n * 4) != 0) break;
  }
  ASSERT_NE(std::memcmp(col.data(), row.data(), n * 4), 0) << "no group tells the orders apart";

  auto run = [&](uint16_t c, uint16_t w, int8_t axis) {
    std::vector<float> out(n), work(2 * n);
    _NN_SOFTMAX_PARM p{};
    p.io.in_addr = reinterpret_cast<uint64_t>(v.data());
    p.io.out_addr = reinterpret_cast<uint64_t>(out.data());
    p.io.work_addr = reinterpret_cast<uint64_t>(work.data());
    p.io.in_dim[NN_DIM_W] = w;
    p.io.in_dim[NN_DIM_C] = c;
    p.io.in_dim[NN_DIM_H] = 1;
    p.io.in_dim[NN_DIM_N] = 1;
    p.io.in_line_stride = p.io.out_line_stride = 4u * w;
    p.io.in_ch_stride = p.io.out_ch_stride = 4u * w;
    p.io.in_fmt = p.io.out_fmt = lt::fmt(0, 31, 1);
    p.axis = axis;
    EXPECT_EQ(lurnn_softmax_process(&p), NN_OK);
    return out;
  };
  // Axis 1 with two positions: column groups of 21 channels (the second
  // position's group is discarded by reading every other element).
  std::vector<float> two(2 * n);
  for (uint16_t i = 0; i < n; ++i) two[2 * i] = two[2 * i + 1] = v[i];
  {
    std::vector<float> out(2 * n), work(4 * n);
    _NN_SOFTMAX_PARM p{};
    p.io.in_addr = reinterpret_cast<uint64_t>(two.data());
    p.io.out_addr = reinterpret_cast<uint64_t>(out.data());
    p.io.work_addr = reinterpret_cast<uint64_t>(work.data());
    p.io.in_dim[NN_DIM_W] = 2;
    p.io.in_dim[NN_DIM_H] = 1;
    p.io.in_dim[NN_DIM_C] = n;
    p.io.in_dim[NN_DIM_N] = 1;
    p.io.in_line_stride = p.io.out_line_stride = 8;
    p.io.in_ch_stride = p.io.out_ch_stride = 8;
    p.io.in_fmt = p.io.out_fmt = lt::fmt(0, 31, 1);
    p.axis = 1;
    ASSERT_EQ(lurnn_softmax_process(&p), NN_OK);
    for (uint16_t i = 0; i < n; ++i) EXPECT_EQ(lt::bits(out[2 * i]), lt::bits(col[i])) << i;
  }
  const std::vector<float> r = run(1, n, 3);  // one row of W
  EXPECT_EQ(std::memcmp(r.data(), row.data(), n * 4), 0);
  const std::vector<float> c = run(n, 1, 1);  // H = W = 1: the whole batch, row order
  EXPECT_EQ(std::memcmp(c.data(), row.data(), n * 4), 0);
}

// A NaN element, quiet or signalling, never becomes the group maximum: it
// weighs as an element 87 below it, in a vector block as in the remainder.
TEST(Softmax, NanElementsWeighAsTheFloor) {
  for (uint32_t nan : {0x7FC00000u, 0x7F800001u, 0xFF800123u})
    for (int8_t axis : {-1, 1}) {
      // axis -1: one group of 37; axis 1: 16 column groups of C = 3.
      const uint16_t c = axis == 1 ? 3 : 1, w = axis == 1 ? 16 : 37;
      std::vector<float> in(size_t(c) * w, 0.0f);
      for (size_t i = 0; i < in.size(); ++i) in[i] = float(i % 5) * 0.5f;
      in[0] = 5.0f;
      in[axis == 1 ? 16 : 16] = lt::from_bits(nan);  // inside the first vector block
      in[in.size() - 1] = lt::from_bits(nan);        // and in the tail
      lt::Guarded<float> out(in.size()), work(2 * in.size());
      _NN_SOFTMAX_PARM p{};
      p.io.in_addr = reinterpret_cast<uint64_t>(in.data());
      p.io.out_addr = out.addr();
      p.io.work_addr = work.addr();
      p.io.in_dim[NN_DIM_W] = w;
      p.io.in_dim[NN_DIM_H] = 1;
      p.io.in_dim[NN_DIM_C] = c;
      p.io.in_dim[NN_DIM_N] = 1;
      p.io.in_line_stride = p.io.out_line_stride = 4u * w;
      p.io.in_ch_stride = p.io.out_ch_stride = 4u * w;
      p.io.in_fmt = p.io.out_fmt = lt::fmt(0, 31, 1);
      p.axis = axis;
      ASSERT_EQ(lurnn_softmax_process(&p), NN_OK);
      std::vector<float> expect(in.size());
      if (axis == 1) {
        for (uint16_t x = 0; x < w; ++x) {
          std::vector<float> g = {in[x], in[w + x], in[2 * w + x]};
          ref_group(g, Order::Column);
          for (uint16_t k = 0; k < 3; ++k) expect[size_t(k) * w + x] = g[k];
        }
      } else {
        expect = in;
        ref_group(expect, Order::Row);
      }
      for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(lt::bits(out[i]), lt::bits(expect[i])) << std::hex << nan << " axis " << int(axis) << " [" << i << "]";
    }
}

// Vector and scalar paths agree on long rows and many column groups.
TEST(Softmax, ScalarPathAgreesWithVectorPath) {
  lt::Rng rng(9);
  const uint32_t len = 1000, groups = 3;
  std::vector<float> x(len * groups), a(len * groups), b(len * groups);
  for (auto &v : x) v = rng.uniform(-30.0f, 30.0f);
  lurnn::softmax_rows<true>(x.data(), a.data(), groups, len);
  lurnn::softmax_rows<false>(x.data(), b.data(), groups, len);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
  lurnn::softmax_axis1<true>(37, 1, 27, 37 * 4, 37 * 4, x.data(), a.data(), 4, 4);
  lurnn::softmax_axis1<false>(37, 1, 27, 37 * 4, 37 * 4, x.data(), b.data(), 4, 4);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 37 * 27 * 4), 0);
}

// --- entry behaviour ---------------------------------------------------------

const char kAxisMessage[] =
    "\x1b[1;31mERR:lurnn_softmax_process_one_batch() Softmax cpu Layer is not support axis = 0 or axis > 3, "
    "please convert dimensions.\r\n\x1b[0m";

TEST(Softmax, UnsupportedAxisPrintsOncePerBatch) {
  for (int8_t axis : {0, 4, 100}) {
    lt::Rng rng(1);
    SoftmaxRun run({{3, 2, 2, 2}, axis, Ty::I8, Ty::I8}, rng);
    int rc = 0;
    const std::string printed = lt::capture_stdout([&] { rc = lurnn_softmax_process(&run.p); });
    EXPECT_EQ(rc, NN_ERR_UNSUPPORTED);
    EXPECT_EQ(printed, std::string(kAxisMessage) + kAxisMessage + kAxisMessage);
    EXPECT_TRUE(run.out.all_untouched() && run.out.intact());
  }
}

TEST(Softmax, EmptyRequestsDoNothing) {
  lt::Rng rng(1);
  SoftmaxRun run({{0, 2, 2, 2}, 0, Ty::I8, Ty::I8}, rng);  // N = 0: not even the axis is examined
  std::string printed = lt::capture_stdout([&] { EXPECT_EQ(lurnn_softmax_process(&run.p), NN_OK); });
  EXPECT_EQ(printed, "");
  run.p.io.in_dim[NN_DIM_N] = 2;
  run.p.io.in_dim[NN_DIM_C] = 0;  // no elements with a supported axis
  run.p.axis = 1;
  printed = lt::capture_stdout([&] { EXPECT_EQ(lurnn_softmax_process(&run.p), NN_OK); });
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(run.work.all_untouched());
  // With no element, strides that fit no dense layout are no reason to refuse.
  run.p.io.in_dim[NN_DIM_C] = 2;
  run.p.io.in_dim[NN_DIM_W] = 0;
  run.p.io.in_line_stride = 7;
  run.p.io.out_ch_stride = 3;
  for (int8_t axis : {1, 2, 3, -1}) {
    run.p.axis = axis;
    printed = lt::capture_stdout([&] { EXPECT_EQ(lurnn_softmax_process(&run.p), NN_OK); });
    EXPECT_EQ(printed, "");
  }
  EXPECT_TRUE(run.work.all_untouched() && run.out.all_untouched());
  EXPECT_EQ(lurnn_pem_softmax_process(nullptr), NN_OK);
}

// Requests the kernels cannot serve: rejected before anything is written,
// silently (the axis message comes first when the axis is also wrong).
TEST(Softmax, UnservableRequestsAreRejected) {
  struct Bad {
    const char *what;
    void (*spoil)(_NN_SOFTMAX_PARM &);
    int rc;
  } cases[] = {
      {"uint32 input", [](_NN_SOFTMAX_PARM &p) { p.io.in_fmt = lt::fmt(0, 32, 0); }, NN_ERR_UNSUPPORTED},
      {"sign byte 2 input", [](_NN_SOFTMAX_PARM &p) { p.io.in_fmt = lt::fmt(4, 2, 2); }, NN_ERR_UNSUPPORTED},
      {"sign byte 2 output", [](_NN_SOFTMAX_PARM &p) { p.io.out_fmt = lt::fmt(4, 2, 2); }, NN_ERR_UNSUPPORTED},
      {"24-bit output", [](_NN_SOFTMAX_PARM &p) { p.io.out_fmt = lt::fmt(0, 23, 1); }, NN_ERR_UNSUPPORTED},
      {"input row gap", [](_NN_SOFTMAX_PARM &p) { p.io.in_line_stride += 1; }, NN_ERR_UNSUPPORTED},
      {"input channel gap", [](_NN_SOFTMAX_PARM &p) { p.io.in_ch_stride += 4; }, NN_ERR_UNSUPPORTED},
      {"int8 output row gap", [](_NN_SOFTMAX_PARM &p) { p.io.out_line_stride += 2; }, NN_ERR_UNSUPPORTED},
      {"int8 output channel gap", [](_NN_SOFTMAX_PARM &p) { p.io.out_ch_stride -= 1; }, NN_ERR_UNSUPPORTED},
      {"2^32 bytes of floats",
       [](_NN_SOFTMAX_PARM &p) {
         p.io.in_dim[NN_DIM_C] = 1024;
         p.io.in_dim[NN_DIM_H] = 1024;
         p.io.in_dim[NN_DIM_W] = 1024;
       },
       NN_ERR_PARAM},
  };
  for (const Bad &b : cases)
    for (int8_t axis : {1, 2, 3}) {
      lt::Rng rng(2);
      SoftmaxRun run({{2, 3, 4, 5}, axis, Ty::I8, Ty::I8}, rng);
      b.spoil(run.p);
      int rc = 0;
      const std::string printed = lt::capture_stdout([&] { rc = lurnn_softmax_process(&run.p); });
      EXPECT_EQ(rc, b.rc) << b.what << " axis " << int(axis);
      EXPECT_EQ(printed, "") << b.what;
      EXPECT_TRUE(run.out.all_untouched() && run.out.intact()) << b.what;
      EXPECT_TRUE(run.work.all_untouched()) << b.what;
    }
}

// A stride whose dim is 1 is never stepped, so it need not be dense.
TEST(Softmax, StridesOfUnitDimsAreFree) {
  Request r{{2, 1, 1, 37}, 3, Ty::I8, Ty::U8};
  lt::Rng rng(4);
  SoftmaxRun run(r, rng);
  const std::vector<uint8_t> exp = expected(r, run);
  run.p.io.in_line_stride = run.p.io.in_ch_stride = 12345;
  run.p.io.out_line_stride = run.p.io.out_ch_stride = 0;
  ASSERT_EQ(lurnn_softmax_process(&run.p), NN_OK);
  EXPECT_EQ(std::memcmp(run.out.data(), exp.data(), exp.size()), 0);
}

// --- the whole-record variant ----------------------------------------------

struct Variant0 {
  std::vector<float> in;
  lt::Guarded<float> out;
  lt::Guarded<float> work;
  _NN_SOFTMAX_PARM p{};
  Variant0(const std::vector<float> &x, Shape s, int8_t axis) : in(x), out(x.size()), work(2 * x.size()) {
    p.io.in_addr = reinterpret_cast<uint64_t>(in.data());
    p.io.out_addr = out.addr();
    p.io.work_addr = work.addr();
    p.io.in_dim[NN_DIM_W] = s.w;
    p.io.in_dim[NN_DIM_H] = s.h;
    p.io.in_dim[NN_DIM_C] = s.c;
    p.io.in_dim[NN_DIM_N] = s.n;
    p.io.in_line_stride = p.io.out_line_stride = 4u * s.w;
    p.io.in_ch_stride = p.io.out_ch_stride = 4u * s.w * s.h;
    p.io.in_batch_stride = p.io.out_batch_stride = uint32_t(4 * x.size());
    p.io.in_fmt = p.io.out_fmt = lt::fmt(0, 31, 1);
    p.axis = axis;
  }
};

TEST(SoftmaxWholeRecord, AxisZeroGroupsConsecutiveRunsOfN) {
  std::vector<float> x = {1, 2, 3, 4, -1, 0, 5, 2};
  Variant0 v(x, {4, 2, 2, 2}, 0);
  ASSERT_EQ(lurnn_softmax_process_0(&v.p), NN_OK);
  for (int g = 0; g < 2; ++g) {
    std::vector<float> e(x.begin() + 4 * g, x.begin() + 4 * g + 4);
    ref_group(e, Order::Row);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lt::bits(v.out[4 * g + i]), lt::bits(e[i]));
  }
}

TEST(SoftmaxWholeRecord, OtherAxesAndGroupsOfOne) {
  std::vector<float> x(24);
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(i % 5) - 1.5f;
  const struct {
    int8_t axis;
    uint32_t len;
  } cases[] = {{2, 3}, {3, 4}, {7, 1}, {-3, 1}};
  for (const auto &c : cases) {
    Variant0 v(x, {1, 2, 3, 4}, c.axis);
    ASSERT_EQ(lurnn_softmax_process_0(&v.p), NN_OK);
    for (size_t g = 0; g < x.size() / c.len; ++g) {
      std::vector<float> e(x.begin() + g * c.len, x.begin() + (g + 1) * c.len);
      ref_group(e, Order::Row);
      for (size_t i = 0; i < c.len; ++i) EXPECT_EQ(lt::bits(v.out[g * c.len + i]), lt::bits(e[i])) << int(c.axis);
    }
  }
  // axis 1 with H * W > 1 runs the column kernel over the channels
  Variant0 v(x, {1, 2, 3, 4}, 1);
  ASSERT_EQ(lurnn_softmax_process_0(&v.p), NN_OK);
  for (size_t pos = 0; pos < 12; ++pos) {
    std::vector<float> e = {x[pos], x[12 + pos]};
    ref_group(e, Order::Column);
    EXPECT_EQ(lt::bits(v.out[pos]), lt::bits(e[0]));
    EXPECT_EQ(lt::bits(v.out[12 + pos]), lt::bits(e[1]));
  }
}

// Batch strides larger than the groups: only the C x H x W elements the
// groups wrote reach the output; the rest stays as it was.
TEST(SoftmaxWholeRecord, OnlyTheGroupsReachTheOutput) {
  std::vector<int8_t> in(40, 5);
  lt::Guarded<int8_t> out(40);
  lt::Guarded<float> work(80);
  _NN_SOFTMAX_PARM p{};
  p.io.in_addr = reinterpret_cast<uint64_t>(in.data());
  p.io.out_addr = out.addr();
  p.io.work_addr = work.addr();
  p.io.in_dim[NN_DIM_W] = 4;
  p.io.in_dim[NN_DIM_H] = 3;
  p.io.in_dim[NN_DIM_C] = 2;
  p.io.in_dim[NN_DIM_N] = 1;
  p.io.in_batch_stride = p.io.out_batch_stride = 40;  // 24 elements in groups
  p.io.in_fmt = lt::fmt(4, 3, 1);
  p.io.out_fmt = lt::fmt(7, 0, 1);
  p.io.in_sf = p.io.out_sf = lt::sf(1, 0);
  p.axis = 3;
  ASSERT_EQ(lurnn_softmax_process_0(&p), NN_OK);
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(out[i], 32) << i;  // 0.25 in Q7
  for (size_t i = 24; i < 40; ++i) EXPECT_TRUE(out.untouched(i)) << i;
  // No element at all: nothing to do.
  p.io.in_dim[NN_DIM_H] = 0;
  p.io.in_fmt = lt::fmt(0, 32, 0);  // not even the formats are examined
  lt::Guarded<int8_t> untouched(40);
  p.io.out_addr = untouched.addr();
  EXPECT_EQ(lurnn_softmax_process_0(&p), NN_OK);
  EXPECT_TRUE(untouched.all_untouched());
}

TEST(SoftmaxWholeRecord, CountsBeyondTheBatchStridesAreRejected) {
  std::vector<float> x(24, 1.0f);
  Variant0 v(x, {1, 2, 3, 4}, 3);
  v.p.io.out_batch_stride = 4 * 23;  // one element short of C * H * W
  EXPECT_EQ(lurnn_softmax_process_0(&v.p), NN_ERR_PARAM);
  EXPECT_TRUE(v.out.all_untouched() && v.work.all_untouched());
  v.p.io.out_batch_stride = 4 * 24;
  v.p.io.in_fmt = lt::fmt(0, 32, 0);
  EXPECT_EQ(lurnn_softmax_process_0(&v.p), NN_ERR_UNSUPPORTED);
  EXPECT_TRUE(v.out.all_untouched() && v.work.all_untouched());
}

// --- float32 outputs at their own strides; elements at any byte address ----

namespace slots {

// A float32 output layout of one request: dims, axis and the output's
// byte strides.
struct Layout {
  const char *what;
  uint16_t n, c, h, w;
  int8_t axis;
  uint32_t line, ch, batch;
};

size_t count(const Layout &l) { return size_t(l.c) * l.h * l.w; }
// Bytes from the first element slot to the end of the last.
size_t extent(const Layout &l) {
  return size_t(l.n - 1) * l.batch + size_t(l.c - 1) * l.ch + size_t(l.h - 1) * l.line + 4u * l.w;
}
Layout dense(const Layout &l) {
  Layout d = l;
  d.line = 4u * l.w;
  d.ch = d.line * l.h;
  d.batch = uint32_t(4 * count(l));
  return d;
}

// One call of either entry in which the input, the output and the scratch
// area are each an allocation of exactly their extent, shift bytes into it
// (1 puts every element at an odd address); output and scratch start
// poisoned. The input is dense int8 or float32, from a seed.
template <typename Parm>
struct Call {
  std::vector<uint8_t> in, out, work;
  size_t shift;
  Parm p{};
  Call(const Layout &l, bool f32_in, size_t shift_bytes, uint64_t seed)
      : in(shift_bytes + l.n * count(l) * (f32_in ? 4 : 1)),
        out(shift_bytes + extent(l), lt::kPoison),
        work(shift_bytes + 8 * count(l), lt::kPoison),
        shift(shift_bytes) {
    lt::Rng rng(seed);
    for (size_t i = shift; i < in.size(); i += f32_in ? 4 : 1) {
      const float f = rng.uniform(-12.0f, 12.0f);
      if (f32_in) std::memcpy(&in[i], &f, 4);
      else in[i] = uint8_t(int8_t(f * 10.0f));
    }
    const uint32_t ieb = f32_in ? 4 : 1;
    _NN_IO_PARM &io = p.io;
    io.in_addr = reinterpret_cast<uint64_t>(in.data() + shift);
    io.out_addr = reinterpret_cast<uint64_t>(out.data() + shift);
    io.work_addr = reinterpret_cast<uint64_t>(work.data() + shift);
    io.in_dim[NN_DIM_W] = l.w;
    io.in_dim[NN_DIM_H] = l.h;
    io.in_dim[NN_DIM_C] = l.c;
    io.in_dim[NN_DIM_N] = l.n;
    io.in_line_stride = ieb * l.w;
    io.in_ch_stride = ieb * l.w * l.h;
    io.in_batch_stride = uint32_t(ieb * count(l));
    io.out_line_stride = l.line;
    io.out_ch_stride = l.ch;
    io.out_batch_stride = l.batch;
    io.in_fmt = f32_in ? lt::fmt(0, 31, 1) : lt::fmt(4, 3, 1);
    io.out_fmt = lt::fmt(0, 31, 1);
    io.in_sf = io.out_sf = lt::sf(1, 0);
    p.axis = l.axis;
  }
  // The output bytes expected when the dense results y (batch by batch,
  // (c, h, w) order) land in their slots, in that order (a slot shared by
  // several elements keeps the last).
  std::vector<uint8_t> placed(const Layout &l, const std::vector<float> &y) const {
    std::vector<uint8_t> e(out.size(), lt::kPoison);
    for (size_t b = 0; b < l.n; ++b)
      for (size_t c = 0; c < l.c; ++c)
        for (size_t h = 0; h < l.h; ++h)
          for (size_t w = 0; w < l.w; ++w)
            std::memcpy(&e[shift + b * l.batch + c * l.ch + h * l.line + 4 * w],
                        &y[((b * l.c + c) * l.h + h) * l.w + w], 4);
    return e;
  }
  std::vector<float> floats() const {
    std::vector<float> y(out.size() / 4);
    std::memcpy(y.data(), out.data() + shift, y.size() * 4);
    return y;
  }
};

int run(_NN_SOFTMAX_PARM *p) { return lurnn_softmax_process(p); }
int run(_NN_SOFTMAX_ASYM_PARM *p) { return lurnn_softmax_asym_process(p); }

// The request at layout l against the same request with a dense, aligned
// float32 output: the same bits in every slot, nothing between them.
template <typename Parm>
void expect_slots(const Layout &l, bool f32_in, size_t shift, uint64_t seed) {
  Call<Parm> ref(dense(l), f32_in, 0, seed);
  ASSERT_EQ(run(&ref.p), NN_OK) << l.what;
  Call<Parm> got(l, f32_in, shift, seed);
  ASSERT_EQ(run(&got.p), NN_OK) << l.what;
  const std::vector<uint8_t> want = got.placed(l, ref.floats());
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(got.out[i], want[i]) << l.what << (f32_in ? " f32" : " i8") << " shift " << shift << " byte " << i;
}

}  // namespace slots

// The record of the report: a whole-batch group of four channels written at
// bytes 0, 8, 16 and 24, nothing in the gaps; with a channel stride of 0 the
// four results share the one slot the tensor has (the last one stays).
TEST(SoftmaxFloat32Output, ChannelGroupLandsInItsSlots) {
  const int8_t raw[4] = {10, -3, 25, 0};  // Q4: 0.625, -0.1875, 1.5625, 0
  std::vector<float> want = {0.625f, -0.1875f, 1.5625f, 0.0f};
  ref_group(want, Order::Row);
  for (uint32_t ch : {8u, 0u}) {
    const slots::Layout l{"issue", 1, 4, 1, 1, 1, 4, ch, 32};
    for (int entry = 0; entry < 2; ++entry) {
      slots::Call<_NN_SOFTMAX_PARM> f(l, false, 0, 1);
      slots::Call<_NN_SOFTMAX_ASYM_PARM> a(l, false, 0, 1);
      std::vector<uint8_t> &in = entry ? a.in : f.in, &out = entry ? a.out : f.out;
      std::memcpy(in.data(), raw, 4);
      ASSERT_EQ(entry ? slots::run(&a.p) : slots::run(&f.p), NN_OK);
      ASSERT_EQ(out.size(), ch ? 28u : 4u);
      for (size_t b = 0; b < out.size(); ++b) {
        if (b % 8 == 0 && b / 8 < 4) {
          const size_t c = ch ? b / 8 : 3;
          float y;
          std::memcpy(&y, &out[b], 4);
          EXPECT_EQ(lt::bits(y), lt::bits(want[c])) << "entry " << entry << " ch " << ch << " slot " << c;
          b += 3;
        } else {
          EXPECT_EQ(out[b], lt::kPoison) << "entry " << entry << " ch " << ch << " byte " << b;
        }
      }
    }
  }
}

// Every kernel with float32 outputs at padded, odd, overlapping and dense
// strides, both entries, aligned with an int8 input and at odd addresses
// (output, input and scratch) with a float32 input.
TEST(SoftmaxFloat32Output, EveryKernelAtItsOwnStrides) {
  const slots::Layout layouts[] = {
      {"whole, H = W = 1, padded channels", 2, 4, 1, 1, 1, 4, 8, 32},
      {"whole, H = W = 1, channel stride 0", 2, 4, 1, 1, 1, 4, 0, 8},
      {"whole, negative axis, padded", 2, 2, 3, 5, -1, 28, 92, 188},
      {"whole, axis 3 with C = H = 1, odd batch", 3, 1, 1, 37, 3, 0, 0, 151},
      {"channels, padded lines", 2, 3, 4, 5, 1, 24, 104, 316},
      {"channels, 16-position blocks, H = 1", 1, 20, 1, 17, 1, 0, 72, 0},
      {"channels, odd byte strides", 2, 3, 2, 4, 1, 17, 37, 80},
      {"channels, line stride 0", 1, 3, 2, 4, 1, 0, 20, 0},
      {"columns of H, padded", 1, 2, 5, 18, 2, 76, 392, 0},
      {"columns of H, odd line stride", 2, 2, 5, 18, 2, 73, 368, 740},
      {"rows of H (W = 1), padded lines", 2, 3, 6, 1, 2, 8, 52, 160},
      {"rows of H (W = 1), line stride 0", 1, 3, 6, 1, 2, 0, 4, 0},
      {"rows of W, odd strides", 1, 2, 3, 37, 3, 153, 460, 0},
      {"rows of W, overlapping lines", 1, 1, 3, 5, 3, 4, 0, 0},
      {"dense, written in place", 2, 2, 3, 5, 3, 20, 60, 120},
      {"dense channels, written in place", 2, 3, 4, 5, 1, 20, 80, 240},
  };
  uint64_t seed = 500;
  for (const slots::Layout &l : layouts) {
    slots::expect_slots<_NN_SOFTMAX_PARM>(l, false, 0, seed);
    slots::expect_slots<_NN_SOFTMAX_ASYM_PARM>(l, false, 0, seed);
    slots::expect_slots<_NN_SOFTMAX_PARM>(l, true, 1, seed);
    slots::expect_slots<_NN_SOFTMAX_ASYM_PARM>(l, true, 1, seed);
    ++seed;
  }
}

// The whole-record variant: its channel groups write a float32 output at its
// strides, inside the batch stride (a layout whose last slot ends past it is
// refused with nothing written); its rows run at odd addresses.
TEST(SoftmaxWholeRecord, Float32OutputAtItsStridesAndOddAddresses) {
  const slots::Layout l{"variant", 1, 3, 2, 4, 1, 20, 44, 124};  // last slot ends at byte 124
  slots::Call<_NN_SOFTMAX_PARM> ref(slots::dense(l), true, 0, 9);
  ASSERT_EQ(lurnn_softmax_process_0(&ref.p), NN_OK);
  for (size_t shift : {0, 1}) {
    slots::Call<_NN_SOFTMAX_PARM> got(l, true, shift, 9);
    ASSERT_EQ(lurnn_softmax_process_0(&got.p), NN_OK);
    EXPECT_EQ(got.out, got.placed(l, ref.floats())) << shift;
  }
  slots::Layout past = l;
  past.batch = 120;
  slots::Call<_NN_SOFTMAX_PARM> bad(past, true, 0, 9);
  const std::vector<uint8_t> before = bad.out;
  EXPECT_EQ(lurnn_softmax_process_0(&bad.p), NN_ERR_PARAM);
  EXPECT_EQ(bad.out, before);
  EXPECT_TRUE(std::all_of(bad.work.begin(), bad.work.end(), [](uint8_t b) { return b == lt::kPoison; }));
  // Rows (axis 3): consecutive groups, the same bits at odd addresses.
  slots::Layout rows = slots::dense(l);
  rows.axis = 3;
  slots::Call<_NN_SOFTMAX_PARM> aligned(rows, true, 0, 10), odd(rows, true, 1, 10);
  ASSERT_EQ(lurnn_softmax_process_0(&aligned.p), NN_OK);
  ASSERT_EQ(lurnn_softmax_process_0(&odd.p), NN_OK);
  EXPECT_EQ(odd.out, odd.placed(rows, aligned.floats()));
}

}  // namespace
