// A plain model of the pooling operator, written from its definition and
// independent of the library's kernels: every quantity in 64-bit integers,
// wrapped to 32 bits where the definition wraps, one cell at a time. It
// writes into a buffer of its own that has the output's layout, so that a
// test can compare every byte (cells, gaps and untouched cells) with the
// library's output.
#ifndef LURNN_TESTS_POOL_REFERENCE_H
#define LURNN_TESTS_POOL_REFERENCE_H

#include <cstdint>
#include <vector>

#include "lurnn.h"

namespace pref {

// Element type codes, as lurnn_get_fmt_type gives them.
enum Type { I8 = 0, U8 = 1, I16 = 2, U16 = 3 };
inline int elem_size(int t) { return t >= I16 ? 2 : 1; }
int64_t type_min(int t);
int64_t type_max(int t);

// A window axis of the pooling geometry.
struct AxisRef {
  int64_t n, k, st, p0, p1;
  bool ceil;
  int64_t padded() const { return n + p0 + p1; }
  int64_t out() const;          // regular cells (floor rule)
  bool remainder() const;       // the stride leaves a remainder
  int64_t extra_start() const;  // xe
  // The extra cell is produced: max and the padded average need a start
  // inside the image, the in-image average one inside image or trailing pad.
  bool extra(bool inimage) const;
};
AxisRef cols_of(const _NN_POOL_PARM &r);
AxisRef rows_of(const _NN_POOL_PARM &r);

// Runs the whole operator on rec, writing to out (laid out like the record's
// output) instead of rec.io.out_addr; returns what the entry must return.
// Prints nothing: the messages are checked separately.
int pool(const _NN_POOL_PARM &rec, uint8_t *out);

// The clearing routine's effect on out: zeroes the regular cells.
void clear(const _NN_POOL_PARM &rec, int32_t ow, int32_t oh, int32_t es, uint8_t *out);

}  // namespace pref

#endif
