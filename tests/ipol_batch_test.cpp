// Tests of the row routines of the area integration (Isum2ldwRow,
// Isum2ldwERow): for every rectangle of a row they must give exactly what the
// per-call routines give, bit for bit, in every setting and on every vector
// unit.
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

// The settings are process-wide: every test starts and ends with the defaults.
using IpolRow = ipoltest::Settings;
using ipoltest::Arrays;
using ipoltest::Image;
using ipoltest::MakeImage;
using ipoltest::Of;
using ipoltest::SameBits;

// A row: n rectangles from f1_1 in steps of Df_1 over [f1_2, f3_2].
struct Row {
  const char *what;
  float f1_1, Df_1;
  int n;
  float f1_2, f3_2;
};

// Rows over an image of about dim1 x dim2 pixels (index coordinates -0.5 to
// dim - 0.5).
std::vector<Row> Rows(int dim1, int dim2) {
  const float d1 = static_cast<float>(dim1), d2 = static_cast<float>(dim2);
  const int n2 = dim1 / 2 + 2, n5 = static_cast<int>(d1 / 1.25f) + 2;
  return {
      {"2 x 2 pixels", -0.2f, 2.0f, n2, 0.8f, 2.8f},
      {"2 x 2 on pixel edges", -0.5f, 2.0f, n2, -0.5f, 1.5f},
      {"1.25 pixels", 0.1f, 1.25f, n5, 1.3f, 2.55f},
      {"unit squares", -0.5f, 1.0f, dim1 + 1, -0.2f, 0.8f},
      {"unit squares off the grid", 0.3f, 1.0f, dim1, 1.1f, 2.1f},
      {"unit width, other height", 0.3f, 1.0f, dim1, 1.1f, 3.4f},
      {"thin strips", -0.45f, 0.3f, static_cast<int>(d1 / 0.3f) + 3, 0.2f, 0.5f},
      {"wide rectangles", -3.7f, 5.5f, dim1 / 5 + 3, -1.0f, d2 + 1.0f},
      {"flipped along axis 1", d1, -2.0f, n2, 0.8f, 2.8f},
      {"flipped along axis 2", -0.2f, 2.0f, n2, 2.8f, 0.8f},
      {"flipped along both axes", d1 - 0.1f, -1.25f, n5, 2.55f, 1.3f},
      {"starts outside, ends inside", -9.3f, 1.5f, 12, 0.0f, 1.5f},
      {"starts inside, ends outside", d1 - 4.1f, 1.5f, 10, 0.0f, 1.5f},
      {"wholly outside along axis 1", d1 + 2.0f, 2.0f, 5, 0.0f, 2.0f},
      {"wholly outside along axis 2", -0.2f, 2.0f, n2, d2 + 0.5f, d2 + 2.5f},
      {"partly outside along axis 2", -0.2f, 2.0f, n2, -1.2f, 0.3f},
      {"rows beyond both edges", -0.7f, 1.5f, n5, -2.0f, d2 + 3.0f},
      {"zero step", 1.2f, 0.0f, 4, 0.0f, 2.0f},
      {"zero height", -0.2f, 2.0f, n2, 1.0f, 1.0f},
      {"huge coordinates", -3e9f, 1e9f, 7, 0.0f, 2.0f},
      {"non-finite axis 2", -0.2f, 2.0f, 4, kNaN, 2.0f},
  };
}

// The rectangles of a row as a caller stepping along it makes them.
std::vector<float> Limits(const Row &r) {
  std::vector<float> a(static_cast<size_t>(r.n > 0 ? r.n : 0) + 1);
  a[0] = r.f1_1;
  for (size_t k = 1; k < a.size(); ++k) a[k] = a[k - 1] + r.Df_1;
  return a;
}

int NonZero(const std::vector<int> &cnt) {
  int v = 0;
  for (int c : cnt) v += c != 0;
  return v;
}

// Isum2ldwRow against Isum2ldw for every rectangle of the row.
void CompareRow(const Arrays &im, float dummy, float ddummy, const Row &r) {
  const size_t n = static_cast<size_t>(r.n);
  const std::vector<float> a = Limits(r);
  float *data = im.data;
  std::vector<float> s(n, kSentinel), w(n, kSentinel);
  std::vector<int> c(n, -7);
  for (size_t k = 0; k < n; ++k)
    c[k] = Isum2ldw(data, im.dim1, im.dim2, dummy, ddummy, a[k], r.f1_2, a[k + 1], r.f3_2, &s[k],
                    &w[k]);
  ipoltest::ForEachUnit([&] {
    std::vector<float> rs(n, kSentinel), rw(n, kSentinel);
    std::vector<int> rc(n, -7);
    const int values = Isum2ldwRow(data, im.dim1, im.dim2, dummy, ddummy, r.f1_1, r.Df_1, r.n,
                                   r.f1_2, r.f3_2, rs.data(), rw.data(), rc.data());
    EXPECT_EQ(rc, c);
    EXPECT_TRUE(SameBits("sum", rs, s));
    EXPECT_TRUE(SameBits("weight", rw, w));
    EXPECT_EQ(values, NonZero(c));
  });
}

// Isum2ldwERow against Isum2ldwE (with the current weighting).
void CompareRowE(const Arrays &im, float dummy, float ddummy, const Row &r) {
  const size_t n = static_cast<size_t>(r.n);
  const std::vector<float> a = Limits(r);
  float *data = im.data, *vdat = im.var;
  std::vector<float> s(n, kSentinel), w(n, kSentinel), vs(n, kSentinel), vw(n, kSentinel);
  std::vector<int> c(n, -7);
  for (size_t k = 0; k < n; ++k)
    c[k] = Isum2ldwE(data, vdat, im.dim1, im.dim2, dummy, ddummy, a[k], r.f1_2, a[k + 1], r.f3_2,
                     &s[k], &w[k], &vs[k], &vw[k]);
  ipoltest::ForEachUnit([&] {
    std::vector<float> rs(n, kSentinel), rw(n, kSentinel), rvs(n, kSentinel), rvw(n, kSentinel);
    std::vector<int> rc(n, -7);
    const int values =
        Isum2ldwERow(data, vdat, im.dim1, im.dim2, dummy, ddummy, r.f1_1, r.Df_1, r.n, r.f1_2,
                     r.f3_2, rs.data(), rw.data(), rvs.data(), rvw.data(), rc.data());
    EXPECT_EQ(rc, c);
    EXPECT_TRUE(SameBits("sum", rs, s));
    EXPECT_TRUE(SameBits("weight", rw, w));
    EXPECT_TRUE(SameBits("varsum", rvs, vs));
    EXPECT_TRUE(SameBits("varweight", rvw, vw));
    EXPECT_EQ(values, NonZero(c));
  });
}

struct Setting {
  int mode;
  float minimum;
};
constexpr Setting kSettings[] = {
    {IPOL_NORMAL, 0.5f}, {IPOL_NORMAL, 0.0f},      {IPOL_NORMAL, 0.9f},
    {IPOL_ANTIALIASED, 0.5f}, {IPOL_ANTIALIASED, 0.0f},
};

struct ImageCase {
  int dim1, dim2;
  bool special_values;  // NaN and -infinity among the values
};
// Odd sizes, one wide enough for several chunks of rectangles per row.
constexpr ImageCase kImages[] = {{13, 7, false}, {5, 3, true}, {1, 1, false}, {301, 9, false},
                                 {160, 4, true}};

// The dummy -1 (defined), and 0 (no dummy: every value usable).
constexpr float kDummies[] = {-1.0f, 0.0f};

TEST_F(IpolRow, RowGivesThePerCallSumsToTheBit) {
  unsigned seed = 1;
  for (const ImageCase &ic : kImages) {
    Image im = MakeImage(ic.dim1, ic.dim2, seed++, ic.special_values);
    for (const Setting &st : kSettings) {
      Ipolmode(st.mode);
      Ipolmin(st.minimum);
      for (float dummy : kDummies)
        for (const Row &r : Rows(ic.dim1, ic.dim2)) {
          SCOPED_TRACE(std::string(r.what) + ", image " + std::to_string(ic.dim1) + " x " +
                       std::to_string(ic.dim2) + ", " + Ipolmode2str(st.mode) + ", minimum " +
                       std::to_string(st.minimum) + ", dummy " + std::to_string(dummy));
          CompareRow(Of(im), dummy, 0.1f, r);
        }
    }
  }
}

TEST_F(IpolRow, RowWithVariancesGivesThePerCallSumsToTheBit) {
  unsigned seed = 100;
  for (const ImageCase &ic : kImages) {
    Image im = MakeImage(ic.dim1, ic.dim2, seed++, ic.special_values);
    for (int weighting : {IPOL_EQUAL, IPOL_WEIGHTED})
      for (const Setting &st : kSettings) {
        Ipolweight(weighting);
        Ipolmode(st.mode);
        Ipolmin(st.minimum);
        for (bool with_var : {true, false})
          for (float dummy : kDummies)
            for (const Row &r : Rows(ic.dim1, ic.dim2)) {
              SCOPED_TRACE(std::string(r.what) + ", image " + std::to_string(ic.dim1) + " x " +
                           std::to_string(ic.dim2) + ", " + Ipolweight2str(weighting) + ", " +
                           Ipolmode2str(st.mode) + ", minimum " + std::to_string(st.minimum) +
                           ", dummy " + std::to_string(dummy) +
                           (with_var ? ", variances" : ", no variance array"));
              CompareRowE(Of(im, with_var), dummy, 0.1f, r);
            }
      }
  }
}

// Variances all positive: the weighted sums are taken (no zero variance
// switches to plain sums), over rows long enough for several chunks, with
// infinite and subnormal mean inverse variances.
TEST_F(IpolRow, WeightedRowWithPositiveVariancesGivesThePerCallSums) {
  Image im = MakeImage(203, 6, 7, false);
  ipoltest::MakeVariancesPositive(im);
  Ipolweight(IPOL_WEIGHTED);
  for (const Row &r : Rows(im.dim1, im.dim2)) {
    SCOPED_TRACE(r.what);
    CompareRowE(Of(im), -1.0f, 0.1f, r);
  }
}

TEST_F(IpolRow, RowWithoutDataGivesNoValues) {
  const Row r{"2 x 2", -0.2f, 2.0f, 5, 0.8f, 2.8f};
  const Arrays none{nullptr, nullptr, 4, 4};
  CompareRow(none, -1.0f, 0.1f, r);
  CompareRowE(none, -1.0f, 0.1f, r);
  // Unit squares go to the point interpolation, which refuses a NULL array too.
  CompareRow(none, -1.0f, 0.1f, {"unit squares", -0.5f, 1.0f, 5, -0.5f, 0.5f});
}

TEST_F(IpolRow, EmptyRowWritesNothing) {
  Image im = MakeImage(6, 4, 3, false);
  float *data = im.data.data(), *var = im.var.data();
  for (int n : {0, -3}) {
    float s = kSentinel, w = kSentinel, vs = kSentinel, vw = kSentinel;
    int c = -7;
    EXPECT_EQ(Isum2ldwRow(data, 6, 4, -1.0f, 0.1f, 0.0f, 2.0f, n, 0.0f, 2.0f, &s, &w, &c), 0);
    EXPECT_EQ(Isum2ldwERow(data, var, 6, 4, -1.0f, 0.1f, 0.0f, 2.0f, n, 0.0f, 2.0f, &s, &w, &vs,
                           &vw, &c),
              0);
    ipoltest::ExpectUntouched(s, w, vs, vw, c);
  }
}

// The running lower limit is accumulated in single precision: after many
// steps of 0.1 it differs from f1_1 + k*Df_1, and the row follows the sums.
TEST_F(IpolRow, RectanglesFollowTheAccumulatedLowerLimit) {
  Image im = MakeImage(40, 3, 11, false);
  const Row r{"steps of 0.1", -0.5f, 0.1f, 400, -0.5f, 2.5f};
  const std::vector<float> a = Limits(r);
  EXPECT_NE(a[300], -0.5f + 300 * 0.1f);  // the accumulated limit is not the product
  Ipolmin(0.0f);
  CompareRow(Of(im), -1.0f, 0.1f, r);
  CompareRowE(Of(im), -1.0f, 0.1f, r);
}

}  // namespace
