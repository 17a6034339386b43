// GatherND: slices of dense data addressed by tuples of coordinates. The
// innermost index dim is the depth K; every K consecutive index entries are
// one tuple whose j-th coordinate selects a position along the data dim
// after the leading batch_dims dims, and each tuple yields the slice of all
// dims after the addressed ones, written one after the other. With
// batch_dims > 0 the tuples are divided evenly among the batches in order.
//
// Indices are 8/16-bit fixed point (turned into float32 in the scratch area
// first) or float32; a coordinate is the float truncated toward zero. Every
// coordinate is checked against its dim, and the output shape against the
// slices, before anything is written.
#include <cstdio>

#include "gather/family.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

// Float indices truncated toward zero and saturated to int32 (NaN gives 0),
// four lanes at a time. Both buffers may sit at any byte.
void truncate_indices(const uint8_t *src, uint8_t *dst, uint32_t count, bool vec) {
  uint32_t i = 0;
#if defined(__ARM_NEON)
  if (vec)
    for (; i + 4 <= count; i += 4)
      neon::st_s32(dst + 4 * i, vcvtq_s32_f32(neon::ld_f32(src + 4 * i)));
#else
  (void)vec;
#endif
  for (; i < count; ++i) store_at<int32_t>(dst, i, sat_trunc<int32_t>(load_at<float>(src, i)));
}

// Outermost-first copy of a stored shape (W, H, C, N).
void outer_first(const uint16_t *d, unsigned int out[4]) {
  out[0] = d[NN_DIM_N];
  out[1] = d[NN_DIM_C];
  out[2] = d[NN_DIM_H];
  out[3] = d[NN_DIM_W];
}

// Elements the output shape holds: the product of its dims, a 0 (an absent
// dim) counting as 1, without wrapping.
uint64_t output_elements(const uint16_t *d) {
  uint64_t n = 1;
  for (int i = 0; i < 4; ++i) n *= d[i] ? d[i] : 1u;
  return n;
}

template <uint64_t E>
int gathernd_kernel(const _NN_GATHERND_PARM *p, bool index_is_float, uint64_t cursor, bool vec) {
  unsigned int D[4], I[4];
  outer_first(p->in_dim, D);
  outer_first(p->ind_dim, I);
  const uint32_t K = I[3];
  // No tuple coordinates (an empty index tensor) or no data: nothing to do.
  if (K == 0 || (D[0] | D[1] | D[2] | D[3]) == 0) return NN_OK;
  const uint32_t off = chk_input_offset(D);
  const uint64_t first = uint64_t(p->batch_dims) + off;  // first addressed dim
  const uint32_t count = size_from_dimension(I, 0);      // index elements
  // The tuple must fit in the data dims after the batch dims.
  if (first + K > 4 || count > 0x3FFFFFFFu) return NN_ERR_PARAM;
  const uint32_t M = size_to_dimension(I, 3);
  const uint32_t f = uint32_t(first);

  const _NN_SF unit = {1, 0, {0, 0, 0}};
  const uint8_t *fidx = reinterpret_cast<const uint8_t *>(p->ind_addr);
  if (!index_is_float) {
    auto *buf = static_cast<float *>(lurnn_getbuffrom(&cursor, count * 4u));
    lurnn_fixtofloat_1d_neon(fidx, buf, int32_t(count), &p->ind_fmt, &unit, 0);
    fidx = reinterpret_cast<const uint8_t *>(buf);
  }
  auto *strides = static_cast<uint8_t *>(lurnn_getbuffrom(&cursor, K * 4u));
  auto *idx = static_cast<uint8_t *>(lurnn_getbuffrom(&cursor, count * 4u));
  truncate_indices(fidx, idx, count, vec);

  for (uint32_t t = 0; t < M; ++t)
    for (uint32_t j = 0; j < K; ++j) {
      const int32_t v = load_at<int32_t>(idx, size_t(t) * K + j);
      if (v < 0 || uint32_t(v) >= D[f + j]) return NN_ERR_INDEX;
    }
  const uint32_t slice = size_from_dimension(D, f + K);
  const uint32_t B = size_to_dimension(D, f);
  const uint32_t batch = size_from_dimension(D, f);
  const uint32_t per_batch = M / B;
  // Tuples past the last whole batch would address a batch that is not
  // there.
  if (per_batch != 0 && (M - 1) / per_batch >= B) return NN_ERR_PARAM;
  // An empty innermost data dim inside the slice: every slice is empty.
  if (D[3] == 0) return NN_OK;
  // The output must hold every slice; the shape slot gives its extent.
  if (uint64_t(M) * slice > output_elements(p->out_dim)) return NN_ERR_PARAM;
  uint32_t step[4];
  for (uint32_t j = 0; j < K; ++j) {
    step[j] = size_from_dimension(D, f + 1 + j);
    store_at<int32_t>(strides, j, int32_t(step[j]));
  }

  const int32_t dt = lurnn_get_fmt_type(&p->in_fmt), ot = lurnn_get_fmt_type(&p->out_fmt);
  Mover mv(&p->in_fmt, &p->out_fmt, vec);
  // GatherND copies only between formats of the same element type code.
  mv.copy = p->in_fmt.frac_bits == p->out_fmt.frac_bits && dt == ot;
  const auto *in = reinterpret_cast<const uint8_t *>(p->in_addr);
  DenseWriter<E> out(mv, reinterpret_cast<uint8_t *>(p->out_addr));
  for (uint32_t t = 0; t < M; ++t) {
    const uint64_t b = per_batch ? t / per_batch : 0;
    uint64_t at = b * batch;
    for (uint32_t j = 0; j < K; ++j) at += uint64_t(load_at<int32_t>(idx, size_t(t) * K + j)) * step[j];
    out.put(in + at * E, slice);
  }
  out.flush();
  return NN_OK;
}

// The kernels by data width.
constexpr auto lurnn_gathernd_8bit = gathernd_kernel<1>;
constexpr auto lurnn_gathernd_16bit = gathernd_kernel<2>;

}  // namespace

int gathernd_run(const _NN_GATHERND_PARM *p, bool vec) {
  const int32_t dt = lurnn_get_fmt_type(&p->in_fmt), ot = lurnn_get_fmt_type(&p->out_fmt),
                it = lurnn_get_fmt_type(&p->ind_fmt);
  if (ot == NN_ELEM_INVALID) {
    std::printf("can't supported output type!! \n");
    return NN_ERR_UNSUPPORTED;
  }
  if (dt < NN_ELEM_INT8 || dt > NN_ELEM_UINT16) {
    std::printf("unsupported input type %d\r\n", dt);
    return NN_ERR_UNSUPPORTED;
  }
  // A float32 output cannot be written, and fixed-point indices need a
  // format the converter serves (8/16 bits, sign_bits 0 or 1).
  const bool index_is_float = it == NN_ELEM_32BIT;
  if (ot == NN_ELEM_32BIT || (!index_is_float && served_type(&p->ind_fmt) == NN_ELEM_INVALID))
    return NN_ERR_UNSUPPORTED;
  const uint64_t cursor = p->work_addr;
  return dt < NN_ELEM_INT16 ? lurnn_gathernd_8bit(p, index_is_float, cursor, vec)
                            : lurnn_gathernd_16bit(p, index_is_float, cursor, vec);
}

}  // namespace lurnn

extern "C" int lurnn_gathernd_process(_NN_GATHERND_PARM *parm) { return lurnn::gathernd_run(parm, true); }

unsigned int size_to_dimension(unsigned int *dims, unsigned int n) {
  unsigned int s = 1;
  for (unsigned int i = 0; i < n; ++i) s *= dims[i] ? dims[i] : 1u;
  return s;
}

unsigned int size_from_dimension(unsigned int *dims, unsigned int n) {
  unsigned int s = 1;
  for (unsigned int i = n; i < 4; ++i) s *= dims[i] ? dims[i] : 1u;
  return s;
}

unsigned int chk_input_offset(unsigned int *dims) {
  if (dims[2] == 0) return 3;
  if (dims[1] == 0) return 2;
  if (dims[0] == 0) return 1;
  return 0;
}
