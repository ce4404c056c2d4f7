// Interpolation settings, point interpolation and block rebinning.
// The area integration lives in ipol_integrate.cpp.
#include "ipol.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include "ipol_internal.h"
#include "ipol_kernels.h"

namespace {

// Process-wide settings, used by every later interpolation and integration.
int g_mode = IPOL_NORMAL;
int g_weight = IPOL_EQUAL;
float g_minimum = 0.5f;

// The widest vector unit the kernels may use (ipol_vector_level).
int g_vector_limit = kVectorAvx512;

}  // namespace

namespace ipol_internal {
int mode() { return g_mode; }
int weighting() { return g_weight; }
float minimum() { return g_minimum; }
int vector_unit() { return vector_level(g_vector_limit); }
int ipol_vector_level(int level) {
  const int previous = g_vector_limit;
  g_vector_limit = std::clamp(level, int{kVectorNone}, int{kVectorAvx512});
  return previous;
}
}  // namespace ipol_internal

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

int Ipolmode(int mode) {
  if (mode == IPOL_NORMAL || mode == IPOL_ANTIALIASED) g_mode = mode;
  return g_mode;
}

const char *Ipolmode2str(int mode) {
  switch (mode) {
    case IPOL_NORMAL: return "normal";
    case IPOL_ANTIALIASED: return "antialiased";
    default: return "undefined";
  }
}

int Ipolweight(int method) {
  if (method == IPOL_EQUAL || method == IPOL_WEIGHTED) g_weight = method;
  return g_weight;
}

const char *Ipolweight2str(int method) {
  switch (method) {
    case IPOL_EQUAL: return "equal";
    case IPOL_WEIGHTED: return "weighted";
    default: return "undefined";
  }
}

float Ipolmin(float minimum) {
  if (minimum >= 0.0f) g_minimum = minimum;  // negative and NaN change nothing
  return g_minimum;
}

// ---------------------------------------------------------------------------
// Coordinates
// ---------------------------------------------------------------------------

void ipol_idx(float f, int *I, float *R) {
  float fl = std::floor(f);
  if (!(fl >= static_cast<float>(INT_MIN))) {  // below the range, or NaN
    *I = INT_MIN;
    *R = 0.0f;
  } else if (fl >= 2147483648.0f) {
    *I = INT_MAX;
    *R = 0.0f;
  } else {
    *I = static_cast<int>(fl);
    *R = f - fl;  // f - I in single precision (I is exactly fl)
  }
}

// ---------------------------------------------------------------------------
// Point interpolation
// ---------------------------------------------------------------------------

namespace {

// The up to four neighbours of a point, in visiting order, with their weights
// and whether each lies in the array.
struct Neighbours {
  std::ptrdiff_t index[4];
  float w[4];
  bool present[4];
};

// Returns false when the point is refused (non-finite, huge, or more than one
// pixel outside the array).
bool neighbours(int Dim_1, int Dim_2, float f_1, float f_2, Neighbours *nb) {
  if (Dim_1 < 1 || Dim_2 < 1) return false;  // an empty array has no neighbours
  if (!ipol_internal::coord_ok(f_1) || !ipol_internal::coord_ok(f_2)) return false;
  // IDX on checked coordinates: I = floor(f), R = f - I.
  const int i1 = ipol_internal::ifloor(f_1), i2 = ipol_internal::ifloor(f_2);
  const float r1 = f_1 - static_cast<float>(i1), r2 = f_2 - static_cast<float>(i2);
  if (i1 < -1 || i2 < -1 || i1 >= Dim_1 || i2 >= Dim_2) return false;

  const bool lo1 = i1 >= 0, hi1 = i1 < Dim_1 - 1;
  const bool lo2 = i2 >= 0, hi2 = i2 < Dim_2 - 1;
  const bool on1 = r1 < IPOLEPS, on2 = r2 < IPOLEPS;  // compared in double

  const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(i1) +
                              static_cast<std::ptrdiff_t>(i2) * static_cast<std::ptrdiff_t>(Dim_1);
  nb->index[0] = base;
  nb->index[1] = base + 1;
  nb->index[2] = base + Dim_1;
  nb->index[3] = base + Dim_1 + 1;

  // The mixed products (1-r)(1-r') and r(1-r') are formed in double and
  // rounded to float; r1*r2 and the one-axis weights in single precision.
  if (on1 && on2) {
    nb->w[0] = 1.0f;
    nb->w[1] = nb->w[2] = nb->w[3] = 0.0f;
    nb->present[0] = lo1 && lo2;
    nb->present[1] = nb->present[2] = nb->present[3] = false;
  } else if (on2) {
    nb->w[0] = 1.0f - r1;
    nb->w[1] = r1;
    nb->w[2] = nb->w[3] = 0.0f;
    nb->present[0] = lo1 && lo2;
    nb->present[1] = lo2 && hi1;
    nb->present[2] = nb->present[3] = false;
  } else if (on1) {
    nb->w[0] = 1.0f - r2;
    nb->w[1] = 0.0f;
    nb->w[2] = r2;
    nb->w[3] = 0.0f;
    nb->present[0] = lo1 && lo2;
    nb->present[1] = false;
    nb->present[2] = lo1 && hi2;
    nb->present[3] = false;
  } else {
    nb->w[0] = static_cast<float>((1.0 - r1) * (1.0 - r2));
    nb->w[1] = static_cast<float>(r1 * (1.0 - r2));
    nb->w[2] = static_cast<float>((1.0 - r1) * r2);
    nb->w[3] = r1 * r2;
    nb->present[0] = lo1 && lo2;
    nb->present[1] = lo2 && hi1;
    nb->present[2] = lo1 && hi2;
    nb->present[3] = hi1 && hi2;
  }
  return true;
}

}  // namespace

int Ipol2ldw(float *Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1, float f_2,
             float *sum, float *weight) {
  *sum = 0.0f;
  *weight = 0.0f;
  if (!Data) return 0;
  Neighbours nb;
  if (!neighbours(Dim_1, Dim_2, f_1, f_2, &nb)) return 0;

  const bool dummy = ipol_dummydefined(Dummy, DDummy);
  float s = 0.0f, w = 0.0f;
  int cnt = 0;
  for (int k = 0; k < 4; ++k) {
    if (!nb.present[k]) continue;
    const float v = Data[nb.index[k]];
    if (dummy && !(std::fabs(v - Dummy) > DDummy)) continue;
    w += nb.w[k];
    s += nb.w[k] * v;
    ++cnt;
  }
  *sum = s;
  *weight = w;
  if (g_minimum > std::fabs(w)) return 0;
  return cnt;
}

int Ipol2ld(float *Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1, float f_2,
            float *value) {
  float weight;
  int cnt = Ipol2ldw(Data, Dim_1, Dim_2, Dummy, DDummy, f_1, f_2, value, &weight);
  if (cnt) *value = *value / weight;
  return cnt;
}

int Ipol2d(float *Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1, float f_2,
           float *value) {
  return Ipol2ld(Data, Dim_1, Dim_2, Dummy, DDummy, f_1, f_2, value);
}

void Ipol2(float *Data, int Dim_1, int Dim_2, float f_1, float f_2, float *value) {
  *value = 0.0f;
  if (!Data) return;
  Neighbours nb;
  if (!neighbours(Dim_1, Dim_2, f_1, f_2, &nb)) return;
  float s = 0.0f, w = 0.0f;
  bool any = false;
  for (int k = 0; k < 4; ++k) {
    if (!nb.present[k]) continue;  // never read outside the array
    s += nb.w[k] * Data[nb.index[k]];
    w += nb.w[k];
    any = true;
  }
  if (any && w != 0.0f) *value = s / w;
}

// ---------------------------------------------------------------------------
// Block rebinning
// ---------------------------------------------------------------------------

namespace {

// Block rows are processed in chunks of output columns: the partial sums of a
// chunk are carried through the bin_2 input rows, so that the loops run along
// contiguous rows. Each block is still summed row by row, pixel by pixel, in
// the same order as a block-by-block loop. A chunk is written only after all
// its pixels were read, and never ahead of pixels still to be read (output
// index <= index of the first pixel of its block), so out may lie on top of
// the input (in place).
//
// kB1 > 0 fixes the bin along axis 1 at compile time (0: bin b1). An unusable
// pixel adds 0, which leaves the sum unchanged (a sum that starts at +0 is
// never -0), so the result is that of skipping it. Count is the counter type,
// wide enough for b1*b2.
template <bool kDummy, bool kAverage, int kB1, class Count>
void rebin_rows(const float *in, std::ptrdiff_t dim1, std::ptrdiff_t n1, std::ptrdiff_t n2,
                std::ptrdiff_t b1, std::ptrdiff_t b2, float *out, float dummy, float ddummy) {
  constexpr std::ptrdiff_t kChunk = 256;
  float s[kChunk];
  Count c[kChunk];
  const std::ptrdiff_t bb1 = kB1 > 0 ? kB1 : b1;
  for (std::ptrdiff_t o2 = 0; o2 < n2; ++o2) {
    for (std::ptrdiff_t o1s = 0; o1s < n1; o1s += kChunk) {
      const std::ptrdiff_t m = n1 - o1s < kChunk ? n1 - o1s : kChunk;
      for (std::ptrdiff_t o = 0; o < m; ++o) {
        s[o] = 0.0f;
        c[o] = 0;
      }
      for (std::ptrdiff_t k2 = 0; k2 < b2; ++k2) {
        const float *p = in + (o2 * b2 + k2) * dim1 + o1s * bb1;
        for (std::ptrdiff_t o = 0; o < m; ++o) {
          const float *q = p + o * bb1;
          float so = s[o];
          Count co = c[o];
          for (std::ptrdiff_t k1 = 0; k1 < bb1; ++k1) {
            const float v = q[k1];
            const bool u = !kDummy || std::fabs(v - dummy) > ddummy;
            so += u ? v : 0.0f;
            co += static_cast<Count>(u);
          }
          s[o] = so;
          c[o] = co;
        }
      }
      float *o_out = out + o2 * n1 + o1s;
      for (std::ptrdiff_t o = 0; o < m; ++o) {
        float r;
        if (c[o] == 0)
          r = dummy;
        else if (kAverage)
          r = s[o] / static_cast<float>(c[o]);
        else
          r = s[o];
        o_out[o] = r;
      }
    }
  }
}

using ipol_internal::usable;

// The 2 x 2 bins (rebin_2x2_body), on the widest vector unit there is.
template <bool kDummy, bool kAverage>
void rebin_2x2(const float *in, std::ptrdiff_t dim1, std::ptrdiff_t n1, std::ptrdiff_t n2,
               float *out, float dummy, float ddummy) {
  const int unit = ipol_internal::vector_unit();
  ipol_kernels::rebin_2x2_for<kDummy, kAverage>(unit)(in, dim1, n1, n2, out, dummy, ddummy);
}

// Chooses the loop for the bin along axis 1 and the counter width.
template <bool kDummy, bool kAverage>
void rebin(const float *in, std::ptrdiff_t dim1, std::ptrdiff_t n1, std::ptrdiff_t n2,
           std::ptrdiff_t b1, std::ptrdiff_t b2, float *out, float dummy, float ddummy) {
  if (b1 * b2 > 0x7fffffff) {
    rebin_rows<kDummy, kAverage, 0, long long>(in, dim1, n1, n2, b1, b2, out, dummy, ddummy);
    return;
  }
  switch (b1) {
    case 1: rebin_rows<kDummy, kAverage, 1, int>(in, dim1, n1, n2, b1, b2, out, dummy, ddummy); break;
    case 2:
      if (b2 == 2)
        rebin_2x2<kDummy, kAverage>(in, dim1, n1, n2, out, dummy, ddummy);
      else
        rebin_rows<kDummy, kAverage, 2, int>(in, dim1, n1, n2, b1, b2, out, dummy, ddummy);
      break;
    case 3: rebin_rows<kDummy, kAverage, 3, int>(in, dim1, n1, n2, b1, b2, out, dummy, ddummy); break;
    case 4: rebin_rows<kDummy, kAverage, 4, int>(in, dim1, n1, n2, b1, b2, out, dummy, ddummy); break;
    default: rebin_rows<kDummy, kAverage, 0, int>(in, dim1, n1, n2, b1, b2, out, dummy, ddummy); break;
  }
}

}  // namespace

void IpolRebin2(float *Data, int Dim_1, int Dim_2, float *DataOut, int *pOutDim_1, int *pOutDim_2,
                float Dummy, float DDummy, int Bin_1, int Bin_2, int Average) {
  if (pOutDim_1) *pOutDim_1 = Dim_1;
  if (pOutDim_2) *pOutDim_2 = Dim_2;
  const int b1 = Bin_1 > 1 ? Bin_1 : 1;
  const int b2 = Bin_2 > 1 ? Bin_2 : 1;
  if (!DataOut || !Data) return;
  if (b1 <= 1 && b2 <= 1 && DataOut == Data) return;

  const std::ptrdiff_t n1 = Dim_1 > 0 ? Dim_1 / b1 : 0;
  const std::ptrdiff_t n2 = Dim_2 > 0 ? Dim_2 / b2 : 0;
  const bool dummy = ipol_dummydefined(Dummy, DDummy);
  if (dummy) {
    if (Average)
      rebin<true, true>(Data, Dim_1, n1, n2, b1, b2, DataOut, Dummy, DDummy);
    else
      rebin<true, false>(Data, Dim_1, n1, n2, b1, b2, DataOut, Dummy, DDummy);
  } else {
    if (Average)
      rebin<false, true>(Data, Dim_1, n1, n2, b1, b2, DataOut, Dummy, DDummy);
    else
      rebin<false, false>(Data, Dim_1, n1, n2, b1, b2, DataOut, Dummy, DDummy);
  }
  if (pOutDim_1) *pOutDim_1 = static_cast<int>(n1);
  if (pOutDim_2) *pOutDim_2 = static_cast<int>(n2);
}
