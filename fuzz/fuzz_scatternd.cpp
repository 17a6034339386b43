// lurnn_scatternd_process: typed and float paths (by the three signs), all
// six index types, depths 0..5, updates shapes as expected or not, valid,
// negative and out-of-range coordinates, both skip settings.
#include "harness.h"

FUZZ_TARGET(lurnn_scatternd_process) {
  _NN_SCATTERND_PARM r{};
  uint32_t D[4];  // outermost first; lower ranks have inner dims 1
  const int rank = int(in.u(1, 4));
  for (int j = 0; j < 4; ++j) D[j] = j < rank ? (in.one_in(16) ? 0 : uint32_t(in.u(1, 5))) : 1;
  for (int j = 0; j < 4; ++j) r.data_dim[3 - j] = uint16_t(D[j]);
  const uint32_t k = uint32_t(in.one_in(8) ? in.u(0, 5) : in.u(1, rank));
  const uint32_t K = uint32_t(in.u(0, 5));
  r.index_depth = k;
  r.index_count = K;
  auto dk = [&](uint32_t j) { return j < 4 ? D[j] : 1u; };
  uint32_t expect[4] = {K, dk(k), dk(k + 1), dk(k + 2)};
  if (in.one_in(6)) expect[in.u(0, 3)] = uint32_t(in.u(0, 6));
  for (int j = 0; j < 4; ++j) r.upd_dim[3 - j] = expect[j];

  r.data_fmt = fz::fmt(in);
  r.upd_fmt = fz::fmt(in);
  r.out_fmt = fz::fmt(in);
  r.ind_fmt = fz::fmt(in);
  r.in_sf = fz::scale(in);
  r.out_sf = fz::scale(in);
  r.skip_invalid_index = uint8_t(in.coin());
  const bool typed = (r.data_fmt.sign_bits != 0 && r.upd_fmt.sign_bits != 0 && r.out_fmt.sign_bits != 0) ||
                     (r.data_fmt.sign_bits == 0 && r.upd_fmt.sign_bits == 0 && r.out_fmt.sign_bits == 0);
  // The float path builds its result in the output's shape, which matches
  // the data's unless the record says otherwise.
  for (int j = 0; j < 4; ++j) r.out_dim[j] = r.data_dim[j];
  if (in.one_in(8)) r.out_dim[in.u(0, 3)] = uint16_t(in.u(0, 6));

  const uint64_t t_data = uint64_t(D[0]) * D[1] * D[2] * D[3];
  const uint64_t t_upd = uint64_t(expect[0]) * expect[1] * expect[2] * expect[3];
  const uint64_t t_out = typed ? t_data : uint64_t(r.out_dim[0]) * r.out_dim[1] * r.out_dim[2] * r.out_dim[3];
  const uint32_t ie = fz::fmt_size(r.ind_fmt);
  auto &data = call.flat_input("data", t_data * fz::fmt_size(r.data_fmt), in);
  auto &ind = call.flat_input("ind", uint64_t(K) * k * ie, in);
  auto &upd = call.flat_input("upd", t_upd * fz::fmt_size(r.upd_fmt), in);
  auto &out = call.flat_output("out", t_out * fz::fmt_size(r.out_fmt), in);
  auto &work = call.scratch("work", typed ? 0 : 4 * (t_data + t_upd + t_out), in);
  call.layout(in);
  for (uint32_t i = 0; i < K * k; ++i) fz::store_int(ind.base() + i * ie, ie, fz::index_for(in, dk(i % k)));
  r.data_addr = data.addr();
  r.ind_addr = ind.addr();
  r.upd_addr = upd.addr();
  r.out_addr = out.addr();
  r.work_addr = work.addr();
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_scatternd_process(&r); });
}
