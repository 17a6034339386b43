// GatherNDMoE: the tolerant GatherND. The index tensor is an M x K matrix of
// integer tuples; tuple t selects the slice of data at its coordinates and
// writes it at t * slice elements of a dense output. A negative coordinate
// counts once from the end of its dim; a tuple with a coordinate outside its
// dim, or whose slice would leave the data, gets a slice of zeros.
//
// With batch_dims bd > 0 a tuple is bd batch coordinates followed by its K
// index coordinates, tuple t starting at entry t * K; the batch coordinates
// are used as read. A tuple that would reach past the M x K entries of the
// index tensor is invalid and reads nothing there. A tuple whose offset is
// 0xFFFFFFFF fails the call; every tuple is checked before the first slice
// is written.
#include <cstdio>
#include <cstring>

#include "gather/family.h"

namespace lurnn {
namespace {

// Dims outermost first with the absent outer dims dropped and the free
// places at the end 0, then every 0 made 1.
void repack(const uint16_t *stored, uint32_t out[4]) {
  const uint32_t nchw[4] = {stored[NN_DIM_N], stored[NN_DIM_C], stored[NN_DIM_H], stored[NN_DIM_W]};
  int first = 0;
  while (first < 3 && nchw[first] == 0) ++first;
  for (int i = 0; i < 4; ++i) {
    const uint32_t v = i + first < 4 ? nchw[i + first] : 0;
    out[i] = v ? v : 1;
  }
}

// Elements the data tensor holds: the product of its present dims (the
// highest non-zero stored dim and all inside it), 0 when one of them is 0.
uint64_t data_elements(const uint16_t *stored) {
  int top = NN_DIM_N;
  while (top > NN_DIM_W && stored[top] == 0) --top;
  uint64_t n = 1;
  for (int i = NN_DIM_W; i <= top; ++i) n *= stored[i];
  return n;
}

struct Geometry {
  uint32_t D[4];
  uint32_t rank, S0, S1, S2;
  uint32_t M, K, slice;
  uint64_t total;
};

// Element offset of a tuple's coordinates, from the first rank of them.
inline uint32_t element_offset(const Geometry &g, const int32_t c[4]) {
  const uint32_t c0 = uint32_t(c[0]), c1 = uint32_t(c[1]), c2 = uint32_t(c[2]), c3 = uint32_t(c[3]);
  switch (g.rank) {
    case 4: return c0 * g.S0 + c1 * g.S1 + c2 * g.S2 + c3;
    case 3: return c0 * g.S0 + c1 * g.S1 + c2;
    case 2: return c0 * g.S0 + c1;
    default: return c0;
  }
}

// Reads tuple t into c; false when a coordinate lies outside its dim (after
// the single wrap of a negative one) or the tuple reaches past the index
// tensor. The coordinates read before that stay in c.
template <typename Ix>
bool read_tuple(const Geometry &g, const uint8_t *ind, uint32_t bd, uint32_t t, int32_t c[4]) {
  const uint64_t entries = uint64_t(g.M) * g.K, first = uint64_t(t) * g.K;
  const uint32_t batch = bd < 4 ? bd : 4;  // positions past the fourth have no slot
  for (uint32_t p = 0; p < batch; ++p) {
    if (first + p >= entries) return false;
    c[p] = index_at<Ix>(ind, first + p);
  }
  for (uint32_t j = 0; j < g.K; ++j) {
    const uint64_t pos = uint64_t(bd) + j;
    if (pos >= 4 || first + pos >= entries) return false;
    int32_t v = index_at<Ix>(ind, first + pos);
    const int32_t d = int32_t(g.D[pos]);
    if (v < 0) v += d;
    if (v < 0 || v >= d) return false;
    c[pos] = v;
  }
  return true;
}

// The element offset of tuple t; false when the tuple is invalid (its
// offset is then that of the coordinates read before the fault).
template <typename Ix>
inline bool tuple_offset(const Geometry &g, const uint8_t *ind, uint32_t bd, uint32_t t, uint32_t *offset) {
  int32_t c[4] = {0, 0, 0, 0};
  const bool valid = read_tuple<Ix>(g, ind, bd, t, c);
  *offset = element_offset(g, c);
  return valid;
}

// The kernel of data storage T and index type Ix.
template <typename T, typename Ix>
int gatherndmoe_kernel(const _NN_GATHERNDMOE_PARM *p, bool vec) {
  constexpr uint64_t E = sizeof(T);
  Geometry g;
  uint32_t X[4];
  repack(p->in_dim, g.D);
  repack(p->ind_dim, X);
  const uint32_t *D = g.D;
  g.rank = cal_dim(uint16_t(D[0]), uint16_t(D[1]), uint16_t(D[2]), uint16_t(D[3]));
  g.S2 = D[3];
  g.S1 = D[2] * D[3];
  g.S0 = D[1] * g.S1;
  g.M = X[0];
  g.K = X[1];
  g.total = data_elements(p->in_dim);
  const uint32_t bd = p->batch_dims;
  if (bd >= g.rank) std::printf("gatherndmoe: invalid batch_dims.\r\n");
  if (g.rank - bd < g.K) std::printf("gatherndmoe: invalid index_depth.\r\n");
  const uint64_t e = uint64_t(bd) + g.K;
  if (e > 0xFFFFFFFFu) return NN_ERR_OFFSET;
  g.slice = 1;
  for (uint64_t i = e; i < 4; ++i) g.slice *= D[i];

  const auto *in = reinterpret_cast<const uint8_t *>(p->in_addr);
  const auto *ind = reinterpret_cast<const uint8_t *>(p->ind_addr);
  // Every tuple is checked before the first slice is written, so that a
  // failing call leaves the output as it was.
  for (uint32_t t = 0; t < g.M; ++t) {
    uint32_t offset;
    tuple_offset<Ix>(g, ind, bd, t, &offset);
    if (offset == 0xFFFFFFFFu) {
      std::printf("Error: Offset %u exceeds \r\n", offset);
      return NN_ERR_OFFSET;
    }
  }
  const Mover mv(&p->in_fmt, &p->out_fmt, vec);
  DenseWriter<E> out(mv, reinterpret_cast<uint8_t *>(p->out_addr));
  for (uint32_t t = 0; t < g.M; ++t) {
    uint32_t offset;
    if (tuple_offset<Ix>(g, ind, bd, t, &offset) && uint64_t(offset) + g.slice <= g.total)
      out.put(in + offset * E, g.slice);
    else
      out.zeros(g.slice);
  }
  out.flush();
  return NN_OK;
}

// The dispatch table is [data width 8, 16][index type code].
LURNN_KERNEL_TABLE(LURNN_GATHERNDMOE_ROWS, gatherndmoe, _NN_GATHERNDMOE_PARM, kKernels[2][6])

}  // namespace

int gatherndmoe_run(const _NN_GATHERNDMOE_PARM *p, bool vec) {
  int32_t dt, it;
  if (!types_served(&p->in_fmt, &p->ind_fmt, "lurnn_gatherndmoe_process", "gatherndmoe", &dt, &it))
    return NN_ERR_UNSUPPORTED;
  // An output the slices cannot be written into (neither 8 nor 16 bits).
  if (out_elem_size(&p->out_fmt) == 0) return NN_ERR_UNSUPPORTED;
  return kKernels[dt / 2][it](p, vec);
}

}  // namespace lurnn

extern "C" int lurnn_gatherndmoe_process(_NN_GATHERNDMOE_PARM *parm) {
  return lurnn::gatherndmoe_run(parm, true);
}
