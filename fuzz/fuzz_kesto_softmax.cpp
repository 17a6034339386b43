// kesto_softmax_process: N dense rows of C int16 elements; only in_addr,
// out_addr, C, N and the input's frac_bits are read.
#include "harness.h"

FUZZ_TARGET(kesto_softmax_process) {
  _NN_SUBMAX_PARM r{};
  const uint32_t c = uint32_t(in.one_in(10) ? 0 : in.u(1, 40));
  const uint32_t n = uint32_t(in.one_in(10) ? 0 : in.u(1, 4));
  r.io.in_dim[NN_DIM_C] = uint16_t(c);
  r.io.in_dim[NN_DIM_N] = uint16_t(n);
  r.io.in_fmt = fz::make_fmt(int(in.u(-4, 20)), 0, 0);
  auto &x = call.flat_input("in", uint64_t(n) * c * 2, in);
  auto &y = call.flat_output("out", uint64_t(n) * c * 2, in);
  call.layout(in);
  // Rows of close values now and then, so that the table is used in range.
  if (in.coin())
    for (uint64_t i = 0; i < uint64_t(n) * c; ++i) fz::store_int(x.base() + 2 * i, 2, int64_t(in.next() % 64) - 32);
  r.io.in_addr = x.addr();
  r.io.out_addr = y.addr();
  call.keep("record", &r, sizeof r);
  call.run([&] { return kesto_softmax_process(&r); });
}
