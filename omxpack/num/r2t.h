// Point of normal incidence (PONI) and beam centre of a detector whose
// orientation is given by a rotation matrix R (row-major, as in rot3d): the
// sample-PONI distance and PONI converted into the sample-beam-centre
// distance and beam centre and back. Centres are pixel coordinates, pixel
// sizes and distances metres. Pure functions; no state.
//
// Each routine writes one value through its first argument and returns 0, or
// -1 leaving it untouched: for a NULL pointer (with an "ERROR: " line on
// standard error), for a divisor below 1e-12 in magnitude, for a non-finite
// argument or matrix element, and for a non-finite result.
#pragma once

// Tolerance of the module's divisor tests.
inline constexpr double R2T_EPS = 1e-12;

// The constant version text "r2t V1.01 2012-06-04".
const char *r2t_version(void);

// bdis = dis*det(R)/K with K = R00*R11 - R01*R10 (dis/R22 for a rotation).
int r2t_bdis(double *bdis, double dis, const double R[3][3]);

// dis = bdis*K/det(R).
int r2t_dis(double *dis, double bdis, const double R[3][3]);

// Beam centre from PONI: bcen = cen - dis*R[i][2]/(pix*R22) for a rotation.
int r2t_bcen1(double *bcen1, double pix1, double cen1, double dis, const double R[3][3]);
int r2t_bcen2(double *bcen2, double pix2, double cen2, double dis, const double R[3][3]);

// PONI from beam centre: cen = bcen + bdis*R[i][2]/pix for a rotation.
int r2t_cen1(double *cen1, double pix1, double bcen1, double bdis, const double R[3][3]);
int r2t_cen2(double *cen2, double pix2, double bcen2, double bdis, const double R[3][3]);
