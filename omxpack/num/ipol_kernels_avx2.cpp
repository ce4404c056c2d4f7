// The row kernels of the interpolation (ipol_kernels.h) built for AVX2.
#include "ipol_kernels.h"

#if defined(VEXA_X86_KERNELS)
namespace ipol_kernels {
IPOL_KERNELS(avx2, VEXA_TARGET_AVX2)
}  // namespace ipol_kernels
#endif
