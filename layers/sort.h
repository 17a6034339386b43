// The descending quicksort shared by the detection operators' score sorts.
// Its exact steps fix the order of equal scores, which decides which of two
// equal candidates survives the suppression, so both sorts use this one.
#ifndef LURNN_LAYERS_SORT_H
#define LURNN_LAYERS_SORT_H

#include <cstddef>
#include <cstdint>

#include "convert/access.h"

namespace lurnn {

// Records of Rec back to back from a byte address that need not suit Rec's
// alignment (a caller's array at any address, or scratch carved at 4-byte
// steps): each record is copied in and out whole through the element-access
// helpers, and its float score sits ScoreAt bytes in. A view is one
// pointer and is passed by value, so that a store through it never makes the
// compiler reload the view itself.
template <typename Rec, size_t ScoreAt>
struct RecordsAt {
  uint8_t *base;
  uint8_t *at(int32_t i) const { return base + size_t(i) * sizeof(Rec); }
  Rec get(int32_t i) const { return load_raw<Rec>(at(i)); }
  void set(int32_t i, const Rec &r) const { store_raw(at(i), r); }
  float score(int32_t i) const { return load_raw<float>(at(i) + ScoreAt); }
  void set_score(int32_t i, float s) const { store_raw(at(i) + ScoreAt, s); }
};

// Partitions r[left..right] around the score of r[left]: the pivot is set
// aside, leaving a hole that alternately takes the next higher score from the
// right and the next lower score from the left; equal scores never cross the
// pivot. Returns the pivot's final place.
template <typename Recs>
int32_t partition_desc(Recs r, int32_t left, int32_t right) {
  const auto pivot = r.get(left);
  const float ps = r.score(left);
  int32_t i = left, j = right;
  do {
    while (j > i && r.score(j) <= ps) --j;
    if (j > i) r.set(i, r.get(j));
    while (i < j && r.score(i) >= ps) ++i;
    if (i < j) {
      r.set(j, r.get(i));
      --j;
    }
  } while (i != j);
  r.set(i, pivot);
  return i;
}

// Sorts r[left..right] by descending score. The two sides of a pivot are
// sorted independently of each other, so sorting the smaller side by
// recursion and the larger one by the loop gives the same order as any other
// sequence while keeping the stack logarithmic on sorted input.
template <typename Recs>
void quicksort_desc(Recs r, int32_t left, int32_t right) {
  while (left < right) {
    const int32_t q = partition_desc(r, left, right);
    if (q - left < right - q) {
      quicksort_desc(r, left, q - 1);
      left = q + 1;
    } else {
      quicksort_desc(r, q + 1, right);
      right = q - 1;
    }
  }
}

}  // namespace lurnn

#endif
