// A plain model of grid sampling, element by element in 64-bit arithmetic
// with every 32-bit (or, on the HWNC path, 16-bit) wrap made explicit and
// every arithmetic right shift written as a floor division. It reads the
// record and the tensors it points to and writes into a stand-in for the
// output, so a test can compare every byte the library wrote (or left).
#ifndef LURNN_GRIDSAMPLE_REFERENCE_H
#define LURNN_GRIDSAMPLE_REFERENCE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "elem_types.h"
#include "lurnn.h"

namespace gsref {

// Element type of a format: width 8 or 16, signed unless sign_bits is 0.
inline int type_of(const _NN_FMT &f) {
  const int width = f.frac_bits + f.int_bits + f.sign_bits;
  if (width == 8) return f.sign_bits ? 0 : 1;
  if (width == 16) return f.sign_bits ? 2 : 3;
  return -1;
}
inline int size_of(int type) { return int(lt::type_bytes(type)); }

// The element at byte address a, widened by its type.
inline int64_t load(uint64_t a, int type) { return lt::get_elem(reinterpret_cast<const uint8_t *>(a), type); }
// The low 8 or 16 bits of v at byte address a.
inline void store(uint64_t a, int type, int64_t v) { lt::put_elem(reinterpret_cast<uint8_t *>(a), type, v); }

inline int64_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
inline int64_t wrap16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }
inline int64_t pow2(int n) { return int64_t(1) << n; }
// floor(v / 2^n)
inline int64_t floor_div(int64_t v, int n) {
  const int64_t d = pow2(n);
  int64_t q = v / d;
  if (v % d != 0 && v < 0) --q;
  return q;
}
inline int mod32(int f) { return ((f % 32) + 32) % 32; }

// The coordinate table: one entry per grid element, x along W for even
// elements and y along H for odd ones.
inline std::vector<int32_t> table(const _NN_GRIDSAMPLE_PARM &p) {
  const int64_t count = int64_t(p.grid_dim[0]) * p.grid_dim[1] * p.grid_dim[2] * p.grid_dim[3];
  const int t = type_of(p.grid_fmt);
  const int64_t one = wrap32(pow2(mod32(p.grid_fmt.frac_bits)));
  std::vector<int32_t> out(size_t(count), 0);
  for (int64_t k = 0; k < count; ++k) {
    const int64_t g = load(p.grid_addr + uint64_t(k * size_of(t)), t);
    const int64_t d = k % 2 == 0 ? p.in_dim[0] : p.in_dim[1];
    const int64_t v = p.align_corners ? wrap32(wrap32(g + one) * (d - 1))
                                      : wrap32(wrap32(wrap32(g + one) * d) - one);
    out[size_t(k)] = int32_t(floor_div(v, 1));
  }
  return out;
}

// Bilinear value of one point in one plane (zeros or border padding).
inline int64_t bilinear(const _NN_GRIDSAMPLE_PARM &p, uint64_t plane, int t_in, int64_t x, int64_t y) {
  const int f = p.grid_fmt.frac_bits;
  const bool border = p.padding_mode == 1;
  const int64_t w = p.in_dim[0], h = p.in_dim[1];
  const int64_t mask = border ? wrap32(pow2(f) - 1) : (pow2(f) - 1) & 0xFFFF;
  const int64_t x0 = floor_div(x, f), y0 = floor_div(y, f);
  const int64_t fx = x & mask, fy = y & mask;
  auto corner = [&](int64_t cx, int64_t cy) -> int64_t {
    if (border) {
      cx = cx > w - 1 ? w - 1 : (cx < 0 ? 0 : cx);
      cy = cy > h - 1 ? h - 1 : (cy < 0 ? 0 : cy);
    } else if (cx < 0 || cx >= w || cy < 0 || cy >= h) {
      return 0;
    }
    return load(plane + uint64_t((cy * w + cx) * size_of(t_in)), t_in);
  };
  const int64_t x1 = wrap32(x0 + 1), y1 = wrap32(y0 + 1);
  const int64_t tl = corner(x0, y0), tr = corner(x1, y0), bl = corner(x0, y1), br = corner(x1, y1);
  const int64_t top = wrap32(tl + floor_div(wrap32(wrap32(tr - tl) * fx), f));
  const int64_t bottom = wrap32(bl + floor_div(wrap32(wrap32(br - bl) * fx), f));
  const int64_t acc = wrap32(wrap32(top * pow2(f)) + wrap32(wrap32(bottom - top) * fy));
  const int s = p.in_fmt.frac_bits + f - p.out_fmt.frac_bits;
  if (s > 0) return floor_div(acc, s);
  if (s < 0) return wrap32(acc * pow2(-s));
  return acc;
}

// Nearest-index rounding of one coordinate.
inline int64_t nearest_index(int f, int64_t v) {
  if (f == 0) return v;
  const int fm = mod32(f);
  const int64_t m = pow2(fm) - 1, half = pow2(mod32(f - 1)), tie = m & half;
  if ((v & m) == tie) {
    int64_t r = floor_div(v, fm);
    if (r % 2 == 1) r = wrap32(r + 1);
    return r;
  }
  return floor_div(wrap32(v + half), fm);
}

inline int64_t nearest(const _NN_GRIDSAMPLE_PARM &p, uint64_t plane, int t_in, int64_t x, int64_t y) {
  const int f = p.grid_fmt.frac_bits;
  const int64_t w = p.in_dim[0], h = p.in_dim[1];
  int64_t ix = nearest_index(f, x), iy = nearest_index(f, y);
  if (p.padding_mode == 1) {
    ix = ix > w - 1 ? w - 1 : (ix < 0 ? 0 : ix);
    iy = iy > h - 1 ? h - 1 : (iy < 0 ? 0 : iy);
  } else if (ix < 0 || ix >= w || iy < 0 || iy >= h) {
    return 0;
  }
  return load(plane + uint64_t((iy * w + ix) * size_of(t_in)), t_in);
}

// Standard layout: every output element from the table; out is the address
// that stands for out_addr.
inline void sample(const _NN_GRIDSAMPLE_PARM &p, const std::vector<int32_t> &tab, uint64_t out) {
  const int t_in = type_of(p.in_fmt), t_out = type_of(p.out_fmt);
  const int64_t n_count = p.out_dim[3], c_count = p.out_dim[2];
  const int64_t points = int64_t(p.out_dim[0]) * p.out_dim[1];
  for (int64_t n = 0; n < n_count; ++n)
    for (int64_t c = 0; c < c_count; ++c)
      for (int64_t i = 0; i < points; ++i) {
        const int64_t x = tab[size_t(n * 2 * points + 2 * i)], y = tab[size_t(n * 2 * points + 2 * i + 1)];
        const uint64_t plane = p.in_addr + uint64_t(n * p.in_batch_stride + c * p.in_ch_stride);
        const int64_t v = p.mode == 0 ? bilinear(p, plane, t_in, x, y) : nearest(p, plane, t_in, x, y);
        store(out + uint64_t(n * p.out_batch_stride + c * p.out_ch_stride + i * size_of(t_out)), t_out, v);
      }
}

// HWNC slice layout: channels innermost in the input, unsigned grid bytes,
// one column slice of every output row; 16-bit lanes that wrap.
inline void hwnc(const _NN_GRIDSAMPLE_PARM &p, uint64_t out) {
  const int t_in = type_of(p.in_fmt), t_out = type_of(p.out_fmt);
  const int64_t c_count = p.in_dim[0], n_count = p.in_dim[1], w_img = p.in_dim[2], h_img = p.in_dim[3];
  const int64_t w_out = p.out_dim[0], h_out = p.out_dim[1];
  const int64_t k = p.slice_num, i = p.slice_idx;
  const int f = p.grid_fmt.frac_bits;
  const int64_t mask = pow2(f) - 1;
  const int s = p.out_fmt.frac_bits - p.in_fmt.frac_bits - f;
  const int64_t a = uint8_t(w_img - 1), b = uint8_t(h_img - 1);
  auto shift = [](int64_t v, int by) -> int64_t {
    if (by >= 0) return by >= 16 ? 0 : wrap16(v * pow2(by));
    return floor_div(v, -by > 40 ? 40 : -by);
  };
  const uint8_t *grid = reinterpret_cast<const uint8_t *>(p.grid_addr);
  for (int64_t n = 0; n < n_count; ++n)
    for (int64_t h = 0; h < h_out; ++h)
      for (int64_t w = 0; w < w_out; ++w) {
        const int64_t at = ((h * n_count + n) * k * w_out + i * w_out + w) * 2;
        const int64_t gx = grid[at], gy = grid[at + 1];
        const int64_t X = (gx * a) & 0xFFFF, Y = (gy * b) & 0xFFFF;
        const int64_t x0 = X >> f, fx = X & mask, y0 = Y >> f, fy = Y & mask;
        for (int64_t c = 0; c < c_count; ++c) {
          // A corner past the image has weight 0 here; its value is not read.
          auto px = [&](int64_t y, int64_t x) -> int64_t {
            if (x >= w_img || y >= h_img) return 0;
            return load(p.in_addr + uint64_t((((y * w_img + x) * n_count + n) * c_count + c) * size_of(t_in)), t_in);
          };
          const int64_t tl = px(y0, x0), tr = px(y0, x0 + 1), bl = px(y0 + 1, x0), br = px(y0 + 1, x0 + 1);
          const int64_t top = wrap16(tl + floor_div(wrap16(wrap16(tr - tl) * fx), f));
          const int64_t bottom = wrap16(bl + floor_div(wrap16(wrap16(br - bl) * fx), f));
          const int64_t v = wrap16(top + shift(wrap16(wrap16(bottom - top) * fy), s));
          const int64_t o = ((n * c_count + c) * h_out + h) * (k * w_out) + i * w_out + w;
          store(out + uint64_t(o * size_of(t_out)), t_out, v);
        }
      }
}

}  // namespace gsref

#endif
