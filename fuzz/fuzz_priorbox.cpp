// lurnn_priorbox_process: up to four minimum sizes, maximum sizes, ratios
// and variances (zero counts refused), flip and clip, any sizes; the
// variance block after the boxes at any byte offset. The output's extent
// is the boxes (and the clipped range) and the variance block.
#include "harness.h"

#include <cmath>

FUZZ_TARGET(lurnn_priorbox_process) {
  _NN_PRIORBOX_PARM r{};
  r.in_width = uint32_t(in.one_in(16) ? 0 : in.u(1, 5));
  r.in_height = uint32_t(in.one_in(16) ? 0 : in.u(1, 5));
  r.img_width = uint32_t(in.one_in(16) ? 0 : in.u(1, 300));
  r.img_height = uint32_t(in.one_in(16) ? 0 : in.u(1, 300));
  r.min_size_num = uint32_t(in.one_in(16) ? 0 : in.u(1, 4));
  r.max_size_num = uint32_t(in.u(0, 4));
  r.aspect_ratios_num = uint32_t(in.one_in(16) ? 0 : in.u(1, 4));
  r.variance_num = uint32_t(in.one_in(16) ? 0 : in.u(1, 4));
  for (int i = 0; i < 4; ++i) {
    r.min_sizes[i] = in.one_in(16) ? fz::any_float(in) : in.real(1.0f, 200.0f);
    r.max_sizes[i] = in.one_in(16) ? fz::any_float(in) : in.real(1.0f, 300.0f);
    r.aspect_ratios[i] = in.pick<float>({0.0f, 1.0f, 2.0f, 3.0f, 0.5f, 1.5f, 4.0f, 2.0f});
    r.variances[i] = in.real(-0.1f, 0.3f);
  }
  r.flip = uint8_t(in.u(0, 2));
  r.clip = uint8_t(in.u(0, 2));
  r.offset = in.real(0.0f, 1.0f);

  // The box count per cell the generator writes (P) and the count the clip
  // and the variance block cover (num_priors).
  float ar[10] = {1.0f};
  uint32_t n = 1;
  for (uint32_t i = 0; i < r.aspect_ratios_num && i < 4; ++i) {
    const float a = r.aspect_ratios[i];
    bool skip = a == 0.0f;
    for (uint32_t k = 0; k < n && !skip; ++k) skip = std::fabs(double(a - ar[k])) < 1e-6;
    if (skip) continue;
    ar[n++] = a;
    if (r.flip) ar[n++] = 1.0f / a;
  }
  uint32_t priors = n;
  for (uint32_t j = 0; j < r.max_size_num && j < 4; ++j)
    priors += (j < r.min_size_num ? r.min_sizes[j] : 0.0f) < r.max_sizes[j];
  const uint64_t P = uint64_t(r.min_size_num) * (n + (r.max_size_num > 0));
  const uint64_t cells = uint64_t(r.in_width) * r.in_height;
  // Where the two differ the Part leaves open which one the clip and the
  // variance block follow (this library: the boxes written); room for both.
  const uint64_t most = P > priors ? P : priors;
  const uint64_t boxes = cells * most * 16, T = cells * most * 4;
  r.var_offset = uint32_t(boxes + (in.coin() ? 0 : in.u(0, 7)));
  if (fz::aligned_only()) r.var_offset = r.var_offset / 4 * 4;
  const uint64_t end = r.var_offset + 4 * T;
  auto &y = call.flat_output("out", end > boxes ? end : boxes, in);
  call.layout(in);
  r.out_addr = y.addr();
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_priorbox_process(&r); });
}
