// The entry: type, layout, mode and padding checks with their messages and
// codes, what each rejection leaves (output, table, slot 1), the refusals of
// geometries and formats that would leave the tensors or the defined
// arithmetic, and the table slot across calls.
#include <gtest/gtest.h>

#include <functional>

#include "harness.h"

namespace {

using namespace gst;

const char kRed[] = "\033[1;31mERR:";
const char kEnd[] = "\r\n\033[0m";

std::string framed(const std::string &label, const std::string &text) {
  return std::string(kRed) + label + "() " + text + kEnd;
}

Spec small_spec() {
  Spec s;
  s.shape = {4, 3, 2, 2, 5, 2, 2};
  s.t_in = I16, s.t_out = U8, s.t_grid = I16, s.f = 8, s.in_frac = 2, s.out_frac = 2;
  return s;
}

// What a call is expected to leave besides its return code and message.
enum class Leaves {
  kNothing,    // output, table area and slot 1 as before
  kTableOnly,  // the table written and published, the output untouched
};

struct Reject {
  const char *what;
  std::function<void(_NN_GRIDSAMPLE_PARM &)> change;
  int rc;
  std::string message;
  Leaves leaves;
};

void expect_rejected(const Reject &r) {
  Call call(small_spec());
  lt::Rng rng(5);
  call.random_input(rng);
  special_grid(call, rng);
  r.change(call.rec);
  const std::vector<int32_t> table = r.leaves == Leaves::kTableOnly ? gsref::table(call.rec) : std::vector<int32_t>{};
  gs_tmp_addr[0] = 0x0123456789ABCDEFull;
  gs_tmp_addr[1] = 0xFEEDull;
  int rc = 0;
  const std::string printed = lt::capture_stdout([&] { rc = lurnn_gridsample_process(&call.rec); });
  EXPECT_EQ(rc, r.rc) << r.what;
  EXPECT_EQ(printed, r.message) << r.what;
  EXPECT_TRUE(call.out.all_untouched() && call.out.intact()) << r.what << ": output written";
  EXPECT_EQ(gs_tmp_addr[0], 0x0123456789ABCDEFull) << r.what << ": slot 0 touched";
  if (r.leaves == Leaves::kNothing) {
    EXPECT_EQ(gs_tmp_addr[1], 0xFEEDull) << r.what << ": slot 1 changed";
    EXPECT_TRUE(call.work.all_untouched() && call.work.intact()) << r.what << ": scratch written";
  } else {
    EXPECT_EQ(gs_tmp_addr[1], call.rec.work_addr) << r.what;
    for (size_t k = 0; k < table.size(); ++k) ASSERT_EQ(call.work[k], table[k]) << r.what << " entry " << k;
    EXPECT_TRUE(call.work.intact()) << r.what;
  }
}

void set_dims(uint16_t *d, uint16_t a, uint16_t b, uint16_t c, uint16_t e) { d[0] = a, d[1] = b, d[2] = c, d[3] = e; }

TEST(GridSampleEntry, TypeLayoutModeAndPaddingChecks) {
  const Reject cases[] = {
      {"32-bit input", [](auto &p) { p.in_fmt = lt::fmt(31, 0, 1), p.out_fmt = lt::fmt(0, 32, 0); }, -1,
       framed("lurnn_gridsample_process", "unsupported input type 4"), Leaves::kNothing},
      {"12-bit input", [](auto &p) { p.in_fmt = lt::fmt(4, 7, 1); }, -1,
       framed("lurnn_gridsample_process", "unsupported input type -1"), Leaves::kNothing},
      {"32-bit output", [](auto &p) { p.in_fmt = lt::fmt(7, 0, 1), p.out_fmt = lt::fmt(16, 16, 0); }, -1,
       framed("lurnn_gridsample_out_type", "unsupported output type 4"), Leaves::kNothing},
      {"12-bit output", [](auto &p) { p.out_fmt = lt::fmt(0, 12, 0); }, -1,
       framed("lurnn_gridsample_out_type", "unsupported output type -1"), Leaves::kNothing},
      {"no layout",
       [](auto &p) {
         set_dims(p.in_dim, 5, 6, 7, 8), set_dims(p.out_dim, 9, 10, 11, 12), set_dims(p.grid_dim, 13, 14, 15, 16);
       },
       -1,
       framed("lurnn_gridsample_order", "unsupported order: input 8x7x6x5, output 12x11x10x9, grid 16x15x14x13"),
       Leaves::kNothing},
      {"grid d0 3", [](auto &p) { p.grid_dim[0] = 3; }, -1,
       framed("lurnn_gridsample_order", "unsupported order: input 2x2x3x4, output 2x2x2x5, grid 2x2x5x3"),
       Leaves::kNothing},
      {"channels differ", [](auto &p) { p.in_dim[2] = 3; }, -1,
       framed("lurnn_gridsample_order", "unsupported order: input 2x3x3x4, output 2x2x2x5, grid 2x2x5x2"),
       Leaves::kNothing},
      {"mode 2", [](auto &p) { p.mode = 2; }, -1, framed("lurnn_gridsample_order", "unsupported mode: 2"),
       Leaves::kTableOnly},
      {"mode -1", [](auto &p) { p.mode = 0xFFFFFFFF; }, -1, framed("lurnn_gridsample_order", "unsupported mode: -1"),
       Leaves::kTableOnly},
      {"mode and padding", [](auto &p) { p.mode = 3, p.padding_mode = 9; }, -1,
       framed("lurnn_gridsample_order", "unsupported mode: 3"), Leaves::kTableOnly},
      {"padding 2", [](auto &p) { p.padding_mode = 2; }, -1, "", Leaves::kTableOnly},
  };
  for (const Reject &r : cases) expect_rejected(r);
}

// Refusals without a message: formats the sampling cannot serve (-1) and
// geometries that would read or write outside the tensors (-36). Those
// before the table leave slot 1 alone; those after it leave the table.
TEST(GridSampleEntry, RefusesUnsoundCalls) {
  const Reject cases[] = {
      {"32-bit grid", [](auto &p) { p.grid_fmt = lt::fmt(16, 15, 1); }, -1, "", Leaves::kNothing},
      {"12-bit grid", [](auto &p) { p.grid_fmt = lt::fmt(8, 4, 0); }, -1, "", Leaves::kNothing},
      {"table of 2^34 bytes",
       [](auto &p) { set_dims(p.out_dim, 32768, 32768, 2, 2), set_dims(p.grid_dim, 2, 32768, 32768, 2), p.in_dim[3] = 2; },
       -36, "", Leaves::kNothing},
      {"table of exactly 2^32 bytes",
       [](auto &p) { set_dims(p.out_dim, 32768, 16384, 2, 1), set_dims(p.grid_dim, 2, 32768, 16384, 1), p.in_dim[3] = 1; },
       -36, "", Leaves::kNothing},
      {"plane above 2^31", [](auto &p) { p.in_dim[0] = 46341, p.in_dim[1] = 46341; }, -36, "", Leaves::kNothing},
      {"input batches alias",
       [](auto &p) { p.in_dim[3] = p.out_dim[3] = p.grid_dim[3] = 3, p.in_batch_stride = 0x80000000u; }, -36, "",
       Leaves::kNothing},
      {"output batches alias",
       [](auto &p) { p.in_dim[3] = p.out_dim[3] = p.grid_dim[3] = 3, p.out_batch_stride = 0x80000000u; }, -36, "",
       Leaves::kNothing},
      {"input planes alias", [](auto &p) { p.in_dim[2] = p.out_dim[2] = 3, p.in_ch_stride = 0x80000000u; }, -36, "",
       Leaves::kNothing},
      {"output planes alias", [](auto &p) { p.in_dim[2] = p.out_dim[2] = 5, p.out_ch_stride = 0x40000000u; }, -36, "",
       Leaves::kNothing},
      {"bilinear zeros f 17", [](auto &p) { p.grid_fmt = lt::fmt(17, -2, 1); }, -1, "", Leaves::kTableOnly},
      {"bilinear zeros f -1", [](auto &p) { p.grid_fmt = lt::fmt(-1, 16, 1); }, -1, "", Leaves::kTableOnly},
      {"bilinear border f 32", [](auto &p) { p.padding_mode = 1, p.grid_fmt = lt::fmt(32, -17, 1); }, -1, "",
       Leaves::kTableOnly},
      {"bilinear border f -3", [](auto &p) { p.padding_mode = 1, p.grid_fmt = lt::fmt(-3, 18, 1); }, -1, "",
       Leaves::kTableOnly},
      {"final shift 32", [](auto &p) { p.in_fmt = lt::fmt(30, -15, 1), p.out_fmt = lt::fmt(6, 2, 0); }, -1, "",
       Leaves::kTableOnly},
      {"final shift -32", [](auto &p) { p.in_fmt = lt::fmt(-20, 35, 1), p.out_fmt = lt::fmt(20, -12, 0); }, -1, "",
       Leaves::kTableOnly},
      {"border on width 0", [](auto &p) { p.padding_mode = 1, p.in_dim[0] = 0; }, -36, "", Leaves::kTableOnly},
      {"border on height 0", [](auto &p) { p.mode = 1, p.padding_mode = 1, p.in_dim[1] = 0; }, -36, "",
       Leaves::kTableOnly},
  };
  for (const Reject &r : cases) expect_rejected(r);
}

// The edges of those refusals still sample.
TEST(GridSampleEntry, ServesTheEdgesOfTheRefusals) {
  struct {
    const char *what;
    uint32_t mode, pad;
    int f, in_frac, out_frac;
  } cases[] = {
      {"bilinear zeros f 16", 0, 0, 16, 0, 0},   {"bilinear zeros f 0", 0, 0, 0, 0, 0},
      {"bilinear border f 31", 0, 1, 31, 0, 31}, {"shift 31", 0, 0, 12, 19, 0},
      {"shift -31", 0, 1, 1, 0, 32},             {"nearest f 20", 1, 0, 20, 0, 0},
      {"nearest f -2", 1, 1, -2, 0, 0},          {"nearest f 40", 1, 0, 40, 0, 0},
  };
  for (const auto &c : cases) {
    Spec s = small_spec();
    s.t_grid = U16, s.mode = c.mode, s.pad = c.pad, s.f = c.f, s.in_frac = c.in_frac, s.out_frac = c.out_frac;
    Call call(s);
    lt::Rng rng(8);
    call.random_input(rng);
    for (size_t k = 0; k < 2 * call.points() * s.shape.n; ++k) call.set_grid(k, rng.range(0, 65535));
    EXPECT_EQ(call.run(), 0) << c.what;
    EXPECT_TRUE(call.as_modelled()) << c.what;
  }
}

// The type checks read a format as lurnn_get_fmt_type does: 8 or 16 bits
// wide, any non-zero sign byte signed. A sign byte of 2 or -1 (with the
// integer bits making up the width) samples as the signed types do.
TEST(GridSampleEntry, AnyNonZeroSignByteIsSigned) {
  for (int8_t sign : {int8_t(2), int8_t(-1)}) {
    const Spec s = small_spec();  // int16 input, int16 grid
    Call plain(s), odd_sign(s);
    lt::Rng rng(13), same(13);
    plain.random_input(rng);
    odd_sign.random_input(same);
    for (Call *c : {&plain, &odd_sign})
      for (size_t k = 0; k < 2 * c->points() * s.shape.n; ++k) c->set_grid(k, int64_t(k * 37 % 600) - 300);
    for (_NN_FMT *f : {&odd_sign.rec.in_fmt, &odd_sign.rec.grid_fmt}) {
      f->int_bits = int8_t(f->int_bits + 1 - sign);
      f->sign_bits = sign;
    }
    ASSERT_EQ(plain.run(), 0);
    ASSERT_EQ(odd_sign.run(), 0) << "sign byte " << int(sign);
    EXPECT_TRUE(same_bytes(odd_sign.out.bytes(), plain.out.bytes(), plain.out.byte_size())) << "sign byte " << int(sign);
  }
}

// A record that fits both layouts takes the HWNC path: mode, padding and the
// table play no part, and neither the slot nor the scratch is touched.
TEST(GridSampleEntry, HwncTestComesFirst) {
  Spec s;
  s.shape = {3, 2, 3, 2, 4, 2, 0};  // input (3, 2, 3, 2), output (4, 2, 3, 2), grid (2, 4, 2, 2)
  s.t_in = U8, s.t_out = U8, s.t_grid = U8, s.f = 4;
  Call call(s);
  call.rec.mode = 5, call.rec.padding_mode = 7, call.rec.slice_num = 1, call.rec.slice_idx = 0;
  for (size_t k = 0; k < call.grid.size(); ++k) call.grid[k] = uint8_t(k % 17);
  lt::Rng rng(12);
  for (size_t k = 0; k < call.in.size(); ++k) call.in[k] = uint8_t(rng.next());
  gs_tmp_addr[1] = 0xABCull;
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(gs_tmp_addr[1], 0xABCull);
  EXPECT_TRUE(call.work.all_untouched() && call.work.intact());
  std::vector<uint8_t> e(call.out.byte_size(), lt::kPoison);
  gsref::hwnc(call.rec, reinterpret_cast<uint64_t>(e.data()));
  EXPECT_TRUE(same_bytes(call.out.data(), e.data(), e.size()));
}

// N = 0: a table of no entries (its address still published), nothing else.
TEST(GridSampleEntry, NoBatches) {
  Spec s = small_spec();
  s.shape.n = 0;
  Call call(s);
  lt::Guarded<int32_t> scratch(4);
  call.rec.work_addr = scratch.addr();
  gs_tmp_addr[1] = 0;
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(gs_tmp_addr[1], scratch.addr());
  EXPECT_TRUE(scratch.all_untouched() && scratch.intact());
}

// Each call builds its own table in its own scratch area and samples from
// it, whatever the previous call left in slot 1; the record is not changed.
TEST(GridSampleEntry, ConsecutiveCallsUseTheirOwnTables) {
  Spec a = small_spec(), b = small_spec();
  b.shape = {6, 6, 1, 3, 7, 3, 4};
  b.t_in = U8, b.t_out = I16, b.t_grid = I8, b.f = 5, b.align = 1, b.mode = 1, b.pad = 1;
  Call first(a), second(b);
  lt::Rng rng(21);
  for (Call *c : {&first, &second}) {
    c->random_input(rng);
    special_grid(*c, rng);
  }
  uint8_t before[sizeof(_NN_GRIDSAMPLE_PARM)];
  std::memcpy(before, &second.rec, sizeof before);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(first.run(), 0);
    EXPECT_EQ(gs_tmp_addr[1], first.rec.work_addr);
    ASSERT_EQ(second.run(), 0);
    EXPECT_EQ(gs_tmp_addr[1], second.rec.work_addr);
    EXPECT_TRUE(first.as_modelled());
    EXPECT_TRUE(second.as_modelled());
  }
  EXPECT_EQ(std::memcmp(before, &second.rec, sizeof before), 0);
}

}  // namespace
