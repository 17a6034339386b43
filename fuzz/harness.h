// The shared frame of the fuzz targets: one target per operator entry.
//
// A target decodes the fuzz input into one record of its entry: small dims,
// dense, padded and odd byte strides, odd base addresses, valid and invalid
// formats, axes, modes and indices. Every tensor and scratch area lives in its
// own heap block of exactly the bytes the record describes, so AddressSanitizer
// reports any access outside it. Outputs start as a poison pattern; after the
// call the frame checks the library's promises:
//   - a non-zero return leaves every output byte as it was;
//   - a zero return leaves every byte between the output's element slots
//     (and before its first element) as it was;
//   - inputs (and the record) are never written, unless the entry says so.
// A broken promise aborts with one line on standard error naming the entry,
// the area and the byte.
//
// Environment: FUZZ_ALIGNED=1 keeps every element at an address aligned to
// its size (to look past misaligned-access reports); FUZZ_VERBOSE=1 prints
// each record's tensors and the record before the call.
#ifndef LURNN_FUZZ_HARNESS_H
#define LURNN_FUZZ_HARNESS_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "lurnn.h"

namespace fz {

inline bool env_flag(const char *name) {
  const char *v = std::getenv(name);
  return v && *v && *v != '0';
}
inline bool aligned_only() {
  static const bool v = env_flag("FUZZ_ALIGNED");
  return v;
}
inline bool verbose() {
  static const bool v = env_flag("FUZZ_VERBOSE");
  return v;
}

// The decoder of one fuzz input. Structure (dims, strides, formats, options,
// index values) comes from the input itself; bulk element data from a
// generator seeded by it, so that short inputs still fill whole tensors.
class In {
 public:
  In(const uint8_t *data, size_t size) : p_(data, size) { s_ = p_.ConsumeIntegral<uint64_t>() | 1; }
  // Uniform-ish in [lo, hi] from the input.
  int64_t u(int64_t lo, int64_t hi) { return p_.ConsumeIntegralInRange<int64_t>(lo, hi); }
  bool coin() { return p_.ConsumeBool(); }
  // True once in n.
  bool one_in(int n) { return u(0, n - 1) == 0; }
  template <typename T>
  T pick(std::initializer_list<T> l) {
    return l.begin()[u(0, int64_t(l.size()) - 1)];
  }
  float real(float lo, float hi) { return p_.ConsumeFloatingPointInRange<float>(lo, hi); }
  uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }

 private:
  FuzzedDataProvider p_;
  uint64_t s_;
};

// ---------------------------------------------------------------- formats

inline _NN_FMT make_fmt(int frac, int integer, int sign) {
  return _NN_FMT{int8_t(frac), int8_t(integer), int8_t(sign), 0};
}
inline int fmt_width(const _NN_FMT &f) { return int(f.frac_bits) + int(f.int_bits) + int(f.sign_bits); }
// Element size in bytes; 4 for a width the library does not serve, since
// the float-domain operators write any output that is not 8 or 16 bits wide
// as float32.
inline uint32_t fmt_size(const _NN_FMT &f) {
  const int w = fmt_width(f);
  return w == 8 ? 1 : w == 16 ? 2 : 4;
}

// Which formats a tensor may take: 8/16-bit fixed point always; float32 (a
// 32-bit format) and broken formats when asked.
enum FmtKind : unsigned { FIXED = 0, WITH32 = 1, WITHBAD = 2, ANY = 3 };

inline _NN_FMT fixed_fmt(In &in, int width, int sign) {
  const int frac = int(in.u(-2, width - 1 - sign));
  return make_fmt(frac, width - frac - sign, sign);
}
inline _NN_FMT fmt(In &in, unsigned kind = ANY) {
  const int r = int(in.u(0, 15));
  if ((kind & WITH32) && r >= 12) {
    const int sign = int(in.u(0, 1));
    return make_fmt(0, 32 - sign, sign);
  }
  if ((kind & WITHBAD) && r == 11) {
    switch (in.u(0, 2)) {
      case 0: return make_fmt(0, 12, 0);                  // width 12
      case 1: return make_fmt(0, 6, 2);                   // width 8, sign_bits 2
      default: return make_fmt(int(in.u(-3, 3)), 0, 0);  // width -3..3
    }
  }
  return fixed_fmt(in, in.coin() ? 8 : 16, int(in.u(0, 1)));
}
inline _NN_SF scale(In &in) {
  _NN_SF s{};
  s.mult = in.one_in(8) ? int32_t(in.u(INT32_MIN, INT32_MAX)) : int32_t(in.u(-300, 300));
  s.shift = int8_t(in.one_in(8) ? in.u(-128, 127) : in.u(-8, 12));
  return s;
}

// An input and an output format with their scales.
inline void formats(In &in, _NN_FMT &fi, _NN_FMT &fo, _NN_SF &si, _NN_SF &so) {
  fi = fmt(in);
  fo = fmt(in);
  si = scale(in);
  so = scale(in);
}

// ---------------------------------------------------------------- areas

struct Tensor;
// Draws a tensor's format into the record slot and sizes its elements.
inline void typed(In &in, Tensor &t, _NN_FMT &slot, unsigned kind = ANY);

// One caller-owned byte area: its own heap block, `lead` bytes before the
// first element (to put elements at odd addresses), `bytes` of extent.
// `slot` marks the bytes a successful call may write.
struct Area {
  std::string name;
  size_t lead = 0, bytes = 0;
  std::unique_ptr<uint8_t[]> mem;
  std::vector<uint8_t> saved, slot;

  uint8_t *base() { return mem.get() + lead; }
  uint64_t addr() { return reinterpret_cast<uint64_t>(base()); }
  void alloc(size_t n) {
    bytes = n;
    mem.reset(new uint8_t[lead + n]);
    slot.assign(lead + n, 0);
  }
  void poison() {
    for (size_t i = 0; i < lead + bytes; ++i) mem[i] = uint8_t(0xA5 ^ (i * 0x3B));
  }
  void random(In &in) {
    for (size_t i = 0; i < lead + bytes; ++i) mem[i] = uint8_t(in.next() >> 24);
  }
  void mark(size_t off, size_t n) {
    for (size_t i = 0; i < n && off + i < bytes; ++i) slot[lead + off + i] = 1;
  }
  void mark_all() { mark(0, bytes); }
  void save() { saved.assign(mem.get(), mem.get() + lead + bytes); }
};

// A tensor of up to four dims at byte strides. dim is W, H, C, N.
struct Tensor : Area {
  uint32_t dim[4] = {0, 0, 0, 0};
  uint32_t line = 0, ch = 0, batch = 0, esize = 1;
  bool flat = false;  // a dense block of `bytes` (set by Call::flat_*)
  bool rewritten = false;  // an input that only a successful call may rewrite
  size_t at_least = 0;     // a lower bound of the block size

  uint64_t count() const { return uint64_t(dim[0]) * dim[1] * dim[2] * dim[3]; }
  // The strided extent: (N-1)*batch + (C-1)*ch + (H-1)*line + W*esize when
  // every dim is above 0, else 0.
  uint64_t extent() const {
    if (count() == 0) return 0;
    return uint64_t(dim[3] - 1) * batch + uint64_t(dim[2] - 1) * ch + uint64_t(dim[1] - 1) * line +
           uint64_t(dim[0]) * esize;
  }
  // Offset of element (n, c, h, w).
  uint64_t at(uint32_t n, uint32_t c, uint32_t h, uint32_t w) const {
    return uint64_t(n) * batch + uint64_t(c) * ch + uint64_t(h) * line + uint64_t(w) * esize;
  }
  void mark_slots() {
    for (uint32_t n = 0; n < dim[3]; ++n)
      for (uint32_t c = 0; c < dim[2]; ++c)
        for (uint32_t h = 0; h < dim[1]; ++h)
          for (uint32_t w = 0; w < dim[0]; ++w) mark(at(n, c, h, w), esize);
  }
  void dense() {
    line = dim[0] * esize;
    ch = dim[1] * line;
    batch = dim[2] * ch;
  }
  std::string describe() const {
    char b[160];
    if (flat) {
      std::snprintf(b, sizeof b, "%s[+%zu %zuB]", name.c_str(), lead, bytes);
      return b;
    }
    std::snprintf(b, sizeof b, "%s[W%u H%u C%u N%u e%u s%u/%u/%u +%zu %zuB]", name.c_str(), dim[0], dim[1], dim[2],
                  dim[3], esize, line, ch, batch, lead, bytes);
    return b;
  }
};

inline void typed(In &in, Tensor &t, _NN_FMT &slot, unsigned kind) {
  slot = fmt(in, kind);
  t.esize = fmt_size(slot);
}

// A base offset: mostly 0, sometimes 1..3 bytes so that 16/32-bit elements
// sit at odd addresses.
inline size_t lead(In &in) { return aligned_only() || !in.one_in(3) ? 0 : size_t(in.u(1, 3)); }

// Small pads that keep (in aligned-only mode) the element alignment.
inline uint32_t pad(In &in, uint32_t esize) {
  const uint32_t p = uint32_t(in.u(0, 9));
  (void)esize;
  return aligned_only() ? p / 4 * 4 : p;
}

// Byte strides for t's dims and esize: dense, padded, or (unless `fit`)
// free: each stride any small value, so that slots may interleave or
// overlap. `fit` keeps every stride at least the extent of what it steps over.
inline void strides(In &in, Tensor &t, bool fit = false) {
  t.dense();
  const int mode = int(in.u(0, fit ? 1 : 2));
  if (mode == 0) return;
  const uint32_t e = t.esize;
  if (mode == 1) {
    t.line = t.dim[0] * e + pad(in, e);
    t.ch = (t.dim[1] ? t.dim[1] : 1) * t.line + pad(in, e);
    t.batch = (t.dim[2] ? t.dim[2] : 1) * t.ch + pad(in, e);
    return;
  }
  auto any = [&](uint32_t dense) {
    const int k = int(in.u(0, 2));
    const uint32_t v = k == 0 ? dense : k == 1 ? dense + pad(in, e) : uint32_t(in.u(0, 40));
    return aligned_only() ? v / 4 * 4 : v;
  };
  t.line = any(t.line);
  t.ch = any(t.ch);
  t.batch = any(t.batch);
}

// Dense batches (line and channel strides dense) at a free batch stride.
inline void batched(In &in, Tensor &t) {
  const uint32_t dense_batch = (t.dense(), t.batch);
  const int k = int(in.u(0, 2));
  t.batch = k == 0 ? dense_batch : k == 1 ? dense_batch + pad(in, t.esize) : uint32_t(in.u(0, 40));
  if (aligned_only()) t.batch = t.batch / 4 * 4;
}

// Dims 0..hi each, zero only once in `zero_in` draws.
inline void dims(In &in, Tensor &t, uint32_t hi = 5, int zero_in = 12) {
  for (auto &d : t.dim) d = in.one_in(zero_in) ? 0 : uint32_t(in.u(1, hi));
}

// ---------------------------------------------------------------- the call

// Gathers the areas of one call and checks them after it.
class Call {
 public:
  explicit Call(const char *entry) : entry_(entry) {}
  // Input tensor at its strided extent, filled from the generator.
  Tensor &input(const char *name, In &in) { return add(ins_, name, in); }
  // Output tensor at its strided extent, poisoned; slots are its elements.
  Tensor &output(const char *name, In &in) { return add(outs_, name, in); }
  // Dense blocks of exactly n bytes (every output byte is a slot).
  Tensor &flat_input(const char *name, size_t n, In &in) { return flat(add(ins_, name, in), n); }
  Tensor &flat_output(const char *name, size_t n, In &in) { return flat(add(outs_, name, in), n); }
  // Scratch: exactly n bytes at any byte address, not checked.
  Area &scratch(const char *name, size_t n, In &in) {
    auto a = std::make_unique<Area>();
    a->name = name;
    a->lead = lead(in);
    a->alloc(n);
    a->random(in);
    scratch_.push_back(std::move(a));
    return *scratch_.back();
  }
  // Caller memory outside the tensors that the entry only reads (the record).
  void keep(const char *name, void *p, size_t n) { kept_.push_back({name, static_cast<uint8_t *>(p), n, {}}); }
  // Caller memory that only a successful call may write (slots: all).
  void success_only(const char *name, void *p, size_t n) {
    success_.push_back({name, static_cast<uint8_t *>(p), n, {}});
  }

  // Finishes the layout: allocates every tensor added since the last call
  // at its extent (or at `bytes` when set), fills inputs, poisons outputs.
  void layout(In &in) {
    for (auto *v : {&ins_, &outs_})
      for (auto &t : *v)
        if (!t->mem) {
          t->lead = lead(in);
          const size_t n = t->flat ? t->bytes : t->extent();
          t->alloc(n > t->at_least ? n : t->at_least);
          if (v == &outs_) {
            t->poison();
            if (t->flat)
              t->mark_all();
            else
              t->mark_slots();
          } else {
            t->random(in);
          }
        }
  }

  // Runs the entry's call: snapshots, calls, checks.
  template <typename F>
  int run(F &&call) {
    for (auto *v : {&ins_, &outs_})
      for (auto &t : *v) t->save();
    for (auto *v : {&kept_, &success_})
      for (auto &r : *v) r.saved.assign(r.p, r.p + r.n);
    if (verbose()) {
      std::fprintf(stderr, "%s: %s\n", entry_, describe().c_str());
      for (auto &r : kept_) dump(r);
      for (auto &r : success_) dump(r);
    }
    const int ret = call();
    for (auto &t : outs_) check(*t, ret, true);
    for (auto &t : ins_)
      if (!t->rewritten || ret != 0) check(*t, ret, false);
    for (auto &r : kept_) check_raw(r, ret, false);
    for (auto &r : success_) check_raw(r, ret, true);
    return ret;
  }

  std::string describe() const {
    std::string s;
    for (auto *v : {&ins_, &outs_})
      for (auto &t : *v) s += t->describe() + " ";
    for (auto &a : scratch_) s += a->name + "[" + std::to_string(a->bytes) + "B] ";
    return s;
  }

  [[noreturn]] void fail(const char *what, const std::string &area, int ret, size_t at, unsigned was,
                         unsigned now) const {
    std::fprintf(stderr, "VIOLATION %s: %s %s (return %d, byte %zd: 0x%02x -> 0x%02x) %s\n", entry_, area.c_str(),
                 what, ret, ssize_t(at), was, now, describe().c_str());
    std::abort();
  }

 private:
  struct Raw {
    const char *name;
    uint8_t *p;
    size_t n;
    std::vector<uint8_t> saved;
  };

  Tensor &add(std::vector<std::unique_ptr<Tensor>> &v, const char *name, In &) {
    v.push_back(std::make_unique<Tensor>());
    v.back()->name = name;
    return *v.back();
  }
  static void dump(const Raw &r) {
    std::fprintf(stderr, "%s:", r.name);
    for (size_t i = 0; i < r.n; ++i) std::fprintf(stderr, "%s%02x", i % 16 ? " " : "\n  ", r.p[i]);
    std::fprintf(stderr, "\n");
  }
  static Tensor &flat(Tensor &t, size_t n) {
    t.flat = true;
    t.bytes = n;
    return t;
  }
  void check(Tensor &t, int ret, bool out) const {
    for (size_t i = 0; i < t.lead + t.bytes; ++i) {
      if (t.mem[i] == t.saved[i]) continue;
      const ssize_t at = ssize_t(i) - ssize_t(t.lead);
      if (!out) fail(ret != 0 ? "written by a failing call" : "input written", t.name, ret, at, t.saved[i], t.mem[i]);
      if (ret != 0) fail("written by a failing call", t.name, ret, at, t.saved[i], t.mem[i]);
      if (!t.slot[i]) fail("written between element slots", t.name, ret, at, t.saved[i], t.mem[i]);
    }
  }
  void check_raw(const Raw &r, int ret, bool success_ok) const {
    if (success_ok && ret == 0) return;
    for (size_t i = 0; i < r.n; ++i)
      if (r.p[i] != r.saved[i])
        fail(success_ok ? "written by a failing call" : "written (read-only)", r.name, ret, i, r.saved[i], r.p[i]);
  }

  const char *entry_;
  std::vector<std::unique_ptr<Tensor>> ins_, outs_;
  std::vector<std::unique_ptr<Area>> scratch_;
  std::vector<Raw> kept_, success_;
};

// ---------------------------------------------------------------- data

// Float32 elements: ordinary values mostly, now and then an extreme one.
inline float any_float(In &in) {
  const uint64_t r = in.next();
  switch (r % 64) {
    case 0: return NAN;
    case 1: return INFINITY;
    case 2: return -INFINITY;
    case 3: return 3.0e38f;
    case 4: return -0.0f;
    case 5: return 1e-40f;
    default: return (float(int32_t(r >> 32) % 20000) / 1000.0f);
  }
}
inline void store_f32(uint8_t *p, float f) { std::memcpy(p, &f, 4); }
// Fills every element slot of a float32 tensor with any_float values.
inline void fill_floats(In &in, Tensor &t) {
  for (uint32_t n = 0; n < t.dim[3]; ++n)
    for (uint32_t c = 0; c < t.dim[2]; ++c)
      for (uint32_t h = 0; h < t.dim[1]; ++h)
        for (uint32_t w = 0; w < t.dim[0]; ++w) store_f32(t.base() + t.at(n, c, h, w), any_float(in));
}
// Stores v as an element of the given size (1, 2 or 4 bytes) at p.
inline void store_int(uint8_t *p, uint32_t esize, int64_t v) {
  const uint32_t u = uint32_t(v);
  std::memcpy(p, &u, esize);  // little endian: the low bytes
}

// An index value for a dim of extent d: mostly inside 0..d-1, sometimes
// counted back from the end, sometimes outside (past the end, far below).
inline int64_t index_for(In &in, uint32_t d) {
  switch (in.u(0, 9)) {
    case 0: return -int64_t(in.u(1, d + 1));
    case 1: return int64_t(d) + in.u(0, 2);
    case 2: return in.pick<int64_t>({-129, 128, 255, 256, -32769, 65535, 0x7FFFFFFF, -1});
    default: return d ? in.u(0, d - 1) : 0;
  }
}

// The rank rule on W, H, C (N not examined): the rank that resolves a
// negative axis.
inline int rank_rule(uint32_t w, uint32_t h, uint32_t c) {
  if (w == 1 && h == 1) return c != 1 ? 2 : 1;
  if (w == 1 && h != 1 && c != 1) return 3;
  return 4;
}

// Record fields from tensors: u16 dims W, H, C, N; a stride triple; the
// shared head.
inline void put_dims(uint16_t d[4], const Tensor &t) {
  for (int i = 0; i < 4; ++i) d[i] = uint16_t(t.dim[i]);
}
inline void put_strides(uint32_t &line, uint32_t &ch, uint32_t &batch, const Tensor &t) {
  line = t.line;
  ch = t.ch;
  batch = t.batch;
}
inline void head(_NN_IO_PARM &io, Tensor &x, Tensor &y) {
  io.in_addr = x.addr();
  io.out_addr = y.addr();
  put_dims(io.in_dim, x);
  put_strides(io.in_line_stride, io.in_ch_stride, io.in_batch_stride, x);
  put_strides(io.out_line_stride, io.out_ch_stride, io.out_batch_stride, y);
}

// Runs once: diagnostics of the library go to standard output, which the
// targets silence (libFuzzer reports on standard error).
inline void quiet_stdout() {
  if (!env_flag("FUZZ_VERBOSE")) (void)!std::freopen("/dev/null", "w", stdout);
}

}  // namespace fz

// One target: the body decodes `in` into a record and calls the entry.
#define FUZZ_TARGET(entry)                                                   \
  static void fuzz_one(fz::In &in, fz::Call &call);                          \
  extern "C" int LLVMFuzzerInitialize(int *, char ***) {                     \
    fz::quiet_stdout();                                                      \
    return 0;                                                                \
  }                                                                          \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { \
    fz::In in(data, size);                                                   \
    fz::Call call(#entry);                                                   \
    fuzz_one(in, call);                                                      \
    return 0;                                                                \
  }                                                                          \
  static void fuzz_one(fz::In &in, fz::Call &call)

#endif
