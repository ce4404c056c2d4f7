// Conditioning of images: clip, gnaw, binning, orientation, value and error
// programs, factor and constant, alone and through condition_2d.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "vexapack/VexaImage.h"
#include "omxpack/num/ipol.h"
#include "omxpack/num/numio.h"
#include "vexa_routine_test_util.h"

using vexa_test::Block;
using vexa_test::ExpectSameFloats;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

IO_float F(float v, int i = 1) { return {v, i}; }
IO_long L(long v, int i = 1) { return {v, i}; }
IO_prog P(NumProg *v = nullptr, int i = 0) { return {v, i}; }

// condition_2d with only the given steps set.
struct Steps {
  IO_float minclip = F(0, 0), maxclip = F(0, 0);
  IO_long gnaw_1 = L(0, 0), gnaw_2 = L(0, 0), bin_1 = L(1, 0), bin_2 = L(1, 0);
  IO_prog val = P(), errval = P();
  IO_float factor = F(1, 0), constant = F(0, 0);
  IO_long ave = L(0, 0);
  long orientation = 0;
  int simulate = 0, testbit = 0;
};

int Condition(ImgHeadBlk *h, const Steps &s) {
  int status = -99;
  condition_2d(h, s.minclip, s.maxclip, s.gnaw_1, s.gnaw_2, s.bin_1, s.bin_2, s.val, s.errval,
               s.factor, s.constant, s.ave, s.orientation, s.simulate, s.testbit, &status);
  return status;
}

NumProg *Compile(const char *name, const char *text, int nvar, const char *v1,
                 const char *v2 = nullptr) {
  int err = 0;
  NumProg *p = nvar == 1 ? num_str2prog(name, text, nullptr, &err, 1, v1)
                         : num_str2prog(name, text, nullptr, &err, 2, v1, v2);
  EXPECT_EQ(err, 0) << text;
  return p;
}

// The pixels that gnawing with radii g1, g2 turns into dummies: every pixel
// whose offset to some dummy of the original lies in the ellipse with half
// axes sqrt(g1^2 + 1), sqrt(g2^2 + 1) within the box, by brute force over all
// pairs.
std::vector<bool> GnawModel(const std::vector<float> &v, long d1, long d2, float dummy, long g1,
                            long g2) {
  std::vector<bool> m(v.size(), false);
  const double A = double(g1) * g1 + 1, B = double(g2) * g2 + 1;
  for (long i2 = 0; i2 < d2; ++i2)
    for (long i1 = 0; i1 < d1; ++i1) {
      if (v[i1 + i2 * d1] != dummy) continue;
      for (long j2 = 0; j2 < d2; ++j2)
        for (long j1 = 0; j1 < d1; ++j1) {
          const double x = double(j1 - i1), y = double(j2 - i2);
          if (std::fabs(x) <= g1 && std::fabs(y) <= g2 && x * x / A + y * y / B <= 1.0 + 1e-12)
            m[j1 + j2 * d1] = true;
        }
    }
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------
// Clip
// ---------------------------------------------------------------------------

TEST(ClipData2d, ValuesBeyondTheLimitsBecomeDummiesOrTheLimits) {
  struct Case {
    const char *name;
    float dummy;
    int minI, maxI;
    std::vector<float> want, wantvar;
  };
  // Input: 5, -3, 0.5, 12, -1 (the dummy when -1 is defined), NaN;
  // variances 1..6; limits 0 and 10.
  const Case cases[] = {
      {"dummy, both", -1.0f, 1, 1, {5, -1, 0.5f, -1, -1, kNaN}, {1, -1, 3, -1, 5, 6}},
      {"dummy, min only", -1.0f, 1, 0, {5, -1, 0.5f, 12, -1, kNaN}, {1, -1, 3, 4, 5, 6}},
      {"dummy, max only", -1.0f, 0, 1, {5, -3, 0.5f, -1, -1, kNaN}, {1, 2, 3, -1, 5, 6}},
      {"no dummy, both", 0.0f, 1, 1, {5, 0, 0.5f, 10, 0, kNaN}, {1, -1, 3, -1, -1, 6}},
      {"no dummy, neither", 0.0f, 0, 0, {5, -3, 0.5f, 12, -1, kNaN}, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case &c : cases) {
    std::vector<float> v = {5, -3, 0.5f, 12, -1, kNaN}, e = {1, 2, 3, 4, 5, 6};
    clip_data_2d(v.data(), e.data(), 3, 2, c.dummy, 0.1f, 0.0f, c.minI, 10.0f, c.maxI);
    ExpectSameFloats(v, c.want, std::string(c.name) + " values");
    ExpectSameFloats(e, c.wantvar, std::string(c.name) + " variances");
  }
}

TEST(ClipData2d, ClipsWithoutVarianceAndIgnoresNull) {
  std::vector<float> v = {-2, 3, 20};
  clip_data_2d(v.data(), nullptr, 3, 1, -1.0f, 0.1f, 0.0f, 1, 10.0f, 1);
  ExpectSameFloats(v, {-1, 3, -1}, "without variance");
  clip_data_2d(nullptr, nullptr, 3, 1, -1.0f, 0.1f, 0.0f, 1, 10.0f, 1);  // nothing happens
}

// ---------------------------------------------------------------------------
// Gnaw
// ---------------------------------------------------------------------------

TEST(GnawData2d, WidensEachOriginalDummyByAnEllipse) {
  struct Case {
    long g1, g2;
  };
  const Case cases[] = {{1, 1}, {2, 2}, {1, 0}, {0, 2}, {3, 1}, {-4, 1}};
  const long d1 = 11, d2 = 9;
  for (const Case &c : cases) {
    std::vector<float> v(d1 * d2), e(d1 * d2, 2.0f);
    for (size_t i = 0; i < v.size(); ++i) v[i] = 1.0f + static_cast<float>(i);
    v[5 + 4 * d1] = -1.0f;  // middle
    v[0 + 0 * d1] = -1.0f;  // corner
    v[9 + 8 * d1] = -1.0f;  // near the far corner
    const std::vector<float> orig = v;
    const std::vector<bool> m =
        GnawModel(orig, d1, d2, -1.0f, c.g1 > 0 ? c.g1 : 0, c.g2 > 0 ? c.g2 : 0);
    int status = -99;
    gnaw_data_2d(v.data(), e.data(), d1, d2, -1.0f, 0.1f, c.g1, c.g2, &status);
    EXPECT_EQ(status, Success);
    for (size_t i = 0; i < v.size(); ++i) {
      EXPECT_EQ(v[i], m[i] ? -1.0f : orig[i]) << c.g1 << "," << c.g2 << " at " << i;
      EXPECT_EQ(e[i], m[i] ? -1.0f : 2.0f) << c.g1 << "," << c.g2 << " at " << i;
    }
  }
}

TEST(GnawData2d, ShapesOfSmallRadii) {
  // 5 x 5 with one dummy in the middle: radius 1,1 gives the 3 x 3 block,
  // radius 2,2 the 5 x 5 block without its corners, 1,0 one pixel left and
  // right.
  struct Case {
    long g1, g2;
    const char *shape;  // rows from i2 = 0, 'x' dummy
  };
  const Case cases[] = {
      {1, 1, "....." ".xxx." ".xxx." ".xxx." "....."},
      {2, 2, ".xxx." "xxxxx" "xxxxx" "xxxxx" ".xxx."},
      {1, 0, "....." "....." ".xxx." "....." "....."},
      {0, 0, "....." "....." "..x.." "....." "....."},
  };
  for (const Case &c : cases) {
    std::vector<float> v(25, 7.0f);
    v[12] = -1.0f;
    int status = -99;
    gnaw_data_2d(v.data(), nullptr, 5, 5, -1.0f, 0.1f, c.g1, c.g2, &status);
    EXPECT_EQ(status, Success);
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(v[i], c.shape[i] == 'x' ? -1.0f : 7.0f) << c.g1 << "," << c.g2 << " at " << i;
  }
}

TEST(GnawData2d, DoesNotCascadeAndNeedsADefinedDummy) {
  // Two dummies three pixels apart along a row: radius 1 widens each by one
  // pixel, the marks do not mark further.
  std::vector<float> v = {5, -1, 5, 5, -1, 5, 5, 5};
  int status = -99;
  gnaw_data_2d(v.data(), nullptr, 8, 1, -1.0f, 0.1f, 1, 0, &status);
  EXPECT_EQ(status, Success);
  ExpectSameFloats(v, {-1, -1, -1, -1, -1, -1, 5, 5}, "two dummies");

  // Dummy 0: no dummy is defined, so no pixel (not even a 0) is a dummy.
  std::vector<float> w = {0, 1, 0, 2}, before = w;
  gnaw_data_2d(w.data(), nullptr, 4, 1, 0.0f, 0.1f, 2, 2, &status);
  EXPECT_EQ(status, Success);
  ExpectSameFloats(w, before, "no dummy");
}

TEST(GnawData2d, HugeRadiiStayExact) {
  // A radius far beyond the array: along axis 1 the ellipse covers every
  // column of the rows within the axis-2 radius 1.
  const long d1 = 20, d2 = 7;
  std::vector<float> v(d1 * d2, 3.0f);
  v[4 + 3 * d1] = -1.0f;
  int status = -99;
  gnaw_data_2d(v.data(), nullptr, d1, d2, -1.0f, 0.1f, 2000000000L, 1, &status);
  EXPECT_EQ(status, Success);
  for (long i2 = 0; i2 < d2; ++i2)
    for (long i1 = 0; i1 < d1; ++i1)
      EXPECT_EQ(v[i1 + i2 * d1], (i2 >= 2 && i2 <= 4) ? -1.0f : 3.0f) << i1 << "," << i2;
}

TEST(GnawData2d, RadiiBeyondTheIntegerProductStayExact) {
  // Radii of 1e10: g1^2 + 1 times g2^2 + 1 exceeds 128 bits. Every offset
  // within a small array lies deep inside the ellipse, so the whole box
  // around the dummy is marked: all of the 5 x 5 array.
  std::vector<float> v(25, 3.0f);
  v[12] = -1.0f;
  int status = -99;
  gnaw_data_2d(v.data(), nullptr, 5, 5, -1.0f, 0.1f, 10000000000L, 10000000000L, &status);
  EXPECT_EQ(status, Success);
  ExpectSameFloats(v, std::vector<float>(25, -1.0f), "huge radii");

  // Largest radii: the box is the whole 4 x 3 array for a corner dummy.
  std::vector<float> w(12, 3.0f);
  w[0] = -1.0f;
  gnaw_data_2d(w.data(), nullptr, 4, 3, -1.0f, 0.1f, LONG_MAX, LONG_MAX, &status);
  EXPECT_EQ(status, Success);
  ExpectSameFloats(w, std::vector<float>(12, -1.0f), "largest radii");
}

// ---------------------------------------------------------------------------
// Binning
// ---------------------------------------------------------------------------

namespace {

// Block sums of the valid pixels, row by row within each block, in single
// precision; variance sums, -1 when a valid pixel has no variance or the
// block none.
void RebinModel(const std::vector<float> &v, const std::vector<float> *e, long d1, long d2,
                long b1, long b2, float dummy, bool ave, std::vector<float> *out,
                std::vector<float> *varout) {
  out->clear();
  varout->clear();
  for (long j2 = 0; j2 + b2 <= d2; j2 += b2)
    for (long j1 = 0; j1 + b1 <= d1; j1 += b1) {
      float s = 0, es = 0, n = 0;
      bool all = true;
      for (long k2 = 0; k2 < b2; ++k2)
        for (long k1 = 0; k1 < b1; ++k1) {
          const long i = j1 + k1 + (j2 + k2) * d1;
          if (dummy != 0.0f && std::fabs(v[i] - dummy) <= 0.1f) continue;
          s += v[i];
          n += 1;
          if (e) {
            if ((*e)[i] >= 0)
              es += (*e)[i];
            else
              all = false;
          }
        }
      if (n == 0) {
        out->push_back(dummy);
        varout->push_back(-1);
      } else {
        out->push_back(ave ? s / n : s);
        varout->push_back(!all ? -1.0f : ave ? es / (n * n) : es);
      }
    }
}

}  // namespace

TEST(RebinData2d, SumsOrAveragesValidPixelsWithVariancesInPlace) {
  struct Case {
    long d1, d2, b1, b2;
    float dummy;
    long ave;
  };
  const Case cases[] = {
      {10, 4, 3, 1, 0.0f, 0}, {10, 4, 3, 1, -1.0f, 1}, {5, 5, 2, 2, -1.0f, 0},
      {7, 6, 2, 3, -1.0f, 1}, {6, 3, 1, 1, -1.0f, 0},  {9, 9, 4, 4, 0.0f, 1},
  };
  for (const Case &c : cases) {
    const long n = c.d1 * c.d2;
    std::vector<float> v(n), e(n);
    for (long i = 0; i < n; ++i) {
      v[i] = 0.1f * static_cast<float>(i * 7 % 13) + 1.0f / 3.0f;
      e[i] = 0.25f * static_cast<float>(i % 5);
    }
    if (c.dummy != 0.0f) {
      v[0] = v[1] = v[c.d1] = v[c.d1 + 1] = c.dummy;  // with bins 2 x 2 a block of dummies
      v[n - 2] = c.dummy;
    }
    e[c.d1 - 1] = -1.0f;  // a valid pixel without variance
    std::vector<float> want, wantvar;
    RebinModel(v, &e, c.d1, c.d2, c.b1, c.b2, c.dummy, c.ave != 0, &want, &wantvar);
    long d1 = c.d1, d2 = c.d2;
    rebin_data_2d(v.data(), v.data(), e.data(), e.data(), &d1, &d2, c.dummy, 0.1f, c.b1, c.b2,
                  c.ave);
    const std::string name = std::to_string(c.d1) + "x" + std::to_string(c.d2) + " bins " +
                             std::to_string(c.b1) + "x" + std::to_string(c.b2);
    if (c.b1 == 1 && c.b2 == 1) {  // in place with unit bins: nothing happens
      EXPECT_EQ(d1, c.d1) << name;
      EXPECT_EQ(d2, c.d2) << name;
      EXPECT_EQ(v[0], c.dummy) << name;
      EXPECT_EQ(e[c.d1 - 1], -1.0f) << name;
      continue;
    }
    EXPECT_EQ(d1, c.d1 / c.b1) << name;
    EXPECT_EQ(d2, c.d2 / c.b2) << name;
    v.resize(want.size());
    e.resize(want.size());
    ExpectSameFloats(v, want, name + " values");
    ExpectSameFloats(e, wantvar, name + " variances");
  }
}

TEST(RebinData2d, BlocksWithoutVarianceKeepTheNoVarianceMarker) {
  // 4 x 1 with bins 2: the first block has a valid pixel without variance,
  // the second only dummies.
  std::vector<float> v = {1, 2, -1, -1}, e = {0.5f, -1, 3, 3};
  std::vector<float> out(2), vout(2);
  long d1 = 4, d2 = 1;
  rebin_data_2d(v.data(), out.data(), e.data(), vout.data(), &d1, &d2, -1.0f, 0.1f, 2, 1, 0);
  ExpectSameFloats(out, {3, -1}, "values");
  ExpectSameFloats(vout, {-1, -1}, "variances");

  // Without an input variance array every variance reads as 0.
  d1 = 4;
  d2 = 1;
  rebin_data_2d(v.data(), out.data(), nullptr, vout.data(), &d1, &d2, -1.0f, 0.1f, 2, 1, 1);
  ExpectSameFloats(out, {1.5f, -1}, "values, no input variance");
  ExpectSameFloats(vout, {0, -1}, "variances, no input variance");
}

TEST(RebinFloat2d, AgreesWithTheVarianceFormAndDropsIncompleteBlocks) {
  const long d1 = 5, d2 = 5;
  std::vector<float> v(d1 * d2);
  for (long i = 0; i < d1 * d2; ++i) v[i] = 1.0f / static_cast<float>(i + 1);
  v[6] = -1.0f;
  std::vector<float> a = v, b = v, e(v.size(), 1.0f);
  long a1 = d1, a2 = d2, b1 = d1, b2 = d2;
  rebin_float_2d(a.data(), a.data(), &a1, &a2, -1.0f, 0.1f, 2, 2, 1);
  rebin_data_2d(b.data(), b.data(), e.data(), e.data(), &b1, &b2, -1.0f, 0.1f, 2, 2, 1);
  EXPECT_EQ(a1, 2);
  EXPECT_EQ(a2, 2);
  EXPECT_EQ(b1, 2);
  a.resize(4);
  b.resize(4);
  ExpectSameFloats(a, b, "same values");
  // Block (0, 0): pixels 0, 1, 5 valid (6 is a dummy).
  const float s = 1.0f / 1 + 1.0f / 2 + 1.0f / 6;
  EXPECT_EQ(a[0], s / 3.0f);
}

// ---------------------------------------------------------------------------
// Value and error programs, factor and constant
// ---------------------------------------------------------------------------

TEST(ProgData2d, MapsValuesAndPropagatesVariances) {
  NumProg *p = Compile("t1val", "2*_t1val+1", 1, "t1val");
  ASSERT_NE(p, nullptr);
  // 3 with variance 4: y = 7, y2 = 2*(3+2)+1 = 11, variance (7-11)^2 = 16.
  // A dummy gets variance -1; a variance <= 0 stays with a defined dummy.
  std::vector<float> v = {3, -1, 0.5f, 2}, e = {4, 9, -1, 0};
  int status = -99;
  prog_data_2d(v.data(), e.data(), 4, 1, -1.0f, 0.1f, p, &status);
  EXPECT_EQ(status, Success);
  ExpectSameFloats(v, {7, -1, 2, 5}, "values");
  ExpectSameFloats(e, {16, -1, -1, 0}, "variances");

  // Without a dummy, a variance <= 0 becomes 0.
  std::vector<float> w = {1, 2}, f = {-1, 0};
  prog_data_2d(w.data(), f.data(), 2, 1, 0.0f, 0.1f, p, &status);
  ExpectSameFloats(w, {3, 5}, "values, no dummy");
  ExpectSameFloats(f, {0, 0}, "variances, no dummy");
  num_rmprog(p, nullptr);
}

TEST(ProgData2d, ConstantProgramZeroesVariancesAndFailedRunsKeepPixels) {
  NumProg *c = Compile("t2val", "5", 1, "t2val");
  ASSERT_NE(c, nullptr);
  std::vector<float> v = {1, -1, 3}, e = {2, 2, 2};
  int status = -99;
  prog_data_2d(v.data(), e.data(), 3, 1, -1.0f, 0.1f, c, &status);
  EXPECT_EQ(status, Success);
  ExpectSameFloats(v, {5, -1, 5}, "values");
  ExpectSameFloats(e, {0, -1, 0}, "variances");

  // 1/0 fails for the pixel 0, which keeps its value; the other is mapped.
  NumProg *d = Compile("t3val", "1/_t3val", 1, "t3val");
  ASSERT_NE(d, nullptr);
  std::vector<float> w = {0, 4};
  prog_data_2d(w.data(), nullptr, 2, 1, 0.0f, 0.1f, d, &status);
  EXPECT_EQ(status, Success);
  ExpectSameFloats(w, {0, 0.25f}, "failed run");
  num_rmprog(c, nullptr);
  num_rmprog(d, nullptr);
}

TEST(ProgVardat2d, ComputesVariancesFromValueAndVariance) {
  NumProg *p = Compile("t4err", "_t4val*_t4val+_t4err", 2, "t4val", "t4err");
  ASSERT_NE(p, nullptr);
  // Negative variances enter as 0; dummies get -1.
  std::vector<float> v = {2, -1, 3}, e = {0.5f, 7, -1};
  int status = -99;
  prog_vardat_2d(v.data(), e.data(), 3, 1, -1.0f, 0.1f, p, &status);
  EXPECT_EQ(status, Success);
  ExpectSameFloats(v, {2, -1, 3}, "values unchanged");
  ExpectSameFloats(e, {4.5f, -1, 9}, "variances");
  prog_vardat_2d(v.data(), nullptr, 3, 1, -1.0f, 0.1f, p, &status);  // nothing without variances
  EXPECT_EQ(status, Success);
  num_rmprog(p, nullptr);
}

// ---------------------------------------------------------------------------
// Value and error programs over many pixels, against one num_runprog call per
// pixel by the routines' rules
// ---------------------------------------------------------------------------

namespace {

// Pixel values and variances in a fixed pseudo-random order: the dummy -1
// (exactly and within its tolerance), NaN, 0, negatives and the values 1 to
// 4 where the table's programs fail, also one variance step away; variances
// negative (no variance), 0 and positive.
void MakePixels(std::size_t n, std::vector<float> &v, std::vector<float> &e) {
  const float special_v[] = {-1.0f, -1.05f, kNaN, 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, -2.5f, 3.75f};
  const float special_e[] = {-1.0f, 0.0f, 1.0f, 0.0625f, -3.0f, 4.0f};
  v.resize(n);
  e.resize(n);
  std::uint32_t s = 12345u;
  auto next = [&s] { return s = s * 1664525u + 1013904223u; };
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t a = next(), b = next();
    v[i] = a % 4 == 0 ? special_v[(a >> 8) % 10]
                      : static_cast<float>((a >> 8) % 20000) / 800.0f - 5.0f;
    e[i] = b % 3 == 0 ? special_e[(b >> 8) % 6] : static_cast<float>((b >> 8) % 10000) / 1000.0f;
  }
}

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// prog_data_2d's rule with one num_runprog call per run.
void ProgDataByPixel(std::vector<float> &v, std::vector<float> *e, float dummy, float ddummy,
                     NumProg *p) {
  int errval = 0;
  const int used = num_chkvar(p, 1, &errval);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (DUMMY(v[i], dummy, ddummy)) {
      if (e) (*e)[i] = -1.0f;
      continue;
    }
    const float x = v[i];
    int err = 0;
    const double y = num_runprog(p, &err, static_cast<double>(x));
    if (!err) v[i] = static_cast<float>(y);
    if (!e) continue;
    float &w = (*e)[i];
    if (!used) {
      w = 0.0f;
    } else if (w > 0.0f) {
      int err2 = 0;
      const double y2 = num_runprog(p, &err2, static_cast<double>(x) + std::sqrt(double(w)));
      if (!err2) w = static_cast<float>((y - y2) * (y - y2));
    } else if (NODUMMYDEFINED(dummy, ddummy)) {
      w = 0.0f;
    }
  }
}

// prog_vardat_2d's rule with one num_runprog call per pixel.
void ProgVardatByPixel(const std::vector<float> &v, std::vector<float> &e, float dummy,
                       float ddummy, NumProg *p) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (DUMMY(v[i], dummy, ddummy)) {
      e[i] = -1.0f;
      continue;
    }
    int err = 0;
    const double y = num_runprog(p, &err, double(v[i]), double(e[i] > 0.0f ? e[i] : 0.0f));
    if (!err) e[i] = static_cast<float>(y);
  }
}

// The values of the program's variables, in declaration order.
std::vector<double> Variables(const NumProg *p) {
  std::vector<double> values;
  for (const NumVar *var = p->VariableList; var; var = var->Next) values.push_back(var->Value);
  return values;
}

void ExpectSameVariables(const std::vector<double> &got, const std::vector<double> &want,
                         const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_TRUE(SameDouble(got[k], want[k])) << what << ": variable " << k << " is " << got[k]
                                             << ", expected " << want[k];
}

// Image sizes below, at and above a block of rows (256) and a chunk of
// pixels (65536), and over two chunks.
struct Size {
  long dim_1, dim_2;
};
constexpr Size kSizes[] = {{1, 1},     {255, 1},   {16, 16},  {257, 1},
                           {256, 256}, {65537, 1}, {400, 350}};

// Dummy definitions: defined (-1 within 0.1) or not (0).
struct Dummy {
  float dummy, ddummy;
};
constexpr Dummy kDummies[] = {{-1.0f, 0.1f}, {0.0f, 0.1f}};

}  // namespace

TEST(ProgData2d, EqualsOneRunPerPixelBitForBit) {
  // Plain arithmetic, functions, runs that fail on some pixels (first or
  // second run: domain errors, division by zero) and a constant.
  const char *programs[] = {
      "2*_x+1",
      "_x*2.5+sqrt(_x)",
      "sin(_x)*exp(-_x/7)+atan2(_x,3)-pow(abs(_x),1.5)",
      "log(4-_x)",
      "1/(_x-3)",
      "sqrt(_x-1)*_x/(_x-2)",
      "5",
  };
  for (const char *text : programs) {
    NumProg *p = Compile("rowsval", text, 1, "x");
    ASSERT_NE(p, nullptr);
    for (const Size &s : kSizes)
      for (const Dummy &d : kDummies)
        for (const bool with_var : {true, false}) {
          const std::string what = std::string(text) + ", " + std::to_string(s.dim_1) + " x " +
                                   std::to_string(s.dim_2) + ", dummy " +
                                   std::to_string(d.dummy) + (with_var ? ", variances" : "");
          std::vector<float> v, e;
          MakePixels(static_cast<std::size_t>(s.dim_1 * s.dim_2), v, e);
          std::vector<float> want_v = v, want_e = e;
          int status = -99;
          prog_data_2d(v.data(), with_var ? e.data() : nullptr, s.dim_1, s.dim_2, d.dummy,
                       d.ddummy, p, &status);
          EXPECT_EQ(status, Success) << what;
          const std::vector<double> after = Variables(p);
          ProgDataByPixel(want_v, with_var ? &want_e : nullptr, d.dummy, d.ddummy, p);
          ExpectSameFloats(v, want_v, what + ": values");
          ExpectSameFloats(e, want_e, what + ": variances");
          // The program is left as after the last run of the last pixel.
          ExpectSameVariables(after, Variables(p), what);
        }
    num_rmprog(p, nullptr);
  }
}

TEST(ProgVardat2d, EqualsOneRunPerPixelBitForBit) {
  const char *programs[] = {
      "_x*_x+_e",
      "pow(_x,2)*_e+exp(-_e)",
      "sqrt(_e)*2+log(_x)",
      "_e/(_x-1)",
      "7",
  };
  for (const char *text : programs) {
    NumProg *p = Compile("rowserr", text, 2, "x", "e");
    ASSERT_NE(p, nullptr);
    for (const Size &s : kSizes)
      for (const Dummy &d : kDummies) {
        const std::string what = std::string(text) + ", " + std::to_string(s.dim_1) + " x " +
                                 std::to_string(s.dim_2) + ", dummy " + std::to_string(d.dummy);
        std::vector<float> v, e;
        MakePixels(static_cast<std::size_t>(s.dim_1 * s.dim_2), v, e);
        const std::vector<float> want_v = v;
        std::vector<float> want_e = e;
        int status = -99;
        prog_vardat_2d(v.data(), e.data(), s.dim_1, s.dim_2, d.dummy, d.ddummy, p, &status);
        EXPECT_EQ(status, Success) << what;
        const std::vector<double> after = Variables(p);
        ProgVardatByPixel(want_v, want_e, d.dummy, d.ddummy, p);
        ExpectSameFloats(v, want_v, what + ": values unchanged");
        ExpectSameFloats(e, want_e, what + ": variances");
        ExpectSameVariables(after, Variables(p), what);
      }
    num_rmprog(p, nullptr);
  }
}

TEST(ProgData2d, RunsInTheOrderOfOneRunPerPixel) {
  // At debug level 3 every run dumps the program with its variable: the
  // dumps show each pixel's runs, the second right after the first, in
  // pixel order, failed runs included.
  NumProg *val = Compile("orderval", "1/(_x-3)", 1, "x");
  NumProg *err = Compile("ordererr", "_e/(_x-1)", 2, "x", "e");
  ASSERT_NE(val, nullptr);
  ASSERT_NE(err, nullptr);
  const std::vector<float> v0 = {2, -1, 3, 0.5f, 1, 7}, e0 = {1, 5, 4, -1, 0.25f, 9};
  numio_debug(3);
  std::vector<float> v = v0, e = e0;
  int status = -99;
  testing::internal::CaptureStdout();
  prog_data_2d(v.data(), e.data(), 3, 2, -1.0f, 0.1f, val, &status);
  prog_vardat_2d(v.data(), e.data(), 3, 2, -1.0f, 0.1f, err, &status);
  const std::string got = testing::internal::GetCapturedStdout();
  std::vector<float> wv = v0, we = e0;
  testing::internal::CaptureStdout();
  ProgDataByPixel(wv, &we, -1.0f, 0.1f, val);
  ProgVardatByPixel(wv, we, -1.0f, 0.1f, err);
  const std::string want = testing::internal::GetCapturedStdout();
  numio_debug(0);
  EXPECT_EQ(status, Success);
  EXPECT_NE(want.find("orderval"), std::string::npos) << want;
  EXPECT_EQ(got, want);
  ExpectSameFloats(v, wv, "values");
  ExpectSameFloats(e, we, "variances");
  num_rmprog(val, nullptr);
  num_rmprog(err, nullptr);
}

TEST(TransformFloat2d, FactorAndConstantInSinglePrecision) {
  struct Case {
    float factor, constant, dummy;
    bool changes;
  };
  const Case cases[] = {
      {1.0f, 1e-31f, -1.0f, false},   // both below their limits
      {1.00000012f, 0.0f, -1.0f, true},  // the next float above 1
      {2.0f, 1.0f, -1.0f, true},
      {1.0f, 1e-29f, -1.0f, true},
      {0.3f, 0.7f, 0.0f, true},  // no dummy: every pixel
  };
  for (const Case &c : cases) {
    const std::vector<float> orig = {1.0f / 3.0f, -1.0f, 1e7f, -2.5f};
    std::vector<float> v = orig, want = orig;
    if (c.changes)
      for (float &x : want)
        if (c.dummy == 0.0f || x != c.dummy) {
          const float prod = x * c.factor;  // rounded to float before the sum
          x = prod + c.constant;
        }
    transform_float_2d(v.data(), 2, 2, c.dummy, 0.1f, c.factor, c.constant);
    ExpectSameFloats(v, want, "factor " + std::to_string(c.factor));
  }
}

// ---------------------------------------------------------------------------
// condition_2d
// ---------------------------------------------------------------------------

TEST(Condition2d, BinningUpdatesArrayAndGeometry) {
  // Binning 3 x 1 of a 10 x 4 image: 3 x 4 values, the tenth column dropped.
  std::vector<float> v(40);
  for (int i = 0; i < 40; ++i) v[i] = static_cast<float>(i);
  ImgHeadBlk h = Block(10, 4, v.data());
  h.Offset[1] = {6.0f, 1};
  h.Offset[2] = {2.0f, 1};
  h.Center[1] = {50.0f, 1};
  h.PixSiz[1] = {1e-4f, 1};
  h.BinSiz[1] = {2.0f, 0};
  Steps s;
  s.bin_1 = L(3);
  s.bin_2 = L(1);
  EXPECT_EQ(Condition(&h, s), Success);
  EXPECT_EQ(h.Dim[1], 3);
  EXPECT_EQ(h.Dim[2], 4);
  for (int i2 = 0; i2 < 4; ++i2)
    for (int i1 = 0; i1 < 3; ++i1) {
      const float a = static_cast<float>(3 * i1 + 10 * i2);
      EXPECT_EQ(v[i1 + 3 * i2], a + (a + 1) + (a + 2)) << i1 << "," << i2;
    }
  EXPECT_EQ(h.Offset[1].V, 2.0f);
  EXPECT_EQ(h.Offset[2].V, 2.0f);
  EXPECT_EQ(h.PixSiz[1].V, 1e-4f * 3.0f);
  EXPECT_EQ(h.PixSiz[2].V, 1.0f);
  EXPECT_EQ(h.BinSiz[1].V, 6.0f);
  EXPECT_EQ(h.Center[1].V, 50.0f / 3.0f);
  EXPECT_EQ(h.BinSiz[1].I, 1);
  EXPECT_EQ(h.BinSiz[2].I, 1);
  EXPECT_EQ(h.Center[2].I, 0);  // set flags of offsets, centres and pixel sizes stay
  EXPECT_EQ(h.PixSiz[2].I, 0);
}

TEST(Condition2d, SimulateUpdatesOnlyTheGeometry) {
  std::vector<float> v(35, 1.0f);
  const std::vector<float> orig = v;
  ImgHeadBlk h = Block(7, 5, v.data());
  h.Offset[2] = {3.0f, 1};
  Steps s;
  s.bin_1 = L(2);
  s.bin_2 = L(2);
  s.minclip = F(5.0f);
  s.factor = F(3.0f);
  s.simulate = 1;
  EXPECT_EQ(Condition(&h, s), Success);
  EXPECT_EQ(h.Dim[1], 3);
  EXPECT_EQ(h.Dim[2], 2);
  EXPECT_EQ(h.Offset[2].V, 1.5f);
  EXPECT_EQ(h.BinSiz[1].V, 2.0f);
  ExpectSameFloats(v, orig, "data untouched");
}

TEST(Condition2d, BinsAreTakenOnlyWhenSetAndPositive) {
  struct Case {
    IO_long b1, b2;
    long d1, d2;
  };
  const Case cases[] = {
      {L(2, 0), L(2, 0), 4, 4}, {L(0), L(-3), 4, 4}, {L(2, -1), L(1), 2, 4}, {L(1), L(4), 4, 1}};
  for (const Case &c : cases) {
    std::vector<float> v(16, 1.0f);
    ImgHeadBlk h = Block(4, 4, v.data());
    Steps s;
    s.bin_1 = c.b1;
    s.bin_2 = c.b2;
    EXPECT_EQ(Condition(&h, s), Success);
    EXPECT_EQ(h.Dim[1], c.d1);
    EXPECT_EQ(h.Dim[2], c.d2);
  }
}

TEST(Condition2d, StepsRunInOrderWithTraceLines) {
  // Clip makes 20 a dummy, gnaw widens it by one pixel, binning 2 x 1
  // averages, factor 2 and constant 1 apply to valid pixels, variances scale
  // by 4 and -1 stays.
  std::vector<float> v = {1, 2, 3, 20, 5, 6, 7, 8};
  std::vector<float> e = {1, 1, 1, 1, 1, 1, 1, 0.5f};
  ImgHeadBlk h = Block(8, 1, v.data(), e.data(), -1.0f, 0.1f);
  Steps s;
  s.maxclip = F(10.0f);
  s.gnaw_1 = L(1);
  s.bin_1 = L(2);
  s.ave = L(1);
  s.factor = F(2.0f);
  s.constant = F(1.0f);
  s.testbit = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Condition(&h, s), Success);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " --- clip_data_2d\n --- gnaw_data_2d\n --- rebin_data_2d\n"
            " --- transform_float_2d\n --- transform_float_2d variance array\n");
  // After gnaw: 1, 2, -1, -1, -1, 6, 7, 8; pairs (1,2) (-1,-1) (-1,6) (7,8).
  v.resize(4);
  e.resize(4);
  ExpectSameFloats(v, {1.5f * 2 + 1, -1, 6 * 2 + 1, 7.5f * 2 + 1}, "values");
  ExpectSameFloats(e, {0.5f * 4, -1, 1 * 4, 0.375f * 4}, "variances");
}

TEST(Condition2d, VariancesWithoutValueStayWithoutValueUnderAnyFactor) {
  struct Case {
    float factor;
    std::vector<float> want;
  };
  const Case cases[] = {
      {0.0f, {0, -1, -5, -0.5f, kNaN}},
      {2.0f, {12, -1, -5, -0.5f, kNaN}},
      {1.0f, {3, -1, -5, -0.5f, kNaN}},
  };
  for (const Case &c : cases) {
    std::vector<float> v = {1, 2, 3, 4, 5}, e = {3, -1, -5, -0.5f, kNaN};
    ImgHeadBlk h = Block(5, 1, v.data(), e.data(), -1.0f, 0.1f);
    Steps s;
    s.factor = F(c.factor);
    EXPECT_EQ(Condition(&h, s), Success);
    ExpectSameFloats(e, c.want, "factor " + std::to_string(c.factor));
  }
}

TEST(Condition2d, ValueAndErrorProgramsRunOnValidPixels) {
  NumProg *val = Compile("t5val", "_t5val*3", 1, "t5val");
  NumProg *err = Compile("t5err", "_t5err+1", 2, "t5val", "t5err");
  std::vector<float> v = {1, -1, 2}, e = {4, 4, 1};
  ImgHeadBlk h = Block(3, 1, v.data(), e.data(), -1.0f, 0.1f);
  Steps s;
  s.val = P(val, 1);
  s.errval = P(err, 1);
  s.testbit = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Condition(&h, s), Success);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " --- prog_data_2d\n --- prog_vardat_2d\n");
  // Value 1, variance 4: y = 3, y2 = 3*(1+2) = 9, variance 36, then +1.
  ExpectSameFloats(v, {3, -1, 6}, "values");
  ExpectSameFloats(e, {37, -1, 10}, "variances");
  num_rmprog(val, nullptr);
  num_rmprog(err, nullptr);
}

TEST(Condition2d, OrientationReordersArraysAndGeometry) {
  // 3 x 2 image, relative orientation 2 (axis 1 mirrored) and 5 (axes
  // exchanged), with a variance array that must follow the data.
  const std::vector<float> v0 = {1, 2, 3, 4, 5, 6}, e0 = {10, 20, 30, 40, 50, 60};
  {
    std::vector<float> v = v0, e = e0;
    ImgHeadBlk h = Block(3, 2, v.data(), e.data());
    h.Offset[1] = {1.0f, 1};
    h.Center[1] = {0.75f, 1};
    Steps s;
    s.orientation = 2;
    s.testbit = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Condition(&h, s), Success);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " --- allocate memory for orientation\n --- orientation_float_2d\n"
              " --- orientation_header_2d\n"
              " --- allocate memory for orientation of variance array\n"
              " --- orientation_float_2d variance array\n"
              " --- copy temporary buffer to image array\n"
              " --- copy temporary buffer to variance array\n");
    ExpectSameFloats(v, {3, 2, 1, 6, 5, 4}, "mirrored values");
    ExpectSameFloats(e, {30, 20, 10, 60, 50, 40}, "mirrored variances");
    EXPECT_EQ(h.Center[1].V, 2.0f * 1.0f + 3.0f - 0.75f);
    EXPECT_EQ(h.Offset[1].V, 1.0f);
    EXPECT_EQ(h.Orientation.V, 2);
    EXPECT_EQ(h.Orientation.I, 1);
  }
  {
    std::vector<float> v = v0, e = e0;
    ImgHeadBlk h = Block(3, 2, v.data(), e.data());
    h.Offset[1] = {1.0f, 1};
    h.PixSiz[2] = {5e-5f, 1};
    Steps s;
    s.orientation = 5;
    EXPECT_EQ(Condition(&h, s), Success);
    EXPECT_EQ(h.Dim[1], 2);
    EXPECT_EQ(h.Dim[2], 3);
    ExpectSameFloats(v, {1, 4, 2, 5, 3, 6}, "transposed values");
    ExpectSameFloats(e, {10, 40, 20, 50, 30, 60}, "transposed variances");
    EXPECT_EQ(h.Offset[2].V, 1.0f);
    EXPECT_EQ(h.Offset[2].I, 1);
    EXPECT_EQ(h.Offset[1].I, 0);
    EXPECT_EQ(h.PixSiz[1].V, 5e-5f);
    EXPECT_EQ(h.Orientation.V, 5);
  }
  {
    // Orientation 0 and 1 leave everything; Simulate changes only the header.
    std::vector<float> v = v0;
    ImgHeadBlk h = Block(3, 2, v.data());
    Steps s;
    s.orientation = 1;
    EXPECT_EQ(Condition(&h, s), Success);
    s.orientation = 5;
    s.simulate = 1;
    EXPECT_EQ(Condition(&h, s), Success);
    ExpectSameFloats(v, v0, "simulated");
    EXPECT_EQ(h.Dim[1], 2);
    EXPECT_EQ(h.Orientation.V, 5);
  }
}

TEST(OrientationHeader2d, InvalidOrientationGivesZero) {
  std::vector<float> v(4);
  ImgHeadBlk h = Block(2, 2, v.data());
  EXPECT_EQ(orientation_header_2d(&h, 0), 0);
  EXPECT_EQ(orientation_header_2d(&h, 400000000L), 0);  // beyond every orientation number
  EXPECT_EQ(h.Orientation.V, 1);
  EXPECT_EQ(orientation_header_2d(&h, -6), 6);  // the inverse of 6 is 7, whose inverse is 6
}
