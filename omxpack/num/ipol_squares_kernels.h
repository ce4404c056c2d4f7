// The kernels of Isum2ldwESquares (ipol_squares.cpp): the preparation of a
// chunk of unit squares and their integration with variances, side by side
// in lanes. Their bodies are plain loops, written so that the compiler runs
// them on vectors; they are built once for the baseline (in ipol_squares.cpp,
// *_plain) and once per wider unit (ipol_kernels_avx2.cpp,
// ipol_kernels_avx512.cpp), every version with the same single-precision
// operations on every element. The caller takes the version of the widest
// unit there is, once per call (the *_for functions).
#pragma once

#include <cmath>
#include <cstddef>

#include "cpu_features.h"
#include "ipol.h"
#include "ipol_internal.h"

namespace ipol_squares_kernels {

using ipol_internal::keep;
using ipol_internal::nan2;
using ipol_internal::pick;
using ipol_internal::taken;

constexpr int kLanes = 64;

// A chunk of n squares. Square j has the limits f1_k[j] to f3_k[j] along
// axis k. A lane is live when the square passed the preparation and covers
// at most 2 x 2 pixels, and redo when it passed and covers more. A live
// lane's first pixel is (col, row), the others are full1 further along axis
// 1 and full2 along axis 2; full_k is 1 when its axis has three terms. Every
// other lane has col, row and full 0.
struct Squares {
  int n = 0;
  bool any = false;  // some lane is live
  float f1_1[kLanes], f1_2[kLanes], f3_1[kLanes], f3_2[kLanes];
  int live[kLanes], redo[kLanes], full1[kLanes], full2[kLanes];
  int col[kLanes], row[kLanes];
  float w1a[kLanes], w3a[kLanes], w1b[kLanes], w3b[kLanes];
  float scale[kLanes], vvar[kLanes], df12[kLanes];
};

// One axis of a square with the limits a <= b (the limits of a unit square
// are ordered, rounding being monotonic, so that no axis is flipped): the
// operations of side() and make_axis() of the general integration, with
// selections in place of branches. coords is false when a limit is refused;
// the limits then become 0 before the integer conversions, which always are
// in range.
struct LaneAxis {
  float sdf, dfa, w1, w3;
  int i1, i3;
};

template <bool kAA>
__attribute__((always_inline)) inline LaneAxis lane_axis(float a, float b, bool coords, int dim) {
  LaneAxis x;
  x.sdf = b - a;
  float lo = a, hi = b;
  x.dfa = x.sdf;
  if constexpr (kAA) {  // an axis not longer than one pixel is widened to one
    const bool widen = x.sdf <= 1.0f;
    const float c = (lo + hi) / 2.0f;
    lo = pick(lo, c - 0.5f, widen);
    hi = pick(hi, c + 0.5f, widen);
    x.dfa = pick(x.sdf, 1.0f, widen);
  }
  const float e1 = keep(lo, coords) + 0.5f, e3 = keep(hi, coords) + 0.5f;  // array coordinates
  const int f = ipol_internal::ifloor(e1), c = ipol_internal::iceil(e3);
  x.w1 = pick(1.0f - (e1 - static_cast<float>(f)), 1.0f, f < 0);
  x.w3 = pick(e3 - static_cast<float>(c), 0.0f, c > dim);
  x.i1 = f < 0 ? 0 : f;
  x.i3 = c > dim ? dim : c;
  return x;
}

// The preparation of every lane from the squares' centres: the limits
// u - 0.5 and u + 0.5 in double precision rounded to float, as the caller of
// Isum2ldwE forms them; the coordinate check, the scales (the orientation
// sign is always +1) and both axes as prepare() of the general integration.
template <bool kAA>
__attribute__((always_inline)) inline void prepare_squares_body(const float *u_1,
                                                                const float *u_2, bool data,
                                                                int dim1, int dim2, Squares &q) {
  using ipol_internal::coord_ok;
  int any = 0;
  for (int j = 0; j < q.n; ++j) {
    const float a1 = static_cast<float>(u_1[j] - 0.5), b1 = static_cast<float>(u_1[j] + 0.5);
    const float a2 = static_cast<float>(u_2[j] - 0.5), b2 = static_cast<float>(u_2[j] + 0.5);
    q.f1_1[j] = a1;
    q.f3_1[j] = b1;
    q.f1_2[j] = a2;
    q.f3_2[j] = b2;
    const bool coords = (static_cast<int>(coord_ok(a1)) & static_cast<int>(coord_ok(b1)) &
                         static_cast<int>(coord_ok(a2)) & static_cast<int>(coord_ok(b2))) != 0;
    const LaneAxis x = lane_axis<kAA>(a1, b1, coords, dim1);
    const LaneAxis y = lane_axis<kAA>(a2, b2, coords, dim2);
    const float df12 = x.sdf * y.sdf;
    bool ok = coords & data;
    float scale = 1.0f, vvar = 1.0f;
    if constexpr (kAA) {
      const float df12a = x.dfa * y.dfa;
      ok &= df12a != 0.0f;
      vvar = std::fabs(df12) / df12a;
      scale = vvar;  // the sign +1 times the same quotient
    } else {
      ok &= (x.sdf != 0.0f) & (y.sdf != 0.0f);
    }
    ok &= (x.i3 > x.i1) & (y.i3 > y.i1);
    const bool small = (x.i3 - x.i1 <= 2) & (y.i3 - y.i1 <= 2);
    const bool live = ok & small;
    q.live[j] = live;
    q.redo[j] = ok & !small;
    q.full1[j] = live & (x.i3 - x.i1 == 2);
    q.full2[j] = live & (y.i3 - y.i1 == 2);
    q.col[j] = live ? x.i1 : 0;
    q.row[j] = live ? y.i1 : 0;
    q.w1a[j] = x.w1;
    q.w3a[j] = x.w3;
    q.w1b[j] = y.w1;
    q.w3b[j] = y.w3;
    q.scale[j] = scale;
    q.vvar[j] = vvar;
    q.df12[j] = df12;
    any |= live;
  }
  q.any = any != 0;
}

// The outputs of a chunk, element j for lane j.
struct Out {
  float *sum, *weight, *varsum, *varweight;
  int *cnt;
};

// Stores the outputs of lane j (those of a refused square when it is not
// live) and marks a live lane with a NaN output for the per-call routine.
__attribute__((always_inline)) inline void store(const Squares &q, int j, float s, float w, float vs, int c, float minimum,
                  const Out &o, int *redo) {
  const bool live = q.live[j] != 0;
  const float vw = std::fabs(w);
  o.sum[j] = keep(s, live);
  o.weight[j] = keep(w, live);
  o.varsum[j] = pick(static_cast<float>(VarDummy), vs, live);
  o.varweight[j] = keep(vw, live);
  o.cnt[j] = (live & taken(w, q.df12[j], minimum)) ? c : 0;
  redo[j] = q.redo[j] | (live & (nan2(s, w) | nan2(vs, vw)));
}

// The terms of lane j in the order of walk(): for each axis-2 term (row
// weight wb) the axis-1 terms (weights wa) with u = wa*wb; a whole row has
// wb = 1 and a whole pixel wa = 1, whose products are the factors
// themselves, as walk() takes them. term(v, e, u, ok) gets the pixel's
// value, its variance, the weight and whether the term is taken.
template <class Term>
__attribute__((always_inline)) inline void lane_terms(const Squares &q, int j, const float v[4],
                                                      const float e[4], const bool ok[4],
                                                      Term term) {
  const bool f1 = q.full1[j] != 0, f2 = q.full2[j] != 0;
  const float wa[3] = {q.w1a[j], pick(q.w3a[j], 1.0f, f1), q.w3a[j]};
  const float wb[3] = {q.w1b[j], pick(q.w3b[j], 1.0f, f2), q.w3b[j]};
  const bool row_ok[3] = {true, true, f2}, col_ok[3] = {true, true, f1};
  // Unrolled, so that the loop over the lanes has no inner loop left.
#pragma GCC unroll 3
  for (int b = 0; b < 3; ++b) {
    const int r = b == 0 ? 0 : 2;  // pixels 0, 1 in the first row, 2, 3 in the second
#pragma GCC unroll 3
    for (int a = 0; a < 3; ++a) {
      const int p = r + (a == 0 ? 0 : 1);
      term(v[p], e[p], wa[a] * wb[b], ok[p] & row_ok[b] & col_ok[a]);
    }
  }
}

// The pixels of the live lanes (values, and variances or 0), read in a loop
// of their own; the lanes that are not live read element 0. Index is int
// when every element index of the array fits (the loop then reads with
// vector gathers), else std::ptrdiff_t.
template <class Index, bool kVar>
__attribute__((always_inline)) inline void gather(const float *data, const float *var, int dim1, const Squares &q,
                   float (*v)[kLanes], float (*e)[kLanes]) {
  const Index d = dim1;
  for (int j = 0, n = q.n; j < n; ++j) {
    const Index c = q.full1[j], r = q.full2[j] * d, p = q.col[j] + q.row[j] * d;
    const Index at[4] = {p, p + c, p + r, p + r + c};
    for (int k = 0; k < 4; ++k) {
      v[k][j] = data[at[k]];
      e[k][j] = kVar ? var[at[k]] : 0.0f;
    }
  }
}

// The pixels of lane j, their variances and whether they are usable (the
// dummy test of the general integration).
template <bool kDummy>
__attribute__((always_inline)) inline void lane_pixels(float (*v)[kLanes], float (*e)[kLanes],
                                                       int j, float dummy, float ddummy,
                                                       float pv[4], float pe[4], bool ok[4]) {
  for (int k = 0; k < 4; ++k) {
    pv[k] = v[k][j];
    pe[k] = e[k][j];
    ok[k] = !kDummy || std::fabs(pv[k] - dummy) > ddummy;
  }
}

// Equal weighting, as EqualAcc and isum_equal() of the general integration.
template <bool kDummy>
__attribute__((always_inline)) inline void equal_lanes(const Squares &q, float (*v)[kLanes],
                                                       float (*e)[kLanes], float dummy,
                                                       float ddummy, float minimum, const Out &o,
                                                       int *redo) {
  const float none = static_cast<float>(VarDummy);
  for (int j = 0, n = q.n; j < n; ++j) {
    float pv[4], pe[4];
    bool ok[4];
    lane_pixels<kDummy>(v, e, j, dummy, ddummy, pv, pe, ok);
    float sum = 0.0f, weight = 0.0f, varsum = 0.0f;
    int cnt = 0, varcnt = 0;
    lane_terms(q, j, pv, pe, ok, [&](float val, float var, float u, bool take) {
      weight += keep(u, take);
      sum += keep(u * val, take);
      cnt += take;
      const bool has = take & (var >= 0.0f);
      varsum += keep(u * var, has);
      varcnt += has;
    });
    const float s = sum * q.scale[j], w = weight * q.scale[j];
    const float vs = pick(none, varsum * q.vvar[j], varcnt == cnt);
    store(q, j, s, w, vs, cnt, minimum, o, redo);
  }
}

// Inverse-variance weighting, as WeightedAcc and isum_weighted(): a zero
// variance switches the lane for good to plain sums of the zero-variance
// terms. The flags are ints, so that the vectorizer sees no one-bit
// arithmetic.
template <bool kDummy>
__attribute__((always_inline)) inline void weighted_lanes(const Squares &q, float (*v)[kLanes],
                                                          float (*e)[kLanes], float dummy,
                                                          float ddummy, float minimum,
                                                          const Out &o, int *redo) {
  for (int j = 0, n = q.n; j < n; ++j) {
    float pv[4], pe[4];
    bool ok[4];
    lane_pixels<kDummy>(v, e, j, dummy, ddummy, pv, pe, ok);
    int varflag = 1, cnt = 0, nv = 0;
    float sum = 0.0f, weight = 0.0f, sumv = 0.0f, weightv = 0.0f, varsumv = 0.0f;
    lane_terms(q, j, pv, pe, ok, [&](float val, float var, float u, bool take) {
      const int zero = static_cast<int>(take) & static_cast<int>(var == 0.0f);
      const int pos = static_cast<int>(take) & varflag & static_cast<int>(var > 0.0f);
      weight += keep(u, zero);
      sum += keep(u * val, zero);
      cnt += zero;
      varflag &= zero ^ 1;
      const float wdvarval = u * (1.0f / var);
      weightv += keep(wdvarval, pos);
      sumv += keep(val * wdvarval, pos);
      varsumv += keep(u, pos);
      nv += pos;
    });
    const bool plain = varflag == 0, weighted = !plain & (nv > 0);
    const float meaninvvar = weightv / varsumv;
    const bool scaled = weighted & (meaninvvar > 0.0f) & std::isfinite(meaninvvar);
    const float s0 = pick(keep(sumv / meaninvvar, scaled), sum, plain);
    const float w0 = pick(keep(weightv / meaninvvar, scaled), weight, plain);
    const float vs0 = keep(varsumv / meaninvvar, scaled);
    const int c = plain ? cnt : weighted ? nv : 0;
    store(q, j, s0 * q.scale[j], w0 * q.scale[j], vs0 * q.vvar[j], c, minimum, o, redo);
  }
}

// Integrates and finishes every lane of a chunk into o; redo[j] is set for
// a lane that the per-call routine is to integrate. Returns whether there is
// one.
template <int kWeighting, bool kDummy, bool kVar>
__attribute__((always_inline)) inline int run_squares_body(const float *data, const float *var,
                                                           int dim1, bool narrow,
                                                           const Squares &q, float dummy,
                                                           float ddummy, float minimum,
                                                           const Out &o, int *redo) {
  float v[4][kLanes], e[4][kLanes];
  if (q.any && narrow) {
    gather<int, kVar>(data, var, dim1, q, v, e);
  } else if (q.any) {
    gather<std::ptrdiff_t, kVar>(data, var, dim1, q, v, e);
  } else {  // no pixel to read (the array may be empty): every lane is refused
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < kLanes; ++j) v[k][j] = e[k][j] = 0.0f;
  }
  // Finished into local arrays, which nothing else can reach, so that the
  // loops run on vectors without tests for overlap; then copied out.
  float sum[kLanes], weight[kLanes], varsum[kLanes], varweight[kLanes];
  int cnt[kLanes], again[kLanes];
  const Out l{sum, weight, varsum, varweight, cnt};
  if constexpr (kWeighting == IPOL_EQUAL)
    equal_lanes<kDummy>(q, v, e, dummy, ddummy, minimum, l, again);
  else
    weighted_lanes<kDummy>(q, v, e, dummy, ddummy, minimum, l, again);
  int any = 0;
  for (int j = 0, n = q.n; j < n; ++j) {
    o.sum[j] = sum[j];
    o.weight[j] = weight[j];
    o.varsum[j] = varsum[j];
    o.varweight[j] = varweight[j];
    o.cnt[j] = cnt[j];
    redo[j] = again[j];
    any |= again[j];
  }
  return any;
}

// The versions of the kernels: the baseline's in ipol_squares.cpp, the
// wider units' in their own files.
template <bool kAA>
void prepare_squares_plain(const float *u_1, const float *u_2, bool data, int dim1, int dim2,
                           Squares &q);
template <int kWeighting, bool kDummy, bool kVar>
int run_squares_plain(const float *data, const float *var, int dim1, bool narrow,
                      const Squares &q, float dummy, float ddummy, float minimum, const Out &o,
                      int *redo);

#if defined(VEXA_X86_KERNELS)
template <bool kAA>
VEXA_TARGET_AVX2 void prepare_squares_avx2(const float *u_1, const float *u_2, bool data,
                                           int dim1, int dim2, Squares &q);
template <int kWeighting, bool kDummy, bool kVar>
VEXA_TARGET_AVX2 int run_squares_avx2(const float *data, const float *var, int dim1, bool narrow,
                                      const Squares &q, float dummy, float ddummy, float minimum,
                                      const Out &o, int *redo);
template <bool kAA>
VEXA_TARGET_X86_64_V4 void prepare_squares_avx512(const float *u_1, const float *u_2, bool data,
                                                  int dim1, int dim2, Squares &q);
template <int kWeighting, bool kDummy, bool kVar>
VEXA_TARGET_X86_64_V4 int run_squares_avx512(const float *data, const float *var, int dim1,
                                             bool narrow, const Squares &q, float dummy,
                                             float ddummy, float minimum, const Out &o,
                                             int *redo);
#endif

// The version for the vector unit `unit`.
template <bool kAA>
auto prepare_squares_for(int unit) {
#if defined(VEXA_X86_KERNELS)
  if (unit >= kVectorAvx512) return prepare_squares_avx512<kAA>;
  if (unit >= kVectorAvx2) return prepare_squares_avx2<kAA>;
#endif
  (void)unit;
  return prepare_squares_plain<kAA>;
}
template <int kWeighting, bool kDummy, bool kVar>
auto run_squares_for(int unit) {
#if defined(VEXA_X86_KERNELS)
  if (unit >= kVectorAvx512) return run_squares_avx512<kWeighting, kDummy, kVar>;
  if (unit >= kVectorAvx2) return run_squares_avx2<kWeighting, kDummy, kVar>;
#endif
  (void)unit;
  return run_squares_plain<kWeighting, kDummy, kVar>;
}

// The definitions of one version (in the file of its unit, with its target
// attribute ATTR): every instance the caller takes.
#define IPOL_SQUARES_KERNELS(UNIT, ATTR)                                                           \
  template <bool kAA>                                                                              \
  ATTR void prepare_squares_##UNIT(const float *u_1, const float *u_2, bool data, int dim1,        \
                                   int dim2, Squares &q) {                                         \
    prepare_squares_body<kAA>(u_1, u_2, data, dim1, dim2, q);                                      \
  }                                                                                                \
  template <int kWeighting, bool kDummy, bool kVar>                                                \
  ATTR int run_squares_##UNIT(const float *data, const float *var, int dim1, bool narrow,          \
                              const Squares &q, float dummy, float ddummy, float minimum,          \
                              const Out &o, int *redo) {                                           \
    return run_squares_body<kWeighting, kDummy, kVar>(data, var, dim1, narrow, q, dummy, ddummy,   \
                                                      minimum, o, redo);                           \
  }                                                                                                \
  template void prepare_squares_##UNIT<false>(const float *, const float *, bool, int, int,        \
                                              Squares &);                                          \
  template void prepare_squares_##UNIT<true>(const float *, const float *, bool, int, int,         \
                                             Squares &);                                           \
  IPOL_RUN_SQUARES(UNIT, IPOL_EQUAL, false, false)                                                 \
  IPOL_RUN_SQUARES(UNIT, IPOL_EQUAL, false, true)                                                  \
  IPOL_RUN_SQUARES(UNIT, IPOL_EQUAL, true, false)                                                  \
  IPOL_RUN_SQUARES(UNIT, IPOL_EQUAL, true, true)                                                   \
  IPOL_RUN_SQUARES(UNIT, IPOL_WEIGHTED, false, false)                                              \
  IPOL_RUN_SQUARES(UNIT, IPOL_WEIGHTED, false, true)                                               \
  IPOL_RUN_SQUARES(UNIT, IPOL_WEIGHTED, true, false)                                               \
  IPOL_RUN_SQUARES(UNIT, IPOL_WEIGHTED, true, true)
#define IPOL_RUN_SQUARES(UNIT, WEIGHTING, DUMMY, VAR)                                              \
  template int run_squares_##UNIT<WEIGHTING, DUMMY, VAR>(const float *, const float *, int, bool,  \
                                                         const Squares &, float, float, float,     \
                                                         const Out &, int *);

}  // namespace ipol_squares_kernels
