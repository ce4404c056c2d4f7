// Program-defined options: definition into the pools of the command option
// table (and the errors that end the process), the readers with bracket-key
// replacement, the updaters, the lookups and the type names.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexapack/VexaError.h"
#include "vexapack/VexaOption.h"
#include "vexapack/VexaParameter.h"
#include "omxpack/num/bounded.h"
#include "vexa_option_keys_test_util.h"

namespace {

using keystest::Blocks;

// Exact standard error of a death test.
testing::Matcher<const std::string &> Exactly(const std::string &text) {
  // A matcher built from a plain string compares for equality, so each death test below requires
  // standard error to be exactly this text, with nothing before or after it.
  return testing::Matcher<const std::string &>(text);
}

// Each test gets a fresh Blocks, a command block with two image blocks, so its option pools start
// empty and every definition lands where the test expects it.
class ProgramOption : public testing::Test {
 protected:
  // Resets the error block, so the module, routine and message read by a test come only from that
  // test's own calls.
  void SetUp() override { VexaError_init(); }
  CmdBlk *pcb() { return blocks.pcb(); }
  // One option of each type, in the first entry of its pool.
  void DefineOneOfEach() {
    option_define(IO_tpflag, "all", "FALSE", pcb());
    option_define(IO_tplong, "cnt", "1", pcb());
    option_define(IO_tpfloat, "scf", "1", pcb());
    option_define(IO_tpline, "key", "k", pcb());
    option_define(IO_tplvexp, "len", "25", pcb());
    option_define(IO_tpflexp, "fac", "1.0", pcb());
  }
  Blocks blocks;
};

// Definitions of different types are interleaved, but each pool still fills in order. The pools
// begin at 21 for float, 51 for flexp, 81 for long, 91 for lvexp, 101 for line and 111 for flag.
// So the second flag, "hist", goes to 112, and the second flexp, "t01", goes to 52.
TEST_F(ProgramOption, DefinitionTakesTheFirstFreeEntryOfItsPool) {
  struct Case {
    int ptyp;
    const char *name;
    const char *defval;
    int entry;  // index in the command option table
    // A flag takes no parameter on the command line, and every other type takes one.
    int npar;
  };
  const Case cases[] = {
      {IO_tpflag, "head", "TRUE", 111, 0},   {IO_tpline, "key", "a,b", 101, 1},
      {IO_tpflag, "hist", "FALSE", 112, 0},  {IO_tplong, "cnt", "3*4", 81, 1},
      {IO_tplvexp, "len", "25", 91, 1},      {IO_tpfloat, "scf", "0.5*3", 21, 1},
      {IO_tpflexp, "t00", "1.0", 51, 1},     {IO_tpline, "ext", ".txt", 102, 1},
      {IO_tpflexp, "t01", "[Dim_1]", 52, 1},
  };
  // All options are defined before any is checked, so a later definition that overwrote an earlier
  // entry would show up in the checks.
  for (const Case &c : cases) option_define(c.ptyp, c.name, c.defval, pcb());
  for (const Case &c : cases) {
    const OptDsc &d = pcb()->co[c.entry];
    EXPECT_STREQ(d.code, c.name) << c.name;
    EXPECT_EQ(d.ptyp, c.ptyp) << c.name;
    EXPECT_EQ(d.npar, c.npar) << c.name;
    EXPECT_EQ(search_command_option(pcb(), c.name), c.entry) << c.name;
    EXPECT_EQ(option_type(c.name, pcb()), c.ptyp) << c.name;
  }
  // Defaults: numbers evaluated (a flag is not turned into 0 or 1), texts
  // kept as written; no set flag.
  EXPECT_EQ(pcb()->Flg[0].V, 1);
  EXPECT_EQ(pcb()->Flg[1].V, 0);
  // The long default "3*4" is evaluated once at definition, giving 12. The float default "0.5*3"
  // gives 1.5.
  EXPECT_EQ(pcb()->Num[0].V, 12);
  EXPECT_EQ(pcb()->Arg[0].V, 1.5f);
  EXPECT_STREQ(pcb()->Lin[0].V, "a,b");
  EXPECT_STREQ(pcb()->Lvexp[0].V, "25");
  // Flexp[1] is "t01". Its bracket key stays unreplaced until a reader evaluates it.
  EXPECT_STREQ(pcb()->Flexp[1].V, "[Dim_1]");
  for (int I : {pcb()->Flg[0].I, pcb()->Flg[1].I, pcb()->Num[0].I, pcb()->Arg[0].I,
                pcb()->Lin[0].I, pcb()->Lvexp[0].I, pcb()->Flexp[0].I})
    EXPECT_EQ(I, 0);
}

// A flag default of "2" is stored as 2 and not turned into TRUE, and its set flag stays 0.
TEST_F(ProgramOption, FlagDefaultIsNotTurnedIntoZeroOrOne) {
  option_define(IO_tpflag, "two", "2", pcb());
  int st = -99;
  IO_long v = option_flag("two", pcb(), &st);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(v.V, 2);
  EXPECT_EQ(v.I, 0);
}

// The stored code is "head", lower-cased and cut to four characters. The readers and option_type
// find it under "Header", "head", "header" and "HEAD", so they normalise a name before they
// search.
TEST_F(ProgramOption, NamesAreStoredLowerCasedAndCutToFourCharacters) {
  option_define(IO_tpline, "Header", "x", pcb());
  EXPECT_STREQ(pcb()->co[NLinFst].code, "head");
  int st = -99;
  // Found under the name as defined and as it is stored.
  for (const char *name : {"Header", "head", "header"}) {
    IO_line v = option_line(name, pcb(), nullptr, nullptr, 1, &st);
    EXPECT_EQ(st, Success) << name;
    EXPECT_STREQ(v.V, "x") << name;
  }
  EXPECT_EQ(option_type("HEAD", pcb()), IO_tpline);
}

// Names that look reserved, such as "int", "mask" and "pmod", are accepted and fill flag entries
// NFlgFst onward in the order they are defined.
TEST_F(ProgramOption, LongNamesAndReservedLookingNamesThatAreAccepted) {
  for (const char *name : {"int", "mask", "pmod", "x"}) option_define(IO_tpflag, name, "0", pcb());
  EXPECT_STREQ(pcb()->co[NFlgFst].code, "int");
  EXPECT_STREQ(pcb()->co[NFlgFst + 1].code, "mask");
  EXPECT_STREQ(pcb()->co[NFlgFst + 3].code, "x");
}

using ProgramOptionDeath = ProgramOption;

// Each case runs in its own death-test child process, so a definition made there does not carry
// into the next case.
TEST_F(ProgramOptionDeath, DuplicatedOrReservedNamesEndTheProcess) {
  struct Case {
    const char *first;  // defined before, or null
    const char *name;
  };
  // "headx" collides with "head" because only four characters are kept. "test" and "cori" are
  // built-in entries. The message repeats the name as it was passed, in its original case.
  const Case cases[] = {
      {"head", "head"}, {"head", "HEAD"},  {"head", "headx"}, {nullptr, "oab"},
      {nullptr, "Oab"}, {nullptr, "i1x"},  {nullptr, "i0"},   {nullptr, "test"},
      {nullptr, "Test"}, {nullptr, "rsys"}, {nullptr, "cori"},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          if (c.first) option_define(IO_tpflag, c.first, "TRUE", pcb());
          option_define(IO_tpflag, c.name, "TRUE", pcb());
        },
        testing::ExitedWithCode(255),
        Exactly(std::string("ERROR: Option duplicated or reserved: -") + c.name + "\n"))
        << c.name;
  }
}

// Pool sizes are 10 for flag, line, long and lvexp, and 30 for float and flexp. For a pool of 10,
// q0 to q9 fit and q10 ends the process, so the message names the entry that found the pool full.
TEST_F(ProgramOptionDeath, FullPoolOrBadTypeEndsTheProcess) {
  struct Case {
    int ptyp;
    int size;
    const char *defval;
  };
  const Case pools[] = {
      {IO_tpflag, 10, "0"},  {IO_tpline, 10, ""},  {IO_tplong, 10, "1"},
      {IO_tplvexp, 10, "1"}, {IO_tpfloat, 30, "1"}, {IO_tpflexp, 30, "1"},
  };
  for (const Case &c : pools) {
    EXPECT_EXIT(
        {
          for (int k = 0; k <= c.size; ++k) {
            // The names "q" plus a number have at most three characters up to q30, so the
            // four-character cut never makes two of them collide.
            std::string name = std::to_string(k);
            name.insert(0, 1, 'q');
            option_define(c.ptyp, name.c_str(), c.defval, pcb());
          }
        },
        testing::ExitedWithCode(255),
        Exactly(std::string("ERROR: Option definition failed: q").append(std::to_string(c.size)).append("\n")))
        << c.ptyp;
  }
  // option_define takes only types 1 to 6. The mode type 7, the rsys type 8, anything above, 0 and
  // -1 all end the process.
  for (int ptyp : {0, 7, 8, 9, 10, -1}) {
    EXPECT_EXIT(option_define(ptyp, "abc", "1", pcb()), testing::ExitedWithCode(255),
                Exactly("ERROR: Option definition failed: abc\n"))
        << ptyp;
  }
}

// Each default must parse as its type. "maybe" is not a flag value, "1.5" is not a long, "1+" is
// incomplete and an empty long has no value. The message adds ": " and the default after the name.
TEST_F(ProgramOptionDeath, DefaultThatIsNoExpressionEndsTheProcess) {
  struct Case {
    int ptyp;
    const char *defval;
  };
  for (const Case &c : {Case{IO_tpflag, "maybe"}, Case{IO_tplong, "1.5"}, Case{IO_tpfloat, "1+"},
                        Case{IO_tplong, ""}}) {
    EXPECT_EXIT(option_define(c.ptyp, "head", c.defval, pcb()), testing::ExitedWithCode(255),
                Exactly(std::string("ERROR: Option definition failed: head: ") + c.defval + "\n"))
        << c.defval;
  }
}

// A text default of IO_len - 1 characters fits, leaving room for the terminator. One more
// character ends the process for each of the three text types.
TEST_F(ProgramOptionDeath, TextDefaultLongerThanARecordEndsTheProcess) {
  const std::string fits(IO_len - 1, 'd');
  option_define(IO_tpline, "fits", fits.c_str(), pcb());
  EXPECT_EQ(std::string(pcb()->Lin[0].V), fits);
  const std::string too_long(IO_len, 'd');
  for (int ptyp : {IO_tpline, IO_tplvexp, IO_tpflexp}) {
    EXPECT_EXIT(option_define(ptyp, "big", too_long.c_str(), pcb()), testing::ExitedWithCode(255),
                Exactly("ERROR: Option definition failed: big: " + too_long + "\n"))
        << ptyp;
  }
}

// A null command block, a released command option table and an empty name all end the process.
// With the empty name the message ends right after "failed: ".
TEST_F(ProgramOptionDeath, MissingTableOrNameEndsTheProcess) {
  EXPECT_EXIT(option_define(IO_tpflag, "abc", "1", nullptr), testing::ExitedWithCode(255),
              Exactly("ERROR: Option definition failed: abc\n"));
  EXPECT_EXIT(
      {
        release_option_table(&pcb()->co);
        option_define(IO_tpflag, "abc", "1", pcb());
      },
      testing::ExitedWithCode(255), Exactly("ERROR: Option definition failed: abc\n"));
  EXPECT_EXIT(option_define(IO_tpflag, "", "1", pcb()), testing::ExitedWithCode(255),
              Exactly("ERROR: Option definition failed: \n"));
}

// With TestBit set, each definition prints its type name and its default text as written, before
// any evaluation.
TEST_F(ProgramOption, DefinitionTraceWithTestBit) {
  pcb()->TestBit = 1;
  testing::internal::CaptureStdout();
  option_define(IO_tpflag, "head", "TRUE", pcb());
  option_define(IO_tpflexp, "scf", "1.0", pcb());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "option_define: type=flag, default head.V=TRUE\n"
            "option_define: type=flexp, default scf.V=1.0\n");
}

// Unlike option_define, new_command_option returns 0 instead of ending the process. It refuses
// type 0, the mode type, an empty or null name and a null block. Otherwise it returns the entry it
// took, e.g. "ABCDEF" becomes "abcd" at NArgFst.
TEST_F(ProgramOption, NewCommandOptionRefusesWhatItCannotTake) {
  EXPECT_EQ(new_command_option(pcb(), 0, "abc"), 0);
  EXPECT_EQ(new_command_option(pcb(), IO_tpmode, "abc"), 0);
  EXPECT_EQ(new_command_option(pcb(), IO_tpflag, ""), 0);
  EXPECT_EQ(new_command_option(pcb(), IO_tpflag, nullptr), 0);
  EXPECT_EQ(new_command_option(nullptr, IO_tpflag, "abc"), 0);
  EXPECT_EQ(new_command_option(pcb(), IO_tpfloat, "ABCDEF"), NArgFst);
  EXPECT_STREQ(pcb()->co[NArgFst].code, "abcd");
  EXPECT_EQ(pcb()->co[NArgFst].ptyp, IO_tpfloat);
  EXPECT_EQ(new_command_option(pcb(), IO_tpfloat, "x"), NArgFst + 1);
}

// The search compares up to four characters as they are given. "testing" finds the built-in "test"
// and "headline" finds "head", while "TEST", the too-short "hea", "" and null all give 0, meaning
// not found.
TEST_F(ProgramOption, SearchComparesFourCharactersCaseSensitively) {
  option_define(IO_tpflag, "head", "TRUE", pcb());
  struct Case {
    const char *name;
    int entry;
  };
  const Case cases[] = {
      {"test", NTestBit}, {"cori", NCommonOrientation}, {"testing", NTestBit},
      {"TEST", 0},        {"head", NFlgFst},            {"headline", NFlgFst},
      {"hea", 0},         {"", 0},                      {"#x", 0},
      {"nothing", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(search_command_option(pcb(), c.name), c.entry) << c.name;
  EXPECT_EQ(search_command_option(pcb(), nullptr), 0);
  EXPECT_EQ(search_command_option(nullptr, "test"), 0);
}

TEST_F(ProgramOption, ReaderStatuses) {
  option_define(IO_tpflag, "head", "TRUE", pcb());
  option_define(IO_tpline, "key", "k", pcb());
  option_define(IO_tplong, "cnt", "3", pcb());
  option_define(IO_tpfloat, "scf", "2", pcb());
  using Reader = void (*)(const char *, CmdBlk *, int *);
  struct Case {
    const char *routine;
    Reader read;
    const char *name;
    int status;
  };
  // Captureless lambdas convert to the plain function pointer type Reader.
  const Reader flag = [](const char *n, CmdBlk *p, int *st) { option_flag(n, p, st); };
  const Reader line = [](const char *n, CmdBlk *p, int *st) {
    // p is null in the no-block round, so the image blocks are taken from p only when p exists.
    option_line(n, p, p ? p->ib : nullptr, nullptr, 1, st);
  };
  const Reader lng = [](const char *n, CmdBlk *p, int *st) {
    option_long(n, p, nullptr, nullptr, 1, st);
  };
  const Reader flt = [](const char *n, CmdBlk *p, int *st) {
    option_float(n, p, nullptr, nullptr, 1, st);
  };
  const Reader search = [](const char *n, CmdBlk *p, int *st) {
    option_parameter_search(n, p, st);
  };
  const Reader update = [](const char *n, CmdBlk *p, int *st) {
    option_parameter_update("1", 1, n, p, st);
  };
  const Reader flag_update = [](const char *n, CmdBlk *p, int *st) {
    option_flag_update(1, 1, n, p, st);
  };
  // The status starts at -99, so a routine that never writes it cannot pass for any expected
  // status.
  auto status_of = [](const Case &c, CmdBlk *p) {
    int st = -99;
    c.read(c.name, p, &st);
    return st;
  };
  // NoOption means the name is unknown. OutOfRange means the name exists with another type,
  // including built-in options such as test, rsys, add and pmin.
  const Case cases[] = {
      {"option_flag", flag, "head", Success},
      {"option_flag", flag, "nothing", NoOption},
      {"option_flag", flag, "test", OutOfRange},
      {"option_flag", flag, "key", OutOfRange},
      {"option_line", line, "head", OutOfRange},
      {"option_line", line, "key", Success},
      {"option_line", line, "rsys", OutOfRange},
      {"option_long", lng, "cnt", Success},
      {"option_long", lng, "scf", OutOfRange},
      {"option_long", lng, "add", OutOfRange},  // a built-in long option
      {"option_float", flt, "scf", Success},
      {"option_float", flt, "cnt", OutOfRange},
      {"option_float", flt, "pmin", OutOfRange},
      {"option_parameter_search", search, "test", OutOfRange},
      {"option_parameter_search", search, "nothing", NoOption},
      {"option_parameter_update", update, "rsys", OutOfRange},
      {"option_parameter_update", update, "", NoOption},
      {"option_flag_update", flag_update, "key", OutOfRange},
      {"option_flag_update", flag_update, "head", Success},
  };
  for (const Case &c : cases) {
    // The error block is reset for each case, so the module, routine and message checked next
    // belong to this call alone.
    VexaError_init();
    EXPECT_EQ(status_of(c, pcb()), c.status) << c.routine << " " << c.name;
    const VexaErrBlk *e = GetVexaErrorBlock();
    EXPECT_STREQ(e->ModuleName, "VexaParameter") << c.routine;
    EXPECT_STREQ(e->RoutineName, c.routine) << c.routine;
    // Every reader and updater records the option name it was asked for as the message, even on
    // Success.
    EXPECT_STREQ(e->Message, c.name) << c.routine;
  }
  // Without a command block, or when its table is gone: Failed, no crash.
  for (const Case &c : cases) EXPECT_EQ(status_of(c, nullptr), Failed) << c.routine;
  // A released table makes every routine report Failed, as a null block does, and option_type
  // reports IO_tpnone.
  release_option_table(&pcb()->co);
  for (const Case &c : cases) EXPECT_EQ(status_of(c, pcb()), Failed) << c.routine;
  EXPECT_EQ(option_type("test", pcb()), IO_tpnone);
}

// On Failed, the value readers return a zero value with set flag 0, and the search and update
// routines return null.
TEST_F(ProgramOption, FailedReadersGiveEmptyValues) {
  int st = -99;
  IO_long f = option_flag("head", nullptr, &st);
  EXPECT_EQ(st, Failed);
  EXPECT_EQ(f.V, 0);
  EXPECT_EQ(f.I, 0);
  IO_line l = option_line("key", nullptr, nullptr, nullptr, 1, &st);
  EXPECT_STREQ(l.V, "");
  EXPECT_EQ(l.I, 0);
  IO_float x = option_float("scf", nullptr, nullptr, nullptr, 1, &st);
  EXPECT_EQ(x.V, 0.0f);
  EXPECT_EQ(x.I, 0);
  EXPECT_EQ(option_parameter_search("head", nullptr, &st), nullptr);
  EXPECT_EQ(option_flag_update(1, 1, "head", nullptr, &st), nullptr);
  EXPECT_EQ(option_parameter_update("1", 1, "head", nullptr, &st), nullptr);
}

// [FNUM] is replaced only when a number array is passed. The image argument picks the block: 1
// gives FileNumber 7 and 0 gives 3. The set flag -1 is passed through unchanged.
TEST_F(ProgramOption, TextOptionIsKeyReplacedOnlyWithImageNumbers) {
  option_define(IO_tpline, "ext", "_[FNUM].txt", pcb());
  pcb()->ib[1].FileNumber = 7;
  pcb()->ib[0].FileNumber = 3;
  pcb()->Lin[0].I = -1;
  long num[2] = {1, 1};
  int st = -99;
  IO_line v = option_line("ext", pcb(), pcb()->ib, num, 1, &st);
  EXPECT_EQ(st, Success);
  EXPECT_STREQ(v.V, "_7.txt");
  EXPECT_EQ(v.I, -1);
  v = option_line("ext", pcb(), pcb()->ib, num, 0, &st);
  EXPECT_STREQ(v.V, "_3.txt");
  // Without the number array, the text comes back exactly as stored, key and all.
  v = option_line("ext", pcb(), pcb()->ib, nullptr, 1, &st);
  EXPECT_EQ(st, Success);
  EXPECT_STREQ(v.V, "_[FNUM].txt");
  EXPECT_EQ(v.I, -1);
}

// [FNAME] takes the whole FileName, both words "first second", and not a single word of it.
TEST_F(ProgramOption, TextOptionWholeValueAndFailingReplacement) {
  // option_line replaces with whole values (word number 0).
  copy_bounded(pcb()->ib[1].FileName, IO_len, "first second");
  option_define(IO_tpline, "hedl", "<[FNAME]>", pcb());
  long num[2] = {1, 1};
  int st = -99;
  EXPECT_STREQ(option_line("hedl", pcb(), pcb()->ib, num, 1, &st).V, "<first second>");
  // A replaced text beyond a record: OutOfRange and the empty text.
  std::string name(1000, 'n');
  copy_bounded(pcb()->ib[1].FileName, IO_len, name.c_str());
  // The update stores the key text unreplaced, so the overflow appears only when option_line
  // expands it. Two copies of a 1000-character name exceed a record, giving OutOfRange, an empty
  // text and set flag 1.
  option_parameter_update("[FNAME][FNAME]", 1, "hedl", pcb(), &st);
  ASSERT_EQ(st, Success);
  IO_line v = option_line("hedl", pcb(), pcb()->ib, num, 1, &st);
  EXPECT_EQ(st, OutOfRange);
  EXPECT_STREQ(v.V, "");
  EXPECT_EQ(v.I, 1);
}

// The script writes one image block whose Sample header holds a relative path.
TEST_F(ProgramOption, FileNameOptionMakesHeaderValuesSafe) {
  std::string dir = keystest::TestDir();
  keystest::MakeFiles(dir, R"PY(
write("in.omx", block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "1"),
                       ("OMX_BlockBoundary", "512")])
      + block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "1"),
               ("Dim_2", "1"), ("DataType", "FloatValue"), ("ByteOrder", "LowByteFirst"),
               ("Sample", "../../etc/x")], pack([0.0], "FloatValue", "LowByteFirst")))
)PY");
  // The file becomes the stream of image block 1. Header keys such as [Sample] are read from data
  // block num[1] of that stream.
  keystest::OpenFor(pcb()->ib, 1, dir + "/in.omx");
  option_define(IO_tpline, "ext", "_[Sample].txt", pcb());
  long num[2] = {1, 1};
  int st = -99;
  // option_filename gives the header value with its dots and slashes replaced. option_line below
  // keeps the value as read, giving "_../../etc/x.txt".
  EXPECT_STREQ(option_filename("ext", pcb(), pcb()->ib, num, 1, &st).V, "_____etc_x.txt");
  EXPECT_EQ(st, Success);
  EXPECT_STREQ(option_line("ext", pcb(), pcb()->ib, num, 1, &st).V, "_../../etc/x.txt");
  EXPECT_EQ(st, Success);
  keystest::CloseAll(pcb()->ib, 2);
}

// Expression options keep their text and are evaluated at each read. With num[1]=1, Dim_1 is 8, so
// len is 9 and scf is 2. With num[1]=2, Dim_1 is 16, so len is 17 and scf is 4.
TEST_F(ProgramOption, ExpressionOptionsReadTheImageCurrentAtTheCall) {
  std::string dir = keystest::TestDir();
  keystest::MakeFiles(dir, R"PY(
def img(n, dim):
    return block([("OMX_DataBlockID", "%d.Image.Psd" % n), ("OMX_BinarySize", "512"),
                  ("Dim_1", str(dim)), ("Dim_2", "1"), ("DataType", "FloatValue"),
                  ("ByteOrder", "LowByteFirst")], pack([0.0] * dim, "FloatValue", "LowByteFirst"))
write("in.omx", block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "2"),
                       ("OMX_BlockBoundary", "512")]) + img(1, 8) + img(2, 16))
)PY");
  keystest::OpenFor(pcb()->ib, 1, dir + "/in.omx");
  option_define(IO_tplvexp, "len", "[Dim_1]+1", pcb());
  option_define(IO_tpflexp, "scf", "[Dim_1]/4", pcb());
  long num[2] = {1, 1};
  int st = -99;
  EXPECT_EQ(option_long("len", pcb(), pcb()->ib, num, 1, &st).V, 9);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(option_float("scf", pcb(), pcb()->ib, num, 1, &st).V, 2.0f);
  num[1] = 2;
  EXPECT_EQ(option_long("len", pcb(), pcb()->ib, num, 1, &st).V, 17);
  EXPECT_EQ(option_float("scf", pcb(), pcb()->ib, num, 1, &st).V, 4.0f);
  EXPECT_EQ(st, Success);
  keystest::CloseAll(pcb()->ib, 2);
}

// Both expressions become incomplete after replacement. The error message holds the replaced text,
// "7+" and "1/7*", and the set flags 1 and -1 survive the failure.
TEST_F(ProgramOption, ExpressionOptionFailureKeepsTheSetFlag) {
  option_define(IO_tplvexp, "len", "[FNUM]+", pcb());
  option_define(IO_tpflexp, "scf", "1/[FNUM]*", pcb());
  pcb()->Lvexp[0].I = 1;
  pcb()->Flexp[0].I = -1;
  pcb()->ib[1].FileNumber = 7;
  int st = -99;
  IO_long l = option_long("len", pcb(), pcb()->ib, nullptr, 1, &st);
  EXPECT_NE(st, Success);
  EXPECT_EQ(l.I, 1);
  EXPECT_STREQ(GetVexaErrorBlock()->Message, "7+");
  EXPECT_STREQ(GetVexaErrorBlock()->RoutineName, "option_long");
  st = -99;
  IO_float f = option_float("scf", pcb(), pcb()->ib, nullptr, 1, &st);
  EXPECT_NE(st, Success);
  EXPECT_EQ(f.I, -1);
  EXPECT_STREQ(GetVexaErrorBlock()->Message, "1/7*");
}

// Plain long and float options come back as stored, even with image blocks passed. The set flag -1
// written directly into the record is returned as well.
TEST_F(ProgramOption, PlainNumberOptionsComeBackAsStored) {
  option_define(IO_tplong, "cnt", "5", pcb());
  option_define(IO_tpfloat, "scf", "0.25", pcb());
  pcb()->Num[0].I = -1;
  int st = -99;
  IO_long l = option_long("cnt", pcb(), pcb()->ib, nullptr, 1, &st);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(l.V, 5);
  EXPECT_EQ(l.I, -1);
  IO_float f = option_float("scf", pcb(), pcb()->ib, nullptr, 1, &st);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(f.V, 0.25f);
  EXPECT_EQ(f.I, 0);
}

// option_flag_update stores 5 unchanged, without reducing it to 0 or 1, stores the flag -1, and
// returns the record it wrote.
TEST_F(ProgramOption, FlagUpdateStoresValueAndFlagAsPassed) {
  option_define(IO_tpflag, "hist", "TRUE", pcb());
  int st = -99;
  IO_long *rec = option_flag_update(5, -1, "hist", pcb(), &st);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(rec, &pcb()->Flg[0]);
  IO_long v = option_flag("hist", pcb(), &st);
  EXPECT_EQ(v.V, 5);
  EXPECT_EQ(v.I, -1);
}

// Each value is parsed by its option's type: "yes" gives flag 1 and "6*7" gives 42. Texts are
// stored as written, an empty flexp included. Each call returns its record and sets the flag to 1.
TEST_F(ProgramOption, ParameterUpdateSetsValueAndFlagOnlyOnSuccess) {
  DefineOneOfEach();
  struct Case {
    const char *name;
    const char *value;
    void *record;
  };
  const Case good[] = {
      {"all", "yes", &pcb()->Flg[0]},    {"cnt", "6*7", &pcb()->Num[0]},
      {"scf", "2.5", &pcb()->Arg[0]},    {"key", "a b c", &pcb()->Lin[0]},
      {"len", "[Dim_1]", &pcb()->Lvexp[0]}, {"fac", "", &pcb()->Flexp[0]},
  };
  int st = -99;
  for (const Case &c : good) {
    EXPECT_EQ(option_parameter_update(c.value, 1, c.name, pcb(), &st), c.record) << c.name;
    EXPECT_EQ(st, Success) << c.name;
  }
  auto expect_updated = [this](const char *when) {
    EXPECT_EQ(pcb()->Flg[0].V, 1) << when;
    EXPECT_EQ(pcb()->Num[0].V, 42) << when;
    EXPECT_EQ(pcb()->Arg[0].V, 2.5f) << when;
    EXPECT_STREQ(pcb()->Lin[0].V, "a b c") << when;
    EXPECT_STREQ(pcb()->Lvexp[0].V, "[Dim_1]") << when;
    EXPECT_STREQ(pcb()->Flexp[0].V, "") << when;
    for (int I : {pcb()->Flg[0].I, pcb()->Num[0].I, pcb()->Arg[0].I, pcb()->Lin[0].I,
                  pcb()->Lvexp[0].I, pcb()->Flexp[0].I})
      EXPECT_EQ(I, 1) << when;
  };
  expect_updated("after the updates");

  // Failures change nothing.
  const std::string too_long(IO_len, 'z');
  // Each bad value is refused whole. With flag -1 passed, a partial write would show as a changed
  // set flag in the check that follows.
  const Case bad[] = {
      {"all", "perhaps", nullptr}, {"cnt", "6*", nullptr},        {"scf", "2.5+", nullptr},
      {"key", too_long.c_str(), nullptr}, {"len", too_long.c_str(), nullptr},
      {"fac", too_long.c_str(), nullptr},
  };
  for (const Case &c : bad) {
    st = -99;
    EXPECT_EQ(option_parameter_update(c.value, -1, c.name, pcb(), &st), nullptr) << c.name;
    EXPECT_NE(st, Success) << c.name;
  }
  // st holds the status of the last bad case, the over-long flexp text.
  EXPECT_EQ(st, ScanError);  // a text longer than a record
  expect_updated("after the failures");
  // A text of exactly 1023 characters fits.
  const std::string fits(IO_len - 1, 'f');
  EXPECT_NE(option_parameter_update(fits.c_str(), 1, "key", pcb(), &st), nullptr);
  EXPECT_EQ(std::string(pcb()->Lin[0].V), fits);
}

// The search returns the record of each type's pool. "t10" is the second flexp, so it maps to
// Flexp[1].
TEST_F(ProgramOption, ParameterSearchGivesEachRecord) {
  DefineOneOfEach();
  option_define(IO_tpflexp, "t10", "1", pcb());
  struct Case {
    const char *name;
    void *record;
  };
  const Case cases[] = {
      {"all", &pcb()->Flg[0]},  {"key", &pcb()->Lin[0]},  {"cnt", &pcb()->Num[0]},
      {"len", &pcb()->Lvexp[0]}, {"scf", &pcb()->Arg[0]},  {"fac", &pcb()->Flexp[0]},
      {"t10", &pcb()->Flexp[1]},
  };
  for (const Case &c : cases) {
    int st = -99;
    EXPECT_EQ(option_parameter_search(c.name, pcb(), &st), c.record) << c.name;
    EXPECT_EQ(st, Success) << c.name;
  }
}

// The readers print the set flag and the value, with text values quoted. The updaters print the
// option name, and the flag updater also prints the new V and I.
TEST_F(ProgramOption, ReaderTracesWithTestBit) {
  option_define(IO_tpflag, "head", "TRUE", pcb());
  option_define(IO_tpline, "key", "k1", pcb());
  option_define(IO_tplong, "cnt", "4", pcb());
  option_define(IO_tpfloat, "scf", "0.5", pcb());
  pcb()->TestBit = 1;
  int st = -99;
  testing::internal::CaptureStdout();
  option_flag("head", pcb(), &st);
  option_line("key", pcb(), pcb()->ib, nullptr, 1, &st);
  option_long("cnt", pcb(), pcb()->ib, nullptr, 1, &st);
  option_float("scf", pcb(), pcb()->ib, nullptr, 1, &st);
  option_flag_update(0, -1, "head", pcb(), &st);
  option_parameter_update("2", 1, "cnt", pcb(), &st);
  option_parameter_search("scf", pcb(), &st);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "option_flag: head.I=0, head.V=1\n"
            "option_line: key.I=0, key.V=\"k1\"\n"
            "option_long: cnt.I=0, cnt.V=4\n"
            "option_float: scf.I=0, scf.V=0.5\n"
            "option_flag_update: option=head V=0 I=-1\n"
            "option_parameter_update: option=cnt\n"
            "option_parameter_search: option=scf\n");
}

// option_type also answers for built-in options: test is a flag, rsys is rsys, shft is flexp and
// pmin is float. Unknown or empty names give 0, and a null block gives IO_tpnone.
TEST_F(ProgramOption, TypesAndTheirNames) {
  option_define(IO_tplvexp, "len", "1", pcb());
  struct Case {
    const char *name;
    int ptyp;
  };
  for (const Case &c : {Case{"len", IO_tplvexp}, Case{"test", IO_tpflag}, Case{"rsys", IO_tprsys},
                        Case{"shft", IO_tpflexp}, Case{"pmin", IO_tpfloat}, Case{"none", 0},
                        Case{"", 0}})
    EXPECT_EQ(option_type(c.name, pcb()), c.ptyp) << c.name;
  EXPECT_EQ(option_type("len", nullptr), IO_tpnone);

  // Type numbers 0 to 8 have names. 9, 10 and -1 fall back to "none".
  const char *names[] = {"none", "flag", "line", "long", "lvexp", "float",
                         "flexp", "mode", "rsys", "none", "none"};
  for (int ptyp = 0; ptyp <= 10; ++ptyp)
    EXPECT_STREQ(option_type2string(ptyp), names[ptyp]) << ptyp;
  EXPECT_STREQ(option_type2string(-1), "none");
  EXPECT_STREQ(option_parameter_version(), "VexaParameter V0.97 2007-06-17");
}

// Through the command line: the option parser stores program options in
// their records, and the help lists them with their parameter counts.
TEST_F(ProgramOption, CommandLineSetsProgramOptions) {
  // A leading '-' on an option word sets the flag to -1 and a '+' sets it to 1. A flag option also
  // takes its value from the sign: 0 for '-' and 1 for '+'.
  option_define(IO_tpflag, "head", "TRUE", pcb());
  option_define(IO_tpflag, "hist", "TRUE", pcb());
  option_define(IO_tpline, "key", "Intensity0", pcb());
  option_define(IO_tpflexp, "scf", "1.0", pcb());
  // Parsing stops at "in.omx", the first word that is not an option, so arg_no comes back as 6.
  std::vector<std::string> words = {"prog", "-hist", "+head", "-key", "Title", "+scf",
                                    "2*[FNUM]", "in.omx"};
  std::vector<char *> argv;
  // std::string::data gives writable characters here, and the array ends with a null pointer, as a
  // main's argv does.
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int arg_no = 0, st = -99;
  ReadOptions(argv.data(), &arg_no, pcb(), pcb()->ib, &st);
  ASSERT_EQ(st, Success);
  EXPECT_EQ(arg_no, 6);
  IO_long hist = option_flag("hist", pcb(), &st);
  EXPECT_EQ(hist.V, 0);
  EXPECT_EQ(hist.I, -1);
  IO_long head = option_flag("head", pcb(), &st);
  EXPECT_EQ(head.V, 1);
  EXPECT_EQ(head.I, 1);
  IO_line key = option_line("key", pcb(), pcb()->ib, nullptr, 1, &st);
  EXPECT_STREQ(key.V, "Title");
  EXPECT_EQ(key.I, -1);
  pcb()->ib[1].FileNumber = 4;
  // scf was stored as "2*[FNUM]" and is evaluated only now, with FileNumber 4, giving 8.
  IO_float scf = option_float("scf", pcb(), pcb()->ib, nullptr, 1, &st);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(scf.V, 8.0f);
  EXPECT_EQ(scf.I, 1);

  testing::internal::CaptureStdout();
  // The help shows each option with its parameter count and a type mark: "+" for a flag, "s" for a
  // line and "F" for a flexp.
  ShowOptions(const_cast<char *>("-"), pcb()->co);
  std::string help = testing::internal::GetCapturedStdout();
  EXPECT_NE(help.find("     -head [ 0, +]"), std::string::npos) << help;
  EXPECT_NE(help.find("      -key [ 1, s]"), std::string::npos) << help;
  EXPECT_NE(help.find("      -scf [ 1, F]"), std::string::npos) << help;
}

}  // namespace
