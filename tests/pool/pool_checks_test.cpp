// What the entry refuses and says: the three messages (exact text, printed
// once, nothing written), the records outside the served geometry, and the
// output clearing of the in-image average.
#include <gtest/gtest.h>

#include "pool/pool.h"
#include "pool/window.h"
#include "pool_reference.h"
#include "pool_tester.h"

namespace {

using ptest::Call;
using pref::I16;
using pref::I8;
using pref::U16;
using pref::U8;

const std::string kRed = "\x1b[1;31mERR:", kEnd = "\r\n\x1b[0m";

bool untouched(const ptest::Outcome &o) {
  for (int64_t v : o.cells)
    if (v != ptest::kUntouched) return false;
  return o.guards;
}

TEST(PoolMessages, PrintedOnceNothingWritten) {
  const _NN_FMT int32 = lt::fmt(31, 0, 1), width12 = lt::fmt(4, 8, 0);
  auto with_out = [](Call c, _NN_FMT f) {
    c.rec.io.out_fmt = f;
    return c;
  };
  auto with_in = [](Call c, _NN_FMT in, _NN_FMT out) {
    c.rec.io.in_fmt = in;
    c.rec.io.out_fmt = out;
    return c;
  };
  const Call base = Call(I8, U8, 2, 2, {1, 2, 3, 4}).mode(0).window(2, 2, 2, 2);
  const std::string out_type = kRed + "kesto_ai_pool_out_type() unsupported output type ";
  const std::string in_type = kRed + "lurnn_pool_process() unsupported input type ";
  const std::string mode = kRed + "kesto_ai_pool_mode() unsupported pooling mode ";
  const struct {
    const char *what;
    Call call;
    std::string text;
  } cases[] = {
      {"int8 into a 32-bit output", with_out(base, int32), out_type + "4" + kEnd},
      {"output width 12", with_out(base, width12), out_type + "-1" + kEnd},
      {"32-bit input, invalid output: input only", with_in(base, int32, width12), in_type + "4" + kEnd},
      {"input width 12", with_in(base, width12, lt::fmt(7, 0, 1)), in_type + "-1" + kEnd},
      {"mode 5, int8 -> uint8", Call(base).mode(5), mode + "5" + kEnd},
      {"mode 0xFFFFFFFF", Call(base).mode(0xFFFFFFFFu), mode + "-1" + kEnd},
      {"mode 5, int8 -> int8 (served whole)", Call(I8, I8, 2, 2, {1, 2, 3, 4}).mode(5), mode + "5" + kEnd},
      {"mode 7, uint16 -> int16, s' = 0 (served whole)", Call(U16, I16, 1, 1, {1}).mode(7), mode + "7" + kEnd},
      {"mode 7, uint16 -> int16, s' = 1", Call(U16, I16, 1, 1, {1}).mode(7).quant(1, 1, 1), mode + "7" + kEnd},
      {"mode 7 with N = 0 (served whole)", Call(I16, U16, 1, 1, {1}).mode(7).planes(1, 0), mode + "7" + kEnd},
      {"mode 4 with a window outside the domain", Call(I8, I8, 2, 2, {1, 2, 3, 4}).mode(4).pad(0, 0, 3, 0),
       mode + "4" + kEnd},
  };
  for (const auto &c : cases) {
    const ptest::Outcome o = ptest::run(c.call);
    EXPECT_EQ(o.code, NN_ERR_UNSUPPORTED) << c.what;
    EXPECT_EQ(o.printed, c.text) << c.what;
    EXPECT_TRUE(untouched(o)) << c.what;
  }
}

TEST(PoolMessages, WholePairRoutineReportsItsOwnMode) {
  const Call c = Call(U16, I16, 1, 1, {1}).mode(4);
  const ptest::Outcome o =
      ptest::run(c, [](const _NN_POOL_PARM *rec) { return lurnn::lurnn_pool_uint16toint16_shl(rec, 0); });
  EXPECT_EQ(o.code, NN_ERR_UNSUPPORTED);
  EXPECT_EQ(o.printed, kRed + "kesto_ai_pool_mode() unsupported pooling mode 4" + kEnd);
  EXPECT_TRUE(untouched(o));
}

// Windowed records outside the geometry the routines serve are refused
// before anything is written; a zero stride or window is refused only where
// no result is defined for it.
TEST(PoolDomain, RefusedRecords) {
  enum Route { kWhole, kKernels, kInImage };
  const struct {
    const char *what;
    Call call;
    int code[3];  // served whole (int8 -> int8), max kernel (int8 -> uint8), in-image average kernel
  } cases[] = {
      {"pad_left above the stride", Call(I8, I8, 4, 4, {}).window(2, 2, 1, 1).pad(0, 0, 2, 0), {-1, -1, -1}},
      {"pad_top above the stride", Call(I8, I8, 4, 4, {}).window(2, 2, 2, 2).pad(3, 0, 0, 0), {-1, -1, -1}},
      {"window wider than the padded row", Call(I8, I8, 4, 4, {}).window(7, 2, 1, 1).pad(0, 0, 1, 1), {-1, -1, -1}},
      {"window taller than the image", Call(I8, I8, 4, 4, {}).window(2, 5, 1, 1), {-1, -1, -1}},
      {"zero horizontal stride", Call(I8, I8, 4, 4, {}).window(2, 2, 0, 1), {-1, 0, -1}},
      {"zero vertical stride", Call(I8, I8, 4, 4, {}).window(2, 2, 1, 0), {-1, 0, -1}},
      {"zero window width", Call(I8, I8, 4, 4, {}).window(0, 2, 1, 1), {-1, 0, 0}},
      {"zero window height", Call(I8, I8, 4, 4, {}).window(2, 0, 1, 1), {-1, 0, 0}},
      {"pads equal to the strides", Call(I8, I8, 4, 4, {}).window(3, 3, 2, 2).pad(2, 0, 2, 0), {0, 0, 0}},
      {"window equal to the padded extent", Call(I8, I8, 4, 4, {}).window(6, 4, 1, 1).pad(0, 0, 1, 1), {0, 0, 0}},
  };
  for (const auto &c : cases) {
    for (int route = kWhole; route <= kInImage; ++route) {
      Call call = c.call;
      call.tout = route == kWhole ? I8 : U8;
      call.rec.io.out_fmt = ptest::fmt_of(call.tout);
      call.mode(route == kWhole ? 0 : 1, route == kInImage ? 1 : 0).grid(8, 8);
      const ptest::Outcome o = ptest::run(call);
      EXPECT_EQ(o.code, c.code[route]) << c.what << ", route " << route;
      EXPECT_EQ(o.printed, "") << c.what;
      if (o.code != 0) {
        EXPECT_TRUE(untouched(o)) << c.what << ", route " << route;
      }
    }
  }
}

TEST(PoolDomain, RowStepOf2To32) {
  // in_line_stride * stride_h = 2^32: refused before any input is read.
  for (const auto &pair : {std::pair<int, int>{I8, I8}, {I8, U8}, {U16, I16}}) {
    Call c = Call(pair.first, pair.second, 2, 2, {1, 2, 3, 4}).mode(0).window(1, 1, 2, 2);
    c.in_line = 0x80000000u;
    const ptest::Outcome o = ptest::run(c);
    EXPECT_EQ(o.code, NN_ERR_UNSUPPORTED);
    EXPECT_TRUE(untouched(o));
  }
}

TEST(PoolDomain, GlobalModesReadNoWindow) {
  const Call c = Call(I8, U8, 2, 2, {1, 2, 3, 9}).mode(2).window(9, 9, 0, 0).pad(5, 5, 5, 5);
  const ptest::Outcome o = ptest::run(c);
  EXPECT_EQ(o.code, NN_OK);
  EXPECT_EQ(o.cells, std::vector<int64_t>{9});
}

TEST(PoolDomain, LeftShiftUint16ToInt16IsServedWhole) {
  // Served whole when s' <= 0 (a zero stride refused), by a kernel when s' >= 1.
  const Call c = Call(U16, I16, 4, 1, {1, 2, 3, 4}).mode(0).window(1, 1, 0, 1).ceil().grid(2, 1);
  EXPECT_EQ(ptest::run(c).code, NN_ERR_UNSUPPORTED);
  EXPECT_EQ(ptest::run(Call(c).quant(1, 1, 1)).cells, (std::vector<int64_t>{1, 2}));
}

struct ClearCase {
  const char *what;
  uint16_t n, c;
  uint32_t line, ch, batch;
  int ow, oh, es;
  size_t bytes;
  std::vector<std::pair<size_t, size_t>> zeroed;  // [from, to) byte ranges
};

TEST(PoolClear, StrategyByStrides) {
  const ClearCase cases[] = {
      {"dense 16-bit output: one block", 2, 3, 6, 12, 36, 3, 2, 2, 80, {{0, 72}}},
      {"laid out for the ceil size: row by row", 1, 2, 8, 24, 48, 3, 2, 2, 48,
       {{0, 6}, {8, 14}, {24, 30}, {32, 38}}},
      // A block is used only when every smaller stride is dense too.
      {"batch stride equal to the planes, rows apart: row by row", 2, 1, 8, 16, 4, 2, 2, 1, 24,
       {{0, 2}, {4, 6}, {8, 10}, {12, 14}}},
      {"rows one byte apart, 3 bytes in all: row by row", 1, 1, 1, 4, 4, 2, 2, 1, 3, {{0, 3}}},
      {"batch stride equal to the planes, channels apart: one block per plane", 1, 2, 2, 6, 8, 2, 2, 1, 10,
       {{0, 4}, {6, 10}}},
      {"channel stride equal to a plane, rows apart: row by row", 1, 2, 3, 4, 8, 2, 2, 1, 9,
       {{0, 2}, {3, 6}, {7, 9}}},
      {"channel stride equal to a plane: one block per batch", 2, 2, 2, 4, 20, 2, 2, 1, 40, {{0, 8}, {20, 28}}},
      {"line stride equal to a row: one block per plane", 1, 2, 2, 10, 30, 2, 2, 1, 30, {{0, 4}, {10, 14}}},
      {"no batches", 0, 2, 2, 4, 8, 2, 2, 1, 16, {}},
      {"no channels", 2, 0, 2, 4, 8, 2, 2, 1, 16, {}},
      {"no rows", 1, 1, 2, 7, 9, 2, 0, 1, 16, {}},
  };
  for (const ClearCase &c : cases) {
    lt::Guarded<uint8_t> out(c.bytes);
    _NN_POOL_PARM rec{};
    rec.io.in_dim[NN_DIM_N] = c.n;
    rec.io.in_dim[NN_DIM_C] = c.c;
    rec.io.out_line_stride = c.line;
    rec.io.out_ch_stride = c.ch;
    rec.io.out_batch_stride = c.batch;
    rec.io.out_addr = out.addr();
    lurnn::lurnn_pool_clear_output(&rec, c.ow, c.oh, c.es);
    EXPECT_TRUE(out.intact()) << c.what;
    for (size_t i = 0; i < c.bytes; ++i) {
      bool zero = false;
      for (const auto &r : c.zeroed) zero |= i >= r.first && i < r.second;
      EXPECT_EQ(out[i], zero ? 0 : lt::kPoison) << c.what << ", byte " << i;
    }
  }
}

// The in-image average through the entry, on outputs of exactly their
// extent whose strides match the dense sizes only in part: the regular cells
// are cleared and then written, no byte between them is touched, and nothing
// lands past the last cell. 1 x 1 windows with A = B = 1 and s' = 0 copy
// the input (4 6 / 8 10 in every plane); the pair served whole (int8 to int8)
// and an in-image average kernel (uint8 to int8) each run both records.
TEST(PoolClear, PartlyDenseOutputsThroughTheEntry) {
  const struct {
    const char *what;
    uint16_t c;
    uint32_t line, ch, batch;
    std::vector<int> cells;  // the output bytes; -1 keeps the poison
  } cases[] = {
      // Rows one byte apart: row 1 starts on row 0's second cell. The
      // output spans 3 bytes; the batch and channel strides are 4 = 2 x 2.
      {"rows overlapping, 3 bytes", 1, 1, 4, 4, {4, 8, 10}},
      // The batch stride equals the two dense planes; the channels lie
      // 6 bytes apart, so bytes 4 and 5 belong to no cell.
      {"channels 6 bytes apart", 2, 2, 6, 8, {4, 6, 8, 10, -1, -1, 4, 6, 8, 10}},
  };
  for (const int tin : {I8, U8})
    for (const auto &c : cases) {
      _NN_POOL_PARM rec{};
      const std::vector<uint8_t> in = {4, 6, 8, 10, 4, 6, 8, 10};
      rec.io.in_addr = reinterpret_cast<uint64_t>(in.data());
      rec.io.in_dim[NN_DIM_W] = rec.io.in_dim[NN_DIM_H] = 2;
      rec.io.in_dim[NN_DIM_C] = c.c;
      rec.io.in_dim[NN_DIM_N] = 1;
      rec.io.in_line_stride = 2;
      rec.io.in_ch_stride = rec.io.in_batch_stride = 4;
      rec.io.out_line_stride = c.line;
      rec.io.out_ch_stride = c.ch;
      rec.io.out_batch_stride = c.batch;
      rec.io.in_fmt = ptest::fmt_of(tin);
      rec.io.out_fmt = ptest::fmt_of(I8);
      rec.io.in_sf.mult = rec.io.out_sf.mult = 1;
      rec.mode = POOL_MODE_AVG;
      rec.avg_exclude_pad = 1;
      rec.kernel_w = rec.kernel_h = rec.stride_w = rec.stride_h = 1;
      rec.round_mode = 1;
      lt::Guarded<uint8_t> out(c.cells.size());
      rec.io.out_addr = out.addr();
      const std::string what = std::string(c.what) + (tin == I8 ? ", served whole" : ", kernel");
      EXPECT_EQ(lurnn_pool_process(&rec), NN_OK) << what;
      EXPECT_TRUE(out.intact()) << what;
      for (size_t i = 0; i < c.cells.size(); ++i)
        EXPECT_EQ(int(out[i]), c.cells[i] < 0 ? int(lt::kPoison) : c.cells[i]) << what << ", byte " << i;
    }
}

#if defined(__ARM_NEON)
TEST(PoolDivide, MagicDivisionMatchesTruncatingDivision) {
  lt::Rng rng(77);
  const int32_t divisors[] = {2, 3, 4, 5, 6, 7, 9, 12, 25, 49, 81, 255, 641, 65025, 16777215, 1 << 30, 2147483647};
  for (const int32_t d : divisors) {
    std::vector<int32_t> n = {INT32_MIN, INT32_MIN + 1, -d - 1, -d, -d + 1, -1, 0, 1, d - 1, d, d + 1, INT32_MAX};
    for (int i = 0; i < 200; ++i) n.push_back(int32_t(rng.next()));
    const lurnn::pool::DivLanes dv = lurnn::pool::div_lanes(lurnn::pool::make_divisor(d));
    for (const int32_t x : n) {
      const int32x4_t q = lurnn::pool::divide_lanes(vdupq_n_s32(x), dv);
      EXPECT_EQ(vgetq_lane_s32(q, 0), x / d) << x << " / " << d;
    }
  }
}
#endif

}  // namespace
