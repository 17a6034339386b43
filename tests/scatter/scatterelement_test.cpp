// ScatterElements: every kernel against a reference written from the
// operator's rules (data copy, index normalisation with write-back, skip
// flag, strided index, updates and scattered writes), the documented
// examples, the edge cases of the axis and the index types, and the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lurnn_test.h"
#include "scatter_test.h"

namespace {

using st::get;
using st::put;

struct Spec {
  uint32_t dd[4];  // data dims N, C, H, W
  uint32_t id[4];  // index (and updates) dims N, C, H, W
  _NN_FMT data_fmt, upd_fmt, out_fmt;
  int it;  // index type code
  int axis;
  bool skip;
  uint32_t gap;      // extra bytes per step of the index and updates strides
  uint32_t out_gap;  // extra bytes per step of the output strides
  std::vector<int64_t> data, ind, upd;  // row-major values
};

int fmt_width(const _NN_FMT &f) { return f.frac_bits + f.int_bits + f.sign_bits; }
// Type code and byte size of a data or updates format; widths other than 16
// and 32 are laid out as 8-bit elements (those calls are refused anyway).
int code_of(const _NN_FMT &f) {
  const int w = fmt_width(f);
  return (w == 16 ? 2 : w == 32 ? 4 : 0) + (f.sign_bits ? 0 : 1);
}
size_t bytes_of(const _NN_FMT &f) { return st::elem_bytes(code_of(f)); }
uint32_t count_of(const uint32_t *d) { return d[0] * d[1] * d[2] * d[3]; }

struct Steps {
  uint64_t batch, ch, line, elem;
  uint64_t at(uint32_t n, uint32_t c, uint32_t h, uint32_t w) const {
    return n * batch + c * ch + h * line + w * elem;
  }
};
Steps steps(const uint32_t *d, size_t elem, uint32_t gap) {
  Steps s;
  s.elem = elem;
  s.line = d[3] * elem + gap;
  s.ch = s.line * d[2] + gap;
  s.batch = s.ch * d[1] + gap;
  return s;
}
size_t span(const uint32_t *d, const Steps &s) {
  if (count_of(d) == 0) return 16;
  return s.at(d[0] - 1, d[1] - 1, d[2] - 1, d[3] - 1) + s.elem;
}

// The buffers and record of one call.
struct Call {
  Spec spec;
  size_t ds, us, is, oe;
  Steps ist, ust, ost;
  lt::Guarded<uint8_t> data, ind, upd, out;
  _NN_SCATTERELEMENT_PARM p;

  static size_t out_size(const Spec &s) {
    const size_t oe = fmt_width(s.out_fmt) % 256 == 16 ? 2 : 1;
    return std::max<size_t>(size_t(count_of(s.dd)) * 2, span(s.dd, steps(s.dd, oe, s.out_gap)));
  }

  explicit Call(const Spec &s)
      : spec(s),
        ds(bytes_of(s.data_fmt)),
        us(bytes_of(s.upd_fmt)),
        is(st::elem_bytes(s.it)),
        oe(fmt_width(s.out_fmt) % 256 == 16 ? 2 : 1),
        ist(steps(s.id, is, s.gap)),
        ust(steps(s.id, us, s.gap + 1)),
        ost(steps(s.dd, oe, s.out_gap)),
        data(std::max<size_t>(count_of(s.dd) * ds, 1)),
        ind(span(s.id, ist)),
        upd(span(s.id, ust)),
        out(out_size(s)) {
    for (size_t i = 0; i < s.data.size(); ++i) put(data.data() + i * ds, code_of(s.data_fmt), s.data[i]);
    size_t i = 0;
    for (uint32_t n = 0; n < s.id[0]; ++n)
      for (uint32_t c = 0; c < s.id[1]; ++c)
        for (uint32_t h = 0; h < s.id[2]; ++h)
          for (uint32_t w = 0; w < s.id[3]; ++w, ++i) {
            if (i < s.ind.size()) put(ind.data() + ist.at(n, c, h, w), s.it, s.ind[i]);
            if (i < s.upd.size()) put(upd.data() + ust.at(n, c, h, w), code_of(s.upd_fmt), s.upd[i]);
          }
    std::memset(&p, 0x5A, sizeof p);  // unread fields hold junk
    p.data_addr = data.addr();
    p.out_addr = out.addr();
    p.ind_addr = ind.addr();
    p.upd_addr = upd.addr();
    const uint32_t *dims[2] = {s.dd, s.id};
    uint16_t *slots[2] = {p.data_dim, p.ind_dim};
    for (int t = 0; t < 2; ++t) lt::set_dims(slots[t], dims[t][3], dims[t][2], dims[t][1], dims[t][0]);
    lt::put_strides(p.ind_line_stride, p.ind_ch_stride, p.ind_batch_stride, ist);
    lt::put_strides(p.upd_line_stride, p.upd_ch_stride, p.upd_batch_stride, ust);
    lt::put_strides(p.out_line_stride, p.out_ch_stride, p.out_batch_stride, ost);
    p.data_fmt = s.data_fmt;
    p.ind_fmt = st::type_fmt(s.it);
    p.upd_fmt = s.upd_fmt;
    p.out_fmt = s.out_fmt;
    p.in_sf = lt::sf(0x7777, 9);  // never read
    p.out_sf = lt::sf(-3, 40);
    p.axis = int8_t(s.axis);
    p.skip_invalid_index = s.skip ? 0x80 : 0;
  }
};

struct Outcome {
  int rc;
  std::string text;
  std::vector<uint8_t> out, ind;
};

bool alike(const _NN_FMT &a, const _NN_FMT &b) {
  return uint8_t(fmt_width(a)) == uint8_t(fmt_width(b)) && a.frac_bits == b.frac_bits;
}

// The operator's rules applied to copies of the buffers.
Outcome reference(const Call &k) {
  const Spec &s = k.spec;
  Outcome o{0, "", std::vector<uint8_t>(k.out.data(), k.out.data() + k.out.size()),
            std::vector<uint8_t>(k.ind.data(), k.ind.data() + k.ind.size())};
  // A failing call leaves output and index tensor as they were.
  const auto unchanged = [&](int rc, const std::string &text) {
    return Outcome{rc, text, std::vector<uint8_t>(k.out.data(), k.out.data() + k.out.size()),
                   std::vector<uint8_t>(k.ind.data(), k.ind.data() + k.ind.size())};
  };
  const int rank = st::rank_of(s.id[1], s.id[2], s.id[3]);
  const int a = s.axis < 0 ? int8_t(s.axis + rank) : s.axis;
  const int ow = uint8_t(fmt_width(s.out_fmt));
  if (ow != 8 && ow != 16) return {NN_ERR_UNSUPPORTED, "", o.out, o.ind};
  const bool axis_ok = a >= 0 && a <= 3;
  const bool empty = count_of(s.id) == 0;
  if (axis_ok && !empty)
    for (int d = 0; d < 4; ++d)
      if (d != a && s.id[d] > s.dd[d]) return {NN_ERR_INDEX, "", o.out, o.ind};
  const uint32_t count = count_of(s.dd);
  if (alike(s.data_fmt, s.out_fmt))
    std::memcpy(o.out.data(), k.data.data(), count * k.ds);
  else
    lurnn_convert_fmt_c(k.data.data(), o.out.data(), count, &s.data_fmt, &s.out_fmt, nullptr, nullptr);
  if (empty) return o;
  const int64_t ext = a >= 0 && a <= 3 ? s.dd[a] : 0;
  const int bits = int(k.is * 8);
  char line[96];
  for (uint32_t n = 0; n < s.id[0]; ++n)
    for (uint32_t c = 0; c < s.id[1]; ++c)
      for (uint32_t h = 0; h < s.id[2]; ++h)
        for (uint32_t w = 0; w < s.id[3]; ++w) {
          uint8_t *ip = o.ind.data() + k.ist.at(n, c, h, w);
          int64_t v = get(ip, s.it);
          if (!axis_ok) {
            if (v < 0) o.text += "negative index: unsupport scatterelements axis\r\n";
            std::snprintf(line, sizeof line, "Invalid scatterelement axis value: %d (must be 0~3)\n", a);
            return unchanged(NN_ERR_INDEX, o.text + line);
          }
          if (v < 0) {
            v += ext;
            if (bits < 32) v = int64_t(int32_t(uint32_t(v) << (32 - bits)) >> (32 - bits));  // wrap to the index width
            put(ip, s.it, v);
          }
          if (v < 0 || v >= ext) {
            if (s.skip) continue;
            std::snprintf(line, sizeof line, "Invalid index %d \r\n", int32_t(v));
            return unchanged(NN_ERR_INDEX, o.text + line);
          }
          uint32_t pos[4] = {n, c, h, w};
          pos[a] = uint32_t(v);
          uint8_t *dst = o.out.data() + k.ost.at(pos[0], pos[1], pos[2], pos[3]);
          const uint8_t *src = k.upd.data() + k.ust.at(n, c, h, w);
          if (alike(s.upd_fmt, s.out_fmt))
            std::memcpy(dst, src, k.us);
          else
            lurnn_convert_fmt_c(src, dst, 1, &s.upd_fmt, &s.out_fmt, nullptr, nullptr);
        }
  return o;
}

Outcome run(Call &k) {
  Outcome o;
  o.text = lt::capture_stdout([&] { o.rc = lurnn_scatterelement_process(&k.p); });
  o.out.assign(k.out.data(), k.out.data() + k.out.size());
  o.ind.assign(k.ind.data(), k.ind.data() + k.ind.size());
  return o;
}

// Runs a spec and compares everything with the reference: code, messages,
// every output and index byte (gaps included) and the guard zones.
void expect_reference(const Spec &s, const std::string &what) {
  Call k(s);
  const Outcome want = reference(k);
  const std::vector<uint8_t> data_before(k.data.data(), k.data.data() + k.data.size());
  const std::vector<uint8_t> upd_before(k.upd.data(), k.upd.data() + k.upd.size());
  const Outcome got = run(k);
  EXPECT_EQ(got.rc, want.rc) << what;
  EXPECT_EQ(got.text, want.text) << what;
  EXPECT_TRUE(got.out == want.out) << what;
  EXPECT_TRUE(got.ind == want.ind) << what;
  EXPECT_TRUE(k.out.intact() && k.ind.intact() && k.upd.intact() && k.data.intact()) << what;
  EXPECT_TRUE(std::equal(data_before.begin(), data_before.end(), k.data.data())) << what;
  EXPECT_TRUE(std::equal(upd_before.begin(), upd_before.end(), k.upd.data())) << what;
}

int64_t random_value(lt::Rng &rng, const _NN_FMT &f) {
  const int w = fmt_width(f);
  return f.sign_bits ? rng.range(-(int64_t(1) << (w - 1)), (int64_t(1) << (w - 1)) - 1)
                     : rng.range(0, (int64_t(1) << w) - 1);
}

// A random call for one kernel: shapes of every rank, index extents within
// the data's outside the axis, axes in both signs, indices mostly valid with
// some negative and some out of range, dense and gapped output strides.
Spec random_spec(lt::Rng &rng, int dt, int ut, int it, int round) {
  Spec s{};
  const int width[4] = {8, 8, 16, 16};
  const int df = int(rng.range(0, 3));
  s.data_fmt = lt::fmt(df, width[dt] - df - (dt % 2 == 0), dt % 2 == 0);
  // The output shares the data's width in most rounds; frac_bits differ in some.
  const int ow = rng.range(0, 3) ? width[dt] : 24 - width[dt];
  const int osign = int(rng.range(0, 1));
  const int of = rng.range(0, 2) ? df : int(rng.range(0, 3));
  s.out_fmt = lt::fmt(of, ow - of - osign, osign);
  const int uf = rng.range(0, 2) ? of : int(rng.range(0, 3));
  s.upd_fmt = lt::fmt(uf, width[ut] - uf - (ut % 2 == 0), ut % 2 == 0);
  s.it = it;
  const int rank = 1 + round % 4;
  const uint32_t shape[4][4] = {{5, 1, 1, 1}, {3, 4, 1, 1}, {2, 3, 4, 1}, {2, 2, 3, 5}};
  for (int d = 0; d < 4; ++d) s.dd[d] = shape[rank - 1][d] + (d < rank && rng.range(0, 1) ? 1 : 0);
  s.axis = int(rng.range(0, rank - 1)) - (rng.range(0, 1) ? rank : 0);
  const int a = s.axis < 0 ? s.axis + rank : s.axis;
  for (int d = 0; d < 4; ++d) {
    s.id[d] = d < rank ? uint32_t(rng.range(1, s.dd[d])) : 1;
    if (d == a) s.id[d] = uint32_t(rng.range(1, s.dd[d] + 2));
  }
  if (st::rank_of(s.id[1], s.id[2], s.id[3]) != rank) s.axis = a;  // keep the axis meant
  s.skip = rng.range(0, 1) != 0;
  s.gap = uint32_t(rng.range(0, 3));
  s.out_gap = rng.range(0, 1) ? 0 : uint32_t(rng.range(1, 3));
  const int64_t ext = s.dd[a];
  for (uint32_t i = 0; i < count_of(s.dd); ++i) s.data.push_back(random_value(rng, s.data_fmt));
  for (uint32_t i = 0; i < count_of(s.id); ++i) {
    s.upd.push_back(random_value(rng, s.upd_fmt));
    const int64_t r = rng.range(0, 29);
    int64_t v = rng.range(0, ext - 1);
    if (r == 0) v = ext + rng.range(0, 2);                      // out of range
    if (r >= 1 && r <= 8 && st::is_signed(it)) v = v - ext;    // negative, valid
    if (r == 9 && st::is_signed(it)) v = -ext - rng.range(1, 2);  // negative, invalid
    s.ind.push_back(v);
  }
  return s;
}

TEST(ScatterElements, EveryKernelMatchesReference) {
  lt::Rng rng(11);
  for (int dt = 0; dt < 4; ++dt)
    for (int ut = 0; ut < 4; ++ut)
      for (int it = 0; it < 6; ++it)
        for (int round = 0; round < 12; ++round) {
          const Spec s = random_spec(rng, dt, ut, it, round);
          expect_reference(s, std::string("data ") + lt::type_name(dt) + " updates " + lt::type_name(ut) + " index " +
                                  lt::type_name(it) + " round " + std::to_string(round) + " axis " +
                                  std::to_string(s.axis));
        }
}

// Elements of the dense output read back as values of its format.
std::vector<int64_t> values(const Outcome &o, const _NN_FMT &f, size_t n) {
  std::vector<int64_t> v;
  const size_t e = fmt_width(f) == 16 ? 2 : 1;
  for (size_t i = 0; i < n; ++i) v.push_back(get(o.out.data() + i * e, code_of(f)));
  return v;
}

const _NN_FMT kI8 = lt::fmt(0, 7, 1), kU8 = lt::fmt(0, 8, 0), kI16 = lt::fmt(0, 15, 1);

Spec dense(std::vector<uint32_t> dd, std::vector<uint32_t> id, int axis, int it, std::vector<int64_t> data,
           std::vector<int64_t> ind, std::vector<int64_t> upd) {
  Spec s{};
  for (int d = 0; d < 4; ++d) {
    s.dd[d] = dd[d];
    s.id[d] = id[d];
  }
  s.data_fmt = s.upd_fmt = s.out_fmt = kI8;
  s.it = it;
  s.axis = axis;
  s.data = data;
  s.ind = ind;
  s.upd = upd;
  return s;
}

// The documented examples (values scaled to integers): a 3x3 zero tensor
// along axis 0, and [[1, 2, 3, 4, 5]] along axis 1 with positive and with
// negative indices.
TEST(ScatterElements, DocumentedExamples) {
  struct {
    Spec s;
    std::vector<int64_t> want;
  } cases[] = {
      {dense({3, 3, 1, 1}, {2, 3, 1, 1}, 0, NN_ELEM_INT32, std::vector<int64_t>(9, 0), {1, 0, 2, 0, 2, 1},
             {10, 11, 12, 20, 21, 22}),
       {20, 11, 0, 10, 0, 22, 0, 21, 12}},
      {dense({1, 5, 1, 1}, {1, 2, 1, 1}, 1, NN_ELEM_INT32, {10, 20, 30, 40, 50}, {1, 3}, {11, 21}),
       {10, 11, 30, 21, 50}},
      {dense({1, 5, 1, 1}, {1, 2, 1, 1}, 1, NN_ELEM_INT32, {10, 20, 30, 40, 50}, {1, -3}, {11, 21}),
       {10, 11, 21, 40, 50}},
      {dense({1, 5, 1, 1}, {1, 2, 1, 1}, -1, NN_ELEM_INT8, {10, 20, 30, 40, 50}, {1, -3}, {11, 21}),
       {10, 11, 21, 40, 50}},
  };
  for (auto &c : cases) {
    Call k(c.s);
    const Outcome o = run(k);
    EXPECT_EQ(o.rc, NN_OK);
    EXPECT_EQ(o.text, "");
    EXPECT_EQ(values(o, c.s.out_fmt, c.want.size()), c.want);
  }
}

// Negative indices are normalised in the index type's width and written
// back; whether the result is valid depends on the extent.
TEST(ScatterElements, NegativeIndicesAreNormalisedAndWrittenBack) {
  struct {
    int it;
    uint32_t extent;
    int64_t index;
    bool skip;
    int64_t stored;      // the index entry after the call
    int64_t target;      // coordinate written, or -1 for none
    const char *text;
    int rc;
  } cases[] = {
      {NN_ELEM_INT8, 5, -1, false, 4, 4, "", NN_OK},
      {NN_ELEM_INT8, 300, -1, false, 43, 43, "", NN_OK},  // 299 cut to 8 bits
      {NN_ELEM_INT16, 5, -7, true, -2, -1, "", NN_OK},
      {NN_ELEM_INT16, 5, -7, false, -7, -1, "Invalid index -2 \r\n", NN_ERR_INDEX},  // failing: not stored
      {NN_ELEM_INT32, 300, -300, false, 0, 0, "", NN_OK},
      {NN_ELEM_UINT8, 300, 255, false, 255, 255, "", NN_OK},
      {NN_ELEM_UINT32, 5, int64_t(0x80000000u), false, int64_t(0x80000000u), -1,
       "Invalid index -2147483648 \r\n", NN_ERR_INDEX},
      {NN_ELEM_UINT16, 5, 5, true, 5, -1, "", NN_OK},
  };
  for (const auto &c : cases) {
    Spec s = dense({1, 1, 1, c.extent}, {1, 1, 1, 1}, 3, c.it, std::vector<int64_t>(c.extent, 1), {c.index}, {9});
    s.skip = c.skip;
    Call k(s);
    const Outcome o = run(k);
    EXPECT_EQ(o.rc, c.rc) << c.index;
    EXPECT_EQ(o.text, c.text) << c.index;
    EXPECT_EQ(get(k.ind.data(), c.it), c.stored) << c.index;
    if (c.rc != NN_OK) {
      EXPECT_TRUE(k.out.all_untouched()) << c.index;
      continue;
    }
    for (uint32_t i = 0; i < c.extent; ++i) EXPECT_EQ(int8_t(o.out[i]), int64_t(i) == c.target ? 9 : 1) << i;
  }
}

// Negative axes count back from the rank of the index shape.
TEST(ScatterElements, NegativeAxesFollowTheRankOfTheIndexShape) {
  struct {
    std::vector<uint32_t> dims;
    int axis;
    int addressed;  // dim whose coordinate the index replaces
  } cases[] = {
      {{2, 4, 1, 1}, -1, 1}, {{2, 4, 1, 1}, -2, 0}, {{2, 1, 5, 1}, -1, 3},
      {{2, 3, 5, 1}, -1, 2}, {{2, 3, 5, 4}, -4, 0}, {{6, 1, 1, 1}, -1, 0},
  };
  for (const auto &c : cases) {
    const uint32_t n = c.dims[0] * c.dims[1] * c.dims[2] * c.dims[3];
    std::vector<int64_t> data(n), ind(n), upd(n);
    for (uint32_t i = 0; i < n; ++i) upd[i] = int64_t(i) + 1;
    // Every index 0: each element lands at coordinate 0 of the addressed dim,
    // the last along that dim winning.
    Spec s = dense(c.dims, c.dims, c.axis, NN_ELEM_INT8, data, ind, upd);
    Call k(s);
    const Outcome o = run(k);
    ASSERT_EQ(o.rc, NN_OK);
    uint32_t pos[4];
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t r = i;
      for (int d = 3; d >= 0; --d) {
        pos[d] = r % c.dims[d];
        r /= c.dims[d];
      }
      int64_t want = 0;
      if (pos[c.addressed] == 0) {
        pos[c.addressed] = c.dims[c.addressed] - 1;
        want = int64_t(((pos[0] * c.dims[1] + pos[1]) * c.dims[2] + pos[2]) * c.dims[3] + pos[3]) + 1;
      }
      EXPECT_EQ(int8_t(o.out[i]), want) << "axis " << c.axis << " element " << i;
    }
  }
}

// An invalid axis fails the call before anything is written, whatever the
// skip flag; a negative first index of a signed type says so first and is
// not rewritten. A zero index extent never reaches the check and leaves the
// data copy.
TEST(ScatterElements, InvalidAxes) {
  struct {
    int axis;
    int it;
    int64_t first;
    uint32_t w;
    const char *text;
    int rc;
  } cases[] = {
      {-6, NN_ELEM_INT8, 1, 2, "Invalid scatterelement axis value: -2 (must be 0~3)\n", NN_ERR_INDEX},
      {4, NN_ELEM_UINT8, 1, 2, "Invalid scatterelement axis value: 4 (must be 0~3)\n", NN_ERR_INDEX},
      {5, NN_ELEM_INT16, -1, 2,
       "negative index: unsupport scatterelements axis\r\nInvalid scatterelement axis value: 5 (must be 0~3)\n",
       NN_ERR_INDEX},
      {5, NN_ELEM_UINT16, 0xFFFF, 2, "Invalid scatterelement axis value: 5 (must be 0~3)\n", NN_ERR_INDEX},
      {9, NN_ELEM_INT8, -1, 0, "", NN_OK},
  };
  for (const auto &c : cases) {
    for (bool skip : {false, true}) {
      Spec s = dense({2, 2, 2, 2}, {2, 2, 2, c.w}, c.axis, c.it, std::vector<int64_t>(16, 7),
                     std::vector<int64_t>(8, c.first), std::vector<int64_t>(8, 3));
      s.skip = skip;
      Call k(s);
      const Outcome o = run(k);
      EXPECT_EQ(o.rc, c.rc) << c.axis;
      EXPECT_EQ(o.text, c.text) << c.axis;
      if (c.w) {
        EXPECT_TRUE(k.out.all_untouched()) << c.axis;
        EXPECT_EQ(get(k.ind.data(), c.it), c.first) << c.axis;
      } else {
        EXPECT_EQ(values(o, kI8, 16), std::vector<int64_t>(16, 7)) << c.axis;
      }
    }
  }
}

// The last of several index elements naming one output element wins, in n,
// c, h, w order.
TEST(ScatterElements, DuplicateIndicesKeepTheLastUpdate) {
  Spec s = dense({3, 2, 1, 1}, {3, 2, 1, 1}, 0, NN_ELEM_UINT8, std::vector<int64_t>(6, 0), {2, 1, 2, 0, 2, 0},
                 {1, 2, 3, 4, 5, 6});
  Call k(s);
  const Outcome o = run(k);
  ASSERT_EQ(o.rc, NN_OK);
  EXPECT_EQ(values(o, kI8, 6), (std::vector<int64_t>{0, 6, 0, 2, 5, 0}));
}

// Formats: alike formats copy bytes (int8 into uint8 keeps -1 as 255); other
// ones re-format the data copy and every update.
TEST(ScatterElements, CopyOrConvertByFormat) {
  {
    Spec s = dense({1, 4, 1, 1}, {1, 1, 1, 1}, 1, NN_ELEM_INT8, {-1, -2, 5, 6}, {2}, {-1});
    s.out_fmt = kU8;
    Call k(s);
    const Outcome o = run(k);
    ASSERT_EQ(o.rc, NN_OK);
    EXPECT_EQ(values(o, kU8, 4), (std::vector<int64_t>{255, 254, 255, 6}));
  }
  {
    // 8-bit updates into a 16-bit output with two more fractional bits.
    Spec s = dense({1, 1, 1, 4}, {1, 1, 1, 2}, 3, NN_ELEM_INT8, {1, -2, 3, -4}, {3, 0}, {-5, 100});
    s.data_fmt = s.upd_fmt = lt::fmt(1, 6, 1);
    s.out_fmt = lt::fmt(3, 12, 1);
    Call k(s);
    const Outcome o = run(k);
    ASSERT_EQ(o.rc, NN_OK);
    EXPECT_EQ(values(o, s.out_fmt, 4), (std::vector<int64_t>{400, -8, 12, -20}));
    EXPECT_TRUE(k.out.intact());
  }
  {
    // 16-bit data into an 8-bit output with fewer fractional bits: right
    // shift (toward minus infinity) and saturation.
    Spec s = dense({1, 1, 1, 4}, {1, 1, 1, 1}, 3, NN_ELEM_INT8, {1000, -1000, 100, -3}, {0}, {64});
    s.data_fmt = lt::fmt(4, 11, 1);
    s.upd_fmt = lt::fmt(2, 5, 1);
    s.out_fmt = lt::fmt(2, 5, 1);
    Call k(s);
    const Outcome o = run(k);
    ASSERT_EQ(o.rc, NN_OK);
    EXPECT_EQ(values(o, s.out_fmt, 4), (std::vector<int64_t>{64, -128, 25, -1}));
  }
}

// With out_addr equal to data_addr and alike formats the updates land in place.
TEST(ScatterElements, InPlaceOnTheData) {
  Spec s = dense({1, 1, 2, 3}, {1, 1, 1, 3}, 2, NN_ELEM_INT8, {1, 2, 3, 4, 5, 6}, {1, 0, 1}, {7, 8, 9});
  Call k(s);
  k.p.out_addr = k.data.addr();
  k.p.out_line_stride = 3;
  EXPECT_EQ(lurnn_scatterelement_process(&k.p), NN_OK);
  const int64_t want[6] = {1, 8, 3, 7, 5, 9};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(int8_t(k.data[i]), want[i]) << i;
  EXPECT_TRUE(k.out.all_untouched());
}

// Calls that cannot be served write nothing: no output, no index entry.
TEST(ScatterElements, UnservedCallsWriteNothing) {
  struct {
    _NN_FMT data_fmt, upd_fmt, out_fmt;
    int it;
    std::vector<uint32_t> id;
    const char *text;
    int rc;
  } cases[] = {
      {lt::fmt(0, 31, 1), kI8, kI8, NN_ELEM_INT8, {1, 2, 1, 1}, "unsupported scatterelement data type 4\r\n",
       NN_ERR_UNSUPPORTED},
      {lt::fmt(0, 32, 0), kI8, kI8, NN_ELEM_INT8, {1, 2, 1, 1}, "unsupported scatterelement data type 5\r\n",
       NN_ERR_UNSUPPORTED},
      {kI8, lt::fmt(0, 24, 0), kI8, NN_ELEM_INT8, {1, 2, 1, 1}, "unsupported scatterelement updates type -1\r\n",
       NN_ERR_UNSUPPORTED},
      {kI8, kI8, kI8, -1, {1, 2, 1, 1}, "unsupported ind type -1\r\n", NN_ERR_UNSUPPORTED},
      // An output neither 8 nor 16 bits wide.
      {kI8, kI8, lt::fmt(0, 31, 1), NN_ELEM_INT8, {1, 2, 1, 1}, "", NN_ERR_UNSUPPORTED},
      {kI8, kI8, lt::fmt(0, 12, 0), NN_ELEM_INT8, {1, 2, 1, 1}, "", NN_ERR_UNSUPPORTED},
      // An index extent above the data's outside the axis (C here).
      {kI8, kI8, kI8, NN_ELEM_INT8, {1, 4, 1, 1}, "", NN_ERR_INDEX},
  };
  for (const auto &c : cases) {
    Spec s = dense({2, 3, 1, 1}, c.id, 0, c.it < 0 ? 0 : c.it, std::vector<int64_t>(6, 1),
                   std::vector<int64_t>(4, -1), std::vector<int64_t>(4, 2));
    s.data_fmt = c.data_fmt;
    s.upd_fmt = c.upd_fmt;
    s.out_fmt = c.out_fmt;
    Call k(s);
    if (c.it < 0) k.p.ind_fmt = lt::fmt(0, 5, 1);
    const std::vector<uint8_t> ind_before(k.ind.data(), k.ind.data() + k.ind.size());
    const Outcome o = run(k);
    EXPECT_EQ(o.rc, c.rc) << c.text;
    EXPECT_EQ(o.text, c.text);
    EXPECT_TRUE(k.out.all_untouched()) << c.text;
    EXPECT_TRUE(o.ind == ind_before) << c.text;
  }
}

// A zero index extent leaves the re-formatted data copy, even with an
// invalid axis.
TEST(ScatterElements, EmptyIndexLeavesTheDataCopy) {
  Spec s = dense({1, 1, 1, 3}, {1, 0, 1, 1}, 7, NN_ELEM_INT8, {4, -4, 9}, {}, {});
  s.out_fmt = lt::fmt(1, 14, 1);
  Call k(s);
  const Outcome o = run(k);
  EXPECT_EQ(o.rc, NN_OK);
  EXPECT_EQ(values(o, s.out_fmt, 3), (std::vector<int64_t>{8, -8, 18}));
  EXPECT_TRUE(k.out.intact());
}

// Index values around the bounds of every index type and around extents
// that make the narrow signed normalisation wrap (int8 -1 on 300 gives 43,
// int16 sums of 2^15 and more read negative), one invalid candidate at a
// time in a dense run of 17 (inside the first eight and in the tail), with
// the skip flag clear: the call fails exactly when the rules say, at the
// first invalid index, and otherwise scatters everything.
TEST(ScatterElements, IndexBoundsByTypeAndExtent) {
  const int64_t lo[6] = {-128, 0, -32768, 0, -2147483647 - 1, 0};
  const int64_t hi[6] = {127, 255, 32767, 65535, 2147483647, 4294967295};
  for (int it = 0; it < 6; ++it)
    for (int64_t extent : {5, 128, 129, 300, 32768, 32769, 65535}) {
      std::vector<int64_t> candidates;
      for (int64_t base : {int64_t(0), extent, -extent, int64_t(128), int64_t(-128), int64_t(256), int64_t(32768),
                           int64_t(-32768), int64_t(65536), extent - 256, 256 - extent, lo[it], hi[it]})
        for (int64_t d = -1; d <= 1; ++d)
          if (base + d >= lo[it] && base + d <= hi[it]) candidates.push_back(base + d);
      for (int64_t v : candidates)
        for (size_t at : {size_t(3), size_t(16)}) {
          std::vector<int64_t> ind(17, 0), upd(17);
          for (size_t i = 0; i < 17; ++i) {
            ind[i] = int64_t(i) % 3 - (st::is_signed(it) ? 1 : 0);  // valid, some negative
            upd[i] = int64_t(i) + 1;
          }
          ind[at] = v;
          Spec s = dense({1, 1, 1, uint32_t(extent)}, {1, 1, 1, 17}, 3, it, std::vector<int64_t>(size_t(extent), 0),
                         ind, upd);
          expect_reference(s, std::string(lt::type_name(it)) + " extent " + std::to_string(extent) + " value " +
                                  std::to_string(v) + " at " + std::to_string(at));
        }
    }
}

// The records of calls that failed after writing: an axis outside 0 to 3
// after normalisation (all dims 1, axis -5) and an index out of range with
// the skip flag clear, each after an earlier valid (and negative) index. They
// fail with their messages and leave output and index tensor as they were;
// with the skip flag set the invalid index is passed over and the others
// land (the negative one stored back normalised).
TEST(ScatterElements, FailingRecordsWriteNothing) {
  struct {
    std::vector<uint32_t> dims;
    int axis;
    std::vector<int64_t> ind;
    const char *text;
    std::vector<int64_t> skipped;  // the output with the skip flag set (empty: fails too)
  } cases[] = {
      {{1, 1, 1, 1}, -5, {0}, "Invalid scatterelement axis value: -4 (must be 0~3)\n", {}},
      {{1, 1, 1, 1}, -5, {-1},
       "negative index: unsupport scatterelements axis\r\nInvalid scatterelement axis value: -4 (must be 0~3)\n", {}},
      {{1, 1, 1, 4}, 3, {-1, 0, 9, 1}, "Invalid index 9 \r\n", {4, 6, 1, 3}},
  };
  for (const auto &c : cases) {
    for (bool skip : {false, true}) {
      const uint32_t n = uint32_t(c.ind.size());
      Spec s = dense(c.dims, c.dims, c.axis, NN_ELEM_INT8, std::vector<int64_t>(n, 1), c.ind,
                     {3, 4, 5, 6});
      s.upd.resize(n);
      s.skip = skip;
      Call k(s);
      const std::vector<uint8_t> ind_before(k.ind.data(), k.ind.data() + k.ind.size());
      const Outcome o = run(k);
      if (skip && !c.skipped.empty()) {
        EXPECT_EQ(o.rc, NN_OK) << c.text;
        EXPECT_EQ(o.text, "") << c.text;
        EXPECT_EQ(values(o, kI8, n), c.skipped) << c.text;
        EXPECT_EQ(get(k.ind.data(), NN_ELEM_INT8), 3) << c.text;  // -1 normalised
        continue;
      }
      EXPECT_EQ(o.rc, NN_ERR_INDEX) << c.text;
      EXPECT_EQ(o.text, c.text);
      EXPECT_TRUE(k.out.all_untouched()) << c.text;
      EXPECT_TRUE(o.ind == ind_before) << c.text;
    }
  }
}

// 16-bit data, updates and output and int32 indices at odd addresses, the
// index and updates rows at odd strides; buffers exactly sized, one byte
// past an aligned start. Hand-worked along W of a 2 x 3 tensor.
TEST(ScatterElements, ElementsAtOddAddresses) {
  const st::OddBuffer data_buf(12), ind_buf(9 + 8), upd_buf(5 + 4), out_buf(12);
  uint8_t *data = data_buf.p, *ind = ind_buf.p, *upd = upd_buf.p, *out = out_buf.p;
  for (int i = 0; i < 6; ++i) st::put(data + 2 * i, NN_ELEM_INT16, i + 1);
  const int64_t index[4] = {2, 0, 1, -1}, update[4] = {100, 200, -300, 400};
  for (int h = 0; h < 2; ++h)
    for (int w = 0; w < 2; ++w) {
      st::put(ind + h * 9 + w * 4, NN_ELEM_INT32, index[h * 2 + w]);
      st::put(upd + h * 5 + w * 2, NN_ELEM_INT16, update[h * 2 + w]);
    }
  _NN_SCATTERELEMENT_PARM p = st::record_of<_NN_SCATTERELEMENT_PARM>(data_buf, out_buf, ind_buf, upd_buf);
  const uint16_t dd[4] = {3, 2, 1, 1}, id[4] = {2, 2, 1, 1};  // W, H, C, N
  std::memcpy(p.data_dim, dd, sizeof dd);
  std::memcpy(p.ind_dim, id, sizeof id);
  p.ind_line_stride = 9;
  p.ind_ch_stride = p.ind_batch_stride = 18;
  p.upd_line_stride = 5;
  p.upd_ch_stride = p.upd_batch_stride = 10;
  p.out_line_stride = 6;
  p.out_ch_stride = p.out_batch_stride = 12;
  p.data_fmt = p.upd_fmt = p.out_fmt = kI16;
  p.ind_fmt = st::type_fmt(NN_ELEM_INT32);
  p.axis = 3;
  ASSERT_EQ(lurnn_scatterelement_process(&p), NN_OK);
  const int64_t want[6] = {200, 2, 100, 4, -300, 400};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(st::get(out + 2 * i, NN_ELEM_INT16), want[i]) << i;
  EXPECT_EQ(st::get(ind + 9 + 4, NN_ELEM_INT32), 2);  // -1 stored back normalised
  EXPECT_EQ(out_buf.raw[0], lt::kPoison);
}

}  // namespace

// Index entries whose bytes overlap (an int32 tensor at a line stride of one
// byte): entry 0, -1, is stored back as 3, which turns entry 1 (-1 when the
// call began) into 0xFF000000. That index fails where it is used, as in a
// one-pass scatter, instead of addressing the output with it.
TEST(ScatterElements, OverlappingIndexEntriesChangedByTheStoreBack) {
  std::vector<int8_t> data = {1, 2, 3, 4}, upd = {9, 8}, out(4, 0x55);
  std::vector<uint8_t> ind = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  _NN_SCATTERELEMENT_PARM p{};
  p.data_addr = reinterpret_cast<uint64_t>(data.data());
  p.out_addr = reinterpret_cast<uint64_t>(out.data());
  p.ind_addr = reinterpret_cast<uint64_t>(ind.data());
  p.upd_addr = reinterpret_cast<uint64_t>(upd.data());
  lt::set_dims(p.data_dim, 1, 4, 1, 1);
  lt::set_dims(p.ind_dim, 1, 2, 1, 1);
  lt::put_strides(p.ind_line_stride, p.ind_ch_stride, p.ind_batch_stride, lt::Strides{1, 5, 5});
  lt::put_strides(p.upd_line_stride, p.upd_ch_stride, p.upd_batch_stride, lt::strides_of(1, 2, 1, 1));
  lt::put_strides(p.out_line_stride, p.out_ch_stride, p.out_batch_stride, lt::strides_of(1, 4, 1, 1));
  p.data_fmt = p.upd_fmt = p.out_fmt = lt::fmt(0, 7, 1);
  p.ind_fmt = lt::fmt(0, 31, 1);
  p.axis = 2;
  int rc = 0;
  const std::string printed = lt::capture_stdout([&] { rc = lurnn_scatterelement_process(&p); });
  EXPECT_EQ(rc, NN_ERR_INDEX);
  EXPECT_EQ(printed, "Invalid index -16777212 \r\n");
  EXPECT_EQ(out, (std::vector<int8_t>{1, 2, 3, 9}));
  EXPECT_EQ(ind, (std::vector<uint8_t>{0x03, 0x04, 0x00, 0x00, 0xFF}));  // both stored back
}
