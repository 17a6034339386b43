// Re-format of 8/16-bit fixed-point runs between two formats: the raw values
// are shifted by the difference of the frac_bits (right shifts round toward
// minus infinity, left shifts saturate) and saturated to the destination. No
// rounding and no scale.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "convert/base.h"

namespace lurnn {
namespace {

enum class Shift { Right, Left };

// D: destination type; S: the source storage read with D's signedness. The
// value is widened and shifted in 64 bits, where a 16-bit value shifted by up
// to 31 places is exact, so a left shift saturates the exact value instead of
// whatever low 32 bits a 32-bit shift would keep. Then it is clamped in D's
// signedness. Callers pass runs at any byte address (strided tensors put
// 16-bit elements at odd offsets).
template <typename D, typename S, Shift Dir>
void reformat_run(const void *src, void *dst, uint32_t count, unsigned sh) {
  using W = typename std::conditional<std::is_signed<D>::value, int64_t, uint64_t>::type;
  for (uint32_t i = 0; i < count; ++i) {
    const W x = W(load_at<S>(src, i));
    W v;
    if (Dir == Shift::Right) {
      v = x >> sh;  // arithmetic for signed W
    } else {
      v = W(uint64_t(x) << sh);
    }
    if (v < W(Range<D>::lo)) v = W(Range<D>::lo);
    if (v > W(Range<D>::hi)) v = W(Range<D>::hi);
    store_at<D>(dst, i, D(v));
  }
}

using RunFn = void (*)(const void *, void *, uint32_t, unsigned);

// The source storage type as the destination's signedness reads it.
template <typename D, Shift Dir>
RunFn pick_run(int32_t src_width) {
  constexpr bool sgn = std::is_signed<D>::value;
  using S8 = typename std::conditional<sgn, int8_t, uint8_t>::type;
  using S16 = typename std::conditional<sgn, int16_t, uint16_t>::type;
  if (src_width == 8) return reformat_run<D, S8, Dir>;
  if (src_width == 16) return reformat_run<D, S16, Dir>;
  return nullptr;
}

template <Shift Dir>
RunFn pick_run(int32_t src_width, int32_t dst_width, bool dst_signed) {
  if (dst_width == 8) return dst_signed ? pick_run<int8_t, Dir>(src_width) : pick_run<uint8_t, Dir>(src_width);
  return dst_signed ? pick_run<int16_t, Dir>(src_width) : pick_run<uint16_t, Dir>(src_width);
}

}  // namespace
}  // namespace lurnn

extern "C" void lurnn_convert_fmt_c(const void *src, void *dst, uint32_t count, const _NN_FMT *src_fmt,
                                    const _NN_FMT *dst_fmt, const _NN_SF *, const _NN_SF *) {
  using namespace lurnn;
  // The width is the sum of the three bytes taken as a signed byte.
  const int32_t sw = int8_t(fmt_width(src_fmt));
  const int32_t dw = int8_t(fmt_width(dst_fmt));
  const int32_t sf = src_fmt->frac_bits, df = dst_fmt->frac_bits;
  if (sw == dw && sf == df) {
    if (src == dst) return;
    // memmove: a caller's overlapping runs get the bytes a forward copy of
    // distinct buffers would give, instead of undefined behaviour.
    if (sw == 8) std::memmove(dst, src, count);
    if (sw == 16) std::memmove(dst, src, uint32_t(count * 2u));
    return;
  }
  if ((dw != 8 && dw != 16) || count == 0 || (sw != 8 && sw != 16)) return;
  const unsigned sh = unsigned(std::abs(sf - df)) & 31;
  const bool dst_signed = dst_fmt->sign_bits != 0;
  const RunFn run = sf >= df ? pick_run<Shift::Right>(sw, dw, dst_signed)
                             : pick_run<Shift::Left>(sw, dw, dst_signed);
  run(src, dst, count, sh);
}
