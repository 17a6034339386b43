// Pooling on network shapes: max 3x3 stride 2 on int8 112x112x64 (a stem
// pooling), average 2x2 stride 2 on uint8 56x56x128, global average on int8
// 7x7x1024, and int16 max 3x3 stride 2 and in-image average 3x3 stride 1;
// each through the entry, through the scalar path of the same computation,
// and beside memcpy of the input bytes. Elements are output cells.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "lurnn.h"
#include "pool/pool.h"

namespace {

using Scalar = void (*)(const _NN_POOL_PARM *, int8_t, lurnn::Form);

struct Shape {
  const char *name;
  int in_type, out_type;  // NN_ELEM_TYPE codes
  uint32_t mode, exclude_pad;
  int w, h, c;
  int k, stride, pad;
  Scalar scalar;
};

_NN_FMT fmt(int type) {
  const int bits = type >= NN_ELEM_INT16 ? 16 : 8, sign = type == NN_ELEM_INT8 || type == NN_ELEM_INT16;
  return _NN_FMT{int8_t(bits - sign - 2), 2, int8_t(sign), 0};
}

int out_size(int n, int k, int stride, int pad) { return (n + 2 * pad - k) / stride + 1; }

struct Tensors {
  _NN_POOL_PARM rec{};
  std::vector<uint8_t> in, out;
};

std::shared_ptr<Tensors> make(const Shape &s) {
  auto t = std::make_shared<Tensors>();
  const int ei = s.in_type >= NN_ELEM_INT16 ? 2 : 1, eo = s.out_type >= NN_ELEM_INT16 ? 2 : 1;
  const bool global = s.mode >= POOL_MODE_GLOBAL_MAX;
  const int ow = global ? 1 : out_size(s.w, s.k, s.stride, s.pad), oh = global ? 1 : out_size(s.h, s.k, s.stride, s.pad);
  t->in.resize(size_t(s.w) * s.h * s.c * ei);
  t->out.resize(size_t(ow) * oh * s.c * eo);
  for (size_t i = 0; i < t->in.size(); ++i) t->in[i] = uint8_t(i * 2654435761u >> 13);
  _NN_POOL_PARM &r = t->rec;
  r.io.in_addr = reinterpret_cast<uint64_t>(t->in.data());
  r.io.out_addr = reinterpret_cast<uint64_t>(t->out.data());
  r.io.in_dim[NN_DIM_W] = uint16_t(s.w);
  r.io.in_dim[NN_DIM_H] = uint16_t(s.h);
  r.io.in_dim[NN_DIM_C] = uint16_t(s.c);
  r.io.in_dim[NN_DIM_N] = 1;
  r.io.in_line_stride = uint32_t(s.w * ei);
  r.io.in_ch_stride = uint32_t(s.w * s.h * ei);
  r.io.in_batch_stride = uint32_t(s.w * s.h * s.c * ei);
  r.io.out_line_stride = uint32_t(ow * eo);
  r.io.out_ch_stride = uint32_t(ow * oh * eo);
  r.io.out_batch_stride = uint32_t(ow * oh * s.c * eo);
  r.io.in_fmt = fmt(s.in_type);
  r.io.out_fmt = fmt(s.out_type);
  // A requantisation that is not the identity: x * 23 * 11 / 2^8.
  r.io.in_sf.mult = 23;
  r.io.out_sf.mult = 11;
  r.io.out_sf.shift = int8_t(8 - 8 * (ei - eo));
  r.mode = s.mode;
  r.avg_exclude_pad = s.exclude_pad;
  r.kernel_w = r.kernel_h = uint8_t(s.k);
  r.stride_w = r.stride_h = uint8_t(s.stride);
  r.pad_top = r.pad_bottom = r.pad_left = r.pad_right = uint8_t(s.pad);
  r.round_mode = 1;
  return t;
}

std::function<void()> entry(const Shape &s) {
  auto t = make(s);
  return [t] {
    lurnn_pool_process(&t->rec);
    lurnn_bench::keep(t->out.data());
  };
}

std::function<void()> scalar(const Shape &s) {
  auto t = make(s);
  const Scalar f = s.scalar;
  const int ei = s.in_type >= NN_ELEM_INT16 ? 2 : 1, eo = s.out_type >= NN_ELEM_INT16 ? 2 : 1;
  const int8_t shift = lurnn::pool_total_shift(&t->rec, int8_t(8 * (ei - eo)));
  return [t, f, shift] {
    f(&t->rec, shift, lurnn::Form::Shr);
    lurnn_bench::keep(t->out.data());
  };
}

const Shape kShapes[] = {
    {"pool/max3x3s2/int8/112x112x64", NN_ELEM_INT8, NN_ELEM_INT8, POOL_MODE_MAX, 0, 112, 112, 64, 3, 2, 1,
     lurnn::pool_window_max<int8_t, int8_t, false>},
    {"pool/avg2x2s2/uint8/56x56x128", NN_ELEM_UINT8, NN_ELEM_UINT8, POOL_MODE_AVG, 0, 56, 56, 128, 2, 2, 0,
     lurnn::pool_window_avg<uint8_t, uint8_t, false>},
    {"pool/globalavg/int8/7x7x1024", NN_ELEM_INT8, NN_ELEM_INT8, POOL_MODE_GLOBAL_AVG, 0, 7, 7, 1024, 1, 1, 0,
     lurnn::pool_global_avg<int8_t, int8_t, false>},
    {"pool/max3x3s2/int16/56x56x64", NN_ELEM_INT16, NN_ELEM_INT16, POOL_MODE_MAX, 0, 56, 56, 64, 3, 2, 1,
     lurnn::pool_window_max<int16_t, int16_t, false>},
    {"pool/avginimage3x3s1/int16/28x28x96", NN_ELEM_INT16, NN_ELEM_INT16, POOL_MODE_AVG, 1, 28, 28, 96, 3, 1, 1,
     lurnn::pool_window_avg_inimage<int16_t, int16_t, false>},
};

const bool registered = [] {
  for (const Shape &s : kShapes) {
    const int ei = s.in_type >= NN_ELEM_INT16 ? 2 : 1;
    const bool global = s.mode >= POOL_MODE_GLOBAL_MAX;
    const double items = global ? double(s.c)
                                : double(out_size(s.w, s.k, s.stride, s.pad)) * out_size(s.h, s.k, s.stride, s.pad) * s.c;
    const size_t bytes = size_t(s.w) * s.h * s.c * ei;
    const std::string name = s.name;
    lurnn_bench::registry().push_back({name, items, double(bytes), [s] { return entry(s); }});
    lurnn_bench::registry().push_back({name + "/scalar", items, double(bytes), [s] { return scalar(s); }});
    lurnn_bench::registry().push_back({name + "/memcpy", items, double(bytes), [bytes] { return lurnn_bench::memcpy_run(bytes); }});
  }
  return true;
}();

}  // namespace
