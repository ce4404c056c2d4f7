// Area integration with variances of many unit squares at arbitrary centres,
// the squares that the integrating mode of an affine resampling takes, one
// per output pixel.
//
// A unit square covers at most 2 x 2 pixels, so that each axis of it has the
// terms (i1, w1), (i1, w3) when it lies in one pixel column (or row), or
// (i1, w1), (i1 + 1, 1), (i1 + 1, w3) when it reaches into the next (the last
// a negative correction, as the general integration makes them). The squares
// are integrated in chunks, square j of a chunk in lane j: each lane takes
// its up to 3 x 3 terms in exactly the order and arithmetic of Isum2ldwE
// (the same products, single-precision sums in the same order, the same
// decisions), a missing third term adding +0, which leaves a sum unchanged
// (it never is -0); the lanes are independent, so that the loops over them
// run on vectors. A square with a NaN output goes through Isum2ldwE itself,
// so that even its NaN is that routine's. Beyond 2^23 the limits round to
// whole numbers up to 2 apart, which still covers two pixels; of all floats
// only u = -2^23 - 1 gives a square over three pixels, wholly outside every
// array, and a square that covers more goes through Isum2ldwE too.
#include <climits>
#include <cmath>
#include <cstddef>

#include "ipol.h"
#include "ipol_internal.h"

namespace {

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
inline LaneAxis lane_axis(float a, float b, bool coords, int dim) {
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
VEXA_TARGET_CLONES void prepare_squares(const float *u_1, const float *u_2, bool data, int dim1,
                                        int dim2, Squares &q) {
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
inline void store(const Squares &q, int j, float s, float w, float vs, int c, float minimum,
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
inline void gather(const float *data, const float *var, int dim1, const Squares &q,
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
VEXA_TARGET_CLONES int run_squares(const float *data, const float *var, int dim1, bool narrow,
                                   const Squares &q, float dummy, float ddummy, float minimum,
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

template <int kWeighting>
int squares(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
            const float *u_1, const float *u_2, int n, float *sum, float *weight, float *varsum,
            float *varweight, int *cnt) {
  const bool aa = ipol_internal::mode() == IPOL_ANTIALIASED;
  const float minimum = ipol_internal::minimum();
  const bool dummy = ipol_dummydefined(Dummy, DDummy);
  const bool narrow = static_cast<long long>(Dim_1) * Dim_2 <= INT_MAX;
  auto run = dummy ? (VarDat ? run_squares<kWeighting, true, true>
                             : run_squares<kWeighting, true, false>)
                   : (VarDat ? run_squares<kWeighting, false, true>
                             : run_squares<kWeighting, false, false>);
  Squares q;
  int redo[kLanes];
  int values = 0;
  for (int k0 = 0; k0 < n; k0 += q.n) {
    q.n = n - k0 < kLanes ? n - k0 : kLanes;
    if (aa)
      prepare_squares<true>(u_1 + k0, u_2 + k0, Data != nullptr, Dim_1, Dim_2, q);
    else
      prepare_squares<false>(u_1 + k0, u_2 + k0, Data != nullptr, Dim_1, Dim_2, q);
    const Out o{sum + k0, weight + k0, varsum + k0, varweight + k0, cnt + k0};
    if (run(Data, VarDat, Dim_1, narrow, q, Dummy, DDummy, minimum, o, redo))
      for (int j = 0; j < q.n; ++j)
        if (redo[j])
          o.cnt[j] = Isum2ldwE(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, q.f1_1[j], q.f1_2[j],
                               q.f3_1[j], q.f3_2[j], &o.sum[j], &o.weight[j], &o.varsum[j],
                               &o.varweight[j]);
    for (int j = 0; j < q.n; ++j) values += o.cnt[j] != 0;
  }
  return values;
}

}  // namespace

int Isum2ldwESquares(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
                     const float *u_1, const float *u_2, int n, float *sum, float *weight,
                     float *varsum, float *varweight, int *cnt) {
  switch (ipol_internal::weighting()) {
    case IPOL_EQUAL:
      return squares<IPOL_EQUAL>(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, u_1, u_2, n, sum,
                                 weight, varsum, varweight, cnt);
    case IPOL_WEIGHTED:
      return squares<IPOL_WEIGHTED>(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, u_1, u_2, n, sum,
                                    weight, varsum, varweight, cnt);
    default:
      for (int k = 0; k < n; ++k) cnt[k] = 0;
      return 0;
  }
}
