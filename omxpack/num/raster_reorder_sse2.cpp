// SSE2 kernels of the reordering: runs, streaming copies and the block
// transposes of 2-, 4- and 8-byte elements (SSE2 is the x86-64 baseline, so
// these functions carry no target attribute).
#include "raster_reorder_kernels.h"

#if defined(VEXA_X86_KERNELS)

namespace raster_detail {
namespace {

// Memory-to-memory 16-byte operations for swap_bytes_vec, reverse_run_vec and swap_reversed_vec;
// every load and store is unaligned, so any addresses work.
struct Vec16 {
  using T = __m128i;
  static constexpr long kBytes = 16;
  static T load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const T *>(p)); }
  static void store(unsigned char *p, T v) { _mm_storeu_si128(reinterpret_cast<T *>(p), v); }
  template <size_t S>
  static T reverse(T x) {
    // For 8-byte elements the two 64-bit halves change places.
    if constexpr (S == 8) {
      return _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
    } else if constexpr (S == 4) {
      return _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3));
    } else {
      // For 1- and 2-byte elements the halves are swapped first, then the four 16-bit words within
      // each half are reversed, which reverses all eight words; for S == 1 the two bytes of each
      // word are then exchanged as well, reversing all 16 bytes.
      x = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
      x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3)),
                              _MM_SHUFFLE(0, 1, 2, 3));
      if constexpr (S == 1) x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
      return x;
    }
  }
  // Both vectors are read before either is written, so each side receives the other's earlier
  // contents.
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

// SSE2: n x n blocks of 16-byte rows (n = 16 / S), transposed by unpacking.
template <size_t S>
struct Sse2Kernel {
  static constexpr size_t kItem = S;
  // One 16-byte vector per row gives blocks of 8 x 8 for S = 2, 4 x 4 for S = 4 and 2 x 2 for S =
  // 8.
  static constexpr long K = 16 / S;
  // With kLines false, transpose_blocks never enables streaming for this kernel.
  static constexpr bool kLines = false;
  struct Block {
    __m128i r[K];
  };
  // When back is set, register row i comes from source row K-1-i.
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
      // The 32-bit interleaves give t0 = r0[0] r1[0] r0[1] r1[1] and t1 = r2[0] r3[0] r2[1] r3[1];
      // unpacking their low 64-bit halves then gives column 0 of all four rows.
      const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
      const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
      r[0] = _mm_unpacklo_epi64(t0, t1);
      r[1] = _mm_unpackhi_epi64(t0, t1);
      r[2] = _mm_unpacklo_epi64(t2, t3);
      r[3] = _mm_unpackhi_epi64(t2, t3);
    } else {
      static_assert(S == 2);
      // After the 16-bit and 32-bit rounds, b[k] holds columns 2k and 2k+1 of rows 0-3, and b[k+4]
      // holds the same columns of rows 4-7; the 64-bit round then joins them into whole columns.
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
  // The transpose happens in x itself, so the block cannot be stored a second time. da may be
  // negative, as square_in_place passes when rows_back is set.
  static void store(Block &x, unsigned char *d, ptrdiff_t da) {
    transpose(x);
    for (long j = 0; j < K; ++j) Vec16::store(d + j * da, x.r[j]);
  }
  // The second block goes 16 bytes further along each destination row, and the stream flag is
  // ignored.
  static void store2(Block &x, Block &y, unsigned char *d, ptrdiff_t da, bool) {
    store(x, d, da);
    store(y, d + K * S, da);
  }
};

}  // namespace

// The result is a multiple of 16, and the caller swaps the remaining bytes.
size_t swap_bytes_sse2(unsigned char *a, unsigned char *b, size_t bytes) {
  return swap_bytes_vec<Vec16>(a, b, bytes);
}
template <size_t S>
long reverse_run_sse2(unsigned char *p, long len) {
  return reverse_run_vec<Vec16, S>(p, len);
}
template <size_t S>
long swap_reversed_sse2(unsigned char *a, unsigned char *b, long len) {
  return swap_reversed_vec<Vec16, S>(a, b, len);
}

size_t copy_run_stream_sse2(unsigned char *d, const unsigned char *s, size_t bytes) {
  // The bytes up to d's next 16-byte boundary are copied plainly (for example, d % 16 == 5 gives
  // 11), capped at bytes, so that every streaming store lands aligned. A tail of fewer than 16
  // bytes is left to the caller.
  size_t k = (16 - reinterpret_cast<uintptr_t>(d) % 16) % 16;
  if (k > bytes) k = bytes;
  std::memcpy(d, s, k);
  for (; k + 16 <= bytes; k += 16)
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + k), Vec16::load(s + k));
  return k;
}

// The destination is written backwards: source element j goes to d - j*S, so a vector of elements
// j..j+L-1, reversed, starts at d - (j+L-1)*S.
template <size_t S>
long copy_reversed_sse2(unsigned char *d, const unsigned char *s, long len, bool stream) {
  using V = Vec16;
  constexpr long L = 16 / S;
  constexpr ptrdiff_t sz = static_cast<ptrdiff_t>(S);
  long j = 0;
  // Only an element-aligned d can reach a 16-byte boundary by single-element steps, which takes
  // fewer than L of them.
  if (stream && reinterpret_cast<uintptr_t>(d) % S == 0) {
    // Single elements until the stores are aligned, then streaming stores.
    for (; j < len && reinterpret_cast<uintptr_t>(d - (j + L - 1) * sz) % 16 != 0; ++j)
      copy_elem<S>(d - j * sz, s + j * sz, S);
    for (; j + L <= len; j += L)
      _mm_stream_si128(reinterpret_cast<__m128i *>(d - (j + L - 1) * sz),
                       V::reverse<S>(V::load(s + j * sz)));
  }
  // This loop does work only when streaming was not used, and the elements from j on are left to
  // the caller.
  for (; j + L <= len; j += L) V::store(d - (j + L - 1) * sz, V::reverse<S>(V::load(s + j * sz)));
  return j;
}

// Both d and buf must be 16-byte aligned, as the aligned load and the streaming store require.
size_t store_run_stream_sse2(unsigned char *d, const unsigned char *buf, size_t bytes) {
  size_t k = 0;
  for (; k + 16 <= bytes; k += 16)
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + k),
                     _mm_load_si128(reinterpret_cast<const __m128i *>(buf + k)));
  return k;
}

template <size_t S>
void transpose_sse2(unsigned char *d, const unsigned char *s, long la, long lb, ptrdiff_t sb,
                    ptrdiff_t da, ptrdiff_t db, bool stream) {
  transpose_blocks<Sse2Kernel<S>>(d, s, la, lb, sb, da, db, stream);
}
template <size_t S>
void square_in_place_sse2(unsigned char *p, long n, bool rows_back, bool cols_back) {
  square_in_place<Sse2Kernel<S>>(p, n, rows_back, cols_back);
}

// The header declares these functions as templates, so only the sizes instantiated here can be
// called from other units: the runs for 1, 2, 4 and 8 bytes, and the blocks for 2, 4 and 8 bytes.
#define RASTER_RUNS(S)                                                         \
  template long reverse_run_sse2<S>(unsigned char *, long);                    \
  template long swap_reversed_sse2<S>(unsigned char *, unsigned char *, long); \
  template long copy_reversed_sse2<S>(unsigned char *, const unsigned char *, long, bool);
RASTER_RUNS(1)
RASTER_RUNS(2)
RASTER_RUNS(4)
RASTER_RUNS(8)
#undef RASTER_RUNS
#define RASTER_BLOCKS(S)                                                                         \
  template void transpose_sse2<S>(unsigned char *, const unsigned char *, long, long, ptrdiff_t, \
                                  ptrdiff_t, ptrdiff_t, bool);                                   \
  template void square_in_place_sse2<S>(unsigned char *, long, bool, bool);
RASTER_BLOCKS(2)
RASTER_BLOCKS(4)
RASTER_BLOCKS(8)
#undef RASTER_BLOCKS

}  // namespace raster_detail

#endif
