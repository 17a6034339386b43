// lurnn_softmax_process_0: the whole-record variant. It treats batch 0
// alone and takes its element counts from the batch strides, so input and
// output are blocks of in_batch_stride and out_batch_stride bytes (whole
// elements); axis 0 normalises groups of N.
#include "harness.h"

FUZZ_TARGET(lurnn_softmax_process_0) {
  _NN_SOFTMAX_PARM r{};
  fz::Tensor shape;
  fz::typed(in, shape, r.io.in_fmt);
  r.io.out_fmt = fz::fmt(in);
  r.io.in_sf = fz::scale(in);
  r.io.out_sf = fz::scale(in);
  r.axis = int8_t(in.u(-2, 5));
  fz::dims(in, shape, 6);
  shape.dim[3] = uint32_t(in.u(0, 4));
  const uint32_t ie = shape.esize, oe = fz::fmt_size(r.io.out_fmt);
  fz::strides(in, shape);
  const uint64_t count = uint64_t(shape.dim[0]) * shape.dim[1] * shape.dim[2];
  // Batch strides: the dense batch, a little more, or anything small.
  auto batch = [&](uint32_t e) {
    const int k = int(in.u(0, 2));
    return k == 0 ? uint32_t(count * e) : k == 1 ? uint32_t(count * e + in.u(0, 9)) : uint32_t(in.u(0, 60));
  };
  const uint32_t ib = batch(ie), ob = batch(oe);
  auto &x = call.flat_input("in", ib / ie * ie, in);
  auto &y = call.flat_output("out", ob / oe * oe, in);
  auto &w = call.scratch("work", uint64_t(ib / ie) * 4 + uint64_t(ob / oe) * 4, in);
  call.layout(in);
  r.io.in_addr = x.addr();
  r.io.out_addr = y.addr();
  r.io.work_addr = w.addr();
  fz::put_dims(r.io.in_dim, shape);
  r.io.in_line_stride = shape.line;
  r.io.in_ch_stride = shape.ch;
  r.io.in_batch_stride = ib;
  r.io.out_line_stride = in.coin() ? shape.line / ie * oe : shape.line;
  r.io.out_ch_stride = in.coin() ? shape.ch / ie * oe : shape.ch;
  r.io.out_batch_stride = ob;
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_softmax_process_0(&r); });
}
