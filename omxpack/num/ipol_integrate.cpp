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

// One axis of a rectangle: its limits in increasing order, its signed extent
// (the upper limit as given minus the lower one), its extent, whether the
// limits were exchanged, and the extent after widening.
struct Side {
  float lo, hi, sdf, df;
  bool flipped;
  float dfa;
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

using ipol_internal::keep;
using ipol_internal::nan2;
using ipol_internal::pick;
using ipol_internal::taken;

constexpr int kLanes = 64;

// The axis-2 part of prepare(), once for the row: ok when the array is
// given, both limits are taken and the axis covers part of the array.
struct RowAxis {
  Side s2;
  Axis a2;
  bool ok;
};

RowAxis row_axis(bool data, int Dim_2, float f1_2, float f3_2, bool aa) {
  using ipol_internal::coord_ok;
  RowAxis r{side(f1_2, f3_2, aa), {}, false};
  r.ok = data && coord_ok(f1_2) && coord_ok(f3_2) && make_axis(r.s2.lo, r.s2.hi, Dim_2, &r.a2);
  return r;
}

// A chunk of n consecutive rectangles of the row: rectangle j is [f1[j],
// f1[j + 1]] x [f1_2, f3_2]. Lane j takes part (live) when the rectangle
// passed prepare() and is not a unit square that Isum2ldw interpolates
// (unit). Its axis-1 term t (t < m) lies on pixel col + min(t, last), last =
// m - 2, and has the weight w1 for t = 0, w3 for t = m - 1 and 1 between. A
// lane that does not take part has m = 0 and col = last = 0; every lane
// reads pixel col + min(t, last) in every slot up to tmax - 1, and the slots
// from m on are padding, which takes no term.
struct Lanes {
  int n = 0, tmax = 0, maxcol = 0;
  bool any = false;  // some lane takes part
  float f1[kLanes + 1];
  int live[kLanes], unit[kLanes], col[kLanes], last[kLanes], m[kLanes];
  float w1[kLanes], w3[kLanes], scale[kLanes], vvar[kLanes], df12[kLanes];
};

// The axis-1 part of prepare() for every lane (and with kUnit the unit-square
// test of Isum2ldw), the same operations with selections for branches. The
// limits of a lane with refused coordinates become 0 before the integer
// conversions, which then always are in range.
template <bool kAA, bool kUnit>
VEXA_TARGET_CLONES void prepare_lanes(const RowAxis &r, int Dim_1, Lanes &l) {
  using ipol_internal::coord_ok;
  const Side &s2 = r.s2;
  const bool unit2 = kUnit && s2.sdf == 1.0f;
  int tmax = 0, maxcol = 0, any = 0;
  for (int j = 0; j < l.n; ++j) {
    const float a = l.f1[j], b = l.f1[j + 1];
    const bool coords = (static_cast<int>(coord_ok(a)) & static_cast<int>(coord_ok(b))) != 0;
    const float sdf = b - a;
    const bool flipped = sdf < 0.0f;
    float lo = pick(a, b, flipped), hi = pick(b, a, flipped);
    const float df = pick(sdf, -sdf, flipped);
    float dfa = df;
    if constexpr (kAA) {
      const bool widen = df <= 1.0f;
      const float c = (lo + hi) / 2.0f;
      lo = pick(lo, c - 0.5f, widen);
      hi = pick(hi, c + 0.5f, widen);
      dfa = pick(df, 1.0f, widen);
    }
    const float df12 = sdf * s2.sdf;
    const float vsign = pick(1.0f, -1.0f, flipped != s2.flipped);
    bool ok = coords & r.ok;
    float scale = vsign, vvar = 1.0f;
    if constexpr (kAA) {
      const float df12a = dfa * s2.dfa;
      ok &= df12a != 0.0f;
      vvar = std::fabs(df12) / df12a;
      scale = vsign * std::fabs(df12) / df12a;
    } else {
      ok &= (df != 0.0f) & (s2.df != 0.0f);
    }
    // make_axis()
    const float e1 = keep(lo, coords) + 0.5f, e3 = keep(hi, coords) + 0.5f;
    const int f = ipol_internal::ifloor(e1), c = ipol_internal::iceil(e3);
    const float w1 = pick(1.0f - (e1 - static_cast<float>(f)), 1.0f, f < 0);
    const float w3 = pick(e3 - static_cast<float>(c), 0.0f, c > Dim_1);
    const int i1 = f < 0 ? 0 : f, i3 = c > Dim_1 ? Dim_1 : c;
    ok &= i3 > i1;
    const bool unit = unit2 & (sdf == 1.0f);
    const bool live = ok & !unit;
    const int m = live ? (i3 > i1 + 1 ? i3 - i1 + 1 : 2) : 0;
    l.live[j] = live;
    l.unit[j] = unit;
    l.m[j] = m;
    l.last[j] = live ? m - 2 : 0;
    l.col[j] = live ? i1 : 0;
    l.w1[j] = w1;
    l.w3[j] = w3;
    l.scale[j] = scale;
    l.vvar[j] = vvar;
    l.df12[j] = df12;
    tmax = m > tmax ? m : tmax;
    maxcol = l.col[j] > maxcol ? l.col[j] : maxcol;
    any |= live;
  }
  l.tmax = tmax;
  l.maxcol = maxcol;
  l.any = any != 0;
}

// Visits the terms of every lane in the order of walk(): acc.add(k, ok, v, e,
// u) for lane k with the pixel's value v, whether the term is taken (the
// pixel is usable, and the slot no padding), the variance e (0 without
// variances) and the term weight u. A whole row has the axis-2 weight 1, so
// that u is the axis-1 weight itself, as walk() takes it. Every element is
// read unconditionally, so that the loops have no branch.
template <bool kDummy, bool kVar, class Acc>
__attribute__((always_inline)) inline void walk_lanes(const float *data, const float *var,
                                                      std::ptrdiff_t dim1, std::ptrdiff_t size,
                                                      const Axis &a2, const Lanes &l,
                                                      Usable<kDummy> usable, Acc &acc) {
  const int n = l.n;
  // A row whose lanes have at most kWin terms each and whose windows lie in
  // the array: each lane's kWin pixels from col on are copied into a window
  // first, so that the loop over the lanes reads them in order (vectors
  // built by permutes instead of element by element). Slot t takes pixel
  // col + t, and from t = m - 1 = last + 1 on the pixel before (col + last,
  // the correction term, then padding).
  constexpr int kWin = 4;
  const bool windows = l.tmax <= kWin;
  // Inlined, so that the loops are built for the caller's target.
  auto row = [&](std::ptrdiff_t j, float wb) __attribute__((always_inline)) {
    const float *p = data + j * dim1;
    const float *q = kVar ? var + j * dim1 : nullptr;
    if (windows && j * dim1 + l.maxcol + kWin <= size) {
      float wp[kWin * kLanes], wq[kVar ? kWin * kLanes : 1];
      for (int k = 0; k < n; ++k) {
        std::memcpy(wp + kWin * k, p + l.col[k], sizeof(float) * kWin);
        if constexpr (kVar) std::memcpy(wq + kWin * k, q + l.col[k], sizeof(float) * kWin);
      }
      for (int k = 0; k < n; ++k) {
        const int last = l.last[k], m = l.m[k];
        const float w3 = l.w3[k] * wb;
        const float *b = wp + kWin * k, *e = kVar ? wq + kWin * k : nullptr;
        acc.add(k, (m > 0) & usable(b[0]), b[0], kVar ? e[0] : 0.0f, l.w1[k] * wb);
        for (int t = 1; t < kWin; ++t) {
          const bool before = t > last;
          const float v = pick(b[t], b[t - 1], before);
          acc.add(k, (t < m) & usable(v), v, kVar ? pick(e[t], e[t - 1], before) : 0.0f,
                  pick(wb, w3, t == m - 1));
        }
      }
      return;
    }
    for (int k = 0; k < n; ++k) {
      const int i = l.col[k];
      const float v = p[i];
      acc.add(k, (l.m[k] > 0) & usable(v), v, kVar ? q[i] : 0.0f, l.w1[k] * wb);
    }
    for (int t = 1; t < l.tmax; ++t)
      for (int k = 0; k < n; ++k) {
        const int last = l.last[k], m = l.m[k];
        const float w3 = l.w3[k];
        const int i = l.col[k] + (t < last ? t : last);
        const float v = p[i];
        acc.add(k, (t < m) & usable(v), v, kVar ? q[i] : 0.0f, pick(wb, w3 * wb, t == m - 1));
      }
  };
  row(a2.i1, a2.w1);
  if (a2.i3 > a2.i1 + 1) {
    for (std::ptrdiff_t j = a2.i1 + 1; j < a2.i3; ++j) row(j, 1.0f);
    row(a2.i3 - 1, a2.w3);
  } else {
    row(a2.i1, a2.w3);
  }
}

// The outputs of a chunk's rectangles: element j belongs to lane j;
// varsum and varweight are NULL without variances. redo[j] is set for a
// lane that the per-call routine is to integrate after all.
struct RowOut {
  float *sum, *weight, *varsum, *varweight;
  int *cnt;
  int *redo;
};

// Stores the outputs of lane j with variances (those of a refused rectangle
// when it does not take part) from its finished sums s, w, vs and count c.
// Returns whether the per-call routine is to integrate it after all.
__attribute__((always_inline)) inline int store_variance(const RowOut &o, int j, bool live, float s,
                                                         float w, float vs, int c, float df12,
                                                         float minimum) {
  const float vw = std::fabs(w);
  o.sum[j] = keep(s, live);
  o.weight[j] = keep(w, live);
  o.varsum[j] = pick(static_cast<float>(VarDummy), vs, live);
  o.varweight[j] = keep(vw, live);
  o.cnt[j] = (live & taken(w, df12, minimum)) ? c : 0;
  o.redo[j] = live & (nan2(s, w) | nan2(vs, vw));
  return o.redo[j];
}

// The accumulators of the lanes, one sum per lane and kind, with the same
// operations as PlainAcc, EqualAcc and WeightedAcc, and finish() with those
// of isum_plain(), isum_equal() and isum_weighted() after the walk (decide()
// included); a lane that does not take part gets the outputs of
// a refused rectangle. A term that is not taken adds +0, which leaves a sum
// unchanged (it never is -0). The selections are bit masks, so that no
// operation is conditional and the loops run on vectors.
struct PlainLanes {
  float sum[kLanes] = {}, weight[kLanes] = {};
  int cnt[kLanes] = {};
  __attribute__((always_inline)) void add(int k, bool ok, float v, float, float u) {
    const float uu = keep(u, ok), vv = keep(v, ok);
    weight[k] += uu;
    sum[k] += uu * vv;
    cnt[k] += ok;
  }
  __attribute__((always_inline)) int finish(const Lanes &l, float minimum, const RowOut &o) const {
    int redo = 0;
    for (int j = 0, n = l.n; j < n; ++j) {
      const bool live = l.live[j] != 0;
      const float s = sum[j] * l.scale[j], w = weight[j] * l.scale[j];
      o.sum[j] = keep(s, live);
      o.weight[j] = keep(w, live);
      o.cnt[j] = (live & taken(w, l.df12[j], minimum)) ? cnt[j] : 0;
      o.redo[j] = l.unit[j] | (live & nan2(s, w));
      redo |= o.redo[j];
    }
    return redo;
  }
};

struct EqualLanes {
  float sum[kLanes] = {}, weight[kLanes] = {}, varsum[kLanes] = {};
  int cnt[kLanes] = {}, varcnt[kLanes] = {};
  __attribute__((always_inline)) void add(int k, bool ok, float v, float e, float u) {
    const float uu = keep(u, ok), vv = keep(v, ok);
    weight[k] += uu;
    sum[k] += uu * vv;
    cnt[k] += ok;
    const bool has = ok & (e >= 0.0f);
    varsum[k] += keep(u * e, has);
    varcnt[k] += has;
  }
  __attribute__((always_inline)) int finish(const Lanes &l, float minimum, const RowOut &o) const {
    const float none = static_cast<float>(VarDummy);
    int redo = 0;
    for (int j = 0, n = l.n; j < n; ++j) {
      const float s = sum[j] * l.scale[j], w = weight[j] * l.scale[j];
      const float vs = pick(none, varsum[j] * l.vvar[j], varcnt[j] == cnt[j]);
      redo |= store_variance(o, j, l.live[j] != 0, s, w, vs, cnt[j], l.df12[j], minimum);
    }
    return redo;
  }
};

struct WeightedLanes {
  int varflag[kLanes];
  float sum[kLanes] = {}, weight[kLanes] = {};
  int cnt[kLanes] = {};
  float sumv[kLanes] = {}, weightv[kLanes] = {}, varsumv[kLanes] = {};
  int nv[kLanes] = {};
  WeightedLanes() { std::fill(varflag, varflag + kLanes, 1); }
  // The flags are ints (0 or 1), so that the vectorizer sees no one-bit
  // arithmetic.
  __attribute__((always_inline)) void add(int k, bool ok, float v, float e, float u) {
    const int zero = static_cast<int>(ok) & static_cast<int>(e == 0.0f);
    const int take = static_cast<int>(ok) & varflag[k] & static_cast<int>(e > 0.0f);
    weight[k] += keep(u, zero);
    sum[k] += keep(u * v, zero);
    cnt[k] += zero;
    varflag[k] &= zero ^ 1;
    const float invvarval = 1.0f / e;
    const float wdvarval = u * invvarval;
    weightv[k] += keep(wdvarval, take);
    sumv[k] += keep(v * wdvarval, take);
    varsumv[k] += keep(u, take);
    nv[k] += take;
  }
  __attribute__((always_inline)) int finish(const Lanes &l, float minimum, const RowOut &o) const {
    int redo = 0;
    for (int j = 0, n = l.n; j < n; ++j) {
      // As isum_weighted(): the plain sums once a zero variance was seen,
      // else the weighted sums rescaled by the mean inverse variance.
      const bool plain = varflag[j] == 0, weighted = !plain & (nv[j] > 0);
      const float meaninvvar = weightv[j] / varsumv[j];
      const bool scaled = weighted & (meaninvvar > 0.0f) & std::isfinite(meaninvvar);
      const float s0 = pick(keep(sumv[j] / meaninvvar, scaled), sum[j], plain);
      const float w0 = pick(keep(weightv[j] / meaninvvar, scaled), weight[j], plain);
      const float vs0 = keep(varsumv[j] / meaninvvar, scaled);
      const int c = plain ? cnt[j] : weighted ? nv[j] : 0;
      const float s = s0 * l.scale[j], w = w0 * l.scale[j], vs = vs0 * l.vvar[j];
      redo |= store_variance(o, j, l.live[j] != 0, s, w, vs, c, l.df12[j], minimum);
    }
    return redo;
  }
};

// Integrates the lanes that take part and finishes every lane. Returns
// whether some lane is to be integrated by the per-call routine.
template <class Acc, bool kDummy, bool kVar>
VEXA_TARGET_CLONES int run_lanes(const float *data, const float *var, int dim1, int dim2,
                                 const Axis &a2, const Lanes &l, float dummy, float ddummy,
                                 float minimum, const RowOut &o) {
  Acc acc;
  if (l.any) {
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(dim1) * dim2;
    walk_lanes<kDummy, kVar>(data, var, dim1, size, a2, l, {dummy, ddummy}, acc);
  }
  // Finished into local arrays, which nothing else can reach, so that the
  // loop runs on vectors without tests for overlap; then copied out.
  float sum[kLanes], weight[kLanes], varsum[kLanes], varweight[kLanes];
  int cnt[kLanes], redo[kLanes];
  const int any = acc.finish(l, minimum, {sum, weight, varsum, varweight, cnt, redo});
  const int n = l.n;
  std::copy(sum, sum + n, o.sum);
  std::copy(weight, weight + n, o.weight);
  if constexpr (!std::is_same_v<Acc, PlainLanes>) {
    std::copy(varsum, varsum + n, o.varsum);
    std::copy(varweight, varweight + n, o.varweight);
  }
  std::copy(cnt, cnt + n, o.cnt);
  std::copy(redo, redo + n, o.redo);
  return any;
}

// Rectangle k of a row: [a_k, a_k + Df_1] x [f1_2, f3_2] with a_0 = f1_1 and
// a_(k+1) = a_k + Df_1 in single precision, as a caller stepping along the
// row computes them. For each chunk, chunk(l, k0) integrates lanes l, the
// rectangles from k0 on.
template <bool kUnit, class Chunk>
void for_row(int Dim_1, const RowAxis &r, float f1_1, float Df_1, int n, bool aa, Chunk chunk) {
  Lanes l;
  float a = f1_1;
  for (int k0 = 0; k0 < n; k0 += l.n) {  // k0 never passes n
    l.n = n - k0 < kLanes ? n - k0 : kLanes;
    l.f1[0] = a;
    for (int j = 0; j < l.n; ++j) l.f1[j + 1] = l.f1[j] + Df_1;
    a = l.f1[l.n];
    if (aa)
      prepare_lanes<true, kUnit>(r, Dim_1, l);
    else
      prepare_lanes<false, kUnit>(r, Dim_1, l);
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
  auto lanes = dummy ? (VarDat ? run_lanes<Acc, true, true> : run_lanes<Acc, true, false>)
                     : (VarDat ? run_lanes<Acc, false, true> : run_lanes<Acc, false, false>);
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
  auto lanes = dummy ? run_lanes<PlainLanes, true, false> : run_lanes<PlainLanes, false, false>;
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
