// Detection tail: PriorBox for a 19x19 SSD layer (6 boxes per cell), and
// DetectionOutput on 1917 priors x 21 classes, beside memcpy of the bytes
// each one writes or reads, and (PriorBox) the element-by-element generator.
#include <cmath>
#include <memory>
#include <vector>

#include "bench.h"
#include "lurnn.h"

namespace {

struct PriorBoxCase {
  _NN_PRIORBOX_PARM p{};
  std::vector<float> out;
  PriorBoxCase() : out(19 * 19 * 6 * 8) {
    p.out_addr = reinterpret_cast<uint64_t>(out.data());
    p.in_width = p.in_height = 19;
    p.img_width = p.img_height = 300;
    p.var_offset = 19 * 19 * 6 * 16;
    p.min_sizes[0] = 60;
    p.max_sizes[0] = 111;
    p.min_size_num = p.max_size_num = 1;
    p.aspect_ratios[0] = 2;
    p.aspect_ratios[1] = 3;
    p.aspect_ratios_num = 2;
    p.flip = 1;
    p.clip = 1;
    p.variances[0] = p.variances[1] = 0.1f;
    p.variances[2] = p.variances[3] = 0.2f;
    p.variance_num = 4;
    p.offset = 0.5f;
  }
};

struct DetectionCase {
  static constexpr uint32_t P = 1917, C = 21;
  std::vector<float> loc, conf, prior, out;
  std::vector<uint8_t> work;
  _NN_DETOUT_PARM r{};
  DetectionCase() : loc(P * 4), conf(P * C), prior(P * 8), out(C * 100 * 5), work(P * 400 + C * P * 4) {
    uint32_t s = 12345;
    auto next = [&] { return float((s = s * 1103515245u + 12345u) >> 8) / float(1 << 24); };
    for (auto &v : loc) v = next() - 0.5f;
    // Scores as a softmax over the classes of logits in [-4, 4] leaves them.
    for (uint32_t k = 0; k < P; ++k) {
      float sum = 0;
      for (uint32_t c = 0; c < C; ++c) sum += conf[k * C + c] = std::exp(8.0f * next() - 4.0f);
      for (uint32_t c = 0; c < C; ++c) conf[k * C + c] /= sum;
    }
    for (uint32_t k = 0; k < P; ++k) {
      const float x = next() * 0.8f, y = next() * 0.8f;
      prior[k * 4 + 0] = x, prior[k * 4 + 1] = y, prior[k * 4 + 2] = x + 0.2f, prior[k * 4 + 3] = y + 0.2f;
      prior[P * 4 + k * 4 + 0] = prior[P * 4 + k * 4 + 1] = 0.1f;
      prior[P * 4 + k * 4 + 2] = prior[P * 4 + k * 4 + 3] = 0.2f;
    }
    r.loc_addr = reinterpret_cast<uint64_t>(loc.data());
    r.conf_addr = reinterpret_cast<uint64_t>(conf.data());
    r.prior_addr = reinterpret_cast<uint64_t>(prior.data());
    r.out_addr = reinterpret_cast<uint64_t>(out.data());
    r.work_addr = reinterpret_cast<uint64_t>(work.data());
    r.batch = 1;
    r.loc_fmt = {0, 31, 1, 0};
    r.num_classes = C;
    r.num_priors = P;
    r.share_location = 1;
    r.background_label_id = 0;
    r.code_type = CENTER_SIZE;
    r.keep_top_k = 100;
    r.confidence_threshold = 0.3f;
    r.nms_threshold = 0.45f;
  }
};

const bool registered = [] {
  auto &reg = lurnn_bench::registry();
  const double boxes = 19 * 19 * 6, pb_bytes = boxes * 32;
  reg.push_back({"priorbox/19x19x6", boxes, pb_bytes, [] {
                   auto c = std::make_shared<PriorBoxCase>();
                   return std::function<void()>([c] { lurnn_priorbox_process(&c->p); lurnn_bench::keep(c->out.data()); });
                 }});
  reg.push_back({"priorbox/19x19x6/scalar-generator", boxes, pb_bytes, [] {
                   auto c = std::make_shared<PriorBoxCase>();
                   lurnn_priorbox_process(&c->p);  // the block is rebuilt by hand below
                   auto b = std::make_shared<_NN_PRIORBOX_BLOCK>();
                   *b = {};
                   b->in_width = b->in_height = 19;
                   b->img_width = b->img_height = 300;
                   b->min_sizes[0] = 60;
                   b->max_sizes[0] = 111;
                   b->min_size_num = b->max_size_num = 1;
                   const float ars[] = {1, 2, 0.5f, 3, 1.0f / 3.0f};
                   std::copy(ars, ars + 5, b->ar_list);
                   b->ar_count = 5;
                   b->flip = b->clip = 1;
                   b->variances[0] = b->variances[1] = 0.1f;
                   b->variances[2] = b->variances[3] = 0.2f;
                   b->variance_num = 4;
                   b->num_priors = 6;
                   b->offset = 0.5f;
                   return std::function<void()>([c, b] {
                     const uint64_t out[2] = {c->p.out_addr, c->p.out_addr + c->p.var_offset};
                     lurnn_priorbox_c_func(b.get(), out);
                     lurnn_bench::keep(c->out.data());
                   });
                 }});
  reg.push_back({"priorbox/19x19x6/memcpy", boxes, pb_bytes, [pb_bytes] { return lurnn_bench::memcpy_run(size_t(pb_bytes)); }});
  const double items = double(DetectionCase::P) * DetectionCase::C;
  const double in_bytes = double(DetectionCase::P) * (4 + DetectionCase::C + 8) * 4;
  reg.push_back({"detout/1917x21", items, in_bytes, [] {
                   auto c = std::make_shared<DetectionCase>();
                   return std::function<void()>([c] { lurnn_detout_process(&c->r); lurnn_bench::keep(c->out.data()); });
                 }});
  reg.push_back({"detout/1917x21/memcpy", items, in_bytes, [in_bytes] { return lurnn_bench::memcpy_run(size_t(in_bytes)); }});
  return true;
}();

}  // namespace
