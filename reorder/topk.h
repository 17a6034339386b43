// Inner kernels of TopK, reachable by the tests and benchmarks.
#ifndef LURNN_REORDER_TOPK_H
#define LURNN_REORDER_TOPK_H

#include <cstdint>

#include "lurnn.h"

namespace lurnn {

// The whole operator; Vec = false runs the portable scalar paths alone.
template <bool Vec = true>
int topk(const _NN_TOPK_PARM *parm);

// One row: idx[0, n) receives the row's element indices start + i * stride,
// then its k first in Cmp's order move to the front (sorted on request).
// Entry is uint32_t for an index buffer at a 4-byte boundary and
// Unaligned<uint32_t> for one at any other address: the same selection
// runs over either, so both leave the same entries in the same order.
template <typename T, template <typename> class Cmp, typename Entry = uint32_t>
void topk_select(const T *const &data, uint32_t k, int8_t sorted, uint32_t start, uint32_t n,
                 uint32_t stride, Entry *idx);

constexpr auto lurnn_topk_select_int8_larger = &topk_select<int8_t, LargerCompare>;
constexpr auto lurnn_topk_select_int8_smaller = &topk_select<int8_t, SmallerCompare>;
constexpr auto lurnn_topk_select_uint8_larger = &topk_select<uint8_t, LargerCompare>;
constexpr auto lurnn_topk_select_uint8_smaller = &topk_select<uint8_t, SmallerCompare>;
constexpr auto lurnn_topk_select_int16_larger = &topk_select<int16_t, LargerCompare>;
constexpr auto lurnn_topk_select_int16_smaller = &topk_select<int16_t, SmallerCompare>;
constexpr auto lurnn_topk_select_uint16_larger = &topk_select<uint16_t, LargerCompare>;
constexpr auto lurnn_topk_select_uint16_smaller = &topk_select<uint16_t, SmallerCompare>;

}  // namespace lurnn

#endif
