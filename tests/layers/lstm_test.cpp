// LSTM against a reference recurrence written from the layer's definition:
// four gate sums per unit (input terms, static terms, recurrent terms, each a
// rounded product added in order, the bias last), sigmoid and tanh through
// libm in double precision, truncating output conversion with a scale of 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "layers/lstm.h"
#include "elem_types.h"
#include "lurnn_test.h"
#include "records.h"

namespace {

enum Ty { I8, U8, I16, U16 };

float ref_sigmoid(float x) { return float(1.0 / (std::exp(double(-x)) + 1.0)); }

// The whole problem: shapes, formats and data (weights in record order).
struct Model {
  uint32_t steps, seqs, w, h, units;
  bool has_static;
  Ty in, out;
  int in_frac, out_frac;
  std::vector<int64_t> x, s;  // raw input elements
  std::vector<float> wx[4], wst[4], wh[4], b[4];
  std::vector<uint8_t> cont;

  uint32_t len() const { return w * h; }
  void randomise(lt::Rng &rng, float scale) {
    const uint32_t f = len();
    x.resize(size_t(steps) * seqs * f);
    s.resize(size_t(seqs) * f);
    for (auto &v : x) v = rng.range(lt::type_lo(in), lt::type_hi(in));
    for (auto &v : s) v = rng.range(lt::type_lo(in), lt::type_hi(in));
    for (int g = 0; g < 4; ++g) {
      wx[g].resize(size_t(units) * f);
      wst[g].resize(size_t(units) * f);
      wh[g].resize(size_t(units) * units);
      b[g].resize(units);
      for (auto *v : {&wx[g], &wst[g], &wh[g], &b[g]})
        for (auto &e : *v) e = rng.uniform(-scale, scale);
    }
    cont.resize(size_t(steps) * seqs);
    for (auto &c : cont) c = uint8_t(rng.range(0, 3) ? rng.range(1, 255) : 0);
  }
  void zero_data() {
    const uint32_t f = len();
    x.assign(size_t(steps) * seqs * f, 0);
    s.assign(size_t(seqs) * f, 0);
    for (int g = 0; g < 4; ++g) {
      wx[g].assign(size_t(units) * f, 0.0f);
      wst[g].assign(size_t(units) * f, 0.0f);
      wh[g].assign(size_t(units) * units, 0.0f);
      b[g].assign(units, 0.0f);
    }
    cont.assign(size_t(steps) * seqs, 0);
  }
};

// What the layer must produce, computed from the definition.
struct Expected {
  std::vector<float> xf, sf, c, h;
  std::vector<int64_t> out;
};

Expected reference(const Model &m) {
  const uint32_t f = m.len(), hn = m.units;
  Expected e;
  const float in_step = float(std::ldexp(1.0, -m.in_frac));
  for (const int64_t v : m.x) e.xf.push_back(float(v) * in_step);
  for (const int64_t v : m.s) e.sf.push_back(float(v) * in_step);
  e.c.assign(size_t(m.seqs) * hn, 0.0f);
  e.h.assign(size_t(m.steps) * m.seqs * hn, 0.0f);
  const std::vector<float> zeros(hn, 0.0f);
  for (uint32_t t = 0; t < m.steps; ++t)
    for (uint32_t n = 0; n < m.seqs; ++n) {
      const size_t row = size_t(t) * m.seqs + n;
      const bool flag = m.cont[row] != 0;
      // Before the first step the hidden state is zeros.
      const float *hprev = t > 0 ? &e.h[(row - m.seqs) * hn] : zeros.data();
      for (uint32_t j = 0; j < hn; ++j) {
        float ai = 0, af = 0, ao = 0, ag = 0;
        for (uint32_t k = 0; k < f; ++k) {
          const float v = e.xf[row * f + k];
          ai += v * m.wx[0][j * f + k];
          af += v * m.wx[1][j * f + k];
          ao += v * m.wx[2][j * f + k];
          ag += v * m.wx[3][j * f + k];
        }
        if (m.has_static)
          for (uint32_t k = 0; k < f; ++k) {
            const float v = e.sf[n * f + k];
            ai += v * m.wst[0][j * f + k];  // static weights: i, o, f, g
            ao += v * m.wst[1][j * f + k];
            af += v * m.wst[2][j * f + k];
            ag += v * m.wst[3][j * f + k];
          }
        if (flag)
          for (uint32_t k = 0; k < hn; ++k) {
            const float v = hprev[k];
            ai += v * m.wh[0][j * hn + k];
            af += v * m.wh[1][j * hn + k];
            ao += v * m.wh[2][j * hn + k];
            ag += v * m.wh[3][j * hn + k];
          }
        const float i = ref_sigmoid(ai + m.b[0][j]), fg = ref_sigmoid(af + m.b[1][j]);
        const float o = ref_sigmoid(ao + m.b[2][j]);
        const float g = float(std::tanh(double(ag + m.b[3][j])));
        float &c = e.c[size_t(n) * hn + j];
        c = flag ? fg * c + i * g : i * g;
        e.h[row * hn + j] = float(double(o) * std::tanh(double(c)));
      }
    }
  // Truncating conversion with a scale of 1 (a pre-add of 2^(k-1) for a
  // negative frac -k).
  const float factor = float(std::ldexp(1.0, m.out_frac));
  const float off = m.out_frac < 0 ? float(std::ldexp(1.0, -m.out_frac - 1)) : 0.0f;
  for (const float v : e.h) {
    const double y = std::trunc(double((v + off) * factor));
    e.out.push_back(int64_t(std::max<double>(lt::type_lo(m.out), std::min<double>(lt::type_hi(m.out), y))));
  }
  return e;
}

// The record and its buffers; the workspace and the output are guarded.
struct LstmRun {
  const Model &m;
  std::vector<uint8_t> x, s;
  std::vector<float> wx[4], wst[4], wh[4], b[4];
  lt::Guarded<float> work;
  lt::Guarded<uint8_t> out;
  _NN_LSTM_PARM rec{};

  static size_t work_len(const Model &m) {
    const size_t f = m.len(), tn = size_t(m.steps) * m.seqs;
    return tn * f + m.seqs * f + size_t(m.seqs) * m.units + tn * m.units;
  }
  explicit LstmRun(const Model &model)
      : m(model), x(model.x.size() * lt::type_bytes(model.in) + 1), s(model.s.size() * lt::type_bytes(model.in) + 1),
        work(work_len(model)), out(size_t(model.steps) * model.seqs * model.units * lt::type_bytes(model.out)) {
    for (size_t i = 0; i < m.x.size(); ++i) lt::put_elem(&x[i * lt::type_bytes(m.in)], m.in, m.x[i]);
    for (size_t i = 0; i < m.s.size(); ++i) lt::put_elem(&s[i * lt::type_bytes(m.in)], m.in, m.s[i]);
    rec.in_addr = reinterpret_cast<uint64_t>(x.data());
    rec.static_addr = reinterpret_cast<uint64_t>(s.data());
    rec.out_addr = out.addr();
    rec.work_addr = work.addr();
    rec.cont_addr = reinterpret_cast<uint64_t>(m.cont.data());
    for (int g = 0; g < 4; ++g) {
      rec.wx_addr[g] = reinterpret_cast<uint64_t>(m.wx[g].data());
      rec.wstatic_addr[g] = reinterpret_cast<uint64_t>(m.wst[g].data());
      rec.wh_addr[g] = reinterpret_cast<uint64_t>(m.wh[g].data());
      rec.bias_addr[g] = reinterpret_cast<uint64_t>(m.b[g].data());
    }
    lt::set_dims(rec.in_dim, m.w, m.h, m.seqs, m.steps);
    std::memset(rec.reserved0, 0x5a, sizeof rec.reserved0);
    std::memset(rec.reserved2, 0x5a, sizeof rec.reserved2);
    rec.in_fmt = lt::type_fmt(m.in, m.in_frac);
    rec.out_fmt = lt::type_fmt(m.out, m.out_frac);
    rec.has_static = m.has_static ? 0x100u : 0u;  // any non-zero value
    rec.num_output = m.units;
  }
  size_t x_len() const { return m.x.size(); }
  const float *ws(size_t at) const { return work.data() + at; }
  float cst(size_t i) const { return work[x_len() + m.s.size() + i]; }
  float hout(size_t i) const { return work[x_len() + m.s.size() + size_t(m.seqs) * m.units + i]; }
  int64_t output(size_t i) const { return lt::get_elem(out.data() + i * lt::type_bytes(m.out), m.out); }

  // The workspace regions and the output hold the reference's bits.
  void check(const Expected &e, const std::string &what) const {
    for (size_t i = 0; i < e.xf.size(); ++i) ASSERT_EQ(lt::bits(work[i]), lt::bits(e.xf[i])) << what << " X " << i;
    for (size_t i = 0; i < e.sf.size(); ++i) {
      if (m.has_static) {
        ASSERT_EQ(lt::bits(work[x_len() + i]), lt::bits(e.sf[i])) << what << " S " << i;
      } else {
        ASSERT_TRUE(work.untouched(x_len() + i)) << what << " S written without a static input";
      }
    }
    for (size_t i = 0; i < e.c.size(); ++i) ASSERT_EQ(lt::bits(cst(i)), lt::bits(e.c[i])) << what << " Cst " << i;
    for (size_t i = 0; i < e.h.size(); ++i) {
      ASSERT_EQ(lt::bits(hout(i)), lt::bits(e.h[i])) << what << " Hout " << i;
      ASSERT_EQ(output(i), e.out[i]) << what << " output " << i;
    }
    ASSERT_TRUE(work.intact()) << what;
    ASSERT_TRUE(out.intact()) << what;
  }
};

std::string name(const Model &m) {
  return std::string(lt::type_name(m.in)) + "->" + lt::type_name(m.out) + " T" + std::to_string(m.steps) + " N" +
         std::to_string(m.seqs) + " F" + std::to_string(m.w) + "x" + std::to_string(m.h) + " Hn" +
         std::to_string(m.units) + (m.has_static ? " static" : "");
}

// --- hand-worked values --------------------------------------------------------

Model unit_model(uint32_t steps) {
  Model m{steps, 1, 1, 1, 1, false, I8, I8, 0, 7, {}, {}, {}, {}, {}, {}, {}};
  m.zero_data();
  return m;
}

TEST(LstmHand, OneUnitWithZeroWeights) {
  const Model m = unit_model(1);
  LstmRun r(m);
  ASSERT_EQ(lurnn_lstm_process(&r.rec), NN_OK);
  // i = f = o = 0.5, g = 0: c = 0, h = 0.
  EXPECT_EQ(r.cst(0), 0.0f);
  EXPECT_EQ(r.hout(0), 0.0f);
  EXPECT_EQ(r.output(0), 0);
}

TEST(LstmHand, CellBiasOverTwoSteps) {
  struct {
    uint8_t second_flag;
    float c1, h1;
    int64_t out1;
  } cases[] = {
      {1, 0.57119560f, 0.25811839f, 33},  // continued: c = 0.5 * c0 + 0.5 * g
      {0, 0.38079709f, 0.18169975f, 23},  // restarted: the first step again
  };
  for (const auto &c : cases) {
    Model m = unit_model(2);
    m.b[3][0] = 1.0f;  // b_g
    m.cont[1] = c.second_flag;
    LstmRun r(m);
    ASSERT_EQ(lurnn_lstm_process(&r.rec), NN_OK);
    // g = tanh(1) = 0.76159418, c = 0.5 * g, h = 0.5 * tanh(c).
    EXPECT_NEAR(r.hout(0), 0.18169975f, 3e-8);
    EXPECT_NEAR(r.cst(0), c.c1, 6e-8);  // Cst holds the last step's cell state
    EXPECT_NEAR(r.hout(1), c.h1, 3e-8);
    EXPECT_EQ(r.output(0), 23);  // trunc(0.18169975 * 128)
    EXPECT_EQ(r.output(1), c.out1);
    r.check(reference(m), "flag " + std::to_string(c.second_flag));
  }
}

// The static weight sets come in the order i, o, f, g: a weight in the
// second set moves the output gate only (the cell state keeps its value), one
// in the third set the forget gate only (nothing changes until a continued
// step reads the previous cell state).
TEST(LstmHand, StaticWeightsReachTheirGates) {
  Model base = unit_model(2);
  base.has_static = true;
  base.s[0] = 64;  // 0.5 with 7 fractional bits
  base.in_frac = 7;
  base.b[3][0] = 1.0f;
  base.cont[1] = 1;
  LstmRun r0(base);
  ASSERT_EQ(lurnn_lstm_process(&r0.rec), NN_OK);

  Model out_gate = base;
  out_gate.wst[1][0] = 3.0f;
  LstmRun ro(out_gate);
  ASSERT_EQ(lurnn_lstm_process(&ro.rec), NN_OK);
  EXPECT_EQ(ro.cst(0), r0.cst(0));
  // Step 0 restarts: c = sigmoid(0) * g = 0.5 * tanh(1), h = sigmoid(0.5 * 3) * tanh(c).
  const float c0 = 0.5f * float(std::tanh(1.0));
  EXPECT_EQ(lt::bits(r0.hout(0)), lt::bits(float(0.5 * std::tanh(double(c0)))));
  EXPECT_EQ(lt::bits(ro.hout(0)), lt::bits(float(double(ref_sigmoid(1.5f)) * std::tanh(double(c0)))));

  Model forget_gate = base;
  forget_gate.wst[2][0] = 3.0f;
  LstmRun rf(forget_gate);
  ASSERT_EQ(lurnn_lstm_process(&rf.rec), NN_OK);
  EXPECT_EQ(lt::bits(rf.hout(0)), lt::bits(r0.hout(0)));
  EXPECT_NE(rf.cst(0), r0.cst(0));  // the second step's cell state
  ro.check(reference(out_gate), "output gate");
  rf.check(reference(forget_gate), "forget gate");
}

// Without a static input neither the static data nor its weights are read
// (null addresses here) and S keeps what the caller left.
TEST(LstmHand, NoStaticInputReadsNothingOfIt) {
  lt::Rng rng(31);
  Model m{3, 2, 5, 1, 6, false, I16, I8, 12, 6, {}, {}, {}, {}, {}, {}, {}};
  m.randomise(rng, 0.5f);
  LstmRun r(m);
  r.rec.static_addr = 0;
  for (auto &a : r.rec.wstatic_addr) a = 0;
  ASSERT_EQ(lurnn_lstm_process(&r.rec), NN_OK);
  r.check(reference(m), name(m));
}

// --- against the reference -------------------------------------------------------

struct Shape {
  uint32_t steps, seqs, w, h, units;
  bool has_static;
  Ty in, out;
  int in_frac, out_frac;
};

void run_shape(const Shape &s, lt::Rng &rng, float scale) {
  Model m{s.steps, s.seqs, s.w, s.h, s.units, s.has_static, s.in, s.out, s.in_frac, s.out_frac,
          {}, {}, {}, {}, {}, {}, {}};
  m.randomise(rng, scale);
  const Expected e = reference(m);
  LstmRun r(m);
  ASSERT_EQ(lurnn_lstm_process(&r.rec), NN_OK);
  r.check(e, name(m));
  LstmRun plain(m);
  ASSERT_EQ(lurnn::lstm_run<false>(&plain.rec), NN_OK);
  plain.check(e, name(m) + " scalar");
}

TEST(LstmReference, EveryFormatPairAndSequenceLength) {
  lt::Rng rng(32);
  const int fracs[] = {7, 5, 13, 14};
  for (int ti = I8; ti <= U16; ++ti)
    for (int to = I8; to <= U16; ++to) {
      const uint32_t steps = 1 + uint32_t(ti + to) % 4;  // sequences of length 1 to 4
      run_shape({steps, 2, 3, 2, 5, (ti + to) % 2 == 0, Ty(ti), Ty(to), fracs[ti], fracs[to]}, rng, 0.6f);
    }
}

// Unit counts and input lengths around the four-unit, four-element blocks.
TEST(LstmReference, UnitsAndInputLengthsAroundVectorBlocks) {
  lt::Rng rng(33);
  for (uint32_t units = 1; units <= 9; ++units)
    for (uint32_t len = 1; len <= 9; ++len)
      run_shape({2, 1, len, 1, units, len % 3 == 0, I8, I16, 4, 15}, rng, 0.8f);
  run_shape({3, 2, 7, 5, 19, true, U8, I8, 6, 7}, rng, 0.3f);
  run_shape({2, 3, 64, 1, 32, true, I16, U16, 10, 16}, rng, 0.1f);
}

// Continuation flags of any non-zero value, restarts in the middle, and
// non-zero flags at the first step (the hidden state before it is zeros).
TEST(LstmReference, ContinuationFlags) {
  lt::Rng rng(34);
  const std::vector<std::vector<uint8_t>> patterns = {
      {0, 0, 0, 1, 1, 1, 1, 1, 1},      // the usual: restart at 0, continue
      {0, 1, 2, 200, 0, 0, 255, 7, 0},  // restarts per sequence
      {1, 1, 1, 1, 1, 1, 1, 1, 1},      // continued at step 0
      {9, 0, 3, 0, 0, 0, 0, 0, 0},
  };
  for (const auto &p : patterns) {
    Model m{3, 3, 4, 1, 6, true, I8, I8, 5, 7, {}, {}, {}, {}, {}, {}, {}};
    m.randomise(rng, 0.7f);
    m.cont = p;
    const Expected e = reference(m);
    LstmRun r(m);
    ASSERT_EQ(lurnn_lstm_process(&r.rec), NN_OK);
    r.check(e, "flags");
  }
  // A continued step 0 gives the bits of a restarted one.
  Model a{1, 2, 5, 1, 7, false, I16, I16, 9, 15, {}, {}, {}, {}, {}, {}, {}};
  a.randomise(rng, 0.9f);
  Model b = a;
  a.cont = {0, 0};
  b.cont = {1, 77};
  LstmRun ra(a), rb(b);
  ASSERT_EQ(lurnn_lstm_process(&ra.rec), NN_OK);
  ASSERT_EQ(lurnn_lstm_process(&rb.rec), NN_OK);
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(lt::bits(ra.hout(i)), lt::bits(rb.hout(i))) << i;
    EXPECT_EQ(ra.output(i), rb.output(i)) << i;
  }
}

// Large activations saturate the output at both ends; frac_bits of either
// sign on input and output.
TEST(LstmReference, SaturationAndNegativeFracBits) {
  lt::Rng rng(35);
  run_shape({2, 2, 3, 1, 6, true, I8, I8, 7, 9}, rng, 4.0f);     // |h| near 1: beyond 127/512
  run_shape({2, 2, 3, 1, 6, false, U8, U8, -2, 10}, rng, 3.0f);  // negative h gives 0
  run_shape({2, 1, 3, 1, 5, true, I16, I16, -3, -1}, rng, 2.0f);  // pre-add of 2^(k-1)
  run_shape({1, 1, 4, 1, 4, false, U16, U16, 18, 16}, rng, 2.0f);
}

// The recurrence alone, called directly: Cst and Hout from X and S as left
// in the workspace.
TEST(LstmReference, RecurrenceEntry) {
  lt::Rng rng(36);
  Model m{2, 2, 6, 1, 5, true, I8, I8, 0, 7, {}, {}, {}, {}, {}, {}, {}};
  m.randomise(rng, 0.5f);
  const Expected e = reference(m);
  LstmRun r(m);
  for (size_t i = 0; i < e.xf.size(); ++i) r.work[i] = e.xf[i];
  for (size_t i = 0; i < e.sf.size(); ++i) r.work[e.xf.size() + i] = e.sf[i];
  lstm_process_c(&r.rec);
  for (size_t i = 0; i < e.c.size(); ++i) ASSERT_EQ(lt::bits(r.cst(i)), lt::bits(e.c[i])) << i;
  for (size_t i = 0; i < e.h.size(); ++i) ASSERT_EQ(lt::bits(r.hout(i)), lt::bits(e.h[i])) << i;
  EXPECT_TRUE(r.out.all_untouched() && r.work.intact());
}

TEST(LstmSigmoid, DoublePrecisionLogistic) {
  struct {
    float x, y;
  } cases[] = {
      {0.0f, 0.5f}, {-0.0f, 0.5f}, {100.0f, 1.0f}, {-800.0f, 0.0f}, {INFINITY, 1.0f}, {-INFINITY, 0.0f},
      {2.0f, float(1.0 / (std::exp(-2.0) + 1.0))}, {-1.0f, float(1.0 / (std::exp(1.0) + 1.0))},
  };
  for (const auto &c : cases) EXPECT_EQ(lt::bits(sigmoid(c.x)), lt::bits(c.y)) << c.x;
  EXPECT_TRUE(std::isnan(sigmoid(NAN)));
}

// --- refusals ---------------------------------------------------------------

TEST(LstmRefusals, FormatsOutsideEightAndSixteenBitsWriteNothing) {
  const _NN_FMT bad[] = {
      lt::fmt(0, 31, 1),    // 32-bit
      lt::fmt(0, 12, 0),    // width 12
      lt::fmt(6, 0, 2),     // width 8, sign_bits 2
      lt::fmt(17, 0, -1),   // width 16, sign_bits -1
  };
  lt::Rng rng(37);
  Model m{2, 1, 3, 1, 4, true, I8, I8, 4, 7, {}, {}, {}, {}, {}, {}, {}};
  m.randomise(rng, 0.5f);
  for (const auto &f : bad)
    for (const bool on_input : {true, false}) {
      LstmRun r(m);
      (on_input ? r.rec.in_fmt : r.rec.out_fmt) = f;
      int rc = 0;
      EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_lstm_process(&r.rec); }), "");
      EXPECT_EQ(rc, NN_ERR_UNSUPPORTED);
      EXPECT_TRUE(r.work.all_untouched() && r.work.intact() && r.out.all_untouched() && r.out.intact());
    }
}

TEST(LstmRefusals, CountsBeyondThirtyTwoBitsWriteNothing) {
  struct {
    uint16_t w, h, seqs, steps;
    uint32_t units;
  } cases[] = {
      {65535, 65535, 1, 1, 1},          // T * N * F above 2^31 - 1
      {65535, 65535, 65535, 65535, 1},  // wraps in 32 bits
      {32768, 32768, 1, 1, 1},          // X and S 2^30 each: the workspace passes 2^31 - 1
      {1, 1, 65535, 65535, 1},          // T * N * Hn with Hn 1
      {1, 1, 1, 1, 0x80000000u},        // Hn alone
      {2, 1, 32768, 32768, 1},
  };
  for (const auto &c : cases) {
    lt::Guarded<float> work(64);
    lt::Guarded<int8_t> out(64), x(64);
    _NN_LSTM_PARM rec{};
    rec.in_addr = rec.static_addr = x.addr();
    rec.out_addr = out.addr();
    rec.work_addr = work.addr();
    lt::set_dims(rec.in_dim, c.w, c.h, c.seqs, c.steps);
    rec.in_fmt = rec.out_fmt = lt::fmt(7, 0, 1);
    rec.has_static = 1;
    rec.num_output = c.units;
    int rc = 0;
    EXPECT_EQ(lt::capture_stdout([&] { rc = lurnn_lstm_process(&rec); }), "");
    EXPECT_EQ(rc, NN_ERR_PARAM) << c.w << "x" << c.h << " N " << c.seqs << " T " << c.steps << " Hn " << c.units;
    EXPECT_TRUE(work.all_untouched() && work.intact() && out.all_untouched() && out.intact());
  }
}

// --- ONNX LSTM examples ----------------------------------------------------------
// Forward LSTM with gates ordered i, o, f, c in W (4*hidden x input) and R
// (4*hidden x hidden), biases Wb + Rb, zero initial states, no peepholes:
// the same cell as this layer's with a restart at step 0. Inputs here are
// exact in their fixed-point formats; the outputs agree with the float
// result within one output step (the conversion truncates).
struct OnnxExample {
  const char *name;
  uint32_t batch, input, hidden;
  std::vector<float> x;  // seq 1: [batch][input]
  float weight, bias;
  Ty in, out;
  int in_frac, out_frac;
};

std::vector<double> onnx_forward(const OnnxExample &ex) {
  std::vector<double> y;
  for (uint32_t n = 0; n < ex.batch; ++n)
    for (uint32_t j = 0; j < ex.hidden; ++j) {
      double gate[4];  // i, o, f, c
      for (double &g : gate) {
        g = ex.bias;
        for (uint32_t k = 0; k < ex.input; ++k) g += double(ex.x[n * ex.input + k]) * double(ex.weight);
      }
      auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
      const double c = sig(gate[0]) * std::tanh(gate[3]);  // f * C_0 vanishes
      y.push_back(sig(gate[1]) * std::tanh(c));
    }
  return y;
}

TEST(LstmOnnx, ExamplesAgreeWithinOneStep) {
  const OnnxExample examples[] = {
      {"defaults", 3, 2, 3, {1, 2, 3, 4, 5, 6}, 0.1f, 0.0f, I8, I8, 4, 7},
      {"initial_bias", 3, 3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.1f, 0.1f, I16, I16, 8, 15},
      {"batchwise", 3, 2, 7, {1, 2, 3, 4, 5, 6}, 0.3f, 0.0f, U8, U16, 5, 16},
  };
  for (const auto &ex : examples) {
    Model m{1, ex.batch, ex.input, 1, ex.hidden, false, ex.in, ex.out, ex.in_frac, ex.out_frac,
            {}, {}, {}, {}, {}, {}, {}};
    m.zero_data();
    for (size_t i = 0; i < ex.x.size(); ++i) m.x[i] = std::lround(ex.x[i] * std::ldexp(1.0, ex.in_frac));
    for (int g = 0; g < 4; ++g) {
      m.wx[g].assign(m.wx[g].size(), ex.weight);
      m.wh[g].assign(m.wh[g].size(), ex.weight);
      m.b[g].assign(m.b[g].size(), ex.bias);
    }
    LstmRun r(m);
    ASSERT_EQ(lurnn_lstm_process(&r.rec), NN_OK);
    const std::vector<double> y = onnx_forward(ex);
    const double step = std::ldexp(1.0, -ex.out_frac);
    for (size_t i = 0; i < y.size(); ++i) {
      const double got = double(r.output(i)) * step;
      EXPECT_LE(got, y[i] + 1e-6) << ex.name << " " << i;
      EXPECT_GT(got, y[i] - step - 1e-6) << ex.name << " " << i;
    }
    r.check(reference(m), ex.name);
  }
}

// --- the same bits on every host -------------------------------------------------
// Checksums of the hidden states of a fixed problem and of sigmoid over a
// sweep of arguments, the same on x86_64 and AArch64 (libm's exp and tanh
// included).
uint64_t fnv(uint64_t h, uint32_t v) {
  for (int k = 0; k < 4; ++k) h = (h ^ ((v >> (8 * k)) & 0xFF)) * 1099511628211ull;
  return h;
}

TEST(LstmGolden, SameBitsOnEveryHost) {
  lt::Rng rng(39);
  Model m{4, 3, 13, 1, 11, true, I16, I16, 11, 15, {}, {}, {}, {}, {}, {}, {}};
  m.randomise(rng, 1.5f);
  LstmRun r(m);
  ASSERT_EQ(lurnn_lstm_process(&r.rec), NN_OK);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size_t(4) * 3 * 11; ++i) h = fnv(h, lt::bits(r.hout(i)));
  EXPECT_EQ(h, 0xe6ca24dec1483c24ull) << std::hex << h;

  uint64_t s = 1469598103934665603ull;
  for (uint32_t i = 0; i < 200000; ++i) s = fnv(s, lt::bits(sigmoid(-40.0f + float(i) * 0.0004f)));
  EXPECT_EQ(s, 0xce06ca6b5eeb6e6bull) << std::hex << s;
}

}  // namespace
