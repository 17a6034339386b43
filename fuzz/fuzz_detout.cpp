// lurnn_detout_process: float32 and 8-bit locations, shared or per-class
// locations, the three box codings and unknown ones, any thresholds and
// keep_top_k, batches at free strides (the output's at least one batch
// apart); the output has C * max(keep_top_k, 5) records per batch.
#include "harness.h"

namespace {

// N batches of `bytes` each at a free (or, for an output, fitting) stride.
void batches(fz::In &in, fz::Tensor &t, uint32_t n, uint64_t bytes, bool fit) {
  t.esize = 1;
  t.dim[0] = uint32_t(bytes);
  t.dim[1] = t.dim[2] = 1;
  t.dim[3] = n;
  t.dense();
  const int k = int(in.u(0, fit ? 1 : 2));
  if (k == 1) t.batch += uint32_t(in.u(1, 9));
  if (k == 2) t.batch = uint32_t(in.u(0, 64));
  if (fz::aligned_only()) t.batch = t.batch / 4 * 4;
}

}  // namespace

FUZZ_TARGET(lurnn_detout_process) {
  _NN_DETOUT_PARM r{};
  r.batch = uint16_t(in.u(0, 2));
  r.num_classes = uint32_t(in.u(1, 4));
  r.num_priors = uint32_t(in.u(0, 8));
  r.share_location = uint32_t(in.one_in(8) ? 2 : in.u(0, 1));
  r.background_label_id = int32_t(in.u(-1, 4));
  r.code_type = uint32_t(in.one_in(10) ? in.u(3, 5) : in.u(0, 2));
  r.keep_top_k = int32_t(in.u(0, 25));
  r.confidence_threshold = in.real(-0.1f, 1.0f);
  r.nms_threshold = in.real(0.0f, 1.0f);
  r.loc_fmt = in.coin() ? fz::fixed_fmt(in, 8, int(in.u(0, 1))) : fz::make_fmt(0, 31, 1);
  r.loc_sf = fz::scale(in);
  const uint64_t C = r.num_classes, P = r.num_priors, L = r.share_location == 1 ? 1 : C;
  const bool loc8 = fz::fmt_width(r.loc_fmt) == 8;
  auto &loc = call.input("loc", in);
  auto &conf = call.input("conf", in);
  auto &prior = call.input("prior", in);
  auto &out = call.output("out", in);
  batches(in, loc, r.batch, P * L * 4 * (loc8 ? 1 : 4), false);
  batches(in, conf, r.batch, P * C * 4, false);
  batches(in, prior, r.batch, P * 32, false);
  const uint64_t records = C * uint64_t(r.keep_top_k > 5 ? r.keep_top_k : 5);
  batches(in, out, r.batch, records * 20, true);
  const uint64_t p4 = (P + 3) / 4 * 4;
  auto &w = call.scratch("work", L * P * 20 + P * 20 + L * P * 20 + P * 20 + P * C * 4 + P * 16 + P * 16 +
                                     p4 * 16 + p4 * 8 + P * L * 16, in);
  call.layout(in);
  // Float inputs: confidences in [0, 1], priors as boxes in [0, 1] with
  // small variances, float locations as small offsets.
  auto floats = [&](fz::Tensor &t, float lo, float hi) {
    for (uint32_t n = 0; n < t.dim[3]; ++n)
      for (uint32_t i = 0; i + 4 <= t.dim[0]; i += 4)
        fz::store_f32(t.base() + t.at(n, 0, 0, i), in.one_in(32) ? fz::any_float(in) : lo + (hi - lo) * float(in.next() % 1000) / 1000.0f);
  };
  floats(conf, 0.0f, 1.0f);
  floats(prior, 0.0f, 1.0f);
  if (!loc8) floats(loc, -0.5f, 0.5f);
  r.loc_addr = loc.addr();
  r.conf_addr = conf.addr();
  r.prior_addr = prior.addr();
  r.out_addr = out.addr();
  r.work_addr = w.addr();
  r.loc_batch_stride = loc.batch;
  r.conf_batch_stride = conf.batch;
  r.prior_batch_stride = prior.batch;
  r.out_batch_stride = out.batch;
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_detout_process(&r); });
}
