// Whole-process tests of the framework's command line through its test
// driver: option errors with their reports and exit statuses, the short and
// the long help, the recorded command line, console prompting with every
// special answer, and surplus arguments. The driver reads the seven
// positional arguments <i1nam> <onam> <i1fst> <odum> <flag> <factor> <title>,
// prints the values it read and the history line, and ends with the final
// report. Expected texts are written out from the framework's texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "vexa_option_texts.h"

namespace {

using Case = ProgramCase;

// The usage text that follows the program path in the short help, in the long help and in the
// warning about surplus arguments.
const std::string kUsage = "[options] <i1nam> <onam> <i1fst> <odum> <flag> <factor> <title>";

// The report of a failed option or argument.
std::string report(const char *routine, const std::string &message, const char *status_line) {
  // The report comes out as "\nMODULE   : VexaOption\nROUTINE  : <routine>\n", then the message
  // line, then the status line. For example, report("argv_line", "", kAbort) gives "\nMODULE   :
  // VexaOption\nROUTINE  : argv_line\nStatus = 1 -- Abort: Input aborted\n".
  std::string r = "\nMODULE   : VexaOption\nROUTINE  : ";
  r += routine;
  r += "\n";
  // An empty message adds no line at all, not an empty one; the abort answers rely on this.
  if (!message.empty()) r += message + "\n";
  return r + status_line + "\n";
}

// Each status text begins with the number that its cases also expect as the exit status, for
// example kDivByZero with 11.
const char *kNoOption = "Status = 6 -- NoOption: Unknown option";
const char *kScanError = "Status = 3 -- ScanError: Input conversion error";
const char *kScanEmpty = "Status = 4 -- ScanEmpty: Unexpected end of argument list";
const char *kDivByZero = "Status = 11 -- DivByZero: Division by zero";
const char *kNoFloat = "Status = 7 -- NoFloatNumber: This is not a float number";
const char *kOverflow = "Status = 16 -- IntegerOverflow";
const char *kAbort = "Status = 1 -- Abort: Input aborted";
const char *kNoFlag = "Status = 12 -- NoFlag: No flag (true|false|yes|no)";

using vexa_option_texts::kModeList;
using vexa_option_texts::kSysList;
using vexa_option_texts::right10;

// The questions, in order, with their defaults.
const std::string kQuestions[] = {
    "Input file name [input.omx] : ", "Output file name [output.omx] : ", "First image [1] : ",
    "Output dummy [0] : ",            "Flag [FALSE] : ",                  "Factor [1] : ",
    "Title [] : "};

// The lines the driver prints after reading, with the program options at
// their defaults.
struct Values {
  // Each value is followed by a number in parentheses. It is 1 for a word or answer that was read,
  // including a default taken by "=" or an empty answer. It is 0 for an unset value or one skipped
  // with "..." or "$NIX". An option shows -1 after a "-" prefix and 1 after a "+" prefix.
  std::string i1nam = "input.omx (1)";
  // The image numbers come from both the first argument and its name. With "a.omx,1,3" and the
  // third argument 7, i1fst becomes 7 while i1lst becomes 3 from the name.
  std::string numbers = "i1fst = 1 (1), i1lst = 1 (0), i1inc = 1 (0)";
  std::string onam = "output.omx (1)";
  std::string odum = "0 (1)";
  std::string flag = "0 (1)";
  std::string factor = "1 (1)";
  std::string otit = " (1)";
  std::string program = "hist = 1 (0), head = none (0), scal = 1 (0)";
  // The lines are joined in the order the driver prints them. The history line is passed in
  // separately because it differs from case to case.
  std::string text(const std::string &history) const {
    return "i1nam = " + i1nam + "\n" + numbers + "\nonam = " + onam + "\nodum = " + odum +
           "\nflag = " + flag + "\nfactor = " + factor + "\notit = " + otit + "\n" + program +
           "\nHistory-1 = " + history + "\n";
  }
};

// One entry of the option list: its code, its number of parameters and its type letter.
struct Opt {
  const char *code;
  int npar;
  const char *letter;
};

// ShowOptions: four entries per line, each "%10s [% 1d, %s]".
std::string option_list(const std::string &prefix, const std::vector<Opt> &opts) {
  std::string s;
  for (size_t k = 0; k < opts.size(); ++k) {
    // Every fourth entry starts a new line with " \n ". The 23 command options therefore fill 6
    // lines, the last one holding 3, and the 30 image options fill 8 lines, the last one holding
    // 2.
    if (k % 4 == 0) s += " \n ";
    // The text "[% 1d" puts a space before the non-negative count, which is why "[ " is written
    // before it.
    s += right10(prefix + opts[k].code) + " [ " + std::to_string(opts[k].npar) + ", " +
         opts[k].letter + "]";
  }
  return s + "\n";
}

std::string long_help() {
  // The entries are printed in the order of this vector, so their order must follow the driver's
  // list.
  const std::vector<Opt> command = {
      {"test", 0, "+"}, {"h", 0, "+"},    {"p", 0, "+"},    {"shft", 2, "F"}, {"rsys", 1, "R"},
      {"usys", 1, "R"}, {"gblk", 0, "+"}, {"pass", 0, "+"}, {"var", 0, "+"},  {"aa", 0, "+"},
      {"vw", 0, "+"},   {"type", 1, "d"}, {"dvo", 1, "d"},  {"cmpr", 1, "d"}, {"bibo", 1, "d"},
      {"add", 1, "d"},  {"pmin", 1, "f"}, {"mlw", 1, "d"},  {"mhs", 1, "d"},  {"cori", 0, "+"},
      // The driver's options, in the order of their pools.
      {"scal", 1, "F"}, {"head", 1, "s"}, {"hist", 0, "+"}};
  // The same list is printed twice: with the prefix "-o" for the output image and with the literal
  // prefix "-i<n>" for the input images.
  const std::vector<Opt> image = {
      {"mod", 1, "M"}, {"nam", 1, "s"}, {"mem", 1, "d"},  {"fst", 1, "d"},  {"lst", 1, "d"},
      {"inc", 1, "d"}, {"min", 1, "F"}, {"max", 1, "F"},  {"con", 1, "F"},  {"fac", 1, "F"},
      {"val", 1, "F"}, {"err", 1, "F"}, {"bin", 2, "D"},  {"ave", 0, "+"},  {"gna", 2, "D"},
      {"tit", 1, "s"}, {"time", 1, "s"}, {"dim", 2, "D"}, {"dum", 1, "F"},  {"ddum", 1, "F"},
      {"off", 2, "F"}, {"cen", 2, "F"}, {"bis", 2, "F"},  {"pix", 2, "F"},  {"dis", 1, "F"},
      {"wvl", 1, "F"}, {"rot", 3, "F"}, {"ori", 1, "D"},  {"pro", 1, "P"},  {"axis", 2, "A"}};
  // The first two lines equal the short help, so "+h" begins with the same text as "-h".
  return "\nMain    : vexa_cmdline V1.0 test driver\n"
         "Usage   : " + ProgramPath() + " " + kUsage + "\n"
         "\nVexaDefinition V2.31 2009-10-02 (V2.461)\n"
         "reference V2.34 2011-05-14\n"
         "VexaError V1.54 2011-06-08\n"
         "VexaInput V4.40 2007-04-19\n"
         "VexaOption V6.74 2013-05-28\n"
         "VexaImage V2.50 2013-01-25 (SDV = 2.40, GDV = 2.42)\n"
         "VexaRoutine V1.49 2011-07-24\n"
         "numio V1.40 2013-07-20\n"
         "omxio V2.42 2012-08-30 (O2.236)\n" +
         vexa_option_texts::kDataTypes +
         "\nList of options [<num of parameters>,<type>]" +
         option_list("-", command) + option_list("-o", image) + option_list("-i<n>", image) +
         "\nNumber of image blocks            : 2\n"
         "Maximum number <n> of input blocks: 1\n"
         "Dummy file name                   : /dev/null\n"
         "\n" + kModeList + kSysList + vexa_option_texts::kReplaceKeys;
}

}  // namespace

TEST(VexaCmdline, OptionErrorsEndWithTheirStatus) {
  const std::string p = ProgramPath();
  // A 1024-character name, which the option reader refuses with a scan error.
  const std::string long_name(1024, 'n');
  // Each case gives the arguments, the standard input, the expected standard output, the expected
  // standard error and the exit status. The message line is indented four spaces and quotes the
  // words where reading stopped, followed by " ... ". Only "-omod x" and "-usys x" also print
  // their list of choices on standard output.
  const Case cases[] = {
      {{"-xyz"}, "", "", report("ReadOptions", "    " + p + " -xyz ... ", kNoOption), 6},
      {{"-p", "-fst", "7"}, "", "", report("ReadOptions", "    -p -fst ... ", kNoOption), 6},
      {{"-i3fst", "5"}, "", "", report("ReadOptions", "    " + p + " -i3fst ... ", kNoOption), 6},
      {{"-i0fst", "5"}, "", "", report("ReadOptions", "    " + p + " -i0fst ... ", kNoOption), 6},
      {{"-o"}, "", "", report("ReadOptions", "    " + p + " -o ... ", kNoOption), 6},
      {{"-.5"}, "", "", report("ReadOptions", "    " + p + " -.5 ... ", kNoOption), 6},
      {{"-hist1"}, "", "", report("ReadOptions", "    " + p + " -hist1 ... ", kNoOption), 6},
      {{"-type"}, "", "", report("ReadOptions", "    -type ... ", kScanError), 3},
      {{"-type", "none"}, "", "", report("ReadOptions", "    -type none ... ", kScanError), 3},
      {{"-mlw"}, "", "", report("ReadOptions", "    -mlw ... ", kScanEmpty), 4},
      {{"-i1bin", "2"}, "", "", report("ReadOptions", "    2 ... ", kScanEmpty), 4},
      {{"-i1fst", "1/0"}, "", "", report("ReadOptions", "    -i1fst 1/0 ... ", kDivByZero), 11},
      {{"-scal", "2", "-add", "x"}, "", "", report("ReadOptions", "    -add x ... ", kNoFloat), 7},
      {{"-omod", "x"}, "", kModeList, report("ReadOptions", "    -omod x ... ", kScanError), 3},
      {{"-usys", "x"}, "", kSysList, report("ReadOptions", "    -usys x ... ", kScanError), 3},
      {{"-i1nam", "a.omx,1e30"}, "", "",
       report("ReadOptions", "    -i1nam a.omx,1e30 ... ", kOverflow), 16},
      {{"-i1nam", long_name}, "", "",
       report("ReadOptions", "    -i1nam " + long_name + " ... ", kScanError), 3},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(VexaCmdline, HelpOptionsPrintAndStop) {
  // Every help option ends with status 40 on standard error and 40 as the exit status.
  const std::string stopped = "\nStatus = 40 -- StoppedAfterHelp\n";
  const std::string short_help =
      "\nMain    : vexa_cmdline V1.0 test driver\nUsage   : " + ProgramPath() + " " + kUsage + "\n";
  const Case cases[] = {
      {{"-h"}, "", short_help, stopped, 40},
      {{"-p", "-H", "in.omx"}, "", short_help, stopped, 40},
      {{"+h"}, "", long_help(), stopped, 40},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(VexaCmdline, RecordsTheCommandLine) {
  // Here "yes" is recorded as 1 and "5/2" as its value 2.5. The title is quoted in the history
  // because it holds a space.
  const Values all = {.i1nam = "a.omx,1,3 (1)",
                      .numbers = "i1fst = 7 (1), i1lst = 3 (1), i1inc = 1 (0)",
                      .onam = "b.omx (1)",
                      .odum = "-1 (1)",
                      .flag = "1 (1)",
                      .factor = "2.5 (1)",
                      .otit = "my title (1)"};
  // The option code "-OMOD" keeps its case in the history, while its value "N+IP" is recorded as
  // "n+ip". The expression "2*2" is recorded quoted as given, but scal holds 4.
  const Values options = {.i1nam = "in.omx (1)",
                          .numbers = "i1fst = 2 (1), i1lst = 1 (0), i1inc = 1 (0)",
                          .program = "hist = 0 (-1), head = x y (-1), scal = 4 (1)"};
  // With only five words and no prompting, the factor and the title keep their defaults, and the
  // history ends after the fifth word.
  const Values skipped = {.numbers = "i1fst = 1 (0), i1lst = 1 (0), i1inc = 1 (0)",
                          .onam = "output.omx (0)",
                          .odum = "0 (0)",
                          .flag = "1 (1)"};
  const Case cases[] = {
      {{"a.omx,1,3", "b.omx", "7", "-1", "yes", "5/2", "my title"}, "",
       all.text("vexa_cmdline a.omx,1,3 b.omx 7 -1 1 2.5 \"my title\""), "", 0},
      {{"-OMOD", "N+IP", "-i1fst", "2", "-hist", "-head", "x y", "+scal", "2*2", "in.omx"}, "",
       options.text("vexa_cmdline -OMOD n+ip -i1fst 2 -hist -head \"x y\" +scal \"2*2\" in.omx"),
       "", 0},
      {{"-p"}, "", Values().text("vexa_cmdline -p"), "", 0},
      // "=" marks the default as given; "..." leaves a value unset, says so
      // and is recorded.
      {{"=", "...", "...", "...", "1"}, "",
       "... skipped\n... skipped\n... skipped\n" +
           skipped.text("vexa_cmdline input.omx ... ... ... 1"),
       "", 0},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(VexaCmdline, PromptsForEveryArgumentWhenNoneIsGiven) {
  std::string questions;
  // The questions are joined without newlines, since each prompt ends where its answer is read.
  for (const std::string &q : kQuestions) questions += q;
  const Values defaults;
  // The answers are traced as follows. "in.omx,4" makes 4 the default of the next question, and "5
  // # five" gives 5. "$NIX" gives "0.0 (0)", and "..." leaves the factor at "1 (0)". The
  // surrounding and repeated spaces of "  two   words " shrink to single spaces.
  const Values answered = {.i1nam = "in.omx,4 (1)",
                           .numbers = "i1fst = 5 (1), i1lst = 1 (0), i1inc = 1 (0)",
                           .onam = " (1)",
                           .odum = "0.0 (0)",
                           .flag = "1 (1)",
                           .factor = "1 (0)",
                           .otit = "two words (1)"};
  // The empty default title is recorded as "" so that the recorded line keeps all seven words.
  const std::string recorded = "vexa_cmdline input.omx output.omx 1 0 0 1 \"\"";
  const Case cases[] = {
      // Empty answers take the defaults, which are then required in the
      // recorded line.
      {{}, "\n\n\n\n\n\n\n", questions + defaults.text(recorded), "", 0},
      // The end of the input counts as empty answers.
      {{}, "", questions + defaults.text(recorded), "", 0},
      // "$nul" gives an empty text; "$NIX" empties an expression, which is
      // then put back and skipped; "..." skips; "#" starts a comment; the
      // image number of the name becomes the next default.
      {{},
       "in.omx,4\n$nul\n5 # five\n$NIX\ny\n...\n  two   words \n",
       "Input file name [input.omx] : Output file name [output.omx] : First image [4] : "
       "Output dummy [0] : ... skipped\nFlag [FALSE] : Factor [1] : ... skipped\nTitle [] : " +
           answered.text("vexa_cmdline in.omx,4 \"\" 5 ... 1 ... \"two words\""),
       "", 0},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(VexaCmdline, AbortAnswersEndTheRun) {
  // The first three questions, which come before every abort in the argv_long and later cases.
  const std::string q = kQuestions[0] + kQuestions[1] + kQuestions[2];
  const Case cases[] = {
      {{}, "$exi\n", kQuestions[0], report("argv_line", "", kAbort), 1},
      {{}, "a\n$EXIT now\n", kQuestions[0] + kQuestions[1], report("argv_line", "", kAbort), 1},
      {{}, "a\nb\n$eod\n", q, report("argv_long", "", kAbort), 1},
      {{}, "a\nb\n\\\\\n", q, report("argv_long", "", kAbort), 1},
      {{}, "a\nb\n x\\\\\n", q, report("argv_long", "", kAbort), 1},
      {{}, "a\nb\n1\n2\x04\n", q + kQuestions[3], report("argv_flexp", "", kAbort), 1},
      {{}, "a\nb\n1\n2\nmaybe\n", q + kQuestions[3] + kQuestions[4],
       report("argv_flag", "", "Status = 3 -- ScanError: Input conversion error"), 3},
      {{}, "a\nb\n1\n2\nx\n", q + kQuestions[3] + kQuestions[4], report("argv_flag", "", kNoFlag),
       12},
      // Forced prompting asks also for the given words.
      {{"+p", "x.omx"}, "$exi\n", "Input file name [x.omx] : ", report("argv_line", "", kAbort),
       1},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(VexaCmdline, FailingWordsNameThemselves) {
  const Case cases[] = {
      {{"a", "b", "1/0"}, "", "", report("argv_long", "1/0", kDivByZero), 11},
      {{"a", "b", "1", "2", "x"}, "", "", report("argv_flag", "x", kNoFloat), 7},
      {{"a", std::string(1024, 'o')}, "", "",
       report("argv_line", std::string(1024, 'o'), kScanError), 3},
  };
  for (const Case &c : cases) CheckCase(c);
}

TEST(VexaCmdline, SurplusArgumentsGiveAWarningOnStandardError) {
  const Values v = {.i1nam = "a (1)",
                    .numbers = "i1fst = 3 (1), i1lst = 1 (0), i1inc = 1 (0)",
                    .onam = "b (1)",
                    .odum = "4 (1)",
                    .flag = "0 (1)",
                    .factor = "6 (1)",
                    .otit = "t (1)"};
  const Case cases[] = {
      {{"a", "b", "3", "4", "0", "6", "t", "extra", "more"}, "",
       v.text("vexa_cmdline a b 3 4 0 6 t"),
       "WARNING : " + ProgramPath() + " : Too many arguments\nignored: extra more\nUsage: " +
           ProgramPath() + " " + kUsage + "\n",
       0},
  };
  for (const Case &c : cases) CheckCase(c);
}
