// Reference models of the gather operators, written from their definitions
// (plain loops over the records, element by element), and the test data
// they run on: formats, index writing, exactly-sized strided tensors.
#ifndef LURNN_TESTS_GATHER_REF_H
#define LURNN_TESTS_GATHER_REF_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "gather/family.h"
#include "lurnn_test.h"

namespace gref {

// ---------------------------------------------------------------- formats

inline int width(const _NN_FMT &f) { return int8_t(f.frac_bits + f.int_bits + f.sign_bits); }
inline int bytes_of(const _NN_FMT &f) { return width(f) / 8; }

// Raw little-endian element of 1, 2 or 4 bytes.
inline uint32_t get_raw(const uint8_t *p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}
inline void put_raw(uint8_t *p, int bytes, uint32_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// One element re-formatted from src to dst (both 8 or 16 bits wide): read
// with the destination's signedness, shifted by s (right when the source
// has more fractional bits, rounding toward minus infinity; left when it
// has fewer; not at all when equal), saturated to the destination.
inline uint32_t reformat(uint32_t raw, const _NN_FMT &src, const _NN_FMT &dst, unsigned s) {
  const int sw = width(src), dw = width(dst);
  const bool sgn = dst.sign_bits != 0;
  int64_t x = raw & (sw == 8 ? 0xFFu : 0xFFFFu);
  if (sgn && x >= (int64_t(1) << (sw - 1))) x -= int64_t(1) << sw;
  if (src.frac_bits > dst.frac_bits)
    x = x >= 0 ? x / (int64_t(1) << s) : -((-x + (int64_t(1) << s) - 1) / (int64_t(1) << s));
  else if (src.frac_bits < dst.frac_bits)
    x = x * (int64_t(1) << s);
  const int64_t lo = sgn ? -(int64_t(1) << (dw - 1)) : 0;
  const int64_t hi = sgn ? (int64_t(1) << (dw - 1)) - 1 : (int64_t(1) << dw) - 1;
  x = x < lo ? lo : x > hi ? hi : x;
  return uint32_t(x) & (dw == 8 ? 0xFFu : 0xFFFFu);
}

// The family's rule for one element: copied when the widths and frac_bits
// agree, otherwise re-formatted by the magnitude of the frac_bits difference.
inline void move_element(uint8_t *dst, const uint8_t *src, const _NN_FMT &in, const _NN_FMT &out) {
  if (width(in) == width(out) && in.frac_bits == out.frac_bits) {
    std::memcpy(dst, src, size_t(bytes_of(out)));
    return;
  }
  const unsigned s = unsigned(std::abs(in.frac_bits - out.frac_bits));
  put_raw(dst, bytes_of(out), reformat(get_raw(src, bytes_of(in)), in, out, s));
}
inline void move_run(uint8_t *dst, const uint8_t *src, uint64_t n, const _NN_FMT &in, const _NN_FMT &out) {
  for (uint64_t i = 0; i < n; ++i) move_element(dst + i * bytes_of(out), src + i * bytes_of(in), in, out);
}

// The rank rule, from the data dims.
inline int rank_rule(unsigned c, unsigned h, unsigned w) {
  if (w == 1 && h == 1) return c != 1 ? 2 : 1;
  if (w == 1 && h != 1 && c != 1) return 3;
  return 4;
}
inline int resolve_axis(int8_t axis, const uint16_t *dim) {
  if (axis >= 0) return axis;
  return int8_t(axis + rank_rule(dim[NN_DIM_C], dim[NN_DIM_H], dim[NN_DIM_W]));
}

// ---------------------------------------------------------------- indices

// Index type codes 0..5: int8, uint8, int16, uint16, int32, uint32.
inline int index_bytes(int code) { return code < 2 ? 1 : code < 4 ? 2 : 4; }
inline bool index_signed(int code) { return code % 2 == 0 || code == 5; }
inline _NN_FMT index_fmt(int code) {
  static const _NN_FMT f[6] = {lt::fmt(0, 7, 1), lt::fmt(0, 8, 0), lt::fmt(3, 12, 1),
                               lt::fmt(0, 16, 0), lt::fmt(0, 31, 1), lt::fmt(0, 32, 0)};
  return f[code];
}
inline const char *index_name(int code) {
  static const char *n[6] = {"int8", "uint8", "int16", "uint16", "int32", "uint32"};
  return n[code];
}

inline int index_code(const _NN_FMT &f) {
  const int w = width(f);
  const bool u = f.sign_bits == 0;
  return w == 8 ? (u ? 1 : 0) : w == 16 ? (u ? 3 : 2) : (u ? 5 : 4);
}

// The index element at p widened to 32 bits (uint32 read as int32).
inline int64_t index_value(const uint8_t *p, int code) {
  const uint32_t r = get_raw(p, index_bytes(code));
  switch (code) {
    case 0: return int8_t(r);
    case 2: return int16_t(r);
    case 4:
    case 5: return int32_t(r);
    default: return r;
  }
}
inline void put_index(uint8_t *p, int code, int64_t v) { put_raw(p, index_bytes(code), uint32_t(v)); }

// Dense index tensor of n entries.
inline std::vector<uint8_t> dense_indices(int code, const std::vector<int64_t> &v) {
  std::vector<uint8_t> b(v.size() * size_t(index_bytes(code)));
  for (size_t k = 0; k < v.size(); ++k) put_index(b.data() + k * size_t(index_bytes(code)), code, v[k]);
  return b;
}

// Random index values for an extent: mostly in range, with 0, the last
// position and (for signed types) negative values among them.
inline std::vector<int64_t> random_indices(lt::Rng &rng, size_t n, uint32_t extent, int code) {
  std::vector<int64_t> v(n);
  for (size_t k = 0; k < n; ++k) {
    const uint64_t r = rng.next() % 8;
    if (r == 0) v[k] = 0;
    else if (r == 1) v[k] = int64_t(extent) - 1;
    else if (r == 2 && index_signed(code))
      v[k] = code == 5 ? int64_t(0x80000000u + rng.next() % 5) : -int64_t(1 + rng.next() % 3);
    else v[k] = int64_t(rng.next() % extent);
  }
  return v;
}

// ------------------------------------------------------------ type pairs

// Data formats and, for each, output formats covering the copy and every
// re-format case: the same format, the same width and frac_bits with the
// other sign, shifts both ways at the same width, and width changes with
// and without a shift.
struct TypePair {
  _NN_FMT in, out;
  std::string name;
};
inline std::vector<TypePair> type_pairs() {
  const _NN_FMT data[4] = {lt::fmt(3, 4, 1), lt::fmt(2, 6, 0), lt::fmt(6, 9, 1), lt::fmt(5, 11, 0)};
  std::vector<TypePair> v;
  for (const _NN_FMT &d : data) {
    const int w = width(d), o = 24 - w;  // the other width
    const int s = d.sign_bits;
    const _NN_FMT outs[7] = {
        d,                                        // copy
        lt::fmt(d.frac_bits, w - d.frac_bits - (1 - s), 1 - s),  // other sign: raw copy
        lt::fmt(d.frac_bits + 3, w - d.frac_bits - 3 - s, s),    // left shift, same width
        lt::fmt(d.frac_bits - 2, w - d.frac_bits + 2 - (1 - s), 1 - s),  // right shift, other sign
        lt::fmt(d.frac_bits, o - d.frac_bits - s, s),            // width change only
        lt::fmt(d.frac_bits + 2, o - d.frac_bits - 2 - (1 - s), 1 - s),  // width change, left
        lt::fmt(d.frac_bits - 3, o - d.frac_bits + 3 - s, s),    // width change, right
    };
    for (const _NN_FMT &out : outs)
      v.push_back({d, out, "in" + std::to_string(w) + (s ? "s" : "u") + "f" + std::to_string(d.frac_bits) + "_out" +
                               std::to_string(width(out)) + (out.sign_bits ? "s" : "u") + "f" +
                               std::to_string(out.frac_bits)});
  }
  return v;
}

// The data/output pairs whose data is `bytes` wide (one data width's kernels).
inline std::vector<TypePair> type_pairs_of(int bytes) {
  std::vector<TypePair> v;
  for (const TypePair &tp : type_pairs())
    if (bytes_of(tp.in) == bytes) v.push_back(tp);
  return v;
}

// ------------------------------------------------------ typed kernels

// One typed kernel of the library's lists, as a test parameter: its name,
// the data rank it serves (0 where the kernel does not depend on it), its
// data element size and its index type code.
struct Kernel {
  std::string name;
  int rank;
  int data_bytes;
  int code;
};

// The index type code of an index storage type.
template <typename I>
constexpr int code_of() {
  return (sizeof(I) == 1 ? 0 : sizeof(I) == 2 ? 2 : 4) + (std::is_unsigned<I>::value ? 1 : 0);
}

// The kernels of Gather and GatherElements, and those of GatherNDMoE, read
// from the lists the entries dispatch by.
inline std::vector<Kernel> gather_kernels() {
#define GREF_KERNEL(name, R, D, I) Kernel{#name, R, int(sizeof(D)), code_of<I>()},
  return {LURNN_GATHER_KERNELS(GREF_KERNEL)};
#undef GREF_KERNEL
}
inline std::vector<Kernel> gatherndmoe_kernels() {
#define GREF_KERNEL(name, D, I) Kernel{#name, 0, int(sizeof(D)), code_of<I>()},
  return {LURNN_GATHERNDMOE_KERNELS(GREF_KERNEL)};
#undef GREF_KERNEL
}

// A kernel and one axis of its data rank: the parameters of the axis sweeps.
struct KernelAxis {
  Kernel kernel;
  int axis;
};
inline std::vector<KernelAxis> gather_kernel_axes() {
  std::vector<KernelAxis> v;
  for (const Kernel &k : gather_kernels())
    for (int a = 0; a < k.rank; ++a) v.push_back({k, a});
  return v;
}
// A seed of its own for every parameter.
inline uint64_t seed_of(const KernelAxis &ka) {
  return uint64_t(ka.kernel.code) * 7 + uint64_t(ka.axis) * 131 + uint64_t(ka.kernel.rank) * 1009 +
         uint64_t(ka.kernel.data_bytes) * 7919;
}
// Calls fn(case, pair) for every axis case (fields data and resolved) of the
// parameter's data rank and axis, with every data/output pair of its width.
template <typename Cases, typename Fn>
void for_each_case(const KernelAxis &ka, const Cases &cases, Fn fn) {
  for (const auto &ac : cases) {
    if (int(ac.data.size()) != ka.kernel.rank || ac.resolved != ka.axis) continue;
    for (const TypePair &tp : type_pairs_of(ka.kernel.data_bytes)) fn(ac, tp);
  }
}
// How a failing parameterised test names its parameter.
inline void PrintTo(const Kernel &k, std::ostream *os) { *os << k.name; }
inline void PrintTo(const KernelAxis &k, std::ostream *os) { *os << k.kernel.name << " axis " << k.axis; }
inline std::string kernel_axis_name(const ::testing::TestParamInfo<KernelAxis> &info) {
  return info.param.kernel.name + "_axis" + std::to_string(info.param.axis);
}
inline std::string kernel_name(const ::testing::TestParamInfo<Kernel> &info) { return info.param.name; }

// ------------------------------------------------------ strided tensors

// A tensor of up to four dims (outermost first) with byte steps; its bytes
// are exactly its span, so that a read past it is a heap overflow.
struct Strided {
  std::vector<uint32_t> dims;  // outermost first
  std::vector<uint64_t> steps; // bytes per step of each dim; the last is the element size
  std::vector<uint8_t> bytes;
  uint64_t offset(const std::vector<uint32_t> &at) const {
    uint64_t o = 0;
    for (size_t i = 0; i < at.size(); ++i) o += at[i] * steps[i];
    return o;
  }
};

// dims outermost first, element size e, and a gap of gap bytes after every
// row (and every plane); random contents.
inline Strided make_strided(const std::vector<uint32_t> &dims, uint64_t e, uint64_t gap, lt::Rng &rng) {
  Strided t;
  t.dims = dims;
  t.steps.assign(dims.size(), e);
  for (size_t i = dims.size() - 1; i-- > 0;) t.steps[i] = t.steps[i + 1] * dims[i + 1] + gap;
  uint64_t span = e;
  for (size_t i = 0; i < dims.size(); ++i) span += uint64_t(dims[i] - 1) * t.steps[i];
  t.bytes.resize(span);
  for (auto &b : t.bytes) b = uint8_t(rng.next());
  return t;
}

// A record's u16[4] shape slot (innermost first, absent outer dims 0) from
// dims written outermost first.
inline void store_dims(uint16_t *slot, const std::vector<uint32_t> &outer_first) {
  for (int i = 0; i < 4; ++i) slot[i] = 0;
  for (size_t i = 0; i < outer_first.size(); ++i) slot[i] = uint16_t(outer_first[outer_first.size() - 1 - i]);
}

// A record's stride triple: the byte steps of dims 1, 2 and 3 counted from
// the innermost (0 for dims the tensor lacks).
inline void store_steps(uint32_t *line, uint32_t *ch, uint32_t *batch, const Strided &t) {
  const size_t n = t.steps.size();
  *line = n > 1 ? uint32_t(t.steps[n - 2]) : 0;
  *ch = n > 2 ? uint32_t(t.steps[n - 3]) : 0;
  *batch = n > 3 ? uint32_t(t.steps[n - 4]) : 0;
}

// ------------------------------------------------------ odd addresses

// A tensor's bytes copied to start one byte past an aligned address, so that
// every 16/32-bit element in it lies at an odd address; the buffer ends where
// the tensor does.
struct OddCopy {
  std::vector<uint8_t> buf;
  explicit OddCopy(const std::vector<uint8_t> &b) : buf(b.size() + 1) {
    if (!b.empty()) std::memcpy(buf.data() + 1, b.data(), b.size());
  }
  uint64_t addr() const { return reinterpret_cast<uint64_t>(buf.data() + 1); }
};

// A record's data and index tensors (and scratch area of work_bytes, when
// it has one) moved to odd addresses.
struct OddTensors {
  OddCopy data, ind, work;
  template <typename Rec>
  OddTensors(Rec *r, const std::vector<uint8_t> &d, const std::vector<uint8_t> &i, size_t work_bytes)
      : data(d), ind(i), work(std::vector<uint8_t>(work_bytes)) {
    r->in_addr = data.addr();
    r->ind_addr = ind.addr();
    if (work_bytes != 0) r->work_addr = work.addr();
  }
};

// Runs run(out, vec) on the vector and the scalar path with an output of n
// bytes at an odd address and checks that each returns 0 and writes want
// there, and nothing before or after it.
template <typename Run>
::testing::AssertionResult odd_output_matches(size_t n, const uint8_t *want, Run run) {
  for (bool vec : {true, false}) {
    lt::Guarded<uint8_t> got(n + 1);
    const int rc = run(got.data() + 1, vec);
    const char *path = vec ? "vector path: " : "scalar path: ";
    if (rc != NN_OK) return ::testing::AssertionFailure() << path << "code " << rc;
    if (n != 0 && std::memcmp(got.data() + 1, want, n) != 0) return ::testing::AssertionFailure() << path << "bytes differ";
    if (!got.untouched(0) || !got.intact()) return ::testing::AssertionFailure() << path << "written outside";
  }
  return ::testing::AssertionSuccess();
}

// The type refusals shared by Gather, GatherElements and GatherNDMoE: 32-bit
// data of either sign and data of another width (also with an invalid index,
// which is then not tested), and an invalid index with served data.
struct TypeMessage {
  _NN_FMT in, ind;
  std::string text;
};
inline std::vector<TypeMessage> type_messages(const std::string &entry, const std::string &what) {
  const std::string head = "\033[1;31mERR:" + entry + "() unsupported ", tail = "\r\n\033[0m";
  return {
      {lt::fmt(0, 31, 1), lt::fmt(0, 7, 1), head + what + " input type 4" + tail},
      {lt::fmt(0, 32, 0), lt::fmt(0, 23, 1), head + what + " input type 5" + tail},
      {lt::fmt(8, 15, 1), lt::fmt(0, 5, 1), head + what + " input type -1" + tail},
      {lt::fmt(3, 4, 1), lt::fmt(0, 23, 1), head + "ind type -1" + tail},
  };
}

// ------------------------------------------------------------- Gather

// Gather of a _NN_GATHER_PARM into out (the output base), following the
// loops of the operator: the index entries innermost, read afresh for every
// outer position; a negative entry reads position 0.
inline void gather(const _NN_GATHER_PARM &p, uint8_t *out) {
  const uint16_t *d = p.in_dim, *i = p.ind_dim, *o = p.out_dim;
  const uint32_t W = d[0], H = d[1], C = d[2], N = d[3];
  (void)W;
  (void)H;
  const uint64_t S1 = p.in_line_stride, S2 = p.in_ch_stride, S3 = p.in_batch_stride;
  const uint64_t T1 = p.out_line_stride, T2 = p.out_ch_stride, T3 = p.out_batch_stride;
  const uint64_t D = uint64_t(bytes_of(p.in_fmt)), E = uint64_t(bytes_of(p.out_fmt));
  const auto *in = reinterpret_cast<const uint8_t *>(p.in_addr);
  const auto *ind = reinterpret_cast<const uint8_t *>(p.ind_addr);
  const int code = index_code(p.ind_fmt);
  auto pos = [&](uint64_t k) -> uint64_t {
    const int64_t v = index_value(ind + k * uint64_t(index_bytes(code)), code);
    return v < 0 ? 0 : uint64_t(v);
  };
  auto move = [&](uint64_t dst, const uint8_t *src, uint64_t n) { move_run(out + dst, src, n, p.in_fmt, p.out_fmt); };
  const int a = resolve_axis(p.axis, d);
  const uint64_t O0 = o[0], O1 = o[1], O2 = o[2], O3 = o[3];
  if (N != 0) {
    const uint64_t K = i[0];
    if (a == 0)
      for (uint64_t k = 0; k < K; ++k) move(k * T3, in + pos(k) * S3, O2 * O1 * O0);
    if (a == 1)
      for (uint64_t n = 0; n < O3; ++n)
        for (uint64_t k = 0; k < K; ++k) move(n * T3 + k * T2, in + n * S3 + pos(k) * S2, O1 * O0);
    if (a == 2)
      for (uint64_t n = 0; n < O3; ++n)
        for (uint64_t c = 0; c < O2; ++c)
          for (uint64_t k = 0; k < K; ++k) move(n * T3 + c * T2 + k * T1, in + n * S3 + c * S2 + pos(k) * S1, O0);
    if (a == 3)
      for (uint64_t n = 0; n < O3; ++n)
        for (uint64_t c = 0; c < O2; ++c)
          for (uint64_t h = 0; h < O1; ++h)
            for (uint64_t k = 0; k < K; ++k)
              move(n * T3 + c * T2 + h * T1 + k * E, in + n * S3 + c * S2 + h * S1 + pos(k) * D, 1);
  } else if (C != 0) {
    const bool grid = i[1] != 0;
    const uint64_t K = grid ? uint64_t(i[0]) * i[1] : i[0];
    if (a == 0)
      for (uint64_t k = 0; k < K; ++k) move(k * T2, in + pos(k) * S2, O1 * O0);
    if (a == 1 && !grid)
      for (uint64_t c = 0; c < O2; ++c)
        for (uint64_t k = 0; k < K; ++k) move(c * T2 + k * T1, in + c * S2 + pos(k) * S1, O0);
    if (a == 1 && grid)
      for (uint64_t c = 0; c < O3; ++c)
        for (uint64_t k = 0; k < K; ++k) move(c * T3 + k * T1, in + c * S2 + pos(k) * S1, O0);
    if (a == 2 && !grid)
      for (uint64_t c = 0; c < O2; ++c)
        for (uint64_t h = 0; h < O1; ++h)
          for (uint64_t k = 0; k < K; ++k) move(c * T2 + h * T1 + k * E, in + c * S2 + h * S1 + pos(k) * D, 1);
    if (a == 2 && grid)
      for (uint64_t c = 0; c < O3; ++c)
        for (uint64_t h = 0; h < O2; ++h)
          for (uint64_t k = 0; k < K; ++k) move(c * T3 + h * T2 + k * E, in + c * S2 + h * S1 + pos(k) * D, 1);
  } else {
    const uint64_t K = i[2] ? uint64_t(i[0]) * i[1] * i[2] : i[1] ? uint64_t(i[0]) * i[1] : i[0];
    if (a == 0)
      for (uint64_t k = 0; k < K; ++k) move(k * T1, in + pos(k) * S1, O0);
    if (a == 1) {
      const uint64_t R = i[2] ? O3 : i[1] ? O2 : O1, S = i[2] ? T3 : i[1] ? T2 : T1;
      for (uint64_t r = 0; r < R; ++r)
        for (uint64_t k = 0; k < K; ++k) move(r * S + k * E, in + r * S1 + pos(k) * D, 1);
    }
  }
}

// ------------------------------------------------------- GatherElements

// GatherElements into out (dense, index order). The kernel of data rank R
// walks the R innermost index dims; the element read has the index element's
// coordinates except along the axis, where it has the selection: the value
// of the last non-negative index since the coordinates above the axis last
// changed (0 before any). Along W of 2-D data the selection is the whole
// element last selected, kept across rows; before any, element 0 of the row.
inline void gatherelement(const _NN_GATHERELEMENT_PARM &p, uint8_t *out) {
  const uint16_t *dd = p.in_dim, *id = p.ind_dim;
  const int R = dd[3] ? 4 : dd[2] ? 3 : 2;
  const int a = resolve_axis(p.axis, dd);
  const int code = index_code(p.ind_fmt);
  // Per kernel dim (outermost first): loop count, data step, index step.
  std::vector<uint64_t> count, dstep, istep;
  const uint64_t all_counts[4] = {id[3], id[2], id[1], id[0]};
  const uint64_t all_d[4] = {p.in_batch_stride, p.in_ch_stride, p.in_line_stride, uint64_t(bytes_of(p.in_fmt))};
  const uint64_t all_i[4] = {p.ind_batch_stride, p.ind_ch_stride, p.ind_line_stride, uint64_t(index_bytes(code))};
  for (int j = 4 - R; j < 4; ++j) {
    count.push_back(all_counts[j]);
    dstep.push_back(all_d[j]);
    istep.push_back(all_i[j]);
  }
  const auto *in = reinterpret_cast<const uint8_t *>(p.in_addr);
  const auto *ind = reinterpret_cast<const uint8_t *>(p.ind_addr);
  uint64_t total = 1;
  for (uint64_t n : count) total *= n;
  std::vector<uint64_t> at(size_t(R), 0), above_prev;
  int64_t sel = 0;
  bool held = false;
  uint64_t held_off = 0;
  for (uint64_t k = 0; k < total; ++k) {
    uint64_t rem = k;
    for (int j = R - 1; j >= 0; --j) {
      at[size_t(j)] = rem % count[size_t(j)];
      rem /= count[size_t(j)];
    }
    uint64_t ioff = 0;
    for (int j = 0; j < R; ++j) ioff += at[size_t(j)] * istep[size_t(j)];
    const int64_t v = index_value(ind + ioff, code);
    uint64_t src;
    if (R == 2 && a == 1) {
      if (v >= 0) {
        held = true;
        held_off = at[0] * dstep[0] + uint64_t(v) * dstep[1];
      }
      src = held ? held_off : at[0] * dstep[0];
    } else {
      const std::vector<uint64_t> above(at.begin(), at.begin() + a);
      if (k == 0 || above != above_prev) sel = 0;
      above_prev = above;
      if (v >= 0) sel = v;
      src = 0;
      for (int j = 0; j < R; ++j) src += (j == a ? uint64_t(sel) : at[size_t(j)]) * dstep[size_t(j)];
    }
    move_element(out + k * uint64_t(bytes_of(p.out_fmt)), in + src, p.in_fmt, p.out_fmt);
  }
}

// ------------------------------------------------------------- GatherND

// Product of dims[from..to-1], a dim of 0 counting as 1.
inline uint64_t product(const uint32_t *dims, int from, int to) {
  uint64_t n = 1;
  for (int i = from; i < to; ++i) n *= dims[i] ? dims[i] : 1;
  return n;
}

// The coordinates of a GatherND call: the float value of every index
// element (a fixed-point raw value times 2^-frac_bits, or the float32
// itself), truncated toward zero.
inline std::vector<int64_t> nd_coordinates(const _NN_GATHERND_PARM &p, uint64_t count) {
  std::vector<int64_t> v(count);
  const auto *ind = reinterpret_cast<const uint8_t *>(p.ind_addr);
  const int w = width(p.ind_fmt);
  for (uint64_t k = 0; k < count; ++k) {
    double x;
    if (w == 32) {
      float f;
      std::memcpy(&f, ind + 4 * k, 4);
      x = f;
    } else {
      const int b = w / 8;
      uint32_t r = get_raw(ind + k * uint64_t(b), b);
      int64_t raw = r;
      if (p.ind_fmt.sign_bits && r >= (1u << (w - 1))) raw -= int64_t(1) << w;
      x = double(raw) * std::ldexp(1.0, -p.ind_fmt.frac_bits);
    }
    v[k] = int64_t(std::trunc(x));
  }
  return v;
}

// GatherND into out (dense): tuple t of K coordinates addresses the dims
// after the leading absent dims and the batch_dims dims; its batch is t
// divided by the tuples per batch; its slice of everything after the
// addressed dims goes to t * slice elements.
inline void gathernd(const _NN_GATHERND_PARM &p, uint8_t *out) {
  const uint32_t D[4] = {p.in_dim[3], p.in_dim[2], p.in_dim[1], p.in_dim[0]};
  const uint32_t I[4] = {p.ind_dim[3], p.ind_dim[2], p.ind_dim[1], p.ind_dim[0]};
  const int off = D[2] == 0 ? 3 : D[1] == 0 ? 2 : D[0] == 0 ? 1 : 0;
  const int f = int(p.batch_dims) + off;
  const uint32_t K = I[3];
  const uint64_t M = product(I, 0, 3);
  const std::vector<int64_t> idx = nd_coordinates(p, M * K);
  const uint64_t slice = product(D, f + int(K), 4), B = product(D, 0, f), batch = product(D, f, 4);
  const uint64_t per_batch = M / B;
  const uint64_t E = uint64_t(bytes_of(p.in_fmt));
  const auto *in = reinterpret_cast<const uint8_t *>(p.in_addr);
  for (uint64_t t = 0; t < M; ++t) {
    const uint64_t b = per_batch ? t / per_batch : 0;
    uint64_t at = b * batch;
    for (uint32_t j = 0; j < K; ++j) at += uint64_t(idx[t * K + j]) * product(D, f + 1 + int(j), 4);
    move_run(out + t * slice * uint64_t(bytes_of(p.out_fmt)), in + at * E, slice, p.in_fmt, p.out_fmt);
  }
}

// ---------------------------------------------------------- GatherNDMoE

// GatherNDMoE into out (dense); returns the call's code. Dims are repacked
// outermost first with the absent dims dropped and every 0 made 1. Tuple t
// starts at index entry t * K: its batch_dims batch coordinates (used as
// read), then its K coordinates, each wrapped once when negative and valid
// below its dim. An entry past the M x K index entries makes the tuple
// invalid. Valid tuples whose slice lies inside the data are moved; the
// others become zeros. An offset of 0xFFFFFFFF in any tuple fails the call
// with -19 and nothing written.
inline int gatherndmoe(const _NN_GATHERNDMOE_PARM &p, uint8_t *out) {
  auto repack = [](const uint16_t *s, uint32_t r[4]) {
    const uint32_t nchw[4] = {s[3], s[2], s[1], s[0]};
    int first = 0;
    while (first < 3 && nchw[first] == 0) ++first;
    for (int i = 0; i < 4; ++i) r[i] = i + first < 4 && nchw[i + first] ? nchw[i + first] : 1;
  };
  uint32_t D[4], X[4];
  repack(p.in_dim, D);
  repack(p.ind_dim, X);
  const int rank = rank_rule(D[1], D[2], D[3]);
  // The data tensor's element count: its present dims, 0 when one is 0.
  int top = 3;
  while (top > 0 && p.in_dim[top] == 0) --top;
  uint64_t total = 1;
  for (int i = 0; i <= top; ++i) total *= p.in_dim[i];
  const uint64_t M = X[0], K = X[1], bd = p.batch_dims;
  if (bd + K > 0xFFFFFFFFull) return NN_ERR_OFFSET;
  const uint64_t e = bd + K;
  uint64_t slice = 1;
  for (uint64_t i = e; i < 4; ++i) slice *= D[i];
  const int code = index_code(p.ind_fmt);
  const auto *ind = reinterpret_cast<const uint8_t *>(p.ind_addr);
  const auto *in = reinterpret_cast<const uint8_t *>(p.in_addr);
  const uint64_t E = uint64_t(bytes_of(p.in_fmt)), Eo = uint64_t(bytes_of(p.out_fmt));
  std::vector<uint8_t> result(M * slice * Eo);
  for (uint64_t t = 0; t < M; ++t) {
    int64_t c[4] = {0, 0, 0, 0};
    bool valid = true;
    for (uint64_t q = 0; q < bd + K && valid; ++q) {
      const uint64_t entry = t * K + q;
      if (q >= 4 && q < bd) {  // batch coordinates past the fourth have no place
        q = bd - 1;
        continue;
      }
      if (entry >= M * K || q >= 4) {
        valid = false;
        break;
      }
      int64_t v = index_value(ind + entry * uint64_t(index_bytes(code)), code);
      if (q >= bd) {
        if (v < 0) v += D[q];
        if (v < 0 || v >= D[q]) {
          valid = false;
          break;
        }
      }
      c[q] = v;
    }
    // Row-major offset of the first rank coordinates in D (the dims the rank
    // leaves out are 1), in wrapping 32-bit arithmetic.
    uint32_t offset = 0;
    for (int i = 0; i < rank; ++i) {
      uint32_t step = 1;
      for (int j = i + 1; j < 4; ++j) step *= D[j];
      offset += uint32_t(c[i]) * step;
    }
    if (offset == 0xFFFFFFFFu) return NN_ERR_OFFSET;
    uint8_t *dst = result.data() + t * slice * Eo;
    if (valid && uint64_t(offset) + slice <= total)
      move_run(dst, in + uint64_t(offset) * E, slice, p.in_fmt, p.out_fmt);
    else
      std::memset(dst, 0, slice * Eo);
  }
  if (!result.empty()) std::memcpy(out, result.data(), result.size());
  return NN_OK;
}

}  // namespace gref

#endif
