// Raster orientations: numbers, axis orders, texts, orientation matrices and
// the reordering of arrays into the normal raster.
#include "raster.h"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bounded.h"
#include "numio.h"

namespace {

constexpr const char kVersion[] = "raster V1.5 2011-12-14";

constexpr const char kDimensionMismatch[] = "dimension mismatch";
constexpr const char kNoMemory[] = "cannot allocate memory";
constexpr const char kPfxNumber2Order[] = "ERROR: raster_number2order:";
constexpr const char kPfxInversion[] = "ERROR: raster_order_inversion:";
constexpr const char kPfxMultiplication[] = "ERROR: raster_order_multiplication:";
constexpr const char kPfxOrder2Matrix[] = "ERROR: raster_order2matrix:";
constexpr const char kPfxMatrixProduct[] = "ERROR: raster_matrix_product:";
constexpr const char kPfxOrderNorm[] = "ERROR: raster_order_normalization:";
constexpr const char kPfxNorm[] = "ERROR: raster_normalization:";

constexpr long kMaxAxes = MAX_RASTER_NUMBER_DIMENSION;

// A(k) = 2^k * k!, the number of orientations of k axes.
constexpr long kRasterNumbers[kMaxAxes + 1] = {1,    2,     8,      48,       384,
                                               3840, 46080, 645120, 10321920, 185794560};

int RN_debug = 0;

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// malloc'ed array of count elements; NULL on overflow or lack of memory.
template <typename T>
T *alloc_array(size_t count) {
  if (count == 0) count = 1;
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T *>(std::malloc(count * sizeof(T)));
}

// Element count n+1 of an order of n axes (1 for n < 0), or 0 when it cannot
// be represented.
size_t order_elements(long n) {
  if (n < 0) return 1;
  return static_cast<size_t>(n) + 1;
}

// Whether a buffer of nelem elements holds an order of n axes.
bool holds_order(size_t nelem, long n) { return nelem >= order_elements(n); }

// Whether e names one of the axes 1..n, forwards or backwards (no abs(), so
// that LONG_MIN cannot overflow).
bool is_axis(long e, long n) { return e != 0 && e >= -n && e <= n; }

long axis_of(long e) { return e < 0 ? -e : e; }
long sign_of(long e) { return (e > 0) - (e < 0); }

// -v without overflow for LONG_MIN (wraps as two's complement).
long negate(long v) { return static_cast<long>(0UL - static_cast<unsigned long>(v)); }

// Whether order[1..m] is a signed permutation of 1..m (m <= 9).
bool is_signed_permutation(const long *order, long m) {
  bool used[kMaxAxes + 1] = {};
  for (long i = 1; i <= m; ++i) {
    long e = order[i];
    if (!is_axis(e, m) || used[axis_of(e)]) return false;
    used[axis_of(e)] = true;
  }
  return true;
}

void report(const char *prefix, const char *text) { std::fprintf(stderr, "%s %s\n", prefix, text); }

// Writes the order of the number D (1 <= D <= A(min(n, 9))) into order[0..n].
void fill_order(long *order, long n, long D) {
  order[0] = n;
  long N = n > kMaxAxes ? kMaxAxes : n;
  for (long i = 1; i <= n; ++i) order[i] = i > kMaxAxes ? i : 0;
  for (long k = N; k >= 1; --k) {
    long a = kRasterNumbers[k - 1];
    long q = (D - 1) / (2 * a);
    D -= q * 2 * a;
    long e = k;
    if (D > a) {
      e = -k;
      D -= a;
    }
    // Into the (k - q)-th still empty slot.
    long slot = k - q;
    for (long i = 1; i <= n; ++i) {
      if (order[i] == 0 && --slot == 0) {
        order[i] = e;
        break;
      }
    }
  }
}

// y = inverse of x (n+1 elements each, y and x distinct): y[|x_i|] =
// sign(x_i) * i; an entry 0 or above n makes y[i] = 0.
void invert_order(long *y, const long *x, long n) {
  y[0] = n;
  for (long i = 1; i <= n; ++i) y[i] = 0;
  for (long i = 1; i <= n; ++i) {
    long e = x[i];
    if (is_axis(e, n))
      y[axis_of(e)] = e > 0 ? i : -i;
    else
      y[i] = 0;
  }
}

void trace(const char *name, const char *what) {
  if (RN_debug) std::printf(" %s %s\n", name, what);
}

}  // namespace

long raster_numbers(long n) {
  if (n < 0 || n > kMaxAxes) return 0;
  return kRasterNumbers[n];
}

long raster_order2number(const long *order) {
  if (!order) return 0;
  long n = order[0];
  if (n <= 0) return 1;
  long m = n > kMaxAxes ? kMaxAxes : n;
  for (long i = kMaxAxes + 1; i <= n; ++i)
    if (order[i] != i) return 0;
  if (!is_signed_permutation(order, m)) return 0;
  // Axis i sits at position p_i among the entries of magnitude at most i;
  // c_i = 2 (i - p_i) + (reversed ? 1 : 0); number = 1 + sum c_i A(i-1).
  long number = 1;
  for (long i = 1; i <= m; ++i) {
    long p = 0;
    for (long k = 1; k <= m; ++k) {
      long e = axis_of(order[k]);
      if (e <= i) ++p;
      if (e == i) {
        long c = 2 * (i - p) + (order[k] < 0 ? 1 : 0);
        number += c * kRasterNumbers[i - 1];
        break;
      }
    }
  }
  return number;
}

long *raster_number2order(long *buffer, size_t nelem, long n, long raster_number) {
  if (n < 0) return nullptr;
  if (buffer && !holds_order(nelem, n)) {
    report(kPfxNumber2Order, kDimensionMismatch);
    return nullptr;
  }
  long N = n > kMaxAxes ? kMaxAxes : n;
  if (raster_number == 0 || raster_number > kRasterNumbers[N] ||
      raster_number < -kRasterNumbers[N])
    return nullptr;
  bool inverse = raster_number < 0;
  long D = inverse ? -raster_number : raster_number;
  MallocPtr<long> owned;
  long *order = buffer;
  if (!order) {
    owned.reset(alloc_array<long>(order_elements(n)));
    if (!owned) return nullptr;
    order = owned.get();
  }
  if (inverse) {
    MallocPtr<long> work(alloc_array<long>(order_elements(n)));
    if (!work) return nullptr;
    fill_order(work.get(), n, D);
    invert_order(order, work.get(), n);
  } else {
    fill_order(order, n, D);
  }
  owned.release();
  return order;
}

long *raster_order_inversion(long *buffer, size_t nelem, const long *x_order) {
  if (!x_order) return nullptr;
  long n = x_order[0];
  if (buffer && !holds_order(nelem, n)) {
    report(kPfxInversion, kDimensionMismatch);
    return nullptr;
  }
  size_t count = order_elements(n);
  MallocPtr<long> work(alloc_array<long>(count));
  if (!work) return nullptr;
  if (n < 0)
    work.get()[0] = n;
  else
    invert_order(work.get(), x_order, n);
  // Formed aside, so that the result may replace the order itself.
  if (buffer) {
    std::memcpy(buffer, work.get(), count * sizeof(long));
    return buffer;
  }
  return work.release();
}

long *raster_order_multiplication(long *buffer, size_t nelem, const long *a_order,
                                  const long *x_order) {
  if (!a_order || !x_order) return nullptr;
  long n = a_order[0];
  long nx = x_order[0];
  if (nx < n) return nullptr;
  if (buffer && !holds_order(nelem, n)) {
    report(kPfxMultiplication, kDimensionMismatch);
    return nullptr;
  }
  size_t count = order_elements(n);
  MallocPtr<long> work(alloc_array<long>(count));
  if (!work) return nullptr;
  long *y = work.get();
  y[0] = n;
  for (long i = 1; i <= n; ++i) {
    long a = a_order[i];
    if (!is_axis(a, nx))
      y[i] = 0;
    else
      y[i] = a > 0 ? x_order[a] : negate(x_order[-a]);
  }
  if (buffer) {
    std::memcpy(buffer, y, count * sizeof(long));
    return buffer;
  }
  return work.release();
}

long raster_inversion(long x) {
  long xo[kMaxAxes + 1], yo[kMaxAxes + 1];
  if (!raster_number2order(xo, kMaxAxes + 1, kMaxAxes, x)) return 0;
  if (!raster_order_inversion(yo, kMaxAxes + 1, xo)) return 0;
  return raster_order2number(yo);
}

long raster_multiplication(long a, long x) {
  long ao[kMaxAxes + 1], xo[kMaxAxes + 1], yo[kMaxAxes + 1];
  if (!raster_number2order(ao, kMaxAxes + 1, kMaxAxes, a)) return 0;
  if (!raster_number2order(xo, kMaxAxes + 1, kMaxAxes, x)) return 0;
  if (!raster_order_multiplication(yo, kMaxAxes + 1, ao, xo)) return 0;
  return raster_order2number(yo);
}

long raster_order_determinante(const long *order) {
  if (!order) return 0;
  long n = order[0];
  if (n <= 0) return 1;
  MallocPtr<long> work(alloc_array<long>(order_elements(n)));
  if (!work) return 0;
  long *w = work.get();
  std::memcpy(w, order, order_elements(n) * sizeof(long));
  // Each entry's rank among the axes still free: an even rank is one
  // exchange, a reversed axis one reflection.
  long det = 1;
  for (long l = 1; l <= n; ++l) {
    long e = w[l];
    long mag = axis_of(e);
    det *= sign_of(e) * ((mag % 2) ? 1 : -1);
    for (long k = l + 1; k <= n; ++k) {
      if (axis_of(w[k]) > mag) w[k] += w[k] > 0 ? -1 : 1;
    }
  }
  return det;
}

double *raster_order2matrix(double *buffer, size_t nelem, const long *order) {
  const char *name = "raster_order2matrix";
  trace(name, "BEGIN");
  if (!order) {
    report(kPfxOrder2Matrix, "order is NULL pointer:");
    trace(name, "END (error)");
    return nullptr;
  }
  long n = order[0] > 0 ? order[0] : 0;
  for (long c = 1; c <= n; ++c) {
    if (!is_axis(order[c], n)) {
      report(kPfxOrder2Matrix, "order index out of bounds");
      trace(name, "END (error)");
      return nullptr;
    }
  }
  size_t un = static_cast<size_t>(n);
  if (un != 0 && un > SIZE_MAX / un) {
    trace(name, "END (error)");
    return nullptr;
  }
  size_t count = un * un;
  if (buffer && nelem < count) {
    report(kPfxOrder2Matrix, kDimensionMismatch);
    trace(name, "END (error)");
    return nullptr;
  }
  double *m = buffer ? buffer : alloc_array<double>(count);
  if (!m) {
    trace(name, "END (error)");
    return nullptr;
  }
  for (size_t k = 0; k < count; ++k) m[k] = 0.0;
  for (long c = 0; c < n; ++c) {
    long e = order[c + 1];
    m[static_cast<size_t>(axis_of(e) - 1) + static_cast<size_t>(c) * un] = e > 0 ? 1.0 : -1.0;
  }
  trace(name, "END");
  return m;
}

double *raster_matrix_product(double *buffer, size_t nelem, double *A, double *B, int L, int M,
                              int N) {
  const char *name = "raster_matrix_product";
  trace(name, "BEGIN");
  if (!A || !B || L < 0 || M < 0 || N < 0) {
    trace(name, "END (error)");
    return nullptr;
  }
  size_t count = static_cast<size_t>(L) * static_cast<size_t>(N);
  if (buffer && nelem < count) {
    report(kPfxMatrixProduct, kDimensionMismatch);
    trace(name, "END (error)");
    return nullptr;
  }
  // Formed aside, so that the result may replace A or B.
  MallocPtr<double> work(alloc_array<double>(count));
  if (!work) {
    trace(name, "END (error)");
    return nullptr;
  }
  double *out = work.get();
  for (int l = 0; l < L; ++l) {
    for (int i = 0; i < N; ++i) {
      double sum = 0.0;
      for (int k = 0; k < M; ++k)
        sum += A[i + static_cast<size_t>(k) * N] * B[k + static_cast<size_t>(l) * M];
      out[i + static_cast<size_t>(l) * N] = sum;
    }
  }
  trace(name, "END");
  if (buffer) {
    if (count) std::memcpy(buffer, out, count * sizeof(double));
    return buffer;
  }
  return work.release();
}

int raster_fprint_matrix(FILE *out, size_t nrows, size_t ncols, double *M, const char *label) {
  const char *name = "raster_fprint_matrix";
  trace(name, "BEGIN");
  if (out) {
    std::fprintf(out, "%14s \n", label ? label : "");
    for (size_t r = 0; r < nrows && M; ++r) {
      for (size_t c = 0; c < ncols; ++c) std::fprintf(out, "%14g ", M[r + c * nrows]);
      std::fprintf(out, "\n");
    }
    std::fprintf(out, "\n");
  }
  trace(name, "END");
  return 0;
}

char *raster_order2str(char *buffer, size_t nelem, const long *order, int *perrval) {
  int dummy;
  int &err = perrval ? *perrval : dummy;
  if (!order) {
    err = RasterTextNoOrder;
    return nullptr;
  }
  long n = order[0];
  MallocPtr<char> owned;
  size_t cap = nelem;
  if (!buffer) {
    // Room for any signed permutation: per axis v its digits, a sign and a comma.
    cap = 0;
    if (n > 0) {
      if (static_cast<unsigned long>(n) > SIZE_MAX / 32) {
        err = RasterTextNoMemory;
        return nullptr;
      }
      cap = 1;
      for (long v = 1; v <= n; ++v) {
        size_t digits = 1;
        for (long t = v; t >= 10; t /= 10) ++digits;
        cap += digits + 2;
      }
    }
    if (cap == 0) {
      err = RasterTextNoCapacity;
      return nullptr;
    }
    owned.reset(alloc_array<char>(cap));
    if (!owned) {
      err = RasterTextNoMemory;
      return nullptr;
    }
    buffer = owned.get();
  }
  if (cap == 0) {
    err = RasterTextNoCapacity;
    return nullptr;
  }
  buffer[0] = '\0';
  size_t len = 0;
  for (long i = 1; i <= n; ++i) {
    if (!format_bounded(buffer + len, cap - len, i == 1 ? "%ld" : ",%ld", order[i])) {
      buffer[0] = '\0';
      err = RasterTextTooLong;
      return nullptr;
    }
    len += std::strlen(buffer + len);
  }
  err = RasterTextSuccess;
  owned.release();
  return buffer;
}

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

const char *skip_space(const char *p) {
  while (is_space(*p)) ++p;
  return p;
}

}  // namespace

long *raster_str2order(long *buffer, size_t nelem, long n, const char *str, const char **tail,
                       int *perrval) {
  int dummy_err;
  const char *dummy_tail;
  int &err = perrval ? *perrval : dummy_err;
  const char *&end = tail ? *tail : dummy_tail;
  end = str;

  MallocPtr<long> owned;
  long *order = buffer;
  if (!order) {
    owned.reset(alloc_array<long>(order_elements(n)));
    if (!owned) {
      err = RasterStrNoResultMemory;
      return nullptr;
    }
    order = owned.get();
    order[0] = n > 0 ? n : 0;
  } else if (n >= 0 && !holds_order(nelem, n)) {
    err = RasterStrBufferTooSmall;
    return nullptr;
  }
  if (n >= 0) order[0] = n;
  if (n <= 0) {
    err = RasterStrSuccess;
    owned.release();
    return order;
  }
  MallocPtr<char> used(static_cast<char *>(std::calloc(order_elements(n), 1)));
  if (!used) {
    err = RasterStrNoWorkMemory;
    return nullptr;
  }
  char *u = used.get();

  // Fails with error e: *tail = str, an allocated result is released.
  auto fail = [&](int e) -> long * {
    err = e;
    end = str;
    return nullptr;
  };
  // Ends with the complete order; text behind it is error 7.
  auto complete = [&](const char *p) -> long * {
    end = p;
    err = *p ? RasterStrTrailingText : RasterStrSuccess;
    owned.release();
    return order;
  };
  // The whole order is the configuration number h.
  auto as_number = [&](long h, const char *p) -> long * {
    if (!raster_number2order(order, order_elements(n), n, h)) return fail(RasterStrBadNumber);
    return complete(p);
  };

  const char *p = skip_space(str ? str : "");
  long first = 0;
  bool first_is_candidate = false;
  long i = 1;
  for (; i <= n && *p; ++i) {
    // entry = integer-expression ; separated by [white] [","] [white]
    const char *q = p;
    int e = 0;
    long h = num_str2long(p, &q, &e);
    if (e) return fail(RasterStrExpression + e);
    p = skip_space(q);
    if (i == 1) {
      first = h;
      first_is_candidate = (n >= 2 && h != 0) || (n == 1 && h > 0);
    }
    if (is_axis(h, n)) {
      if (u[axis_of(h)]) return fail(RasterStrAxisTwice);
      u[axis_of(h)] = 1;
      order[i] = h;
      if (i == n) return complete(p);
      if (*p == ',') p = skip_space(p + 1);
    } else if (i == 1 && first_is_candidate) {
      return as_number(h, p);
    } else {
      return fail(RasterStrBadEntry);
    }
  }
  // The text ended before n entries.
  if (i == 2 && first_is_candidate) return as_number(first, p);
  for (; i <= n; ++i)
    if (u[i]) return fail(RasterStrAxisUsed);
  return fail(RasterStrTooFewEntries);
}

long raster_str2number(long n, const char *str, const char **tail, int *perrval) {
  int dummy;
  int &err = perrval ? *perrval : dummy;
  MallocPtr<long> order(raster_str2order(nullptr, 0, n, str, tail, &err));
  if (err) return 0;
  return raster_order2number(order.get());
}

// ---------------------------------------------------------------------------
// Reordering. The copy is planned once per call: axes of length 1 are
// dropped, stored axes that stay adjacent in the destination are merged, and
// the remaining loop nest copies either whole runs (the destination runs
// along the source's contiguous axis) or cache-sized tiles (it runs along
// another stored axis). Every element is copied as `item` opaque bytes, so
// the result is the same as the plain element-by-element loop.
// ---------------------------------------------------------------------------
namespace {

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

// Elements of one contiguous destination run copied at once.
template <size_t S>
inline void copy_elem(unsigned char *d, const unsigned char *s, size_t) {
  std::memcpy(d, s, S);
}
template <>
inline void copy_elem<0>(unsigned char *d, const unsigned char *s, size_t item) {
  std::memcpy(d, s, item);
}

// Copies len elements from s (contiguous) to d running backwards.
template <size_t S>
void copy_reversed(unsigned char *d, const unsigned char *s, long len, size_t item, bool) {
  const size_t sz = S ? S : item;
  for (long j = 0; j < len; ++j) copy_elem<S>(d - j * sz, s + j * sz, item);
}

#if defined(__SSE2__)
// 4-byte elements: four at a time, reversed by a shuffle (bits unchanged).
template <>
void copy_reversed<4>(unsigned char *d, const unsigned char *s, long len, size_t item,
                     bool stream) {
  long j = 0;
  if (stream && reinterpret_cast<uintptr_t>(d) % 4 == 0) {
    // Single elements until the stores are aligned, then streaming stores.
    for (; j < len && reinterpret_cast<uintptr_t>(d - (j + 3) * 4) % 16 != 0; ++j)
      copy_elem<4>(d - j * 4, s + j * 4, item);
    for (; j + 4 <= len; j += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + j * 4));
      v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
      _mm_stream_si128(reinterpret_cast<__m128i *>(d - (j + 3) * 4), v);
    }
  }
  for (; j + 4 <= len; j += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + j * 4));
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d - (j + 3) * 4), v);
  }
  for (; j < len; ++j) copy_elem<4>(d - j * 4, s + j * 4, item);
}
#endif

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
template <size_t S>
constexpr long tile_b() {
  return 256;
}

// buf[a * T + pos(b)] = element (a, b) of the source tile of na x nb
// elements at s; pos(b) = b, or nb-1-b when the destination runs backwards.
template <size_t S>
void fill_tile(unsigned char *buf, const unsigned char *s, long na, long nb, ptrdiff_t sb,
               bool forward) {
  constexpr long T = tile_b<S>();
  for (long b = 0; b < nb; ++b) {
    const unsigned char *row = s + b * sb * static_cast<ptrdiff_t>(S);
    unsigned char *col = buf + (forward ? b : nb - 1 - b) * S;
    for (long a = 0; a < na; ++a) std::memcpy(col + a * T * S, row + a * S, S);
  }
}

#if defined(__SSE2__)
// 4-byte elements: 4 x 4 blocks transposed in registers (bits unchanged).
template <>
void fill_tile<4>(unsigned char *buf, const unsigned char *s, long na, long nb, ptrdiff_t sb,
                  bool forward) {
  constexpr long T = tile_b<4>();
  const long na4 = na & ~3L, nb4 = nb & ~3L;
  for (long b = 0; b < nb4; b += 4) {
    const unsigned char *sp = s + b * sb * 4;
    unsigned char *col = buf + (forward ? b : nb - 4 - b) * 4;
    for (long a = 0; a < na4; a += 4, sp += 16) {
      // Rows b..b+3 of the source, elements a..a+3 of each.
      __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sp));
      __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sp + sb * 4));
      __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sp + sb * 8));
      __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sp + sb * 12));
      __m128i t0 = _mm_unpacklo_epi32(r0, r1);
      __m128i t1 = _mm_unpacklo_epi32(r2, r3);
      __m128i t2 = _mm_unpackhi_epi32(r0, r1);
      __m128i t3 = _mm_unpackhi_epi32(r2, r3);
      // c[j]: element a+j of rows b..b+3.
      __m128i c[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                      _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
      for (int j = 0; j < 4; ++j) {
        __m128i v = forward ? c[j] : _mm_shuffle_epi32(c[j], _MM_SHUFFLE(0, 1, 2, 3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(col + (a + j) * T * 4), v);
      }
    }
  }
  // Edges: columns na4.. of the rows done above, then the remaining rows.
  for (long b = 0; b < nb4; ++b) {
    const unsigned char *row = s + b * sb * 4;
    unsigned char *col = buf + (forward ? b : nb - 1 - b) * 4;
    for (long a = na4; a < na; ++a) std::memcpy(col + a * T * 4, row + a * 4, 4);
  }
  for (long b = nb4; b < nb; ++b) {
    const unsigned char *row = s + b * sb * 4;
    unsigned char *col = buf + (forward ? b : nb - 1 - b) * 4;
    for (long a = 0; a < na; ++a) std::memcpy(col + a * T * 4, row + a * 4, 4);
  }
}
#endif

// Tile of la x lb elements: source a contiguous and b with stride sb, the
// destination a with stride da and b with step db (+1 or -1). Image rows are
// often a power of two apart, so the rows of a tile would compete for the
// same cache sets: each tile is first transposed into a small contiguous
// buffer and then written out row by row.
template <size_t S>
void copy_tiled(unsigned char *d, const unsigned char *s, long la, long lb, ptrdiff_t sb,
                ptrdiff_t da, ptrdiff_t db, size_t item, bool stream) {
  if constexpr (S == 0) {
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
    constexpr long TA = tile_a<S>(), TB = tile_b<S>();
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

template <size_t S>
void run_plan(unsigned char *dest, const unsigned char *src, const Plan &plan, size_t item) {
  const ptrdiff_t sz = static_cast<ptrdiff_t>(S ? S : item);
  if (plan.k == 0) {
    copy_elem<S>(dest + plan.dbase * sz, src, item);
    return;
  }
  // The stored axis along which the destination is contiguous.
  int b = 0;
  for (int i = 0; i < plan.k; ++i)
    if (plan.ax[i].dstride == 1 || plan.ax[i].dstride == -1) b = i;
  const PlanAxis &A = plan.ax[0];
  const PlanAxis &B = plan.ax[b];

  // Outer axes: all but 0 and b, iterated as an odometer.
  int outer[kMaxAxes];
  int nout = 0;
  for (int i = 1; i < plan.k; ++i)
    if (i != b) outer[nout++] = i;
  long idx[kMaxAxes] = {};
  ptrdiff_t soff = 0, doff = plan.dbase;
  for (;;) {
    unsigned char *d = dest + doff * sz;
    const unsigned char *s = src + soff * sz;
    if (b == 0) {
      if (A.dstride == 1)
        std::memcpy(d, s, static_cast<size_t>(A.len) * sz);
      else
        copy_reversed<S>(d, s, A.len, item, plan.stream);
    } else {
      copy_tiled<S>(d, s, A.len, B.len, B.sstride, A.dstride, B.dstride, item, plan.stream);
    }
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
  if (RN_debug) {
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

// Copies the n-axis array src (sizes data_dim[1..n], bytes in all) in the
// orientation `order` into the distinct array dest, as planned above.
void reorder(unsigned char *dest, const unsigned char *src, const long *data_dim,
             const long *order, long n, size_t item, size_t bytes) {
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
  run_plan_item(dest, src, plan, item);
#if defined(__SSE2__)
  if (plan.stream) _mm_sfence();
#endif
}

// Whether the first n entries of order only reverse axes (order[i] = +-i).
bool only_mirrors(const long *order, long n) {
  for (long i = 1; i <= n; ++i)
    if (order[i] != i && order[i] != -i) return false;
  return true;
}

// Reverses the order of len elements of item bytes at p in place.
template <size_t S>
void reverse_fixed(unsigned char *p, long len) {
  unsigned char a[S], b[S];
  for (long i = 0, j = len - 1; i < j; ++i, --j) {
    std::memcpy(a, p + i * S, S);
    std::memcpy(b, p + j * S, S);
    std::memcpy(p + i * S, b, S);
    std::memcpy(p + j * S, a, S);
  }
}
#if defined(__SSE2__)
// 4-byte elements: four from each end at a time, reversed by a shuffle.
template <>
void reverse_fixed<4>(unsigned char *p, long len) {
  long i = 0, j = len - 1;
  for (; j - i >= 7; i += 4, j -= 4) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i * 4));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + (j - 3) * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i * 4),
                     _mm_shuffle_epi32(b, _MM_SHUFFLE(0, 1, 2, 3)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + (j - 3) * 4),
                     _mm_shuffle_epi32(a, _MM_SHUFFLE(0, 1, 2, 3)));
  }
  for (; i < j; ++i, --j) {
    unsigned char a[4], b[4];
    std::memcpy(a, p + i * 4, 4);
    std::memcpy(b, p + j * 4, 4);
    std::memcpy(p + i * 4, b, 4);
    std::memcpy(p + j * 4, a, 4);
  }
}
#endif

void reverse_elements(unsigned char *p, long len, size_t item) {
  switch (item) {
    case 1: reverse_fixed<1>(p, len); return;
    case 2: reverse_fixed<2>(p, len); return;
    case 4: reverse_fixed<4>(p, len); return;
    case 8: reverse_fixed<8>(p, len); return;
    case 16: reverse_fixed<16>(p, len); return;
    default: break;
  }
  for (long i = 0, j = len - 1; i < j; ++i, --j)
    std::swap_ranges(p + i * item, p + (i + 1) * item, p + j * item);
}

// Mirrors in place the array at p (sizes data_dim[1..n]) along the axes i
// with order[i] < 0, every element moved as item opaque bytes. Along the
// outermost axis longer than 1 (m), a mirrored axis exchanges its blocks j
// and L-1-j, each mirrored within by the inner axes, through a copy of one
// block; a kept axis mirrors its blocks one by one. The copy holds one block
// (an image row for a 2-axis array). False when memory runs out (the array
// may then be partly mirrored).
bool mirror_in_place(unsigned char *p, const long *data_dim, const long *order, long n,
                     size_t item) {
  long m = n;
  while (m >= 1 && data_dim[m] == 1) --m;
  if (m < 1) return true;  // one element
  const long len = data_dim[m];
  size_t block = item;
  for (long i = 1; i < m; ++i) block *= static_cast<size_t>(data_dim[i]);
  // The inner axes: sizes and order of axes 1..m-1 (one element when m = 1).
  long inner_dim[kMaxAxes + 1] = {m > 1 ? m - 1 : 1, 1};
  long inner_order[kMaxAxes + 1] = {m > 1 ? m - 1 : 1, 1};
  for (long i = 1; i < m; ++i) {
    inner_dim[i] = data_dim[i];
    inner_order[i] = order[i];
  }
  if (m == 1) {  // one axis of single elements
    if (order[1] < 0) reverse_elements(p, len, item);
    return true;
  }
  if (order[m] > 0) {
    for (long j = 0; j < len; ++j)
      if (!mirror_in_place(p + j * block, inner_dim, inner_order, m - 1, item)) return false;
    return true;
  }
  MallocPtr<unsigned char> copy(static_cast<unsigned char *>(std::malloc(block)));
  if (!copy) return false;
  for (long j = 0; j < len / 2; ++j) {
    unsigned char *a = p + j * block, *b = p + (len - 1 - j) * block;
    std::memcpy(copy.get(), a, block);
    reorder(a, b, inner_dim, inner_order, inner_dim[0], item, block);
    reorder(b, copy.get(), inner_dim, inner_order, inner_dim[0], item, block);
  }
  if (len % 2) return mirror_in_place(p + (len / 2) * block, inner_dim, inner_order, m - 1, item);
  return true;
}

}  // namespace

int raster_order_normalization(void *dest, const void *src, const long *data_dim,
                               const long *order, size_t item, int *perrval) {
  if (RN_debug) std::printf(" raster_order_normalization BEGIN\n");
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
    if (RN_debug) {
      std::printf("         src and dest arrays are identical\n");
      std::printf("         normalization not required\n");
    }
    return finish(RasterSuccess, perrval);
  }

  if (RN_debug) trace_axes(data_dim, order, n);
  auto *d = static_cast<unsigned char *>(dest);
  auto *s = static_cast<const unsigned char *>(src);
  if (d == s && only_mirrors(order, n)) {
    // In place without a copy of the whole array.
    if (!mirror_in_place(d, data_dim, order, n, item)) {
      std::fprintf(stderr, "%s IS %s\n", kPfxOrderNorm, kNoMemory);
      return finish(RasterNoMemory, perrval);
    }
    return finish(RasterSuccess, perrval);
  }
  MallocPtr<unsigned char> copy;
  if (ovlpchk(d, s, bytes)) {
    if (RN_debug) std::printf(" raster_order_normalization: creating temporory copy \n");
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
  trace(name, "BEGIN");
  auto done = [&](int errval) {
    if (perrval) *perrval = errval;
    if (RN_debug) {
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

void raster_debug(int debug) { RN_debug = debug; }

const char *raster_version(void) { return kVersion; }
