/*
 * lurnn: layers of a quantized neural-network inference runtime for AArch64.
 *
 * The runtime fills one parameter record per layer call and calls the
 * layer's entry; every record below is part of that interface, so each one
 * carries static assertions on its size and on every field offset.
 *
 * Records and the C entries are usable from C and C++; the few functions the
 * library exports under C++ (mangled) names are declared in the
 * `#ifdef __cplusplus` blocks of their sections.
 */
#ifndef LURNN_H
#define LURNN_H

#include <stddef.h>
#include <stdint.h>

#define LURNN_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define LURNN_ASSERT(cond, what) static_assert(cond, what)
#define LURNN_C_BEGIN extern "C" {
#define LURNN_C_END }
#else
#define LURNN_ASSERT(cond, what) _Static_assert(cond, what)
#define LURNN_C_BEGIN
#define LURNN_C_END
#endif

/* Size and offset checks of the records. */
#define LURNN_SIZE(type, size) LURNN_ASSERT(sizeof(type) == (size), #type " size")
#define LURNN_AT(type, field, off) \
  LURNN_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")

/* ======================================================================== */
/* Codes                                                                    */
/* ======================================================================== */

/* Return codes of the entries. */
enum {
  NN_OK = 0,
  NN_ERR_UNSUPPORTED = -1, /* element type, mode, axis, order, rank or output type */
  NN_ERR_OVER_LIMIT = -10, /* lookup index over the table limit */
  NN_ERR_OFFSET = -19,     /* element offset overflow */
  NN_ERR_PARAM = -34,      /* shape or parameter check failed */
  NN_ERR_INDEX = -36,      /* invalid axis or index */
  NN_CHECK_FAILED = 2      /* result of the 16-bit softmax's check function */
};

/* Element type of a format, as returned by lurnn_get_fmt_type. */
typedef enum NN_ELEM_TYPE {
  NN_ELEM_INVALID = -1,
  NN_ELEM_INT8 = 0,
  NN_ELEM_UINT8 = 1,
  NN_ELEM_INT16 = 2,
  NN_ELEM_UINT16 = 3,
  NN_ELEM_32BIT = 4
} NN_ELEM_TYPE;

/* The six-code variant of the gather and scatter families: codes 0 to 3 and
 * NN_ELEM_INVALID as in NN_ELEM_TYPE, 32-bit formats split by sign. */
typedef enum NN_ELEM_TYPE_EXT {
  NN_ELEM_INT32 = 4, /* 32-bit, sign_bits not 0 */
  NN_ELEM_UINT32 = 5 /* 32-bit, sign_bits 0 */
} NN_ELEM_TYPE_EXT;

/* Rounding modes of the rounding converters. */
typedef enum NN_RND_MODE {
  RND_FLOOR = 0,
  RND_CEIL = 1,
  RND_TRUNC = 2,
  RND_ROUND = 3,
  RND_HALF_DOWN = 4,
  RND_HALF_UP = 5,
  RND_HALF_TO_ZERO = 6,
  RND_HALF_FROM_ZERO = 7,
  RND_NEARBYINT = 8,
  RND_HALF_TO_ODD = 9,
  RND_HALF_AWAY = 10,
  RND_RINT = 11
} NN_RND_MODE;

/* ======================================================================== */
/* Formats, scales and the shared record head                               */
/* ======================================================================== */

/* Fixed-point format: a raw value r stands for r * 2^-frac_bits. The element
 * width is frac_bits + int_bits + sign_bits (8, 16 or 32). Records give each
 * format a 4-byte slot; the fourth byte carries nothing. */
typedef struct _NN_FMT {
  int8_t frac_bits;
  int8_t int_bits;
  int8_t sign_bits;
  int8_t reserved;
} _NN_FMT;
LURNN_SIZE(_NN_FMT, 4);
LURNN_AT(_NN_FMT, frac_bits, 0);
LURNN_AT(_NN_FMT, int_bits, 1);
LURNN_AT(_NN_FMT, sign_bits, 2);

/* Scale: S = mult / 2^shift (mult * 2^-shift for a negative shift). Pooling
 * and fully-connected post-processing read it as an integer pair instead. */
typedef struct _NN_SF {
  int32_t mult;
  int8_t shift;
  uint8_t reserved[3];
} _NN_SF;
LURNN_SIZE(_NN_SF, 8);
LURNN_AT(_NN_SF, mult, 0);
LURNN_AT(_NN_SF, shift, 4);

/* The 80-byte head shared by the softmax, LRN, pooling, permute and reverse
 * records. Dims are stored innermost first; strides are bytes. */
typedef struct _NN_IO_PARM {
  uint64_t in_addr;
  uint64_t out_addr;
  uint64_t work_addr;
  uint16_t in_dim[4]; /* W, H, C, N */
  uint32_t in_line_stride;
  uint32_t in_ch_stride;
  uint32_t in_batch_stride;
  uint32_t out_line_stride;
  uint32_t out_ch_stride;
  uint32_t out_batch_stride;
  _NN_FMT in_fmt;
  _NN_FMT out_fmt;
  _NN_SF in_sf;
  _NN_SF out_sf;
} _NN_IO_PARM;
LURNN_SIZE(_NN_IO_PARM, 0x50);
LURNN_AT(_NN_IO_PARM, in_addr, 0x00);
LURNN_AT(_NN_IO_PARM, out_addr, 0x08);
LURNN_AT(_NN_IO_PARM, work_addr, 0x10);
LURNN_AT(_NN_IO_PARM, in_dim, 0x18);
LURNN_AT(_NN_IO_PARM, in_line_stride, 0x20);
LURNN_AT(_NN_IO_PARM, in_ch_stride, 0x24);
LURNN_AT(_NN_IO_PARM, in_batch_stride, 0x28);
LURNN_AT(_NN_IO_PARM, out_line_stride, 0x2c);
LURNN_AT(_NN_IO_PARM, out_ch_stride, 0x30);
LURNN_AT(_NN_IO_PARM, out_batch_stride, 0x34);
LURNN_AT(_NN_IO_PARM, in_fmt, 0x38);
LURNN_AT(_NN_IO_PARM, out_fmt, 0x3c);
LURNN_AT(_NN_IO_PARM, in_sf, 0x40);
LURNN_AT(_NN_IO_PARM, out_sf, 0x48);

/* Positions of the dims inside the u16[4] shape arrays. */
enum { NN_DIM_W = 0, NN_DIM_H = 1, NN_DIM_C = 2, NN_DIM_N = 3 };

LURNN_C_BEGIN

/* ======================================================================== */
/* Conversion interface                                                     */
/* ======================================================================== */

/* Version text "02.22.2510210". */
LURNN_EXPORT const char *mirel_ai_get_lib_version(void);
/* Always NN_OK; reads nothing. */
LURNN_EXPORT int nn_check_net_parm(void);
/* NN_ELEM_TYPE code of a format. */
LURNN_EXPORT int32_t lurnn_get_fmt_type(const _NN_FMT *fmt);
/* Returns the cursor's address and advances it by size rounded up to 4. */
LURNN_EXPORT void *lurnn_getbuffrom(uint64_t *cursor, uint32_t size);

/* Re-formats count 8/16-bit fixed-point elements from src_fmt to dst_fmt. */
LURNN_EXPORT void lurnn_convert_fmt_c(const void *src, void *dst, uint32_t count,
                                      const _NN_FMT *src_fmt, const _NN_FMT *dst_fmt,
                                      const _NN_SF *src_sf, const _NN_SF *dst_sf);

/* Whole-tensor converters: fixed point to float is exact scaling; float to
 * fixed point scales, truncates toward zero and saturates. */
LURNN_EXPORT void floattoint8_neon(const float *src, int8_t *dst, int16_t frac, int32_t count, float scale);
LURNN_EXPORT void floattouint8_neon(const float *src, uint8_t *dst, int16_t frac, int32_t count, float scale);
LURNN_EXPORT void floattoint16_neon(const float *src, int16_t *dst, int16_t frac, int32_t count, float scale);
LURNN_EXPORT void floattouint16_neon(const float *src, uint16_t *dst, int16_t frac, int32_t count, float scale);
LURNN_EXPORT void floattoint32_neon(const float *src, int32_t *dst, int16_t frac, int32_t count, float scale);
LURNN_EXPORT void floattouint32_neon(const float *src, uint32_t *dst, int16_t frac, int32_t count, float scale);
LURNN_EXPORT void int8tofloat_neon(const int8_t *src, float *dst, int16_t frac, int32_t count, float scale);
LURNN_EXPORT void uint8tofloat_neon(const uint8_t *src, float *dst, int16_t frac, int32_t count, float scale);
LURNN_EXPORT void int16tofloat_neon(const int16_t *src, float *dst, int16_t frac, int32_t count, float scale);
LURNN_EXPORT void uint16tofloat_neon(const uint16_t *src, float *dst, int16_t frac, int32_t count, float scale);
LURNN_EXPORT void int32tofloat_neon(const int32_t *src, float *dst, int16_t frac, int32_t count, float scale);
LURNN_EXPORT void uint32tofloat_neon(const uint32_t *src, float *dst, int16_t frac, int32_t count, float scale);
/* Dispatchers over the 8/16-bit workers; other formats leave dst untouched. */
LURNN_EXPORT void lurnn_fixtofloat_neon(const void *src, float *dst, int32_t count,
                                        const _NN_FMT *fmt, const _NN_SF *sf);
LURNN_EXPORT void lurnn_floattofix_neon(const float *src, void *dst, int32_t count,
                                        const _NN_FMT *fmt, const _NN_SF *sf);

/* --- conversion families: rounding, zero-point, strided, multiplier-and-
 * shift, half-precision; byte regrouping --- */

/* Rounding converters: v * 2^frac * scale clamped to the element's range,
 * rounded by an NN_RND_MODE (codes above RND_RINT print "no rounding
 * method!!!" per element and truncate), stored truncated toward zero. */
LURNN_EXPORT void floattoint8_rnd_neon(const float *src, int8_t *dst, int16_t frac, int32_t count, uint32_t mode, float scale);
LURNN_EXPORT void floattouint8_rnd_neon(const float *src, uint8_t *dst, int16_t frac, int32_t count, uint32_t mode, float scale);
LURNN_EXPORT void floattoint16_rnd_neon(const float *src, int16_t *dst, int16_t frac, int32_t count, uint32_t mode, float scale);
LURNN_EXPORT void floattouint16_rnd_neon(const float *src, uint16_t *dst, int16_t frac, int32_t count, uint32_t mode, float scale);
LURNN_EXPORT void floattoint32_rnd_neon(const float *src, int32_t *dst, int16_t frac, int32_t count, uint32_t mode, float scale);
LURNN_EXPORT void floattouint32_rnd_neon(const float *src, uint32_t *dst, int16_t frac, int32_t count, uint32_t mode, float scale);
/* Dispatcher over the 8/16-bit rounding converters; other formats leave dst
 * untouched. */
LURNN_EXPORT void lurnn_floattofix_rnd_neon(const float *src, void *dst, int32_t count,
                                            const _NN_FMT *fmt, const _NN_SF *sf, uint32_t mode);

/* Contiguous zero-point converters. To float: (x - zero_point) * 2^-frac *
 * scale. From float: v * 2^frac * scale rounded half up (floor(y + 0.5)), the
 * zero point added after rounding, saturated to the element type. */
LURNN_EXPORT void int8tofloat_1d_neon(const int8_t *src, float *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void uint8tofloat_1d_neon(const uint8_t *src, float *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void int16tofloat_1d_neon(const int16_t *src, float *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void uint16tofloat_1d_neon(const uint16_t *src, float *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattoint8_1d_neon(const float *src, int8_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattouint8_1d_neon(const float *src, uint8_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattoint16_1d_neon(const float *src, int16_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattouint16_1d_neon(const float *src, uint16_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattoint32_1d_neon(const float *src, int32_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattouint32_1d_neon(const float *src, uint32_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
/* Dispatchers over the 8/16-bit workers; other formats leave dst untouched. */
LURNN_EXPORT void lurnn_fixtofloat_1d_neon(const void *src, float *dst, int32_t count,
                                           const _NN_FMT *fmt, const _NN_SF *sf, int32_t zero_point);
LURNN_EXPORT void lurnn_floattofix_1d_neon(const float *src, void *dst, int32_t count,
                                           const _NN_FMT *fmt, const _NN_SF *sf, int32_t zero_point);

/* Strided zero-point converters over a box of up to six dimensions: the
 * extent of dimension k is the low 16 bits of dims[k]; dimension 0 is a
 * dense row; strides[1..5] count elements (strides[0] is not read) and
 * apply to both buffers. Elements outside the box are not touched. */
LURNN_EXPORT void int8tofloat_nd_neon(const int8_t *src, float *dst, const uint32_t *dims, const uint32_t *strides, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void uint8tofloat_nd_neon(const uint8_t *src, float *dst, const uint32_t *dims, const uint32_t *strides, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void int16tofloat_nd_neon(const int16_t *src, float *dst, const uint32_t *dims, const uint32_t *strides, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void uint16tofloat_nd_neon(const uint16_t *src, float *dst, const uint32_t *dims, const uint32_t *strides, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattoint8_nd_neon(const float *src, int8_t *dst, const uint32_t *dims, const uint32_t *strides, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattouint8_nd_neon(const float *src, uint8_t *dst, const uint32_t *dims, const uint32_t *strides, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattoint16_nd_neon(const float *src, int16_t *dst, const uint32_t *dims, const uint32_t *strides, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattouint16_nd_neon(const float *src, uint16_t *dst, const uint32_t *dims, const uint32_t *strides, int16_t frac, int32_t zero_point, float scale);
/* Dispatchers over the strided workers; other formats leave dst untouched. */
LURNN_EXPORT void lurnn_fixtofloat_nd_neon(const void *src, float *dst, const uint32_t *dims,
                                           const uint32_t *strides, const _NN_FMT *fmt,
                                           const _NN_SF *sf, int32_t zero_point);
LURNN_EXPORT void lurnn_floattofix_nd_neon(const float *src, void *dst, const uint32_t *dims,
                                           const uint32_t *strides, const _NN_FMT *fmt,
                                           const _NN_SF *sf, int32_t zero_point);

/* Multiplier-and-shift converters (scalar): the scale becomes a 16-bit
 * multiplier m and a right shift sh once per call. To float: (x -
 * zero_point) * m shifted with rounding, saturated to [-65536, 65535], times
 * 2^-frac. From float: v * 2^frac rounded half up, times m, shifted with
 * rounding, saturated to [-131072, 131071] (to int32 for the 32-bit types),
 * plus the zero point, saturated; the uint32 form stores at most 2^31. */
LURNN_EXPORT void int8tofloat_1d_hx52_c(const int8_t *src, float *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void uint8tofloat_1d_hx52_c(const uint8_t *src, float *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void int16tofloat_1d_hx52_c(const int16_t *src, float *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void uint16tofloat_1d_hx52_c(const uint16_t *src, float *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattoint8_1d_hx52_c(const float *src, int8_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattouint8_1d_hx52_c(const float *src, uint8_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattoint16_1d_hx52_c(const float *src, int16_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattouint16_1d_hx52_c(const float *src, uint16_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattoint32_1d_hx52_c(const float *src, int32_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void floattouint32_1d_hx52_c(const float *src, uint32_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);

/* Half-precision-rounding converters (float32 source): v * 2^frac * scale
 * rounded to binary16 (to nearest, ties to even; 65520 and beyond become
 * infinities), then half up to an integer, plus the zero point, saturated. */
LURNN_EXPORT void fp16toint8_1d_neon(const float *src, int8_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void fp16touint8_1d_neon(const float *src, uint8_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void fp16toint16_1d_neon(const float *src, int16_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void fp16touint16_1d_neon(const float *src, uint16_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void fp16toint32_1d_neon(const float *src, int32_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);
LURNN_EXPORT void fp16touint32_1d_neon(const float *src, uint32_t *dst, int32_t count, int16_t frac, int32_t zero_point, float scale);

/* Byte regrouping: groups interleaved streams of total / groups whole rounds
 * (byte k of stream g at g + k * groups) to planar order (at g * n + k), and
 * back. Bytes past the last whole round are not touched; groups 0 does
 * nothing. */
LURNN_EXPORT void permute_data_in(const uint8_t *src, uint8_t *dst, uint32_t groups, uint32_t total);
LURNN_EXPORT void permute_data_out(const uint8_t *src, uint8_t *dst, uint32_t groups, uint32_t total);
/* Signed 16-bit raw values to float: divided by 2^frac (frac >= 0) or
 * multiplied by 2^-frac. Always returns 0. */
LURNN_EXPORT int dataTransform_u16tofloat(const int16_t *src, float *dst, int8_t frac, uint32_t count);

LURNN_C_END

/* ======================================================================== */
/* Classic layers                                                           */
/* ======================================================================== */

/* --- float softmax --- */
typedef struct _NN_SOFTMAX_PARM {
  _NN_IO_PARM io;
  int8_t axis; /* 0 = N, 1 = C, 2 = H, 3 = W; negative: the whole batch */
  uint8_t reserved[7];
} _NN_SOFTMAX_PARM;
LURNN_SIZE(_NN_SOFTMAX_PARM, 0x58);
LURNN_AT(_NN_SOFTMAX_PARM, io, 0x00);
LURNN_AT(_NN_SOFTMAX_PARM, axis, 0x50);

LURNN_C_BEGIN
LURNN_EXPORT int lurnn_softmax_process(_NN_SOFTMAX_PARM *parm);
LURNN_EXPORT int lurnn_softmax_process_0(_NN_SOFTMAX_PARM *parm);
LURNN_EXPORT int lurnn_pem_softmax_process(void *parm);
LURNN_EXPORT int lurnn_softmax_process_one_batch(_NN_SOFTMAX_PARM *parm, uint64_t in_addr,
                                                 uint64_t out_addr);
LURNN_EXPORT void lurnn_softmax_axis2_4vec(const float *src, float *dst, const _NN_SOFTMAX_PARM *parm,
                                           uint32_t in_elem_bytes, uint32_t out_elem_bytes);
LURNN_EXPORT void lurnn_softmax_axis3_4vec(const float *src, float *dst, const _NN_SOFTMAX_PARM *parm,
                                           uint32_t in_elem_bytes, uint32_t out_elem_bytes);
LURNN_EXPORT void lurnn_softmax_axisn_1dim_vec(const float *src, float *dst,
                                               const _NN_SOFTMAX_PARM *parm);
LURNN_EXPORT float fast_exp(float x);
LURNN_C_END

/* --- zero-point softmax --- */
/* The float softmax with zero points: a raw value r stands for
 * (r - in_zero_point) * 2^-frac_bits * S_in; results are rounded half up and
 * offset by out_zero_point. */
typedef struct _NN_SOFTMAX_ASYM_PARM {
  _NN_IO_PARM io;
  uint32_t reserved0;
  int32_t in_zero_point;
  uint32_t reserved1;
  int32_t out_zero_point;
  int8_t axis; /* 0 = N, 1 = C, 2 = H, 3 = W; negative: the whole batch */
  uint8_t reserved2[7];
} _NN_SOFTMAX_ASYM_PARM;
LURNN_SIZE(_NN_SOFTMAX_ASYM_PARM, 0x68);
LURNN_AT(_NN_SOFTMAX_ASYM_PARM, io, 0x00);
LURNN_AT(_NN_SOFTMAX_ASYM_PARM, reserved0, 0x50);
LURNN_AT(_NN_SOFTMAX_ASYM_PARM, in_zero_point, 0x54);
LURNN_AT(_NN_SOFTMAX_ASYM_PARM, reserved1, 0x58);
LURNN_AT(_NN_SOFTMAX_ASYM_PARM, out_zero_point, 0x5c);
LURNN_AT(_NN_SOFTMAX_ASYM_PARM, axis, 0x60);
LURNN_AT(_NN_SOFTMAX_ASYM_PARM, reserved2, 0x61);

LURNN_C_BEGIN
/* NN_OK when N is 0, else the last batch's result. */
LURNN_EXPORT int lurnn_softmax_asym_process(_NN_SOFTMAX_ASYM_PARM *parm);
/* NN_OK; NN_ERR_UNSUPPORTED for axis 0 or above 3 (with its message), for a
 * format outside the conversion tables or for line or channel strides that
 * are not dense on the input or an 8/16-bit output; NN_ERR_PARAM when
 * C*H*W*4 does not fit in 32 bits. */
LURNN_EXPORT int lurnn_softmax_asym_process_one_batch(_NN_SOFTMAX_ASYM_PARM *parm, uint64_t in_addr,
                                                      uint64_t out_addr);
LURNN_EXPORT void lurnn_softmax_asym_axis2_4vec(const float *src, float *dst, const _NN_SOFTMAX_ASYM_PARM *parm,
                                                uint32_t in_elem_bytes, uint32_t out_elem_bytes);
LURNN_EXPORT void lurnn_softmax_asym_axis3_4vec(const float *src, float *dst, const _NN_SOFTMAX_ASYM_PARM *parm,
                                                uint32_t in_elem_bytes, uint32_t out_elem_bytes);
LURNN_EXPORT void lurnn_softmax_asym_axisn_1dim_vec(const float *src, float *dst,
                                                    const _NN_SOFTMAX_ASYM_PARM *parm);
LURNN_C_END

/* --- 16-bit lookup-table softmax --- */
/* The numerator of a softmax over N rows of C dense int16 elements: each
 * element becomes e^(x - row max) in Q14 (16384 is 1.0), computed in integers
 * with a table. Only in_addr, out_addr, C, N and in_fmt.frac_bits are read. */
typedef struct _NN_SUBMAX_PARM {
  _NN_IO_PARM io;
} _NN_SUBMAX_PARM;
LURNN_SIZE(_NN_SUBMAX_PARM, 0x50);
LURNN_AT(_NN_SUBMAX_PARM, io, 0x00);

LURNN_C_BEGIN
/* NN_OK, or NN_ERR_PARAM when the check fails; row results do not enter. */
LURNN_EXPORT int kesto_softmax_process(_NN_SUBMAX_PARM *parm);
/* NN_OK, or NN_CHECK_FAILED (with its message) for N or C of 0. */
LURNN_EXPORT int kesto_oru_checkparm(const _NN_SUBMAX_PARM *parm);
/* One row of len elements; dst may be src itself. NN_OK, or
 * NN_ERR_OVER_LIMIT (with its message) when the row's rescaled values span
 * more than 32767: the elements before the offending one hold their results,
 * the rest their differences from the maximum. */
LURNN_EXPORT int kesto_submax_s16(const int16_t *src, int16_t *dst, int32_t len, uint8_t frac_bits);
LURNN_C_END

/* --- LRN --- */
/* Local response normalisation across channels, in float32:
 * out = x * (alpha / local_size * (k / (alpha / local_size) + window sum of
 * x^2))^-beta, the power taken by the bit-trick approximation fast_Pow. Each
 * batch is dense (C planes of H x W); batches are the batch strides apart. */
typedef struct _NN_LRN_PARM {
  _NN_IO_PARM io;
  uint32_t reserved0;
  uint32_t local_size; /* window across channels; odd */
  int32_t k;           /* additive constant of the denominator */
  float alpha;         /* greater than 0 */
  float beta;          /* greater than 0 */
  uint8_t reserved1[4];
} _NN_LRN_PARM;
LURNN_SIZE(_NN_LRN_PARM, 0x68);
LURNN_AT(_NN_LRN_PARM, io, 0x00);
LURNN_AT(_NN_LRN_PARM, reserved0, 0x50);
LURNN_AT(_NN_LRN_PARM, local_size, 0x54);
LURNN_AT(_NN_LRN_PARM, k, 0x58);
LURNN_AT(_NN_LRN_PARM, alpha, 0x5c);
LURNN_AT(_NN_LRN_PARM, beta, 0x60);
LURNN_AT(_NN_LRN_PARM, reserved1, 0x64);

LURNN_C_BEGIN
/* NN_OK; NN_ERR_PARAM for an even local_size, a zero dim, alpha or beta not
 * above 0 (each with its message) or scratch sizes beyond 32 bits;
 * NN_ERR_UNSUPPORTED for a tensor width other than 8, 16 or 32. The scratch
 * area holds N*C*H*W + (C + local_size - 1)*H*W + 2*C*H*W floats. */
LURNN_EXPORT int lurnn_lrn_process(_NN_LRN_PARM *parm);
/* The kernel over num dense batches of float32; scale holds num*C*H*W and
 * padded (C + size - 1)*H*W floats. Returns 0. */
LURNN_EXPORT int lurnn_lrn_neon_func(const float *in, float *out, float *scale, float *padded, int32_t k,
                                     int32_t num, int32_t size, int32_t channels, float alpha_over_size,
                                     float beta, int32_t width, int32_t height, int32_t pre_pad);
/* a^b by the bit trick: ((bits(a) - 0x3F7893F8) * b + 1064866816) as bits. */
LURNN_EXPORT float fast_Pow(float a, float b);
LURNN_C_END

/* --- LSTM --- */
/* T time steps of N independent sequences, computed in float32 over a
 * caller's workspace holding, back to back (float32 each):
 *   X    T*N*F   the input sequence converted, [t][n][f]
 *   S    N*F     the static input converted, [n][f] (in the layout also when
 *                has_static is 0)
 *   Cst  N*Hn    the cell state of each sequence, [n][j]
 *   Hout T*N*Hn  the hidden state of every step, [t][n][j]
 * with F = W * H and Hn = num_output. Weight matrices are float32, row j for
 * hidden unit j. Conversions use the formats' frac_bits and a scale of 1. */
typedef struct _NN_LSTM_PARM {
  uint64_t in_addr;         /* x: T*N vectors of F elements, in_fmt */
  uint64_t static_addr;     /* static input: N vectors of F elements, in_fmt */
  uint64_t out_addr;        /* T*N*Hn elements, out_fmt */
  uint64_t work_addr;       /* the float32 workspace above */
  uint64_t cont_addr;       /* T*N u8 flags: non-zero continues sequence n */
  uint64_t wx_addr[4];      /* Hn x F weights on x, gates i, f, o, g */
  uint64_t wstatic_addr[4]; /* Hn x F weights on the static input, gates i, o, f, g */
  uint64_t wh_addr[4];      /* Hn x Hn recurrent weights, gates i, f, o, g */
  uint64_t bias_addr[4];    /* Hn biases, gates i, f, o, g */
  uint16_t in_dim[4];       /* W, H (F = W * H), C = N sequences, N = T steps */
  uint8_t reserved0[0x2c];
  _NN_FMT in_fmt; /* x and the static input */
  uint8_t reserved1[4];
  _NN_FMT out_fmt;
  uint8_t reserved2[0x18];
  uint32_t has_static; /* non-zero: the static input and its weights take part */
  uint32_t num_output; /* Hn */
} _NN_LSTM_PARM;
LURNN_SIZE(_NN_LSTM_PARM, 0x108);
LURNN_AT(_NN_LSTM_PARM, in_addr, 0x00);
LURNN_AT(_NN_LSTM_PARM, static_addr, 0x08);
LURNN_AT(_NN_LSTM_PARM, out_addr, 0x10);
LURNN_AT(_NN_LSTM_PARM, work_addr, 0x18);
LURNN_AT(_NN_LSTM_PARM, cont_addr, 0x20);
LURNN_AT(_NN_LSTM_PARM, wx_addr, 0x28);
LURNN_AT(_NN_LSTM_PARM, wstatic_addr, 0x48);
LURNN_AT(_NN_LSTM_PARM, wh_addr, 0x68);
LURNN_AT(_NN_LSTM_PARM, bias_addr, 0x88);
LURNN_AT(_NN_LSTM_PARM, in_dim, 0xa8);
LURNN_AT(_NN_LSTM_PARM, reserved0, 0xb0);
LURNN_AT(_NN_LSTM_PARM, in_fmt, 0xdc);
LURNN_AT(_NN_LSTM_PARM, reserved1, 0xe0);
LURNN_AT(_NN_LSTM_PARM, out_fmt, 0xe4);
LURNN_AT(_NN_LSTM_PARM, reserved2, 0xe8);
LURNN_AT(_NN_LSTM_PARM, has_static, 0x100);
LURNN_AT(_NN_LSTM_PARM, num_output, 0x104);

LURNN_C_BEGIN
/* NN_OK; NN_ERR_UNSUPPORTED for a format other than 8/16-bit with sign_bits
 * 0 or 1; NN_ERR_PARAM for a count or workspace above 2^31 - 1 elements. */
LURNN_EXPORT int lurnn_lstm_process(const _NN_LSTM_PARM *parm);
/* The recurrence alone: Cst and Hout from X, S and the weights. */
LURNN_EXPORT void lstm_process_c(const _NN_LSTM_PARM *parm);
/* 1 / (1 + e^-x), with the exponential in double precision. */
LURNN_EXPORT float sigmoid(float x);
LURNN_C_END

/* --- PReLU --- */
/* Signed 8/16-bit data (8-bit data with sign_bits 0 is read as int8): a
 * negative element x becomes sat((x * slope) >> slope_shift), any other one
 * passes. Channel c (a dense plane of width * height elements) takes slope c.
 * Only the first `channels` planes are computed. */
typedef struct _NN_PRELU_PARM {
  uint64_t in_addr;
  uint64_t out_addr;   /* may be in_addr */
  uint64_t slope_addr; /* int8, one per channel */
  uint32_t width;
  uint32_t height;
  uint32_t channels;
  uint32_t num; /* must be non-zero; not otherwise used */
  _NN_FMT in_fmt; /* of input and output; only the width is read */
  uint8_t reserved0[4];
  int8_t slope_shift; /* 0 .. 31 */
  uint8_t reserved1[7];
} _NN_PRELU_PARM;
LURNN_SIZE(_NN_PRELU_PARM, 0x38);
LURNN_AT(_NN_PRELU_PARM, in_addr, 0x00);
LURNN_AT(_NN_PRELU_PARM, out_addr, 0x08);
LURNN_AT(_NN_PRELU_PARM, slope_addr, 0x10);
LURNN_AT(_NN_PRELU_PARM, width, 0x18);
LURNN_AT(_NN_PRELU_PARM, height, 0x1c);
LURNN_AT(_NN_PRELU_PARM, channels, 0x20);
LURNN_AT(_NN_PRELU_PARM, num, 0x24);
LURNN_AT(_NN_PRELU_PARM, in_fmt, 0x28);
LURNN_AT(_NN_PRELU_PARM, reserved0, 0x2c);
LURNN_AT(_NN_PRELU_PARM, slope_shift, 0x30);
LURNN_AT(_NN_PRELU_PARM, reserved1, 0x31);

LURNN_C_BEGIN
/* NN_OK; NN_ERR_PARAM for a zero dim (with a message), a plane of 2^31
 * elements or more or a shift outside 0..31; NN_ERR_UNSUPPORTED for a width
 * other than 8 or 16. */
LURNN_EXPORT int lurnn_prelu_process(const _NN_PRELU_PARM *parm);
/* One slope over count elements. NN_OK (count <= 0 does nothing), or
 * NN_ERR_PARAM with nothing written for a shift outside 0..31. */
LURNN_EXPORT int lurnn_prelu_neon_func_int8(const int8_t *src, int8_t *dst, int8_t slope, int32_t count,
                                            int8_t shift);
LURNN_EXPORT int lurnn_prelu_neon_func_int16(const int16_t *src, int16_t *dst, int8_t slope, int32_t count,
                                             int8_t shift);
/* Element i takes slopes[((i / plane) % channels) / group]; a zero divisor
 * gives a quotient of 0 (channels 0: no reduction). Results as above. */
LURNN_EXPORT int lurnn_prelu_c_func_int8(const int8_t *in, const int8_t *slopes, int8_t *out, uint32_t channels,
                                         int8_t shift, int32_t count, int32_t plane, uint32_t group);
LURNN_EXPORT int lurnn_prelu_c_func_int16(const int16_t *in, const int8_t *slopes, int16_t *out,
                                          uint32_t channels, int8_t shift, int32_t count, int32_t plane,
                                          uint32_t group);
LURNN_C_END

/* --- Normalize --- */
/* L2 normalisation with a learned scale, in float32: per batch, x divided by
 * the square root of its sum of squares plus eps, either one norm for the
 * whole batch (across_spatial) or one per spatial position across the
 * channels, then multiplied by scale[c] (scale[0] for all when
 * channel_shared). Batches are dense (C planes of H x W). In the per-position
 * mode the positions of whole blocks of 16 take the 8-bit reciprocal
 * square-root estimate of the Arm architecture, the last W*H mod 16 positions
 * the exact reciprocal. */
typedef struct _NN_NORM_PARM {
  uint64_t in_addr;
  uint64_t out_addr;
  uint64_t work_addr;  /* two float buffers of C*H*W */
  uint64_t scale_addr; /* float32[C], or [1] when channel_shared */
  uint16_t in_dim[4];  /* W, H, C, N */
  uint32_t in_line_stride;  /* not read */
  uint32_t in_ch_stride;    /* not read */
  uint32_t in_batch_stride;
  uint32_t out_line_stride; /* not read */
  uint32_t out_ch_stride;   /* not read */
  uint32_t out_batch_stride;
  _NN_FMT in_fmt;
  _NN_FMT out_fmt;
  uint32_t reserved0;
  _NN_SF in_sf;
  _NN_SF out_sf;
  uint8_t across_spatial;
  uint8_t channel_shared;
  uint8_t reserved1[2];
  float eps;
  uint8_t reserved2[4];
} _NN_NORM_PARM;
LURNN_SIZE(_NN_NORM_PARM, 0x68);
LURNN_AT(_NN_NORM_PARM, in_addr, 0x00);
LURNN_AT(_NN_NORM_PARM, out_addr, 0x08);
LURNN_AT(_NN_NORM_PARM, work_addr, 0x10);
LURNN_AT(_NN_NORM_PARM, scale_addr, 0x18);
LURNN_AT(_NN_NORM_PARM, in_dim, 0x20);
LURNN_AT(_NN_NORM_PARM, in_line_stride, 0x28);
LURNN_AT(_NN_NORM_PARM, in_ch_stride, 0x2c);
LURNN_AT(_NN_NORM_PARM, in_batch_stride, 0x30);
LURNN_AT(_NN_NORM_PARM, out_line_stride, 0x34);
LURNN_AT(_NN_NORM_PARM, out_ch_stride, 0x38);
LURNN_AT(_NN_NORM_PARM, out_batch_stride, 0x3c);
LURNN_AT(_NN_NORM_PARM, in_fmt, 0x40);
LURNN_AT(_NN_NORM_PARM, out_fmt, 0x44);
LURNN_AT(_NN_NORM_PARM, reserved0, 0x48);
LURNN_AT(_NN_NORM_PARM, in_sf, 0x4c);
LURNN_AT(_NN_NORM_PARM, out_sf, 0x54);
LURNN_AT(_NN_NORM_PARM, across_spatial, 0x5c);
LURNN_AT(_NN_NORM_PARM, channel_shared, 0x5d);
LURNN_AT(_NN_NORM_PARM, reserved1, 0x5e);
LURNN_AT(_NN_NORM_PARM, eps, 0x60);
LURNN_AT(_NN_NORM_PARM, reserved2, 0x64);

LURNN_C_BEGIN
/* NN_OK; NN_ERR_UNSUPPORTED for a format neither served by the dispatchers
 * nor 32-bit (float32, used in place); NN_ERR_PARAM when C*H*W*4 does not fit
 * in 32 bits. */
LURNN_EXPORT int lurnn_norm_process(_NN_NORM_PARM *parm);
LURNN_C_END

/* --- LayerNorm --- */
/* Layer normalisation of the rows that span the dims from axis inward (mean
 * and variance in double precision), optionally times gamma[i] plus beta[i]
 * (float32, indexed by the position in the row). The tensors are dense. The
 * call writes its normalised axis and the row geometry back into the record:
 * axis <= 0 becomes axis + 4 (so 0 normalises each element alone). */
#define NN_LAYERNORM_ABSENT 0xFFFFFFFFFull /* gamma_addr / beta_addr: no array */

typedef struct _NN_LAYERNORM_PARM {
  uint64_t in_addr;
  uint64_t out_addr;
  uint64_t work_addr; /* two float buffers of N*C*H*W */
  uint64_t gamma_addr;
  uint64_t beta_addr;
  uint16_t in_dim[4]; /* W, H, C, N */
  uint8_t reserved0[24];
  _NN_FMT in_fmt;
  _NN_FMT out_fmt;
  uint8_t reserved1[8];
  _NN_SF in_sf;
  _NN_SF out_sf;
  uint32_t outer_count; /* written: rows per batch */
  uint32_t inner_count; /* written: elements per row */
  uint8_t reserved2[20];
  float eps;
  int32_t axis; /* read, normalised and written back */
  uint8_t reserved3[4];
} _NN_LAYERNORM_PARM;
LURNN_SIZE(_NN_LAYERNORM_PARM, 0x90);
LURNN_AT(_NN_LAYERNORM_PARM, in_addr, 0x00);
LURNN_AT(_NN_LAYERNORM_PARM, out_addr, 0x08);
LURNN_AT(_NN_LAYERNORM_PARM, work_addr, 0x10);
LURNN_AT(_NN_LAYERNORM_PARM, gamma_addr, 0x18);
LURNN_AT(_NN_LAYERNORM_PARM, beta_addr, 0x20);
LURNN_AT(_NN_LAYERNORM_PARM, in_dim, 0x28);
LURNN_AT(_NN_LAYERNORM_PARM, reserved0, 0x30);
LURNN_AT(_NN_LAYERNORM_PARM, in_fmt, 0x48);
LURNN_AT(_NN_LAYERNORM_PARM, out_fmt, 0x4c);
LURNN_AT(_NN_LAYERNORM_PARM, reserved1, 0x50);
LURNN_AT(_NN_LAYERNORM_PARM, in_sf, 0x58);
LURNN_AT(_NN_LAYERNORM_PARM, out_sf, 0x60);
LURNN_AT(_NN_LAYERNORM_PARM, outer_count, 0x68);
LURNN_AT(_NN_LAYERNORM_PARM, inner_count, 0x6c);
LURNN_AT(_NN_LAYERNORM_PARM, reserved2, 0x70);
LURNN_AT(_NN_LAYERNORM_PARM, eps, 0x84);
LURNN_AT(_NN_LAYERNORM_PARM, axis, 0x88);
LURNN_AT(_NN_LAYERNORM_PARM, reserved3, 0x8c);

LURNN_C_BEGIN
/* NN_OK; refused with nothing written, the record included: NN_ERR_UNSUPPORTED
 * for axis below -4, axis -4 with N above 1, or a format neither served by
 * the dispatchers nor 32-bit; NN_ERR_PARAM when N*C*H*W*4 does not fit in 32
 * bits. */
LURNN_EXPORT int lurnn_layernorm_process(_NN_LAYERNORM_PARM *parm);
LURNN_C_END

/* --- Eltwise --- */
/* Element-wise product A * B or weighted sum coeff_a * A + coeff_b * B of
 * two tensors of one shape, in float32, one channel plane at a time. An
 * 8/16-bit plane is W*H dense elements at its channel and batch strides; a
 * 32-bit (float32) plane is used in place with its own line stride. */
enum { ELTWISE_PROD = 0, ELTWISE_SUM = 1 };

typedef struct _NN_ELTWISE_PARM {
  uint64_t a_addr;
  uint64_t b_addr;
  uint64_t out_addr;
  uint64_t work_addr; /* three float buffers of W*H */
  uint16_t in_dim[4]; /* W, H, C, N of A, B and the output */
  uint32_t a_line_stride; /* read only for a 32-bit A */
  uint32_t a_ch_stride;
  uint32_t a_batch_stride;
  uint32_t b_line_stride; /* read only for a 32-bit B */
  uint32_t b_ch_stride;
  uint32_t b_batch_stride;
  uint32_t out_line_stride; /* read only for a 32-bit output */
  uint32_t out_ch_stride;
  uint32_t out_batch_stride;
  _NN_FMT a_fmt;
  _NN_FMT b_fmt;
  _NN_FMT out_fmt;
  _NN_SF a_sf;
  _NN_SF b_sf;
  _NN_SF out_sf;
  uint32_t operation; /* ELTWISE_PROD or ELTWISE_SUM */
  float coeff_a;
  float coeff_b;
  uint8_t reserved[4];
} _NN_ELTWISE_PARM;
LURNN_SIZE(_NN_ELTWISE_PARM, 0x80);
LURNN_AT(_NN_ELTWISE_PARM, a_addr, 0x00);
LURNN_AT(_NN_ELTWISE_PARM, b_addr, 0x08);
LURNN_AT(_NN_ELTWISE_PARM, out_addr, 0x10);
LURNN_AT(_NN_ELTWISE_PARM, work_addr, 0x18);
LURNN_AT(_NN_ELTWISE_PARM, in_dim, 0x20);
LURNN_AT(_NN_ELTWISE_PARM, a_line_stride, 0x28);
LURNN_AT(_NN_ELTWISE_PARM, a_ch_stride, 0x2c);
LURNN_AT(_NN_ELTWISE_PARM, a_batch_stride, 0x30);
LURNN_AT(_NN_ELTWISE_PARM, b_line_stride, 0x34);
LURNN_AT(_NN_ELTWISE_PARM, b_ch_stride, 0x38);
LURNN_AT(_NN_ELTWISE_PARM, b_batch_stride, 0x3c);
LURNN_AT(_NN_ELTWISE_PARM, out_line_stride, 0x40);
LURNN_AT(_NN_ELTWISE_PARM, out_ch_stride, 0x44);
LURNN_AT(_NN_ELTWISE_PARM, out_batch_stride, 0x48);
LURNN_AT(_NN_ELTWISE_PARM, a_fmt, 0x4c);
LURNN_AT(_NN_ELTWISE_PARM, b_fmt, 0x50);
LURNN_AT(_NN_ELTWISE_PARM, out_fmt, 0x54);
LURNN_AT(_NN_ELTWISE_PARM, a_sf, 0x58);
LURNN_AT(_NN_ELTWISE_PARM, b_sf, 0x60);
LURNN_AT(_NN_ELTWISE_PARM, out_sf, 0x68);
LURNN_AT(_NN_ELTWISE_PARM, operation, 0x70);
LURNN_AT(_NN_ELTWISE_PARM, coeff_a, 0x74);
LURNN_AT(_NN_ELTWISE_PARM, coeff_b, 0x78);
LURNN_AT(_NN_ELTWISE_PARM, reserved, 0x7c);

LURNN_C_BEGIN
/* NN_OK (an unknown operation prints a warning and computes the weighted
 * sum); NN_ERR_UNSUPPORTED for a format neither served by the dispatchers nor
 * 32-bit; NN_ERR_PARAM when W*H*4 does not fit in 32 bits. */
LURNN_EXPORT int lurnn_eltwise_process(_NN_ELTWISE_PARM *parm);
LURNN_C_END

/* --- fully-connected post-processing --- */
/* Output o of batch b: acc = -corr[o] + the H partial results of o, in 64
 * bits; v = acc * m1 * m2 (acc * m_neg * m1 * m2 for a negative acc), shifted
 * right by s1 + s2 (+ s_neg) with rounding half away from zero (left for a
 * negative shift), saturated to the output type. Types: int8, uint8, int16,
 * uint16 (width 8/16, sign_bits 1/0) and int32 (width 32). */
typedef struct _NN_FC_POST_PARM {
  uint64_t in_addr;  /* partial results */
  uint64_t out_addr; /* outputs */
  uint64_t reserved_addr;
  uint64_t corr_addr; /* int32 correction per output, the same for every batch */
  uint16_t in_dim[4]; /* W outputs, H partial results, C unused, N batches */
  uint32_t in_line_stride; /* bytes between two partial results of an output */
  uint32_t in_ch_stride;
  int32_t in_batch_stride; /* bytes, signed */
  uint32_t out_line_stride;
  uint32_t out_ch_stride;
  int32_t out_batch_stride; /* bytes, signed */
  _NN_FMT in_fmt;
  _NN_FMT out_fmt;
  _NN_SF sf1;    /* m1, s1 */
  _NN_SF sf2;    /* m2, s2 */
  _NN_SF sf_neg; /* m_neg, s_neg: the extra step of a negative sum */
} _NN_FC_POST_PARM;
LURNN_SIZE(_NN_FC_POST_PARM, 0x60);
LURNN_AT(_NN_FC_POST_PARM, in_addr, 0x00);
LURNN_AT(_NN_FC_POST_PARM, out_addr, 0x08);
LURNN_AT(_NN_FC_POST_PARM, reserved_addr, 0x10);
LURNN_AT(_NN_FC_POST_PARM, corr_addr, 0x18);
LURNN_AT(_NN_FC_POST_PARM, in_dim, 0x20);
LURNN_AT(_NN_FC_POST_PARM, in_line_stride, 0x28);
LURNN_AT(_NN_FC_POST_PARM, in_ch_stride, 0x2c);
LURNN_AT(_NN_FC_POST_PARM, in_batch_stride, 0x30);
LURNN_AT(_NN_FC_POST_PARM, out_line_stride, 0x34);
LURNN_AT(_NN_FC_POST_PARM, out_ch_stride, 0x38);
LURNN_AT(_NN_FC_POST_PARM, out_batch_stride, 0x3c);
LURNN_AT(_NN_FC_POST_PARM, in_fmt, 0x40);
LURNN_AT(_NN_FC_POST_PARM, out_fmt, 0x44);
LURNN_AT(_NN_FC_POST_PARM, sf1, 0x48);
LURNN_AT(_NN_FC_POST_PARM, sf2, 0x50);
LURNN_AT(_NN_FC_POST_PARM, sf_neg, 0x58);

LURNN_C_BEGIN
/* NN_OK (also for N = 0 or W = 0); NN_ERR_UNSUPPORTED for another type. */
LURNN_EXPORT int lurnn_fc_post_process(const _NN_FC_POST_PARM *parm);
LURNN_C_END

/* --- PriorBox --- */
typedef struct _NN_PRIORBOX_PARM {
  uint64_t reserved0;
  uint64_t out_addr; /* boxes; variances at out_addr + var_offset */
  uint64_t reserved1;
  uint32_t in_width;
  uint32_t in_height;
  uint32_t img_width;
  uint32_t img_height;
  uint32_t var_offset; /* bytes */
  uint8_t reserved2[12];
  float min_sizes[4];
  float max_sizes[4];
  uint32_t min_size_num;      /* 1 to 4 */
  uint32_t max_size_num;      /* 0 to 4 */
  float aspect_ratios[4];
  uint32_t aspect_ratios_num; /* 1 to 4 */
  uint8_t flip;               /* non-zero: each ratio also adds its reciprocal */
  uint8_t clip;               /* non-zero: coordinates clamped to [0, 1] */
  uint8_t reserved3[2];
  float variances[4];
  uint32_t variance_num;      /* 1 to 4 */
  float offset;               /* cell-centre offset */
} _NN_PRIORBOX_PARM;
LURNN_SIZE(_NN_PRIORBOX_PARM, 0x90);
LURNN_AT(_NN_PRIORBOX_PARM, out_addr, 0x08);
LURNN_AT(_NN_PRIORBOX_PARM, in_width, 0x18);
LURNN_AT(_NN_PRIORBOX_PARM, in_height, 0x1c);
LURNN_AT(_NN_PRIORBOX_PARM, img_width, 0x20);
LURNN_AT(_NN_PRIORBOX_PARM, img_height, 0x24);
LURNN_AT(_NN_PRIORBOX_PARM, var_offset, 0x28);
LURNN_AT(_NN_PRIORBOX_PARM, min_sizes, 0x38);
LURNN_AT(_NN_PRIORBOX_PARM, max_sizes, 0x48);
LURNN_AT(_NN_PRIORBOX_PARM, min_size_num, 0x58);
LURNN_AT(_NN_PRIORBOX_PARM, max_size_num, 0x5c);
LURNN_AT(_NN_PRIORBOX_PARM, aspect_ratios, 0x60);
LURNN_AT(_NN_PRIORBOX_PARM, aspect_ratios_num, 0x70);
LURNN_AT(_NN_PRIORBOX_PARM, flip, 0x74);
LURNN_AT(_NN_PRIORBOX_PARM, clip, 0x75);
LURNN_AT(_NN_PRIORBOX_PARM, variances, 0x78);
LURNN_AT(_NN_PRIORBOX_PARM, variance_num, 0x88);
LURNN_AT(_NN_PRIORBOX_PARM, offset, 0x8c);

/* The generators' view of a request, built by lurnn_priorbox_process. */
typedef struct _NN_PRIORBOX_BLOCK {
  uint32_t in_width;
  uint32_t in_height;
  uint32_t img_width;
  uint32_t img_height;
  float min_sizes[4];
  float max_sizes[4];
  uint32_t min_size_num;
  uint32_t max_size_num;
  float ar_list[10]; /* expanded aspect ratios, ar_list[0] = 1 */
  uint32_t ar_count;
  uint8_t flip;
  uint8_t clip;
  float variances[4];
  uint32_t variance_num;
  int16_t num_priors;
  float offset;
} _NN_PRIORBOX_BLOCK;
LURNN_SIZE(_NN_PRIORBOX_BLOCK, 0x84);
LURNN_AT(_NN_PRIORBOX_BLOCK, in_width, 0x00);
LURNN_AT(_NN_PRIORBOX_BLOCK, in_height, 0x04);
LURNN_AT(_NN_PRIORBOX_BLOCK, img_width, 0x08);
LURNN_AT(_NN_PRIORBOX_BLOCK, img_height, 0x0c);
LURNN_AT(_NN_PRIORBOX_BLOCK, min_sizes, 0x10);
LURNN_AT(_NN_PRIORBOX_BLOCK, max_sizes, 0x20);
LURNN_AT(_NN_PRIORBOX_BLOCK, min_size_num, 0x30);
LURNN_AT(_NN_PRIORBOX_BLOCK, max_size_num, 0x34);
LURNN_AT(_NN_PRIORBOX_BLOCK, ar_list, 0x38);
LURNN_AT(_NN_PRIORBOX_BLOCK, ar_count, 0x60);
LURNN_AT(_NN_PRIORBOX_BLOCK, flip, 0x64);
LURNN_AT(_NN_PRIORBOX_BLOCK, clip, 0x65);
LURNN_AT(_NN_PRIORBOX_BLOCK, variances, 0x68);
LURNN_AT(_NN_PRIORBOX_BLOCK, variance_num, 0x78);
LURNN_AT(_NN_PRIORBOX_BLOCK, num_priors, 0x7c);
LURNN_AT(_NN_PRIORBOX_BLOCK, offset, 0x80);

LURNN_C_BEGIN
LURNN_EXPORT int lurnn_priorbox_process(_NN_PRIORBOX_PARM *parm);
/* out[0]: box address, out[1]: variance address. */
LURNN_EXPORT int lurnn_priorbox_neon_func(const _NN_PRIORBOX_BLOCK *block, const uint64_t *out);
LURNN_EXPORT int lurnn_priorbox_c_func(const _NN_PRIORBOX_BLOCK *block, const uint64_t *out);
LURNN_C_END

/* --- DetectionOutput --- */
enum { CENTER_SIZE = 0, CORNER = 1, CORNER_SIZE = 2 };

typedef struct _NN_DETOUT_PARM {
  uint64_t loc_addr;   /* location predictions (float32 or 8-bit) */
  uint64_t conf_addr;  /* confidences, float32 */
  uint64_t prior_addr; /* prior boxes, then their variances, float32 */
  uint64_t out_addr;   /* detections, five floats each */
  uint64_t work_addr;  /* scratch area */
  uint16_t batch;
  uint16_t reserved0;
  uint32_t loc_line_stride; /* not read */
  uint32_t loc_ch_stride;   /* not read */
  uint32_t loc_batch_stride;
  uint32_t conf_line_stride; /* not read */
  uint32_t conf_ch_stride;   /* not read */
  uint32_t conf_batch_stride;
  uint32_t prior_line_stride; /* not read */
  uint32_t prior_ch_stride;   /* not read */
  uint32_t prior_batch_stride;
  uint32_t out_line_stride; /* not read */
  uint32_t out_ch_stride;   /* not read */
  uint32_t out_batch_stride;
  _NN_FMT loc_fmt;
  _NN_FMT conf_fmt;  /* not read */
  _NN_FMT prior_fmt; /* not read */
  _NN_FMT out_fmt;   /* not read */
  _NN_SF loc_sf;
  _NN_SF conf_sf;  /* not read */
  _NN_SF prior_sf; /* not read */
  _NN_SF out_sf;   /* not read */
  uint32_t num_classes;
  uint32_t num_priors;
  uint32_t share_location; /* 1: one location set for all classes */
  int32_t background_label_id;
  uint32_t code_type; /* CENTER_SIZE, CORNER or CORNER_SIZE */
  uint32_t reserved1;
  int32_t keep_top_k;
  float confidence_threshold;
  float nms_threshold;
} _NN_DETOUT_PARM;
LURNN_SIZE(_NN_DETOUT_PARM, 0xb0);
LURNN_AT(_NN_DETOUT_PARM, loc_addr, 0x00);
LURNN_AT(_NN_DETOUT_PARM, conf_addr, 0x08);
LURNN_AT(_NN_DETOUT_PARM, prior_addr, 0x10);
LURNN_AT(_NN_DETOUT_PARM, out_addr, 0x18);
LURNN_AT(_NN_DETOUT_PARM, work_addr, 0x20);
LURNN_AT(_NN_DETOUT_PARM, batch, 0x28);
LURNN_AT(_NN_DETOUT_PARM, loc_line_stride, 0x2c);
LURNN_AT(_NN_DETOUT_PARM, loc_ch_stride, 0x30);
LURNN_AT(_NN_DETOUT_PARM, loc_batch_stride, 0x34);
LURNN_AT(_NN_DETOUT_PARM, conf_line_stride, 0x38);
LURNN_AT(_NN_DETOUT_PARM, conf_ch_stride, 0x3c);
LURNN_AT(_NN_DETOUT_PARM, conf_batch_stride, 0x40);
LURNN_AT(_NN_DETOUT_PARM, prior_line_stride, 0x44);
LURNN_AT(_NN_DETOUT_PARM, prior_ch_stride, 0x48);
LURNN_AT(_NN_DETOUT_PARM, prior_batch_stride, 0x4c);
LURNN_AT(_NN_DETOUT_PARM, out_line_stride, 0x50);
LURNN_AT(_NN_DETOUT_PARM, out_ch_stride, 0x54);
LURNN_AT(_NN_DETOUT_PARM, out_batch_stride, 0x58);
LURNN_AT(_NN_DETOUT_PARM, loc_fmt, 0x5c);
LURNN_AT(_NN_DETOUT_PARM, conf_fmt, 0x60);
LURNN_AT(_NN_DETOUT_PARM, prior_fmt, 0x64);
LURNN_AT(_NN_DETOUT_PARM, out_fmt, 0x68);
LURNN_AT(_NN_DETOUT_PARM, loc_sf, 0x6c);
LURNN_AT(_NN_DETOUT_PARM, conf_sf, 0x74);
LURNN_AT(_NN_DETOUT_PARM, prior_sf, 0x7c);
LURNN_AT(_NN_DETOUT_PARM, out_sf, 0x84);
LURNN_AT(_NN_DETOUT_PARM, num_classes, 0x8c);
LURNN_AT(_NN_DETOUT_PARM, num_priors, 0x90);
LURNN_AT(_NN_DETOUT_PARM, share_location, 0x94);
LURNN_AT(_NN_DETOUT_PARM, background_label_id, 0x98);
LURNN_AT(_NN_DETOUT_PARM, code_type, 0x9c);
LURNN_AT(_NN_DETOUT_PARM, keep_top_k, 0xa4);
LURNN_AT(_NN_DETOUT_PARM, confidence_threshold, 0xa8);
LURNN_AT(_NN_DETOUT_PARM, nms_threshold, 0xac);

/* A candidate's score and the address of its five-float box. The records
 * live in a scratch buffer carved on a 4-byte boundary, so the structure
 * only asks for 4-byte alignment (the address stays at the second 8-byte
 * word). */
typedef struct __attribute__((packed, aligned(4))) _NN_SORT_REC {
  float score;
  uint32_t reserved;
  float *box;
} _NN_SORT_REC;
LURNN_SIZE(_NN_SORT_REC, 16);
LURNN_AT(_NN_SORT_REC, score, 0);
LURNN_AT(_NN_SORT_REC, box, 8);

LURNN_C_BEGIN
LURNN_EXPORT int lurnn_detout_process(_NN_DETOUT_PARM *parm);
LURNN_EXPORT int DecodeBBoxes(const float *prior_boxes, const float *prior_variances, int32_t code_type,
                              int32_t variance_encoded_in_target, int32_t clip, const float *loc_boxes,
                              float *decoded, int32_t num_priors, int32_t num_loc_classes);
LURNN_EXPORT void quick_sort(_NN_SORT_REC *records, int32_t left, int32_t right);
LURNN_EXPORT void calc_area(const float *boxes, float *areas_flags, int32_t n);
LURNN_EXPORT int32_t check_overlap(const float *boxes, float *areas_flags, int32_t n, int32_t top_k,
                                   int32_t *last, float threshold);
LURNN_EXPORT int32_t nonmax_suppress(_NN_SORT_REC *records, float *boxes, float *areas_flags, int32_t n,
                                     int32_t unused, int32_t top_k, float threshold);
LURNN_C_END

/* --- standalone NMS --- */
typedef struct _NN_NMS_PARM {
  float iou_threshold;
  uint32_t count;
  int32_t max_output;
  uint32_t reserved;
  uint64_t boxes_addr; /* _NN_NMS_BOX array, rewritten in place */
} _NN_NMS_PARM;
LURNN_SIZE(_NN_NMS_PARM, 0x18);
LURNN_AT(_NN_NMS_PARM, iou_threshold, 0x00);
LURNN_AT(_NN_NMS_PARM, count, 0x04);
LURNN_AT(_NN_NMS_PARM, max_output, 0x08);
LURNN_AT(_NN_NMS_PARM, boxes_addr, 0x10);

typedef struct _NN_NMS_BOX {
  float x1;
  float y1;
  float x2;
  float y2;
  float score; /* negative: suppressed */
  uint32_t label;
} _NN_NMS_BOX;
LURNN_SIZE(_NN_NMS_BOX, 24);
LURNN_AT(_NN_NMS_BOX, x1, 0x00);
LURNN_AT(_NN_NMS_BOX, y1, 0x04);
LURNN_AT(_NN_NMS_BOX, x2, 0x08);
LURNN_AT(_NN_NMS_BOX, y2, 0x0c);
LURNN_AT(_NN_NMS_BOX, score, 0x10);
LURNN_AT(_NN_NMS_BOX, label, 0x14);

LURNN_C_BEGIN
LURNN_EXPORT int lurnn_nms_process(_NN_NMS_PARM *parm);
LURNN_EXPORT int32_t nms_process_c(_NN_NMS_BOX *boxes, uint32_t count, int32_t max_output, float iou_threshold);
LURNN_EXPORT void q_sort(_NN_NMS_BOX *boxes, int32_t left, int32_t right);
LURNN_C_END

/* ======================================================================== */
/* Pooling                                                                  */
/* ======================================================================== */

/* Pooling modes (the `mode` field of _NN_POOL_PARM). */
typedef enum NN_POOL_MODE {
  POOL_MODE_MAX = 0,        /* windowed maximum */
  POOL_MODE_AVG = 1,        /* windowed average (avg_exclude_pad picks the divisor) */
  POOL_MODE_GLOBAL_MAX = 2, /* maximum of each H x W plane */
  POOL_MODE_GLOBAL_AVG = 3  /* rounded mean of each H x W plane */
} NN_POOL_MODE;

/* Pooling record. Pooling computes on the raw integers: the formats only give
 * the element types, in_sf.mult and out_sf.mult are integer multipliers A and
 * B, and the shift bytes out_sf.shift + extra_shift (+8 for 16-bit to 8-bit,
 * -8 for 8-bit to 16-bit) + in_sf.shift, wrapped to a signed byte, make the
 * requantisation shift: rounding right shift when positive, left shift when
 * zero or negative. The output has the input's N and C; its W and H follow
 * from the window geometry (1 x 1 for the global modes). */
typedef struct _NN_POOL_PARM {
  _NN_IO_PARM io;
  uint32_t mode;           /* NN_POOL_MODE */
  uint8_t kernel_w;        /* window width */
  uint8_t kernel_h;        /* window height */
  uint8_t stride_w;        /* horizontal step between windows */
  uint8_t stride_h;        /* vertical step between windows */
  uint8_t pad_top;         /* virtual padding rows above the image */
  uint8_t pad_bottom;      /* ... below */
  uint8_t pad_left;        /* virtual padding columns left of the image */
  uint8_t pad_right;       /* ... right */
  uint8_t reserved0[4];
  uint32_t round_mode;     /* 0: ceil (extra partial window), else floor */
  uint32_t avg_exclude_pad; /* mode 1: 0 divides by the padded window, else by its in-image part */
  uint8_t reserved1[8];
  uint8_t extra_shift;     /* added to out_sf.shift */
  uint8_t reserved2[7];
} _NN_POOL_PARM;
LURNN_SIZE(_NN_POOL_PARM, 0x78);
LURNN_AT(_NN_POOL_PARM, io, 0x00);
LURNN_AT(_NN_POOL_PARM, mode, 0x50);
LURNN_AT(_NN_POOL_PARM, kernel_w, 0x54);
LURNN_AT(_NN_POOL_PARM, kernel_h, 0x55);
LURNN_AT(_NN_POOL_PARM, stride_w, 0x56);
LURNN_AT(_NN_POOL_PARM, stride_h, 0x57);
LURNN_AT(_NN_POOL_PARM, pad_top, 0x58);
LURNN_AT(_NN_POOL_PARM, pad_bottom, 0x59);
LURNN_AT(_NN_POOL_PARM, pad_left, 0x5a);
LURNN_AT(_NN_POOL_PARM, pad_right, 0x5b);
LURNN_AT(_NN_POOL_PARM, reserved0, 0x5c);
LURNN_AT(_NN_POOL_PARM, round_mode, 0x60);
LURNN_AT(_NN_POOL_PARM, avg_exclude_pad, 0x64);
LURNN_AT(_NN_POOL_PARM, reserved1, 0x68);
LURNN_AT(_NN_POOL_PARM, extra_shift, 0x70);
LURNN_AT(_NN_POOL_PARM, reserved2, 0x71);

LURNN_C_BEGIN
/* Pools every batch and channel of the record's input into its output.
 * Returns NN_OK, or NN_ERR_UNSUPPORTED (-1) for an input or output type that
 * is not 8 or 16 bits wide, a mode above 3, or a windowed record outside the
 * geometry pooling serves (a leading pad larger than the stride, a window
 * larger than the padded image, in_line_stride * stride_h of 2^32 or more,
 * and for the pairs computed whole and the in-image average a zero stride;
 * for the pairs computed whole also a zero window); nothing is written then. */
LURNN_EXPORT int lurnn_pool_process(const _NN_POOL_PARM *parm);
LURNN_C_END

/* ======================================================================== */
/* Reordering and selection                                                 */
/* ======================================================================== */

#ifdef __cplusplus
/* Rank (1 to 4) of a tensor stored as N, C, H, W with absent inner dims 1. */
LURNN_EXPORT unsigned char cal_dim(unsigned short n, unsigned short c, unsigned short h,
                                   unsigned short w);
#endif

/* --- Permute --- */
/* Output dim k (outermost first) is input dim order[k] (0 = N, 1 = C, 2 = H,
 * 3 = W). The output strides place the output's dims 0, 1 and 2; W of each
 * tensor is dense. */
typedef struct _NN_PERMUTE_PARM {
  _NN_IO_PARM io;
  int8_t order[4];
  uint8_t reserved[4];
} _NN_PERMUTE_PARM;
LURNN_SIZE(_NN_PERMUTE_PARM, 0x58);
LURNN_AT(_NN_PERMUTE_PARM, io, 0x00);
LURNN_AT(_NN_PERMUTE_PARM, order, 0x50);

LURNN_C_BEGIN
LURNN_EXPORT int lurnn_permute_process(_NN_PERMUTE_PARM *parm);
LURNN_C_END

/* --- Reverse --- */
/* Mirrors the tensor along axis (0 = N, 1 = C, 2 = H, 3 = W); input and
 * output share the dims. */
typedef struct _NN_REVERSE_PARM {
  _NN_IO_PARM io;
  int8_t axis;
  uint8_t reserved[7];
} _NN_REVERSE_PARM;
LURNN_SIZE(_NN_REVERSE_PARM, 0x58);
LURNN_AT(_NN_REVERSE_PARM, io, 0x00);
LURNN_AT(_NN_REVERSE_PARM, axis, 0x50);

LURNN_C_BEGIN
LURNN_EXPORT int lurnn_reverse_process(_NN_REVERSE_PARM *parm);
LURNN_C_END

/* --- OneHot --- */
/* Indices (N, C, H; W not read, index strides one per used dim) expand into a
 * four-dim output with a dim of depth inserted at axis. values holds two
 * elements: off, then on. */
typedef struct _NN_ONEHOT_PARM {
  uint64_t in_addr;
  uint64_t out_addr;
  uint64_t values_addr;
  uint16_t in_dim[4]; /* W (not read), H, C, N */
  uint8_t reserved0[8];
  uint32_t in_line_stride;
  uint32_t in_ch_stride;
  uint32_t in_batch_stride;
  uint32_t out_line_stride;
  uint32_t out_ch_stride;
  uint32_t out_batch_stride;
  _NN_FMT in_fmt;
  _NN_FMT out_fmt;
  _NN_FMT values_fmt;
  _NN_SF in_sf;
  _NN_SF out_sf;
  _NN_SF values_sf;
  uint8_t reserved1[4];
  uint32_t axis;
  int32_t depth;
} _NN_ONEHOT_PARM;
LURNN_SIZE(_NN_ONEHOT_PARM, 0x70);
LURNN_AT(_NN_ONEHOT_PARM, in_addr, 0x00);
LURNN_AT(_NN_ONEHOT_PARM, out_addr, 0x08);
LURNN_AT(_NN_ONEHOT_PARM, values_addr, 0x10);
LURNN_AT(_NN_ONEHOT_PARM, in_dim, 0x18);
LURNN_AT(_NN_ONEHOT_PARM, reserved0, 0x20);
LURNN_AT(_NN_ONEHOT_PARM, in_line_stride, 0x28);
LURNN_AT(_NN_ONEHOT_PARM, in_ch_stride, 0x2c);
LURNN_AT(_NN_ONEHOT_PARM, in_batch_stride, 0x30);
LURNN_AT(_NN_ONEHOT_PARM, out_line_stride, 0x34);
LURNN_AT(_NN_ONEHOT_PARM, out_ch_stride, 0x38);
LURNN_AT(_NN_ONEHOT_PARM, out_batch_stride, 0x3c);
LURNN_AT(_NN_ONEHOT_PARM, in_fmt, 0x40);
LURNN_AT(_NN_ONEHOT_PARM, out_fmt, 0x44);
LURNN_AT(_NN_ONEHOT_PARM, values_fmt, 0x48);
LURNN_AT(_NN_ONEHOT_PARM, in_sf, 0x4c);
LURNN_AT(_NN_ONEHOT_PARM, out_sf, 0x54);
LURNN_AT(_NN_ONEHOT_PARM, values_sf, 0x5c);
LURNN_AT(_NN_ONEHOT_PARM, reserved1, 0x64);
LURNN_AT(_NN_ONEHOT_PARM, axis, 0x68);
LURNN_AT(_NN_ONEHOT_PARM, depth, 0x6c);

LURNN_C_BEGIN
LURNN_EXPORT int lurnn_onehot_process(_NN_ONEHOT_PARM *parm);
LURNN_C_END

/* --- CumSum --- */
/* Inclusive float32 running sums along axis (0 = N ... 3 = W, or negative,
 * counted back from the rank); both tensors dense. The scratch area at
 * work_addr holds 2 * N*C*H*W float32. */
typedef struct _NN_CUMSUM_PARM {
  uint64_t in_addr;
  uint64_t out_addr;
  uint64_t work_addr;
  uint16_t in_dim[4]; /* W, H, C, N */
  uint8_t reserved0[32];
  _NN_FMT in_fmt;
  _NN_FMT out_fmt;
  _NN_SF in_sf;
  _NN_SF out_sf;
  int32_t axis;
  uint8_t reserved1[4];
} _NN_CUMSUM_PARM;
LURNN_SIZE(_NN_CUMSUM_PARM, 0x60);
LURNN_AT(_NN_CUMSUM_PARM, in_addr, 0x00);
LURNN_AT(_NN_CUMSUM_PARM, out_addr, 0x08);
LURNN_AT(_NN_CUMSUM_PARM, work_addr, 0x10);
LURNN_AT(_NN_CUMSUM_PARM, in_dim, 0x18);
LURNN_AT(_NN_CUMSUM_PARM, reserved0, 0x20);
LURNN_AT(_NN_CUMSUM_PARM, in_fmt, 0x40);
LURNN_AT(_NN_CUMSUM_PARM, out_fmt, 0x44);
LURNN_AT(_NN_CUMSUM_PARM, in_sf, 0x48);
LURNN_AT(_NN_CUMSUM_PARM, out_sf, 0x50);
LURNN_AT(_NN_CUMSUM_PARM, axis, 0x58);

LURNN_C_BEGIN
LURNN_EXPORT int lurnn_cumsum_process(_NN_CUMSUM_PARM *parm);
LURNN_C_END

/* --- TopK --- */
/* k largest or smallest elements of every row along axis of a dense 8/16-bit
 * input; values (input type) and positions (u16) go to two optional outputs
 * (address 0: not written). work_addr: one u32 per element of the axis. */
typedef struct _NN_TOPK_PARM {
  uint64_t in_addr;
  uint64_t out_addr;
  uint64_t idx_addr;
  uint64_t work_addr;
  uint32_t in_line_stride; /* not read: the input is dense */
  uint32_t in_ch_stride;
  uint32_t in_batch_stride;
  uint32_t out_line_stride;
  uint32_t out_ch_stride;
  uint32_t out_batch_stride;
  uint32_t idx_line_stride;
  uint32_t idx_ch_stride;
  uint32_t idx_batch_stride;
  _NN_FMT in_fmt;
  _NN_FMT out_fmt; /* not read */
  _NN_FMT idx_fmt; /* not read */
  _NN_SF in_sf;    /* the three scales are not read */
  _NN_SF out_sf;
  _NN_SF idx_sf;
  uint16_t in_dim[4]; /* W, H, C, N */
  uint8_t reserved0;
  int8_t axis;
  int8_t largest; /* 1: the k largest, 0: the k smallest */
  int8_t sorted;  /* non-zero: each row's results in sorted order */
  uint32_t k;
} _NN_TOPK_PARM;
LURNN_SIZE(_NN_TOPK_PARM, 0x78);
LURNN_AT(_NN_TOPK_PARM, in_addr, 0x00);
LURNN_AT(_NN_TOPK_PARM, out_addr, 0x08);
LURNN_AT(_NN_TOPK_PARM, idx_addr, 0x10);
LURNN_AT(_NN_TOPK_PARM, work_addr, 0x18);
LURNN_AT(_NN_TOPK_PARM, in_line_stride, 0x20);
LURNN_AT(_NN_TOPK_PARM, in_ch_stride, 0x24);
LURNN_AT(_NN_TOPK_PARM, in_batch_stride, 0x28);
LURNN_AT(_NN_TOPK_PARM, out_line_stride, 0x2c);
LURNN_AT(_NN_TOPK_PARM, out_ch_stride, 0x30);
LURNN_AT(_NN_TOPK_PARM, out_batch_stride, 0x34);
LURNN_AT(_NN_TOPK_PARM, idx_line_stride, 0x38);
LURNN_AT(_NN_TOPK_PARM, idx_ch_stride, 0x3c);
LURNN_AT(_NN_TOPK_PARM, idx_batch_stride, 0x40);
LURNN_AT(_NN_TOPK_PARM, in_fmt, 0x44);
LURNN_AT(_NN_TOPK_PARM, out_fmt, 0x48);
LURNN_AT(_NN_TOPK_PARM, idx_fmt, 0x4c);
LURNN_AT(_NN_TOPK_PARM, in_sf, 0x50);
LURNN_AT(_NN_TOPK_PARM, out_sf, 0x58);
LURNN_AT(_NN_TOPK_PARM, idx_sf, 0x60);
LURNN_AT(_NN_TOPK_PARM, in_dim, 0x68);
LURNN_AT(_NN_TOPK_PARM, reserved0, 0x70);
LURNN_AT(_NN_TOPK_PARM, axis, 0x71);
LURNN_AT(_NN_TOPK_PARM, largest, 0x72);
LURNN_AT(_NN_TOPK_PARM, sorted, 0x73);
LURNN_AT(_NN_TOPK_PARM, k, 0x74);

LURNN_C_BEGIN
LURNN_EXPORT int lurnn_topk_process(_NN_TOPK_PARM *parm);
LURNN_C_END

#ifdef __cplusplus
/* Orders element indices by the values they designate, ties to the lower
 * index, so that no two distinct indices are equivalent. The indices are
 * signed 32-bit element counts into data. The library exports the standard
 * library's sort routines instantiated over these comparators (as weak
 * symbols): a runtime built with the same standard library shares them. */
template <typename T>
struct LargerCompare {
  const T *data; /* any byte address: elements are copied out bytewise */
  bool operator()(int32_t a, int32_t b) const {
    T x, y;
    __builtin_memcpy(&x, data + a, sizeof x);
    __builtin_memcpy(&y, data + b, sizeof y);
    return x > y || (x == y && a < b);
  }
};
template <typename T>
struct SmallerCompare {
  const T *data; /* any byte address: elements are copied out bytewise */
  bool operator()(int32_t a, int32_t b) const {
    T x, y;
    __builtin_memcpy(&x, data + a, sizeof x);
    __builtin_memcpy(&y, data + b, sizeof y);
    return x < y || (x == y && a < b);
  }
};
#endif

/* ======================================================================== */
/* Gather                                                                   */
/* ======================================================================== */

/* Gather, GatherND and GatherNDMoE share one record layout up to 0x6b; they
 * differ in the roles of the two shape slots at 0x28 and 0x30 and in the
 * 4-byte slot at 0x6c. Shapes are innermost first (W, H, C, N); a tensor of
 * lower rank fills the innermost dims and has its absent outer dims 0.
 * Strides are bytes; elements along W are dense. The scales are only passed
 * on to the re-format and never read. */
#define LURNN_GATHER_FIELDS(dim28, dim30)                                       \
  uint64_t in_addr;                                                             \
  uint64_t out_addr;                                                            \
  uint64_t ind_addr;                                                            \
  uint64_t work_addr;                                                           \
  uint16_t in_dim[4];                                                           \
  uint16_t dim28[4];                                                            \
  uint16_t dim30[4];                                                            \
  uint32_t in_line_stride;                                                      \
  uint32_t in_ch_stride;                                                        \
  uint32_t in_batch_stride;                                                     \
  uint32_t out_line_stride;                                                     \
  uint32_t out_ch_stride;                                                       \
  uint32_t out_batch_stride;                                                    \
  _NN_FMT in_fmt;                                                               \
  _NN_FMT ind_fmt;                                                              \
  _NN_FMT out_fmt;                                                              \
  _NN_SF in_sf;                                                                 \
  _NN_SF out_sf;

#define LURNN_GATHER_AT(type, dim28, dim30)    \
  LURNN_SIZE(type, 0x70);                      \
  LURNN_AT(type, in_addr, 0x00);               \
  LURNN_AT(type, out_addr, 0x08);              \
  LURNN_AT(type, ind_addr, 0x10);              \
  LURNN_AT(type, work_addr, 0x18);             \
  LURNN_AT(type, in_dim, 0x20);                \
  LURNN_AT(type, dim28, 0x28);                 \
  LURNN_AT(type, dim30, 0x30);                 \
  LURNN_AT(type, in_line_stride, 0x38);        \
  LURNN_AT(type, in_ch_stride, 0x3c);          \
  LURNN_AT(type, in_batch_stride, 0x40);       \
  LURNN_AT(type, out_line_stride, 0x44);       \
  LURNN_AT(type, out_ch_stride, 0x48);         \
  LURNN_AT(type, out_batch_stride, 0x4c);      \
  LURNN_AT(type, in_fmt, 0x50);                \
  LURNN_AT(type, ind_fmt, 0x54);               \
  LURNN_AT(type, out_fmt, 0x58);               \
  LURNN_AT(type, in_sf, 0x5c);                 \
  LURNN_AT(type, out_sf, 0x64)

/* Gather: ind_dim I0..I3 (read densely in storage order), out_dim O0..O3;
 * the output strides step output dims 1, 2 and 3. work_addr is not read. */
typedef struct _NN_GATHER_PARM {
  LURNN_GATHER_FIELDS(ind_dim, out_dim)
  int8_t axis; /* counts from the outermost present dim; negative: + rank */
  uint8_t reserved[3];
} _NN_GATHER_PARM;
LURNN_GATHER_AT(_NN_GATHER_PARM, ind_dim, out_dim);
LURNN_AT(_NN_GATHER_PARM, axis, 0x6c);

/* GatherND: dense data, indices and output (the strides are not read); the
 * innermost index dim is the depth of a coordinate tuple; work_addr is the
 * scratch area. Indices are 8/16-bit fixed point or float32. */
typedef struct _NN_GATHERND_PARM {
  LURNN_GATHER_FIELDS(out_dim, ind_dim)
  uint32_t batch_dims;
} _NN_GATHERND_PARM;
LURNN_GATHER_AT(_NN_GATHERND_PARM, out_dim, ind_dim);
LURNN_AT(_NN_GATHERND_PARM, batch_dims, 0x6c);

/* GatherNDMoE: the index tensor is an M x K matrix of integer tuples; the
 * output is dense and its shape (0x28) follows from the indices and is not
 * read; no scratch area and no strides are read. */
typedef struct _NN_GATHERNDMOE_PARM {
  LURNN_GATHER_FIELDS(out_dim, ind_dim)
  uint32_t batch_dims;
} _NN_GATHERNDMOE_PARM;
LURNN_GATHER_AT(_NN_GATHERNDMOE_PARM, out_dim, ind_dim);
LURNN_AT(_NN_GATHERNDMOE_PARM, batch_dims, 0x6c);

/* GatherElements: its own layout. The output is dense with the index dims;
 * the shape slot at 0x28 and the stride triple at 0x50 are not read.
 * work_addr holds a one-element staging buffer (the data element size). */
typedef struct _NN_GATHERELEMENT_PARM {
  uint64_t in_addr;
  uint64_t out_addr;
  uint64_t ind_addr;
  uint64_t work_addr;
  uint16_t in_dim[4];  /* W, H, C, N */
  uint16_t out_dim[4]; /* not read */
  uint16_t ind_dim[4]; /* W, H, C, N; also the output's dims */
  uint32_t in_line_stride;
  uint32_t in_ch_stride;
  uint32_t in_batch_stride;
  uint32_t ind_line_stride;
  uint32_t ind_ch_stride;
  uint32_t ind_batch_stride;
  uint32_t out_stride[3]; /* not read */
  _NN_FMT in_fmt;
  _NN_FMT ind_fmt;
  _NN_FMT out_fmt;
  _NN_SF in_sf;
  _NN_SF out_sf;
  int8_t axis;
  uint8_t reserved[7];
} _NN_GATHERELEMENT_PARM;
LURNN_SIZE(_NN_GATHERELEMENT_PARM, 0x80);
LURNN_AT(_NN_GATHERELEMENT_PARM, in_addr, 0x00);
LURNN_AT(_NN_GATHERELEMENT_PARM, out_addr, 0x08);
LURNN_AT(_NN_GATHERELEMENT_PARM, ind_addr, 0x10);
LURNN_AT(_NN_GATHERELEMENT_PARM, work_addr, 0x18);
LURNN_AT(_NN_GATHERELEMENT_PARM, in_dim, 0x20);
LURNN_AT(_NN_GATHERELEMENT_PARM, out_dim, 0x28);
LURNN_AT(_NN_GATHERELEMENT_PARM, ind_dim, 0x30);
LURNN_AT(_NN_GATHERELEMENT_PARM, in_line_stride, 0x38);
LURNN_AT(_NN_GATHERELEMENT_PARM, in_ch_stride, 0x3c);
LURNN_AT(_NN_GATHERELEMENT_PARM, in_batch_stride, 0x40);
LURNN_AT(_NN_GATHERELEMENT_PARM, ind_line_stride, 0x44);
LURNN_AT(_NN_GATHERELEMENT_PARM, ind_ch_stride, 0x48);
LURNN_AT(_NN_GATHERELEMENT_PARM, ind_batch_stride, 0x4c);
LURNN_AT(_NN_GATHERELEMENT_PARM, out_stride, 0x50);
LURNN_AT(_NN_GATHERELEMENT_PARM, in_fmt, 0x5c);
LURNN_AT(_NN_GATHERELEMENT_PARM, ind_fmt, 0x60);
LURNN_AT(_NN_GATHERELEMENT_PARM, out_fmt, 0x64);
LURNN_AT(_NN_GATHERELEMENT_PARM, in_sf, 0x68);
LURNN_AT(_NN_GATHERELEMENT_PARM, out_sf, 0x70);
LURNN_AT(_NN_GATHERELEMENT_PARM, axis, 0x78);

/* Entries: NN_OK (also with nothing to do), NN_ERR_UNSUPPORTED for a type,
 * axis, rank or output format they do not serve, NN_ERR_INDEX for an index
 * outside the data, NN_ERR_PARAM for a geometry that would read outside the
 * data; GatherNDMoE also NN_ERR_OFFSET. */
LURNN_C_BEGIN
LURNN_EXPORT int lurnn_gather_process(_NN_GATHER_PARM *parm);
LURNN_EXPORT int lurnn_gatherelement_process(_NN_GATHERELEMENT_PARM *parm);
LURNN_EXPORT int lurnn_gathernd_process(_NN_GATHERND_PARM *parm);
LURNN_EXPORT int lurnn_gatherndmoe_process(_NN_GATHERNDMOE_PARM *parm);
LURNN_C_END

#ifdef __cplusplus
/* NN_ELEM_TYPE_EXT code of a format (all three give the same code). */
LURNN_EXPORT int lurnn_get_gather_fmt_type(_NN_FMT *fmt);
LURNN_EXPORT int lurnn_get_gatherelement_fmt_type(_NN_FMT *fmt);
LURNN_EXPORT int lurnn_get_gatherndmoe_fmt_type(_NN_FMT *fmt);
/* Re-formats count elements like lurnn_convert_fmt_c, shifting by frac_shift
 * in the direction the two frac_bits give; returns dst. */
LURNN_EXPORT void *lurnn_convert_fmt_gather_c(void *src, void *dst, unsigned int count,
                                              _NN_FMT *src_fmt, _NN_FMT *dst_fmt,
                                              _NN_SF *src_sf, _NN_SF *dst_sf,
                                              unsigned int frac_shift);
/* Shapes as four entries, outermost first; an entry of 0 counts as 1.
 * size_to_dimension: product of dims[0..n-1]; size_from_dimension: product
 * of dims[n..3]; chk_input_offset: number of absent leading dims. */
LURNN_EXPORT unsigned int size_to_dimension(unsigned int *dims, unsigned int n);
LURNN_EXPORT unsigned int size_from_dimension(unsigned int *dims, unsigned int n);
LURNN_EXPORT unsigned int chk_input_offset(unsigned int *dims);
#endif

#undef LURNN_GATHER_FIELDS
#undef LURNN_GATHER_AT

/* ======================================================================== */
/* Scatter and NonZero                                                      */
/* ======================================================================== */

/* --- NonZero --- */

/* Coordinates of the non-zero elements of an 8/16-bit tensor of rank 1 to 4
 * (the outermost in_dim_num dims of N, C, H, W), one column per element. */
typedef struct _NN_NONZERO_PARM {
  uint64_t in_addr;
  uint64_t out_addr;
  uint8_t reserved0[8];
  uint16_t in_dim[4]; /* W, H, C, N */
  uint8_t reserved1[0x18];
  uint32_t in_line_stride;  /* bytes per H step */
  uint32_t in_ch_stride;    /* bytes per C step */
  uint32_t in_batch_stride; /* bytes per N step */
  uint8_t reserved2[4];
  uint32_t out_col_stride; /* bytes from one coordinate tuple to the next */
  uint32_t out_row_stride; /* bytes from one position of a tuple to the next */
  _NN_FMT in_fmt;          /* only the element type is used */
  _NN_FMT out_fmt;         /* only the element type is used */
  uint8_t reserved3[0x20];
  uint32_t in_dim_num;  /* rank, 1 to 4 */
  uint32_t nonzero_pad; /* non-zero: each zero element writes a column of the dims */
} _NN_NONZERO_PARM;
LURNN_SIZE(_NN_NONZERO_PARM, 0x80);
LURNN_AT(_NN_NONZERO_PARM, in_addr, 0x00);
LURNN_AT(_NN_NONZERO_PARM, out_addr, 0x08);
LURNN_AT(_NN_NONZERO_PARM, in_dim, 0x18);
LURNN_AT(_NN_NONZERO_PARM, in_line_stride, 0x38);
LURNN_AT(_NN_NONZERO_PARM, in_ch_stride, 0x3c);
LURNN_AT(_NN_NONZERO_PARM, in_batch_stride, 0x40);
LURNN_AT(_NN_NONZERO_PARM, out_col_stride, 0x48);
LURNN_AT(_NN_NONZERO_PARM, out_row_stride, 0x4c);
LURNN_AT(_NN_NONZERO_PARM, in_fmt, 0x50);
LURNN_AT(_NN_NONZERO_PARM, out_fmt, 0x54);
LURNN_AT(_NN_NONZERO_PARM, in_dim_num, 0x78);
LURNN_AT(_NN_NONZERO_PARM, nonzero_pad, 0x7c);

/* --- ScatterElements --- */

/* A copy of the data with single elements replaced: update (n, c, h, w) goes
 * to (n, c, h, w) with the coordinate along axis replaced by the index value. */
typedef struct _NN_SCATTERELEMENT_PARM {
  uint64_t data_addr;
  uint64_t out_addr;
  uint64_t ind_addr; /* negative entries of a signed index type are rewritten */
  uint64_t upd_addr;
  uint8_t reserved0[8];
  uint16_t data_dim[4]; /* W, H, C, N; also the output shape */
  uint8_t reserved1[0x10];
  uint16_t ind_dim[4]; /* W, H, C, N; also the updates shape */
  uint8_t reserved2[0x0c];
  uint32_t ind_line_stride;
  uint32_t ind_ch_stride;
  uint32_t ind_batch_stride;
  uint32_t upd_line_stride;
  uint32_t upd_ch_stride;
  uint32_t upd_batch_stride;
  uint32_t out_line_stride;
  uint32_t out_ch_stride;
  uint32_t out_batch_stride;
  _NN_FMT data_fmt;
  _NN_FMT ind_fmt; /* only the element type is used */
  _NN_FMT upd_fmt;
  _NN_FMT out_fmt;
  _NN_SF in_sf;  /* passed on to the re-format, not read */
  _NN_SF out_sf; /* passed on to the re-format, not read */
  int8_t axis;   /* 0 = N, 1 = C, 2 = H, 3 = W; negative counts back from the rank */
  uint8_t skip_invalid_index; /* non-zero: out-of-range indices are skipped */
  uint8_t reserved3[6];
} _NN_SCATTERELEMENT_PARM;
LURNN_SIZE(_NN_SCATTERELEMENT_PARM, 0xa0);
LURNN_AT(_NN_SCATTERELEMENT_PARM, data_addr, 0x00);
LURNN_AT(_NN_SCATTERELEMENT_PARM, out_addr, 0x08);
LURNN_AT(_NN_SCATTERELEMENT_PARM, ind_addr, 0x10);
LURNN_AT(_NN_SCATTERELEMENT_PARM, upd_addr, 0x18);
LURNN_AT(_NN_SCATTERELEMENT_PARM, data_dim, 0x28);
LURNN_AT(_NN_SCATTERELEMENT_PARM, ind_dim, 0x40);
LURNN_AT(_NN_SCATTERELEMENT_PARM, ind_line_stride, 0x54);
LURNN_AT(_NN_SCATTERELEMENT_PARM, ind_ch_stride, 0x58);
LURNN_AT(_NN_SCATTERELEMENT_PARM, ind_batch_stride, 0x5c);
LURNN_AT(_NN_SCATTERELEMENT_PARM, upd_line_stride, 0x60);
LURNN_AT(_NN_SCATTERELEMENT_PARM, upd_ch_stride, 0x64);
LURNN_AT(_NN_SCATTERELEMENT_PARM, upd_batch_stride, 0x68);
LURNN_AT(_NN_SCATTERELEMENT_PARM, out_line_stride, 0x6c);
LURNN_AT(_NN_SCATTERELEMENT_PARM, out_ch_stride, 0x70);
LURNN_AT(_NN_SCATTERELEMENT_PARM, out_batch_stride, 0x74);
LURNN_AT(_NN_SCATTERELEMENT_PARM, data_fmt, 0x78);
LURNN_AT(_NN_SCATTERELEMENT_PARM, ind_fmt, 0x7c);
LURNN_AT(_NN_SCATTERELEMENT_PARM, upd_fmt, 0x80);
LURNN_AT(_NN_SCATTERELEMENT_PARM, out_fmt, 0x84);
LURNN_AT(_NN_SCATTERELEMENT_PARM, in_sf, 0x88);
LURNN_AT(_NN_SCATTERELEMENT_PARM, out_sf, 0x90);
LURNN_AT(_NN_SCATTERELEMENT_PARM, axis, 0x98);
LURNN_AT(_NN_SCATTERELEMENT_PARM, skip_invalid_index, 0x99);

/* --- ScatterND --- */

/* A copy of the data in which the slices addressed by index_count tuples of
 * index_depth leading coordinates are replaced by slices of the updates. All
 * tensors are dense. Mixed signedness of data, updates and output goes
 * through float32 buffers carved from work_addr. */
typedef struct _NN_SCATTERND_PARM {
  uint64_t data_addr;
  uint64_t out_addr;
  uint64_t ind_addr; /* never written */
  uint64_t upd_addr;
  uint64_t work_addr;   /* scratch of the float path */
  uint16_t data_dim[4]; /* W, H, C, N */
  uint16_t out_dim[4];  /* W, H, C, N; read by the float path */
  uint8_t reserved0[8];
  uint32_t index_depth; /* k, coordinates per tuple */
  uint32_t index_count; /* K, tuples */
  uint32_t upd_dim[4];  /* W, H, C, N; expected (K, D[k], D[k+1], D[k+2]) outermost first */
  uint8_t reserved1[0x30];
  _NN_FMT data_fmt;
  _NN_FMT ind_fmt; /* only the element type is used */
  _NN_FMT upd_fmt;
  _NN_FMT out_fmt;
  _NN_SF in_sf;  /* scale of data and updates (float path) */
  _NN_SF out_sf; /* scale of the output (float path) */
  uint8_t skip_invalid_index; /* non-zero: tuples with an out-of-range coordinate are skipped */
  uint8_t reserved2[7];
} _NN_SCATTERND_PARM;
LURNN_SIZE(_NN_SCATTERND_PARM, 0xb0);
LURNN_AT(_NN_SCATTERND_PARM, data_addr, 0x00);
LURNN_AT(_NN_SCATTERND_PARM, out_addr, 0x08);
LURNN_AT(_NN_SCATTERND_PARM, ind_addr, 0x10);
LURNN_AT(_NN_SCATTERND_PARM, upd_addr, 0x18);
LURNN_AT(_NN_SCATTERND_PARM, work_addr, 0x20);
LURNN_AT(_NN_SCATTERND_PARM, data_dim, 0x28);
LURNN_AT(_NN_SCATTERND_PARM, out_dim, 0x30);
LURNN_AT(_NN_SCATTERND_PARM, index_depth, 0x40);
LURNN_AT(_NN_SCATTERND_PARM, index_count, 0x44);
LURNN_AT(_NN_SCATTERND_PARM, upd_dim, 0x48);
LURNN_AT(_NN_SCATTERND_PARM, data_fmt, 0x88);
LURNN_AT(_NN_SCATTERND_PARM, ind_fmt, 0x8c);
LURNN_AT(_NN_SCATTERND_PARM, upd_fmt, 0x90);
LURNN_AT(_NN_SCATTERND_PARM, out_fmt, 0x94);
LURNN_AT(_NN_SCATTERND_PARM, in_sf, 0x98);
LURNN_AT(_NN_SCATTERND_PARM, out_sf, 0xa0);
LURNN_AT(_NN_SCATTERND_PARM, skip_invalid_index, 0xa8);

LURNN_C_BEGIN
LURNN_EXPORT int lurnn_nonzero_process(_NN_NONZERO_PARM *parm);
LURNN_EXPORT int lurnn_scatterelement_process(_NN_SCATTERELEMENT_PARM *parm);
LURNN_EXPORT int lurnn_scatternd_process(_NN_SCATTERND_PARM *parm);
LURNN_C_END

#ifdef __cplusplus
/* NN_ELEM_TYPE_EXT codes of a format (32-bit formats split by sign). */
LURNN_EXPORT int lurnn_get_scatterelement_fmt_type(_NN_FMT *fmt);
LURNN_EXPORT int lurnn_get_scatternd_fmt_type(_NN_FMT *fmt);
#endif

/* ======================================================================== */
/* Grid sampling                                                            */
/* ======================================================================== */

/* Standard layout: input N x C planes of H_in x W_in elements, output N x C
 * planes of H_out x W_out, grid (2, W_out, H_out, N) of normalised (x, y)
 * pairs. Planes are dense (the line strides are not read); planes and
 * batches lie at the channel and batch strides. The HWNC slice layout reads
 * the same fields differently (in_dim C, N, W_img, H_img; one column slice
 * of the output per call). */
typedef struct _NN_GRIDSAMPLE_PARM {
  uint64_t in_addr;
  uint64_t out_addr;
  uint64_t work_addr; /* scratch: the coordinate table is carved from its start */
  uint64_t grid_addr;
  uint16_t in_dim[4];   /* W, H, C, N */
  uint16_t out_dim[4];  /* W, H, C, N */
  uint16_t grid_dim[4]; /* standard layout: 2, W_out, H_out, N */
  uint32_t in_line_stride;
  uint32_t in_ch_stride;
  uint32_t in_batch_stride;
  uint32_t out_line_stride;
  uint32_t out_ch_stride;
  uint32_t out_batch_stride;
  uint32_t grid_line_stride;
  uint32_t grid_ch_stride;
  uint32_t grid_batch_stride;
  _NN_FMT in_fmt;
  _NN_FMT out_fmt;
  _NN_FMT grid_fmt; /* frac_bits: also the fractional bits of the table */
  uint8_t reserved[48]; /* not read */
  uint32_t align_corners; /* non-zero: grid extremes are the corner pixels' centres */
  uint32_t mode;          /* 0 bilinear, 1 nearest */
  uint32_t padding_mode;  /* 0 zeros, 1 border */
  uint32_t slice_num;     /* HWNC: column slices of an output row */
  uint32_t slice_idx;     /* HWNC: the slice this call writes */
} _NN_GRIDSAMPLE_PARM;  /* nothing past slice_idx is read; the size is alignment */
LURNN_SIZE(_NN_GRIDSAMPLE_PARM, 0xb0);
LURNN_AT(_NN_GRIDSAMPLE_PARM, in_addr, 0x00);
LURNN_AT(_NN_GRIDSAMPLE_PARM, out_addr, 0x08);
LURNN_AT(_NN_GRIDSAMPLE_PARM, work_addr, 0x10);
LURNN_AT(_NN_GRIDSAMPLE_PARM, grid_addr, 0x18);
LURNN_AT(_NN_GRIDSAMPLE_PARM, in_dim, 0x20);
LURNN_AT(_NN_GRIDSAMPLE_PARM, out_dim, 0x28);
LURNN_AT(_NN_GRIDSAMPLE_PARM, grid_dim, 0x30);
LURNN_AT(_NN_GRIDSAMPLE_PARM, in_line_stride, 0x38);
LURNN_AT(_NN_GRIDSAMPLE_PARM, in_ch_stride, 0x3c);
LURNN_AT(_NN_GRIDSAMPLE_PARM, in_batch_stride, 0x40);
LURNN_AT(_NN_GRIDSAMPLE_PARM, out_line_stride, 0x44);
LURNN_AT(_NN_GRIDSAMPLE_PARM, out_ch_stride, 0x48);
LURNN_AT(_NN_GRIDSAMPLE_PARM, out_batch_stride, 0x4c);
LURNN_AT(_NN_GRIDSAMPLE_PARM, grid_line_stride, 0x50);
LURNN_AT(_NN_GRIDSAMPLE_PARM, grid_ch_stride, 0x54);
LURNN_AT(_NN_GRIDSAMPLE_PARM, grid_batch_stride, 0x58);
LURNN_AT(_NN_GRIDSAMPLE_PARM, in_fmt, 0x5c);
LURNN_AT(_NN_GRIDSAMPLE_PARM, out_fmt, 0x60);
LURNN_AT(_NN_GRIDSAMPLE_PARM, grid_fmt, 0x64);
LURNN_AT(_NN_GRIDSAMPLE_PARM, reserved, 0x68);
LURNN_AT(_NN_GRIDSAMPLE_PARM, align_corners, 0x98);
LURNN_AT(_NN_GRIDSAMPLE_PARM, mode, 0x9c);
LURNN_AT(_NN_GRIDSAMPLE_PARM, padding_mode, 0xa0);
LURNN_AT(_NN_GRIDSAMPLE_PARM, slice_num, 0xa4);
LURNN_AT(_NN_GRIDSAMPLE_PARM, slice_idx, 0xa8);

LURNN_C_BEGIN
/* Two u64 slots: slot 1 holds the address of the coordinate table of the
 * current (or last) standard-layout call; slot 0 is unused. Standard-layout
 * calls share it and must not overlap. */
LURNN_EXPORT extern uint64_t gs_tmp_addr[2];
/* 0 when sampled, NN_ERR_UNSUPPORTED or NN_ERR_INDEX when rejected. */
LURNN_EXPORT int lurnn_gridsample_process(const _NN_GRIDSAMPLE_PARM *parm);
LURNN_C_END

#endif /* LURNN_H */
