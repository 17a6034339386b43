// Whole-tensor converters, int8/uint8/int16 to float32 and back, on 4 Ki,
// 256 Ki and 4 Mi elements, beside the scalar path and memcpy of the bytes
// the conversion writes.
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "convert/whole.h"

namespace {

using lurnn_bench::Case;
using lurnn_bench::Register;

template <typename T, bool Vec>
std::function<void()> to_float(size_t n) {
  auto src = std::make_shared<std::vector<T>>(n);
  auto dst = std::make_shared<std::vector<float>>(n);
  for (size_t i = 0; i < n; ++i) (*src)[i] = T(i * 37);
  return [=] {
    lurnn::fix_to_float<T, Vec>(src->data(), dst->data(), 5, int32_t(n), 0.75f);
    lurnn_bench::keep(dst->data());
  };
}

template <typename T, bool Vec>
std::function<void()> to_fix(size_t n) {
  auto src = std::make_shared<std::vector<float>>(n);
  auto dst = std::make_shared<std::vector<T>>(n);
  for (size_t i = 0; i < n; ++i) (*src)[i] = float(int(i % 1000) - 500) * 0.37f;
  return [=] {
    lurnn::float_to_fix<T, Vec>(src->data(), dst->data(), 3, int32_t(n), 0.75f);
    lurnn_bench::keep(dst->data());
  };
}

template <typename T>
void add_type(const std::string &name) {
  for (size_t n : {size_t(4) << 10, size_t(256) << 10, size_t(4) << 20}) {
    const std::string size = n >= (1u << 20) ? std::to_string(n >> 20) + "Mi" : std::to_string(n >> 10) + "Ki";
    const double items = double(n);
    // Bytes written by the conversion (float32 one way, T the other).
    const size_t fb = n * 4, tb = n * sizeof(T);
    lurnn_bench::registry().push_back({name + "tofloat/" + size, items, double(fb), [n] { return to_float<T, true>(n); }});
    lurnn_bench::registry().push_back({name + "tofloat/" + size + "/scalar", items, double(fb), [n] { return to_float<T, false>(n); }});
    lurnn_bench::registry().push_back({"floatto" + name + "/" + size, items, double(tb), [n] { return to_fix<T, true>(n); }});
    lurnn_bench::registry().push_back({"floatto" + name + "/" + size + "/scalar", items, double(tb), [n] { return to_fix<T, false>(n); }});
    lurnn_bench::registry().push_back({name + "tofloat/" + size + "/memcpy", items, double(fb), [fb] { return lurnn_bench::memcpy_run(fb); }});
    lurnn_bench::registry().push_back({"floatto" + name + "/" + size + "/memcpy", items, double(tb), [tb] { return lurnn_bench::memcpy_run(tb); }});
  }
}

const bool registered = [] {
  add_type<int8_t>("int8");
  add_type<uint8_t>("uint8");
  add_type<int16_t>("int16");
  return true;
}();

}  // namespace
