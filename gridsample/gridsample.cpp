// Grid sampling. Every output point samples the input at a position that a
// normalised fixed-point grid gives for it, bilinearly or from the nearest
// pixel, with zeros or border padding.
//
// A standard-layout call first turns the whole grid into a table of int32
// pixel coordinates (f fractional bits) at the start of the caller's scratch
// area and publishes its address in slot 1 of gs_tmp_addr; the sampling
// kernel then reads the table back through that slot. All arithmetic is
// 32-bit two's complement that wraps, right shifts are arithmetic, nothing
// rounds or saturates: the output keeps the low 8 or 16 bits of each result.
//
// The HWNC slice layout (channels innermost in the input, one column slice of
// the output per call) samples bilinearly with corners aligned, in 16-bit
// lanes that wrap, and uses neither the table nor the global.
//
// Besides the layout, type and mode checks, a call is refused when its
// geometry would make the kernels read or write outside the tensors (NN_ERR_
// INDEX) or when its formats leave the arithmetic undefined (NN_ERR_
// UNSUPPORTED); those refusals print nothing and write no output.
//
// Addresses and strides are byte counts with no alignment rule, so input
// and output elements, grid entries and table entries may sit at odd
// addresses: every one is read and written through convert/access.h.
#include "gridsample/gridsample.h"

#include <cstdio>
#include <type_traits>
#include <utility>

#include "convert/base.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

uint64_t gs_tmp_addr[2] = {0, 0};

namespace lurnn {
namespace {

constexpr uint32_t kBilinear = 0, kNearest = 1;
constexpr uint32_t kZeros = 0, kBorder = 1;

// --- 32-bit arithmetic as the kernels define it: wrapping sums and
// products, left shifts that drop the high bits, arithmetic right shifts.
inline int32_t wadd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wsub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t wmul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int32_t wshl(int32_t a, int n) { return int32_t(uint32_t(a) << (unsigned(n) & 31)); }
inline int32_t asr(int32_t a, int n) { return a >> (unsigned(n) & 31); }
// v moved into 0 .. hi (hi >= 0): the upper bound first, then the lower.
inline int32_t clamp_to(int32_t v, int32_t hi) { return v > hi ? hi : (v < 0 ? 0 : v); }

const uint8_t *bytes_at(uint64_t addr) { return reinterpret_cast<const uint8_t *>(addr); }

// --- Coordinate table ----------------------------------------------------

#if defined(__ARM_NEON)
// Sixteen grid elements widened to int32 by their own type.
inline void load16(const int8_t *g, int32x4_t v[4]) {
  const int8x16_t b = vld1q_s8(g);
  const int16x8_t lo = vmovl_s8(vget_low_s8(b)), hi = vmovl_high_s8(b);
  v[0] = vmovl_s16(vget_low_s16(lo)), v[1] = vmovl_high_s16(lo);
  v[2] = vmovl_s16(vget_low_s16(hi)), v[3] = vmovl_high_s16(hi);
}
inline void load16(const uint8_t *g, int32x4_t v[4]) {
  const uint8x16_t b = vld1q_u8(g);
  const uint16x8_t lo = vmovl_u8(vget_low_u8(b)), hi = vmovl_high_u8(b);
  v[0] = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(lo)));
  v[1] = vreinterpretq_s32_u32(vmovl_high_u16(lo));
  v[2] = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(hi)));
  v[3] = vreinterpretq_s32_u32(vmovl_high_u16(hi));
}
inline void load16(const int16_t *g, int32x4_t v[4]) {
  const int16x8x2_t h = neon::ld_s16_x2(g);
  v[0] = vmovl_s16(vget_low_s16(h.val[0])), v[1] = vmovl_high_s16(h.val[0]);
  v[2] = vmovl_s16(vget_low_s16(h.val[1])), v[3] = vmovl_high_s16(h.val[1]);
}
inline void load16(const uint16_t *g, int32x4_t v[4]) {
  const uint16x8x2_t h = neon::ld_u16_x2(g);
  v[0] = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(h.val[0])));
  v[1] = vreinterpretq_s32_u32(vmovl_high_u16(h.val[0]));
  v[2] = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(h.val[1])));
  v[3] = vreinterpretq_s32_u32(vmovl_high_u16(h.val[1]));
}
#endif

// entry = ((g + one) * m - sub) >> 1, with m and sub chosen per axis by
// align_corners: (D - 1, 0) when set, else (D, one). x entries (even k) take
// D = W_in, y entries (odd k) D = H_in. The pairs stay interleaved: a vector
// of four lanes holds two (x, y) pairs, so the lanes alternate W and H.
template <typename G, bool Vec>
void fill_table(const G *grid, int32_t *table, uint32_t count, int32_t mx, int32_t my, int32_t one,
                int32_t sub) {
  uint32_t k = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    const int32_t m_lanes[4] = {mx, my, mx, my};
    const int32x4_t m = vld1q_s32(m_lanes), vone = vdupq_n_s32(one), vsub = vdupq_n_s32(sub);
    for (; k + 16 <= count; k += 16) {
      int32x4_t g[4];
      load16(grid + k, g);
      for (int i = 0; i < 4; ++i) {
        const int32x4_t v = vsubq_s32(vmulq_s32(vaddq_s32(g[i], vone), m), vsub);
        neon::st_s32(table + k + 4 * i, vshrq_n_s32(v, 1));
      }
    }
  }
#endif
  for (; k < count; ++k) {
    const int32_t m = (k & 1) ? my : mx;
    store_at<int32_t>(table, k, asr(wsub(wmul(wadd(int32_t(load_at<G>(grid, k)), one), m), sub), 1));
  }
}

// Builds the table at work_addr and stores its address in slot 1 (before the
// grid's type is looked at). The caller has checked that the grid is 8 or 16
// bits wide and that the table's byte size fits in 32 bits.
template <bool Vec>
void lurnn_gridsample_grid_to_coord(const _NN_GRIDSAMPLE_PARM *p) {
  const uint32_t count = uint32_t(p->grid_dim[0]) * p->grid_dim[1] * p->grid_dim[2] * p->grid_dim[3];
  uint64_t cursor = p->work_addr;
  int32_t *table = static_cast<int32_t *>(lurnn_getbuffrom(&cursor, count * 4u));
  const int32_t one = wshl(1, p->grid_fmt.frac_bits);
  gs_tmp_addr[1] = reinterpret_cast<uint64_t>(table);

  const bool align = p->align_corners != 0;
  const int32_t w = p->in_dim[NN_DIM_W], h = p->in_dim[NN_DIM_H];
  const int32_t mx = align ? w - 1 : w, my = align ? h - 1 : h, sub = align ? 0 : one;
  const uint8_t *g = bytes_at(p->grid_addr);
  switch (lurnn_get_fmt_type(&p->grid_fmt)) {
    case NN_ELEM_INT8: fill_table<int8_t, Vec>(reinterpret_cast<const int8_t *>(g), table, count, mx, my, one, sub); break;
    case NN_ELEM_UINT8: fill_table<uint8_t, Vec>(g, table, count, mx, my, one, sub); break;
    case NN_ELEM_INT16: fill_table<int16_t, Vec>(reinterpret_cast<const int16_t *>(g), table, count, mx, my, one, sub); break;
    case NN_ELEM_UINT16: fill_table<uint16_t, Vec>(reinterpret_cast<const uint16_t *>(g), table, count, mx, my, one, sub); break;
    default: break;
  }
}

// --- Advanced SIMD lanes of the samplers ------------------------------------

#if defined(__ARM_NEON)
// Eight elements, each read on its own at plane[k[j]] into lane j.
template <size_t... J>
inline uint8x8_t lanes(const uint8_t *p, const int32_t *k, std::index_sequence<J...>) {
  uint8x8_t v = vdup_n_u8(0);
  ((v = vld1_lane_u8(p + k[J], v, J)), ...);
  return v;
}
template <size_t... J>
inline uint16x8_t lanes(const uint16_t *p, const int32_t *k, std::index_sequence<J...>) {
  uint16x8_t v = vdupq_n_u16(0);
  ((v = vsetq_lane_u16(load_at<uint16_t>(p, size_t(k[J])), v, J)), ...);
  return v;
}
constexpr std::make_index_sequence<8> kEight{};

// Eight gathered elements widened to 16 bits by their own type.
inline uint16x8_t gather16(const int8_t *p, const int32_t *k) {
  return vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(lanes(reinterpret_cast<const uint8_t *>(p), k, kEight))));
}
inline uint16x8_t gather16(const uint8_t *p, const int32_t *k) { return vmovl_u8(lanes(p, k, kEight)); }
inline uint16x8_t gather16(const int16_t *p, const int32_t *k) {
  return lanes(reinterpret_cast<const uint16_t *>(p), k, kEight);
}
inline uint16x8_t gather16(const uint16_t *p, const int32_t *k) { return lanes(p, k, kEight); }

// Eight 32-bit lanes.
struct V8 {
  int32x4_t lo, hi;
};

// Sixteen-bit lanes widened on to 32 bits, by the element type's sign.
template <typename T>
inline V8 widen32(uint16x8_t v) {
  if (std::is_signed<T>::value) {
    const int16x8_t s = vreinterpretq_s16_u16(v);
    return {vmovl_s16(vget_low_s16(s)), vmovl_high_s16(s)};
  }
  return {vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(v))), vreinterpretq_s32_u32(vmovl_high_u16(v))};
}

// Neighbouring elements k[j] and k[j] + 1 of eight points, read together
// (one 2-byte or 4-byte load each) and split into the first and second of
// each pair, widened to 16 bits by type. Lanes are little-endian.
struct Pairs {
  uint16x8_t first, second;
};
template <size_t... J>
inline uint16x8_t pair_lanes(const uint8_t *p, const int32_t *k, std::index_sequence<J...>) {
  uint16x8_t v = vdupq_n_u16(0);
  ((v = vsetq_lane_u16(load_raw<uint16_t>(p + k[J]), v, J)), ...);
  return v;
}
template <size_t... J>
inline uint32x4_t pair_lanes(const uint16_t *p, const int32_t *k, std::index_sequence<J...>) {
  uint32x4_t v = vdupq_n_u32(0);
  ((v = vsetq_lane_u32(load_raw<uint32_t>(p + k[J]), v, J)), ...);
  return v;
}
constexpr std::make_index_sequence<4> kFour{};

inline Pairs gather_pairs(const int8_t *p, const int32_t *k) {
  const uint16x8_t v = pair_lanes(reinterpret_cast<const uint8_t *>(p), k, kEight);
  return {vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(vmovn_u16(v)))),
          vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(vshrn_n_u16(v, 8))))};
}
inline Pairs gather_pairs(const uint8_t *p, const int32_t *k) {
  const uint16x8_t v = pair_lanes(p, k, kEight);
  return {vandq_u16(v, vdupq_n_u16(0xFF)), vshrq_n_u16(v, 8)};
}
inline Pairs gather_pairs(const uint16_t *p, const int32_t *k) {
  const uint16x8_t a = vreinterpretq_u16_u32(pair_lanes(p, k, kFour));
  const uint16x8_t b = vreinterpretq_u16_u32(pair_lanes(p, k + 4, kFour));
  return {vuzp1q_u16(a, b), vuzp2q_u16(a, b)};
}
inline Pairs gather_pairs(const int16_t *p, const int32_t *k) {
  return gather_pairs(reinterpret_cast<const uint16_t *>(p), k);
}

// The low 16 bits of eight 32-bit results.
inline uint16x8_t low16(int32x4_t lo, int32x4_t hi) {
  return vreinterpretq_u16_s16(vmovn_high_s32(vmovn_s32(lo), hi));
}

// Eight output elements in one store: 16 bytes, or the low bytes in 8.
template <typename Out>
inline void store8(Out *dst, uint16x8_t v) {
  if (sizeof(Out) == 1) {
    vst1_u8(reinterpret_cast<uint8_t *>(dst), vmovn_u16(v));
  } else {
    neon::st_u16(dst, v);
  }
}
#endif

// --- Samplers -------------------------------------------------------------

// What both samplers share: the element types, the plane, f, and the tests
// and clamps of a position against the plane.
template <typename TIn, typename TOut>
struct PlaneSampler {
  using In = TIn;
  using Out = TOut;
  int32_t w, h;
  int f;

  explicit PlaneSampler(const _NN_GRIDSAMPLE_PARM &p)
      : w(p.in_dim[NN_DIM_W]), h(p.in_dim[NN_DIM_H]), f(p.grid_fmt.frac_bits) {}

  // The vector gathers read clamped positions and mask the outside ones,
  // which needs at least one element in the plane.
  bool vector_ok() const { return w > 0 && h > 0; }

  // 0 <= x < W and 0 <= y < H: unsigned compares test both bounds at once.
  bool inside(int32_t x, int32_t y) const { return uint32_t(x) < uint32_t(w) && uint32_t(y) < uint32_t(h); }
  int32_t index(int32_t x, int32_t y) const { return wadd(wmul(y, w), x); }

#if defined(__ARM_NEON)
  uint32x4_t inside4(int32x4_t x, int32x4_t y) const {
    return vandq_u32(vcltq_u32(vreinterpretq_u32_s32(x), vdupq_n_u32(uint32_t(w))),
                     vcltq_u32(vreinterpretq_u32_s32(y), vdupq_n_u32(uint32_t(h))));
  }
  // y * W + x of the position clamped onto the plane (upper bound first).
  int32x4_t clamped_index4(int32x4_t x, int32x4_t y) const {
    const int32x4_t zero = vdupq_n_s32(0);
    const int32x4_t xc = vmaxq_s32(vminq_s32(x, vdupq_n_s32(w - 1)), zero);
    const int32x4_t yc = vmaxq_s32(vminq_s32(y, vdupq_n_s32(h - 1)), zero);
    return vmlaq_s32(xc, yc, vdupq_n_s32(w));
  }
#endif
};

// --- Bilinear samplers ----------------------------------------------------

// The four corners TL (x0, y0), TR (x1, y0), BL (x0, y1), BR (x1, y1) are
// interpolated along x, then along y with f more fractional bits, and the
// result is shifted by s = in.frac + f - out.frac. Zeros padding tests each
// corner against the plane (an outside corner counts 0 and is not read);
// border padding clamps each corner coordinate onto the plane.
template <uint32_t Pad, typename TIn, typename TOut>
struct Bilinear : PlaneSampler<TIn, TOut> {
  using Base = PlaneSampler<TIn, TOut>;
  using typename Base::In;
  using typename Base::Out;
  using Base::f, Base::h, Base::w, Base::index, Base::inside;
  int32_t mask;
  int s;

  explicit Bilinear(const _NN_GRIDSAMPLE_PARM &p)
      : Base(p), mask(wsub(wshl(1, f), 1)), s(int(p.in_fmt.frac_bits) + f - int(p.out_fmt.frac_bits)) {}

  struct Point {
    int32_t fx, fy;
    int32_t k_tl, k_tr, k_bl, k_br;
    bool in_tl, in_tr, in_bl, in_br;
  };

  Point point(int32_t x, int32_t y) const {
    int32_t x0 = asr(x, f), y0 = asr(y, f), x1 = wadd(x0, 1), y1 = wadd(y0, 1);
    Point q;
    q.fx = x & mask, q.fy = y & mask;
    if (Pad == kBorder) {
      x0 = clamp_to(x0, w - 1), x1 = clamp_to(x1, w - 1), y0 = clamp_to(y0, h - 1), y1 = clamp_to(y1, h - 1);
      q.in_tl = q.in_tr = q.in_bl = q.in_br = true;
    } else {
      q.in_tl = inside(x0, y0), q.in_tr = inside(x1, y0), q.in_bl = inside(x0, y1), q.in_br = inside(x1, y1);
    }
    q.k_tl = index(x0, y0), q.k_tr = index(x1, y0), q.k_bl = index(x0, y1), q.k_br = index(x1, y1);
    return q;
  }

  int32_t channel(const In *plane, const Point &q) const {
    const auto at = [plane](bool in, int32_t k) { return in ? int32_t(load_at<In>(plane, size_t(k))) : 0; };
    const int32_t tl = at(q.in_tl, q.k_tl), tr = at(q.in_tr, q.k_tr), bl = at(q.in_bl, q.k_bl), br = at(q.in_br, q.k_br);
    const int32_t top = wadd(tl, asr(wmul(wsub(tr, tl), q.fx), f));
    const int32_t bottom = wadd(bl, asr(wmul(wsub(br, bl), q.fx), f));
    const int32_t acc = wadd(wshl(top, f), wmul(wsub(bottom, top), q.fy));
    return s > 0 ? asr(acc, s) : wshl(acc, -s);
  }

#if defined(__ARM_NEON)
  struct Point8 {
    int32x4_t fx[2], fy[2];
    int32_t k[4][8];      // corner indices, clamped onto the plane
    uint32x4_t in[4][2];  // zeros padding: all ones where the corner is inside
    // Every corner of the eight points inside: TR and BR follow TL and BL,
    // so each pair is read at once and nothing is masked or clamped.
    bool inner;
  };

  Point8 point8(const int32x4_t x[2], const int32x4_t y[2]) const {
    Point8 q;
    const int32x4_t nf = vdupq_n_s32(-f), vmask = vdupq_n_s32(mask), one = vdupq_n_s32(1);
    const uint32x4_t wm1 = vdupq_n_u32(uint32_t(w - 1)), hm1 = vdupq_n_u32(uint32_t(h - 1));
    uint32x4_t inner = vdupq_n_u32(~0u);
    for (int half = 0; half < 2; ++half) {
      const int32x4_t x0 = vshlq_s32(x[half], nf), y0 = vshlq_s32(y[half], nf);
      const int32x4_t xs[2] = {x0, vaddq_s32(x0, one)}, ys[2] = {y0, vaddq_s32(y0, one)};
      q.fx[half] = vandq_s32(x[half], vmask), q.fy[half] = vandq_s32(y[half], vmask);
      // 0 <= x0 <= W - 2 and 0 <= y0 <= H - 2.
      inner = vandq_u32(inner, vandq_u32(vcltq_u32(vreinterpretq_u32_s32(x0), wm1),
                                         vcltq_u32(vreinterpretq_u32_s32(y0), hm1)));
      for (int i = 0; i < 4; ++i) {
        const int32x4_t cx = xs[i & 1], cy = ys[i >> 1];
        vst1q_s32(q.k[i] + 4 * half, this->clamped_index4(cx, cy));
        q.in[i][half] = this->inside4(cx, cy);
      }
    }
#if defined(__ARM_BIG_ENDIAN)
    q.inner = false;  // the pair loads split little-endian lanes
#else
    q.inner = vminvq_u32(inner) != 0;
#endif
    return q;
  }

  int32x4_t blend4(int32x4_t tl, int32x4_t tr, int32x4_t bl, int32x4_t br, int32x4_t fx, int32x4_t fy) const {
    const int32x4_t nf = vdupq_n_s32(-f);
    const int32x4_t top = vaddq_s32(tl, vshlq_s32(vmulq_s32(vsubq_s32(tr, tl), fx), nf));
    const int32x4_t bottom = vaddq_s32(bl, vshlq_s32(vmulq_s32(vsubq_s32(br, bl), fx), nf));
    const int32x4_t acc = vaddq_s32(vshlq_s32(top, vdupq_n_s32(f)), vmulq_s32(vsubq_s32(bottom, top), fy));
    // A negative count shifts right arithmetically: one instruction serves
    // both signs of s.
    return s != 0 ? vshlq_s32(acc, vdupq_n_s32(-s)) : acc;
  }

  static V8 masked(V8 v, const uint32x4_t in[2]) {
    return {vandq_s32(v.lo, vreinterpretq_s32_u32(in[0])), vandq_s32(v.hi, vreinterpretq_s32_u32(in[1]))};
  }

  void channel8(const In *plane, const Point8 &q, Out *dst) const {
    V8 tl, tr, bl, br;
    if (q.inner) {
      const Pairs top = gather_pairs(plane, q.k[0]), bottom = gather_pairs(plane, q.k[2]);
      tl = widen32<In>(top.first), tr = widen32<In>(top.second);
      bl = widen32<In>(bottom.first), br = widen32<In>(bottom.second);
    } else {
      tl = widen32<In>(gather16(plane, q.k[0])), tr = widen32<In>(gather16(plane, q.k[1]));
      bl = widen32<In>(gather16(plane, q.k[2])), br = widen32<In>(gather16(plane, q.k[3]));
      if (Pad == kZeros) tl = masked(tl, q.in[0]), tr = masked(tr, q.in[1]), bl = masked(bl, q.in[2]), br = masked(br, q.in[3]);
    }
    const int32x4_t lo = blend4(tl.lo, tr.lo, bl.lo, br.lo, q.fx[0], q.fy[0]);
    const int32x4_t hi = blend4(tl.hi, tr.hi, bl.hi, br.hi, q.fx[1], q.fy[1]);
    store8(dst, low16(lo, hi));
  }
#endif
};

// --- Nearest samplers -----------------------------------------------------

// Each coordinate is rounded to a pixel index: ties (fraction exactly one
// half) go to the even neighbour when positive and down when negative; every
// other value goes to the nearest index. Zeros padding gives 0 for a point
// outside the plane; border padding clamps the rounded indices onto it. The
// raw element moves unchanged apart from its width.
template <uint32_t Pad, typename TIn, typename TOut>
struct Nearest : PlaneSampler<TIn, TOut> {
  using Base = PlaneSampler<TIn, TOut>;
  using typename Base::In;
  using typename Base::Out;
  using Base::f, Base::h, Base::w, Base::index, Base::inside;
  // f as the format gives it decides whether coordinates are taken as they
  // are (f = 0); every shift and power of two uses f modulo 32.
  int fm;
  uint32_t m, half, tie;

  explicit Nearest(const _NN_GRIDSAMPLE_PARM &p)
      : Base(p), fm(f & 31), m((uint32_t(1) << fm) - 1u), half(uint32_t(1) << ((f - 1) & 31)), tie(m & half) {}

  int32_t round(int32_t v) const {
    if (f == 0) return v;
    if ((uint32_t(v) & m) == tie) {
      const int32_t r = asr(v, fm);
      return r % 2 == 1 ? wadd(r, 1) : r;  // positive odd floors move up to even
    }
    return asr(wadd(v, int32_t(half)), fm);
  }

  struct Point {
    int32_t k;
    bool in;
  };

  Point point(int32_t x, int32_t y) const {
    int32_t ix = round(x), iy = round(y);
    Point q;
    if (Pad == kBorder) {
      ix = clamp_to(ix, w - 1), iy = clamp_to(iy, h - 1);
      q.in = true;
    } else {
      q.in = inside(ix, iy);
    }
    q.k = index(ix, iy);
    return q;
  }

  int32_t channel(const In *plane, const Point &q) const { return q.in ? int32_t(load_at<In>(plane, size_t(q.k))) : 0; }

#if defined(__ARM_NEON)
  struct Point8 {
    int32_t k[8];   // indices, clamped onto the plane
    uint16x8_t in;  // zeros padding: all ones where the point is inside
  };

  int32x4_t round4(int32x4_t v) const {
    if (f == 0) return v;
    const int32x4_t nfm = vdupq_n_s32(-fm);
    const uint32x4_t is_tie = vceqq_u32(vandq_u32(vreinterpretq_u32_s32(v), vdupq_n_u32(m)), vdupq_n_u32(tie));
    const int32x4_t floor = vshlq_s32(v, nfm);
    // Positive odd floors: subtracting the all-ones mask adds one.
    const uint32x4_t odd_pos = vandq_u32(vcgtq_s32(floor, vdupq_n_s32(0)), vtstq_s32(floor, vdupq_n_s32(1)));
    const int32x4_t tied = vsubq_s32(floor, vreinterpretq_s32_u32(odd_pos));
    const int32x4_t nearest = vshlq_s32(vaddq_s32(v, vdupq_n_s32(int32_t(half))), nfm);
    return vbslq_s32(is_tie, tied, nearest);
  }

  Point8 point8(const int32x4_t x[2], const int32x4_t y[2]) const {
    Point8 q;
    uint32x4_t in[2];
    for (int i = 0; i < 2; ++i) {
      const int32x4_t ix = round4(x[i]), iy = round4(y[i]);
      in[i] = this->inside4(ix, iy);
      vst1q_s32(q.k + 4 * i, this->clamped_index4(ix, iy));
    }
    q.in = vmovn_high_u32(vmovn_u32(in[0]), in[1]);
    return q;
  }

  void channel8(const In *plane, const Point8 &q, Out *dst) const {
    uint16x8_t v = gather16(plane, q.k);
    if (Pad == kZeros) v = vandq_u16(v, q.in);
    store8(dst, v);
  }
#endif
};

// --- Kernel frame ---------------------------------------------------------

// Batch by batch: the table part of the batch (slot 1 read afresh), then the
// points in groups of eight (one point step, then every channel) and the
// remaining points one at a time. Point p of channel c in batch n is written
// at out_addr + n * out_batch_stride + c * out_ch_stride + p * size; planes
// are dense. The caller has checked that no offset below leaves 32 bits.
template <class S, bool Vec>
int sample_planes(const _NN_GRIDSAMPLE_PARM *p) {
  using In = typename S::In;
  using Out = typename S::Out;
  const uint32_t batches = p->out_dim[NN_DIM_N];
  if (batches == 0) return 0;
  const uint32_t points = uint32_t(p->out_dim[NN_DIM_W]) * p->out_dim[NN_DIM_H];
  const uint32_t channels = p->out_dim[NN_DIM_C];
  const S s(*p);
#if defined(__ARM_NEON)
  const uint32_t grouped = Vec && s.vector_ok() ? points & ~7u : 0;
#endif
  // Record fields in locals: 8-bit stores may alias the record.
  const uint64_t in_ch = p->in_ch_stride, out_ch = p->out_ch_stride;
  const uint64_t in_batch = p->in_batch_stride, out_batch = p->out_batch_stride;
  const uint8_t *const in_base = bytes_at(p->in_addr);
  uint8_t *const out_base = reinterpret_cast<uint8_t *>(p->out_addr);
  for (uint32_t n = 0; n < batches; ++n) {
    const int32_t *xy = reinterpret_cast<const int32_t *>(gs_tmp_addr[1]) + uint64_t(n) * 2u * points;
    const uint8_t *in = in_base + n * in_batch;
    uint8_t *out = out_base + n * out_batch;
    auto plane = [=](uint32_t c) { return reinterpret_cast<const In *>(in + c * in_ch); };
    auto dst = [=](uint32_t c) { return reinterpret_cast<Out *>(out + c * out_ch); };
    uint32_t i = 0;
#if defined(__ARM_NEON)
    for (; i < grouped; i += 8) {
      const int32x4x2_t a = neon::ld2_s32(xy + 2 * i), b = neon::ld2_s32(xy + 2 * i + 8);
      const int32x4_t x[2] = {a.val[0], b.val[0]}, y[2] = {a.val[1], b.val[1]};
      const typename S::Point8 q = s.point8(x, y);
      for (uint32_t c = 0; c < channels; ++c) s.channel8(plane(c), q, dst(c) + i);
    }
#endif
    for (; i < points; ++i) {
      const typename S::Point q = s.point(load_at<int32_t>(xy, 2 * i), load_at<int32_t>(xy, 2 * i + 1));
      for (uint32_t c = 0; c < channels; ++c) store_at<Out>(dst(c), i, static_cast<Out>(s.channel(plane(c), q)));
    }
  }
  return 0;
}

template <uint32_t Mode, uint32_t Pad, typename In, typename Out, bool Vec>
int sample(const _NN_GRIDSAMPLE_PARM *p) {
  if constexpr (Mode == kBilinear) return sample_planes<Bilinear<Pad, In, Out>, Vec>(p);
  else return sample_planes<Nearest<Pad, In, Out>, Vec>(p);
}

// --- The sixty kernels ----------------------------------------------------

// The fifteen type pairs that have kernels of their own. uint8 to uint16
// stores the bits of uint8 to int16 and uses those kernels.
#define LURNN_GS_PAIRS(X)                                                                      \
  X(int8, int8_t, int8, int8_t) X(uint8, uint8_t, int8, int8_t) X(int16, int16_t, int8, int8_t)  \
  X(uint16, uint16_t, int8, int8_t) X(int8, int8_t, uint8, uint8_t)                              \
  X(uint8, uint8_t, uint8, uint8_t) X(int16, int16_t, uint8, uint8_t)                            \
  X(uint16, uint16_t, uint8, uint8_t) X(int8, int8_t, int16, int16_t)                            \
  X(uint8, uint8_t, int16, int16_t) X(int16, int16_t, int16, int16_t)                            \
  X(uint16, uint16_t, int16, int16_t) X(int8, int8_t, uint16, uint16_t)                          \
  X(int16, int16_t, uint16, uint16_t) X(uint16, uint16_t, uint16, uint16_t)

#define LURNN_GS_KERNELS(tin, In, tout, Out)                                                       \
  template <bool Vec>                                                                              \
  constexpr GsKernel lurnn_gridsample_bilinear_zeros_##tin##to##tout = &sample<kBilinear, kZeros, In, Out, Vec>; \
  template <bool Vec>                                                                              \
  constexpr GsKernel lurnn_gridsample_nearest_zeros_##tin##to##tout = &sample<kNearest, kZeros, In, Out, Vec>;   \
  template <bool Vec>                                                                              \
  constexpr GsKernel lurnn_gridsample_bilinear_border_##tin##to##tout = &sample<kBilinear, kBorder, In, Out, Vec>; \
  template <bool Vec>                                                                              \
  constexpr GsKernel lurnn_gridsample_nearest_border_##tin##to##tout = &sample<kNearest, kBorder, In, Out, Vec>;
LURNN_GS_PAIRS(LURNN_GS_KERNELS)
#undef LURNN_GS_KERNELS
#undef LURNN_GS_PAIRS

// Kernels by [input type][output type][mode][padding].
#define LURNN_GS_ROW(tin, tout)                                                                   \
  {{lurnn_gridsample_bilinear_zeros_##tin##to##tout<Vec>, lurnn_gridsample_bilinear_border_##tin##to##tout<Vec>}, \
   {lurnn_gridsample_nearest_zeros_##tin##to##tout<Vec>, lurnn_gridsample_nearest_border_##tin##to##tout<Vec>}}
template <bool Vec>
constexpr GsKernel kKernels[4][4][2][2] = {
    {LURNN_GS_ROW(int8, int8), LURNN_GS_ROW(int8, uint8), LURNN_GS_ROW(int8, int16), LURNN_GS_ROW(int8, uint16)},
    {LURNN_GS_ROW(uint8, int8), LURNN_GS_ROW(uint8, uint8), LURNN_GS_ROW(uint8, int16),
     LURNN_GS_ROW(uint8, int16)},  // uint8 to uint16: the uint8 to int16 bits
    {LURNN_GS_ROW(int16, int8), LURNN_GS_ROW(int16, uint8), LURNN_GS_ROW(int16, int16), LURNN_GS_ROW(int16, uint16)},
    {LURNN_GS_ROW(uint16, int8), LURNN_GS_ROW(uint16, uint8), LURNN_GS_ROW(uint16, int16),
     LURNN_GS_ROW(uint16, uint16)},
};
#undef LURNN_GS_ROW

// --- HWNC slice path ------------------------------------------------------

// The record read in the HWNC layout.
struct Hwnc {
  uint32_t c, n, w_img, h_img, w_out, h_out;
  uint32_t slices, slice;
};

Hwnc hwnc_shape(const _NN_GRIDSAMPLE_PARM &p) {
  return {p.in_dim[0], p.in_dim[1], p.in_dim[2], p.in_dim[3], p.out_dim[NN_DIM_W], p.out_dim[NN_DIM_H],
          p.slice_num, p.slice_idx};
}

bool hwnc_layout(const _NN_GRIDSAMPLE_PARM &p) {
  return p.in_dim[NN_DIM_H] == p.out_dim[NN_DIM_N] && p.in_dim[NN_DIM_W] == p.out_dim[NN_DIM_C] &&
         p.out_dim[NN_DIM_H] == p.grid_dim[3] && p.out_dim[NN_DIM_N] == p.grid_dim[2] &&
         p.out_dim[NN_DIM_W] == p.grid_dim[1];
}

// Sixteen-bit lanes that wrap: every difference, product, sum and shift
// keeps the low 16 bits.
inline int16_t w16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
// Left by s when s >= 0, else arithmetically right by -s; s in -16 .. 16,
// where 16 either way leaves 0 or the sign.
inline int16_t shift16(int16_t v, int s) {
  if (s >= 16) return 0;
  if (s >= 0) return w16(int32_t(uint32_t(int32_t(v)) << s));
  return int16_t(v >> (s <= -16 ? 15 : -s));
}

inline int16_t hwnc_blend(int16_t tl, int16_t tr, int16_t bl, int16_t br, int16_t fx, int16_t fy, int f,
                          int s) {
  const int16_t top = w16(tl + (w16(w16(tr - tl) * fx) >> f));
  const int16_t bottom = w16(bl + (w16(w16(br - bl) * fx) >> f));
  return w16(top + shift16(w16(w16(bottom - top) * fy), s));
}

#if defined(__ARM_NEON)
inline int16x8_t load8x16(const int8_t *p) { return vmovl_s8(vld1_s8(p)); }
inline int16x8_t load8x16(const uint8_t *p) { return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p))); }
#endif

// One call's slice: for every batch, output row and slice column, the four
// pixels around (gx * (W_img - 1), gy * (H_img - 1)) >> f, blended channel by
// channel. The caller has checked 8-bit input, 1 <= W_img, H_img <= 256,
// f in 0 .. 15, the slice index and every grid byte, so x1 and y1 reach the
// image's edge only where fx or fy is 0: there the corner has no weight and
// the edge pixel stands in for it.
template <typename In, typename Out, bool Vec>
void hwnc_slice(const _NN_GRIDSAMPLE_PARM &p, const Hwnc &g) {
  const int f = p.grid_fmt.frac_bits;
  const uint32_t mask = (1u << f) - 1u;
  int s = int(p.out_fmt.frac_bits) - int(p.in_fmt.frac_bits) - f;
  s = s > 16 ? 16 : (s < -16 ? -16 : s);
  const uint32_t a = uint8_t(g.w_img - 1), b = uint8_t(g.h_img - 1);
  const uint64_t row = uint64_t(g.slices) * g.w_out;  // elements of a full output row
  const uint64_t col0 = uint64_t(g.slice) * g.w_out;
  const uint64_t plane = row * g.h_out;
  const uint64_t pixel = uint64_t(g.n) * g.c;  // elements from one pixel to the next
  const In *in = reinterpret_cast<const In *>(p.in_addr);
  const uint8_t *grid = bytes_at(p.grid_addr);
  Out *out = reinterpret_cast<Out *>(p.out_addr);
  for (uint32_t n = 0; n < g.n; ++n) {
    for (uint32_t h = 0; h < g.h_out; ++h) {
      const uint8_t *gp = grid + ((uint64_t(h) * g.n + n) * row + col0) * 2;
      Out *orow = out + uint64_t(n) * g.c * plane + uint64_t(h) * row + col0;
      for (uint32_t w = 0; w < g.w_out; ++w) {
        const uint32_t X = uint16_t(gp[2 * w] * a), Y = uint16_t(gp[2 * w + 1] * b);
        const uint32_t x0 = X >> f, y0 = Y >> f;
        const uint32_t x1 = x0 + 1 < g.w_img ? x0 + 1 : x0, y1 = y0 + 1 < g.h_img ? y0 + 1 : y0;
        const int16_t fx = int16_t(X & mask), fy = int16_t(Y & mask);
        auto at = [&](uint32_t y, uint32_t x) { return in + (uint64_t(y) * g.w_img + x) * pixel + uint64_t(n) * g.c; };
        const In *tl = at(y0, x0), *tr = at(y0, x1), *bl = at(y1, x0), *br = at(y1, x1);
        Out *o = orow + w;
        uint32_t c = 0;
#if defined(__ARM_NEON)
        if (Vec) {
          const int16x8_t vfx = vdupq_n_s16(fx), vfy = vdupq_n_s16(fy);
          const int16x8_t nf = vdupq_n_s16(int16_t(-f)), vs = vdupq_n_s16(int16_t(s));
          for (; c + 8 <= g.c; c += 8) {
            const int16x8_t TL = load8x16(tl + c), TR = load8x16(tr + c);
            const int16x8_t BL = load8x16(bl + c), BR = load8x16(br + c);
            const int16x8_t top = vaddq_s16(TL, vshlq_s16(vmulq_s16(vsubq_s16(TR, TL), vfx), nf));
            const int16x8_t bottom = vaddq_s16(BL, vshlq_s16(vmulq_s16(vsubq_s16(BR, BL), vfx), nf));
            // The count's sign picks the direction; 16 either way gives what
            // shift16 gives.
            const int16x8_t r = vaddq_s16(top, vshlq_s16(vmulq_s16(vsubq_s16(bottom, top), vfy), vs));
            int16_t lanes16[8];
            vst1q_s16(lanes16, r);
            for (int j = 0; j < 8; ++j) store_at<Out>(o, uint64_t(c + j) * plane, static_cast<Out>(lanes16[j]));
          }
        }
#endif
        for (; c < g.c; ++c)
          store_at<Out>(o, uint64_t(c) * plane, static_cast<Out>(hwnc_blend(tl[c], tr[c], bl[c], br[c], fx, fy, f, s)));
      }
    }
  }
}

// Refuses what the slice path cannot sample soundly; 0 when it can.
int hwnc_refusal(const _NN_GRIDSAMPLE_PARM &p, const Hwnc &g, int32_t t_in) {
  const int f = p.grid_fmt.frac_bits;
  // 16-bit input is not sampled; the 8-bit factors W_img - 1 and H_img - 1
  // and the 16-bit fractions bound the image and f.
  if (t_in == NN_ELEM_INT16 || t_in == NN_ELEM_UINT16) return NN_ERR_UNSUPPORTED;
  if (g.w_img > 256 || g.h_img > 256) return NN_ERR_UNSUPPORTED;
  if (f < 0 || f > 15) return NN_ERR_UNSUPPORTED;
  // Outside the slice, the image or the grid otherwise.
  if (g.slice >= g.slices) return NN_ERR_INDEX;
  if (g.w_img == 0 || g.h_img == 0) return NN_ERR_INDEX;
  // A byte above 2^f sends a corner past the image's last pixel (where the
  // dim has more than one; a single pixel's factor is 0). f >= 8 holds every
  // byte.
  if (f < 8) {
    const uint32_t top = 1u << f;
    const uint64_t row = uint64_t(g.slices) * g.w_out, col0 = uint64_t(g.slice) * g.w_out;
    const uint8_t *grid = bytes_at(p.grid_addr);
    for (uint32_t h = 0; h < g.h_out; ++h)
      for (uint32_t n = 0; n < g.n; ++n) {
        const uint8_t *gp = grid + ((uint64_t(h) * g.n + n) * row + col0) * 2;
        for (uint32_t w = 0; w < g.w_out; ++w)
          if ((g.w_img > 1 && gp[2 * w] > top) || (g.h_img > 1 && gp[2 * w + 1] > top)) return NN_ERR_INDEX;
      }
  }
  return 0;
}

template <bool Vec>
int hwnc_path(const _NN_GRIDSAMPLE_PARM &p, int32_t t_in, int32_t t_out) {
  const Hwnc g = hwnc_shape(p);
  if (g.n == 0 || g.h_out == 0 || g.w_out == 0 || g.c == 0) return NN_OK;
  const int refused = hwnc_refusal(p, g, t_in);
  if (refused) return refused;
  const bool s8 = t_in == NN_ELEM_INT8;
  switch (t_out) {
    case NN_ELEM_INT8: s8 ? hwnc_slice<int8_t, int8_t, Vec>(p, g) : hwnc_slice<uint8_t, int8_t, Vec>(p, g); break;
    case NN_ELEM_UINT8: s8 ? hwnc_slice<int8_t, uint8_t, Vec>(p, g) : hwnc_slice<uint8_t, uint8_t, Vec>(p, g); break;
    case NN_ELEM_INT16: s8 ? hwnc_slice<int8_t, int16_t, Vec>(p, g) : hwnc_slice<uint8_t, int16_t, Vec>(p, g); break;
    default: s8 ? hwnc_slice<int8_t, uint16_t, Vec>(p, g) : hwnc_slice<uint8_t, uint16_t, Vec>(p, g); break;
  }
  return NN_OK;
}

// --- Order routine --------------------------------------------------------

bool standard_layout(const _NN_GRIDSAMPLE_PARM &p) {
  return p.in_dim[NN_DIM_N] == p.out_dim[NN_DIM_N] && p.out_dim[NN_DIM_N] == p.grid_dim[3] &&
         p.in_dim[NN_DIM_C] == p.out_dim[NN_DIM_C] && p.out_dim[NN_DIM_H] == p.grid_dim[2] &&
         p.out_dim[NN_DIM_W] == p.grid_dim[1] && p.grid_dim[0] == 2;
}

// (count - 1) * stride, the span up to the last plane or batch, within 32 bits.
bool span_fits(uint32_t count, uint32_t stride) {
  return count == 0 || uint64_t(count - 1) * stride < (uint64_t(1) << 32);
}

// Before the table: what would make the table or the kernel leave the
// tensors. The table holds 8 bytes per point (its 32-bit size, and the 2P
// values per batch the kernel reads); the in-plane index is a signed 32-bit
// value; plane and batch offsets must not alias modulo 2^32.
int standard_refusal(const _NN_GRIDSAMPLE_PARM &p) {
  if (!served_fmt(&p.grid_fmt)) return NN_ERR_UNSUPPORTED;
  const uint64_t points = uint64_t(p.out_dim[NN_DIM_W]) * p.out_dim[NN_DIM_H];
  if (8 * points * p.out_dim[NN_DIM_N] >= (uint64_t(1) << 32)) return NN_ERR_INDEX;
  if (uint64_t(p.in_dim[NN_DIM_W]) * p.in_dim[NN_DIM_H] > (uint64_t(1) << 31)) return NN_ERR_INDEX;
  const uint32_t n = p.out_dim[NN_DIM_N], c = p.out_dim[NN_DIM_C];
  if (!span_fits(n, p.in_batch_stride) || !span_fits(n, p.out_batch_stride) || !span_fits(c, p.in_ch_stride) ||
      !span_fits(c, p.out_ch_stride))
    return NN_ERR_INDEX;
  return 0;
}

// After the mode and padding checks: formats the sampler leaves undefined
// (the bilinear fractions are 16 bits wide with zeros padding, 31 with
// border; the final shift within 31 either way) and border padding on an
// empty plane, which has no edge to clamp to.
int sampler_refusal(const _NN_GRIDSAMPLE_PARM &p) {
  const int f = p.grid_fmt.frac_bits;
  if (p.mode == kBilinear) {
    const int s = int(p.in_fmt.frac_bits) + f - int(p.out_fmt.frac_bits);
    const int f_max = p.padding_mode == kZeros ? 16 : 31;
    if (f < 0 || f > f_max || s < -31 || s > 31) return NN_ERR_UNSUPPORTED;
  }
  if (p.padding_mode == kBorder && (p.in_dim[NN_DIM_W] == 0 || p.in_dim[NN_DIM_H] == 0)) return NN_ERR_INDEX;
  return 0;
}

template <bool Vec>
int lurnn_gridsample_order(const _NN_GRIDSAMPLE_PARM *p, int32_t t_in, int32_t t_out) {
  if (hwnc_layout(*p)) return hwnc_path<Vec>(*p, t_in, t_out);
  if (!standard_layout(*p)) {
    std::printf("\033[1;31mERR:%s() unsupported order: input %dx%dx%dx%d, output %dx%dx%dx%d, grid %dx%dx%dx%d\r\n\033[0m",
                "lurnn_gridsample_order", p->in_dim[NN_DIM_N], p->in_dim[NN_DIM_C], p->in_dim[NN_DIM_H],
                p->in_dim[NN_DIM_W], p->out_dim[NN_DIM_N], p->out_dim[NN_DIM_C], p->out_dim[NN_DIM_H],
                p->out_dim[NN_DIM_W], p->grid_dim[3], p->grid_dim[2], p->grid_dim[1], p->grid_dim[0]);
    return NN_ERR_UNSUPPORTED;
  }
  const int refused = standard_refusal(*p);
  if (refused) return refused;
  lurnn_gridsample_grid_to_coord<Vec>(p);
  if (p->mode > kNearest) {
    std::printf("\033[1;31mERR:%s() unsupported mode: %d\r\n\033[0m", "lurnn_gridsample_order", int32_t(p->mode));
    return NN_ERR_UNSUPPORTED;
  }
  if (p->padding_mode > kBorder) return NN_ERR_UNSUPPORTED;
  const int unsound = sampler_refusal(*p);
  if (unsound) return unsound;
  return kKernels<Vec>[t_in][t_out][p->mode][p->padding_mode](p);
}

template <bool Vec>
int lurnn_gridsample_out_type(const _NN_GRIDSAMPLE_PARM *p, int32_t t_in) {
  const int32_t t_out = lurnn_get_fmt_type(&p->out_fmt);
  if (!served_fmt(&p->out_fmt)) {
    std::printf("\033[1;31mERR:%s() unsupported output type %d\r\n\033[0m", "lurnn_gridsample_out_type", t_out);
    return NN_ERR_UNSUPPORTED;
  }
  return lurnn_gridsample_order<Vec>(p, t_in, t_out);
}

}  // namespace

template <bool Vec>
int gridsample_process(const _NN_GRIDSAMPLE_PARM *p) {
  const int32_t t_in = lurnn_get_fmt_type(&p->in_fmt);
  if (!served_fmt(&p->in_fmt)) {
    std::printf("\033[1;31mERR:%s() unsupported input type %d\r\n\033[0m", "lurnn_gridsample_process", t_in);
    return NN_ERR_UNSUPPORTED;
  }
  return lurnn_gridsample_out_type<Vec>(p, t_in);
}
template int gridsample_process<true>(const _NN_GRIDSAMPLE_PARM *);
template int gridsample_process<false>(const _NN_GRIDSAMPLE_PARM *);

GsKernel gridsample_kernel(int32_t t_in, int32_t t_out, uint32_t mode, uint32_t padding, bool vec) {
  if (!fixed_code(t_in) || !fixed_code(t_out) || mode > kNearest || padding > kBorder) return nullptr;
  return vec ? kKernels<true>[t_in][t_out][mode][padding] : kKernels<false>[t_in][t_out][mode][padding];
}

}  // namespace lurnn

extern "C" int lurnn_gridsample_process(const _NN_GRIDSAMPLE_PARM *parm) {
  return lurnn::gridsample_process<true>(parm);
}
