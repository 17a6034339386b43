// GatherElements: the output has the index tensor's shape, and its element
// at p is the data element whose coordinates equal p on every dim but the
// axis, where the index value at p gives the coordinate. Data of rank 4, 3
// or 2 (its highest non-zero dim); the kernel of rank r loops over the r
// innermost index dims, outermost first, and writes the output densely.
//
// A negative index selects no new position: it reads at the position the
// last non-negative index selected, which starts over at 0 whenever the
// coordinates above the axis change. Along W of 2-D data the whole element
// is held instead, across rows, and a negative index before the first
// non-negative one reads element 0 of its own row.
//
// Before anything is written, every index is checked against the data's
// extent along the axis and the farthest element read against the data
// tensor's byte span.
#include <cstring>

#include "gather/family.h"

namespace lurnn {
namespace {

// The loops of a call in a four-dim frame, outermost first (N, C, H, W);
// the dims a lower-rank kernel does not loop over run once with no step.
struct Frame {
  uint32_t count[4];  // index dims
  uint64_t ind[4];    // index bytes per step
  uint64_t data[4];   // data bytes per step
  uint64_t row[3];    // data bytes per step of the row loops, 0 along the axis
  uint32_t data_dim[4];
  int axis;           // position of the axis in the frame
  bool hold_element;  // 2-D data along W
};

Frame make_frame(const _NN_GATHERELEMENT_PARM *p, int R, int a, uint64_t D, uint64_t index_size) {
  const uint16_t *id = p->ind_dim, *dd = p->in_dim;
  Frame f = {{id[NN_DIM_N], id[NN_DIM_C], id[NN_DIM_H], id[NN_DIM_W]},
             {p->ind_batch_stride, p->ind_ch_stride, p->ind_line_stride, index_size},
             {p->in_batch_stride, p->in_ch_stride, p->in_line_stride, D},
             {0, 0, 0},
             {dd[NN_DIM_N], dd[NN_DIM_C], dd[NN_DIM_H], dd[NN_DIM_W]},
             (4 - R) + a,
             R == 2 && a == 1};
  for (int j = 0; j < 4 - R; ++j) {
    f.count[j] = 1;
    f.ind[j] = f.data[j] = 0;
  }
  for (int j = 0; j < 3; ++j) f.row[j] = j == f.axis ? 0 : f.data[j];
  return f;
}

// Visits every index element in loop order: at(i0, i1, i2) gives the index
// row and data row (the axis term left out), then row(...) handles one row
// of count[3] elements.
template <typename RowFn>
void for_each_row(const Frame &f, const uint8_t *ind, RowFn &&row) {
  for (uint32_t i0 = 0; i0 < f.count[0]; ++i0)
    for (uint32_t i1 = 0; i1 < f.count[1]; ++i1)
      for (uint32_t i2 = 0; i2 < f.count[2]; ++i2) {
        const uint64_t data_off = i0 * f.row[0] + i1 * f.row[1] + i2 * f.row[2];
        // The held position starts over where the dims above the axis change.
        const bool restart = (f.axis == 1 && i1 == 0 && i2 == 0) || (f.axis == 2 && i2 == 0) || f.axis == 3;
        row(ind + i0 * f.ind[0] + i1 * f.ind[1] + i2 * f.ind[2], data_off, restart);
      }
}

// Largest index (a negative one reads a held position), at least 0.
template <typename Ix>
int32_t largest_index(const Frame &f, const uint8_t *ind) {
  int32_t m = 0;
  for_each_row(f, ind, [&](const uint8_t *irow, uint64_t, bool) { m = index_max<Ix>(irow, f.count[3], m); });
  return m;
}

uint64_t data_span(const Frame &f, int R, uint64_t D) {
  return tensor_span(f.data_dim + (4 - R), f.data + (4 - R), R, D);
}

uint64_t farthest_read(const Frame &f, uint32_t largest, uint64_t D) {
  uint64_t end = uint64_t(largest) * f.data[f.axis] + D;
  for (int j = 0; j < 4; ++j)
    if (j != f.axis) end += uint64_t(f.count[j] - 1) * f.data[j];
  return end;
}

// Output sinks: elements copied straight into the dense output, or staged
// for the re-format (keeping the last one read).
template <uint64_t D>
struct Copier {
  uint8_t *out;
  void put(const uint8_t *src) {
    std::memcpy(out, src, D);
    out += D;
  }
};
template <uint64_t D>
struct Stager {
  DenseWriter<D> writer;
  const uint8_t *last = nullptr;
  void put(const uint8_t *src) {
    last = src;
    writer.put1(src);
  }
};

// Every index element in loop order, each yielding the data element at its
// coordinates with the held selection along the axis. The sink is a local
// copy, so that its output cursor can live in a register.
template <uint64_t D, typename Ix, typename Sink>
Sink walk(const Frame &f, const uint8_t *in, const uint8_t *ind, Sink sink) {
  const uint64_t axis_step = f.data[f.axis];
  // Along W the element step is the held position itself.
  const uint64_t w_step = f.axis == 3 ? 0 : D;
  const uint32_t n = f.count[3];
  uint32_t sel = 0;
  const uint8_t *held = nullptr;  // 2-D along W: the last element selected
  for_each_row(f, ind, [&](const uint8_t *irow, uint64_t data_off, bool restart) {
    const uint8_t *row = in + data_off;
    if (f.hold_element) {
      for (uint32_t w = 0; w < n; ++w) {
        const int32_t v = index_at<Ix>(irow, w);
        if (v >= 0) held = row + uint32_t(v) * D;
        sink.put(held ? held : row);
      }
      return;
    }
    if (restart) sel = 0;
    for (uint32_t w = 0; w < n; ++w) {
      const int32_t v = index_at<Ix>(irow, w);
      if (v >= 0) sel = uint32_t(v);
      sink.put(row + w * w_step + sel * axis_step);
    }
  });
  return sink;
}

// The kernel of data rank R, data storage T and index type Ix.
template <int R, typename T, typename Ix>
int gatherelement_kernel(const _NN_GATHERELEMENT_PARM *p, bool vec) {
  constexpr uint64_t D = sizeof(T);
  int a = p->axis;
  if (a < 0) {
    const uint16_t *d = p->in_dim;
    a = int8_t(uint8_t(a) + cal_dim(d[NN_DIM_N], d[NN_DIM_C], d[NN_DIM_H], d[NN_DIM_W]));
  }
  const Mover mv(&p->in_fmt, &p->out_fmt, vec);
  if (a < 0 || a >= R || mv.out_size == 0) return NN_ERR_UNSUPPORTED;
  const Frame f = make_frame(p, R, a, D, sizeof(Ix));
  for (uint32_t n : f.count)
    if (n == 0) return NN_OK;
  const auto *ind = reinterpret_cast<const uint8_t *>(p->ind_addr);
  const int32_t largest = largest_index<Ix>(f, ind);
  const uint32_t extent = f.data_dim[f.axis];
  if (const int rc = reads_inside(largest, extent, farthest_read(f, uint32_t(largest), D), data_span(f, R, D)))
    return rc;

  const auto *in = reinterpret_cast<const uint8_t *>(p->in_addr);
  auto *out = reinterpret_cast<uint8_t *>(p->out_addr);
  if (mv.copy) {
    walk<D, Ix>(f, in, ind, Copier<D>{out});
    return NN_OK;
  }
  Stager<D> sink = walk<D, Ix>(f, in, ind, Stager<D>{DenseWriter<D>(mv, out)});
  sink.writer.flush();
  // The staging buffer keeps the last re-formatted element, as when each
  // element is re-formatted through it.
  std::memcpy(reinterpret_cast<void *>(p->work_addr), sink.last, D);
  return NN_OK;
}

LURNN_KERNEL_TABLE(LURNN_GATHER_ROWS, gatherelement, _NN_GATHERELEMENT_PARM, kKernels[3][2][6])

}  // namespace

LURNN_RUN_BY_RANK(gatherelement, _NN_GATHERELEMENT_PARM)

}  // namespace lurnn

extern "C" int lurnn_gatherelement_process(_NN_GATHERELEMENT_PARM *parm) {
  return lurnn::gatherelement_run(parm, true);
}
