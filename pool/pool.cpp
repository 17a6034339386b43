// Pooling entry and driver: checks the two element types and the mode, forms
// the shift terms, computes global max and global average itself, serves
// five type pairs whole with routines of their own, and hands every other
// windowed request to one window kernel. Also the output clearing that the
// in-image average runs first.
#include <cstdio>
#include <cstring>

#include "pool/pool.h"
#include "pool/window.h"

namespace lurnn {
namespace {

const char kInputTypeMsg[] = "\x1b[1;31mERR:%s() unsupported input type %d\r\n\x1b[0m";
const char kOutputTypeMsg[] = "\x1b[1;31mERR:%s() unsupported output type %d\r\n\x1b[0m";
const char kModeMsg[] = "\x1b[1;31mERR:%s() unsupported pooling mode %d\r\n\x1b[0m";

int bad_mode(const _NN_POOL_PARM *rec) {
  std::printf(kModeMsg, "kesto_ai_pool_mode", int32_t(rec->mode));
  return NN_ERR_UNSUPPORTED;
}

bool windowed(const _NN_POOL_PARM *rec) {
  return rec->mode == POOL_MODE_MAX || rec->mode == POOL_MODE_AVG;
}

// The windowed records each routine serves. Every window after the first must
// start inside the image (a leading pad no larger than the stride), every axis
// must have at least one regular cell (a window no larger than the padded
// image), and the row step in_line_stride * stride_h must stay below 2^32.
// The max and padded-average kernels define a zero stride (with no leading
// pad) and a zero window; the in-image average kernels a zero window only;
// the routines that serve a pair whole neither.
enum class Domain { Kernels, InImageKernels, Whole };

bool served(const _NN_POOL_PARM *rec, Domain dom) {
  const _NN_IO_PARM &io = rec->io;
  const int32_t wp = int32_t(io.in_dim[NN_DIM_W]) + rec->pad_left + rec->pad_right;
  const int32_t hp = int32_t(io.in_dim[NN_DIM_H]) + rec->pad_top + rec->pad_bottom;
  if (rec->pad_left > rec->stride_w || rec->pad_top > rec->stride_h) return false;
  if (rec->kernel_w > wp || rec->kernel_h > hp) return false;
  if ((uint64_t(io.in_line_stride) * rec->stride_h) >> 32) return false;
  if (dom != Domain::Kernels && (rec->stride_w == 0 || rec->stride_h == 0)) return false;
  if (dom == Domain::Whole && (rec->kernel_w == 0 || rec->kernel_h == 0)) return false;
  return true;
}

// One reduction per plane, requantised like a window of the whole plane.
template <typename In, typename Out, class Op, bool Vec>
void global_pool(const _NN_POOL_PARM *rec, const pool::Requant &q) {
  const pool::Tensors t = pool::tensors(rec);
  if (t.n == 0 || t.c == 0) return;
  const uint32_t w = rec->io.in_dim[NN_DIM_W], h = rec->io.in_dim[NN_DIM_H];
  const int32_t d = pool::wmul(int32_t(w), int32_t(h)), half = d >> 1;
  // A plane whose rows follow each other without a gap is one run.
  const bool dense = t.in_line == uint64_t(w) * sizeof(In);
  const size_t run = dense ? size_t(w) * h : w;
  const uint32_t runs = dense ? 1 : h;
  for (uint32_t n = 0; n < t.n; ++n) {
    for (uint32_t c = 0; c < t.c; ++c) {
      const uint8_t *p = t.in + n * t.in_batch + c * t.in_ch;
      int32_t acc = Op::init();
      for (uint32_t r = 0; r < runs; ++r, p += t.in_line) acc = pool::reduce_run<In, Op, Vec>(p, run, acc);
      const int32_t v = Op::kSum ? pool::requant_avg(acc, d, half, q) : pool::requant_max(acc, q);
      store_raw<Out>(t.out + n * t.out_batch + c * t.out_ch, pool::saturate<Out>(v));
    }
  }
}

}  // namespace

template <typename In, typename Out, bool Vec>
void pool_global_max(const _NN_POOL_PARM *rec, int8_t s, Form form) {
  global_pool<In, Out, pool::MaxOp, Vec>(rec, pool::max_terms(rec, s, form));
}
template <typename In, typename Out, bool Vec>
void pool_global_avg(const _NN_POOL_PARM *rec, int8_t s, Form form) {
  global_pool<In, Out, pool::SumOp, Vec>(rec, pool::avg_terms(rec, s, form));
}

#define LURNN_POOL_INSTANTIATE(In, Out)                                               \
  template void pool_global_max<In, Out, true>(const _NN_POOL_PARM *, int8_t, Form);  \
  template void pool_global_max<In, Out, false>(const _NN_POOL_PARM *, int8_t, Form); \
  template void pool_global_avg<In, Out, true>(const _NN_POOL_PARM *, int8_t, Form);  \
  template void pool_global_avg<In, Out, false>(const _NN_POOL_PARM *, int8_t, Form);
LURNN_POOL_ALL_PAIRS(LURNN_POOL_INSTANTIATE)
#undef LURNN_POOL_INSTANTIATE

void lurnn_pool_clear_output(const _NN_POOL_PARM *rec, int32_t out_w, int32_t out_h,
                             int32_t elem_size) {
  const pool::Tensors t = pool::tensors(rec);
  if (t.n == 0 || t.c == 0 || out_w <= 0 || out_h <= 0) return;
  // The plane, channel-set and row sizes as 32-bit words, compared with the
  // strides; each block's byte count is formed in 64 bits from the stride it
  // matched, so a large tensor is cleared whole rather than by a wrapped size.
  // A block spans every stride below the one it matched, so it is used only
  // when those are dense too: otherwise it would clear the gaps between rows
  // or channels, or run past the last row of a tensor whose rows overlap.
  const uint32_t row = uint32_t(out_w) * uint32_t(elem_size);
  const uint32_t plane = row * uint32_t(out_h), planes = plane * t.c;
  const bool rows_dense = row == t.out_line, planes_dense = rows_dense && plane == t.out_ch;
  if (planes_dense && planes == t.out_batch) {
    std::memset(t.out, 0, size_t(t.n) * t.out_batch);
  } else if (planes_dense) {
    for (uint32_t n = 0; n < t.n; ++n) std::memset(t.out + n * t.out_batch, 0, size_t(t.c) * t.out_ch);
  } else if (rows_dense) {
    for (uint32_t n = 0; n < t.n; ++n)
      for (uint32_t c = 0; c < t.c; ++c)
        std::memset(t.out + n * t.out_batch + c * t.out_ch, 0, size_t(out_h) * t.out_line);
  } else {
    for (uint32_t n = 0; n < t.n; ++n)
      for (uint32_t c = 0; c < t.c; ++c)
        for (int32_t r = 0; r < out_h; ++r)
          std::memset(t.out + n * t.out_batch + c * t.out_ch + uint64_t(r) * t.out_line, 0, row);
  }
}

namespace {

// The global modes of one pair; false when the mode is another.
template <typename In, typename Out>
bool serve_global(const _NN_POOL_PARM *rec, int8_t s, Form form) {
  if (rec->mode == POOL_MODE_GLOBAL_MAX)
    pool_global_max<In, Out>(rec, s, form);
  else if (rec->mode == POOL_MODE_GLOBAL_AVG)
    pool_global_avg<In, Out>(rec, s, form);
  else
    return false;
  return true;
}

// Every mode of one pair computed whole, in the given form.
template <typename In, typename Out>
int whole_pair(const _NN_POOL_PARM *rec, int8_t s, Form form) {
  if (serve_global<In, Out>(rec, s, form)) return NN_OK;
  switch (rec->mode) {
    case POOL_MODE_MAX:
      pool_window_max<In, Out>(rec, s, form);
      return NN_OK;
    case POOL_MODE_AVG:
      if (rec->avg_exclude_pad != 0)
        pool_window_avg_inimage<In, Out>(rec, s, form);
      else
        pool_window_avg<In, Out>(rec, s, form);
      return NN_OK;
    default:
      return bad_mode(rec);
  }
}

// The whole-pair routines that form the total shift from their adjustment.
template <typename In, typename Out>
int whole_pair_adjusted(const _NN_POOL_PARM *rec, int8_t adjust) {
  const int8_t s = pool_total_shift(rec, adjust);
  return whole_pair<In, Out>(rec, s, pool_form(pool_eff_shift(rec, s)));
}

}  // namespace

int lurnn_pool_int8toint8(const _NN_POOL_PARM *rec, int8_t adjust) {
  return whole_pair_adjusted<int8_t, int8_t>(rec, adjust);
}
int lurnn_pool_uint8touint16(const _NN_POOL_PARM *rec, int8_t adjust) {
  return whole_pair_adjusted<uint8_t, uint16_t>(rec, adjust);
}
int lurnn_pool_int16touint16(const _NN_POOL_PARM *rec, int8_t adjust) {
  return whole_pair_adjusted<int16_t, uint16_t>(rec, adjust);
}
int lurnn_pool_uint16touint16(const _NN_POOL_PARM *rec, int8_t adjust) {
  return whole_pair_adjusted<uint16_t, uint16_t>(rec, adjust);
}
// Holds the left-shift form only and uses it whatever s' is.
int lurnn_pool_uint16toint16_shl(const _NN_POOL_PARM *rec, int8_t s) {
  return whole_pair<uint16_t, int16_t>(rec, s, Form::Shl);
}

namespace {

using WholeRoutine = int (*)(const _NN_POOL_PARM *, int8_t);

int serve_whole(const _NN_POOL_PARM *rec, WholeRoutine routine, int8_t arg) {
  if (windowed(rec) && !served(rec, Domain::Whole)) return NN_ERR_UNSUPPORTED;
  return routine(rec, arg);
}

// The window kernels of one pair by form (left, right); a pair without
// left-shift kernels names the routine that serves its left-shift form whole.
struct PairKernels {
  PoolKernel max[2], avg[2], avg_nopad[2];
  WholeRoutine whole_shl;
};

template <typename In, typename Out>
int serve_pair(const _NN_POOL_PARM *rec, int8_t adjust, const PairKernels &k) {
  const int8_t s = pool_total_shift(rec, adjust);
  const Form form = pool_form(pool_eff_shift(rec, s));
  if (form == Form::Shl && k.whole_shl) return serve_whole(rec, k.whole_shl, s);
  const int f = form == Form::Shr ? 1 : 0;
  if (serve_global<In, Out>(rec, s, form)) return NN_OK;
  switch (rec->mode) {
    case POOL_MODE_MAX:
      return served(rec, Domain::Kernels) ? k.max[f](rec, s) : NN_ERR_UNSUPPORTED;
    case POOL_MODE_AVG:
      if (rec->avg_exclude_pad != 0)
        return served(rec, Domain::InImageKernels) ? k.avg_nopad[f](rec, s) : NN_ERR_UNSUPPORTED;
      return served(rec, Domain::Kernels) ? k.avg[f](rec, s) : NN_ERR_UNSUPPORTED;
    default:
      return bad_mode(rec);
  }
}

int dispatch(const _NN_POOL_PARM *rec, int32_t in, int32_t out) {
#define LURNN_POOL_KERNELS(kind, in, out, shl) {shl, LURNN_POOL_KERNEL_NAME(kind, in, out, shr)}
#define LURNN_POOL_CASE(whole_shl, in, out, adj)                                              \
  case LURNN_POOL_CODE_##in * 4 + LURNN_POOL_CODE_##out:                                      \
    return serve_pair<LURNN_POOL_TYPE_##in, LURNN_POOL_TYPE_##out>(                           \
        rec, adj,                                                                             \
        PairKernels{LURNN_POOL_KERNELS(max, in, out, LURNN_POOL_SHL(max, in, out, whole_shl)), \
                    LURNN_POOL_KERNELS(avg, in, out, LURNN_POOL_SHL(avg, in, out, whole_shl)), \
                    LURNN_POOL_KERNELS(avg_nopad, in, out,                                    \
                                       LURNN_POOL_SHL(avg_nopad, in, out, whole_shl)),        \
                    whole_shl});
  switch (in * 4 + out) {
    case NN_ELEM_INT8 * 4 + NN_ELEM_INT8:
      return serve_whole(rec, lurnn_pool_int8toint8, 0);
    case NN_ELEM_UINT8 * 4 + NN_ELEM_UINT16:
      return serve_whole(rec, lurnn_pool_uint8touint16, -8);
    case NN_ELEM_INT16 * 4 + NN_ELEM_UINT16:
      return serve_whole(rec, lurnn_pool_int16touint16, 0);
    case NN_ELEM_UINT16 * 4 + NN_ELEM_UINT16:
      return serve_whole(rec, lurnn_pool_uint16touint16, 0);
#define LURNN_POOL_SHL(kind, in, out, whole_shl) LURNN_POOL_KERNEL_NAME(kind, in, out, shl)
      LURNN_POOL_KERNEL_PAIRS_BOTH_FORMS(LURNN_POOL_CASE, nullptr)
#undef LURNN_POOL_SHL
#define LURNN_POOL_SHL(kind, in, out, whole_shl) nullptr
      LURNN_POOL_KERNEL_PAIRS_SHR_ONLY(LURNN_POOL_CASE, lurnn_pool_uint16toint16_shl)
#undef LURNN_POOL_SHL
    default:
      return NN_ERR_UNSUPPORTED;  // every pair of the four types has its case
  }
#undef LURNN_POOL_CASE
#undef LURNN_POOL_KERNELS
}

}  // namespace
}  // namespace lurnn

extern "C" int lurnn_pool_process(const _NN_POOL_PARM *rec) {
  using namespace lurnn;
  const int32_t in = lurnn_get_fmt_type(&rec->io.in_fmt);
  if (in < NN_ELEM_INT8 || in > NN_ELEM_UINT16) {
    std::printf(kInputTypeMsg, "lurnn_pool_process", in);
    return NN_ERR_UNSUPPORTED;
  }
  const int32_t out = lurnn_get_fmt_type(&rec->io.out_fmt);
  if (out < NN_ELEM_INT8 || out > NN_ELEM_UINT16) {
    std::printf(kOutputTypeMsg, "kesto_ai_pool_out_type", out);
    return NN_ERR_UNSUPPORTED;
  }
  return dispatch(rec, in, out);
}
