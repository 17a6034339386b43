#include "pool_tester.h"

#include <cstring>
#include <sstream>

#include "pool_reference.h"

namespace ptest {

_NN_FMT fmt_of(int type) {
  switch (type) {
    case pref::I8: return lt::fmt(7, 0, 1);
    case pref::U8: return lt::fmt(3, 5, 0);
    case pref::I16: return lt::fmt(12, 3, 1);
    default: return lt::fmt(0, 16, 0);
  }
}

std::string Tester::describe(const Shape &s, const Quant &q) {
  std::ostringstream o;
  o << "W" << s.w << " H" << s.h << " C" << s.c << " N" << s.n << " k" << s.kw << "x" << s.kh << " s"
    << s.sx << "x" << s.sy << " pad t" << s.pt << " b" << s.pb << " l" << s.pl << " r" << s.pr
    << (s.round == 0 ? " ceil" : " floor") << " gaps in " << s.in_gap[0] << "/" << s.in_gap[1] << "/"
    << s.in_gap[2] << " out " << s.out_gap[0] << "/" << s.out_gap[1] << "/" << s.out_gap[2]
    << (s.odd ? " odd addresses" : "") << " A" << q.a
    << " B" << q.b << " s'" << q.eff;
  return o.str();
}

Result Tester::run(const Shape &s, const Quant &q, uint64_t seed) const {
  lt::Rng rng(seed);
  const int ei = pref::elem_size(tin_), eo = pref::elem_size(tout_);
  _NN_POOL_PARM rec;
  // Fields pooling never reads hold noise.
  for (size_t i = 0; i < sizeof rec; ++i) reinterpret_cast<uint8_t *>(&rec)[i] = uint8_t(rng.next());
  _NN_IO_PARM &io = rec.io;
  io.in_dim[NN_DIM_W] = uint16_t(s.w);
  io.in_dim[NN_DIM_H] = uint16_t(s.h);
  io.in_dim[NN_DIM_C] = uint16_t(s.c);
  io.in_dim[NN_DIM_N] = uint16_t(s.n);
  io.in_fmt = fmt_of(tin_);
  io.out_fmt = fmt_of(tout_);
  rec.mode = mode_;
  rec.avg_exclude_pad = excl_;
  rec.kernel_w = uint8_t(s.kw);
  rec.kernel_h = uint8_t(s.kh);
  rec.stride_w = uint8_t(s.sx);
  rec.stride_h = uint8_t(s.sy);
  rec.pad_top = uint8_t(s.pt);
  rec.pad_bottom = uint8_t(s.pb);
  rec.pad_left = uint8_t(s.pl);
  rec.pad_right = uint8_t(s.pr);
  rec.round_mode = s.round;
  io.in_sf.mult = q.a;
  io.out_sf.mult = q.b;
  const int adj = 8 * (ei - eo);
  io.in_sf.shift = int8_t(q.in_shift);
  rec.extra_shift = uint8_t(q.extra);
  io.out_sf.shift = int8_t(q.eff - q.in_shift - q.extra - adj);

  // Input: W elements per row, then the gaps.
  io.in_line_stride = uint32_t(s.w * ei + s.in_gap[0]);
  io.in_ch_stride = uint32_t(s.h * io.in_line_stride + s.in_gap[1]);
  io.in_batch_stride = uint32_t(s.c * io.in_ch_stride + s.in_gap[2]);
  // Exactly the tensor's bytes, up to its last element: the sanitizer then
  // catches a read on either side. An odd tensor starts one byte into its
  // buffer.
  const size_t skew = s.odd ? 1 : 0;
  size_t extent = 1;
  if (s.n > 0 && s.c > 0 && s.h > 0 && s.w > 0)
    extent = size_t(s.n - 1) * io.in_batch_stride + size_t(s.c - 1) * io.in_ch_stride +
             size_t(s.h - 1) * io.in_line_stride + size_t(s.w) * ei;
  std::vector<uint8_t> in(skew + extent);
  for (auto &b : in) b = uint8_t(rng.next());
  // Every eighth element at a bound of its type.
  for (size_t i = skew; i + ei <= in.size(); i += ei) {
    const uint64_t r = rng.next() % 16;
    if (r > 1) continue;
    const int64_t v = r ? pref::type_max(tin_) : pref::type_min(tin_);
    std::memcpy(&in[i], &v, ei);  // little endian: the low bytes
  }
  const std::vector<uint8_t> in_copy = in;
  io.in_addr = reinterpret_cast<uint64_t>(in.data() + skew);

  // Output: room for the extra column and row of the ceil rule.
  const bool global = mode_ >= 2;
  const pref::AxisRef ca = pref::cols_of(rec), ra = pref::rows_of(rec);
  const int64_t cols = global ? 1 : std::max<int64_t>(ca.out() + 1, 1);
  const int64_t rows = global ? 1 : std::max<int64_t>(ra.out() + 1, 1);
  const bool sane = cols <= 4096 && rows <= 4096;
  io.out_line_stride = uint32_t((sane ? cols : 1) * eo + s.out_gap[0]);
  io.out_ch_stride = uint32_t((sane ? rows : 1) * io.out_line_stride + s.out_gap[1]);
  io.out_batch_stride = uint32_t(s.c * io.out_ch_stride + s.out_gap[2]);
  const size_t out_bytes = size_t(s.n) * io.out_batch_stride;
  lt::Guarded<uint8_t> out(skew + out_bytes), ref(out_bytes);
  io.out_addr = out.addr() + skew;

  Result res;
  res.printed = lt::capture_stdout([&] { res.code = lurnn_pool_process(&rec); });
  res.ref_code = pref::pool(rec, ref.bytes());
  res.input_kept = in == in_copy;
  if (!out.intact() || (skew && !out.untouched(0))) {
    res.same = false;
    res.where = "guard zone";
  }
  for (size_t i = 0; i < out_bytes && res.same; ++i)
    if (out[skew + i] != ref[i]) {
      res.same = false;
      std::ostringstream o;
      o << "byte " << i << ": " << int(out[skew + i]) << " expected " << int(ref[i]);
      res.where = o.str();
    }
  if (!sane) return res;
  // Which bounds the cells hold (the poison is never a bound).
  const int64_t lo = pref::type_min(tout_), hi = pref::type_max(tout_);
  for (int64_t n = 0; n < s.n; ++n)
    for (int64_t c = 0; c < s.c; ++c)
      for (int64_t y = 0; y < rows; ++y)
        for (int64_t x = 0; x < cols; ++x) {
          const size_t at = size_t(n * io.out_batch_stride + c * io.out_ch_stride + y * io.out_line_stride + x * eo);
          int64_t v;
          if (eo == 1) {
            v = tout_ == pref::I8 ? int64_t(int8_t(ref[at])) : int64_t(ref[at]);
          } else {
            uint16_t u;
            std::memcpy(&u, &ref[at], 2);
            v = tout_ == pref::I16 ? int64_t(int16_t(u)) : int64_t(u);
          }
          res.hit_lo |= v == lo;
          res.hit_hi |= v == hi;
        }
  return res;
}

Call::Call(int in_type, int out_type, int w, int h, std::vector<int64_t> v)
    : tin(in_type), tout(out_type), values(std::move(v)) {
  rec.io.in_dim[NN_DIM_W] = uint16_t(w);
  rec.io.in_dim[NN_DIM_H] = uint16_t(h);
  rec.io.in_fmt = fmt_of(tin);
  rec.io.out_fmt = fmt_of(tout);
  rec.round_mode = 1;
  planes(1, 1);
  window(1, 1, 1, 1);
  quant(1, 1, 0);
}
Call &Call::mode(uint32_t m, uint32_t exclude_pad) {
  rec.mode = m;
  rec.avg_exclude_pad = exclude_pad;
  return *this;
}
Call &Call::window(int kw, int kh, int sx, int sy) {
  rec.kernel_w = uint8_t(kw);
  rec.kernel_h = uint8_t(kh);
  rec.stride_w = uint8_t(sx);
  rec.stride_h = uint8_t(sy);
  return *this;
}
Call &Call::pad(int top, int bottom, int left, int right) {
  rec.pad_top = uint8_t(top);
  rec.pad_bottom = uint8_t(bottom);
  rec.pad_left = uint8_t(left);
  rec.pad_right = uint8_t(right);
  return *this;
}
Call &Call::ceil() {
  rec.round_mode = 0;
  return *this;
}
Call &Call::quant(int32_t a, int32_t b, int out_shift, int extra, int in_shift) {
  rec.io.in_sf.mult = a;
  rec.io.out_sf.mult = b;
  rec.io.out_sf.shift = int8_t(out_shift);
  rec.extra_shift = uint8_t(extra);
  rec.io.in_sf.shift = int8_t(in_shift);
  return *this;
}
Call &Call::grid(int c, int r) {
  cols = c;
  rows = r;
  return *this;
}
Call &Call::planes(int c, int n) {
  rec.io.in_dim[NN_DIM_C] = uint16_t(c);
  rec.io.in_dim[NN_DIM_N] = uint16_t(n);
  return *this;
}

Outcome run(const Call &call, const Entry &entry) {
  _NN_POOL_PARM rec = call.rec;
  _NN_IO_PARM &io = rec.io;
  const int ei = pref::elem_size(call.tin), eo = pref::elem_size(call.tout);
  const size_t w = io.in_dim[NN_DIM_W], h = io.in_dim[NN_DIM_H];
  const size_t planes = size_t(io.in_dim[NN_DIM_C]) * io.in_dim[NN_DIM_N];
  io.in_line_stride = call.in_line ? call.in_line : uint32_t(w * ei);
  io.in_ch_stride = uint32_t(h * w * ei);
  io.in_batch_stride = uint32_t(io.in_dim[NN_DIM_C] * h * w * ei);
  std::vector<uint8_t> in(std::max<size_t>(planes * w * h * ei, 1));
  for (size_t p = 0; p < planes; ++p)
    for (size_t i = 0; i < w * h && i < call.values.size(); ++i)
      std::memcpy(&in[(p * w * h + i) * ei], &call.values[i], ei);
  io.in_addr = reinterpret_cast<uint64_t>(in.data());
  io.out_line_stride = uint32_t(call.cols * eo);
  io.out_ch_stride = uint32_t(call.cols * call.rows * eo);
  io.out_batch_stride = uint32_t(io.in_dim[NN_DIM_C] * call.cols * call.rows * eo);
  const size_t cells = std::max<size_t>(planes, 1) * call.cols * call.rows;
  lt::Guarded<uint8_t> out(cells * eo);
  io.out_addr = out.addr();
  Outcome o;
  o.printed = lt::capture_stdout([&] { o.code = entry(&rec); });
  o.guards = out.intact();
  for (size_t i = 0; i < cells; ++i) {
    if (out.untouched(i * eo) && (eo == 1 || out.untouched(i * eo + 1))) {
      o.cells.push_back(kUntouched);
      continue;
    }
    int64_t v = 0;
    if (eo == 1) {
      v = call.tout == pref::I8 ? int64_t(int8_t(out[i])) : int64_t(out[i]);
    } else {
      uint16_t u;
      std::memcpy(&u, &out[i * 2], 2);
      v = call.tout == pref::I16 ? int64_t(int16_t(u)) : int64_t(u);
    }
    o.cells.push_back(v);
  }
  return o;
}

}  // namespace ptest
