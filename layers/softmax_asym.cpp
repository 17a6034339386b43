// Zero-point softmax: the float softmax for tensors whose raw values carry a
// zero point. Groups, per-group arithmetic and kernel choice are the float
// softmax's; the conversions are the zero-point ones (round half up on the
// way out, the output zero point added after rounding).
#include <cstring>

#include "convert/base.h"
#include "layers/softmax.h"
#include "lurnn.h"

namespace lurnn {

// Input conversion into the float buffer (float32 input: copied, neither
// scale nor zero point applied). Formats outside the table were refused.
void softmax_in(const _NN_SOFTMAX_ASYM_PARM &p, const void *src, float *dst, int32_t count, float s) {
  const _NN_FMT *f = &p.io.in_fmt;
  const int32_t zp = p.in_zero_point;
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

void softmax_out(const _NN_SOFTMAX_ASYM_PARM &p, const float *src, void *dst, int32_t count, float s) {
  const _NN_FMT *f = &p.io.out_fmt;
  const int32_t zp = p.out_zero_point;
  switch (served_type(f)) {
    case NN_ELEM_INT8: floattoint8_1d_neon(src, static_cast<int8_t *>(dst), count, f->frac_bits, zp, s); break;
    case NN_ELEM_UINT8: floattouint8_1d_neon(src, static_cast<uint8_t *>(dst), count, f->frac_bits, zp, s); break;
    case NN_ELEM_INT16: floattoint16_1d_neon(src, static_cast<int16_t *>(dst), count, f->frac_bits, zp, s); break;
    case NN_ELEM_UINT16: floattouint16_1d_neon(src, static_cast<uint16_t *>(dst), count, f->frac_bits, zp, s); break;
    default: break;  // float32 output: written or placed by the caller
  }
}

}  // namespace lurnn

using namespace lurnn;

LURNN_SOFTMAX_ENTRIES(softmax_asym, _NN_SOFTMAX_ASYM_PARM)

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
