// The row kernels of the interpolation (ipol_kernels.h) and the kernels of
// Isum2ldwESquares (ipol_squares_kernels.h) built for AVX-512 (x86-64-v4).
#include "ipol_kernels.h"
#include "ipol_squares_kernels.h"

#if defined(VEXA_X86_KERNELS)
namespace ipol_kernels {
IPOL_KERNELS(avx512, VEXA_TARGET_X86_64_V4)
}  // namespace ipol_kernels
namespace ipol_squares_kernels {
IPOL_SQUARES_KERNELS(avx512, VEXA_TARGET_X86_64_V4)
}  // namespace ipol_squares_kernels
#endif
