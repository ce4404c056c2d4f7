// The parts of the reordering shared by its plain rule (raster_reorder.cpp)
// and its vector kernels (raster_reorder_sse2.cpp, raster_reorder_avx2.cpp,
// raster_reorder_avx512.cpp): the element moves, the loops of the blocked
// two-axis transposes over any block kernel, and the kernels' entry points.
// Every kernel gives how far it got, or does the whole job, with the result
// of the plain element-by-element loop (vector shuffles move bit patterns).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu_features.h"

namespace raster_detail {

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

template <size_t S>
constexpr bool kVectorRuns = S == 1 || S == 2 || S == 4 || S == 8;

// The vector operations take and give memory only, so that no vector value
// crosses a call between code for different units: exchange() swaps a
// vector's bytes at a and b; exchange_reversed() swaps them with the order
// of the S-byte elements reversed in both.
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
  auto out = [&](long a, long b, long w) { return d + (a * da + (back ? -(b + w - 1) : b)) * S; };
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
inline int first_cycle(long i, long j, long m, bool rows_back, bool cols_back, long *ci, long *cj) {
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

#if defined(VEXA_X86_KERNELS)
// The loops that use the block kernels, with every kernel call inlined.
#define RASTER_AVX2_LOOP __attribute__((target("avx2"), flatten))
#define RASTER_AVX512_LOOP __attribute__((target("avx512f"), flatten))

// SSE2 (raster_reorder_sse2.cpp). The runs for S = 1, 2, 4, 8 give how far
// they got (bytes, or elements from each end); the copies with streaming
// stores give the bytes or elements they wrote (the caller's loop does the
// rest); the transposes of S = 2, 4, 8 do the whole job.
size_t swap_bytes_sse2(unsigned char *a, unsigned char *b, size_t bytes);
template <size_t S>
long reverse_run_sse2(unsigned char *p, long len);
template <size_t S>
long swap_reversed_sse2(unsigned char *a, unsigned char *b, long len);
size_t copy_run_stream_sse2(unsigned char *d, const unsigned char *s, size_t bytes);
template <size_t S>
long copy_reversed_sse2(unsigned char *d, const unsigned char *s, long len, bool stream);
size_t store_run_stream_sse2(unsigned char *d, const unsigned char *buf, size_t bytes);
template <size_t S>
void transpose_sse2(unsigned char *d, const unsigned char *s, long la, long lb, ptrdiff_t sb,
                    ptrdiff_t da, ptrdiff_t db, bool stream);
template <size_t S>
void square_in_place_sse2(unsigned char *p, long n, bool rows_back, bool cols_back);

// AVX2 (raster_reorder_avx2.cpp): the runs for S = 1, 2, 4, 8, the
// transposes of S = 4, 8.
VEXA_TARGET_AVX2 size_t swap_bytes_avx2(unsigned char *a, unsigned char *b, size_t bytes);
template <size_t S>
VEXA_TARGET_AVX2 long reverse_run_avx2(unsigned char *p, long len);
template <size_t S>
VEXA_TARGET_AVX2 long swap_reversed_avx2(unsigned char *a, unsigned char *b, long len);
template <size_t S>
RASTER_AVX2_LOOP void transpose_avx2(unsigned char *d, const unsigned char *s, long la, long lb,
                                     ptrdiff_t sb, ptrdiff_t da, ptrdiff_t db, bool stream);
template <size_t S>
RASTER_AVX2_LOOP void square_in_place_avx2(unsigned char *p, long n, bool rows_back,
                                           bool cols_back);

// AVX-512F (raster_reorder_avx512.cpp): squares of 4-byte elements in place,
// in any direction, and across either diagonal on aligned strips.
RASTER_AVX512_LOOP void square_in_place_avx512(unsigned char *p, long n, bool rows_back,
                                               bool cols_back);
RASTER_AVX512_LOOP void square_transpose_in_place_avx512(unsigned char *p, long n, bool anti);
#endif

}  // namespace raster_detail
