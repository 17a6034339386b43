// Format decoding, the scratch cursor and the two trivial exports.
#include "convert/base.h"

extern "C" const char *mirel_ai_get_lib_version(void) {
  static const char version[] = LURNN_VERSION_TEXT;  // from CMakeLists.txt's project version
  return version;
}

extern "C" int nn_check_net_parm(void) { return NN_OK; }

extern "C" int32_t lurnn_get_fmt_type(const _NN_FMT *fmt) {
  switch (lurnn::fmt_width(fmt)) {
    case 8: return fmt->sign_bits == 0 ? NN_ELEM_UINT8 : NN_ELEM_INT8;
    case 16: return fmt->sign_bits == 0 ? NN_ELEM_UINT16 : NN_ELEM_INT16;
    case 32: return NN_ELEM_32BIT;
    default: return NN_ELEM_INVALID;
  }
}

extern "C" void *lurnn_getbuffrom(uint64_t *cursor, uint32_t size) {
  const uint64_t old = *cursor;
  // The rounding is done in 32 bits: sizes within 3 of 2^32 wrap to a step of 0.
  const uint32_t step = (size + 3u) & ~3u;
  *cursor = old + uint64_t(step);
  return reinterpret_cast<void *>(old);
}
