// Builders of the records' common fields (the four dims, the stride triples)
// and tensors placed at a chosen byte offset in an allocation of exactly
// their size, so that an overrun is a heap overflow and an odd offset puts
// every 16/32-bit element at an odd address.
#ifndef LURNN_TESTS_RECORDS_H
#define LURNN_TESTS_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lurnn_test.h"

namespace lt {

// The byte strides of one tensor for a step of H, C and N.
struct Strides {
  uint32_t line, ch, batch;
};

// Strides of a W x H x C tensor of elem-byte elements with `gap` bytes left
// after every line, channel and batch (gap 0: dense).
inline Strides strides_of(uint32_t w, uint32_t h, uint32_t c, uint32_t elem, uint32_t gap = 0) {
  Strides s;
  s.line = w * elem + gap;
  s.ch = h * s.line + gap;
  s.batch = c * s.ch + gap;
  return s;
}

// A record's stride triple (fields of any integer type) from anything with
// line, ch and batch members.
template <typename F, typename S>
void put_strides(F &line, F &ch, F &batch, const S &s) {
  line = F(s.line);
  ch = F(s.ch);
  batch = F(s.batch);
}

// A record's u16[4] dims slot, given W, H, C and N.
inline void set_dims(uint16_t *dim, uint32_t w, uint32_t h, uint32_t c, uint32_t n) {
  dim[NN_DIM_W] = uint16_t(w);
  dim[NN_DIM_H] = uint16_t(h);
  dim[NN_DIM_C] = uint16_t(c);
  dim[NN_DIM_N] = uint16_t(n);
}

// A record's u16[4] shape slot (innermost first, absent outer dims 0) from
// dims written outermost first (a vector, an initializer list or a braced
// list).
template <typename Dims = std::vector<uint32_t>>
void store_dims(uint16_t *slot, const Dims &outer_first) {
  for (int i = 0; i < 4; ++i) slot[i] = 0;
  size_t i = outer_first.size();
  for (const auto d : outer_first) slot[--i] = uint16_t(d);
}

// Exactly n bytes starting `off` bytes into an allocation of off + n bytes,
// all filled with `fill` (the poison unless told): the bytes before the
// tensor are the only slack, and nothing follows it.
struct Placed {
  std::vector<uint8_t> mem;
  size_t off;
  Placed(size_t n, size_t off_, uint8_t fill = kPoison) : mem(off_ + n, fill), off(off_) {}
  // A copy of the bytes b placed off bytes in (one by default: an odd address).
  static Placed copy_of(const std::vector<uint8_t> &b, size_t off = 1) {
    Placed t(b.size(), off, 0);
    if (!b.empty()) std::memcpy(t.p(), b.data(), b.size());
    return t;
  }
  uint8_t *p() { return mem.data() + off; }
  const uint8_t *p() const { return mem.data() + off; }
  uint64_t addr() const { return reinterpret_cast<uint64_t>(p()); }
  size_t size() const { return mem.size() - off; }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(mem.begin() + long(off), mem.end()); }
  // The bytes before the tensor kept the poison.
  bool lead_intact() const {
    for (size_t k = 0; k < off; ++k)
      if (mem[k] != kPoison) return false;
    return true;
  }
};

}  // namespace lt

#endif
