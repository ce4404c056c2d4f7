// Tests of the projection of an image region onto a line.
#include "omxpack/num/project.h"

#include <gtest/gtest.h>

#include <vector>

#include "omxpack/num/ipol.h"
#include "ipol_test_util.h"

namespace {

// The settings are process-wide: every test starts and ends with the defaults.
using Project = ipoltest::Settings;

// 4 x 3 image: 1 2 3 4 / 11 12 13 14 / 21 22 23 24.
std::vector<float> Image() {
  std::vector<float> v(12);
  for (int i2 = 0; i2 < 3; ++i2)
    for (int i1 = 0; i1 < 4; ++i1) v[i1 + 4 * i2] = static_cast<float>(1 + i1 + 10 * i2);
  return v;
}

TEST_F(Project, Project1IntegratesColumnStrips) {
  std::vector<float> img = Image();
  struct Case {
    const char *what;
    int imin, imax, ave;
    std::vector<float> line;
  };
  // Column sums 33, 36, 39, 42; factor 2.
  const Case cases[] = {
      {"all strips, sums", 0, 3, 0, {66, 72, 78, 84}},
      {"all strips, averages", 0, 3, 1, {22, 24, 26, 28}},
      {"middle strips", 1, 2, 0, {-7, 66, 72, -7}},
      {"imax clamped", 2, 10, 0, {-7, -7, 66, 72}},
      {"imin above imax: only the initial values", 3, 1, 0, {-7, -7, -7, -7}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> line(4, 0.0f);
    // The first strip taken starts at f1_1; vardat is not read without varline.
    float one = 0.0f;
    project_1(line.data(), nullptr, 4, c.imin, c.imax, -7.0f, 2.0f, img.data(), &one, 4, 3, -0.5f,
              100.0f, 1.0f, -0.5f, 2.5f, -1.0f, 0.1f, c.ave);
    EXPECT_EQ(line, c.line);
  }
}

TEST_F(Project, StripsKeepTheirPositionsWhenTheFirstIndexIsClamped) {
  std::vector<float> img = Image();
  std::vector<float> line(4, 0.0f), ref(4, 0.0f);
  // Strip imin = -2 starts at -2.5, so strip 0 starts at -0.5: column 0.
  project_1(line.data(), nullptr, 4, -2, 3, -7.0f, 1.0f, img.data(), nullptr, 4, 3, -2.5f, 0.0f,
            1.0f, -0.5f, 2.5f, -1.0f, 0.1f, 0);
  EXPECT_EQ(line, (std::vector<float>{33, 36, 39, 42}));
  project_2(ref.data(), nullptr, 3, -1, 5, -7.0f, 1.0f, img.data(), nullptr, 4, 3, -0.5f, 3.5f,
            -1.5f, 0.0f, 1.0f, -1.0f, 0.1f, 0);
  EXPECT_EQ(std::vector<float>(ref.begin(), ref.begin() + 3), (std::vector<float>{10, 50, 90}));
}

TEST_F(Project, Project2IntegratesRowStrips) {
  std::vector<float> img = Image();
  std::vector<float> line(3, 0.0f);
  // Row sums 10, 50, 90 over [-0.5, 3.5]; half-pixel strips from 0.5 would
  // change that, so use whole rows.
  project_2(line.data(), nullptr, 3, 0, 2, 0.0f, 1.0f, img.data(), nullptr, 4, 3, -0.5f, 3.5f,
            -0.5f, 99.0f, 1.0f, -1.0f, 0.1f, 1);
  EXPECT_EQ(line, (std::vector<float>{2.5f, 12.5f, 22.5f}));
  // Strips of 0.5 starting at -0.5 on the first two columns: each strip is
  // half a row.
  std::vector<float> half(2, 0.0f);
  project_2(half.data(), nullptr, 2, 0, 1, 0.0f, 1.0f, img.data(), nullptr, 4, 3, -0.5f, 1.5f,
            -0.5f, 0.0f, 0.5f, -1.0f, 0.1f, 0);
  EXPECT_FLOAT_EQ(half[0], 1.5f);  // (1 + 2) * 0.5
  EXPECT_FLOAT_EQ(half[1], 1.5f);
}

TEST_F(Project, VariancesAreScaledByTheFactorSquared) {
  std::vector<float> img = Image();
  std::vector<float> var(12, 1.0f);
  var[1 + 4 * 2] = -1.0f;  // column 1 has a pixel without variance
  struct Case {
    float factor;
    int ave;
    std::vector<float> line, varline;
  };
  const Case cases[] = {
      {2.0f, 0, {66, 72, 78, 84}, {12, -1, 12, 12}},
      {2.0f, 1, {22, 24, 26, 28}, {12.0f / 9, -1, 12.0f / 9, 12.0f / 9}},
      {0.0f, 0, {0, 0, 0, 0}, {0, -1, 0, 0}},  // the missing variance stays -1
      {-1.0f, 0, {-33, -36, -39, -42}, {3, -1, 3, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("factor " + std::to_string(c.factor) + " ave " + std::to_string(c.ave));
    std::vector<float> line(4, 0.0f), varline(4, 0.0f);
    project_1(line.data(), varline.data(), 4, 0, 3, -7.0f, c.factor, img.data(), var.data(), 4, 3,
              -0.5f, 0.0f, 1.0f, -0.5f, 2.5f, -1.0f, 0.1f, c.ave);
    for (int j = 0; j < 4; ++j) {
      EXPECT_FLOAT_EQ(line[j], c.line[j]) << j;
      EXPECT_FLOAT_EQ(varline[j], c.varline[j]) << j;
    }
  }
  // imin above imax: the variance line is set to -1.
  std::vector<float> line(4, 0.0f), varline(4, 0.0f);
  project_1(line.data(), varline.data(), 4, 2, 1, 5.0f, 1.0f, img.data(), var.data(), 4, 3, -0.5f,
            0.0f, 1.0f, -0.5f, 2.5f, -1.0f, 0.1f, 0);
  EXPECT_EQ(line, (std::vector<float>(4, 5.0f)));
  EXPECT_EQ(varline, (std::vector<float>(4, -1.0f)));
}

TEST_F(Project, WeightedVariancesGiveTheWeightedMean) {
  std::vector<float> row = {2.0f, 4.0f};
  std::vector<float> var = {1.0f, 3.0f};
  Ipolweight(IPOL_WEIGHTED);
  std::vector<float> line(1), varline(1);
  project_2(line.data(), varline.data(), 1, 0, 0, 0.0f, 1.0f, row.data(), var.data(), 2, 1, -0.5f,
            1.5f, -0.5f, 0.0f, 1.0f, -1.0f, 0.1f, 1);
  EXPECT_NEAR(line[0], 2.5f, 1e-6);
  EXPECT_NEAR(varline[0], 0.75f, 1e-6);
}

TEST_F(Project, TheMinimumFractionHasNoEffect) {
  std::vector<float> img = Image();
  img[0 + 4 * 1] = img[0 + 4 * 2] = -1.0f;  // column 0: two dummies
  img[3 + 4 * 0] = img[3 + 4 * 1] = img[3 + 4 * 2] = -1.0f;  // column 3: only dummies
  std::vector<float> var(12, 2.0f);
  Ipolmin(0.6f);
  std::vector<float> line(4, 0.0f), varline(4, 0.0f);
  project_1(line.data(), varline.data(), 4, 0, 3, -7.0f, 1.0f, img.data(), var.data(), 4, 3, -0.5f,
            0.0f, 1.0f, -0.5f, 2.5f, -1.0f, 0.1f, 1);
  EXPECT_FLOAT_EQ(line[0], 1.0f);  // one usable pixel of three, still taken
  EXPECT_FLOAT_EQ(varline[0], 2.0f);
  EXPECT_FLOAT_EQ(line[1], 12.0f);
  EXPECT_FLOAT_EQ(line[3], -7.0f);  // no weight: the initial value
  EXPECT_FLOAT_EQ(varline[3], -1.0f);
}

TEST_F(Project, NothingHappensWithoutLine) {
  std::vector<float> img = Image();
  std::vector<float> varline(2, 9.0f);
  project_1(nullptr, varline.data(), 2, 0, 1, 0.0f, 1.0f, img.data(), nullptr, 4, 3, -0.5f, 0.0f,
            1.0f, -0.5f, 2.5f, -1.0f, 0.1f, 0);
  EXPECT_EQ(varline, (std::vector<float>(2, 9.0f)));
  std::vector<float> line(1, 9.0f);
  project_2(line.data(), nullptr, 0, 0, 1, 0.0f, 1.0f, img.data(), nullptr, 4, 3, -0.5f, 3.5f,
            -0.5f, 0.0f, 1.0f, -1.0f, 0.1f, 0);
  EXPECT_EQ(line[0], 9.0f);
}

}  // namespace
