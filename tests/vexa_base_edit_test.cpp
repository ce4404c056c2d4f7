// Line editing, answer checks and splitting of VexaInput.
#include <gtest/gtest.h>

#include <string>

#include "vexapack/VexaInput.h"

namespace {

// EditLine edits a zero-terminated buffer in place, so the text gets an explicit terminator and
// the result is read back up to the first zero, dropping bytes left behind by a shortened text.
std::string edit(int flags, const std::string &text) {
  std::string buffer = text;
  buffer.push_back('\0');
  EditLine(flags, buffer.data());
  return std::string(buffer.c_str());
}

// The text with its control characters visible.
std::string show(const std::string &s) { return testing::PrintToString(s); }

}  // namespace

TEST(EditLine, EditsTabsCommentsWhiteSpaceAndCase) {
  struct Case {
    int flags;
    const char *text;
    const char *expected;
  };
  // Collapse removes white space entirely, so "1 000" becomes "1000"; without it each run becomes
  // one blank, Trim also strips both ends, and UnComment cuts from the first '#'. With both case
  // flags set the text ends up lower case.
  const Case cases[] = {
      // Expressions.
      {Collapse | UnComment, "  1 + 2 # sum  ", "1+2"},
      {Collapse | UnComment, "1 + 2 ", "1+2"},
      {Collapse | UnComment, "1 000", "1000"},
      {Collapse | UnComment, "5 # five", "5"},
      {Collapse | UnComment, "a\t\n\r\v\fb", "ab"},
      {Collapse, "1 # 2", "1#2"},
      // Console answers.
      {Trim | UnComment, "\t two  words  ", "two words"},
      {Trim | UnComment, "  x\n", "x"},
      {Trim | UnComment, "# only a comment", ""},
      {Trim | UnComment, "   ", ""},
      {Trim | UnComment, "a # b # c", "a"},
      {Trim, "a # b", "a # b"},
      // Without Collapse each run of white space becomes one blank.
      {0, "  a  b", " a b"},
      {0, "a\tb", "a b"},
      {0, "a \t\n b  ", "a b "},
      {UnComment, "ab#c", "ab"},
      // Case.
      {UpperCase | LowerCase, "AbC", "abc"},
      {UpperCase, "AbC x", "ABC X"},
      {LowerCase | UnComment, " YES # Comment", " yes "},
      {Trim | LowerCase, " TRUE ", "true"},
      {0, "", ""},
      {Collapse, "", ""},
      {Trim, " ", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(edit(c.flags, c.text), c.expected) << "flags " << c.flags << " text >" << show(c.text) << "<";
}

// The test passes if the call returns without touching memory.
TEST(EditLine, NullTextIsLeftAlone) { EditLine(Collapse | Trim | UnComment, nullptr); }

TEST(CopyLine, CopiesConvertsAndCuts) {
  struct Case {
    const char *text;
    int len;
    int conversion;
    const char *expected;
  };
  // conversion -1 lowers, 1 raises and any other value copies unchanged; at most len - 1
  // characters plus a terminator are written, len 0 writes nothing, and a null text gives an empty
  // result.
  const Case cases[] = {
      {"AbC", 10, -1, "abc"}, {"AbC", 10, 1, "ABC"}, {"AbC", 10, 0, "AbC"}, {"AbC", 10, 7, "AbC"},
      {"AbCdef", 3, 0, "Ab"}, {"AbC", 4, 0, "AbC"}, {"AbC", 1, 0, ""},     {"AbC", 0, 0, ""},
      {nullptr, 10, 0, ""},
  };
  for (const Case &c : cases) {
    char out[16] = "untouched";
    CopyLine(c.text, out, c.len, c.conversion);
    if (c.len == 0)
      EXPECT_STREQ(out, "untouched") << "len 0 writes nothing";
    else
      EXPECT_STREQ(out, c.expected) << (c.text ? c.text : "(null)") << " len " << c.len;
  }
}

TEST(AnswerChecks, RecogniseSpecialAnswers) {
  struct Case {
    const char *text;
    int def, null, abort, skip;
  };
  // Each check returns -1 on a match and 0 otherwise; only the empty text is a default answer.
  // Null and abort words must start the text, case ignored, and "$nu" alone is too short; a
  // backslash pair aborts only when it ends within the first four characters ("ab\\\\" does,
  // "abc\\\\" not), and a 0x04 byte anywhere aborts.
  const Case cases[] = {
      {"", -1, 0, 0, 0},
      {"x", 0, 0, 0, 0},
      {"$nul", 0, -1, 0, 0},
      {"$Nul", 0, -1, 0, 0},
      {"$NULL", 0, -1, 0, 0},
      {"$nix and more", 0, -1, 0, 0},
      {"$nu", 0, 0, 0, 0},
      {" $nul", 0, 0, 0, 0},
      {"$exi", 0, 0, -1, 0},
      {"$EXIT", 0, 0, -1, 0},
      {"$eod", 0, 0, -1, 0},
      {"$Eod\n", 0, 0, -1, 0},
      {" $exi", 0, 0, 0, 0},
      {"x\\\\", 0, 0, -1, 0},
      {"\\\\", 0, 0, -1, 0},
      {"ab\\\\", 0, 0, -1, 0},
      {"abc\\\\", 0, 0, 0, 0},
      {"abcd\\\\", 0, 0, 0, 0},
      {"a\\b\\", 0, 0, 0, 0},
      {"some text \x04", 0, 0, -1, 0},
      {"\x04", 0, 0, -1, 0},
      {"...", 0, 0, 0, -1},
      {"...\n", 0, 0, 0, -1},
      {"...\r", 0, 0, 0, -1},
      {"...\x0f", 0, 0, 0, -1},
      {"...\x10", 0, 0, 0, 0},
      {"...\r\n", 0, 0, 0, 0},
      {"....", 0, 0, 0, 0},
      {".. .", 0, 0, 0, 0},
      {"... ", 0, 0, 0, 0},
      {" ...", 0, 0, 0, 0},
      {"..", 0, 0, 0, 0},
  };
  // A skip is "..." followed by the end or by one control character below 0x10: "...\x0f" matches,
  // "...\x10" and "...\r\n" do not.
  for (const Case &c : cases) {
    std::string text = c.text;
    EXPECT_EQ(DefaultCheck(text.data()), c.def) << show(text);
    EXPECT_EQ(NullCheck(text.data()), c.null) << show(text);
    EXPECT_EQ(AbortCheck(text.data()), c.abort) << show(text);
    EXPECT_EQ(SkipCheck(text.data()), c.skip) << show(text);
  }
}

TEST(Split, CopiesThePartAndReturnsTheSeparatorUsed) {
  using Splitter = char *(*)(char *, char *, char *, int);
  struct Case {
    const char *name;
    Splitter f;
    const char *text, *sep;
    int len;
    const char *expected;
    int position;  // offset of the returned occurrence, -1 for none
  };
  // LeftFL and RightFL split at the first occurrence of sep, LeftFR and RightFR at the last; Left
  // copies the text before it, Right the text after, and the occurrence in the input is returned.
  // Without a usable separator LeftFL and RightFR copy the whole text, the other two an empty one,
  // and nullptr is returned.
  const Case cases[] = {
      {"LeftFL", LeftFL, "a.b.c", ".", 64, "a", 1},
      {"RightFL", RightFL, "a.b.c", ".", 64, "b.c", 1},
      {"LeftFR", LeftFR, "a.b.c", ".", 64, "a.b", 3},
      {"RightFR", RightFR, "a.b.c", ".", 64, "c", 3},
      // Separator absent.
      {"LeftFL", LeftFL, "a.b.c", "/", 64, "a.b.c", -1},
      {"RightFL", RightFL, "a.b.c", "/", 64, "", -1},
      {"LeftFR", LeftFR, "a.b.c", "/", 64, "", -1},
      {"RightFR", RightFR, "a.b.c", "/", 64, "a.b.c", -1},
      // Empty separator counts as absent.
      {"LeftFL", LeftFL, "abc", "", 64, "abc", -1},
      {"RightFL", RightFL, "abc", "", 64, "", -1},
      {"LeftFR", LeftFR, "abc", "", 64, "", -1},
      {"RightFR", RightFR, "abc", "", 64, "abc", -1},
      // A path into directory and file name.
      {"LeftFR", LeftFR, "/home/u/data.omx", "/", 64, "/home/u", 7},
      {"RightFR", RightFR, "/home/u/data.omx", "/", 64, "data.omx", 7},
      {"LeftFL", LeftFL, "/home/u/data.omx", "/", 64, "", 0},
      // Longer separators; occurrences do not overlap.
      {"LeftFR", LeftFR, "aaaa", "aa", 64, "aa", 2},
      {"RightFR", RightFR, "aaaa", "aa", 64, "", 2},
      {"LeftFR", LeftFR, "aaa", "aa", 64, "", 0},
      {"RightFR", RightFR, "aaa", "aa", 64, "a", 0},
      {"RightFL", RightFL, "x::y::z", "::", 64, "y::z", 1},
      {"LeftFR", LeftFR, "x::y::z", "::", 64, "x::y", 4},
      // Cut to len - 1 characters.
      {"LeftFL", LeftFL, "abcdef.g", ".", 4, "abc", 6},
      {"RightFR", RightFR, "a.bcdefg", ".", 3, "bc", 1},
      {"RightFL", RightFL, "a.b", ".", 1, "", 1},
  };
  for (const Case &c : cases) {
    std::string text = c.text, sep = c.sep;
    char out[64] = "untouched";
    char *at = c.f(text.data(), sep.data(), out, c.len);
    EXPECT_STREQ(out, c.expected) << c.name << "(" << c.text << ", " << c.sep << ", " << c.len << ")";
    // The returned pointer lies in the input, so its offset from text.data() is compared, -1
    // standing for nullptr.
    int position = at ? static_cast<int>(at - text.data()) : -1;
    EXPECT_EQ(position, c.position) << c.name << "(" << c.text << ", " << c.sep << ")";
  }
}

TEST(Split, OutputMayBeTheInput) {
  char text[] = "dir/sub/name.ext";
  // The input is also the output; the result still equals text + 7, where the last '/' stood
  // before the copy overwrote the buffer.
  char *at = RightFR(text, const_cast<char *>("/"), text, sizeof text);
  EXPECT_STREQ(text, "name.ext");
  EXPECT_EQ(at, text + 7);
}

TEST(VexaInputVersion, NamesModuleVersionAndDate) {
  EXPECT_STREQ(VexaInputVersion(), "VexaInput V4.40 2007-04-19");
}
