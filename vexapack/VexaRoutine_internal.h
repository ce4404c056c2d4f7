// Internal helpers of the routine module, shared by its source files.
#pragma once

#include <cmath>

#include "VexaError.h"
#include "VexaError_internal.h"

namespace vexa_routine {

constexpr const char *kModule = "VexaRoutine";

// Records the failing routine (and an optional detail) in the error block and
// sets the status.
inline void fail(int *pstatus, int status, const char *routine, const char *message = nullptr) {
  SetVexaError(kModule, routine, message);
  *pstatus = status;
}

// A pixel size, distance or wavelength that may be divided by: finite and not 0.
inline bool divisor_ok(double x) { return std::isfinite(x) && x != 0.0; }

}  // namespace vexa_routine
