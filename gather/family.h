// What the gather operators share: the six-code element type, index element
// reading, the run mover (byte copy or re-format), the byte span of a
// strided tensor and the lists of typed kernels that the dispatch tables,
// the tests and the benchmarks are built from. Not part of the interface.
#ifndef LURNN_GATHER_FAMILY_H
#define LURNN_GATHER_FAMILY_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "convert/access.h"
#include "convert/base.h"
#include "gather/reformat.h"
#include "lurnn.h"

namespace lurnn {

// Index element k of a dense index tensor, read at its type's width (any
// alignment) and widened to int32: uint32 elements of 2^31 and more become
// negative.
template <typename Ix>
inline int32_t index_at(const uint8_t *base, uint64_t k) {
  return int32_t(load_at<Ix>(base, size_t(k)));
}

#if defined(__ARM_NEON)
// Largest of the first n / 16 * 16 bytes' worth of index elements (a whole
// number of vectors), folded into m; returns the elements done.
template <typename Ix>
inline uint32_t index_max_blocks(const uint8_t *base, uint32_t n, int32_t *m) {
  constexpr uint32_t lanes = 16 / sizeof(Ix);
  const uint32_t done = n / lanes * lanes;
  if (done == 0) return 0;
  int32_t r;
  if constexpr (std::is_same<Ix, int8_t>::value) {
    int8x16_t a = vdupq_n_s8(INT8_MIN);
    for (uint32_t k = 0; k < done; k += lanes) a = vmaxq_s8(a, vreinterpretq_s8_u8(vld1q_u8(base + k)));
    r = vmaxvq_s8(a);
  } else if constexpr (std::is_same<Ix, uint8_t>::value) {
    uint8x16_t a = vdupq_n_u8(0);
    for (uint32_t k = 0; k < done; k += lanes) a = vmaxq_u8(a, vld1q_u8(base + k));
    r = vmaxvq_u8(a);
  } else if constexpr (std::is_same<Ix, int16_t>::value) {
    int16x8_t a = vdupq_n_s16(INT16_MIN);
    for (uint32_t k = 0; k < done; k += lanes) a = vmaxq_s16(a, neon::ld_s16(base + 2 * k));
    r = vmaxvq_s16(a);
  } else if constexpr (std::is_same<Ix, uint16_t>::value) {
    uint16x8_t a = vdupq_n_u16(0);
    for (uint32_t k = 0; k < done; k += lanes) a = vmaxq_u16(a, neon::ld_u16(base + 2 * k));
    r = vmaxvq_u16(a);
  } else {  // int32, and uint32 read as int32
    int32x4_t a = vdupq_n_s32(INT32_MIN);
    for (uint32_t k = 0; k < done; k += lanes) a = vmaxq_s32(a, neon::ld_s32(base + 4 * k));
    r = vmaxvq_s32(a);
  }
  if (r > *m) *m = r;
  return done;
}
#endif

// The largest of m and n dense index elements, widened (negative values
// included): every index lies below an extent exactly when this does.
template <typename Ix>
inline int32_t index_max(const uint8_t *base, uint32_t n, int32_t m) {
  uint32_t k = 0;
#if defined(__ARM_NEON)
  k = index_max_blocks<Ix>(base, n, &m);
#endif
  for (; k < n; ++k) {
    const int32_t v = index_at<Ix>(base, k);
    m = v > m ? v : m;
  }
  return m;
}

// Moves a gathered run of count elements: a byte copy when the data and
// output widths and frac_bits agree (the sign bytes are not compared),
// otherwise the re-format with the shift |frac_in - frac_out|.
struct Mover {
  const _NN_FMT *in_fmt;
  const _NN_FMT *out_fmt;
  unsigned shift;
  uint32_t out_size;  // output element size
  bool copy;

  RowReformat rows;

  Mover(const _NN_FMT *in, const _NN_FMT *out, bool use_vec)
      : in_fmt(in), out_fmt(out), shift(frac_distance(in, out)), out_size(out_elem_size(out)),
        copy(width8(in) == width8(out) && in->frac_bits == out->frac_bits), rows(in, out, shift, use_vec) {}
  static unsigned frac_distance(const _NN_FMT *in, const _NN_FMT *out) {
    const int32_t d = int32_t(in->frac_bits) - int32_t(out->frac_bits);
    return unsigned(d < 0 ? -d : d);
  }
  void reformat(void *dst, const void *src, uint32_t count) const { rows(src, dst, count); }
  void operator()(void *dst, const void *src, uint32_t count) const {
    if (copy)
      std::memcpy(dst, src, size_t(count) * out_size);
    else
      reformat(dst, src, count);
  }
};

// Writes runs of D-byte data elements one after another into a dense
// output: copied as they are, or re-formatted, with short runs staged into
// blocks so that each re-format call converts many elements at once. The
// result equals re-formatting every run on its own.
template <uint64_t D>
class DenseWriter {
 public:
  static constexpr uint32_t kBlock = 256;
  DenseWriter(const Mover &mv, uint8_t *out) : mv_(mv), out_(out) {}

  void put(const uint8_t *src, uint32_t n) {
    if (mv_.copy) {
      std::memcpy(out_, src, size_t(n) * D);
      out_ += size_t(n) * D;
      return;
    }
    if (n >= kBlock) {
      flush();
      mv_.reformat(out_, src, n);
      out_ += size_t(n) * mv_.out_size;
      return;
    }
    if (staged_ + n > kBlock) flush();
    std::memcpy(stage_ + size_t(staged_) * D, src, size_t(n) * D);
    staged_ += n;
  }
  // One element.
  void put1(const uint8_t *src) {
    if (mv_.copy) {
      std::memcpy(out_, src, D);
      out_ += D;
      return;
    }
    std::memcpy(stage_ + size_t(staged_) * D, src, D);
    if (++staged_ == kBlock) flush();
  }
  // n output elements of zeros.
  void zeros(uint32_t n) {
    flush();
    std::memset(out_, 0, size_t(n) * mv_.out_size);
    out_ += size_t(n) * mv_.out_size;
  }
  // Re-formats what is staged; call before the output is used.
  void flush() {
    if (staged_ == 0) return;
    mv_.reformat(out_, stage_, staged_);
    out_ += size_t(staged_) * mv_.out_size;
    staged_ = 0;
  }

 private:
  const Mover &mv_;
  uint8_t *out_;
  uint32_t staged_ = 0;
  uint8_t stage_[kBlock * D];
};

// Bytes from the first element of a strided tensor to the end of its last
// one: sum of (dim - 1) * step over the dims, plus the innermost dim times
// the element size; 0 when any dim is 0 (the tensor holds nothing).
inline uint64_t tensor_span(const uint32_t *dims, const uint64_t *steps, int n, uint64_t elem) {
  uint64_t s = 0;
  for (int i = 0; i < n; ++i) {
    if (dims[i] == 0) return 0;
    s += uint64_t(dims[i] - 1) * steps[i];
  }
  return s + elem;
}

// The checks a kernel makes before it writes: its largest index (at least
// 0) below the extent along the axis, else NN_ERR_INDEX; then the byte past
// the farthest element read with it inside the data's byte span, else
// NN_ERR_PARAM. NN_OK when both hold.
inline int reads_inside(int32_t largest, uint32_t extent, uint64_t farthest, uint64_t span) {
  if (largest >= int32_t(extent)) return NN_ERR_INDEX;
  return farthest > span ? NN_ERR_PARAM : NN_OK;
}

// The type checks of Gather, GatherElements and GatherNDMoE: data of codes 0
// to 3 (else "unsupported <what> input type"), then an index of codes 0 to 5
// (else "unsupported ind type"), each message labelled with the entry.
// Returns false after a message; dt is the data type code, it the index's.
bool types_served(const _NN_FMT *data, const _NN_FMT *ind, const char *entry, const char *what, int32_t *dt,
                  int32_t *it);

// Rank of gather-family data: its highest non-zero dim (N: 4, C: 3, H: 2),
// 0 when only W or nothing is present.
inline int data_rank(const uint16_t *d) { return d[NN_DIM_N] ? 4 : d[NN_DIM_C] ? 3 : d[NN_DIM_H] ? 2 : 0; }

// A typed kernel of the operator whose record is P.
template <typename P>
using KernelOf = int (*)(const P *, bool);

// Gather and GatherElements after their kernel table is made: the type
// checks, then data of rank 4, 3 or 2 runs table[4 - rank][data width 8,
// 16][index type code]. Data with W alone is rank 1, which no kernel serves;
// no dims at all is nothing to do.
template <typename P>
int run_by_rank(const P *p, const KernelOf<P> (&table)[3][2][6], const char *entry, const char *what, bool vec) {
  int32_t dt, it;
  if (!types_served(&p->in_fmt, &p->ind_fmt, entry, what, &dt, &it)) return NN_ERR_UNSUPPORTED;
  const int rank = data_rank(p->in_dim);
  if (rank == 0) return p->in_dim[NN_DIM_W] ? NN_ERR_UNSUPPORTED : NN_OK;
  return table[4 - rank][dt / 2][it](p, vec);
}

// The operators behind the four entries. vec = false re-formats on the
// scalar path alone; the tests and benchmarks compare it with the vector one.
int gather_run(const _NN_GATHER_PARM *p, bool vec);
int gatherelement_run(const _NN_GATHERELEMENT_PARM *p, bool vec);
int gathernd_run(const _NN_GATHERND_PARM *p, bool vec);
int gatherndmoe_run(const _NN_GATHERNDMOE_PARM *p, bool vec);

}  // namespace lurnn

// Every typed kernel of Gather and of GatherElements (the two serve the
// same combinations): its name after the operator's prefix, data rank, data
// storage and index type, in the order the entries index them: rank 4, 3,
// 2, then data width, then the index type code. Rows are X(c, name, ...)
// with c passed through (see LURNN_KERNEL_TABLE).
#define LURNN_GATHER_ROWS(X, c)                   \
  X(c, 4d_8bit_int8ind, 4, uint8_t, int8_t)       \
  X(c, 4d_8bit_uint8ind, 4, uint8_t, uint8_t)     \
  X(c, 4d_8bit_int16ind, 4, uint8_t, int16_t)     \
  X(c, 4d_8bit_uint16ind, 4, uint8_t, uint16_t)   \
  X(c, 4d_8bit_int32ind, 4, uint8_t, int32_t)     \
  X(c, 4d_8bit_uint32ind, 4, uint8_t, uint32_t)   \
  X(c, 4d_16bit_int8ind, 4, uint16_t, int8_t)     \
  X(c, 4d_16bit_uint8ind, 4, uint16_t, uint8_t)   \
  X(c, 4d_16bit_int16ind, 4, uint16_t, int16_t)   \
  X(c, 4d_16bit_uint16ind, 4, uint16_t, uint16_t) \
  X(c, 4d_16bit_int32ind, 4, uint16_t, int32_t)   \
  X(c, 4d_16bit_uint32ind, 4, uint16_t, uint32_t) \
  X(c, 3d_8bit_int8ind, 3, uint8_t, int8_t)       \
  X(c, 3d_8bit_uint8ind, 3, uint8_t, uint8_t)     \
  X(c, 3d_8bit_int16ind, 3, uint8_t, int16_t)     \
  X(c, 3d_8bit_uint16ind, 3, uint8_t, uint16_t)   \
  X(c, 3d_8bit_int32ind, 3, uint8_t, int32_t)     \
  X(c, 3d_8bit_uint32ind, 3, uint8_t, uint32_t)   \
  X(c, 3d_16bit_int8ind, 3, uint16_t, int8_t)     \
  X(c, 3d_16bit_uint8ind, 3, uint16_t, uint8_t)   \
  X(c, 3d_16bit_int16ind, 3, uint16_t, int16_t)   \
  X(c, 3d_16bit_uint16ind, 3, uint16_t, uint16_t) \
  X(c, 3d_16bit_int32ind, 3, uint16_t, int32_t)   \
  X(c, 3d_16bit_uint32ind, 3, uint16_t, uint32_t) \
  X(c, 2d_8bit_int8ind, 2, uint8_t, int8_t)       \
  X(c, 2d_8bit_uint8ind, 2, uint8_t, uint8_t)     \
  X(c, 2d_8bit_int16ind, 2, uint8_t, int16_t)     \
  X(c, 2d_8bit_uint16ind, 2, uint8_t, uint16_t)   \
  X(c, 2d_8bit_int32ind, 2, uint8_t, int32_t)     \
  X(c, 2d_8bit_uint32ind, 2, uint8_t, uint32_t)   \
  X(c, 2d_16bit_int8ind, 2, uint16_t, int8_t)     \
  X(c, 2d_16bit_uint8ind, 2, uint16_t, uint8_t)   \
  X(c, 2d_16bit_int16ind, 2, uint16_t, int16_t)   \
  X(c, 2d_16bit_uint16ind, 2, uint16_t, uint16_t) \
  X(c, 2d_16bit_int32ind, 2, uint16_t, int32_t)   \
  X(c, 2d_16bit_uint32ind, 2, uint16_t, uint32_t)

// Every typed kernel of GatherNDMoE: its name after the operator's prefix,
// data storage and index type, in the order the entry indexes them: data
// width, then the index type code.
#define LURNN_GATHERNDMOE_ROWS(X, c)        \
  X(c, 8bit_int8ind, uint8_t, int8_t)       \
  X(c, 8bit_uint8ind, uint8_t, uint8_t)     \
  X(c, 8bit_int16ind, uint8_t, int16_t)     \
  X(c, 8bit_uint16ind, uint8_t, uint16_t)   \
  X(c, 8bit_int32ind, uint8_t, int32_t)     \
  X(c, 8bit_uint32ind, uint8_t, uint32_t)   \
  X(c, 16bit_int8ind, uint16_t, int8_t)     \
  X(c, 16bit_uint8ind, uint16_t, uint8_t)   \
  X(c, 16bit_int16ind, uint16_t, int16_t)   \
  X(c, 16bit_uint16ind, uint16_t, uint16_t) \
  X(c, 16bit_int32ind, uint16_t, int32_t)   \
  X(c, 16bit_uint32ind, uint16_t, uint32_t)

// The lists as rows X(name, ...), for the tests and the benchmarks.
#define LURNN_GATHER_ROW_ONLY(c, ...) c(__VA_ARGS__)
#define LURNN_GATHER_KERNELS(X) LURNN_GATHER_ROWS(LURNN_GATHER_ROW_ONLY, X)
#define LURNN_GATHERNDMOE_KERNELS(X) LURNN_GATHERNDMOE_ROWS(LURNN_GATHER_ROW_ONLY, X)

// An operator's named kernels and its dispatch table from one list: for each
// row (name, args...) of ROWS, lurnn_<op>_<name> = <op>_kernel<args...>, a
// kernel of the record P, then `table` (a declarator such as
// kKernels[3][2][6]) holding them in list order.
#define LURNN_KERNEL_TABLE(ROWS, op, P, table) \
  using Kernel = KernelOf<P>;                  \
  ROWS(LURNN_NAMED_KERNEL, op)                 \
  constexpr Kernel table = {ROWS(LURNN_KERNEL_ENTRY, op)};
#define LURNN_NAMED_KERNEL(op, name, ...) constexpr Kernel lurnn_##op##_##name = op##_kernel<__VA_ARGS__>;
#define LURNN_KERNEL_ENTRY(op, name, ...) lurnn_##op##_##name,

// <op>_run of Gather or GatherElements: run_by_rank over the file's
// kKernels, [4 - rank][data width 8, 16][index type code], the messages
// labelled with the entry lurnn_<op>_process.
#define LURNN_RUN_BY_RANK(op, P) \
  int op##_run(const P *p, bool vec) { return run_by_rank(p, kKernels, "lurnn_" #op "_process", #op, vec); }

#endif
