// Affine resampling, integrating mode: AffineFloat2d against Isum2ldwE on
// each output pixel's unit square followed by the update rules of the
// output value and variance, pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vexapack/VexaRoutine.h"
#include "omxpack/num/ipol.h"
#include "ipol_test_util.h"
#include "vexa_routine_test_util.h"

using vexa_test::ExpectSameFloats;

namespace {

using AffineIntegrating = ipoltest::Settings;

// What the integrating mode gives for the output pixel with the input
// index coordinates (u1, u2): the unit square centred on the point, its
// mean added to the output value (or replacing it when it is the output
// dummy), and its variance to the output variance (or replacing it when it
// is within 0.1 of -1).
void Reference(std::vector<float> &in, std::vector<float> &var, int d1, int d2, float dummy,
               float u1, float u2, float odummy, float *o, float *v) {
  float sum, weight, varsum, varweight;
  if (!Isum2ldwE(in.data(), var.data(), d1, d2, dummy, 0.1f, static_cast<float>(u1 - 0.5),
                 static_cast<float>(u2 - 0.5), static_cast<float>(u1 + 0.5),
                 static_cast<float>(u2 + 0.5), &sum, &weight, &varsum, &varweight))
    return;
  UPDATE(*o, sum / weight, odummy, 0.1f);
  if (varsum >= 0.0f) {
    const float e = varsum / (varweight * varweight);
    *v = std::fabs(static_cast<double>(*v) + 1.0) <= 0.1 ? e : *v + e;
  }
}

TEST_F(AffineIntegrating, IntegratingModeEqualsIsum2ldwEPixelByPixel) {
  // A rotated and stretched map over an image with dummies, a NaN and
  // variances with -1 entries, onto an output wider than one piece of a row
  // (256 pixels) that already holds valid values, dummies, variances and
  // variance markers (within 0.1 of -1, and just outside).
  const int d1 = 40, d2 = 12, o1 = 300, o2 = 9;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> val(-50.0f, 50.0f), pos(0.5f, 20.0f);
  std::vector<float> in(d1 * d2), var(in.size());
  for (float &x : in) x = val(rng);
  for (float &e : var) e = pos(rng);
  for (int k = 0; k < 40; ++k) in[rng() % in.size()] = -1.0f;
  for (int k = 0; k < 30; ++k) var[rng() % var.size()] = -1.0f;
  for (int k = 0; k < 10; ++k) var[rng() % var.size()] = 0.0f;
  in[5] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> out0(o1 * o2), vout0(out0.size());
  // Output variances on both sides of the ends of the marker range
  // |v + 1| <= 0.1 (double precision).
  std::vector<float> edges;
  for (float e : {-1.1f, -0.9f}) {
    float x = std::nextafter(std::nextafter(e, -2.0f), -2.0f);
    for (int k = 0; k < 5; ++k, x = std::nextafter(x, 0.0f)) edges.push_back(x);
  }
  for (size_t k = 0; k < out0.size(); ++k) {
    out0[k] = k % 3 == 0 ? -1.0f : val(rng);
    const size_t kind = k % 5;
    vout0[k] = kind == 0   ? -1.05f
               : kind == 1 ? -3.0f
               : kind == 2 ? edges[k / 5 % edges.size()]
                           : pos(rng);
  }
  const double a = 0.21;
  // Output index to input index coordinates (isw 1).
  const double p[3][2] = {{0.15 * std::cos(a), 0.15 * std::sin(a)},
                          {-std::sin(a), std::cos(a)},
                          {-1.3, 0.7}};
  for (int weighting : {IPOL_EQUAL, IPOL_WEIGHTED})
    for (float minimum : {0.5f, 0.0f})
      for (float dummy : {-1.0f, 0.0f})
        for (float odummy : {-1.0f, 0.0f}) {  // 0: no output dummy
          Ipolweight(weighting);
          Ipolmin(minimum);
          std::vector<float> want = out0, vwant = vout0, out = out0, vout = vout0;
          for (int j2 = 0; j2 < o2; ++j2)
            for (int j1 = 0; j1 < o1; ++j1) {
              const float u1 = static_cast<float>(p[0][0] * j1 + p[1][0] * j2 + p[2][0]);
              const float u2 = static_cast<float>(p[0][1] * j1 + p[1][1] * j2 + p[2][1]);
              Reference(in, var, d1, d2, dummy, u1, u2, odummy, &want[j1 + j2 * o1],
                        &vwant[j1 + j2 * o1]);
            }
          double t[3][2];
          copy_amat(const_cast<double(*)[2]>(p), t);
          int status = -99;
          AffineFloat2d(in.data(), var.data(), d1, d2, dummy, 0.1f, out.data(), vout.data(), o1,
                        o2, odummy, 0.1f, t, 1, 0, &status);
          ASSERT_EQ(status, Success);
          const std::string what = std::string(Ipolweight2str(weighting)) + ", minimum " +
                                   std::to_string(minimum) + ", dummy " + std::to_string(dummy) +
                                   ", output dummy " + std::to_string(odummy);
          ExpectSameFloats(out, want, what + ": values");
          ExpectSameFloats(vout, vwant, what + ": variances");
          EXPECT_NE(out, out0) << what;  // some pixels got values
        }
}

}  // namespace
