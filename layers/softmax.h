// Typed forms of the float softmax kernels. Vec = false runs the portable
// scalar path alone (the benchmarks and tests compare it with the vector one).
#ifndef LURNN_LAYERS_SOFTMAX_H
#define LURNN_LAYERS_SOFTMAX_H

#include <cstdint>

#include "layers/fast_exp.h"
#include "lurnn.h"

namespace lurnn {

template <bool Vec>
void softmax_axis1(uint16_t w, uint16_t h, uint16_t c, uint32_t in_ch_stride, uint32_t out_ch_stride,
                   const float *src, float *dst, uint32_t ieb, uint32_t oeb);
// The record kernels read the dims and strides of the IO head and, for the
// row kernel, the axis; Parm is _NN_SOFTMAX_PARM or _NN_SOFTMAX_ASYM_PARM
// (the zero-point softmax groups exactly as the float softmax does).
template <bool Vec, typename Parm>
void softmax_axis2(const float *src, float *dst, const Parm *p, uint32_t ieb, uint32_t oeb);
template <bool Vec, typename Parm>
void softmax_axis3(const float *src, float *dst, const Parm *p, uint32_t ieb, uint32_t oeb);
template <bool Vec, typename Parm>
void softmax_whole(const float *src, float *dst, const Parm *p);
// groups consecutive groups of len elements, with the row kernels' order.
template <bool Vec>
void softmax_rows(const float *src, float *dst, uint32_t groups, uint32_t len);

// One batch of the float softmax or of the zero-point one, by its record
// Parm: the checks (the axis message names entry), the input converted into
// the input float buffer by softmax_in, the groups computed by the vector
// kernels, then the output converted from the output float buffer by
// softmax_out, or placed. The two differ only in those conversions.
template <typename Parm>
int softmax_batch(const Parm *parm, uint64_t in_addr, uint64_t out_addr, const char *entry);
void softmax_in(const _NN_SOFTMAX_PARM &p, const void *src, float *dst, int32_t count, float s);
void softmax_out(const _NN_SOFTMAX_PARM &p, const float *src, void *dst, int32_t count, float s);
// The zero-point conversions: round half up on the way out, the record's
// zero points applied.
void softmax_in(const _NN_SOFTMAX_ASYM_PARM &p, const void *src, float *dst, int32_t count, float s);
void softmax_out(const _NN_SOFTMAX_ASYM_PARM &p, const float *src, void *dst, int32_t count, float s);

// The exported entries of the softmax whose record is P and whose entries are
// named lurnn_<op>_...: the three record kernels on the vector path and the
// one-batch routine (its messages name it).
#define LURNN_SOFTMAX_ENTRIES(op, P)                                                                          \
  extern "C" void lurnn_##op##_axis2_4vec(const float *src, float *dst, const P *parm, uint32_t in_elem_bytes, \
                                          uint32_t out_elem_bytes) {                                          \
    lurnn::softmax_axis2<true>(src, dst, parm, in_elem_bytes, out_elem_bytes);                                \
  }                                                                                                           \
  extern "C" void lurnn_##op##_axis3_4vec(const float *src, float *dst, const P *parm, uint32_t in_elem_bytes, \
                                          uint32_t out_elem_bytes) {                                          \
    lurnn::softmax_axis3<true>(src, dst, parm, in_elem_bytes, out_elem_bytes);                                \
  }                                                                                                           \
  extern "C" void lurnn_##op##_axisn_1dim_vec(const float *src, float *dst, const P *parm) {                   \
    lurnn::softmax_whole<true>(src, dst, parm);                                                               \
  }                                                                                                           \
  extern "C" int lurnn_##op##_process_one_batch(P *parm, uint64_t in_addr, uint64_t out_addr) {                \
    return lurnn::softmax_batch(parm, in_addr, out_addr, "lurnn_" #op "_process_one_batch");                   \
  }

// Kernel chosen for an axis and a shape; Bad for an axis the routine rejects.
enum class SoftmaxKernel { Axis1, Axis2, Axis3, Whole, Bad };
SoftmaxKernel softmax_pick_kernel(int8_t axis, const uint16_t *dim);

// Silent checks of one batch's request (after the axis message): NN_OK, or
// the code of a request the kernels cannot serve safely (float buffers not
// sized in 32 bits, formats outside the conversion tables, line or channel
// strides that are not dense on the input or an 8/16-bit output).
int softmax_check_batch(const _NN_IO_PARM &io, SoftmaxKernel k);

// Elements of one batch, C x H x W, in 64 bits.
inline uint64_t softmax_count(const _NN_IO_PARM &io) {
  return uint64_t(io.in_dim[NN_DIM_C]) * io.in_dim[NN_DIM_H] * io.in_dim[NN_DIM_W];
}

// Element bytes of a format (width / 8).
uint32_t softmax_elem_bytes(const _NN_FMT *f);
// True for an 8/16-bit output, converted from the output float buffer; any
// other output is float32, written at its own strides.
bool softmax_out_is_fixed(const _NN_FMT *f);

// A float32 output whose line and channel strides are dense (or never
// stepped) is the kernels' destination itself. Any other float32 layout is
// computed into the output float buffer as a dense batch, with the record
// from softmax_dense_out, then placed at its strides by softmax_place.
bool softmax_out_in_place(const _NN_IO_PARM &io);
// The record with the output strides of a dense float32 batch.
template <typename Parm>
Parm softmax_dense_out(const Parm &p) {
  Parm d = p;
  d.io.out_line_stride = uint32_t(p.io.in_dim[NN_DIM_W]) * 4;
  d.io.out_ch_stride = d.io.out_line_stride * p.io.in_dim[NN_DIM_H];
  return d;
}
// Copies the dense float32 batch src into the output at dst, element (c, h,
// w) at c x channel stride + h x line stride + 4w bytes, so only element
// slots are written (slots that coincide keep the last element placed).
void softmax_place(const float *src, void *dst, const _NN_IO_PARM &io);
// The kernels' destination for one batch: the output float buffer fout for
// an 8/16-bit output, the output itself for a float32 one in place, else
// fout with rec pointed at dense, the record of a dense float32 batch (a
// changed rec tells the caller to place fout).
template <typename Parm>
float *softmax_target(const Parm *&rec, Parm &dense, void *out, float *fout) {
  if (softmax_out_is_fixed(&rec->io.out_fmt)) return fout;
  if (softmax_out_in_place(rec->io)) return static_cast<float *>(out);
  dense = softmax_dense_out(*rec);
  rec = &dense;
  return fout;
}

}  // namespace lurnn

#endif
