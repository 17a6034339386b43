// Elements at any byte address: each layer run once with every tensor at an
// aligned address and dense strides, then with its tensors one byte into
// their allocations and odd byte gaps wherever the record has a stride. The
// results must be the same values, the gap bytes must stay poisoned, and on
// the host the sanitizers must stay silent (a typed access at an odd address
// is what they report).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lurnn_test.h"

namespace {

// How a run lays its tensors out: `shift` bytes into each allocation, `gap`
// bytes added to every stride the record lets the caller choose.
struct Layout {
  size_t shift;
  uint32_t gap;
};

// Exactly n bytes, `shift` bytes into an allocation of shift + n poisoned
// bytes, so that a read or write past the end is an overrun. Element slots
// are marked as they are read back, and everything else must stay poisoned.
class Region {
 public:
  Region(size_t n, size_t shift) : mem_(shift + n, lt::kPoison), slot_(shift + n, false), shift_(shift) {}
  uint8_t *p() { return mem_.data() + shift_; }
  uint64_t addr() { return reinterpret_cast<uint64_t>(p()); }
  template <typename T>
  void put(size_t off, T v) {
    std::memcpy(p() + off, &v, sizeof v);
  }
  template <typename T>
  T get(size_t off) {
    T v;
    std::memcpy(&v, p() + off, sizeof v);
    return v;
  }
  // Element bytes at off, appended to out and marked as a slot.
  void take(size_t off, size_t n, std::vector<uint8_t> &out) {
    for (size_t i = 0; i < n; ++i) {
      out.push_back(p()[off + i]);
      slot_[shift_ + off + i] = true;
    }
  }
  bool gaps_poisoned() const {
    for (size_t i = 0; i < mem_.size(); ++i)
      if (!slot_[i] && mem_[i] != lt::kPoison) return false;
    return true;
  }

 private:
  std::vector<uint8_t> mem_;
  std::vector<bool> slot_;
  size_t shift_;
};

// Deterministic values: the same for every layout of one case.
std::vector<float> values(size_t n, uint64_t seed, float lo, float hi) {
  lt::Rng rng(seed);
  std::vector<float> v(n);
  for (float &x : v) x = rng.uniform(lo, hi);
  return v;
}

// A 4-D float tensor at its strides: W elements of e bytes per line.
struct Dims {
  uint32_t w, h, c, n, e;
  uint32_t line_gap, ch_gap, batch_gap;
  uint32_t line() const { return w * e + line_gap; }
  uint32_t ch() const { return line() * h + ch_gap; }
  uint32_t batch() const { return ch() * c + batch_gap; }
  size_t bytes() const { return size_t(batch()) * n; }
  size_t count() const { return size_t(w) * h * c * n; }
  template <typename F>
  void each(F f) const {  // f(logical index, byte offset)
    size_t i = 0;
    for (uint32_t b = 0; b < n; ++b)
      for (uint32_t k = 0; k < c; ++k)
        for (uint32_t r = 0; r < h; ++r)
          for (uint32_t x = 0; x < w; ++x) f(i++, size_t(b) * batch() + size_t(k) * ch() + size_t(r) * line() + x * e);
  }
};

// A region holding the float tensor d with values v at their slots.
Region floats_in(const Dims &d, const std::vector<float> &v, size_t shift) {
  Region r(d.bytes(), shift);
  d.each([&](size_t i, size_t off) { r.put(off, v[i]); });
  return r;
}

// The elements of an output tensor in logical order, after checking that no
// byte outside them was written.
std::vector<uint8_t> read_out(Region &r, const Dims &d) {
  std::vector<uint8_t> out;
  d.each([&](size_t, size_t off) { r.take(off, d.e, out); });
  EXPECT_TRUE(r.gaps_poisoned());
  return out;
}

const _NN_FMT kF32 = lt::fmt(0, 31, 1);

void set_dims(uint16_t (&dim)[4], uint32_t w, uint32_t h, uint32_t c, uint32_t n) {
  dim[NN_DIM_W] = uint16_t(w);
  dim[NN_DIM_H] = uint16_t(h);
  dim[NN_DIM_C] = uint16_t(c);
  dim[NN_DIM_N] = uint16_t(n);
}

// --- the runs, one per operator and configuration ---

std::vector<uint8_t> eltwise(const Layout &l, const _NN_FMT &fa, uint32_t op) {
  const uint32_t g = l.gap;
  const bool fa32 = fa.int_bits == 31;
  const Dims da{19, 3, 2, 2, fa32 ? 4u : 1u, fa32 ? g : 0, g, g}, d{19, 3, 2, 2, 4, g, g, g};
  Region a(da.bytes(), l.shift), b = floats_in(d, values(d.count(), 2, -4, 4), l.shift), y(d.bytes(), l.shift);
  const std::vector<float> av = values(da.count(), 1, -4, 4);
  da.each([&](size_t i, size_t off) {
    if (fa32) a.put(off, av[i]);
    else a.put(off, int8_t(av[i] * 16));
  });
  // Fixed-point operands go through the converters into the scratch, which
  // stays aligned here.
  Region work(3 * size_t(19) * 3 * 4, fa32 ? l.shift : 0);
  _NN_ELTWISE_PARM p{};
  p.a_addr = a.addr();
  p.b_addr = b.addr();
  p.out_addr = y.addr();
  p.work_addr = work.addr();
  set_dims(p.in_dim, 19, 3, 2, 2);
  p.a_line_stride = da.line();
  p.a_ch_stride = da.ch();
  p.a_batch_stride = da.batch();
  p.b_line_stride = d.line();
  p.b_ch_stride = d.ch();
  p.b_batch_stride = d.batch();
  p.out_line_stride = d.line();
  p.out_ch_stride = d.ch();
  p.out_batch_stride = d.batch();
  p.a_fmt = fa;
  p.b_fmt = kF32;
  p.out_fmt = kF32;
  p.a_sf = lt::sf(1, 0);
  p.b_sf = lt::sf(1, 0);
  p.out_sf = lt::sf(1, 0);
  p.operation = op;
  p.coeff_a = 0.5f;
  p.coeff_b = -2.0f;
  EXPECT_EQ(lurnn_eltwise_process(&p), NN_OK);
  return read_out(y, d);
}

// LRN over float32 batches at odd batch strides, its scratch at an odd
// address as well.
std::vector<uint8_t> lrn(const Layout &l) {
  const Dims d{9, 2, 5, 2, 4, 0, 0, l.gap};
  Region x = floats_in(d, values(d.count(), 3, -3, 3), l.shift), y(d.bytes(), l.shift);
  const size_t plane = 18, c = 5, size = 3;
  Region work((2 * c * plane + (c + size - 1) * plane + 2 * c * plane) * 4, l.shift);
  _NN_LRN_PARM p{};
  p.io.in_addr = x.addr();
  p.io.out_addr = y.addr();
  p.io.work_addr = work.addr();
  set_dims(p.io.in_dim, 9, 2, 5, 2);
  p.io.in_batch_stride = p.io.out_batch_stride = d.batch();
  p.io.in_fmt = p.io.out_fmt = kF32;
  p.local_size = uint32_t(size);
  p.k = 2;
  p.alpha = 0.75f;
  p.beta = 0.5f;
  EXPECT_EQ(lurnn_lrn_process(&p), NN_OK);
  return read_out(y, d);
}

// Normalize with 20 positions (one block of 16 and four single ones) or one
// norm per batch; the scale array at an odd address too.
std::vector<uint8_t> normalize(const Layout &l, bool across) {
  const Dims d{5, 4, 3, 2, 4, 0, 0, l.gap};
  Region x = floats_in(d, values(d.count(), 4, -3, 3), l.shift), y(d.bytes(), l.shift);
  Region scale(12, l.shift), work(2 * 60 * 4, l.shift);
  for (int k = 0; k < 3; ++k) scale.put(size_t(k) * 4, 0.5f + float(k));
  _NN_NORM_PARM p{};
  p.in_addr = x.addr();
  p.out_addr = y.addr();
  p.work_addr = work.addr();
  p.scale_addr = scale.addr();
  set_dims(p.in_dim, 5, 4, 3, 2);
  p.in_batch_stride = p.out_batch_stride = d.batch();
  p.in_fmt = p.out_fmt = kF32;
  p.across_spatial = across;
  p.eps = 1e-3f;
  EXPECT_EQ(lurnn_norm_process(&p), NN_OK);
  return read_out(y, d);
}

// LayerNorm over rows of 9 with gamma and beta; dense tensors, so only the
// addresses move.
std::vector<uint8_t> layernorm(const Layout &l) {
  const Dims d{9, 3, 2, 1, 4, 0, 0, 0};
  Region x = floats_in(d, values(d.count(), 5, -2, 2), l.shift), y(d.bytes(), l.shift);
  const Dims row{9, 1, 1, 1, 4, 0, 0, 0};
  Region gamma = floats_in(row, values(9, 6, 0.5f, 2), l.shift), beta = floats_in(row, values(9, 7, -1, 1), l.shift);
  Region work(2 * d.count() * 4, l.shift);
  _NN_LAYERNORM_PARM p{};
  p.in_addr = x.addr();
  p.out_addr = y.addr();
  p.work_addr = work.addr();
  p.gamma_addr = gamma.addr();
  p.beta_addr = beta.addr();
  set_dims(p.in_dim, 9, 3, 2, 1);
  p.in_fmt = p.out_fmt = kF32;
  p.eps = 1e-5f;
  p.axis = 3;
  EXPECT_EQ(lurnn_layernorm_process(&p), NN_OK);
  return read_out(y, d);
}

// PReLU on int16 planes of 45 elements (four vectors, one vector and five
// single elements), input and output at odd addresses.
std::vector<uint8_t> prelu(const Layout &l) {
  const Dims d{9, 5, 2, 1, 2, 0, 0, 0};
  const std::vector<float> v = values(d.count(), 8, -30000, 30000);
  Region x(d.bytes(), l.shift), y(d.bytes(), l.shift), slopes(2, l.shift);
  d.each([&](size_t i, size_t off) { x.put(off, int16_t(v[i])); });
  slopes.put(0, int8_t(-3));
  slopes.put(1, int8_t(100));
  _NN_PRELU_PARM p{};
  p.in_addr = x.addr();
  p.out_addr = y.addr();
  p.slope_addr = slopes.addr();
  p.width = 9;
  p.height = 5;
  p.channels = 2;
  p.num = 1;
  p.in_fmt = lt::fmt(8, 7, 1);
  p.slope_shift = 4;
  EXPECT_EQ(lurnn_prelu_process(&p), NN_OK);
  return read_out(y, d);
}

// Fully-connected post-processing of 11 outputs (one block of eight and three
// single ones) from three partial results at an odd line stride, two
// batches at odd batch strides, the corrections at an odd address.
std::vector<uint8_t> fc_post(const Layout &l, uint32_t in_bytes, uint32_t out_bytes) {
  const uint32_t w = 11, parts = 3, batches = 2;
  const _NN_FMT fin = in_bytes == 4 ? lt::fmt(0, 31, 1) : lt::fmt(0, 15, 1);
  const _NN_FMT fout = out_bytes == 4 ? lt::fmt(0, 31, 1) : lt::fmt(0, 15, 1);
  const uint32_t line = w * in_bytes + l.gap, in_batch = line * parts + l.gap, out_batch = w * out_bytes + l.gap;
  Region in(size_t(in_batch) * batches, l.shift), out(size_t(out_batch) * batches, l.shift), corr(w * 4, l.shift);
  const std::vector<float> v = values(size_t(w) * parts * batches, 9, -20000, 20000);
  for (uint32_t b = 0; b < batches; ++b)
    for (uint32_t k = 0; k < parts; ++k)
      for (uint32_t o = 0; o < w; ++o) {
        const size_t off = size_t(b) * in_batch + size_t(k) * line + o * in_bytes;
        const float x = v[(size_t(b) * parts + k) * w + o];
        if (in_bytes == 4) in.put(off, int32_t(x * 1000));
        else in.put(off, int16_t(x));
      }
  for (uint32_t o = 0; o < w; ++o) corr.put(size_t(o) * 4, int32_t(o * 777) - 4000);
  _NN_FC_POST_PARM p{};
  p.in_addr = in.addr();
  p.out_addr = out.addr();
  p.corr_addr = corr.addr();
  set_dims(p.in_dim, w, parts, 1, batches);
  p.in_line_stride = line;
  p.in_batch_stride = int32_t(in_batch);
  p.out_batch_stride = int32_t(out_batch);
  p.in_fmt = fin;
  p.out_fmt = fout;
  p.sf1 = lt::sf(3, 2);
  p.sf2 = lt::sf(5, 1);
  p.sf_neg = lt::sf(2, 1);
  EXPECT_EQ(lurnn_fc_post_process(&p), NN_OK);
  std::vector<uint8_t> r;
  for (uint32_t b = 0; b < batches; ++b)
    for (uint32_t o = 0; o < w; ++o) out.take(size_t(b) * out_batch + o * out_bytes, out_bytes, r);
  EXPECT_TRUE(out.gaps_poisoned());
  return r;
}

// PriorBox with the variance block `gap` bytes after the boxes (2 or 6: not
// a multiple of 4); 24 box floats (one clip block of 16, two of 4).
std::vector<uint8_t> priorbox(const Layout &l) {
  const uint32_t cells = 3, per_cell = 2, box_bytes = cells * per_cell * 16;
  Region out(size_t(box_bytes) * 2 + l.gap, l.shift);
  _NN_PRIORBOX_PARM p{};
  p.out_addr = out.addr();
  p.in_width = 3;
  p.in_height = 1;
  p.img_width = 90;
  p.img_height = 40;
  p.var_offset = box_bytes + l.gap;
  p.min_sizes[0] = 50;
  p.max_sizes[0] = 80;
  p.min_size_num = p.max_size_num = 1;
  p.aspect_ratios[0] = 1;
  p.aspect_ratios_num = 1;
  p.clip = 1;
  p.variances[0] = 0.1f;
  p.variances[1] = 0.2f;
  p.variances[2] = 0.3f;
  p.variances[3] = 0.4f;
  p.variance_num = 4;
  p.offset = 0.5f;
  EXPECT_EQ(lurnn_priorbox_process(&p), NN_OK);
  std::vector<uint8_t> r;
  out.take(0, box_bytes, r);
  out.take(p.var_offset, box_bytes, r);
  EXPECT_TRUE(out.gaps_poisoned());
  return r;
}

// DetectionOutput over two batches whose locations, confidences, priors and
// output all lie at odd batch strides (float32 locations, read in place).
std::vector<uint8_t> detout(const Layout &l) {
  const uint32_t np = 6, nc = 3, batches = 2;
  const int32_t keep = 4;
  const uint32_t loc_b = np * 16 + l.gap, conf_b = np * nc * 4 + l.gap, prior_b = np * 32 + l.gap;
  const uint32_t out_used = nc * 5 * 20, out_b = out_used + l.gap;
  Region loc(size_t(loc_b) * batches, l.shift), conf(size_t(conf_b) * batches, l.shift);
  Region prior(size_t(prior_b) * batches, l.shift), out(size_t(out_b) * batches, l.shift);
  const size_t r4 = (np + 3) / 4 * 4;
  Region work(size_t(np) * 40 + np * 40 + np * nc * 4 + np * 32 + r4 * 24 + np * 16, 0);
  const std::vector<float> lv = values(size_t(np) * 4 * batches, 10, -0.05f, 0.05f);
  const std::vector<float> cv = values(size_t(np) * nc * batches, 11, 0.0f, 1.0f);
  const std::vector<float> pv = values(size_t(np) * 2 * batches, 12, 0.0f, 0.6f);
  for (uint32_t b = 0; b < batches; ++b)
    for (uint32_t k = 0; k < np; ++k) {
      for (uint32_t i = 0; i < 4; ++i) loc.put(size_t(b) * loc_b + k * 16 + i * 4, lv[(size_t(b) * np + k) * 4 + i]);
      for (uint32_t c = 0; c < nc; ++c) conf.put(size_t(b) * conf_b + (k * nc + c) * 4, cv[(size_t(b) * np + k) * nc + c]);
      const float x = pv[(size_t(b) * np + k) * 2], y = pv[(size_t(b) * np + k) * 2 + 1];
      const float box[4] = {x, y, x + 0.3f, y + 0.3f};
      for (uint32_t i = 0; i < 4; ++i) {
        prior.put(size_t(b) * prior_b + k * 16 + i * 4, box[i]);
        prior.put(size_t(b) * prior_b + np * 16 + k * 16 + i * 4, 0.1f * float(i + 1));
      }
    }
  _NN_DETOUT_PARM p{};
  p.loc_addr = loc.addr();
  p.conf_addr = conf.addr();
  p.prior_addr = prior.addr();
  p.out_addr = out.addr();
  p.work_addr = work.addr();
  p.batch = uint16_t(batches);
  p.loc_batch_stride = loc_b;
  p.conf_batch_stride = conf_b;
  p.prior_batch_stride = prior_b;
  p.out_batch_stride = out_b;
  p.loc_fmt = kF32;
  p.num_classes = nc;
  p.num_priors = np;
  p.share_location = 1;
  p.background_label_id = 0;
  p.code_type = CENTER_SIZE;
  p.keep_top_k = keep;
  p.confidence_threshold = 0.3f;
  p.nms_threshold = 0.45f;
  EXPECT_EQ(lurnn_detout_process(&p), NN_OK);
  // Two classes write five records each (the background none); the rest of
  // each batch's room stays as it was, zeros up to keep_top_k * C records.
  std::vector<uint8_t> r;
  for (uint32_t b = 0; b < batches; ++b) out.take(size_t(b) * out_b, out_used, r);
  EXPECT_TRUE(out.gaps_poisoned());
  return r;
}

// LSTM of two steps of two sequences, 6 inputs, 5 units (one block of four
// and a single unit), with the static input: weights and biases at odd
// addresses. The workspace, which the converters fill, stays aligned.
std::vector<uint8_t> lstm(const Layout &l) {
  const uint32_t steps = 2, seqs = 2, f = 6, hn = 5;
  Region in(steps * seqs * f, l.shift), st(seqs * f, l.shift), out(steps * seqs * hn, l.shift);
  Region cont(steps * seqs, l.shift);
  Region work((steps * seqs * f + seqs * f + seqs * hn + steps * seqs * hn) * 4, 0);
  const std::vector<float> xv = values(steps * seqs * f + seqs * f, 13, -100, 100);
  for (uint32_t i = 0; i < steps * seqs * f; ++i) in.put(i, int8_t(xv[i]));
  for (uint32_t i = 0; i < seqs * f; ++i) st.put(i, int8_t(xv[steps * seqs * f + i]));
  for (uint32_t i = 0; i < steps * seqs; ++i) cont.put(i, uint8_t(i >= seqs ? 1 : 0));
  std::vector<Region> weights;
  auto matrix = [&](uint32_t rows, uint32_t cols, uint64_t seed) {
    const Dims d{cols, rows, 1, 1, 4, 0, 0, 0};
    weights.push_back(floats_in(d, values(d.count(), seed, -0.5f, 0.5f), l.shift));
    return weights.back().addr();
  };
  weights.reserve(16);
  _NN_LSTM_PARM p{};
  for (int g = 0; g < 4; ++g) {
    p.wx_addr[g] = matrix(hn, f, 20 + g);
    p.wstatic_addr[g] = matrix(hn, f, 30 + g);
    p.wh_addr[g] = matrix(hn, hn, 40 + g);
    p.bias_addr[g] = matrix(1, hn, 50 + g);
  }
  p.in_addr = in.addr();
  p.static_addr = st.addr();
  p.out_addr = out.addr();
  p.work_addr = work.addr();
  p.cont_addr = cont.addr();
  set_dims(p.in_dim, f, 1, seqs, steps);
  p.in_fmt = lt::fmt(4, 3, 1);
  p.out_fmt = lt::fmt(6, 1, 1);
  p.has_static = 1;
  p.num_output = hn;
  EXPECT_EQ(lurnn_lstm_process(&p), NN_OK);
  std::vector<uint8_t> r;
  out.take(0, steps * seqs * hn, r);
  EXPECT_TRUE(out.gaps_poisoned());
  return r;
}

struct Case {
  const char *name;
  std::vector<uint8_t> (*run)(const Layout &);
  std::vector<uint32_t> gaps;  // odd strides to try beside the odd address
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const _NN_FMT kI8 = lt::fmt(4, 3, 1);

const Case kCases[] = {
    {"eltwise_f32_sum", [](const Layout &l) { return eltwise(l, kF32, ELTWISE_SUM); }, {1, 3}},
    {"eltwise_f32_prod", [](const Layout &l) { return eltwise(l, kF32, ELTWISE_PROD); }, {1}},
    {"eltwise_i8_plus_f32", [](const Layout &l) { return eltwise(l, kI8, ELTWISE_SUM); }, {1, 2}},
    {"lrn", lrn, {1, 3}},
    {"normalize_per_position", [](const Layout &l) { return normalize(l, false); }, {1, 2}},
    {"normalize_across", [](const Layout &l) { return normalize(l, true); }, {3}},
    {"layernorm", layernorm, {}},
    {"prelu_int16", prelu, {}},
    {"fc_post_int16", [](const Layout &l) { return fc_post(l, 2, 2); }, {1, 3}},
    {"fc_post_int32", [](const Layout &l) { return fc_post(l, 4, 4); }, {1, 2}},
    {"fc_post_int32_to_int16", [](const Layout &l) { return fc_post(l, 4, 2); }, {3}},
    {"priorbox_var_offset", priorbox, {2, 6}},
    {"detout_odd_batch_strides", detout, {1, 3}},
    {"lstm", lstm, {}},
};

class OddAddresses : public ::testing::TestWithParam<Case> {};

TEST_P(OddAddresses, SameResultsAsTheAlignedCall) {
  const Case &c = GetParam();
  const std::vector<uint8_t> aligned = c.run({0, 0});
  ASSERT_FALSE(aligned.empty());
  EXPECT_EQ(c.run({1, 0}), aligned) << "odd address";
  for (uint32_t g : c.gaps) {
    EXPECT_EQ(c.run({0, g}), aligned) << "gap " << g;
    EXPECT_EQ(c.run({1, g}), aligned) << "odd address, gap " << g;
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, OddAddresses, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
