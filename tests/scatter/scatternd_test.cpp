// ScatterND: both paths against a reference written from the operator's
// rules (data copy, tuples read and counted back, skip flag, slices by K and
// L, the float path through float32 with the zero-point rounding), the
// documented examples, the warnings, the messages and the refused calls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "lurnn_test.h"
#include "scatter/common.h"
#include "scatter_test.h"

namespace {

using st::get;
using st::put;

int fmt_width(const _NN_FMT &f) { return f.frac_bits + f.int_bits + f.sign_bits; }
uint32_t width8(const _NN_FMT &f) { return uint8_t(fmt_width(f)); }
bool alike(const _NN_FMT &a, const _NN_FMT &b) { return width8(a) == width8(b) && a.frac_bits == b.frac_bits; }
// Byte size of an element as the tests lay tensors out.
size_t bytes_of(const _NN_FMT &f) { return width8(f) == 16 ? 2 : width8(f) == 32 ? 4 : 1; }
int code_of(const _NN_FMT &f) {
  const uint32_t w = width8(f);
  return (w == 16 ? 2 : w == 32 ? 4 : 0) + (f.sign_bits ? 0 : 1);
}
bool is_float32(const _NN_FMT &f) { return width8(f) == 32 && f.sign_bits == 1; }
uint64_t count4(const uint32_t *d) { return uint64_t(d[0]) * d[1] * d[2] * d[3]; }
// The 32-bit element count the operator forms (256^4 wraps to 0).
size_t count32(const uint32_t *d) { return uint32_t(count4(d)); }

struct Spec {
  uint32_t dd[4];  // data dims N, C, H, W
  uint32_t od[4];  // output dims (read by the float path)
  uint32_t ud[4];  // updates dims N, C, H, W
  uint32_t k, K;
  _NN_FMT data_fmt, upd_fmt, out_fmt;
  int it;
  _NN_SF in_sf, out_sf;
  bool skip;
  // Row-major values: raw integers, or float values for float32 tensors.
  std::vector<double> data, upd;
  std::vector<int64_t> ind;
};

// Fills the expected updates shape (K, D[k], D[k+1], D[k+2]) and the output
// shape of the data.
void shape_defaults(Spec &s) {
  const auto d = [&](uint64_t j) { return j < 4 ? s.dd[j] : 1u; };
  const uint32_t e[4] = {s.K, d(s.k), d(uint64_t(s.k) + 1), d(uint64_t(s.k) + 2)};
  for (int j = 0; j < 4; ++j) {
    s.ud[j] = e[j];
    s.od[j] = s.dd[j];
  }
}

uint32_t slice_of(const Spec &s) {
  uint32_t l = 1;
  for (uint64_t j = s.k; j < 4; ++j) l *= s.dd[j];
  return l;
}

void put_value(uint8_t *p, const _NN_FMT &f, double v) {
  if (is_float32(f)) {
    const float x = float(v);
    std::memcpy(p, &x, 4);
  } else {
    put(p, code_of(f), int64_t(v));
  }
}

struct Call {
  Spec spec;
  size_t ds, us, is, os;
  lt::Guarded<uint8_t> data, ind, upd, out;
  lt::Guarded<float> work;
  _NN_SCATTERND_PARM p;

  static uint64_t upd_elems(const Spec &s) {
    return std::max<uint64_t>(count32(s.ud), uint64_t(s.K) * slice_of(s));
  }
  explicit Call(const Spec &s)
      : spec(s),
        ds(bytes_of(s.data_fmt)),
        us(bytes_of(s.upd_fmt)),
        is(st::elem_bytes(s.it)),
        os(bytes_of(s.out_fmt)),
        data(std::max<size_t>(count32(s.dd) * ds, 1)),
        ind(std::max<size_t>(size_t(s.K) * s.k * is, 1)),
        upd(std::max<size_t>(upd_elems(s) * us, 1)),
        out(std::max<size_t>(std::max(count32(s.dd), count32(s.od)) * 4, 1)),
        work(std::max<size_t>(count32(s.dd) + count32(s.ud) + count32(s.od), 1)) {
    for (size_t i = 0; i < s.data.size(); ++i) put_value(data.data() + i * ds, s.data_fmt, s.data[i]);
    for (size_t i = 0; i < s.upd.size(); ++i) put_value(upd.data() + i * us, s.upd_fmt, s.upd[i]);
    for (size_t i = 0; i < s.ind.size(); ++i) put(ind.data() + i * is, s.it, s.ind[i]);
    std::memset(&p, 0x5A, sizeof p);  // unread fields hold junk
    p.data_addr = data.addr();
    p.out_addr = out.addr();
    p.ind_addr = ind.addr();
    p.upd_addr = upd.addr();
    p.work_addr = work.addr();
    for (int j = 0; j < 4; ++j) {
      p.data_dim[3 - j] = uint16_t(s.dd[j]);
      p.out_dim[3 - j] = uint16_t(s.od[j]);
      p.upd_dim[3 - j] = s.ud[j];
    }
    p.index_depth = s.k;
    p.index_count = s.K;
    p.data_fmt = s.data_fmt;
    p.ind_fmt = st::type_fmt(s.it, 3);  // frac_bits of the index play no part
    p.upd_fmt = s.upd_fmt;
    p.out_fmt = s.out_fmt;
    p.in_sf = s.in_sf;
    p.out_sf = s.out_sf;
    p.skip_invalid_index = s.skip ? 2 : 0;
  }
};

struct Outcome {
  int rc;
  std::string text;
  std::vector<uint8_t> out;
};

Outcome run(Call &k) {
  Outcome o;
  o.text = lt::capture_stdout([&] { o.rc = lurnn_scatternd_process(&k.p); });
  o.out.assign(k.out.data(), k.out.data() + k.out.size());
  return o;
}

int ext_code(const _NN_FMT &f) {
  const int w = fmt_width(f);
  if (w != 8 && w != 16 && w != 32) return -1;
  return (w == 8 ? 0 : w == 16 ? 2 : 4) + (f.sign_bits ? 0 : 1);
}

std::string warnings(const Spec &s) {
  std::string t;
  const int r = st::rank_of(s.dd[1], s.dd[2], s.dd[3]);
  if (s.k == 0 || s.k > uint32_t(r)) t += "scatternd: invalid indices dim k\r\n";
  Spec e = s;
  shape_defaults(e);
  for (int j = 0; j < 4; ++j) {
    if (e.ud[j] != s.ud[j]) {
      t += "scatternd: invaid updates shape\r\n";
      break;
    }
  }
  return t;
}

// Walks the tuples: calls write(offset, i) for the valid ones; returns the
// code and appends the message of a failing tuple.
template <typename W>
int tuples(const Spec &s, const uint8_t *ind, std::string &text, W write) {
  const size_t is = st::elem_bytes(s.it);
  const bool counts_back = st::is_signed(s.it) || s.it == NN_ELEM_UINT32;
  char line[80];
  for (uint32_t i = 0; i < s.K; ++i) {
    uint64_t off = 0;
    bool valid = true;
    for (uint32_t j = 0; j < std::min<uint32_t>(s.k, 4); ++j) {
      int64_t v = get(ind + (uint64_t(i) * s.k + j) * is, s.it);
      if (s.it == NN_ELEM_UINT32) v = int32_t(uint32_t(v));
      if (counts_back && v < 0) v += s.dd[j];
      if (v < 0 || v >= int64_t(s.dd[j])) {
        if (s.skip) {
          valid = false;
          break;
        }
        std::snprintf(line, sizeof line, "Invalid indice(%d) fail of scatternd \r\n", int32_t(v));
        text += line;
        return NN_ERR_INDEX;
      }
      uint64_t stride = 1;
      for (uint32_t m = j + 1; m < 4; ++m) stride *= s.dd[m];
      off += uint64_t(v) * stride;
    }
    if (valid) write(uint32_t(off), i);
  }
  return NN_OK;
}

// Raw value of the float v in an 8/16-bit output: floor(v * 2^f * S + 0.5),
// saturated. The tests choose frac_bits and scales whose factors are exact.
int64_t to_fix(float v, const _NN_FMT &f, float scale) {
  const float factor = float(std::ldexp(1.0, f.frac_bits)) * scale;
  return st::saturate(int64_t(std::floor(double(v * factor) + 0.5)), int(width8(f)), f.sign_bits != 0);
}
float scale_of(const _NN_SF &sf) { return float(sf.mult) / float(std::ldexp(1.0, sf.shift)); }

Outcome reference(const Call &k) {
  const Spec &s = k.spec;
  Outcome o{0, "", std::vector<uint8_t>(k.out.data(), k.out.data() + k.out.size())};
  const int t_data = ext_code(s.data_fmt), t_upd = ext_code(s.upd_fmt), t_ind = s.it;
  const int signs = (s.data_fmt.sign_bits != 0) + (s.upd_fmt.sign_bits != 0) + (s.out_fmt.sign_bits != 0);
  char line[80];
  const uint32_t L = slice_of(s);
  if (signs == 0 || signs == 3) {
    if (t_data < 0 || t_data > 3) {
      std::snprintf(line, sizeof line, "unsupported scatternd data type %d\r\n", t_data);
      return {NN_ERR_UNSUPPORTED, line, o.out};
    }
    if (t_upd < 0 || t_upd > 3) {
      std::snprintf(line, sizeof line, "unsupported scatternd updates type %d\r\n", t_upd);
      return {NN_ERR_UNSUPPORTED, line, o.out};
    }
    o.text = warnings(s);
    const uint32_t ow = width8(s.out_fmt);
    if (ow != 8 && ow != 16) return {NN_ERR_UNSUPPORTED, o.text, o.out};
    if (count4(s.ud) < uint64_t(s.K) * L) return {NN_ERR_INDEX, o.text, o.out};
    // A failing tuple fails the call before anything is written.
    const std::vector<uint8_t> before = o.out;
    const uint32_t T = uint32_t(count4(s.dd));
    if (alike(s.data_fmt, s.out_fmt))
      std::memcpy(o.out.data(), k.data.data(), size_t(T) * k.ds);
    else
      lurnn_convert_fmt_c(k.data.data(), o.out.data(), T, &s.data_fmt, &s.out_fmt, nullptr, nullptr);
    o.rc = tuples(s, k.ind.data(), o.text, [&](uint32_t off, uint32_t i) {
      uint8_t *dst = o.out.data() + size_t(off) * (ow / 8);
      const uint8_t *src = k.upd.data() + size_t(i) * L * k.us;
      if (alike(s.upd_fmt, s.out_fmt))
        std::memcpy(dst, src, size_t(L) * k.us);
      else
        lurnn_convert_fmt_c(src, dst, L, &s.upd_fmt, &s.out_fmt, nullptr, nullptr);
    });
    if (o.rc != NN_OK) o.out = before;
    return o;
  }
  (void)t_ind;
  o.text = warnings(s);
  // Refused before anything is written: unconvertible formats, then shapes.
  const auto convertible = [](const _NN_FMT &f) {
    const uint32_t w = width8(f);
    return (f.sign_bits == 0 && (w == 8 || w == 16)) || (f.sign_bits == 1 && (w == 8 || w == 16 || w == 32));
  };
  const uint32_t ow = width8(s.out_fmt);
  const bool out_ok = ow == 32 || ((ow == 8 || ow == 16) && (s.out_fmt.sign_bits == 0 || s.out_fmt.sign_bits == 1));
  if (!convertible(s.data_fmt) || !convertible(s.upd_fmt) || !out_ok) return {NN_ERR_UNSUPPORTED, o.text, o.out};
  const uint64_t lim = uint64_t(1) << 30;
  if (count4(s.dd) >= lim || count4(s.ud) >= lim || count4(s.od) >= lim || count4(s.ud) < uint64_t(s.K) * L ||
      count4(s.od) != count4(s.dd))
    return {NN_ERR_INDEX, o.text, o.out};
  const float s_in = scale_of(s.in_sf), s_out = scale_of(s.out_sf);
  const auto to_float = [&](const uint8_t *p, const _NN_FMT &f, size_t i) {
    if (is_float32(f)) {
      float x;
      std::memcpy(&x, p + 4 * i, 4);
      return x;
    }
    const float step = float(std::ldexp(1.0, -f.frac_bits)) * s_in;
    return float(get(p + i * bytes_of(f), code_of(f))) * step;
  };
  std::vector<float> result(count4(s.dd));
  for (size_t i = 0; i < result.size(); ++i) result[i] = to_float(k.data.data(), s.data_fmt, i);
  o.rc = tuples(s, k.ind.data(), o.text, [&](uint32_t off, uint32_t i) {
    for (uint32_t e = 0; e < L; ++e) result[off + e] = to_float(k.upd.data(), s.upd_fmt, size_t(i) * L + e);
  });
  // A failing tuple fails the call before anything is written.
  if (o.rc != NN_OK) return o;
  if (ow == 32) {
    // The output is the float buffer itself.
    std::memcpy(o.out.data(), result.data(), result.size() * 4);
    return o;
  }
  for (size_t i = 0; i < result.size(); ++i)
    put(o.out.data() + i * (ow / 8), code_of(s.out_fmt), to_fix(result[i], s.out_fmt, s_out));
  return o;
}

void expect_reference(const Spec &s, const std::string &what) {
  Call k(s);
  const Outcome want = reference(k);
  const std::vector<uint8_t> ind_before(k.ind.data(), k.ind.data() + k.ind.size());
  const Outcome got = run(k);
  EXPECT_EQ(got.rc, want.rc) << what;
  EXPECT_EQ(got.text, want.text) << what;
  EXPECT_TRUE(got.out == want.out) << what;
  EXPECT_TRUE(k.out.intact() && k.work.intact() && k.ind.intact() && k.upd.intact()) << what;
  EXPECT_TRUE(std::equal(ind_before.begin(), ind_before.end(), k.ind.data())) << what;
}

const uint32_t kShapes[4][4] = {{7, 1, 1, 1}, {3, 5, 1, 1}, {2, 3, 4, 1}, {2, 3, 2, 17}};

// A random call: every rank, depths 0 to 5, tuples mostly valid with some
// counted back and some out of range, and in some rounds an updates shape
// other than the expected one.
Spec random_spec(lt::Rng &rng, int round, _NN_FMT data_fmt, _NN_FMT upd_fmt, _NN_FMT out_fmt, int it) {
  Spec s{};
  const int rank = 1 + round % 4;
  for (int j = 0; j < 4; ++j) s.dd[j] = kShapes[rank - 1][j] + (j < rank && rng.range(0, 1) ? 1 : 0);
  const int64_t pick = rng.range(0, 9);
  s.k = pick == 0 ? 0 : pick == 1 ? uint32_t(rng.range(rank, 5)) : uint32_t(rng.range(1, rank));
  s.K = uint32_t(rng.range(0, 6));
  s.data_fmt = data_fmt;
  s.upd_fmt = upd_fmt;
  s.out_fmt = out_fmt;
  s.it = it;
  s.in_sf = lt::sf(1, 0);
  s.out_sf = lt::sf(1, 0);
  s.skip = rng.range(0, 1) != 0;
  shape_defaults(s);
  if (rng.range(0, 5) == 0) s.ud[size_t(rng.range(0, 3))] += 1;  // only warned about
  const auto value = [&](const _NN_FMT &f) -> double {
    if (is_float32(f)) return double(rng.range(-3000, 3000)) / 8.0;
    const int w = int(width8(f));
    return f.sign_bits ? double(rng.range(-(int64_t(1) << (w - 1)), (int64_t(1) << (w - 1)) - 1))
                       : double(rng.range(0, (int64_t(1) << w) - 1));
  };
  for (uint64_t i = 0; i < count4(s.dd); ++i) s.data.push_back(value(data_fmt));
  const uint64_t n_upd = std::max<uint64_t>(count4(s.ud), uint64_t(s.K) * slice_of(s));
  for (uint64_t i = 0; i < n_upd; ++i) s.upd.push_back(value(upd_fmt));
  const bool counts_back = st::is_signed(it) || it == NN_ELEM_UINT32;
  for (uint32_t i = 0; i < s.K; ++i) {
    for (uint32_t j = 0; j < s.k; ++j) {
      const int64_t d = j < 4 ? s.dd[j] : 1;
      const int64_t r = rng.range(0, 24);
      int64_t v = rng.range(0, d - 1);
      if (j >= 4) v = rng.range(-50, 50);                 // never read
      else if (r == 0) v = d + rng.range(0, 3);           // out of range
      else if (r < 6 && counts_back) v -= d;              // counted back
      else if (r == 6 && counts_back) v = -d - 1;         // still negative
      s.ind.push_back(v);
    }
  }
  return s;
}

// One typed kernel of the list the library dispatches from: its name, data
// and updates widths and index type code.
struct TypedKernel {
  const char *name;
  int dw, uw, it;
};

template <typename T>
constexpr int index_code() {
  return (sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 2 : 4) + (std::is_signed<T>::value ? 0 : 1);
}

#define LURNN_TYPED_KERNEL(name, D, U, I) TypedKernel{#name, int(sizeof(D)) * 8, int(sizeof(U)) * 8, index_code<I>()},
const TypedKernel kTypedKernels[] = {LURNN_SCATTER_KERNELS(LURNN_TYPED_KERNEL)};
#undef LURNN_TYPED_KERNEL

std::string typed_name(const ::testing::TestParamInfo<TypedKernel> &info) { return info.param.name; }

// Same signedness throughout: each typed kernel, signed and unsigned, with 8
// and 16-bit outputs, alike and re-formatting formats; its own random calls.
class ScatterNDTyped : public ::testing::TestWithParam<TypedKernel> {};

TEST_P(ScatterNDTyped, MatchesReference) {
  const TypedKernel &t = GetParam();
  lt::Rng rng(21 + uint64_t(t.dw) * 100 + uint64_t(t.uw) * 10 + uint64_t(t.it));
  for (int sign = 0; sign < 2; ++sign)
    for (int round = 0; round < 12; ++round) {
      const int df = int(rng.range(0, 2));
      const int ow = rng.range(0, 1) ? t.dw : 24 - t.dw;
      const int of = rng.range(0, 1) ? df : int(rng.range(0, 3));
      const int uf = rng.range(0, 1) ? of : int(rng.range(0, 3));
      const Spec s = random_spec(rng, round, lt::fmt(df, t.dw - df - sign, sign), lt::fmt(uf, t.uw - uf - sign, sign),
                                 lt::fmt(of, ow - of - sign, sign), t.it);
      expect_reference(s, "sign " + std::to_string(sign) + " round " + std::to_string(round) + " k " +
                              std::to_string(s.k));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, ScatterNDTyped, ::testing::ValuesIn(kTypedKernels), typed_name);

// Mixed signedness: the float path for each index type of the kernel list,
// over 8/16-bit and float32 data and updates, 8/16-bit and float32 outputs,
// scales and frac_bits whose factors are exact; its own random calls.
class ScatterNDFloat : public ::testing::TestWithParam<TypedKernel> {};

TEST_P(ScatterNDFloat, MatchesReference) {
  const int it = GetParam().it;
  const _NN_FMT ins[] = {lt::fmt(0, 7, 1), lt::fmt(1, 7, 0), lt::fmt(2, 13, 1), lt::fmt(0, 16, 0), lt::fmt(0, 31, 1)};
  const _NN_FMT outs[] = {lt::fmt(0, 7, 1), lt::fmt(0, 8, 0), lt::fmt(3, 12, 1), lt::fmt(1, 15, 0), lt::fmt(0, 32, 0),
                          lt::fmt(0, 31, 1)};
  lt::Rng rng(33 + uint64_t(it));
  int round = 0;
  for (const _NN_FMT &df : ins)
    for (const _NN_FMT &uf : ins)
      for (const _NN_FMT &of : outs) {
        const int signs = (df.sign_bits != 0) + (uf.sign_bits != 0) + (of.sign_bits != 0);
        if (signs == 0 || signs == 3) continue;
        Spec s = random_spec(rng, round, df, uf, of, it);
        s.in_sf = round % 3 ? lt::sf(1, 0) : lt::sf(3, 2);   // 0.75
        s.out_sf = round % 2 ? lt::sf(1, 0) : lt::sf(1, -1);  // 2
        expect_reference(s, "round " + std::to_string(round));
        ++round;
      }
}

// The float path exists once per index type: the first six kernels of the
// list, whose data and updates are 8-bit, cover the six index types.
std::string float_name(const ::testing::TestParamInfo<TypedKernel> &info) {
  return std::string(st::kName[info.param.it]) + "ind";
}
INSTANTIATE_TEST_SUITE_P(EveryIndexType, ScatterNDFloat, ::testing::ValuesIn(kTypedKernels, kTypedKernels + 6),
                         float_name);

Spec dense(std::vector<uint32_t> dd, uint32_t k, std::vector<int64_t> ind, std::vector<double> data,
           std::vector<double> upd, int it = NN_ELEM_INT32) {
  Spec s{};
  for (int j = 0; j < 4; ++j) s.dd[j] = dd[j];
  s.k = k;
  s.K = k ? uint32_t(ind.size() / k) : uint32_t(ind.size());
  s.data_fmt = s.upd_fmt = s.out_fmt = lt::fmt(0, 7, 1);
  s.it = it;
  s.in_sf = s.out_sf = lt::sf(1, 0);
  s.data = data;
  s.upd = upd;
  s.ind = ind;
  shape_defaults(s);
  return s;
}

std::vector<int64_t> values(const Outcome &o, const _NN_FMT &f, size_t n) {
  std::vector<int64_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(get(o.out.data() + i * bytes_of(f), code_of(f)));
  return v;
}

std::vector<double> seq(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// The documented examples: single elements of a vector, and whole 4x4
// matrices of a 4x4x4 tensor.
TEST(ScatterND, DocumentedExamples) {
  {
    Spec s = dense({8, 1, 1, 1}, 1, {4, 3, 1, 7}, {1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12});
    Call k(s);
    const Outcome o = run(k);
    EXPECT_EQ(o.rc, NN_OK);
    EXPECT_EQ(o.text, "");
    EXPECT_EQ(values(o, s.out_fmt, 8), (std::vector<int64_t>{1, 11, 3, 10, 9, 6, 7, 12}));
  }
  {
    const std::vector<double> a = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1};
    const std::vector<double> b = {8, 7, 6, 5, 4, 3, 2, 1, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<double> u5 = {5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8};
    const std::vector<double> u1 = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
    Spec s = dense({4, 4, 4, 1}, 1, {0, 2}, seq({a, a, b, b}), seq({u5, u1}));
    Call k(s);
    const Outcome o = run(k);
    EXPECT_EQ(o.rc, NN_OK);
    EXPECT_EQ(o.text, "");
    std::vector<int64_t> want;
    for (double x : seq({u5, a, u1, b})) want.push_back(int64_t(x));
    EXPECT_EQ(values(o, s.out_fmt, 64), want);
  }
}

// Coordinates by index type against a dim of 5 (200 for uint8): what is
// counted back, what is refused, and the value the message shows.
TEST(ScatterND, CoordinatesByIndexType) {
  struct {
    int it;
    uint32_t dim;
    int64_t index;
    int64_t target;  // -1: refused
    const char *text;
  } cases[] = {
      {NN_ELEM_INT8, 5, -1, 4, ""},
      {NN_ELEM_INT8, 5, -6, -1, "Invalid indice(-1) fail of scatternd \r\n"},
      {NN_ELEM_INT8, 5, 5, -1, "Invalid indice(5) fail of scatternd \r\n"},
      {NN_ELEM_INT16, 5, -5, 0, ""},
      {NN_ELEM_INT32, 5, -2147483647 - 1, -1, "Invalid indice(-2147483643) fail of scatternd \r\n"},
      {NN_ELEM_UINT8, 200, 255, -1, "Invalid indice(255) fail of scatternd \r\n"},
      {NN_ELEM_UINT16, 5, 0xFFFF, -1, "Invalid indice(65535) fail of scatternd \r\n"},
      {NN_ELEM_UINT32, 5, 0xFFFFFFFF, 4, ""},
      {NN_ELEM_UINT32, 5, 0x80000000, -1, "Invalid indice(-2147483643) fail of scatternd \r\n"},
  };
  for (const auto &c : cases) {
    for (bool skip : {false, true}) {
      Spec s = dense({c.dim, 1, 1, 1}, 1, {c.index}, std::vector<double>(c.dim, 1), {9}, c.it);
      s.skip = skip;
      Call k(s);
      const Outcome o = run(k);
      const bool refused = c.target < 0;
      EXPECT_EQ(o.rc, refused && !skip ? NN_ERR_INDEX : NN_OK) << c.index;
      EXPECT_EQ(o.text, skip ? "" : c.text) << c.index;
      if (refused && !skip) {
        EXPECT_TRUE(k.out.all_untouched()) << c.index;
        continue;
      }
      for (uint32_t i = 0; i < c.dim; ++i) EXPECT_EQ(int8_t(o.out[i]), int64_t(i) == c.target ? 9 : 1) << c.index;
    }
  }
}

// Runs a call and checks its code, its messages and its first elements.
void expect_values(const Spec &s, int rc, const std::string &text, const std::vector<int64_t> &want) {
  Call k(s);
  const Outcome o = run(k);
  EXPECT_EQ(o.rc, rc) << text;
  EXPECT_EQ(o.text, text);
  EXPECT_EQ(values(o, s.out_fmt, want.size()), want) << text;
  EXPECT_TRUE(k.out.intact());
}

Spec skipping(Spec s) {
  s.skip = true;
  return s;
}

// A skipped tuple still uses up its slice; duplicates keep the later slice; a
// failing tuple, even after a valid one, leaves the output as it was.
TEST(ScatterND, SkipFailAndDuplicateTuples) {
  const Spec s = dense({3, 2, 1, 1}, 1, {2, 9, 0, 2}, {1, 1, 2, 2, 3, 3}, {10, 11, 20, 21, 30, 31, 40, 41});
  expect_values(skipping(s), NN_OK, "", {30, 31, 2, 2, 40, 41});
  Call k(s);
  const Outcome o = run(k);
  EXPECT_EQ(o.rc, NN_ERR_INDEX);
  EXPECT_EQ(o.text, "Invalid indice(9) fail of scatternd \r\n");
  EXPECT_TRUE(k.out.all_untouched());
}

// Index depths: 0 writes the whole output per tuple (the last remains); a
// depth above the rank is warned about and its extra coordinates must be 0
// (or -1); above 4 only the first four components of each tuple are read
// (here 99 and -99 would be invalid anywhere), each tuple writing one element.
TEST(ScatterND, IndexDepthsOutsideTheRank) {
  const std::string warning = "scatternd: invalid indices dim k\r\n";
  expect_values(dense({2, 2, 1, 1}, 0, {0, 0}, {1, 2, 3, 4}, {5, 6, 7, 8, 9, 10, 11, 12}), NN_OK, warning,
                {9, 10, 11, 12});
  expect_values(skipping(dense({2, 3, 1, 1}, 3, {1, 2, 0, 0, 1, -1, 1, 0, 1}, std::vector<double>(6, 0), {7, 8, 9})),
                NN_OK, warning, {0, 8, 0, 0, 0, 7});
  expect_values(dense({2, 1, 2, 2}, 6, {1, 0, 1, 0, 99, -99, 0, 0, 0, 1, 99, 99}, std::vector<double>(8, 0), {5, 6}),
                NN_OK, warning, {0, 6, 0, 0, 0, 0, 5, 0});
}

// Updates are addressed by K and L whatever their shape says; a shape other
// than the expected one (here in one entry each) is only warned about.
TEST(ScatterND, UpdatesShapeWarning) {
  for (int j = 0; j < 4; ++j) {
    Spec s = dense({2, 1, 1, 3}, 1, {1}, {1, 2, 3, 4, 5, 6}, {7, 8, 9});
    s.ud[j] += 1;
    expect_values(s, NN_OK, "scatternd: invaid updates shape\r\n", {1, 2, 3, 7, 8, 9});
  }
}

// No tuples: the output is the data, re-formatted on the typed path and
// through float32 on the float path; warnings still show.
TEST(ScatterND, NoTuplesLeaveTheData) {
  {
    Spec s = dense({1, 1, 1, 4}, 0, {}, {1, -2, 3, -4}, {});
    s.out_fmt = lt::fmt(2, 13, 1);
    Call k(s);
    const Outcome o = run(k);
    EXPECT_EQ(o.rc, NN_OK);
    EXPECT_EQ(o.text, "scatternd: invalid indices dim k\r\n");
    EXPECT_EQ(values(o, s.out_fmt, 4), (std::vector<int64_t>{4, -8, 12, -16}));
  }
  {
    // int8 data into uint16: x * 0.5 (data scale) * 4 (output scale).
    Spec s = dense({1, 1, 1, 4}, 4, {}, {1, -2, 100, -4}, {});
    s.out_fmt = lt::fmt(0, 16, 0);
    s.in_sf = lt::sf(1, 1);
    s.out_sf = lt::sf(4, 0);
    Call k(s);
    const Outcome o = run(k);
    EXPECT_EQ(o.rc, NN_OK);
    EXPECT_EQ(o.text, "");
    EXPECT_EQ(values(o, s.out_fmt, 4), (std::vector<int64_t>{2, 0, 200, 0}));
  }
}

// Float path examples: int8 data, uint8 updates into int8 (200 saturates to
// 127); uint8 data into int16 unchanged; a float32 output written directly
// with the third scratch buffer carved but unused.
TEST(ScatterND, FloatPathExamples) {
  Spec mixed = dense({4, 1, 1, 1}, 1, {1, 3}, {-5, 6, -7, 8}, {200, 100});
  mixed.upd_fmt = lt::fmt(0, 8, 0);
  expect_values(mixed, NN_OK, "", {-5, 127, -7, 100});
  std::vector<double> data;
  for (int i = 0; i < 256; ++i) data.push_back(i);
  Spec widen = dense({256, 1, 1, 1}, 1, {}, data, {});
  widen.data_fmt = widen.upd_fmt = lt::fmt(0, 8, 0);
  widen.out_fmt = lt::fmt(0, 15, 1);
  expect_values(widen, NN_OK, "", std::vector<int64_t>(data.begin(), data.end()));
  {
    Spec s = dense({3, 1, 1, 1}, 1, {2}, {-1, 2, -3}, {4});
    s.data_fmt = s.upd_fmt = lt::fmt(1, 6, 1);
    s.out_fmt = lt::fmt(0, 32, 0);
    Call k(s);
    const Outcome o = run(k);
    EXPECT_EQ(o.rc, NN_OK);
    const float want[3] = {-0.5f, 1.0f, 2.0f};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lt::bits(reinterpret_cast<const float *>(o.out.data())[i]), lt::bits(want[i]));
    // Buffers of 3 data floats and 1 update float come before the third.
    for (size_t i = 3 + 1; i < k.work.size(); ++i) EXPECT_TRUE(k.work.untouched(i)) << "scratch float " << i;
  }
}

// Calls that fail at a tuple and leave the output as it was: on the float
// path with an 8/16-bit output (the final conversion never runs), and at an
// element offset of 0xFFFFFFFF (256^4 elements, whose count wraps to 0, so
// the data copy is empty), with -19 before the slice is written.
TEST(ScatterND, FailuresAtATupleThatLeaveTheOutput) {
  Spec float_path = dense({4, 1, 1, 1}, 1, {1, 7}, {1, 2, 3, 4}, {5, 6});
  float_path.out_fmt = lt::fmt(0, 8, 0);
  const struct {
    Spec s;
    int rc;
    const char *text;
  } cases[] = {
      {float_path, NN_ERR_INDEX, "Invalid indice(7) fail of scatternd \r\n"},
      {dense({256, 256, 256, 256}, 4, {255, 255, 255, 255}, {}, {7}), NN_ERR_OFFSET,
       "Error: Offset 4294967295 exceeds \r\n"},
  };
  for (const auto &c : cases) {
    Call k(c.s);
    const Outcome o = run(k);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.text, c.text);
    EXPECT_TRUE(k.out.all_untouched()) << c.text;
  }
}

// 8-bit data and updates into a 16-bit output of the same sign re-format the
// copy and every slice, which land at twice the element offset.
TEST(ScatterND, TypedReformatIntoWiderOutput) {
  Spec s = dense({2, 1, 1, 2}, 1, {1}, {1, 2, 3, 4}, {-5, 6});
  s.out_fmt = lt::fmt(2, 13, 1);
  expect_values(s, NN_OK, "", {4, 8, -20, 24});
}

// Calls either path refuses: type messages first, then (silently, after the
// warnings) what cannot be written or would reach outside the buffers.
TEST(ScatterND, RefusedCallsWriteNothing) {
  const _NN_FMT i8 = lt::fmt(0, 7, 1), u8 = lt::fmt(0, 8, 0);
  struct {
    _NN_FMT data_fmt, upd_fmt, out_fmt;
    int shape;  // 0 as expected; 1 updates short of K*L; 2 output of other count; 3 2^30 elements
    const char *text;
    int rc;
  } cases[] = {
      {lt::fmt(0, 31, 1), i8, i8, 0, "unsupported scatternd data type 4\r\n", NN_ERR_UNSUPPORTED},
      {lt::fmt(0, 32, 0), u8, u8, 0, "unsupported scatternd data type 5\r\n", NN_ERR_UNSUPPORTED},
      {i8, lt::fmt(0, 20, 1), i8, 0, "unsupported scatternd updates type -1\r\n", NN_ERR_UNSUPPORTED},
      {i8, i8, lt::fmt(0, 31, 1), 0, "scatternd: invalid indices dim k\r\n", NN_ERR_UNSUPPORTED},
      // Float path: data, updates or output outside its conversions.
      {lt::fmt(0, 32, 0), i8, u8, 0, "scatternd: invalid indices dim k\r\n", NN_ERR_UNSUPPORTED},
      {lt::fmt(0, 6, 2), u8, i8, 0, "scatternd: invalid indices dim k\r\n", NN_ERR_UNSUPPORTED},
      {u8, lt::fmt(0, 11, 1), u8, 0, "scatternd: invalid indices dim k\r\n", NN_ERR_UNSUPPORTED},
      {u8, i8, lt::fmt(0, 6, 2), 0, "scatternd: invalid indices dim k\r\n", NN_ERR_UNSUPPORTED},
      {u8, i8, lt::fmt(0, 23, 1), 0, "scatternd: invalid indices dim k\r\n", NN_ERR_UNSUPPORTED},
      // Float path: shapes its buffers cannot hold.
      {u8, i8, i8, 1, "scatternd: invalid indices dim k\r\nscatternd: invaid updates shape\r\n", NN_ERR_INDEX},
      {u8, i8, i8, 2, "scatternd: invalid indices dim k\r\n", NN_ERR_INDEX},
      {u8, i8, i8, 3, "scatternd: invalid indices dim k\r\nscatternd: invaid updates shape\r\n", NN_ERR_INDEX},
  };
  for (const auto &c : cases) {
    // k = 2 on rank-1 data: the depth warning shows on every served call.
    Spec s = dense({4, 1, 1, 1}, 2, {1, 0}, {1, 2, 3, 4}, {5});
    s.data_fmt = c.data_fmt;
    s.upd_fmt = c.upd_fmt;
    s.out_fmt = c.out_fmt;
    Call k(s);
    if (c.shape == 1) k.p.upd_dim[NN_DIM_N] = 0;
    if (c.shape == 2) k.p.out_dim[NN_DIM_C] = 2;
    if (c.shape == 3) k.p.upd_dim[NN_DIM_W] = 1u << 30;
    const Outcome o = run(k);
    EXPECT_EQ(o.rc, c.rc) << c.text;
    EXPECT_EQ(o.text, c.text);
    EXPECT_TRUE(k.out.all_untouched()) << c.text;
    EXPECT_TRUE(k.work.all_untouched()) << c.text;
  }
}

TEST(ScatterND, UnsupportedIndexTypeOnBothPaths) {
  for (bool mixed : {false, true}) {
    Spec s = dense({4, 1, 1, 1}, 1, {1}, {1, 2, 3, 4}, {5});
    if (mixed) s.out_fmt = lt::fmt(0, 8, 0);
    Call k(s);
    k.p.ind_fmt = lt::fmt(0, 12, 0);
    const Outcome o = run(k);
    EXPECT_EQ(o.rc, NN_ERR_UNSUPPORTED);
    EXPECT_EQ(o.text, "unsupported ind type -1\r\n");
    EXPECT_TRUE(k.out.all_untouched());
  }
}

TEST(ScatterND, FormatTypeCodes) {
  struct {
    _NN_FMT f;
    int code;
  } cases[] = {{lt::fmt(7, 0, 1), 0},  {lt::fmt(0, 8, 0), 1},   {lt::fmt(17, 0, -1), 2}, {lt::fmt(3, 13, 0), 3},
               {lt::fmt(0, 31, 1), 4}, {lt::fmt(10, 22, 0), 5}, {lt::fmt(0, 24, 0), -1}, {lt::fmt(100, 100, 64), -1}};
  for (auto &c : cases) {
    EXPECT_EQ(lurnn_get_scatternd_fmt_type(&c.f), c.code);
    EXPECT_EQ(lurnn_get_scatterelement_fmt_type(&c.f), c.code);
  }
}

// The record whose typed call read 8 update bytes from an updates tensor of
// 4 elements (upd_dim (2, 1, 1, 2) for K 2 and L 4): after the shape warning
// it fails with nothing read or written. The updates are exactly 4 bytes.
TEST(ScatterND, TypedUpdatesShortOfTheSlices) {
  Spec s = dense({2, 1, 1, 4}, 1, {0, 1}, {1, 2, 3, 4, 5, 6, 7, 8}, {});
  s.it = NN_ELEM_INT8;
  s.ud[3] = 2;
  Call k(s);
  std::vector<uint8_t> upd = {9, 10, 11, 12};
  k.p.upd_addr = reinterpret_cast<uint64_t>(upd.data());
  const Outcome o = run(k);
  EXPECT_EQ(o.rc, NN_ERR_INDEX);
  EXPECT_EQ(o.text, "scatternd: invaid updates shape\r\n");
  EXPECT_TRUE(k.out.all_untouched());
}

// The record that failed after the data copy and the first slice: data
// (N 2, C 1, H 1, W 1), K 2, indices {0, 5}, on the typed path and on the
// float path with a 32-bit output (which the float path writes directly).
// Without the skip flag nothing is written; with it the second tuple is
// passed over and the first lands.
TEST(ScatterND, FailingTupleAfterAValidOneWritesNothing) {
  for (bool float_path : {false, true}) {
    for (bool skip : {false, true}) {
      Spec s = dense({2, 1, 1, 1}, 1, {0, 5}, {1, 2}, {7, 8});
      if (float_path) s.out_fmt = lt::fmt(0, 32, 0);
      s.skip = skip;
      Call k(s);
      const Outcome o = run(k);
      const std::string what = float_path ? "float path" : "typed path";
      if (skip) {
        EXPECT_EQ(o.rc, NN_OK) << what;
        EXPECT_EQ(o.text, "") << what;
        if (float_path) {
          const float want[2] = {7.0f, 2.0f};
          for (int i = 0; i < 2; ++i) {
            float got;
            std::memcpy(&got, o.out.data() + 4 * i, 4);
            EXPECT_EQ(lt::bits(got), lt::bits(want[i])) << i;
          }
        } else {
          EXPECT_EQ(values(o, s.out_fmt, 2), (std::vector<int64_t>{7, 2})) << what;
        }
        continue;
      }
      EXPECT_EQ(o.rc, NN_ERR_INDEX) << what;
      EXPECT_EQ(o.text, "Invalid indice(5) fail of scatternd \r\n") << what;
      EXPECT_TRUE(k.out.all_untouched()) << what;
      EXPECT_TRUE(k.work.all_untouched()) << what;
    }
  }
}

// 16-bit data, updates and output (alike, and re-formatted into more
// fractional bits) and int32 tuples at odd addresses; buffers exactly sized,
// one byte past an aligned start. Hand-worked rows of a 3 x 2 tensor.
TEST(ScatterND, ElementsAtOddAddresses) {
  for (int out_frac : {0, 2}) {
    const st::OddBuffer data_buf(12), ind_buf(8), upd_buf(8), out_buf(12);
    uint8_t *data = data_buf.p, *ind = ind_buf.p, *upd = upd_buf.p, *out = out_buf.p;
    for (int i = 0; i < 6; ++i) put(data + 2 * i, NN_ELEM_INT16, i + 1);
    put(ind, NN_ELEM_INT32, 2);
    put(ind + 4, NN_ELEM_INT32, -3);
    for (int i = 0; i < 4; ++i) put(upd + 2 * i, NN_ELEM_INT16, 7 + i);
    _NN_SCATTERND_PARM p = st::record_of<_NN_SCATTERND_PARM>(data_buf, out_buf, ind_buf, upd_buf);
    const uint16_t dd[4] = {2, 1, 1, 3};  // W, H, C, N
    std::memcpy(p.data_dim, dd, sizeof dd);
    std::memcpy(p.out_dim, dd, sizeof dd);
    const uint32_t ud[4] = {2, 1, 1, 2};
    std::memcpy(p.upd_dim, ud, sizeof ud);
    p.index_depth = 1;
    p.index_count = 2;
    p.data_fmt = p.upd_fmt = lt::fmt(0, 15, 1);
    p.out_fmt = lt::fmt(out_frac, 15 - out_frac, 1);
    p.ind_fmt = st::type_fmt(NN_ELEM_INT32);
    EXPECT_EQ(lurnn_scatternd_process(&p), NN_OK);
    const int64_t want[6] = {9, 10, 3, 4, 7, 8};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(get(out + 2 * i, NN_ELEM_INT16), want[i] << out_frac) << i;
    EXPECT_EQ(out_buf.raw[0], lt::kPoison);
  }
}

// The float path (mixed signedness) with every tensor and the scratch area
// in an allocation of exactly its bytes, `shift` bytes into it: data, updates
// and indices copied from the call k, the output poisoned, the scratch holding
// the three float buffers 4 * (T_d + T_u + T_o) bytes. Returns the whole
// output allocation (the shift bytes before the tensor included).
std::vector<uint8_t> float_path_at(const Call &k, size_t shift) {
  const Spec &s = k.spec;
  auto place = [shift](const uint8_t *b, size_t n) {
    std::vector<uint8_t> m(shift + n, lt::kPoison);
    std::copy(b, b + n, m.begin() + long(shift));
    return m;
  };
  const size_t td = count32(s.dd), tu = count32(s.ud), to = count32(s.od);
  std::vector<uint8_t> data = place(k.data.data(), td * k.ds), ind = place(k.ind.data(), size_t(s.K) * s.k * k.is),
                       upd = place(k.upd.data(), tu * k.us), out(shift + to * k.os, lt::kPoison),
                       work(shift + 4 * (td + tu + to), lt::kPoison);
  const std::vector<uint8_t> ind_before = ind;
  _NN_SCATTERND_PARM p = k.p;
  p.data_addr = reinterpret_cast<uint64_t>(data.data() + shift);
  p.ind_addr = reinterpret_cast<uint64_t>(ind.data() + shift);
  p.upd_addr = reinterpret_cast<uint64_t>(upd.data() + shift);
  p.out_addr = reinterpret_cast<uint64_t>(out.data() + shift);
  p.work_addr = reinterpret_cast<uint64_t>(work.data() + shift);
  EXPECT_EQ(lurnn_scatternd_process(&p), NN_OK);
  EXPECT_EQ(ind, ind_before);
  return out;
}

// Mixed signedness with 16-bit data or updates (and 16-bit indices) at byte
// offsets 1 and 3, the scratch area at the same offset: the bytes of the
// aligned call, which are the reference's. 204 data elements and slices of 34
// cross the vector blocks of the converters; one tuple out of range, skipped.
TEST(ScatterND, FloatPathAtOddAddresses) {
  const _NN_FMT i16 = lt::fmt(2, 13, 1), u16 = lt::fmt(0, 16, 0), i8 = lt::fmt(0, 7, 1);
  struct Formats {
    _NN_FMT data, upd, out;
    int it;
  };
  const Formats cases[] = {
      {i16, u16, lt::fmt(3, 12, 1), NN_ELEM_INT16},  {u16, i16, lt::fmt(0, 8, 0), NN_ELEM_UINT16},
      {i16, i16, lt::fmt(1, 15, 0), NN_ELEM_INT32},  {u16, u16, i8, NN_ELEM_INT16},
      {i16, u16, lt::fmt(0, 32, 0), NN_ELEM_UINT16}, {i8, u16, lt::fmt(3, 12, 1), NN_ELEM_INT16},
      {u16, i8, lt::fmt(0, 31, 1), NN_ELEM_INT32},
  };
  lt::Rng rng(0x5CA7);
  int round = 0;
  for (const Formats &f : cases) {
    Spec s = random_spec(rng, 3, f.data, f.upd, f.out, f.it);  // rank 4: (2 or 3) x (3 or 4) x (2 or 3) x (17 or 18)
    s.k = 2;
    s.K = 5;
    s.skip = true;
    s.in_sf = round % 2 ? lt::sf(3, 2) : lt::sf(1, 0);
    s.out_sf = lt::sf(1, -1);
    shape_defaults(s);
    s.upd.resize(size_t(s.K) * slice_of(s));
    const int w = int(width8(f.upd));
    for (double &v : s.upd)
      v = double(f.upd.sign_bits ? rng.range(-(int64_t(1) << (w - 1)), (int64_t(1) << (w - 1)) - 1)
                                 : rng.range(0, (int64_t(1) << w) - 1));
    s.ind.clear();
    for (uint32_t t = 0; t < s.K; ++t)
      for (uint32_t j = 0; j < s.k; ++j) s.ind.push_back(t == 2 && j == 1 ? int64_t(s.dd[j]) : rng.range(0, s.dd[j] - 1));
    const Call k(s);
    const std::string what = "round " + std::to_string(round++);
    const Outcome want = reference(k);
    ASSERT_EQ(want.rc, NN_OK) << what;
    const size_t n = count32(s.od) * k.os;
    const std::vector<uint8_t> aligned = float_path_at(k, 0);
    ASSERT_TRUE(std::equal(aligned.begin(), aligned.end(), want.out.begin())) << what;
    for (size_t shift : {1, 3}) {
      std::vector<uint8_t> expect(shift, lt::kPoison);
      expect.insert(expect.end(), aligned.begin(), aligned.begin() + long(n));
      EXPECT_EQ(float_path_at(k, shift), expect) << what << " shift " << shift;
    }
  }
}

}  // namespace
