// The row kernels of the interpolation: the lanes of the row integrations
// (Isum2ldwRow, Isum2ldwERow in ipol_integrate.cpp) and the 2 x 2 bins of
// IpolRebin2 (ipol.cpp). Their bodies are plain loops, written so that the
// compiler runs them on vectors; they are built once for the baseline (in
// the plain files, *_plain) and once per wider unit (ipol_kernels_avx2.cpp,
// ipol_kernels_avx512.cpp), every version with the same single-precision
// operations on every element. The callers take the version of the widest
// unit there is, once per call (the *_for functions).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "cpu_features.h"
#include "ipol.h"
#include "ipol_internal.h"

namespace ipol_kernels {

using ipol_internal::keep;
using ipol_internal::nan2;
using ipol_internal::pick;
using ipol_internal::taken;
using ipol_internal::usable;

// One axis: terms (i1, w1); (k, 1) for i1 < k < i3; then (i3 - 1, w3) when
// i3 > i1 + 1, else (i1, w3).
struct Axis {
  int i1;
  float w1;
  int i3;
  float w3;
};

// One axis of a rectangle: its limits in increasing order, its signed extent
// (the upper limit as given minus the lower one), its extent, whether the
// limits were exchanged, and the extent after widening.
struct Side {
  float lo, hi, sdf, df;
  bool flipped;
  float dfa;
};

// The usable test of the dummy convention, decided per call: with no dummy
// defined every value is usable; otherwise abs(v - dummy) > ddummy in single
// precision (so NaN is not usable).
template <bool kDummy>
struct Usable {
  float dummy, ddummy;
  bool operator()(float v) const { return !kDummy || std::fabs(v - dummy) > ddummy; }
};

constexpr int kLanes = 64;

// The axis-2 part of prepare(), once for the row: ok when the array is
// given, both limits are taken and the axis covers part of the array.
struct RowAxis {
  Side s2;
  Axis a2;
  bool ok;
};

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
__attribute__((always_inline)) inline void prepare_lanes_body(const RowAxis &r, int Dim_1,
                                                              Lanes &l) {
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
__attribute__((always_inline)) inline int run_lanes_body(const float *data, const float *var,
                                                         int dim1, int dim2, const Axis &a2,
                                                         const Lanes &l, float dummy, float ddummy,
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

// The 2 x 2 bins: per output the same four terms in the same order as
// rebin_rows (0 + a + b of the first row, + c + d of the second), computed
// for a chunk of outputs into a local buffer, so that the loop has no
// aliasing to fear, then stored; stores trail the reads as in rebin_rows,
// so in place works too.
template <bool kDummy, bool kAverage>
__attribute__((always_inline)) inline void rebin_2x2_body(const float *in, std::ptrdiff_t dim1,
                                                          std::ptrdiff_t n1, std::ptrdiff_t n2,
                                                          float *out, float dummy, float ddummy) {
  constexpr std::ptrdiff_t kChunk = 256;
  float r[kChunk];
  for (std::ptrdiff_t o2 = 0; o2 < n2; ++o2) {
    const float *p0 = in + 2 * o2 * dim1;
    const float *p1 = p0 + dim1;
    for (std::ptrdiff_t o1s = 0; o1s < n1; o1s += kChunk) {
      const std::ptrdiff_t m = n1 - o1s < kChunk ? n1 - o1s : kChunk;
      const float *q0 = p0 + 2 * o1s, *q1 = p1 + 2 * o1s;
      for (std::ptrdiff_t o = 0; o < m; ++o) {
        const float a = q0[2 * o], b = q0[2 * o + 1], c = q1[2 * o], d = q1[2 * o + 1];
        const bool ua = usable<kDummy>(a, dummy, ddummy), ub = usable<kDummy>(b, dummy, ddummy);
        const bool uc = usable<kDummy>(c, dummy, ddummy), ud = usable<kDummy>(d, dummy, ddummy);
        float so = 0.0f;
        so += keep(a, ua);
        so += keep(b, ub);
        so += keep(c, uc);
        so += keep(d, ud);
        const int co = static_cast<int>(ua) + static_cast<int>(ub) + static_cast<int>(uc) +
                       static_cast<int>(ud);
        // The quotient is formed for every block (by 1 for an empty one) and
        // replaced by the dummy where the block is empty.
        const float v = kAverage ? so / static_cast<float>(co | (co == 0)) : so;
        r[o] = pick(v, dummy, co == 0);
      }
      std::copy(r, r + m, out + o2 * n1 + o1s);
    }
  }
}

// The versions of the kernels: the baseline's in the plain files, the wider
// units' in their own files.
template <bool kAA, bool kUnit>
void prepare_lanes_plain(const RowAxis &r, int Dim_1, Lanes &l);
template <class Acc, bool kDummy, bool kVar>
int run_lanes_plain(const float *data, const float *var, int dim1, int dim2, const Axis &a2,
                    const Lanes &l, float dummy, float ddummy, float minimum, const RowOut &o);
template <bool kDummy, bool kAverage>
void rebin_2x2_plain(const float *in, std::ptrdiff_t dim1, std::ptrdiff_t n1, std::ptrdiff_t n2,
                     float *out, float dummy, float ddummy);

#if defined(VEXA_X86_KERNELS)
template <bool kAA, bool kUnit>
VEXA_TARGET_AVX2 void prepare_lanes_avx2(const RowAxis &r, int Dim_1, Lanes &l);
template <class Acc, bool kDummy, bool kVar>
VEXA_TARGET_AVX2 int run_lanes_avx2(const float *data, const float *var, int dim1, int dim2,
                                    const Axis &a2, const Lanes &l, float dummy, float ddummy,
                                    float minimum, const RowOut &o);
template <bool kDummy, bool kAverage>
VEXA_TARGET_AVX2 void rebin_2x2_avx2(const float *in, std::ptrdiff_t dim1, std::ptrdiff_t n1,
                                     std::ptrdiff_t n2, float *out, float dummy, float ddummy);
template <bool kAA, bool kUnit>
VEXA_TARGET_X86_64_V4 void prepare_lanes_avx512(const RowAxis &r, int Dim_1, Lanes &l);
template <class Acc, bool kDummy, bool kVar>
VEXA_TARGET_X86_64_V4 int run_lanes_avx512(const float *data, const float *var, int dim1, int dim2,
                                           const Axis &a2, const Lanes &l, float dummy,
                                           float ddummy, float minimum, const RowOut &o);
template <bool kDummy, bool kAverage>
VEXA_TARGET_X86_64_V4 void rebin_2x2_avx512(const float *in, std::ptrdiff_t dim1, std::ptrdiff_t n1,
                                            std::ptrdiff_t n2, float *out, float dummy,
                                            float ddummy);
#endif

// The version for the vector unit `unit`.
template <bool kAA, bool kUnit>
auto prepare_lanes_for(int unit) {
#if defined(VEXA_X86_KERNELS)
  if (unit >= kVectorAvx512) return prepare_lanes_avx512<kAA, kUnit>;
  if (unit >= kVectorAvx2) return prepare_lanes_avx2<kAA, kUnit>;
#endif
  (void)unit;
  return prepare_lanes_plain<kAA, kUnit>;
}
template <class Acc, bool kDummy, bool kVar>
auto run_lanes_for(int unit) {
#if defined(VEXA_X86_KERNELS)
  if (unit >= kVectorAvx512) return run_lanes_avx512<Acc, kDummy, kVar>;
  if (unit >= kVectorAvx2) return run_lanes_avx2<Acc, kDummy, kVar>;
#endif
  (void)unit;
  return run_lanes_plain<Acc, kDummy, kVar>;
}
template <bool kDummy, bool kAverage>
auto rebin_2x2_for(int unit) {
#if defined(VEXA_X86_KERNELS)
  if (unit >= kVectorAvx512) return rebin_2x2_avx512<kDummy, kAverage>;
  if (unit >= kVectorAvx2) return rebin_2x2_avx2<kDummy, kAverage>;
#endif
  (void)unit;
  return rebin_2x2_plain<kDummy, kAverage>;
}

// The definitions of one version (in the file of its unit, with its target
// attribute ATTR): every instance the callers take.
#define IPOL_KERNELS(UNIT, ATTR)                                                                   \
  template <bool kAA, bool kUnit>                                                                  \
  ATTR void prepare_lanes_##UNIT(const RowAxis &r, int Dim_1, Lanes &l) {                          \
    prepare_lanes_body<kAA, kUnit>(r, Dim_1, l);                                                   \
  }                                                                                                \
  template <class Acc, bool kDummy, bool kVar>                                                     \
  ATTR int run_lanes_##UNIT(const float *data, const float *var, int dim1, int dim2,               \
                            const Axis &a2, const Lanes &l, float dummy, float ddummy,             \
                            float minimum, const RowOut &o) {                                      \
    return run_lanes_body<Acc, kDummy, kVar>(data, var, dim1, dim2, a2, l, dummy, ddummy, minimum, \
                                             o);                                                   \
  }                                                                                                \
  template <bool kDummy, bool kAverage>                                                            \
  ATTR void rebin_2x2_##UNIT(const float *in, std::ptrdiff_t dim1, std::ptrdiff_t n1,              \
                             std::ptrdiff_t n2, float *out, float dummy, float ddummy) {           \
    rebin_2x2_body<kDummy, kAverage>(in, dim1, n1, n2, out, dummy, ddummy);                        \
  }                                                                                                \
  template void prepare_lanes_##UNIT<false, false>(const RowAxis &, int, Lanes &);                 \
  template void prepare_lanes_##UNIT<false, true>(const RowAxis &, int, Lanes &);                  \
  template void prepare_lanes_##UNIT<true, false>(const RowAxis &, int, Lanes &);                  \
  template void prepare_lanes_##UNIT<true, true>(const RowAxis &, int, Lanes &);                   \
  IPOL_RUN_LANES(UNIT, PlainLanes, false, false)                                                   \
  IPOL_RUN_LANES(UNIT, PlainLanes, true, false)                                                    \
  IPOL_RUN_LANES(UNIT, EqualLanes, false, false)                                                   \
  IPOL_RUN_LANES(UNIT, EqualLanes, false, true)                                                    \
  IPOL_RUN_LANES(UNIT, EqualLanes, true, false)                                                    \
  IPOL_RUN_LANES(UNIT, EqualLanes, true, true)                                                     \
  IPOL_RUN_LANES(UNIT, WeightedLanes, false, false)                                                \
  IPOL_RUN_LANES(UNIT, WeightedLanes, false, true)                                                 \
  IPOL_RUN_LANES(UNIT, WeightedLanes, true, false)                                                 \
  IPOL_RUN_LANES(UNIT, WeightedLanes, true, true)                                                  \
  template void rebin_2x2_##UNIT<false, false>(const float *, std::ptrdiff_t, std::ptrdiff_t,      \
                                               std::ptrdiff_t, float *, float, float);             \
  template void rebin_2x2_##UNIT<false, true>(const float *, std::ptrdiff_t, std::ptrdiff_t,       \
                                              std::ptrdiff_t, float *, float, float);              \
  template void rebin_2x2_##UNIT<true, false>(const float *, std::ptrdiff_t, std::ptrdiff_t,       \
                                              std::ptrdiff_t, float *, float, float);              \
  template void rebin_2x2_##UNIT<true, true>(const float *, std::ptrdiff_t, std::ptrdiff_t,        \
                                             std::ptrdiff_t, float *, float, float);
#define IPOL_RUN_LANES(UNIT, ACC, DUMMY, VAR)                                                      \
  template int run_lanes_##UNIT<ACC, DUMMY, VAR>(const float *, const float *, int, int,           \
                                                 const Axis &, const Lanes &, float, float, float, \
                                                 const RowOut &);

}  // namespace ipol_kernels
