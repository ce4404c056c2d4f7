// Shared pieces of the interpolation tests: the fixture that keeps the
// module's process-wide settings at their defaults around every test, the
// run of a check on every vector unit, and the images, array views and
// bit-for-bit comparison of the tests that hold a fast routine against the
// per-call one.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "omxpack/num/cpu_features.h"
#include "omxpack/num/ipol.h"
#include "omxpack/num/ipol_internal.h"

namespace ipoltest {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
constexpr float kSentinel = 12345.0f;  // in every output before a call

// A call that integrates nothing leaves every output as it was: the sums at
// kSentinel, the count at -7.
inline void ExpectUntouched(float s, float w, float vs, float vw, int c) {
  EXPECT_EQ(c, -7);
  EXPECT_EQ(s, kSentinel);
  EXPECT_EQ(w, kSentinel);
  EXPECT_EQ(vs, kSentinel);
  EXPECT_EQ(vw, kSentinel);
}

// Every test starts and ends with the default mode, weighting and minimum,
// and with the kernels on the widest vector unit.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    Ipolmode(IPOL_NORMAL);
    Ipolweight(IPOL_EQUAL);
    Ipolmin(0.5f);
    ipol_internal::ipol_vector_level(kVectorAvx512);
  }
};

inline const char *UnitName(int unit) {
  return unit >= kVectorAvx512 ? "AVX-512" : unit >= kVectorAvx2 ? "AVX2" : "plain";
}

// Runs check() once per version of the kernels this processor runs: the
// plain one always, the AVX2 and the AVX-512 one where the processor has
// them; a failure names the version. The widest unit again afterwards.
template <class Check>
void ForEachUnit(Check check) {
  for (int unit : {int{kVectorNone}, int{kVectorAvx2}, int{kVectorAvx512}}) {
    if (unit > kVectorNone && cpu_vector_level() < unit) break;
    ipol_internal::ipol_vector_level(unit);
    if (ipol_internal::vector_unit() != unit) ADD_FAILURE() << UnitName(unit) << " not taken";
    SCOPED_TRACE(std::string("kernels ") + UnitName(unit));
    check();
  }
  ipol_internal::ipol_vector_level(kVectorAvx512);
}

// An image with values from -3 to 50, about one dummy (-1) in eight pixels
// and, with special values, NaN and -infinity among them; the variances are
// missing (-1), zero, NaN or positive.
struct Image {
  int dim1, dim2;
  std::vector<float> data, var;
};

inline Image MakeImage(int dim1, int dim2, unsigned seed, bool special_values) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Image im{dim1, dim2, std::vector<float>(static_cast<size_t>(dim1) * dim2), {}};
  im.var.resize(im.data.size());
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> val(-3.0f, 50.0f);
  std::uniform_int_distribution<int> pick(0, 15);
  for (size_t k = 0; k < im.data.size(); ++k) {
    const int p = pick(gen);
    im.data[k] = p < 2 ? -1.0f : val(gen);
    if (special_values && p == 2) im.data[k] = nan;
    if (special_values && p == 3) im.data[k] = -std::numeric_limits<float>::infinity();
    const int q = pick(gen);
    im.var[k] = q == 0 ? -1.0f : q == 1 ? 0.0f : q == 2 ? nan : val(gen) + 4.0f;
  }
  return im;
}

// Makes every variance positive (NaN stays NaN, which is left out), some so
// small that their inverse overflows and some so large that it nearly
// vanishes: the mean inverse variance of the weighted sums is then infinite
// or subnormal.
inline void MakeVariancesPositive(Image &im) {
  for (size_t k = 0; k < im.var.size(); ++k) {
    float &e = im.var[k];
    e = std::fabs(e) + 0.5f;
    if (k % 17 == 3) e = 1e-39f;
    if (k % 23 == 5) e = 3e38f;
  }
}

// The arrays as the routines take them (data NULL: no image).
struct Arrays {
  float *data, *var;
  int dim1, dim2;
};
inline Arrays Of(Image &im, bool with_var = true) {
  return {im.data.data(), with_var ? im.var.data() : nullptr, im.dim1, im.dim2};
}

// Bit-for-bit comparison of the fast routine's floats a with the per-call
// routine's b, with the first difference.
inline ::testing::AssertionResult SameBits(const char *what, const std::vector<float> &a,
                                           const std::vector<float> &b) {
  for (size_t k = 0; k < a.size(); ++k)
    if (std::memcmp(&a[k], &b[k], sizeof(float)) != 0)
      return ::testing::AssertionFailure() << what << "[" << k << "]: " << a[k] << " vs " << b[k]
                                           << " (per call)";
  return ::testing::AssertionSuccess();
}

}  // namespace ipoltest
