// Helpers shared by ScatterElements and ScatterND: byte copies between
// caller buffers, the element mover and the list of typed kernels.
#ifndef LURNN_SCATTER_COMMON_H
#define LURNN_SCATTER_COMMON_H

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "convert/base.h"
#include "lurnn.h"

namespace lurnn {
namespace scatter {

// Data and updates of type code t (one that fixed_code accepts) are 8 bits
// wide: they take the first kernel index.
inline bool narrow_code(int t) { return uint32_t(t) <= NN_ELEM_UINT8; }

// The type checks of both operators: data then updates of codes that
// fixed_code accepts (else "unsupported <op> data type" / "updates type"),
// and an index of codes 0 to 5 (else "unsupported ind type"; NN_ELEM_INVALID
// counts as large). Each returns false after its message.
inline bool data_types_served(const char *op, int dt, int ut) {
  if (!fixed_code(dt)) {
    std::printf("unsupported %s data type %d\r\n", op, dt);
    return false;
  }
  if (!fixed_code(ut)) {
    std::printf("unsupported %s updates type %d\r\n", op, ut);
    return false;
  }
  return true;
}
inline bool index_type_served(int it) {
  if (uint32_t(it) <= NN_ELEM_UINT32) return true;
  std::printf("unsupported ind type %d\r\n", it);
  return false;
}

// Copies bytes between caller buffers. The same address leaves the buffer as
// it is (an in-place call); memmove keeps overlapping buffers defined.
inline void copy_bytes(void *dst, const void *src, size_t n) {
  if (dst != src && n != 0) std::memmove(dst, src, n);
}

// Moves count elements of elem bytes from src (format sf) to dst (format df)
// by the copy-or-convert rule.
inline void move_elements(const void *src, void *dst, uint32_t count, size_t elem, const _NN_FMT *sf,
                          const _NN_FMT *df, const _NN_SF *ssf, const _NN_SF *dsf) {
  if (copy_alike(sf, df))
    copy_bytes(dst, src, size_t(count) * elem);
  else
    lurnn_convert_fmt_c(src, dst, count, sf, df, ssf, dsf);
}

}  // namespace scatter
}  // namespace lurnn

// Every typed kernel of both scatter operators: its name (after the
// operator's prefix), data storage, updates storage and index type, in the
// order the entries index them: data width, then updates width, then the
// index type code.
#define LURNN_SCATTER_KERNELS(X)                                                             \
  X(8bit_upd8bit_int8ind, uint8_t, uint8_t, int8_t)                                                 \
  X(8bit_upd8bit_uint8ind, uint8_t, uint8_t, uint8_t)                                               \
  X(8bit_upd8bit_int16ind, uint8_t, uint8_t, int16_t)                                               \
  X(8bit_upd8bit_uint16ind, uint8_t, uint8_t, uint16_t)                                             \
  X(8bit_upd8bit_int32ind, uint8_t, uint8_t, int32_t)                                               \
  X(8bit_upd8bit_uint32ind, uint8_t, uint8_t, uint32_t)                                             \
  X(8bit_upd16bit_int8ind, uint8_t, uint16_t, int8_t)                                               \
  X(8bit_upd16bit_uint8ind, uint8_t, uint16_t, uint8_t)                                             \
  X(8bit_upd16bit_int16ind, uint8_t, uint16_t, int16_t)                                             \
  X(8bit_upd16bit_uint16ind, uint8_t, uint16_t, uint16_t)                                           \
  X(8bit_upd16bit_int32ind, uint8_t, uint16_t, int32_t)                                             \
  X(8bit_upd16bit_uint32ind, uint8_t, uint16_t, uint32_t)                                           \
  X(16bit_upd8bit_int8ind, uint16_t, uint8_t, int8_t)                                               \
  X(16bit_upd8bit_uint8ind, uint16_t, uint8_t, uint8_t)                                             \
  X(16bit_upd8bit_int16ind, uint16_t, uint8_t, int16_t)                                             \
  X(16bit_upd8bit_uint16ind, uint16_t, uint8_t, uint16_t)                                           \
  X(16bit_upd8bit_int32ind, uint16_t, uint8_t, int32_t)                                             \
  X(16bit_upd8bit_uint32ind, uint16_t, uint8_t, uint32_t)                                           \
  X(16bit_upd16bit_int8ind, uint16_t, uint16_t, int8_t)                                             \
  X(16bit_upd16bit_uint8ind, uint16_t, uint16_t, uint8_t)                                           \
  X(16bit_upd16bit_int16ind, uint16_t, uint16_t, int16_t)                                           \
  X(16bit_upd16bit_uint16ind, uint16_t, uint16_t, uint16_t)                                         \
  X(16bit_upd16bit_int32ind, uint16_t, uint16_t, int32_t)                                           \
  X(16bit_upd16bit_uint32ind, uint16_t, uint16_t, uint32_t)

#endif
