// The row kernels of the interpolation (ipol_kernels.h) and the kernels of
// Isum2ldwESquares (ipol_squares_kernels.h) built for AVX2.
#include "ipol_kernels.h"
#include "ipol_squares_kernels.h"

#if defined(VEXA_X86_KERNELS)
namespace ipol_kernels {
IPOL_KERNELS(avx2, VEXA_TARGET_AVX2)
}  // namespace ipol_kernels
namespace ipol_squares_kernels {
IPOL_SQUARES_KERNELS(avx2, VEXA_TARGET_AVX2)
}  // namespace ipol_squares_kernels
#endif
