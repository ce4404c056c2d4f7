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
#include "raster_reorder_kernels.h"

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
  int unit = kVectorNone;    // the vector unit of the kernels (cpu_features.h)
  bool stream = false;       // large array: bypass the caches when writing
  int k = 0;                 // number of axes left
  PlanAxis ax[kMaxAxes];     // axes in stored order, ax[0] contiguous in the source
  ptrdiff_t dbase = 0;       // destination offset of the first source element
};

// ---------------------------------------------------------------------------
// Runs: exchanged, reversed, exchanged reversed, or copied reversed, a
// vector at a time where the elements are 1, 2, 4 or 8 bytes (their order
// reversed by shuffles), the rest element by element. The kernel of each is
// that of the unit chosen for the call.
// ---------------------------------------------------------------------------

// Exchanges the bytes [a, a+bytes) and [b, b+bytes) (distinct ranges).
void swap_bytes(unsigned char *a, unsigned char *b, size_t bytes, int unit) {
  size_t k = 0;
#if defined(VEXA_X86_KERNELS)
  if (unit >= kVectorAvx2)
    k = swap_bytes_avx2(a, b, bytes);
  else if (unit >= kVectorSse2)
    k = swap_bytes_sse2(a, b, bytes);
#else
  (void)unit;
#endif
  for (; k < bytes; ++k) std::swap(a[k], b[k]);
}

// Copies bytes from s to d (distinct); with streaming stores when asked for
// (the bytes before the first 16-byte boundary of d and after the last one
// copied plainly).
void copy_run(unsigned char *d, const unsigned char *s, size_t bytes, bool stream, int unit) {
  size_t k = 0;
#if defined(VEXA_X86_KERNELS)
  if (stream && unit >= kVectorSse2) k = copy_run_stream_sse2(d, s, bytes);
#else
  (void)stream;
  (void)unit;
#endif
  std::memcpy(d + k, s + k, bytes - k);
}

// Copies len elements from s (contiguous) to d running backwards (d is the
// first element written, the others lie below it); streaming stores when
// asked for and the elements are a whole vector's share.
template <size_t S>
void copy_reversed(unsigned char *d, const unsigned char *s, long len, size_t item, bool stream,
                   int unit) {
  const ptrdiff_t sz = static_cast<ptrdiff_t>(S ? S : item);
  long j = 0;
#if defined(VEXA_X86_KERNELS)
  if constexpr (kVectorRuns<S>) {
    if (unit >= kVectorSse2) j = copy_reversed_sse2<S>(d, s, len, stream);
  }
#else
  (void)stream;
  (void)unit;
#endif
  for (; j < len; ++j) copy_elem<S>(d - j * sz, s + j * sz, item);
}

// Reverses in place the order of the len elements at p: pairs from both ends.
template <size_t S>
void reverse_run(unsigned char *p, long len, size_t item, int unit) {
  const ptrdiff_t sz = static_cast<ptrdiff_t>(S ? S : item);
  long i = 0;
#if defined(VEXA_X86_KERNELS)
  if constexpr (kVectorRuns<S>) {
    if (unit >= kVectorAvx2)
      i = reverse_run_avx2<S>(p, len);
    else if (unit >= kVectorSse2)
      i = reverse_run_sse2<S>(p, len);
  }
#endif
  for (long j = len - 1 - i; i < j; ++i, --j) {
    if constexpr (S != 0)
      swap_elem<S>(p + i * sz, p + j * sz);
    else
      swap_bytes(p + i * sz, p + j * sz, item, unit);
  }
}

// Exchanges the len elements at a with the len elements at b (distinct
// ranges), each run reversed: a[len-1-i] <-> b[i].
template <size_t S>
void swap_reversed(unsigned char *a, unsigned char *b, long len, size_t item, int unit) {
  const ptrdiff_t sz = static_cast<ptrdiff_t>(S ? S : item);
  long i = 0;
#if defined(VEXA_X86_KERNELS)
  if constexpr (kVectorRuns<S>) {
    if (unit >= kVectorAvx2)
      i = swap_reversed_avx2<S>(a, b, len);
    else if (unit >= kVectorSse2)
      i = swap_reversed_sse2<S>(a, b, len);
  }
#endif
  for (; i < len; ++i) {
    if constexpr (S != 0)
      swap_elem<S>(a + (len - 1 - i) * sz, b + i * sz);
    else
      swap_bytes(a + (len - 1 - i) * sz, b + i * sz, item, unit);
  }
}

// ---------------------------------------------------------------------------
// The transposes by item size and vector unit.
// ---------------------------------------------------------------------------
template <size_t S>
void transpose_item(unsigned char *d, const unsigned char *s, long la, long lb, ptrdiff_t sb,
                    ptrdiff_t da, ptrdiff_t db, bool stream, int unit) {
#if defined(VEXA_X86_KERNELS)
  if constexpr (S == 4 || S == 8) {
    if (unit >= kVectorAvx2) return transpose_avx2<S>(d, s, la, lb, sb, da, db, stream);
  }
  if constexpr (S == 2 || S == 4 || S == 8) {
    if (unit >= kVectorSse2) return transpose_sse2<S>(d, s, la, lb, sb, da, db, stream);
  }
#else
  (void)unit;
#endif
  transpose_blocks<PortableKernel<S>>(d, s, la, lb, sb, da, db, stream);
}

template <size_t S>
void square_in_place_item(unsigned char *p, long n, bool rows_back, bool cols_back, int unit) {
#if defined(VEXA_X86_KERNELS)
  if constexpr (S == 4) {
    if (unit >= kVectorAvx512 && rows_back == cols_back)
      return square_transpose_in_place_avx512(p, n, rows_back);
    if (unit >= kVectorAvx512) return square_in_place_avx512(p, n, rows_back, cols_back);
  }
  if constexpr (S == 4 || S == 8) {
    if (unit >= kVectorAvx2) return square_in_place_avx2<S>(p, n, rows_back, cols_back);
  }
  if constexpr (S == 2 || S == 4 || S == 8) {
    if (unit >= kVectorSse2) return square_in_place_sse2<S>(p, n, rows_back, cols_back);
  }
#else
  (void)unit;
#endif
  square_in_place<PortableKernel<S>>(p, n, rows_back, cols_back);
}

// ---------------------------------------------------------------------------
// Tiles through a buffer, for the item sizes without block kernels.
// ---------------------------------------------------------------------------

// Writes a run of bytes from the tile buffer (16-byte aligned rows);
// streaming stores when asked for and the destination is aligned.
inline void store_run(unsigned char *d, const unsigned char *buf, size_t bytes, bool stream,
                      int unit) {
  size_t k = 0;
#if defined(VEXA_X86_KERNELS)
  if (stream && unit >= kVectorSse2 && reinterpret_cast<uintptr_t>(d) % 16 == 0)
    k = store_run_stream_sse2(d, buf, bytes);
#else
  (void)stream;
  (void)unit;
#endif
  std::memcpy(d + k, buf + k, bytes - k);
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
                ptrdiff_t da, ptrdiff_t db, size_t item, bool stream, int unit) {
  if constexpr (S == 2 || S == 4 || S == 8) {
    transpose_item<S>(d, s, la, lb, sb, da, db, stream, unit);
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
                    static_cast<size_t>(nb) * S, stream, unit);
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
                                  const PlanAxis B, bool run, size_t item, bool stream,
                                  int unit) {
  const ptrdiff_t sz = static_cast<ptrdiff_t>(S ? S : item);
  if (run) {
    if (A.dstride == 1)
      copy_run(d, s, static_cast<size_t>(A.len * sz), stream, unit);
    else
      copy_reversed<S>(d, s, A.len, item, stream, unit);
  } else {
    copy_tiled<S>(d, s, A.len, B.len, B.sstride, A.dstride, B.dstride, item, stream, unit);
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
                  plan.stream, plan.unit);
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
Plan make_plan(const long *data_dim, const long *order, long n, size_t bytes, int unit) {
  // Per stored axis i: loop length, destination stride and start.
  Plan plan;
  plan.unit = unit;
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
             const long *order, long n, size_t item, size_t bytes, int unit) {
  const Plan plan = make_plan(data_dim, order, n, bytes, unit);
  run_plan_item(dest, src, plan, item);
  if (plan.stream) stream_fence();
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
      case 1: square_in_place_item<1>(q, n, rows_back, cols_back, plan.unit); break;
      case 2: square_in_place_item<2>(q, n, rows_back, cols_back, plan.unit); break;
      case 4: square_in_place_item<4>(q, n, rows_back, cols_back, plan.unit); break;
      case 8: square_in_place_item<8>(q, n, rows_back, cols_back, plan.unit); break;
      default: square_in_place_item<16>(q, n, rows_back, cols_back, plan.unit); break;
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
                   long m, size_t item, int unit) {
  const long len = data_dim[m];
  if (m == 1) {
    if (order[1] < 0)
      swap_reversed<S>(a, b, len, item, unit);
    else
      swap_bytes(a, b, static_cast<size_t>(len) * item, unit);
    return;
  }
  const size_t block = block_bytes(data_dim, m - 1, item);
  for (long j = 0; j < len; ++j) {
    const long ja = order[m] < 0 ? len - 1 - j : j;
    swap_mirrored<S>(a + ja * block, b + j * block, data_dim, order, m - 1, item, unit);
  }
}

// Mirrors in place the block p of axes 1..m along the axes i with order[i] <
// 0. Along axis m, a mirrored axis exchanges its sub-blocks j and L-1-j, each
// mirrored within by the inner axes, and mirrors a middle one on itself; a
// kept axis mirrors its sub-blocks one by one.
template <size_t S>
void mirror_in_place(unsigned char *p, const long *data_dim, const long *order, long m,
                     size_t item, int unit) {
  while (m >= 1 && data_dim[m] == 1) --m;
  if (m < 1) return;  // one element
  const long len = data_dim[m];
  if (m == 1) {
    if (order[1] < 0) reverse_run<S>(p, len, item, unit);
    return;
  }
  const size_t block = block_bytes(data_dim, m - 1, item);
  if (order[m] > 0) {
    for (long j = 0; j < len; ++j) mirror_in_place<S>(p + j * block, data_dim, order, m - 1, item, unit);
    return;
  }
  for (long j = 0; j < len / 2; ++j)
    swap_mirrored<S>(p + j * block, p + (len - 1 - j) * block, data_dim, order, m - 1, item,
                     unit);
  if (len % 2) mirror_in_place<S>(p + (len / 2) * block, data_dim, order, m - 1, item, unit);
}

void mirror_in_place_item(unsigned char *p, const long *data_dim, const long *order, long n,
                          size_t item, int unit) {
  switch (item) {
    case 1: mirror_in_place<1>(p, data_dim, order, n, item, unit); break;
    case 2: mirror_in_place<2>(p, data_dim, order, n, item, unit); break;
    case 4: mirror_in_place<4>(p, data_dim, order, n, item, unit); break;
    case 8: mirror_in_place<8>(p, data_dim, order, n, item, unit); break;
    case 16: mirror_in_place<16>(p, data_dim, order, n, item, unit); break;
    default: mirror_in_place<0>(p, data_dim, order, n, item, unit); break;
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
  // The vector unit of the kernels, chosen once for the call.
  const int unit = vector_level(vector_limit());
  if (d == s) {
    // In place without a copy of the whole array: mirrors, and square
    // transposes of items with a block kernel.
    if (only_mirrors(order, n)) {
      mirror_in_place_item(d, data_dim, order, n, item, unit);
      return finish(RasterSuccess, perrval);
    }
    if (transpose_in_place(d, make_plan(data_dim, order, n, bytes, unit), item))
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
  reorder(d, s, data_dim, order, n, item, bytes, unit);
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

