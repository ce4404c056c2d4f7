// AVX2 kernels of the conversions: byte swaps and 2- and 4-byte sources to
// float.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "omxio_types_convert_kernels.h"

#if defined(VEXA_X86_KERNELS)

namespace omxio_convert {
namespace {

// Integer-vector store: with Stream it is a non-temporal store, which needs p aligned to 32 bytes;
// otherwise it is an unaligned store.
template <bool Stream>
VEXA_TARGET_AVX2 inline void store_avx2(unsigned char *p, __m256i x) {
  if constexpr (Stream)
    _mm256_stream_si256(reinterpret_cast<__m256i *>(p), x);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), x);
}

// Float-vector overload with the same Stream choice and the same 32-byte alignment rule.
template <bool Stream>
VEXA_TARGET_AVX2 inline void store_avx2(unsigned char *p, __m256 x) {
  if constexpr (Stream)
    _mm256_stream_ps(reinterpret_cast<float *>(p), x);
  else
    _mm256_storeu_ps(reinterpret_cast<float *>(p), x);
}

// The byte order within each item of 2, 4 or 8 bytes, reversed (per 128-bit lane).
VEXA_TARGET_AVX2 inline __m256i swap_mask_avx2(size_t item) {
  if (item == 2)
    return _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                            7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  if (item == 4)
    return _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                            5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  // Any item other than 2 or 4 falls through to the 8-byte pattern.
  return _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                          0, 15, 14, 13, 12, 11, 10, 9, 8);
}

// per is the number of items in one 32-byte vector, e.g. item 4 gives 8. The kernel returns the
// count of items it wrote, and the caller finishes the rest. For item 2 and n 40, the first loop
// stops at i 32 and the second cannot take 16 more, so 32 is returned.
template <bool Stream>
VEXA_TARGET_AVX2 size_t swap_copy_avx2_kernel(unsigned char *dst, const unsigned char *src,
                                              size_t item, size_t n) {
  const __m256i mask = swap_mask_avx2(item);
  const size_t per = 32 / item;
  size_t i = 0;
  // Two vectors per pass, then one per pass for what is left. Each vector is loaded before its
  // store, so dst may equal src.
  for (; i + 2 * per <= n; i += 2 * per) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i * item));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i * item + 32));
    store_avx2<Stream>(dst + i * item, _mm256_shuffle_epi8(a, mask));
    store_avx2<Stream>(dst + i * item + 32, _mm256_shuffle_epi8(b, mask));
  }
  for (; i + per <= n; i += per) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i * item));
    store_avx2<Stream>(dst + i * item, _mm256_shuffle_epi8(a, mask));
  }
  return i;
}

// As the SSE2 kernels, eight values at a time.
template <class S>
VEXA_TARGET_AVX2 inline __m256 to_float_avx2(__m256i x) {
  if constexpr (std::is_same_v<S, float>) {
    return _mm256_castsi256_ps(x);
  } else if constexpr (std::is_same_v<S, int>) {
    return _mm256_cvtepi32_ps(x);
  } else {
    static_assert(std::is_same_v<S, unsigned int>);
    // _mm256_cvtepi32_ps reads lanes as signed, so values of 2^31 or more would turn negative.
    // Each 16-bit half converts exactly, and hi times 65536 stays exact, so only the add rounds.
    // For 0x80000001, 2147483648 plus 1 rounds to 2147483648.
    __m256 hi = _mm256_cvtepi32_ps(_mm256_srli_epi32(x, 16));
    __m256 lo = _mm256_cvtepi32_ps(_mm256_and_si256(x, _mm256_set1_epi32(0xFFFF)));
    return _mm256_add_ps(_mm256_mul_ps(hi, _mm256_set1_ps(65536.0f)), lo);
  }
}

template <class S, bool Swap, bool Add, bool Stream>
VEXA_TARGET_AVX2 size_t to_float_kernel_avx2(unsigned char *out, const unsigned char *in, size_t n,
                                             float offset) {
  const __m256i mask = swap_mask_avx2(sizeof(S));
  const __m256 off = _mm256_set1_ps(offset);
  // Eight floats from the eight values at element i.
  auto one = [&](size_t i) VEXA_TARGET_AVX2 {
    __m256 f;
    if constexpr (sizeof(S) == 2) {
      // Sixteen bytes hold eight 2-byte values. The swap mask repeats in both 128-bit lanes, so
      // its low half serves the 128-bit shuffle.
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * i));
      if constexpr (Swap) x = _mm_shuffle_epi8(x, _mm256_castsi256_si128(mask));
      __m256i w;
      if constexpr (std::is_signed_v<S>)
        w = _mm256_cvtepi16_epi32(x);
      else
        w = _mm256_cvtepu16_epi32(x);
      // Widened 16-bit values fit a float's 24-bit mantissa, so this conversion is exact.
      f = _mm256_cvtepi32_ps(w);
    } else {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4 * i));
      if constexpr (Swap) x = _mm256_shuffle_epi8(x, mask);
      f = to_float_avx2<S>(x);
    }
    // The offset is added in single precision after the conversion.
    if constexpr (Add) f = _mm256_add_ps(f, off);
    return f;
  };
  size_t i = 0;
  // Output advances 4 bytes per value, and the input stride sizeof(S) is applied inside one.
  for (; i + 16 <= n; i += 16) {
    __m256 a = one(i), b = one(i + 8);
    store_avx2<Stream>(out + 4 * i, a);
    store_avx2<Stream>(out + 4 * i + 32, b);
  }
  // For n 30, the first loop ends at 16 and this one at 24, which leaves 6 values to the caller.
  for (; i + 8 <= n; i += 8) store_avx2<Stream>(out + 4 * i, one(i));
  return i;
}

}  // namespace

// The runtime stream flag picks a compile-time instance.
VEXA_TARGET_AVX2 size_t swap_copy_avx2(unsigned char *dst, const unsigned char *src, size_t item,
                                       size_t n, bool stream) {
  return stream ? swap_copy_avx2_kernel<true>(dst, src, item, n)
                : swap_copy_avx2_kernel<false>(dst, src, item, n);
}

template <class S, bool Swap, bool Add>
VEXA_TARGET_AVX2 size_t to_float_avx2(unsigned char *out, const unsigned char *in, size_t n,
                                      float offset, bool stream) {
  return stream ? to_float_kernel_avx2<S, Swap, Add, true>(out, in, n, offset)
                : to_float_kernel_avx2<S, Swap, Add, false>(out, in, n, offset);
}

// Explicit instances for five source types, each with every Swap and Add pair: twenty in all.
OMX_TO_FLOAT_INSTANCES(to_float_avx2)

}  // namespace omxio_convert

#endif
