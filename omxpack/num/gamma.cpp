// Gamma function by recurrence onto [2, 3) with a polynomial there, and the
// Stirling series above 20.
#include "gamma.h"

#include <cmath>
#include <limits>

namespace numio {

namespace {

constexpr double kPole = 1.7976931348623157e308;

// Polynomial for gamma(2 + f), 0 <= f < 1, in this nested order.
double poly(double f) {
  return ((((((0.0016063118 * f + 0.0051589951) * f + 0.00445114) * f + 0.0721101567) * f +
            0.0821117404) * f + 0.4117741955) * f + 0.4227874605) * f + 0.9999999758;
}

}  // namespace

double _loggamma(double x) {
  double y = x - 1.0;
  if (y <= 1.0) return 1.0;
  double z = 1.0 / y;
  double z3 = z * z * z;
  double z5 = z3 * z * z;
  double z7 = z5 * z * z;
  return (z7 / (-1680.0) + z5 / 1260.0) +
         ((z / 12.0 + z3 / (-360.0)) + ((y + 0.5) * std::log(y) - y + 0.9189385332046727));
}

double gamma(double X) {
  if (std::isnan(X)) return X;
  // Every double at or below -2^52 is an integer, so a pole; -inf has no value.
  if (X == -std::numeric_limits<double>::infinity()) return std::numeric_limits<double>::quiet_NaN();
  if (X <= 0.0 && std::floor(X) == X) return kPole;
  double H = 1.0;
  while (std::fabs(X - 2.0) >= 1e-6) {
    if (std::fabs(X) < 1e-30) return kPole;
    if (X < 2.0) {
      H = H / X;
      X = X + 1.0;
      // Once H is zero the remaining steps below 0 only flip its sign; take
      // them at once (X + n is exact here, |X| < 2^52), so the run ends soon.
      if (H == 0.0 && X < -1.0) {
        double n = std::floor(-X);  // steps until X lies in (-1, 0)
        if (std::fmod(n, 2.0) != 0.0) H = -H;
        X = X + n;
      }
    } else if (X >= 20.0) {
      return std::exp(_loggamma(X));
    } else if (X >= 3.0) {
      X = X - 1.0;
      H = H * X;
    } else {
      return H * poly(X - 2.0);
    }
  }
  return H;
}

double loggamma(double X) {
  if (std::isnan(X)) return X;
  double S = 0.0;
  while (std::fabs(X - 2.0) >= 1e-6) {
    if (X < 1e-30) return kPole;
    if (X < 2.0) {
      S = S - std::log(X);
      X = X + 1.0;
    } else if (X >= 20.0) {
      return _loggamma(X);
    } else if (X >= 3.0) {
      X = X - 1.0;
      S = S + std::log(X);
    } else {
      return std::log(poly(X - 2.0)) + S;
    }
  }
  return S;
}

}  // namespace numio
