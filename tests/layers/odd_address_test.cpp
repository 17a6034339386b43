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

uint32_t elem_bytes(const _NN_FMT &f) { return uint32_t(f.frac_bits + f.int_bits + f.sign_bits) / 8; }

// A region holding the tensor d in format f: float32 values from the seed, or
// raw bits from it for an 8- or 16-bit format (every pattern is a value).
Region tensor_in(const Dims &d, const _NN_FMT &f, uint64_t seed, size_t shift) {
  if (elem_bytes(f) == 4) return floats_in(d, values(d.count(), seed, -3, 3), shift);
  Region r(d.bytes(), shift);
  lt::Rng rng(seed);
  d.each([&](size_t, size_t off) {
    for (uint32_t k = 0; k < d.e; ++k) r.p()[off + k] = uint8_t(rng.next() >> 17);
  });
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

// The line, channel and batch strides of d into a record's three fields.
void set_strides(uint32_t &line, uint32_t &ch, uint32_t &batch, const Dims &d) {
  line = d.line();
  ch = d.ch();
  batch = d.batch();
}

void set_dims(uint16_t (&dim)[4], uint32_t w, uint32_t h, uint32_t c, uint32_t n) {
  dim[NN_DIM_W] = uint16_t(w);
  dim[NN_DIM_H] = uint16_t(h);
  dim[NN_DIM_C] = uint16_t(c);
  dim[NN_DIM_N] = uint16_t(n);
}

// --- the runs, one per operator and configuration ---

// Eltwise over planes of 57 elements (three converter blocks of 16 and nine
// single ones). An 8- or 16-bit plane is converted as W * H consecutive
// elements, so only float32 rows take the line gap; channel and batch strides
// take it on every tensor, which puts 16-bit planes at odd addresses. The
// scratch planes sit at the shifted address as well.
std::vector<uint8_t> eltwise(const Layout &l, const _NN_FMT &fa, const _NN_FMT &fb, const _NN_FMT &fo, uint32_t op) {
  const uint32_t g = l.gap;
  auto dims = [g](const _NN_FMT &f) {
    const uint32_t e = elem_bytes(f);
    return Dims{19, 3, 2, 2, e, e == 4 ? g : 0, g, g};
  };
  const Dims da = dims(fa), db = dims(fb), d = dims(fo);
  Region a = tensor_in(da, fa, 1, l.shift), b = tensor_in(db, fb, 2, l.shift), y(d.bytes(), l.shift);
  Region work(3 * size_t(19) * 3 * 4, l.shift);
  _NN_ELTWISE_PARM p{};
  p.a_addr = a.addr();
  p.b_addr = b.addr();
  p.out_addr = y.addr();
  p.work_addr = work.addr();
  set_dims(p.in_dim, 19, 3, 2, 2);
  set_strides(p.a_line_stride, p.a_ch_stride, p.a_batch_stride, da);
  set_strides(p.b_line_stride, p.b_ch_stride, p.b_batch_stride, db);
  set_strides(p.out_line_stride, p.out_ch_stride, p.out_batch_stride, d);
  p.a_fmt = fa;
  p.b_fmt = fb;
  p.out_fmt = fo;
  p.a_sf = lt::sf(1, 0);
  p.b_sf = lt::sf(3, 1);
  p.out_sf = lt::sf(5, 2);
  p.operation = op;
  p.coeff_a = 0.5f;
  p.coeff_b = -2.0f;
  EXPECT_EQ(lurnn_eltwise_process(&p), NN_OK);
  return read_out(y, d);
}

// LRN over batches of 90 elements at odd batch strides (16-bit batches then
// start at odd addresses), its scratch at an odd address as well.
std::vector<uint8_t> lrn(const Layout &l, const _NN_FMT &fi, const _NN_FMT &fo) {
  const Dims di{9, 2, 5, 2, elem_bytes(fi), 0, 0, l.gap}, d{9, 2, 5, 2, elem_bytes(fo), 0, 0, l.gap};
  Region x = tensor_in(di, fi, 3, l.shift), y(d.bytes(), l.shift);
  const size_t plane = 18, c = 5, size = 3;
  Region work((2 * c * plane + (c + size - 1) * plane + 2 * c * plane) * 4, l.shift);
  _NN_LRN_PARM p{};
  p.io.in_addr = x.addr();
  p.io.out_addr = y.addr();
  p.io.work_addr = work.addr();
  set_dims(p.io.in_dim, 9, 2, 5, 2);
  p.io.in_batch_stride = di.batch();
  p.io.out_batch_stride = d.batch();
  p.io.in_fmt = fi;
  p.io.out_fmt = fo;
  p.io.in_sf = lt::sf(3, 1);
  p.io.out_sf = lt::sf(1, 0);
  p.local_size = uint32_t(size);
  p.k = 2;
  p.alpha = 0.75f;
  p.beta = 0.5f;
  EXPECT_EQ(lurnn_lrn_process(&p), NN_OK);
  return read_out(y, d);
}

// Normalize with 20 positions (one block of 16 and four single ones) or one
// norm per batch; the scale array at an odd address too.
std::vector<uint8_t> normalize(const Layout &l, bool across, const _NN_FMT &fi, const _NN_FMT &fo) {
  const Dims di{5, 4, 3, 2, elem_bytes(fi), 0, 0, l.gap}, d{5, 4, 3, 2, elem_bytes(fo), 0, 0, l.gap};
  Region x = tensor_in(di, fi, 4, l.shift), y(d.bytes(), l.shift);
  Region scale(12, l.shift), work(2 * 60 * 4, l.shift);
  for (int k = 0; k < 3; ++k) scale.put(size_t(k) * 4, 0.5f + float(k));
  _NN_NORM_PARM p{};
  p.in_addr = x.addr();
  p.out_addr = y.addr();
  p.work_addr = work.addr();
  p.scale_addr = scale.addr();
  set_dims(p.in_dim, 5, 4, 3, 2);
  p.in_batch_stride = di.batch();
  p.out_batch_stride = d.batch();
  p.in_fmt = fi;
  p.out_fmt = fo;
  p.in_sf = lt::sf(1, 0);
  p.out_sf = lt::sf(1, 0);
  p.across_spatial = across;
  p.eps = 1e-3f;
  EXPECT_EQ(lurnn_norm_process(&p), NN_OK);
  return read_out(y, d);
}

// LayerNorm over rows of 9 with gamma and beta; dense tensors (54 elements
// converted at once), so only the addresses move.
std::vector<uint8_t> layernorm(const Layout &l, const _NN_FMT &fi, const _NN_FMT &fo) {
  const Dims di{9, 3, 2, 1, elem_bytes(fi), 0, 0, 0}, d{9, 3, 2, 1, elem_bytes(fo), 0, 0, 0};
  Region x = tensor_in(di, fi, 5, l.shift), y(d.bytes(), l.shift);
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
  p.in_fmt = fi;
  p.out_fmt = fo;
  p.in_sf = lt::sf(1, 0);
  p.out_sf = lt::sf(1, 0);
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
// addresses, and so is the workspace that the converters fill and the
// recurrence reads (24 input elements: one converter block of 16 and more).
// 16-bit inputs take the same values at 16 times the scale.
std::vector<uint8_t> lstm(const Layout &l, const _NN_FMT &fi, const _NN_FMT &fo) {
  const uint32_t steps = 2, seqs = 2, f = 6, hn = 5, ei = elem_bytes(fi), eo = elem_bytes(fo);
  Region in(steps * seqs * f * ei, l.shift), st(seqs * f * ei, l.shift), out(steps * seqs * hn * eo, l.shift);
  Region cont(steps * seqs, l.shift);
  Region work((steps * seqs * f + seqs * f + seqs * hn + steps * seqs * hn) * 4, l.shift);
  const std::vector<float> xv = values(steps * seqs * f + seqs * f, 13, -100, 100);
  auto put_x = [ei](Region &r, uint32_t i, float v) {
    if (ei == 2) r.put(size_t(i) * 2, int16_t(v * 16));
    else r.put(i, int8_t(v));
  };
  for (uint32_t i = 0; i < steps * seqs * f; ++i) put_x(in, i, xv[i]);
  for (uint32_t i = 0; i < seqs * f; ++i) put_x(st, i, xv[steps * seqs * f + i]);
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
  p.in_fmt = fi;
  p.out_fmt = fo;
  p.has_static = 1;
  p.num_output = hn;
  EXPECT_EQ(lurnn_lstm_process(&p), NN_OK);
  std::vector<uint8_t> r;
  out.take(0, steps * seqs * hn * eo, r);
  EXPECT_TRUE(out.gaps_poisoned());
  return r;
}

// Softmax of 8/16-bit tensors: the batch entry and the zero-point entry over
// two batches at the gap added to the batch stride (a 16-bit second batch then
// starts at an odd address), the whole-record variant over one dense batch.
// 126 elements per batch (converter blocks of 16); rows of 21, channel groups
// at 63 positions and columns of 3 all reach the 16-lane blocks. The two float
// buffers of the scratch area sit at the shifted address.
enum class Entry { Batches, WholeRecord, ZeroPoint };

int call(_NN_SOFTMAX_PARM &p, Entry e) {
  return e == Entry::WholeRecord ? lurnn_softmax_process_0(&p) : lurnn_softmax_process(&p);
}
int call(_NN_SOFTMAX_ASYM_PARM &p, Entry) {
  p.in_zero_point = 700;
  p.out_zero_point = 5;
  return lurnn_softmax_asym_process(&p);
}

template <typename Parm>
std::vector<uint8_t> softmax(const Layout &l, Entry entry, const _NN_FMT &fi, const _NN_FMT &fo, int8_t axis) {
  const bool one = entry == Entry::WholeRecord;
  const uint32_t n = one ? 1 : 2, g = one ? 0 : l.gap;
  const Dims di{21, 3, 2, n, elem_bytes(fi), 0, 0, g}, d{21, 3, 2, n, elem_bytes(fo), 0, 0, g};
  Region x = tensor_in(di, fi, 60 + uint64_t(axis + 1), l.shift), y(d.bytes(), l.shift);
  Region work(2 * di.count() / n * 4, l.shift);
  Parm p{};
  _NN_IO_PARM &io = p.io;
  io.in_addr = x.addr();
  io.out_addr = y.addr();
  io.work_addr = work.addr();
  set_dims(io.in_dim, 21, 3, 2, n);
  set_strides(io.in_line_stride, io.in_ch_stride, io.in_batch_stride, di);
  set_strides(io.out_line_stride, io.out_ch_stride, io.out_batch_stride, d);
  io.in_fmt = fi;
  io.out_fmt = fo;
  io.in_sf = lt::sf(3, 2);
  io.out_sf = lt::sf(1, 0);
  p.axis = axis;
  EXPECT_EQ(call(p, entry), NN_OK);
  return read_out(y, d);
}

struct Case {
  const char *name;
  std::vector<uint8_t> (*run)(const Layout &);
  std::vector<uint32_t> gaps;  // odd strides to try beside the odd address
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const _NN_FMT kI8 = lt::fmt(4, 3, 1), kU8 = lt::fmt(8, 0, 0), kI8q = lt::fmt(7, 0, 1);
const _NN_FMT kI16 = lt::fmt(11, 4, 1), kU16 = lt::fmt(12, 4, 0), kI16q = lt::fmt(15, 0, 1), kU16q = lt::fmt(16, 0, 0);

using Sm = _NN_SOFTMAX_PARM;
using SmZp = _NN_SOFTMAX_ASYM_PARM;
constexpr Entry kB = Entry::Batches, kW = Entry::WholeRecord, kZ = Entry::ZeroPoint;

const Case kCases[] = {
    {"eltwise_f32_sum", [](const Layout &l) { return eltwise(l, kF32, kF32, kF32, ELTWISE_SUM); }, {1, 3}},
    {"eltwise_f32_prod", [](const Layout &l) { return eltwise(l, kF32, kF32, kF32, ELTWISE_PROD); }, {1}},
    {"eltwise_i8_plus_f32", [](const Layout &l) { return eltwise(l, kI8, kF32, kF32, ELTWISE_SUM); }, {1, 2}},
    {"eltwise_i8_sum_to_i8", [](const Layout &l) { return eltwise(l, kI8, kI8, kI8, ELTWISE_SUM); }, {1, 3}},
    {"eltwise_i16_plus_u16_to_i16", [](const Layout &l) { return eltwise(l, kI16, kU16, kI16, ELTWISE_SUM); }, {1, 3}},
    {"eltwise_i16_times_i8_to_u16", [](const Layout &l) { return eltwise(l, kI16, kI8, kU16, ELTWISE_PROD); }, {1}},
    {"eltwise_u16_times_f32_to_i8", [](const Layout &l) { return eltwise(l, kU16, kF32, kI8, ELTWISE_PROD); }, {3}},
    {"lrn", [](const Layout &l) { return lrn(l, kF32, kF32); }, {1, 3}},
    {"lrn_i8", [](const Layout &l) { return lrn(l, kI8, kI8); }, {1, 3}},
    {"lrn_i16_to_u16", [](const Layout &l) { return lrn(l, kI16, kU16); }, {1, 3}},
    {"lrn_u16_to_f32", [](const Layout &l) { return lrn(l, kU16, kF32); }, {1}},
    {"normalize_per_position", [](const Layout &l) { return normalize(l, false, kF32, kF32); }, {1, 2}},
    {"normalize_across", [](const Layout &l) { return normalize(l, true, kF32, kF32); }, {3}},
    {"normalize_per_position_i16", [](const Layout &l) { return normalize(l, false, kI16, kI16); }, {1, 3}},
    {"normalize_across_u16_to_i8", [](const Layout &l) { return normalize(l, true, kU16, kI8); }, {1}},
    {"normalize_per_position_i8_to_u16", [](const Layout &l) { return normalize(l, false, kI8, kU16); }, {3}},
    {"layernorm", [](const Layout &l) { return layernorm(l, kF32, kF32); }, {}},
    {"layernorm_i16", [](const Layout &l) { return layernorm(l, kI16, kI16); }, {}},
    {"layernorm_i8_to_u16", [](const Layout &l) { return layernorm(l, kI8, kU16); }, {}},
    {"layernorm_u16_to_i8", [](const Layout &l) { return layernorm(l, kU16, kI8); }, {}},
    {"softmax_i16_to_i8_rows", [](const Layout &l) { return softmax<Sm>(l, kB, kI16, kI8q, 3); }, {1, 3}},
    {"softmax_u16_to_u16_channels", [](const Layout &l) { return softmax<Sm>(l, kB, kU16, kU16q, 1); }, {1}},
    {"softmax_i16_to_u16_columns", [](const Layout &l) { return softmax<Sm>(l, kB, kI16, kU16q, 2); }, {3}},
    {"softmax_u16_to_i16_whole_batch", [](const Layout &l) { return softmax<Sm>(l, kB, kU16, kI16q, -1); }, {1}},
    {"softmax_whole_record_u16_to_i16_rows", [](const Layout &l) { return softmax<Sm>(l, kW, kU16, kI16q, 3); }, {}},
    {"softmax_whole_record_i16_to_u8_channels", [](const Layout &l) { return softmax<Sm>(l, kW, kI16, kU8, 1); }, {}},
    {"softmax_whole_record_i16_to_i16_columns", [](const Layout &l) { return softmax<Sm>(l, kW, kI16, kI16q, 2); }, {}},
    {"softmax_zp_i16_to_u8_rows", [](const Layout &l) { return softmax<SmZp>(l, kZ, kI16, kU8, 3); }, {1, 3}},
    {"softmax_zp_u16_to_i16_channels", [](const Layout &l) { return softmax<SmZp>(l, kZ, kU16, kI16q, 1); }, {3}},
    {"softmax_zp_i16_to_i8_columns", [](const Layout &l) { return softmax<SmZp>(l, kZ, kI16, kI8q, 2); }, {1}},
    {"softmax_zp_u16_to_u16_whole_batch", [](const Layout &l) { return softmax<SmZp>(l, kZ, kU16, kU16q, -2); }, {1}},
    {"prelu_int16", prelu, {}},
    {"fc_post_int16", [](const Layout &l) { return fc_post(l, 2, 2); }, {1, 3}},
    {"fc_post_int32", [](const Layout &l) { return fc_post(l, 4, 4); }, {1, 2}},
    {"fc_post_int32_to_int16", [](const Layout &l) { return fc_post(l, 4, 2); }, {3}},
    {"priorbox_var_offset", priorbox, {2, 6}},
    {"detout_odd_batch_strides", detout, {1, 3}},
    {"lstm", [](const Layout &l) { return lstm(l, kI8, lt::fmt(6, 1, 1)); }, {}},
    {"lstm_i16", [](const Layout &l) { return lstm(l, lt::fmt(8, 7, 1), lt::fmt(12, 3, 1)); }, {}},
    {"lstm_i8_to_u16", [](const Layout &l) { return lstm(l, kI8, kU16q); }, {}},
};

class OddAddresses : public ::testing::TestWithParam<Case> {};

TEST_P(OddAddresses, SameResultsAsTheAlignedCall) {
  const Case &c = GetParam();
  const std::vector<uint8_t> aligned = c.run({0, 0});
  ASSERT_FALSE(aligned.empty());
  for (size_t shift : {1, 3}) EXPECT_EQ(c.run({shift, 0}), aligned) << "odd address " << shift;
  for (uint32_t g : c.gaps)
    for (size_t shift : {0, 1, 3}) EXPECT_EQ(c.run({shift, g}), aligned) << "shift " << shift << ", gap " << g;
}

INSTANTIATE_TEST_SUITE_P(Layers, OddAddresses, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
