// AVX2 kernels of the reordering: the runs, and the block transposes of 4-
// and 8-byte elements.
#include "raster_reorder_kernels.h"

#if defined(VEXA_X86_KERNELS)

namespace raster_detail {
namespace {

// The 32-byte vector that the shared run helpers (swap_bytes_vec, reverse_run_vec,
// swap_reversed_vec) are given by the AVX2 entry points below. Its exchange and exchange_reversed
// move one 32-byte piece of each range per call.
struct Vec32 {
  static constexpr long kBytes = 32;
  // Both pieces are loaded before either is stored. The loads and stores are unaligned, so any
  // byte address works.
  VEXA_TARGET_AVX2 static void exchange(unsigned char *a, unsigned char *b) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a), y);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(b), x);
  }
  // a receives b's 32 bytes and b receives a's, each with its 32/S elements in reverse order. For
  // example, with S = 8 the selector (0, 1, 2, 3) puts lane 3 first, so a0 a1 a2 a3 becomes a3 a2
  // a1 a0.
  template <size_t S>
  VEXA_TARGET_AVX2 static void exchange_reversed(unsigned char *a, unsigned char *b) {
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
      // The byte shuffle only moves bytes within each 128-bit half, so the mask reverses each half
      // and the qword permute then exchanges the halves. With S = 1, byte 0 goes to byte 15 and
      // then to byte 31.
      x = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, m), _MM_SHUFFLE(1, 0, 3, 2));
      y = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(y, m), _MM_SHUFFLE(1, 0, 3, 2));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a), y);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(b), x);
  }
};

// AVX2: 8 x 8 blocks of 4-byte and 4 x 4 blocks of 8-byte elements in 32-byte
// rows, transposed by unpacking and exchanging 128-bit halves.
template <size_t S>
struct Avx2Kernel {
  // A block is K rows of K elements, each row one 32-byte register: 8 x 8 for S = 4 and 4 x 4 for
  // S = 8.
  static_assert(S == 4 || S == 8);
  static constexpr size_t kItem = S;
  static constexpr long K = 32 / S;
  static constexpr bool kLines = true;
  struct Block {
    __m256i r[K];
  };
  // Reads K rows that are sb bytes apart. With back, register i holds source row K-1-i, so the
  // rows come in reverse order.
  VEXA_TARGET_AVX2 static void load(Block &x, const unsigned char *s, ptrdiff_t sb, bool back) {
    for (long i = 0; i < K; ++i) {
      const unsigned char *p = s + (back ? K - 1 - i : i) * sb;
      x.r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
  }
  // Worked case for S = 8, with rows a, b, c, d: t0 = a0 b0 a2 b2 and t2 = c0 d0 c2 d2. Selector
  // 0x20 joins their low halves into a0 b0 c0 d0 (column 0), and 0x31 joins their high halves into
  // column 2. For S = 4 the same idea takes three stages: 32-bit unpacks, 64-bit unpacks, then
  // 128-bit halves.
  VEXA_TARGET_AVX2 static void transpose(Block &x) {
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
  // Transposes the block, then writes its K rows da bytes apart with unaligned stores.
  VEXA_TARGET_AVX2 static void store(Block &x, unsigned char *d, ptrdiff_t da) {
    transpose(x);
    for (long j = 0; j < K; ++j)
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + j * da), x.r[j]);
  }
  // Two blocks side by side: row j of x is followed directly by row j of y, so each destination
  // row gets 64 bytes. Streaming stores need each d + j * da to be 32-byte aligned.
  VEXA_TARGET_AVX2 static void store2(Block &x, Block &y, unsigned char *d, ptrdiff_t da,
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

}  // namespace

// Returns the number of bytes exchanged by whole vectors. The caller exchanges the rest byte by
// byte.
VEXA_TARGET_AVX2 size_t swap_bytes_avx2(unsigned char *a, unsigned char *b, size_t bytes) {
  return swap_bytes_vec<Vec32>(a, b, bytes);
}
// Returns the count i of pairs already reversed from each end. The caller's loop goes on from i
// and len-1-i.
template <size_t S>
VEXA_TARGET_AVX2 long reverse_run_avx2(unsigned char *p, long len) {
  return reverse_run_vec<Vec32, S>(p, len);
}
// Returns the number of elements handled. The caller's loop finishes the rest.
template <size_t S>
VEXA_TARGET_AVX2 long swap_reversed_avx2(unsigned char *a, unsigned char *b, long len) {
  return swap_reversed_vec<Vec32, S>(a, b, len);
}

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

// Explicit instantiations for the sizes that the dispatch in raster_reorder.cpp calls. Runs cover
// 1, 2, 4 and 8 bytes, while blocks cover only 4 and 8 bytes, matching transpose_item and
// square_in_place_item.
#define RASTER_RUNS(S)                                      \
  template long reverse_run_avx2<S>(unsigned char *, long); \
  template long swap_reversed_avx2<S>(unsigned char *, unsigned char *, long);
RASTER_RUNS(1)
RASTER_RUNS(2)
RASTER_RUNS(4)
RASTER_RUNS(8)
#undef RASTER_RUNS
#define RASTER_BLOCKS(S)                                                                         \
  template void transpose_avx2<S>(unsigned char *, const unsigned char *, long, long, ptrdiff_t, \
                                  ptrdiff_t, ptrdiff_t, bool);                                   \
  template void square_in_place_avx2<S>(unsigned char *, long, bool, bool);
RASTER_BLOCKS(4)
RASTER_BLOCKS(8)
#undef RASTER_BLOCKS

}  // namespace raster_detail

#endif
