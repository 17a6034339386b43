// Test calls of grid sampling: a record with poisoned input, grid, output
// and scratch buffers, planes and batches with gaps between them, and the
// output the model gives for it.
#ifndef LURNN_GRIDSAMPLE_HARNESS_H
#define LURNN_GRIDSAMPLE_HARNESS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gridsample/gridsample.h"
#include "elem_types.h"
#include "lurnn_test.h"
#include "reference.h"

namespace gst {

using gsref::size_of;

enum : int { I8 = 0, U8 = 1, I16 = 2, U16 = 3 };

struct Shape {
  uint16_t w_in, h_in, c, n, w_out, h_out;
  uint32_t gap = 0;  // bytes left between planes and after each batch (even)
};

struct Spec {
  Shape shape;
  int t_in = I8, t_out = I8, t_grid = I16;
  int in_frac = 0, out_frac = 0, f = 8;
  uint32_t align = 0, mode = 0, pad = 0;
};

inline std::string describe(const Spec &s) {
  return std::string(lt::type_name(s.t_in)) + "->" + lt::type_name(s.t_out) + " mode " + std::to_string(s.mode) +
         " pad " + std::to_string(s.pad) + " grid " + lt::type_name(s.t_grid) + " f " + std::to_string(s.f) +
         " align " + std::to_string(s.align) + " in " + std::to_string(s.shape.w_in) + "x" +
         std::to_string(s.shape.h_in) + " out " + std::to_string(s.shape.w_out) + "x" +
         std::to_string(s.shape.h_out) + " c " + std::to_string(s.shape.c) + " n " + std::to_string(s.shape.n);
}

inline ::testing::AssertionResult same_bytes(const uint8_t *got, const uint8_t *want, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << "byte " << i << " is " << int(got[i]) << ", expected " << int(want[i]);
  return ::testing::AssertionSuccess();
}

// A standard-layout call.
class Call {
 public:
  explicit Call(const Spec &s)
      : spec(s),
        in_plane(uint32_t(s.shape.w_in) * s.shape.h_in * size_of(s.t_in) + s.shape.gap),
        out_plane(uint32_t(s.shape.w_out) * s.shape.h_out * size_of(s.t_out) + s.shape.gap),
        in(size_t(s.shape.n) * (s.shape.c * in_plane + s.shape.gap)),
        grid(size_t(2) * s.shape.w_out * s.shape.h_out * s.shape.n * size_of(s.t_grid)),
        out(size_t(s.shape.n) * (s.shape.c * out_plane + s.shape.gap)),
        work(size_t(2) * s.shape.w_out * s.shape.h_out * s.shape.n) {
    const Shape &g = s.shape;
    rec = _NN_GRIDSAMPLE_PARM{};
    rec.in_addr = in.addr(), rec.out_addr = out.addr(), rec.work_addr = work.addr(), rec.grid_addr = grid.addr();
    rec.in_dim[0] = g.w_in, rec.in_dim[1] = g.h_in, rec.in_dim[2] = g.c, rec.in_dim[3] = g.n;
    rec.out_dim[0] = g.w_out, rec.out_dim[1] = g.h_out, rec.out_dim[2] = g.c, rec.out_dim[3] = g.n;
    rec.grid_dim[0] = 2, rec.grid_dim[1] = g.w_out, rec.grid_dim[2] = g.h_out, rec.grid_dim[3] = g.n;
    // Line and grid strides hold values unrelated to the shapes: never read.
    rec.in_line_stride = 0xDEADBEEF, rec.out_line_stride = 3, rec.grid_line_stride = 0x77777777;
    rec.grid_ch_stride = 1, rec.grid_batch_stride = 0xFFFFFFFF;
    rec.in_ch_stride = in_plane, rec.in_batch_stride = g.c * in_plane + g.gap;
    rec.out_ch_stride = out_plane, rec.out_batch_stride = g.c * out_plane + g.gap;
    rec.in_fmt = lt::type_fmt(s.t_in, s.in_frac), rec.out_fmt = lt::type_fmt(s.t_out, s.out_frac);
    rec.grid_fmt = lt::type_fmt(s.t_grid, s.f);
    rec.in_fmt.reserved = 0x5A, rec.out_fmt.reserved = 0x5A, rec.grid_fmt.reserved = 0x5A;
    for (auto &b : rec.reserved) b = 0xEE;
    rec.align_corners = s.align, rec.mode = s.mode, rec.padding_mode = s.pad;
    rec.slice_num = 0x1234, rec.slice_idx = 0x4321;
  }

  uint32_t points() const { return uint32_t(spec.shape.w_out) * spec.shape.h_out; }

  // Input element (x, y) of channel c, batch n.
  void set_in(uint32_t n, uint32_t c, uint32_t x, uint32_t y, int64_t v) {
    gsref::store(rec.in_addr + n * rec.in_batch_stride + c * rec.in_ch_stride +
                     (uint64_t(y) * spec.shape.w_in + x) * size_of(spec.t_in),
                 spec.t_in, v);
  }
  int64_t get_out(uint32_t n, uint32_t c, uint32_t i) const {
    return gsref::load(rec.out_addr + n * rec.out_batch_stride + c * rec.out_ch_stride + uint64_t(i) * size_of(spec.t_out),
                       spec.t_out);
  }

  // Every plane element uniform over [lo, hi] (the whole type by default);
  // the gaps keep their poison.
  void random_input(lt::Rng &rng) { random_input(rng, lt::type_lo(spec.t_in), lt::type_hi(spec.t_in)); }
  void random_input(lt::Rng &rng, int64_t lo, int64_t hi) {
    for (uint32_t n = 0; n < spec.shape.n; ++n)
      for (uint32_t c = 0; c < spec.shape.c; ++c)
        for (uint32_t y = 0; y < spec.shape.h_in; ++y)
          for (uint32_t x = 0; x < spec.shape.w_in; ++x) set_in(n, c, x, y, rng.range(lo, hi));
  }

  // Grid element k (2 per point: x, then y).
  void set_grid(size_t k, int64_t v) { gsref::store(grid.addr() + k * size_of(spec.t_grid), spec.t_grid, v); }

  int run(bool vec = true) { return vec ? lurnn::gridsample_process<true>(&rec) : lurnn::gridsample_process<false>(&rec); }

  // The output the model gives, starting from the poisoned buffer.
  std::vector<uint8_t> expected() const {
    std::vector<uint8_t> e(out.byte_size(), lt::kPoison);
    gsref::sample(rec, gsref::table(rec), reinterpret_cast<uint64_t>(e.data()));
    return e;
  }

  // Output and table as the model gives them, nothing written beside them.
  ::testing::AssertionResult as_modelled() const {
    const std::vector<uint8_t> e = expected();
    auto r = same_bytes(out.data(), e.data(), e.size());
    if (!r) return r << " of the output";
    if (!out.intact()) return ::testing::AssertionFailure() << "bytes around the output written";
    const std::vector<int32_t> t = gsref::table(rec);
    for (size_t k = 0; k < t.size(); ++k)
      if (work[k] != t[k]) return ::testing::AssertionFailure() << "table entry " << k << " is " << work[k] << ", expected " << t[k];
    if (!work.intact()) return ::testing::AssertionFailure() << "bytes around the table written";
    return ::testing::AssertionSuccess();
  }

  Spec spec;
  uint32_t in_plane, out_plane;
  lt::Guarded<uint8_t> in, grid, out;
  lt::Guarded<int32_t> work;
  _NN_GRIDSAMPLE_PARM rec;
};

// Grid values (normalised t quantised to the grid's f bits, saturated to
// its type) that land on the places worth sampling along an axis of D
// pixels: the centres of the first and last pixels and of those just
// outside, the half-way points beside them, both ends, far outside.
inline std::vector<int64_t> axis_values(const Spec &s, int d_pixels) {
  const double d = d_pixels;
  std::vector<double> pixels = {-1, -0.5, 0, 0.5, 1, d - 1.5, d - 1, d - 0.5, d, d + 3, -4};
  std::vector<int64_t> out;
  const double one = std::ldexp(1.0, s.f);
  for (double i : pixels) {
    const double t = s.align ? (d > 1 ? 2 * i / (d - 1) - 1 : i) : (2 * i + 1) / d - 1;
    double g = std::nearbyint(t * one);
    const double lo = double(lt::type_lo(s.t_grid)), hi = double(lt::type_hi(s.t_grid));
    g = g < lo ? lo : g > hi ? hi : g;
    out.push_back(int64_t(g));
  }
  out.push_back(int64_t(-one)), out.push_back(int64_t(one)), out.push_back(0);
  return out;
}

// Fills the grid: first every combination of the x and y places above,
// then values uniform over the grid type's range around [-1.5, 1.5].
inline void special_grid(Call &call, lt::Rng &rng) {
  const Spec &s = call.spec;
  const std::vector<int64_t> xs = axis_values(s, s.shape.w_in ? s.shape.w_in : 1);
  const std::vector<int64_t> ys = axis_values(s, s.shape.h_in ? s.shape.h_in : 1);
  const int64_t span = int64_t(std::ldexp(1.5, s.f));
  const int64_t lo = std::max(lt::type_lo(s.t_grid), -span), hi = std::min(lt::type_hi(s.t_grid), span);
  const size_t pairs = size_t(call.points()) * s.shape.n;
  for (size_t i = 0; i < pairs; ++i) {
    const size_t j = i % (xs.size() * ys.size() + 17);
    if (j < xs.size() * ys.size()) {
      call.set_grid(2 * i, xs[j % xs.size()]);
      call.set_grid(2 * i + 1, ys[j / xs.size()]);
    } else {
      call.set_grid(2 * i, rng.range(lo, hi));
      call.set_grid(2 * i + 1, rng.range(lo, hi));
    }
  }
}

// Fills the grid with points whose four corners all lie inside the plane
// (normalised values in [-0.7, 0.7] of a plane of 8 or more pixels a side),
// except one point in every third group of eight, sent far outside.
inline void inner_grid(Call &call, lt::Rng &rng) {
  const Spec &s = call.spec;
  const int64_t span = int64_t(std::ldexp(0.7, s.f));
  const size_t pairs = size_t(call.points()) * s.shape.n;
  for (size_t i = 0; i < pairs; ++i) {
    const bool stray = i % 24 == 21;
    call.set_grid(2 * i, stray ? lt::type_lo(s.t_grid) : rng.range(-span, span));
    call.set_grid(2 * i + 1, stray ? lt::type_hi(s.t_grid) : rng.range(-span, span));
  }
}

}  // namespace gst

#endif
