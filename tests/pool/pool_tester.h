// Builds pooling records around poisoned tensors with byte gaps between rows,
// channels and batches, runs lurnn_pool_process and the reference model on
// the same record, and compares the results byte for byte (cells, gaps and
// the guard zones around the output).
#ifndef LURNN_TESTS_POOL_TESTER_H
#define LURNN_TESTS_POOL_TESTER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lurnn.h"
#include "lurnn_test.h"

namespace ptest {

// Input shape, window and gaps (bytes added to the dense strides: line,
// channel, batch).
struct Shape {
  int w, h, c, n;
  int kw, kh, sx, sy, pt, pb, pl, pr;
  uint32_t round;  // 0 ceil, else floor
  int in_gap[3] = {0, 0, 0};
  int out_gap[3] = {0, 0, 0};
  bool odd = false;  // both tensors start at an odd address
};

// Multipliers and the wanted effective shift; the tester spreads it over
// out_sf.shift, extra_shift and in_sf.shift (in_shift and extra chosen).
struct Quant {
  int32_t a, b;
  int eff;
  int in_shift = 0;
  int extra = 0;
};

_NN_FMT fmt_of(int type);

struct Result {
  int code = 0, ref_code = 0;
  bool same = true;          // outputs (with gaps and guards) identical
  bool input_kept = true;    // the input was not modified
  std::string printed;       // what the entry printed
  std::string where;         // first differing byte, when not the same
  bool hit_lo = false, hit_hi = false;  // the output type's bounds were stored
};

class Tester {
 public:
  Tester(int tin, int tout, uint32_t mode, uint32_t exclude_pad)
      : tin_(tin), tout_(tout), mode_(mode), excl_(exclude_pad) {}
  Result run(const Shape &s, const Quant &q, uint64_t seed) const;
  // The record of the last run, for messages.
  static std::string describe(const Shape &s, const Quant &q);

 private:
  int tin_, tout_;
  uint32_t mode_, excl_;
};

// One small call with given element values: C planes of W x H (each a copy
// of the values), dense strides, an output grid of cols x rows cells per
// plane, poisoned before the call.
struct Call {
  int tin, tout;
  _NN_POOL_PARM rec{};
  std::vector<int64_t> values;
  int cols = 1, rows = 1;
  uint32_t in_line = 0;  // input line stride when not 0 (else dense)

  Call(int tin, int tout, int w, int h, std::vector<int64_t> v);
  Call &mode(uint32_t m, uint32_t exclude_pad = 0);
  Call &window(int kw, int kh, int sx, int sy);
  Call &pad(int top, int bottom, int left, int right);
  Call &ceil();
  // A, B and the three shift bytes.
  Call &quant(int32_t a, int32_t b, int out_shift, int extra = 0, int in_shift = 0);
  Call &grid(int c, int r);
  Call &planes(int c, int n);
};

constexpr int64_t kUntouched = INT64_MIN;

struct Outcome {
  int code;
  std::string printed;
  std::vector<int64_t> cells;  // every grid cell of every plane; kUntouched where the poison stayed
  bool guards;                 // nothing written outside the output
};

using Entry = std::function<int(const _NN_POOL_PARM *)>;
Outcome run(const Call &c, const Entry &entry = lurnn_pool_process);

}  // namespace ptest

#endif
