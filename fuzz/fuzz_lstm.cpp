// lurnn_lstm_process: T steps of N sequences of F = W*H inputs, Hn hidden
// units, with and without the static input, any continuation flags; every
// weight and bias array in its own block.
#include "harness.h"

FUZZ_TARGET(lurnn_lstm_process) {
  _NN_LSTM_PARM r{};
  const uint64_t W = uint64_t(in.u(0, 4)), H = uint64_t(in.u(1, 3)), N = uint64_t(in.u(0, 3)),
                 T = uint64_t(in.u(0, 4)), Hn = uint64_t(in.u(0, 5)), F = W * H;
  r.in_dim[0] = uint16_t(W);
  r.in_dim[1] = uint16_t(H);
  r.in_dim[2] = uint16_t(N);
  r.in_dim[3] = uint16_t(T);
  r.num_output = uint32_t(Hn);
  r.has_static = uint32_t(in.u(0, 2));
  r.in_fmt = fz::fmt(in);
  r.out_fmt = fz::fmt(in);
  auto &x = call.flat_input("x", T * N * F * fz::fmt_size(r.in_fmt), in);
  auto &st = call.flat_input("static", N * F * fz::fmt_size(r.in_fmt), in);
  auto &cont = call.flat_input("cont", T * N, in);
  auto &y = call.flat_output("out", T * N * Hn * fz::fmt_size(r.out_fmt), in);
  fz::Tensor *wx[4], *ws[4], *wh[4], *b[4];
  for (int g = 0; g < 4; ++g) {
    wx[g] = &call.flat_input("wx", 4 * Hn * F, in);
    ws[g] = &call.flat_input("wstatic", 4 * Hn * F, in);
    wh[g] = &call.flat_input("wh", 4 * Hn * Hn, in);
    b[g] = &call.flat_input("bias", 4 * Hn, in);
  }
  auto &w = call.scratch("work", 4 * (T * N * F + N * F + N * Hn + T * N * Hn), in);
  call.layout(in);
  // Small weights keep the gates out of saturation now and then.
  for (int g = 0; g < 4; ++g)
    for (auto *t : {wx[g], ws[g], wh[g], b[g]})
      for (size_t i = 0; i + 4 <= t->bytes; i += 4) fz::store_f32(t->base() + i, in.one_in(64) ? fz::any_float(in) : float(int(in.next() % 200) - 100) / 100.0f);
  r.in_addr = x.addr();
  r.static_addr = st.addr();
  r.cont_addr = cont.addr();
  r.out_addr = y.addr();
  r.work_addr = w.addr();
  for (int g = 0; g < 4; ++g) {
    r.wx_addr[g] = wx[g]->addr();
    r.wstatic_addr[g] = ws[g]->addr();
    r.wh_addr[g] = wh[g]->addr();
    r.bias_addr[g] = b[g]->addr();
  }
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_lstm_process(&r); });
}
