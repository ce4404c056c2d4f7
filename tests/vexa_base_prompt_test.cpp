// Console prompting of VexaInput: questions, special answers, defaults and
// evaluated answers.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vexapack/VexaError.h"
#include "vexapack/VexaInput.h"
#include "test_input_stream.h"

namespace {

using Input = InputStream;

// The text with its control characters visible.
std::string show(const std::string &s) { return testing::PrintToString(s); }

char kPrompt[] = "Name";

// GetLine on one answer; the question written is returned in *question.
int ask_line(const std::string &answer, int flag, const char *def, std::string *value,
             std::string *question = nullptr) {
  // Each call gets its own stream over the answer text; an empty answer text leaves the stream at
  // its end at once, which the table expects to act like an empty line.
  Input in(answer);
  // Prefilled so a case can tell whether GetLine wrote the buffer; rows whose value is "untouched"
  // require that it did not.
  char buffer[InputBufferSize] = "untouched";
  // A null default becomes the empty text, and the std::string gives GetLine a writable char
  // pointer for its default without casting away const.
  std::string d = def ? def : "";
  // The question goes to standard output; capturing it keeps the test output quiet and lets the
  // prompt test compare it exactly.
  testing::internal::CaptureStdout();
  int status = GetLine(in.get(), buffer, flag, kPrompt, d.data());
  std::string out = testing::internal::GetCapturedStdout();
  // Only the prompt test asks for the question; the other callers leave it null.
  if (question) *question = out;
  *value = buffer;
  return status;
}

}  // namespace

// Each row is an answer, the flag that allows a default, the default, and the expected status and
// buffer. The rows show that only "..." alone on its line skips, that $-words count only from the
// first column and in any case, that blank, comment-only or missing answers take the default when
// the flag is 1, and that an empty answer whose default is "..." skips too.
TEST(GetLine, HandlesSpecialAnswersDefaultsAndText) {
  struct Case {
    const char *answer;
    int flag;
    const char *def;
    int status;
    const char *value;  // "untouched" when Value must not change
  };
  const Case cases[] = {
      // The skip token, with or without a default.
      {"...\n", 1, "d", SkipInput, "untouched"},
      {"...\n", 0, "d", SkipInput, "untouched"},
      {"...", 1, "d", SkipInput, "untouched"},
      // Not the skip token: taken as text.
      {"... \n", 1, "d", Success, "..."},
      {" ...\n", 1, "d", Success, "..."},
      {"....\n", 1, "d", Success, "...."},
      // Special words count only from the first column.
      {" $nul\n", 1, "d", Success, "$nul"},
      {" $exi\n", 1, "d", Success, "$exi"},
      {" $eod\n", 1, "d", Success, "$eod"},
      {" \\\\x\n", 1, "d", Abort, "untouched"},
      // Null tokens in any case, also as the start of longer words.
      {"$NUL\n", 1, "d", Success, ""},
      {"$Nix\n", 1, "d", Success, ""},
      {"$nullify\n", 0, "d", Success, ""},
      // Abort answers.
      {"$exit\n", 1, "d", Abort, "untouched"},
      {"$EOD\n", 1, "d", Abort, "untouched"},
      {"\\\\abc\n", 1, "d", Abort, "untouched"},
      {"ab\\\\\n", 1, "d", Abort, "untouched"},
      {"abcd\\\\\n", 1, "d", Success, "abcd\\\\"},
      {"some\x04text\n", 1, "d", Abort, "untouched"},
      // Empty answers take the default.
      {"\n", 1, "d", Success, "d"},
      {"   \n", 1, "the default", Success, "the default"},
      {"# only a comment\n", 1, "d", Success, "d"},
      {"", 1, "d", Success, "d"},
      {"\n", 0, "d", NoDefault, "untouched"},
      {"", 0, "d", NoDefault, "untouched"},
      {"\n", 1, "...", SkipInput, "untouched"},
      {"\n", 1, "", Success, ""},
      // Text answers are cleaned.
      {"  two   words # comment\n", 1, "d", Success, "two words"},
      {"\tx\t\n", 0, "d", Success, "x"},
      {"last line without line end", 0, "d", Success, "last line without line end"},
  };
  // Every row builds a new stream inside ask_line, so no row's leftover input reaches the next.
  for (const Case &c : cases) {
    std::string value;
    int status = ask_line(c.answer, c.flag, c.def, &value);
    // The answer is printed between > and < with its control characters visible, so a failing row
    // with blanks or line ends stays readable.
    EXPECT_EQ(status, c.status) << ">" << show(c.answer) << "< flag " << c.flag;
    EXPECT_EQ(value, c.value) << ">" << show(c.answer) << "< flag " << c.flag;
  }
}

// With flag 1 the default follows the prompt in brackets; with flag 0 it is not shown, although it
// is still passed.
TEST(GetLine, WritesPromptWithOrWithoutDefault) {
  std::string value, question;
  ask_line("x\n", 1, "old value", &value, &question);
  EXPECT_EQ(question, "Name [old value] : ");
  ask_line("x\n", 0, "old value", &value, &question);
  EXPECT_EQ(question, "Name : ");
}

// The buffer is both value and default: the first answer is an empty line, so the default is
// taken, which is the buffer's own text and leaves "current"; the second answer "new" overwrites
// it.
TEST(GetLine, ValueAndDefaultMayBeOneBuffer) {
  Input in("\nnew\n");
  char buffer[InputBufferSize] = "current";
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetLine(in.get(), buffer, 1, kPrompt, buffer), Success);
  EXPECT_STREQ(buffer, "current");
  EXPECT_EQ(GetLine(in.get(), buffer, 1, kPrompt, buffer), Success);
  EXPECT_STREQ(buffer, "new");
  // Both questions show "current", because each is written before its answer is read and the first
  // call left the buffer as it was.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Name [current] : Name [current] : ");
}

TEST(GetLine, OverlongAnswerFailsAndItsRestIsDiscarded) {
  // 1023 characters is the longest answer that fits; the stream holds a 1500-character line,
  // "next", a 1023-character line, "after", and 1024 characters with no line end.
  const std::string longest(1023, 'y');
  Input in(std::string(1500, 'x') + "\n" + "next\n" + longest + "\n" + "after\n" +
           std::string(1024, 'z'));
  char buffer[InputBufferSize] = "untouched";
  testing::internal::CaptureStdout();
  // The const_cast only matches GetLine's char pointer parameter for the default.
  EXPECT_EQ(GetLine(in.get(), buffer, 1, kPrompt, const_cast<char *>("d")), ScanError);
  // A failed read leaves the buffer as it was.
  EXPECT_STREQ(buffer, "untouched");
  // The rest of the long line is not the next answer.
  EXPECT_EQ(GetLine(in.get(), buffer, 1, kPrompt, const_cast<char *>("d")), Success);
  EXPECT_STREQ(buffer, "next");
  // 1023 characters fit.
  EXPECT_EQ(GetLine(in.get(), buffer, 1, kPrompt, const_cast<char *>("d")), Success);
  EXPECT_EQ(std::string(buffer), longest);
  EXPECT_EQ(GetLine(in.get(), buffer, 1, kPrompt, const_cast<char *>("d")), Success);
  EXPECT_STREQ(buffer, "after");
  // 1024 characters at the end of input do not.
  EXPECT_EQ(GetLine(in.get(), buffer, 1, kPrompt, const_cast<char *>("d")), ScanError);
  // Then the input is at its end: the default.
  EXPECT_EQ(GetLine(in.get(), buffer, 1, kPrompt, const_cast<char *>("d")), Success);
  EXPECT_STREQ(buffer, "d");
  // The captured questions are dropped; only statuses and buffers are checked here.
  testing::internal::GetCapturedStdout();
}

TEST(Prompting, AnswerHoldingANulCharacterFailsAndIsDiscarded) {
  // The text after a NUL would be lost silently (and a Ctrl-D or a skip
  // token behind it misread): such an answer is an input error.
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL characters, where a plain literal would end; the four
  // answers are "1\0+5", "\0$exit", "next" and "...\0junk" without a line end.
  Input in("1\0+5\n"s + "\0$exit\n"s + "next\n"s + "...\0junk"s);
  char buffer[InputBufferSize] = "untouched";
  long value = -77;
  testing::internal::CaptureStdout();
  // The answer fails as a whole: the "1" before the NUL is not evaluated and nothing is stored, so
  // the value keeps -77.
  EXPECT_EQ(GetLong(in.get(), &value, 1, kPrompt, 3), ScanError);
  EXPECT_EQ(value, -77);
  // The "$exit" behind the NUL does not abort; the line is an input error.
  EXPECT_EQ(GetLine(in.get(), buffer, 1, kPrompt, const_cast<char *>("d")), ScanError);
  EXPECT_STREQ(buffer, "untouched");
  // The rest of each such line is gone; the next line is the next answer.
  EXPECT_EQ(GetLine(in.get(), buffer, 1, kPrompt, const_cast<char *>("d")), Success);
  EXPECT_STREQ(buffer, "next");
  // The skip token before the NUL does not skip; the buffer still holds "next" from the previous
  // answer.
  EXPECT_EQ(GetLine(in.get(), buffer, 1, kPrompt, const_cast<char *>("d")), ScanError);
  EXPECT_STREQ(buffer, "next");
  testing::internal::GetCapturedStdout();
}

// The answer is empty, so the default would be taken, but at 1024 characters it does not fit the
// buffer.
TEST(GetLine, OverlongDefaultIsAnError) {
  Input in("\n");
  char buffer[InputBufferSize] = "untouched";
  std::string def(1024, 'd');
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetLine(in.get(), buffer, 1, kPrompt, def.data()), ScanError);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(buffer, "untouched");
}

// Rows give answer, flag, default, expected status and expected text; a null text means the
// pointer must not be replaced.
TEST(GetString, AllocatesTheAnswerTheDefaultOrTheEmptyText) {
  struct Case {
    const char *answer;
    int flag;
    const char *def;
    int status;
    const char *value;  // null when *Value must not change
  };
  const Case cases[] = {
      {"abc  def\n", 1, "d", Success, "abc def"}, {"$nul\n", 1, "d", Success, ""},
      {"\n", 1, "the default", Success, "the default"}, {"\n", 1, "...", SkipInput, nullptr},
      {"...\n", 1, "d", SkipInput, nullptr},    {"\n", 0, "d", NoDefault, nullptr},
      {"$eod\n", 1, "d", Abort, nullptr},       {"", 1, "d", Success, "d"},
  };
  for (const Case &c : cases) {
    Input in(c.answer);
    // A copy of the default, so a writable char pointer is passed; it also builds the expected
    // prompt.
    std::string def = c.def;
    char sentinel[] = "sentinel";
    // The pointer starts at a local array; on success it must point elsewhere, to storage
    // GetString allocated, which the test releases with std::free.
    char *value = sentinel;
    testing::internal::CaptureStdout();
    int status = GetString(in.get(), &value, c.flag, kPrompt, def.data());
    std::string question = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << show(c.answer);
    // With flag 1 the prompt shows the default in brackets, even when that default is "...".
    EXPECT_EQ(question, c.flag ? "Name [" + def + "] : " : std::string("Name : "));
    if (c.value) {
      ASSERT_NE(value, sentinel) << show(c.answer);
      EXPECT_STREQ(value, c.value) << show(c.answer);
      std::free(value);
    } else {
      // For skip, no-default and abort rows the pointer keeps the sentinel.
      EXPECT_EQ(value, sentinel) << show(c.answer);
    }
  }
}

TEST(GetDouble, EvaluatesAnswersAndShowsTheDefault) {
  struct Case {
    const char *answer;
    int flag;
    int status;
    double value;
  };
  // Start value of every row, kept by the rows that skip, abort or lack a default.
  const double untouched = 99.0;
  const Case cases[] = {
      {"1_mm\n", 1, Success, 0.001},
      {" 2 * 3 # six\n", 1, Success, 6.0},
      {"\n", 1, Success, 2.5},
      {"\n", 0, NoDefault, untouched},
      {"", 1, Success, 2.5},
      {"...\n", 1, SkipInput, untouched},
      {"$exit\n", 1, Abort, untouched},
      // No null value for numbers: the word fails in evaluation.
      {"$nul\n", 1, NoFloatNumber, 0.0},
      // The value is stored whatever the evaluation gave.
      {"1/0\n", 1, DivByZero, 0.0},
      {"3;4\n", 1, Failed, 3.0},
  };
  for (const Case &c : cases) {
    Input in(c.answer);
    double value = untouched;
    testing::internal::CaptureStdout();
    // The default is a number here, shown in the prompt as "[2.5]".
    int status = GetDouble(in.get(), &value, c.flag, kPrompt, 2.5);
    std::string question = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << show(c.answer);
    // The value is compared in every row: evaluation failures such as "1/0" or "$nul" still
    // overwrite it, while rows that never evaluate leave 99.
    EXPECT_EQ(value, c.value) << show(c.answer);
    EXPECT_EQ(question, c.flag ? "Name [2.5] : " : "Name : ");
  }
}

// The float default is shown as "[1e-10]"; an empty line takes it exactly, 1e39, beyond the float
// range, gives HUGE_VALF with Success, and 0.25 is stored as is.
TEST(GetReal, ShowsTheFloatDefaultWidened) {
  Input in("\n1e39\n0.25\n");
  float value = 7.0f;
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetReal(in.get(), &value, 1, kPrompt, 1e-10f), Success);
  EXPECT_EQ(value, 1e-10f);
  EXPECT_EQ(GetReal(in.get(), &value, 1, kPrompt, 1e-10f), Success);
  EXPECT_EQ(value, HUGE_VALF);
  EXPECT_EQ(GetReal(in.get(), &value, 1, kPrompt, 1e-10f), Success);
  EXPECT_EQ(value, 0.25f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Name [1e-10] : Name [1e-10] : Name [1e-10] : ");
}

// The rows show that a comma ends the number ("3,4" gives 3), a comment is dropped, the blank in
// "1 000" is ignored, "yes" evaluates to 1 and "1.5" is a scan error.
TEST(GetLong, EvaluatesIntegerAnswers) {
  struct Case {
    const char *answer;
    int flag;
    int status;
    long value;
  };
  const long untouched = -77;
  const Case cases[] = {
      {"3,4\n", 1, Success, 3},          {"7 # seven\n", 1, Success, 7},
      {"1 000\n", 1, Success, 1000},     {"\n", 1, Success, 3},
      {"\n", 0, NoDefault, untouched},   {"...\n", 0, SkipInput, untouched},
      {"\\\\\n", 1, Abort, untouched},   {"yes\n", 1, Success, 1},
      {"1.5\n", 1, ScanError, 1},
  };
  for (const Case &c : cases) {
    Input in(c.answer);
    long value = untouched;
    testing::internal::CaptureStdout();
    int status = GetLong(in.get(), &value, c.flag, kPrompt, 3);
    std::string question = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << show(c.answer);
    // The value is compared only on success or where it must stay -77, so for the "1.5" row only
    // the status is checked.
    if (c.status == Success || c.value == untouched) {
      EXPECT_EQ(value, c.value) << show(c.answer);
    }
    EXPECT_EQ(question, c.flag ? "Name [3] : " : "Name : ");
  }
  // Null tokens are no integers.
  for (const char *word : {"$NUL\n", "$nix\n"}) {
    Input in(word);
    long value = 0;
    testing::internal::CaptureStdout();
    // Any status but Success is accepted: the test only requires that a null token yields no
    // integer.
    EXPECT_NE(GetLong(in.get(), &value, 1, kPrompt, 3), Success) << word;
    testing::internal::GetCapturedStdout();
  }
}

// Values beyond the int range are stored as the nearest int limit with IntegerOverflow: 2147483648
// gives INT_MAX and -5000000000 gives INT_MIN, while the limits themselves pass.
TEST(GetInteger, ClampsValuesBeyondTheIntRange) {
  struct Case {
    const char *answer;
    int status;
    int value;
  };
  const Case cases[] = {
      {"12\n", Success, 12},
      {"-2147483648\n", Success, INT_MIN},
      {"2147483647\n", Success, INT_MAX},
      {"2147483648\n", IntegerOverflow, INT_MAX},
      {"-5000000000\n", IntegerOverflow, INT_MIN},
      {"\n", Success, -4},
  };
  for (const Case &c : cases) {
    Input in(c.answer);
    int value = 0;
    testing::internal::CaptureStdout();
    int status = GetInteger(in.get(), &value, 1, kPrompt, -4);
    // The negative default appears in the prompt with its sign, as "[-4]".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Name [-4] : ");
    EXPECT_EQ(status, c.status) << show(c.answer);
    EXPECT_EQ(value, c.value) << show(c.answer);
  }
}

// Each block runs one routine over the same answers: "..." skips even when a default is allowed,
// the empty line with flag 0 gives NoDefault, and the end of input with flag 1 takes the default.
TEST(Prompting, EveryRoutineSkipsAndTakesDefaultsAtEndOfInput) {
  // Three dots, an empty line, then the end of input (empty answers).
  const std::string answers = "...\n\n";
  {
    Input in(answers);
    char line[InputBufferSize] = "v";
    // The text starts null and must be set by the third call; the ASSERT below stops before a null
    // pointer is read.
    char *text = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetLine(in.get(), line, 1, kPrompt, const_cast<char *>("d")), SkipInput);
    EXPECT_EQ(GetLine(in.get(), line, 0, kPrompt, const_cast<char *>("d")), NoDefault);
    EXPECT_EQ(GetString(in.get(), &text, 1, kPrompt, const_cast<char *>("e")), Success);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "e");
    std::free(text);
  }
  {
    Input in(answers);
    double d = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetDouble(in.get(), &d, 1, kPrompt, 1.5), SkipInput);
    EXPECT_EQ(GetDouble(in.get(), &d, 0, kPrompt, 1.5), NoDefault);
    EXPECT_EQ(GetDouble(in.get(), &d, 1, kPrompt, 1.5), Success);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(d, 1.5);
  }
  {
    Input in(answers);
    float f = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetReal(in.get(), &f, 1, kPrompt, 2.5f), SkipInput);
    EXPECT_EQ(GetReal(in.get(), &f, 0, kPrompt, 2.5f), NoDefault);
    EXPECT_EQ(GetReal(in.get(), &f, 1, kPrompt, 2.5f), Success);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f, 2.5f);
  }
  {
    Input in(answers);
    long l = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetLong(in.get(), &l, 1, kPrompt, 8), SkipInput);
    EXPECT_EQ(GetLong(in.get(), &l, 0, kPrompt, 8), NoDefault);
    EXPECT_EQ(GetLong(in.get(), &l, 1, kPrompt, 8), Success);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(l, 8);
  }
  {
    Input in(answers);
    int i = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetInteger(in.get(), &i, 1, kPrompt, 9), SkipInput);
    EXPECT_EQ(GetInteger(in.get(), &i, 0, kPrompt, 9), NoDefault);
    EXPECT_EQ(GetInteger(in.get(), &i, 1, kPrompt, 9), Success);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(i, 9);
  }
}
