// The AVX2 row kernel of the interpolating affine resampling.
#include <cmath>
#include <cstddef>

#include "VexaRoutineAffine_internal.h"
#include "cpu_features.h"

#if defined(VEXA_X86_KERNELS)

namespace vexa_affine {

// The same rules four output pixels at a time with AVX2: the coordinates in
// double (a*i1 + b*i2 + c, rounded to float), the weights and sums as in
// interpolate_pixel, lane by lane in the same order. A group of four in which
// some point is not in the common case goes through interpolate_pixel.
// Needs an array small enough for 32-bit element indices and exact float
// bounds (see avx2_usable).
template <bool kDummy, bool kODummy>
VEXA_TARGET_AVX2 void interpolate_row_avx2(const Interpolation &c, const double t[3][2], int i2,
                                           float *orow, int o1) {
  const double b1 = t[1][0] * i2, b2 = t[1][1] * i2;
  const __m256d a1 = _mm256_set1_pd(t[0][0]), a2 = _mm256_set1_pd(t[0][1]);
  const __m256d bb1 = _mm256_set1_pd(b1), bb2 = _mm256_set1_pd(b2);
  const __m256d c1 = _mm256_set1_pd(t[2][0]), c2 = _mm256_set1_pd(t[2][1]);
  const __m128 zero = _mm_setzero_ps();
  const __m128 lim1 = _mm_set1_ps(static_cast<float>(c.lim1)),
               lim2 = _mm_set1_ps(static_cast<float>(c.lim2));
  // The smallest float r with r >= IPOLEPS in double precision.
  float eps = static_cast<float>(IPOLEPS);
  if (static_cast<double>(eps) < IPOLEPS) eps = std::nextafter(eps, 1.0f);
  const __m128 epsv = _mm_set1_ps(eps);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m128 absmask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 dummy = _mm_set1_ps(c.dummy), ddummy = _mm_set1_ps(c.ddummy);
  const __m128 odummy = _mm_set1_ps(c.odummy), oddummy = _mm_set1_ps(c.oddummy);
  const __m128 minimum = _mm_set1_ps(c.minimum);
  const __m128i d1 = _mm_set1_epi32(c.dim_1), d1p = _mm_set1_epi32(c.dim_1 + 1),
                onei = _mm_set1_epi32(1);
  int i1 = 0;
  for (; i1 + 4 <= o1; i1 += 4) {
    const __m256d ii = _mm256_set_pd(i1 + 3, i1 + 2, i1 + 1, i1);
    const __m128 u1 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a1, ii), bb1), c1));
    const __m128 u2 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a2, ii), bb2), c2));
    const __m128 inside =
        _mm_and_ps(_mm_and_ps(_mm_cmp_ps(u1, zero, _CMP_GE_OQ), _mm_cmp_ps(u2, zero, _CMP_GE_OQ)),
                   _mm_and_ps(_mm_cmp_ps(u1, lim1, _CMP_LT_OQ), _mm_cmp_ps(u2, lim2, _CMP_LT_OQ)));
    const __m128i j1 = _mm_cvttps_epi32(u1), j2 = _mm_cvttps_epi32(u2);
    const __m128 r1 = _mm_sub_ps(u1, _mm_cvtepi32_ps(j1)), r2 = _mm_sub_ps(u2, _mm_cvtepi32_ps(j2));
    const __m128 common = _mm_and_ps(
        inside, _mm_and_ps(_mm_cmp_ps(r1, epsv, _CMP_GE_OQ), _mm_cmp_ps(r2, epsv, _CMP_GE_OQ)));
    if (_mm_movemask_ps(common) != 0xf) {
      float x1[4], x2[4];
      _mm_storeu_ps(x1, u1);
      _mm_storeu_ps(x2, u2);
      for (int k = 0; k < 4; ++k)
        interpolate_pixel<kDummy, kODummy>(c, x1[k], x2[k], orow + i1 + k);
      continue;
    }
    const __m256d r1d = _mm256_cvtps_pd(r1), r2d = _mm256_cvtps_pd(r2);
    const __m256d q1 = _mm256_sub_pd(one, r1d), q2 = _mm256_sub_pd(one, r2d);
    const __m128 w0 = _mm256_cvtpd_ps(_mm256_mul_pd(q1, q2));
    const __m128 w1 = _mm256_cvtpd_ps(_mm256_mul_pd(r1d, q2));
    const __m128 w2 = _mm256_cvtpd_ps(_mm256_mul_pd(q1, r2d));
    const __m128 w3 = _mm_mul_ps(r1, r2);
    const __m128i idx = _mm_add_epi32(j1, _mm_mullo_epi32(j2, d1));
    const __m128 v0 = _mm_i32gather_ps(c.data, idx, 4);
    const __m128 v1 = _mm_i32gather_ps(c.data, _mm_add_epi32(idx, onei), 4);
    const __m128 v2 = _mm_i32gather_ps(c.data, _mm_add_epi32(idx, d1), 4);
    const __m128 v3 = _mm_i32gather_ps(c.data, _mm_add_epi32(idx, d1p), 4);
    __m128 s = zero, w = zero, any;
    if (kDummy) {
      const __m128 k0 = _mm_cmp_ps(_mm_and_ps(_mm_sub_ps(v0, dummy), absmask), ddummy, _CMP_GT_OQ);
      const __m128 k1 = _mm_cmp_ps(_mm_and_ps(_mm_sub_ps(v1, dummy), absmask), ddummy, _CMP_GT_OQ);
      const __m128 k2 = _mm_cmp_ps(_mm_and_ps(_mm_sub_ps(v2, dummy), absmask), ddummy, _CMP_GT_OQ);
      const __m128 k3 = _mm_cmp_ps(_mm_and_ps(_mm_sub_ps(v3, dummy), absmask), ddummy, _CMP_GT_OQ);
      w = _mm_add_ps(w, _mm_and_ps(k0, w0));
      s = _mm_add_ps(s, _mm_and_ps(k0, _mm_mul_ps(w0, v0)));
      w = _mm_add_ps(w, _mm_and_ps(k1, w1));
      s = _mm_add_ps(s, _mm_and_ps(k1, _mm_mul_ps(w1, v1)));
      w = _mm_add_ps(w, _mm_and_ps(k2, w2));
      s = _mm_add_ps(s, _mm_and_ps(k2, _mm_mul_ps(w2, v2)));
      w = _mm_add_ps(w, _mm_and_ps(k3, w3));
      s = _mm_add_ps(s, _mm_and_ps(k3, _mm_mul_ps(w3, v3)));
      any = _mm_or_ps(_mm_or_ps(k0, k1), _mm_or_ps(k2, k3));
    } else {
      w = _mm_add_ps(w, w0);
      s = _mm_add_ps(s, _mm_mul_ps(w0, v0));
      w = _mm_add_ps(w, w1);
      s = _mm_add_ps(s, _mm_mul_ps(w1, v1));
      w = _mm_add_ps(w, w2);
      s = _mm_add_ps(s, _mm_mul_ps(w2, v2));
      w = _mm_add_ps(w, w3);
      s = _mm_add_ps(s, _mm_mul_ps(w3, v3));
      any = _mm_castsi128_ps(_mm_set1_epi32(-1));
    }
    // A value when some neighbour was used and !(minimum > |w|).
    const __m128 take = _mm_and_ps(any, _mm_cmp_ps(minimum, _mm_and_ps(w, absmask), _CMP_NGT_UQ));
    const __m128 value = _mm_div_ps(s, w);
    const __m128 old = _mm_loadu_ps(orow + i1);
    __m128 upd = _mm_add_ps(old, value);
    if (kODummy) {
      const __m128 odd =
          _mm_cmp_ps(_mm_and_ps(_mm_sub_ps(old, odummy), absmask), oddummy, _CMP_NGT_UQ);
      upd = _mm_blendv_ps(upd, value, odd);
    }
    _mm_storeu_ps(orow + i1, _mm_blendv_ps(old, upd, take));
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
