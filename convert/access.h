// Element access at any byte address. Records give every offset and stride
// in bytes with no alignment rule, so a 16-bit or 32-bit element may sit at
// an odd address. Every element the library addresses through byte strides
// is read and written here: scalar elements through memcpy (one load or
// store instruction on both builds), vector lanes through byte vectors
// reinterpreted (the same LD1/ST1 instruction as the typed form, without
// the typed pointer's alignment promise). Not part of the interface.
#ifndef LURNN_CONVERT_ACCESS_H
#define LURNN_CONVERT_ACCESS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace lurnn {

// One element of T at p.
template <typename T>
inline T load_raw(const void *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void store_raw(void *p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Element i of a run of T starting at p (p itself may be unaligned).
template <typename T>
inline T load_at(const void *p, size_t i) {
  return load_raw<T>(static_cast<const uint8_t *>(p) + i * sizeof(T));
}
template <typename T>
inline void store_at(void *p, size_t i, T v) {
  store_raw<T>(static_cast<uint8_t *>(p) + i * sizeof(T), v);
}

// The byte address of a typed pointer advanced by a byte offset: strides
// step in bytes whatever the element type.
template <typename T>
inline T *byte_offset(T *p, size_t bytes) {
  using B = typename std::conditional<std::is_const<T>::value, const uint8_t, uint8_t>::type;
  return reinterpret_cast<T *>(reinterpret_cast<B *>(p) + bytes);
}

#if defined(__ARM_NEON)
namespace neon {

// Full vectors of 16/32-bit lanes at any address: a byte-vector load or
// store reinterpreted, which compiles to the same single instruction.
inline int16x8_t ld_s16(const void *p) { return vreinterpretq_s16_u8(vld1q_u8(static_cast<const uint8_t *>(p))); }
inline uint16x8_t ld_u16(const void *p) { return vreinterpretq_u16_u8(vld1q_u8(static_cast<const uint8_t *>(p))); }
inline int32x4_t ld_s32(const void *p) { return vreinterpretq_s32_u8(vld1q_u8(static_cast<const uint8_t *>(p))); }
inline uint32x4_t ld_u32(const void *p) { return vreinterpretq_u32_u8(vld1q_u8(static_cast<const uint8_t *>(p))); }
inline float32x4_t ld_f32(const void *p) { return vreinterpretq_f32_u8(vld1q_u8(static_cast<const uint8_t *>(p))); }

inline void st_s16(void *p, int16x8_t v) { vst1q_u8(static_cast<uint8_t *>(p), vreinterpretq_u8_s16(v)); }
inline void st_u16(void *p, uint16x8_t v) { vst1q_u8(static_cast<uint8_t *>(p), vreinterpretq_u8_u16(v)); }
inline void st_s32(void *p, int32x4_t v) { vst1q_u8(static_cast<uint8_t *>(p), vreinterpretq_u8_s32(v)); }
inline void st_u32(void *p, uint32x4_t v) { vst1q_u8(static_cast<uint8_t *>(p), vreinterpretq_u8_u32(v)); }
inline void st_f32(void *p, float32x4_t v) { vst1q_u8(static_cast<uint8_t *>(p), vreinterpretq_u8_f32(v)); }

// Half vectors (64 bits).
inline int16x4_t ld_s16_half(const void *p) { return vreinterpret_s16_u8(vld1_u8(static_cast<const uint8_t *>(p))); }
inline uint16x4_t ld_u16_half(const void *p) { return vreinterpret_u16_u8(vld1_u8(static_cast<const uint8_t *>(p))); }
inline float32x2_t ld_f32_half(const void *p) { return vreinterpret_f32_u8(vld1_u8(static_cast<const uint8_t *>(p))); }
inline void st_s16_half(void *p, int16x4_t v) { vst1_u8(static_cast<uint8_t *>(p), vreinterpret_u8_s16(v)); }
inline void st_u16_half(void *p, uint16x4_t v) { vst1_u8(static_cast<uint8_t *>(p), vreinterpret_u8_u16(v)); }
inline void st_f32_half(void *p, float32x2_t v) { vst1_u8(static_cast<uint8_t *>(p), vreinterpret_u8_f32(v)); }

// Two and four consecutive vectors in one multi-register LD1/ST1 of byte
// vectors, each taken as lanes of the structure's vector type. A cast
// between vector types of one size is what the reinterpret intrinsics are:
// no instruction. The forms are inlined first (always_inline) so that the
// named wrappers below compile exactly as a body written in each would.
template <typename VX>
using lanes_of = typename std::decay<decltype(VX::val[0])>::type;

template <typename VX>
inline __attribute__((always_inline)) VX ld_x2(const void *p) {
  using V = lanes_of<VX>;
  const uint8x16x2_t b = vld1q_u8_x2(static_cast<const uint8_t *>(p));
  return {{(V)b.val[0], (V)b.val[1]}};
}
template <typename VX>
inline __attribute__((always_inline)) void st_x2(void *p, VX v) {
  vst1q_u8_x2(static_cast<uint8_t *>(p), uint8x16x2_t{{(uint8x16_t)v.val[0], (uint8x16_t)v.val[1]}});
}
template <typename VX>
inline __attribute__((always_inline)) VX ld_x4(const void *p) {
  using V = lanes_of<VX>;
  const uint8x16x4_t b = vld1q_u8_x4(static_cast<const uint8_t *>(p));
  return {{(V)b.val[0], (V)b.val[1], (V)b.val[2], (V)b.val[3]}};
}
template <typename VX>
inline __attribute__((always_inline)) void st_x4(void *p, VX v) {
  vst1q_u8_x4(static_cast<uint8_t *>(p),
              uint8x16x4_t{{(uint8x16_t)v.val[0], (uint8x16_t)v.val[1], (uint8x16_t)v.val[2], (uint8x16_t)v.val[3]}});
}

inline int16x8x2_t ld_s16_x2(const void *p) { return ld_x2<int16x8x2_t>(p); }
inline uint16x8x2_t ld_u16_x2(const void *p) { return ld_x2<uint16x8x2_t>(p); }
inline int16x8x4_t ld_s16_x4(const void *p) { return ld_x4<int16x8x4_t>(p); }
inline float32x4x4_t ld_f32_x4(const void *p) { return ld_x4<float32x4x4_t>(p); }
inline void st_s16_x2(void *p, int16x8x2_t v) { st_x2(p, v); }
inline void st_u16_x2(void *p, uint16x8x2_t v) { st_x2(p, v); }
inline void st_s16_x4(void *p, int16x8x4_t v) { st_x4(p, v); }
inline void st_f32_x4(void *p, float32x4x4_t v) { st_x4(p, v); }

// De-interleaving loads have no byte-vector form. LD2/LD3/LD4 of 16- and
// 32-bit lanes carry no alignment requirement on AArch64 (normal memory),
// so these take the address as bytes and are the only place that forms the
// typed pointer the intrinsic's signature wants.
inline int16x8x2_t ld2_s16(const void *p) { return vld2q_s16(static_cast<const int16_t *>(p)); }
inline uint16x8x2_t ld2_u16(const void *p) { return vld2q_u16(static_cast<const uint16_t *>(p)); }
inline int32x4x2_t ld2_s32(const void *p) { return vld2q_s32(static_cast<const int32_t *>(p)); }
inline float32x4x4_t ld4_f32(const void *p) { return vld4q_f32(static_cast<const float *>(p)); }
// ST4, the interleaving store, likewise.
inline void st4_f32(void *p, float32x4x4_t v) { vst4q_f32(static_cast<float *>(p), v); }

}  // namespace neon
#endif

}  // namespace lurnn

#endif
