// Positional arguments: words, defaults, special words, console answers with
// their special forms, conversions between reference systems, and the
// recorded command line.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "vexapack/VexaOption.h"
#include "vexa_option_test_util.h"

using vexa_option_test::error_message;
using vexa_option_test::error_routine;
using vexa_option_test::history_line;
using vexa_option_test::Input;
using vexa_option_test::Program;

namespace {

// A program whose options are read; prompting is decided by argv_start
// unless `prompt` forces it, and answers come from `answers`.
struct Args : Program {
  // Construction runs in a fixed order: the option words are read first, then argv_start starts
  // the positional readers, then the forced prompt value (if any) overwrites what argv_start
  // chose, and finally the command block's infile is pointed at the answers stream.
  Args(const std::vector<std::string> &words, const std::string &answers = "", int prompt = -1)
      : Program(words), input(answers) {
    // A failed option parse is only reported, so the rest of the test still runs on whatever the
    // blocks hold.
    EXPECT_EQ(read(), Success);
    argv_start(cb.get(), 1);
    if (prompt >= 0) cb->Prompt.V = prompt;
    // Console answers are read from the answers string rather than from the terminal. The stream
    // is owned by the input member, so it lives exactly as long as this Args.
    cb->infile = input.get();
  }
  // Runs one reader and returns what it printed.
  std::string run(const std::function<void()> &reader) {
    // Capturing stdout around the single reader lets tests compare the exact question text, such
    // as "Value [3] : ", and the "... skipped" notices.
    testing::internal::CaptureStdout();
    reader();
    return testing::internal::GetCapturedStdout();
  }
  Input input;
};

// Writable prompt text that is passed to every reader. It is the "Value" at the start of each
// expected question.
char kPrompt[] = "Value";

}  // namespace

TEST(PositionalArguments, WithoutWordsOrPromptingEveryReaderTakesItsDefault) {
  // Only the first reader gets a word (a.omx). The other five readers run past the last word and
  // take their defaults, printing nothing.
  Args a({"prog", "-p", "a.omx"});
  // The status starts at -99 so that a reader which never writes it cannot pass as Success.
  int status = -99;
  IO_line name = {"", 0};
  IO_long n = {0, 0}, flag = {0, 0};
  IO_float f = {0.0f, 0};
  IO_flexp fx = {"", 0};
  IO_lvexp lx = {"", 0};
  // Writable defaults. The expression defaults are kept as text, unevaluated.
  char def_name[] = "none", def_fx[] = "1+1", def_lx[] = "3";
  std::string out;
  out += a.run([&] { argv_line(a.cb.get(), kPrompt, &name, def_name, &status); });
  EXPECT_EQ(status, Success);
  out += a.run([&] { argv_long(a.cb.get(), kPrompt, &n, 7, &status); });
  EXPECT_EQ(status, Success);
  out += a.run([&] { argv_float(a.cb.get(), kPrompt, &f, 2.5f, &status); });
  EXPECT_EQ(status, Success);
  out += a.run([&] { argv_flag(a.cb.get(), kPrompt, &flag, 5, &status); });
  EXPECT_EQ(status, Success);
  out += a.run([&] { argv_flexp(a.cb.get(), kPrompt, &fx, def_fx, &status); });
  EXPECT_EQ(status, Success);
  out += a.run([&] { argv_lvexp(a.cb.get(), kPrompt, &lx, def_lx, &status); });
  EXPECT_EQ(status, Success);
  EXPECT_EQ(out, "");
  EXPECT_STREQ(name.V, "a.omx");
  EXPECT_EQ(name.I, 1);
  EXPECT_EQ(n.V, 7);
  EXPECT_EQ(n.I, 1);
  EXPECT_EQ(f.V, 2.5f);
  EXPECT_EQ(f.I, 1);
  // The flag default 5 is stored as 1.
  EXPECT_EQ(flag.V, 1) << "a flag is 0 or 1";
  EXPECT_EQ(flag.I, 1);
  EXPECT_STREQ(fx.V, "1+1");
  EXPECT_EQ(fx.I, 1);
  EXPECT_STREQ(lx.V, "3");
  EXPECT_EQ(lx.I, 1);
  // Each reader took one word index; the defaults are not required in the
  // recorded line.
  EXPECT_EQ(a.arg_no, 7);
  // Only the words actually given appear in the history. The five defaults are not added.
  EXPECT_EQ(history_line(), "prog -p a.omx");
}

TEST(PositionalArguments, SkipAndWildCardWords) {
  // The options give block 1's First 9 and block 0's Last 8. The five positional words after them
  // are consumed by the five readers in order.
  Args a({"prog", "-i1fst", "9", "-olst", "8", "...", "...", "=", "=", "last"});
  int status = -99;
  IO_long unset = {0, 0}, unset2 = {0, 0};
  IO_line title = {"", 0};
  char def[] = "t";
  // "..." keeps an option's value and leaves an unset value at its default.
  EXPECT_EQ(a.run([&] { argv_long(a.cb.get(), kPrompt, &a.ib[1].First, 1, &status); }),
            "... skipped\n");
  EXPECT_EQ(a.ib[1].First.V, 9);
  EXPECT_EQ(a.ib[1].First.I, -1);
  EXPECT_EQ(a.run([&] { argv_long(a.cb.get(), kPrompt, &unset, 4, &status); }), "... skipped\n");
  EXPECT_EQ(unset.V, 4);
  EXPECT_EQ(unset.I, 0);
  // "=" keeps the option's or the default value and marks it as set.
  EXPECT_EQ(a.run([&] { argv_long(a.cb.get(), kPrompt, &a.ib[0].Last, 1, &status); }), "");
  EXPECT_EQ(a.ib[0].Last.V, 8);
  EXPECT_EQ(a.ib[0].Last.I, 1);
  EXPECT_EQ(a.run([&] { argv_long(a.cb.get(), kPrompt, &unset2, 6, &status); }), "");
  EXPECT_EQ(unset2.V, 6);
  EXPECT_EQ(unset2.I, 1);
  EXPECT_EQ(a.run([&] { argv_line(a.cb.get(), kPrompt, &title, def, &status); }), "");
  EXPECT_STREQ(title.V, "last");
  EXPECT_EQ(status, Success);
  // Trace of the history: the first "..." is written as the kept option value 9, the second as
  // "..." because no value was set, each "=" as the value it kept (8, then the default 6), and
  // "last" as given.
  EXPECT_EQ(history_line(), "prog -i1fst 9 -olst 8 9 ... 8 6 last");
}

TEST(PositionalArguments, WordsAreEvaluatedAndRecorded) {
  // The eight words feed, in order, one float, one long, three flags, one line and two
  // expressions.
  Args a({"prog", "1/3", "2*3", "no", "12", "0", "x y", "_a+1", "2*_b"});
  int status = -99;
  IO_float f = {0.0f, 0};
  IO_long n = {0, 0}, f1 = {1, 0}, f2 = {0, 0}, f3 = {1, 0};
  IO_line t = {"", 0};
  IO_flexp fx = {"", 0};
  IO_lvexp lx = {"", 0};
  char empty[] = "";
  argv_float(a.cb.get(), kPrompt, &f, 0.0f, &status);
  argv_long(a.cb.get(), kPrompt, &n, 0, &status);
  argv_flag(a.cb.get(), kPrompt, &f1, 1, &status);
  argv_flag(a.cb.get(), kPrompt, &f2, 0, &status);
  argv_flag(a.cb.get(), kPrompt, &f3, 1, &status);
  argv_line(a.cb.get(), kPrompt, &t, empty, &status);
  argv_flexp(a.cb.get(), kPrompt, &fx, empty, &status);
  argv_lvexp(a.cb.get(), kPrompt, &lx, empty, &status);
  // Every reader writes the same status, so only the last reader's status is checked here.
  EXPECT_EQ(status, Success);
  EXPECT_EQ(f.V, 1.0f / 3.0f);
  EXPECT_EQ(n.V, 6);
  EXPECT_EQ(f1.V, 0);
  EXPECT_EQ(f2.V, 1);
  EXPECT_EQ(f3.V, 0);
  EXPECT_STREQ(t.V, "x y");
  EXPECT_STREQ(fx.V, "_a+1");
  EXPECT_STREQ(lx.V, "2*_b");
  // The float 1/3 is recorded as 0.333333 and 2*3 as 6, while the expression words are recorded as
  // written. "x y" and "2*_b" are quoted, but "_a+1" is not.
  EXPECT_EQ(history_line(), "prog 0.333333 6 0 1 0 \"x y\" _a+1 \"2*_b\"");
}

TEST(PositionalArguments, FailingWordsEndTheReaderWithTheWordAsMessage) {
  // At 1024 characters the word is too long for any text record, which gives ScanError.
  const std::string too_long(1024, 'n');
  struct Case {
    const char *routine;
    std::string word;
    int status;
    std::string message = "";  // empty: the word
  };
  const Case cases[] = {
      {"argv_long", "1/0", DivByZero},           {"argv_long", "1.5", ScanError},
      {"argv_float", "", NoFloatNumber},
      // Text after the expression: the message names what was not read.
      {"argv_float", "2;", Failed, "2;: cannot read \";\" after \"2\""},
      {"argv_long", "3 ;4 # c", Failed, "3 ;4 # c: cannot read \";4\" after \"3\""},
      {"argv_dist", "172_umm", Failed, "172_umm: cannot read \"m\" after \"172_um\""},
      {"argv_flag", "1.5", ScanError},     {"argv_line", too_long, ScanError},
      {"argv_flexp", too_long, ScanError},       {"argv_lvexp", too_long, ScanError},
      {"argv_dist", "1/0", DivByZero},           {"argv_coord", "(1", BadParenthesis},
  };
  for (const Case &c : cases) {
    // The options give block 1's First, Dummy, Title and Orientation old values, so each case can
    // check that the failing reader left them unchanged. The failing word is the only positional
    // word.
    Args a({"prog", "-i1fst", "3", "-i1dum", "old", "-i1tit", "old", "-i1ori", "old", c.word});
    int status = -99;
    IO_float f = {5.0f, -1};
    IO_long flag = {1, -1};
    char def[] = "default";
    std::string r = c.routine;
    // Exactly one branch runs for each case, chosen by the routine name.
    if (r == "argv_long") argv_long(a.cb.get(), kPrompt, &a.ib[1].First, 1, &status);
    if (r == "argv_float") argv_float(a.cb.get(), kPrompt, &f, 0.0f, &status);
    if (r == "argv_flag") argv_flag(a.cb.get(), kPrompt, &flag, 0, &status);
    if (r == "argv_line") argv_line(a.cb.get(), kPrompt, &a.ib[1].Title, def, &status);
    if (r == "argv_flexp") argv_flexp(a.cb.get(), kPrompt, &a.ib[1].Dummy, def, &status);
    if (r == "argv_lvexp") argv_lvexp(a.cb.get(), kPrompt, &a.ib[1].Orientation, def, &status);
    // The distance and coordinate readers get offsets of 0 and pixel sizes of 1 in both systems,
    // so only the word's own evaluation can fail.
    if (r == "argv_dist") argv_dist(a.cb.get(), 1, 0, 1, 1, 0, 1, kPrompt, &f, 0.0f, &status);
    if (r == "argv_coord") argv_coord(a.cb.get(), 1, 0, 1, 1, 0, 1, kPrompt, &f, 0.0f, &status);
    // The word is cut to 10 characters so that the 1024-character cases keep the failure messages
    // short.
    std::string trace = r + " " + c.word.substr(0, 10);
    EXPECT_EQ(status, c.status) << trace;
    EXPECT_EQ(error_routine(), r) << trace;
    // An empty expected message stands for the failing word itself.
    EXPECT_EQ(error_message(), c.message.empty() ? c.word : c.message) << trace;
    // The old values stay.
    EXPECT_EQ(a.ib[1].First.V, 3) << trace;
    EXPECT_EQ(f.V, 5.0f) << trace;
    EXPECT_EQ(flag.V, 1) << trace;
    EXPECT_STREQ(a.ib[1].Title.V, "old") << trace;
    EXPECT_STREQ(a.ib[1].Dummy.V, "old") << trace;
    EXPECT_STREQ(a.ib[1].Orientation.V, "old") << trace;
  }
}

TEST(PositionalArguments, DefaultsLongerThanARecordAreRefused) {
  Args a({"prog", "-p"});
  std::string too_long(1024, 'd');
  int status = -99;
  IO_line t = {"old", 0};
  IO_flexp fx = {"old", 0};
  // A default longer than the record fails before it is used: the old text stays and the error
  // message is the whole default.
  argv_line(a.cb.get(), kPrompt, &t, too_long.data(), &status);
  EXPECT_EQ(status, ScanError);
  EXPECT_STREQ(t.V, "old");
  argv_flexp(a.cb.get(), kPrompt, &fx, too_long.data(), &status);
  EXPECT_EQ(status, ScanError);
  EXPECT_STREQ(fx.V, "old");
  EXPECT_EQ(error_message(), too_long);
}

TEST(PositionalArguments, DistancesAndCoordinatesConvertBetweenSystems) {
  int status = -99;
  {
    Args a({"prog", "3"});
    IO_float v = {0.0f, 0};
    // The word 3 is in the image system with pixel size 1. In the real system, with pixel size 2,
    // it becomes 3 / 1 * 2 = 6, and the history records this converted 6.
    argv_dist(a.cb.get(), IO_Real, 0.0f, 2.0f, IO_Image, 0.0f, 1.0f, kPrompt, &v, 0.0f, &status);
    EXPECT_EQ(status, Success);
    EXPECT_EQ(v.V, 6.0f);
    EXPECT_EQ(history_line(), "prog 6");
  }
  {
    // Prompting shows the stored 6 as 3 in the user's system.
    Args a({"prog"}, "\n5\n");
    IO_float v = {6.0f, -1};
    EXPECT_EQ(a.run([&] {
      argv_dist(a.cb.get(), IO_Real, 0.0f, 2.0f, IO_Normal, 0.0f, 1.0f, kPrompt, &v, 0.0f,
                &status);
    }),
              "Input reference system is Normal\nValue [3] : ");
    // The empty first answer keeps 6 and changes the given mark from -1 to 1. The second call
    // again offers 3, and its answer 5 is stored as 5 / 1 * 2 = 10.
    EXPECT_EQ(v.V, 6.0f);
    EXPECT_EQ(v.I, 1);
    EXPECT_EQ(a.run([&] {
      argv_dist(a.cb.get(), IO_Real, 0.0f, 2.0f, IO_Normal, 0.0f, 1.0f, kPrompt, &v, 0.0f,
                &status);
    }),
              "Input reference system is Normal\nValue [3] : ");
    EXPECT_EQ(v.V, 10.0f);
  }
  {
    Args a({"prog", "4"});
    IO_float v = {0.0f, 0};
    argv_coord(a.cb.get(), IO_Real, 10.0f, 0.5f, IO_Image, 0.0f, 1.0f, kPrompt, &v, 0.0f, &status);
    EXPECT_EQ(status, Success);
    // Unlike distances, coordinates also shift by the offsets of both systems.
    EXPECT_EQ(v.V, 7.0f);  // (4 / 1 - 0 + 10) * 0.5
  }
  {
    Args a({"prog"}, "8\n");
    IO_float v = {7.0f, -1};
    EXPECT_EQ(a.run([&] {
      argv_coord(a.cb.get(), IO_Real, 10.0f, 0.5f, IO_Array, 1.0f, 2.0f, kPrompt, &v, 0.0f,
                 &status);
    }),
              "Input reference system is Array\nValue [10] : ");  // (7 / 0.5 - 10 + 1) * 2
    EXPECT_EQ(v.V, 6.5f);                                       // (8 / 2 - 1 + 10) * 0.5
  }
}

TEST(PositionalArguments, ZeroPixelSizesAreRefused) {
  struct Case {
    bool coord;
    float rps, ups;
  };
  // The cases cover a zero pixel size on either side for both readers, a negative zero, and an
  // infinite real pixel size for a distance. Each must give OutOfRange and leave the value and its
  // mark unchanged.
  const Case cases[] = {{false, 0.0f, 1.0f}, {false, 1.0f, 0.0f}, {true, 0.0f, 1.0f},
                        {true, 1.0f, 0.0f},  {true, 1.0f, -0.0f}, {false, HUGE_VALF, 1.0f}};
  for (const Case &c : cases) {
    Args a({"prog", "3"});
    IO_float v = {2.0f, -1};
    int status = -99;
    if (c.coord)
      argv_coord(a.cb.get(), IO_Real, 0.0f, c.rps, IO_Image, 0.0f, c.ups, kPrompt, &v, 0.0f,
                 &status);
    else
      argv_dist(a.cb.get(), IO_Real, 0.0f, c.rps, IO_Image, 0.0f, c.ups, kPrompt, &v, 0.0f,
                &status);
    EXPECT_EQ(status, OutOfRange) << c.coord << " " << c.rps << " " << c.ups;
    EXPECT_EQ(v.V, 2.0f);
    EXPECT_EQ(v.I, -1);
  }
}

TEST(PositionalArguments, FlagAnswers) {
  struct Case {
    const char *answer;
    long before;
    int status;
    long value;
    int flag;
    const char *question;
  };
  const Case cases[] = {
      {"y\n", 0, Success, 1, 1, "Value [FALSE] : "},
      {"N\n", 1, Success, 0, 1, "Value [TRUE] : "},
      {"no\n", 1, Success, 0, 1, "Value [TRUE] : "},
      {"Yes # sure\n", 0, Success, 1, 1, "Value [FALSE] : "},
      {"12\n", 0, Success, 1, 1, "Value [FALSE] : "},
      {"t\n", 0, Success, 1, 1, "Value [FALSE] : "},
      {"F\n", 1, Success, 0, 1, "Value [TRUE] : "},
      {"2\n", 0, NoFlag, 0, 0, "Value [FALSE] : "},
      {"x\n", 1, NoFlag, 1, 0, "Value [TRUE] : "},
      {"\n", 1, Success, 1, 1, "Value [TRUE] : "},
      {"\n", 0, Success, 0, 1, "Value [FALSE] : "},
      {"...\n", 1, Success, 1, 0, "Value [TRUE] : ... skipped\n"},
      {"$exit\n", 1, Abort, 1, 0, "Value [TRUE] : "},
      {"1/0\n", 1, DivByZero, 1, 0, "Value [TRUE] : "},
  };
  for (const Case &c : cases) {
    // With only "prog" as words, the reader prompts, and the question shows `before` as TRUE or
    // FALSE.
    Args a({"prog"}, c.answer);
    IO_long v = {0, 0};
    int status = -99;
    std::string out = a.run([&] { argv_flag(a.cb.get(), kPrompt, &v, c.before, &status); });
    // Accepted answers set the mark to 1. "2" and "x" give NoFlag and leave both value and mark
    // alone, while "12" counts as true. An empty answer keeps `before` and marks it given. "..."
    // keeps it unmarked.
    EXPECT_EQ(status, c.status) << c.answer;
    EXPECT_EQ(v.V, c.value) << c.answer;
    EXPECT_EQ(v.I, c.flag) << c.answer;
    EXPECT_EQ(out, c.question) << c.answer;
  }
}

TEST(PositionalArguments, SpecialAnswers) {
  struct Case {
    const char *answer;
    int status;
    const char *value;  // of a text value "old" given as option
    int flag;
    const char *out;
    const char *history;
  };
  // The question offers the option value "old", not the reader's default. $nul and $NIX give an
  // empty text, recorded as "". The abort answers record nothing. The last answer shows runs of
  // spaces collapsing to one and the "#" comment being dropped.
  const Case cases[] = {
      {"new\n", Success, "new", 1, "Value [old] : ", "prog -otit old new"},
      {"\n", Success, "old", 1, "Value [old] : ", "prog -otit old old"},
      {"", Success, "old", 1, "Value [old] : ", "prog -otit old old"},  // end of input
      {"$nul\n", Success, "", 1, "Value [old] : ", "prog -otit old \"\""},
      {"$NIX\n", Success, "", 1, "Value [old] : ", "prog -otit old \"\""},
      {"...\n", Success, "old", -1, "Value [old] : ... skipped\n", "prog -otit old old"},
      {"$exi\n", Abort, "old", -1, "Value [old] : ", "prog -otit old"},
      {"$EOD\n", Abort, "old", -1, "Value [old] : ", "prog -otit old"},
      {"\\\\\n", Abort, "old", -1, "Value [old] : ", "prog -otit old"},
      {"ab\x04\n", Abort, "old", -1, "Value [old] : ", "prog -otit old"},
      {"  two  words  # note\n", Success, "two words", 1, "Value [old] : ",
       "prog -otit old \"two words\""},
  };
  for (const Case &c : cases) {
    // Each case uses a fresh program and its own answer, so the history holds only this case.
    Args a({"prog", "-otit", "old"}, c.answer);
    int status = -99;
    char def[] = "default";
    std::string out =
        a.run([&] { argv_line(a.cb.get(), kPrompt, &a.ib[0].Title, def, &status); });
    EXPECT_EQ(status, c.status) << c.answer;
    EXPECT_STREQ(a.ib[0].Title.V, c.value) << c.answer;
    EXPECT_EQ(a.ib[0].Title.I, c.flag) << c.answer;
    EXPECT_EQ(out, c.out) << c.answer;
    EXPECT_EQ(history_line(), c.history) << c.answer;
  }
}

TEST(PositionalArguments, EmptyTextsAndExpressions) {
  int status = -99;
  {
    // An empty default is offered as "[]"; an empty answer gives the empty
    // text.
    Args a({"prog"}, "\n");
    IO_line t = {"", 0};
    char empty[] = "";
    EXPECT_EQ(a.run([&] { argv_line(a.cb.get(), kPrompt, &t, empty, &status); }),
              "Value [] : ");
    EXPECT_EQ(status, Success);
    EXPECT_STREQ(t.V, "");
    EXPECT_EQ(t.I, 1);
    EXPECT_EQ(history_line(), "prog \"\"");
  }
  {
    // An expression without default is asked without brackets; no answer
    // puts the previous text back.
    Args a({"prog"}, "\n$nul\n\n");
    IO_lvexp lx = {"previous", 0};
    char empty[] = "", def[] = "2*2";
    // With an empty default there is nothing to offer. The empty answer skips, so the previous
    // text stays and its mark stays at 0.
    EXPECT_EQ(a.run([&] { argv_lvexp(a.cb.get(), kPrompt, &lx, empty, &status); }),
              "Value : ... skipped\n");
    EXPECT_EQ(status, Success);
    EXPECT_STREQ(lx.V, "previous");
    EXPECT_EQ(lx.I, 0);
    // The null answer gives the empty text, which is put back likewise.
    IO_flexp fx = {"before", -1};
    EXPECT_EQ(a.run([&] { argv_flexp(a.cb.get(), kPrompt, &fx, def, &status); }),
              "Value [before] : ... skipped\n");
    EXPECT_EQ(status, Success);
    EXPECT_STREQ(fx.V, "before");
    EXPECT_EQ(fx.I, -1);
    // A default that is not empty is offered and taken.
    IO_flexp fy = {"", 0};
    EXPECT_EQ(a.run([&] { argv_flexp(a.cb.get(), kPrompt, &fy, def, &status); }),
              "Value [2*2] : ");
    EXPECT_STREQ(fy.V, "2*2");
    EXPECT_EQ(fy.I, 1);
    // The history trace: the first reader is recorded as "...", the second as the put-back text
    // "before", and the third as the taken default, quoted.
    EXPECT_EQ(history_line(), "prog ... before \"2*2\"");
  }
}

TEST(PositionalArguments, NumberAnswers) {
  int status = -99;
  // The five answers, in order, are: 2*21 = 42; empty, which takes 1e-10; 1/0, which fails; "...",
  // which skips; and 1_mm, which the test expects to read as 0.001.
  Args a({"prog"}, "2*21\n\n1/0\n...\n1_mm\n");
  IO_long n = {0, 0};
  IO_float f = {0.0f, 0};
  EXPECT_EQ(a.run([&] { argv_long(a.cb.get(), kPrompt, &n, 3, &status); }), "Value [3] : ");
  EXPECT_EQ(n.V, 42);
  EXPECT_EQ(a.run([&] { argv_float(a.cb.get(), kPrompt, &f, 1e-10f, &status); }),
            "Value [1e-10] : ");
  EXPECT_EQ(f.V, 1e-10f);
  EXPECT_EQ(f.I, 1);
  a.run([&] { argv_long(a.cb.get(), kPrompt, &n, 3, &status); });
  EXPECT_EQ(status, DivByZero);
  EXPECT_EQ(n.V, 42) << "a failed answer leaves the old value";
  // The skip question offers the current 1e-10, not the 0 passed as the default.
  EXPECT_EQ(a.run([&] { argv_float(a.cb.get(), kPrompt, &f, 0.0f, &status); }),
            "Value [1e-10] : ... skipped\n");
  EXPECT_EQ(status, Success);
  EXPECT_EQ(f.V, 1e-10f);
  IO_float g = {0.0f, 0};
  a.run([&] { argv_float(a.cb.get(), kPrompt, &g, 0.0f, &status); });
  EXPECT_EQ(g.V, 0.001f);
}

TEST(PositionalArguments, AnsweredValuesAreRequiredInTheHistory) {
  Args a({"prog"}, "x.omx\n\n...\n");
  int status = -99;
  IO_line t = {"", 0};
  IO_long n = {0, 0}, m = {0, 0};
  char def[] = "d";
  a.run([&] { argv_line(a.cb.get(), kPrompt, &t, def, &status); });
  a.run([&] { argv_long(a.cb.get(), kPrompt, &n, 3, &status); });
  a.run([&] { argv_long(a.cb.get(), kPrompt, &m, 4, &status); });
  // The empty answer is recorded as its default 3, and the skip is recorded as "...".
  EXPECT_EQ(history_line(), "prog x.omx 3 ...");
}

TEST(PositionalArguments, FileNamesSetImageAndFileNumbers) {
  int status = -99;
  Args a({"prog", "in.omx,2,5", "out%%.omx,1,3", "x.omx,y"});
  char def[] = "input.omx";
  // "in.omx,2,5" keeps the whole word as the name and sets First 2 and Last 5 of block 1, marked
  // given. Inc stays unset.
  argv_filename(a.cb.get(), kPrompt, a.ib, 1, def, &status);
  EXPECT_EQ(status, Success);
  EXPECT_STREQ(a.ib[1].Name.V, "in.omx,2,5");
  EXPECT_EQ(a.ib[1].First.V, 2);
  EXPECT_EQ(a.ib[1].First.I, 1);
  EXPECT_EQ(a.ib[1].Last.V, 5);
  EXPECT_EQ(a.ib[1].Last.I, 1);
  EXPECT_EQ(a.ib[1].Inc.I, 0);
  // For block 0, the numbers of "out%%.omx,1,3" go to FFirst and FLast, while First stays unset.
  argv_filename(a.cb.get(), kPrompt, a.ib, 0, def, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(a.ib[0].FFirst.V, 1);
  EXPECT_EQ(a.ib[0].FLast.V, 3);
  EXPECT_EQ(a.ib[0].FLast.I, 1);
  EXPECT_EQ(a.ib[0].First.I, 0);
  // Block 0 is reset before its second name, "x.omx,y", whose non-numeric part gives
  // NoFloatNumber.
  InitImageBlock(a.ib, 0);
  argv_filename(a.cb.get(), kPrompt, a.ib, 0, def, &status);
  EXPECT_EQ(status, NoFloatNumber);
}

TEST(PositionalArguments, DebugLevelTracesReaders) {
  Args a({"prog", "+test", "5", "..."});
  int status = -99;
  IO_long n = {0, 0}, m = {0, 0};
  // With the "+test" word given, each reader first prints its trace line. argc counts all four
  // words, and arg_no moves from 2 to 3 after the first reader takes "5".
  EXPECT_EQ(a.run([&] { argv_long(a.cb.get(), kPrompt, &n, 1, &status); }),
            " argv_long: argc = 4, arg_no = 2\nValue = 5\n");
  EXPECT_EQ(a.run([&] { argv_long(a.cb.get(), kPrompt, &m, 1, &status); }),
            " argv_long: argc = 4, arg_no = 3\n... skipped\n");
  testing::internal::CaptureStdout();
  // show_arg_no prints the same trace line under the name it is given.
  show_arg_no("x", a.cb.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " x: argc = 4, arg_no = 3\n");
}
