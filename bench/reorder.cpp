// Reordering and selection: Permute NCHW to NHWC of a 1 x 64 x 56 x 56 int8
// feature map (copied, and re-formatted into int16), TopK k = 5 over 64 rows
// of 1000 int16 scores, CumSum over 4096 int8 (one row along W, and 64 x 64
// along H); each beside the scalar kernel where there is one and memcpy of
// the input bytes.
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "reorder/cumsum.h"
#include "reorder/permute.h"
#include "reorder/topk.h"

namespace {

struct Permute {
  std::vector<uint8_t> in, out;
  _NN_PERMUTE_PARM p{};
  Permute(uint16_t c, uint16_t h, uint16_t w, int e_out) : in(size_t(c) * h * w), out(in.size() * e_out) {
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7919 % 251);
    _NN_IO_PARM &io = p.io;
    io.in_addr = reinterpret_cast<uint64_t>(in.data());
    io.out_addr = reinterpret_cast<uint64_t>(out.data());
    io.in_dim[NN_DIM_W] = w;
    io.in_dim[NN_DIM_H] = h;
    io.in_dim[NN_DIM_C] = c;
    io.in_dim[NN_DIM_N] = 1;
    io.in_line_stride = w;
    io.in_ch_stride = uint32_t(w) * h;
    io.in_batch_stride = uint32_t(in.size());
    // Output (N, H, W, C): rows of C, one per (h, w).
    io.out_line_stride = uint32_t(c) * e_out;
    io.out_ch_stride = uint32_t(w) * c * e_out;
    io.out_batch_stride = uint32_t(out.size());
    io.in_fmt = {4, 3, 1, 0};
    io.out_fmt = e_out == 1 ? _NN_FMT{4, 3, 1, 0} : _NN_FMT{8, 7, 1, 0};
    const int8_t order[4] = {0, 2, 3, 1};
    for (int k = 0; k < 4; ++k) p.order[k] = order[k];
  }
};

std::function<void()> permute(int e_out, bool scalar) {
  auto s = std::make_shared<Permute>(64, 56, 56, e_out);
  if (scalar) {
    auto kernel = e_out == 1 ? lurnn::permute_elements<uint8_t, uint8_t, false>
                             : lurnn::permute_elements<uint8_t, uint16_t, false>;
    return [s, kernel] { kernel(&s->p); lurnn_bench::keep(s->out.data()); };
  }
  return [s] { lurnn_permute_process(&s->p); lurnn_bench::keep(s->out.data()); };
}

struct TopK {
  std::vector<int16_t> in, values;
  std::vector<uint16_t> indices;
  std::vector<uint32_t> work;
  _NN_TOPK_PARM p{};
  TopK(uint16_t rows, uint16_t len, uint32_t k)
      : in(size_t(rows) * len), values(size_t(rows) * k), indices(values.size()), work(len) {
    uint32_t x = 2463534242u;  // xorshift scores: no order for the selection to exploit
    for (int16_t &v : in) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      v = int16_t(x >> 16);
    }
    p.in_addr = reinterpret_cast<uint64_t>(in.data());
    p.out_addr = reinterpret_cast<uint64_t>(values.data());
    p.idx_addr = reinterpret_cast<uint64_t>(indices.data());
    p.work_addr = reinterpret_cast<uint64_t>(work.data());
    p.out_line_stride = p.idx_line_stride = 2 * k;
    p.out_ch_stride = p.out_batch_stride = p.idx_ch_stride = p.idx_batch_stride = 2 * k * rows;
    p.in_fmt = {10, 5, 1, 0};
    p.in_dim[NN_DIM_W] = len;
    p.in_dim[NN_DIM_H] = rows;
    p.in_dim[NN_DIM_C] = p.in_dim[NN_DIM_N] = 1;
    p.axis = 3;
    p.largest = 1;
    p.sorted = 1;
    p.k = k;
  }
};

struct CumSum {
  std::vector<int8_t> in, out;
  std::vector<float> work;
  _NN_CUMSUM_PARM p{};
  CumSum(uint16_t h, uint16_t w, int32_t axis) : in(size_t(h) * w), out(in.size()), work(2 * in.size()) {
    for (size_t i = 0; i < in.size(); ++i) in[i] = int8_t(i * 7919 % 251 - 125);
    p.in_addr = reinterpret_cast<uint64_t>(in.data());
    p.out_addr = reinterpret_cast<uint64_t>(out.data());
    p.work_addr = reinterpret_cast<uint64_t>(work.data());
    p.in_dim[NN_DIM_W] = w;
    p.in_dim[NN_DIM_H] = h;
    p.in_dim[NN_DIM_C] = p.in_dim[NN_DIM_N] = 1;
    p.in_fmt = {4, 3, 1, 0};
    p.out_fmt = {0, 7, 1, 0};
    p.in_sf = p.out_sf = {1, 0, {}};
    p.axis = axis;
  }
};

std::function<void()> cumsum(uint16_t h, uint16_t w, int32_t axis, bool scalar) {
  auto s = std::make_shared<CumSum>(h, w, axis);
  if (scalar) return [s] { lurnn::cumsum<false>(&s->p); lurnn_bench::keep(s->out.data()); };
  return [s] { lurnn_cumsum_process(&s->p); lurnn_bench::keep(s->out.data()); };
}

const bool registered = [] {
  auto &r = lurnn_bench::registry();
  const double fmap = 64.0 * 56 * 56;
  r.push_back({"permute/nchw-nhwc/int8", fmap, fmap, [] { return permute(1, false); }});
  r.push_back({"permute/nchw-nhwc/int8/scalar", fmap, fmap, [] { return permute(1, true); }});
  r.push_back({"permute/nchw-nhwc/int8-int16", fmap, fmap * 3, [] { return permute(2, false); }});
  r.push_back({"permute/nchw-nhwc/int8-int16/scalar", fmap, fmap * 3, [] { return permute(2, true); }});
  r.push_back({"permute/nchw-nhwc/int8/memcpy", fmap, fmap,
               [fmap] { return lurnn_bench::memcpy_run(size_t(fmap)); }});

  const double scores = 64.0 * 1000;
  for (bool scalar : {false, true})
    r.push_back({std::string("topk/k5/rows1000x64/int16") + (scalar ? "/scalar" : ""), scores, scores * 2, [scalar] {
                   auto s = std::make_shared<TopK>(64, 1000, 5);
                   auto run = scalar ? lurnn::topk<false> : lurnn::topk<true>;
                   return std::function<void()>([s, run] { run(&s->p); lurnn_bench::keep(s->values.data()); });
                 }});
  r.push_back({"topk/k5/rows1000x64/int16/memcpy", scores, scores * 2,
               [scores] { return lurnn_bench::memcpy_run(size_t(scores) * 2); }});

  r.push_back({"cumsum/4096/int8/axis3", 4096, 4096, [] { return cumsum(1, 4096, -1, false); }});
  r.push_back({"cumsum/4096/int8/axis3/scalar", 4096, 4096, [] { return cumsum(1, 4096, -1, true); }});
  r.push_back({"cumsum/64x64/int8/axis2", 4096, 4096, [] { return cumsum(64, 64, 2, false); }});
  r.push_back({"cumsum/64x64/int8/axis2/scalar", 4096, 4096, [] { return cumsum(64, 64, 2, true); }});
  r.push_back({"cumsum/4096/int8/memcpy", 4096, 4096, [] { return lurnn_bench::memcpy_run(4096); }});
  return true;
}();

}  // namespace
