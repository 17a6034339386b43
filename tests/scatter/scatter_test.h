// Element access by type code, saturation and odd-address records, shared by
// the scatter tests.
#ifndef LURNN_TESTS_SCATTER_TEST_H
#define LURNN_TESTS_SCATTER_TEST_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "elem_types.h"
#include "lurnn_test.h"
#include "records.h"

namespace st {

// The shared type table, element access and rank rule under the names the
// scatter tests call them by.
using lt::rank_of;
using lt::type_fmt;
inline constexpr auto &elem_bytes = lt::type_bytes;
inline constexpr auto &is_signed = lt::type_signed;
inline constexpr auto &put = lt::put_elem;  // the low bytes of v
inline constexpr auto &get = lt::get_elem;  // sign- or zero-extended

// The value a format's width and sign let a raw integer keep.
inline int64_t saturate(int64_t v, int width, bool sgn) {
  const int64_t lo = sgn ? -(int64_t(1) << (width - 1)) : 0;
  const int64_t hi = sgn ? (int64_t(1) << (width - 1)) - 1 : (int64_t(1) << width) - 1;
  return v < lo ? lo : v > hi ? hi : v;
}

// Exactly n bytes one past an aligned start (an odd address), poisoned;
// byte 0 of the allocation must stay so.
struct OddBuffer : lt::Placed {
  uint8_t *p;                    // the tensor's first byte
  std::vector<uint8_t> &raw = mem;  // the allocation
  explicit OddBuffer(size_t n) : lt::Placed(n, 1), p(mem.data() + 1) {}
  OddBuffer(const OddBuffer &) = delete;
};

// A zeroed record of either scatter operator addressing its four tensors.
template <typename P>
P record_of(const OddBuffer &data, const OddBuffer &out, const OddBuffer &ind, const OddBuffer &upd) {
  P p;
  std::memset(&p, 0, sizeof p);
  p.data_addr = data.addr();
  p.out_addr = out.addr();
  p.ind_addr = ind.addr();
  p.upd_addr = upd.addr();
  return p;
}

}  // namespace st

#endif
