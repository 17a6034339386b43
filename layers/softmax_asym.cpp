// Zero-point softmax: the float softmax for tensors whose raw values carry a
// zero point. Groups, per-group arithmetic and kernel choice are the float
// softmax's; the conversions are the zero-point ones (round half up on the
// way out, the output zero point added after rounding).
#include <cstdio>
#include <cstring>

#include "convert/base.h"
#include "layers/softmax.h"
#include "lurnn.h"

namespace lurnn {
namespace {

// Input conversion into the float buffer (float32 input: copied, neither
// scale nor zero point applied). Formats outside the table were refused.
void convert_in(const _NN_FMT *f, const void *src, float *dst, int32_t count, int32_t zp, float s) {
  switch (served_type(f)) {
    case NN_ELEM_INT8: int8tofloat_1d_neon(static_cast<const int8_t *>(src), dst, count, f->frac_bits, zp, s); break;
    case NN_ELEM_UINT8: uint8tofloat_1d_neon(static_cast<const uint8_t *>(src), dst, count, f->frac_bits, zp, s); break;
    case NN_ELEM_INT16: int16tofloat_1d_neon(static_cast<const int16_t *>(src), dst, count, f->frac_bits, zp, s); break;
    case NN_ELEM_UINT16:
      uint16tofloat_1d_neon(static_cast<const uint16_t *>(src), dst, count, f->frac_bits, zp, s);
      break;
    default: std::memcpy(dst, src, size_t(count) * 4); break;
  }
}

void convert_out(const _NN_FMT *f, const float *src, void *dst, int32_t count, int32_t zp, float s) {
  switch (served_type(f)) {
    case NN_ELEM_INT8: floattoint8_1d_neon(src, static_cast<int8_t *>(dst), count, f->frac_bits, zp, s); break;
    case NN_ELEM_UINT8: floattouint8_1d_neon(src, static_cast<uint8_t *>(dst), count, f->frac_bits, zp, s); break;
    case NN_ELEM_INT16: floattoint16_1d_neon(src, static_cast<int16_t *>(dst), count, f->frac_bits, zp, s); break;
    case NN_ELEM_UINT16: floattouint16_1d_neon(src, static_cast<uint16_t *>(dst), count, f->frac_bits, zp, s); break;
    default: break;  // float32 output: written or placed by the caller
  }
}

}  // namespace
}  // namespace lurnn

using namespace lurnn;

extern "C" void lurnn_softmax_asym_axis2_4vec(const float *src, float *dst, const _NN_SOFTMAX_ASYM_PARM *parm,
                                              uint32_t in_elem_bytes, uint32_t out_elem_bytes) {
  softmax_axis2<true>(src, dst, parm, in_elem_bytes, out_elem_bytes);
}

extern "C" void lurnn_softmax_asym_axis3_4vec(const float *src, float *dst, const _NN_SOFTMAX_ASYM_PARM *parm,
                                              uint32_t in_elem_bytes, uint32_t out_elem_bytes) {
  softmax_axis3<true>(src, dst, parm, in_elem_bytes, out_elem_bytes);
}

extern "C" void lurnn_softmax_asym_axisn_1dim_vec(const float *src, float *dst, const _NN_SOFTMAX_ASYM_PARM *parm) {
  softmax_whole<true>(src, dst, parm);
}

extern "C" int lurnn_softmax_asym_process_one_batch(_NN_SOFTMAX_ASYM_PARM *parm, uint64_t in_addr,
                                                    uint64_t out_addr) {
  const _NN_IO_PARM &io = parm->io;
  const SoftmaxKernel k = softmax_pick_kernel(parm->axis, io.in_dim);
  if (k == SoftmaxKernel::Bad) {
    printf("\e[1;31mERR:%s() Softmax cpu Layer is not support axis = 0 or axis > 3, please convert "
           "dimensions.\r\n\e[0m",
           "lurnn_softmax_asym_process_one_batch");
    return NN_ERR_UNSUPPORTED;
  }
  if (softmax_count(io) == 0) return NN_OK;  // nothing to convert or write
  const int rc = softmax_check_batch(io, k);
  if (rc != NN_OK) return rc;

  const float s_in = scale_value(&io.in_sf), s_out = scale_value(&io.out_sf);
  const uint16_t w = io.in_dim[NN_DIM_W], h = io.in_dim[NN_DIM_H], c = io.in_dim[NN_DIM_C];
  const uint32_t count = uint32_t(c) * h * w;
  uint64_t cursor = io.work_addr;
  float *fin = static_cast<float *>(lurnn_getbuffrom(&cursor, count * 4));
  float *fout = static_cast<float *>(lurnn_getbuffrom(&cursor, count * 4));
  void *out = reinterpret_cast<void *>(out_addr);
  convert_in(&io.in_fmt, reinterpret_cast<const void *>(in_addr), fin, int32_t(count), parm->in_zero_point, s_in);

  const _NN_SOFTMAX_ASYM_PARM *rec = parm;
  _NN_SOFTMAX_ASYM_PARM dense_rec;
  float *dst = softmax_target(rec, dense_rec, out, fout);
  const uint32_t ieb = softmax_elem_bytes(&io.in_fmt), oeb = softmax_elem_bytes(&io.out_fmt);
  switch (k) {
    case SoftmaxKernel::Axis1:  // the channel groups, computed here
      softmax_axis1<true>(w, h, c, io.in_ch_stride, rec->io.out_ch_stride, fin, dst, ieb, oeb);
      break;
    case SoftmaxKernel::Axis2: lurnn_softmax_asym_axis2_4vec(fin, dst, rec, ieb, oeb); break;
    case SoftmaxKernel::Axis3: lurnn_softmax_asym_axis3_4vec(fin, dst, rec, ieb, oeb); break;
    default: lurnn_softmax_asym_axisn_1dim_vec(fin, dst, rec); break;
  }
  if (softmax_out_is_fixed(&io.out_fmt))
    convert_out(&io.out_fmt, fout, out, int32_t(count), parm->out_zero_point, s_out);
  else if (rec != parm)
    softmax_place(fout, out, io);
  return NN_OK;
}

// Every batch is processed whatever the earlier results; batch b lies at
// b times the batch stride, formed in 64 bits.
extern "C" int lurnn_softmax_asym_process(_NN_SOFTMAX_ASYM_PARM *parm) {
  const uint32_t n = parm->io.in_dim[NN_DIM_N];
  int rc = NN_OK;
  for (uint32_t b = 0; b < n; ++b)
    rc = lurnn_softmax_asym_process_one_batch(parm, parm->io.in_addr + uint64_t(b) * parm->io.in_batch_stride,
                                              parm->io.out_addr + uint64_t(b) * parm->io.out_batch_stride);
  return rc;
}
