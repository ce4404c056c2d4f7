// Detector rotations, tilts and beam-centre conversion (rot3d, tilt3d, r2t).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "omxpack/num/r2t.h"
#include "omxpack/num/rot3d.h"
#include "omxpack/num/tilt3d.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using Mat = double[3][3];

// Copies nine doubles row by row into A; a Mat is three contiguous rows of three doubles, so one
// memcpy of sizeof(v) fills all of it in row-major order.
void set(Mat A, const double (&v)[9]) { std::memcpy(A, v, sizeof(v)); }

// Plain 3x3 product out = A*B; out must not alias A or B, because each out[i][j] is zeroed and
// summed while A and B are still being read.
void product(Mat out, const Mat A, const Mat B) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      out[i][j] = 0.0;
      for (int k = 0; k < 3; ++k) out[i][j] += A[i][k] * B[k][j];
    }
}

// The usual right-handed elementary rotations.
void rx(Mat R, double a) { set(R, {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}); }
// The minus sign sits on the lower-left sine, so a positive angle turns axis 3 toward axis 1, as a
// right-handed rotation about axis 2 does.
void ry(Mat R, double a) { set(R, {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}); }
void rz(Mat R, double a) { set(R, {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}); }

// Rz(r3)*Ry(r2)*Rx(r1).
void elementary_product(Mat out, double r1, double r2, double r3) {
  // X acts first on a column vector, then Y, then Z; rot3d_matrix is checked against the transpose
  // of this product and rot3d_inverse_matrix against the product itself.
  Mat X, Y, Z, ZY;
  rx(X, r1);
  ry(Y, r2);
  rz(Z, r3);
  product(ZY, Z, Y);
  product(out, ZY, X);
}

// Largest absolute element difference, used as the round-trip error with tolerances such as 1e-10.
double max_diff(const Mat A, const Mat B) {
  double d = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d = std::fmax(d, std::fabs(A[i][j] - B[i][j]));
  return d;
}

// Half-open range: -kPi itself fails, which is why MinusPiComesBackAsPlusPi expects -pi to come
// back as +pi.
bool in_half_open_pi(double a) { return a > -kPi && a <= kPi; }

// %.17g prints enough digits to reproduce any double exactly, so failure messages show the exact
// inputs that failed.
std::string angles(const double *a) {
  char buf[128];
  std::snprintf(buf, sizeof(buf), "(%.17g, %.17g, %.17g)", a[0], a[1], a[2]);
  return buf;
}

// A call with NULL arguments: its result -1 and its message on stderr.
struct NullCase {
  // The exact stderr text expected, compared byte for byte.
  const char *message;
  // A captureless lambda converts to this plain function pointer, so one table can hold calls with
  // different argument lists.
  int (*call)();
};

template <size_t N>
void expect_null_messages(const NullCase (&cases)[N]) {
  // Stderr is captured around each call separately, so each message is compared on its own rather
  // than as part of a joined stream.
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), -1) << c.message;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

// ---------------------------------------------------------------------------
// rot3d
// ---------------------------------------------------------------------------

TEST(Rot3dTest, VersionNamesModule) {
  std::string v = rot3d_version();
  EXPECT_NE(v.find("rot3d"), std::string::npos);
  EXPECT_NE(v.find("V1.02"), std::string::npos);
  EXPECT_NE(v.find("2012-06-04"), std::string::npos);
}

// Tolerance is 1e-15 per element; the five cases cover no rotation, one axis at a time, and all
// three axes together.
TEST(Rot3dTest, MatrixIsTransposeOfElementaryProduct) {
  const double cases[][3] = {{0, 0, 0}, {0.3, 0, 0}, {0, -0.7, 0}, {0, 0, 1.9}, {0.4, -1.2, 2.8}};
  for (const auto &c : cases) {
    Mat R, E, Inv;
    ASSERT_EQ(rot3d_matrix(c, R), 0);
    elementary_product(E, c[0], c[1], c[2]);
    Mat ET;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) ET[i][j] = E[j][i];
    EXPECT_LT(max_diff(R, ET), 1e-15) << angles(c);
    ASSERT_EQ(rot3d_inverse_matrix(c, Inv), 0);
    EXPECT_LT(max_diff(Inv, E), 1e-15) << angles(c);
  }
  // With zero angles cos is exactly 1 and sin exactly 0, so the result must equal the unit matrix
  // exactly, not just within tolerance.
  Mat R;
  const double zero[3] = {0, 0, 0};
  rot3d_matrix(zero, R);
  Mat I;
  set(I, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  EXPECT_EQ(max_diff(R, I), 0.0);
}

TEST(Rot3dTest, AnglesOfUnitMatrixAreZero) {
  Mat I;
  set(I, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  // The 9s are sentinels, so the test shows the zeros are written and not left over.
  double ROT[3] = {9, 9, 9};
  ASSERT_EQ(rot3d_angles(ROT, I), 0);
  EXPECT_EQ(ROT[0], 0.0);
  EXPECT_EQ(ROT[1], 0.0);
  EXPECT_EQ(ROT[2], 0.0);
}

// rot3d_angles accepts a positive multiple of a rotation and rescales its argument in place: 2I
// gives zero angles and A itself ends as I.
TEST(Rot3dTest, AnglesOfScaledUnitMatrixScaleItBack) {
  Mat A;
  set(A, {2, 0, 0, 0, 2, 0, 0, 0, 2});
  double ROT[3] = {9, 9, 9};
  ASSERT_EQ(rot3d_angles(ROT, A), 0);
  EXPECT_EQ(ROT[0], 0.0);
  EXPECT_EQ(ROT[1], 0.0);
  EXPECT_EQ(ROT[2], 0.0);
  EXPECT_DOUBLE_EQ(A[0][0], 1.0);
  EXPECT_DOUBLE_EQ(A[2][2], 1.0);
}

// Round trip: rot3d_matrix(rot3d_angles(R)) == R, the angles in (-pi, pi]
// and rotation 2 in [-pi/2, pi/2].
void expect_rot_round_trip(const double (&ROT)[3], double tol) {
  Mat R, W, R2;
  ASSERT_EQ(rot3d_matrix(ROT, R), 0);
  // rot3d_angles may rescale its matrix, as AnglesOfScaledUnitMatrixScaleItBack shows, so a copy W
  // is passed and R stays intact for the comparison.
  std::memcpy(W, R, sizeof(Mat));
  double out[3];
  ASSERT_EQ(rot3d_angles(out, W), 0) << angles(ROT);
  ASSERT_EQ(rot3d_matrix(out, R2), 0);
  EXPECT_LE(max_diff(R, R2), tol) << angles(ROT) << " -> " << angles(out);
  for (double a : out) EXPECT_TRUE(in_half_open_pi(a)) << angles(out);
  // The 1e-15 slack allows for kPi / 2 being the rounded double and not pi/2 itself.
  EXPECT_LE(std::fabs(out[1]), kPi / 2 + 1e-15) << angles(out);
}

TEST(Rot3dTest, RandomRotationsRoundTrip) {
  // A fixed seed makes every draw, and so any failure, reproducible.
  std::mt19937_64 gen(12345);
  std::uniform_real_distribution<double> any(-kPi, kPi);
  for (int n = 0; n < 5000; ++n) expect_rot_round_trip({any(gen), any(gen), any(gen)}, 1e-10);
}

TEST(Rot3dTest, RotationsNearNinetyDegreesRoundTrip) {
  std::mt19937_64 gen(777);
  std::uniform_real_distribution<double> any(-kPi, kPi);
  // Rotation 2 close to +-90 deg, where cos(rot2) is tiny and splitting the result between rot1
  // and rot3 is ill-conditioned; 10 deltas x 2 bases x 2 signs x 50 draws give 2000 cases, all
  // held to 1e-10.
  const double deltas[] = {1e-9, 2e-9, 5e-9, 1e-8, 3e-8, 1e-7, 4e-7, 1e-6, 3e-6, 1e-5};
  for (double d : deltas)
    for (double base : {kPi / 2, -kPi / 2})
      for (double sign : {1.0, -1.0})
        for (int n = 0; n < 50; ++n)
          expect_rot_round_trip({any(gen), base + sign * d, any(gen)}, 1e-10);
}

TEST(Rot3dTest, RotationOfExactlyNinetyDegreesTakesRot3Zero) {
  // At rotation 2 = +-90 deg only rot1 -+ rot3 is fixed: rot1 takes it all.
  struct Case { double r1, r2, r3, e1, e3; };
  // Worked numbers: at +90 deg rot1 becomes r1 - r3, 0.3 - 0.2 = 0.1 and -1.0 - 1.5 = -2.5; at -90
  // deg it becomes r1 + r3, 0.3 + 0.2 = 0.5; rot3 is 0 each time.
  const Case cases[] = {{0.3, kPi / 2, 0.2, 0.1, 0.0},
                        {0.3, -kPi / 2, 0.2, 0.5, 0.0},
                        {-1.0, kPi / 2, 1.5, -2.5, 0.0}};
  for (const auto &c : cases) {
    const double in[3] = {c.r1, c.r2, c.r3};
    Mat R;
    ASSERT_EQ(rot3d_matrix(in, R), 0);
    double out[3];
    ASSERT_EQ(rot3d_angles(out, R), 0);
    EXPECT_NEAR(out[0], c.e1, 1e-12) << angles(in);
    EXPECT_NEAR(out[1], c.r2, 1e-12) << angles(in);
    EXPECT_NEAR(out[2], c.e3, 1e-12) << angles(in);
    expect_rot_round_trip({c.r1, c.r2, c.r3}, 1e-12);
  }
}

TEST(Rot3dTest, MinusPiComesBackAsPlusPi) {
  // Each case has a single nonzero angle, so out[0] + out[2] picks that angle out whichever slot
  // holds it; exact equality means kPi must come back bit for bit.
  const double cases[][3] = {{-kPi, 0, 0}, {0, 0, -kPi}, {kPi, 0, 0}};
  for (const auto &c : cases) {
    Mat R;
    ASSERT_EQ(rot3d_matrix(c, R), 0);
    double out[3];
    ASSERT_EQ(rot3d_angles(out, R), 0);
    EXPECT_EQ(out[0] + out[2], kPi) << angles(c) << " -> " << angles(out);
    EXPECT_EQ(out[1], 0.0);
  }
}

// A determinant of -1 is refused before anything is written: ROT[0] keeps its sentinel 7.
TEST(Rot3dTest, AnglesRefuseNonPositiveDeterminant) {
  Mat A;
  set(A, {1, 0, 0, 0, 1, 0, 0, 0, -1});
  double ROT[3] = {7, 8, 9};
  testing::internal::CaptureStderr();
  EXPECT_EQ(rot3d_angles(ROT, A), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: rot3d_angles: Det(R) = -1 is not positive\n");
  EXPECT_EQ(ROT[0], 7.0);
}

// Row 0 has length sqrt(1.25) while the determinant is still 1, so only the rotation check catches
// it; unlike the determinant failure, the angles are zeroed before that check.
TEST(Rot3dTest, AnglesRefuseNonRotationAfterClearingAngles) {
  Mat A;
  set(A, {1, 0.5, 0, 0, 1, 0, 0, 0, 1});  // determinant 1, row 0 too long
  double ROT[3] = {7, 8, 9};
  testing::internal::CaptureStderr();
  EXPECT_EQ(rot3d_angles(ROT, A), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: rot3d_angles: R is not a rotation matrix\n");
  EXPECT_EQ(ROT[0], 0.0);
  EXPECT_EQ(ROT[1], 0.0);
  EXPECT_EQ(ROT[2], 0.0);
}

TEST(Rot3dTest, NanIsAnError) {
  Mat A;
  set(A, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  A[1][2] = std::nan("");
  double ROT[3] = {7, 8, 9};
  testing::internal::CaptureStderr();
  EXPECT_EQ(rot3d_angles(ROT, A), -1);
  std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 tests only for the prefix, so just the function name is pinned and the
  // rest of the message is free.
  EXPECT_EQ(err.rfind("ERROR: rot3d_angles: ", 0), 0u) << err;
  EXPECT_EQ(ROT[0], 7.0);
  // The NaN case fails before the scaling step seen with 2I, so the matrix stays as given.
  EXPECT_EQ(A[0][0], 1.0);  // not scaled

  const double bad[3] = {0.1, std::nan(""), 0.2};
  Mat R;
  set(R, {5, 5, 5, 5, 5, 5, 5, 5, 5});
  testing::internal::CaptureStderr();
  EXPECT_EQ(rot3d_matrix(bad, R), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("ERROR: rot3d_matrix: ", 0), 0u) << err;
  // A failing rot3d_matrix leaves R untouched: the 5s remain.
  EXPECT_EQ(R[0][0], 5.0);
  const double inf[3] = {INFINITY, 0, 0};
  testing::internal::CaptureStderr();
  EXPECT_EQ(rot3d_inverse_matrix(inf, R), -1);
  // The text is not checked, but reading it ends the capture begun just above.
  testing::internal::GetCapturedStderr();
}

TEST(Rot3dTest, UtilitiesAndNullPointers) {
  Mat A;
  set(A, {1, 2, 3, 4, 5, 6, 7, 8, 10});
  // Worked: 1*(50-48) - 2*(40-42) + 3*(32-35) = 2 + 4 - 9 = -3.
  EXPECT_DOUBLE_EQ(rot3d_determinante(A), -3.0);
  // The transpose is done in place: A[0][1] was 2 and becomes 4.
  EXPECT_EQ(rot3d_mat_transpose(A), 0);
  EXPECT_EQ(A[0][1], 4.0);
  EXPECT_EQ(A[1][0], 2.0);
  EXPECT_EQ(A[2][0], 3.0);
  EXPECT_EQ(rot3d_mat_scale(A, 2.0), 0);
  // The diagonal survives the transpose, so 10 doubled is 20.
  EXPECT_EQ(A[2][2], 20.0);

  Mat I, T2;
  set(I, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  set(T2, {2, 0, 0, 0, 2, 0, 0, 0, 2});
  Mat N;
  set(N, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  N[0][0] = std::nan("");
  EXPECT_EQ(rot3d_isnotrot(I), 0);
  // 2I has a positive determinant but is not normalised, so it counts as not a rotation, as does
  // the matrix with a NaN element.
  EXPECT_EQ(rot3d_isnotrot(T2), 1);
  EXPECT_EQ(rot3d_isnotrot(N), 1);

  // Each string must match exactly what the library prints, including its spacing and the function
  // name it reports.
  const NullCase cases[] = {
      {"ERROR: rot3d_matrix: NULL pointer\n", [] { return rot3d_matrix(nullptr, nullptr); }},
      {"ERROR: rot3d_matrix: NULL pointer\n",
       [] { return rot3d_inverse_matrix(nullptr, nullptr); }},
      {"ERROR: rot3d_angles: NULL pointer\n", [] { return rot3d_angles(nullptr, nullptr); }},
      {"ERROR:  rot3d_isnotrot: NULL pointer\n", [] { return rot3d_isnotrot(nullptr); }},
      {"ERROR: rot3d_mat_scale: NULL pointer\n", [] { return rot3d_mat_scale(nullptr, 2.0); }},
      {"ERROR: rot3d_mat_transpose: NULL pointer\n", [] { return rot3d_mat_transpose(nullptr); }},
  };
  expect_null_messages(cases);
  testing::internal::CaptureStderr();
  // The determinant cannot return -1 as a failure, so on NULL it returns 0.0 and prints the
  // message.
  EXPECT_EQ(rot3d_determinante(nullptr), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: rot3d_determinante: NULL pointer\n");
}

// ---------------------------------------------------------------------------
// tilt3d
// ---------------------------------------------------------------------------

TEST(Tilt3dTest, VersionNamesModule) {
  std::string v = tilt3d_version();
  EXPECT_NE(v.find("tilt3d"), std::string::npos);
  EXPECT_NE(v.find("V1.11"), std::string::npos);
  EXPECT_NE(v.find("2011-06-16"), std::string::npos);
}

// Inverse equality is checked with EXPECT_EQ, so tilt3d_inverse_matrix must be the exact
// transpose, bit for bit.
TEST(Tilt3dTest, MatrixIsZxzProduct) {
  // With a = pi/2 + tilt1, b = tilt2, c = a + tilt3 the table is
  // Rz(a)*Rx(-b)*Rz(-c).
  const double cases[][3] = {{-kPi / 2, 0, 0}, {0.3, 0.7, -1.1}, {-2.0, 0.01, 2.5}, {1.0, 3.0, 0.4}};
  for (const auto &c : cases) {
    double a = kPi / 2 + c[0], b = c[1], cc = a + c[2];
    Mat Z1, X, Z2, ZX, E, R, Inv;
    rz(Z1, a);
    rx(X, -b);
    rz(Z2, -cc);
    product(ZX, Z1, X);
    product(E, ZX, Z2);
    ASSERT_EQ(tilt3d_matrix(c, R), 0);
    EXPECT_LT(max_diff(R, E), 1e-15) << angles(c);
    ASSERT_EQ(tilt3d_inverse_matrix(c, Inv), 0);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(Inv[i][j], R[j][i]);
  }
  Mat R, I;
  // Worked: tilt1 = -pi/2 gives a = 0 and c = 0, and with tilt2 = 0 all three factors are the unit
  // matrix.
  const double none[3] = {-kPi / 2, 0, 0};
  tilt3d_matrix(none, R);
  set(I, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  EXPECT_LT(max_diff(R, I), 1e-16);
}

TEST(Tilt3dTest, TiltsOfUnitMatrix) {
  Mat I;
  set(I, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  double T[3];
  ASSERT_EQ(tilt3d_angles(T, I), 0);
  // The reverse of the neutral case above: the unit matrix gives tilt1 exactly -pi/2 and not 0.
  EXPECT_EQ(T[0], -kPi / 2);
  EXPECT_EQ(T[1], 0.0);
  EXPECT_EQ(T[2], 0.0);
}

TEST(Tilt3dTest, SmallRotationAboutAxisOneGivesPositiveTilt) {
  // rot3d_matrix of (-1e-5, 0, 0) is Rx(1e-5); the tilt table with a = pi, b = 1e-5, c = pi is
  // Rz(pi)Rx(-b)Rz(-pi) = Rx(b). So the tilts are (pi/2, 1e-5, 0).
  const double ROT[3] = {-1e-5, 0, 0};
  Mat R;
  ASSERT_EQ(rot3d_matrix(ROT, R), 0);
  double T[3];
  ASSERT_EQ(tilt3d_angles(T, R), 0);
  EXPECT_NEAR(T[0], kPi / 2, 1e-12);
  EXPECT_NEAR(T[1], 1e-5, 1e-15);
  EXPECT_NEAR(T[2], 0.0, 1e-12);
}

void expect_tilt_round_trip(const double (&TILT)[3], double tol) {
  Mat R, W, R2;
  ASSERT_EQ(tilt3d_matrix(TILT, R), 0);
  std::memcpy(W, R, sizeof(Mat));
  double out[3];
  ASSERT_EQ(tilt3d_angles(out, W), 0) << angles(TILT);
  ASSERT_EQ(tilt3d_matrix(out, R2), 0);
  EXPECT_LE(max_diff(R, R2), tol) << angles(TILT) << " -> " << angles(out);
  EXPECT_TRUE(in_half_open_pi(out[0])) << angles(out);
  EXPECT_TRUE(in_half_open_pi(out[2])) << angles(out);
  // Tilt 2 lies in [0, pi], while tilts 1 and 3 lie in (-pi, pi].
  EXPECT_GE(out[1], 0.0) << angles(out);
  EXPECT_LE(out[1], kPi) << angles(out);
}

TEST(Tilt3dTest, RandomTiltsRoundTrip) {
  std::mt19937_64 gen(4242);
  std::uniform_real_distribution<double> any(-kPi, kPi);
  for (int n = 0; n < 5000; ++n) expect_tilt_round_trip({any(gen), any(gen), any(gen)}, 1e-10);
}

TEST(Tilt3dTest, SmallTiltsAndTiltsNearPiRoundTrip) {
  std::mt19937_64 gen(99);
  std::uniform_real_distribution<double> any(-kPi, kPi);
  // Tilt 2 near 0 or near pi makes tilts 1 and 3 hard to separate; 10 sizes x 3 variants x 50
  // draws give 1500 cases.
  const double tilts[] = {1e-8, 2e-8, 5e-8, 1e-7, 3e-7, 1e-6, 5e-6, 1e-5, 3e-5, 1e-4};
  for (double b : tilts)
    for (double t2 : {b, -b, kPi - b})
      for (int n = 0; n < 50; ++n) expect_tilt_round_trip({any(gen), t2, any(gen)}, 1e-10);
}

TEST(Tilt3dTest, SmallRotationsConvertToTiltsAndBack) {
  // The geometry completes tilts from rotations: small detector rotations
  // must survive rotations -> matrix -> tilts -> matrix.
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double sizes[] = {1e-8, 1e-7, 1e-6, 1e-5, 1e-4};
  for (double s : sizes)
    for (int n = 0; n < 50; ++n) {
      // Only rotations 1 and 2 are scaled by s; rotation 3 stays anywhere in (-1, 1), so the tilt
      // angles are taken near tilt 2 = 0.
      const double ROT[3] = {s * unit(gen), s * unit(gen), unit(gen)};
      Mat R, W, R2;
      ASSERT_EQ(rot3d_matrix(ROT, R), 0);
      std::memcpy(W, R, sizeof(Mat));
      double T[3];
      ASSERT_EQ(tilt3d_angles(T, W), 0);
      ASSERT_EQ(tilt3d_matrix(T, R2), 0);
      EXPECT_LE(max_diff(R, R2), 1e-10) << angles(ROT) << " -> " << angles(T);
    }
}

TEST(Tilt3dTest, TiltOfExactlyPiRoundTrips) {
  // Tilt 2 of exactly pi is Rx(-pi), the other degenerate end; it must come back as pi within
  // 1e-12.
  const double cases[][3] = {{0.3, kPi, -0.4}, {-1.2, kPi, 2.0}, {0.0, kPi, 0.0}};
  for (const auto &c : cases) {
    expect_tilt_round_trip({c[0], c[1], c[2]}, 1e-12);
    Mat R;
    tilt3d_matrix(c, R);
    double T[3];
    ASSERT_EQ(tilt3d_angles(T, R), 0);
    EXPECT_NEAR(T[1], kPi, 1e-12) << angles(c);
  }
}

TEST(Tilt3dTest, ErrorsAndNullPointers) {
  Mat A;
  set(A, {1, 0, 0, 0, 1, 0, 0, 0, -1});
  double T[3] = {7, 8, 9};
  testing::internal::CaptureStderr();
  EXPECT_EQ(tilt3d_angles(T, A), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: tilt3d_angles: Det(R) = -1 is not positive\n");
  set(A, {1, 0.5, 0, 0, 1, 0, 0, 0, 1});
  testing::internal::CaptureStderr();
  EXPECT_EQ(tilt3d_angles(T, A), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: tilt3d_angles: R is not a rotation matrix\n");
  // After the non-rotation failure the tilts are reset to the neutral (-pi/2, 0, 0) of the unit
  // matrix rather than to zeros.
  EXPECT_EQ(T[0], -kPi / 2);
  EXPECT_EQ(T[1], 0.0);
  EXPECT_EQ(T[2], 0.0);

  set(A, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  A[2][2] = std::nan("");
  T[0] = 7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(tilt3d_angles(T, A), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("ERROR: tilt3d_angles: ", 0), 0u) << err;
  // A NaN element fails before that reset, so the sentinel 7 survives.
  EXPECT_EQ(T[0], 7.0);
  const double bad[3] = {0, std::nan(""), 0};
  Mat R;
  testing::internal::CaptureStderr();
  EXPECT_EQ(tilt3d_matrix(bad, R), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("ERROR: tilt3d_matrix: ", 0), 0u) << err;

  Mat N;
  set(N, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  N[1][1] = std::nan("");
  EXPECT_EQ(tilt3d_isnottilt(N), 1);
  set(N, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  EXPECT_EQ(tilt3d_isnottilt(N), 0);
  EXPECT_EQ(tilt3d_determinante(N), 1.0);
  // Scaling the unit matrix by 3 gives 3 on the diagonal.
  EXPECT_EQ(tilt3d_mat_scale(N, 3.0), 0);
  EXPECT_EQ(N[1][1], 3.0);
  N[0][2] = 5.0;
  // In-place transpose moves the 5 from [0][2] to [2][0].
  EXPECT_EQ(tilt3d_mat_transpose(N), 0);
  EXPECT_EQ(N[2][0], 5.0);

  const NullCase cases[] = {
      {"ERROR: tilt3d_matrix: NULL pointer\n", [] { return tilt3d_matrix(nullptr, nullptr); }},
      {"ERROR: tilt3d_matrix: NULL pointer\n",
       [] { return tilt3d_inverse_matrix(nullptr, nullptr); }},
      {"ERROR: tilt3d_angles: NULL pointer\n", [] { return tilt3d_angles(nullptr, nullptr); }},
      {"ERROR:  tilt3d_isnottilt: NULL pointer\n", [] { return tilt3d_isnottilt(nullptr); }},
      {"ERROR: tilt3d_mat_scale: NULL pointer\n", [] { return tilt3d_mat_scale(nullptr, 2.0); }},
      {"ERROR: tilt3d_mat_transpose: NULL pointer\n",
       [] { return tilt3d_mat_transpose(nullptr); }},
  };
  expect_null_messages(cases);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tilt3d_determinante(nullptr), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: tilt3d_determinante: NULL pointer\n");
}

// ---------------------------------------------------------------------------
// r2t
// ---------------------------------------------------------------------------

TEST(R2tTest, VersionNamesModule) {
  std::string v = r2t_version();
  EXPECT_NE(v.find("r2t"), std::string::npos);
  EXPECT_NE(v.find("V1.01"), std::string::npos);
  EXPECT_NE(v.find("2012-06-04"), std::string::npos);
}

// Expected values computed with python3's math module from a geometric model
// that shares no formula with the code: R = (Rz(r3) Ry(r2) Rx(r1))^T maps lab
// to detector coordinates, the detector plane is detector coordinate
// 3 = -dis, the beam is the lab axis 3; the beam centre is where the beam
// line s*e3 meets the plane (s = -dis/R22), bdis = |s|, and
// bcen_i = cen_i + s*R[i][2]/pix_i. The second row is also checked by hand:
// rotation 2 of 30 deg gives bdis = 0.1/cos(30 deg) and
// bcen1 = 100 + 0.1*tan(30 deg)/1e-4 = 677.3502691896...
struct BeamCase {
  // rot holds rot3d angles, dis and cen the distance and point of normal incidence, and bdis and
  // bcen the beam distance and beam centre; pixel sizes are in the same length unit as the
  // distances.
  double rot[3], dis, pix1, pix2, cen1, cen2, bdis, bcen1, bcen2;
};
// With no rotation, bdis equals dis and bcen equals cen; the last row has large rotations and beam
// centres far off the detector, tens of thousands of pixels.
const BeamCase kBeamCases[] = {
    {{0.0, 0.0, 0.0}, 0.1, 0.0001, 0.0002, 512.5, 300.25, 0.1, 512.5, 300.25},
    {{0.0, 0.5235987755982988, 0.0}, 0.1, 0.0001, 0.0001, 100.0, 200.0, 0.11547005383792515,
     677.3502691896257, 200.0},
    {{0.05, -0.12, 0.3}, 0.25, 7.5e-05, 8e-05, 1024.0, 980.5, 0.25212595540814714,
     621.5659381768406, 824.1196613264412},
    {{-0.4, 0.2, -1.1}, 1.5, 0.000172, 0.000172, -20.0, 3000.0, 1.6616796036061374,
     1899.3300863036854, 6687.150163414201},
    {{1.0, 0.9, 2.5}, 0.8, 5e-05, 6e-05, 10.0, 20.0, 2.3819640123596404, 37327.13017291116,
     -20745.43632873203},
};

TEST(R2tTest, BeamCentreAndDistanceFromPoni) {
  for (const auto &c : kBeamCases) {
    Mat R;
    ASSERT_EQ(rot3d_matrix(c.rot, R), 0);
    double bdis = 0, bcen1 = 0, bcen2 = 0;
    ASSERT_EQ(r2t_bdis(&bdis, c.dis, R), 0);
    ASSERT_EQ(r2t_bcen1(&bcen1, c.pix1, c.cen1, c.dis, R), 0);
    ASSERT_EQ(r2t_bcen2(&bcen2, c.pix2, c.cen2, c.dis, R), 0);
    // bdis is held to 1e-12 relative; centres use 1e-9 * (1 + |value|), where the 1 keeps the
    // bound usable for values near zero.
    EXPECT_NEAR(bdis, c.bdis, 1e-12 * c.bdis) << angles(c.rot);
    EXPECT_NEAR(bcen1, c.bcen1, 1e-9 * (1 + std::fabs(c.bcen1))) << angles(c.rot);
    EXPECT_NEAR(bcen2, c.bcen2, 1e-9 * (1 + std::fabs(c.bcen2))) << angles(c.rot);
  }
}

// The reverse direction on the same table: the beam distance and beam centre go back to dis and
// cen.
TEST(R2tTest, PoniAndDistanceFromBeamCentre) {
  for (const auto &c : kBeamCases) {
    Mat R;
    ASSERT_EQ(rot3d_matrix(c.rot, R), 0);
    double dis = 0, cen1 = 0, cen2 = 0;
    ASSERT_EQ(r2t_dis(&dis, c.bdis, R), 0);
    ASSERT_EQ(r2t_cen1(&cen1, c.pix1, c.bcen1, c.bdis, R), 0);
    ASSERT_EQ(r2t_cen2(&cen2, c.pix2, c.bcen2, c.bdis, R), 0);
    EXPECT_NEAR(dis, c.dis, 1e-12 * c.dis) << angles(c.rot);
    // The bound scales with the beam centre, the input here, so rows with large bcen get a wider
    // bound.
    EXPECT_NEAR(cen1, c.cen1, 1e-8 * (1 + std::fabs(c.bcen1))) << angles(c.rot);
    EXPECT_NEAR(cen2, c.cen2, 1e-8 * (1 + std::fabs(c.bcen2))) << angles(c.rot);
  }
}

TEST(R2tTest, UnitMatrixKeepsPoniAndDistance) {
  Mat I;
  set(I, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  double v = 0;
  // Under the unit matrix the beam meets the detector at its normal, so distance and centres pass
  // through unchanged.
  ASSERT_EQ(r2t_bdis(&v, 0.3, I), 0);
  EXPECT_EQ(v, 0.3);
  ASSERT_EQ(r2t_bcen1(&v, 1e-4, 123.5, 0.3, I), 0);
  EXPECT_DOUBLE_EQ(v, 123.5);
  ASSERT_EQ(r2t_cen2(&v, 1e-4, 77.25, 0.3, I), 0);
  EXPECT_DOUBLE_EQ(v, 77.25);
}

TEST(R2tTest, FailuresLeaveOutputUntouched) {
  Mat I, Par;
  set(I, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  // cos(pi/2) is about 6e-17, not zero, so the check must refuse a near-zero R22 and not just an
  // exact 0.
  const double side[3] = {0, kPi / 2, 0};  // detector parallel to the beam: K = R22 ~ 0
  rot3d_matrix(side, Par);
  Mat Nan;
  set(Nan, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  Nan[2][0] = std::nan("");
  // One signature for all cases lets a single table hold them; each lambda picks the matrix it
  // needs from I, Par and Nan.
  struct Case { const char *what; int (*call)(double *, const Mat, const Mat, const Mat); };
  const Case cases[] = {
      {"tiny pixel 1", [](double *o, const Mat I, const Mat, const Mat) { return r2t_bcen1(o, 1e-13, 1, 1, I); }},
      {"tiny pixel 2", [](double *o, const Mat I, const Mat, const Mat) { return r2t_bcen2(o, 1e-13, 1, 1, I); }},
      {"tiny pixel cen1", [](double *o, const Mat I, const Mat, const Mat) { return r2t_cen1(o, 1e-13, 1, 1, I); }},
      {"tiny pixel cen2", [](double *o, const Mat I, const Mat, const Mat) { return r2t_cen2(o, -1e-13, 1, 1, I); }},
      {"parallel bdis", [](double *o, const Mat, const Mat P, const Mat) { return r2t_bdis(o, 1, P); }},
      {"parallel bcen1", [](double *o, const Mat, const Mat P, const Mat) { return r2t_bcen1(o, 1e-4, 1, 1, P); }},
      {"nan dis", [](double *o, const Mat I, const Mat, const Mat) { return r2t_bdis(o, std::nan(""), I); }},
      {"nan bdis", [](double *o, const Mat I, const Mat, const Mat) { return r2t_dis(o, std::nan(""), I); }},
      {"nan pixel", [](double *o, const Mat I, const Mat, const Mat) { return r2t_bcen1(o, std::nan(""), 1, 1, I); }},
      {"nan centre", [](double *o, const Mat I, const Mat, const Mat) { return r2t_bcen2(o, 1e-4, std::nan(""), 1, I); }},
      {"nan beam centre", [](double *o, const Mat I, const Mat, const Mat) { return r2t_cen1(o, 1e-4, std::nan(""), 1, I); }},
      {"inf distance", [](double *o, const Mat I, const Mat, const Mat) { return r2t_cen2(o, 1e-4, 1, INFINITY, I); }},
      {"nan matrix bdis", [](double *o, const Mat, const Mat, const Mat N) { return r2t_bdis(o, 1, N); }},
      {"nan matrix dis", [](double *o, const Mat, const Mat, const Mat N) { return r2t_dis(o, 1, N); }},
      {"nan matrix cen1", [](double *o, const Mat, const Mat, const Mat N) { return r2t_cen1(o, 1e-4, 1, 1, N); }},
  };
  for (const auto &c : cases) {
    double out = 42.0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(&out, I, Par, Nan), -1) << c.what;
    // Unlike NULL pointers, these failures print nothing: stderr must stay empty.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_EQ(out, 42.0) << c.what;
  }
  // A result that overflows is no result either.
  const double steep[3] = {0, kPi / 2 - 1e-6, 0};
  Mat S;
  rot3d_matrix(steep, S);
  double out = 42.0;
  EXPECT_EQ(r2t_bdis(&out, 1e308, S), -1);
  EXPECT_EQ(out, 42.0);
}

TEST(R2tTest, NullPointersAreReported) {
  Mat I;
  set(I, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  double v = 0;
  testing::internal::CaptureStderr();
  // All six calls run inside one capture; a braced initializer list is evaluated left to right, so
  // the messages arrive in this order. Each call has its one NULL either in the output or in the
  // matrix slot.
  int r[] = {r2t_bdis(nullptr, 1, I), r2t_dis(&v, 1, nullptr), r2t_bcen1(nullptr, 1, 1, 1, I),
             r2t_bcen2(&v, 1, 1, 1, nullptr), r2t_cen1(nullptr, 1, 1, 1, I),
             r2t_cen2(nullptr, 1, 1, 1, I)};
  std::string err = testing::internal::GetCapturedStderr();
  for (int x : r) EXPECT_EQ(x, -1);
  EXPECT_EQ(err,
            "ERROR: r2t_bdis: NULL pointer\n"
            "ERROR: r2t_dis: NULL pointer\n"
            "ERROR: r2t_bcen1: NULL pointer\n"
            "ERROR: r2t_bcen2: NULL pointer\n"
            "ERROR: r2t_cen1: NULL pointer\n"
            "ERROR: r2t_cen2: NULL pointer\n");
}

}  // namespace
