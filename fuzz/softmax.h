// The softmax records shared by the float and zero-point softmax targets:
// input and output tensors of the record head at free strides (the entries
// serve dense line and channel strides and refuse others), any format, any
// axis, and the two float buffers of C*H*W elements each.
#ifndef LURNN_FUZZ_SOFTMAX_H
#define LURNN_FUZZ_SOFTMAX_H

#include "harness.h"

namespace fz {

inline void softmax_head(In &in, Call &call, _NN_IO_PARM &io) {
  auto &x = call.input("in", in);
  auto &y = call.output("out", in);
  formats(in, io.in_fmt, io.out_fmt, io.in_sf, io.out_sf);
  x.esize = fmt_size(io.in_fmt);
  y.esize = fmt_size(io.out_fmt);
  dims(in, x, 6);
  x.dim[3] = uint32_t(in.u(0, 3));
  for (int i = 0; i < 4; ++i) y.dim[i] = x.dim[i];
  strides(in, x);
  strides(in, y);
  auto &w = call.scratch("work", 8 * uint64_t(x.dim[0]) * x.dim[1] * x.dim[2], in);
  call.layout(in);
  if (fmt_width(io.in_fmt) == 32) fill_floats(in, x);
  head(io, x, y);
  io.work_addr = w.addr();
}

}  // namespace fz

#endif
