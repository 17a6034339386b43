// Plain references shared by the reordering tests: the element re-format
// between two fixed-point formats, raw element access at any byte address,
// and strided 4-D layouts with gaps between rows, channels and batches.
#ifndef LURNN_TESTS_REORDER_REF_H
#define LURNN_TESTS_REORDER_REF_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "elem_types.h"
#include "lurnn.h"
#include "lurnn_test.h"
#include "records.h"

namespace rt {

inline int width(const _NN_FMT &f) { return int8_t(f.frac_bits + f.int_bits + f.sign_bits); }

// Raw element of 1, 2 or 4 bytes at p, zero-extended.
inline constexpr auto &get = lt::get_raw;
inline constexpr auto &put = lt::put_raw;

// One element re-formatted from sf to df: a plain copy for equal widths and
// frac_bits, otherwise (8/16-bit on both sides) the source read with the
// destination's signedness, shifted by the frac_bits difference (right
// shifts floor) and saturated. Unserved widths leave dst alone.
inline void reformat(const uint8_t *src, uint8_t *dst, const _NN_FMT &sf, const _NN_FMT &df) {
  const int sw = width(sf), dw = width(df);
  if (sw == dw && sf.frac_bits == df.frac_bits) {
    if (src != dst && (sw == 8 || sw == 16)) std::memmove(dst, src, size_t(sw / 8));
    return;
  }
  if ((sw != 8 && sw != 16) || (dw != 8 && dw != 16)) return;
  const bool sgn = df.sign_bits != 0;
  int64_t x = get(src, sw / 8);
  if (sgn) x = sw == 8 ? int64_t(int8_t(x)) : int64_t(int16_t(x));
  const int d = sf.frac_bits - df.frac_bits;
  const int sh = (d < 0 ? -d : d) & 31;
  if (d > 0) {
    x = sgn ? (x >> sh) : int64_t(uint64_t(x) >> sh);
  } else {
    x = sgn ? int64_t(int32_t(uint32_t(x) << sh)) : int64_t(uint32_t(uint32_t(x) << sh));
  }
  const int64_t lo = sgn ? -(int64_t(1) << (dw - 1)) : 0;
  const int64_t hi = sgn ? (int64_t(1) << (dw - 1)) - 1 : (int64_t(1) << dw) - 1;
  if (x < lo) x = lo;
  if (x > hi) x = hi;
  put(dst, dw / 8, uint32_t(x));
}

using lt::Strides;

// A 4-D tensor N, C, H, W with dense W and byte strides for H, C and N that
// leave `gap` bytes after every row, channel and batch.
struct Layout {
  uint32_t n, c, h, w;
  int elem;
  uint32_t line, ch, batch;

  static Layout with_gaps(uint32_t n, uint32_t c, uint32_t h, uint32_t w, int elem, uint32_t gap) {
    const Strides s = lt::strides_of(w, h, c, uint32_t(elem), gap);
    return Layout{n, c, h, w, elem, s.line, s.ch, s.batch};
  }
  Strides strides() const { return Strides{line, ch, batch}; }
  size_t bytes() const { return size_t(n ? n : 1) * batch + 16; }
  uint64_t at(uint32_t i, uint32_t j, uint32_t k, uint32_t l) const {
    return uint64_t(i) * batch + uint64_t(j) * ch + uint64_t(k) * line + uint64_t(l) * uint32_t(elem);
  }
  // True when byte b lies inside some element of the tensor.
  std::vector<bool> covered() const {
    std::vector<bool> m(bytes(), false);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < c; ++j)
        for (uint32_t k = 0; k < h; ++k)
          for (uint32_t l = 0; l < w; ++l)
            for (int b = 0; b < elem; ++b) m[at(i, j, k, l) + size_t(b)] = true;
    return m;
  }
};

// The head fields of a record: addresses, dims (N, C, H, W) and strides.
inline void set_io(_NN_IO_PARM &io, const void *in, void *out, const uint32_t dim[4], Strides si,
                   Strides so) {
  io.in_addr = reinterpret_cast<uint64_t>(in);
  io.out_addr = reinterpret_cast<uint64_t>(out);
  lt::set_dims(io.in_dim, dim[3], dim[2], dim[1], dim[0]);
  lt::put_strides(io.in_line_stride, io.in_ch_stride, io.in_batch_stride, si);
  lt::put_strides(io.out_line_stride, io.out_ch_stride, io.out_batch_stride, so);
}

// Fills every byte of a buffer with pseudo-random data.
inline void randomize(uint8_t *p, size_t n, lt::Rng &rng) {
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(rng.next() >> 24);
}

// Byte offsets (into the guarded region) that a tensor does not cover and
// that no longer hold the poison.
inline size_t gap_bytes_touched(const lt::Guarded<uint8_t> &buf, const Layout &l) {
  const std::vector<bool> m = l.covered();
  size_t bad = 0;
  for (size_t i = 0; i < buf.size(); ++i)
    if ((i >= m.size() || !m[i]) && !buf.untouched(i)) ++bad;
  return bad;
}

// Runs an entry that must print exactly `message`, return rc and leave
// every spared buffer (guard zones included) as poisoned as it was.
template <typename Parm, typename Buf>
void expect_no_write(int (*entry)(Parm *), Parm *parm, int rc, const std::string &message,
                     std::initializer_list<const Buf *> spared, const std::string &what) {
  int got = rc - 1000;
  EXPECT_EQ(lt::capture_stdout([&] { got = entry(parm); }), message) << what;
  EXPECT_EQ(got, rc) << what;
  for (const Buf *b : spared) EXPECT_TRUE(b->all_untouched() && b->intact()) << what;
}

}  // namespace rt

#endif
