// The manual page doc/man/nqo.1 against the program: each example of the
// page run as a user types it, with the output the page shows, a case for
// every exit status it lists and for every message it quotes, the
// statements of its settings, modes and CAVEATS, and the page rendered
// without warnings.
//
// The failed write of standard output, which the branch "results" reports,
// is tested by AfterAFailedWriteOfStandardOutputIsReported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manpage_program_util.h"

namespace {

// A unit of 1022 characters: the value printed in it is longer than 1023.
std::string LongUnit() {
  std::string unit = "mm";
  for (int i = 0; i < 510; ++i) unit += "*1";
  return unit;
}

TEST(NqoManPage, ExamplesPrintWhatThePageShows) { mantest::ExpectExamplesRunAsShown("nqo.1"); }

TEST(NqoManPage, EveryListedExitStatusHasItsCase) {
  mantest::ExpectListedStatusesHaveCases(
      "nqo.1", {
                   {0, {"1+2"}, ""},
                   {0, {}, "", "1\n\nquit\n"},
                   {3, {}, "input line holding a NUL character skipped", std::string("1\0" "2\n", 4)},
                   {7, {"xyz"}, "NoFloatNumber"},
                   {7, {"2*-3"}, "NoFloatNumber"},
                   {7, {"1+"}, "NoFloatNumber"},
                   {10, {"(1"}, "BadParenthesis"},
                   {11, {"1/0"}, "DivByZero"},
                   // Line mode: the empty and the last line keep the status.
                   {11, {}, "DivByZero", "1/0\n\nquit\n"},
                   {13, {"atan2(1)"}, "CommaExpected"},
                   {17, {"foo(1)"}, "UnknownFloatFunction"},
                   {37, {"1"}, "nqo: write error: No space left on device", "", {}, true, R"(exec "$0" "$@" >/dev/full)"},
                   {37, {}, "nqo: write error: No space left on device", "1\n", {}, true, R"(exec "$0" "$@" >/dev/full)"},
                   {38, {}, "input line longer than 1023 characters skipped",
                    std::string(1100, '1') + "\n"},
                   {40, {"--version"}, ""},
                   {40, {"--help"}, ""},
                   {255, {"2mm"}, "Status = -1 -- Failed"},
                   {255, {"1==1==1"}, "Status = -1 -- Failed"},
                   {255, {"2^3"}, "Status = -1 -- Failed"},
                   {255, {"unit=2mm", "1"}, "ERROR: bad unit"},
                   {255, {"unit=xyz", "1"}, "ERROR: expression is not a float number"},
                   {255, {"unit=" + LongUnit(), "1"}, "ERROR: error writing value"},
               });
}

TEST(NqoManPage, EveryQuotedMessageIsPrinted) {
  mantest::ExpectQuotedMessagesHaveCases(
      "nqo.1", {
                   {"ERROR: bad unit", {"unit=2mm", "1"}, 'e'},
                   {"ERROR: expression is not a float number", {"unit=xyz", "1"}, 'e'},
                   {"ERROR: error writing value", {"unit=" + LongUnit(), "1"}, 'e'},
                   {"V1.0 2013-03-12", {"--version"}, 'o'},
                   {"numio V1.40 2013-07-20", {"--version"}, 'o'},
               });
}

// What the page says a run prints: values, the empty line of a value that
// cannot be printed, nothing for a failing expression or line, debug lines
// on standard output.
TEST(NqoManPage, PrintsWhatThePageSays) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
  };
  const std::vector<Case> cases = {
      // A leading sign binds as loosely as the sum.
      {{"-7//2", "-7%2", "(-7)//2", "7%(-2)"}, "", "-3\n-1\n-4\n-1\n", 0},
      // Hexadecimal digits follow digits=; no fraction once they are used up.
      {{"format=hex", "digits=3", "255"}, "", "0xff.0\n", 0},
      {{"format=hex", "1e12", "0.5"}, "", "0xe8d4a51000\n0x0.8000000000\n", 0},
      {{"format=hex", "digits=12", "1e12"}, "", "0xe8d4a51000.00\n", 0},
      // The ampere and the angstrom.
      {{"1.54_A", "1.54_Ao"}, "", "1.54\n1.54e-10\n", 0},
      {{"unit=Ao", "0.154_nm"}, "", "1.54_Ao\n", 0},
      // Settings stand before the expressions: after them a keyword is an
      // expression.
      {{"1", "unit=mm"}, "", "1\n", 7},
      // A failing expression or line prints nothing; a value that cannot be
      // printed an empty line.
      {{"1", "1/0", "2"}, "", "1\n", 11},
      {{}, "1\n1/0\n2\n", "1\n2\n", 0},
      {{"unit=2mm", "1"}, "", "\n", 255},
  };
  for (const Case &c : cases) {
    const ProgramResult r = RunProgram(ProgramPath(), c.args, c.input);
    EXPECT_EQ(r.out, c.out) << c.args.size() << " " << c.input;
    EXPECT_EQ(r.status, c.status) << r.err;
  }
  const ProgramResult debug = RunProgram(ProgramPath(), {"debug=1", "pi"});
  EXPECT_EQ(debug.status, 0);
  EXPECT_EQ(debug.err, "");
  EXPECT_NE(debug.out.find("pi = 3.14159265358979 (pi number)\n"), std::string::npos) << debug.out;
}

// After the branch "results": a failed write of standard output ends with
// a status other than 0 and the reason on standard error.
TEST(NqoManPage, AfterAFailedWriteOfStandardOutputIsReported) {
  const ProgramResult r =
      RunProgram("/bin/sh", {"-c", "exec \"$0\" 1 >/dev/full", ProgramPath()});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

TEST(NqoManPage, RendersWithoutWarnings) { mantest::ExpectPageRendersClean("nqo.1"); }

}  // namespace
