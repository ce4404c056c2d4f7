// Helpers shared by the sources of the raster module (orientation algebra in
// raster.cpp, reordering of arrays in raster_reorder.cpp).
#pragma once

#include <cstdlib>
#include <memory>

#include "raster.h"

namespace raster_detail {

inline constexpr long kMaxAxes = MAX_RASTER_NUMBER_DIMENSION;

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// Whether e names one of the axes 1..n, forwards or backwards (no abs(), so
// that LONG_MIN cannot overflow).
inline bool is_axis(long e, long n) { return e != 0 && e >= -n && e <= n; }

inline long axis_of(long e) { return e < 0 ? -e : e; }

// Whether order[1..m] is a signed permutation of 1..m (m <= 9).
bool is_signed_permutation(const long *order, long m);

// The module's debug flag (set by raster_debug).
int debug_flag();

// The widest vector unit the reorderings may use: 0 none (portable loops),
// 1 SSE2, 2 AVX2, 3 AVX-512F (each when the processor has it); the results
// are the same bit for bit. At first the widest the processor offers. Gives
// the previous limit. For tests of each path.
int raster_vector_level(int level);

// The limit set by raster_vector_level (3 at first).
int vector_limit();

}  // namespace raster_detail
