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

// An element of T kept as its bytes: alignment 1, converted to and from T
// through load_raw/store_raw. An array of these is a run of T at any byte
// address whose elements are real lvalues, so a pointer into it is an
// ordinary iterator that the standard algorithms move, swap and compare.
template <typename T>
struct Unaligned {
  unsigned char bytes[sizeof(T)];
  operator T() const { return load_raw<T>(bytes); }
  Unaligned &operator=(T v) {
    store_raw<T>(bytes, v);
    return *this;
  }
};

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

// The loads and stores of one lane type at any address, named by its suffix
// t (s16, f32, ...) with E its element type name, n the lanes of a full
// (128-bit) vector and h of a half (64-bit) one: ld_t / st_t one full
// vector, ld_t_half / st_t_half one half vector, ld_t_x2 / st_t_x2 and
// ld_t_x4 / st_t_x4 two and four consecutive full vectors in one
// multi-register LD1/ST1. Each is the byte-vector instruction with its
// vectors reinterpreted, which costs no instruction.
#define LURNN_NEON_ACCESS(t, E, n, h)                                                                        \
  inline E##x##n##_t ld_##t(const void *p) { return vreinterpretq_##t##_u8(vld1q_u8(bytes(p))); }           \
  inline void st_##t(void *p, E##x##n##_t v) { vst1q_u8(bytes(p), vreinterpretq_u8_##t(v)); }              \
  inline E##x##h##_t ld_##t##_half(const void *p) { return vreinterpret_##t##_u8(vld1_u8(bytes(p))); }     \
  inline void st_##t##_half(void *p, E##x##h##_t v) { vst1_u8(bytes(p), vreinterpret_u8_##t(v)); }        \
  inline E##x##n##x2_t ld_##t##_x2(const void *p) {                                                        \
    const uint8x16x2_t b = vld1q_u8_x2(bytes(p));                                                          \
    return {{vreinterpretq_##t##_u8(b.val[0]), vreinterpretq_##t##_u8(b.val[1])}};                        \
  }                                                                                                        \
  inline void st_##t##_x2(void *p, E##x##n##x2_t v) {                                                      \
    vst1q_u8_x2(bytes(p), uint8x16x2_t{{vreinterpretq_u8_##t(v.val[0]), vreinterpretq_u8_##t(v.val[1])}}); \
  }                                                                                                        \
  inline E##x##n##x4_t ld_##t##_x4(const void *p) {                                                        \
    const uint8x16x4_t b = vld1q_u8_x4(bytes(p));                                                          \
    return {{vreinterpretq_##t##_u8(b.val[0]), vreinterpretq_##t##_u8(b.val[1]),                           \
             vreinterpretq_##t##_u8(b.val[2]), vreinterpretq_##t##_u8(b.val[3])}};                         \
  }                                                                                                        \
  inline void st_##t##_x4(void *p, E##x##n##x4_t v) {                                                      \
    vst1q_u8_x4(bytes(p), uint8x16x4_t{{vreinterpretq_u8_##t(v.val[0]), vreinterpretq_u8_##t(v.val[1]),     \
                                        vreinterpretq_u8_##t(v.val[2]), vreinterpretq_u8_##t(v.val[3])}});  \
  }

// The address as the byte pointer the byte-vector intrinsics take.
inline const uint8_t *bytes(const void *p) { return static_cast<const uint8_t *>(p); }
inline uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }

LURNN_NEON_ACCESS(s16, int16, 8, 4)
LURNN_NEON_ACCESS(u16, uint16, 8, 4)
LURNN_NEON_ACCESS(s32, int32, 4, 2)
LURNN_NEON_ACCESS(u32, uint32, 4, 2)
LURNN_NEON_ACCESS(f32, float32, 4, 2)
#undef LURNN_NEON_ACCESS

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
