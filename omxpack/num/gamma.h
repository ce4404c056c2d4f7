// The gamma function of the expression language and its logarithm. They live
// in namespace numio so that they never meet the C library's gamma (which
// computes the logarithm of the gamma function). No state.
#pragma once

namespace numio {

// Gamma function. Poles (non-positive integers) and their neighbourhood give
// 1.7976931348623157e308, NaN gives NaN; bounded time for every argument.
double gamma(double X);
// Natural logarithm of the gamma function; 1.7976931348623157e308 below 1e-30.
double loggamma(double X);
// Stirling series for ln gamma(x), used for x >= 20; 1.0 for x <= 2.
double _loggamma(double x);

}  // namespace numio
