// The AVX2 row kernel of the interpolating affine resampling.
#include <cmath>
#include <cstddef>

#include "VexaRoutineAffine_internal.h"
#include "omxpack/num/cpu_features.h"

#if defined(VEXA_X86_KERNELS)

namespace vexa_affine {

namespace {

VEXA_TARGET_AVX2 inline __m256 join(__m128 lo, __m128 hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// a*i + b + c in double for the eight columns i of lo (i..i+3) and hi
// (i+4..i+7), rounded to float.
VEXA_TARGET_AVX2 inline __m256 coordinates(__m256d a, __m256d b, __m256d c, __m256d lo, __m256d hi) {
  return join(_mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, lo), b), c)),
              _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, hi), b), c)));
}

// x*y in double for the eight floats of each, rounded to float.
VEXA_TARGET_AVX2 inline __m256 product(__m256d xlo, __m256d xhi, __m256d ylo, __m256d yhi) {
  return join(_mm256_cvtpd_ps(_mm256_mul_pd(xlo, ylo)), _mm256_cvtpd_ps(_mm256_mul_pd(xhi, yhi)));
}

VEXA_TARGET_AVX2 inline __m256d low_pd(__m256 x) { return _mm256_cvtps_pd(_mm256_castps256_ps128(x)); }
VEXA_TARGET_AVX2 inline __m256d high_pd(__m256 x) { return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)); }

}  // namespace

// The same rules eight output pixels at a time with AVX2: the coordinates in
// double (a*i1 + b*i2 + c, rounded to float), the weights and sums as in
// interpolate_pixel, lane by lane in the same order. The on-pixel cases
// (r < IPOLEPS along an axis) take the one-axis weights of Ipol2ldw in single
// precision, and the neighbours they do not use count as absent (+0 to the
// sums, as skipping them). A group of eight in which some point lies on or
// beyond the last pixel centre goes through interpolate_pixel, except the
// points that Ipol2ld refuses (more than one pixel outside, or not finite),
// which give no value.
//
// The four neighbours of a group come from eight-float loads of two input
// rows, permuted into the lanes, when the group reads one pair of rows and
// its columns lie within eight of each other (a map whose rows run nearly
// along the input rows: a small rotation, a scale of at most one); otherwise
// from gathers. Needs an array small enough for 32-bit element indices and
// exact float bounds (see avx2_usable).
template <bool kDummy, bool kODummy>
VEXA_TARGET_AVX2 void interpolate_row_avx2(const Interpolation &c, const double t[3][2], int i2,
                                           float *orow, int o1) {
  const double b1 = t[1][0] * i2, b2 = t[1][1] * i2;
  const __m256d a1 = _mm256_set1_pd(t[0][0]), a2 = _mm256_set1_pd(t[0][1]);
  const __m256d bb1 = _mm256_set1_pd(b1), bb2 = _mm256_set1_pd(b2);
  const __m256d c1 = _mm256_set1_pd(t[2][0]), c2 = _mm256_set1_pd(t[2][1]);
  const __m256 zero = _mm256_setzero_ps(), onef = _mm256_set1_ps(1.0f), minus1 = _mm256_set1_ps(-1.0f);
  const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  const __m256 lim1 = _mm256_set1_ps(static_cast<float>(c.lim1)),
               lim2 = _mm256_set1_ps(static_cast<float>(c.lim2));
  const __m256 end1 = _mm256_set1_ps(static_cast<float>(c.dim_1)),
               end2 = _mm256_set1_ps(static_cast<float>(c.dim_2));
  // The smallest float r with r >= IPOLEPS in double precision.
  float eps = static_cast<float>(IPOLEPS);
  if (static_cast<double>(eps) < IPOLEPS) eps = std::nextafter(eps, 1.0f);
  const __m256 epsv = _mm256_set1_ps(eps);
  const __m256d one = _mm256_set1_pd(1.0), eight = _mm256_set1_pd(8.0);
  const __m256 absmask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 dummy = _mm256_set1_ps(c.dummy), ddummy = _mm256_set1_ps(c.ddummy);
  const __m256 odummy = _mm256_set1_ps(c.odummy), oddummy = _mm256_set1_ps(c.oddummy);
  const __m256 minimum = _mm256_set1_ps(c.minimum);
  const __m256i d1 = _mm256_set1_epi32(c.dim_1), d1p = _mm256_set1_epi32(c.dim_1 + 1),
                onei = _mm256_set1_epi32(1), outside8 = _mm256_set1_epi32(~7);
  const __m256i zeroi = _mm256_setzero_si256();
  // The lane with the smallest column when the columns grow or shrink along
  // the row; a band load starts there.
  const __m256i base_lane = _mm256_set1_epi32(t[0][0] < 0.0 ? 7 : 0);
  const std::ptrdiff_t s1 = c.dim_1;
  // A band load at element e reads up to e + dim_1 + 8.
  const std::ptrdiff_t last_band = s1 * c.dim_2 - 9 - s1;
  const float *data = c.data;
  __m256d ilo = _mm256_set_pd(3, 2, 1, 0), ihi = _mm256_set_pd(7, 6, 5, 4);
  int i1 = 0;
  for (; i1 + 8 <= o1; i1 += 8, ilo = _mm256_add_pd(ilo, eight), ihi = _mm256_add_pd(ihi, eight)) {
    const __m256 u1 = coordinates(a1, bb1, c1, ilo, ihi);
    const __m256 u2 = coordinates(a2, bb2, c2, ilo, ihi);
    const __m256 inside =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(u1, zero, _CMP_GE_OQ), _mm256_cmp_ps(u2, zero, _CMP_GE_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(u1, lim1, _CMP_LT_OQ), _mm256_cmp_ps(u2, lim2, _CMP_LT_OQ)));
    if (_mm256_movemask_ps(inside) != 0xff) {
      const __m256 near = _mm256_and_ps(
          _mm256_and_ps(_mm256_cmp_ps(u1, minus1, _CMP_GE_OQ), _mm256_cmp_ps(u2, minus1, _CMP_GE_OQ)),
          _mm256_and_ps(_mm256_cmp_ps(u1, end1, _CMP_LT_OQ), _mm256_cmp_ps(u2, end2, _CMP_LT_OQ)));
      const int m = _mm256_movemask_ps(near);
      if (m) {
        float x1[8], x2[8];
        _mm256_storeu_ps(x1, u1);
        _mm256_storeu_ps(x2, u2);
        for (int k = 0; k < 8; ++k)
          if (m >> k & 1) interpolate_pixel<kDummy, kODummy>(c, x1[k], x2[k], orow + i1 + k);
      }
      continue;
    }
    const __m256i j1 = _mm256_cvttps_epi32(u1), j2 = _mm256_cvttps_epi32(u2);
    const __m256 r1 = _mm256_sub_ps(u1, _mm256_cvtepi32_ps(j1)),
                 r2 = _mm256_sub_ps(u2, _mm256_cvtepi32_ps(j2));
    __m256 w0, w1, w2, w3 = _mm256_mul_ps(r1, r2);
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_min_ps(u1, u2), onef, _CMP_GE_OQ)) == 0xff) {
      // At coordinates >= 1 the fractions r and 1 - r are whole multiples
      // of 2^-23 below 2^23 of them: 1 - r is exact in float and the
      // product of two such numbers exact in double, so that rounding the
      // double product to float is the float product.
      const __m256 q1 = _mm256_sub_ps(onef, r1), q2 = _mm256_sub_ps(onef, r2);
      w0 = _mm256_mul_ps(q1, q2);
      w1 = _mm256_mul_ps(r1, q2);
      w2 = _mm256_mul_ps(q1, r2);
    } else {
      const __m256d r1lo = low_pd(r1), r1hi = high_pd(r1), r2lo = low_pd(r2), r2hi = high_pd(r2);
      const __m256d q1lo = _mm256_sub_pd(one, r1lo), q1hi = _mm256_sub_pd(one, r1hi);
      const __m256d q2lo = _mm256_sub_pd(one, r2lo), q2hi = _mm256_sub_pd(one, r2hi);
      w0 = product(q1lo, q1hi, q2lo, q2hi);
      w1 = product(r1lo, r1hi, q2lo, q2hi);
      w2 = product(q1lo, q1hi, r2lo, r2hi);
    }
    // The neighbours (i1+1, i2), (i1, i2+1), (i1+1, i2+1) that are used.
    __m256 p1 = all, p2 = all, p3 = all;
    const __m256 on1 = _mm256_cmp_ps(r1, epsv, _CMP_LT_OQ), on2 = _mm256_cmp_ps(r2, epsv, _CMP_LT_OQ);
    const __m256 on = _mm256_or_ps(on1, on2);
    if (!_mm256_testz_ps(on, on)) {
      w0 = _mm256_blendv_ps(w0, _mm256_sub_ps(onef, r1), on2);
      w0 = _mm256_blendv_ps(w0, _mm256_sub_ps(onef, r2), on1);
      w0 = _mm256_blendv_ps(w0, onef, _mm256_and_ps(on1, on2));
      w1 = _mm256_blendv_ps(w1, r1, on2);
      w2 = _mm256_blendv_ps(w2, r2, on1);
      p1 = _mm256_andnot_ps(on1, all);
      p2 = _mm256_andnot_ps(on2, all);
      p3 = _mm256_andnot_ps(on, all);
    }
    __m256 v0, v1, v2, v3;
    const __m256i jb1 = _mm256_permutevar8x32_epi32(j1, base_lane);
    const __m256i dj = _mm256_sub_epi32(j1, jb1);
    const __m256i eq2 = _mm256_cmpeq_epi32(j2, _mm256_permutevar8x32_epi32(j2, zeroi));
    const std::ptrdiff_t e =
        static_cast<std::ptrdiff_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(j2))) * s1 +
        _mm_cvtsi128_si32(_mm256_castsi256_si128(jb1));
    if (_mm256_testc_si256(eq2, _mm256_cmpeq_epi32(eq2, eq2)) && _mm256_testz_si256(dj, outside8) &&
        e <= last_band) {
      const float *p = data + e;
      v0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p), dj);
      v1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + 1), dj);
      v2 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + s1), dj);
      v3 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + s1 + 1), dj);
    } else {
      const __m256i idx = _mm256_add_epi32(j1, _mm256_mullo_epi32(j2, d1));
      v0 = _mm256_i32gather_ps(data, idx, 4);
      v1 = _mm256_i32gather_ps(data, _mm256_add_epi32(idx, onei), 4);
      v2 = _mm256_i32gather_ps(data, _mm256_add_epi32(idx, d1), 4);
      v3 = _mm256_i32gather_ps(data, _mm256_add_epi32(idx, d1p), 4);
    }
    __m256 k0 = all, k1 = p1, k2 = p2, k3 = p3;
    if (kDummy) {
      k0 = _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(v0, dummy), absmask), ddummy, _CMP_GT_OQ);
      k1 = _mm256_and_ps(
          k1, _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(v1, dummy), absmask), ddummy, _CMP_GT_OQ));
      k2 = _mm256_and_ps(
          k2, _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(v2, dummy), absmask), ddummy, _CMP_GT_OQ));
      k3 = _mm256_and_ps(
          k3, _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(v3, dummy), absmask), ddummy, _CMP_GT_OQ));
    }
    __m256 w = zero, s = zero;
    if (kDummy) {
      w = _mm256_add_ps(w, _mm256_and_ps(k0, w0));
      s = _mm256_add_ps(s, _mm256_and_ps(k0, _mm256_mul_ps(w0, v0)));
    } else {
      w = _mm256_add_ps(w, w0);
      s = _mm256_add_ps(s, _mm256_mul_ps(w0, v0));
    }
    w = _mm256_add_ps(w, _mm256_and_ps(k1, w1));
    s = _mm256_add_ps(s, _mm256_and_ps(k1, _mm256_mul_ps(w1, v1)));
    w = _mm256_add_ps(w, _mm256_and_ps(k2, w2));
    s = _mm256_add_ps(s, _mm256_and_ps(k2, _mm256_mul_ps(w2, v2)));
    w = _mm256_add_ps(w, _mm256_and_ps(k3, w3));
    s = _mm256_add_ps(s, _mm256_and_ps(k3, _mm256_mul_ps(w3, v3)));
    // A value when some neighbour was used and !(minimum > |w|).
    const __m256 any = kDummy ? _mm256_or_ps(_mm256_or_ps(k0, k1), _mm256_or_ps(k2, k3)) : all;
    const __m256 take =
        _mm256_and_ps(any, _mm256_cmp_ps(minimum, _mm256_and_ps(w, absmask), _CMP_NGT_UQ));
    const __m256 value = _mm256_div_ps(s, w);
    const __m256 old = _mm256_loadu_ps(orow + i1);
    __m256 upd = _mm256_add_ps(old, value);
    if (kODummy) {
      const __m256 odd =
          _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(old, odummy), absmask), oddummy, _CMP_NGT_UQ);
      upd = _mm256_blendv_ps(upd, value, odd);
    }
    _mm256_storeu_ps(orow + i1, _mm256_blendv_ps(old, upd, take));
  }
  for (; i1 < o1; ++i1)
    interpolate_pixel<kDummy, kODummy>(c, map_coordinate(t[0][0], i1, b1, t[2][0]),
                                       map_coordinate(t[0][1], i1, b2, t[2][1]), orow + i1);
}

template void interpolate_row_avx2<false, false>(const Interpolation &, const double[3][2], int,
                                                 float *, int);
template void interpolate_row_avx2<false, true>(const Interpolation &, const double[3][2], int,
                                                float *, int);
template void interpolate_row_avx2<true, false>(const Interpolation &, const double[3][2], int,
                                                float *, int);
template void interpolate_row_avx2<true, true>(const Interpolation &, const double[3][2], int,
                                               float *, int);

}  // namespace vexa_affine

#endif
