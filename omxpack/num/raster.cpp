// Raster orientations: numbers, axis orders, texts and orientation matrices
// (the reordering of arrays is in raster_reorder.cpp).
#include "raster.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bounded.h"
#include "numio.h"
#include "raster_internal.h"

namespace raster_detail {

bool is_signed_permutation(const long *order, long m) {
  // m must not exceed kMaxAxes, as used has only kMaxAxes+1 slots; raster_order2number clamps it
  // before the call.
  bool used[kMaxAxes + 1] = {};
  for (long i = 1; i <= m; ++i) {
    long e = order[i];
    if (!is_axis(e, m) || used[axis_of(e)]) return false;
    used[axis_of(e)] = true;
  }
  return true;
}

}  // namespace raster_detail

namespace {

using namespace raster_detail;

constexpr const char kVersion[] = "raster V1.5 2011-12-14";

constexpr const char kDimensionMismatch[] = "dimension mismatch";
constexpr const char kPfxNumber2Order[] = "ERROR: raster_number2order:";
constexpr const char kPfxInversion[] = "ERROR: raster_order_inversion:";
constexpr const char kPfxMultiplication[] = "ERROR: raster_order_multiplication:";
constexpr const char kPfxOrder2Matrix[] = "ERROR: raster_order2matrix:";
constexpr const char kPfxMatrixProduct[] = "ERROR: raster_matrix_product:";

// A(k) = 2^k * k!, the number of orientations of k axes.
constexpr long kRasterNumbers[kMaxAxes + 1] = {1,    2,     8,      48,       384,
                                               3840, 46080, 645120, 10321920, 185794560};

// Set by raster_debug and read by trace and debug_flag; non-zero turns on the BEGIN/END lines on
// stdout.
int RN_debug = 0;

// The widest vector unit the reorderings may use (raster_vector_level).
int RN_vector_limit = 3;

// malloc'ed array of count elements; NULL on overflow or lack of memory.
template <typename T>
T *alloc_array(size_t count) {
  // A zero count becomes one element, so a NULL return means only overflow or lack of memory,
  // never a zero-size request.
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

long sign_of(long e) { return (e > 0) - (e < 0); }

// -v without overflow for LONG_MIN (wraps as two's complement).
long negate(long v) { return static_cast<long>(0UL - static_cast<unsigned long>(v)); }

void report(const char *prefix, const char *text) { std::fprintf(stderr, "%s %s\n", prefix, text); }

// Writes the order of the number D (1 <= D <= A(min(n, 9))) into order[0..n].
void fill_order(long *order, long n, long D) {
  order[0] = n;
  long N = n > kMaxAxes ? kMaxAxes : n;
  for (long i = 1; i <= n; ++i) order[i] = i > kMaxAxes ? i : 0;
  for (long k = N; k >= 1; --k) {
    long a = kRasterNumbers[k - 1];
    // Fills positions from axis N down to 1; the order must hold n+1 elements and D must be
    // 1..A(N). Each step splits D into q (which still-empty slot axis k takes) and a remainder
    // whose upper half marks axis k as reversed. Example n = 2, D = 4: k = 2 gives q = 0, D = 4 >
    // 2, so order[2] = -2 and D = 2; k = 1 gives order[1] = -1. Axes above 9 stay in place.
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
  // Only the matrix functions call this, so only they trace.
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
  // Axes above 9 take no part in the numbering; each must sit in its own position, or the order
  // has no number.
  for (long i = kMaxAxes + 1; i <= n; ++i)
    if (order[i] != i) return 0;
  if (!is_signed_permutation(order, m)) return 0;
  // Axis i sits at position p_i among the entries of magnitude at most i;
  // c_i = 2 (i - p_i) + (reversed ? 1 : 0); number = 1 + sum c_i A(i-1).
  long number = 1;
  // Worked example {-1,-2}: i = 1 finds axis 1 first, p = 1, c = 1, number = 2; i = 2 finds p = 2,
  // c = 1, adds A(1) = 2, so number = 4, which fill_order maps back to {-1,-2}.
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
  // For n = 0, A(0) = 1, so only 1 and -1 are accepted; for n above 9 the range is that of 9 axes.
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
    // The inverse is formed from a separate work order, because invert_order needs y and x
    // distinct.
    MallocPtr<long> work(alloc_array<long>(order_elements(n)));
    if (!work) return nullptr;
    fill_order(work.get(), n, D);
    invert_order(order, work.get(), n);
  } else {
    fill_order(order, n, D);
  }
  // Success hands an allocated result to the caller; every earlier return lets owned free it.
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
  // A negative n gives one element holding n and nothing else.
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
  // x must have at least as many axes as a, since every valid a entry indexes x_order.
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
  // Working on 9 axes keeps a number's meaning: for D <= A(m), fill_order places axes m+1..9 in
  // place, so the inverse's number is that of the m-axis orientation.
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
  // The copy is changed in place below, so the caller's order stays untouched.
  std::memcpy(w, order, order_elements(n) * sizeof(long));
  // Each entry's rank among the axes still free: an even rank is one
  // exchange, a reversed axis one reflection.
  // Magnitudes are taken unsigned, so that any entry (LONG_MIN included) is
  // handled without overflow.
  auto magnitude = [](long v) {
    return v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  };
  long det = 1;
  for (long l = 1; l <= n; ++l) {
    long e = w[l];
    unsigned long mag = magnitude(e);
    // Example {2,2,1}: l = 1 has magnitude 2 (even), det = -1; w[2] = 1 is not above 2 and stays;
    // l = 2 adds +1, so det = -1, one exchange.
    det *= sign_of(e) * ((mag % 2) ? 1 : -1);
    for (long k = l + 1; k <= n; ++k) {
      // Moving the larger entries one step toward zero makes each later magnitude its rank among
      // the axes not yet taken.
      if (magnitude(w[k]) > mag) w[k] += w[k] > 0 ? -1 : 1;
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
  // A negative n is treated as 0: the result is an empty matrix, and without a buffer alloc_array
  // still returns one element.
  long n = order[0] > 0 ? order[0] : 0;
  for (long c = 1; c <= n; ++c) {
    if (!is_axis(order[c], n)) {
      report(kPfxOrder2Matrix, "order index out of bounds");
      trace(name, "END (error)");
      return nullptr;
    }
  }
  size_t un = static_cast<size_t>(n);
  // Guards n*n against size_t overflow before it sizes the buffer or the allocation.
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
    // Column c, row |e|-1: for {2,-2,1} column 0 holds -1 in row 1 and column 1 holds 1 in row 0.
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
    // With count 0 nothing is copied, but the buffer is still returned.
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
    // A NULL M still prints the label and the closing empty line.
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
  // Binding to a local when perrval is NULL lets every path write err unconditionally.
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
      // Each axis adds at most its digits plus a sign and a comma, far below 32 bytes, so this
      // bound keeps the capacity sum from overflowing.
      if (static_cast<unsigned long>(n) > SIZE_MAX / 32) {
        err = RasterTextNoMemory;
        return nullptr;
      }
      cap = 1;
      for (long v = 1; v <= n; ++v) {
        size_t digits = 1;
        for (long t = v; t >= 10; t /= 10) ++digits;
        // Example n = 3: cap = 1 + 3*3 = 10, room for "-1,-2,-3" and its NUL.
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
      // On failure the partly written text is erased, so a given buffer is left empty.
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
    // Without a buffer a negative n still leaves a defined order[0] of 0.
    order[0] = n > 0 ? n : 0;
  } else if (n >= 0 && !holds_order(nelem, n)) {
    err = RasterStrBufferTooSmall;
    return nullptr;
  }
  // With a given buffer and n < 0, order[0] is not written and the buffer is returned with
  // success.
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

  // A NULL text is parsed as empty text, giving error 6 for n >= 1.
  const char *p = skip_space(str ? str : "");
  long first = 0;
  bool first_is_candidate = false;
  long i = 1;
  for (; i <= n && *p; ++i) {
    // entry = integer-expression ; separated by [white] [","] [white]
    const char *q = p;
    int e = 0;
    long h = num_str2long(p, &q, &e);
    // The evaluator's error value is passed on offset by RasterStrExpression.
    if (e) return fail(RasterStrExpression + e);
    p = skip_space(q);
    if (i == 1) {
      first = h;
      // For n = 1 the values 1 and -1 are axes, so only a value from 2 up may be a configuration
      // number; a negative value then is a bad entry.
      first_is_candidate = (n >= 2 && h != 0) || (n == 1 && h > 0);
    }
    if (is_axis(h, n)) {
      if (u[axis_of(h)]) return fail(RasterStrAxisTwice);
      u[axis_of(h)] = 1;
      order[i] = h;
      // The n-th axis ends parsing; anything after it makes error 7 while the order is still
      // returned.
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
  // The order is freed when this function returns; on error 7 the parsed order is discarded and 0
  // returned.
  MallocPtr<long> order(raster_str2order(nullptr, 0, n, str, tail, &err));
  if (err) return 0;
  return raster_order2number(order.get());
}

int raster_detail::debug_flag() { return RN_debug; }

int raster_detail::vector_limit() { return RN_vector_limit; }

int raster_detail::raster_vector_level(int level) {
  const int previous = RN_vector_limit;
  // The level is clamped to 0..3; the previous limit is returned so a caller can restore it.
  RN_vector_limit = level < 0 ? 0 : (level > 3 ? 3 : level);
  return previous;
}

void raster_debug(int debug) { RN_debug = debug; }

const char *raster_version(void) { return kVersion; }
