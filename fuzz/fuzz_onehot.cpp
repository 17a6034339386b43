// lurnn_onehot_process: indices (N, C, H) at free strides with fractional
// and negative values, every axis and depth, output strides that fit.
#include "harness.h"

FUZZ_TARGET(lurnn_onehot_process) {
  _NN_ONEHOT_PARM r{};
  auto &x = call.input("ind", in);
  auto &v = call.input("values", in);
  auto &y = call.output("out", in);
  fz::typed(in, x, r.in_fmt, fz::FIXED);
  fz::typed(in, y, r.out_fmt);
  fz::typed(in, v, r.values_fmt, fz::FIXED);
  r.in_sf = fz::scale(in);
  if (in.coin()) r.in_sf = _NN_SF{1, 0, {0, 0, 0}};
  r.out_sf = fz::scale(in);
  r.values_sf = fz::scale(in);
  fz::dims(in, x, 5);
  x.dim[0] = 1;  // W is not read
  v.dim[0] = 2;
  v.dim[1] = v.dim[2] = v.dim[3] = 1;
  v.dense();
  r.axis = uint32_t(in.one_in(10) ? in.u(4, 9) : in.u(0, 3));
  r.depth = int32_t(in.one_in(10) ? in.u(-3, 0) : in.u(1, 7));
  // Output (outermost first): the index dims N, C, H with depth at axis.
  const uint32_t depth = r.depth > 0 ? uint32_t(r.depth) : 1;
  const uint32_t ind[3] = {x.dim[3], x.dim[2], x.dim[1]};
  uint32_t outer[4];
  for (int k = 0, j = 0; k < 4; ++k) outer[k] = k == int(r.axis) ? depth : j < 3 ? ind[j++] : 1;
  for (int k = 0; k < 4; ++k) y.dim[3 - k] = outer[k];
  fz::strides(in, x);
  fz::strides(in, y, true);
  call.layout(in);
  const int frac = r.in_fmt.frac_bits;
  for (uint32_t n = 0; n < x.dim[3]; ++n)
    for (uint32_t c = 0; c < x.dim[2]; ++c)
      for (uint32_t h = 0; h < x.dim[1]; ++h) {
        const int64_t i = fz::index_for(in, depth);
        fz::store_int(x.base() + x.at(n, c, h, 0), x.esize, frac >= 0 && frac < 6 ? i * (int64_t(1) << frac) : i);
      }
  r.in_addr = x.addr();
  r.values_addr = v.addr();
  r.out_addr = y.addr();
  fz::put_dims(r.in_dim, x);
  r.in_dim[0] = uint16_t(in.u(0, 9));
  fz::put_strides(r.in_line_stride, r.in_ch_stride, r.in_batch_stride, x);
  fz::put_strides(r.out_line_stride, r.out_ch_stride, r.out_batch_stride, y);
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_onehot_process(&r); });
}
