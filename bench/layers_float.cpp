// Float-domain layers, each on one realistic shape: the whole operator, its
// float kernel alone in vector and scalar form (on the operator's float
// buffers), and memcpy of the input bytes.
//   softmax_asym  uint8 rows of 1000 classes (64 rows, axis 3), zero point 128
//   submax        int16 rows of 1000 (64 rows)
//   lrn           int8 96 x 27 x 27, local size 5
//   normalize     int8 512 x 38 x 38, per position, per-channel scale
//   layernorm     int8 128 tokens of 768, axis -1, gamma and beta
//   eltwise       int8 sum of 64 x 56 x 56
#include <memory>
#include <vector>

#include "bench.h"
#include "layers/eltwise.h"
#include "layers/layernorm.h"
#include "layers/lrn.h"
#include "layers/normalize.h"
#include "layers/softmax.h"
#include "layers/submax.h"

namespace {

template <typename T>
void fill(std::vector<T> &v, int span) {
  for (size_t i = 0; i < v.size(); ++i) v[i] = T(int(i * 7919 % (2 * span + 1)) - span);
}

template <typename T>
uint64_t addr(std::vector<T> &v) {
  return reinterpret_cast<uint64_t>(v.data());
}

struct SoftmaxAsym {
  std::vector<uint8_t> in, out;
  std::vector<float> work;
  _NN_SOFTMAX_ASYM_PARM p{};
  SoftmaxAsym() : in(64 * 1000), out(in.size()), work(2 * in.size()) {
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7919 % 256);
    _NN_IO_PARM &io = p.io;
    io.in_addr = addr(in);
    io.out_addr = addr(out);
    io.work_addr = addr(work);
    io.in_dim[NN_DIM_W] = 1000;
    io.in_dim[NN_DIM_H] = 64;
    io.in_dim[NN_DIM_C] = 1;
    io.in_dim[NN_DIM_N] = 1;
    io.in_line_stride = io.out_line_stride = 1000;
    io.in_ch_stride = io.out_ch_stride = io.in_batch_stride = io.out_batch_stride = uint32_t(in.size());
    io.in_fmt = {4, 4, 0, 0};
    io.out_fmt = {8, 0, 0, 0};
    io.in_sf = io.out_sf = {1, 0, {}};
    p.in_zero_point = 128;
    p.out_zero_point = 0;
    p.axis = 3;
  }
  void run() { lurnn_softmax_asym_process(&p); }
  template <bool Vec>
  void kernel() {
    lurnn::softmax_axis3<Vec>(work.data(), work.data() + in.size(), &p, 1, 1);
  }
  size_t items() const { return in.size(); }
  size_t bytes() const { return in.size(); }
};

struct Submax {
  std::vector<int16_t> in, out;
  _NN_SUBMAX_PARM p{};
  Submax() : in(64 * 1000), out(in.size()) {
    fill(in, 3000);
    p.io.in_addr = addr(in);
    p.io.out_addr = addr(out);
    p.io.in_dim[NN_DIM_C] = 1000;
    p.io.in_dim[NN_DIM_N] = 64;
    p.io.in_fmt = {10, 5, 1, 0};
  }
  void run() { kesto_softmax_process(&p); }
  template <bool Vec>
  void kernel() {
    for (size_t r = 0; r < 64; ++r) lurnn::submax_row<Vec>(in.data() + r * 1000, out.data() + r * 1000, 1000, 10);
  }
  size_t items() const { return in.size(); }
  size_t bytes() const { return in.size() * 2; }
};

struct Lrn {
  static constexpr uint16_t C = 96, H = 27, W = 27;
  static constexpr uint32_t kSize = 5;
  std::vector<int8_t> in, out;
  std::vector<float> work;
  _NN_LRN_PARM p{};
  Lrn() : in(size_t(C) * H * W), out(in.size()), work(4 * in.size() + (kSize - 1) * H * W) {
    fill(in, 100);
    p.io.in_addr = addr(in);
    p.io.out_addr = addr(out);
    p.io.work_addr = addr(work);
    p.io.in_dim[NN_DIM_W] = W;
    p.io.in_dim[NN_DIM_H] = H;
    p.io.in_dim[NN_DIM_C] = C;
    p.io.in_dim[NN_DIM_N] = 1;
    p.io.in_batch_stride = p.io.out_batch_stride = uint32_t(in.size());
    p.io.in_fmt = {4, 3, 1, 0};
    p.io.out_fmt = {5, 2, 1, 0};
    p.io.in_sf = p.io.out_sf = {1, 0, {}};
    p.local_size = kSize;
    p.k = 2;
    p.alpha = 1e-4f;
    p.beta = 0.75f;
  }
  void run() { lurnn_lrn_process(&p); }
  template <bool Vec>
  void kernel() {
    // The entry's buffers: scale, padded squares, float input, float output.
    const size_t n = in.size();
    float *scale = work.data(), *padded = scale + n, *fin = padded + n + (kSize - 1) * H * W, *fout = fin + n;
    lurnn::lrn_kernel<Vec>(fin, fout, scale, padded, 2, 1, kSize, C, 1e-4f / kSize, 0.75f, W, H, kSize / 2);
  }
  size_t items() const { return in.size(); }
  size_t bytes() const { return in.size(); }
};

struct Normalize {
  static constexpr uint16_t C = 512, H = 38, W = 38;
  std::vector<int8_t> in, out;
  std::vector<float> work, scale;
  _NN_NORM_PARM p{};
  Normalize() : in(size_t(C) * H * W), out(in.size()), work(2 * in.size()), scale(C, 20.0f) {
    fill(in, 120);
    p.in_addr = addr(in);
    p.out_addr = addr(out);
    p.work_addr = addr(work);
    p.scale_addr = addr(scale);
    p.in_dim[NN_DIM_W] = W;
    p.in_dim[NN_DIM_H] = H;
    p.in_dim[NN_DIM_C] = C;
    p.in_dim[NN_DIM_N] = 1;
    p.in_batch_stride = p.out_batch_stride = uint32_t(in.size());
    p.in_fmt = {4, 3, 1, 0};
    p.out_fmt = {5, 2, 1, 0};
    p.in_sf = p.out_sf = {1, 0, {}};
    p.eps = 1e-10f;
  }
  void run() { lurnn_norm_process(&p); }
  template <bool Vec>
  void kernel() {
    lurnn::norm_batch<Vec>(work.data(), work.data() + in.size(), C, H * W, scale.data(), false, false, p.eps);
  }
  size_t items() const { return in.size(); }
  size_t bytes() const { return in.size(); }
};

struct LayerNorm {
  static constexpr uint16_t Tokens = 128, Hidden = 768;
  std::vector<int8_t> in, out;
  std::vector<float> work, gamma, beta;
  _NN_LAYERNORM_PARM p{};
  LayerNorm() : in(size_t(Tokens) * Hidden), out(in.size()), work(2 * in.size()), gamma(Hidden), beta(Hidden) {
    fill(in, 120);
    for (size_t i = 0; i < Hidden; ++i) {
      gamma[i] = 1.0f + float(i % 7) / 16;
      beta[i] = float(i % 5) / 8 - 0.25f;
    }
    p.in_addr = addr(in);
    p.out_addr = addr(out);
    p.work_addr = addr(work);
    p.gamma_addr = addr(gamma);
    p.beta_addr = addr(beta);
    p.in_dim[NN_DIM_W] = Hidden;
    p.in_dim[NN_DIM_H] = Tokens;
    p.in_dim[NN_DIM_C] = 1;
    p.in_dim[NN_DIM_N] = 1;
    p.in_fmt = {4, 3, 1, 0};
    p.out_fmt = {5, 2, 1, 0};
    p.in_sf = p.out_sf = {1, 0, {}};
    p.eps = 1e-5f;
  }
  void run() {
    p.axis = -1;  // the call writes the normalised axis back
    lurnn_layernorm_process(&p);
  }
  template <bool Vec>
  void kernel() {
    for (size_t r = 0; r < Tokens; ++r)
      lurnn::layernorm_row<Vec>(work.data() + r * Hidden, work.data() + in.size() + r * Hidden, Hidden,
                                gamma.data(), beta.data(), p.eps);
  }
  size_t items() const { return in.size(); }
  size_t bytes() const { return in.size(); }
};

struct Eltwise {
  static constexpr uint16_t C = 64, H = 56, W = 56;
  std::vector<int8_t> a, b, out;
  std::vector<float> work;
  _NN_ELTWISE_PARM p{};
  Eltwise() : a(size_t(C) * H * W), b(a.size()), out(a.size()), work(3 * size_t(H) * W) {
    fill(a, 120);
    fill(b, 90);
    p.a_addr = addr(a);
    p.b_addr = addr(b);
    p.out_addr = addr(out);
    p.work_addr = addr(work);
    p.in_dim[NN_DIM_W] = W;
    p.in_dim[NN_DIM_H] = H;
    p.in_dim[NN_DIM_C] = C;
    p.in_dim[NN_DIM_N] = 1;
    p.a_ch_stride = p.b_ch_stride = p.out_ch_stride = uint32_t(H) * W;
    p.a_batch_stride = p.b_batch_stride = p.out_batch_stride = uint32_t(a.size());
    p.a_fmt = p.b_fmt = {4, 3, 1, 0};
    p.out_fmt = {3, 4, 1, 0};
    p.a_sf = p.b_sf = p.out_sf = {1, 0, {}};
    p.operation = ELTWISE_SUM;
    p.coeff_a = 1.0f;
    p.coeff_b = 0.5f;
  }
  void run() { lurnn_eltwise_process(&p); }
  template <bool Vec>
  void kernel() {
    const uint32_t plane = uint32_t(H) * W;
    float *fa = work.data(), *fb = fa + plane, *fy = fb + plane;
    for (uint16_t c = 0; c < C; ++c) lurnn::eltwise_sum<Vec>(&p, fa, fb, fy, W * 4, W * 4, W * 4);
  }
  size_t items() const { return a.size(); }
  size_t bytes() const { return 2 * a.size(); }
};

// Registers the operator, its vector and scalar kernels, and memcpy.
template <typename Op>
void add(const char *name) {
  auto &r = lurnn_bench::registry();
  const Op probe;
  const double items = double(probe.items()), bytes = double(probe.bytes());
  r.push_back({name, items, bytes, [] {
                 auto s = std::make_shared<Op>();
                 return std::function<void()>([s] { s->run(); });
               }});
  r.push_back({std::string(name) + "/kernel", items, items * 4, [] {
                 auto s = std::make_shared<Op>();
                 s->run();  // the float buffers as the operator leaves them
                 return std::function<void()>([s] { s->template kernel<true>(); });
               }});
  r.push_back({std::string(name) + "/scalar-kernel", items, items * 4, [] {
                 auto s = std::make_shared<Op>();
                 s->run();
                 return std::function<void()>([s] { s->template kernel<false>(); });
               }});
  r.push_back({std::string(name) + "/memcpy", items, bytes,
               [bytes] { return lurnn_bench::memcpy_run(size_t(bytes)); }});
}

const bool registered = [] {
  add<SoftmaxAsym>("softmax_asym/u8/rows1000x64/axis3");
  add<Submax>("submax/i16/rows1000x64");
  add<Lrn>("lrn/i8/c96h27w27/size5");
  add<Normalize>("normalize/i8/c512h38w38/per-position");
  add<LayerNorm>("layernorm/i8/t128x768/axis-1");
  add<Eltwise>("eltwise/i8/c64h56w56/sum");
  return true;
}();

}  // namespace
