// The converter families on 256 Ki elements, int8 and int16 in both
// directions where the family has both: rounding (RND_ROUND and
// RND_HALF_TO_ODD), contiguous zero point, strided zero point on a 4-D box
// with a gap in every dimension, multiplier-and-shift (scalar by design) and
// half-precision rounding; byte regrouping. Each case beside its scalar
// path and memcpy of the bytes the conversion writes.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench.h"
#include "convert/rounding.h"
#include "convert/strided.h"
#include "convert/zeropoint.h"

namespace {

constexpr size_t kN = size_t(256) << 10;
constexpr int32_t kZp = -3;

template <typename T>
std::shared_ptr<std::vector<T>> buffer(size_t n, bool fill) {
  auto v = std::make_shared<std::vector<T>>(n);
  if (fill)
    for (size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same<T, float>::value)
        (*v)[i] = float(int(i % 1000) - 500) * 0.37f;
      else
        (*v)[i] = T(i * 37);
    }
  return v;
}

// A case whose run calls kernel(src, dst) on buffers of n source and n
// destination elements.
template <typename S, typename D, typename K>
std::function<std::function<void()>()> maker(size_t n, K kernel) {
  return [n, kernel] {
    auto src = buffer<S>(n, true);
    auto dst = buffer<D>(n, false);
    return std::function<void()>([=] {
      kernel(src->data(), dst->data());
      lurnn_bench::keep(dst->data());
    });
  };
}

// Registers name (the vector path), name/scalar when given, and
// name/memcpy, each producing kN elements and writing `bytes`.
void add(const std::string &name, size_t bytes, std::function<std::function<void()>()> vec,
         std::function<std::function<void()>()> scalar = nullptr) {
  auto &r = lurnn_bench::registry();
  r.push_back({name, double(kN), double(bytes), vec});
  if (scalar) r.push_back({name + "/scalar", double(kN), double(bytes), scalar});
  r.push_back({name + "/memcpy", double(kN), double(bytes), [bytes] { return lurnn_bench::memcpy_run(bytes); }});
}

// The 4-D box: rows of 64, 32 rows, 32 planes, 4 blocks (256 Ki elements),
// each dimension followed by a gap.
const uint32_t kDims[6] = {64, 32, 32, 4, 1, 1};
const uint32_t kStrides[6] = {0, 72, 32 * 72 + 16, 32 * (32 * 72 + 16) + 64, 0, 0};
const size_t kBoxSpan = size_t(kStrides[3]) * 4;

template <typename T>
void add_type(const std::string &t) {
  using namespace lurnn;
  const size_t fb = kN * 4, tb = kN * sizeof(T);
  for (uint32_t mode : {uint32_t(RND_ROUND), uint32_t(RND_HALF_TO_ODD)}) {
    const std::string m = mode == RND_ROUND ? "round" : "half_to_odd";
    add("rnd_" + m + "/floatto" + t, tb,
        maker<float, T>(kN, [mode](const float *s, T *d) { rnd_kernel<T, true>(mode)(s, d, int32_t(kN), 8.0f); }),
        maker<float, T>(kN, [mode](const float *s, T *d) { rnd_kernel<T, false>(mode)(s, d, int32_t(kN), 8.0f); }));
  }
  add("zp/" + t + "tofloat", fb,
      maker<T, float>(kN, [](const T *s, float *d) { zp_to_float_row<T, true>(s, d, int32_t(kN), 0.125f, kZp); }),
      maker<T, float>(kN, [](const T *s, float *d) { zp_to_float_row<T, false>(s, d, int32_t(kN), 0.125f, kZp); }));
  add("zp/floatto" + t, tb,
      maker<float, T>(kN, [](const float *s, T *d) { zp_from_float_row<T, Grid::Single, true>(s, d, int32_t(kN), 8.0f, kZp); }),
      maker<float, T>(kN, [](const float *s, T *d) { zp_from_float_row<T, Grid::Single, false>(s, d, int32_t(kN), 8.0f, kZp); }));
  add("nd4d/" + t + "tofloat", fb,
      maker<T, float>(kBoxSpan, [](const T *s, float *d) { zp_to_float_box<T, true>(s, d, kDims, kStrides, 0.125f, kZp); }),
      maker<T, float>(kBoxSpan, [](const T *s, float *d) { zp_to_float_box<T, false>(s, d, kDims, kStrides, 0.125f, kZp); }));
  add("nd4d/floatto" + t, tb,
      maker<float, T>(kBoxSpan, [](const float *s, T *d) { zp_from_float_box<T, true>(s, d, kDims, kStrides, 8.0f, kZp); }),
      maker<float, T>(kBoxSpan, [](const float *s, T *d) { zp_from_float_box<T, false>(s, d, kDims, kStrides, 8.0f, kZp); }));
  add("fp16/floatto" + t, tb,
      maker<float, T>(kN, [](const float *s, T *d) { zp_from_float_row<T, Grid::Half, true>(s, d, int32_t(kN), 8.0f, kZp); }),
      maker<float, T>(kN, [](const float *s, T *d) { zp_from_float_row<T, Grid::Half, false>(s, d, int32_t(kN), 8.0f, kZp); }));
}

const bool registered = [] {
  add_type<int8_t>("int8");
  add_type<int16_t>("int16");
  // Scalar by design: one exported form each.
  add("hx52/int8tofloat", kN * 4, maker<int8_t, float>(kN, [](const int8_t *s, float *d) { int8tofloat_1d_hx52_c(s, d, int32_t(kN), 3, kZp, 0.3f); }));
  add("hx52/floattoint8", kN, maker<float, int8_t>(kN, [](const float *s, int8_t *d) { floattoint8_1d_hx52_c(s, d, int32_t(kN), 3, kZp, 0.3f); }));
  add("hx52/int16tofloat", kN * 4, maker<int16_t, float>(kN, [](const int16_t *s, float *d) { int16tofloat_1d_hx52_c(s, d, int32_t(kN), 3, kZp, 0.3f); }));
  add("hx52/floattoint16", kN * 2, maker<float, int16_t>(kN, [](const float *s, int16_t *d) { floattoint16_1d_hx52_c(s, d, int32_t(kN), 3, kZp, 0.3f); }));
  add("regroup/in_3", kN, maker<uint8_t, uint8_t>(kN, [](const uint8_t *s, uint8_t *d) { permute_data_in(s, d, 3, uint32_t(kN)); }));
  add("regroup/out_3", kN, maker<uint8_t, uint8_t>(kN, [](const uint8_t *s, uint8_t *d) { permute_data_out(s, d, 3, uint32_t(kN)); }));
  return true;
}();

}  // namespace
