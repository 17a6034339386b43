// Float softmax on rows of 1000 int8 classes (axis 3) and on an int8
// tensor of C = 21, H = W = 19 along the channels (axis 1), beside the scalar
// kernels and memcpy of the input bytes.
#include <memory>
#include <vector>

#include "bench.h"
#include "layers/softmax.h"

namespace {

struct Softmax {
  std::vector<int8_t> in, out;
  std::vector<float> work;
  _NN_SOFTMAX_PARM p{};
  Softmax(uint16_t c, uint16_t h, uint16_t w, int8_t axis)
      : in(size_t(c) * h * w), out(in.size()), work(2 * in.size()) {
    for (size_t i = 0; i < in.size(); ++i) in[i] = int8_t(i * 7919 % 251 - 125);
    _NN_IO_PARM &io = p.io;
    io.in_addr = reinterpret_cast<uint64_t>(in.data());
    io.out_addr = reinterpret_cast<uint64_t>(out.data());
    io.work_addr = reinterpret_cast<uint64_t>(work.data());
    io.in_dim[NN_DIM_W] = w;
    io.in_dim[NN_DIM_H] = h;
    io.in_dim[NN_DIM_C] = c;
    io.in_dim[NN_DIM_N] = 1;
    io.in_line_stride = io.out_line_stride = w;
    io.in_ch_stride = io.out_ch_stride = uint32_t(w) * h;
    io.in_batch_stride = io.out_batch_stride = uint32_t(in.size());
    io.in_fmt = {4, 3, 1, 0};
    io.out_fmt = {7, 0, 1, 0};
    io.in_sf = {1, 0, {}};
    io.out_sf = {1, 0, {}};
    p.axis = axis;
  }
};

// The whole operator, or (scalar) the scalar float kernel alone on the
// operator's float buffers.
std::function<void()> make(uint16_t c, uint16_t h, uint16_t w, int8_t axis, bool scalar) {
  auto s = std::make_shared<Softmax>(c, h, w, axis);
  if (!scalar) return [s] { lurnn_softmax_process(&s->p); lurnn_bench::keep(s->out.data()); };
  lurnn_softmax_process(&s->p);
  return [s, c, h, w, axis] {
    float *fin = s->work.data(), *fout = fin + s->in.size();
    if (axis == 1)
      lurnn::softmax_axis1<false>(w, h, c, s->p.io.in_ch_stride, s->p.io.out_ch_stride, fin, fout, 1, 1);
    else
      lurnn::softmax_axis3<false>(fin, fout, &s->p, 1, 1);
    lurnn_bench::keep(fout);
  };
}

const bool registered = [] {
  auto &r = lurnn_bench::registry();
  const struct {
    const char *name;
    uint16_t c, h, w;
    int8_t axis;
  } shapes[] = {{"softmax/rows1000x64/axis3", 1, 64, 1000, 3}, {"softmax/c21h19w19/axis1", 21, 19, 19, 1}};
  for (const auto &s : shapes) {
    const double items = double(s.c) * s.h * s.w;
    r.push_back({s.name, items, items, [s] { return make(s.c, s.h, s.w, s.axis, false); }});
    r.push_back({std::string(s.name) + "/scalar-kernel", items, items * 4,
                 [s] { return make(s.c, s.h, s.w, s.axis, true); }});
    r.push_back({std::string(s.name) + "/memcpy", items, items,
                 [items] { return lurnn_bench::memcpy_run(size_t(items)); }});
  }
  return true;
}();

}  // namespace
