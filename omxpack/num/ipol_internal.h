// Internal helpers shared by the interpolation sources: the process-wide
// settings (defined in ipol.cpp), the coordinate check, branch-free
// selections and the usable test.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "ipol.h"

namespace ipol_internal {

int mode();
int weighting();
float minimum();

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

}  // namespace ipol_internal
