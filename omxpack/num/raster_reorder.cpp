// Reordering of arrays into the normal raster (raster_order_normalization,
// raster_normalization). The copy is planned once per call: axes of length 1
// are dropped, stored axes that stay adjacent in the destination are merged,
// and the remaining loop nest copies either whole runs (the destination runs
// along the source's contiguous axis) or two-axis transposes (it runs along
// another stored axis), blocked for the caches. In place, mirrors exchange
// elements pairwise from both ends and square transposes exchange blocks
// across the diagonal, so that nothing is copied aside. Every element is
// moved as `item` opaque bytes (vector shuffles move bit patterns), so the
// result is always that of the plain element-by-element loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cpu_features.h"
#include "raster.h"
#include "raster_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 versions of the runs and of the 4- and 8-byte block kernels (and an
// AVX-512F one for 4-byte squares in place), chosen at run time. Only with
// g++: clang (used for the fuzz build) keeps the SSE2 versions.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define RASTER_AVX2 1
#include <immintrin.h>
#endif

using namespace raster_detail;

namespace {

constexpr const char kNoMemory[] = "cannot allocate memory";
constexpr const char kPfxOrderNorm[] = "ERROR: raster_order_normalization:";
constexpr const char kPfxNorm[] = "ERROR: raster_normalization:";

// Arrays of at least this size are written with streaming stores.
constexpr size_t kStreamBytes = size_t{8} << 20;

struct PlanAxis {
  long len;            // loop length
  ptrdiff_t sstride;   // source stride in elements
  ptrdiff_t dstride;   // destination stride in elements, negative backwards
};

struct Plan {
  bool stream = false;       // large array: bypass the caches when writing
  int k = 0;                 // number of axes left
  PlanAxis ax[kMaxAxes];     // axes in stored order, ax[0] contiguous in the source
  ptrdiff_t dbase = 0;       // destination offset of the first source element
};

template <size_t S>
inline void copy_elem(unsigned char *d, const unsigned char *s, size_t) {
  std::memcpy(d, s, S);
}
template <>
inline void copy_elem<0>(unsigned char *d, const unsigned char *s, size_t item) {
  std::memcpy(d, s, item);
}

template <size_t S>
inline void swap_elem(unsigned char *a, unsigned char *b) {
  unsigned char t[S];
  std::memcpy(t, a, S);
  std::memcpy(a, b, S);
  std::memcpy(b, t, S);
}

// The widest vector unit in use: 0 none, 1 SSE2, 2 AVX2, 3 AVX-512F.
int vector_level() {
#if defined(RASTER_AVX2)
  int level = vector_limit();
  if (level >= 3 && !cpu_has_avx512()) level = 2;
  if (level >= 2 && !cpu_has_avx2()) level = 1;
  return level;
#elif defined(__SSE2__)
  return std::min(vector_limit(), 1);  // built without the AVX kernels
#else
  return 0;
#endif
}

#if defined(RASTER_AVX2)
#define RASTER_TARGET_AVX2 __attribute__((target("avx2")))
#define RASTER_TARGET_AVX512 __attribute__((target("avx512f")))
// The loops that use the kernels, with every kernel call inlined.
#define RASTER_AVX2_LOOP __attribute__((target("avx2"), flatten))
#define RASTER_AVX512_LOOP __attribute__((target("avx512f"), flatten))
#endif

// ---------------------------------------------------------------------------
// Runs: exchanged, reversed, exchanged reversed, or copied reversed, a
// vector at a time where the elements are 1, 2, 4 or 8 bytes (their order
// reversed by shuffles), the rest element by element.
// ---------------------------------------------------------------------------
template <size_t S>
constexpr bool kVectorRuns = S == 1 || S == 2 || S == 4 || S == 8;

// The vector operations take and give memory only, so that no vector value
// crosses a call between code for different units: exchange() swaps a
// vector's bytes at a and b; exchange_reversed() swaps them with the order
// of the S-byte elements reversed in both.
#if defined(__SSE2__)
struct Vec16 {
  using T = __m128i;
  static constexpr long kBytes = 16;
  static T load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const T *>(p)); }
  static void store(unsigned char *p, T v) { _mm_storeu_si128(reinterpret_cast<T *>(p), v); }
  template <size_t S>
  static T reverse(T x) {
    if constexpr (S == 8) {
      return _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
    } else if constexpr (S == 4) {
      return _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3));
    } else {
      x = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
      x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3)),
                              _MM_SHUFFLE(0, 1, 2, 3));
      if constexpr (S == 1) x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
      return x;
    }
  }
  static void exchange(unsigned char *a, unsigned char *b) {
    const T x = load(a), y = load(b);
    store(a, y);
    store(b, x);
  }
  template <size_t S>
  static void exchange_reversed(unsigned char *a, unsigned char *b) {
    const T x = load(a), y = load(b);
    store(a, reverse<S>(y));
    store(b, reverse<S>(x));
  }
};
#endif

#if defined(RASTER_AVX2)
struct Vec32 {
  static constexpr long kBytes = 32;
  RASTER_TARGET_AVX2 static void exchange(unsigned char *a, unsigned char *b) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a), y);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(b), x);
  }
  template <size_t S>
  RASTER_TARGET_AVX2 static void exchange_reversed(unsigned char *a, unsigned char *b) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
    if constexpr (S == 8) {
      x = _mm256_permute4x64_epi64(x, _MM_SHUFFLE(0, 1, 2, 3));
      y = _mm256_permute4x64_epi64(y, _MM_SHUFFLE(0, 1, 2, 3));
    } else if constexpr (S == 4) {
      const __m256i m = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
      x = _mm256_permutevar8x32_epi32(x, m);
      y = _mm256_permutevar8x32_epi32(y, m);
    } else {
      // Within each 16-byte half, then the halves exchanged.
      const __m256i m =
          S == 2 ? _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15,
                                    12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1)
                 : _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14,
                                    13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
      x = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, m), _MM_SHUFFLE(1, 0, 3, 2));
      y = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(y, m), _MM_SHUFFLE(1, 0, 3, 2));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a), y);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(b), x);
  }
};
#endif

// The vector parts; each gives how far it got (bytes, or elements from
// each end).
template <class V>
[[gnu::always_inline]] inline size_t swap_bytes_vec(unsigned char *a, unsigned char *b,
                                                    size_t bytes) {
  size_t k = 0;
  for (; k + V::kBytes <= bytes; k += V::kBytes) V::exchange(a + k, b + k);
  return k;
}
template <class V, size_t S>
[[gnu::always_inline]] inline long reverse_run_vec(unsigned char *p, long len) {
  constexpr long L = V::kBytes / static_cast<long>(S);
  constexpr ptrdiff_t sz = static_cast<ptrdiff_t>(S);
  long i = 0;
  for (long j = len - 1; j - i + 1 >= 2 * L; i += L, j -= L)
    V::template exchange_reversed<S>(p + i * sz, p + (j - L + 1) * sz);
  return i;
}
template <class V, size_t S>
[[gnu::always_inline]] inline long swap_reversed_vec(unsigned char *a, unsigned char *b, long len) {
  constexpr long L = V::kBytes / static_cast<long>(S);
  constexpr ptrdiff_t sz = static_cast<ptrdiff_t>(S);
  long i = 0;
  for (; i + L <= len; i += L) V::template exchange_reversed<S>(a + (len - i - L) * sz, b + i * sz);
  return i;
}

#if defined(RASTER_AVX2)
RASTER_TARGET_AVX2 size_t swap_bytes_avx2(unsigned char *a, unsigned char *b, size_t bytes) {
  return swap_bytes_vec<Vec32>(a, b, bytes);
}
template <size_t S>
RASTER_TARGET_AVX2 long reverse_run_avx2(unsigned char *p, long len) {
  return reverse_run_vec<Vec32, S>(p, len);
}
template <size_t S>
RASTER_TARGET_AVX2 long swap_reversed_avx2(unsigned char *a, unsigned char *b, long len) {
  return swap_reversed_vec<Vec32, S>(a, b, len);
}
#endif

// Exchanges the bytes [a, a+bytes) and [b, b+bytes) (distinct ranges).
void swap_bytes(unsigned char *a, unsigned char *b, size_t bytes) {
  size_t k = 0;
  const int level = vector_level();
#if defined(RASTER_AVX2)
  if (level >= 2) k = swap_bytes_avx2(a, b, bytes);
#endif
#if defined(__SSE2__)
  if (level == 1) k = swap_bytes_vec<Vec16>(a, b, bytes);
#endif
  (void)level;
  for (; k < bytes; ++k) std::swap(a[k], b[k]);
}

// Copies bytes from s to d (distinct); with streaming stores when asked for
// (the bytes before the first 16-byte boundary of d and after the last one
// copied plainly).
void copy_run(unsigned char *d, const unsigned char *s, size_t bytes, bool stream) {
  size_t k = 0;
#if defined(__SSE2__)
  if (stream && vector_level() >= 1) {
    k = (16 - reinterpret_cast<uintptr_t>(d) % 16) % 16;
    if (k > bytes) k = bytes;
    std::memcpy(d, s, k);
    for (; k + 16 <= bytes; k += 16)
      _mm_stream_si128(reinterpret_cast<__m128i *>(d + k), Vec16::load(s + k));
  }
#else
  (void)stream;
#endif
  std::memcpy(d + k, s + k, bytes - k);
}

// Copies len elements from s (contiguous) to d running backwards (d is the
// first element written, the others lie below it); streaming stores when
// asked for and the elements are a whole vector's share.
template <size_t S>
void copy_reversed(unsigned char *d, const unsigned char *s, long len, size_t item, bool stream) {
  const ptrdiff_t sz = static_cast<ptrdiff_t>(S ? S : item);
  long j = 0;
#if defined(__SSE2__)
  if constexpr (kVectorRuns<S>) {
    using V = Vec16;
    constexpr long L = 16 / S;
    const long vlen = vector_level() >= 1 ? len : 0;
    if (stream && reinterpret_cast<uintptr_t>(d) % S == 0) {
      // Single elements until the stores are aligned, then streaming stores.
      for (; j < vlen && reinterpret_cast<uintptr_t>(d - (j + L - 1) * sz) % 16 != 0; ++j)
        copy_elem<S>(d - j * sz, s + j * sz, item);
      for (; j + L <= vlen; j += L)
        _mm_stream_si128(reinterpret_cast<__m128i *>(d - (j + L - 1) * sz),
                         V::reverse<S>(V::load(s + j * sz)));
    }
    for (; j + L <= vlen; j += L)
      V::store(d - (j + L - 1) * sz, V::reverse<S>(V::load(s + j * sz)));
  }
#else
  (void)stream;
#endif
  for (; j < len; ++j) copy_elem<S>(d - j * sz, s + j * sz, item);
}

// Reverses in place the order of the len elements at p: pairs from both ends.
template <size_t S>
void reverse_run(unsigned char *p, long len, size_t item) {
  const ptrdiff_t sz = static_cast<ptrdiff_t>(S ? S : item);
  long i = 0;
  if constexpr (kVectorRuns<S>) {
    const int level = vector_level();
#if defined(RASTER_AVX2)
    if (level >= 2) i = reverse_run_avx2<S>(p, len);
#endif
#if defined(__SSE2__)
    if (level == 1) i = reverse_run_vec<Vec16, S>(p, len);
#endif
    (void)level;
  }
  for (long j = len - 1 - i; i < j; ++i, --j) {
    if constexpr (S != 0)
      swap_elem<S>(p + i * sz, p + j * sz);
    else
      swap_bytes(p + i * sz, p + j * sz, item);
  }
}

// Exchanges the len elements at a with the len elements at b (distinct
// ranges), each run reversed: a[len-1-i] <-> b[i].
template <size_t S>
void swap_reversed(unsigned char *a, unsigned char *b, long len, size_t item) {
  const ptrdiff_t sz = static_cast<ptrdiff_t>(S ? S : item);
  long i = 0;
  if constexpr (kVectorRuns<S>) {
    const int level = vector_level();
#if defined(RASTER_AVX2)
    if (level >= 2) i = swap_reversed_avx2<S>(a, b, len);
#endif
#if defined(__SSE2__)
    if (level == 1) i = swap_reversed_vec<Vec16, S>(a, b, len);
#endif
    (void)level;
  }
  for (; i < len; ++i) {
    if constexpr (S != 0)
      swap_elem<S>(a + (len - 1 - i) * sz, b + i * sz);
    else
      swap_bytes(a + (len - 1 - i) * sz, b + i * sz, item);
  }
}

// ---------------------------------------------------------------------------
// Block kernels for two-axis transposes. A kernel moves K x K blocks of
// kItem-byte elements: load() reads K source rows of K elements, sb bytes
// apart, the last row first when `back`; store() writes the transposed block
// as K rows of K elements, da bytes apart (da may be negative); store2()
// writes two blocks side by side (the second K elements further on), with
// streaming stores when asked for, which kLines kernels allow (their two
// blocks fill whole 64-byte lines; the rows must then be 64-byte aligned).
// ---------------------------------------------------------------------------

// Any item size, element by element through a small buffer.
template <size_t S>
struct PortableKernel {
  static constexpr size_t kItem = S;
  static constexpr long K = 8;
  static constexpr bool kLines = false;
  struct Block {
    unsigned char e[K][K * S];
  };
  static void load(Block &x, const unsigned char *s, ptrdiff_t sb, bool back) {
    for (long i = 0; i < K; ++i) std::memcpy(x.e[i], s + (back ? K - 1 - i : i) * sb, K * S);
  }
  static void store(Block &x, unsigned char *d, ptrdiff_t da) {
    for (long j = 0; j < K; ++j)
      for (long i = 0; i < K; ++i) std::memcpy(d + j * da + i * S, x.e[i] + j * S, S);
  }
  static void store2(Block &x, Block &y, unsigned char *d, ptrdiff_t da, bool) {
    store(x, d, da);
    store(y, d + K * S, da);
  }
};

#if defined(__SSE2__)
// SSE2: n x n blocks of 16-byte rows (n = 16 / S), transposed by unpacking.
template <size_t S>
struct Sse2Kernel {
  static constexpr size_t kItem = S;
  static constexpr long K = 16 / S;
  static constexpr bool kLines = false;
  struct Block {
    __m128i r[K];
  };
  static void load(Block &x, const unsigned char *s, ptrdiff_t sb, bool back) {
    for (long i = 0; i < K; ++i) x.r[i] = Vec16::load(s + (back ? K - 1 - i : i) * sb);
  }
  static void transpose(Block &x) {
    __m128i *r = x.r;
    if constexpr (S == 8) {
      const __m128i t0 = _mm_unpacklo_epi64(r[0], r[1]), t1 = _mm_unpackhi_epi64(r[0], r[1]);
      r[0] = t0;
      r[1] = t1;
    } else if constexpr (S == 4) {
      const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
      const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
      r[0] = _mm_unpacklo_epi64(t0, t1);
      r[1] = _mm_unpackhi_epi64(t0, t1);
      r[2] = _mm_unpacklo_epi64(t2, t3);
      r[3] = _mm_unpackhi_epi64(t2, t3);
    } else {
      static_assert(S == 2);
      __m128i a[8], b[8];
      for (int k = 0; k < 8; k += 2) {
        a[k] = _mm_unpacklo_epi16(r[k], r[k + 1]);
        a[k + 1] = _mm_unpackhi_epi16(r[k], r[k + 1]);
      }
      for (int k = 0; k < 8; k += 4) {
        b[k] = _mm_unpacklo_epi32(a[k], a[k + 2]);
        b[k + 1] = _mm_unpackhi_epi32(a[k], a[k + 2]);
        b[k + 2] = _mm_unpacklo_epi32(a[k + 1], a[k + 3]);
        b[k + 3] = _mm_unpackhi_epi32(a[k + 1], a[k + 3]);
      }
      for (int k = 0; k < 4; ++k) {
        r[2 * k] = _mm_unpacklo_epi64(b[k], b[k + 4]);
        r[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[k + 4]);
      }
    }
  }
  static void store(Block &x, unsigned char *d, ptrdiff_t da) {
    transpose(x);
    for (long j = 0; j < K; ++j) Vec16::store(d + j * da, x.r[j]);
  }
  static void store2(Block &x, Block &y, unsigned char *d, ptrdiff_t da, bool) {
    store(x, d, da);
    store(y, d + K * S, da);
  }
};
#endif

#if defined(RASTER_AVX2)
// AVX2: 8 x 8 blocks of 4-byte and 4 x 4 blocks of 8-byte elements in 32-byte
// rows, transposed by unpacking and exchanging 128-bit halves.
template <size_t S>
struct Avx2Kernel {
  static_assert(S == 4 || S == 8);
  static constexpr size_t kItem = S;
  static constexpr long K = 32 / S;
  static constexpr bool kLines = true;
  struct Block {
    __m256i r[K];
  };
  RASTER_TARGET_AVX2 static void load(Block &x, const unsigned char *s, ptrdiff_t sb, bool back) {
    for (long i = 0; i < K; ++i) {
      const unsigned char *p = s + (back ? K - 1 - i : i) * sb;
      x.r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
  }
  RASTER_TARGET_AVX2 static void transpose(Block &x) {
    __m256i *r = x.r;
    if constexpr (S == 8) {
      const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]), t1 = _mm256_unpackhi_epi64(r[0], r[1]);
      const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]), t3 = _mm256_unpackhi_epi64(r[2], r[3]);
      r[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
      r[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
      r[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
      r[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
    } else {
      __m256i t[8], u[8];
      for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
      }
      for (int k = 0; k < 8; k += 4) {
        u[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
        u[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
        u[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
        u[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
      }
      for (int k = 0; k < 4; ++k) {
        r[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
        r[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
      }
    }
  }
  RASTER_TARGET_AVX2 static void store(Block &x, unsigned char *d, ptrdiff_t da) {
    transpose(x);
    for (long j = 0; j < K; ++j)
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + j * da), x.r[j]);
  }
  RASTER_TARGET_AVX2 static void store2(Block &x, Block &y, unsigned char *d, ptrdiff_t da,
                                        bool stream) {
    transpose(x);
    transpose(y);
    for (long j = 0; j < K; ++j) {
      auto *p = reinterpret_cast<__m256i *>(d + j * da);
      if (stream) {
        _mm256_stream_si256(p, x.r[j]);
        _mm256_stream_si256(p + 1, y.r[j]);
      } else {
        _mm256_storeu_si256(p, x.r[j]);
        _mm256_storeu_si256(p + 1, y.r[j]);
      }
    }
  }
};

// AVX-512F: 16 x 16 blocks of 4-byte elements, one 64-byte row each, for
// the square transposes in place (whose blocks across the diagonal then
// take whole cache lines; out of place the AVX2 pairs do as well).
struct Avx512Kernel4 {
  static constexpr size_t kItem = 4;
  static constexpr long K = 16;
  struct Block {
    __m512i r[16];
  };
  RASTER_TARGET_AVX512 static void load(Block &x, const unsigned char *s, ptrdiff_t sb,
                                        bool back) {
    for (long i = 0; i < K; ++i) x.r[i] = _mm512_loadu_si512(s + (back ? K - 1 - i : i) * sb);
  }
  RASTER_TARGET_AVX512 static void transpose(Block &x) {
    // The shuffles in their zero-masking forms with all lanes kept: the
    // plain forms pass an undefined vector that g++ 12 warns about.
    constexpr __mmask16 all32 = 0xFFFF;
    constexpr __mmask8 all64 = 0xFF;
    __m512i *r = x.r;
    __m512i t[16];
    for (int k = 0; k < 16; k += 2) {
      t[k] = _mm512_maskz_unpacklo_epi32(all32, r[k], r[k + 1]);
      t[k + 1] = _mm512_maskz_unpackhi_epi32(all32, r[k], r[k + 1]);
    }
    for (int k = 0; k < 16; k += 4) {
      r[k] = _mm512_maskz_unpacklo_epi64(all64, t[k], t[k + 2]);
      r[k + 1] = _mm512_maskz_unpackhi_epi64(all64, t[k], t[k + 2]);
      r[k + 2] = _mm512_maskz_unpacklo_epi64(all64, t[k + 1], t[k + 3]);
      r[k + 3] = _mm512_maskz_unpackhi_epi64(all64, t[k + 1], t[k + 3]);
    }
    // 128-bit quarters: first within each half of the rows, then across.
    for (int k = 0; k < 4; ++k) {
      t[k] = _mm512_maskz_shuffle_i32x4(all32, r[k], r[k + 4], 0x88);
      t[k + 4] = _mm512_maskz_shuffle_i32x4(all32, r[k], r[k + 4], 0xDD);
      t[k + 8] = _mm512_maskz_shuffle_i32x4(all32, r[k + 8], r[k + 12], 0x88);
      t[k + 12] = _mm512_maskz_shuffle_i32x4(all32, r[k + 8], r[k + 12], 0xDD);
    }
    for (int k = 0; k < 8; ++k) {
      r[k] = _mm512_maskz_shuffle_i32x4(all32, t[k], t[k + 8], 0x88);
      r[k + 8] = _mm512_maskz_shuffle_i32x4(all32, t[k], t[k + 8], 0xDD);
    }
  }
  RASTER_TARGET_AVX512 static void store(Block &x, unsigned char *d, ptrdiff_t da) {
    transpose(x);
    for (long j = 0; j < K; ++j) _mm512_storeu_si512(d + j * da, x.r[j]);
  }
};

#endif

// Source rows per tile and bytes per tile row of the blocked transpose: the
// tile's 64 source rows are read in runs of 128 bytes (whole cache lines
// when aligned), and its destination rows written in runs of 64 elements.
constexpr long kTileRows = 64;
constexpr long kTileRowBytes = 128;

// Two-axis transpose of la x lb elements: source a contiguous and b with
// stride sb, destination a with stride da and b with step db (+1 or -1), all
// in elements. Source rows are taken in pairs of blocks (2K rows x K
// columns, each destination row receiving 2K elements in a row), in tiles.
// The blocks start at the column from which the source loads are aligned
// and, with streaming stores, at the row from which the destination runs
// are 64-byte aligned. The rows left over go in single blocks where they
// fit, the rest element by element.
template <class Kr>
[[gnu::always_inline]] inline void transpose_blocks(unsigned char *d, const unsigned char *s,
                                                    long la, long lb, ptrdiff_t sb, ptrdiff_t da,
                                                    ptrdiff_t db, bool stream) {
  constexpr long K = Kr::K;
  constexpr ptrdiff_t S = static_cast<ptrdiff_t>(Kr::kItem);
  constexpr long TA = kTileRowBytes / S > K ? kTileRowBytes / S : K;
  const bool back = db < 0;
  const ptrdiff_t sbb = sb * S, dab = da * S;
  // Blocks from the first column whose loads are aligned (when all rows'
  // are), up to la_k.
  constexpr uintptr_t kAlign = K * S < 64 ? K * S : 64;
  long a_lo = 0;
  if (sbb % static_cast<ptrdiff_t>(kAlign) == 0) {
    const uintptr_t u = reinterpret_cast<uintptr_t>(s);
    while (a_lo < K && (u + static_cast<uintptr_t>(a_lo * S)) % kAlign != 0) ++a_lo;
    if (a_lo == K) a_lo = 0;
  }
  const long la_k = a_lo + (la - a_lo) / K * K;
  // The leftmost destination element of the run from source rows b..b+w-1.
  auto out = [&](long a, long b, long w) {
    return d + (a * da + (back ? -(b + w - 1) : b)) * S;
  };
  auto aligned = [&](long b) {
    const ptrdiff_t first = (back ? -(b + 2 * K - 1) : b) * S;
    const uintptr_t u = reinterpret_cast<uintptr_t>(d) + static_cast<uintptr_t>(first);
    return u % 64 == 0;
  };
  long b_lo = 0;
  bool nt = Kr::kLines && stream && dab % 64 == 0;
  if (nt) {
    while (b_lo < 2 * K && !aligned(b_lo)) ++b_lo;
    if (b_lo == 2 * K || b_lo > lb) {
      b_lo = 0;
      nt = false;
    }
  }
  const long b_hi = b_lo + (lb - b_lo) / (2 * K) * (2 * K);
  for (long b0 = b_lo; b0 < b_hi; b0 += kTileRows) {
    const long b1 = std::min(b0 + kTileRows, b_hi);
    for (long a0 = a_lo; a0 < la_k; a0 += TA) {
      const long a1 = std::min(a0 + TA, la_k);
      for (long b = b0; b < b1; b += 2 * K) {
        const unsigned char *lo = s + (a0 + b * sb) * S, *hi = lo + K * sbb;
        unsigned char *o = out(a0, b, 2 * K);
        for (long a = a0; a < a1; a += K, lo += K * S, hi += K * S, o += K * dab) {
          typename Kr::Block x, y;
          // Backwards, the upper rows come first in the destination.
          Kr::load(x, back ? hi : lo, sbb, back);
          Kr::load(y, back ? lo : hi, sbb, back);
          Kr::store2(x, y, o, dab, nt);
        }
      }
    }
  }
  // Rows [b_from, b_to) in single blocks; the first row left.
  auto singles = [&](long b_from, long b_to) {
    long b = b_from;
    for (; b + K <= b_to; b += K) {
      for (long a = a_lo; a < la_k; a += K) {
        typename Kr::Block x;
        Kr::load(x, s + (a + b * sb) * S, sbb, back);
        Kr::store(x, out(a, b, K), dab);
      }
    }
    return b;
  };
  // Rows [b_from, b_to), element by element: the columns the blocks left,
  // or all.
  auto elements = [&](long b_from, long b_to, bool all) {
    for (long b = b_from; b < b_to; ++b) {
      for (long a = 0; a < la; ++a) {
        if (a == a_lo && !all) a = la_k;
        if (a < la)
          copy_elem<Kr::kItem>(d + (a * da + b * db) * S, s + (a + b * sb) * S, Kr::kItem);
      }
    }
  };
  const long head = singles(0, b_lo);
  const long tail = singles(b_hi, lb);
  elements(0, head, false);
  elements(head, b_lo, true);
  elements(b_lo, tail, false);
  elements(tail, lb, true);
}

// The cycle of cell (i, j) of an m x m grid under the move (i, j) ->
// (rows_back ? m-1-j : j, cols_back ? m-1-i : i): writes its cells (at most
// four) into ci and cj and gives their number, or 0 when another cell of the
// cycle comes first in row-major order (each cycle is moved from its first
// cell only).
int first_cycle(long i, long j, long m, bool rows_back, bool cols_back, long *ci, long *cj) {
  int len = 0;
  long u = i, v = j;
  do {
    ci[len] = u;
    cj[len] = v;
    ++len;
    const long nu = rows_back ? m - 1 - v : v, nv = cols_back ? m - 1 - u : u;
    u = nu;
    v = nv;
    if (u < i || (u == i && v < j)) return 0;
  } while (len < 4 && (u != i || v != j));
  return len;
}

// Transposes in place the n x n array at p (rows n elements apart): the
// element in row r, column c moves to row c (n-1-c when rows_back) and
// column r (n-1-r when cols_back). Each coordinate is cut into h blocks of K
// from the front, h from the back (block i mirrored is block 2h-1-i) and a
// middle strip of fewer than 2K; the moves then map blocks onto blocks, and
// the blocks of each cycle (two, or four when only one direction is
// reversed) are moved together through registers, in row-major order of
// their first blocks. The middle strip's rows and columns are moved element
// by element, in whole cycles, by exchanges.
template <class Kr>
[[gnu::always_inline]] inline void square_in_place(unsigned char *p, long n, bool rows_back,
                                                   bool cols_back) {
  constexpr long K = Kr::K;
  constexpr ptrdiff_t S = static_cast<ptrdiff_t>(Kr::kItem);
  const ptrdiff_t row = n * S;
  const ptrdiff_t da = rows_back ? -row : row;
  const ptrdiff_t first = rows_back ? (K - 1) * row : 0;
  const long h = n / (2 * K), nb = 2 * h;
  auto block = [&](long i, long j) {
    return p + (i < h ? i * K : n - (nb - i) * K) * row + (j < h ? j * K : n - (nb - j) * K) * S;
  };
  long ci[4], cj[4];
  for (long i = 0; i < nb; ++i) {
    for (long j = 0; j < nb; ++j) {
      const int len = first_cycle(i, j, nb, rows_back, cols_back, ci, cj);
      if (!len) continue;
      // Block c moves to block c+1: the first is held, the others are moved
      // from the last back.
      typename Kr::Block x, y;
      Kr::load(x, block(ci[0], cj[0]), row, cols_back);
      for (int c = len - 1; c >= 1; --c) {
        Kr::load(y, block(ci[c], cj[c]), row, cols_back);
        const int t = (c + 1) % len;
        Kr::store(y, block(ci[t], cj[t]) + first, da);
      }
      Kr::store(x, block(ci[1 % len], cj[1 % len]) + first, da);
    }
  }
  // The middle strip [hK, n-hK) of rows and of columns.
  const long m0 = h * K, m1 = n - h * K;
  for (long r = 0; r < n; ++r) {
    const bool mid = r >= m0 && r < m1;
    for (long c = mid ? 0 : m0; c < (mid ? n : m1); ++c) {
      const int len = first_cycle(r, c, n, rows_back, cols_back, ci, cj);
      // new[cell k+1] = old[cell k], by exchanges with the first.
      for (int k = 1; k < len; ++k)
        swap_elem<Kr::kItem>(p + ci[0] * row + cj[0] * S, p + ci[k] * row + cj[k] * S);
    }
  }
}

#if defined(RASTER_AVX2)
// The strips into which the AVX-512 in-place transposes cut the columns of
// an n x n array of 4-byte elements: 16-element strips from the first column
// o whose rows begin on a 64-byte boundary, [0, o) before them and the last
// one shorter where n ends. Every row of a whole block is then one cache
// line instead of parts of two (the other part, a block column further,
// was fetched a second time much later on the far side of the diagonal);
// the partial blocks go through masked loads and stores. The rows are cut
// so that the moves map blocks onto blocks: for the plain transpose as the
// columns, for the transpose across the other diagonal (both directions
// reversed) as the columns' mirror image (mirrored: strip k is column strip
// m-1-k mirrored), so that every block's columns are aligned in both. With
// one direction reversed the column strips would have to be their own
// mirror image, which puts half of them off the boundary; those moves keep
// the square grid of square_in_place.
struct StripGrid {
  long n = 0, o = 0;      // side; first aligned column, a front strip [0, o) when o > 0
  long m = 0;             // number of strips
  bool mirrored = false;  // the mirror image of the column strips

  StripGrid(const unsigned char *p, long side, bool mirror) : n(side), mirrored(mirror) {
    const uintptr_t u = reinterpret_cast<uintptr_t>(p) % 64;
    o = u % 4 ? 0 : static_cast<long>((64 - u) % 64 / 4);
    if (o >= n) o = 0;
    m = (o > 0) + (n - o + 15) / 16;
  }

  // Start and width of strip k.
  void get(long k, long *start, long *width) const {
    const long c = mirrored ? m - 1 - k : k;
    if (o > 0 && c == 0) {
      *start = 0;
      *width = o;
    } else {
      *start = o + 16 * (c - (o > 0));
      *width = std::min<long>(16, n - *start);
    }
    if (mirrored) *start = n - *start - *width;
  }
};

// The block of row strip i and column strip j: its first byte, its shape
// and the lane mask of its columns.
struct StripBlock {
  unsigned char *at = nullptr;
  long rows = 0, cols = 0;
  __mmask16 lanes = 0;

  StripBlock(unsigned char *p, ptrdiff_t row, const StripGrid &rows_grid,
             const StripGrid &cols_grid, long i, long j) {
    long rs = 0, cs = 0;
    rows_grid.get(i, &rs, &rows);
    cols_grid.get(j, &cs, &cols);
    at = p + rs * row + cs * 4;
    lanes = static_cast<__mmask16>((1u << cols) - 1);
  }
};

// Loads block b, its rows in reverse order when back; lanes and rows outside
// it are zero.
RASTER_TARGET_AVX512 inline void load_strip_block(Avx512Kernel4::Block &x, const StripBlock &b,
                                                  ptrdiff_t row, bool back) {
  for (long t = 0; t < 16; ++t) {
    if (t >= b.rows) {
      x.r[t] = _mm512_setzero_si512();
      continue;
    }
    const unsigned char *q = b.at + (back ? b.rows - 1 - t : t) * row;
    x.r[t] = b.cols == 16 ? _mm512_loadu_si512(q) : _mm512_maskz_loadu_epi32(b.lanes, q);
  }
}

// Writes block x transposed (in x) into block b, which has x's transposed
// shape, its rows in reverse order when back.
RASTER_TARGET_AVX512 inline void store_strip_block(Avx512Kernel4::Block &x, const StripBlock &b,
                                                   ptrdiff_t row, bool back) {
  Avx512Kernel4::transpose(x);
  for (long t = 0; t < b.rows; ++t) {
    unsigned char *q = b.at + (back ? b.rows - 1 - t : t) * row;
    if (b.cols == 16)
      _mm512_storeu_si512(q, x.r[t]);
    else
      _mm512_mask_storeu_epi32(q, b.lanes, x.r[t]);
  }
}

// Transposes in place the n x n array of 4-byte elements at p across its
// diagonal, or across the other diagonal when anti (both directions
// reversed: row r, column c moves to row n-1-c, column n-1-r), on the grids
// of StripGrid, pairs of blocks exchanged through registers. The pairs are
// taken in groups of 16 x 16 blocks (a group's rows are 1 KiB long), so that
// the far side is also read and written in long runs; measured on a 2048 x
// 2048 array, groups of 1 block took 1.5 times as long, of 2 blocks 3 times
// (cache conflicts of the power-of-two row length), of 8 or 32 about the
// same. Across the other diagonal the columns are taken from the right, so
// that the far blocks (m-1-j, m-1-i) come in ascending rows: walking up the
// far side took 1.3 times as long.
RASTER_AVX512_LOOP void square_transpose_in_place_avx512(unsigned char *p, long n, bool anti) {
  constexpr long kGroup = 16;
  const ptrdiff_t row = n * 4;
  const StripGrid cols(p, n, false), rows(p, n, anti);
  const long m = cols.m;
  long ci[4], cj[4];
  for (long I = 0; I < m; I += kGroup) {
    for (long J = 0; J < m; J += kGroup) {
      for (long i = I; i < std::min(I + kGroup, m); ++i) {
        for (long jj = J; jj < std::min(J + kGroup, m); ++jj) {
          const long j = anti ? m - 1 - jj : jj;
          // Blocks (i, j) and (j, i), or (m-1-j, m-1-i), from the first.
          const int len = first_cycle(i, j, m, anti, anti, ci, cj);
          if (!len) continue;
          const StripBlock near(p, row, rows, cols, i, j);
          const StripBlock far(p, row, rows, cols, ci[1 % len], cj[1 % len]);
          Avx512Kernel4::Block x, y;
          load_strip_block(x, near, row, anti);
          if (len == 2) {
            load_strip_block(y, far, row, anti);
            store_strip_block(y, near, row, anti);
          }
          store_strip_block(x, far, row, anti);
        }
      }
    }
  }
}
#endif

// The transposes by item size and vector unit.
#if defined(RASTER_AVX2)
template <size_t S>
RASTER_AVX2_LOOP void transpose_avx2(unsigned char *d, const unsigned char *s, long la, long lb,
                                     ptrdiff_t sb, ptrdiff_t da, ptrdiff_t db, bool stream) {
  transpose_blocks<Avx2Kernel<S>>(d, s, la, lb, sb, da, db, stream);
}
template <size_t S>
RASTER_AVX2_LOOP void square_in_place_avx2(unsigned char *p, long n, bool rows_back,
                                           bool cols_back) {
  square_in_place<Avx2Kernel<S>>(p, n, rows_back, cols_back);
}
RASTER_AVX512_LOOP void square_in_place_avx512(unsigned char *p, long n, bool rows_back,
                                             bool cols_back) {
  square_in_place<Avx512Kernel4>(p, n, rows_back, cols_back);
}
#endif

template <size_t S>
void transpose_item(unsigned char *d, const unsigned char *s, long la, long lb, ptrdiff_t sb,
                    ptrdiff_t da, ptrdiff_t db, bool stream) {
  const int level = vector_level();
#if defined(RASTER_AVX2)
  if constexpr (S == 4 || S == 8) {
    if (level >= 2) return transpose_avx2<S>(d, s, la, lb, sb, da, db, stream);
  }
#endif
#if defined(__SSE2__)
  if constexpr (S == 2 || S == 4 || S == 8) {
    if (level >= 1) return transpose_blocks<Sse2Kernel<S>>(d, s, la, lb, sb, da, db, stream);
  }
#endif
  (void)level;
  transpose_blocks<PortableKernel<S>>(d, s, la, lb, sb, da, db, stream);
}

template <size_t S>
void square_in_place_item(unsigned char *p, long n, bool rows_back, bool cols_back) {
  const int level = vector_level();
#if defined(RASTER_AVX2)
  if constexpr (S == 4) {
    if (level >= 3 && rows_back == cols_back)
      return square_transpose_in_place_avx512(p, n, rows_back);
    if (level >= 3) return square_in_place_avx512(p, n, rows_back, cols_back);
  }
  if constexpr (S == 4 || S == 8) {
    if (level >= 2) return square_in_place_avx2<S>(p, n, rows_back, cols_back);
  }
#endif
#if defined(__SSE2__)
  if constexpr (S == 2 || S == 4 || S == 8) {
    if (level >= 1) return square_in_place<Sse2Kernel<S>>(p, n, rows_back, cols_back);
  }
#endif
  (void)level;
  square_in_place<PortableKernel<S>>(p, n, rows_back, cols_back);
}

// ---------------------------------------------------------------------------
// Tiles through a buffer, for the item sizes without block kernels.
// ---------------------------------------------------------------------------

// Writes a run of bytes from the tile buffer (16-byte aligned rows);
// streaming stores when asked for and the destination is aligned.
inline void store_run(unsigned char *d, const unsigned char *buf, size_t bytes, bool stream) {
#if defined(__SSE2__)
  if (stream && reinterpret_cast<uintptr_t>(d) % 16 == 0) {
    size_t k = 0;
    for (; k + 16 <= bytes; k += 16)
      _mm_stream_si128(reinterpret_cast<__m128i *>(d + k),
                       _mm_load_si128(reinterpret_cast<const __m128i *>(buf + k)));
    if (k < bytes) std::memcpy(d + k, buf + k, bytes - k);
    return;
  }
#else
  (void)stream;
#endif
  std::memcpy(d, buf, bytes);
}

// Tile extents: along the source's contiguous axis (a) one cache line, so
// that every source row of a tile is read as one whole line; along the
// destination's (b) 256 elements, so that the destination is written in
// runs of 256 elements. The buffer holds 16 KiB.
template <size_t S>
constexpr long tile_a() {
  return S >= 64 ? 1 : static_cast<long>(64 / S);
}
constexpr long kTileB = 256;

// buf[a * T + pos(b)] = element (a, b) of the source tile of na x nb
// elements at s; pos(b) = b, or nb-1-b when the destination runs backwards.
template <size_t S>
void fill_tile(unsigned char *buf, const unsigned char *s, long na, long nb, ptrdiff_t sb,
               bool forward) {
  for (long b = 0; b < nb; ++b) {
    const unsigned char *r = s + b * sb * static_cast<ptrdiff_t>(S);
    unsigned char *col = buf + (forward ? b : nb - 1 - b) * S;
    for (long a = 0; a < na; ++a) std::memcpy(col + a * kTileB * S, r + a * S, S);
  }
}

// Tile of la x lb elements: source a contiguous and b with stride sb, the
// destination a with stride da and b with step db (+1 or -1). 2-, 4- and
// 8-byte elements go through the block kernels; other sizes through a
// small contiguous buffer (image rows are often a power of two apart, so
// the rows of a tile would compete for the same cache sets), written out
// row by row.
template <size_t S>
void copy_tiled(unsigned char *d, const unsigned char *s, long la, long lb, ptrdiff_t sb,
                ptrdiff_t da, ptrdiff_t db, size_t item, bool stream) {
  if constexpr (S == 2 || S == 4 || S == 8) {
    transpose_item<S>(d, s, la, lb, sb, da, db, stream);
  } else if constexpr (S == 0) {
    // Elements of any size: tiles copied directly.
    const ptrdiff_t sz = static_cast<ptrdiff_t>(item);
    long tile = 256 / sz;
    if (tile < 8) tile = 8;
    for (long b0 = 0; b0 < lb; b0 += tile) {
      long b1 = b0 + tile < lb ? b0 + tile : lb;
      for (long a0 = 0; a0 < la; a0 += tile) {
        long a1 = a0 + tile < la ? a0 + tile : la;
        for (long a = a0; a < a1; ++a) {
          unsigned char *dp = d + (a * da + b0 * db) * sz;
          const unsigned char *sp = s + (a + b0 * sb) * sz;
          for (long b = b0; b < b1; ++b) {
            std::memcpy(dp, sp, item);
            dp += db * sz;
            sp += sb * sz;
          }
        }
      }
    }
  } else {
    constexpr long TA = tile_a<S>(), TB = kTileB;
    constexpr ptrdiff_t sz = static_cast<ptrdiff_t>(S);
    alignas(16) unsigned char buf[TA * TB * S];
    const bool forward = db > 0;
    for (long b0 = 0; b0 < lb; b0 += TB) {
      long nb = b0 + TB < lb ? TB : lb - b0;
      // Lowest destination position of the tile's rows along b.
      ptrdiff_t bstart = forward ? b0 : -(b0 + nb - 1);
      for (long a0 = 0; a0 < la; a0 += TA) {
        long na = a0 + TA < la ? TA : la - a0;
        fill_tile<S>(buf, s + (a0 + b0 * sb) * sz, na, nb, sb, forward);
        for (long a = 0; a < na; ++a)
          store_run(d + ((a0 + a) * da + bstart) * sz, buf + a * TB * sz,
                    static_cast<size_t>(nb) * S, stream);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The plan and its loop nest.
// ---------------------------------------------------------------------------

// The stored axis along which the destination is contiguous (0 when none
// but the first is).
int contiguous_axis(const Plan &plan) {
  int b = 0;
  for (int i = 0; i < plan.k; ++i)
    if (plan.ax[i].dstride == 1 || plan.ax[i].dstride == -1) b = i;
  return b;
}

// Calls f(soff, doff) for every combination of the axes other than 0 and b
// (an odometer), with the source and destination offsets of its first element.
template <class F>
void for_each_outer(const Plan &plan, int b, F f) {
  int outer[kMaxAxes];
  int nout = 0;
  for (int i = 1; i < plan.k; ++i)
    if (i != b) outer[nout++] = i;
  long idx[kMaxAxes] = {};
  ptrdiff_t soff = 0, doff = plan.dbase;
  for (;;) {
    f(soff, doff);
    int j = 0;
    for (; j < nout; ++j) {
      const PlanAxis &o = plan.ax[outer[j]];
      soff += o.sstride;
      doff += o.dstride;
      if (++idx[j] < o.len) break;
      soff -= o.sstride * o.len;
      doff -= o.dstride * o.len;
      idx[j] = 0;
    }
    if (j == nout) break;
  }
}

// One step of the plan's loop nest: a run along the source's contiguous
// axis (when `run`, copied backwards when mirrored) or a two-axis transpose.
// Kept out of line: inlined into the loop over the other axes, its stores
// (through pointers that may alias anything) made the compiler reload the
// pointers from memory after each one.
template <size_t S>
[[gnu::noinline]] void copy_slice(unsigned char *d, const unsigned char *s, const PlanAxis A,
                                  const PlanAxis B, bool run, size_t item, bool stream) {
  const ptrdiff_t sz = static_cast<ptrdiff_t>(S ? S : item);
  if (run) {
    if (A.dstride == 1)
      copy_run(d, s, static_cast<size_t>(A.len * sz), stream);
    else
      copy_reversed<S>(d, s, A.len, item, stream);
  } else {
    copy_tiled<S>(d, s, A.len, B.len, B.sstride, A.dstride, B.dstride, item, stream);
  }
}

template <size_t S>
void run_plan(unsigned char *dest, const unsigned char *src, const Plan &plan, size_t item) {
  const ptrdiff_t sz = static_cast<ptrdiff_t>(S ? S : item);
  if (plan.k == 0) {
    copy_elem<S>(dest + plan.dbase * sz, src, item);
    return;
  }
  const int b = contiguous_axis(plan);
  for_each_outer(plan, b, [&](ptrdiff_t soff, ptrdiff_t doff) {
    copy_slice<S>(dest + doff * sz, src + soff * sz, plan.ax[0], plan.ax[b], b == 0, item,
                  plan.stream);
  });
}

void run_plan_item(unsigned char *dest, const unsigned char *src, const Plan &plan, size_t item) {
  switch (item) {
    case 1: run_plan<1>(dest, src, plan, item); break;
    case 2: run_plan<2>(dest, src, plan, item); break;
    case 4: run_plan<4>(dest, src, plan, item); break;
    case 8: run_plan<8>(dest, src, plan, item); break;
    case 16: run_plan<16>(dest, src, plan, item); break;
    default: run_plan<0>(dest, src, plan, item); break;
  }
}

// Whether [a, a+size) and [b, b+size) overlap.
bool ovlpchk(const unsigned char *a, const unsigned char *b, size_t size) {
  auto ua = reinterpret_cast<uintptr_t>(a);
  auto ub = reinterpret_cast<uintptr_t>(b);
  if (ua > ub) std::swap(ua, ub);
  return ub - ua < size;
}

[[noreturn]] void missing_pointer(const char *prefix, const char *what) {
  std::fprintf(stderr, "SEVERE %s %s", prefix, what);
  std::exit(-1);
}

int finish(int errval, int *perrval) {
  if (perrval) *perrval = errval;
  if (debug_flag()) {
    if (errval)
      std::printf(" raster_order_normalization END (errval=%d)\n", errval);
    else
      std::printf(" raster_order_normalization END\n");
  }
  return errval ? -1 : 0;
}

// Checks the number of axes n = data_dim[0] (1..9), the sizes (at least 1),
// and that item * product fits the address space. Returns 0 or the error
// value (after its message with prefix).
int check_dimensions(const long *data_dim, size_t item, const char *prefix, size_t *pbytes) {
  long n = data_dim[0];
  if (n <= 0) {
    std::fprintf(stderr, "%s data_dim %s\n", prefix, "no or zero dimension");
    return RasterNoDimension;
  }
  if (n > kMaxAxes) {
    std::fprintf(stderr, "%s data_dim %s\n", prefix, "too many dimensions");
    return RasterTooManyDimensions;
  }
  if (item == 0) {
    std::fprintf(stderr, "%s item %s\n", prefix, "size is zero");
    return RasterBadSize;
  }
  size_t bytes = item;
  for (long i = 1; i <= n; ++i) {
    if (data_dim[i] < 1) {
      std::fprintf(stderr, "%s data_dim[%ld] = %ld %s\n", prefix, i, data_dim[i], "size below 1");
      return RasterBadSize;
    }
  }
  for (long i = 1; i <= n; ++i) {
    if (__builtin_mul_overflow(bytes, static_cast<size_t>(data_dim[i]), &bytes) ||
        bytes > static_cast<size_t>(PTRDIFF_MAX)) {
      std::fprintf(stderr, "%s data_dim %s\n", prefix, "size overflow");
      return RasterSizeOverflow;
    }
  }
  *pbytes = bytes;
  return RasterSuccess;
}

// Stored axis i of a reordering: the destination axis it runs along, its
// length, that axis's element stride (wrap), first position (1-based) and
// step.
struct StoredAxis {
  long len;
  ptrdiff_t wrap;
  long start, inc;
};
StoredAxis stored_axis(const long *data_dim, const long *order, long i) {
  const long j = axis_of(order[i]);
  const long len = data_dim[j];
  ptrdiff_t wrap = 1;
  for (long k = 1; k < j; ++k) wrap *= data_dim[k];
  return {len, wrap, order[i] > 0 ? 1 : len, order[i] > 0 ? 1 : -1};
}

// The debug trace of the axes of a reordering.
void trace_axes(const long *data_dim, const long *order, long n) {
  for (long i = 1; i <= n; ++i) {
    const StoredAxis a = stored_axis(data_dim, order, i);
    if (i == 1) std::printf("         raster_number = %ld\n", raster_order2number(order));
    std::printf("         data_dim[%ld] = %ld\n", i, data_dim[i]);
    std::printf("            order[%ld] = %ld\n", i, order[i]);
    std::printf("            IWrap[%ld] = %ld\n", i, static_cast<long>(a.wrap));
    std::printf("               IS[%ld] = %ld\n", i, a.start);
    std::printf("             IInc[%ld] = %ld\n", i, a.inc);
    std::printf("            ILoop[%ld] = %ld\n", i, a.len);
  }
}

// The plan of copying the n-axis array (sizes data_dim[1..n], bytes in all)
// stored in the orientation `order` into the normal raster.
Plan make_plan(const long *data_dim, const long *order, long n, size_t bytes) {
  // Per stored axis i: loop length, destination stride and start.
  Plan plan;
  ptrdiff_t sstride = 1;
  for (long i = 1; i <= n; ++i) {
    const StoredAxis a = stored_axis(data_dim, order, i);
    plan.dbase += (a.start - 1) * a.wrap;
    if (a.len > 1) {
      ptrdiff_t ds = a.inc * a.wrap;
      PlanAxis *last = plan.k ? &plan.ax[plan.k - 1] : nullptr;
      if (last && last->dstride * last->len == ds) {
        last->len *= a.len;  // continues the previous axis in the destination
      } else {
        plan.ax[plan.k++] = PlanAxis{a.len, sstride, ds};
      }
    }
    sstride *= a.len;
  }
  // Arrays well beyond the caches are written with streaming stores.
  plan.stream = bytes >= kStreamBytes;
  return plan;
}

// Copies the n-axis array src into the distinct array dest, as planned above.
void reorder(unsigned char *dest, const unsigned char *src, const long *data_dim,
             const long *order, long n, size_t item, size_t bytes) {
  const Plan plan = make_plan(data_dim, order, n, bytes);
  run_plan_item(dest, src, plan, item);
#if defined(__SSE2__)
  if (plan.stream) _mm_sfence();
#endif
}

// Transposes the array at p in place when the plan consists of square
// two-axis transposes (source rows as long as the destination's, one such
// square per combination of the other axes, which stay in place) of an item
// size with a block kernel; false otherwise, with the array untouched.
bool transpose_in_place(unsigned char *p, const Plan &plan, size_t item) {
  if (item != 1 && item != 2 && item != 4 && item != 8 && item != 16) return false;
  const int b = contiguous_axis(plan);
  if (plan.k < 2 || b == 0) return false;
  const PlanAxis &A = plan.ax[0];
  const PlanAxis &B = plan.ax[b];
  const long n = A.len;
  if (B.len != n || B.sstride != n || (A.dstride != n && A.dstride != -n)) return false;
  for (int i = 1; i < plan.k; ++i)
    if (i != b && plan.ax[i].dstride != plan.ax[i].sstride) return false;
  const bool rows_back = A.dstride < 0, cols_back = B.dstride < 0;
  const ptrdiff_t sz = static_cast<ptrdiff_t>(item);
  for_each_outer(plan, b, [&](ptrdiff_t soff, ptrdiff_t) {
    unsigned char *q = p + soff * sz;
    switch (item) {
      case 1: square_in_place_item<1>(q, n, rows_back, cols_back); break;
      case 2: square_in_place_item<2>(q, n, rows_back, cols_back); break;
      case 4: square_in_place_item<4>(q, n, rows_back, cols_back); break;
      case 8: square_in_place_item<8>(q, n, rows_back, cols_back); break;
      default: square_in_place_item<16>(q, n, rows_back, cols_back); break;
    }
  });
  return true;
}

// Whether the first n entries of order only reverse axes (order[i] = +-i).
bool only_mirrors(const long *order, long n) {
  for (long i = 1; i <= n; ++i)
    if (order[i] != i && order[i] != -i) return false;
  return true;
}

// Elements of item bytes in a block of axes 1..m of data_dim.
size_t block_bytes(const long *data_dim, long m, size_t item) {
  size_t block = item;
  for (long i = 1; i <= m; ++i) block *= static_cast<size_t>(data_dim[i]);
  return block;
}

// Exchanges the distinct blocks a and b of axes 1..m (m >= 1), each mirrored
// along the axes i with order[i] < 0: new a = mirror of old b and new b =
// mirror of old a, element by element without a copy aside.
template <size_t S>
void swap_mirrored(unsigned char *a, unsigned char *b, const long *data_dim, const long *order,
                   long m, size_t item) {
  const long len = data_dim[m];
  if (m == 1) {
    if (order[1] < 0)
      swap_reversed<S>(a, b, len, item);
    else
      swap_bytes(a, b, static_cast<size_t>(len) * item);
    return;
  }
  const size_t block = block_bytes(data_dim, m - 1, item);
  for (long j = 0; j < len; ++j) {
    const long ja = order[m] < 0 ? len - 1 - j : j;
    swap_mirrored<S>(a + ja * block, b + j * block, data_dim, order, m - 1, item);
  }
}

// Mirrors in place the block p of axes 1..m along the axes i with order[i] <
// 0. Along axis m, a mirrored axis exchanges its sub-blocks j and L-1-j, each
// mirrored within by the inner axes, and mirrors a middle one on itself; a
// kept axis mirrors its sub-blocks one by one.
template <size_t S>
void mirror_in_place(unsigned char *p, const long *data_dim, const long *order, long m,
                     size_t item) {
  while (m >= 1 && data_dim[m] == 1) --m;
  if (m < 1) return;  // one element
  const long len = data_dim[m];
  if (m == 1) {
    if (order[1] < 0) reverse_run<S>(p, len, item);
    return;
  }
  const size_t block = block_bytes(data_dim, m - 1, item);
  if (order[m] > 0) {
    for (long j = 0; j < len; ++j) mirror_in_place<S>(p + j * block, data_dim, order, m - 1, item);
    return;
  }
  for (long j = 0; j < len / 2; ++j)
    swap_mirrored<S>(p + j * block, p + (len - 1 - j) * block, data_dim, order, m - 1, item);
  if (len % 2) mirror_in_place<S>(p + (len / 2) * block, data_dim, order, m - 1, item);
}

void mirror_in_place_item(unsigned char *p, const long *data_dim, const long *order, long n,
                          size_t item) {
  switch (item) {
    case 1: mirror_in_place<1>(p, data_dim, order, n, item); break;
    case 2: mirror_in_place<2>(p, data_dim, order, n, item); break;
    case 4: mirror_in_place<4>(p, data_dim, order, n, item); break;
    case 8: mirror_in_place<8>(p, data_dim, order, n, item); break;
    case 16: mirror_in_place<16>(p, data_dim, order, n, item); break;
    default: mirror_in_place<0>(p, data_dim, order, n, item); break;
  }
}

}  // namespace

int raster_order_normalization(void *dest, const void *src, const long *data_dim,
                               const long *order, size_t item, int *perrval) {
  if (debug_flag()) std::printf(" raster_order_normalization BEGIN\n");
  if (!data_dim) missing_pointer(kPfxOrderNorm, "Data dimension pointer missing!");
  if (!order) missing_pointer(kPfxOrderNorm, "Order array  pointer missing!");
  if (!dest) missing_pointer(kPfxOrderNorm, "Destination pointer missing!");
  if (!src) missing_pointer(kPfxOrderNorm, "Source pointer missing!");

  size_t bytes = 0;
  if (int e = check_dimensions(data_dim, item, kPfxOrderNorm, &bytes)) return finish(e, perrval);
  long n = data_dim[0];
  // The order covers at least the n axes of the array, and its first n
  // entries are a signed permutation of them.
  if (order[0] < n || !is_signed_permutation(order, n)) {
    std::fprintf(stderr, "%s order %s\n", kPfxOrderNorm, "is no signed permutation of the axes");
    return finish(RasterBadOrder, perrval);
  }

  bool identity = true;
  for (long i = 1; i <= n; ++i) identity = identity && order[i] == i;
  if (dest == src && identity) {
    if (debug_flag()) {
      std::printf("         src and dest arrays are identical\n");
      std::printf("         normalization not required\n");
    }
    return finish(RasterSuccess, perrval);
  }

  if (debug_flag()) trace_axes(data_dim, order, n);
  auto *d = static_cast<unsigned char *>(dest);
  auto *s = static_cast<const unsigned char *>(src);
  if (d == s) {
    // In place without a copy of the whole array: mirrors, and square
    // transposes of items with a block kernel.
    if (only_mirrors(order, n)) {
      mirror_in_place_item(d, data_dim, order, n, item);
      return finish(RasterSuccess, perrval);
    }
    if (transpose_in_place(d, make_plan(data_dim, order, n, bytes), item))
      return finish(RasterSuccess, perrval);
  }
  // Any other overlap (also in place transposes of arrays that are not
  // square, whose elements' cycles are long and irregular): the source is
  // copied aside first.
  MallocPtr<unsigned char> copy;
  if (ovlpchk(d, s, bytes)) {
    if (debug_flag()) std::printf(" raster_order_normalization: creating temporory copy \n");
    copy.reset(static_cast<unsigned char *>(std::malloc(bytes)));
    if (!copy) {
      std::fprintf(stderr, "%s IS %s\n", kPfxOrderNorm, kNoMemory);
      return finish(RasterNoMemory, perrval);
    }
    std::memcpy(copy.get(), s, bytes);
    s = copy.get();
  }
  reorder(d, s, data_dim, order, n, item, bytes);
  return finish(RasterSuccess, perrval);
}

int raster_normalization(void *dest, const void *src, const long *data_dim, long raster_number,
                         size_t item, int *perrval) {
  const char *name = "raster_normalization";
  if (debug_flag()) std::printf(" %s BEGIN\n", name);
  auto done = [&](int errval) {
    if (perrval) *perrval = errval;
    if (debug_flag()) {
      if (errval)
        std::printf(" %s END (errval=%d)\n", name, errval);
      else
        std::printf(" %s END\n", name);
    }
    return errval ? -1 : 0;
  };
  if (!data_dim) missing_pointer(kPfxNorm, "Data dimension pointer missing!");
  long n = data_dim[0];
  if (n <= 0) {
    std::fprintf(stderr, "%s data_dim %s\n", kPfxNorm, "no or zero dimension");
    return done(RasterNoDimension);
  }
  if (n > kMaxAxes) {
    std::fprintf(stderr, "%s data_dim %s\n", kPfxNorm, "too many dimensions");
    return done(RasterTooManyDimensions);
  }
  long order[kMaxAxes + 1];
  if (!raster_number2order(order, kMaxAxes + 1, n, raster_number)) {
    std::fprintf(stderr, "%s raster_number=%ld %s\n", kPfxNorm, raster_number,
                 "bad raster configuration");
    return done(RasterBadConfiguration);
  }
  int errval = 0;
  raster_order_normalization(dest, src, data_dim, order, item, &errval);
  return done(errval);
}
