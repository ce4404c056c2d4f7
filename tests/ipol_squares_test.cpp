// Tests of the integration of unit squares at arbitrary centres
// (Isum2ldwESquares): for every square it must give exactly what Isum2ldwE
// gives for the same limits, bit for bit, in every setting and on every
// vector unit.
#include "omxpack/num/ipol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ipol_test_util.h"

namespace {

using ipoltest::kInf;
using ipoltest::kNaN;
using ipoltest::kSentinel;

using IpolSquares = ipoltest::Settings;
using ipoltest::Arrays;
using ipoltest::Image;
using ipoltest::MakeImage;
using ipoltest::Of;
using ipoltest::SameBits;

// The centres of a row of output pixels under an affine map, as the
// resampling computes them: a*i + b*row + c in double, stored as float.
struct Map {
  const char *what;
  double a1, b1, c1, a2, b2, c2;
};

std::vector<float> Centres(double a, double b, double c, int row, int n) {
  std::vector<float> u(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) u[i] = static_cast<float>(a * i + b * row + c);
  return u;
}

// Output rows for an image of dim2 rows: the rows below and above it, the
// first, the middle and the last.
std::vector<int> Rows(int dim2) {
  std::vector<int> rows = {-1, 0};
  for (int r : {dim2 / 2, dim2 - 1, dim2})
    if (r > rows.back()) rows.push_back(r);
  return rows;
}

// Maps over an image of dim1 x dim2 pixels: rotations, scales and shifts
// that reach beyond every edge, whole and half-integer centres (squares on
// the pixel grid, with limits on pixel boundaries), squares wholly outside,
// and coordinates huge or not finite.
std::vector<Map> Maps(int dim1, int dim2, std::mt19937 &gen) {
  const double d1 = dim1, d2 = dim2;
  std::vector<Map> maps = {
      {"identity", 1, 0, 0, 0, 1, 0},
      {"half-pixel shift", 1, 0, 0.5, 0, 1, -0.5},
      {"shift beyond the low edges", 1, 0, -1.3, 0, 1, -0.7},
      {"shift beyond the high edges", 1, 0, d1 - 1.6, 0, 1, d2 - 1.2},
      {"1-degree rotation", std::cos(0.0174533), std::sin(0.0174533), -0.3,
       -std::sin(0.0174533), std::cos(0.0174533), 0.4},
      {"30-degree rotation about the centre", 0.866025, 0.5, -0.2 * d1, -0.5, 0.866025,
       0.3 * d2},
      {"scale 0.5", 0.5, 0, 0.25, 0, 0.5, 0.1},
      {"scale 2.5", 2.5, 0, -1.0, 0, 2.5, -0.5},
      {"mirror", -1, 0, d1 - 1, 0, -1, d2 - 1},
      {"transpose", 0, 1, 0, 1, 0, 0},
      {"wholly outside", 1, 0, d1 + 3, 0, 1, 0},
      {"wholly below", 1, 0, 0, 0, 1, -3},
      {"grazing the edge", 1, 0, -1.0, 0, 1, d2},
      {"steps of 1e-3", 1e-3, 0, -0.51, 0, 1e-3, 0.49},
      {"huge coordinates", 1, 0, 3e7, 0, 1, 0},
      {"three pixels wide, far below", 0, 0, -8388609.0, 0, 1, 0},
      {"huge, wide squares", 1, 0, -1e8, 0, 1, 0},
      {"beyond the coordinate limit", 1, 0, 2e9, 0, 1, 0},
      {"infinite", 1e308, 1e308, 1e308, 0, 1, 0},
      {"not finite", kNaN, 0, 0, 0, 1, 0},
  };
  std::uniform_real_distribution<double> ang(-3.2, 3.2), scale(0.3, 2.0), shift(-2.0, 2.0);
  for (int k = 0; k < 6; ++k) {
    const double p = ang(gen), s1 = scale(gen), s2 = scale(gen);
    maps.push_back({"random", s1 * std::cos(p), s2 * std::sin(p), shift(gen) * d1,
                    -s1 * std::sin(p), s2 * std::cos(p), shift(gen) * d2});
  }
  return maps;
}

// Isum2ldwESquares on every vector unit against Isum2ldwE (with the current
// settings) for the squares centred on u_1, u_2. Returns the number of values.
int Compare(const Arrays &im, float dummy, float ddummy, const std::vector<float> &u1,
            const std::vector<float> &u2) {
  const size_t n = u1.size();
  const std::vector<float> sentinels(n, kSentinel);
  std::vector<float> s = sentinels, w = sentinels, vs = sentinels, vw = sentinels;
  std::vector<int> c(n, -7);
  int values = 0;
  for (size_t k = 0; k < n; ++k) {
    c[k] = Isum2ldwE(im.data, im.var, im.dim1, im.dim2, dummy, ddummy,
                     static_cast<float>(u1[k] - 0.5), static_cast<float>(u2[k] - 0.5),
                     static_cast<float>(u1[k] + 0.5), static_cast<float>(u2[k] + 0.5), &s[k],
                     &w[k], &vs[k], &vw[k]);
    values += c[k] != 0;
  }
  ipoltest::ForEachUnit([&] {
    std::vector<float> qs = sentinels, qw = sentinels, qvs = sentinels, qvw = sentinels;
    std::vector<int> qc(n, -7);
    const int got = Isum2ldwESquares(im.data, im.var, im.dim1, im.dim2, dummy, ddummy, u1.data(),
                                     u2.data(), static_cast<int>(n), qs.data(), qw.data(),
                                     qvs.data(), qvw.data(), qc.data());
    EXPECT_EQ(qc, c);
    EXPECT_TRUE(SameBits("sum", qs, s));
    EXPECT_TRUE(SameBits("weight", qw, w));
    EXPECT_TRUE(SameBits("varsum", qvs, vs));
    EXPECT_TRUE(SameBits("varweight", qvw, vw));
    EXPECT_EQ(got, values);
  });
  return values;
}

struct Setting {
  int weighting, mode;
  float minimum;
};
constexpr Setting kSettings[] = {
    {IPOL_EQUAL, IPOL_NORMAL, 0.5f},       {IPOL_EQUAL, IPOL_NORMAL, 0.0f},
    {IPOL_EQUAL, IPOL_NORMAL, 0.9f},       {IPOL_EQUAL, IPOL_ANTIALIASED, 0.5f},
    {IPOL_WEIGHTED, IPOL_NORMAL, 0.5f},    {IPOL_WEIGHTED, IPOL_NORMAL, 0.0f},
    {IPOL_WEIGHTED, IPOL_ANTIALIASED, 0.5f},
};

struct ImageCase {
  int dim1, dim2;
  bool special_values;  // NaN and -infinity among the values
};
// Tiny images, a single row and column, odd sizes, and rows long enough for
// several chunks of squares.
constexpr ImageCase kImages[] = {{1, 1, false}, {7, 1, false}, {1, 6, true}, {13, 7, false},
                                 {5, 3, true},  {150, 4, true}};

// The dummy -1 (defined), and 0 (no dummy: every value usable).
constexpr float kDummies[] = {-1.0f, 0.0f};

TEST_F(IpolSquares, SquaresGiveThePerCallSumsToTheBit) {
  std::mt19937 gen(5);
  unsigned seed = 1;
  int values = 0;
  for (const ImageCase &ic : kImages) {
    Image im = MakeImage(ic.dim1, ic.dim2, seed++, ic.special_values);
    const std::vector<Map> maps = Maps(ic.dim1, ic.dim2, gen);
    const int n = ic.dim1 + 3;  // one output row of squares beyond the width
    for (const Setting &st : kSettings) {
      Ipolweight(st.weighting);
      Ipolmode(st.mode);
      Ipolmin(st.minimum);
      for (bool with_var : {true, false})
        for (float dummy : kDummies)
          for (const Map &m : maps)
            for (int row : Rows(ic.dim2)) {
              SCOPED_TRACE(std::string(m.what) + ", row " + std::to_string(row) + ", image " +
                           std::to_string(ic.dim1) + " x " + std::to_string(ic.dim2) + ", " +
                           Ipolweight2str(st.weighting) + ", " + Ipolmode2str(st.mode) +
                           ", minimum " + std::to_string(st.minimum) + ", dummy " +
                           std::to_string(dummy) + (with_var ? ", variances" : ", no variances"));
              values += Compare(Of(im, with_var), dummy, 0.1f, Centres(m.a1, m.b1, m.c1, row, n),
                                Centres(m.a2, m.b2, m.c2, row, n));
            }
    }
  }
  EXPECT_GT(values, 10000);  // the table reaches the integration, not only refusals
}

// Positive variances only: the weighted sums are taken, with infinite and
// subnormal mean inverse variances.
TEST_F(IpolSquares, WeightedSquaresWithPositiveVariancesGiveThePerCallSums) {
  Image im = MakeImage(203, 6, 7, false);
  ipoltest::MakeVariancesPositive(im);
  Ipolweight(IPOL_WEIGHTED);
  std::mt19937 gen(9);
  for (const Map &m : Maps(im.dim1, im.dim2, gen))
    for (int row = 0; row < im.dim2; ++row) {
      SCOPED_TRACE(std::string(m.what) + ", row " + std::to_string(row));
      Compare(Of(im), -1.0f, 0.1f,
              Centres(m.a1, m.b1, m.c1, row, 210), Centres(m.a2, m.b2, m.c2, row, 210));
    }
}

// Infinite values of both signs in one square give a NaN sum, whose bits the
// squares take from the per-call routine.
TEST_F(IpolSquares, InfiniteValuesOfBothSignsGiveThePerCallNaN) {
  std::vector<float> data = {kInf, -kInf, 2.0f, kInf}, var = {1.0f, 2.0f, 3.0f, 4.0f};
  const std::vector<float> u1 = {0.5f, 0.25f, 0.0f}, u2 = {0.5f, 0.75f, 0.0f};
  for (int weighting : {IPOL_EQUAL, IPOL_WEIGHTED}) {
    Ipolweight(weighting);
    SCOPED_TRACE(Ipolweight2str(weighting));
    Compare({data.data(), var.data(), 2, 2}, 0.0f, 0.1f, u1, u2);
  }
}

// From 2^23 on, u - 0.5 and u + 0.5 round to whole numbers 0 or 2 apart:
// no square or one over two whole pixels. A one-row image 2^23 + 16 pixels
// wide, with values and variances near its end.
TEST_F(IpolSquares, SquaresAtLargeCoordinatesGiveThePerCallSums) {
  constexpr int kWide = (1 << 23) + 16;
  std::vector<float> data(static_cast<size_t>(kWide)), var(data.size());
  Image near = MakeImage(64, 1, 21, false);
  for (int r = 0; r < 1; ++r)
    for (int k = 0; k < 64; ++k) {
      const size_t at = static_cast<size_t>(r) * kWide + kWide - 64 + k;
      data[at] = near.data[static_cast<size_t>(r) * 64 + k];
      var[at] = near.var[static_cast<size_t>(r) * 64 + k];
    }
  std::vector<float> u1, u2;
  for (int k = 0; k < 100; ++k) {
    u1.push_back(static_cast<float>(kWide - 40) + 0.5f * static_cast<float>(k % 40));
    u2.push_back(0.25f * static_cast<float>(k % 5));
  }
  for (int weighting : {IPOL_EQUAL, IPOL_WEIGHTED}) {
    Ipolweight(weighting);
    SCOPED_TRACE(Ipolweight2str(weighting));
    EXPECT_GT(Compare({data.data(), var.data(), kWide, 1}, -1.0f, 0.1f, u1, u2), 50);
  }
}

TEST_F(IpolSquares, SquaresWithoutDataGiveNoValues) {
  const std::vector<float> u = {0.5f, 1.0f, 1.5f};
  EXPECT_EQ(Compare({nullptr, nullptr, 4, 4}, -1.0f, 0.1f, u, u), 0);
  EXPECT_EQ(Compare({nullptr, nullptr, 0, 0}, -1.0f, 0.1f, u, u), 0);
}

TEST_F(IpolSquares, NoSquaresWriteNothing) {
  Image im = MakeImage(6, 4, 3, false);
  const float u = 1.0f;
  for (int n : {0, -3}) {
    float s = kSentinel, w = kSentinel, vs = kSentinel, vw = kSentinel;
    int c = -7;
    EXPECT_EQ(Isum2ldwESquares(im.data.data(), im.var.data(), 6, 4, -1.0f, 0.1f, &u, &u, n, &s,
                               &w, &vs, &vw, &c),
              0);
    ipoltest::ExpectUntouched(s, w, vs, vw, c);
  }
}

// One pixel of value 8 and variance 2 whose square lies half on it: the
// integral over the covered half (weight 0.5, sum 4, variance sum 1, four
// terms: two of them the zero corrections at the image edges), values
// computed by hand; a minimum of 0.6 refuses it.
TEST_F(IpolSquares, HalfCoveredPixelGivesHalfItsWeight) {
  ipoltest::ForEachUnit([&] {
    float data = 8.0f, var = 2.0f;
    const float u1 = 0.5f, u2 = 0.0f;
    float s, w, vs, vw;
    int c;
    EXPECT_EQ(
        Isum2ldwESquares(&data, &var, 1, 1, -1.0f, 0.1f, &u1, &u2, 1, &s, &w, &vs, &vw, &c), 1);
    EXPECT_EQ(c, 4);
    EXPECT_EQ(s, 4.0f);
    EXPECT_EQ(w, 0.5f);
    EXPECT_EQ(vs, 1.0f);
    EXPECT_EQ(vw, 0.5f);
    Ipolmin(0.6f);
    EXPECT_EQ(
        Isum2ldwESquares(&data, &var, 1, 1, -1.0f, 0.1f, &u1, &u2, 1, &s, &w, &vs, &vw, &c), 0);
    EXPECT_EQ(c, 0);
    Ipolmin(0.5f);
  });
}

}  // namespace
