// The "%g" formatter: texts written out by hand for the cases that decide the
// rules (ties, powers of ten, rounding up to the next power, style limits,
// extremes, subnormals, infinities and NaN), then the C library's snprintf
// on random samples of float32 bit patterns, of double bit patterns, of
// doubles within a few decades of one, and of values at or next to a tie,
// at every precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "omxpack/num/gfmt.h"

namespace {

// The text, checked to stay within kGfmtMaxChars with nothing written after
// them.
std::string formatted(double value, int precision = 6) {
  char buf[kGfmtMaxChars + 8];
  std::memset(buf, '#', sizeof buf);
  char *end = gfmt_g(buf, value, precision);
  if (!end) return "(null)";
  EXPECT_LE(end - buf, static_cast<long>(kGfmtMaxChars)) << value;
  EXPECT_EQ(std::string(buf + kGfmtMaxChars, 8), "########") << value;
  return std::string(buf, end);
}

std::string reference(double value, int precision = 6) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", precision, value);
  return buf;
}

double from_bits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

float float_from_bits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST(Gfmt, WritesTheDecidingCasesAsWrittenByHand) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    int precision;
    const char *text;
  };
  const Case cases[] = {
      {0.0, 6, "0"},
      {-0.0, 6, "-0"},
      {inf, 6, "inf"},
      {-inf, 6, "-inf"},
      {nan, 6, "nan"},
      {-nan, 6, "-nan"},
      {1.0, 6, "1"},
      {-2.5, 6, "-2.5"},
      {100000.0, 6, "100000"},
      {999999.0, 6, "999999"},
      {999999.5, 6, "1e+06"},    // rounds up to the next power: e style
      {999999.4, 6, "999999"},
      {1e6, 6, "1e+06"},
      {1234567.0, 6, "1.23457e+06"},
      {123456.5, 6, "123456"},   // exact tie: to the even digit
      {123457.5, 6, "123458"},
      {1234565.0, 6, "1.23456e+06"},
      {0.0001, 6, "0.0001"},     // exponent -4: still the f style
      {0.00012345678, 6, "0.000123457"},
      {0.00001, 6, "1e-05"},
      {9.999995e-5, 6, "0.0001"},  // rounds up across the style limit
      {0.1, 6, "0.1"},
      {1.5, 1, "2"},
      {2.5, 1, "2"},
      {3.5, 1, "4"},
      {0.5, 0, "0.5"},           // precision 0 counts as 1
      {25.0, 1, "2e+01"},
      {35.0, 1, "4e+01"},
      {0.3, 17, "0.29999999999999999"},
      {1e23, 17, "9.9999999999999992e+22"},
      {1.7976931348623157e308, 6, "1.79769e+308"},
      {1.7976931348623157e308, 17, "1.7976931348623157e+308"},
      {2.2250738585072014e-308, 6, "2.22507e-308"},  // smallest normal
      {4.9406564584124654e-324, 6, "4.94066e-324"},  // smallest subnormal
      {4.9406564584124654e-324, 17, "4.9406564584124654e-324"},
      {0.1, 17, "0.10000000000000001"},
      {-1.5e-300, 3, "-1.5e-300"},
      {static_cast<double>(3.4028234663852886e38f), 6, "3.40282e+38"},
      {static_cast<double>(1.17549435e-38f), 6, "1.17549e-38"},
      {static_cast<double>(1.4e-45f), 6, "1.4013e-45"},
      {1e100, 6, "1e+100"},
      {1e-100, 6, "1e-100"},
      // Six digits at the limits of the short path: exact ties (a power of
      // ten exact in 64 bits, and not), round-ups across a power of ten and
      // the style limits, the subnormals and the extremes.
      {100000.5, 6, "100000"},
      {1000005.0, 6, "1e+06"},     // a tie at the next exponent: to even
      {9999995.0, 6, "1e+07"},     // a tie rounding up to the next power
      {999999.49999999994, 6, "999999"},
      {99999.95, 6, "99999.9"},    // just below the tie as a double
      {0.000999999500000001, 6, "0.001"},
      {9.9999949e-5, 6, "9.99999e-05"},
      {0.1234565, 6, "0.123456"},
      {8.5e-5, 6, "8.5e-05"},
      {-0.5, 6, "-0.5"},
      {1e22, 6, "1e+22"},
      {1e23, 6, "1e+23"},
      {2.2250738585072009e-308, 6, "2.22507e-308"},  // largest subnormal
      {-1.7976931348623157e308, 6, "-1.79769e+308"},
      // Six digits of a curve's values: 1 to 6 digits kept (the last three
      // all zeros or not), on both sides of the power of ten in a binade.
      {24.0, 6, "24"},
      {-1.0, 6, "-1"},
      {20.5, 6, "20.5"},
      {21.75, 6, "21.75"},
      {1024.0, 6, "1024"},
      {1000.25, 6, "1000.25"},
      {100.001, 6, "100.001"},
      {123000.0, 6, "123000"},
      {4.663689, 6, "4.66369"},
      {9.75, 6, "9.75"},
      {10.0, 6, "10"},
      {15.5, 6, "15.5"},
      {0.000143, 6, "0.000143"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(formatted(c.value, c.precision), c.text) << c.text << " precision " << c.precision;
    EXPECT_EQ(reference(c.value, c.precision), c.text) << "the hand-written case " << c.text;
  }
}

TEST(Gfmt, RefusesPrecisionsOutsideZeroToSeventeen) {
  char buf[kGfmtMaxChars] = {'#'};
  EXPECT_EQ(gfmt_g(buf, 1.0, -1), nullptr);
  EXPECT_EQ(gfmt_g(buf, 1.0, 18), nullptr);
  EXPECT_EQ(buf[0], '#');
}

// Every power of ten a double reaches, and its neighbours, at all precisions.
TEST(Gfmt, PowersOfTenAndTheirNeighboursEqualSnprintf) {
  for (int x = -323; x <= 308; ++x) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", x);
    const double p = std::strtod(text, nullptr);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 2.0 * p + 1.0)})
      for (int precision = 1; precision <= 17; ++precision)
        ASSERT_EQ(formatted(v, precision), reference(v, precision))
            << text << " " << std::hexfloat << v << " precision " << precision;
  }
}

// At six digits, for every decimal exponent a double reaches: the doubles
// nearest the values that decide the digits (ties, round-ups to the next
// power of ten, the first and last six-digit values) and their neighbours.
TEST(Gfmt, SixDigitsAtEveryExponentEqualSnprintf) {
  const char *const mantissas[] = {"1",        "1.000005", "1.234565", "5.000005", "9.999995",
                                   "9.999994", "9.999996", "9.99999",  "3.4028235", "1.5"};
  for (int x = -324; x <= 308; ++x)
    for (const char *m : mantissas) {
      char text[32];
      std::snprintf(text, sizeof text, "%se%d", m, x);
      const double p = std::strtod(text, nullptr);
      for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 2.0 * p + 1.0), -p})
        ASSERT_EQ(formatted(v), reference(v)) << text << " " << std::hexfloat << v;
    }
}

TEST(Gfmt, RandomFloat32PatternsEqualSnprintf) {
  std::mt19937 gen(25);
  for (int i = 0; i < 200000; ++i) {
    const float f = float_from_bits(static_cast<std::uint32_t>(gen()));
    const int precision = i % 4 == 0 ? static_cast<int>(gen() % 18) : 6;
    ASSERT_EQ(formatted(f, precision), reference(f, precision))
        << std::hexfloat << f << " precision " << precision;
  }
}

TEST(Gfmt, RandomDoublesEqualSnprintf) {
  std::mt19937_64 gen(25);
  std::uniform_real_distribution<double> decades(-7.0, 9.0);
  for (int i = 0; i < 200000; ++i) {
    // Bit patterns (every exponent) and values of a few decades around one
    // (the f style and its limits).
    const double v = i % 2 ? from_bits(gen()) : std::pow(10.0, decades(gen)) * (i % 4 ? 1 : -1);
    const int precision = i % 4 < 2 ? static_cast<int>(gen() % 18) : 6;
    ASSERT_EQ(formatted(v, precision), reference(v, precision))
        << std::hexfloat << v << " precision " << precision;
  }
}

// Decimal halves: P digits and a 5 read as the nearest double (or float), a
// hair off the tie, and exact ties of integers and binary fractions.
TEST(Gfmt, ValuesAtAndNextToTiesEqualSnprintf) {
  std::mt19937_64 gen(26);
  for (int i = 0; i < 100000; ++i) {
    const int precision = 1 + static_cast<int>(gen() % 17);
    std::uint64_t low = 1;
    for (int k = 1; k < precision; ++k) low *= 10;
    const std::uint64_t digits = low + gen() % (9 * low);
    double v = 0.0;
    if (i % 4 == 0) {
      v = static_cast<double>(digits * 10 + 5);  // exact below 2^53
    } else if (i % 4 == 1) {
      v = std::ldexp(static_cast<double>(2 * digits + 1), -1 - static_cast<int>(gen() % 24));
    } else {
      char text[48];
      std::snprintf(text, sizeof text, "%llu5e%d", static_cast<unsigned long long>(digits),
                    static_cast<int>(gen() % 640) - 330);
      v = std::strtod(text, nullptr);
      if (i % 4 == 3) v = static_cast<float>(v);
    }
    ASSERT_EQ(formatted(v, precision), reference(v, precision))
        << std::hexfloat << v << " precision " << precision;
  }
}

}  // namespace
