// Scatter and NonZero on realistic shapes, each beside memcpy of the bytes
// its output holds: ScatterND of 256 rows of 512 int8 into a 32000-row table
// (typed path; the float path on a 4000-row table), ScatterElements on a
// 64x64x32 int16 tensor along H with int32 indices, and NonZero on a
// 1x16x64x64 int8 tensor a quarter non-zero. The family has no vector
// kernels of its own (copies and converters do the bulk work), so there is
// no scalar variant to compare.
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "lurnn.h"

namespace {

_NN_FMT fmt(int frac, int integer, int sign) { return _NN_FMT{int8_t(frac), int8_t(integer), int8_t(sign), 0}; }

// Rows of a table: N rows of `row` elements (C), K of them replaced.
std::function<void()> scatternd_rows(uint32_t rows, uint32_t row, uint32_t count, bool mixed) {
  struct State {
    std::vector<int8_t> data, out, upd;
    std::vector<int32_t> ind;
    std::vector<float> work;
    _NN_SCATTERND_PARM p;
  };
  auto s = std::make_shared<State>();
  s->data.assign(size_t(rows) * row, 3);
  s->out.assign(size_t(rows) * row, 0);
  s->upd.assign(size_t(count) * row, 5);
  for (uint32_t i = 0; i < count; ++i) s->ind.push_back(int32_t((i * 7919u) % rows));
  if (mixed) s->work.assign(size_t(rows) * row * 2 + size_t(count) * row, 0.0f);
  _NN_SCATTERND_PARM &p = s->p;
  std::memset(&p, 0, sizeof p);
  p.data_addr = reinterpret_cast<uint64_t>(s->data.data());
  p.out_addr = reinterpret_cast<uint64_t>(s->out.data());
  p.ind_addr = reinterpret_cast<uint64_t>(s->ind.data());
  p.upd_addr = reinterpret_cast<uint64_t>(s->upd.data());
  p.work_addr = reinterpret_cast<uint64_t>(s->work.data());
  const uint16_t dims[4] = {1, 1, uint16_t(row), uint16_t(rows)};
  std::memcpy(p.data_dim, dims, sizeof dims);
  std::memcpy(p.out_dim, dims, sizeof dims);
  p.index_depth = 1;
  p.index_count = count;
  const uint32_t upd_dims[4] = {1, 1, row, count};
  std::memcpy(p.upd_dim, upd_dims, sizeof upd_dims);
  p.data_fmt = p.out_fmt = fmt(4, 3, 1);
  p.upd_fmt = mixed ? fmt(4, 4, 0) : fmt(4, 3, 1);
  p.ind_fmt = fmt(0, 31, 1);
  p.in_sf.mult = p.out_sf.mult = 1;
  return [s] {
    lurnn_scatternd_process(&s->p);
    lurnn_bench::keep(s->out.data());
  };
}

// Every element of an N x C x H tensor scattered along H to the mirrored row.
std::function<void()> scatterelements_int16(uint32_t n, uint32_t c, uint32_t h) {
  struct State {
    std::vector<int16_t> data, out, upd;
    std::vector<int32_t> ind;
    _NN_SCATTERELEMENT_PARM p;
  };
  auto s = std::make_shared<State>();
  const size_t total = size_t(n) * c * h;
  s->data.assign(total, 1);
  s->out.assign(total, 0);
  s->upd.assign(total, 2);
  for (size_t i = 0; i < total; ++i) s->ind.push_back(int32_t(h - 1 - i % h));
  _NN_SCATTERELEMENT_PARM &p = s->p;
  std::memset(&p, 0, sizeof p);
  p.data_addr = reinterpret_cast<uint64_t>(s->data.data());
  p.out_addr = reinterpret_cast<uint64_t>(s->out.data());
  p.ind_addr = reinterpret_cast<uint64_t>(s->ind.data());
  p.upd_addr = reinterpret_cast<uint64_t>(s->upd.data());
  const uint16_t dims[4] = {1, uint16_t(h), uint16_t(c), uint16_t(n)};
  std::memcpy(p.data_dim, dims, sizeof dims);
  std::memcpy(p.ind_dim, dims, sizeof dims);
  p.ind_line_stride = 4;
  p.ind_ch_stride = 4 * h;
  p.ind_batch_stride = 4 * h * c;
  p.upd_line_stride = p.out_line_stride = 2;
  p.upd_ch_stride = p.out_ch_stride = 2 * h;
  p.upd_batch_stride = p.out_batch_stride = 2 * h * c;
  p.data_fmt = p.upd_fmt = p.out_fmt = fmt(8, 7, 1);
  p.ind_fmt = fmt(0, 31, 1);
  p.axis = 2;
  return [s] {
    lurnn_scatterelement_process(&s->p);
    lurnn_bench::keep(s->out.data());
  };
}

// A quarter of the elements non-zero, int16 coordinates in rows of P.
std::function<void()> nonzero_int8(uint32_t c, uint32_t h, uint32_t w) {
  struct State {
    std::vector<int8_t> in;
    std::vector<int16_t> out;
    _NN_NONZERO_PARM p;
  };
  auto s = std::make_shared<State>();
  const uint32_t total = c * h * w;
  uint32_t x = 12345;
  for (uint32_t i = 0; i < total; ++i) {
    x = x * 1103515245u + 12345u;
    s->in.push_back((x >> 16) % 4 == 0 ? int8_t(1 + (x >> 8) % 100) : 0);
  }
  s->out.assign(size_t(total) * 4, 0);
  _NN_NONZERO_PARM &p = s->p;
  std::memset(&p, 0, sizeof p);
  p.in_addr = reinterpret_cast<uint64_t>(s->in.data());
  p.out_addr = reinterpret_cast<uint64_t>(s->out.data());
  const uint16_t dims[4] = {uint16_t(w), uint16_t(h), uint16_t(c), 1};
  std::memcpy(p.in_dim, dims, sizeof dims);
  p.in_line_stride = w;
  p.in_ch_stride = w * h;
  p.in_batch_stride = total;
  p.out_col_stride = 2;
  p.out_row_stride = 2 * total;
  p.in_fmt = fmt(7, 0, 1);
  p.out_fmt = fmt(0, 15, 1);
  p.in_dim_num = 4;
  return [s] {
    lurnn_nonzero_process(&s->p);
    lurnn_bench::keep(s->out.data());
  };
}

const size_t kTable = size_t(32000) * 512, kSmallTable = size_t(4000) * 512;
const size_t kElements = size_t(64) * 64 * 32, kPlanes = size_t(16) * 64 * 64;

LURNN_BENCH_CASE("scatternd/int8/32000x512/256rows", double(kTable), double(kTable),
                 [] { return scatternd_rows(32000, 512, 256, false); });
LURNN_BENCH_CASE("scatternd/int8/32000x512/256rows/memcpy", double(kTable), double(kTable),
                 [] { return lurnn_bench::memcpy_run(kTable); });
LURNN_BENCH_CASE("scatternd/float/int8+uint8/4000x512/256rows", double(kSmallTable), double(kSmallTable),
                 [] { return scatternd_rows(4000, 512, 256, true); });
LURNN_BENCH_CASE("scatternd/float/int8+uint8/4000x512/256rows/memcpy", double(kSmallTable), double(kSmallTable),
                 [] { return lurnn_bench::memcpy_run(kSmallTable); });
LURNN_BENCH_CASE("scatterelements/int16/64x64x32/axis2", double(kElements), double(kElements * 2),
                 [] { return scatterelements_int16(64, 64, 32); });
LURNN_BENCH_CASE("scatterelements/int16/64x64x32/axis2/memcpy", double(kElements), double(kElements * 2),
                 [] { return lurnn_bench::memcpy_run(kElements * 2); });
LURNN_BENCH_CASE("nonzero/int8/1x16x64x64/quarter", double(kPlanes), double(kPlanes),
                 [] { return nonzero_int8(16, 64, 64); });
LURNN_BENCH_CASE("nonzero/int8/1x16x64x64/quarter/memcpy", double(kPlanes), double(kPlanes),
                 [] { return lurnn_bench::memcpy_run(kPlanes); });

}  // namespace
