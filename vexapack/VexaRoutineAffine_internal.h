// The interpolating mode of the affine resampling, shared by its plain rule
// (VexaRoutineAffine.cpp) and its AVX2 row kernel (VexaRoutineAffine_avx2.cpp).
#pragma once

#include <cmath>
#include <cstddef>

#include "omxpack/num/cpu_features.h"
#include "omxpack/num/ipol.h"

namespace vexa_affine {

// The input index coordinate (double precision, stored as float) of an output
// pixel: a0*i1 + b0*i2 + c0 with the product b0*i2 formed once per row.
inline float map_coordinate(double a, int i1, double b_i2, double c) {
  return static_cast<float>(a * i1 + b_i2 + c);
}

// The output pixel after UPDATE with the output dummy decided per image: a
// dummy pixel takes the value, a valid one gets it added.
template <bool kODummy>
inline float updated(float out, float value, float odummy, float oddummy) {
  if (kODummy && !(std::fabs(out - odummy) > oddummy)) return value;
  return out + value;
}

// Interpolating mode. Every output pixel is Ipol2ld at its input coordinate
// followed by UPDATE. The common case, a point strictly between four pixel
// centres inside the array, is computed here with exactly Ipol2ldw's weights
// and summation order (mixed weight products in double rounded to float,
// r1*r2 and the sums in single precision, neighbours in the order (i1, i2),
// (i1+1, i2), (i1, i2+1), (i1+1, i2+1)); a dummy neighbour adds +0, which
// leaves the sums as skipping it would (they start at +0 and never become
// -0). Every other point goes through Ipol2ld itself.
struct Interpolation {
  const float *data;
  int dim_1, dim_2;
  float dummy, ddummy, odummy, oddummy;
  float minimum;      // the minimum covered fraction, read once per image
  double lim1, lim2;  // a point below these (and >= 0) has four neighbours
  bool fast;          // the direct index conversion is valid for this array
};

template <bool kDummy, bool kODummy>
inline void interpolate_pixel(const Interpolation &c, float u1, float u2, float *o) {
  if (c.fast && u1 >= 0.0f && u2 >= 0.0f && u1 < c.lim1 && u2 < c.lim2) {
    const int j1 = static_cast<int>(u1), j2 = static_cast<int>(u2);  // floor: u >= 0
    const float r1 = u1 - static_cast<float>(j1), r2 = u2 - static_cast<float>(j2);
    if (r1 >= IPOLEPS && r2 >= IPOLEPS) {
      const float w0 = static_cast<float>((1.0 - r1) * (1.0 - r2));
      const float w1 = static_cast<float>(r1 * (1.0 - r2));
      const float w2 = static_cast<float>((1.0 - r1) * r2);
      const float w3 = r1 * r2;
      const std::ptrdiff_t d1 = c.dim_1;
      const float *p = c.data + j1 + j2 * d1;
      const float v0 = p[0], v1 = p[1], v2 = p[d1], v3 = p[d1 + 1];
      float s = 0.0f, w = 0.0f;
      int cnt = 4;
      if (kDummy) {
        const float dummy = c.dummy, ddummy = c.ddummy;
        const bool k0 = std::fabs(v0 - dummy) > ddummy, k1 = std::fabs(v1 - dummy) > ddummy;
        const bool k2 = std::fabs(v2 - dummy) > ddummy, k3 = std::fabs(v3 - dummy) > ddummy;
        w += k0 ? w0 : 0.0f;
        s += k0 ? w0 * v0 : 0.0f;
        w += k1 ? w1 : 0.0f;
        s += k1 ? w1 * v1 : 0.0f;
        w += k2 ? w2 : 0.0f;
        s += k2 ? w2 * v2 : 0.0f;
        w += k3 ? w3 : 0.0f;
        s += k3 ? w3 * v3 : 0.0f;
        cnt = k0 + k1 + k2 + k3;
      } else {
        w += w0;
        s += w0 * v0;
        w += w1;
        s += w1 * v1;
        w += w2;
        s += w2 * v2;
        w += w3;
        s += w3 * v3;
      }
      if (cnt > 0 && !(c.minimum > std::fabs(w)))
        *o = updated<kODummy>(*o, s / w, c.odummy, c.oddummy);
      return;
    }
  }
  float value;
  if (Ipol2ld(const_cast<float *>(c.data), c.dim_1, c.dim_2, c.dummy, c.ddummy, u1, u2, &value))
    *o = updated<kODummy>(*o, value, c.odummy, c.oddummy);
}

// The widest vector unit (VectorUnit) the interpolating mode may use, at
// first every one the processor offers; gives the previous limit. The
// kernels give the same values bit for bit; for tests of each kernel.
int affine_vector_level(int level);

// The AVX2 row kernel (VexaRoutineAffine_avx2.cpp): output row i2 of o1
// pixels as interpolate_row gives it. Only on a processor with AVX2, for an
// array that avx2_usable allows.
#if defined(VEXA_X86_KERNELS)
template <bool kDummy, bool kODummy>
VEXA_TARGET_AVX2 void interpolate_row_avx2(const Interpolation &c, const double t[3][2], int i2,
                                           float *orow, int o1);
#endif

}  // namespace vexa_affine
