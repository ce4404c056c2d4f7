// Expression compiler: the floating-point grammar, the integer grammar and
// their limits.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>

#include "omxpack/num/numio.h"
#include "omxpack/num/numio_internal.h"

namespace {

constexpr double kMaxDouble = 1.7976931348623157e308;

// One float expression with its expected value, error code and the text left unread.
struct FloatCase {
  const char *text;
  double value;
  int err;
  const char *tail;  // null: not checked
};

// The value is compared only on success; on any error the test requires 0.0, so a failed parse may
// not hand back a partial result. The tail is compared only when a case gives one.
void check_float(const FloatCase &c) {
  int err = -1;
  const char *tail = nullptr;
  double v = num_str2double(c.text, &tail, &err);
  EXPECT_EQ(err, c.err) << "'" << c.text << "'";
  if (c.err == NumSuccess) {
    EXPECT_EQ(v, c.value) << "'" << c.text << "'";
  }
  if (c.err != NumSuccess) {
    EXPECT_EQ(v, 0.0) << "'" << c.text << "'";
  }
  if (c.tail) {
    EXPECT_STREQ(tail, c.tail) << "'" << c.text << "'";
  }
}

TEST(FloatGrammar, EvaluatesOperatorsByPrecedence) {
  // Parsing stops at the first text that does not continue the expression and leaves it as the
  // tail: a blank after an operand ("1 +2"), a second comparison ("1<2<3"), a lone "=", "&" or
  // "|", a comma, or "mm" without "_". A minus is taken only where an operand starts ("2<-3",
  // "2*(-3)"), not after "*" or another minus. "//" divides as integers, so 7//2 is 3, and
  // "(double)" applied to "(7/2)" gives 3 while "(double)7/2" gives 3.5. "_unit" binds before "*",
  // so "2*3_mm" is 2*0.003.
  const FloatCase cases[] = {
      {"1+2*3", 7, NumSuccess, ""},
      {"(1+2)*3", 9, NumSuccess, ""},
      {"-2*3", -6, NumSuccess, ""},
      {"2*(-3)", -6, NumSuccess, ""},
      {"2*-3", 0, NumNoFloatNumber, nullptr},
      {"--2", 0, NumNoFloatNumber, nullptr},
      {"+2", 2, NumSuccess, ""},
      {"10-2-3", 5, NumSuccess, ""},
      {"2*3/4", 1.5, NumSuccess, ""},
      {"7//2", 3, NumSuccess, ""},
      {"7/2", 3.5, NumSuccess, ""},
      {"(double)(7/2)", 3, NumSuccess, ""},
      {"(double)7/2", 3.5, NumSuccess, ""},
      {"1?2:3", 2, NumSuccess, ""},
      {"0?2:3", 3, NumSuccess, ""},
      {"1?2", 0, NumScanError, nullptr},
      {"1?2:3?4:5", 2, NumSuccess, "?4:5"},
      {"1?(0?4:5):6", 5, NumSuccess, ""},
      {"2==2", 1, NumSuccess, ""},
      {"2!=2", 0, NumSuccess, ""},
      {"1<2", 1, NumSuccess, ""},
      {"1<2<3", 1, NumSuccess, "<3"},
      {"1==1==1", 1, NumSuccess, "==1"},
      {"1=1", 1, NumSuccess, "=1"},
      {"1&2", 1, NumSuccess, "&2"},
      {"1|2", 1, NumSuccess, "|2"},
      {"1&&0||1", 1, NumSuccess, ""},
      {"0||1&&0", 0, NumSuccess, ""},
      {"2<-3", 0, NumSuccess, ""},
      {"!0", 1, NumSuccess, ""},
      {"!!0", 0, NumNoFloatNumber, nullptr},
      {"!0*5", 5, NumSuccess, ""},
      {"2*3_mm", 0.006, NumSuccess, ""},
      {"5_mm", 0.005, NumSuccess, ""},
      {"1_min", 60, NumSuccess, ""},
      {"1_m", 1, NumSuccess, ""},
      {"2_pi", 6.283185307179586, NumSuccess, ""},
      {"5mm", 5, NumSuccess, "mm"},
      {"1 +2", 1, NumSuccess, " +2"},
      {"  1+2", 3, NumSuccess, ""},
      {"", 0, NumNoFloatNumber, nullptr},
      {".", 0, NumSuccess, "."},
      {".5", 0.5, NumSuccess, ""},
      {"1e-3", 0.001, NumSuccess, ""},
      {"0x1A", 26, NumSuccess, ""},
      {"inf", kMaxDouble, NumSuccess, ""},
      {"-inf", -kMaxDouble, NumSuccess, ""},
      {"gamma", 0.5772156649015329, NumSuccess, ""},
      {"_x", 0, NumNoVariable, nullptr},
      {"1,2", 1, NumSuccess, ",2"},
  };
  for (const auto &c : cases) check_float(c);
}

TEST(FloatGrammar, ChecksFunctionCallsAndParentheses) {
  // Function names are case-sensitive. A missing comma gives NumCommaExpected and an extra
  // argument gives NumBadParenthesis. A stray or missing parenthesis is an error even at the end
  // ("1)"), unlike other trailing text, which only ends the parse. "pi()" takes no arguments, and
  // a cast with no operand fails.
  const FloatCase cases[] = {
      {"pow(2,10)", 1024, NumSuccess, ""},
      {"pow(2 10)", 0, NumCommaExpected, nullptr},
      {"pow(2;10)", 0, NumCommaExpected, nullptr},
      {"pow(2)", 0, NumCommaExpected, nullptr},
      {"pow(2,10,3)", 0, NumBadParenthesis, nullptr},
      {"sin(1", 0, NumBadParenthesis, nullptr},
      {"foo(1)", 0, NumNoFloatFunction, nullptr},
      {"Sin(1)", 0, NumNoFloatFunction, nullptr},
      {"pi()", 3.141592653589793, NumSuccess, ""},
      {"pi(1)", 0, NumBadParenthesis, nullptr},
      {"(1+2))", 0, NumBadParenthesis, nullptr},
      {"(1+2", 0, NumBadParenthesis, nullptr},
      {"1)", 0, NumBadParenthesis, nullptr},
      {"1<2)", 0, NumBadParenthesis, nullptr},
      {"max(min(1,2),sqrt(16))", 4, NumSuccess, ""},
      {"sqrt((2+2)*4)", 4, NumSuccess, ""},
      {"atan2(0,1)", 0, NumSuccess, ""},
      {"log10(100)", 2, NumSuccess, ""},
      {"(round)", 0, NumNoFloatNumber, nullptr},
  };
  for (const auto &c : cases) check_float(c);
}

TEST(FloatGrammar, NestedTemporaryEvaluationsDoNotInterfere) {
  // Each cast switches between the float and integer grammars for its operand; these cases check
  // that inner results carry through to the outer ones, e.g. 2.5_km is 2500, rounds to 2500 and
  // stays 2500 through every further cast.
  const FloatCase cases[] = {
      {"(double)(round)(double)km", 1000, NumSuccess, ""},
      {"(double)(long int)(double)(round)2.5_km", 2500, NumSuccess, ""},
      {"(double)(round)(double)(long int)(double)max(1,2)", 2, NumSuccess, ""},
      {"(double)sqrt((double)(round)16.4)+1", 5, NumSuccess, ""},
  };
  for (const auto &c : cases) check_float(c);
}

// Builds depth copies of open, then inner, then depth copies of close; close may be empty for
// prefixes such as casts.
std::string nested(int depth, const std::string &open, const std::string &inner,
                   const std::string &close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(FloatGrammar, DeepNestingIsRefused) {
  struct Case {
    std::string text;
    int err;
    double value;
  };
  const Case cases[] = {
      {nested(200, "(", "1", ")"), NumSuccess, 1},
      {nested(NumMaxLevel - 1, "(", "1", ")"), NumSuccess, 1},
      {nested(NumMaxLevel, "(", "1", ")"), NumBadParenthesis, 0},
      {nested(100000, "(", "1", ")"), NumBadParenthesis, 0},
      {nested(100000, "sqrt(", "1", ")"), NumBadParenthesis, 0},
      {nested(100000, "(double)(long int)", "1", ""), NumBadParenthesis, 0},
      {nested(50, "(double)(round)", "1", ""), NumSuccess, 1},
  };
  for (const auto &c : cases) {
    int err = -1;
    double v = num_str2double(c.text.c_str(), nullptr, &err);
    EXPECT_EQ(err, c.err) << c.text.substr(0, 40) << " (" << c.text.size() << " characters)";
    EXPECT_EQ(v, c.value) << c.text.substr(0, 40);
  }
  int err = -1;
  // The integer grammar refuses deep nesting with the same error.
  EXPECT_EQ(num_str2long(nested(100000, "(", "1", ")").c_str(), nullptr, &err), 0);
  EXPECT_EQ(err, NumBadParenthesis);
  EXPECT_EQ(num_str2long(nested(100, "(", "1", ")").c_str(), nullptr, &err), 1);
  EXPECT_EQ(err, NumSuccess);
}

// A long flat text costs time in proportion to its length: appending an
// instruction does not walk the list emitted so far.
TEST(FloatGrammar, LongFlatTextsAreParsedInLinearTime) {
  const long terms = 50000;
  std::string text = "1";
  for (long i = 0; i < terms; ++i) text += "+1";
  auto t0 = std::chrono::steady_clock::now();
  int err = -1;
  EXPECT_EQ(num_str2double(text.c_str(), nullptr, &err), terms + 1.0);
  EXPECT_EQ(err, NumSuccess);
  // The program has one variable named "x", written "_x" in the text; the trailing "+_x" keeps the
  // sum from folding into a single constant.
  NumProg *program = num_str2prog("flat", (text + "+_x").c_str(), nullptr, &err, 1, "x");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(num_prog_instructions(program, 0), 3);  // folded: 50001, x, ADD
  // With x = 0.5 the folded constant 50001 gives 50001.5.
  EXPECT_EQ(num_runprog(program, &err, 0.5), terms + 1.5);
  // Instructions appended after compilation go to the end of the compiled list.
  ASSERT_EQ(numprog_append_instruction(program, 0, NEG, 1, 0.0, nullptr, nullptr), 0);
  // The appended negation runs after the compiled ADD, so the result only changes sign.
  EXPECT_EQ(num_runprog(program, &err, 0.5), -(terms + 1.5));
  EXPECT_EQ(num_rmprog(program, &err), 0);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The time bound covers parsing, compiling, running and removal, so a cost quadratic in the
  // 50000 terms would exceed it.
  EXPECT_LT(seconds, 2.0);
}

TEST(FloatGrammar, ClassifiesFunctionsAndVariables) {
  // Letters followed directly by '(' make a function, zero letters included; a digit or underscore
  // before '(' or a missing '(' does not. A variable needs the leading underscore.
  EXPECT_EQ(isfunction("sin(1)"), 1);
  EXPECT_EQ(isfunction("log10(1)"), 1);
  EXPECT_EQ(isfunction("("), 1);  // no letters, then '('
  EXPECT_EQ(isfunction("1a("), 0);
  EXPECT_EQ(isfunction("a_b("), 0);
  EXPECT_EQ(isfunction("sin"), 0);
  EXPECT_EQ(isfunction(nullptr), 0);
  EXPECT_EQ(isvariable("_x"), 1);
  EXPECT_EQ(isvariable("x"), 0);
  EXPECT_EQ(isvariable(nullptr), 0);
}

TEST(FloatGrammar, CompilesAndKeepsTheTail) {
  int err = -1;
  const char *tail = nullptr;
  // Leading blanks are skipped before compiling, and parsing stops at the comma, leaving ",rest".
  NumProg *program = num_str2prog("tail", "  _x*2,rest", &tail, &err, 1, "x");
  ASSERT_NE(program, nullptr);
  EXPECT_STREQ(tail, ",rest");
  EXPECT_EQ(num_runprog(program, &err, 4.0), 8.0);
  // The tail is set after an error too.
  EXPECT_EQ(num_str2prog("tail2", "_x*(2", &tail, &err, 1, "x"), nullptr);
  EXPECT_EQ(err, NumBadParenthesis);
  EXPECT_STREQ(tail, "");
  // A null program name is refused with NumProgramError even when the text is valid.
  EXPECT_EQ(num_str2prog(nullptr, "1", &tail, &err, 0), nullptr);
  EXPECT_EQ(err, NumProgramError);
  // A null text is the empty text.
  EXPECT_EQ(num_str2prog("null", nullptr, &tail, &err, 0), nullptr);
  EXPECT_EQ(err, NumNoFloatNumber);
  EXPECT_EQ(num_str2double(nullptr, &tail, &err), 0.0);
  EXPECT_EQ(err, NumNoFloatNumber);
  // Called with null only to show it returns.
  numprog_remove(nullptr);
}

TEST(FloatGrammar, EvaluationRegistersNothing) {
  numprog_remove(nullptr);
  int err = -1;
  // Casts compile temporary programs; the checks below require none of them to stay registered or
  // counted in the total size.
  EXPECT_EQ(num_str2double("(double)(round)2.5_km+sqrt(4)", nullptr, &err), 2502.0);
  EXPECT_EQ(num_str2long("(round)sqrt(9)+(long int)2.5", nullptr, &err), 5);
  EXPECT_EQ(numio_internal::registry_first(), nullptr);
  EXPECT_EQ(num_prog_size_all(), 0u);
}

TEST(FloatGrammar, DebugLevelThreeDumpsEvaluations) {
  // Debug level 3 prints each evaluated program to stdout under the name "str2double" with its
  // instruction names.
  numio_debug(3);
  int err = -1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(num_str2double("1+2", nullptr, &err), 3.0);
  std::string text = ::testing::internal::GetCapturedStdout();
  // The level is reset before the checks so a failing check does not leave printing on for later
  // tests.
  numio_debug(0);
  EXPECT_NE(text.find("Program 'str2double'"), std::string::npos) << text;
  EXPECT_NE(text.find("ADD"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Integer grammar
// ---------------------------------------------------------------------------

struct LongCase {
  // One integer expression with its expected value, error code and the text left unread.
  const char *text;
  long value;
  int err;
  const char *tail;  // null: not checked
};

TEST(IntegerGrammar, EvaluatesIntegerExpressions) {
  // Division and remainder truncate toward zero: -7/2 is -3 and -7%2 is -1. "(long int)"
  // truncates, while "(round)" rounds halves upward: 2.5 gives 3 and -2.5 gives -2. Boolean words
  // ignore case, and "none" reads "no" and stops at "ne". A bare unit name is a value, but
  // "_unit", a fraction and "0x" end the integer parse. Float functions are allowed and truncated,
  // so pow(2,0.5) is 1. inf*10 overflows to infinity, and infinity minus infinity is NaN, which no
  // cast can turn into an integer.
  const LongCase cases[] = {
      {"7/2", 3, NumSuccess, ""},
      {"-7/2", -3, NumSuccess, ""},
      {"-7%2", -1, NumSuccess, ""},
      {"7%-2", 0, NumNoFloatNumber, nullptr},
      {"7%(-2)", 1, NumSuccess, ""},
      {"7%0", 0, NumDivByZero, nullptr},
      {"7/0", 0, NumDivByZero, nullptr},
      {"2*3+4", 10, NumSuccess, ""},
      {"2+3*4", 14, NumSuccess, ""},
      {"(1+2)*3", 9, NumSuccess, ""},
      {"  +5", 5, NumSuccess, ""},
      {"(long int)(7/2)", 3, NumSuccess, ""},
      {"(long int)(-3.9)", -3, NumSuccess, ""},
      {"(long int)2.5_mm", 0, NumSuccess, ""},
      {"(round)(-2.5)", -2, NumSuccess, ""},
      {"(round)2.5", 3, NumSuccess, ""},
      {"(long int)9223372036854775808.0", 0, NumIntegerOverflow, nullptr},
      {"(long int)(-9223372036854775808.0)", LONG_MIN, NumSuccess, ""},
      {"(round)(inf*10-inf*10)", 0, NumIntegerOverflow, nullptr},
      {"true", 1, NumSuccess, ""},
      {"TRUE", 1, NumSuccess, ""},
      {"Yes", 1, NumSuccess, ""},
      {"false", 0, NumSuccess, ""},
      {"no", 0, NumSuccess, ""},
      {"none", 0, NumScanError, "ne"},
      {"km", 1000, NumSuccess, ""},
      {"(round)2.5_km", 2500, NumSuccess, ""},
      {"1_km", 1, NumScanError, "_km"},
      {"1.4", 1, NumScanError, ".4"},
      {"3 4", 3, NumSuccess, " 4"},
      {"1,2", 1, NumSuccess, ",2"},
      {"1;2", 1, NumSuccess, ";2"},
      {"(1+2", 3, NumBadParenthesis, nullptr},
      {"1+2)", 3, NumBadParenthesis, nullptr},
      {"(1+2 )", 3, NumBadParenthesis, nullptr},
      {"0x10", 0, NumScanError, "x10"},
      {"99999999999999999999", LONG_MAX, NumSuccess, ""},
      {"NA", 0, NumIntegerOverflow, nullptr},
      {"sqrt(16)", 4, NumSuccess, ""},
      {"round(2.5)*2", 6, NumSuccess, ""},
      {"pow(2,0.5)", 1, NumSuccess, ""},
      {"xyz", 0, NumNoFloatNumber, nullptr},
      {"", 0, NumNoFloatNumber, nullptr},
  };
  for (const auto &c : cases) {
    int err = -1;
    const char *tail = nullptr;
    long v = num_str2long(c.text, &tail, &err);
    EXPECT_EQ(err, c.err) << "'" << c.text << "'";
    // On scan and parenthesis errors the value read so far is still returned, so it is compared
    // for those errors too.
    if (c.err == NumSuccess || c.err == NumScanError || c.err == NumBadParenthesis) {
      EXPECT_EQ(v, c.value) << "'" << c.text << "'";
    }
    if (c.tail) {
      EXPECT_STREQ(tail, c.tail) << "'" << c.text << "'";
    }
  }
}

TEST(IntegerGrammar, OverflowIsAnError) {
  // 3037000500 squared is 9223372037000250000, just above LONG_MAX, and 2^62 * 2 is 2^63. Because
  // a too-large literal gives LONG_MAX, LONG_MIN has to be written as -9223372036854775807-1.
  // LONG_MIN divided by -1, its remainder by -1 and its negation are all refused.
  const LongCase cases[] = {
      {"9223372036854775807+1", 0, NumIntegerOverflow, nullptr},
      {"-9223372036854775807-2", 0, NumIntegerOverflow, nullptr},
      {"-9223372036854775807-1", LONG_MIN, NumSuccess, ""},
      {"9223372036854775807-(-9223372036854775807-1)", 0, NumIntegerOverflow, nullptr},
      {"4611686018427387904*2", 0, NumIntegerOverflow, nullptr},
      {"4611686018427387904*(-2)", LONG_MIN, NumSuccess, ""},
      {"3037000500*3037000500", 0, NumIntegerOverflow, nullptr},
      {"(-9223372036854775807-1)/(-1)", 0, NumIntegerOverflow, nullptr},
      {"(-9223372036854775807-1)%(-1)", 0, NumIntegerOverflow, nullptr},
      {"(-9223372036854775807-1)/1", LONG_MIN, NumSuccess, ""},
      {"(-9223372036854775807-1)%7", LONG_MIN % 7, NumSuccess, ""},
      {"-(-9223372036854775807-1)", 0, NumIntegerOverflow, nullptr},
      {"-9223372036854775807", -LONG_MAX, NumSuccess, ""},
  };
  for (const auto &c : cases) {
    int err = -1;
    long v = num_str2long(c.text, nullptr, &err);
    EXPECT_EQ(err, c.err) << c.text;
    if (c.err == NumSuccess) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(IntegerGrammar, CaseInsensitiveComparison) {
  // At most n characters are compared, ignoring case; the sign follows strncmp, so a shorter
  // prefix sorts first and n = 0 always gives 0.
  EXPECT_EQ(num_strncasecmp("TRUE", "true", 4), 0);
  EXPECT_EQ(num_strncasecmp("Yes!", "yes", 3), 0);
  EXPECT_EQ(num_strncasecmp("ab", "abc", 5) < 0, true);
  EXPECT_EQ(num_strncasecmp("b", "A", 1) > 0, true);
  EXPECT_EQ(num_strncasecmp("abc", "abd", 2), 0);
  EXPECT_EQ(num_strncasecmp("x", "y", 0), 0);
}

TEST(IntegerGrammar, NullTextIsEmpty) {
  int err = -1;
  const char *tail = nullptr;
  // A null text reads as empty: NumNoFloatNumber, and the tail is set to "" instead of being left
  // null.
  num_str2long(nullptr, &tail, &err);
  EXPECT_EQ(err, NumNoFloatNumber);
  EXPECT_STREQ(tail, "");
}

}  // namespace
