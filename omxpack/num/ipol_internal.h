// Internal helpers shared by the interpolation sources: the process-wide
// settings (defined in ipol.cpp) and the coordinate check.
#pragma once

#include <cmath>

#include "ipol.h"

namespace ipol_internal {

int mode();
int weighting();
float minimum();

// A coordinate is taken when it is finite and not larger in magnitude than
// IPOL_MAXCOORD, so that every later integer conversion is in range.
inline bool coord_ok(float f) { return std::fabs(f) <= IPOL_MAXCOORD; }  // NaN: false

// floor and ceil of a coordinate already checked by coord_ok (|f| <= 2^30,
// so the conversion is in range), without a library call.
inline int ifloor(float f) {
  int i = static_cast<int>(f);  // truncates towards 0
  return f < static_cast<float>(i) ? i - 1 : i;
}
inline int iceil(float f) {
  int i = static_cast<int>(f);
  return f > static_cast<float>(i) ? i + 1 : i;
}

}  // namespace ipol_internal
