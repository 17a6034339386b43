// lurnn_fc_post_process: W outputs of H partial results each at a free
// partial stride, N batches at free (non-negative) batch strides, the five
// types and broken formats, any multipliers and shifts.
#include "harness.h"

FUZZ_TARGET(lurnn_fc_post_process) {
  _NN_FC_POST_PARM r{};
  auto &x = call.input("in", in);
  auto &y = call.output("out", in);
  auto &corr = call.input("corr", in);
  fz::typed(in, x, r.in_fmt);
  fz::typed(in, y, r.out_fmt);
  r.sf1 = fz::scale(in);
  r.sf2 = fz::scale(in);
  r.sf_neg = fz::scale(in);
  fz::dims(in, x, 9);
  x.dim[2] = 1;  // C is not used
  x.dim[3] = uint32_t(in.u(0, 3));
  y.dim[0] = x.dim[0];
  y.dim[1] = y.dim[2] = 1;
  y.dim[3] = x.dim[3];
  fz::strides(in, x);
  fz::strides(in, y);
  corr.esize = 4;
  corr.dim[0] = x.dim[0];
  corr.dim[1] = corr.dim[2] = corr.dim[3] = 1;
  corr.dense();
  call.layout(in);
  r.in_addr = x.addr();
  r.out_addr = y.addr();
  r.corr_addr = corr.addr();
  r.in_dim[0] = uint16_t(x.dim[0]);
  r.in_dim[1] = uint16_t(x.dim[1]);
  r.in_dim[2] = uint16_t(in.u(0, 9));
  r.in_dim[3] = uint16_t(x.dim[3]);
  r.in_line_stride = x.line;
  r.in_batch_stride = int32_t(x.batch);
  r.out_batch_stride = int32_t(y.batch);
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_fc_post_process(&r); });
}
