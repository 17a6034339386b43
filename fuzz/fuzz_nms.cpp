// lurnn_nms_process: boxes rewritten in place, any threshold and limit.
#include "harness.h"

FUZZ_TARGET(lurnn_nms_process) {
  _NN_NMS_PARM r{};
  r.count = uint32_t(in.u(0, 12));
  r.max_output = int32_t(in.u(-2, 14));
  r.iou_threshold = in.one_in(8) ? fz::any_float(in) : in.real(0.0f, 1.0f);
  auto &boxes = call.flat_output("boxes", uint64_t(r.count) * sizeof(_NN_NMS_BOX), in);
  call.layout(in);
  for (uint32_t i = 0; i < r.count; ++i) {
    float v[5];
    // Mostly tenths from 0 to 19.9, drawn independently, so corners may come in either order.
    for (float &f : v) f = in.one_in(16) ? fz::any_float(in) : float(in.next() % 200) / 10.0f;
    const uint32_t label = uint32_t(in.next() % 3);
    // Each box takes 24 bytes, five floats and then the label: box 2 has its floats at 48 and its
    // label at 68.
    std::memcpy(boxes.base() + 24 * i, v, 20);
    std::memcpy(boxes.base() + 24 * i + 20, &label, 4);
  }
  r.boxes_addr = boxes.addr();
  call.keep("record", &r, sizeof r);
  call.run([&] { return lurnn_nms_process(&r); });
}
