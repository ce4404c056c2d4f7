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
// order, so that results are reproducible to the bit.
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "ipol.h"
#include "ipol_internal.h"

namespace {

// One axis: terms (i1, w1); (k, 1) for i1 < k < i3; then (i3 - 1, w3) when
// i3 > i1 + 1, else (i1, w3).
struct Axis {
  int i1;
  float w1;
  int i3;
  float w3;
};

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

// Returns false when the rectangle is refused before any term is visited.
bool prepare(int Dim_1, int Dim_2, float f1_1, float f1_2, float f3_1, float f3_2, Rect *r) {
  using ipol_internal::coord_ok;
  if (!coord_ok(f1_1) || !coord_ok(f1_2) || !coord_ok(f3_1) || !coord_ok(f3_2)) return false;
  float lo1 = f1_1, hi1 = f3_1, lo2 = f1_2, hi2 = f3_2;
  float df1 = hi1 - lo1, df2 = hi2 - lo2;
  r->df12 = df1 * df2;  // product of the signed extents
  float vsign = 1.0f;
  if (df1 < 0.0f) {
    lo1 = f3_1;
    hi1 = f1_1;
    df1 = -df1;
    vsign = -vsign;
  }
  if (df2 < 0.0f) {
    lo2 = f3_2;
    hi2 = f1_2;
    df2 = -df2;
    vsign = -vsign;
  }
  if (ipol_internal::mode() == IPOL_ANTIALIASED) {
    // An axis not longer than one pixel is widened to one pixel about its
    // centre; the sums are scaled back to the given area.
    float df1a = df1, df2a = df2;
    if (df1 <= 1.0f) {
      const float c = (lo1 + hi1) / 2.0f;
      lo1 = c - 0.5f;
      hi1 = c + 0.5f;
      df1a = 1.0f;
    }
    if (df2 <= 1.0f) {
      const float c = (lo2 + hi2) / 2.0f;
      lo2 = c - 0.5f;
      hi2 = c + 0.5f;
      df2a = 1.0f;
    }
    const float df12a = df1a * df2a;
    if (df12a == 0.0f) return false;
    r->vvar = std::fabs(r->df12) / df12a;
    r->scale = vsign * std::fabs(r->df12) / df12a;
  } else {
    if (df1 == 0.0f || df2 == 0.0f) return false;  // no area, no overlap
    r->vvar = 1.0f;
    r->scale = vsign;
  }
  return make_axis(lo1, hi1, Dim_1, &r->a1) && make_axis(lo2, hi2, Dim_2, &r->a2);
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

// The usable test of the dummy convention, decided per call: with no dummy
// defined every value is usable; otherwise abs(v - dummy) > ddummy in single
// precision (so NaN is not usable).
template <bool kDummy>
struct Usable {
  float dummy, ddummy;
  bool operator()(float v) const { return !kDummy || std::fabs(v - dummy) > ddummy; }
};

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
