// AVX-512F kernels of the reordering: the square transposes in place of
// 4-byte elements.
#include "raster_reorder_kernels.h"

#if defined(VEXA_X86_KERNELS)

namespace raster_detail {
namespace {

// AVX-512F: 16 x 16 blocks of 4-byte elements, one 64-byte row each, for
// the square transposes in place (whose blocks across the diagonal then
// take whole cache lines; out of place the AVX2 pairs do as well).
struct Avx512Kernel4 {
  static constexpr size_t kItem = 4;
  static constexpr long K = 16;
  struct Block {
    __m512i r[16];
  };
  VEXA_TARGET_AVX512 static void load(Block &x, const unsigned char *s, ptrdiff_t sb, bool back) {
    for (long i = 0; i < K; ++i) x.r[i] = _mm512_loadu_si512(s + (back ? K - 1 - i : i) * sb);
  }
  VEXA_TARGET_AVX512 static void transpose(Block &x) {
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
  VEXA_TARGET_AVX512 static void store(Block &x, unsigned char *d, ptrdiff_t da) {
    transpose(x);
    for (long j = 0; j < K; ++j) _mm512_storeu_si512(d + j * da, x.r[j]);
  }
};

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
VEXA_TARGET_AVX512 inline void load_strip_block(Avx512Kernel4::Block &x, const StripBlock &b,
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
VEXA_TARGET_AVX512 inline void store_strip_block(Avx512Kernel4::Block &x, const StripBlock &b,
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
}  // namespace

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

RASTER_AVX512_LOOP void square_in_place_avx512(unsigned char *p, long n, bool rows_back,
                                               bool cols_back) {
  square_in_place<Avx512Kernel4>(p, n, rows_back, cols_back);
}

}  // namespace raster_detail

#endif
