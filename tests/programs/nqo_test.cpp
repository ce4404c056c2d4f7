// Whole-process tests of the calculator nqo: exact standard output, standard
// error and exit status. Expected values are worked out by hand (or with
// python3's "%.*g" and hex()), not taken from the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

using Case = ProgramCase;

const std::string kDivByZero = "\nStatus = 11 -- DivByZero: Division by zero\n";
const std::string kNoFloat = "\nStatus = 7 -- NoFloatNumber: This is not a float number\n";
const std::string kNotFloatText = "ERROR: expression is not a float number\n";
const std::string kFailed = "Status = -1 -- Failed: Routine failed\n";

}  // namespace

TEST(Nqo, PrintsArgumentValuesWithUnitsAndDigits) {
  const Case cases[] = {
      {{"1+2"}, "", "3\n", "", 0},
      {{"pi"}, "", "3.141592654\n", "", 0},
      {{"digits=3", "pi"}, "", "3.14\n", "", 0},
      {{"digits=-3", "pi"}, "", "3.14\n", "", 0},
      {{"digits=0", "pi"}, "", "3.14159\n", "", 0},
      {{"digits=3", "digits=5", "pi"}, "", "3.1416\n", "", 0},
      // More than 80 digits are 80 (all digits of the double's exact value).
      {{"digits=100", "pi"}, "", "3.141592653589793115997963468544185161590576171875\n", "", 0},
      {{"unit=mm", "5_mm"}, "", "5_mm\n", "", 0},
      {{"unit=km", "1500"}, "", "1.5_km\n", "", 0},
      {{"unit=mm", "1_km+3_m"}, "", "1003000_mm\n", "", 0},
      {{"unit=", "5"}, "", "5\n", "", 0},
      {{"unit=mm", "digits=3", "1_m/3"}, "", "333_mm\n", "", 0},
      {{"1 + 2 # a comment"}, "", "3\n", "", 0},
      {{"1,2"}, "", "1\n", "", 0},
      {{"2", "3*4", "-1"}, "", "2\n12\n-1\n", "", 0},
      {{"debug=0", "2"}, "", "2\n", "", 0},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(Nqo, ReadsDigitsWithARangeCheck) {
  // Unreadable text and numbers beyond the int range leave the 10 digits.
  const Case cases[] = {
      {{"digits=abc", "pi"}, "", "3.141592654\n", "", 0},
      {{"digits=", "pi"}, "", "3.141592654\n", "", 0},
      {{"digits=99999999999", "pi"}, "", "3.141592654\n", "", 0},
      {{"digits=-99999999999", "pi"}, "", "3.141592654\n", "", 0},
      {{"digits=2147483647", "pi"}, "", "3.141592653589793115997963468544185161590576171875\n", "",
       0},
      {{"digits=4xyz", "pi"}, "", "3.142\n", "", 0},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(Nqo, PrintsHexadecimal) {
  const Case cases[] = {
      {{"format=hex", "255"}, "", "0xff.00000000\n", "", 0},
      {{"format=hexadecimal", "255"}, "", "0xff.00000000\n", "", 0},
      {{"format=hex", "5"}, "", "0x5.000000000\n", "", 0},
      {{"format=hex", "format=dec", "5"}, "", "0x5.000000000\n", "", 0},
      {{"format=dec", "5"}, "", "5\n", "", 0},
      {{"format=hex", "digits=4", "255.5"}, "", "0xff.80\n", "", 0},
      {{"format=hex", "digits=1", "-1"}, "", "-0x1\n", "", 0},
      {{"format=hex", "digits=3", "0"}, "", "0x0.00\n", "", 0},
      // The unit plays no part in hexadecimal output.
      {{"format=hex", "unit=mm", "digits=2", "32"}, "", "0x20\n", "", 0},
      // inf is the largest finite double: python3 hex(int(sys.float_info.max)).
      {{"format=hex", "inf"}, "", "0xfffffffffffff8" + std::string(242, '0') + "\n", "", 0},
      // A true infinity cannot be written.
      {{"format=hex", "1e308*10"}, "", "\n", "ERROR: error writing value\n", 255},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(Nqo, ReportsEvaluationErrorsAndStops) {
  const Case cases[] = {
      {{"1/0"}, "", "", kDivByZero, 11},
      {{"1+2", "1/0", "3"}, "", "3\n", kDivByZero, 11},
      // Only "unit=" is a keyword.
      {{"units=mm", "5"}, "", "", kNoFloat, 7},
      {{""}, "", "", kNoFloat, 7},
      {{"(1+2"}, "", "", "\nStatus = 10 -- BadParenthesis: Wrong number of parentheses\n", 10},
      {{"1;2"}, "", "", "\n1;2: cannot read \";2\" after \"1\"\n" + kFailed, 255},
      {{"foo(1)"}, "", "", "\nStatus = 17 -- UnknownFloatFunction\n", 17},
      {{"sqrt(-1)"}, "", "", "\nStatus = 15 -- DomainError\n", 15},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(Nqo, NamesWhatAnExpressionLeftUnread) {
  const Case cases[] = {
      // A unit whose longest known prefix is taken; a unit without "_".
      {{"172_umm"}, "", "", "\n172_umm: cannot read \"m\" after \"172_um\"\n" + kFailed, 255},
      {{"2mm"}, "", "", "\n2mm: cannot read \"mm\" after \"2\"\n" + kFailed, 255},
      // The text as given; what was read without blanks and comment.
      {{"1 + 2 x # c"}, "", "", "\n1 + 2 x # c: cannot read \"x\" after \"1+2\"\n" + kFailed, 255},
      {{"1", "2^3", "4"}, "", "1\n", "\n2^3: cannot read \"^3\" after \"2\"\n" + kFailed, 255},
      // Line mode: the line as read, and reading goes on.
      {{}, "172_umm\n1_um\n", "1e-06\n",
       "\n172_umm: cannot read \"m\" after \"172_um\"\n" + kFailed, 0},
      // Other errors keep their report.
      {{"x"}, "", "", kNoFloat, 7},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(Nqo, ReportsFormattingErrorsAndGoesOn) {
  const Case cases[] = {
      {{"unit=xyz", "1"}, "", "\n", kNotFloatText, 255},
      {{"unit=0", "1"}, "", "\n", "ERROR: division by zero\n", 255},
      {{"unit=mm junk", "1"}, "", "\n", "ERROR: bad unit\n", 255},
      // The status is that of the last evaluation and its formatting.
      {{"unit=xyz", "1", "2"}, "", "\n\n", kNotFloatText + kNotFloatText, 255},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(Nqo, PrintsHelpAndVersion) {
  const std::string path = ProgramPath();
  const std::string first = "\n " + path + " version: V1.0 2013-03-12\n\n";
  const std::string usage =
      " " + path + " [unit=<unit>] [digits=<digits>] [debug=<0|1>] [--help] <expression>\n";
  const Case cases[] = {
      {{"--help"}, "", first + usage, "", 40},
      {{"--helpme"}, "", first + usage, "", 40},
      {{"digits=3", "--help", "1+2"}, "", first + usage, "", 40},
      // After the first expression everything is an expression.
      {{"1", "--help"}, "", "1\n", kNoFloat, 7},
  };
  for (const Case &c : cases) CheckCase(c);

  ProgramResult r = RunProgram(path, {"--version"});
  EXPECT_EQ(r.status, 40);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.substr(0, first.size()), first);
  std::string module = r.out.substr(first.size());
  // " <expression module version>\n"
  ASSERT_GE(module.size(), 3u) << r.out;
  EXPECT_EQ(module.front(), ' ');
  EXPECT_EQ(module.back(), '\n');
  EXPECT_EQ(module.find('\n'), module.size() - 1) << module;
  EXPECT_NE(module.find("V1.40"), std::string::npos) << module;
  EXPECT_NE(module.find("2013-07-20"), std::string::npos) << module;
  EXPECT_EQ(RunProgram(path, {"--versions"}).out, r.out);
}

TEST(Nqo, LineModeEvaluatesEachLine) {
  const Case cases[] = {
      {{}, "1+1\n\n2*3\nquit\n", "2\n\n6\n", "", 0},
      {{}, "4\nexit now\n5\n", "4\n", "", 0},
      {{}, "1\nquit\n2\n", "1\n", "", 0},
      {{}, "exit\n", "", "", 0},
      {{}, "", "", "", 0},
      {{}, "   \t \n", "\n", "", 0},
      {{}, "3*3", "9\n", "", 0},
      {{}, "2 * 3 # six\n1_km\n", "6\n1000\n", "", 0},
      // Errors are reported and reading goes on; the status is the last line's.
      {{}, "foo\n1+1\n", "2\n", kNoFloat, 0},
      {{}, "1+1\nfoo\n", "2\n", kNoFloat, 7},
      {{}, "1/0\n\n", "\n", kDivByZero, 11},
      {{}, "1/0\nquit\n", "", kDivByZero, 11},
      {{}, "1/0\nfoo\n3\n", "3\n", kDivByZero + kNoFloat, 0},
      // Settings apply to every line.
      {{"unit=mm", "digits=3"}, "1_m/3\n2_cm\n", "333_mm\n20_mm\n", "", 0},
      {{"format=hex", "digits=4"}, "255.5\n-1\n", "0xff.80\n-0x1.000\n", "", 0},
      {{"unit=xyz"}, "1\n2\n", "\n\n", kNotFloatText + kNotFloatText, 255},
      {{"unit=xyz"}, "1\n\n", "\n\n", kNotFloatText, 255},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(Nqo, LineModeSkipsOverlongLinesWhole) {
  const std::string report =
      "\ninput line longer than 1023 characters skipped\nStatus = 38 -- OutOfRange\n";
  // 1 followed by 511 times "+0": exactly 1023 characters.
  std::string longest = "1";
  for (int i = 0; i < 511; ++i) longest += "+0";
  ASSERT_EQ(longest.size(), 1023u);
  const Case cases[] = {
      {{}, std::string(1500, '1') + "\n1+1\n", "2\n", report, 0},
      {{}, "1+1\n" + std::string(5000, ' ') + "\n", "2\n", report, 38},
      {{}, longest + "\n" + longest + "\n", "1\n1\n", "", 0},
      {{}, longest, "1\n", "", 0},
      {{}, longest + "0\n5\n", "5\n", report, 0},
      {{}, longest + "0", "", report, 38},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(Nqo, LineModeSkipsLinesHoldingANulCharacter) {
  // Evaluating the text before the NUL would give a wrong value silently.
  using namespace std::string_literals;
  const std::string report =
      "\ninput line holding a NUL character skipped\nStatus = 3 -- ScanError: Input conversion error\n";
  const Case cases[] = {
      {{}, "1\0+5\n2\n"s, "2\n", report, 0},
      {{}, "\0\n"s, "", report, 3},
      {{}, "4\nquit\0\n5"s, "4\n5\n", report, 0},
      {{}, "7*6\0"s, "", report, 3},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(Nqo, OutputThatCannotBeWrittenEndsWithFileWriteError) {
  // Standard output on a full device or on a closed descriptor: what was
  // printed is lost, and the run says so.
  struct OutputCase {
    std::string redirection;
    std::vector<std::string> args;
    std::string input;
    std::string err;
    int status;
  };
  const std::string full = "nqo: write error: No space left on device\n";
  const std::string closed = "nqo: write error: Bad file descriptor\n";
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back(std::to_string(i));
  const OutputCase cases[] = {
      {">/dev/full", {"1"}, "", full, 37},
      {">/dev/full", {"2", "3*4"}, "", full, 37},
      {">/dev/full", many, "", full, 37},
      {">/dev/full", {"--help"}, "", full, 37},
      {">/dev/full", {"--version"}, "", full, 37},
      {">/dev/full", {}, "1+1\n2\n", full, 37},
      {">&-", {"1"}, "", closed, 37},
      // Nothing printed, nothing lost: the evaluation's own status.
      {">/dev/full", {"1/0"}, "", "\nStatus = 11 -- DivByZero: Division by zero\n", 11},
      {">&-", {}, "", "", 0},
      // A device that takes everything.
      {">/dev/null", {"1"}, "", "", 0},
      {">/dev/null", many, "", "", 0},
  };
  for (const OutputCase &c : cases) {
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + c.redirection, ProgramPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = RunProgram("/bin/sh", args, c.input);
    SCOPED_TRACE(c.redirection + " " + (c.args.empty() ? c.input : c.args[0]));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}
