// 16-bit lookup-table softmax: the numerator e^(x - row max) of a softmax over
// rows of int16, in Q14, computed in integers. Each row is rescaled to six
// fractional bits, its maximum subtracted, and every difference looked up in
// a table of e^(d / 64); the division by the row sum is left to the consumer.
// Rows start at any byte address (the record's addresses carry no alignment
// rule), so their elements go through the byte-address loads and stores.
#include "layers/submax.h"

#include <cstdio>

#include "convert/access.h"
#include "lurnn.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {

// floor(16384 * e^((k - 671) / 64) + 0.5) for k = 0 .. 671 (no entry is a tie).
const int16_t submax_exp_table[kSubmaxTableSize] = {
        0,     0,     0,     0,     0,     0,     1,     1,     1,     1,     1,     1,
        1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,
        1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,
        1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,
        1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,
        1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,     1,
        1,     1,     1,     1,     2,     2,     2,     2,     2,     2,     2,     2,
        2,     2,     2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
        2,     2,     2,     2,     2,     2,     2,     2,     2,     2,     2,     2,
        2,     3,     3,     3,     3,     3,     3,     3,     3,     3,     3,     3,
        3,     3,     3,     3,     3,     3,     3,     3,     3,     3,     3,     4,
        4,     4,     4,     4,     4,     4,     4,     4,     4,     4,     4,     4,
        4,     4,     4,     5,     5,     5,     5,     5,     5,     5,     5,     5,
        5,     5,     5,     5,     6,     6,     6,     6,     6,     6,     6,     6,
        6,     6,     7,     7,     7,     7,     7,     7,     7,     7,     7,     8,
        8,     8,     8,     8,     8,     8,     8,     9,     9,     9,     9,     9,
        9,     9,     9,    10,    10,    10,    10,    10,    10,    11,    11,    11,
       11,    11,    11,    12,    12,    12,    12,    12,    13,    13,    13,    13,
       13,    14,    14,    14,    14,    14,    15,    15,    15,    15,    16,    16,
       16,    16,    17,    17,    17,    17,    18,    18,    18,    19,    19,    19,
       19,    20,    20,    20,    21,    21,    21,    22,    22,    22,    23,    23,
       24,    24,    24,    25,    25,    25,    26,    26,    27,    27,    27,    28,
       28,    29,    29,    30,    30,    31,    31,    32,    32,    33,    33,    34,
       34,    35,    35,    36,    36,    37,    38,    38,    39,    39,    40,    41,
       41,    42,    43,    43,    44,    45,    45,    46,    47,    47,    48,    49,
       50,    51,    51,    52,    53,    54,    55,    56,    56,    57,    58,    59,
       60,    61,    62,    63,    64,    65,    66,    67,    68,    69,    70,    71,
       72,    74,    75,    76,    77,    78,    80,    81,    82,    83,    85,    86,
       87,    89,    90,    92,    93,    94,    96,    97,    99,   101,   102,   104,
      105,   107,   109,   110,   112,   114,   116,   118,   119,   121,   123,   125,
      127,   129,   131,   133,   135,   137,   140,   142,   144,   146,   149,   151,
      153,   156,   158,   161,   163,   166,   168,   171,   174,   176,   179,   182,
      185,   188,   191,   194,   197,   200,   203,   206,   209,   213,   216,   220,
      223,   227,   230,   234,   237,   241,   245,   249,   253,   257,   261,   265,
      269,   273,   278,   282,   286,   291,   295,   300,   305,   310,   314,   319,
      324,   330,   335,   340,   345,   351,   356,   362,   368,   373,   379,   385,
      391,   398,   404,   410,   417,   423,   430,   437,   443,   450,   458,   465,
      472,   480,   487,   495,   503,   510,   518,   527,   535,   543,   552,   561,
      569,   578,   588,   597,   606,   616,   625,   635,   645,   655,   666,   676,
      687,   698,   709,   720,   731,   743,   754,   766,   778,   791,   803,   816,
      829,   842,   855,   868,   882,   896,   910,   924,   939,   954,   969,   984,
      999,  1015,  1031,  1047,  1064,  1081,  1098,  1115,  1133,  1150,  1168,  1187,
     1206,  1225,  1244,  1263,  1283,  1304,  1324,  1345,  1366,  1388,  1409,  1432,
     1454,  1477,  1500,  1524,  1548,  1572,  1597,  1622,  1648,  1674,  1700,  1727,
     1754,  1782,  1810,  1838,  1867,  1897,  1926,  1957,  1988,  2019,  2051,  2083,
     2116,  2149,  2183,  2217,  2252,  2288,  2324,  2360,  2398,  2435,  2474,  2513,
     2552,  2592,  2633,  2675,  2717,  2760,  2803,  2847,  2892,  2937,  2984,  3031,
     3078,  3127,  3176,  3226,  3277,  3329,  3381,  3434,  3488,  3543,  3599,  3656,
     3713,  3772,  3831,  3892,  3953,  4015,  4078,  4143,  4208,  4274,  4341,  4410,
     4479,  4550,  4621,  4694,  4768,  4843,  4919,  4997,  5076,  5155,  5237,  5319,
     5403,  5488,  5574,  5662,  5751,  5842,  5934,  6027,  6122,  6219,  6317,  6416,
     6517,  6620,  6724,  6830,  6937,  7047,  7158,  7270,  7385,  7501,  7619,  7739,
     7861,  7985,  8111,  8238,  8368,  8500,  8634,  8770,  8908,  9048,  9191,  9335,
     9482,  9632,  9783,  9937, 10094, 10253, 10414, 10578, 10745, 10914, 11086, 11261,
    11438, 11618, 11801, 11987, 12176, 12367, 12562, 12760, 12961, 13165, 13372, 13583,
    13797, 14014, 14235, 14459, 14687, 14918, 15153, 15391, 15634, 15880, 16130, 16384,
};

namespace {

// Differences are looked up at d + 671: the table covers d = -671 .. 0.
constexpr int32_t kTableLast = kSubmaxTableSize - 1;
// The over-limit message reports the key d + 8191 against this limit.
constexpr int32_t kIndexLimit = 8191;

// x rescaled by a signed shift count s, as the vector shift by register does
// it: left keeps the low 16 bits (0 from 16 on), right is arithmetic (the
// sign from 16 on). The two counts are clamped once per row, to 16 on the
// left (all 16 bits out) and 15 on the right (only the sign left), so each
// element is one shift of each kind.
struct Rescale {
  int left, right;
  explicit Rescale(int s) : left(s > 0 ? (s < 16 ? s : 16) : 0), right(s < 0 ? (-s < 15 ? -s : 15) : 0) {}
  int16_t operator()(int16_t x) const {
    const int16_t l = int16_t(uint16_t(uint32_t(uint16_t(x)) << left));
    return int16_t(int32_t(l) >> right);
  }
};

// Pass 1: dst = rescaled src; returns the largest rescaled value (from -32768).
template <bool Vec>
int16_t rescale_max(const int16_t *src, int16_t *dst, int32_t len, int s) {
  int32_t i = 0;
  int16_t m = INT16_MIN;
  const Rescale rescale(s);
#if defined(__ARM_NEON)
  if (Vec && len >= 8) {
    const int16x8_t vs = vdupq_n_s16(int16_t(s));
    int16x8_t m0 = vdupq_n_s16(INT16_MIN), m1 = m0, m2 = m0, m3 = m0;
    for (; i + 32 <= len; i += 32) {
      int16x8x4_t x = neon::ld_s16_x4(src + i);
      x.val[0] = vshlq_s16(x.val[0], vs);
      x.val[1] = vshlq_s16(x.val[1], vs);
      x.val[2] = vshlq_s16(x.val[2], vs);
      x.val[3] = vshlq_s16(x.val[3], vs);
      neon::st_s16_x4(dst + i, x);
      m0 = vmaxq_s16(m0, x.val[0]);
      m1 = vmaxq_s16(m1, x.val[1]);
      m2 = vmaxq_s16(m2, x.val[2]);
      m3 = vmaxq_s16(m3, x.val[3]);
    }
    for (; i + 8 <= len; i += 8) {
      const int16x8_t x = vshlq_s16(neon::ld_s16(src + i), vs);
      neon::st_s16(dst + i, x);
      m0 = vmaxq_s16(m0, x);
    }
    m = vmaxvq_s16(vmaxq_s16(vmaxq_s16(m0, m1), vmaxq_s16(m2, m3)));
  }
#endif
  for (; i < len; ++i) {
    const int16_t r = rescale(load_at<int16_t>(src, i));
    store_at(dst, i, r);
    if (r > m) m = r;
  }
  return m;
}

// Pass 2: dst = dst - m, wrapping in 16 bits. Returns the largest
// difference: above 0 only when the row's values spanned more than 32767.
template <bool Vec>
int16_t subtract_max(int16_t *dst, int32_t len, int16_t m) {
  int32_t i = 0;
  int16_t top = INT16_MIN;
#if defined(__ARM_NEON)
  if (Vec && len >= 8) {
    const int16x8_t vm = vdupq_n_s16(m);
    int16x8_t t = vdupq_n_s16(INT16_MIN);
    for (; i + 32 <= len; i += 32) {
      int16x8x4_t x = neon::ld_s16_x4(dst + i);
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        x.val[j] = vsubq_s16(x.val[j], vm);
        t = vmaxq_s16(t, x.val[j]);
      }
      neon::st_s16_x4(dst + i, x);
    }
    for (; i + 8 <= len; i += 8) {
      const int16x8_t x = vsubq_s16(neon::ld_s16(dst + i), vm);
      neon::st_s16(dst + i, x);
      t = vmaxq_s16(t, x);
    }
    top = vmaxvq_s16(t);
  }
#endif
  for (; i < len; ++i) {
    const int16_t d = int16_t(uint16_t(uint16_t(load_at<int16_t>(dst, i)) - uint16_t(m)));
    store_at(dst, i, d);
    if (d > top) top = d;
  }
  return top;
}

inline int16_t lookup(int32_t d) {
  const int32_t k = d + kTableLast;
  return k < 0 ? int16_t(0) : submax_exp_table[k];
}

// Pass 3 when no difference is positive: every element is looked up. The
// vector form forms eight keys at once, clamped at 0 for the loads, and
// zeroes the lanes whose key was negative.
template <bool Vec>
void lookup_all(int16_t *dst, int32_t len) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  if (Vec) {
    const int16x8_t last = vdupq_n_s16(kTableLast), zero = vdupq_n_s16(0);
    for (; i + 8 <= len; i += 8) {
      const int16x8_t k = vaddq_s16(neon::ld_s16(dst + i), last);  // d <= 0: no overflow
      int16_t key[8], v[8];
      vst1q_s16(key, vmaxq_s16(k, zero));
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) v[j] = submax_exp_table[key[j]];
      neon::st_s16(dst + i, vbslq_s16(vcltq_s16(k, zero), zero, vld1q_s16(v)));
    }
  }
#endif
  for (; i < len; ++i) store_at(dst, i, lookup(load_at<int16_t>(dst, i)));
}

}  // namespace

template <bool Vec>
int submax_row(const int16_t *src, int16_t *dst, int32_t len, uint8_t frac_bits) {
  // The shift to six fractional bits, as a signed byte.
  const int s = int8_t(uint8_t(6u - frac_bits));
  const int16_t m = rescale_max<Vec>(src, dst, len, s);
  if (subtract_max<Vec>(dst, len, m) <= 0) {
    lookup_all<Vec>(dst, len);
    return NN_OK;
  }
  // A positive difference stops the row where it stands: the elements before
  // it hold their results, it and the rest their differences.
  for (int32_t i = 0; i < len; ++i) {
    const int32_t d = load_at<int16_t>(dst, size_t(i));
    if (d + kIndexLimit > kIndexLimit) {
      printf("\e[1;31mERR:%s() idx %d over limit %d\r\n\e[0m", "kesto_submax_s16", d + kIndexLimit, kIndexLimit);
      return NN_ERR_OVER_LIMIT;
    }
    store_at(dst, size_t(i), lookup(d));
  }
  return NN_OK;
}

template int submax_row<false>(const int16_t *, int16_t *, int32_t, uint8_t);
template int submax_row<true>(const int16_t *, int16_t *, int32_t, uint8_t);

}  // namespace lurnn

extern "C" int kesto_submax_s16(const int16_t *src, int16_t *dst, int32_t len, uint8_t frac_bits) {
  return lurnn::submax_row<true>(src, dst, len, frac_bits);
}

extern "C" int kesto_oru_checkparm(const _NN_SUBMAX_PARM *parm) {
  const uint16_t n = parm->io.in_dim[NN_DIM_N], c = parm->io.in_dim[NN_DIM_C];
  if (n == 0) {
    printf("\e[1;31mERR:%s() batch num should be positive, but input is %d\r\n\e[0m", "kesto_oru_checkparm", 0);
    return NN_CHECK_FAILED;
  }
  if (c == 0) {
    printf("\e[1;31mERR:%s() channel should be positive, but input is %d\r\n\e[0m", "kesto_oru_checkparm", int(c));
    return NN_CHECK_FAILED;
  }
  return NN_OK;
}

// Rows are dense and follow each other in both buffers; a row that goes over
// the table limit has printed its message, and the next row goes on.
extern "C" int kesto_softmax_process(_NN_SUBMAX_PARM *parm) {
  if (kesto_oru_checkparm(parm) != NN_OK) return NN_ERR_PARAM;
  const _NN_IO_PARM &io = parm->io;
  const uint32_t n = io.in_dim[NN_DIM_N], c = io.in_dim[NN_DIM_C];
  const int16_t *in = reinterpret_cast<const int16_t *>(io.in_addr);
  int16_t *out = reinterpret_cast<int16_t *>(io.out_addr);
  const uint8_t frac = uint8_t(io.in_fmt.frac_bits);
  for (uint32_t r = 0; r < n; ++r) {
    const size_t row = size_t(r) * c * 2;  // bytes
    kesto_submax_s16(lurnn::byte_offset(in, row), lurnn::byte_offset(out, row), int32_t(c), frac);
  }
  return NN_OK;
}
