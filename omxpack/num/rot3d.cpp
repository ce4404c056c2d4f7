// Detector rotations <-> rotation matrix.
#include "rot3d.h"

#include <cmath>
#include <cstdio>

#include "vx_internal.h"

using vx_detail::kDegenerate;
using vx_detail::normalize_angle;

namespace {

constexpr const char kVersion[] = "rot3d V1.02 2012-06-04";

int null_error(const char *name) {
  std::fprintf(stderr, "ERROR: %s: NULL pointer\n", name);
  return -1;
}

bool finite_angles(const double *a) {
  return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}

}  // namespace

const char *rot3d_version(void) { return kVersion; }

int rot3d_matrix(const double *ROT, double R[3][3]) {
  if (!ROT || !R) return null_error("rot3d_matrix");
  if (!finite_angles(ROT)) {
    std::fprintf(stderr, "ERROR: rot3d_matrix: angle is not a finite number\n");
    return -1;
  }
  double c1 = std::cos(ROT[0]), s1 = std::sin(ROT[0]);
  double c2 = std::cos(ROT[1]), s2 = std::sin(ROT[1]);
  double c3 = std::cos(ROT[2]), s3 = std::sin(ROT[2]);
  R[0][0] = c2 * c3;
  R[0][1] = c2 * s3;
  R[0][2] = -s2;
  R[1][0] = s1 * s2 * c3 - c1 * s3;
  R[1][1] = s1 * s2 * s3 + c1 * c3;
  R[1][2] = s1 * c2;
  R[2][0] = c1 * s2 * c3 + s1 * s3;
  R[2][1] = c1 * s2 * s3 - s1 * c3;
  R[2][2] = c1 * c2;
  return 0;
}

int rot3d_inverse_matrix(const double *ROT, double R[3][3]) {
  if (rot3d_matrix(ROT, R)) return -1;
  return rot3d_mat_transpose(R);
}

// Rows 1 and 2 of R are the vectors u = (s2 c3, s2 s3, c2) and
// v = (-s3, c3, 0) turned by rot1, row 0 is (c2 c3, c2 s3, -s2). rot1 is read
// from the last column; rot2 and rot3 are then read from rows 1 and 2 turned
// back by that very rot1, so that any error of rot1 (large near rot2 = +-90
// degrees, where R[1][2] and R[2][2] are tiny) is compensated by rot3 and the
// angles give R back. Only when the last column carries no direction at all
// is rot1 chosen as the conventional rot1 - rot3 (rot2 = 90 deg) or
// rot1 + rot3 (rot2 = -90 deg), which makes rot3 zero.
int rot3d_angles(double *ROT, double R[3][3]) {
  const char *name = "rot3d_angles";
  if (!ROT || !R) return null_error(name);
  if (!vx_detail::finite3(R)) {
    std::fprintf(stderr, "ERROR: %s: R has an element that is not a finite number\n", name);
    return -1;
  }
  double det = rot3d_determinante(R);
  if (det < ROT3D_EPS) {
    std::fprintf(stderr, "ERROR: %s: Det(R) = %lg is not positive\n", name, det);
    return -1;
  }
  ROT[0] = ROT[1] = ROT[2] = 0.0;
  rot3d_mat_scale(R, 1.0 / std::cbrt(det));
  if (rot3d_isnotrot(R)) {
    std::fprintf(stderr, "ERROR: %s: R is not a rotation matrix\n", name);
    return -1;
  }

  double rot1;
  if (std::hypot(R[1][2], R[2][2]) > kDegenerate)
    rot1 = std::atan2(R[1][2], R[2][2]);
  else if (R[0][2] < 0.0)
    rot1 = std::atan2(R[1][0], R[2][0]);
  else
    rot1 = std::atan2(-R[1][0], -R[2][0]);
  double c1 = std::cos(rot1), s1 = std::sin(rot1);
  double rot2 = std::atan2(-R[0][2], s1 * R[1][2] + c1 * R[2][2]);
  double rot3 = std::atan2(s1 * R[2][0] - c1 * R[1][0], c1 * R[1][1] - s1 * R[2][1]);

  ROT[0] = normalize_angle(rot1, ROT3D_EPS);
  ROT[1] = normalize_angle(rot2, ROT3D_EPS);
  ROT[2] = normalize_angle(rot3, ROT3D_EPS);
  return 0;
}

double rot3d_determinante(const double R[3][3]) {
  if (!R) {
    std::fprintf(stderr, "ERROR: rot3d_determinante: NULL pointer\n");
    return 0.0;
  }
  return vx_detail::det3(R);
}

int rot3d_isnotrot(const double R[3][3]) {
  if (!R) {
    std::fprintf(stderr, "ERROR:  rot3d_isnotrot: NULL pointer\n");
    return -1;
  }
  return vx_detail::not_rotation(R, ROT3D_EPS) ? 1 : 0;
}

int rot3d_mat_scale(double A[3][3], double scale) {
  if (!A) return null_error("rot3d_mat_scale");
  vx_detail::scale3(A, scale);
  return 0;
}

int rot3d_mat_transpose(double A[3][3]) {
  if (!A) return null_error("rot3d_mat_transpose");
  vx_detail::transpose3(A);
  return 0;
}
