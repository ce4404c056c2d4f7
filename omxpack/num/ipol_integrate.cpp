// Area integration of an image over a rectangle with fractional pixel
// overlap, without and with variances (equal and inverse-variance weighting).
//
// Each axis of the rectangle becomes a list of (pixel, one-axis weight) terms
// in array coordinates (pixel i spans [i, i + 1)): the first pixel with its
// covered part, the whole pixels with weight 1, and a negative correction on
// the last pixel that takes back the part beyond the upper limit. The
// rectangle's terms are the products of the two lists, visited row by row in
// the order of the axis-2 list and, in each row, in the order of the axis-1
// list; values and weights are accumulated in single precision in exactly this
// order, so that results are reproducible to the bit. The row routines at the
// end integrate many rectangles side by side, each in this same order.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "ipol.h"
#include "ipol_internal.h"
#include "ipol_kernels.h"

namespace {

using ipol_kernels::Axis;
using ipol_kernels::Side;
using ipol_kernels::Usable;

// Limits lo <= hi in index coordinates. Returns false when the axis covers no
// part of [0, dim) in array coordinates.
bool make_axis(float lo, float hi, int dim, Axis *a) {
  const float e1 = lo + 0.5f;  // array coordinates
  const float e3 = hi + 0.5f;
  int i1 = ipol_internal::ifloor(e1);
  float w1;
  if (i1 < 0) {
    i1 = 0;
    w1 = 1.0f;
  } else {
    w1 = 1.0f - (e1 - static_cast<float>(i1));
  }
  int i3 = ipol_internal::iceil(e3);
  float w3;
  if (i3 > dim) {
    i3 = dim;
    w3 = 0.0f;
  } else {
    w3 = e3 - static_cast<float>(i3);
  }
  // Nothing covered: wholly below (e3 <= 0), wholly above (e1 >= dim), or an
  // empty interval on a pixel boundary.
  if (i3 <= i1) return false;
  a->i1 = i1;
  a->w1 = w1;
  a->i3 = i3;
  a->w3 = w3;
  return true;
}

// The rectangle prepared for the walk: both axes, the scale of the sums (the
// orientation sign, and in antialiased mode the area ratio), the variance
// scale and the signed area.
struct Rect {
  Axis a1, a2;
  float scale;
  float vvar;
  float df12;
};

// Orders the limits of one axis; in antialiased mode an axis not longer than
// one pixel is widened to one pixel about its centre (the sums are scaled
// back to the given area).
Side side(float f1, float f3, bool aa) {
  Side s{f1, f3, f3 - f1, f3 - f1, false, 0.0f};
  if (s.df < 0.0f) {
    s.lo = f3;
    s.hi = f1;
    s.df = -s.df;
    s.flipped = true;
  }
  s.dfa = s.df;
  if (aa && s.df <= 1.0f) {
    const float c = (s.lo + s.hi) / 2.0f;
    s.lo = c - 0.5f;
    s.hi = c + 0.5f;
    s.dfa = 1.0f;
  }
  return s;
}

// The scales of the rectangle with sides s1 and s2 and its axis-1 terms.
// Returns false when it is refused (no area, or no part of the array along
// axis 1).
bool scales_axis1(const Side &s1, const Side &s2, bool aa, int Dim_1, Rect *r) {
  r->df12 = s1.sdf * s2.sdf;  // product of the signed extents
  const float vsign = s1.flipped != s2.flipped ? -1.0f : 1.0f;
  if (aa) {
    const float df12a = s1.dfa * s2.dfa;
    if (df12a == 0.0f) return false;
    r->vvar = std::fabs(r->df12) / df12a;
    r->scale = vsign * std::fabs(r->df12) / df12a;
  } else {
    if (s1.df == 0.0f || s2.df == 0.0f) return false;  // no area, no overlap
    r->vvar = 1.0f;
    r->scale = vsign;
  }
  return make_axis(s1.lo, s1.hi, Dim_1, &r->a1);
}

// Returns false when the rectangle is refused before any term is visited.
bool prepare(int Dim_1, int Dim_2, float f1_1, float f1_2, float f3_1, float f3_2, Rect *r) {
  using ipol_internal::coord_ok;
  if (!coord_ok(f1_1) || !coord_ok(f1_2) || !coord_ok(f3_1) || !coord_ok(f3_2)) return false;
  const bool aa = ipol_internal::mode() == IPOL_ANTIALIASED;
  const Side s2 = side(f1_2, f3_2, aa);
  return scales_axis1(side(f1_1, f3_1, aa), s2, aa, Dim_1, r) &&
         make_axis(s2.lo, s2.hi, Dim_2, &r->a2);
}

// Visits every term of the rectangle in order: acc.add(index, u) with the
// element index and the term weight u, acc.add1(index) for a whole pixel of a
// whole row (u = 1, no multiplication).
template <class Acc>
inline void walk(std::ptrdiff_t dim1, const Axis &a1, const Axis &a2, Acc &acc) {
  const bool full1 = a1.i3 > a1.i1 + 1;
  // A row whose axis-2 weight is wb; u = w * wb in single precision.
  auto row = [&](std::ptrdiff_t base, float wb) {
    acc.add(base + a1.i1, a1.w1 * wb);
    if (full1) {
      for (std::ptrdiff_t k = base + a1.i1 + 1, e = base + a1.i3; k < e; ++k) acc.add(k, wb);
      acc.add(base + a1.i3 - 1, a1.w3 * wb);
    } else {
      acc.add(base + a1.i1, a1.w3 * wb);
    }
  };
  auto whole_row = [&](std::ptrdiff_t base) {
    acc.add(base + a1.i1, a1.w1);
    if (full1) {
      for (std::ptrdiff_t k = base + a1.i1 + 1, e = base + a1.i3; k < e; ++k) acc.add1(k);
      acc.add(base + a1.i3 - 1, a1.w3);
    } else {
      acc.add(base + a1.i1, a1.w3);
    }
  };
  row(static_cast<std::ptrdiff_t>(a2.i1) * dim1, a2.w1);
  if (a2.i3 > a2.i1 + 1) {
    for (std::ptrdiff_t j = a2.i1 + 1; j < a2.i3; ++j) whole_row(j * dim1);
    row(static_cast<std::ptrdiff_t>(a2.i3 - 1) * dim1, a2.w3);
  } else {
    row(static_cast<std::ptrdiff_t>(a2.i1) * dim1, a2.w3);
  }
}

template <bool kDummy>
struct PlainAcc {
  const float *data;
  Usable<kDummy> usable;
  float sum = 0.0f, weight = 0.0f;
  int cnt = 0;
  // A term that is not usable adds 0 to both sums, which leaves them
  // unchanged (sums that start at +0 are never -0): the same as skipping it,
  // without a branch.
  void add(std::ptrdiff_t i, float u) {
    const float v = data[i];
    const bool ok = usable(v);
    const float uu = ok ? u : 0.0f, vv = ok ? v : 0.0f;
    weight += uu;
    sum += uu * vv;
    cnt += ok;
  }
  void add1(std::ptrdiff_t i) {
    const float v = data[i];
    const bool ok = usable(v);
    weight += ok ? 1.0f : 0.0f;
    sum += ok ? v : 0.0f;
    cnt += ok;
  }
};

// Equal weighting: the variance enters with the term's weight; varcnt counts
// the contributing terms that have a variance (>= 0; NaN counts as missing).
template <bool kDummy, bool kVar>
struct EqualAcc {
  const float *data;
  const float *var;
  Usable<kDummy> usable;
  float sum = 0.0f, weight = 0.0f, varsum = 0.0f;
  int cnt = 0, varcnt = 0;
  void add(std::ptrdiff_t i, float u) {
    const float v = data[i];
    if (!usable(v)) return;
    weight += u;
    sum += u * v;
    ++cnt;
    const float e = kVar ? var[i] : 0.0f;
    if (e >= 0.0f) {
      varsum += u * e;
      ++varcnt;
    }
  }
  void add1(std::ptrdiff_t i) { add(i, 1.0f); }
};

// Inverse-variance weighting. Terms with variance > 0 enter the weighted sums
// while no zero-variance term was seen; a zero variance switches for good to
// plain sums over the zero-variance terms; other terms are left out.
template <bool kDummy, bool kVar>
struct WeightedAcc {
  const float *data;
  const float *var;
  Usable<kDummy> usable;
  bool varflag = true;
  float sum = 0.0f, weight = 0.0f;  // plain sums of the zero-variance terms
  int cnt = 0;
  float sumv = 0.0f, weightv = 0.0f, varsumv = 0.0f;  // weighted sums
  int n = 0;
  void add(std::ptrdiff_t i, float u) {
    const float v = data[i];
    if (!usable(v)) return;
    const float e = kVar ? var[i] : 0.0f;
    if (e == 0.0f) {
      weight += u;
      sum += u * v;
      ++cnt;
      varflag = false;
    } else if (varflag && e > 0.0f) {
      const float invvarval = 1.0f / e;
      const float wdvarval = u * invvarval;
      weightv += wdvarval;
      sumv += v * wdvarval;
      varsumv += u;
      ++n;
    }
  }
  void add1(std::ptrdiff_t i) { add(i, 1.0f); }
};

// Step 10 of the integration: no value when the weight vanishes or the
// covered fraction is below the minimum.
int decide(int cnt, float weight, float df12) {
  if (std::fabs(static_cast<double>(weight)) < 1e-32) return 0;
  if (ipol_internal::minimum() * std::fabs(df12) > std::fabs(weight)) return 0;
  return cnt;
}

template <bool kDummy>
int isum_plain(const float *Data, int Dim_1, const Rect &r, float Dummy, float DDummy, float *sum,
               float *weight) {
  PlainAcc<kDummy> acc{Data, {Dummy, DDummy}};
  walk(Dim_1, r.a1, r.a2, acc);
  *sum = acc.sum * r.scale;
  *weight = acc.weight * r.scale;
  return decide(acc.cnt, *weight, r.df12);
}

template <bool kDummy, bool kVar>
int isum_equal(const float *Data, const float *VarDat, int Dim_1, const Rect &r, float Dummy,
               float DDummy, float *sum, float *weight, float *varsum, float *varweight) {
  EqualAcc<kDummy, kVar> acc{Data, VarDat, {Dummy, DDummy}};
  walk(Dim_1, r.a1, r.a2, acc);
  *sum = acc.sum * r.scale;
  *weight = acc.weight * r.scale;
  *varsum = acc.varcnt == acc.cnt ? acc.varsum * r.vvar : static_cast<float>(VarDummy);
  *varweight = std::fabs(*weight);
  return decide(acc.cnt, *weight, r.df12);
}

template <bool kDummy, bool kVar>
int isum_weighted(const float *Data, const float *VarDat, int Dim_1, const Rect &r, float Dummy,
                  float DDummy, float *sum, float *weight, float *varsum, float *varweight) {
  WeightedAcc<kDummy, kVar> acc{Data, VarDat, {Dummy, DDummy}};
  walk(Dim_1, r.a1, r.a2, acc);
  float s = 0.0f, w = 0.0f, vs = 0.0f;
  int cnt = 0;
  if (!acc.varflag) {
    s = acc.sum;
    w = acc.weight;
    cnt = acc.cnt;
  } else if (acc.n > 0) {
    // The mean inverse variance, weighted by the terms' overlaps, rescales the
    // sums so that the weight is the covered area (sum of u) and
    // varsum/weight^2 = 1/sum(u/var), the variance of the weighted mean.
    const float meaninvvar = acc.weightv / acc.varsumv;
    if (meaninvvar > 0.0f && std::isfinite(meaninvvar)) {
      s = acc.sumv / meaninvvar;
      w = acc.weightv / meaninvvar;
      vs = acc.varsumv / meaninvvar;
    }
    cnt = acc.n;
  }
  *sum = s * r.scale;
  *weight = w * r.scale;
  *varsum = vs * r.vvar;
  *varweight = std::fabs(*weight);
  return decide(cnt, *weight, r.df12);
}

}  // namespace

int Isum2ldw(float *Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f1_1, float f1_2,
             float f3_1, float f3_2, float *sum, float *weight) {
  const float df1 = f3_1 - f1_1, df2 = f3_2 - f1_2;
  if (df1 == 1.0f && df2 == 1.0f)  // a unit square is interpolated at its centre
    return Ipol2ldw(Data, Dim_1, Dim_2, Dummy, DDummy, f1_1 + 0.5f, f1_2 + 0.5f, sum, weight);
  *sum = 0.0f;
  *weight = 0.0f;
  if (!Data) return 0;
  Rect r;
  if (!prepare(Dim_1, Dim_2, f1_1, f1_2, f3_1, f3_2, &r)) return 0;
  if (ipol_dummydefined(Dummy, DDummy))
    return isum_plain<true>(Data, Dim_1, r, Dummy, DDummy, sum, weight);
  return isum_plain<false>(Data, Dim_1, r, Dummy, DDummy, sum, weight);
}

namespace {

// Preparation and per-call dispatch shared by both variance weightings.
template <int kWeighting>
int isum_variance(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
                  float f1_1, float f1_2, float f3_1, float f3_2, float *sum, float *weight,
                  float *varsum, float *varweight) {
  *sum = 0.0f;
  *weight = 0.0f;
  *varweight = 0.0f;
  *varsum = static_cast<float>(VarDummy);
  if (!Data) return 0;
  Rect r;
  if (!prepare(Dim_1, Dim_2, f1_1, f1_2, f3_1, f3_2, &r)) return 0;
  auto run = [&](auto dummy, auto var) {
    constexpr bool kDummy = decltype(dummy)::value, kVar = decltype(var)::value;
    if constexpr (kWeighting == IPOL_EQUAL)
      return isum_equal<kDummy, kVar>(Data, VarDat, Dim_1, r, Dummy, DDummy, sum, weight, varsum,
                                      varweight);
    else
      return isum_weighted<kDummy, kVar>(Data, VarDat, Dim_1, r, Dummy, DDummy, sum, weight,
                                         varsum, varweight);
  };
  const bool dummy = ipol_dummydefined(Dummy, DDummy);
  if (VarDat)
    return dummy ? run(std::true_type{}, std::true_type{}) : run(std::false_type{}, std::true_type{});
  return dummy ? run(std::true_type{}, std::false_type{}) : run(std::false_type{}, std::false_type{});
}

}  // namespace

int Isum2ldwEe(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
               float f1_1, float f1_2, float f3_1, float f3_2, float *sum, float *weight,
               float *varsum, float *varweight) {
  return isum_variance<IPOL_EQUAL>(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1,
                                   f3_2, sum, weight, varsum, varweight);
}

int Isum2ldwEw(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
               float f1_1, float f1_2, float f3_1, float f3_2, float *sum, float *weight,
               float *varsum, float *varweight) {
  return isum_variance<IPOL_WEIGHTED>(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1,
                                      f3_2, sum, weight, varsum, varweight);
}

int Isum2ldwE(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
              float f1_1, float f1_2, float f3_1, float f3_2, float *sum, float *weight,
              float *varsum, float *varweight) {
  switch (ipol_internal::weighting()) {
    case IPOL_EQUAL:
      return Isum2ldwEe(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1, f3_2, sum,
                        weight, varsum, varweight);
    case IPOL_WEIGHTED:
      return Isum2ldwEw(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1, f3_2, sum,
                        weight, varsum, varweight);
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Rows of rectangles
// ---------------------------------------------------------------------------
// The rectangles of a row are integrated in chunks of consecutive
// rectangles, rectangle j of a chunk in lane j. The lanes share the axis-2
// list (the same for every rectangle of the row), and the walk visits, for
// each axis-2 term, term t of every lane's axis-1 list before term t + 1.
// Each lane keeps its own sums and takes its terms in exactly the order of
// walk(), so that its sums are those of the per-call routine to the bit; the
// lanes are independent, so that their additions overlap and run in vectors.
// The preparation of the lanes runs on vectors too: the operations of
// prepare() with selections in place of branches.

namespace {

using ipol_kernels::EqualLanes;
using ipol_kernels::kLanes;
using ipol_kernels::Lanes;
using ipol_kernels::PlainLanes;
using ipol_kernels::RowAxis;
using ipol_kernels::RowOut;
using ipol_kernels::WeightedLanes;

RowAxis row_axis(bool data, int Dim_2, float f1_2, float f3_2, bool aa) {
  using ipol_internal::coord_ok;
  RowAxis r{side(f1_2, f3_2, aa), {}, false};
  r.ok = data && coord_ok(f1_2) && coord_ok(f3_2) && make_axis(r.s2.lo, r.s2.hi, Dim_2, &r.a2);
  return r;
}

// Rectangle k of a row: [a_k, a_k + Df_1] x [f1_2, f3_2] with a_0 = f1_1 and
// a_(k+1) = a_k + Df_1 in single precision, as a caller stepping along the
// row computes them. For each chunk, chunk(l, k0) integrates lanes l, the
// rectangles from k0 on.
template <bool kUnit, class Chunk>
void for_row(int Dim_1, const RowAxis &r, float f1_1, float Df_1, int n, bool aa, Chunk chunk) {
  using ipol_kernels::prepare_lanes_for;
  const int unit = ipol_internal::vector_unit();
  const auto prepare =
      aa ? prepare_lanes_for<true, kUnit>(unit) : prepare_lanes_for<false, kUnit>(unit);
  Lanes l;
  float a = f1_1;
  for (int k0 = 0; k0 < n; k0 += l.n) {  // k0 never passes n
    l.n = n - k0 < kLanes ? n - k0 : kLanes;
    l.f1[0] = a;
    for (int j = 0; j < l.n; ++j) l.f1[j + 1] = l.f1[j] + Df_1;
    a = l.f1[l.n];
    prepare(r, Dim_1, l);
    chunk(l, k0);
  }
}

int values(const int *cnt, int n) {
  int v = 0;
  for (int k = 0; k < n; ++k) v += cnt[k] != 0;
  return v;
}

template <int kWeighting>
int row_variance(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
                 float f1_1, float Df_1, int n, float f1_2, float f3_2, float *sum, float *weight,
                 float *varsum, float *varweight, int *cnt) {
  using Acc = std::conditional_t<kWeighting == IPOL_EQUAL, EqualLanes, WeightedLanes>;
  const bool aa = ipol_internal::mode() == IPOL_ANTIALIASED;
  const float minimum = ipol_internal::minimum();
  const RowAxis r = row_axis(Data != nullptr, Dim_2, f1_2, f3_2, aa);
  const bool dummy = ipol_dummydefined(Dummy, DDummy);
  using ipol_kernels::run_lanes_for;
  const int unit = ipol_internal::vector_unit();
  auto lanes = dummy ? (VarDat ? run_lanes_for<Acc, true, true>(unit)
                               : run_lanes_for<Acc, true, false>(unit))
                     : (VarDat ? run_lanes_for<Acc, false, true>(unit)
                               : run_lanes_for<Acc, false, false>(unit));
  int redo[kLanes];
  for_row<false>(Dim_1, r, f1_1, Df_1, n, aa, [&](const Lanes &l, int k0) {
    const RowOut o{sum + k0, weight + k0, varsum + k0, varweight + k0, cnt + k0, redo};
    if (!lanes(Data, VarDat, Dim_1, Dim_2, r.a2, l, Dummy, DDummy, minimum, o)) return;
    for (int j = 0; j < l.n; ++j)
      if (redo[j])
        o.cnt[j] = isum_variance<kWeighting>(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, l.f1[j],
                                             f1_2, l.f1[j + 1], f3_2, &o.sum[j], &o.weight[j],
                                             &o.varsum[j], &o.varweight[j]);
  });
  return values(cnt, n);
}

}  // namespace

int Isum2ldwRow(float *Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f1_1,
                float Df_1, int n, float f1_2, float f3_2, float *sum, float *weight, int *cnt) {
  const bool aa = ipol_internal::mode() == IPOL_ANTIALIASED;
  const float minimum = ipol_internal::minimum();
  const RowAxis r = row_axis(Data != nullptr, Dim_2, f1_2, f3_2, aa);
  const bool dummy = ipol_dummydefined(Dummy, DDummy);
  using ipol_kernels::run_lanes_for;
  const int unit = ipol_internal::vector_unit();
  auto lanes = dummy ? run_lanes_for<PlainLanes, true, false>(unit)
                     : run_lanes_for<PlainLanes, false, false>(unit);
  int redo[kLanes];
  for_row<true>(Dim_1, r, f1_1, Df_1, n, aa, [&](const Lanes &l, int k0) {
    const RowOut o{sum + k0, weight + k0, nullptr, nullptr, cnt + k0, redo};
    if (!lanes(Data, nullptr, Dim_1, Dim_2, r.a2, l, Dummy, DDummy, minimum, o)) return;
    for (int j = 0; j < l.n; ++j) {
      if (!redo[j]) continue;
      if (l.unit[j])  // a unit square is interpolated at its centre
        o.cnt[j] = Ipol2ldw(Data, Dim_1, Dim_2, Dummy, DDummy, l.f1[j] + 0.5f, f1_2 + 0.5f,
                            &o.sum[j], &o.weight[j]);
      else
        o.cnt[j] = Isum2ldw(Data, Dim_1, Dim_2, Dummy, DDummy, l.f1[j], f1_2, l.f1[j + 1], f3_2,
                            &o.sum[j], &o.weight[j]);
    }
  });
  return values(cnt, n);
}

int Isum2ldwERow(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
                 float f1_1, float Df_1, int n, float f1_2, float f3_2, float *sum, float *weight,
                 float *varsum, float *varweight, int *cnt) {
  switch (ipol_internal::weighting()) {
    case IPOL_EQUAL:
      return row_variance<IPOL_EQUAL>(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, Df_1, n,
                                      f1_2, f3_2, sum, weight, varsum, varweight, cnt);
    case IPOL_WEIGHTED:
      return row_variance<IPOL_WEIGHTED>(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, Df_1, n,
                                         f1_2, f3_2, sum, weight, varsum, varweight, cnt);
    default:
      for (int k = 0; k < n; ++k) cnt[k] = 0;
      return 0;
  }
}

// The baseline version of the row kernels (ipol_kernels.h).
namespace ipol_kernels {
IPOL_KERNELS(plain, )
}  // namespace ipol_kernels
