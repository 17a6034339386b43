// ScatterND: the output is a copy of the data in which the slices addressed
// by K index tuples of k leading coordinates (N first) are replaced by the K
// slices of the updates, the later tuple winning. All tensors are dense; a
// slice is the run of L = D[k] x ... x D[3] elements sharing its k coordinates.
//
// When data, updates and output agree in signedness, the typed path moves
// elements by plain copy or re-format. Otherwise the float path converts data
// and updates to float32 in the scratch area, scatters float slices there and
// converts the result into the output. Both share the checks, the warnings,
// the reading and normalisation of tuples and the element offset.
#include <cstdio>
#include <type_traits>

#include "convert/base.h"
#include "lurnn.h"
#include "scatter/common.h"

namespace lurnn {
namespace {

using Kernel = int (*)(const _NN_SCATTERND_PARM *);

// The shape of a call: the data dims outermost first (D[j] = 1 for j >= 4),
// k, K, the slice length and the data element count, all 32-bit.
struct Geometry {
  uint32_t dim[4];
  uint32_t depth;
  uint32_t count;
  uint32_t slice;
  uint32_t total;
};

inline uint32_t dim_at(const Geometry &g, uint64_t j) { return j < 4 ? g.dim[j] : 1u; }

// Reads the shape and prints the two warnings, after which the call goes on:
// an index depth of 0 or above the data rank, and an updates shape other than
// (K, D[k], D[k+1], D[k+2]) outermost first.
Geometry prepare(const _NN_SCATTERND_PARM *p) {
  Geometry g;
  const uint16_t *d = p->data_dim;
  g.dim[0] = d[NN_DIM_N];
  g.dim[1] = d[NN_DIM_C];
  g.dim[2] = d[NN_DIM_H];
  g.dim[3] = d[NN_DIM_W];
  g.depth = p->index_depth;
  g.count = p->index_count;
  g.total = g.dim[0] * g.dim[1] * g.dim[2] * g.dim[3];
  const uint32_t rank = cal_dim(d[NN_DIM_N], d[NN_DIM_C], d[NN_DIM_H], d[NN_DIM_W]);
  if (g.depth == 0 || g.depth > rank) std::printf("scatternd: invalid indices dim k\r\n");
  const uint64_t k = g.depth;
  const uint32_t expected[4] = {g.count, dim_at(g, k), dim_at(g, k + 1), dim_at(g, k + 2)};
  const uint32_t given[4] = {p->upd_dim[NN_DIM_N], p->upd_dim[NN_DIM_C], p->upd_dim[NN_DIM_H],
                             p->upd_dim[NN_DIM_W]};
  for (int j = 0; j < 4; ++j) {
    if (expected[j] != given[j]) {
      std::printf("scatternd: invaid updates shape\r\n");
      break;
    }
  }
  g.slice = 1;
  for (uint64_t j = k; j < 4; ++j) g.slice *= g.dim[j];
  return g;
}

// Index types that count a negative value back from the dim: the signed ones
// and uint32, whose values with the top bit set read as negative.
template <typename I>
constexpr bool counts_back() {
  return std::is_signed<I>::value || sizeof(I) == 4;
}

// Walks the K tuples in order. Each coordinate j < min(k, 4) is widened to 32
// bits, counted back from D[j] when negative (for the types that do) and must
// then lie below D[j]; components past the fourth are not read. A valid tuple
// hands its element offset and its number to `write`; an invalid one is
// skipped or ends the call with -36, an offset of 0xFFFFFFFF with -19.
template <typename I, typename Write>
int scatter_tuples(const _NN_SCATTERND_PARM *p, const Geometry &g, Write write) {
  const uint8_t *ind = reinterpret_cast<const uint8_t *>(p->ind_addr);
  const uint32_t used = g.depth < 4 ? g.depth : 4;
  const bool skip = p->skip_invalid_index != 0;
  const uint32_t stride[4] = {g.dim[1] * g.dim[2] * g.dim[3], g.dim[2] * g.dim[3], g.dim[3], 1};
  for (uint32_t i = 0; i < g.count; ++i) {
    const uint8_t *tuple = ind + uint64_t(i) * g.depth * sizeof(I);
    uint32_t offset = 0;
    bool valid = true;
    for (uint32_t j = 0; j < used; ++j) {
      uint32_t v = uint32_t(load_raw<I>(tuple + j * sizeof(I)));
      if (counts_back<I>() && int32_t(v) < 0) v += g.dim[j];
      if (v >= g.dim[j]) {
        if (!skip) {
          std::printf("Invalid indice(%d) fail of scatternd \r\n", int32_t(v));
          return NN_ERR_INDEX;
        }
        valid = false;
        break;
      }
      offset += v * stride[j];
    }
    if (!valid) continue;
    if (offset == 0xFFFFFFFFu) {
      std::printf("Error: Offset %u exceeds \r\n", offset);
      return NN_ERR_OFFSET;
    }
    write(offset, i);
  }
  return NN_OK;
}

// Checks every tuple as the scatter would visit it, writing nothing: the
// first failing tuple prints its message and gives its code. Run before the
// first write, so that a failing call leaves the output as it was; the
// scatter that follows then cannot fail.
template <typename I>
int check_tuples(const _NN_SCATTERND_PARM *p, const Geometry &g) {
  return scatter_tuples<I>(p, g, [](uint32_t, uint32_t) {});
}

// Element count of four dims, exact and capped at 2^32 (enough to compare
// with the 2^30 limit and with K * L).
uint64_t exact_count(const uint32_t *d) {
  uint64_t n = 1;
  for (int j = 0; j < 4; ++j) {
    n *= d[j];
    if (n > 0xFFFFFFFFull) return uint64_t(1) << 32;
  }
  return n;
}

// The scatter reads K slices of L update elements whatever upd_dim says;
// updates of fewer elements would be read past their end.
bool updates_cover(const _NN_SCATTERND_PARM *p, const Geometry &g) {
  return exact_count(p->upd_dim) >= uint64_t(g.count) * g.slice;
}

// --- typed path ---

// D, U: data and updates storage (the widths); I: the index type.
template <typename D, typename U, typename I>
int scatternd_kernel(const _NN_SCATTERND_PARM *p) {
  const Geometry g = prepare(p);
  const uint32_t s_out = out_elem_size(&p->out_fmt);
  // An output that cannot be written, updates short of K * L elements and a
  // failing tuple all fail before anything is touched.
  if (s_out == 0) return NN_ERR_UNSUPPORTED;
  if (!updates_cover(p, g)) return NN_ERR_INDEX;
  const int rc = check_tuples<I>(p, g);
  if (rc != NN_OK) return rc;
  uint8_t *out = reinterpret_cast<uint8_t *>(p->out_addr);
  const uint8_t *upd = reinterpret_cast<const uint8_t *>(p->upd_addr);
  scatter::move_elements(reinterpret_cast<const void *>(p->data_addr), out, g.total, sizeof(D), &p->data_fmt,
                         &p->out_fmt, &p->in_sf, &p->out_sf);
  if (g.count == 0) return NN_OK;
  const uint32_t slice_bytes = g.slice * uint32_t(sizeof(U));
  return scatter_tuples<I>(p, g, [&](uint32_t offset, uint32_t i) {
    scatter::move_elements(upd + uint32_t(i * slice_bytes), out + uint32_t(offset * s_out), g.slice, sizeof(U),
                           &p->upd_fmt, &p->out_fmt, &p->in_sf, &p->out_sf);
  });
}

#define LURNN_NAME(name, D, U, I) constexpr Kernel lurnn_scatternd_##name = scatternd_kernel<D, U, I>;
LURNN_SCATTER_KERNELS(LURNN_NAME)
#undef LURNN_NAME

#define LURNN_ENTRY(name, D, U, I) lurnn_scatternd_##name,
constexpr Kernel kTyped[2][2][6] = {LURNN_SCATTER_KERNELS(LURNN_ENTRY)};
#undef LURNN_ENTRY

// --- float path ---

// Conversion of data or updates into float32 (count elements, the tensor's
// frac_bits, the input scale), by format: the four 8/16-bit converters, or a
// plain copy of a float32 tensor.
using ToFloat = void (*)(const void *src, float *dst, int32_t count, int16_t frac, float scale);

template <typename T, void (*Conv)(const T *, float *, int32_t, int16_t, int32_t, float)>
void to_float(const void *src, float *dst, int32_t count, int16_t frac, float scale) {
  Conv(static_cast<const T *>(src), dst, count, frac, 0, scale);
}
void copy_float(const void *src, float *dst, int32_t count, int16_t, float) {
  scatter::copy_bytes(dst, src, size_t(uint32_t(count)) * 4);
}

// nullptr for a format the float path has no conversion for.
ToFloat to_float_of(const _NN_FMT *f) {
  const uint32_t w = width8(f);
  if (f->sign_bits == 0) {
    if (w == 8) return to_float<uint8_t, uint8tofloat_1d_neon>;
    if (w == 16) return to_float<uint16_t, uint16tofloat_1d_neon>;
  } else if (f->sign_bits == 1) {
    if (w == 8) return to_float<int8_t, int8tofloat_1d_neon>;
    if (w == 16) return to_float<int16_t, int16tofloat_1d_neon>;
    if (w == 32) return copy_float;
  }
  return nullptr;
}

// Conversion of the float result into an 8/16-bit output (T_o elements, the
// output's frac_bits, the output scale).
using FromFloat = void (*)(const float *src, void *dst, int32_t count, int16_t frac, float scale);

template <typename T, void (*Conv)(const float *, T *, int32_t, int16_t, int32_t, float)>
void from_float(const float *src, void *dst, int32_t count, int16_t frac, float scale) {
  Conv(src, static_cast<T *>(dst), count, frac, 0, scale);
}

// What the output gets: a converter, or (direct) the float32 result itself.
struct OutputConv {
  bool served;
  bool direct;
  FromFloat conv;
};

OutputConv output_conv_of(const _NN_FMT *f) {
  const uint32_t w = width8(f);
  if (w == 32) return {true, true, nullptr};
  if (w != 8 && w != 16) return {false, false, nullptr};
  if (f->sign_bits == 0)
    return {true, false, w == 8 ? from_float<uint8_t, floattouint8_1d_neon> : from_float<uint16_t, floattouint16_1d_neon>};
  if (f->sign_bits == 1)
    return {true, false, w == 8 ? from_float<int8_t, floattoint8_1d_neon> : from_float<int16_t, floattoint16_1d_neon>};
  return {false, false, nullptr};
}

// The float path. Beyond the typed path's checks it refuses, before anything
// is converted or written, formats it cannot convert (-1) and shapes its
// buffers cannot hold (-36): buffers of 2^30 floats or more (their 32-bit
// byte sizes wrap), updates of fewer than K * L elements, and an output of
// another element count than the data. The tuples are checked then too, so
// that a float32 output is not left holding part of the result.
template <typename I>
int scatternd_float(const _NN_SCATTERND_PARM *p) {
  const uint32_t dd[4] = {p->data_dim[0], p->data_dim[1], p->data_dim[2], p->data_dim[3]};
  const uint32_t od[4] = {p->out_dim[0], p->out_dim[1], p->out_dim[2], p->out_dim[3]};
  const uint32_t t_data = dd[0] * dd[1] * dd[2] * dd[3];
  const uint32_t t_upd = p->upd_dim[0] * p->upd_dim[1] * p->upd_dim[2] * p->upd_dim[3];
  const uint32_t t_out = od[0] * od[1] * od[2] * od[3];
  uint64_t cursor = p->work_addr;
  float *data = static_cast<float *>(lurnn_getbuffrom(&cursor, t_data * 4u));
  float *upd = static_cast<float *>(lurnn_getbuffrom(&cursor, t_upd * 4u));
  float *result = static_cast<float *>(lurnn_getbuffrom(&cursor, t_out * 4u));
  const float s_in = scale_value(&p->in_sf);
  const float s_out = scale_value(&p->out_sf);
  const OutputConv oc = output_conv_of(&p->out_fmt);
  // The result as bytes: a float32 output may sit at any address.
  uint8_t *f = oc.direct ? reinterpret_cast<uint8_t *>(p->out_addr) : reinterpret_cast<uint8_t *>(result);
  const Geometry g = prepare(p);

  const ToFloat data_conv = to_float_of(&p->data_fmt), upd_conv = to_float_of(&p->upd_fmt);
  if (!data_conv || !upd_conv || !oc.served) return NN_ERR_UNSUPPORTED;
  const uint64_t limit = uint64_t(1) << 30;
  const uint64_t n_data = exact_count(dd), n_upd = exact_count(p->upd_dim), n_out = exact_count(od);
  if (n_data >= limit || n_upd >= limit || n_out >= limit) return NN_ERR_INDEX;
  if (!updates_cover(p, g) || n_out != n_data) return NN_ERR_INDEX;
  const int rc = check_tuples<I>(p, g);
  if (rc != NN_OK) return rc;

  data_conv(reinterpret_cast<const void *>(p->data_addr), data, int32_t(t_data), p->data_fmt.frac_bits, s_in);
  upd_conv(reinterpret_cast<const void *>(p->upd_addr), upd, int32_t(t_upd), p->upd_fmt.frac_bits, s_in);
  scatter::copy_bytes(f, data, size_t(t_data) * 4);
  scatter_tuples<I>(p, g, [&](uint32_t offset, uint32_t i) {
    const uint32_t pos = i * g.slice;
    scatter::copy_bytes(f + uint64_t(offset) * 4, upd + pos, size_t(g.slice) * 4);
  });
  if (!oc.direct) oc.conv(result, reinterpret_cast<void *>(p->out_addr), int32_t(t_out), p->out_fmt.frac_bits, s_out);
  return NN_OK;
}

constexpr Kernel lurnn_scatternd_float_int8ind = scatternd_float<int8_t>;
constexpr Kernel lurnn_scatternd_float_uint8ind = scatternd_float<uint8_t>;
constexpr Kernel lurnn_scatternd_float_int16ind = scatternd_float<int16_t>;
constexpr Kernel lurnn_scatternd_float_uint16ind = scatternd_float<uint16_t>;
constexpr Kernel lurnn_scatternd_float_int32ind = scatternd_float<int32_t>;
constexpr Kernel lurnn_scatternd_float_uint32ind = scatternd_float<uint32_t>;

// By index type code.
constexpr Kernel kFloat[6] = {lurnn_scatternd_float_int8ind,  lurnn_scatternd_float_uint8ind,
                              lurnn_scatternd_float_int16ind, lurnn_scatternd_float_uint16ind,
                              lurnn_scatternd_float_int32ind, lurnn_scatternd_float_uint32ind};

}  // namespace
}  // namespace lurnn

int lurnn_get_scatternd_fmt_type(_NN_FMT *fmt) { return lurnn::ext_type(fmt); }

// All three of data, updates and output signed, or all three unsigned, take
// the typed path; mixed signedness takes the float path.
extern "C" int lurnn_scatternd_process(_NN_SCATTERND_PARM *parm) {
  using namespace lurnn;
  const int t_data = lurnn_get_scatternd_fmt_type(&parm->data_fmt);
  const int t_upd = lurnn_get_scatternd_fmt_type(&parm->upd_fmt);
  const int t_ind = lurnn_get_scatternd_fmt_type(&parm->ind_fmt);
  const int signs = (parm->data_fmt.sign_bits != 0) + (parm->upd_fmt.sign_bits != 0) + (parm->out_fmt.sign_bits != 0);
  if (signs != 0 && signs != 3) {
    if (!scatter::index_type_served(t_ind)) return NN_ERR_UNSUPPORTED;
    return kFloat[t_ind](parm);
  }
  if (!scatter::data_types_served("scatternd", t_data, t_upd) || !scatter::index_type_served(t_ind))
    return NN_ERR_UNSUPPORTED;
  return kTyped[scatter::narrow_code(t_data) ? 0 : 1][scatter::narrow_code(t_upd) ? 0 : 1][t_ind](parm);
}
