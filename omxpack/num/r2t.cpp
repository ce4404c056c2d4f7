// PONI and sample-PONI distance <-> beam centre and sample-beam-centre
// distance for a given detector rotation matrix. The formulas keep their
// term order; every tested divisor and every argument must be a number (a NaN
// would pass a plain "below tolerance" test).
#include "r2t.h"

#include <cmath>
#include <cstdio>

#include "vx_internal.h"

namespace {

constexpr const char kVersion[] = "r2t V1.01 2012-06-04";

int null_error(const char *name) {
  std::fprintf(stderr, "ERROR: %s: NULL pointer\n", name);
  return -1;
}

// false for a NaN as well as for a magnitude below the tolerance.
bool usable_divisor(double d) { return std::fabs(d) >= R2T_EPS; }

bool finite_args(double a, double b, double c, const double R[3][3]) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && vx_detail::finite3(R);
}

int store(double *out, double value) {
  if (!std::isfinite(value)) return -1;
  *out = value;
  return 0;
}

// R00*R11 - R01*R10
double k_term(const double R[3][3]) { return R[0][0] * R[1][1] - R[0][1] * R[1][0]; }

// R01*R10 - R00*R11 (= -K)
double h_term(const double R[3][3]) { return R[0][1] * R[1][0] - R[0][0] * R[1][1]; }

// -det(R), expanded as the centre conversions form it.
double d_term(const double R[3][3]) {
  return R[1][0] * (R[0][1] * R[2][2] - R[0][2] * R[2][1]) +
         R[2][0] * (R[1][1] * R[0][2] - R[0][1] * R[1][2]) +
         R[0][0] * (R[1][2] * R[2][1] - R[1][1] * R[2][2]);
}

}  // namespace

const char *r2t_version(void) { return kVersion; }

int r2t_bdis(double *bdis, double dis, const double R[3][3]) {
  if (!bdis || !R) return null_error("r2t_bdis");
  if (!finite_args(dis, 0.0, 0.0, R)) return -1;
  double K = k_term(R);
  if (!usable_divisor(K)) return -1;
  double v = dis * (((R[0][1] * R[1][2] - R[1][1] * R[0][2]) * R[2][0] +
                     (R[1][0] * R[0][2] - R[0][0] * R[1][2]) * R[2][1]) /
                        K +
                    R[2][2]);
  return store(bdis, v);
}

int r2t_dis(double *dis, double bdis, const double R[3][3]) {
  if (!dis || !R) return null_error("r2t_dis");
  if (!finite_args(bdis, 0.0, 0.0, R)) return -1;
  double det = vx_detail::det3(R);
  if (!usable_divisor(det)) return -1;
  return store(dis, bdis * k_term(R) / det);
}

int r2t_bcen1(double *bcen1, double pix1, double cen1, double dis, const double R[3][3]) {
  if (!bcen1 || !R) return null_error("r2t_bcen1");
  if (!finite_args(pix1, cen1, dis, R)) return -1;
  double h = h_term(R);
  if (!usable_divisor(h) || !usable_divisor(pix1)) return -1;
  double v = (dis * (R[1][0] * R[2][1] - R[1][1] * R[2][0]) + cen1 * pix1 * h) / (pix1 * h);
  return store(bcen1, v);
}

int r2t_bcen2(double *bcen2, double pix2, double cen2, double dis, const double R[3][3]) {
  if (!bcen2 || !R) return null_error("r2t_bcen2");
  if (!finite_args(pix2, cen2, dis, R)) return -1;
  double h = h_term(R);
  if (!usable_divisor(h) || !usable_divisor(pix2)) return -1;
  double v = (dis * (R[0][1] * R[2][0] - R[0][0] * R[2][1]) + cen2 * pix2 * h) / (pix2 * h);
  return store(bcen2, v);
}

int r2t_cen1(double *cen1, double pix1, double bcen1, double bdis, const double R[3][3]) {
  if (!cen1 || !R) return null_error("r2t_cen1");
  if (!finite_args(pix1, bcen1, bdis, R)) return -1;
  double D = d_term(R);
  if (!usable_divisor(D) || !usable_divisor(pix1)) return -1;
  return store(cen1, bcen1 + bdis * (R[1][1] * R[2][0] - R[1][0] * R[2][1]) / (pix1 * D));
}

int r2t_cen2(double *cen2, double pix2, double bcen2, double bdis, const double R[3][3]) {
  if (!cen2 || !R) return null_error("r2t_cen2");
  if (!finite_args(pix2, bcen2, bdis, R)) return -1;
  double D = d_term(R);
  if (!usable_divisor(D) || !usable_divisor(pix2)) return -1;
  return store(cen2, bcen2 + bdis * (R[0][0] * R[2][1] - R[0][1] * R[2][0]) / (pix2 * D));
}
