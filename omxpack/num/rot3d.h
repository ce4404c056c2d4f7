// Detector rotations: three rotation angles (radians) and the 3x3 rotation
// matrix (row-major, R[i][j] row i, column j; axes 1 and 2 the detector's
// array axes, axis 3 the beam) converted into each other, with the matrix
// utilities they need. Pure functions on caller arrays; no state.
//
// Results are 0 for success and -1 for failure; every failure prints a line
// beginning "ERROR: " on standard error.
#pragma once

// Tolerance of the module's tests.
inline constexpr double ROT3D_EPS = 1e-10;

// The constant version text "rot3d V1.02 2012-06-04".
const char *rot3d_version(void);

// R = transpose of Rz(rot3)*Ry(rot2)*Rx(rot1) for ROT = (rot1, rot2, rot3).
// -1 for a NULL argument or a non-finite angle (R untouched).
int rot3d_matrix(const double *ROT, double R[3][3]);

// Rz(rot3)*Ry(rot2)*Rx(rot1): rot3d_matrix followed by rot3d_mat_transpose.
int rot3d_inverse_matrix(const double *ROT, double R[3][3]);

// The rotations of a matrix, each in (-pi, pi], rot2 in [-pi/2, pi/2], such
// that rot3d_matrix(ROT) gives R back. R is divided in place by the cube root
// of its determinant first (also when the call fails afterwards). Fails (-1)
// for NULL, a non-finite element, a determinant below 1e-10, and a scaled
// matrix that is no rotation (ROT is then (0, 0, 0)).
int rot3d_angles(double *ROT, double R[3][3]);

// Determinant of R; 0 (with a message) for NULL.
double rot3d_determinante(const double R[3][3]);

// 1 when abs(det - 1) or the deviation of a row length from 1 exceeds the
// tolerance (NaN counts as exceeding it), 0 otherwise, -1 for NULL.
int rot3d_isnotrot(const double R[3][3]);

// Multiplies all elements by scale (nothing for exactly 1.0); -1 for NULL.
int rot3d_mat_scale(double A[3][3], double scale);

// Transposes A in place; -1 for NULL.
int rot3d_mat_transpose(double A[3][3]);
