// lurnn_cumsum_process: dense tensors of rank 1..4, every axis (negative
// ones counted back from the rank), float32 tensors.
#include "harness.h"

FUZZ_TARGET(lurnn_cumsum_process) {
  _NN_CUMSUM_PARM r{};
  fz::formats(in, r.in_fmt, r.out_fmt, r.in_sf, r.out_sf);
  fz::Tensor shape;
  fz::dims(in, shape, 6);
  // Lower ranks: the inner dims 1.
  for (int i = 0, drop = int(in.u(0, 3)); i < drop; ++i) shape.dim[i] = 1;
  fz::put_dims(r.in_dim, shape);
  r.axis = int32_t(in.one_in(8) ? in.u(-200, 200) : in.u(-5, 4));
  const uint64_t count = shape.count();
  auto &x = call.flat_input("in", count * fz::fmt_size(r.in_fmt), in);
  auto &y = call.flat_output("out", count * fz::fmt_size(r.out_fmt), in);
  auto &w = call.scratch("work", 8 * count, in);
  call.layout(in);
  r.in_addr = x.addr();
  r.out_addr = y.addr();
  r.work_addr = w.addr();
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_cumsum_process(&r); });
}
