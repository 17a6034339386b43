// PReLU on a 1x64x112x112 int8 tensor, fully-connected post-processing of
// 4096 outputs from 4 int32 partial results each, and one LSTM step with 128
// hidden units on 128 inputs; each beside its scalar path and memcpy of the
// bytes it moves (PReLU: the tensor written; FC: the partial results read;
// LSTM: the weights read).
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "layers/fc_post.h"
#include "layers/lstm.h"
#include "layers/prelu.h"

namespace {

using lurnn_bench::registry;

// --- PReLU -------------------------------------------------------------------

constexpr uint32_t kPlane = 112 * 112, kChannels = 64;

template <bool Vec>
std::function<void()> prelu() {
  const size_t n = size_t(kPlane) * kChannels;
  auto in = std::make_shared<std::vector<int8_t>>(n);
  auto out = std::make_shared<std::vector<int8_t>>(n);
  auto slopes = std::make_shared<std::vector<int8_t>>(kChannels);
  for (size_t i = 0; i < n; ++i) (*in)[i] = int8_t(i * 37 + 11);
  for (uint32_t c = 0; c < kChannels; ++c) (*slopes)[c] = int8_t(c * 5 - 100);
  auto rec = std::make_shared<_NN_PRELU_PARM>();
  rec->in_addr = reinterpret_cast<uint64_t>(in->data());
  rec->out_addr = reinterpret_cast<uint64_t>(out->data());
  rec->slope_addr = reinterpret_cast<uint64_t>(slopes->data());
  rec->width = rec->height = 112;
  rec->channels = kChannels;
  rec->num = 1;
  rec->in_fmt = _NN_FMT{5, 2, 1, 0};
  rec->slope_shift = 6;
  return [=] {
    if (Vec) {
      lurnn_prelu_process(rec.get());
    } else {
      for (uint32_t c = 0; c < kChannels; ++c)
        lurnn::prelu_run<int8_t, false>(in->data() + size_t(c) * kPlane, out->data() + size_t(c) * kPlane,
                                         (*slopes)[c], kPlane, 6);
    }
    lurnn_bench::keep(out->data());
  };
}

// --- fully-connected post-processing -------------------------------------------

constexpr uint16_t kOutputs = 4096, kParts = 4;

template <bool Vec>
std::function<void()> fc_post() {
  auto in = std::make_shared<std::vector<int32_t>>(size_t(kOutputs) * kParts);
  auto corr = std::make_shared<std::vector<int32_t>>(kOutputs);
  auto out = std::make_shared<std::vector<int8_t>>(kOutputs);
  for (size_t i = 0; i < in->size(); ++i) (*in)[i] = int32_t(i * 2654435761u) >> 12;
  for (size_t i = 0; i < kOutputs; ++i) (*corr)[i] = int32_t(i * 40503u) - 20000;
  auto rec = std::make_shared<_NN_FC_POST_PARM>();
  rec->in_addr = reinterpret_cast<uint64_t>(in->data());
  rec->out_addr = reinterpret_cast<uint64_t>(out->data());
  rec->corr_addr = reinterpret_cast<uint64_t>(corr->data());
  rec->in_dim[NN_DIM_W] = kOutputs;
  rec->in_dim[NN_DIM_H] = kParts;
  rec->in_dim[NN_DIM_N] = 1;
  rec->in_line_stride = kOutputs * 4;  // partial results row by row
  rec->in_fmt = _NN_FMT{0, 31, 1, 0};
  rec->out_fmt = _NN_FMT{0, 7, 1, 0};
  rec->sf1 = _NN_SF{1518500250, 30, {0, 0, 0}};
  rec->sf2 = _NN_SF{3, 12, {0, 0, 0}};
  rec->sf_neg = _NN_SF{13, 3, {0, 0, 0}};
  return [=] {
    lurnn::fc_post_run<Vec>(rec.get());
    lurnn_bench::keep(out->data());
  };
}

// --- LSTM --------------------------------------------------------------------

constexpr uint32_t kHidden = 128, kInputs = 128;

template <bool Vec>
std::function<void()> lstm() {
  struct Buffers {
    std::vector<int8_t> x = std::vector<int8_t>(kInputs), out = std::vector<int8_t>(kHidden);
    std::vector<uint8_t> cont = std::vector<uint8_t>(1, 0);
    std::vector<float> w[12], bias[4];
    std::vector<float> work = std::vector<float>(2 * kInputs + 2 * kHidden);
    _NN_LSTM_PARM rec{};
  };
  auto b = std::make_shared<Buffers>();
  for (uint32_t i = 0; i < kInputs; ++i) b->x[i] = int8_t(i * 29 + 3);
  for (int g = 0; g < 12; ++g) {
    const uint32_t cols = g < 8 ? kInputs : kHidden;
    b->w[g].resize(size_t(kHidden) * cols);
    for (size_t i = 0; i < b->w[g].size(); ++i) b->w[g][i] = float(int((i * 7 + g) % 41) - 20) * 0.005f;
  }
  for (int g = 0; g < 4; ++g) b->bias[g].assign(kHidden, 0.125f * float(g));
  _NN_LSTM_PARM &r = b->rec;
  r.in_addr = reinterpret_cast<uint64_t>(b->x.data());
  r.out_addr = reinterpret_cast<uint64_t>(b->out.data());
  r.work_addr = reinterpret_cast<uint64_t>(b->work.data());
  r.cont_addr = reinterpret_cast<uint64_t>(b->cont.data());
  for (int g = 0; g < 4; ++g) {
    r.wx_addr[g] = reinterpret_cast<uint64_t>(b->w[g].data());
    r.wstatic_addr[g] = reinterpret_cast<uint64_t>(b->w[4 + g].data());
    r.wh_addr[g] = reinterpret_cast<uint64_t>(b->w[8 + g].data());
    r.bias_addr[g] = reinterpret_cast<uint64_t>(b->bias[g].data());
  }
  r.in_dim[NN_DIM_W] = uint16_t(kInputs);
  r.in_dim[NN_DIM_H] = r.in_dim[NN_DIM_C] = r.in_dim[NN_DIM_N] = 1;
  r.in_fmt = _NN_FMT{5, 2, 1, 0};
  r.out_fmt = _NN_FMT{7, 0, 1, 0};
  r.num_output = kHidden;
  return [=] {
    lurnn::lstm_run<Vec>(&b->rec);
    lurnn_bench::keep(b->out.data());
  };
}

const bool registered = [] {
  const std::string pr = "prelu/int8/1x64x112x112";
  const double pn = double(kPlane) * kChannels;
  registry().push_back({pr, pn, pn, [] { return prelu<true>(); }});
  registry().push_back({pr + "/scalar", pn, pn, [] { return prelu<false>(); }});
  registry().push_back({pr + "/memcpy", pn, pn, [pn] { return lurnn_bench::memcpy_run(size_t(pn)); }});

  const std::string fc = "fc_post/int32-int8/4x4096";
  const double fb = double(kOutputs) * kParts * 4;
  registry().push_back({fc, kOutputs, fb, [] { return fc_post<true>(); }});
  registry().push_back({fc + "/scalar", kOutputs, fb, [] { return fc_post<false>(); }});
  registry().push_back({fc + "/memcpy", kOutputs, fb, [fb] { return lurnn_bench::memcpy_run(size_t(fb)); }});

  // One step of one sequence: 128 hidden outputs, 4 * 128 * (128 + 128)
  // products; the weights on x and h are what it reads.
  const std::string ls = "lstm/int8/step-hidden128-input128";
  const double lb = 4.0 * kHidden * (kInputs + kHidden) * 4;
  registry().push_back({ls, kHidden, lb, [] { return lstm<true>(); }});
  registry().push_back({ls + "/scalar", kHidden, lb, [] { return lstm<false>(); }});
  registry().push_back({ls + "/memcpy", kHidden, lb, [lb] { return lurnn_bench::memcpy_run(size_t(lb)); }});
  return true;
}();

}  // namespace
