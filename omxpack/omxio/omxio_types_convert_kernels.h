// The vector kernels of the conversions (omxio_types_convert_sse2.cpp,
// omxio_types_convert_avx2.cpp), chosen per call by omxio_types_convert.cpp.
// A kernel handles whole vectors and returns how many items it took; the
// caller finishes the rest with the scalar rule. Each vector is loaded
// completely before its result is stored, so a kernel may run in place.
// With stream the results are stored past the caches (non-temporal stores;
// the destination must then be aligned to the vector: 16 bytes for SSE2, 32
// for AVX2).
#pragma once

#include <cstddef>

#include "omxpack/num/cpu_features.h"

namespace omxio_convert {

#if defined(VEXA_X86_KERNELS)
// n items of 2, 4 or 8 bytes from src to dst with the bytes of each reversed.
size_t swap_copy_sse2(unsigned char *dst, const unsigned char *src, size_t item, size_t n,
                      bool stream);
VEXA_TARGET_AVX2 size_t swap_copy_avx2(unsigned char *dst, const unsigned char *src, size_t item,
                                       size_t n, bool stream);

// n values of S (short, unsigned short, int, unsigned int, float; bytes
// reversed first when Swap) to float, the offset added when Add: the
// conversions of the scalar rules, bit for bit.
template <class S, bool Swap, bool Add>
size_t to_float_sse2(unsigned char *out, const unsigned char *in, size_t n, float offset,
                     bool stream);
template <class S, bool Swap, bool Add>
VEXA_TARGET_AVX2 size_t to_float_avx2(unsigned char *out, const unsigned char *in, size_t n,
                                      float offset, bool stream);

// The instances of a kernel file's to_float (KERNEL): every source type, with
// and without swap and offset.
#define OMX_TO_FLOAT(KERNEL, S, SWAP, ADD) \
  template size_t KERNEL<S, SWAP, ADD>(unsigned char *, const unsigned char *, size_t, float, bool);
#define OMX_TO_FLOAT_TYPE(KERNEL, S)    \
  OMX_TO_FLOAT(KERNEL, S, false, false) \
  OMX_TO_FLOAT(KERNEL, S, false, true)  \
  OMX_TO_FLOAT(KERNEL, S, true, false)  \
  OMX_TO_FLOAT(KERNEL, S, true, true)
#define OMX_TO_FLOAT_INSTANCES(KERNEL)      \
  OMX_TO_FLOAT_TYPE(KERNEL, short)          \
  OMX_TO_FLOAT_TYPE(KERNEL, unsigned short) \
  OMX_TO_FLOAT_TYPE(KERNEL, int)            \
  OMX_TO_FLOAT_TYPE(KERNEL, unsigned int)   \
  OMX_TO_FLOAT_TYPE(KERNEL, float)
#endif

}  // namespace omxio_convert
