// LSTM over T time steps of N independent sequences, in float32 with the
// exponential and hyperbolic tangent of libm in double precision. The input
// sequence (and the static input, when present) is converted into the
// caller's workspace, the recurrence fills the cell states and the hidden
// state of every step there, and the hidden states are converted into the
// output format (truncating). Conversions take the formats' frac_bits and a
// scale of 1.
//
// Results are bit-exact to a fixed order of operations. Each gate sum of a
// unit starts at 0 and adds, one rounded product at a time, the input terms
// in input order, then the static terms, then the recurrent terms; the bias
// comes last. The vector path computes four units side by side, each lane
// keeping its own unit's order, so it gives the scalar path's bits.
// Weights, biases and the workspace may start at any byte address, so their
// floats go through the element-access helpers.
#include "layers/lstm.h"

#include <cmath>
#include <cstring>

#include "convert/base.h"
#include "convert/whole.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

enum Gate { GATE_I, GATE_F, GATE_O, GATE_G };

inline float sigmoid_of(float x) {
  const float neg = -x;
  const double e = std::exp(double(neg));
  return float(1.0 / (e + 1.0));
}

// Shape and workspace regions of one call; every offset is 64-bit.
struct LstmShape {
  uint64_t steps, seqs, in_len, units;
  uint64_t x_count() const { return steps * seqs * in_len; }
  uint64_t s_count() const { return seqs * in_len; }
  uint64_t c_count() const { return seqs * units; }
  uint64_t h_count() const { return steps * seqs * units; }
};

LstmShape lstm_shape(const _NN_LSTM_PARM *p) {
  return {p->in_dim[NN_DIM_N], p->in_dim[NN_DIM_C], uint64_t(p->in_dim[NN_DIM_W]) * p->in_dim[NN_DIM_H],
          p->num_output};
}

struct LstmWork {
  float *x, *s, *c, *h;
};

LstmWork lstm_work(const _NN_LSTM_PARM *p, const LstmShape &d) {
  float *x = reinterpret_cast<float *>(p->work_addr);
  float *s = x + d.x_count();
  float *c = s + d.s_count();
  return {x, s, c, c + d.c_count()};
}

// One source of gate terms: a vector v of len elements and one weight matrix
// per gate (row j for unit j), listed in the order i, f, o, g.
struct Terms {
  const float *v;
  uint64_t len;
  const float *w[4];
};

inline const float *addr(uint64_t a) { return reinterpret_cast<const float *>(a); }

void add_terms(float a[4], const Terms &t, uint64_t j) {
  const float *w0 = t.w[0] + j * t.len, *w1 = t.w[1] + j * t.len, *w2 = t.w[2] + j * t.len,
              *w3 = t.w[3] + j * t.len;
  // Local sums: the compiler cannot keep a[] in registers across stores it
  // might alias with the weights.
  float a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
  for (uint64_t e = 0; e < t.len; ++e) {
    const float x = load_at<float>(t.v, e);
    a0 += x * load_at<float>(w0, e);
    a1 += x * load_at<float>(w1, e);
    a2 += x * load_at<float>(w2, e);
    a3 += x * load_at<float>(w3, e);
  }
  a[0] = a0;
  a[1] = a1;
  a[2] = a2;
  a[3] = a3;
}

#if defined(__ARM_NEON)
// Four units of one gate over four input elements x: the 4x4 block of
// weights (rows j .. j+3, elements e .. e+3) is loaded and transposed, so
// that column i holds the four units' weights of element e+i.
__attribute__((always_inline)) inline float32x4_t gate4(float32x4_t s, const float *w, uint64_t n,
                                                         float32x4_t x) {
  const float32x4_t r0 = neon::ld_f32(w), r1 = neon::ld_f32(w + n), r2 = neon::ld_f32(w + 2 * n),
                    r3 = neon::ld_f32(w + 3 * n);
  const float64x2_t t0 = vreinterpretq_f64_f32(vtrn1q_f32(r0, r1)), t1 = vreinterpretq_f64_f32(vtrn2q_f32(r0, r1));
  const float64x2_t t2 = vreinterpretq_f64_f32(vtrn1q_f32(r2, r3)), t3 = vreinterpretq_f64_f32(vtrn2q_f32(r2, r3));
  s = vaddq_f32(s, vmulq_laneq_f32(vreinterpretq_f32_f64(vtrn1q_f64(t0, t2)), x, 0));
  s = vaddq_f32(s, vmulq_laneq_f32(vreinterpretq_f32_f64(vtrn1q_f64(t1, t3)), x, 1));
  s = vaddq_f32(s, vmulq_laneq_f32(vreinterpretq_f32_f64(vtrn2q_f64(t0, t2)), x, 2));
  return vaddq_f32(s, vmulq_laneq_f32(vreinterpretq_f32_f64(vtrn2q_f64(t1, t3)), x, 3));
}

// One input element x for four units of one gate, the weights gathered
// from the four rows.
__attribute__((always_inline)) inline float32x4_t gate1(float32x4_t s, const float *w, uint64_t n, float x) {
  float32x4_t col = vdupq_n_f32(load_raw<float>(w));
  col = vsetq_lane_f32(load_raw<float>(w + n), col, 1);
  col = vsetq_lane_f32(load_raw<float>(w + 2 * n), col, 2);
  col = vsetq_lane_f32(load_raw<float>(w + 3 * n), col, 3);
  return vaddq_f32(s, vmulq_n_f32(col, x));
}

// Units j .. j+3 of the four gates: lane k adds the terms of unit j+k in
// the scalar path's order. Written out gate by gate so that the sums stay in
// registers.
void add_terms4(float32x4_t a[4], const Terms &t, uint64_t j) {
  const uint64_t n = t.len;
  const float *w0 = t.w[0] + j * n, *w1 = t.w[1] + j * n, *w2 = t.w[2] + j * n, *w3 = t.w[3] + j * n;
  float32x4_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
  uint64_t e = 0;
  for (; e + 4 <= n; e += 4) {
    const float32x4_t x = neon::ld_f32(t.v + e);
    a0 = gate4(a0, w0 + e, n, x);
    a1 = gate4(a1, w1 + e, n, x);
    a2 = gate4(a2, w2 + e, n, x);
    a3 = gate4(a3, w3 + e, n, x);
  }
  for (; e < n; ++e) {
    const float x = load_at<float>(t.v, e);
    a0 = gate1(a0, w0 + e, n, x);
    a1 = gate1(a1, w1 + e, n, x);
    a2 = gate1(a2, w2 + e, n, x);
    a3 = gate1(a3, w3 + e, n, x);
  }
  a[0] = a0;
  a[1] = a1;
  a[2] = a2;
  a[3] = a3;
}
#endif

// Gates, cell and hidden state of unit j from its four sums.
struct Step {
  const float *bias[4];
  float *c;  // cell state of the sequence
  float *h;  // hidden state of this step
  bool cont;
};

inline void finish_unit(const Step &st, const float a[4], uint64_t j) {
  const float i = sigmoid_of(a[GATE_I] + load_at<float>(st.bias[GATE_I], j));
  const float f = sigmoid_of(a[GATE_F] + load_at<float>(st.bias[GATE_F], j));
  const float o = sigmoid_of(a[GATE_O] + load_at<float>(st.bias[GATE_O], j));
  const float g = float(std::tanh(double(a[GATE_G] + load_at<float>(st.bias[GATE_G], j))));
  const float c = st.cont ? f * load_at<float>(st.c, j) + i * g : i * g;
  store_at(st.c, j, c);
  store_at(st.h, j, float(double(o) * std::tanh(double(c))));
}

template <bool Vec>
void lstm_step(const Step &st, const Terms *src, int sources, uint64_t units) {
  uint64_t j = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    for (; j + 4 <= units; j += 4) {
      float32x4_t acc[4] = {vdupq_n_f32(0.0f), vdupq_n_f32(0.0f), vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)};
      for (int k = 0; k < sources; ++k) add_terms4(acc, src[k], j);
      float a[4][4];
      for (int g = 0; g < 4; ++g) vst1q_f32(a[g], acc[g]);
      for (int u = 0; u < 4; ++u) {
        const float sums[4] = {a[0][u], a[1][u], a[2][u], a[3][u]};
        finish_unit(st, sums, j + u);
      }
    }
  }
#endif
  for (; j < units; ++j) {
    float a[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < sources; ++k) add_terms(a, src[k], j);
    finish_unit(st, a, j);
  }
}

int32_t lstm_type(const _NN_FMT *f) {
  // The width is the byte sum modulo 256.
  const uint8_t width = uint8_t(uint8_t(f->frac_bits) + uint8_t(f->int_bits) + uint8_t(f->sign_bits));
  if ((width != 8 && width != 16) || (f->sign_bits != 0 && f->sign_bits != 1)) return NN_ELEM_INVALID;
  if (width == 8) return f->sign_bits ? NN_ELEM_INT8 : NN_ELEM_UINT8;
  return f->sign_bits ? NN_ELEM_INT16 : NN_ELEM_UINT16;
}

template <bool Vec>
void to_float(int32_t type, uint64_t src, float *dst, int16_t frac, uint64_t count) {
  const int32_t n = int32_t(count);  // checked to fit
  switch (type) {
    case NN_ELEM_INT8: fix_to_float<int8_t, Vec>(reinterpret_cast<const int8_t *>(src), dst, frac, n, 1.0f); break;
    case NN_ELEM_UINT8: fix_to_float<uint8_t, Vec>(reinterpret_cast<const uint8_t *>(src), dst, frac, n, 1.0f); break;
    case NN_ELEM_INT16: fix_to_float<int16_t, Vec>(reinterpret_cast<const int16_t *>(src), dst, frac, n, 1.0f); break;
    default: fix_to_float<uint16_t, Vec>(reinterpret_cast<const uint16_t *>(src), dst, frac, n, 1.0f); break;
  }
}

template <bool Vec>
void from_float(int32_t type, const float *src, uint64_t dst, int16_t frac, uint64_t count) {
  const int32_t n = int32_t(count);
  switch (type) {
    case NN_ELEM_INT8: float_to_fix<int8_t, Vec>(src, reinterpret_cast<int8_t *>(dst), frac, n, 1.0f); break;
    case NN_ELEM_UINT8: float_to_fix<uint8_t, Vec>(src, reinterpret_cast<uint8_t *>(dst), frac, n, 1.0f); break;
    case NN_ELEM_INT16: float_to_fix<int16_t, Vec>(src, reinterpret_cast<int16_t *>(dst), frac, n, 1.0f); break;
    default: float_to_fix<uint16_t, Vec>(src, reinterpret_cast<uint16_t *>(dst), frac, n, 1.0f); break;
  }
}

}  // namespace

template <bool Vec>
void lstm_recurrence(const _NN_LSTM_PARM *p) {
  const LstmShape d = lstm_shape(p);
  const LstmWork ws = lstm_work(p, d);
  std::memset(ws.h, 0, d.h_count() * sizeof(float));
  std::memset(ws.c, 0, d.c_count() * sizeof(float));
  const uint8_t *cont = reinterpret_cast<const uint8_t *>(p->cont_addr);
  const float *wx[4], *wh[4], *ws_[4];
  for (int g = 0; g < 4; ++g) {
    wx[g] = addr(p->wx_addr[g]);
    wh[g] = addr(p->wh_addr[g]);
  }
  // The static weights come in the order i, o, f, g.
  ws_[GATE_I] = addr(p->wstatic_addr[0]);
  ws_[GATE_O] = addr(p->wstatic_addr[1]);
  ws_[GATE_F] = addr(p->wstatic_addr[2]);
  ws_[GATE_G] = addr(p->wstatic_addr[3]);

  for (uint64_t t = 0; t < d.steps; ++t)
    for (uint64_t n = 0; n < d.seqs; ++n) {
      const uint64_t row = t * d.seqs + n;
      const bool flag = cont[row] != 0;
      Step st{{addr(p->bias_addr[0]), addr(p->bias_addr[1]), addr(p->bias_addr[2]), addr(p->bias_addr[3])},
              ws.c + n * d.units, ws.h + row * d.units, flag};
      Terms src[3];
      int sources = 0;
      src[sources++] = {ws.x + row * d.in_len, d.in_len, {wx[0], wx[1], wx[2], wx[3]}};
      if (p->has_static) src[sources++] = {ws.s + n * d.in_len, d.in_len, {ws_[0], ws_[1], ws_[2], ws_[3]}};
      // A continued sequence adds the previous step's hidden state; before
      // the first step that state is zeros and adds nothing (the cell state
      // there is the zeroed Cst).
      if (flag && t > 0) src[sources++] = {ws.h + (row - d.seqs) * d.units, d.units, {wh[0], wh[1], wh[2], wh[3]}};
      lstm_step<Vec>(st, src, sources, d.units);
    }
}

template <bool Vec>
int lstm_run(const _NN_LSTM_PARM *p) {
  const int32_t in = lstm_type(&p->in_fmt), out = lstm_type(&p->out_fmt);
  if (in == NN_ELEM_INVALID || out == NN_ELEM_INVALID) return NN_ERR_UNSUPPORTED;
  // The converters count in signed 32 bits; so does the workspace.
  const LstmShape d = lstm_shape(p);
  const uint64_t limit = uint64_t(INT32_MAX);
  const uint64_t total = d.x_count() + d.s_count() + d.c_count() + d.h_count();
  if (d.x_count() > limit || d.s_count() > limit || d.h_count() > limit || total > limit) return NN_ERR_PARAM;

  const LstmWork ws = lstm_work(p, d);
  to_float<Vec>(in, p->in_addr, ws.x, p->in_fmt.frac_bits, d.x_count());
  if (p->has_static) to_float<Vec>(in, p->static_addr, ws.s, p->in_fmt.frac_bits, d.s_count());
  lstm_recurrence<Vec>(p);
  from_float<Vec>(out, ws.h, p->out_addr, p->out_fmt.frac_bits, d.h_count());
  return NN_OK;
}

template void lstm_recurrence<false>(const _NN_LSTM_PARM *);
template void lstm_recurrence<true>(const _NN_LSTM_PARM *);
template int lstm_run<false>(const _NN_LSTM_PARM *);
template int lstm_run<true>(const _NN_LSTM_PARM *);

}  // namespace lurnn

extern "C" float sigmoid(float x) { return lurnn::sigmoid_of(x); }

extern "C" void lstm_process_c(const _NN_LSTM_PARM *parm) { lurnn::lstm_recurrence<true>(parm); }

extern "C" int lurnn_lstm_process(const _NN_LSTM_PARM *parm) { return lurnn::lstm_run<true>(parm); }
