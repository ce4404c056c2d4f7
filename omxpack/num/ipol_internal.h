// Internal helpers shared by the interpolation sources: the process-wide
// settings and the limit of the vector unit (defined in ipol.cpp), the
// coordinate check, branch-free selections, the usable test, and the
// decision and NaN test of the kernels of many rectangles.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "ipol.h"

namespace ipol_internal {

int mode();
int weighting();
float minimum();

// The vector unit the kernels of many rectangles, of the unit squares and of
// the 2 x 2 rebinning use (kVectorNone ... kVectorAvx512 of cpu_features.h,
// each when the processor has it; kVectorSse2 is the plain version): the
// narrower of the processor's widest and the limit set here. The limit is
// the widest at first; every version gives the same results bit for bit.
// Chosen once per call. Sets the limit and gives the previous one; for tests
// of each version.
int vector_unit();
int ipol_vector_level(int level);

// A coordinate is taken when it is finite and not larger in magnitude than
// IPOL_MAXCOORD, so that every later integer conversion is in range.
inline bool coord_ok(float f) { return std::fabs(f) <= IPOL_MAXCOORD; }  // NaN: false

// floor and ceil of a coordinate already checked by coord_ok (|f| <= 2^30,
// so the conversion is in range), without a library call and without a
// branch (so that loops over them run on vectors).
inline int ifloor(float f) {
  const int i = static_cast<int>(f);  // truncates towards 0
  return i - static_cast<int>(f < static_cast<float>(i));
}
inline int iceil(float f) {
  const int i = static_cast<int>(f);
  return i + static_cast<int>(f > static_cast<float>(i));
}

// Selections without branches, so that loops over them run on vectors: v
// when u, else +0 (exactly what `u ? v : 0.0f` gives), and w when use_w,
// else v.
inline float keep(float v, bool u) {
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) & (0u - static_cast<std::uint32_t>(u)));
}
inline float pick(float v, float w, bool use_w) {
  const std::uint32_t m = 0u - static_cast<std::uint32_t>(use_w);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(v) & ~m) |
                              (std::bit_cast<std::uint32_t>(w) & m));
}

// Usable test of the dummy convention inside a loop (dummy decided per call).
template <bool kDummy>
inline bool usable(float v, float dummy, float ddummy) {
  return !kDummy || std::fabs(v - dummy) > ddummy;
}

// The last step of the integration (decide()) without branches: whether the
// result is the count, for the final weight and signed area df12.
__attribute__((always_inline)) inline bool taken(float weight, float df12, float minimum) {
  return !(std::fabs(static_cast<double>(weight)) < 1e-32) &
         !(minimum * std::fabs(df12) > std::fabs(weight));
}

// A NaN sum (from NaN or infinite values that count) is the same NaN in the
// per-call routine and in a kernel of many rectangles only when every
// addition takes the same operand's NaN, which vector additions need not
// do: the kernels integrate a rectangle with a NaN output once more with the
// per-call routine, so that even its NaN is that routine's.
__attribute__((always_inline)) inline int nan2(float a, float b) {
  return static_cast<int>(std::isnan(a)) | static_cast<int>(std::isnan(b));
}

}  // namespace ipol_internal
