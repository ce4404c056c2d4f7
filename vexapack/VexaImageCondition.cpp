// Conditioning of an image header block: clip, gnaw, binning, orientation,
// value and error programs, factor and constant, each a routine of its own on
// plain float arrays, and condition_2d, which runs them in that order and keeps
// the geometry of the header block consistent with the array.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "VexaImage.h"
#include "omxpack/num/large_array.h"
#include "omxpack/num/ipol.h"
#include "omxpack/omxio/omxio_types.h"

namespace {

// Trace lines of condition_2d (debug level above 1).
constexpr const char *kTraceClip = " --- clip_data_2d";
constexpr const char *kTraceGnaw = " --- gnaw_data_2d";
constexpr const char *kTraceRebinVar = " --- rebin_data_2d";
constexpr const char *kTraceRebin = " --- rebin_float_2d";
constexpr const char *kTraceOriAlloc = " --- allocate memory for orientation";
constexpr const char *kTraceOriData = " --- orientation_float_2d";
constexpr const char *kTraceOriHeader = " --- orientation_header_2d";
constexpr const char *kTraceOriVarAlloc = " --- allocate memory for orientation of variance array";
constexpr const char *kTraceOriVar = " --- orientation_float_2d variance array";
constexpr const char *kTraceProg = " --- prog_data_2d";
constexpr const char *kTraceErrProg = " --- prog_vardat_2d";
constexpr const char *kTraceTransform = " --- transform_float_2d";
constexpr const char *kTraceTransformVar = " --- transform_float_2d variance array";
constexpr const char *kTraceCopy = " --- copy temporary buffer to image array";
constexpr const char *kTraceCopyVar = " --- copy temporary buffer to variance array";

const float kVarDummy = static_cast<float>(VarDummy);

// The usable test of the dummy convention for an image whose dummy is defined
// (decided once per image): the difference in single precision exceeds the
// tolerance. A NaN value is a dummy.
inline bool valid(float v, float dummy, float ddummy) { return std::fabs(v - dummy) > ddummy; }

// Records the failing routine in the error block and sets the status.
void fail(int *pstatus, int status, const char *routine) {
  SetVexaError(ModuleName, routine, nullptr);
  *pstatus = status;
}

// Number of pixels of a dim_1 x dim_2 array, 0 for non-positive dimensions.
std::size_t pixels(long dim_1, long dim_2) {
  if (dim_1 <= 0 || dim_2 <= 0) return 0;
  return static_cast<std::size_t>(dim_1) * static_cast<std::size_t>(dim_2);
}

// Resizes v to n elements; false when memory runs out.
template <class T>
bool try_resize(std::vector<T> &v, std::size_t n) {
  try {
    v.resize(n);
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

void trace(int TestBit, const char *line) {
  if (TestBit > 1) std::printf("%s\n", line);
}

// ---------------------------------------------------------------------------
// Clip passes: kDummy is decided per image (a dummy is defined or not).
// ---------------------------------------------------------------------------

// Pixels below the limit (kBelow) or above it become dummies (dummy defined)
// or take the limit (no dummy); their variance becomes -1.
template <bool kBelow>
void clip_pass(float *data, float *vardat, std::size_t n, bool dummy_defined, float dummy,
               float ddummy, float limit) {
  if (dummy_defined) {
    for (std::size_t i = 0; i < n; ++i) {
      const float v = data[i];
      if (!valid(v, dummy, ddummy)) continue;
      if (kBelow ? v < limit : v > limit) {
        data[i] = dummy;
        if (vardat) vardat[i] = kVarDummy;
      }
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (kBelow ? data[i] < limit : data[i] > limit) {
        data[i] = limit;
        if (vardat) vardat[i] = kVarDummy;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Gnaw: the half-width of the marked run in each row of the ellipse.
// ---------------------------------------------------------------------------

// For every row offset d2 = 0..g2c, the largest column offset d1 <= g1c with
// d1^2*B + d2^2*A <= A*B (A = g1^2 + 1, B = g2^2 + 1), in exact integer
// arithmetic. g1c, g2c are the radii limited to the array, which keeps every
// run inside the array without changing which pixels of it are marked.
// A*B overflows 128 bits for large radii, so the test is made in the equal
// form (A - d1^2)*(B - d2^2) >= d1^2*d2^2, whose right side stays below
// 2^128 (d1*d2 is less than the pixel count) and whose left side is compared
// by division.
std::vector<long> gnaw_half_widths(long g1, long g2, long g1c, long g2c) {
  using Wide = unsigned __int128;  // g^2 + 1 < 2^126 for any long radius
  const Wide A = static_cast<Wide>(g1) * static_cast<Wide>(g1) + 1;
  const Wide B = static_cast<Wide>(g2) * static_cast<Wide>(g2) + 1;
  std::vector<long> hw(static_cast<std::size_t>(g2c) + 1);
  for (long d2 = 0; d2 <= g2c; ++d2) {
    const Wide dd2 = static_cast<Wide>(d2) * static_cast<Wide>(d2);
    const Wide Y = B - dd2;  // >= 1 for d2 <= g2
    // d1 (<= g1c <= g1, so A - d1^2 >= 1) lies inside the ellipse.
    auto inside = [&](long d1) {
      const Wide dd1 = static_cast<Wide>(d1) * static_cast<Wide>(d1);
      const Wide C = static_cast<Wide>(static_cast<unsigned long>(d1) * static_cast<unsigned long>(d2));
      const Wide CC = C * C;
      return CC == 0 || A - dd1 > (CC - 1) / Y;
    };
    const long double est = std::sqrt(static_cast<long double>(A) *
                                      (static_cast<long double>(Y) / static_cast<long double>(B)));
    long d = est >= static_cast<long double>(g1c) ? g1c : static_cast<long>(est);
    if (d < 0) d = 0;
    while (d < g1c && inside(d + 1)) ++d;
    while (d > 0 && !inside(d)) --d;
    hw[static_cast<std::size_t>(d2)] = d;
  }
  return hw;
}

// ---------------------------------------------------------------------------
// Rebinning with variances
// ---------------------------------------------------------------------------

// Block sums as IpolRebin2 forms them (row by row, pixel by pixel, in single
// precision), with the variance of each block: the sum of the variances of
// its valid pixels (0 without an input variance array), -1 when a valid pixel
// has no variance (negative or NaN) or the block has no valid pixel. With ave
// the value is divided by the count and the variance by its square. Blocks are
// written in order, each after it was read and never ahead of a pixel still to
// be read, so the output arrays may be the input arrays.
template <bool kDummy>
void rebin_blocks(const float *in, const float *varin, float *out, float *varout, long dim_1,
                  long n1, long n2, long b1, long b2, float dummy, float ddummy, bool ave) {
  std::size_t o = 0;
  for (long o2 = 0; o2 < n2; ++o2) {
    for (long o1 = 0; o1 < n1; ++o1, ++o) {
      float sum = 0.0f, varsum = 0.0f;
      long count = 0;
      bool allvar = true;
      for (long k2 = 0; k2 < b2; ++k2) {
        const std::size_t row = static_cast<std::size_t>(o2 * b2 + k2) * static_cast<std::size_t>(dim_1) +
                                static_cast<std::size_t>(o1 * b1);
        for (long k1 = 0; k1 < b1; ++k1) {
          const float v = in[row + static_cast<std::size_t>(k1)];
          if (kDummy && !valid(v, dummy, ddummy)) continue;
          sum += v;
          ++count;
          if (varin) {
            const float e = varin[row + static_cast<std::size_t>(k1)];
            if (e >= 0.0f)
              varsum += e;
            else
              allvar = false;  // negative or NaN: this pixel has no variance
          }
        }
      }
      float value = dummy, var = kVarDummy;
      if (count > 0) {
        const float c = static_cast<float>(count);
        value = ave ? sum / c : sum;
        if (allvar) var = ave ? varsum / (c * c) : varsum;
      }
      out[o] = value;
      if (varout) varout[o] = var;
    }
  }
}

// rebin_blocks with the dummy decided for the image, then the dimensions of
// the binned image.
void rebin_arrays(const float *in, const float *varin, float *out, float *varout, long *dim_1,
                  long *dim_2, long b1, long b2, float dummy, float ddummy, long ave) {
  const long n1 = *dim_1 > 0 ? *dim_1 / b1 : 0;
  const long n2 = *dim_2 > 0 ? *dim_2 / b2 : 0;
  if (DUMMYDEFINED(dummy, ddummy))
    rebin_blocks<true>(in, varin, out, varout, *dim_1, n1, n2, b1, b2, dummy, ddummy, ave != 0);
  else
    rebin_blocks<false>(in, varin, out, varout, *dim_1, n1, n2, b1, b2, dummy, ddummy, ave != 0);
  *dim_1 = *dim_1 / b1;
  *dim_2 = *dim_2 / b2;
}

// Factor step of a variance array: every variance >= 0 is multiplied by
// factor2 (the square of the image factor); negative and NaN variances (no
// variance) stay as they are, also for a factor 0.
void scale_variance_2d(float *vardat, long dim_1, long dim_2, float factor2) {
  if (!vardat) return;
  if (std::fabs(static_cast<double>(factor2) - 1.0) <= 1e-9f) return;
  const std::size_t n = pixels(dim_1, dim_2);
  for (std::size_t i = 0; i < n; ++i) {
    const float e = vardat[i];
    if (e >= 0.0f) vardat[i] = e * factor2 + 0.0f;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------

void clip_data_2d(float *data, float *vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  float minclip, int minclipI, float maxclip, int maxclipI) {
  if (!data) return;
  const std::size_t n = pixels(dim_1, dim_2);
  const bool dd = DUMMYDEFINED(dummy, ddummy);
  if (minclipI) clip_pass<true>(data, vardat, n, dd, dummy, ddummy, minclip);
  if (maxclipI) clip_pass<false>(data, vardat, n, dd, dummy, ddummy, maxclip);
}

void gnaw_data_2d(float *data, float *vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  long gnaw_1, long gnaw_2, int *pstatus) {
  *pstatus = Success;
  if (!data) return;
  const long g1 = gnaw_1 > 0 ? gnaw_1 : 0;
  const long g2 = gnaw_2 > 0 ? gnaw_2 : 0;
  if (g1 == 0 && g2 == 0) return;
  const std::size_t n = pixels(dim_1, dim_2);
  if (n == 0 || !DUMMYDEFINED(dummy, ddummy)) return;  // without a dummy nothing is marked

  std::vector<std::uint16_t> mark;
  if (!try_resize(mark, n)) {
    fail(pstatus, NotEnoughMemoryAvailable, "gnaw_data_2d");
    return;
  }
  const long g1c = g1 < dim_1 - 1 ? g1 : dim_1 - 1;
  const long g2c = g2 < dim_2 - 1 ? g2 : dim_2 - 1;
  const std::vector<long> hw = gnaw_half_widths(g1, g2, g1c, g2c);

  // Marks come from the dummies present before the step only.
  for (long i2 = 0; i2 < dim_2; ++i2) {
    const float *row = data + static_cast<std::size_t>(i2) * static_cast<std::size_t>(dim_1);
    for (long i1 = 0; i1 < dim_1; ++i1) {
      if (valid(row[i1], dummy, ddummy)) continue;
      const long j2lo = i2 - g2c < 0 ? 0 : i2 - g2c;
      const long j2hi = i2 + g2c > dim_2 - 1 ? dim_2 - 1 : i2 + g2c;
      for (long j2 = j2lo; j2 <= j2hi; ++j2) {
        const long w = hw[static_cast<std::size_t>(j2 > i2 ? j2 - i2 : i2 - j2)];
        const long j1lo = i1 - w < 0 ? 0 : i1 - w;
        const long j1hi = i1 + w > dim_1 - 1 ? dim_1 - 1 : i1 + w;
        std::uint16_t *m = mark.data() + static_cast<std::size_t>(j2) * static_cast<std::size_t>(dim_1);
        for (long j1 = j1lo; j1 <= j1hi; ++j1) m[j1] = 1;
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!mark[i]) continue;
    data[i] = dummy;
    if (vardat) vardat[i] = kVarDummy;
  }
}

void rebin_data_2d(float *dataIn, float *dataOut, float *vardatIn, float *vardatOut,
                   long *dim_1, long *dim_2, float dummy, float ddummy, long bin_1, long bin_2,
                   long ave) {
  if (!vardatOut) {
    rebin_float_2d(dataIn, dataOut, dim_1, dim_2, dummy, ddummy, bin_1, bin_2, ave);
    return;
  }
  const long b1 = bin_1 >= 1 ? bin_1 : 1;
  const long b2 = bin_2 >= 1 ? bin_2 : 1;
  if (b1 <= 1 && b2 <= 1 && dataOut == dataIn) return;
  if (!dataIn || !dataOut) return;
  rebin_arrays(dataIn, vardatIn, dataOut, vardatOut, dim_1, dim_2, b1, b2, dummy, ddummy, ave);
}

void rebin_float_2d(float *dataIn, float *dataOut, long *dim_1, long *dim_2, float dummy,
                    float ddummy, long bin_1, long bin_2, long ave) {
  const long b1 = bin_1 >= 1 ? bin_1 : 1;
  const long b2 = bin_2 >= 1 ? bin_2 : 1;
  if (b1 <= 1 && b2 <= 1 && dataOut == dataIn) return;
  if (!dataIn || !dataOut) return;
  if (*dim_1 > 0x7fffffff || *dim_2 > 0x7fffffff || b1 > 0x7fffffff || b2 > 0x7fffffff) {
    // Beyond the numerics library's int dimensions: the same block sums here.
    rebin_arrays(dataIn, nullptr, dataOut, nullptr, dim_1, dim_2, b1, b2, dummy, ddummy, ave);
    return;
  }
  int out1 = 0, out2 = 0;
  IpolRebin2(dataIn, static_cast<int>(*dim_1), static_cast<int>(*dim_2), dataOut, &out1, &out2,
             dummy, ddummy, static_cast<int>(b1), static_cast<int>(b2), ave ? 1 : 0);
  *dim_1 = *dim_1 / b1;
  *dim_2 = *dim_2 / b2;
}

void orientation_float_2d(float *dataIn, float *dataOut, long dim_1, long dim_2,
                          long relative_orientation, int *pstatus) {
  *pstatus = Success;
  long r = relative_orientation;
  if (r < 0) r = omx_raster_inversion(-r);
  long dims[3] = {2, dim_1, dim_2};
  if (r >= 5) {
    dims[1] = dim_2;
    dims[2] = dim_1;
  }
  if (omx_raster_normalization(dataOut, dataIn, dims, r, sizeof(float)) != 0)
    fail(pstatus, Failed, "orientation_float_2d");
}

long orientation_header_2d(ImgHeadBlk *pihb, long relative_orientation) {
  long r = relative_orientation;
  if (r < 0) r = omx_raster_inversion(-r);
  const long inv = omx_raster_inversion(r);
  if (inv <= 0) return 0;
  const long neu = omx_raster_multiplication(inv, pihb->Orientation.V);
  if (neu <= 0) return 0;
  const long k = inv - 1;  // bit 0, 1: mirror axis 1, 2; bit 2: exchange the axes
  if (k % 2 == 1)
    pihb->Center[1].V = CSWAP(pihb->Center[1].V, pihb->Offset[1].V, static_cast<float>(pihb->Dim[1]));
  if (k % 4 >= 2)
    pihb->Center[2].V = CSWAP(pihb->Center[2].V, pihb->Offset[2].V, static_cast<float>(pihb->Dim[2]));
  if (k % 8 >= 4) {
    std::swap(pihb->Dim[1], pihb->Dim[2]);
    std::swap(pihb->Offset[1], pihb->Offset[2]);
    std::swap(pihb->Center[1], pihb->Center[2]);
    std::swap(pihb->BinSiz[1], pihb->BinSiz[2]);
    std::swap(pihb->PixSiz[1], pihb->PixSiz[2]);
  }
  pihb->Orientation.V = neu;
  pihb->Orientation.I = 1;
  return neu;
}

namespace {

// Pixels whose program runs are gathered into one num_runprog_rows call.
constexpr std::size_t kChunkPixels = 65536;

// The program runs of one chunk of pixels, in the order in which one run per
// call would make them: row r runs with x[r] (and e[r] for a two-variable
// program) for the pixel pixel[r]; y[r] and err[r] get its value and error.
struct ProgRows {
  std::vector<double> x, e, y;
  std::vector<int> err;
  std::vector<std::size_t> pixel;
  long nvar = 1;

  // Room for rows rows of nvar (1 or 2) variables; false when memory runs out.
  bool reserve(std::size_t rows, long variables) {
    nvar = variables;
    return try_resize(x, rows) && (nvar < 2 || try_resize(e, rows)) && try_resize(y, rows) &&
           try_resize(err, rows) && try_resize(pixel, rows);
  }

  // Runs rows [0, n); values, errors and diagnostics are those of one
  // num_runprog call per row in row order.
  void run(NumProg *prog, long n) {
    if (n == 0) return;
    const double *columns[2] = {x.data(), e.data()};
    int errval = NumSuccess;
    if (num_runprog_rows(prog, n, columns, nvar, y.data(), err.data(), &errval) >= 0) return;
    // No memory for the block run: each row alone, as one call per pixel.
    for (std::size_t r = 0; r < static_cast<std::size_t>(n); ++r) {
      const double row[2] = {x[r], nvar > 1 ? e[r] : 0.0};
      y[r] = num_runprog_array(prog, row, nvar, &err[r]);
    }
  }

  // Runs prog for the pixels [0, n) a chunk at a time: gather(begin, end)
  // fills the rows of the pixels [begin, end) and returns their number,
  // scatter(m) stores the results of the first m rows.
  template <class Gather, class Scatter>
  void run_chunks(NumProg *prog, std::size_t n, Gather gather, Scatter scatter) {
    for (std::size_t begin = 0; begin < n; begin += kChunkPixels) {
      const std::size_t m = gather(begin, std::min(n, begin + kChunkPixels));
      run(prog, static_cast<long>(m));
      scatter(m);
    }
  }
};

}  // namespace

void prog_data_2d(float *data, float *vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  NumProg *prog, int *pstatus) {
  *pstatus = Success;
  if (!data || !prog) return;
  int errval = 0;
  const int used = num_chkvar(prog, 1, &errval);
  const std::size_t n = pixels(dim_1, dim_2);
  const bool dd = DUMMYDEFINED(dummy, ddummy);
  // A pixel takes one run for its value and, with a variance to propagate,
  // a second one with value + sqrt(variance) right after it.
  ProgRows rows;
  if (!rows.reserve(std::min(n, kChunkPixels) * (vardat && used ? 2 : 1), 1)) {
    fail(pstatus, NotEnoughMemoryAvailable, "prog_data_2d");
    return;
  }
  // Gather the runs; dummies and variances that need no run are set here.
  auto gather = [&](std::size_t begin, std::size_t end) {
    std::size_t m = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const float v = data[i];
      if (dd && !valid(v, dummy, ddummy)) {
        if (vardat) vardat[i] = kVarDummy;
        continue;
      }
      rows.x[m] = static_cast<double>(v);
      rows.pixel[m++] = i;
      if (!vardat) continue;
      const float e = vardat[i];
      if (!used) {
        vardat[i] = 0.0f;
      } else if (e > 0.0f) {
        rows.x[m] = static_cast<double>(v) + std::sqrt(static_cast<double>(e));
        rows.pixel[m++] = i;
      } else if (!dd) {
        vardat[i] = 0.0f;
      }
    }
    return m;
  };
  // Store the results of the runs that reported no error; the variance
  // takes the first run's returned value (0 when that run failed).
  auto scatter = [&](std::size_t m) {
    for (std::size_t r = 0; r < m; ++r) {
      const std::size_t i = rows.pixel[r];
      if (!rows.err[r]) data[i] = static_cast<float>(rows.y[r]);
      if (r + 1 < m && rows.pixel[r + 1] == i) {
        const double d = rows.y[r] - rows.y[r + 1];
        if (!rows.err[r + 1]) vardat[i] = static_cast<float>(d * d);
        ++r;
      }
    }
  };
  rows.run_chunks(prog, n, gather, scatter);
}

void prog_vardat_2d(float *data, float *vardat, long dim_1, long dim_2, float dummy,
                    float ddummy, NumProg *prog, int *pstatus) {
  *pstatus = Success;
  if (!data || !vardat || !prog) return;
  const std::size_t n = pixels(dim_1, dim_2);
  const bool dd = DUMMYDEFINED(dummy, ddummy);
  ProgRows rows;
  if (!rows.reserve(std::min(n, kChunkPixels), 2)) {
    fail(pstatus, NotEnoughMemoryAvailable, "prog_vardat_2d");
    return;
  }
  auto gather = [&](std::size_t begin, std::size_t end) {
    std::size_t m = 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (dd && !valid(data[i], dummy, ddummy)) {
        vardat[i] = kVarDummy;
        continue;
      }
      rows.x[m] = static_cast<double>(data[i]);
      rows.e[m] = static_cast<double>(vardat[i] > 0.0f ? vardat[i] : 0.0f);
      rows.pixel[m++] = i;
    }
    return m;
  };
  auto scatter = [&](std::size_t m) {
    for (std::size_t r = 0; r < m; ++r)
      if (!rows.err[r]) vardat[rows.pixel[r]] = static_cast<float>(rows.y[r]);
  };
  rows.run_chunks(prog, n, gather, scatter);
}

void transform_float_2d(float *data, long dim_1, long dim_2, float dummy, float ddummy,
                        float factor, float constant) {
  if (!data) return;
  // Both limits are single-precision constants; factor - 1 is formed in double.
  if (std::fabs(static_cast<double>(factor) - 1.0) <= 1e-9f && std::fabs(constant) <= 1e-30f) return;
  const std::size_t n = pixels(dim_1, dim_2);
  if (DUMMYDEFINED(dummy, ddummy)) {
    for (std::size_t i = 0; i < n; ++i)
      if (valid(data[i], dummy, ddummy)) data[i] = data[i] * factor + constant;
  } else {
    for (std::size_t i = 0; i < n; ++i) data[i] = data[i] * factor + constant;
  }
}

// ---------------------------------------------------------------------------
// The pipeline
// ---------------------------------------------------------------------------

namespace {

// Reorders src (dim_1 x dim_2) into the temporary tmp with the relative
// orientation r, after the trace lines of the allocation and of the call.
// False with the status set when memory runs out or the reordering fails.
// The temporary is a large array: the reordering writes every element.
bool reorient(float *src, LargeArrayPtr<float> &tmp, long dim_1, long dim_2, long r, int TestBit,
              const char *trace_alloc, const char *trace_call, int *pstatus) {
  trace(TestBit, trace_alloc);
  const std::size_t n = pixels(dim_1, dim_2);
  tmp = make_large_array<float>(n);
  if (!tmp && n != 0) {
    fail(pstatus, NotEnoughMemoryAvailable, "condition_2d");
    return false;
  }
  trace(TestBit, trace_call);
  orientation_float_2d(src, tmp.get(), dim_1, dim_2, r, pstatus);
  return *pstatus == Success;
}

}  // namespace

void condition_2d(ImgHeadBlk *pihb, IO_float MinClip, IO_float MaxClip, IO_long Gnaw_1,
                  IO_long Gnaw_2, IO_long Bin_1, IO_long Bin_2, IO_prog Val, IO_prog ErrVal,
                  IO_float Factor, IO_float Const, IO_long Ave, long Orientation, int Simulate,
                  int TestBit, int *pstatus) {
  *pstatus = Success;
  const float dummy = pihb->Dummy.V, ddummy = pihb->DDummy.V;

  // 1. Clip.
  if ((MinClip.I || MaxClip.I) && !Simulate) {
    trace(TestBit, kTraceClip);
    clip_data_2d(pihb->Data, pihb->VarDat, pihb->Dim[1], pihb->Dim[2], dummy, ddummy, MinClip.V,
                 MinClip.I, MaxClip.V, MaxClip.I);
  }

  // 2. Gnaw.
  if ((Gnaw_1.I || Gnaw_2.I) && !Simulate) {
    trace(TestBit, kTraceGnaw);
    gnaw_data_2d(pihb->Data, pihb->VarDat, pihb->Dim[1], pihb->Dim[2], dummy, ddummy, Gnaw_1.V,
                 Gnaw_2.V, pstatus);
    if (*pstatus != Success) return;
  }

  // 3. Binning, with the geometry after binning.
  const long b[3] = {0, Bin_1.I && Bin_1.V > 0 ? Bin_1.V : 1, Bin_2.I && Bin_2.V > 0 ? Bin_2.V : 1};
  if (b[1] > 1 || b[2] > 1) {
    if (!Simulate) {
      if (pihb->VarDat) {
        trace(TestBit, kTraceRebinVar);
        rebin_data_2d(pihb->Data, pihb->Data, pihb->VarDat, pihb->VarDat, &pihb->Dim[1],
                      &pihb->Dim[2], dummy, ddummy, b[1], b[2], Ave.V);
      } else {
        trace(TestBit, kTraceRebin);
        rebin_float_2d(pihb->Data, pihb->Data, &pihb->Dim[1], &pihb->Dim[2], dummy, ddummy, b[1],
                       b[2], Ave.V);
      }
    } else {
      pihb->Dim[1] /= b[1];
      pihb->Dim[2] /= b[2];
    }
    for (int k = 1; k <= 2; ++k) {
      AREBIN(pihb->Offset[k].V, pihb->BinSiz[k].V, pihb->PixSiz[k].V, pihb->Center[k].V, b[k]);
      pihb->BinSiz[k].I = 1;
    }
  }

  // 4. Orientation: the arrays are reordered into temporaries.
  LargeArrayPtr<float> data_tmp, var_tmp;
  bool have_data_tmp = false, have_var_tmp = false;
  long r = Orientation;
  if (r < 0) r = omx_raster_inversion(-r);
  if (r >= 2) {
    // The variance follows with the dimensions of the data call (before the
    // header exchanges them).
    const long d1 = pihb->Dim[1], d2 = pihb->Dim[2];
    if (!Simulate) {
      have_data_tmp = reorient(pihb->Data, data_tmp, d1, d2, r, TestBit, kTraceOriAlloc,
                               kTraceOriData, pstatus);
      if (!have_data_tmp) return;
    }
    trace(TestBit, kTraceOriHeader);
    if (orientation_header_2d(pihb, r) == 0) {
      fail(pstatus, Failed, "condition_2d");
      return;
    }
    if (!Simulate && pihb->VarDat) {
      have_var_tmp = reorient(pihb->VarDat, var_tmp, d1, d2, r, TestBit, kTraceOriVarAlloc,
                              kTraceOriVar, pstatus);
      if (!have_var_tmp) return;
    }
  }
  float *data = have_data_tmp ? data_tmp.get() : pihb->Data;
  float *var = have_var_tmp ? var_tmp.get() : pihb->VarDat;
  const long d1 = pihb->Dim[1], d2 = pihb->Dim[2];

  // 5. Value program.
  if (Val.I && !Simulate) {
    trace(TestBit, kTraceProg);
    prog_data_2d(data, var, d1, d2, dummy, ddummy, Val.V, pstatus);
    if (*pstatus != Success) return;
  }

  // 6. Error program.
  if (var && ErrVal.I && !Simulate) {
    trace(TestBit, kTraceErrProg);
    prog_vardat_2d(data, var, d1, d2, dummy, ddummy, ErrVal.V, pstatus);
    if (*pstatus != Success) return;
  }

  // 7. Factor and constant; variances scale with the square of the factor.
  if (Simulate) return;
  if (Factor.I || Const.I) {
    trace(TestBit, kTraceTransform);
    transform_float_2d(data, d1, d2, dummy, ddummy, Factor.V, Const.V);
    if (var) {
      trace(TestBit, kTraceTransformVar);
      scale_variance_2d(var, d1, d2, Factor.V * Factor.V);
    }
  }

  // 8. Copy back.
  const std::size_t n = pixels(d1, d2);
  if (have_data_tmp) {
    trace(TestBit, kTraceCopy);
    std::memcpy(pihb->Data, data_tmp.get(), n * sizeof(float));
  }
  if (have_var_tmp) {
    trace(TestBit, kTraceCopyVar);
    std::memcpy(pihb->VarDat, var_tmp.get(), n * sizeof(float));
  }
}
