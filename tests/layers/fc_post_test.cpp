// Fully-connected post-processing against a reference written from the
// operator's definition: 64-bit sums of the partial results and the negated
// correction, requantisation by the sign of the sum, rounding half away from
// zero, saturation to the output type.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "layers/fc_post.h"
#include "elem_types.h"
#include "lurnn_test.h"

namespace {

// The library's type codes, so that the shared type table serves.
enum Ty { I8, U8, I16, U16, I32 };

_NN_FMT ty_fmt(Ty t) {
  switch (t) {
    case I8: return lt::fmt(3, 4, 1);
    case U8: return lt::fmt(0, 8, 0);
    case I16: return lt::fmt(10, 5, 1);
    case U16: return lt::fmt(-4, 20, 0);
    default: return lt::fmt(0, 31, 1);
  }
}

// floor(x / 2^k) for k in 0..63.
int64_t floor_div_pow2(int64_t x, unsigned k) {
  const __int128 d = __int128(1) << k;
  __int128 q = __int128(x) / d;
  if (__int128(x) % d != 0 && x < 0) q -= 1;
  return int64_t(q);
}

struct Scales {
  int32_t m1;
  int s1;
  int32_t m2;
  int s2;
  int32_t mneg;
  int sneg;
};

// The requantisation as defined: products modulo 2^64, shift sums reduced to
// signed bytes, shift counts and the rounding offset's exponent modulo 64.
int64_t ref_requant(int64_t acc, const Scales &s) {
  const int64_t m_pos = int64_t(s.m1) * int64_t(s.m2);
  const uint64_t m_neg = uint64_t(int64_t(s.mneg)) * uint64_t(m_pos);
  const int8_t s_pos = int8_t(s.s1 + s.s2), s_neg = int8_t(s.s1 + s.s2 + s.sneg);
  const int64_t v = acc >= 0 ? int64_t(uint64_t(acc) * uint64_t(m_pos)) : int64_t(uint64_t(acc) * m_neg);
  const int8_t sh = acc >= 0 ? s_pos : s_neg;
  if (sh > 0) {
    const unsigned k = uint8_t(sh) % 64;
    const uint64_t half = uint64_t(1) << ((sh - 1) % 64);
    if (v >= 0) return floor_div_pow2(int64_t(uint64_t(v) + half), k);
    return int64_t(0 - uint64_t(floor_div_pow2(int64_t(half - uint64_t(v)), k)));
  }
  return int64_t(uint64_t(v) << ((-sh) % 64));
}

int64_t saturate(int64_t r, Ty t) {
  return r < lt::type_lo(t) ? lt::type_lo(t) : (r > lt::type_hi(t) ? lt::type_hi(t) : r);
}

// One request: W outputs of H partial results in N batches, laid out with
// the given strides (gaps included) in a guarded input and output.
struct FcCase {
  Ty in, out;
  uint16_t w, h, n;
  uint32_t line;       // in_line_stride, bytes
  int32_t in_batch;    // bytes, may be negative
  int32_t out_batch;   // bytes, may be negative
  Scales s;
};

struct FcRun {
  FcCase c;
  std::vector<int32_t> corr;
  lt::Guarded<uint8_t> in, out;
  uint64_t in_base, out_base;  // address of batch 0
  _NN_FC_POST_PARM rec{};

  static uint64_t span(uint16_t n, int32_t stride, uint64_t inner) {
    return (n ? uint64_t(n - 1) * uint64_t(stride < 0 ? -int64_t(stride) : stride) : 0) + inner;
  }
  explicit FcRun(const FcCase &fc)
      : c(fc), corr(fc.w),
        in(span(fc.n, fc.in_batch, uint64_t(fc.h ? fc.h - 1 : 0) * fc.line + uint64_t(fc.w) * lt::type_bytes(fc.in))),
        out(span(fc.n, fc.out_batch, uint64_t(fc.w) * lt::type_bytes(fc.out))) {
    // A negative batch stride starts batch 0 at the far end.
    in_base = in.addr() + (fc.in_batch < 0 && fc.n ? uint64_t(fc.n - 1) * uint64_t(-int64_t(fc.in_batch)) : 0);
    out_base = out.addr() + (fc.out_batch < 0 && fc.n ? uint64_t(fc.n - 1) * uint64_t(-int64_t(fc.out_batch)) : 0);
    rec.in_addr = in_base;
    rec.out_addr = out_base;
    rec.reserved_addr = 0xdead0000u;
    rec.corr_addr = reinterpret_cast<uint64_t>(corr.data());
    rec.in_dim[NN_DIM_W] = fc.w;
    rec.in_dim[NN_DIM_H] = fc.h;
    rec.in_dim[NN_DIM_C] = 77;  // not read
    rec.in_dim[NN_DIM_N] = fc.n;
    rec.in_line_stride = fc.line;
    rec.in_ch_stride = 0xFFFFFFFFu;
    rec.in_batch_stride = fc.in_batch;
    rec.out_line_stride = rec.out_ch_stride = 0xFFFFFFFFu;
    rec.out_batch_stride = fc.out_batch;
    rec.in_fmt = ty_fmt(fc.in);
    rec.out_fmt = ty_fmt(fc.out);
    rec.sf1 = lt::sf(fc.s.m1, fc.s.s1);
    rec.sf2 = lt::sf(fc.s.m2, fc.s.s2);
    rec.sf_neg = lt::sf(fc.s.mneg, fc.s.sneg);
  }
  uint8_t *part(uint32_t b, uint32_t o, uint32_t p) {
    return reinterpret_cast<uint8_t *>(in_base + uint64_t(int64_t(b) * c.in_batch) +
                                       uint64_t(o) * lt::type_bytes(c.in) + uint64_t(p) * c.line);
  }
  uint8_t *result(uint32_t b, uint32_t o) {
    return reinterpret_cast<uint8_t *>(out_base + uint64_t(int64_t(b) * c.out_batch) +
                                       uint64_t(o) * lt::type_bytes(c.out));
  }
  void fill_random(lt::Rng &rng) {
    for (auto &v : corr) v = int32_t(rng.range(-3000, 3000));
    for (uint32_t b = 0; b < c.n; ++b)
      for (uint32_t o = 0; o < c.w; ++o)
        for (uint32_t p = 0; p < c.h; ++p)
          lt::put_elem(part(b, o, p), c.in, rng.range(lt::type_lo(c.in), lt::type_hi(c.in)));
  }
  int64_t expected(uint32_t b, uint32_t o) {
    int64_t acc = int32_t(0u - uint32_t(corr[o]));
    for (uint32_t p = 0; p < c.h; ++p) acc += lt::get_elem(part(b, o, p), c.in);
    return saturate(ref_requant(acc, c.s), c.out);
  }
  // Every output equals the reference; every other output byte (batch gaps,
  // guards) keeps the poison.
  void check(const std::string &what) {
    std::vector<bool> written(out.size(), false);
    for (uint32_t b = 0; b < c.n; ++b)
      for (uint32_t o = 0; o < c.w; ++o) {
        uint8_t *r = result(b, o);
        ASSERT_EQ(lt::get_elem(r, c.out), expected(b, o)) << what << " batch " << b << " output " << o;
        for (int k = 0; k < int(lt::type_bytes(c.out)); ++k) written[size_t(r - out.data()) + k] = true;
      }
    for (size_t i = 0; i < out.size(); ++i)
      if (!written[i]) {
        ASSERT_TRUE(out.untouched(i)) << what << " byte " << i << " outside the outputs";
      }
    ASSERT_TRUE(out.intact()) << what;
  }
};

std::string name(const FcCase &c) {
  return std::string(lt::type_name(c.in)) + "->" + lt::type_name(c.out) + " W" + std::to_string(c.w) + " H" +
         std::to_string(c.h) + " N" + std::to_string(c.n);
}

// --- hand-worked values -------------------------------------------------------

struct HandCase {
  std::vector<int64_t> parts;  // int8 partial results of one output (int32 when wide)
  int32_t corr;
  Scales s;
  Ty in, out;
  int64_t result;
};

TEST(FcPostHand, RoundingSaturationAndSignClasses) {
  const HandCase cases[] = {
      // 10 + 20 + 30 - 5 = 55; 55 * 3 = 165; (165 + 2) >> 2 = 41.
      {{10, 20, 30}, 5, {3, 2, 1, 0, 1, 0}, I8, I8, 41},
      // The mirror image rounds away from zero too: -((2 + 165) >> 2).
      {{-10, -20, -30}, -5, {3, 2, 1, 0, 1, 0}, I8, I8, -41},
      // A negative sum takes m_neg and a further 1/8: -165 >> 5 rounds to -5.
      {{-10, -20, -30}, -5, {3, 2, 1, 0, 1, 3}, I8, I8, -5},
      // Ties and fractions: 6/4 = 1.5 -> 2, -6/4 -> -2, 5/4 -> 1, -7/4 -> -2.
      {{6}, 0, {1, 2, 1, 0, 1, 0}, I8, I32, 2},
      {{-6}, 0, {1, 2, 1, 0, 1, 0}, I8, I32, -2},
      {{5}, 0, {1, 2, 1, 0, 1, 0}, I8, I32, 1},
      {{-7}, 0, {1, 2, 1, 0, 1, 0}, I8, I32, -2},
      {{-5}, 0, {1, 2, 1, 0, 1, 0}, I8, I32, -1},
      // s1 + s2 = -2 multiplies by 4, then saturates.
      {{20}, 0, {1, -1, 1, -1, 1, 0}, I8, I8, 80},
      {{40}, 0, {1, -1, 1, -1, 1, 0}, I8, I8, 127},
      {{-40}, 0, {1, -1, 1, -1, 1, 0}, I8, I8, -128},
      {{-40}, 0, {1, -1, 1, -1, 1, 0}, I8, U8, 0},
      {{100}, 0, {1, -1, 1, -1, 1, 0}, I8, U8, 255},
      // No partial results: the negated correction alone.
      {{}, -9, {1, 0, 1, 0, 1, 0}, I8, I16, 9},
      // The correction negates modulo 2^32: INT32_MIN stays INT32_MIN.
      {{}, INT32_MIN, {1, 0, 1, 0, 1, 0}, I8, I32, INT32_MIN},
      // Sums beyond 32 bits: four INT32_MAX are 8589934588, / 8 rounds up.
      {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, 0, {1, 3, 1, 0, 1, 0}, I32, I32, 1073741824},
      {{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}, 0, {1, 3, 1, 0, 1, 0}, I32, I32, -1073741824},
      {{INT32_MAX, INT32_MAX, 2}, 1, {1, 0, 1, 0, 1, 0}, I32, I32, INT32_MAX},
      {{INT32_MIN, -1}, 0, {1, 0, 1, 0, 1, 0}, I32, I32, INT32_MIN},
      // The product of the two multipliers is exact in 64 bits.
      // (3 * 2^60 + 2^61) >> 62 = 1.
      {{3}, 0, {1 << 30, 31, 1 << 30, 31, 1, 0}, I8, I32, 1},
      // 1000 * 2^40 >> 30 = 1024000 saturates to uint16.
      {{1000}, 0, {1 << 20, 10, 1 << 20, 20, 1, 0}, I16, U16, 65535},
  };
  for (const auto &h : cases) {
    FcCase c{h.in, h.out, 1, uint16_t(h.parts.size()), 1, uint32_t(lt::type_bytes(h.in)), 0, 0, h.s};
    FcRun r(c);
    r.corr[0] = h.corr;
    for (size_t p = 0; p < h.parts.size(); ++p) lt::put_elem(r.part(0, 0, uint32_t(p)), h.in, h.parts[p]);
    ASSERT_EQ(lurnn_fc_post_process(&r.rec), NN_OK);
    EXPECT_EQ(lt::get_elem(r.result(0, 0), h.out), h.result) << "case " << (&h - cases);
    EXPECT_TRUE(r.out.intact());
  }
}

// --- every type pair, strides, vector blocks ----------------------------------

TEST(FcPostTypes, EveryPairWithGapsAndSignedBatchStrides) {
  lt::Rng rng(11);
  const Scales s = {1 << 20, 12, 3, 9, -2, 1};  // the negative class flips the sign
  for (int ti = I8; ti <= I32; ++ti)
    for (int to = I8; to <= I32; ++to)
      for (const int32_t sign : {1, -1}) {
        const uint16_t w = 21;
        const uint32_t line = uint32_t(w * lt::type_bytes(ti) + 5);  // gap between partial rows
        const int32_t in_batch = sign * int32_t(3 * line + 7);
        const int32_t out_batch = sign * int32_t(w * lt::type_bytes(to) + 3);
        FcRun r({Ty(ti), Ty(to), w, 3, 3, line, in_batch, out_batch, s});
        r.fill_random(rng);
        ASSERT_EQ(lurnn_fc_post_process(&r.rec), NN_OK);
        r.check(name(r.c));
      }
}

TEST(FcPostTypes, OutputCountsAroundTheVectorBlock) {
  lt::Rng rng(12);
  const Scales s = {77, 4, 5, 3, 9, 2};
  std::vector<uint16_t> widths;
  for (uint16_t w = 1; w <= 2 * 8 + 3; ++w) widths.push_back(w);
  widths.push_back(300);
  for (const Ty ti : {I8, U16, I32})
    for (const Ty to : {I8, U8, I32})
      for (const uint16_t w : widths) {
        // Partial results of consecutive outputs adjacent, rows one byte
        // apart for int8 (the rows overlap), or a whole row apart.
        const uint32_t line = (ti == I8 && w % 2) ? 1 : uint32_t(w * lt::type_bytes(ti));
        FcRun r({ti, to, w, 5, 2, line, int32_t(5 * line + uint32_t(w) * 4), int32_t(w * lt::type_bytes(to)), s});
        r.fill_random(rng);
        ASSERT_EQ(lurnn_fc_post_process(&r.rec), NN_OK);
        r.check(name(r.c));
      }
}

// The scalar path alone (what other hosts run) gives the same results.
TEST(FcPostTypes, ScalarPathAgrees) {
  lt::Rng rng(13);
  for (const Ty ti : {I8, U8, I16, I32})
    for (const Ty to : {U16, I16, I32}) {
      const size_t ei = lt::type_bytes(ti), eo = lt::type_bytes(to);
      FcRun r({ti, to, 37, 4, 2, uint32_t(37 * ei), int32_t(4 * 37 * ei), int32_t(37 * eo),
               {-5, 6, 1 << 16, 14, 3, -1}});
      r.fill_random(rng);
      ASSERT_EQ(lurnn::fc_post_run<false>(&r.rec), NN_OK);
      r.check(name(r.c) + " scalar");
    }
}

// --- requantisation rules kept as they are ----------------------------------

TEST(FcPostRequant, WrappingProductsAndShiftCountsModulo64) {
  lt::Rng rng(14);
  const Scales cases[] = {
      {INT32_MAX, 40, INT32_MAX, 20, 1, 0},            // M_pos near 2^62: v wraps modulo 2^64
      {INT32_MIN, 30, INT32_MIN, 30, INT32_MIN, 3},    // M_neg = m_neg * M_pos wraps
      {1, 70, 1, 0, 1, 0},                             // count 70 -> 6, offset 2^(69 mod 64)
      {1, 64, 1, 0, 1, 0},                             // count 0, offset 2^63
      {1, 100, 1, 100, 1, 0},                          // 200 as a signed byte: left by 56
      {1, -70, 1, 0, 1, -70},                          // left by 70 -> 6; -140 -> 116 as a byte
      {3, 127, 5, 1, 7, 0},                            // -128 as a byte: left by 0
      {12345, 17, -6789, 2, -3, 5},
  };
  for (const auto &s : cases) {
    FcRun r({I32, I32, 19, 3, 1, 19 * 4, 0, 0, s});
    r.fill_random(rng);
    for (uint32_t o = 0; o < 19; o += 3) lt::put_elem(r.part(0, o, 0), I32, rng.range(INT32_MIN, INT32_MAX));
    ASSERT_EQ(lurnn_fc_post_process(&r.rec), NN_OK);
    r.check("m1 " + std::to_string(s.m1) + " s1 " + std::to_string(s.s1));
  }
}

// --- nothing to do, unsupported formats ---------------------------------------

TEST(FcPostEdges, NothingToDoReturnsZeroWithoutWriting) {
  for (const auto &dims : {std::vector<uint16_t>{0, 3, 2}, std::vector<uint16_t>{4, 3, 0}}) {
    FcRun r({I8, I8, 4, 3, 2, 4, 12, 4, {1, 0, 1, 0, 1, 0}});
    r.rec.in_dim[NN_DIM_W] = dims[0];
    r.rec.in_dim[NN_DIM_N] = dims[2];
    std::string printed = lt::capture_stdout([&] { EXPECT_EQ(lurnn_fc_post_process(&r.rec), NN_OK); });
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(r.out.all_untouched() && r.out.intact());
  }
}

TEST(FcPostEdges, UnsupportedFormatsWriteNothing) {
  const _NN_FMT bad[] = {
      lt::fmt(0, 24, 0),  // width 24
      lt::fmt(0, 12, 0),  // width 12
      lt::fmt(5, 1, 2),   // width 8, sign_bits 2
      lt::fmt(17, 0, -1), // width 16, sign_bits -1
      lt::fmt(0, 0, 0),   // width 0
  };
  for (const auto &f : bad)
    for (const bool on_input : {true, false}) {
      FcRun r({I32, I32, 4, 2, 1, 16, 0, 0, {1, 0, 1, 0, 1, 0}});
      (on_input ? r.rec.in_fmt : r.rec.out_fmt) = f;
      std::string printed = lt::capture_stdout([&] { EXPECT_EQ(lurnn_fc_post_process(&r.rec), NN_ERR_UNSUPPORTED); });
      EXPECT_EQ(printed, "");
      EXPECT_TRUE(r.out.all_untouched() && r.out.intact());
    }
}

TEST(FcPostEdges, WidthIsTheByteSumModulo256) {
  lt::Rng rng(15);
  struct {
    _NN_FMT fmt;
    Ty ty;
  } cases[] = {
      {lt::fmt(-120, 127, 1), I8},    // 8
      {lt::fmt(100, -84, 0), U16},    // 16
      {lt::fmt(0, 32, 0), I32},       // 32 with sign_bits 0 is int32 too
      {lt::fmt(100, 100, 88), I32},   // 288 = 32 modulo 256
      {lt::fmt(-128, -120, 0), U8},   // -248 = 8 modulo 256
  };
  for (const auto &c : cases) {
    FcRun r({c.ty, I32, 9, 2, 1, uint32_t(9 * lt::type_bytes(c.ty)), 0, 0, {1, 0, 1, 0, 1, 0}});
    r.fill_random(rng);
    r.rec.in_fmt = c.fmt;
    ASSERT_EQ(lurnn_fc_post_process(&r.rec), NN_OK);
    r.check(lt::type_name(c.ty));
  }
}

// The part offset p * in_line_stride is formed in 64 bits: with rows more
// than 2 GiB apart, the third row lies beyond 4 GiB, where a 32-bit product
// would have wrapped to 16 bytes past the first.
TEST(FcPostEdges, PartOffsetBeyondFourGiB) {
  const uint64_t line = 0x80000008ull;
  const uint64_t bytes = 2 * line + 4096;
  void *m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) GTEST_SKIP() << "no room for a sparse 4 GiB mapping";
  uint8_t *base = static_cast<uint8_t *>(m);
  const int32_t parts[3] = {1000, 20000, 300000};
  for (int p = 0; p < 3; ++p) std::memcpy(base + p * line, &parts[p], 4);
  const int32_t decoy = -7777777;
  std::memcpy(base + uint32_t(2 * line), &decoy, 4);
  int32_t corr = 1;
  lt::Guarded<int32_t> out(1);
  _NN_FC_POST_PARM rec{};
  rec.in_addr = reinterpret_cast<uint64_t>(base);
  rec.out_addr = out.addr();
  rec.corr_addr = reinterpret_cast<uint64_t>(&corr);
  rec.in_dim[NN_DIM_W] = 1;
  rec.in_dim[NN_DIM_H] = 3;
  rec.in_dim[NN_DIM_N] = 1;
  rec.in_line_stride = uint32_t(line);
  rec.in_fmt = rec.out_fmt = lt::fmt(0, 31, 1);
  rec.sf1 = rec.sf2 = rec.sf_neg = lt::sf(1, 0);
  EXPECT_EQ(lurnn_fc_post_process(&rec), NN_OK);
  EXPECT_EQ(out[0], 1000 + 20000 + 300000 - 1);
  EXPECT_TRUE(out.intact());
  munmap(m, bytes);
}

}  // namespace
