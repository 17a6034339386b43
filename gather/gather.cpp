// Gather: along one axis of 4-D, 3-D or 2-D data, the slices named by the
// index entries, written in index order. The data rank is the highest
// non-zero data dim. Every kernel is one loop nest (up to three outer loops
// taken from the output dims, then the index entries) that moves a run of
// elements per entry: a block, a row or one element, by byte copy or by the
// row re-format. Negative indices read position 0.
//
// Before anything is written, every index is checked against the data's
// extent along the axis, and the farthest run against the data tensor's
// byte span, so that no record makes the call read outside its data.
#include <cstring>

#include "gather/family.h"

namespace lurnn {
namespace {

struct Loop {
  uint32_t count;
  uint64_t src_step;  // data bytes per step
  uint64_t dst_step;  // output bytes per step
};

// One gather call as a loop nest.
struct Plan {
  Loop outer[3];      // outermost first; unused loops run once
  uint64_t src_step;  // data bytes per index unit along the axis
  uint64_t dst_step;  // output bytes per index entry
  uint32_t run;       // elements moved per entry
  uint32_t count;     // index entries (K)
  uint32_t extent;    // data extent along the axis
};

constexpr Loop kOnce = {1, 0, 0};

// The record's dims and strides under short names: data W, H, C, N; index
// I0..I3; output O0..O3; data steps S1..S3 and output steps T1..T3.
struct Shape {
  uint32_t W, H, C, N, I0, I1, I2, I3, O0, O1, O2, O3;
  uint64_t S1, S2, S3, T1, T2, T3;
  explicit Shape(const _NN_GATHER_PARM *p)
      : W(p->in_dim[NN_DIM_W]), H(p->in_dim[NN_DIM_H]), C(p->in_dim[NN_DIM_C]), N(p->in_dim[NN_DIM_N]),
        I0(p->ind_dim[0]), I1(p->ind_dim[1]), I2(p->ind_dim[2]), I3(p->ind_dim[3]),
        O0(p->out_dim[0]), O1(p->out_dim[1]), O2(p->out_dim[2]), O3(p->out_dim[3]),
        S1(p->in_line_stride), S2(p->in_ch_stride), S3(p->in_batch_stride),
        T1(p->out_line_stride), T2(p->out_ch_stride), T3(p->out_batch_stride) {}
};

// 4-D data [N, C, H, W]; only the first I0 index entries are used.
bool plan_4d(const Shape &s, int a, uint64_t D, uint64_t E, Plan *pl) {
  const uint32_t K = s.I0;
  const Loop n = {s.O3, s.S3, s.T3}, c = {s.O2, s.S2, s.T2}, h = {s.O1, s.S1, s.T1};
  switch (a) {
    case 0: *pl = {{kOnce, kOnce, kOnce}, s.S3, s.T3, s.O2 * s.O1 * s.O0, K, s.N}; return true;
    case 1: *pl = {{n, kOnce, kOnce}, s.S2, s.T2, s.O1 * s.O0, K, s.C}; return true;
    case 2: *pl = {{n, c, kOnce}, s.S1, s.T1, s.O0, K, s.H}; return true;
    case 3: *pl = {{n, c, h}, D, E, 1, K, s.W}; return true;
    default: return false;
  }
}

// 3-D data [C, H, W] with 1-D indices [I0] or 2-D indices [I1, I0] taken as
// one list; the output steps over the index grid as over one dim.
bool plan_3d(const Shape &s, int a, uint64_t D, uint64_t E, Plan *pl) {
  if (s.I2 != 0 || s.I3 != 0) return false;
  const bool grid = s.I1 != 0;
  const uint32_t K = grid ? s.I0 * s.I1 : s.I0;
  // Output loops above the axis: dims 2 and 1 for 1-D indices, 3 and 2 for
  // 2-D ones; they walk data channels and rows.
  const Loop c = grid ? Loop{s.O3, s.S2, s.T3} : Loop{s.O2, s.S2, s.T2};
  const Loop h = grid ? Loop{s.O2, s.S1, s.T2} : Loop{s.O1, s.S1, s.T1};
  switch (a) {
    case 0: *pl = {{kOnce, kOnce, kOnce}, s.S2, s.T2, s.O1 * s.O0, K, s.C}; return true;
    case 1: *pl = {{c, kOnce, kOnce}, s.S1, s.T1, s.O0, K, s.H}; return true;
    case 2: *pl = {{c, h, kOnce}, D, E, 1, K, s.W}; return true;
    default: return false;
  }
}

// 2-D data [H, W] with indices of one to three dims taken as one list: rows
// (axis 0) or one element of every row (axis 1). The row count and output
// row step of axis 1 come from the outermost output dim of the index rank.
bool plan_2d(const Shape &s, int a, uint64_t D, uint64_t E, Plan *pl) {
  if (s.I3 != 0) return false;
  const int rank = s.I2 != 0 ? 3 : s.I1 != 0 ? 2 : 1;
  const uint32_t K = rank == 3 ? s.I0 * s.I1 * s.I2 : rank == 2 ? s.I0 * s.I1 : s.I0;
  const Loop rows = rank == 3 ? Loop{s.O3, s.S1, s.T3} : rank == 2 ? Loop{s.O2, s.S1, s.T2} : Loop{s.O1, s.S1, s.T1};
  switch (a) {
    case 0: *pl = {{kOnce, kOnce, kOnce}, s.S1, s.T1, s.O0, K, s.H}; return true;
    case 1: *pl = {{rows, kOnce, kOnce}, D, E, 1, K, s.W}; return true;
    default: return false;
  }
}

bool nothing_to_do(const Plan &pl) {
  return pl.count == 0 || pl.run == 0 || pl.outer[0].count == 0 || pl.outer[1].count == 0 ||
         pl.outer[2].count == 0;
}

// Position read for an index element: its value, 0 when negative.
template <typename Ix>
inline uint32_t position(const uint8_t *ind, uint32_t k) {
  const int32_t v = index_at<Ix>(ind, k);
  return v < 0 ? 0u : uint32_t(v);
}

// The data tensor's byte span by rank: dims outermost first with their steps.
uint64_t data_span(const Shape &s, int R, uint64_t D) {
  const uint32_t dims[4] = {s.N, s.C, s.H, s.W};
  const uint64_t steps[4] = {s.S3, s.S2, s.S1, D};
  return tensor_span(dims + (4 - R), steps + (4 - R), R, D);
}

// Byte just past the farthest run that the plan reads.
uint64_t farthest_read(const Plan &pl, uint32_t largest, uint64_t D) {
  uint64_t end = uint64_t(largest) * pl.src_step + uint64_t(pl.run) * D;
  for (const Loop &l : pl.outer) end += uint64_t(l.count - 1) * l.src_step;
  return end;
}

// Single elements: copied directly, or, when the output is dense along the
// entries, re-formatted in blocks.
template <uint64_t D, typename Ix>
void gather_elements(const Plan &pl, const uint8_t *src, uint8_t *dst, const uint8_t *ind, const Mover &mv) {
  if (mv.copy) {
    for (uint32_t k = 0; k < pl.count; ++k)
      std::memcpy(dst + k * pl.dst_step, src + position<Ix>(ind, k) * pl.src_step, D);
    return;
  }
  DenseWriter<D> w(mv, dst);
  for (uint32_t k = 0; k < pl.count; ++k) w.put(src + position<Ix>(ind, k) * pl.src_step, 1);
  w.flush();
}

template <uint64_t D, typename Ix>
void gather_entries(const Plan &pl, const uint8_t *src, uint8_t *dst, const uint8_t *ind, const Mover &mv) {
  if (pl.run == 1 && (mv.copy || pl.dst_step == mv.out_size)) return gather_elements<D, Ix>(pl, src, dst, ind, mv);
  for (uint32_t k = 0; k < pl.count; ++k) mv(dst + k * pl.dst_step, src + position<Ix>(ind, k) * pl.src_step, pl.run);
}

int8_t resolve_axis(const _NN_GATHER_PARM *p) {
  const int8_t a = p->axis;
  if (a >= 0) return a;
  const uint8_t r = cal_dim(p->in_dim[NN_DIM_N], p->in_dim[NN_DIM_C], p->in_dim[NN_DIM_H], p->in_dim[NN_DIM_W]);
  return int8_t(uint8_t(a) + r);  // the sum wraps as a signed byte
}

// The kernel of data rank R, data storage T and index type Ix.
template <int R, typename T, typename Ix>
int gather_kernel(const _NN_GATHER_PARM *p, bool vec) {
  constexpr uint64_t D = sizeof(T);
  const Shape s(p);
  const Mover mv(&p->in_fmt, &p->out_fmt, vec);
  const int a = resolve_axis(p);
  Plan pl;
  const bool served = R == 4 ? plan_4d(s, a, D, mv.out_size, &pl)
                      : R == 3 ? plan_3d(s, a, D, mv.out_size, &pl)
                               : plan_2d(s, a, D, mv.out_size, &pl);
  if (!served || mv.out_size == 0) return NN_ERR_UNSUPPORTED;
  if (nothing_to_do(pl)) return NN_OK;
  const auto *ind = reinterpret_cast<const uint8_t *>(p->ind_addr);
  // The largest position of the K entries (a negative entry reads 0).
  const int32_t largest = index_max<Ix>(ind, pl.count, 0);
  if (const int rc = reads_inside(largest, pl.extent, farthest_read(pl, uint32_t(largest), D), data_span(s, R, D)))
    return rc;

  const auto *in = reinterpret_cast<const uint8_t *>(p->in_addr);
  auto *out = reinterpret_cast<uint8_t *>(p->out_addr);
  const Loop &l0 = pl.outer[0], &l1 = pl.outer[1], &l2 = pl.outer[2];
  for (uint32_t i0 = 0; i0 < l0.count; ++i0)
    for (uint32_t i1 = 0; i1 < l1.count; ++i1)
      for (uint32_t i2 = 0; i2 < l2.count; ++i2)
        gather_entries<D, Ix>(pl, in + i0 * l0.src_step + i1 * l1.src_step + i2 * l2.src_step,
                              out + i0 * l0.dst_step + i1 * l1.dst_step + i2 * l2.dst_step, ind, mv);
  return NN_OK;
}

LURNN_KERNEL_TABLE(LURNN_GATHER_ROWS, gather, _NN_GATHER_PARM, kKernels[3][2][6])

}  // namespace

LURNN_RUN_BY_RANK(gather, _NN_GATHER_PARM)

}  // namespace lurnn

extern "C" int lurnn_gather_process(_NN_GATHER_PARM *parm) { return lurnn::gather_run(parm, true); }
