// Number formatting with units, in hexadecimal and as long, the error texts
// and the version text. Expected strings were computed with python3 ("%g"
// formats, float.hex, hex(int(x))) or by hand from the digit rules.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "omxpack/num/numio.h"

namespace {

// Largest finite double; its integer part written out in hexadecimal is kMaxHex, and "inf" in the
// parse tests reads as this value.
constexpr double kMaxDouble = 1.7976931348623157e308;
// Fourteen significant hex digits plus 242 zeros make 256 digits, so "0x" and this text take 258
// characters and need a 259-byte buffer, as the short-buffer test below checks.
const std::string kMaxHex =
    "fffffffffffff8" + std::string(256 - 14, '0');  // hex(int(sys.float_info.max))

TEST(Double2s, FormatsSignificantDigits) {
  struct Case {
    double value;
    int ndigits;
    const char *text;
  };
  // An ndigits of 0 gives six significant digits (123456789 becomes 1.23457e+08), a negative count
  // is used by its magnitude (-3 gives 0.667), and a count above 80 behaves like 80. INT_MIN has
  // no positive int, so only clamping first lets it give the same text as 1000.
  const Case cases[] = {
      {0.1, 0, "0.1"},
      {123456789.0, 0, "1.23457e+08"},
      {1e-5, 0, "1e-05"},
      {1.0 / 3.0, 5, "0.33333"},
      {2.0 / 3.0, -3, "0.667"},
      {2.0 / 3.0, 12, "0.666666666667"},
      {1.0 / 3.0, -17, "0.33333333333333331"},
      {0.1, 80, "0.1000000000000000055511151231257827021181583404541015625"},
      {1e300, 80,
       "1.0000000000000000525047602552044202487044685811081591549158541155118024579889082e+300"},
      {1e300, 1000,  // limited to 80 digits
       "1.0000000000000000525047602552044202487044685811081591549158541155118024579889082e+300"},
      {1e300, INT_MIN,  // clamped before the magnitude is taken
       "1.0000000000000000525047602552044202487044685811081591549158541155118024579889082e+300"},
  };
  for (const auto &c : cases) {
    // The longest expected text is "1." plus 79 digits and "e+300", 86 characters, so 90 bytes
    // leave room for the terminator.
    char buffer[90];
    EXPECT_STREQ(double2s(buffer, c.value, c.ndigits), c.text) << c.value << " " << c.ndigits;
  }
  // A null buffer gives null instead of a text.
  EXPECT_EQ(double2s(nullptr, 1.0, 0), nullptr);
}

TEST(Double2str, WritesValuesInUnits) {
  struct Case {
    double value;
    const char *unit;
    int ndigits;
    const char *text;  // null: error
    int err;
  };
  // The value is divided by the unit read as an expression and written with "_" and the unit:
  // "mm+1" is 1.001, so 0.005/1.001 gives 0.004995004995 at ten digits, and a compound unit is put
  // in parentheses so it reads back as one factor. Trailing blanks are kept, other trailing text
  // gives NumBadUnit, a zero unit gives NumDivByZero, and a null or empty unit writes the bare
  // number.
  const Case cases[] = {
      {0.005, "mm", -10, "5_mm", NumSuccess},
      {0.005, "mm+1", -10, "0.004995004995_(mm+1)", NumSuccess},
      {0.005, "xyz", -10, nullptr, NumNoFloatNumber},
      {0.005, "0", -10, nullptr, NumDivByZero},
      {0.005, "mm junk", -10, nullptr, NumBadUnit},
      {0.005, "mm  ", -10, "5_mm  ", NumSuccess},
      {1.5, nullptr, 0, "1.5", NumSuccess},
      {1.5, "", 0, "1.5", NumSuccess},
      {1500, "km", 0, "1.5_km", NumSuccess},
      {60, "min", 0, "1_min", NumSuccess},
      {1.0, "(mm", 0, nullptr, NumBadParenthesis},
  };
  for (const auto &c : cases) {
    char buffer[100];
    // err starts at -1 so each check shows the call sets it on success as well as on failure.
    int err = -1;
    char *r = num_double2str(buffer, sizeof buffer, c.value, c.unit, c.ndigits, &err);
    EXPECT_EQ(err, c.err) << c.value << " " << (c.unit ? c.unit : "(null)");
    if (c.text) {
      EXPECT_STREQ(r, c.text) << c.value << " " << (c.unit ? c.unit : "(null)");
    } else {
      EXPECT_EQ(r, nullptr);
    }
  }
}

// For each unit, including compound ones, the text written with 17 digits must parse back to
// 0.1234 within 1e-15.
TEST(Double2str, ReadsBackAsTheSameValue) {
  const char *units[] = {"mm", "mm+1", "km*2", "(deg)", "1/s"};
  for (const char *unit : units) {
    char buffer[120];
    int err = -1;
    // ASSERT ends the test here, so an unwritten buffer is never parsed.
    ASSERT_NE(num_double2str(buffer, sizeof buffer, 0.1234, unit, -17, &err), nullptr) << unit;
    double back = num_str2double(buffer, nullptr, &err);
    EXPECT_EQ(err, NumSuccess) << buffer;
    EXPECT_NEAR(back, 0.1234, 1e-15) << buffer;
  }
}

TEST(Double2str, RefusesBuffersThatAreTooSmall) {
  int err = -1;
  char buffer[8];
  // The marker copies seven X's and the terminator, so the check after the failed call can tell
  // whether anything was written.
  std::memcpy(buffer, "XXXXXXX", 8);
  // The size counts the terminator.
  EXPECT_EQ(num_double2str(buffer, 4, 0.005, "mm", -10, &err), nullptr);  // "5_mm" needs 5
  EXPECT_EQ(err, NumWriteError);
  EXPECT_STREQ(buffer, "XXXXXXX");  // nothing written
  EXPECT_STREQ(num_double2str(buffer, 5, 0.005, "mm", -10, &err), "5_mm");
  EXPECT_EQ(err, NumSuccess);
  // 1.2345 in three bytes fails instead of being cut to a shorter number.
  EXPECT_EQ(num_double2str(buffer, 3, 1.2345, nullptr, 0, &err), nullptr);  // no cut number
  EXPECT_EQ(err, NumWriteError);
  EXPECT_EQ(num_double2str(buffer, 0, 1.0, nullptr, 0, &err), nullptr);
  EXPECT_EQ(err, NumWriteError);
  // A null buffer and a zero size both fail with NumWriteError as well.
  EXPECT_EQ(num_double2str(nullptr, 10, 1.0, nullptr, 0, &err), nullptr);
  EXPECT_EQ(err, NumWriteError);
}

TEST(Double2hex, WritesHexadecimalDigits) {
  struct Case {
    double value;
    int ndigits;
    std::string text;
  };
  // ndigits counts significant hex digits, and the integer part is written in full even past that
  // count: 255.5 is 0xff plus 0x.8, so four digits give "ff.80", while 4096 with one digit still
  // gives "1000". Leading zeros after the point do not count (2^-20 gives "0.00001"), and a lone
  // zero does count ("0x0.00" for three). A negative count is used by its magnitude.
  const Case cases[] = {
      {255.5, 4, "0xff.80"},
      {-1.0, 1, "-0x1"},
      {0.0, 3, "0x0.00"},
      {0.0, 0, "0x0"},
      {1.0 / 3.0, 4, "0x0.5555"},
      {4096.0, 1, "0x1000"},                 // an exact power of 16
      {std::ldexp(1.0, -20), 1, "0x0.00001"},  // 16^-5
      {std::ldexp(1.0, -20), 2, "0x0.000010"},
      {10.75, -3, "0xa.c0"},
      {kMaxDouble, 1, "0x" + kMaxHex},
      {-kMaxDouble, 3, "-0x" + kMaxHex},
      {kMaxDouble, INT_MIN, "0x" + kMaxHex},
  };
  for (const auto &c : cases) {
    char buffer[300];
    int err = -1;
    char *r = num_double2hex(buffer, sizeof buffer, c.value, c.ndigits, &err);
    EXPECT_EQ(err, NumSuccess) << c.value;
    ASSERT_NE(r, nullptr) << c.value;
    EXPECT_EQ(std::string(r), c.text) << c.value << " " << c.ndigits;
    // Reads back as the same value up to the digits written.
    double back = num_str2double(r, nullptr, &err);
    EXPECT_EQ(err, NumSuccess) << r;
    // Only 1/3 is cut by the four digits, so only its read-back differs; every other case is exact
    // in the digits written.
    if (c.value != 1.0 / 3.0) {
      EXPECT_EQ(back, c.value) << r;
    }
  }
}

TEST(Double2hex, RefusesNonFiniteValuesAndShortBuffers) {
  // Infinities and NaN have no hex digits and are refused.
  const double bad[] = {std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()};
  for (double v : bad) {
    char buffer[64];
    int err = -1;
    EXPECT_EQ(num_double2hex(buffer, sizeof buffer, v, 3, &err), nullptr) << v;
    EXPECT_EQ(err, NumWriteError) << v;
  }
  char buffer[300];
  int err = -1;
  // "0xff.80" has seven characters, so seven bytes leave no room for the terminator.
  EXPECT_EQ(num_double2hex(buffer, 7, 255.5, 4, &err), nullptr);  // "0xff.80" needs 8
  EXPECT_EQ(err, NumWriteError);
  EXPECT_STREQ(num_double2hex(buffer, 8, 255.5, 4, &err), "0xff.80");
  EXPECT_EQ(num_double2hex(buffer, 258, kMaxDouble, 1, &err), nullptr);  // 258 + terminator
  EXPECT_EQ(err, NumWriteError);
  EXPECT_NE(num_double2hex(buffer, 259, kMaxDouble, 1, &err), nullptr);
  EXPECT_EQ(num_double2hex(buffer, 0, 1.0, 1, &err), nullptr);
  EXPECT_EQ(err, NumWriteError);
  EXPECT_EQ(num_double2hex(nullptr, 10, 1.0, 1, &err), nullptr);
  EXPECT_EQ(err, NumWriteError);
}

TEST(Long2str, WritesDecimalAndHexadecimal) {
  struct Case {
    long value;
    const char *dec;
    const char *hex;
  };
  // The hex text is the two's-complement bit pattern, so -1 gives sixteen f's and LONG_MIN gives 8
  // followed by fifteen zeros; the cases assume a 64-bit long.
  const Case cases[] = {{0, "0", "0x0"},
                        {255, "255", "0xff"},
                        {-1, "-1", "0xffffffffffffffff"},
                        {LONG_MIN, "-9223372036854775808", "0x8000000000000000"},
                        {LONG_MAX, "9223372036854775807", "0x7fffffffffffffff"}};
  for (const auto &c : cases) {
    char buffer[32];
    int err = -1;
    EXPECT_STREQ(num_long2str(buffer, sizeof buffer, c.value, &err), c.dec);
    EXPECT_EQ(err, NumSuccess);
    EXPECT_STREQ(num_long2hex(buffer, sizeof buffer, c.value, &err), c.hex);
    EXPECT_EQ(err, NumSuccess);
  }
  // Four bytes hold three characters: "1234" and "0x100" do not fit, "123" does.
  char buffer[4];
  int err = -1;
  EXPECT_EQ(num_long2str(buffer, sizeof buffer, 1234, &err), nullptr);
  EXPECT_EQ(err, NumWriteError);
  EXPECT_STREQ(num_long2str(buffer, sizeof buffer, 123, &err), "123");
  EXPECT_EQ(num_long2hex(buffer, sizeof buffer, 0x100, &err), nullptr);
  EXPECT_EQ(err, NumWriteError);
  EXPECT_EQ(num_long2str(nullptr, 10, 1, &err), nullptr);
  EXPECT_EQ(err, NumWriteError);
  EXPECT_EQ(num_long2hex(buffer, 0, 1, &err), nullptr);
  EXPECT_EQ(err, NumWriteError);
}

TEST(ErrorTexts, GiveTheTextOfEveryValue) {
  const char *texts[] = {"success",
                         "memory allocation failed",
                         "error scanning expression",
                         "missing comma in expression",
                         "bad parenthesis in expression",
                         "expression is not a float number",
                         "unknown float function in expression",
                         "domain error",
                         "expression is not an integer number",
                         "integer overflow",
                         "division by zero",
                         "error writing value",
                         "undefined variable",
                         "unknown error value",
                         "error creating program",
                         "unknown program instruction",
                         "not enough program registers",
                         "bad unit"};
  // Values 0 through 17 index the 18 texts in order, so the table must follow the numbering of the
  // error values.
  for (int v = 0; v <= 17; ++v) {
    char buffer[64];
    EXPECT_STREQ(num_errval2str(buffer, sizeof buffer, v), texts[v]) << v;
  }
  char buffer[64];
  // Values out of range, above or below, give the same text as value 13.
  EXPECT_STREQ(num_errval2str(buffer, sizeof buffer, 99), "unknown error value");
  EXPECT_STREQ(num_errval2str(buffer, sizeof buffer, -1), "unknown error value");
  // Unlike the number writers, a short buffer here cuts the text instead of failing.
  EXPECT_STREQ(num_errval2str(buffer, 5, NumSuccess), "succ");  // cut to buflen - 1
  EXPECT_EQ(num_errval2str(nullptr, 5, NumSuccess), nullptr);
  // "keep" with its terminator; the check after the call shows that a zero size writes not even a
  // terminator.
  std::memcpy(buffer, "keep", 5);
  EXPECT_EQ(num_errval2str(buffer, 0, NumSuccess), nullptr);
  EXPECT_STREQ(buffer, "keep");
}

// Only substrings are checked, so text around the module name, version and date may change.
TEST(Version, NamesModuleVersionAndDate) {
  std::string version = numio_version();
  EXPECT_NE(version.find("numio"), std::string::npos);
  EXPECT_NE(version.find("V1.40"), std::string::npos);
  EXPECT_NE(version.find("2013-07-20"), std::string::npos);
}

TEST(IsEmpty, TellsBlankTexts) {
  // Null, empty and text made only of the six C whitespace characters count as empty; one other
  // character, even after blanks, makes it non-empty.
  EXPECT_EQ(numprog_is_empty(nullptr), 1);
  EXPECT_EQ(numprog_is_empty(""), 1);
  EXPECT_EQ(numprog_is_empty(" \t\r\n\v\f"), 1);
  EXPECT_EQ(numprog_is_empty(" a"), 0);
}

}  // namespace
