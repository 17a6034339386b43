// lurnn_nonzero_process: ranks 0..5 (1..4 served), input at free strides
// over its walked dims, sparse and dense data, padding on and off, the
// coordinate matrix at row-major, column-major, padded or free strides.
#include "harness.h"

FUZZ_TARGET(lurnn_nonzero_process) {
  _NN_NONZERO_PARM r{};
  auto &x = call.input("in", in);
  auto &y = call.output("out", in);
  fz::typed(in, x, r.in_fmt);
  fz::typed(in, y, r.out_fmt);
  r.in_dim_num = uint32_t(in.one_in(10) ? in.pick<uint32_t>({0, 5, 0xFFFFFFFF}) : in.u(1, 4));
  r.nonzero_pad = uint32_t(in.u(0, 2));
  const uint32_t rank = r.in_dim_num <= 4 ? r.in_dim_num : 0;
  fz::dims(in, x, 5);
  fz::put_dims(r.in_dim, x);
  // The walked dims are the outermost `rank` of N, C, H, W; the others are
  // not read (extent 1 here, anything in the record).
  for (uint32_t k = rank; k < 4; ++k) x.dim[3 - k] = 1;
  fz::strides(in, x);
  uint64_t P = 1;
  for (uint32_t k = 0; k < rank; ++k) P *= x.dim[3 - k];
  // Output: rank rows of P columns; column j row k at j*col + k*row.
  y.dim[0] = 1;
  y.dim[1] = rank;
  y.dim[2] = uint32_t(P);
  y.dim[3] = 1;
  const uint32_t e = y.esize;
  switch (in.u(0, 3)) {
    case 0: y.ch = e, y.line = uint32_t(P * e); break;
    case 1: y.line = e, y.ch = rank * e; break;
    case 2: y.line = uint32_t(P * e + in.u(0, 5)), y.ch = e + uint32_t(in.u(0, 3)); break;
    default: y.line = uint32_t(in.u(0, 20)), y.ch = uint32_t(in.u(0, 20)); break;
  }
  call.layout(in);
  // Sparse data now and then, so that padding columns fill the matrix.
  if (in.coin())
    for (size_t i = 0; i < x.bytes; ++i) x.base()[i] = in.next() % 4 == 0 ? x.base()[i] : 0;
  r.in_addr = x.addr();
  r.out_addr = y.addr();
  fz::put_strides(r.in_line_stride, r.in_ch_stride, r.in_batch_stride, x);
  r.out_col_stride = y.ch;
  r.out_row_stride = y.line;
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_nonzero_process(&r); });
}
