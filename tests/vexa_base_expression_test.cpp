// Expression wrappers of VexaExpression.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>

#include "vexapack/VexaError.h"
#include "vexapack/VexaExpression.h"

// Codes 0 to 16 map to fixed statuses; negative values and anything above 16 give -1.
TEST(Errval2status, MapsEveryExpressionError) {
  struct Case {
    int errval, status;
  };
  const Case cases[] = {
      {0, 0},   {1, 21},  {2, 3},   {3, 13},  {4, 10},  {5, 7},   {6, 17},
      {7, 15},  {8, 8},   {9, 16},  {10, 11}, {11, 47}, {12, 48}, {13, 49},
      {14, 50}, {15, 51}, {16, 52}, {17, -1}, {18, -1}, {-1, -1}, {100, -1},
  };
  for (const Case &c : cases) EXPECT_EQ(errval2status(c.errval), c.status) << c.errval;
}

TEST(Longexpr, EvaluatesCleanedTextAndChecksWhatFollows) {
  struct Case {
    const char *text;
    int status;
    long value;  // checked for Success and Failed
  };
  // Blanks and a '#' comment are dropped before evaluation, so "3 4" reads as 34. A ',' after the
  // value ends it with Success, while other leftover text such as ";4" gives Failed with the value
  // read so far; a text with nothing to read gives NoFloatNumber.
  const Case cases[] = {
      {"3,4", Success, 3},
      {"3;4", Failed, 3},
      {"3 4", Success, 34},
      {"1 000", Success, 1000},
      {"5 # five", Success, 5},
      {"  -12  ", Success, -12},
      {"2*(3+4)", Success, 14},
      {"yes", Success, 1},
      {"no", Success, 0},
      {"km", Success, 1000},
      {"1.5", ScanError, 0},
      {"(1+2", BadParenthesis, 0},
      {"7/0", DivByZero, 0},
      {"9223372036854775807+1", IntegerOverflow, 0},
      {"", NoFloatNumber, 0},
      {"# nothing", NoFloatNumber, 0},
  };
  for (const Case &c : cases) {
    // The start value is not a status any call returns, so each case shows the function sets it.
    int status = -100;
    long value = longexpr(c.text, &status);
    EXPECT_EQ(status, c.status) << ">" << c.text << "<";
    // For error statuses the returned number is not checked.
    if (c.status == Success || c.status == Failed) {
      EXPECT_EQ(value, c.value) << ">" << c.text << "<";
    }
  }
}

TEST(Doubleexpr, EvaluatesCleanedTextAndChecksWhatFollows) {
  struct Case {
    const char *text;
    int status;
    double value;
  };
  // "5mm" stops after 5 with Failed while "1_mm" reads fully as 0.001.
  const Case cases[] = {
      {"1_mm", Success, 0.001},
      {"2 * 3", Success, 6.0},
      {"1 2", Success, 12.0},
      {"1,2", Success, 1.0},
      {"0.5, rest ignored", Success, 0.5},
      {"1;2", Failed, 1.0},
      {"5mm", Failed, 5.0},
      {"pow(2,10) # power", Success, 1024.0},
      {"1/0", DivByZero, 0.0},
      {"", NoFloatNumber, 0.0},
      {"xyz", NoFloatNumber, 0.0},
      {"1)", BadParenthesis, 0.0},
      {"foo(1)", UnknownFloatFunction, 0.0},
      {"pow(2 10)", CommaExpected, 0.0},
      {"sqrt(-1)", DomainError, 0.0},
      {"_x", NoVariable, 0.0},
  };
  for (const Case &c : cases) {
    int status = -100;
    double value = doubleexpr(c.text, &status);
    EXPECT_EQ(status, c.status) << ">" << c.text << "<";
    if (c.status == Success || c.status == Failed) {
      EXPECT_EQ(value, c.value) << ">" << c.text << "<";
    }
  }
}

TEST(Doubleexpr, LeavesTheCallersTextUnchanged) {
  const std::string text = " 1 + 2 # sum";
  std::string copy = text;
  int status = -100;
  EXPECT_EQ(doubleexpr(copy.c_str(), &status), 3.0);
  EXPECT_EQ(status, Success);
  // The equal strings show removing blanks and the comment does not write into the caller's text.
  EXPECT_EQ(copy, text);
}

// Values beyond the float range saturate to HUGE_VALF still with Success, and values too small for
// a float become 0.
TEST(Floatexpr, ConvertsAndSaturatesBeyondTheFloatRange) {
  struct Case {
    const char *text;
    float value;
  };
  // FLT_MAX is 3.4028234663852886e38; from 3.4028235677973366e38 (FLT_MAX
  // plus half an ulp) on, a double rounds to infinity.
  const Case cases[] = {
      {"0.25", 0.25f},
      {"1_mm", 0.001f},
      {"1e39", HUGE_VALF},
      {"-1e39", -HUGE_VALF},
      {"1e300*1e300", HUGE_VALF},
      {"3.4028235e38", FLT_MAX},
      {"-3.40282356e38", -FLT_MAX},
      {"3.4028235677973366e38", HUGE_VALF},
      {"3.4028234663852886e38", FLT_MAX},
      {"inf", HUGE_VALF},
      {"-inf", -HUGE_VALF},
      {"1e-50", 0.0f},
  };
  for (const Case &c : cases) {
    int status = -100;
    float value = floatexpr(c.text, &status);
    EXPECT_EQ(status, Success) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  int status = -100;
  floatexpr("1/0", &status);
  EXPECT_EQ(status, DivByZero);
}

TEST(ExpressionUnread, NamesWhatTheLastEvaluationLeftUnread) {
  struct Case {
    bool integer;
    const char *text;
    int status;
    const char *unread;
  };
  const Case cases[] = {
      // The text as given; the part read and the rest without blanks and comment.
      {false, "172_umm", Failed, "172_umm: cannot read \"m\" after \"172_um\""},
      {false, " 2 mm # two", Failed, " 2 mm # two: cannot read \"mm\" after \"2\""},
      {true, "3;4", Failed, "3;4: cannot read \";4\" after \"3\""},
      {false, "2^3", Failed, "2^3: cannot read \"^3\" after \"2\""},
      // Nothing for a text that evaluates, a list element, or another error.
      {false, "172_um", Success, ""},
      {true, "3,4", Success, ""},
      {false, "x", NoFloatNumber, ""},
      {false, "1/0", DivByZero, ""},
      {true, "1.5", ScanError, ""},
  };
  for (const Case &c : cases) {
    int status = -99;
    if (c.integer) longexpr(c.text, &status);
    else doubleexpr(c.text, &status);
    EXPECT_EQ(status, c.status) << c.text;
    // The status passed in decides whether the stored message is returned.
    EXPECT_STREQ(expression_unread(status), c.unread) << c.text;
  }
  // Only the status Failed asks for it, and the next evaluation clears it.
  int status = Success;
  doubleexpr("2x", &status);
  ASSERT_EQ(status, Failed);
  // "2x" left 'x' unread, yet asking with a status other than Failed returns the empty text.
  EXPECT_STREQ(expression_unread(NoFloatNumber), "");
  doubleexpr("2", &status);
  // status is Success after "2", and asking with Failed shows this evaluation has cleared the
  // stored message.
  EXPECT_STREQ(expression_unread(Failed), "");
}
