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

}  // namespace ipol_internal
