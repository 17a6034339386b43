// Gather operators: the embedding lookup (128 rows of 512 int8 elements out
// of a 32000-row table) as a plain copy and with a re-format (frac_bits 4 to
// 2, and int8 into int16), GatherElements along W of a 64 x 64 x 32 int16
// tensor, and GatherND with 2-component float32 and int16 indices picking
// rows of 64 int8 elements; each beside its scalar path and memcpy of the
// bytes gathered (named <case>/scalar and <case>/memcpy). Then one case per
// typed kernel of Gather, GatherElements and GatherNDMoE, read from the lists
// the entries dispatch by.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench.h"
#include "gather/family.h"

namespace {

using lurnn_bench::Case;

constexpr uint16_t kRows = 32000, kWidth = 512, kLookups = 128;

struct Lookup {
  std::vector<int8_t> table, out;
  std::vector<int32_t> ind;
  _NN_GATHER_PARM p{};
  explicit Lookup(_NN_FMT out_fmt) : table(size_t(kRows) * kWidth), ind(kLookups) {
    for (size_t i = 0; i < table.size(); ++i) table[i] = int8_t(i * 7919 % 251);
    for (size_t k = 0; k < ind.size(); ++k) ind[k] = int32_t(k * 2654435761u % kRows);
    const uint32_t ob = uint32_t(lurnn::out_elem_size(&out_fmt));
    out.resize(size_t(kLookups) * kWidth * ob);
    p.in_addr = reinterpret_cast<uint64_t>(table.data());
    p.out_addr = reinterpret_cast<uint64_t>(out.data());
    p.ind_addr = reinterpret_cast<uint64_t>(ind.data());
    p.in_dim[NN_DIM_W] = p.out_dim[0] = kWidth;
    p.in_dim[NN_DIM_H] = kRows;
    p.ind_dim[0] = p.out_dim[1] = kLookups;
    p.in_line_stride = kWidth;
    p.out_line_stride = kWidth * ob;
    p.in_fmt = {4, 3, 1, 0};
    p.ind_fmt = {0, 31, 1, 0};
    p.out_fmt = out_fmt;
  }
};

struct Elements {
  std::vector<int16_t> data, out;
  std::vector<int32_t> ind;
  std::vector<uint8_t> work = std::vector<uint8_t>(4);
  _NN_GATHERELEMENT_PARM p{};
  Elements() : data(64 * 64 * 32), out(data.size()), ind(data.size()) {
    for (size_t i = 0; i < data.size(); ++i) data[i] = int16_t(i * 40503u);
    for (size_t i = 0; i < ind.size(); ++i) ind[i] = int32_t(i * 2654435761u % 32);
    p.in_addr = reinterpret_cast<uint64_t>(data.data());
    p.out_addr = reinterpret_cast<uint64_t>(out.data());
    p.ind_addr = reinterpret_cast<uint64_t>(ind.data());
    p.work_addr = reinterpret_cast<uint64_t>(work.data());
    const uint16_t dims[4] = {32, 64, 64, 0};
    std::memcpy(p.in_dim, dims, 8);
    std::memcpy(p.ind_dim, dims, 8);
    p.in_line_stride = 64;
    p.in_ch_stride = 64 * 64;
    p.ind_line_stride = 128;
    p.ind_ch_stride = 128 * 64;
    p.in_fmt = p.out_fmt = {7, 8, 1, 0};
    p.ind_fmt = {0, 31, 1, 0};
    p.axis = 2;
  }
};

// Data [128, 128, 64] int8; 1024 tuples (c, h), each a row of 64.
struct Nd {
  std::vector<int8_t> data, out;
  std::vector<uint8_t> ind, work;
  _NN_GATHERND_PARM p{};
  explicit Nd(bool float_indices) : data(128 * 128 * 64), out(1024 * 64), work(1024 * 2 * 4 * 2 + 64) {
    for (size_t i = 0; i < data.size(); ++i) data[i] = int8_t(i * 7919 % 251);
    ind.resize(1024 * 2 * (float_indices ? 4 : 2));
    for (size_t k = 0; k < 2048; ++k) {
      const uint32_t v = uint32_t(k * 2654435761u % 128);
      if (float_indices) {
        const float f = float(v) + 0.25f;
        std::memcpy(ind.data() + 4 * k, &f, 4);
      } else {
        const int16_t s = int16_t(v << 2);  // frac_bits 2
        std::memcpy(ind.data() + 2 * k, &s, 2);
      }
    }
    p.in_addr = reinterpret_cast<uint64_t>(data.data());
    p.out_addr = reinterpret_cast<uint64_t>(out.data());
    p.ind_addr = reinterpret_cast<uint64_t>(ind.data());
    p.work_addr = reinterpret_cast<uint64_t>(work.data());
    const uint16_t in_dim[4] = {64, 128, 128, 0}, ind_dim[4] = {2, 1024, 0, 0}, out_dim[4] = {64, 1024, 0, 0};
    std::memcpy(p.in_dim, in_dim, 8);
    std::memcpy(p.ind_dim, ind_dim, 8);
    std::memcpy(p.out_dim, out_dim, 8);
    p.in_fmt = p.out_fmt = {4, 3, 1, 0};
    p.ind_fmt = float_indices ? _NN_FMT{0, 31, 1, 0} : _NN_FMT{2, 13, 1, 0};
  }
};

template <typename T, typename Run>
std::function<void()> runner(std::shared_ptr<T> s, Run run) {
  return [s, run] {
    run(s.get());
    lurnn_bench::keep(s->out.data());
  };
}

void add(const std::string &name, double items, double bytes, std::function<std::function<void()>(bool)> make) {
  auto &r = lurnn_bench::registry();
  r.push_back(Case{name, items, bytes, [make] { return make(true); }});
  r.push_back(Case{name + "/scalar", items, bytes, [make] { return make(false); }});
  r.push_back(Case{name + "/memcpy", items, bytes, [bytes] { return lurnn_bench::memcpy_run(size_t(bytes)); }});
}

// --- one case per typed kernel ---

// 4096 elements of every rank: data dims outermost first, W = 32.
std::vector<uint32_t> dims_of_rank(int rank) {
  return rank == 4 ? std::vector<uint32_t>{2, 4, 16, 32}
                   : rank == 3 ? std::vector<uint32_t>{8, 16, 32} : std::vector<uint32_t>{128, 32};
}

// Dense byte steps of dims (outermost first) for elements of e bytes; the
// innermost step is the element size.
std::vector<uint32_t> dense_steps(const std::vector<uint32_t> &dims, uint32_t e) {
  std::vector<uint32_t> s(dims.size(), e);
  for (size_t i = dims.size() - 1; i-- > 0;) s[i] = s[i + 1] * dims[i + 1];
  return s;
}

// The record's u16[4] shape slot and stride triple from dims and steps
// written outermost first.
void store_shape(uint16_t *slot, const std::vector<uint32_t> &dims) {
  for (size_t i = 0; i < dims.size(); ++i) slot[i] = uint16_t(dims[dims.size() - 1 - i]);
}
void store_steps(uint32_t *line, uint32_t *ch, uint32_t *batch, const std::vector<uint32_t> &steps) {
  uint32_t *slots[3] = {line, ch, batch};
  for (size_t i = 1; i < steps.size(); ++i) *slots[i - 1] = steps[steps.size() - 1 - i];
}

// A data format of D and an index format of I (frac_bits 0).
template <typename D>
_NN_FMT data_fmt() {
  return sizeof(D) == 1 ? _NN_FMT{4, 3, 1, 0} : _NN_FMT{7, 8, 1, 0};
}
template <typename I>
_NN_FMT index_fmt() {
  const int8_t s = std::is_signed<I>::value ? 1 : 0;
  return _NN_FMT{0, int8_t(8 * sizeof(I) - s), s, 0};
}

// Buffers of one kernel case: data of random bytes, n index elements below
// extent, an output of out_bytes.
struct KernelBuffers {
  std::vector<uint8_t> data, ind, out, work = std::vector<uint8_t>(4);
  template <typename I>
  void fill(size_t data_bytes, size_t n, uint32_t extent, size_t out_bytes) {
    data.resize(data_bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7919 % 251);
    ind.resize(n * sizeof(I));
    for (size_t k = 0; k < n; ++k) lurnn::store_at<I>(ind.data(), k, I(k * 2654435761u % extent));
    out.resize(out_bytes);
  }
};

// The fields Gather and GatherElements records share for a gather along W
// of dense data of rank R: addresses, data shape and strides, formats, axis.
template <int R, typename D, typename I, typename Rec>
void along_w(Rec *p, KernelBuffers *b, const std::vector<uint32_t> &dims) {
  p->in_addr = reinterpret_cast<uint64_t>(b->data.data());
  p->out_addr = reinterpret_cast<uint64_t>(b->out.data());
  p->ind_addr = reinterpret_cast<uint64_t>(b->ind.data());
  store_shape(p->in_dim, dims);
  store_steps(&p->in_line_stride, &p->in_ch_stride, &p->in_batch_stride, dense_steps(dims, sizeof(D)));
  p->in_fmt = p->out_fmt = data_fmt<D>();
  p->ind_fmt = index_fmt<I>();
  p->axis = int8_t(R - 1);
}

// Gather along W: every output element reads one index entry.
template <int R, typename D, typename I>
struct GatherKernelCase : KernelBuffers {
  _NN_GATHER_PARM p{};
  GatherKernelCase() {
    const std::vector<uint32_t> dims = dims_of_rank(R), steps = dense_steps(dims, sizeof(D));
    fill<I>(dims[0] * steps[0], dims.back(), dims.back(), dims[0] * steps[0]);
    along_w<R, D, I>(&p, this, dims);
    store_shape(p.out_dim, dims);
    p.ind_dim[0] = uint16_t(dims.back());
    store_steps(&p.out_line_stride, &p.out_ch_stride, &p.out_batch_stride, steps);
  }
  int run() { return lurnn_gather_process(&p); }
};

// GatherElements along W, the index tensor of the data's shape.
template <int R, typename D, typename I>
struct GatherElementKernelCase : KernelBuffers {
  _NN_GATHERELEMENT_PARM p{};
  GatherElementKernelCase() {
    const std::vector<uint32_t> dims = dims_of_rank(R), steps = dense_steps(dims, sizeof(D)),
                                isteps = dense_steps(dims, sizeof(I));
    fill<I>(dims[0] * steps[0], dims[0] * isteps[0] / sizeof(I), dims.back(), dims[0] * steps[0]);
    along_w<R, D, I>(&p, this, dims);
    p.work_addr = reinterpret_cast<uint64_t>(work.data());
    store_shape(p.ind_dim, dims);
    store_steps(&p.ind_line_stride, &p.ind_ch_stride, &p.ind_batch_stride, isteps);
  }
  int run() { return lurnn_gatherelement_process(&p); }
};

// GatherNDMoE: 128 one-coordinate tuples, each a row of 32 of data [128, 32].
template <typename D, typename I>
struct GatherNDMoEKernelCase : KernelBuffers {
  _NN_GATHERNDMOE_PARM p{};
  GatherNDMoEKernelCase() {
    fill<I>(128 * 32 * sizeof(D), 128, 128, 128 * 32 * sizeof(D));
    p.in_addr = reinterpret_cast<uint64_t>(data.data());
    p.out_addr = reinterpret_cast<uint64_t>(out.data());
    p.ind_addr = reinterpret_cast<uint64_t>(ind.data());
    p.in_dim[NN_DIM_W] = 32;
    p.in_dim[NN_DIM_H] = 128;
    p.ind_dim[0] = 128;
    p.in_fmt = p.out_fmt = data_fmt<D>();
    p.ind_fmt = index_fmt<I>();
  }
  int run() { return lurnn_gatherndmoe_process(&p); }
};

template <typename T>
void add_kernel(const std::string &name, size_t elem) {
  lurnn_bench::registry().push_back(Case{name, 4096, double(4096 * elem), [] {
                                           auto s = std::make_shared<T>();
                                           // A record the operator refuses would time nothing.
                                           if (s->run() != NN_OK) std::abort();
                                           return std::function<void()>([s] {
                                             s->run();
                                             lurnn_bench::keep(s->out.data());
                                           });
                                         }});
}


const bool registered = [] {
  const double lookup = double(kLookups) * kWidth;
  const struct {
    const char *name;
    _NN_FMT out;
  } lookups[] = {{"gather/rows128x512of32000/copy", {4, 3, 1, 0}},
                 {"gather/rows128x512of32000/frac4to2", {2, 5, 1, 0}},
                 {"gather/rows128x512of32000/int8toint16", {6, 9, 1, 0}}};
  for (const auto &l : lookups) {
    const _NN_FMT out = l.out;
    add(l.name, lookup, lookup, [out](bool vec) {
      return runner(std::make_shared<Lookup>(out), [vec](Lookup *s) { lurnn::gather_run(&s->p, vec); });
    });
  }
  add("gatherelement/c64h64w32/int16/axisW", 64 * 64 * 32, 64 * 64 * 32 * 2, [](bool vec) {
    return runner(std::make_shared<Elements>(), [vec](Elements *s) { lurnn::gatherelement_run(&s->p, vec); });
  });
  for (bool f : {true, false})
    add(std::string("gathernd/1024x2tuples/rows64/") + (f ? "float32ind" : "int16ind"), 1024 * 64, 1024 * 64,
        [f](bool vec) {
          return runner(std::make_shared<Nd>(f), [vec](Nd *s) { lurnn::gathernd_run(&s->p, vec); });
        });
  return true;
}();

const bool kernels_registered = [] {
#define LURNN_ADD(name, R, D, I)                                                     \
  add_kernel<GatherKernelCase<R, D, I>>("gather/kernel/" #name "/axisW", sizeof(D)); \
  add_kernel<GatherElementKernelCase<R, D, I>>("gatherelement/kernel/" #name "/axisW", sizeof(D));
  LURNN_GATHER_KERNELS(LURNN_ADD)
#undef LURNN_ADD
#define LURNN_ADD(name, D, I) add_kernel<GatherNDMoEKernelCase<D, I>>("gatherndmoe/kernel/" #name "/rows32", sizeof(D));
  LURNN_GATHERNDMOE_KERNELS(LURNN_ADD)
#undef LURNN_ADD
  return true;
}();

}  // namespace
