// lurnn_pool_process: every mode and type pair, windows with padding, both
// size rules, zero windows and strides, free input and output strides.
#include "harness.h"

namespace {

// Cells along one axis: the regular ones plus the extra partial window the
// ceil rule adds when its start lies inside the image (inside the image or
// its trailing pad for the in-image average). A zero stride has one regular
// cell.
uint32_t cells(int32_t n, int32_t k, int32_t st, int32_t p0, int32_t p1, bool ceil, bool reach_pad) {
  const int32_t dx = n + p0 + p1 - k;
  if (dx < 0) return 1;  // refused: any small output
  const int32_t q = st ? dx / st : 0;
  const int32_t out = q + 1, xe = st * out - p0;
  const bool extra = ceil && dx - q * st != 0 && xe < n + (reach_pad ? p1 : 0);
  return uint32_t(out + extra);
}

}  // namespace

FUZZ_TARGET(lurnn_pool_process) {
  _NN_POOL_PARM r{};
  auto &x = call.input("in", in);
  auto &y = call.output("out", in);
  fz::typed(in, x, r.io.in_fmt);
  fz::typed(in, y, r.io.out_fmt);
  fz::dims(in, x, 9);
  x.dim[2] = uint32_t(in.u(0, 3));
  x.dim[3] = uint32_t(in.u(0, 2));
  r.mode = in.one_in(16) ? uint32_t(in.u(4, 0xFFFFFFFF)) : uint32_t(in.u(0, 3));
  r.kernel_w = uint8_t(in.u(0, 5));
  r.kernel_h = uint8_t(in.u(0, 5));
  r.stride_w = uint8_t(in.u(0, 4));
  r.stride_h = uint8_t(in.u(0, 4));
  r.pad_top = uint8_t(in.one_in(2) ? 0 : in.u(0, 4));
  r.pad_bottom = uint8_t(in.one_in(2) ? 0 : in.u(0, 4));
  r.pad_left = uint8_t(in.one_in(2) ? 0 : in.u(0, 4));
  r.pad_right = uint8_t(in.one_in(2) ? 0 : in.u(0, 4));
  r.round_mode = uint32_t(in.u(0, 2));
  r.avg_exclude_pad = uint32_t(in.u(0, 2));
  r.io.in_sf = fz::scale(in);
  r.io.out_sf = fz::scale(in);
  r.extra_shift = uint8_t(in.one_in(4) ? in.u(0, 255) : in.u(0, 8));

  y.dim[2] = x.dim[2];
  y.dim[3] = x.dim[3];
  if (r.mode == POOL_MODE_MAX || r.mode == POOL_MODE_AVG) {
    const bool reach = r.mode == POOL_MODE_AVG && r.avg_exclude_pad != 0;
    const bool ceil = r.round_mode == 0;
    y.dim[0] = cells(int32_t(x.dim[0]), r.kernel_w, r.stride_w, r.pad_left, r.pad_right, ceil, reach);
    y.dim[1] = cells(int32_t(x.dim[1]), r.kernel_h, r.stride_h, r.pad_top, r.pad_bottom, ceil, reach);
  } else {
    y.dim[0] = y.dim[1] = 1;
  }
  fz::strides(in, x);
  fz::strides(in, y);
  call.layout(in);
  fz::head(r.io, x, y);
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_pool_process(&r); });
}
