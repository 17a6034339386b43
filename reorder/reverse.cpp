// Reverse: the output takes the input with the order of its elements along
// one axis mirrored, every row or element re-formatted by
// lurnn_convert_fmt_c into the output's format.
//
// Along N, C or H whole rows move, one conversion per row. Along W each row
// is mirrored in vector registers into a staging run that is then converted
// in one call (or straight into the output when the conversion would be a
// plain copy). Reading a whole run before writing it differs from the
// element-by-element walk only when the output overlaps the input, and such
// records take that walk.
#include "reorder/reverse.h"

#include <cstdio>
#include <cstring>

#include "convert/base.h"
#include "reorder/layout.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {
namespace {

struct Rows {
  const uint8_t *in;
  uint8_t *out;
  uint32_t n, c, h, w;
  uint64_t in_stride[3], out_stride[3];  // N, C, H

  const uint8_t *in_row(uint32_t i, uint32_t j, uint32_t k) const {
    return in + i * in_stride[0] + j * in_stride[1] + k * in_stride[2];
  }
  uint8_t *out_row(uint32_t i, uint32_t j, uint32_t k) const {
    return out + i * out_stride[0] + j * out_stride[1] + k * out_stride[2];
  }
};

Rows make_rows(const _NN_REVERSE_PARM *parm) {
  const _NN_IO_PARM &io = parm->io;
  return Rows{reinterpret_cast<const uint8_t *>(io.in_addr),
              reinterpret_cast<uint8_t *>(io.out_addr),
              io.in_dim[NN_DIM_N], io.in_dim[NN_DIM_C], io.in_dim[NN_DIM_H], io.in_dim[NN_DIM_W],
              {io.in_batch_stride, io.in_ch_stride, io.in_line_stride},
              {io.out_batch_stride, io.out_ch_stride, io.out_line_stride}};
}

void convert(const _NN_IO_PARM &io, const void *src, void *dst, uint32_t count) {
  lurnn_convert_fmt_c(src, dst, count, &io.in_fmt, &io.out_fmt, &io.in_sf, &io.out_sf);
}

// dst[j] = src[n - 1 - j] for j below n.
template <typename T, bool Vec>
void mirror(const uint8_t *src, uint8_t *dst, uint32_t n) {
  uint32_t j = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    constexpr uint32_t e = sizeof(T);
    constexpr uint32_t V = 16 / e;
    for (; j + V <= n; j += V) {
      uint8x16_t v = vld1q_u8(src + (n - j - V) * e);
      if (e == 1) {
        v = vrev64q_u8(v);
      } else {
        v = vreinterpretq_u8_u16(vrev64q_u16(vreinterpretq_u16_u8(v)));
      }
      vst1q_u8(dst + j * e, vextq_u8(v, v, 8));
    }
  }
#endif
  for (; j < n; ++j) store_at<T>(dst, j, load_at<T>(src, n - 1 - j));
}

// Along W: every row mirrored into the output row.
template <typename T, bool Vec>
void reverse_along_w(const _NN_IO_PARM &io, const Rows &r) {
  constexpr uint32_t e = sizeof(T);
  const DimStride in_dims[3] = {{r.n, r.in_stride[0]}, {r.c, r.in_stride[1]}, {r.h, r.in_stride[2]}};
  const DimStride out_dims[3] = {{r.n, r.out_stride[0]}, {r.c, r.out_stride[1]}, {r.h, r.out_stride[2]}};
  const bool overlap = ranges_meet(io.in_addr, layout_span(in_dims, 3, r.w * e), io.out_addr,
                                   layout_span(out_dims, 3, r.w * e));
  // A conversion between equal widths and frac_bits is a plain copy.
  const bool plain = int8_t(fmt_width(&io.in_fmt)) == int8_t(fmt_width(&io.out_fmt)) &&
                     io.in_fmt.frac_bits == io.out_fmt.frac_bits;
  constexpr uint32_t kStage = 128;
  alignas(16) uint8_t stage[kStage * e];
  for (uint32_t i = 0; i < r.n; ++i)
    for (uint32_t j = 0; j < r.c; ++j)
      for (uint32_t k = 0; k < r.h; ++k) {
        const uint8_t *src = r.in_row(i, j, k);
        uint8_t *dst = r.out_row(i, j, k);
        if (overlap) {
          for (uint32_t w = 0; w < r.w; ++w) convert(io, src + (r.w - 1 - w) * e, dst + w * e, 1);
        } else if (plain) {
          mirror<T, Vec>(src, dst, r.w);
        } else {
          for (uint32_t w0 = 0; w0 < r.w; w0 += kStage) {
            const uint32_t cn = r.w - w0 < kStage ? r.w - w0 : kStage;
            mirror<T, Vec>(src + (r.w - w0 - cn) * e, stage, cn);
            convert(io, stage, dst + w0 * e, cn);
          }
        }
      }
}

}  // namespace

template <typename T, bool Vec>
int reverse_kernel(const _NN_REVERSE_PARM *parm) {
  const _NN_IO_PARM &io = parm->io;
  const int axis = parm->axis;
  if (axis < 0 || axis > 3) {
    printf("unsupported reverse axis\r\n");
    return NN_ERR_UNSUPPORTED;
  }
  // Only 8/16-bit outputs can be written; along W the two tensors step by
  // the same element size.
  const int32_t out_type = lurnn_get_fmt_type(&io.out_fmt);
  if (!fixed_code(out_type)) return NN_ERR_UNSUPPORTED;
  if (axis == 3 && (out_type <= NN_ELEM_UINT8) != (sizeof(T) == 1)) return NN_ERR_UNSUPPORTED;

  const Rows r = make_rows(parm);
  if (r.n == 0 || r.c == 0 || r.h == 0 || (axis == 3 && r.w == 0)) return NN_OK;
  if (axis == 3) {
    reverse_along_w<T, Vec>(io, r);
    return NN_OK;
  }
  for (uint32_t i = 0; i < r.n; ++i)
    for (uint32_t j = 0; j < r.c; ++j)
      for (uint32_t k = 0; k < r.h; ++k) {
        const uint32_t si = axis == 0 ? r.n - 1 - i : i;
        const uint32_t sj = axis == 1 ? r.c - 1 - j : j;
        const uint32_t sk = axis == 2 ? r.h - 1 - k : k;
        convert(io, r.in_row(si, sj, sk), r.out_row(i, j, k), r.w);
      }
  return NN_OK;
}

template int reverse_kernel<uint8_t, true>(const _NN_REVERSE_PARM *);
template int reverse_kernel<uint8_t, false>(const _NN_REVERSE_PARM *);
template int reverse_kernel<uint16_t, true>(const _NN_REVERSE_PARM *);
template int reverse_kernel<uint16_t, false>(const _NN_REVERSE_PARM *);

}  // namespace lurnn

extern "C" int lurnn_reverse_process(_NN_REVERSE_PARM *parm) {
  using namespace lurnn;
  const int32_t type = lurnn_get_fmt_type(&parm->io.in_fmt);
  switch (type) {
    case NN_ELEM_INT8:
    case NN_ELEM_UINT8: return lurnn_reverse_8bit(parm);
    case NN_ELEM_INT16:
    case NN_ELEM_UINT16: return lurnn_reverse_16bit(parm);
    default:
      printf("\033[1;31mERR:%s() unsupported input type %d\r\n\033[0m", "lurnn_reverse_process", type);
      return NN_ERR_UNSUPPORTED;
  }
}
