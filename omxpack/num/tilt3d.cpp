// Detector tilts <-> rotation matrix.
#include "tilt3d.h"

#include <cmath>
#include <cstdio>

#include "vx_internal.h"

using vx_detail::kDegenerate;
using vx_detail::kPi;
using vx_detail::normalize_angle;

namespace {

constexpr const char kVersion[] = "tilt3d V1.11 2011-06-16";

int null_error(const char *name) {
  std::fprintf(stderr, "ERROR: %s: NULL pointer\n", name);
  return -1;
}

// (-pi, pi] without the tolerance rule: above pi loses 2 pi, at or below -pi
// gains 2 pi.
double wrap_angle(double a) {
  if (a > kPi) return a - 2.0 * kPi;
  if (a <= -kPi) return a + 2.0 * kPi;
  return a;
}

}  // namespace

const char *tilt3d_version(void) { return kVersion; }

int tilt3d_matrix(const double *TILT, double R[3][3]) {
  if (!TILT || !R) return null_error("tilt3d_matrix");
  if (!std::isfinite(TILT[0]) || !std::isfinite(TILT[1]) || !std::isfinite(TILT[2])) {
    std::fprintf(stderr, "ERROR: tilt3d_matrix: angle is not a finite number\n");
    return -1;
  }
  double a = kPi / 2.0 + TILT[0];
  double b = TILT[1];
  double c = a + TILT[2];
  double sa = std::sin(a), ca = std::cos(a);
  double sb = std::sin(b), cb = std::cos(b);
  double sc = std::sin(c), cc = std::cos(c);
  R[0][0] = sa * cb * sc + ca * cc;
  R[0][1] = -sa * cb * cc + ca * sc;
  R[0][2] = -sa * sb;
  R[1][0] = sa * cc - ca * cb * sc;
  R[1][1] = ca * cb * cc + sa * sc;
  R[1][2] = ca * sb;
  R[2][0] = sb * sc;
  R[2][1] = -sb * cc;
  R[2][2] = cb;
  return 0;
}

int tilt3d_inverse_matrix(const double *TILT, double R[3][3]) {
  if (tilt3d_matrix(TILT, R)) return -1;
  return tilt3d_mat_transpose(R);
}

// The last column of R is (-sa sb, ca sb, cb): alpha is read from it, then
// beta and c (= alpha + tilt 3) from the columns and rows turned back by that
// very alpha (ca R12 - sa R02 = sb, ca R00 + sa R10 = cos c,
// ca R01 + sa R11 = sin c), so that an inaccurate alpha at small tilts is
// compensated and the tilts give R back. Only when the last column carries
// no direction at all is alpha chosen conventionally: 0 without tilt, half
// of the in-plane angle for a tilt of pi.
int tilt3d_angles(double *TILT, double R[3][3]) {
  const char *name = "tilt3d_angles";
  if (!TILT || !R) return null_error(name);
  if (!vx_detail::finite3(R)) {
    std::fprintf(stderr, "ERROR: %s: R has an element that is not a finite number\n", name);
    return -1;
  }
  double det = tilt3d_determinante(R);
  if (det < TILT3D_EPS) {
    std::fprintf(stderr, "ERROR: %s: Det(R) = %lg is not positive\n", name, det);
    return -1;
  }
  TILT[0] = -kPi / 2.0;
  TILT[1] = 0.0;
  TILT[2] = 0.0;
  tilt3d_mat_scale(R, 1.0 / std::cbrt(det));
  if (tilt3d_isnottilt(R)) {
    std::fprintf(stderr, "ERROR: %s: R is not a rotation matrix\n", name);
    return -1;
  }

  double alpha;
  if (std::hypot(R[0][2], R[1][2]) > kDegenerate) {
    alpha = std::atan2(-R[0][2], R[1][2]);
  } else if (R[2][2] > 0.0) {
    alpha = 0.0;
  } else {
    double w = std::atan2(R[1][0], R[0][0]);
    alpha = R[1][0] >= 0.0 ? w / 2.0 : (w + 2.0 * kPi) / 2.0;
  }
  alpha = normalize_angle(alpha, TILT3D_EPS);

  double sa = std::sin(alpha), ca = std::cos(alpha);
  double beta = normalize_angle(std::atan2(ca * R[1][2] - sa * R[0][2], R[2][2]), TILT3D_EPS);
  if (beta < 0.0) {
    if (beta > -TILT3D_EPS) {
      beta = 0.0;
    } else {
      alpha = normalize_angle(alpha + kPi, TILT3D_EPS);
      sa = std::sin(alpha);
      ca = std::cos(alpha);
      beta = normalize_angle(std::atan2(ca * R[1][2] - sa * R[0][2], R[2][2]), TILT3D_EPS);
    }
  }
  double c = std::atan2(ca * R[0][1] + sa * R[1][1], ca * R[0][0] + sa * R[1][0]);
  double gamma = normalize_angle(c - alpha, TILT3D_EPS);

  TILT[0] = wrap_angle(alpha - kPi / 2.0);
  TILT[1] = beta;
  TILT[2] = gamma;
  return 0;
}

double tilt3d_determinante(const double R[3][3]) {
  if (!R) {
    std::fprintf(stderr, "ERROR: tilt3d_determinante: NULL pointer\n");
    return 0.0;
  }
  return vx_detail::det3(R);
}

int tilt3d_isnottilt(const double R[3][3]) {
  if (!R) {
    std::fprintf(stderr, "ERROR:  tilt3d_isnottilt: NULL pointer\n");
    return -1;
  }
  return vx_detail::not_rotation(R, TILT3D_EPS) ? 1 : 0;
}

int tilt3d_mat_scale(double A[3][3], double scale) {
  if (!A) return null_error("tilt3d_mat_scale");
  vx_detail::scale3(A, scale);
  return 0;
}

int tilt3d_mat_transpose(double A[3][3]) {
  if (!A) return null_error("tilt3d_mat_transpose");
  vx_detail::transpose3(A);
  return 0;
}
