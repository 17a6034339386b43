// lurnn_layernorm_process: dense tensors, every axis, gamma and beta
// present or absent. The record's axis and counts may change only on
// success.
#include "harness.h"

FUZZ_TARGET(lurnn_layernorm_process) {
  _NN_LAYERNORM_PARM r{};
  fz::formats(in, r.in_fmt, r.out_fmt, r.in_sf, r.out_sf);
  fz::Tensor shape;
  fz::dims(in, shape, 6);
  shape.dim[3] = uint32_t(in.u(0, 3));
  fz::put_dims(r.in_dim, shape);
  r.axis = int32_t(in.u(-6, 5));
  r.eps = in.coin() ? 0.0f : in.real(0.0f, 1.0f);
  const uint64_t W = shape.dim[0], H = shape.dim[1], C = shape.dim[2], N = shape.dim[3];
  // Zero and negative axes count back from 4, so -1 becomes 3 and gives inner = W, while -4
  // becomes 0 and covers the whole tensor. Axis 0 itself becomes 4, which matches no case, as do 5
  // and -6 (now -2); inner is then 1.
  const int32_t a = r.axis <= 0 ? r.axis + 4 : r.axis;
  const uint64_t inner = a == 0 ? N * C * H * W : a == 1 ? C * H * W : a == 2 ? H * W : a == 3 ? W : 1;
  const uint64_t count = N * C * H * W;
  auto &x = call.flat_input("in", count * fz::fmt_size(r.in_fmt), in);
  auto &y = call.flat_output("out", count * fz::fmt_size(r.out_fmt), in);
  auto &g = call.flat_input("gamma", 4 * inner, in);
  auto &b = call.flat_input("beta", 4 * inner, in);
  auto &w = call.scratch("work", 8 * count, in);
  call.layout(in);
  r.in_addr = x.addr();
  r.out_addr = y.addr();
  r.work_addr = w.addr();
  // Both blocks are laid out even when the record says absent, so the layout does not depend on
  // this choice.
  r.gamma_addr = in.one_in(3) ? NN_LAYERNORM_ABSENT : g.addr();
  r.beta_addr = in.one_in(3) ? NN_LAYERNORM_ABSENT : b.addr();
  call.success_only("record", &r, sizeof r);
  call.run([&] { return lurnn_layernorm_process(&r); });
}
