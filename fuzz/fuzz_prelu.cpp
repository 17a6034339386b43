// lurnn_prelu_process: dense planes, one int8 slope per plane, any width
// and shift.
#include "harness.h"

// Draws plane sizes, a format and a shift, backs them with dense blocks of exactly the matching
// byte counts, and runs the entry under the frame's write checks.
FUZZ_TARGET(lurnn_prelu_process) {
  _NN_PRELU_PARM r{};
  r.width = uint32_t(in.one_in(12) ? 0 : in.u(1, 9));
  r.height = uint32_t(in.one_in(12) ? 0 : in.u(1, 9));
  r.channels = uint32_t(in.one_in(12) ? 0 : in.u(1, 5));
  r.num = uint32_t(in.one_in(12) ? 0 : in.u(1, 3));
  r.in_fmt = fz::fmt(in);
  r.slope_shift = int8_t(in.one_in(8) ? in.u(-128, 127) : in.u(0, 31));
  const uint64_t count = uint64_t(r.width) * r.height * r.channels;
  const uint32_t e = fz::fmt_size(r.in_fmt);
  auto &x = call.flat_input("in", count * e, in);
  auto &s = call.flat_input("slope", r.channels, in);
  auto &y = call.flat_output("out", count * e, in);
  call.layout(in);
  // Addresses can be taken only now: layout() picks each block's lead and allocates its memory.
  r.in_addr = x.addr();
  r.slope_addr = s.addr();
  r.out_addr = y.addr();
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_prelu_process(&r); });
}
