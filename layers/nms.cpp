// Greedy non-maximum suppression over the caller's box records, in place:
// sort by descending score, suppress every box whose overlap with a kept box
// reaches the threshold, move the kept boxes to the front.
#include <cstddef>
#include <cstdio>

#include "layers/sort.h"
#include "lurnn.h"

namespace {

inline float fmin_(float a, float b) { return a < b ? a : b; }
inline float fmax_(float a, float b) { return a > b ? a : b; }

// Whether b overlaps a by an intersection over union of at least thr; boxes
// that only touch never do.
bool suppresses(const _NN_NMS_BOX &a, const _NN_NMS_BOX &b, float thr) {
  const float xx1 = fmax_(a.x1, b.x1), xx2 = fmin_(a.x2, b.x2);
  if (xx1 >= xx2) return false;
  const float yy1 = fmax_(a.y1, b.y1), yy2 = fmin_(a.y2, b.y2);
  if (yy1 >= yy2) return false;
  const float inter = (xx2 - xx1) * (yy2 - yy1);
  const float uni = ((a.x2 - a.x1) * (a.y2 - a.y1) + (b.x2 - b.x1) * (b.y2 - b.y1)) - inter;
  return thr <= inter / uni;
}

// The caller's box array at any byte address.
using BoxesAt = lurnn::RecordsAt<_NN_NMS_BOX, offsetof(_NN_NMS_BOX, score)>;

BoxesAt boxes_at(_NN_NMS_BOX *boxes) { return {reinterpret_cast<uint8_t *>(boxes)}; }

int32_t nms(BoxesAt boxes, uint32_t count, int32_t max_output, float iou_threshold) {
  if (count == 0) return 0;
  lurnn::quicksort_desc(boxes, 0, int32_t(count - 1));
  int32_t kept = 0;
  uint32_t last = 0;
  for (uint32_t i = 0; i < count; ++i) {
    last = i;
    if (boxes.score(int32_t(i)) < 0.0f) continue;
    ++kept;
    if (kept >= max_output || i == count - 1) break;
    const _NN_NMS_BOX a = boxes.get(int32_t(i));
    for (uint32_t j = i + 1; j < count; ++j)
      if (boxes.score(int32_t(j)) >= 0.0f && suppresses(a, boxes.get(int32_t(j)), iou_threshold))
        boxes.set_score(int32_t(j), -1.0f);
  }
  const int32_t n = max_output < kept ? max_output : kept;
  // The kept boxes move forward in order; each leaves its old record behind
  // marked suppressed.
  int32_t w = 0;
  for (uint32_t i = 0; i <= last && w < n; ++i) {
    if (boxes.score(int32_t(i)) < 0.0f) continue;
    if (uint32_t(w) != i) {
      boxes.set(w, boxes.get(int32_t(i)));
      boxes.set_score(int32_t(i), -1.0f);
    }
    ++w;
  }
  return n;
}

}  // namespace

extern "C" void q_sort(_NN_NMS_BOX *boxes, int32_t left, int32_t right) {
  lurnn::quicksort_desc(boxes_at(boxes), left, right);
}

extern "C" int32_t nms_process_c(_NN_NMS_BOX *boxes, uint32_t count, int32_t max_output, float iou_threshold) {
  return nms(boxes_at(boxes), count, max_output, iou_threshold);
}

extern "C" int lurnn_nms_process(_NN_NMS_PARM *parm) {
  // The sort takes signed 32-bit bounds.
  if (parm->count > uint32_t(INT32_MAX)) return NN_ERR_PARAM;
  // The array may sit at any byte address, so it is never a typed pointer.
  const int32_t n = nms(BoxesAt{reinterpret_cast<uint8_t *>(parm->boxes_addr)}, parm->count, parm->max_output,
                        parm->iou_threshold);
  printf("obj_final_num is %d\r\n", n);
  return NN_OK;
}
