// Detector tilts: three tilt angles (radians: tilt 1 + pi/2 the direction of
// the tilt axis, tilt 2 the angle between detector normal and beam, tilt 3 a
// rotation in the detector plane) and the 3x3 rotation matrix (row-major, as
// in rot3d) converted into each other, with the matrix utilities they need.
// Pure functions on caller arrays; no state.
//
// Results are 0 for success and -1 for failure; every failure prints a line
// beginning "ERROR: " on standard error.
#pragma once

// Tolerance of the module's tests.
inline constexpr double TILT3D_EPS = 1e-8;

// The constant version text "tilt3d V1.11 2011-06-16".
const char *tilt3d_version(void);

// The tilt matrix of TILT (the tilts (-pi/2, 0, 0) give the unit matrix).
// -1 for a NULL argument or a non-finite angle (R untouched).
int tilt3d_matrix(const double *TILT, double R[3][3]);

// The transpose of the tilt matrix.
int tilt3d_inverse_matrix(const double *TILT, double R[3][3]);

// The tilts of a matrix: tilt 1 and tilt 3 in (-pi, pi], tilt 2 in [0, pi],
// such that tilt3d_matrix(TILT) gives R back. R is divided in place by the
// cube root of its determinant first (also when the call fails afterwards).
// Fails (-1) for NULL, a non-finite element, a determinant below 1e-8, and a
// scaled matrix that is no rotation (TILT is then (-pi/2, 0, 0)).
int tilt3d_angles(double *TILT, double R[3][3]);

// Determinant of R; 0 (with a message) for NULL.
double tilt3d_determinante(const double R[3][3]);

// 1 when abs(det - 1) or the deviation of a row length from 1 exceeds the
// tolerance (NaN counts as exceeding it), 0 otherwise, -1 for NULL.
int tilt3d_isnottilt(const double R[3][3]);

// Multiplies all elements by scale (nothing for exactly 1.0); -1 for NULL.
int tilt3d_mat_scale(double A[3][3], double scale);

// Transposes A in place; -1 for NULL.
int tilt3d_mat_transpose(double A[3][3]);
