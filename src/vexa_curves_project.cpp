// vexa_curves: the integration of input image 1 over the output pixels, with
// dummies and variances: rectangles of whole input pixels (a binning) are
// summed here, others a row at a time by the numerics library.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "omxpack/num/ipol.h"
#include "omxpack/num/large_array.h"
#include "vexapack/VexaImage.h"
#include "vexapack/VexaRoutine.h"
#include "vexa_curves.h"

namespace {

// Whether every output pixel covers whole input pixels: steps of whole
// pixels, edges on pixel boundaries, the normal (not antialiased)
// interpolation mode and, with variances, equal variance weighting; without
// variances not single pixels, which the library samples at their centre.
bool whole_pixel_steps(const Ranges &r, bool variance) {
  auto whole = [](float x) { return x == std::floor(x) && std::fabs(x) < 4194304.0f; };
  const float D1 = r.Df_1[1], D2 = r.Df_2[1];
  if (!whole(D1) || !whole(D2) || D1 < 1.0f || D2 < 1.0f) return false;
  if (!variance && D1 == 1.0f && D2 == 1.0f) return false;
  if (!whole(r.f1_1[1] + 0.5f) || !whole(r.f1_2[1] + 0.5f)) return false;
  // Arguments outside the valid values only read the settings.
  if (Ipolmode(0) != IPOL_NORMAL) return false;
  return !variance || Ipolweight(0) == IPOL_EQUAL;
}

// The area integration over n_1 x n_2 whole input pixels from pixel (p_1,
// p_2) on, as the numerics library's integration sums it (rows in order,
// each valid pixel with weight 1, in single precision, the rectangle's area
// for the minimum covered fraction), so that the sums are the library's to
// the bit; the pixels outside the array count as not covered. With variance
// also the variance sums (var null: variances 0). Returns the number of
// pixels taken, 0 for no value, or -1 when a value or variance is not finite
// (then the library's own routine decides).
int whole_pixel_sums(const float *data, bool variance, const float *var, int dim_1, int dim_2,
                     float dummy,
                     float ddummy, int p_1, int n_1, int p_2, int n_2, float *sum, float *weight,
                     float *varsum, float *varweight) {
  const bool dummy_defined = ipol_dummydefined(dummy, ddummy);
  const int lo_1 = std::max(p_1, 0), hi_1 = std::min(p_1 + n_1, dim_1);
  const int lo_2 = std::max(p_2, 0), hi_2 = std::min(p_2 + n_2, dim_2);
  float s = 0.0f, w = 0.0f, vs = 0.0f;
  int count = 0, with_variance = 0;
  for (int j = lo_2; j < hi_2; ++j) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(j) * dim_1;
    for (int i = lo_1; i < hi_1; ++i) {
      const float v = data[row + i];
      if (!std::isfinite(v)) return -1;
      if (dummy_defined && !(std::fabs(v - dummy) > ddummy)) continue;
      w += 1.0f;
      s += v;
      ++count;
      if (!variance) continue;
      const float e = var ? var[row + i] : 0.0f;
      if (!std::isfinite(e)) return -1;
      if (e >= 0.0f) {
        vs += e;
        ++with_variance;
      }
    }
  }
  *sum = s;
  *weight = w;
  *varsum = with_variance == count ? vs : static_cast<float>(VarDummy);
  *varweight = std::fabs(w);
  if (std::fabs(static_cast<double>(w)) < 1e-32) return 0;
  const float area = static_cast<float>(n_1) * static_cast<float>(n_2);
  if (Ipolmin(-1.0f) * std::fabs(area) > std::fabs(w)) return 0;
  return count;
}

// The integration results of one output row (element j for output pixel
// imin_1 + j), as the library's row routines give them.
struct RowSums {
  std::vector<float> sum, weight, varsum, varweight;
  std::vector<int> cnt;
  std::vector<int> with_variance;    // whole-pixel rectangles: pixels with a variance
  std::vector<int> bad;              // whole-pixel rectangles: a value not finite
  explicit RowSums(size_t n)
      : sum(n), weight(n), varsum(n), varweight(n), cnt(n), with_variance(n), bad(n) {}
};

// The running sums of the rectangles of one output row (whole_pixel_row).
struct WholePixelAccumulators {
  float *__restrict sum, *__restrict weight, *__restrict varsum;
  int *__restrict count, *__restrict with_variance, *__restrict not_finite;
};

enum VarianceMode { kNoVariance, kZeroVariance, kVariance };

// Adds one pixel to each of m rectangles: rectangle j takes the pixel at
// first + j * step, or at base + offsets[j] when offsets is not null. Branch
// free, so that the rectangles go side by side through the vector units.
template <VarianceMode Mode>
void add_pixels(const WholePixelAccumulators &a, const float *__restrict data,
                const float *__restrict var, std::ptrdiff_t first, int step, const int *offsets,
                std::ptrdiff_t base, int m, bool dummy_defined, float dummy, float ddummy) {
  const float abs_max = std::numeric_limits<float>::max();
  // x where the condition holds, else +0 (which a sum begun at +0 ignores):
  // a mask, so that the addition itself is unconditional.
  auto masked = [](float x, bool condition) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & (0u - condition));
  };
  auto add = [&](int j, std::ptrdiff_t k) {
    const float v = data[k];
    const bool take = !dummy_defined | (std::fabs(v - dummy) > ddummy);
    int not_finite = !(std::fabs(v) <= abs_max);
    a.sum[j] += masked(v, take);
    a.weight[j] += masked(1.0f, take);
    a.count[j] += take;
    if (Mode != kNoVariance) {
      const float e = Mode == kVariance ? var[k] : 0.0f;
      not_finite |= take & !(std::fabs(e) <= abs_max);
      const bool with = take & (e >= 0.0f);
      a.varsum[j] += masked(e, with);
      a.with_variance[j] += with;
    }
    a.not_finite[j] |= not_finite;
  };
  if (offsets)
    for (int j = 0; j < m; ++j) add(j, base + offsets[j]);
  else if (step == 2)
    for (int j = 0; j < m; ++j) add(j, first + 2 * j);
  else
    for (int j = 0; j < m; ++j) add(j, first + static_cast<std::ptrdiff_t>(j) * step);
}

// whole_pixel_sums for the n output pixels of one output row whose
// rectangles of n_1 x n_2 input pixels start at columns p_1[j] (increasing)
// and row p_2, into row: the rectangles inside the array are summed side by
// side, pixel after pixel of the rectangle in the same order as there (a
// skipped pixel adds zero, which leaves a sum begun at +0 unchanged), the
// others one at a time. Element j of row.cnt is -1 where a value or variance
// is not finite.
void whole_pixel_row(const float *data, bool variance, const float *var, int dim_1, int dim_2,
                     float dummy, float ddummy, const int *p_1, int n, int n_1, int p_2, int n_2,
                     RowSums *row) {
  float *s = row->sum.data(), *w = row->weight.data(), *vs = row->varsum.data();
  float *vw = row->varweight.data();
  int *cnt = row->cnt.data();
  int lo = 0, hi = n;  // the rectangles inside the array: [lo, hi)
  const bool rows_inside = p_2 >= 0 && p_2 + n_2 <= dim_2;
  if (!rows_inside) hi = 0;
  while (lo < hi && p_1[lo] < 0) ++lo;
  while (hi > lo && p_1[hi - 1] + n_1 > dim_1) --hi;
  for (int j = 0; j < n; ++j) {
    if (j == lo) j = hi;
    if (j == n) break;
    cnt[j] = whole_pixel_sums(data, variance, var, dim_1, dim_2, dummy, ddummy, p_1[j], n_1, p_2,
                              n_2, &s[j], &w[j], &vs[j], &vw[j]);
  }
  if (lo >= hi) return;

  const bool dummy_defined = ipol_dummydefined(dummy, ddummy);
  const float area = static_cast<float>(n_1) * static_cast<float>(n_2);
  const float min_weight = Ipolmin(-1.0f) * std::fabs(area);
  std::vector<int> &with_variance = row->with_variance;
  std::fill(s + lo, s + hi, 0.0f);
  std::fill(w + lo, w + hi, 0.0f);
  std::fill(vs + lo, vs + hi, 0.0f);
  std::fill(cnt + lo, cnt + hi, 0);
  std::fill(with_variance.begin() + lo, with_variance.begin() + hi, 0);
  std::vector<int> &bad = row->bad;
  std::fill(bad.begin() + lo, bad.begin() + hi, 0);
  // The rectangles side by side (the usual case): k = first + j * n_1.
  bool adjacent = true;
  for (int j = lo + 1; j < hi && adjacent; ++j) adjacent = p_1[j] == p_1[j - 1] + n_1;
  WholePixelAccumulators acc{s + lo, w + lo, vs + lo, cnt + lo, with_variance.data() + lo,
                             bad.data() + lo};
  const int m = hi - lo;
  for (int jj = 0; jj < n_2; ++jj) {
    const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(p_2 + jj) * dim_1;
    for (int ii = 0; ii < n_1; ++ii) {
      const std::ptrdiff_t first = r + p_1[lo] + ii;
      const int step = adjacent ? n_1 : 0;
      const int *offsets = adjacent ? nullptr : p_1 + lo;
      if (!variance)
        add_pixels<kNoVariance>(acc, data, var, first, step, offsets, r + ii, m, dummy_defined,
                                dummy, ddummy);
      else if (!var)
        add_pixels<kZeroVariance>(acc, data, var, first, step, offsets, r + ii, m, dummy_defined,
                                  dummy, ddummy);
      else
        add_pixels<kVariance>(acc, data, var, first, step, offsets, r + ii, m, dummy_defined,
                              dummy, ddummy);
    }
  }
  for (int j = lo; j < hi; ++j) {
    vs[j] = with_variance[j] == cnt[j] ? vs[j] : static_cast<float>(VarDummy);
    vw[j] = std::fabs(w[j]);
    if (bad[j])
      cnt[j] = -1;
    else if (std::fabs(static_cast<double>(w[j])) < 1e-32 || min_weight > std::fabs(w[j]))
      cnt[j] = 0;
  }
}

// One output row's integration results and the output dummy.
struct RowUpdate {
  const float *sum, *weight, *varsum, *varweight;
  const int *cnt;
  int n;
  bool dummy_defined;
  float dummy, ddummy;
};

// The row's output pixels (I0, with variances E0 unless null), branch free:
// a pixel without value (cnt 0) keeps its value and variance; the others
// take UPDATE's value (a dummy takes the value, else it is added), the
// average with Ave, and, with a variance sum, the variance (added, or taken
// when the pixel's variance is the no-variance mark).
// a where c holds, else b, by masks: both are computed, so that the
// compiler does not move a floating-point operation into a branch.
inline float choose(bool c, float a, float b) {
  const std::uint32_t m = 0u - static_cast<std::uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & m) |
                              (std::bit_cast<std::uint32_t>(b) & ~m));
}

template <bool Ave>
void update_row(const RowUpdate &u, float *__restrict I0, float *__restrict E0) {
  const float *__restrict sum = u.sum, *__restrict weight = u.weight;
  const int *__restrict cnt = u.cnt;
  const bool defined = u.dummy_defined;
  const float dummy = u.dummy, ddummy = u.ddummy;
  for (int j = 0; j < u.n; ++j) {
    const float value = Ave ? sum[j] / weight[j] : sum[j];
    const float old = I0[j];
    const bool old_dummy = defined & !(std::fabs(old - dummy) > ddummy);
    I0[j] = choose(cnt[j] != 0, choose(old_dummy, value, old + value), old);
  }
  if (!E0) return;
  const float *__restrict varsum = u.varsum, *__restrict varweight = u.varweight;
  for (int j = 0; j < u.n; ++j) {
    const float E1Value = Ave ? varsum[j] / (varweight[j] * varweight[j]) : varsum[j];
    const float old = E0[j];
    const float updated = choose(std::fabs(old + 1.0f) <= 0.1f, E1Value, old + E1Value);
    E0[j] = choose((cnt[j] != 0) & (varsum[j] >= 0.0f), updated, old);
  }
}

}  // namespace

// Integrates input block 1 over every output pixel of the range (area
// integration with dummies and, with an output variance array, variances)
// and marks the pixels that got a value. The start coordinates advance by
// one step per pixel and per row, in single precision. Rectangles of whole
// input pixels (a binning) are summed here, the same sums as the library's;
// other rectangles are integrated a row at a time by the library's row
// routines, which give the per-pixel routines' sums to the bit.
void project(const CmdBlk *pcb, ImgHeadBlk *ihb, const Ranges &r, Coverage *covered) {
  ImgHeadBlk &o = ihb[0];
  const ImgHeadBlk &in = ihb[1];
  float *I0Data = o.Data;
  float *E0Data = o.VarDat;
  const long I0Dim_1 = o.Dim[1], I0Dim_2 = o.Dim[2];
  const float I0Dummy = o.Dummy.V, I0DDummy = o.DDummy.V;
  float *I1Data = in.Data;
  float *E1Data = in.VarDat;
  const int I1Dim_1 = static_cast<int>(in.Dim[1]), I1Dim_2 = static_cast<int>(in.Dim[2]);
  const float I1Dummy = in.Dummy.V, I1DDummy = in.DDummy.V;
  const bool I1Ave = pcb->ib[1].Ave.V != 0;
  if (!I0Data || !I1Data) return;

  const int imin_1 = std::max(r.Imin_1, 0), imax_1 = std::min<long>(r.Imax_1, I0Dim_1 - 1);
  const int imin_2 = std::max(r.Imin_2, 0), imax_2 = std::min<long>(r.Imax_2, I0Dim_2 - 1);
  const float Df_1 = r.Df_1[1], Df_2 = r.Df_2[1];
  const bool whole = whole_pixel_steps(r, E0Data != nullptr);
  const int n_1 = whole ? static_cast<int>(Df_1) : 0, n_2 = whole ? static_cast<int>(Df_2) : 0;
  const int n_row = imax_1 >= imin_1 ? imax_1 - imin_1 + 1 : 0;
  RowSums row(static_cast<size_t>(n_row));
  const float a_1_first = r.f1_1[1] + static_cast<float>(imin_1 - r.Imin_1) * Df_1;
  // The start column of each output pixel's rectangle, advanced by one step
  // per pixel; for whole pixels also its first input column.
  std::vector<float> a_1(static_cast<size_t>(n_row));
  std::vector<int> p_1(whole ? static_cast<size_t>(n_row) : 0);
  float a = a_1_first;
  for (int j = 0; j < n_row; ++j, a += Df_1) {
    a_1[static_cast<size_t>(j)] = a;
    if (whole) p_1[static_cast<size_t>(j)] = static_cast<int>(a + 0.5f);
  }
  const bool out_dummy = ipol_dummydefined(I0Dummy, I0DDummy);
  float a_2 = r.f1_2[1] + static_cast<float>(imin_2 - r.Imin_2) * Df_2;
  for (int i_2 = imin_2; i_2 <= imax_2; ++i_2, a_2 += Df_2) {
    const float b_2 = a_2 + Df_2;
    if (whole)
      whole_pixel_row(I1Data, E0Data != nullptr, E1Data, I1Dim_1, I1Dim_2, I1Dummy, I1DDummy,
                      p_1.data(), n_row, n_1, static_cast<int>(a_2 + 0.5f), n_2, &row);
    else if (E0Data)
      Isum2ldwERow(I1Data, E1Data, I1Dim_1, I1Dim_2, I1Dummy, I1DDummy, a_1_first, Df_1, n_row,
                   a_2, b_2, row.sum.data(), row.weight.data(), row.varsum.data(),
                   row.varweight.data(), row.cnt.data());
    else
      Isum2ldwRow(I1Data, I1Dim_1, I1Dim_2, I1Dummy, I1DDummy, a_1_first, Df_1, n_row, a_2, b_2,
                  row.sum.data(), row.weight.data(), row.cnt.data());
    // A rectangle with a value or variance not finite: the library decides.
    for (int j = 0; whole && j < n_row; ++j) {
      if (row.cnt[j] >= 0) continue;
      const float a1 = a_1[static_cast<size_t>(j)], b_1 = a1 + Df_1;
      row.cnt[j] = E0Data ? Isum2ldwE(I1Data, E1Data, I1Dim_1, I1Dim_2, I1Dummy, I1DDummy, a1, a_2,
                                      b_1, b_2, &row.sum[j], &row.weight[j], &row.varsum[j],
                                      &row.varweight[j])
                          : Isum2ldw(I1Data, I1Dim_1, I1Dim_2, I1Dummy, I1DDummy, a1, a_2, b_1,
                                     b_2, &row.sum[j], &row.weight[j]);
    }
    const size_t k0 = static_cast<size_t>(imin_1) + static_cast<size_t>(i_2) * I0Dim_1;
    const RowUpdate u{row.sum.data(), row.weight.data(), row.varsum.data(), row.varweight.data(),
                      row.cnt.data(), n_row, out_dummy, I0Dummy, I0DDummy};
    if (I1Ave)
      update_row<true>(u, I0Data + k0, E0Data ? E0Data + k0 : nullptr);
    else
      update_row<false>(u, I0Data + k0, E0Data ? E0Data + k0 : nullptr);
    covered->set_nonzero(k0, row.cnt.data(), static_cast<size_t>(n_row));
  }
}
