// ScatterElements: the output is a copy of the data in which, for every index
// element (n, c, h, w), the update at (n, c, h, w) replaces the output element
// at (n, c, h, w) with its coordinate along the axis replaced by the index
// value. Later index elements win; there is no reduction.
//
// Negative entries of a signed index tensor are normalised by the axis extent
// in the index type's own width (so int8 -1 on an extent of 300 gives 43) and
// written back into the index tensor by a call that succeeds: every check
// runs before the first write. The data copy is one contiguous block;
// index, updates and scattered writes follow their own byte strides.
#include <cstdio>
#include <type_traits>

#include "lurnn.h"
#include "scatter/common.h"

namespace lurnn {
namespace {

using Kernel = int (*)(const _NN_SCATTERELEMENT_PARM *);

// Dims of a W, H, C, N shape, outermost first.
struct Dims4 {
  uint32_t v[4];
};
inline Dims4 outer_first(const uint16_t *d) { return {{d[NN_DIM_N], d[NN_DIM_C], d[NN_DIM_H], d[NN_DIM_W]}}; }

// The normalised axis: a negative axis counts back from the rank of ind_dim,
// the sum taken as a signed byte.
int normalised_axis(const _NN_SCATTERELEMENT_PARM *p) {
  const uint16_t *d = p->ind_dim;
  const int rank = cal_dim(d[NN_DIM_N], d[NN_DIM_C], d[NN_DIM_H], d[NN_DIM_W]);
  return p->axis < 0 ? int8_t(p->axis + rank) : p->axis;
}

int axis_fails(int axis) {
  std::printf("Invalid scatterelement axis value: %d (must be 0~3)\n", axis);
  return NN_ERR_INDEX;
}

// An index of the kernel's type I after normalisation: v + extent for a
// negative v, formed in I's width (exact for int32, whose values cannot reach
// past the 16-bit extents). `rewrite` tells whether it is stored back.
template <typename I>
inline I normalise(I v, uint32_t extent, bool &rewrite) {
  rewrite = std::is_signed<I>::value && v < 0;
  if (!rewrite) return v;
  using UI = typename std::make_unsigned<I>::type;
  return I(UI(UI(v) + UI(extent)));
}

template <typename I>
inline bool in_range(I v, uint32_t extent) {
  return !(std::is_signed<I>::value && v < 0) && uint32_t(v) < extent;
}

// The range test of a normalised index, written on the index widened to 32
// bits: n = v, plus the bias when a signed v is negative; the index is valid
// when n < the limit (unsigned). For int32 bias and limit are the extent. For
// int8 and int16, normalised in their own width, the bias is the extent
// modulo 2^bits (so n stays within -2^(bits-1) .. 2^bits - 1) and the limit
// at most 2^(bits-1), at or above which the narrow sum reads negative.
template <typename I>
inline uint32_t index_bias(uint32_t extent) {
  return sizeof(I) < 4 ? extent & ((uint32_t(1) << (8 * sizeof(I))) - 1) : extent;
}
template <typename I>
inline uint32_t index_limit(uint32_t extent) {
  constexpr uint32_t half = uint32_t(1) << (8 * sizeof(I) - 1);
  return std::is_signed<I>::value && sizeof(I) < 4 && extent > half ? half : extent;
}

template <typename I>
inline bool valid_index(I v, uint32_t bias, uint32_t limit) {
  uint32_t n = uint32_t(v);  // sign- or zero-extended
  if (std::is_signed<I>::value && v < 0) n += bias;
  return n < limit;
}

// The element walk over the index shape: where each index element, its
// update and its output row start lie. The element loop runs along W, or
// along H when W is 1 (tensors of rank 3 and below), so that most elements
// cost only that loop. Row starts advance by the strides; the axis term of
// the output comes from the index value instead.
struct Walk {
  uint8_t *ind;
  const uint8_t *upd;
  uint8_t *out;
  uint32_t outer[2];  // the N and C extents
  uint32_t rows, run;
  uint64_t istep[3], ustep[3], ostep[3];  // N, C and row steps
  uint64_t i_in, u_in, o_in;              // steps along the run
};

template <typename U, typename I>
Walk walk_of(const _NN_SCATTERELEMENT_PARM *p, const Dims4 &id, int axis, uint32_t e) {
  const uint64_t ostep[4] = {p->out_batch_stride, p->out_ch_stride, p->out_line_stride, e};
  uint64_t orow[4];
  for (int k = 0; k < 4; ++k) orow[k] = k == axis ? 0 : ostep[k];
  const bool fold = id.v[3] == 1;
  Walk w;
  w.ind = reinterpret_cast<uint8_t *>(p->ind_addr);
  w.upd = reinterpret_cast<const uint8_t *>(p->upd_addr);
  w.out = reinterpret_cast<uint8_t *>(p->out_addr);
  w.outer[0] = id.v[0];
  w.outer[1] = id.v[1];
  w.rows = fold ? 1 : id.v[2];
  w.run = fold ? id.v[2] : id.v[3];
  const uint64_t istep[3] = {p->ind_batch_stride, p->ind_ch_stride, p->ind_line_stride};
  const uint64_t ustep[3] = {p->upd_batch_stride, p->upd_ch_stride, p->upd_line_stride};
  for (int k = 0; k < 3; ++k) {
    w.istep[k] = istep[k];
    w.ustep[k] = ustep[k];
    w.ostep[k] = orow[k];
  }
  w.i_in = fold ? istep[2] : sizeof(I);
  w.u_in = fold ? ustep[2] : sizeof(U);
  w.o_in = fold ? orow[2] : orow[3];
  return w;
}

// Calls f(index, update, output) at the start of every run in n, c, h order
// until f returns false; tells whether the walk ran to the end. The walk is
// copied into locals: the stores of the scatter go through byte pointers,
// which could otherwise alias it and force reloads.
template <typename F>
inline bool walk_runs(const Walk &walk, F f) {
  const Walk w = walk;
  for (uint32_t n = 0; n < w.outer[0]; ++n) {
    for (uint32_t c = 0; c < w.outer[1]; ++c) {
      for (uint32_t h = 0; h < w.rows; ++h) {
        uint8_t *ip = w.ind + n * w.istep[0] + c * w.istep[1] + h * w.istep[2];
        const uint8_t *up = w.upd + n * w.ustep[0] + c * w.ustep[1] + h * w.ustep[2];
        uint8_t *op = w.out + n * w.ostep[0] + c * w.ostep[1] + h * w.ostep[2];
        if (!f(ip, up, op)) return false;
      }
    }
  }
  return true;
}

#if defined(__ARM_NEON)
// Eight indices of type I at p, widened to 32-bit lanes.
template <typename I>
inline int32x4x2_t widen8(const uint8_t *p) {
  if (sizeof(I) == 4) return {{neon::ld_s32(p), neon::ld_s32(p + 16)}};
  int16x8_t h;
  if (sizeof(I) == 2) {
    h = neon::ld_s16(p);
  } else {
    const uint8x8_t b = vld1_u8(p);
    h = std::is_signed<I>::value ? vmovl_s8(vreinterpret_s8_u8(b)) : vreinterpretq_s16_u16(vmovl_u8(b));
  }
  if (std::is_signed<I>::value) return {{vmovl_s16(vget_low_s16(h)), vmovl_high_s16(h)}};
  const uint16x8_t u = vreinterpretq_u16_s16(h);
  return {{vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(u))), vreinterpretq_s32_u32(vmovl_high_u16(u))}};
}
#endif

// The leading elements of a run of n indices at p (stride `step`) that are
// valid: n when all are. Dense runs are tested eight at a time in 32-bit
// vector lanes by the same test as valid_index; the scalar loop finds the
// first invalid one.
template <typename I>
uint32_t valid_prefix(const uint8_t *p, uint32_t n, uint64_t step, uint32_t extent) {
  const uint32_t bias = index_bias<I>(extent), limit = index_limit<I>(extent);
  uint32_t j = 0;
#if defined(__ARM_NEON)
  if (step == sizeof(I)) {
    const int32x4_t vbias = vdupq_n_s32(int32_t(bias));
    const uint32x4_t lim = vdupq_n_u32(limit);
    const auto bad = [&](int32x4_t v) {
      if (std::is_signed<I>::value) v = vaddq_s32(v, vandq_s32(vshrq_n_s32(v, 31), vbias));
      return vcgeq_u32(vreinterpretq_u32_s32(v), lim);
    };
    for (; j + 8 <= n; j += 8) {
      const int32x4x2_t v = widen8<I>(p + size_t(j) * sizeof(I));
      if (vmaxvq_u32(vorrq_u32(bad(v.val[0]), bad(v.val[1]))) != 0) break;
    }
  }
#endif
  for (; j < n; ++j)
    if (!valid_index<I>(load_raw<I>(p + j * step), bias, limit)) break;
  return j;
}

// Without the skip flag an index out of range fails the call. Every index is
// checked before the first write, so that a failing call leaves the output
// and the index tensor as they were; the message shows the value after
// normalisation, as the scatter would have stored it.
template <typename I>
int check_indices(const Walk &w, uint32_t extent) {
  const uint64_t step = w.i_in;
  const uint32_t run = w.run;
  const uint8_t *bad = nullptr;
  const bool ok = walk_runs(w, [&](const uint8_t *ip, const uint8_t *, uint8_t *) {
    const uint32_t j = valid_prefix<I>(ip, run, step, extent);
    bad = ip + j * step;
    return j == run;
  });
  if (ok) return NN_OK;
  bool rewrite;
  std::printf("Invalid index %d \r\n", int32_t(normalise<I>(load_raw<I>(bad), extent, rewrite)));
  return NN_ERR_INDEX;
}

// The scatter proper. Negative indices are stored back normalised (also
// those that then prove out of range and are skipped). Checked: every index
// was in range when the check pass read it; it is tested again as it is
// used, since index entries whose bytes overlap can be changed by the
// store-back of an earlier one. Such an index fails the call there (as a
// one-pass scatter would), after the earlier writes. Plain: updates are
// copied, not re-formatted.
template <typename U, typename I, bool Checked, bool Plain>
int scatter_run(const _NN_SCATTERELEMENT_PARM *p, const Walk &walk, uint32_t extent, uint64_t axis_step) {
  const uint64_t i_in = walk.i_in, u_in = walk.u_in, o_in = walk.o_in;
  const uint32_t run = walk.run;
  I bad = 0;
  const bool ok = walk_runs(walk, [&](uint8_t *ip, const uint8_t *up, uint8_t *op) {
    for (uint32_t j = 0; j < run; ++j, ip += i_in, up += u_in, op += o_in) {
      bool rewrite;
      const I v = normalise<I>(load_raw<I>(ip), extent, rewrite);
      if (rewrite) store_raw<I>(ip, v);
      if (!in_range<I>(v, extent)) {
        if (!Checked) continue;  // skipped
        bad = v;
        return false;
      }
      // v is in range here, so not negative.
      uint8_t *dst = op + uint64_t(typename std::make_unsigned<I>::type(v)) * axis_step;
      if (Plain)
        store_raw<U>(dst, load_raw<U>(up));
      else
        lurnn_convert_fmt_c(up, dst, 1, &p->upd_fmt, &p->out_fmt, &p->in_sf, &p->out_sf);
    }
    return true;
  });
  if (ok) return NN_OK;
  std::printf("Invalid index %d \r\n", int32_t(bad));
  return NN_ERR_INDEX;
}

template <typename U, typename I, bool Checked>
int scatter_elements(const _NN_SCATTERELEMENT_PARM *p, const Walk &w, uint32_t extent, uint64_t axis_step) {
  if (copy_alike(&p->upd_fmt, &p->out_fmt)) return scatter_run<U, I, Checked, true>(p, w, extent, axis_step);
  return scatter_run<U, I, Checked, false>(p, w, extent, axis_step);
}

// Every check (output format, index extents, axis, indices) runs before the
// data copy, so a failing call writes nothing.
template <typename D, typename U, typename I>
int scatterelement_kernel(const _NN_SCATTERELEMENT_PARM *p) {
  const int axis = normalised_axis(p);
  const uint32_t e = out_elem_size(&p->out_fmt);
  if (e == 0) return NN_ERR_UNSUPPORTED;
  const Dims4 dd = outer_first(p->data_dim), id = outer_first(p->ind_dim);
  const bool axis_ok = axis >= 0 && axis <= 3;
  const bool empty = id.v[0] == 0 || id.v[1] == 0 || id.v[2] == 0 || id.v[3] == 0;
  // Outside the axis the index coordinates are output coordinates: an index
  // extent above the data's would write past the output.
  if (axis_ok && !empty)
    for (int k = 0; k < 4; ++k)
      if (k != axis && id.v[k] > dd.v[k]) return NN_ERR_INDEX;
  if (!axis_ok && !empty) {
    // The axis fails at the first index visited; a negative one says so first.
    if (std::is_signed<I>::value && load_raw<I>(reinterpret_cast<const void *>(p->ind_addr)) < I(0))
      std::printf("negative index: unsupport scatterelements axis\r\n");
    return axis_fails(axis);
  }
  const bool skip = p->skip_invalid_index != 0;
  Walk w{};
  uint32_t extent = 0;
  if (!empty) {
    w = walk_of<U, I>(p, id, axis, e);
    extent = dd.v[axis];
    if (!skip) {
      const int rc = check_indices<I>(w, extent);
      if (rc != NN_OK) return rc;
    }
  }

  const uint32_t count = dd.v[0] * dd.v[1] * dd.v[2] * dd.v[3];
  scatter::move_elements(reinterpret_cast<const void *>(p->data_addr), reinterpret_cast<void *>(p->out_addr),
                         count, sizeof(D), &p->data_fmt, &p->out_fmt, &p->in_sf, &p->out_sf);
  if (empty) return NN_OK;
  const uint64_t axis_step = axis == 3 ? e : axis == 2 ? p->out_line_stride : axis == 1 ? p->out_ch_stride
                                                                                      : p->out_batch_stride;
  return skip ? scatter_elements<U, I, false>(p, w, extent, axis_step)
              : scatter_elements<U, I, true>(p, w, extent, axis_step);
}

#define LURNN_NAME(name, D, U, I) constexpr Kernel lurnn_scatterelement_##name = scatterelement_kernel<D, U, I>;
LURNN_SCATTER_KERNELS(LURNN_NAME)
#undef LURNN_NAME

#define LURNN_ENTRY(name, D, U, I) lurnn_scatterelement_##name,
constexpr Kernel kKernels[2][2][6] = {LURNN_SCATTER_KERNELS(LURNN_ENTRY)};
#undef LURNN_ENTRY

}  // namespace
}  // namespace lurnn

int lurnn_get_scatterelement_fmt_type(_NN_FMT *fmt) { return lurnn::ext_type(fmt); }

// Types are checked data, updates, index; the kernel checks the output, the
// axis and the indices.
extern "C" int lurnn_scatterelement_process(_NN_SCATTERELEMENT_PARM *parm) {
  using namespace lurnn;
  const int dt = lurnn_get_scatterelement_fmt_type(&parm->data_fmt);
  const int ut = lurnn_get_scatterelement_fmt_type(&parm->upd_fmt);
  const int it = lurnn_get_scatterelement_fmt_type(&parm->ind_fmt);
  if (!scatter::data_types_served("scatterelement", dt, ut) || !scatter::index_type_served(it))
    return NN_ERR_UNSUPPORTED;
  return kKernels[scatter::narrow_code(dt) ? 0 : 1][scatter::narrow_code(ut) ? 0 : 1][it](parm);
}
