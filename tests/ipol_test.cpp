// Tests of the dummy convention, the interpolation settings, point
// interpolation, area integration (with variances) and block rebinning.
#include "omxpack/num/ipol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ipol_test_util.h"

namespace {

using ipoltest::kInf;
using ipoltest::kNaN;

// The settings are process-wide: every test starts and ends with the defaults.
using Ipol = ipoltest::Settings;

// A Dim_1 x Dim_2 image with v(i1, i2) = 1 + i1 + 10*i2.
std::vector<float> Ramp(int d1, int d2) {
  std::vector<float> v(static_cast<size_t>(d1) * d2);
  for (int i2 = 0; i2 < d2; ++i2)
    for (int i1 = 0; i1 < d1; ++i1) v[i1 + i2 * d1] = static_cast<float>(1 + i1 + 10 * i2);
  return v;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

TEST_F(Ipol, SettingsTakeValidValuesAndIgnoreOthers) {
  EXPECT_EQ(Ipolmode(0), IPOL_NORMAL);
  EXPECT_EQ(Ipolmode(IPOL_ANTIALIASED), IPOL_ANTIALIASED);
  EXPECT_EQ(Ipolmode(3), IPOL_ANTIALIASED);
  EXPECT_EQ(Ipolmode(-1), IPOL_ANTIALIASED);
  EXPECT_EQ(Ipolmode(IPOL_NORMAL), IPOL_NORMAL);

  EXPECT_EQ(Ipolweight(0), IPOL_EQUAL);
  EXPECT_EQ(Ipolweight(IPOL_WEIGHTED), IPOL_WEIGHTED);
  EXPECT_EQ(Ipolweight(1), IPOL_WEIGHTED);
  EXPECT_EQ(Ipolweight(IPOL_EQUAL), IPOL_EQUAL);

  EXPECT_EQ(Ipolmin(-1.0f), 0.5f);
  EXPECT_EQ(Ipolmin(0.0f), 0.0f);
  EXPECT_EQ(Ipolmin(kNaN), 0.0f);
  EXPECT_EQ(Ipolmin(-0.25f), 0.0f);
  EXPECT_EQ(Ipolmin(2.5f), 2.5f);
  EXPECT_EQ(Ipolmin(-1.0f), 2.5f);
}

TEST_F(Ipol, SettingNamesAreFixedTexts) {
  EXPECT_STREQ(Ipolmode2str(1), "normal");
  EXPECT_STREQ(Ipolmode2str(2), "antialiased");
  EXPECT_STREQ(Ipolmode2str(0), "undefined");
  EXPECT_STREQ(Ipolmode2str(4), "undefined");
  EXPECT_STREQ(Ipolweight2str(4), "equal");
  EXPECT_STREQ(Ipolweight2str(8), "weighted");
  EXPECT_STREQ(Ipolweight2str(1), "undefined");
}

// ---------------------------------------------------------------------------
// Dummy convention
// ---------------------------------------------------------------------------

TEST(IpolDummy, DummyDefinedComparesAbsDummyWithTolerance) {
  struct Case {
    double d, dd;
    int defined;
  };
  const Case cases[] = {
      {0.0, 0.0, 0},   {0.1, 0.0, 0},    {-0.1, 0.0, 0},   {0.11, 0.0, 1},  {-1.0, 0.1, 1},
      {-1.0, 1.0, 0},  {-1.0, 0.99, 1},  {2.0, 5.0, 0},    {kNaN, 0.1, 0},  {-1.0, kNaN, 0},
      {kInf, 0.1, 1},  {1e-3, 1e-4, 0},
      // 0.1f is 0.100000001490116...: above 0.1 as a double, so a dummy is
      // defined; with the same float as tolerance it is not.
      {static_cast<double>(0.1f), 0.0, 1}, {static_cast<double>(0.1f), static_cast<double>(0.1f), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("D=" + std::to_string(c.d) + " DD=" + std::to_string(c.dd));
    EXPECT_EQ(DUMMYDEFINED(c.d, c.dd), c.defined);
    EXPECT_EQ(NODUMMYDEFINED(c.d, c.dd), 1 - c.defined);
  }
}

TEST(IpolDummy, DummyAndNoDummyAreComplementaryIncludingNaN) {
  struct Case {
    float v, d, dd;
    int dummy;
  };
  const Case cases[] = {
      {-1.0f, -1.0f, 0.1f, 1},  {-1.05f, -1.0f, 0.1f, 1}, {-1.2f, -1.0f, 0.1f, 0},
      {0.0f, -1.0f, 0.1f, 0},   {5.0f, 0.0f, 0.1f, 0},    {0.0f, 0.0f, 0.1f, 0},
      {0.05f, 0.05f, 0.0f, 0},  // |D| <= 0.1: no dummy, every value usable
      {kNaN, -1.0f, 0.1f, 1},   // NaN is a dummy when a dummy is defined
      {kNaN, 0.0f, 0.1f, 0},    // and usable when none is defined
      {1.0f, kNaN, 0.1f, 0},    {-1.0f, -1.0f, kNaN, 0},  {kInf, kInf, 0.1f, 1},
      {-kInf, kInf, 0.1f, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("V=" + std::to_string(c.v) + " D=" + std::to_string(c.d) +
                 " DD=" + std::to_string(c.dd));
    EXPECT_EQ(DUMMY(c.v, c.d, c.dd), c.dummy);
    EXPECT_EQ(NODUMMY(c.v, c.d, c.dd), 1 - c.dummy);
  }
}

TEST(IpolDummy, DifferenceOfValueAndDummyIsFormedInSinglePrecision) {
  // 0.75 - 3e7 is -29999999.25 exactly, which rounds to -3e7 in single
  // precision: greater than the tolerance, so the value is usable; in double
  // precision it would be a dummy.
  const float v = 0.75f, d = 3.0e7f;
  const double dd = 29999999.5;
  ASSERT_EQ(DUMMYDEFINED(d, dd), 1);
  EXPECT_EQ(NODUMMY(v, d, dd), 1);
  EXPECT_EQ(DUMMY(v, d, dd), 0);
  EXPECT_FALSE(std::fabs(static_cast<double>(v) - d) > dd);  // the double result differs
}

TEST(IpolDummy, DdsetGivesTheSmallestTolerance) {
  struct Case {
    double d, dd;
  };
  const Case cases[] = {{0.0, 0.1}, {-1.0, 0.1}, {1e4, 0.1}, {1e5, 1.0}, {-2e6, 20.0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_DOUBLE_EQ(DDSET(c.d), c.dd);
  }
}

TEST(IpolDummy, UpdateReplacesDummiesAndAddsToValues) {
  struct Case {
    float de, v, d, dd, result;
  };
  const Case cases[] = {
      {-1.0f, 3.0f, -1.0f, 0.1f, 3.0f}, {2.0f, 3.0f, -1.0f, 0.1f, 5.0f},
      {-1.02f, 3.0f, -1.0f, 0.1f, 3.0f}, {kNaN, 3.0f, -1.0f, 0.1f, 3.0f},
      {0.0f, 3.0f, 0.0f, 0.1f, 3.0f},    {1.0f, 3.0f, 0.0f, 0.1f, 4.0f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("DE=" + std::to_string(c.de) + " D=" + std::to_string(c.d));
    float de = c.de;
    UPDATE(de, c.v, c.d, c.dd);
    EXPECT_EQ(de, c.result);
  }
  float nan_no_dummy = kNaN;
  UPDATE(nan_no_dummy, 3.0f, 0.0f, 0.1f);  // no dummy defined: NaN + 3
  EXPECT_TRUE(std::isnan(nan_no_dummy));
}

TEST(IpolDummy, UpdateAddsInThePrecisionOfItsOperands) {
  // DE += V with a float DE and a double V adds in double and rounds once:
  // 1 + (2^-24 + 2^-50) rounds up to 1 + 2^-23, while rounding V to float
  // first (2^-24) and adding in float would tie to 1.
  float de = 1.0f;
  const double v = std::ldexp(1.0, -24) + std::ldexp(1.0, -50);
  UPDATE(de, v, -1.0f, 0.1f);
  EXPECT_EQ(de, 1.0f + std::ldexp(1.0f, -23));
  // A dummy takes V, rounded once to the type of DE.
  float dummy = -1.0f;
  UPDATE(dummy, v, -1.0f, 0.1f);
  EXPECT_EQ(dummy, static_cast<float>(v));
  // A double DE keeps the double sum.
  double dd = 1.0;
  UPDATE(dd, v, -1.0f, 0.1f);
  EXPECT_EQ(dd, 1.0 + v);
}

// ---------------------------------------------------------------------------
// Coordinates
// ---------------------------------------------------------------------------

TEST(IpolCoordinates, IdxSplitsIntoFloorAndFraction) {
  struct Case {
    float f;
    int i;
    float r;
  };
  const Case cases[] = {{2.25f, 2, 0.25f},   {0.0f, 0, 0.0f},    {-0.5f, -1, 0.5f},
                        {-2.0f, -2, 0.0f},   {7.75f, 7, 0.75f},  {kNaN, INT_MIN, 0.0f},
                        {1e20f, INT_MAX, 0.0f}, {-1e20f, INT_MIN, 0.0f}, {kInf, INT_MAX, 0.0f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.f);
    int i = 0;
    float r = -1.0f;
    IDX(c.f, i, r);
    EXPECT_EQ(i, c.i);
    EXPECT_EQ(r, c.r);
  }
}

TEST(IpolCoordinates, PointerMacrosStepByColumnsAndRows) {
  float a[12] = {};
  EXPECT_EQ(ABSPTR(a, 4, 3, 1, 2), a + 9);
  EXPECT_EQ(NEXTCOL(a + 5, 4, 3), a + 6);
  EXPECT_EQ(NEXTROW(a + 5, 4, 3), a + 9);
  EXPECT_EQ(NEXTCOLROW(a + 5, 4, 3), a + 10);
}

// ---------------------------------------------------------------------------
// Point interpolation
// ---------------------------------------------------------------------------

TEST_F(Ipol, Ipol2ldInterpolatesBilinearlyOverUsableNeighbours) {
  std::vector<float> img = Ramp(3, 3);  // 1 2 3 / 11 12 13 / 21 22 23
  struct Case {
    float f1, f2;
    int cnt;
    float value;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 1, 12.0f},      // exact centre
      {0.25f, 0.5f, 4, 6.25f},     // 0.375*1 + 0.125*2 + 0.375*11 + 0.125*12
      {1.5f, 0.0f, 2, 2.5f},       // on row 0
      {0.0f, 1.5f, 2, 16.0f},      // on column 0
      {-0.5f, 1.0f, 1, 11.0f},     // half a pixel outside: pixel 0 with weight 0.5
      {1.0f, 2.5f, 1, 22.0f},      // half a pixel beyond the last row
      {-0.6f, 1.0f, 0, 0.0f},      // weight 0.4 < minimum 0.5
      {-1.0f, 1.0f, 0, 0.0f},      // one pixel outside
      {3.0f, 1.0f, 0, 0.0f},       // at Dim_1
      {1.0f, -1.5f, 0, 0.0f},      // beyond one pixel
      {1.00005f, 1.0f, 1, 12.0f},  // fraction below 1e-4: on the pixel
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("f=(" + std::to_string(c.f1) + "," + std::to_string(c.f2) + ")");
    float value = -99.0f;
    int cnt = Ipol2ld(img.data(), 3, 3, -1.0f, 0.1f, c.f1, c.f2, &value);
    EXPECT_EQ(cnt, c.cnt);
    if (c.cnt) {
      EXPECT_FLOAT_EQ(value, c.value);
    }
  }
  // 0.00005 below a centre the fraction is 0.99995: both neighbours are used.
  float value = 0.0f;
  EXPECT_EQ(Ipol2ld(img.data(), 3, 3, -1.0f, 0.1f, 0.99995f, 1.0f, &value), 2);
  EXPECT_NEAR(value, 11.99995f, 1e-4);
  EXPECT_EQ(Ipol2d(img.data(), 3, 3, -1.0f, 0.1f, 0.25f, 0.5f, &value), 4);
  EXPECT_FLOAT_EQ(value, 6.25f);
}

TEST_F(Ipol, Ipol2ldwFormsMixedWeightsInDoubleAndSumsInSingle) {
  // At (0.1, 0.1): r = 0.1f on both axes. The weights (1-r)(1-r'), r(1-r')
  // and (1-r)r' are products in double rounded to float, r*r' a float
  // product (in float alone the first three would be 0x1.9eb850p-1 and
  // 0x1.70a3d6p-4). Expected bits computed independently with float32
  // rounding emulated step by step.
  const float w[4] = {0x1.9eb852p-1f, 0x1.70a3d8p-4f, 0x1.70a3d8p-4f, 0x1.47ae16p-7f};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    std::vector<float> img(9, 0.0f);
    img[(k & 1) + 3 * (k >> 1)] = 1.0f;  // neighbour k of (0, 0)
    float sum = -1, weight = -1;
    EXPECT_EQ(Ipol2ldw(img.data(), 3, 3, 0.0f, 0.0f, 0.1f, 0.1f, &sum, &weight), 4);
    EXPECT_EQ(sum, w[k]);
    EXPECT_EQ(weight, 1.0f);  // w0 + w1 + w2 + w3 in float, in this order
  }
  // Values 1, 2, 11, 12: the products and sums in float, in visiting order.
  std::vector<float> img = Ramp(3, 3);
  float sum = -1, weight = -1;
  EXPECT_EQ(Ipol2ldw(img.data(), 3, 3, -1.0f, 0.1f, 0.1f, 0.1f, &sum, &weight), 4);
  EXPECT_EQ(sum, 0x1.0ccccc0p+1f);
  EXPECT_EQ(weight, 1.0f);
}

TEST_F(Ipol, Ipol2ldwReportsSumAndWeightOfTheNeighboursUsed) {
  std::vector<float> img = Ramp(3, 3);
  img[1 + 3 * 1] = -1.0f;  // pixel (1,1) is a dummy
  float sum = -1, weight = -1;
  // At (0.25, 0.5): weights 0.375, 0.125, 0.375, 0.125; (1,1) is left out.
  EXPECT_EQ(Ipol2ldw(img.data(), 3, 3, -1.0f, 0.1f, 0.25f, 0.5f, &sum, &weight), 3);
  EXPECT_FLOAT_EQ(weight, 0.875f);
  EXPECT_FLOAT_EQ(sum, 0.375f * 1 + 0.125f * 2 + 0.375f * 11);

  // A dummy at the exact centre gives no value.
  float value = 5.0f;
  EXPECT_EQ(Ipol2ld(img.data(), 3, 3, -1.0f, 0.1f, 1.0f, 1.0f, &value), 0);
  EXPECT_EQ(value, 0.0f);

  // Below the minimum the sums stand but the result is 0.
  Ipolmin(0.9f);
  EXPECT_EQ(Ipol2ldw(img.data(), 3, 3, -1.0f, 0.1f, 0.25f, 0.5f, &sum, &weight), 0);
  EXPECT_FLOAT_EQ(weight, 0.875f);
}

TEST_F(Ipol, DummyZeroMakesEveryPixelUsable) {
  std::vector<float> zeros(9, 0.0f);
  float value = 7.0f;
  EXPECT_EQ(Ipol2ld(zeros.data(), 3, 3, 0.0f, 0.0f, 1.0f, 1.0f, &value), 1);
  EXPECT_EQ(value, 0.0f);
  // With a defined dummy of 0 ... there is none: abs(0) <= 0.1.
  EXPECT_EQ(Ipol2ld(zeros.data(), 3, 3, 0.05f, 0.0f, 1.0f, 1.0f, &value), 1);
  // A NaN pixel is a dummy when a dummy is defined.
  std::vector<float> img = Ramp(3, 3);
  img[4] = kNaN;
  EXPECT_EQ(Ipol2ld(img.data(), 3, 3, -1.0f, 0.1f, 1.0f, 1.0f, &value), 0);
  EXPECT_EQ(Ipol2ld(img.data(), 3, 3, -1.0f, 0.1f, 1.0f, 1.5f, &value), 1);
  EXPECT_FLOAT_EQ(value, 22.0f);
}

TEST_F(Ipol, PointInterpolationRefusesNullDataAndBadCoordinates) {
  std::vector<float> img = Ramp(3, 3);
  const float bad[] = {kNaN, kInf, -kInf, 1e10f, -3e9f};
  for (float f : bad) {
    SCOPED_TRACE(f);
    float sum = 1, weight = 1, value = 1;
    EXPECT_EQ(Ipol2ldw(img.data(), 3, 3, -1.0f, 0.1f, f, 1.0f, &sum, &weight), 0);
    EXPECT_EQ(sum, 0.0f);
    EXPECT_EQ(weight, 0.0f);
    EXPECT_EQ(Ipol2ldw(img.data(), 3, 3, -1.0f, 0.1f, 1.0f, f, &sum, &weight), 0);
    Ipol2(img.data(), 3, 3, f, 1.0f, &value);
    EXPECT_EQ(value, 0.0f);
  }
  float sum = 1, weight = 1, value = 1;
  EXPECT_EQ(Ipol2ldw(nullptr, 3, 3, -1.0f, 0.1f, 1.0f, 1.0f, &sum, &weight), 0);
  EXPECT_EQ(sum, 0.0f);
  EXPECT_EQ(weight, 0.0f);
  Ipol2(nullptr, 3, 3, 1.0f, 1.0f, &value);
  EXPECT_EQ(value, 0.0f);
  // Empty or negative dimensions have no pixels.
  const int dims[][2] = {{0, 3}, {3, 0}, {INT_MIN, 3}, {3, -5}};
  for (const auto &d : dims) {
    SCOPED_TRACE(std::to_string(d[0]) + "x" + std::to_string(d[1]));
    EXPECT_EQ(Ipol2ldw(img.data(), d[0], d[1], -1.0f, 0.1f, 0.0f, 0.0f, &sum, &weight), 0);
    EXPECT_EQ(weight, 0.0f);
    EXPECT_EQ(Isum2ldw(img.data(), d[0], d[1], -1.0f, 0.1f, -0.5f, -0.5f, 0.7f, 0.7f, &sum, &weight),
              0);
    EXPECT_EQ(weight, 0.0f);
    value = 1.0f;
    Ipol2(img.data(), d[0], d[1], 0.0f, 0.0f, &value);
    EXPECT_EQ(value, 0.0f);
  }
}

TEST_F(Ipol, Ipol2NeverReadsOutsideTheArray) {
  // The vector holds exactly the image: a read outside it is caught by the
  // address sanitizer.
  std::vector<float> img = Ramp(3, 2);  // 1 2 3 / 11 12 13
  struct Case {
    float f1, f2, value;
  };
  const Case cases[] = {
      {1.0f, 0.5f, 7.0f},    // inside: (2 + 12)/2
      {2.5f, 1.5f, 13.0f},   // beyond the last pixel on both axes
      {2.0f, 1.0f, 13.0f},   // the last pixel
      {-0.5f, -0.5f, 1.0f},  // before the first pixel on both axes
      {2.5f, 0.5f, 8.0f},    // beyond the last column, between the rows
      {-1.5f, 0.0f, 0.0f},   // refused
      {3.0f, 0.0f, 0.0f},    // refused
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("f=(" + std::to_string(c.f1) + "," + std::to_string(c.f2) + ")");
    float value = -5.0f;
    Ipol2(img.data(), 3, 2, c.f1, c.f2, &value);
    EXPECT_FLOAT_EQ(value, c.value);
  }
}

// ---------------------------------------------------------------------------
// Integration weights
// ---------------------------------------------------------------------------

// The weight Isum2ldw gives each pixel: the sum over an image that is 1 on
// that pixel and 0 elsewhere (no dummy, so the zeros count as values).
std::vector<float> PixelWeights(int d1, int d2, float f1_1, float f1_2, float f3_1, float f3_2) {
  std::vector<float> w(static_cast<size_t>(d1) * d2);
  for (size_t p = 0; p < w.size(); ++p) {
    std::vector<float> img(w.size(), 0.0f);
    img[p] = 1.0f;
    float sum = 0, weight = 0;
    Isum2ldw(img.data(), d1, d2, 0.0f, 0.0f, f1_1, f1_2, f3_1, f3_2, &sum, &weight);
    w[p] = sum;
  }
  return w;
}

// Overlap of [lo, hi] with pixel i (which spans [i - 0.5, i + 0.5]).
double Overlap(double lo, double hi, int i) {
  double a = std::max(lo, i - 0.5), b = std::min(hi, i + 0.5);
  return b > a ? b - a : 0.0;
}

struct WeightCase {
  const char *what;
  float f1_1, f1_2, f3_1, f3_2;
  std::vector<float> weights;  // 4 x 3 pixels, row by row
};

TEST_F(Ipol, IntegrationWeightIsTheRealOverlapWithTheRectangle) {
  const WeightCase cases[] = {
      {"fractional row", 0.2f, -0.5f, 2.7f, 0.5f, {0.3f, 1, 1, 0.2f, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"fractional rectangle",
       0.1f,
       0.2f,
       1.4f,
       1.9f,
       {0.12f, 0.27f, 0, 0, 0.4f, 0.9f, 0, 0, 0.16f, 0.36f, 0, 0}},
      {"partly below", -1.0f, 0.0f, 0.3f, 0.5f, {0.4f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"partly above", 2.9f, 1.6f, 5.0f, 3.0f, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.54f}},
      {"whole array", -0.5f, -0.5f, 3.5f, 2.5f, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"wider than the array", -7.0f, -9.0f, 12.0f, 8.0f, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"wholly below", -1.4f, 0.0f, -0.6f, 1.0f, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ending on the lower edge", -1.2f, 0.0f, -0.5f, 1.0f, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"wholly above", 3.6f, 0.0f, 4.1f, 0.5f, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"wholly above axis 2", 0.0f, 2.5f, 0.5f, 4.0f, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"zero width on a pixel edge", 0.5f, 0.0f, 0.5f, 1.0f, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"zero width inside a pixel", 0.3f, 0.0f, 0.3f, 1.0f, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"zero height", 0.0f, 1.5f, 2.0f, 1.5f, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"reversed axis 1", 2.7f, -0.5f, 0.2f, 0.5f, {-0.3f, -1, -1, -0.2f, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"reversed both axes", 2.7f, 0.5f, 0.2f, -0.5f, {0.3f, 1, 1, 0.2f, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> w = PixelWeights(4, 3, c.f1_1, c.f1_2, c.f3_1, c.f3_2);
    for (size_t p = 0; p < w.size(); ++p) EXPECT_NEAR(w[p], c.weights[p], 2e-6) << "pixel " << p;
  }
}

TEST_F(Ipol, IntegrationOfWhollyOutsideOrEmptyRectanglesGivesNoValue) {
  std::vector<float> img = Ramp(4, 3);
  struct Case {
    const char *what;
    float f1_1, f1_2, f3_1, f3_2;
  };
  const Case cases[] = {
      {"wholly below", -1.4f, 0.0f, -0.6f, 1.0f},  {"ending on the lower edge", -1.2f, 0.0f, -0.5f, 1.0f},
      {"wholly above", 3.6f, 0.0f, 4.1f, 0.5f},    {"starting on the upper edge", 3.5f, 0.0f, 5.0f, 0.7f},
      {"zero width", 0.5f, 0.0f, 0.5f, 1.0f},      {"zero height", 0.0f, 1.5f, 2.0f, 1.5f},
      {"NaN", kNaN, 0.0f, 1.0f, 1.0f},             {"infinite", 0.0f, -kInf, 1.0f, 1.0f},
      {"huge", -1e10f, -1.0f, 1e10f, 2.0f},       {"huge upper", 0.0f, 0.0f, 2.0f, 5e9f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    float sum = 1, weight = 1, varsum = 1, varweight = 1;
    EXPECT_EQ(Isum2ldw(img.data(), 4, 3, 0.0f, 0.0f, c.f1_1, c.f1_2, c.f3_1, c.f3_2, &sum, &weight),
              0);
    EXPECT_EQ(sum, 0.0f);
    EXPECT_EQ(weight, 0.0f);
    EXPECT_EQ(Isum2ldwEe(img.data(), img.data(), 4, 3, 0.0f, 0.0f, c.f1_1, c.f1_2, c.f3_1, c.f3_2,
                         &sum, &weight, &varsum, &varweight),
              0);
    EXPECT_EQ(sum, 0.0f);
    EXPECT_EQ(weight, 0.0f);
    EXPECT_EQ(varsum, -1.0f);
    EXPECT_EQ(Isum2ldwEw(img.data(), img.data(), 4, 3, 0.0f, 0.0f, c.f1_1, c.f1_2, c.f3_1, c.f3_2,
                         &sum, &weight, &varsum, &varweight),
              0);
    EXPECT_EQ(weight, 0.0f);
    EXPECT_EQ(varsum, -1.0f);
  }
  float sum = 1, weight = 1, varsum = 1, varweight = 1;
  EXPECT_EQ(Isum2ldw(nullptr, 4, 3, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 2.0f, &sum, &weight), 0);
  EXPECT_EQ(sum, 0.0f);
  EXPECT_EQ(weight, 0.0f);
  EXPECT_EQ(Isum2ldwEe(nullptr, nullptr, 4, 3, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 2.0f, &sum, &weight,
                       &varsum, &varweight),
            0);
  EXPECT_EQ(varsum, -1.0f);
}

TEST_F(Ipol, IntegrationAgreesWithIndependentOverlapsOnRandomRectangles) {
  const int d1 = 7, d2 = 5;
  std::vector<float> img(d1 * d2);
  std::mt19937 gen(12345);
  std::uniform_real_distribution<float> val(-5.0f, 20.0f);
  for (float &v : img) v = val(gen);
  std::uniform_real_distribution<float> c1(-3.0f, d1 + 2.0f), c2(-3.0f, d2 + 2.0f);
  Ipolmin(0.0f);
  for (int t = 0; t < 2000; ++t) {
    const float a1 = c1(gen), b1 = c1(gen), a2 = c2(gen), b2 = c2(gen);
    double wsum = 0, vsum = 0;
    for (int i2 = 0; i2 < d2; ++i2)
      for (int i1 = 0; i1 < d1; ++i1) {
        double o = Overlap(std::min(a1, b1), std::max(a1, b1), i1) *
                   Overlap(std::min(a2, b2), std::max(a2, b2), i2);
        wsum += o;
        vsum += o * img[i1 + i2 * d1];
      }
    const double sign = ((b1 < a1) != (b2 < a2)) ? -1.0 : 1.0;
    float sum = 0, weight = 0;
    int cnt = Isum2ldw(img.data(), d1, d2, 0.0f, 0.0f, a1, a2, b1, b2, &sum, &weight);
    SCOPED_TRACE("rect " + std::to_string(a1) + "," + std::to_string(a2) + " .. " +
                 std::to_string(b1) + "," + std::to_string(b2));
    EXPECT_NEAR(weight, sign * wsum, 1e-4);
    EXPECT_NEAR(sum, sign * vsum, 2e-3);
    if (wsum > 1e-4) {
      EXPECT_GT(cnt, 0);
    }
    if (wsum == 0) {
      EXPECT_EQ(cnt, 0);
    }
  }
}

// The terms of one axis, written out from the rules: the first pixel with its
// covered part, whole pixels with weight 1, and the correction on the last one.
std::vector<std::pair<int, float>> AxisTerms(float lo, float hi, int dim) {
  float e1 = lo + 0.5f, e3 = hi + 0.5f;
  int i1 = static_cast<int>(std::floor(e1));
  float w1 = 1.0f - (e1 - static_cast<float>(i1));
  if (i1 < 0) {
    i1 = 0;
    w1 = 1.0f;
  }
  int i3 = static_cast<int>(std::ceil(e3));
  float w3 = e3 - static_cast<float>(i3);
  if (i3 > dim) {
    i3 = dim;
    w3 = 0.0f;
  }
  std::vector<std::pair<int, float>> t = {{i1, w1}};
  if (i3 > i1 + 1) {
    for (int k = i1 + 1; k < i3; ++k) t.push_back({k, 1.0f});
    t.push_back({i3 - 1, w3});
  } else {
    t.push_back({i1, w3});
  }
  return t;
}

TEST_F(Ipol, IntegrationKeepsTheTermOrderToTheBit) {
  const int d1 = 9, d2 = 6;
  std::vector<float> img(d1 * d2), var(d1 * d2);
  std::mt19937 gen(777);
  std::uniform_real_distribution<float> val(-3.0f, 50.0f), c1(0.0f, d1 - 1.0f),
      c2(0.0f, d2 - 1.0f), ext(0.05f, 4.0f);
  std::uniform_int_distribution<int> pct(0, 9);
  for (size_t k = 0; k < img.size(); ++k) {
    img[k] = pct(gen) == 0 ? -1.0f : val(gen);  // some dummies
    var[k] = val(gen) + 3.0f;
  }
  for (int t = 0; t < 500; ++t) {
    const float a1 = c1(gen), a2 = c2(gen), b1 = a1 + ext(gen), b2 = a2 + ext(gen);
    const auto l1 = AxisTerms(a1, b1, d1), l2 = AxisTerms(a2, b2, d2);
    float sum = 0, weight = 0, varsum = 0;
    int cnt = 0;
    for (const auto &r : l2)
      for (const auto &c : l1) {
        const float u = c.second * r.second;
        const size_t k = c.first + static_cast<size_t>(r.first) * d1;
        if (img[k] == -1.0f) continue;  // dummies are skipped
        weight += u;
        sum += u * img[k];
        varsum += u * var[k];
        ++cnt;
      }
    SCOPED_TRACE("rect " + std::to_string(a1) + "," + std::to_string(a2) + " .. " +
                 std::to_string(b1) + "," + std::to_string(b2));
    float s = 0, w = 0, vs = 0, vw = 0;
    if (b1 - a1 != 1.0f || b2 - a2 != 1.0f) {
      const bool taken = std::fabs(weight) >= 1e-32 && std::fabs(weight) >= 0.5f * (b1 - a1) * (b2 - a2);
      EXPECT_EQ(Isum2ldw(img.data(), d1, d2, -1.0f, 0.1f, a1, a2, b1, b2, &s, &w),
                taken ? cnt : 0);
      EXPECT_EQ(s, sum);
      EXPECT_EQ(w, weight);
    }
    Isum2ldwEe(img.data(), var.data(), d1, d2, -1.0f, 0.1f, a1, a2, b1, b2, &s, &w, &vs, &vw);
    EXPECT_EQ(s, sum);
    EXPECT_EQ(w, weight);
    EXPECT_EQ(vs, varsum);
  }
}

TEST_F(Ipol, IntegrationCountsEveryUsableTerm) {
  std::vector<float> img = Ramp(4, 3);
  float sum = 0, weight = 0;
  // Five terms in the first row (pixel 3 twice), five of weight 0 in the
  // correction row.
  EXPECT_EQ(Isum2ldw(img.data(), 4, 3, -1.0f, 0.1f, 0.2f, -0.5f, 2.7f, 0.5f, &sum, &weight), 10);
  EXPECT_NEAR(weight, 2.5f, 1e-6);
  EXPECT_NEAR(sum, 0.3f * 1 + 2 + 3 + 0.2f * 4, 1e-5);
  // A reversed rectangle gives negative sums with the same ratio.
  float rsum = 0, rweight = 0;
  EXPECT_EQ(Isum2ldw(img.data(), 4, 3, -1.0f, 0.1f, 2.7f, -0.5f, 0.2f, 0.5f, &rsum, &rweight), 10);
  EXPECT_FLOAT_EQ(rsum, -sum);
  EXPECT_FLOAT_EQ(rweight, -weight);
}

TEST_F(Ipol, IntegrationBelowTheMinimumFractionGivesNoValue) {
  std::vector<float> row = {3.0f, -1.0f};  // the second pixel is a dummy
  float sum = 0, weight = 0;
  Ipolmin(0.6f);  // half of the rectangle lies on the dummy
  EXPECT_EQ(Isum2ldw(row.data(), 2, 1, -1.0f, 0.1f, -0.5f, -0.5f, 1.5f, 0.5f, &sum, &weight), 0);
  EXPECT_FLOAT_EQ(sum, 3.0f);  // the sums stand
  EXPECT_FLOAT_EQ(weight, 1.0f);
  Ipolmin(0.5f);
  EXPECT_GT(Isum2ldw(row.data(), 2, 1, -1.0f, 0.1f, -0.5f, -0.5f, 1.5f, 0.5f, &sum, &weight), 0);
  // Only dummies: weight 0 gives no value even with minimum 0.
  Ipolmin(0.0f);
  EXPECT_EQ(Isum2ldw(row.data(), 2, 1, -1.0f, 0.1f, 0.6f, -0.5f, 1.4f, 0.5f, &sum, &weight), 0);
  EXPECT_EQ(weight, 0.0f);
}

TEST_F(Ipol, UnitSquareIsInterpolatedByIsum2ldwButIntegratedWithVariances) {
  std::vector<float> row = {2.0f, 4.0f};
  const float lo = -0.5f + 1.0f / 32768.0f;  // centre 2^-15, below 1e-4 from pixel 0
  float sum = 0, weight = 0, varsum = 0, varweight = 0;
  EXPECT_EQ(Isum2ldw(row.data(), 2, 1, -1.0f, 0.1f, lo, -0.5f, lo + 1.0f, 0.5f, &sum, &weight), 1);
  EXPECT_EQ(sum, 2.0f);
  EXPECT_EQ(weight, 1.0f);
  // The same square integrated: pixel 1 gets its overlap 2^-15.
  EXPECT_EQ(Isum2ldwEe(row.data(), nullptr, 2, 1, -1.0f, 0.1f, lo, -0.5f, lo + 1.0f, 0.5f, &sum,
                       &weight, &varsum, &varweight),
            6);
  EXPECT_NEAR(sum, 2.0 + 2.0 / 32768.0, 1e-6);
  EXPECT_NEAR(weight, 1.0, 1e-6);
  EXPECT_EQ(varsum, 0.0f);  // no variance array: every variance reads as 0
}

TEST_F(Ipol, AntialiasedModeWidensSmallRectanglesAndScalesBack) {
  Ipolmode(IPOL_ANTIALIASED);
  struct Case {
    const char *what;
    float f1_1, f1_2, f3_1, f3_2;
    std::vector<float> weights;  // 3 x 3
  };
  const Case cases[] = {
      {"0.2 x 0.2 on a centre", 0.9f, 0.9f, 1.1f, 1.1f, {0, 0, 0, 0, 0.04f, 0, 0, 0, 0}},
      {"0.2 x 0.2 off centre",
       1.15f,
       1.15f,
       1.35f,
       1.35f,
       {0, 0, 0, 0, 0.0225f, 0.0075f, 0, 0.0075f, 0.0025f}},
      {"2 x 0.2", 0.0f, 0.9f, 2.0f, 1.1f, {0, 0, 0, 0.1f, 0.2f, 0.1f, 0, 0, 0}},
      {"zero width", 1.0f, 0.5f, 1.0f, 1.5f, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> w = PixelWeights(3, 3, c.f1_1, c.f1_2, c.f3_1, c.f3_2);
    for (size_t p = 0; p < w.size(); ++p) EXPECT_NEAR(w[p], c.weights[p], 2e-6) << "pixel " << p;
  }
  // The variance sum is scaled by the area ratio once.
  std::vector<float> img(9, 2.0f), var(9, 5.0f);
  float sum = 0, weight = 0, varsum = 0, varweight = 0;
  EXPECT_EQ(Isum2ldwEe(img.data(), var.data(), 3, 3, -1.0f, 0.1f, 0.9f, 0.9f, 1.1f, 1.1f, &sum,
                       &weight, &varsum, &varweight),
            4);  // pixel (1,1) and its corrections of weight 0
  EXPECT_NEAR(weight, 0.04f, 1e-6);
  EXPECT_NEAR(sum, 0.08f, 1e-6);
  EXPECT_NEAR(varsum, 0.2f, 1e-6);
  EXPECT_NEAR(varweight, 0.04f, 1e-6);
}

// ---------------------------------------------------------------------------
// Variances
// ---------------------------------------------------------------------------

TEST_F(Ipol, EqualWeightingSumsVariancesWithTheOverlaps) {
  std::vector<float> row = {2.0f, 4.0f};
  struct Case {
    const char *what;
    std::vector<float> var;
    float f1_1;
    float sum, weight, varsum;
  };
  const Case cases[] = {
      {"both pixels", {1.0f, 3.0f}, -0.5f, 6.0f, 2.0f, 4.0f},
      {"half of pixel 0", {1.0f, 3.0f}, 0.0f, 5.0f, 1.5f, 3.5f},
      {"a missing variance", {1.0f, -1.0f}, -0.5f, 6.0f, 2.0f, -1.0f},
      {"a NaN variance", {kNaN, 3.0f}, -0.5f, 6.0f, 2.0f, -1.0f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    float sum = 0, weight = 0, varsum = 0, varweight = 0;
    EXPECT_EQ(Isum2ldwEe(row.data(), const_cast<float *>(c.var.data()), 2, 1, -1.0f, 0.1f, c.f1_1,
                         -0.5f, 1.5f, 0.5f, &sum, &weight, &varsum, &varweight),
              6);
    EXPECT_FLOAT_EQ(sum, c.sum);
    EXPECT_FLOAT_EQ(weight, c.weight);
    EXPECT_FLOAT_EQ(varsum, c.varsum);
    EXPECT_FLOAT_EQ(varweight, c.weight);
  }
}

TEST_F(Ipol, WeightedModeGivesTheVarianceOfTheWeightedMean) {
  std::vector<float> row = {2.0f, 4.0f};
  struct Case {
    const char *what;
    std::vector<float> var;
    float f1_1;
    float mean, variance, weight;
  };
  const Case cases[] = {
      // 1/(1/1 + 1/3) = 0.75; (2/1 + 4/3)/(1 + 1/3) = 2.5
      {"both pixels", {1.0f, 3.0f}, -0.5f, 2.5f, 0.75f, 2.0f},
      // overlaps 0.5 and 1: (1 + 4/3)/(0.5 + 1/3) = 2.8, 1/(0.5 + 1/3) = 1.2
      {"half of pixel 0", {1.0f, 3.0f}, 0.0f, 2.8f, 1.2f, 1.5f},
      {"equal variances", {2.0f, 2.0f}, -0.5f, 3.0f, 1.0f, 2.0f},
      {"a missing variance is left out", {1.0f, -1.0f}, -0.5f, 2.0f, 1.0f, 1.0f},
      {"a NaN variance is left out", {kNaN, 3.0f}, -0.5f, 4.0f, 3.0f, 1.0f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    float sum = 0, weight = 0, varsum = 0, varweight = 0;
    EXPECT_GT(Isum2ldwEw(row.data(), const_cast<float *>(c.var.data()), 2, 1, -1.0f, 0.1f, c.f1_1,
                         -0.5f, 1.5f, 0.5f, &sum, &weight, &varsum, &varweight),
              0);
    EXPECT_NEAR(sum / weight, c.mean, 1e-6);
    EXPECT_NEAR(varsum / (varweight * varweight), c.variance, 1e-6);
    EXPECT_NEAR(weight, c.weight, 1e-6);
    EXPECT_EQ(varweight, std::fabs(weight));
  }
  // Through the dispatcher with the weighting set.
  Ipolweight(IPOL_WEIGHTED);
  std::vector<float> var = {1.0f, 3.0f};
  float sum = 0, weight = 0, varsum = 0, varweight = 0;
  EXPECT_EQ(Isum2ldwE(row.data(), var.data(), 2, 1, -1.0f, 0.1f, -0.5f, -0.5f, 1.5f, 0.5f, &sum,
                      &weight, &varsum, &varweight),
            6);
  EXPECT_NEAR(sum / weight, 2.5, 1e-6);
  EXPECT_NEAR(varsum / (varweight * varweight), 0.75, 1e-6);
  Ipolweight(IPOL_EQUAL);
  EXPECT_EQ(Isum2ldwE(row.data(), var.data(), 2, 1, -1.0f, 0.1f, -0.5f, -0.5f, 1.5f, 0.5f, &sum,
                      &weight, &varsum, &varweight),
            6);
  EXPECT_FLOAT_EQ(sum, 6.0f);
  EXPECT_FLOAT_EQ(varsum, 4.0f);
}

TEST_F(Ipol, WeightedModeWithZeroVarianceTakesThePlainMeanOfThoseTerms) {
  std::vector<float> row = {2.0f, 4.0f, 6.0f};
  std::vector<float> var = {1.0f, 0.0f, 0.0f};
  float sum = 0, weight = 0, varsum = 0, varweight = 0;
  // Terms: pixels 0, 1, 2 and the correction on pixel 2, in two rows; the
  // zero-variance ones count: 3 per row.
  EXPECT_EQ(Isum2ldwEw(row.data(), var.data(), 3, 1, -1.0f, 0.1f, -0.5f, -0.5f, 2.5f, 0.5f, &sum,
                       &weight, &varsum, &varweight),
            6);
  EXPECT_FLOAT_EQ(sum, 10.0f);
  EXPECT_FLOAT_EQ(weight, 2.0f);
  EXPECT_EQ(varsum, 0.0f);
  // Without a variance array every variance is 0: the plain mean.
  EXPECT_EQ(Isum2ldwEw(row.data(), nullptr, 3, 1, -1.0f, 0.1f, -0.5f, -0.5f, 2.5f, 0.5f, &sum,
                       &weight, &varsum, &varweight),
            8);
  EXPECT_FLOAT_EQ(sum / weight, 4.0f);
  EXPECT_EQ(varsum, 0.0f);
  // Only missing variances: no value, variance sum 0.
  std::vector<float> none = {-1.0f, -1.0f, -1.0f};
  EXPECT_EQ(Isum2ldwEw(row.data(), none.data(), 3, 1, -1.0f, 0.1f, -0.5f, -0.5f, 2.5f, 0.5f, &sum,
                       &weight, &varsum, &varweight),
            0);
  EXPECT_EQ(sum, 0.0f);
  EXPECT_EQ(weight, 0.0f);
  EXPECT_EQ(varsum, 0.0f);
}

TEST_F(Ipol, VarianceIntegrationSkipsDummyPixels) {
  std::vector<float> row = {2.0f, -1.0f, 4.0f};
  std::vector<float> var = {1.0f, 100.0f, 3.0f};
  float sum = 0, weight = 0, varsum = 0, varweight = 0;
  Ipolmin(0.0f);
  EXPECT_GT(Isum2ldwEe(row.data(), var.data(), 3, 1, -1.0f, 0.1f, -0.5f, -0.5f, 2.5f, 0.5f, &sum,
                       &weight, &varsum, &varweight),
            0);
  EXPECT_FLOAT_EQ(sum, 6.0f);
  EXPECT_FLOAT_EQ(weight, 2.0f);
  EXPECT_FLOAT_EQ(varsum, 4.0f);
  EXPECT_GT(Isum2ldwEw(row.data(), var.data(), 3, 1, -1.0f, 0.1f, -0.5f, -0.5f, 2.5f, 0.5f, &sum,
                       &weight, &varsum, &varweight),
            0);
  EXPECT_NEAR(sum / weight, 2.5, 1e-6);
  EXPECT_NEAR(varsum / (varweight * varweight), 0.75, 1e-6);
}

// ---------------------------------------------------------------------------
// Rebinning
// ---------------------------------------------------------------------------

// 5 x 5 image with v(i1, i2) = i1 + 5*i2.
std::vector<float> Five() {
  std::vector<float> v(25);
  for (int k = 0; k < 25; ++k) v[k] = static_cast<float>(k);
  return v;
}

TEST_F(Ipol, RebinningSumsOrAveragesUsableBlockPixels) {
  std::vector<float> img = Five();
  img[0] = -1.0f;                                              // one dummy in block (0,0)
  img[12] = img[13] = img[17] = img[18] = -1.02f;              // block (1,1): only dummies
  struct Case {
    int average;
    std::vector<float> out;
  };
  const Case cases[] = {
      {0, {1 + 5 + 6, 2 + 3 + 7 + 8, 10 + 11 + 15 + 16, -1.0f}},
      {1, {4, 5, 13, -1.0f}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.average);
    ipoltest::ForEachUnit([&] {
      std::vector<float> out(4, 99.0f);
      int o1 = 0, o2 = 0;
      IpolRebin2(img.data(), 5, 5, out.data(), &o1, &o2, -1.0f, 0.1f, 2, 2, c.average);
      EXPECT_EQ(o1, 2);
      EXPECT_EQ(o2, 2);
      EXPECT_EQ(out, c.out);
      // In place the same result.
      std::vector<float> inplace = img;
      IpolRebin2(inplace.data(), 5, 5, inplace.data(), &o1, &o2, -1.0f, 0.1f, 2, 2, c.average);
      EXPECT_EQ(std::vector<float>(inplace.begin(), inplace.begin() + 4), c.out);
    });
  }
}

TEST_F(Ipol, RebinningShapesAndSpecialCases) {
  std::vector<float> img = Five();
  int o1 = 0, o2 = 0;
  // Bins 3 x 2: one column of blocks, two rows of blocks.
  std::vector<float> out(2, 99.0f);
  IpolRebin2(img.data(), 5, 5, out.data(), &o1, &o2, -1.0f, 0.1f, 3, 2, 0);
  EXPECT_EQ(o1, 1);
  EXPECT_EQ(o2, 2);
  EXPECT_EQ(out, (std::vector<float>{0 + 1 + 2 + 5 + 6 + 7, 10 + 11 + 12 + 15 + 16 + 17}));

  // Bins of 1 with a separate output copy, every dummy exactly Dummy.
  std::vector<float> d = {1.0f, -1.05f, 3.0f, kNaN};
  std::vector<float> copy(4, 0.0f);
  IpolRebin2(d.data(), 2, 2, copy.data(), &o1, &o2, -1.0f, 0.1f, 1, 1, 1);
  EXPECT_EQ(copy[0], 1.0f);
  EXPECT_EQ(copy[1], -1.0f);
  EXPECT_EQ(copy[2], 3.0f);
  EXPECT_EQ(copy[3], -1.0f);  // NaN is a dummy when a dummy is defined

  // Bins <= 0 count as 1; in place that is nothing to do.
  std::vector<float> same = img;
  IpolRebin2(same.data(), 5, 5, same.data(), &o1, &o2, -1.0f, 0.1f, 0, -3, 1);
  EXPECT_EQ(o1, 5);
  EXPECT_EQ(o2, 5);
  EXPECT_EQ(same, img);

  // No output array: only the dimensions.
  o1 = o2 = 0;
  IpolRebin2(img.data(), 5, 5, nullptr, &o1, &o2, -1.0f, 0.1f, 2, 2, 1);
  EXPECT_EQ(o1, 5);
  EXPECT_EQ(o2, 5);
  IpolRebin2(img.data(), 5, 5, out.data(), nullptr, nullptr, -1.0f, 0.1f, 5, 5, 1);
  EXPECT_EQ(out[0], 12.0f);

  // Without dummy every value counts, zeros included.
  std::vector<float> zeros(4, 0.0f);
  ipoltest::ForEachUnit([&] {
    std::vector<float> z(1, 5.0f);
    IpolRebin2(zeros.data(), 2, 2, z.data(), &o1, &o2, 0.0f, 0.0f, 2, 2, 1);
    EXPECT_EQ(z[0], 0.0f);
  });

  // Empty input dimensions give an empty output.
  IpolRebin2(img.data(), 0, 5, out.data(), &o1, &o2, -1.0f, 0.1f, 2, 2, 1);
  EXPECT_EQ(o1, 0);
  EXPECT_EQ(o2, 2);
}

// Block rebinning written out block by block, pixel by pixel, row by row.
// Without a dummy (dummy_defined false) every pixel is usable.
std::vector<float> RebinReference(const std::vector<float> &in, int d1, int d2, float dummy,
                                  float ddummy, int b1, int b2, bool average,
                                  bool dummy_defined = true) {
  std::vector<float> out;
  for (int j2 = 0; j2 + b2 <= d2; j2 += b2)
    for (int j1 = 0; j1 + b1 <= d1; j1 += b1) {
      float s = 0.0f;
      int c = 0;
      for (int k2 = 0; k2 < b2; ++k2)
        for (int k1 = 0; k1 < b1; ++k1) {
          const float v = in[(j1 + k1) + static_cast<size_t>(j2 + k2) * d1];
          if (!dummy_defined || std::fabs(v - dummy) > ddummy) {
            s += v;
            ++c;
          }
        }
      out.push_back(c == 0 ? dummy : average ? s / static_cast<float>(c) : s);
    }
  return out;
}

TEST_F(Ipol, RebinningMatchesABlockByBlockLoopInAndOutOfPlace) {
  const int d1 = 613, d2 = 11;  // wider than the column chunks of the loop
  std::vector<float> img(static_cast<size_t>(d1) * d2);
  std::mt19937 gen(99);
  std::uniform_real_distribution<float> val(-100.0f, 1000.0f);
  std::uniform_int_distribution<int> pct(0, 6);
  for (float &v : img) v = pct(gen) == 0 ? -1.0f : (pct(gen) == 1 ? kNaN : val(gen));
  const int bins[][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {3, 2}, {4, 4}, {5, 3}, {7, 1}, {613, 11}};
  for (const auto &b : bins) {
    for (int average = 0; average < 2; ++average) {
      SCOPED_TRACE("bins " + std::to_string(b[0]) + "x" + std::to_string(b[1]) + " average " +
                   std::to_string(average));
      const std::vector<float> ref = RebinReference(img, d1, d2, -1.0f, 0.1f, b[0], b[1], average);
      ipoltest::ForEachUnit([&] {
        std::vector<float> out(ref.size(), 5.0f);
        int o1 = 0, o2 = 0;
        IpolRebin2(img.data(), d1, d2, out.data(), &o1, &o2, -1.0f, 0.1f, b[0], b[1], average);
        EXPECT_EQ(static_cast<size_t>(o1) * o2, ref.size());
        EXPECT_EQ(o1, d1 / b[0]);
        EXPECT_EQ(o2, d2 / b[1]);
        EXPECT_EQ(0, std::memcmp(out.data(), ref.data(), ref.size() * sizeof(float)));
        std::vector<float> inplace = img;
        IpolRebin2(inplace.data(), d1, d2, inplace.data(), &o1, &o2, -1.0f, 0.1f, b[0], b[1],
                   average);
        if (b[0] > 1 || b[1] > 1) {
          EXPECT_EQ(0, std::memcmp(inplace.data(), ref.data(), ref.size() * sizeof(float)));
        } else {
          EXPECT_EQ(0, std::memcmp(inplace.data(), img.data(), img.size() * sizeof(float)));
        }
      });
    }
  }
}

// Bit for bit equal floats, except that any NaN equals any NaN: which of two
// NaN operands an addition passes on is the compiler's choice of operand
// order, in the reference loop too.
::testing::AssertionResult SameFloats(const float *got, const std::vector<float> &want) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(got[i]) && std::isnan(want[i])) continue;
    if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0)
      return ::testing::AssertionFailure() << "element " << i << ": " << got[i] << " instead of "
                                           << want[i];
  }
  return ::testing::AssertionSuccess();
}

TEST_F(Ipol, TwoByTwoRebinningMatchesTheBlockLoopOnSpecialValuesAndAllWidths) {
  // Values: signed zeros, dummies inside and just outside the tolerance,
  // NaN, infinities, subnormals, huge values whose sums overflow, and
  // ordinary ones.
  const float special[] = {0.0f,  -0.0f, -1.0f, -1.05f, -1.2f, kNaN,   kInf,    -kInf, 1e-45f,
                           -3e-39f, 3e38f, 3e38f, 1.0f,  0.1f,  -7.5f, 1e-7f, 123.25f};
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> pick(0, 2 * static_cast<int>(std::size(special)));
  std::uniform_real_distribution<float> val(-50.0f, 5000.0f);
  const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 33, 510, 511, 512, 513, 515, 1030};
  for (int d1 : widths) {
    for (int d2 : {1, 2, 3, 5}) {
      std::vector<float> img(static_cast<size_t>(d1) * d2);
      for (float &v : img) {
        const int k = pick(gen);
        v = k < static_cast<int>(std::size(special)) ? special[k] : val(gen);
      }
      if (d1 >= 2 && d2 >= 2)  // a block of negative zeros sums to +0
        img[0] = img[1] = img[static_cast<size_t>(d1)] = img[static_cast<size_t>(d1) + 1] = -0.0f;
      for (bool dummy_defined : {true, false}) {
        const float dummy = dummy_defined ? -1.0f : 0.0f, ddummy = dummy_defined ? 0.1f : 0.0f;
        for (int average = 0; average < 2; ++average) {
          SCOPED_TRACE(std::to_string(d1) + "x" + std::to_string(d2) + " dummy " +
                       std::to_string(dummy_defined) + " average " + std::to_string(average));
          const std::vector<float> ref =
              RebinReference(img, d1, d2, dummy, ddummy, 2, 2, average, dummy_defined);
          ipoltest::ForEachUnit([&] {
            std::vector<float> out(ref.size() + 1, 5.0f);
            int o1 = 0, o2 = 0;
            IpolRebin2(img.data(), d1, d2, out.data(), &o1, &o2, dummy, ddummy, 2, 2, average);
            EXPECT_EQ(static_cast<size_t>(o1) * o2, ref.size());
            EXPECT_TRUE(SameFloats(out.data(), ref));
            EXPECT_EQ(out[ref.size()], 5.0f);  // nothing written beyond the output
            std::vector<float> inplace = img;
            IpolRebin2(inplace.data(), d1, d2, inplace.data(), &o1, &o2, dummy, ddummy, 2, 2,
                       average);
            EXPECT_TRUE(SameFloats(inplace.data(), ref));
          });
        }
      }
    }
  }
}

}  // namespace
