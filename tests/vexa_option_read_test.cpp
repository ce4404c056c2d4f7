// Option parsing: option words with block prefixes and signs, values and
// their set flags, failures with their error messages, the recorded command
// line, file-number parameters, help texts and the frame of the positional
// arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexapack/VexaOption.h"
#include "omxpack/num/bounded.h"
#include "omxpack/num/ipol.h"
#include "vexa_option_test_util.h"
#include "vexa_option_texts.h"

using vexa_option_test::error_message;
using vexa_option_test::error_routine;
using vexa_option_test::history_line;
using vexa_option_test::Program;
using vexa_option_texts::right10;

namespace {

// Runs the VexaOption option reader through the test Program wrapper, which is built from a word
// list. Each test checks the returned status and the index of the last word consumed. It also
// checks values with their set flags, the error routine and message, and the recorded command
// line. FindOption, GetOption, DoOption and the file-number scanners are called directly on the
// wrapper's command block and image blocks. Help and dump routines are checked by capturing
// standard output. argv_start and argv_end run only after a successful read, because they work on
// the word count and the argument pointer that reading fills in. join only builds the trace text
// that failed expectations print.
std::string join(const std::vector<std::string> &words) {
  std::string s;
  // Words are joined by single spaces, with no space before the first. An empty first word adds
  // nothing, while a later empty word still adds its space: {"a","","b"} gives "a  b", but
  // {"","b"} gives "b".
  for (const std::string &w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

}  // namespace

// Each case must fail inside ReadOptions with the listed status. An unknown or malformed option
// word stops arg_no at that word. A bad or missing value stops it at the value's index, even when
// that index is past the last word.
TEST(ReadOptions, FailingWordsEndWithTheirStatusAndMessage) {
  // A 2000-character option word checks that the message keeps the whole word. Its expected
  // message is too long for the table, so the loop builds it from this string.
  const std::string long_code = "-" + std::string(2000, 't');
  struct Case {
    std::vector<std::string> words;
    int status;
    const char *message;
    int arg_no;  // index of the last word consumed
  };
  // Each expected message is four spaces, then the word before arg_no and the word at arg_no, then
  // " ... ". A word past the end is dropped together with its space, while an empty word keeps its
  // space. For example, arg_no 2 of {"prog","-type"} gives "    -type ... ", and
  // {"prog","-i1min",""} gives "    -i1min  ... ". When an expression has text left over, a second
  // line quotes the piece that was not read.
  const Case cases[] = {
      {{"prog", "-fst", "7"}, NoOption, "    prog -fst ... ", 1},
      {{"prog", "-i0fst", "5"}, NoOption, "    prog -i0fst ... ", 1},
      {{"prog", "-ixfst", "5"}, NoOption, "    prog -ixfst ... ", 1},
      {{"prog", "-i3fst", "5"}, NoOption, "    prog -i3fst ... ", 1},
      {{"prog", "-i2fst", "5"}, NoOption, "    prog -i2fst ... ", 1},
      {{"prog", "-o"}, NoOption, "    prog -o ... ", 1},
      {{"prog", "-i1"}, NoOption, "    prog -i1 ... ", 1},
      {{"prog", "-"}, NoOption, "    prog - ... ", 1},
      {{"prog", "-.5"}, NoOption, "    prog -.5 ... ", 1},
      {{"prog", "+p", "-testx"}, NoOption, "    +p -testx ... ", 2},
      {{"prog", long_code}, NoOption, nullptr, 1},
      {{"prog", "-type"}, ScanError, "    -type ... ", 2},
      {{"prog", "-type", "floats"}, ScanError, "    -type floats ... ", 2},
      {{"prog", "-type", "="}, ScanError, "    -type = ... ", 2},
      {{"prog", "-cmpr", "rar"}, ScanError, "    -cmpr rar ... ", 2},
      {{"prog", "-mlw"}, ScanEmpty, "    -mlw ... ", 2},
      {{"prog", "-i1fst", "1/0"}, DivByZero, "    -i1fst 1/0 ... ", 2},
      {{"prog", "-i1fst", "x"}, NoFloatNumber, "    -i1fst x ... ", 2},
      {{"prog", "-i1fst", "NA"}, IntegerOverflow, "    -i1fst NA ... ", 2},
      // Text after a value's expression: a second line names what was not read.
      {{"prog", "-oinc", "1;2"}, Failed, "    -oinc 1;2 ... \n1;2: cannot read \";2\" after \"1\"", 2},
      {{"prog", "-pmin", "0.5_umm"}, Failed,
       "    -pmin 0.5_umm ... \n0.5_umm: cannot read \"m\" after \"0.5_um\"", 2},
      {{"prog", "-i1nam", "a.omx,2x"}, Failed, "    -i1nam a.omx,2x ... \n2x: cannot read \"x\" after \"2\"", 2},
      {{"prog", "-orot", "1", "2"}, ScanEmpty, "    2 ... ", 4},
      {{"prog", "-i1min", ""}, ScanError, "    -i1min  ... ", 2},
      {{"prog", "-omod", "new"}, ScanError, "    -omod new ... ", 2},
      {{"prog", "-rsys", "vex"}, ScanError, "    -rsys vex ... ", 2},
      {{"prog", "-i1axis", "angle", "ang"}, ScanError, "    angle ang ... ", 3},
      {{"prog", "-opro", "saxs"}, ScanError, "    -opro saxs ... ", 2},
  };
  for (const Case &c : cases) {
    Program p(c.words);
    // The trace is cut to 60 characters so that the 2000-character case does not flood the failure
    // output.
    std::string trace = join(c.words).substr(0, 60);
    EXPECT_EQ(p.read(), c.status) << trace;
    EXPECT_EQ(p.arg_no, c.arg_no) << trace;
    // The routine and module names come from the shared error block, so every failure must be
    // reported from inside ReadOptions in the VexaOption module.
    EXPECT_EQ(error_routine(), "ReadOptions") << trace;
    EXPECT_STREQ(GetVexaErrorBlock()->ModuleName, "VexaOption") << trace;
    // A null message stands for the long-word case, whose message starts at the program name
    // because the failing word is word 1.
    std::string expected = c.message ? c.message : "    prog " + long_code + " ... ";
    EXPECT_EQ(error_message(), expected) << trace;
    // Both tables are released, and the block holds no pointer to them.
    EXPECT_EQ(p.cb->co, nullptr) << trace;
    EXPECT_EQ(p.cb->io, nullptr) << trace;
  }
}

// result 1 means a word was taken as an option word, and 0 means the word starts the positional
// arguments. blk_no is -1 for command options, 0 or n for image blocks, and -2 when no block
// applies. onoff is -1 for '-', 1 for '+' and 0 with no sign. Upper-case words such as "+OFST"
// match, so FindOption folds case before the exact table lookup tested next. rjctnum decides
// whether a signed number ends the options (1) or is an unknown option word (0).
TEST(FindOption, ReadsSignBlockPrefixAndCode) {
  struct Case {
    std::vector<std::string> words;
    int rjctnum;
    int result;
    int arg_no;  // index of the last word consumed afterwards
    int blk_no, opt_no, onoff, status;
  };
  const Case cases[] = {
      {{"prog", "-i1fst", "5"}, 1, 1, 1, 1, NFirst, -1, Success},
      {{"prog", "+OFST"}, 1, 1, 1, 0, NFirst, 1, Success},
      {{"prog", "-i9axis"}, 1, 1, 1, 9, NAxisType, -1, Success},  // the block is checked later
      {{"prog", "-i0fst"}, 1, 1, 1, -2, 0, -1, ScanError},
      {{"prog", "-ixfst"}, 1, 1, 1, -2, 0, -1, ScanError},
      {{"prog", "+o"}, 1, 1, 1, 0, 0, 1, ScanError},
      {{"prog", "-i2"}, 1, 1, 1, 2, 0, -1, ScanError},
      {{"prog", "-"}, 1, 1, 1, -1, 0, -1, ScanError},
      {{"prog", "-fst"}, 1, 1, 1, -1, 0, -1, NoOption},
      {{"prog", "+test"}, 1, 1, 1, -1, NTestBit, 1, Success},
      {{"prog", "-CORI"}, 1, 1, 1, -1, NCommonOrientation, -1, Success},
      // A signed number is a positional argument; its sign has been read.
      {{"prog", "-5"}, 1, 0, 0, -2, 0, -1, Success},
      {{"prog", "+2.5"}, 1, 0, 0, -2, 0, 1, Success},
      {{"prog", "-5"}, 0, 1, 1, -1, 0, -1, NoOption},
      {{"prog", "in.omx"}, 1, 0, 0, -2, 0, 0, Success},
      {{"prog", ""}, 1, 0, 0, -2, 0, 0, Success},
      {{"prog"}, 1, 0, 0, -2, 0, 0, Success},
  };
  for (const Case &c : cases) {
    // rjctnum is passed through to the command block that the wrapper builds.
    Program p(c.words, c.rjctnum);
    // ReadOptions is not run here, so the word count it would fill in is set by hand.
    p.cb->argc = p.words.argc();
    // Each output starts at a sentinel (99 or -99) that no case expects. A passing case therefore
    // shows that FindOption wrote every output.
    int arg_no = 0, blk_no = 99, opt_no = 99, onoff = 99, status = -99;
    int result =
        FindOption(p.words.argv(), &arg_no, p.cb.get(), &blk_no, &opt_no, &onoff, &status);
    std::string trace = join(c.words) + " rjctnum " + std::to_string(c.rjctnum);
    EXPECT_EQ(result, c.result) << trace;
    EXPECT_EQ(arg_no, c.arg_no) << trace;
    EXPECT_EQ(blk_no, c.blk_no) << trace;
    EXPECT_EQ(opt_no, c.opt_no) << trace;
    EXPECT_EQ(onoff, c.onoff) << trace;
    EXPECT_EQ(status, c.status) << trace;
  }
}

// GetOption matches only the full code in the given table, with no case folding and no prefix
// match. "fs" and "fstx" both miss "fst". The empty code never matches, even though free pool
// entries in the command table carry empty codes.
TEST(FindOption, CodesAreComparedExactlyInTheirTable) {
  Program p({"prog"});
  struct Case {
    const char *code;
    bool command;  // command table, else image table
    int opt_no;
    int status;
  };
  const Case cases[] = {
      {"fst", false, NFirst, Success}, {"axis", false, NAxisType, Success},
      {"FST", false, 0, NoOption},     {"fs", false, 0, NoOption},
      {"fstx", false, 0, NoOption},    {"", false, 0, NoOption},
      {"cori", true, NCommonOrientation, Success},
      {"fst", true, 0, NoOption},      {"", true, 0, NoOption},  // free pool entries
  };
  for (const Case &c : cases) {
    std::string code = c.code;
    int opt_no = 99, status = -99;
    // The table pointers are the ones the wrapper's command block holds before any read releases
    // them.
    GetOption(code.data(), c.command ? p.cb->co : p.cb->io, &opt_no, &status);
    EXPECT_EQ(opt_no, c.opt_no) << c.code << (c.command ? " command" : " image");
    EXPECT_EQ(status, c.status) << c.code << (c.command ? " command" : " image");
  }
}

// A negative block number sends the option to the command block. Block numbers 0 and 1 go to the
// image blocks, because the call passes a count of 2, so block 2 is out of range and -2 is
// refused. NEmpty, NCmdLast and NImgLast mark table bounds and are refused like unknown options. A
// refused option leaves arg_no on the option word, and a read value moves arg_no to word 2, "6".
TEST(DoOption, RoutesByBlockNumber) {
  struct Case {
    int blk_no, opt_no;
    int status;
    int arg_no;  // after the option, which starts at word 1
  };
  const Case cases[] = {
      {1, NFirst, Success, 2},  {0, NFirst, Success, 2},   {-1, NAdd, Success, 2},
      {2, NFirst, NoOption, 1}, {-2, NFirst, NoOption, 1}, {-1, NEmpty, NoOption, 1},
      {-1, NCmdLast, NoOption, 1}, {1, NEmpty, NoOption, 1}, {1, NImgLast, NoOption, 1},
  };
  for (const Case &c : cases) {
    Program p({"prog", "-x", "6"});
    p.cb->argc = p.words.argc();
    int arg_no = 1, status = -99;
    // onoff is -1, as for a '-' option word, and the block count 2 covers blocks 0 and 1.
    DoOption(p.words.argv(), &arg_no, c.blk_no, c.opt_no, -1, p.cb.get(), p.ib, 2, &status);
    std::string trace = std::to_string(c.blk_no) + " " + std::to_string(c.opt_no);
    EXPECT_EQ(status, c.status) << trace;
    EXPECT_EQ(arg_no, c.arg_no) << trace;
    if (c.status != Success) continue;
    // A command option is checked in the command block's Add record, and an image option in the
    // First record of its block.
    const IO_long &v = c.blk_no < 0 ? p.cb->Add : p.ib[c.blk_no].First;
    EXPECT_EQ(v.V, 6) << trace;
    // A value read after a '-' option word carries the set flag -1.
    EXPECT_EQ(v.I, -1) << trace;
  }
}

// A word that is not in the accepted list for -omod makes the reader print that list to the
// captured output before it returns ScanError.
TEST(ReadOptions, BadWordsOfListedTypesPrintTheirList) {
  Program p({"prog", "-omod", "x"});
  EXPECT_EQ(p.read(), ScanError);
  EXPECT_EQ(p.out, vexa_option_texts::kModeList);
}

// The first positional word ends option reading, and arg_no is left on the last option word (0 if
// there was none). A signed number such as "+2.5" counts as positional when rjctnum is 1, so the
// "-p" after it is never read. An empty word is also positional. With rjctnum 0, "-5" is an
// unknown option word.
TEST(ReadOptions, OptionWordsEndAtTheFirstPositionalArgument) {
  struct Case {
    std::vector<std::string> words;
    int rjctnum;
    int status;
    int arg_no;
  };
  const Case cases[] = {
      {{"prog"}, 1, Success, 0},
      {{"prog", "in.omx"}, 1, Success, 0},
      {{"prog", "-5"}, 1, Success, 0},
      {{"prog", "+2.5", "-p"}, 1, Success, 0},
      {{"prog", "+p", "-5", "-p"}, 1, Success, 1},
      {{"prog", "-p", "", "-p"}, 1, Success, 1},
      {{"prog", "-5"}, 0, NoOption, 1},
  };
  for (const Case &c : cases) {
    Program p(c.words, c.rjctnum);
    EXPECT_EQ(p.read(), c.status) << join(c.words);
    EXPECT_EQ(p.arg_no, c.arg_no) << join(c.words);
  }
}

// The wrapper leaves MainName, argc, argv and parg_no unset, so ReadOptions fills each of them
// from its own arguments.
TEST(ReadOptions, FillsWhatTheCallerLeftUnset) {
  Program p({"/usr/local/bin/prog", "-p"});
  ASSERT_EQ(p.read(), Success);
  EXPECT_STREQ(p.cb->MainName, "/usr/local/bin/prog");
  EXPECT_EQ(p.cb->argc, 2);
  EXPECT_EQ(p.cb->argv, p.words.argv());
  EXPECT_EQ(p.cb->parg_no, &p.arg_no);
  // arg_no is the index of the last option word consumed, here "-p".
  EXPECT_EQ(p.arg_no, 1);
  // Only the command table is left.
  EXPECT_NE(p.cb->co, nullptr);
  // After a successful read, the image option table has been released.
  EXPECT_EQ(p.cb->io, nullptr);
  // The recorded line keeps only the part of the program path after its directory.
  EXPECT_EQ(history_line(), "prog -p");
}

// A switch option takes its value from its sign ('+' gives 1, '-' gives 0), and its flag is the
// sign (1 or -1). A value option also takes its flag from its sign. Records that no word touched
// keep flag 0. Expressions are evaluated, so "2*3" gives 6 for Add.
TEST(ReadOptions, CommandOptionsSetTheirValuesAndSetFlags) {
  Program p({"prog", "+test", "+test", "-p", "+gblk", "-pass", "+var", "+aa", "+vw", "+cori",
             "-type", "float", "-dvo", "-10", "-cmpr", "gzip", "-bibo", "1", "-add", "2*3",
             "-mlw", "80", "+mhs", "1024", "-shft", "1_mm", "=", "-rsys", "NORMAL"});
  ASSERT_EQ(p.read(), Success);
  CmdBlk *cb = p.cb.get();
  // Each "+test" adds one to the debug level, so two give 2.
  EXPECT_EQ(cb->TestBit, 2);
  struct Long {
    const char *name;
    const IO_long &v;
    long value;
    int flag;
  };
  const Long longs[] = {
      {"Prompt", cb->Prompt, 0, -1},
      {"GeneralBlock", cb->GeneralBlock, 1, 1},
      {"PassHeader", cb->PassHeader, 0, -1},
      {"CreateVariance", cb->CreateVariance, 1, 1},
      {"AntiAliased", cb->AntiAliased, 1, 1},
      {"VarianceWeight", cb->VarianceWeight, 1, 1},
      {"CommonOrientation", cb->CommonOrientation, 1, 1},
      {"OutputDataType", cb->OutputDataType, 9, -1},
      {"OutputDataValueOffset", cb->OutputDataValueOffset, -10, -1},
      {"OutputCompression", cb->OutputCompression, 2, -1},
      {"BslInputByteOrder", cb->BslInputByteOrder, 1, -1},
      {"Add", cb->Add, 6, -1},
      {"MaxLineWidth", cb->MaxLineWidth, 80, -1},
      {"MinHeaderSize", cb->MinHeaderSize, 1024, 1},
      {"RSys", cb->RSys, 6, -1},
      {"USys", cb->USys, 6, 0},
      {"Help", cb->Help, 0, 0},
  };
  // Every listed record is checked for both its value and its flag.
  for (const Long &l : longs) {
    EXPECT_EQ(l.v.V, l.value) << l.name;
    EXPECT_EQ(l.v.I, l.flag) << l.name;
  }
  // "-shft" takes two values. The "=" in the second place keeps the default text "0.0" and leaves
  // its flag at 0.
  EXPECT_STREQ(cb->Shift[1].V, "1_mm");
  EXPECT_EQ(cb->Shift[1].I, -1);
  EXPECT_STREQ(cb->Shift[2].V, "0.0");
  EXPECT_EQ(cb->Shift[2].I, 0);
}

// Each '+' raises the debug level by one, and '-' sets it back to 0 whatever came before.
TEST(ReadOptions, DebugSwitchCountsUpAndResets) {
  struct Case {
    std::vector<std::string> words;
    int level;
  };
  const Case cases[] = {
      {{"prog", "+test", "+test"}, 2},
      {{"prog", "+test", "+test", "-test"}, 0},
      {{"prog", "-test"}, 0},
      {{"prog", "-test", "+test"}, 1},
  };
  for (const Case &c : cases) {
    Program p(c.words);
    EXPECT_EQ(p.read(), Success) << join(c.words);
    EXPECT_EQ(p.cb->TestBit, c.level) << join(c.words);
  }
}

// While -usys is not given, USys copies the reference system's value and keeps flag 0. A given
// -usys keeps its own value and flag, whether it comes before or after -rsys. Words are matched
// without regard to case: "normal" gives 6, as "NORMAL" did above. "-rsys =" keeps the default,
// which is 2 here.
TEST(ReadOptions, UserSystemFollowsTheReferenceSystemUntilGiven) {
  struct Case {
    std::vector<std::string> words;
    long rsys, usys;
    int usys_flag;
  };
  const Case cases[] = {
      {{"prog", "-rsys", "normal"}, 6, 6, 0},
      {{"prog", "-usys", "array", "-rsys", "normal"}, 6, 1, -1},
      {{"prog", "-rsys", "normal", "+usys", "vexa"}, 6, 8, 1},
      {{"prog", "-rsys", "="}, 2, 2, 0},
  };
  for (const Case &c : cases) {
    Program p(c.words);
    ASSERT_EQ(p.read(), Success) << join(c.words);
    EXPECT_EQ(p.cb->RSys.V, c.rsys) << join(c.words);
    EXPECT_EQ(p.cb->USys.V, c.usys) << join(c.words);
    EXPECT_EQ(p.cb->USys.I, c.usys_flag) << join(c.words);
  }
}

TEST(ReadOptions, MinimumFractionGoesToTheInterpolationModule) {
  // A negative argument to Ipolmin is used as a query that returns the current minimum unchanged;
  // the later checks rely on this. The minimum is module state that outlives the test, so it is
  // saved here and restored at the end.
  const float before = Ipolmin(-1.0f);
  {
    Program p({"prog", "-pmin", "0.25"});
    ASSERT_EQ(p.read(), Success);
    EXPECT_EQ(p.cb->IPMin.V, 0.25f);
    EXPECT_EQ(p.cb->IPMin.I, -1);
    // A non-negative minimum that was read is passed on to the interpolation module.
    EXPECT_EQ(Ipolmin(-1.0f), 0.25f);
  }
  {
    // A negative minimum is stored but not taken by the interpolation module.
    Program p({"prog", "-pmin", "-0.5"});
    ASSERT_EQ(p.read(), Success);
    EXPECT_EQ(p.cb->IPMin.V, -0.5f);
    // The stored value is -0.5, but the module keeps 0.25 from the first block.
    EXPECT_EQ(Ipolmin(-1.0f), 0.25f);
  }
  {
    // The default is the module's minimum at initialisation.
    Program p({"prog"});
    // The default is the 0.25 that the first block left in the module.
    EXPECT_EQ(p.cb->IPMin.V, 0.25f);
  }
  Ipolmin(before);
}

TEST(ReadOptions, ProgramPoolOptionsAreReadByType) {
  Program p({"prog", "-titl", "", "-coun", "7", "+hist", "-fact", "1/8", "-fx", "", "-lx", "2*"});
  CmdBlk *cb = p.cb.get();
  char line[] = "titl", flag[] = "hist", num[] = "coun", arg[] = "fact";
  DefLineOption(cb, line, 2);
  DefFlgOption(cb, flag, 0);
  DefIntOption(cb, num, 4);
  DefFloatOption(cb, arg, 1);
  // Pool texts accept the empty text; expression pools are texts as well.
  copy_bounded(cb->co[NFlexpFst].code, IO_CodeLen, "fx");
  copy_bounded(cb->co[NLvexpFst + 9].code, IO_CodeLen, "lx");
  ASSERT_EQ(p.read(), Success);
  // An empty word is accepted as a line value and is marked as set by '-'.
  EXPECT_STREQ(cb->Lin[2].V, "");
  EXPECT_EQ(cb->Lin[2].I, -1);
  EXPECT_EQ(cb->Num[4].V, 7);
  EXPECT_EQ(cb->Num[4].I, -1);
  EXPECT_EQ(cb->Flg[0].V, 1);
  EXPECT_EQ(cb->Flg[0].I, 1);
  // A float pool value is evaluated, so "1/8" gives 0.125.
  EXPECT_EQ(cb->Arg[1].V, 0.125f);
  EXPECT_EQ(cb->Arg[1].I, -1);
  EXPECT_STREQ(cb->Flexp[0].V, "");
  EXPECT_EQ(cb->Flexp[0].I, -1);
  // Expression pools keep their word as text without evaluating it, so even the incomplete "2*" is
  // accepted.
  EXPECT_STREQ(cb->Lvexp[9].V, "2*");
  EXPECT_EQ(cb->Lvexp[9].I, -1);
}

// "o" options go to block 0 and "i1" options to block 1, and upper-case words such as "-I1INC" are
// accepted. "-i1mem -1" shows that a signed number following an option is read as that option's
// value, not as a new option word. "-i1ave" is a switch, so '-' gives value 0. "-i1axis" reads two
// words, one per axis, without regard to case.
TEST(ReadOptions, ImageOptionsGoToTheirBlock) {
  Program p({"prog", "-i1fst", "5", "-ofst", "3", "+olst", "4", "-I1INC", "2", "-omod", "N+FP",
             "-i1mem", "-1", "-i1min", "0", "-i1max", "1e3", "-ocon", "2", "-ofac", "3",
             "-oval", "_x", "-oerr", "_v", "-i1bin", "2", "=", "-i1ave", "-ogna", "1", "2",
             "-otit", "a title", "-otime", "now", "-odim", "100", "200", "-odum", "-1",
             "-oddum", "0.1", "-i1off", "1", "2", "-i1cen", "3", "4", "-i1bis", "5", "6",
             "-i1pix", "7_um", "8_um", "-i1dis", "1_m", "-i1wvl", "1_A", "-i1rot", "1_deg",
             "2_deg", "3_deg", "-oori", "3", "-opro", "waxs", "-i1axis", "angle", "NUMERATOR"});
  ASSERT_EQ(p.read(), Success);
  // o is the output block 0 and i is input block 1.
  const ImgBlk &o = p.ib[0], &i = p.ib[1];
  struct Long {
    const char *name;
    const IO_long &v;
    long value;
    int flag;
  };
  const Long longs[] = {
      {"i1fst", i.First, 5, -1},     {"ofst", o.First, 3, -1},     {"olst", o.Last, 4, 1},
      {"i1inc", i.Inc, 2, -1},       {"omod", o.OpenMode, 5, -1},  {"i1mem", i.Memory, -1, -1},
      {"i1ave", i.Ave, 0, -1},       {"opro", o.Projection, 2, -1},
      {"i1axis1", i.AxisType[1], 2, -1}, {"i1axis2", i.AxisType[2], 3, -1},
      {"oinc untouched", o.Inc, 1, 0},
  };
  for (const Long &l : longs) {
    EXPECT_EQ(l.v.V, l.value) << l.name;
    EXPECT_EQ(l.v.I, l.flag) << l.name;
  }
  struct Text {
    const char *name;
    const char *v;
    int flag;
    const char *value;
    int expected_flag;
  };
  // Text-valued image options keep their word exactly as given, without evaluating it. In "-i1bin
  // 2 =", the "=" leaves the second binning at its default "1" with flag 0.
  const Text texts[] = {
      {"i1min", i.MinClip.V, i.MinClip.I, "0", -1},
      {"i1max", i.MaxClip.V, i.MaxClip.I, "1e3", -1},
      {"ocon", o.Const.V, o.Const.I, "2", -1},
      {"ofac", o.Factor.V, o.Factor.I, "3", -1},
      {"oval", o.Val.V, o.Val.I, "_x", -1},
      {"oerr", o.ErrVal.V, o.ErrVal.I, "_v", -1},
      {"i1bin1", i.Bin[1].V, i.Bin[1].I, "2", -1},
      {"i1bin2", i.Bin[2].V, i.Bin[2].I, "1", 0},
      {"ogna1", o.Gnaw[1].V, o.Gnaw[1].I, "1", -1},
      {"ogna2", o.Gnaw[2].V, o.Gnaw[2].I, "2", -1},
      {"otit", o.Title.V, o.Title.I, "a title", -1},
      {"otime", o.Time.V, o.Time.I, "now", -1},
      {"odim1", o.Dim[1].V, o.Dim[1].I, "100", -1},
      {"odim2", o.Dim[2].V, o.Dim[2].I, "200", -1},
      {"odum", o.Dummy.V, o.Dummy.I, "-1", -1},
      {"oddum", o.DDummy.V, o.DDummy.I, "0.1", -1},
      {"i1off1", i.Offset[1].V, i.Offset[1].I, "1", -1},
      {"i1off2", i.Offset[2].V, i.Offset[2].I, "2", -1},
      {"i1cen2", i.Center[2].V, i.Center[2].I, "4", -1},
      {"i1bis1", i.BinSiz[1].V, i.BinSiz[1].I, "5", -1},
      {"i1pix2", i.PixSiz[2].V, i.PixSiz[2].I, "8_um", -1},
      {"i1dis", i.SampleDistance.V, i.SampleDistance.I, "1_m", -1},
      {"i1wvl", i.WaveLength.V, i.WaveLength.I, "1_A", -1},
      {"i1rot1", i.DetRot[1].V, i.DetRot[1].I, "1_deg", -1},
      {"i1rot3", i.DetRot[3].V, i.DetRot[3].I, "3_deg", -1},
      {"oori", o.Orientation.V, o.Orientation.I, "3", -1},
      {"i1tit untouched", i.Title.V, i.Title.I, "", 0},
  };
  for (const Text &t : texts) {
    EXPECT_STREQ(t.v, t.value) << t.name;
    EXPECT_EQ(t.flag, t.expected_flag) << t.name;
  }
  // The mode word is lower-cased in the command line itself.
  EXPECT_EQ(history_line(),
            "prog -i1fst 5 -ofst 3 +olst 4 -I1INC 2 -omod n+fp -i1mem -1 -i1min 0 -i1max 1e3 "
            "-ocon 2 -ofac 3 -oval _x -oerr _v -i1bin 2 = -i1ave -ogna 1 2 -otit \"a title\" "
            "-otime now -odim 100 200 -odum -1 -oddum 0.1 -i1off 1 2 -i1cen 3 4 -i1bis 5 6 "
            "-i1pix 7_um 8_um -i1dis 1_m -i1wvl 1_A -i1rot 1_deg 2_deg 3_deg -oori 3 -opro waxs "
            "-i1axis angle NUMERATOR");
}

// "=" keeps both the earlier value and its flag: the 4 read before stays, flagged -1. Where
// nothing was read before, the default stays with flag 0, as for Last (1) and the default name
// "datafile.omx".
TEST(ReadOptions, WildCardKeepsValueAndSetFlag) {
  Program p({"prog", "-i1fst", "4", "-i1fst", "=", "-olst", "=", "-i1nam", "="});
  ASSERT_EQ(p.read(), Success);
  EXPECT_EQ(p.ib[1].First.V, 4);
  EXPECT_EQ(p.ib[1].First.I, -1);
  EXPECT_EQ(p.ib[0].Last.V, 1);
  EXPECT_EQ(p.ib[0].Last.I, 0);
  EXPECT_STREQ(p.ib[1].Name.V, "datafile.omx");
  EXPECT_EQ(p.ib[1].Name.I, 0);
}

TEST(ReadOptions, FailedValuesLeaveTheOldValue) {
  // A 1024-character text is longer than any text record in these cases can hold.
  const std::string long_text(1024, '1');
  struct Case {
    std::vector<std::string> words;
    int status;
  };
  const Case cases[] = {
      {{"prog", "-i1fst", "3", "-i1fst", "1/0"}, DivByZero},
      {{"prog", "-i1fst", "3", "-i1fst", "NA"}, IntegerOverflow},
  };
  // Each failed value stops reading and leaves the 3 read before it, including its flag -1.
  for (const Case &c : cases) {
    Program p(c.words);
    EXPECT_EQ(p.read(), c.status);
    EXPECT_EQ(p.ib[1].First.V, 3);
    EXPECT_EQ(p.ib[1].First.I, -1);
  }
  // Texts longer than a record holds are refused, never cut.
  const char *text_options[] = {"-i1nam", "-i1min", "-otit", "-i1bin", "-oori"};
  for (const char *option : text_options) {
    Program p({"prog", option, long_text});
    EXPECT_EQ(p.read(), ScanError) << option;
  }
  // The first name sets First to 2 through its parameter. The overlong second name is refused
  // before it can replace either the name or the image numbers.
  Program p({"prog", "-i1nam", "a.omx,2", "-i1nam", long_text + ",5"});
  EXPECT_EQ(p.read(), ScanError);
  EXPECT_STREQ(p.ib[1].Name.V, "a.omx,2");
  EXPECT_EQ(p.ib[1].First.V, 2);
}

TEST(ReadOptions, NameParametersSetImageOrFileNumbers) {
  struct Case {
    std::vector<std::string> words;
    int status;
    long first, last, inc;        // image numbers of block 1
    int first_flag, last_flag, inc_flag;
    long ffirst, flast, finc;     // file numbers of block 1
    int ffirst_flag;
  };
  const Case cases[] = {
      {{"prog", "-i1nam", "in%%%%.omx,3,9,2"}, Success, 1, 1, 1, 0, 0, 0, 3, 9, 2, -1},
      {{"prog", "-i1nam", "in.omx,3,9"}, Success, 3, 9, 1, -1, -1, 0, 1, 1, 1, 0},
      {{"prog", "-i1nam", "in.omx,,9"}, Success, 1, 9, 1, 0, -1, 0, 1, 1, 1, 0},
      {{"prog", "+i1nam", "in.omx,2.5,1e3,-1.5"}, Success, 3, 1000, -1, 1, 1, 1, 1, 1, 1, 0},
      {{"prog", "-i1nam", "in.omx"}, Success, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0},
      {{"prog", "-i1nam", "in.omx,1e30"}, IntegerOverflow, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0},
      {{"prog", "-i1nam", "in.omx,-1e30"}, IntegerOverflow, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0},
      {{"prog", "-i1nam", "in.omx,inf"}, IntegerOverflow, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0},
      {{"prog", "-i1nam", "in.omx,2,inf*10-inf*10"}, IntegerOverflow, 2, 1, 1, -1, 0, 0, 1, 1, 1,
       0},
      {{"prog", "-i1nam", "in.omx,2,x,4"}, NoFloatNumber, 2, 1, 1, -1, 0, 0, 1, 1, 1, 0},
  };
  for (const Case &c : cases) {
    Program p(c.words);
    std::string trace = join(c.words);
    EXPECT_EQ(p.read(), c.status) << trace;
    const ImgBlk &b = p.ib[1];
    EXPECT_EQ(b.First.V, c.first) << trace;
    EXPECT_EQ(b.Last.V, c.last) << trace;
    EXPECT_EQ(b.Inc.V, c.inc) << trace;
    EXPECT_EQ(b.First.I, c.first_flag) << trace;
    EXPECT_EQ(b.Last.I, c.last_flag) << trace;
    EXPECT_EQ(b.Inc.I, c.inc_flag) << trace;
    EXPECT_EQ(b.FFirst.V, c.ffirst) << trace;
    EXPECT_EQ(b.FLast.V, c.flast) << trace;
    EXPECT_EQ(b.FInc.V, c.finc) << trace;
    EXPECT_EQ(b.FFirst.I, c.ffirst_flag) << trace;
  }
}

TEST(FileNumbers, CountTheParametersHandled) {
  ImgBlk b;
  // InitImageBlock fills block b so that the scanners have records to write into.
  InitImageBlock(&b, 0);
  struct Case {
    const char *name;
    int set;
    int result;
    int status;
  };
  // The result counts the parameters handled, up to three. "a.omx,1,,3" counts its empty middle
  // one, and a trailing comma counts one. A name whose set flag is 0 is not scanned at all. A
  // failing parameter is counted and stops the scan: "y,2" returns 1 with NoFloatNumber.
  const Case cases[] = {
      {"a.omx", 1, 0, Success},   {"a.omx,1", 1, 1, Success},     {"a.omx,1,,3", 1, 3, Success},
      {"a.omx,", 1, 1, Success},  {"a.omx,1,2,3,4", 1, 3, Success}, {"a.omx,1,2", 0, 0, Success},
      {"a.omx,y,2", 1, 1, NoFloatNumber},
  };
  for (const Case &c : cases) {
    IO_line name;
    copy_bounded(name.V, sizeof name.V, c.name);
    name.I = c.set;
    int status = -99;
    EXPECT_EQ(extract_filenumbers(&b, &name, 1, &status), c.result) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
  // The third argument picks which comma-separated parameter to read, and the fourth becomes the
  // record's flag. The value is rounded as floor(x + 0.5), so 7.49 gives 7, -7.5 gives -7 and
  // -7.51 gives -8.
  IO_long n = {5, 0};
  int status = -99;
  EXPECT_EQ(scan_for_filenumber(&n, "x,7.49", 1, -1, &status), 1);
  EXPECT_EQ(n.V, 7);
  EXPECT_EQ(n.I, -1);
  EXPECT_EQ(scan_for_filenumber(&n, "x,-7.5", 1, 1, &status), 1);
  EXPECT_EQ(n.V, -7);  // floor(-7.5 + 0.5)
  EXPECT_EQ(scan_for_filenumber(&n, "x,-7.51", 1, 1, &status), 1);
  EXPECT_EQ(n.V, -8);
  // 9e18 still fits in a long. 9.3e18 is above the largest long (about 9.22e18), so it returns
  // IntegerOverflow and leaves n at its previous 9e18. These two checks assume a 64-bit long.
  EXPECT_EQ(scan_for_filenumber(&n, "x,9e18", 1, 1, &status), 1);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(n.V, 9000000000000000000L);
  EXPECT_EQ(scan_for_filenumber(&n, "x,9.3e18", 1, 1, &status), 1);
  EXPECT_EQ(status, IntegerOverflow);
  EXPECT_EQ(n.V, 9000000000000000000L);
  // Asking for a parameter the text does not have returns 0 and reports Success.
  EXPECT_EQ(scan_for_filenumber(&n, "x", 2, 1, &status), 0);
  EXPECT_EQ(status, Success);
}

// The recorded line keeps the program name without its directory, plus the option words, and stops
// at the first positional word. Mode and system words are lower-cased. A path ending in '/' leaves
// an empty name, which is written as "". Empty words and words containing a space or parentheses
// are written in double quotes.
TEST(ReadOptions, RecordsTheCommandLineWithoutTheDirectory) {
  struct Case {
    std::vector<std::string> words;
    const char *line;
  };
  const Case cases[] = {
      {{"./bin/prog", "-omod", "O+IP", "-rsys", "Real", "in.omx"}, "prog -omod o+ip -rsys real"},
      {{"prog"}, "prog"},
      {{"prog", "in.omx", "-p"}, "prog"},
      {{"dir/", "+p"}, "\"\" +p"},
      {{"prog", "-otit", "", "-i1nam", "a(1)"}, "prog -otit \"\" -i1nam \"a(1)\""},
  };
  for (const Case &c : cases) {
    Program p(c.words);
    ASSERT_EQ(p.read(), Success) << join(c.words);
    EXPECT_EQ(history_line(), c.line) << join(c.words);
  }
}

// "-h" or "-H" prints the version and usage lines and stops reading with StoppedAfterHelp. The
// help word is the last word consumed, as the message shows, and the command table is released.
TEST(ReadOptions, ShortHelpPrintsTheUsageLines) {
  struct Case {
    std::vector<std::string> words;
    const char *message;
    long help;
    int flag;
  };
  const Case cases[] = {
      {{"prog", "-h", "in.omx"}, "    prog -h ... ", 0, -1},
      {{"prog", "-p", "-H"}, "    -p -H ... ", 0, -1},
  };
  for (const Case &c : cases) {
    Program p(c.words);
    // MainName is preset. ReadOptions fills only what the caller left unset, so the usage line
    // shows "name".
    p.cb->MainName = const_cast<char *>("name");
    EXPECT_EQ(p.read(), StoppedAfterHelp);
    EXPECT_EQ(p.out, "\nMain    : test V1.0\nUsage   : name <i1nam> <onam>\n");
    EXPECT_EQ(error_message(), c.message);
    EXPECT_EQ(p.cb->Help.V, c.help);
    EXPECT_EQ(p.cb->Help.I, c.flag);
    EXPECT_EQ(p.cb->co, nullptr);
  }
}

// The head entry's last field, 8, matches the number of entries after it, and the one-entry table
// below carries 0. Entries with an empty code or a code starting with '#' are left out. Each entry
// prints prefix plus code right-aligned in ten columns, then its third field and a letter for its
// second. Codes 1, 6 and 10 show as '+', 'F' and 'A', and 0 and 42 show as '?'. A new " \n " line
// starts every four entries, and a wider prefix is not padded.
TEST(Help, OptionListsShowFourEntriesPerLine) {
  OptDsc t[9] = {{"Cmd", 1, 8},  {"ab", 1, 0}, {"#x", 2, 1},  {"", 2, 1}, {"cdef", 6, 2},
                 {"g", 42, 3},   {"hij", 0, 1}, {"kl", 10, 2}, {"", 0, 0}};
  struct Case {
    const char *prefix;
    std::string out;
  };
  const Case cases[] = {
      {"-o", " \n " + right10("-oab") + " [ 0, +]" + right10("-ocdef") + " [ 2, F]" +
                 right10("-og") + " [ 3, ?]" + right10("-ohij") + " [ 1, ?]" + " \n " +
                 right10("-okl") + " [ 2, A]\n"},
      {"-prefix-", " \n -prefix-ab [ 0, +]-prefix-cdef [ 2, F] -prefix-g [ 3, ?]-prefix-hij [ 1, "
                   "?] \n -prefix-kl [ 2, A]\n"},
  };
  for (const Case &c : cases) {
    std::string prefix = c.prefix;
    testing::internal::CaptureStdout();
    ShowOptions(prefix.data(), t);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.prefix;
  }
  OptDsc empty[1] = {{"Cmd", 1, 0}};
  char prefix[] = "-";
  testing::internal::CaptureStdout();
  ShowOptions(prefix, empty);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

// Both help texts are compared whole against the stored reference texts.
TEST(Help, ReplaceKeysAndDataTypes) {
  testing::internal::CaptureStdout();
  ShowReplaceKeys();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), vexa_option_texts::kReplaceKeys);
  testing::internal::CaptureStdout();
  ShowDataTypes();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), vexa_option_texts::kDataTypes);
}

// InitOptions is given no image blocks and a count of 0. Help.V is set to 1 by hand so that
// ShowHelp prints its longer form.
TEST(Help, BlockCountDecidesWhatTheHelpShows) {
  // Without image blocks: no image option lists, no block lines, no modes.
  auto cb = std::make_unique<CmdBlk>();
  InitOptions("u", "v", nullptr, 1, cb.get(), nullptr, 0);
  cb->Help.V = 1;
  cb->MainName = const_cast<char *>("p");
  testing::internal::CaptureStdout();
  ShowHelp(cb.get());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("-omod"), std::string::npos);
  EXPECT_EQ(out.find("Maximum number"), std::string::npos);
  EXPECT_EQ(out.find("Dummy file name"), std::string::npos);
  EXPECT_EQ(out.find("Use -omod"), std::string::npos);
  // The block count line is followed directly by the reference-system line, with no block or mode
  // lines between them.
  EXPECT_NE(out.find("\nNumber of image blocks            : 0\n\n\nUse -rsys"), std::string::npos);
  // Both tables are released before cb is destroyed.
  release_option_table(&cb->co);
  release_option_table(&cb->io);
}

// argv_start(cb, n) sets Prompt to 1 when fewer than n positional words follow arg_no, and to 0
// otherwise, but only while Prompt's flag is 0. With "a" and "b", n 3 finds no third word and
// gives 1, and a later call with n 2 sets it back to 0. "+p" and "-p" give Prompt flags of 1 and
// -1, and their values stay as the sign set them.
TEST(PositionalFrame, PromptingStartsWhenNoArgumentFollows) {
  struct Case {
    std::vector<std::string> words;
    long prompt;
    int flag;
  };
  const Case cases[] = {
      {{"prog"}, 1, 0},
      {{"prog", "-ofst", "2"}, 1, 0},
      {{"prog", "in.omx"}, 0, 0},
      {{"prog", "-ofst", "2", "in.omx"}, 0, 0},
      {{"prog", "+p", "in.omx"}, 1, 1},
      {{"prog", "-p"}, 0, -1},
  };
  for (const Case &c : cases) {
    Program p(c.words);
    ASSERT_EQ(p.read(), Success) << join(c.words);
    argv_start(p.cb.get(), 1);
    EXPECT_EQ(p.cb->Prompt.V, c.prompt) << join(c.words);
    EXPECT_EQ(p.cb->Prompt.I, c.flag) << join(c.words);
  }
  Program p({"prog", "a", "b"});
  ASSERT_EQ(p.read(), Success);
  argv_start(p.cb.get(), 3);
  EXPECT_EQ(p.cb->Prompt.V, 1);
  argv_start(p.cb.get(), 2);
  EXPECT_EQ(p.cb->Prompt.V, 0);
}

// argv_end warns on standard error when positional words remain beyond those taken, listing each
// ignored word and the usage line. Standard output stays empty. Taking more words than exist, as
// in the last case, gives no warning.
TEST(PositionalFrame, SurplusWordsGiveAWarningOnStandardError) {
  struct Case {
    std::vector<std::string> words;
    int consumed;  // positional words the program took
    const char *err;
  };
  const Case cases[] = {
      {{"prog", "a", "b"}, 1,
       "WARNING : prog : Too many arguments\nignored: b\nUsage: prog <i1nam> <onam>\n"},
      {{"prog", "a", "b", "c", "d"}, 2,
       "WARNING : prog : Too many arguments\nignored: c d\nUsage: prog <i1nam> <onam>\n"},
      {{"prog", "a", "b"}, 2, ""},
      {{"prog", "a"}, 5, ""},
  };
  for (const Case &c : cases) {
    Program p(c.words);
    ASSERT_EQ(p.read(), Success);
    // Advancing arg_no stands for the positional words the program took.
    p.arg_no += c.consumed;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    argv_end(p.cb.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << join(c.words);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << join(c.words);
    // In every case argv_end leaves arg_no at the word count, even when more words were taken than
    // exist.
    EXPECT_EQ(p.arg_no, p.cb->argc);
  }
}

// PrintBlocks prints only records whose flag is set, naming the block and field. The data type
// prints by name, the open mode in hexadecimal, and "+i1ave" as 1. Records such as First of block
// 1, which the name without parameters never set, are left out.
TEST(DebugDumps, ShowSetValuesAndTables) {
  Program p({"prog", "-omod", "o", "-i1nam", "x.omx", "-type", "float", "-ofst", "2", "-pmin",
             "0.5", "-shft", "1", "2", "+i1ave"});
  ASSERT_EQ(p.read(), Success);
  testing::internal::CaptureStdout();
  PrintBlocks(p.cb.get(), p.ib);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CommandBlock.OutputDataType.V = FloatValue\n"
            "CommandBlock.IPMin.V = 0.5\n"
            "CommandBlock.Shift[1].V = 1\n"
            "CommandBlock.Shift[2].V = 2\n"
            "Image Block (blkno = 0)\n"
            "ImageBlock[0].OpenMode.V = 0x2\n"
            "ImageBlock[0].First.V = 2\n"
            "Image Block (blkno = 1)\n"
            "ImageBlock[1].Name.V = x.omx\n"
            "ImageBlock[1].Ave.V = 1\n");
  // PrintOptions prints exactly the number of entries it is given, header entry included, under a
  // column header line.
  OptDsc t[3] = {{"Cmd", 1, 2}, {"ab", 6, 2}, {"", 0, 0}};
  char name[] = "Tab";
  testing::internal::CaptureStdout();
  PrintOptions(name, t, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "                 Tab\t\t    code      ptyp\t   npar      poff\n"
            "                 Tab[   0]       Cmd         1         2\n"
            "                 Tab[   1]        ab         6         2\n");
}

TEST(DebugDumps, ReadOptionsTracesAtTheFirstLevel) {
  Program p({"prog", "+test", "x"});
  ASSERT_EQ(p.read(), Success);
  // The option raises the level only after its own trace would be printed.
  EXPECT_EQ(p.out.rfind("List : +test x\n", 0), 0u)
      << p.out.substr(0, 200);
  // At debug level 1 both option tables are dumped in the PrintOptions layout, including the image
  // table's "axis" entry.
  EXPECT_NE(p.out.find("       CommandOption\t\t    code      ptyp\t   npar      poff\n"),
            std::string::npos);
  EXPECT_NE(p.out.find("         ImageOption[  30]      axis        10         2\n"),
            std::string::npos);
}
