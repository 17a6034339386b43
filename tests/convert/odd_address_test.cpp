// Every converter family at odd byte addresses: records give offsets and
// strides in bytes, so a 16-bit or float32 run may start anywhere. A run
// converted from and into buffers one or three bytes off alignment must give
// the bytes of the same run converted between aligned buffers, for lengths
// on both sides of each vector block, and write nothing outside the run.
// Under the sanitizers a typed load or store at such an address aborts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "convert_ref.h"
#include "lurnn_test.h"

namespace {

// One converter call: count elements from in to out (any addresses).
using Run = std::function<void(const uint8_t *in, uint8_t *out, int32_t count)>;

struct Case {
  std::string name;
  size_t in_size, out_size;  // element bytes
  bool float_in;             // the input elements are float32 values
  Run run;
};

const _NN_SF kSf = lt::sf(5, 3);

template <typename T>
const T *as(const uint8_t *p) {
  return reinterpret_cast<const T *>(p);
}
template <typename T>
T *as(uint8_t *p) {
  return reinterpret_cast<T *>(p);
}

template <typename T>
constexpr const char *type_name() {
  return std::is_same<T, int8_t>::value     ? "int8"
         : std::is_same<T, uint8_t>::value  ? "uint8"
         : std::is_same<T, int16_t>::value  ? "int16"
         : std::is_same<T, uint16_t>::value ? "uint16"
         : std::is_same<T, int32_t>::value  ? "int32"
                                            : "uint32";
}

// A format of T's width, signedness and frac_bits 3.
template <typename T>
_NN_FMT fmt_of() {
  const int w = int(sizeof(T)) * 8, s = std::is_signed<T>::value ? 1 : 0;
  return lt::fmt(3, w - 3 - s, s);
}

// The one-box walk of the strided family: rows of `count` elements, two of
// them per plane and two planes, at element strides a little past the row.
struct Box {
  uint32_t dims[6], strides[6];
  static Box of(int32_t count) {
    const uint32_t n = uint32_t(count);
    return {{n, 2, 2, 1, 1, 1}, {1, n + 3, 2 * (n + 3) + 1, 0, 0, 0}};
  }
  // Elements from the first to one past the last of the box.
  static size_t extent(int32_t count) {
    const uint32_t n = uint32_t(count);
    return count == 0 ? 0 : size_t(n) + (n + 3) + 2 * (n + 3) + 1;
  }
};

// The families that read or write fixed-point elements of type T.
template <typename T>
void add_fixed_cases(std::vector<Case> &v) {
  const std::string t = type_name<T>();
  const size_t e = sizeof(T);
  using K = ref::Kernels<T>;
  if constexpr (sizeof(T) < 4) {
    v.push_back({"whole_to_float_" + t, e, 4, false, [](const uint8_t *in, uint8_t *out, int32_t n) {
                   const _NN_FMT f = fmt_of<T>();
                   lurnn_fixtofloat_neon(in, as<float>(out), n, &f, &kSf);
                 }});
    v.push_back({"whole_from_float_" + t, 4, e, true, [](const uint8_t *in, uint8_t *out, int32_t n) {
                   const _NN_FMT f = fmt_of<T>();
                   lurnn_floattofix_neon(as<float>(in), out, n, &f, &kSf);
                 }});
    v.push_back({"zp_to_float_" + t, e, 4, false, [](const uint8_t *in, uint8_t *out, int32_t n) {
                   K::zp_to(as<T>(in), as<float>(out), n, 2, 7, 1.5f);
                 }});
    v.push_back({"hx52_to_float_" + t, e, 4, false, [](const uint8_t *in, uint8_t *out, int32_t n) {
                   K::hx_to(as<T>(in), as<float>(out), n, 2, 7, 0.37f);
                 }});
    v.push_back({"reformat_" + t, e, 2, false, [](const uint8_t *in, uint8_t *out, int32_t n) {
                   const _NN_FMT src = fmt_of<T>(), dst = lt::fmt(5, 10, 1);
                   lurnn_convert_fmt_c(in, out, uint32_t(n), &src, &dst, &kSf, &kSf);
                 }});
  }
  v.push_back({"rnd_" + t, 4, e, true, [](const uint8_t *in, uint8_t *out, int32_t n) {
                 K::rnd(as<float>(in), as<T>(out), 2, n, RND_HALF_TO_ODD, 1.25f);
               }});
  v.push_back({"zp_from_float_" + t, 4, e, true, [](const uint8_t *in, uint8_t *out, int32_t n) {
                 K::zp_from(as<float>(in), as<T>(out), n, 2, -5, 1.25f);
               }});
  v.push_back({"hx52_from_float_" + t, 4, e, true, [](const uint8_t *in, uint8_t *out, int32_t n) {
                 K::hx_from(as<float>(in), as<T>(out), n, 2, -5, 0.37f);
               }});
  v.push_back({"fp16_" + t, 4, e, true, [](const uint8_t *in, uint8_t *out, int32_t n) {
                 K::fp16(as<float>(in), as<T>(out), n, 2, 3, 1.25f);
               }});
}

// The whole-tensor converters of the 32-bit types, which only the typed
// entries reach.
void add_wide_whole_cases(std::vector<Case> &v) {
  v.push_back({"whole_to_float_int32", 4, 4, false, [](const uint8_t *in, uint8_t *out, int32_t n) {
                 int32tofloat_neon(as<int32_t>(in), as<float>(out), 3, n, 0.5f);
               }});
  v.push_back({"whole_from_float_int32", 4, 4, true, [](const uint8_t *in, uint8_t *out, int32_t n) {
                 floattoint32_neon(as<float>(in), as<int32_t>(out), -2, n, 0.5f);
               }});
  v.push_back({"whole_to_float_uint32", 4, 4, false, [](const uint8_t *in, uint8_t *out, int32_t n) {
                 uint32tofloat_neon(as<uint32_t>(in), as<float>(out), 3, n, 0.5f);
               }});
  v.push_back({"whole_from_float_uint32", 4, 4, true, [](const uint8_t *in, uint8_t *out, int32_t n) {
                 floattouint32_neon(as<float>(in), as<uint32_t>(out), 4, n, 0.5f);
               }});
  v.push_back({"u16tofloat", 2, 4, false, [](const uint8_t *in, uint8_t *out, int32_t n) {
                 dataTransform_u16tofloat(as<int16_t>(in), as<float>(out), 3, uint32_t(n));
               }});
}

std::vector<Case> all_cases() {
  std::vector<Case> v;
  ref::for_all_types([&](auto tag) { add_fixed_cases<decltype(tag)>(v); });
  add_wide_whole_cases(v);
  return v;
}

// Lengths on both sides of the 8-, 16- and 32-element vector blocks.
const int32_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 100};
// (input, output) byte offsets from an aligned start.
const std::pair<size_t, size_t> kOffsets[] = {{1, 1}, {1, 0}, {0, 1}, {3, 1}, {2, 3}};

// count input elements: floats spread over and beyond the 16-bit ranges, or
// random raw bytes.
std::vector<uint8_t> input_bytes(const Case &c, size_t count, lt::Rng &rng) {
  std::vector<uint8_t> b(count * c.in_size);
  for (size_t i = 0; i < count; ++i) {
    if (c.float_in) {
      const float f = (i % 3 == 0) ? float(rng.range(-3, 3)) + 0.5f : rng.uniform(-90000.0f, 90000.0f);
      std::memcpy(&b[i * 4], &f, 4);
    } else {
      for (size_t k = 0; k < c.in_size; ++k) b[i * c.in_size + k] = uint8_t(rng.next());
    }
  }
  return b;
}

// The converted bytes of one call with the input and output runs at the
// given offsets inside buffers of exactly offset + run bytes; the bytes
// before the output run must keep the poison.
std::vector<uint8_t> convert_at(const Case &c, const std::vector<uint8_t> &input, int32_t count, size_t in_off,
                                size_t out_off) {
  const size_t out_bytes = size_t(count) * c.out_size;
  std::vector<uint8_t> in(in_off + input.size(), lt::kPoison);
  if (!input.empty()) std::memcpy(in.data() + in_off, input.data(), input.size());
  std::vector<uint8_t> out(out_off + out_bytes, lt::kPoison);
  c.run(in.data() + in_off, out.data() + out_off, count);
  for (size_t k = 0; k < out_off; ++k) EXPECT_EQ(out[k], lt::kPoison) << "byte " << k << " before the run";
  return std::vector<uint8_t>(out.begin() + long(out_off), out.end());
}

class OddAddress : public ::testing::TestWithParam<Case> {};

TEST_P(OddAddress, SameBytesAsAligned) {
  const Case &c = GetParam();
  lt::Rng rng(0x51ED0DD);
  for (int32_t n : kLengths) {
    const std::vector<uint8_t> input = input_bytes(c, size_t(n), rng);
    const std::vector<uint8_t> aligned = convert_at(c, input, n, 0, 0);
    for (const auto &[in_off, out_off] : kOffsets) {
      SCOPED_TRACE("count " + std::to_string(n) + ", offsets " + std::to_string(in_off) + "/" +
                   std::to_string(out_off));
      EXPECT_EQ(convert_at(c, input, n, in_off, out_off), aligned);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, OddAddress, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// The strided boxes: both tensors one byte off, so every 16-bit and float
// row starts at an odd address; the elements between rows stay untouched.
template <typename T>
void check_box_odd() {
  lt::Rng rng(0xB0C5);
  for (int32_t n : kLengths) {
    if (n == 0) continue;
    SCOPED_TRACE(std::string(type_name<T>()) + " rows of " + std::to_string(n));
    const Box box = Box::of(n);
    const size_t ext = Box::extent(n);
    const _NN_FMT f = fmt_of<T>();
    std::vector<uint8_t> fixed(ext * sizeof(T)), floats(ext * 4);
    for (auto &b : fixed) b = uint8_t(rng.next());
    for (size_t i = 0; i < ext; ++i) {
      const float v = rng.uniform(-300.0f, 300.0f);
      std::memcpy(&floats[i * 4], &v, 4);
    }
    // Each direction once aligned and once at offset 1 of both buffers.
    auto to_float = [&](size_t off) {
      std::vector<uint8_t> in(off + fixed.size()), out(off + floats.size(), lt::kPoison);
      std::memcpy(in.data() + off, fixed.data(), fixed.size());
      lurnn_fixtofloat_nd_neon(in.data() + off, as<float>(out.data() + off), box.dims, box.strides, &f, &kSf, 9);
      return std::vector<uint8_t>(out.begin() + long(off), out.end());
    };
    auto from_float = [&](size_t off) {
      std::vector<uint8_t> in(off + floats.size()), out(off + fixed.size(), lt::kPoison);
      std::memcpy(in.data() + off, floats.data(), floats.size());
      lurnn_floattofix_nd_neon(as<float>(in.data() + off), out.data() + off, box.dims, box.strides, &f, &kSf, -9);
      return std::vector<uint8_t>(out.begin() + long(off), out.end());
    };
    EXPECT_EQ(to_float(1), to_float(0));
    EXPECT_EQ(from_float(1), from_float(0));
  }
}

TEST(OddAddressBox, StridedZeroPointRows) {
  ref::for_fixed_types([](auto tag) { check_box_odd<decltype(tag)>(); });
}

}  // namespace
