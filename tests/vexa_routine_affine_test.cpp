// Affine resampling: matrix helpers, AffineFloat2d in both modes against
// values computed here, and Affine with its output geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vexapack/VexaRoutine.h"
#include "vexapack/VexaRoutineAffine_internal.h"
#include "omxpack/num/cpu_features.h"
#include "omxpack/num/ipol.h"
#include "ipol_test_util.h"
#include "vexa_routine_test_util.h"

using vexa_test::Block;
using vexa_test::Cmd;
using vexa_test::ExpectSameFloats;
using vexa_test::Set;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The interpolation settings are process-wide: every test starts and ends
// with the defaults, and with the error context cleared.
class Affine2d : public ipoltest::Settings {
 protected:
  void SetUp() override {
    Settings::SetUp();
    VexaError_init();
  }
  void TearDown() override {
    Settings::TearDown();
    VexaError_init();
  }
};

// d1 x d2 values that differ everywhere: v(i1, i2) = 1 + i1 + 100*i2 + i1*i2/7.
std::vector<float> Image(int d1, int d2) {
  std::vector<float> v(static_cast<size_t>(d1) * d2);
  for (int i2 = 0; i2 < d2; ++i2)
    for (int i1 = 0; i1 < d1; ++i1)
      v[i1 + i2 * d1] = 1.0f + i1 + 100.0f * i2 + static_cast<float>(i1 * i2) / 7.0f;
  return v;
}

// d1 x d2 random values in [-50, 50) with the given number of dummies (-1).
std::vector<float> Noise(int d1, int d2, unsigned seed, int dummies) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> val(-50.0f, 50.0f);
  std::vector<float> in(static_cast<size_t>(d1) * d2);
  for (float &x : in) x = val(rng);
  for (int k = 0; k < dummies; ++k) in[rng() % in.size()] = -1.0f;
  return in;
}

// Output pixel (j1, j2) taken from input pixel src(j1, j2) (or none: dummy).
using Source = std::function<bool(int j1, int j2, int *i1, int *i2)>;

std::vector<float> Moved(const std::vector<float> &in, int d1, int o1, int o2, float odummy,
                         const Source &src) {
  std::vector<float> out(static_cast<size_t>(o1) * o2, odummy);
  for (int j2 = 0; j2 < o2; ++j2)
    for (int j1 = 0; j1 < o1; ++j1) {
      int i1, i2;
      if (src(j1, j2, &i1, &i2)) out[j1 + j2 * o1] = in[i1 + i2 * d1];
    }
  return out;
}

struct Map {
  const char *name;
  double t[3][2];  // input index to output index (isw -1)
  int o1, o2;      // output dimensions
  Source src;
};

// Whole-pixel maps of a 6 x 5 input.
std::vector<Map> WholePixelMaps() {
  const int d1 = 6, d2 = 5;
  return {
      {"identity", {{1, 0}, {0, 1}, {0, 0}}, d1, d2,
       [](int j1, int j2, int *i1, int *i2) { *i1 = j1; *i2 = j2; return true; }},
      {"shift 2,-1", {{1, 0}, {0, 1}, {2, -1}}, d1, d2,
       [](int j1, int j2, int *i1, int *i2) {
         *i1 = j1 - 2;
         *i2 = j2 + 1;
         return *i1 >= 0 && *i2 < d2;
       }},
      // W' = (-W_2, W_1) + (d2 - 1, 0): output (j1, j2) from input (j2, d2-1-j1).
      {"rotation 90", {{0, 1}, {-1, 0}, {d2 - 1, 0}}, d2, d1,
       [](int j1, int j2, int *i1, int *i2) {
         *i1 = j2;
         *i2 = d2 - 1 - j1;
         return true;
       }},
      {"mirror 1", {{-1, 0}, {0, 1}, {d1 - 1, 0}}, d1, d2,
       [](int j1, int j2, int *i1, int *i2) {
         *i1 = d1 - 1 - j1;
         *i2 = j2;
         return true;
       }},
      // Scale 0.5: output pixel j samples input pixel 2j.
      {"scale 0.5", {{0.5, 0}, {0, 0.5}, {0, 0}}, 3, 3,
       [](int j1, int j2, int *i1, int *i2) {
         *i1 = 2 * j1;
         *i2 = 2 * j2;
         return *i1 < d1 && *i2 < d2;
       }},
  };
}

int Resample(std::vector<float> &in, std::vector<float> *var, int d1, int d2, float dummy,
        std::vector<float> &out, std::vector<float> *varout, int o1, int o2, float odummy,
        const double t_in[3][2], int isw = -1, int initialize = 1) {
  double t[3][2];
  copy_amat(const_cast<double(*)[2]>(t_in), t);
  int status = -99;
  AffineFloat2d(in.data(), var ? var->data() : nullptr, d1, d2, dummy, 0.1f, out.data(),
                varout ? varout->data() : nullptr, o1, o2, odummy, 0.1f, t, isw, initialize,
                &status);
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Matrices
// ---------------------------------------------------------------------------

TEST_F(Affine2d, InvertAmatGivesTheInverseMap) {
  double t[3][2] = {{2, 0.5}, {-1, 3}, {4, -7}};  // columns of A, then B
  double p[3][2];
  ASSERT_EQ(invert_amat(t, p), 0);
  // p(t(W)) = W for a few points.
  for (double x : {0.0, 1.5, -3.0})
    for (double y : {0.0, 2.0, -0.25}) {
      const double u = t[0][0] * x + t[1][0] * y + t[2][0], v = t[0][1] * x + t[1][1] * y + t[2][1];
      EXPECT_NEAR(p[0][0] * u + p[1][0] * v + p[2][0], x, 1e-12);
      EXPECT_NEAR(p[0][1] * u + p[1][1] * v + p[2][1], y, 1e-12);
    }
  // In place.
  double q[3][2];
  copy_amat(t, q);
  ASSERT_EQ(invert_amat(q, q), 0);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 2; ++k) EXPECT_EQ(q[i][k], p[i][k]);
}

TEST_F(Affine2d, InvertAmatRefusesSingularAndNaNMatrices) {
  struct Case {
    const char *name;
    double t[3][2];
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"zero", {{0, 0}, {0, 0}, {1, 2}}},
      {"rank 1", {{1, 2}, {2, 4}, {0, 0}}},
      {"det 1e-7", {{1e-7, 0}, {0, 1}, {0, 0}}},
      {"NaN", {{nan, 0}, {0, 1}, {0, 0}}},
      {"inf", {{INFINITY, 0}, {0, 1}, {0, 0}}},
  };
  for (const Case &c : cases) {
    double t[3][2], p[3][2] = {{9, 9}, {9, 9}, {9, 9}};
    copy_amat(const_cast<double(*)[2]>(c.t), t);
    EXPECT_EQ(invert_amat(t, p), -1) << c.name;
    EXPECT_EQ(p[0][0], 9.0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// AffineFloat2d
// ---------------------------------------------------------------------------

TEST_F(Affine2d, WholePixelMapsMoveTheImageExactlyInBothModes) {
  const int d1 = 6, d2 = 5;
  for (const Map &m : WholePixelMaps()) {
    std::vector<float> in = Image(d1, d2);
    in[3 + 2 * d1] = -1.0f;  // a dummy stays a dummy
    const std::vector<float> want = Moved(in, d1, m.o1, m.o2, -1.0f, m.src);
    std::vector<float> var(in.size());
    for (size_t i = 0; i < var.size(); ++i) var[i] = 0.5f + static_cast<float>(i % 4);
    std::vector<float> marker(var.size());  // the variances moved like the values
    for (int j2 = 0; j2 < m.o2; ++j2)
      for (int j1 = 0; j1 < m.o1; ++j1) {
        int i1, i2;
        const bool from = m.src(j1, j2, &i1, &i2);
        marker.resize(static_cast<size_t>(m.o1) * m.o2);
        marker[j1 + j2 * m.o1] = from && in[i1 + i2 * d1] != -1.0f ? var[i1 + i2 * d1] : -1.0f;
      }

    std::vector<float> out(want.size(), 123.0f);
    EXPECT_EQ(Resample(in, nullptr, d1, d2, -1.0f, out, nullptr, m.o1, m.o2, -1.0f, m.t), Success);
    ExpectSameFloats(out, want, std::string(m.name) + " interpolating");

    std::vector<float> out2(want.size(), 123.0f), vout(want.size(), 55.0f);
    EXPECT_EQ(Resample(in, &var, d1, d2, -1.0f, out2, &vout, m.o1, m.o2, -1.0f, m.t), Success);
    ExpectSameFloats(out2, want, std::string(m.name) + " integrating");
    ExpectSameFloats(vout, marker, std::string(m.name) + " variances");
  }
}

TEST_F(Affine2d, UniformVarianceStaysUniformUnderIdentityAndShifts) {
  const int d1 = 7, d2 = 6;
  struct Case {
    double b1, b2;
  };
  for (const Case &c : {Case{0, 0}, Case{1, 2}, Case{-3, 1}}) {
    std::vector<float> in = Image(d1, d2), var(in.size(), 0.3f);
    std::vector<float> out(in.size()), vout(in.size());
    const double t[3][2] = {{1, 0}, {0, 1}, {c.b1, c.b2}};
    ASSERT_EQ(Resample(in, &var, d1, d2, -1.0f, out, &vout, d1, d2, -1.0f, t), Success);
    for (int j2 = 0; j2 < d2; ++j2)
      for (int j1 = 0; j1 < d1; ++j1) {
        const int i1 = j1 - static_cast<int>(c.b1), i2 = j2 - static_cast<int>(c.b2);
        const bool inside = i1 >= 0 && i1 < d1 && i2 >= 0 && i2 < d2;
        EXPECT_EQ(vout[j1 + j2 * d1], inside ? 0.3f : -1.0f) << c.b1 << "," << c.b2;
      }
  }
}

TEST_F(Affine2d, ScaleByTwoInterpolatesMidpoints) {
  // W' = 2W: output pixel j samples the input at j/2, half-way between two
  // pixels for odd j (weights 0.5, and 0.25 on both axes).
  const int d1 = 4, d2 = 3, o1 = 8, o2 = 6;
  std::vector<float> in = Image(d1, d2), out(o1 * o2);
  const double t[3][2] = {{2, 0}, {0, 2}, {0, 0}};
  ASSERT_EQ(Resample(in, nullptr, d1, d2, -1.0f, out, nullptr, o1, o2, -1.0f, t), Success);
  auto v = [&](int i1, int i2) { return in[i1 + i2 * d1]; };
  for (int j2 = 0; j2 < o2; ++j2)
    for (int j1 = 0; j1 < o1; ++j1) {
      const int i1 = j1 / 2, i2 = j2 / 2;
      const bool h1 = j1 % 2, h2 = j2 % 2;
      float want;
      if (h1 && i1 + 1 >= d1) {
        // Beyond the last column: half a pixel, a quarter beyond the corner
        // (below the minimum fraction 0.5: no value).
        want = (h2 && i2 + 1 >= d2) ? -1.0f
               : h2 ? (0.25f * v(i1, i2) + 0.25f * v(i1, i2 + 1)) / 0.5f
                    : 0.5f * v(i1, i2) / 0.5f;
      } else if (h2 && i2 + 1 >= d2) {
        want = h1 ? (0.25f * v(i1, i2) + 0.25f * v(i1 + 1, i2)) / 0.5f : 0.5f * v(i1, i2) / 0.5f;
      } else if (h1 && h2) {
        float s = 0.25f * v(i1, i2);
        s += 0.25f * v(i1 + 1, i2);
        s += 0.25f * v(i1, i2 + 1);
        s += 0.25f * v(i1 + 1, i2 + 1);
        want = s / 1.0f;
      } else if (h1) {
        want = (0.5f * v(i1, i2) + 0.5f * v(i1 + 1, i2)) / 1.0f;
      } else if (h2) {
        want = (0.5f * v(i1, i2) + 0.5f * v(i1, i2 + 1)) / 1.0f;
      } else {
        want = v(i1, i2);
      }
      EXPECT_EQ(out[j1 + j2 * o1], want) << j1 << "," << j2;
    }
}

TEST_F(Affine2d, ScaleByTwoIntegratesUnitSquaresAroundTheSamplePoints) {
  // Output pixel j integrates the input over [j/2 - 0.5, j/2 + 0.5] on both
  // axes: the pixel itself for even j, half of two neighbours for odd j.
  const int d1 = 4, d2 = 3, o1 = 7, o2 = 5;
  std::vector<float> in = Image(d1, d2), var(in.size(), 2.0f), out(o1 * o2), vout(o1 * o2);
  const double t[3][2] = {{2, 0}, {0, 2}, {0, 0}};
  ASSERT_EQ(Resample(in, &var, d1, d2, -1.0f, out, &vout, o1, o2, -1.0f, t), Success);
  for (int j2 = 0; j2 < o2; ++j2)
    for (int j1 = 0; j1 < o1; ++j1) {
      double s = 0, w = 0;
      for (int i2 = 0; i2 < d2; ++i2)
        for (int i1 = 0; i1 < d1; ++i1) {
          const double ov1 = std::max(0.0, std::min(j1 / 2.0 + 0.5, i1 + 0.5) - std::max(j1 / 2.0 - 0.5, i1 - 0.5));
          const double ov2 = std::max(0.0, std::min(j2 / 2.0 + 0.5, i2 + 0.5) - std::max(j2 / 2.0 - 0.5, i2 - 0.5));
          s += ov1 * ov2 * in[i1 + i2 * d1];
          w += ov1 * ov2;
        }
      EXPECT_NEAR(out[j1 + j2 * o1], s / w, 1e-5 * std::fabs(s / w)) << j1 << "," << j2;
      // The variance of a mean of equal variances 2 with weights summing to w.
      double vs = 0;
      for (int i2 = 0; i2 < d2; ++i2)
        for (int i1 = 0; i1 < d1; ++i1) {
          const double ov1 = std::max(0.0, std::min(j1 / 2.0 + 0.5, i1 + 0.5) - std::max(j1 / 2.0 - 0.5, i1 - 0.5));
          const double ov2 = std::max(0.0, std::min(j2 / 2.0 + 0.5, i2 + 0.5) - std::max(j2 / 2.0 - 0.5, i2 - 0.5));
          vs += ov1 * ov2 * 2.0;
        }
      EXPECT_NEAR(vout[j1 + j2 * o1], vs / (w * w), 1e-5) << j1 << "," << j2;
    }
}

TEST_F(Affine2d, FastInterpolationEqualsIpol2ldPixelByPixel) {
  // A small rotation with a shift over an image with dummies, for several
  // minimum fractions: every output pixel is Ipol2ld at the mapped point
  // followed by UPDATE, to the bit.
  const int d1 = 37, d2 = 29, o1 = 41, o2 = 31;
  std::vector<float> in = Noise(d1, d2, 7, 60);
  in[5] = kNaN;
  const double a = 0.13;
  const double t[3][2] = {{std::cos(a), std::sin(a)}, {-std::sin(a), std::cos(a)}, {1.7, -2.3}};
  for (float minimum : {0.5f, 0.0f, 0.9f}) {
    for (float dummy : {-1.0f, 0.0f}) {
      Ipolmin(minimum);
      std::vector<float> out(o1 * o2, -1.0f);
      out[7] = 3.0f;  // a valid output pixel gets the value added
      std::vector<float> want = out;
      double p[3][2];
      copy_amat(const_cast<double(*)[2]>(t), p);
      ASSERT_EQ(invert_amat(p, p), 0);
      for (int j2 = 0; j2 < o2; ++j2)
        for (int j1 = 0; j1 < o1; ++j1) {
          const float u1 = static_cast<float>(p[0][0] * j1 + p[1][0] * j2 + p[2][0]);
          const float u2 = static_cast<float>(p[0][1] * j1 + p[1][1] * j2 + p[2][1]);
          float value;
          if (Ipol2ld(in.data(), d1, d2, dummy, 0.1f, u1, u2, &value))
            UPDATE(want[j1 + j2 * o1], value, -1.0f, 0.1f);
        }
      ASSERT_EQ(Resample(in, nullptr, d1, d2, dummy, out, nullptr, o1, o2, -1.0f, t, -1, 0), Success);
      ExpectSameFloats(out, want, "minimum " + std::to_string(minimum) + " dummy " +
                                      std::to_string(dummy));
    }
  }
}

namespace {

// An output-to-input map (isw 1): rotation by deg degrees and scale about
// (m1, m2), then a shift; mirror flips axis 1 first.
struct IndexMap {
  double t[3][2];
};
IndexMap Turned(double deg, double scale, double m1, double m2, double s1, double s2,
                bool mirror = false) {
  const double a = deg * 3.14159265358979323846 / 180.0;
  const double c = std::cos(a) * scale, s = std::sin(a) * scale, f = mirror ? -1.0 : 1.0;
  IndexMap m;
  m.t[0][0] = f * c;
  m.t[0][1] = f * s;
  m.t[1][0] = -s;
  m.t[1][1] = c;
  m.t[2][0] = m1 - (f * c * m1 - s * m2) + s1;
  m.t[2][1] = m2 - (f * s * m1 + c * m2) + s2;
  return m;
}

}  // namespace

TEST_F(Affine2d, RowKernelsEqualIpol2ldOnEveryPath) {
  // Every kernel (the plain rows and each vector kernel the processor has)
  // against Ipol2ld and UPDATE pixel by pixel, to the bit: groups that read
  // one pair of input rows (small rotations, magnification, mirrored rows,
  // the last rows and columns of the array), groups that cross rows or skip
  // columns (larger angles, reduction), points on pixels along one or both
  // axes, coordinates in [0, 1), points beyond the border, NaN, infinities
  // and -0 among the inputs, and valid output pixels that get the value added.
  const int d1 = 45, d2 = 23, o1 = 53, o2 = 27;
  std::vector<float> in = Noise(d1, d2, 3, 40);
  const float inf = std::numeric_limits<float>::infinity();
  in[9 + 4 * d1] = kNaN;
  in[30 + 10 * d1] = inf;
  in[12 + 17 * d1] = -inf;
  in[20 + 6 * d1] = -0.0f;
  in[(d1 - 1) + (d2 - 1) * d1] = 7.5f;
  in[(d1 - 3) + (d2 - 2) * d1] = -1.0f;
  const double m1 = 0.5 * (d1 - 1), m2 = 0.5 * (d2 - 1);
  struct Case {
    const char *name;
    IndexMap map;
  };
  const Case cases[] = {
      {"rotation 0.3 degrees", Turned(0.3, 1.0, m1, m2, 0.1, -0.2)},
      {"rotation 1 degree", Turned(1.0, 1.0, m1, m2, 0.0, 0.0)},
      {"rotation 10 degrees", Turned(10.0, 1.0, m1, m2, 0.3, 0.0)},
      {"rotation 45 degrees", Turned(45.0, 1.0, m1, m2, 0.0, 0.0)},
      {"rotation 90 degrees", {{{0, 1}, {-1, 0}, {m2 + m1 - 4, m2 - m1 + 4}}}},
      {"mirror and 1 degree", Turned(1.0, 1.0, m1, m2, 0.0, 0.0, true)},
      {"magnification 2 at the far corner", {{{0.5, 0.01}, {0.0, 0.5}, {20.2, 9.6}}}},
      {"magnification 1.3", Turned(2.0, 1.0 / 1.3, m1, m2, 0.0, 0.0)},
      {"reduction 2", {{{2.0, 0.0}, {0.0, 2.0}, {0.3, 0.2}}}},
      {"reduction 1.1", Turned(2.0, 1.1, m1, m2, 0.0, 0.0)},
      {"whole-pixel shift", {{{1, 0}, {0, 1}, {-2, 3}}}},
      {"half a pixel along axis 1", {{{1, 0}, {0, 1}, {0.5, -1}}}},
      {"half a pixel along axis 2", {{{1, 0}, {0, 1}, {2, 0.5}}}},
      {"shift below IPOLEPS", {{{1, 0}, {0, 1}, {0.00003, -0.00007}}}},
      {"fractions in [0, 1)", {{{1, 0}, {0, 1}, {-0.6, -0.45}}}},
  };
  std::vector<int> levels = {kVectorNone};
  for (int level = kVectorAvx2; level <= cpu_vector_level(); ++level) levels.push_back(level);
  for (const Case &k : cases)
    for (float minimum : {0.5f, 0.0f, 0.9f})
      for (float dummy : {-1.0f, 0.0f})
        for (float odummy : {-1.0f, 0.0f}) {
          Ipolmin(minimum);
          const IndexMap &m = k.map;
          std::vector<float> start(o1 * o2, odummy);
          start[7] = 3.0f;  // valid output pixels get the value added
          start[o1 * o2 - 2] = -2.5f;
          std::vector<float> want = start;
          int values = 0;
          for (int j2 = 0; j2 < o2; ++j2)
            for (int j1 = 0; j1 < o1; ++j1) {
              const float u1 = static_cast<float>(m.t[0][0] * j1 + m.t[1][0] * j2 + m.t[2][0]);
              const float u2 = static_cast<float>(m.t[0][1] * j1 + m.t[1][1] * j2 + m.t[2][1]);
              float value;
              if (Ipol2ld(in.data(), d1, d2, dummy, 0.1f, u1, u2, &value)) {
                UPDATE(want[j1 + j2 * o1], value, odummy, 0.1f);
                ++values;
              }
            }
          const std::string what = std::string(k.name) + ", minimum " + std::to_string(minimum) +
                                   ", dummy " + std::to_string(dummy) + ", output dummy " +
                                   std::to_string(odummy);
          ASSERT_GT(values, o1 * o2 / 8) << what;
          for (int level : levels) {
            const int saved = vexa_affine::affine_vector_level(level);
            std::vector<float> out = start;
            const int status = Resample(in, nullptr, d1, d2, dummy, out, nullptr, o1, o2, odummy,
                                        m.t, 1, 0);
            vexa_affine::affine_vector_level(saved);
            ASSERT_EQ(status, Success) << what;
            ExpectSameFloats(out, want, what + ", vector level " + std::to_string(level));
          }
        }
}

TEST_F(Affine2d, MapFromOutputToInputWithIswOne) {
  // isw 1: t maps output indices to input index coordinates and is kept.
  const int d1 = 5, d2 = 4;
  std::vector<float> in = Image(d1, d2), out(d1 * d2);
  double t[3][2] = {{1, 0}, {0, 1}, {1, 0}};  // output j samples input j + 1
  int status = -99;
  AffineFloat2d(in.data(), nullptr, d1, d2, 0.0f, 0.1f, out.data(), nullptr, d1, d2, -1.0f, 0.1f,
                t, 1, 1, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(t[2][0], 1.0);
  EXPECT_EQ(out[0], in[1]);
  EXPECT_EQ(out[d1 - 1], -1.0f);  // beyond the last column
  // isw -1 leaves the inverse in the caller's matrix.
  AffineFloat2d(in.data(), nullptr, d1, d2, 0.0f, 0.1f, out.data(), nullptr, d1, d2, -1.0f, 0.1f,
                t, -1, 1, &status);
  EXPECT_EQ(t[2][0], -1.0);
  EXPECT_EQ(out[1], in[0]);
}

TEST_F(Affine2d, InitializeZeroAddsToValidOutputPixels) {
  const int d1 = 3, d2 = 2;
  std::vector<float> in = Image(d1, d2), var(in.size(), 1.0f);
  std::vector<float> out = {10, -1, 10, 10, 10, 10}, vout = {2, -1, -1, 2, 2, 2};
  const double t[3][2] = {{1, 0}, {0, 1}, {0, 0}};
  ASSERT_EQ(Resample(in, &var, d1, d2, 0.0f, out, &vout, d1, d2, -1.0f, t, -1, 0), Success);
  ExpectSameFloats(out, {10 + in[0], in[1], 10 + in[2], 10 + in[3], 10 + in[4], 10 + in[5]},
                   "values added");
  ExpectSameFloats(vout, {3, 1, 1, 3, 3, 3}, "variances added");

  // initialize 1 first fills the output with the dummy and -1.
  std::vector<float> empty(in.size(), 0.0f), o(in.size(), 7.0f), vo(in.size(), 7.0f);
  in.assign(in.size(), -1.0f);  // all dummies: nothing is written
  ASSERT_EQ(Resample(in, &var, d1, d2, -1.0f, o, &vo, d1, d2, -5.0f, t, -1, 1), Success);
  ExpectSameFloats(o, std::vector<float>(in.size(), -5.0f), "initialised values");
  ExpectSameFloats(vo, std::vector<float>(in.size(), -1.0f), "initialised variances");
}

TEST_F(Affine2d, SingularOrNaNTransformationLeavesTheOutput) {
  const double nan = std::nan("");
  for (double x : {0.0, nan}) {
    std::vector<float> in = Image(3, 3), out(9, 4.0f);
    const double t[3][2] = {{x, 0}, {0, x}, {1, 1}};
    VexaError_init();
    EXPECT_EQ(Resample(in, nullptr, 3, 3, 0.0f, out, nullptr, 3, 3, -1.0f, t), FloatingPointError);
    ExpectSameFloats(out, std::vector<float>(9, 4.0f), "unchanged");
    const VexaErrBlk *b = GetVexaErrorBlock();
    EXPECT_STREQ(b->ModuleName, "VexaRoutine");
    EXPECT_STREQ(b->RoutineName, "AffineFloat2d");
  }
}

TEST_F(Affine2d, DimensionsBeyondIntAreOutOfRange) {
  std::vector<float> in(4, 1.0f), out(4, 2.0f);
  double t[3][2] = {{1, 0}, {0, 1}, {0, 0}};
  int status = -99;
  AffineFloat2d(in.data(), nullptr, 3000000000L, 1, 0.0f, 0.1f, out.data(), nullptr, 2, 2, -1.0f,
                0.1f, t, 1, 1, &status);
  EXPECT_EQ(status, OutOfRange);
  ExpectSameFloats(out, std::vector<float>(4, 2.0f), "unchanged");
}

// ---------------------------------------------------------------------------
// Affine
// ---------------------------------------------------------------------------

namespace {

struct Blocks {
  std::vector<float> in, out, vin, vout;
  ImgHeadBlk ihb[2];
  Blocks(int d1, int d2, bool variances) : in(Image(d1, d2)), out(d1 * d2, -1.0f) {
    if (variances) {
      vin.assign(in.size(), 0.75f);
      vout.assign(in.size(), -1.0f);
    }
    ihb[0] = Block(d1, d2, out.data(), variances ? vout.data() : nullptr, -1.0f, 0.1f);
    ihb[1] = Block(d1, d2, in.data(), variances ? vin.data() : nullptr, -1.0f, 0.1f);
    for (ImgHeadBlk &h : ihb) {
      Set(h.Offset[1], 0.0f);
      Set(h.Offset[2], 0.0f);
      Set(h.Center[1], 2.0f);
      Set(h.Center[2], 3.0f);
      Set(h.PixSiz[1], 1e-4f);
      Set(h.PixSiz[2], 1e-4f);
      Set(h.BinSiz[1], 1.0f);
      Set(h.BinSiz[2], 1.0f);
    }
  }
};

}  // namespace

TEST_F(Affine2d, NormalSystemShiftMovesContentAndKeepsGeometry) {
  for (bool variances : {false, true}) {
    Blocks b(6, 5, variances);
    CmdBlk cb = Cmd(IO_Normal, 2);
    // Two pixels along axis 1, one back along axis 2 (whole float pixel sizes).
    double t[3][2] = {{1, 0}, {0, 1}, {2.0 * double(1e-4f), -1.0 * double(1e-4f)}};
    int status = -99;
    Affine(&cb, b.ihb, 1, 0, t, 1, &status);
    ASSERT_EQ(status, Success);
    for (int j2 = 0; j2 < 5; ++j2)
      for (int j1 = 0; j1 < 6; ++j1) {
        const int i1 = j1 - 2, i2 = j2 + 1;
        const bool inside = i1 >= 0 && i2 < 5;
        EXPECT_EQ(b.out[j1 + 6 * j2], inside ? b.in[i1 + 6 * i2] : -1.0f) << j1 << "," << j2;
        if (variances) {
          EXPECT_EQ(b.vout[j1 + 6 * j2], inside ? 0.75f : -1.0f);
        }
      }
    EXPECT_EQ(b.ihb[0].BinSiz[1].V, 1.0f);
    EXPECT_EQ(b.ihb[0].PixSiz[2].V, 1e-4f);
    EXPECT_EQ(b.ihb[0].Center[1].V, 2.0f);
    EXPECT_EQ(b.ihb[0].Center[2].V, 3.0f);
  }
}

TEST_F(Affine2d, ImageSystemScaleHalvesSizesAndDoublesTheCentre) {
  Blocks b(4, 4, false);
  b.ihb[1].Center[1].V = 1.5f;
  b.ihb[1].Center[2].V = 0.75f;
  CmdBlk cb = Cmd(IO_Image, 2);
  cb.TestBit = 1;
  double t[3][2] = {{2, 0}, {0, 2}, {0, 0}};
  int status = -99;
  testing::internal::CaptureStdout();
  Affine(&cb, b.ihb, 1, 0, t, 1, &status);
  const std::string trace = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, Success);
  EXPECT_NE(trace.find("tp[0][0] = 2\ntp[1][0] = 0\ntp[2][0] = 0.5\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("pp[0][0] = 2\n"), std::string::npos) << trace;
  EXPECT_EQ(b.ihb[0].BinSiz[1].V, 0.5f);
  EXPECT_EQ(b.ihb[0].BinSiz[2].V, 0.5f);
  EXPECT_EQ(b.ihb[0].PixSiz[1].V, 5e-5f);
  EXPECT_EQ(b.ihb[0].PixSiz[2].V, 5e-5f);
  EXPECT_EQ(b.ihb[0].Center[1].V, 3.0f);
  EXPECT_EQ(b.ihb[0].Center[2].V, 1.5f);
}

TEST_F(Affine2d, OutputShiftAndCentreInIndexSystems) {
  // Scale 2 with the output shift 0.5 along axis 1: in the Array system the
  // centre (2, 3) goes to twice its image coordinate (the shift, which moves
  // the output's origin, is taken back from the centre); in the Normal
  // system the centre belongs to the system and stays. Without input centres
  // the Array system only subtracts the shift.
  struct Case {
    long rsys;
    bool centres;
    float c1, c2;
  };
  const Case cases[] = {
      {IO_Array, true, 4.0f, 6.0f}, {IO_Normal, true, 2.0f, 3.0f}, {IO_Array, false, 1.5f, 3.0f}};
  for (const Case &c : cases) {
    Blocks b(5, 5, false);
    b.ihb[0].Shift[1] = {0.5f, -1};
    if (!c.centres) b.ihb[1].Center[1].I = b.ihb[1].Center[2].I = 0;
    CmdBlk cb = Cmd(c.rsys, 2);
    double t[3][2] = {{2, 0}, {0, 2}, {0, 0}};
    int status = -99;
    Affine(&cb, b.ihb, 1, 0, t, 1, &status);
    ASSERT_EQ(status, Success) << c.rsys;
    EXPECT_EQ(b.ihb[0].Center[1].V, c.c1) << c.rsys;
    EXPECT_EQ(b.ihb[0].Center[2].V, c.c2) << c.rsys;
    EXPECT_EQ(b.ihb[0].BinSiz[1].V, 0.5f) << c.rsys;
  }
}

TEST_F(Affine2d, AffineFailures) {
  {
    // Too few blocks.
    Blocks b(3, 3, false);
    CmdBlk cb = Cmd(IO_Array, 1);
    double t[3][2] = {{1, 0}, {0, 1}, {0, 0}};
    int status = -99;
    testing::internal::CaptureStderr();
    Affine(&cb, b.ihb, 1, 0, t, 1, &status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              " ERROR in Affine: Not enough image blocks (1 / 2) found\n");
    EXPECT_EQ(status, Failed);
  }
  {
    // A missing header value of the reference system.
    Blocks b(3, 3, false);
    b.ihb[1].Center[2].I = 0;
    CmdBlk cb = Cmd(IO_Normal, 2);
    double t[3][2] = {{1, 0}, {0, 1}, {0, 0}};
    int status = -99;
    testing::internal::CaptureStderr();
    Affine(&cb, b.ihb, 1, 0, t, 1, &status);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, Failed);
  }
  {
    // Determinant 0: the output stays as it was.
    Blocks b(3, 3, false);
    b.out.assign(9, 8.0f);
    CmdBlk cb = Cmd(IO_Array, 2);
    double t[3][2] = {{0, 0}, {0, 0}, {1, 1}};
    int status = -99;
    Affine(&cb, b.ihb, 1, 0, t, 1, &status);
    EXPECT_EQ(status, FloatingPointError);
    ExpectSameFloats(b.out, std::vector<float>(9, 8.0f), "unchanged");
    EXPECT_EQ(b.ihb[0].BinSiz[1].V, 1.0f);
  }
}
