// SSE2 kernels of the conversions: byte swaps and 2- and 4-byte sources to
// float (SSE2 is the x86-64 baseline, so these carry no target attribute).
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "omxio_types_convert_kernels.h"

#if defined(VEXA_X86_KERNELS)

namespace omxio_convert {
namespace {

// Stores one vector at p (overloads for integer and float vectors).
template <bool Stream>
inline void store_sse2(unsigned char *p, __m128i x) {
  if constexpr (Stream)
    _mm_stream_si128(reinterpret_cast<__m128i *>(p), x);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), x);
}

template <bool Stream>
inline void store_sse2(unsigned char *p, __m128 x) {
  if constexpr (Stream)
    _mm_stream_ps(reinterpret_cast<float *>(p), x);
  else
    _mm_storeu_ps(reinterpret_cast<float *>(p), x);
}

inline __m128i bswap_sse2(__m128i x, size_t item) {
  x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  if (item == 2) return x;
  x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
  if (item == 8) x = _mm_shuffle_epi32(x, 0xB1);
  return x;
}

template <bool Stream>
size_t swap_copy_sse2_kernel(unsigned char *dst, const unsigned char *src, size_t item, size_t n) {
  const size_t per = 16 / item;
  size_t i = 0;
  for (; i + per <= n; i += per) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i * item));
    store_sse2<Stream>(dst + i * item, bswap_sse2(x, item));
  }
  return i;
}

// 2- and 4-byte sources (short, unsigned short, int, unsigned int, float)
// to float. The conversions are those of the scalar rules, bit for bit:
// 16-bit values widen exactly; int to float rounds to nearest like the
// scalar conversion; an unsigned 32-bit value is split into its upper and
// lower 16 bits, both converted exactly, and their sum rounded once; the
// offset (already a float) is added in single precision.
template <class S>
inline __m128 to_float_sse2(__m128i x) {
  if constexpr (std::is_same_v<S, float>) {
    return _mm_castsi128_ps(x);
  } else if constexpr (std::is_same_v<S, int>) {
    return _mm_cvtepi32_ps(x);
  } else {
    static_assert(std::is_same_v<S, unsigned int>);
    __m128 hi = _mm_cvtepi32_ps(_mm_srli_epi32(x, 16));
    __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(x, _mm_set1_epi32(0xFFFF)));
    return _mm_add_ps(_mm_mul_ps(hi, _mm_set1_ps(65536.0f)), lo);
  }
}

template <class S, bool Swap, bool Add, bool Stream>
size_t to_float_kernel_sse2(unsigned char *out, const unsigned char *in, size_t n, float offset) {
  const __m128 off = _mm_set1_ps(offset);
  size_t i = 0;
  if constexpr (sizeof(S) == 2) {
    for (; i + 8 <= n; i += 8) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * i));
      if constexpr (Swap) x = bswap_sse2(x, 2);
      __m128i lo, hi;
      if constexpr (std::is_signed_v<S>) {
        lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
      } else {
        lo = _mm_unpacklo_epi16(x, _mm_setzero_si128());
        hi = _mm_unpackhi_epi16(x, _mm_setzero_si128());
      }
      __m128 a = _mm_cvtepi32_ps(lo), b = _mm_cvtepi32_ps(hi);
      if constexpr (Add) {
        a = _mm_add_ps(a, off);
        b = _mm_add_ps(b, off);
      }
      store_sse2<Stream>(out + 4 * i, a);
      store_sse2<Stream>(out + 4 * i + 16, b);
    }
  } else {
    for (; i + 4 <= n; i += 4) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * i));
      if constexpr (Swap) x = bswap_sse2(x, 4);
      __m128 f = to_float_sse2<S>(x);
      if constexpr (Add) f = _mm_add_ps(f, off);
      store_sse2<Stream>(out + 4 * i, f);
    }
  }
  return i;
}

}  // namespace

size_t swap_copy_sse2(unsigned char *dst, const unsigned char *src, size_t item, size_t n,
                      bool stream) {
  return stream ? swap_copy_sse2_kernel<true>(dst, src, item, n)
                : swap_copy_sse2_kernel<false>(dst, src, item, n);
}

template <class S, bool Swap, bool Add>
size_t to_float_sse2(unsigned char *out, const unsigned char *in, size_t n, float offset,
                     bool stream) {
  return stream ? to_float_kernel_sse2<S, Swap, Add, true>(out, in, n, offset)
                : to_float_kernel_sse2<S, Swap, Add, false>(out, in, n, offset);
}

OMX_TO_FLOAT_INSTANCES(to_float_sse2)

}  // namespace omxio_convert

#endif
