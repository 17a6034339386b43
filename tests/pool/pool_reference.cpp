#include "pool_reference.h"

#include <cstring>

namespace pref {
namespace {

int32_t wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
int64_t lo5(int64_t v) { return int64_t(uint64_t(v) & 31u); }
int32_t shl32(int32_t v, int64_t count) { return wrap(int64_t(uint64_t(uint32_t(v)) << lo5(count))); }
int32_t sra32(int32_t v, int64_t count) {
  // Arithmetic shift written as a floor division by a power of two.
  const int64_t p = int64_t(1) << lo5(count);
  const int64_t x = v;
  return int32_t(x >= 0 ? x / p : -((-x + p - 1) / p));
}
// Signed 32-bit division truncating toward zero, 0 for a zero divisor.
int32_t quot(int32_t n, int32_t d) { return d == 0 ? 0 : wrap(int64_t(n) / int64_t(d)); }

int type_of(const _NN_FMT &f) {
  const int width = int(f.frac_bits) + int(f.int_bits) + int(f.sign_bits);
  if (width == 8) return f.sign_bits == 0 ? U8 : I8;
  if (width == 16) return f.sign_bits == 0 ? U16 : I16;
  if (width == 32) return 4;
  return -1;
}

int64_t read(const uint8_t *p, int t) {
  switch (t) {
    case I8: return int8_t(p[0]);
    case U8: return p[0];
    case I16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
  }
}

void write(uint8_t *p, int t, int64_t v) {
  if (v < type_min(t)) v = type_min(t);
  if (v > type_max(t)) v = type_max(t);
  if (elem_size(t) == 1) {
    p[0] = uint8_t(v);
  } else {
    const uint16_t b = uint16_t(v);
    std::memcpy(p, &b, 2);
  }
}

struct Quant {
  int32_t a, b;
  int e;       // effective shift s'
  bool right;  // the right-shift form
};

// Windowed and global max: (A*m*B + 2^(e-1)) >> e, or ((A*m) << -e) * B.
int32_t requant_max(int32_t m, const Quant &q) {
  int32_t t = wrap(int64_t(q.a) * m);
  if (q.right) {
    t = wrap(int64_t(t) * q.b);
    t = wrap(int64_t(t) + shl32(1, q.e - 1));
    return sra32(t, q.e);
  }
  t = shl32(t, -q.e);
  return wrap(int64_t(t) * q.b);
}

// The averages: q = (A*S + h) / d, then (q*B + 2^(e-1)) >> e; or
// q = ((A*S) << -e + h) / d, then q*B.
int32_t requant_avg(int32_t sum, int32_t d, int32_t h, const Quant &q) {
  const int32_t as = wrap(int64_t(q.a) * sum);
  if (q.right) {
    const int32_t avg = quot(wrap(int64_t(as) + h), d);
    return sra32(wrap(int64_t(avg) * q.b + shl32(1, q.e - 1)), q.e);
  }
  const int32_t avg = quot(wrap(int64_t(shl32(as, -q.e)) + h), d);
  return wrap(int64_t(avg) * q.b);
}

// One window cell's input range along an axis and its two divisor factors.
struct Cell {
  int64_t lo, hi;
  int64_t padded, inimage;
  bool extra;
};

Cell cell_of(const AxisRef &a, int64_t i) {
  const int64_t n = a.n, k = a.k, out = a.out();
  if (i == 0) {
    const int64_t hi = std::min(k - a.p0, n);
    return {0, hi, std::min(a.padded(), k), std::max(hi, int64_t(0)), false};
  }
  if (i < out) {
    const int64_t x0 = i * a.st - a.p0;
    const int64_t hi = std::min(x0 + k, n);
    return {x0, hi, k, hi - x0, false};
  }
  const int64_t xe = a.extra_start();
  return {xe, n, n + a.p1 - xe, n - xe, true};
}

enum class Domain { Kernels, InImage, Whole };

// The windowed records the operator serves (others give -1, nothing written).
bool served(const _NN_POOL_PARM &r, Domain dom) {
  const AxisRef c = cols_of(r), w = rows_of(r);
  if (c.p0 > c.st || w.p0 > w.st) return false;
  if (c.k > c.padded() || w.k > w.padded()) return false;
  if (uint64_t(r.io.in_line_stride) * uint64_t(r.stride_h) >= (uint64_t(1) << 32)) return false;
  if (dom != Domain::Kernels && (c.st == 0 || w.st == 0)) return false;
  if (dom == Domain::Whole && (c.k == 0 || w.k == 0)) return false;
  return true;
}

struct Tensor {
  const uint8_t *in;
  uint8_t *out;
  int tin, tout;
  int64_t n, c;
};

uint64_t in_off(const _NN_POOL_PARM &r, int64_t n, int64_t c, int64_t y, int64_t x, int t) {
  return uint64_t(n) * r.io.in_batch_stride + uint64_t(c) * r.io.in_ch_stride +
         uint64_t(y) * r.io.in_line_stride + uint64_t(x) * elem_size(t);
}
uint64_t out_off(const _NN_POOL_PARM &r, int64_t n, int64_t c, int64_t y, int64_t x, int t) {
  return uint64_t(n) * r.io.out_batch_stride + uint64_t(c) * r.io.out_ch_stride +
         uint64_t(y) * r.io.out_line_stride + uint64_t(x) * elem_size(t);
}

void global(const _NN_POOL_PARM &r, const Tensor &t, bool avg, const Quant &q) {
  const int64_t w = r.io.in_dim[NN_DIM_W], h = r.io.in_dim[NN_DIM_H];
  const int32_t d = wrap(w * h), half = sra32(d, 1);
  for (int64_t n = 0; n < t.n; ++n)
    for (int64_t c = 0; c < t.c; ++c) {
      int32_t acc = avg ? 0 : INT32_MIN;
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
          const int64_t v = read(t.in + in_off(r, n, c, y, x, t.tin), t.tin);
          acc = avg ? wrap(int64_t(acc) + v) : int32_t(std::max<int64_t>(acc, v));
        }
      const int32_t v = avg ? requant_avg(acc, d, half, q) : requant_max(acc, q);
      write(t.out + out_off(r, n, c, 0, 0, t.tout), t.tout, v);
    }
}

enum class Kind { Max, PaddedAvg, InImageAvg };

void windowed(const _NN_POOL_PARM &r, const Tensor &t, Kind kind, const Quant &q) {
  const AxisRef ca = cols_of(r), ra = rows_of(r);
  const bool inimage = kind == Kind::InImageAvg;
  if (inimage) clear(r, int32_t(ca.out()), int32_t(ra.out()), elem_size(t.tout), t.out);
  const int64_t ncols = ca.out() + (ca.extra(inimage) ? 1 : 0);
  const int64_t nrows = ra.out() + (ra.extra(inimage) ? 1 : 0);
  for (int64_t n = 0; n < t.n; ++n)
    for (int64_t c = 0; c < t.c; ++c)
      for (int64_t oy = 0; oy < nrows; ++oy)
        for (int64_t ox = 0; ox < ncols; ++ox) {
          const Cell cy = cell_of(ra, oy), cx = cell_of(ca, ox);
          int32_t acc = kind == Kind::Max ? INT32_MIN : 0;
          for (int64_t y = cy.lo; y < cy.hi; ++y)
            for (int64_t x = cx.lo; x < cx.hi; ++x) {
              const int64_t v = read(t.in + in_off(r, n, c, y, x, t.tin), t.tin);
              acc = kind == Kind::Max ? int32_t(std::max<int64_t>(acc, v)) : wrap(int64_t(acc) + v);
            }
          int32_t v;
          if (kind == Kind::Max) {
            v = requant_max(acc, q);
          } else {
            int32_t d = kind == Kind::PaddedAvg ? wrap(cx.padded * cy.padded) : wrap(cx.inimage * cy.inimage);
            if (inimage && cx.extra && d < 1) d = 1;
            v = requant_avg(acc, d, d / 2, q);
          }
          write(t.out + out_off(r, n, c, oy, ox, t.tout), t.tout, v);
        }
}

}  // namespace

int64_t type_min(int t) { return t == I8 ? -128 : t == I16 ? -32768 : 0; }
int64_t type_max(int t) { return t == I8 ? 127 : t == U8 ? 255 : t == I16 ? 32767 : 65535; }

int64_t AxisRef::out() const { return (st == 0 ? 0 : (padded() - k) / st) + 1; }
bool AxisRef::remainder() const { return (padded() - k) - (out() - 1) * st != 0; }
int64_t AxisRef::extra_start() const { return st * out() - p0; }
bool AxisRef::extra(bool inimage) const {
  return ceil && remainder() && extra_start() < n + (inimage ? p1 : 0);
}

AxisRef cols_of(const _NN_POOL_PARM &r) {
  return {r.io.in_dim[NN_DIM_W], r.kernel_w, r.stride_w, r.pad_left, r.pad_right, r.round_mode == 0};
}
AxisRef rows_of(const _NN_POOL_PARM &r) {
  return {r.io.in_dim[NN_DIM_H], r.kernel_h, r.stride_h, r.pad_top, r.pad_bottom, r.round_mode == 0};
}

void clear(const _NN_POOL_PARM &r, int32_t ow, int32_t oh, int32_t es, uint8_t *out) {
  // Exactly the element slots of the ow x oh regular cells: however few
  // memsets the library uses, no byte between the slots is cleared.
  const uint64_t n = r.io.in_dim[NN_DIM_N], c = r.io.in_dim[NN_DIM_C];
  const uint64_t ls = r.io.out_line_stride, cs = r.io.out_ch_stride, bs = r.io.out_batch_stride;
  if (ow <= 0) return;
  for (uint64_t b = 0; b < n; ++b)
    for (uint64_t ch = 0; ch < c; ++ch)
      for (int32_t y = 0; y < oh; ++y) std::memset(out + b * bs + ch * cs + uint64_t(y) * ls, 0, size_t(ow) * es);
}

int pool(const _NN_POOL_PARM &r, uint8_t *out) {
  const int tin = type_of(r.io.in_fmt);
  if (tin < 0 || tin > 3) return -1;
  const int tout = type_of(r.io.out_fmt);
  if (tout < 0 || tout > 3) return -1;
  const bool whole_pair = (tin == I8 && tout == I8) || (tin == U8 && tout == U16) ||
                          (tin == I16 && tout == U16) || (tin == U16 && tout == U16);
  const int adj = 8 * (elem_size(tin) - elem_size(tout));
  const int s = int8_t(uint8_t(uint8_t(r.io.out_sf.shift) + r.extra_shift + adj));
  const int e = int8_t(uint8_t(s + r.io.in_sf.shift));
  // uint16 -> int16 in the left-shift form is a pair served whole too.
  const bool whole = whole_pair || (tin == U16 && tout == I16 && e <= 0);
  const Quant q{r.io.in_sf.mult, r.io.out_sf.mult, e, e >= 1};
  if (r.mode > 3) return -1;
  const bool excl = r.avg_exclude_pad != 0;
  if (r.mode <= 1) {
    const Domain dom = whole ? Domain::Whole : (r.mode == 1 && excl) ? Domain::InImage : Domain::Kernels;
    if (!served(r, dom)) return -1;
  }
  const Tensor t{reinterpret_cast<const uint8_t *>(uintptr_t(r.io.in_addr)), out, tin, tout,
                 r.io.in_dim[NN_DIM_N], r.io.in_dim[NN_DIM_C]};
  switch (r.mode) {
    case 2: global(r, t, false, q); break;
    case 3: global(r, t, true, q); break;
    case 0: windowed(r, t, Kind::Max, q); break;
    default: windowed(r, t, excl ? Kind::InImageAvg : Kind::PaddedAvg, q); break;
  }
  return 0;
}

}  // namespace pref
