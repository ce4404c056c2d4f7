// Internal helpers of the detector-geometry modules (vx, rot3d, tilt3d, r2t):
// 3x3 matrix arithmetic shared by rot3d and tilt3d, angle normalisation, and
// the geometry module's trace switches. Not part of any public interface.
#pragma once

#include <cmath>
#include <cstdio>

namespace vx_detail {

inline constexpr double kPi = 3.14159265358979323846;

// Below this length of the part of the first (rot3d) or tilt-axis (tilt3d)
// column that fixes the first angle, that angle is not determined by the
// matrix and the conventional choice for the exact degenerate case is taken;
// the matrix given back then differs from the original by about this much.
inline constexpr double kDegenerate = 1e-12;

// The usual 3x3 determinant, expanded along the first row.
inline double det3(const double R[3][3]) {
  return R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
         R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
         R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
}

// true when all nine elements are finite.
inline bool finite3(const double R[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!std::isfinite(R[i][j])) return false;
  return true;
}

// true when the determinant or a row length differs from 1 by more than tol
// (rows in order 0, 1, 2; orthogonality is not checked). A NaN anywhere counts
// as a difference.
inline bool not_rotation(const double R[3][3], double tol) {
  if (!(std::fabs(det3(R) - 1.0) <= tol)) return true;
  for (int i = 0; i < 3; ++i) {
    double s = R[i][0] * R[i][0] + R[i][1] * R[i][1] + R[i][2] * R[i][2];
    if (!(std::fabs(s - 1.0) <= tol)) return true;
  }
  return false;
}

inline void scale3(double A[3][3], double scale) {
  if (scale == 1.0) return;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) A[i][j] *= scale;
}

inline void transpose3(double A[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      double t = A[i][j];
      A[i][j] = A[j][i];
      A[j][i] = t;
    }
}

// Brings an angle into (-pi, pi]: within tol of -pi it becomes +pi, otherwise
// above pi loses 2 pi and at or below -pi gains 2 pi.
inline double normalize_angle(double a, double tol) {
  if (std::fabs(a + kPi) <= tol) return kPi;
  if (a > kPi) return a - 2.0 * kPi;
  if (a <= -kPi) return a + 2.0 * kPi;
  return a;
}

// Trace switches of the geometry module (set by vx_debug_set).
bool vx_trace_debug();     // VX_DEBUG
bool vx_trace_showdata();  // VX_SHOWDATA
bool vx_trace_showtemp();  // VX_SHOWTEMP

// Prints a row-major 3x3 matrix (or a 1x3 vector) through the raster module's
// matrix printer, which expects column-major storage.
void vx_print_matrix(FILE *out, const double R[3][3], const char *label);
void vx_print_vector(FILE *out, const double v[3], const char *label);

}  // namespace vx_detail
