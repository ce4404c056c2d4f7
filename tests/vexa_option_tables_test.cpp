// Command and image blocks, option tables, scanners, type names, word lists,
// option-name checks, the old slot-numbered definers and the version texts.
// Expected tables and texts are written out from the framework's tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "vexapack/VexaImage.h"
#include "vexapack/VexaOption.h"
#include "vexapack/VexaRoutine.h"
#include "omxpack/num/ipol.h"
#include "omxpack/omxio/omxio_errors.h"
#include "vexa_option_test_util.h"
#include "vexa_option_texts.h"

using vexa_option_test::Program;
using vexa_option_texts::kAxisList;
using vexa_option_texts::kModeList;
using vexa_option_texts::kProList;
using vexa_option_texts::kSysList;

namespace {

// One expected entry of an option table: its index, option code, parameter type and parameter
// count, as compared by expect_row.
struct Row {
  int index;
  const char *code;
  int ptyp;
  int npar;
};

// Compares code, ptyp and npar of the entry at r.index and tags each failure with that index, so a
// loop over many rows shows which entry differs. It does no bounds check: r.index must lie inside
// the table the caller passes.
void expect_row(const OptDsc *t, const Row &r) {
  EXPECT_STREQ(t[r.index].code, r.code) << "entry " << r.index;
  EXPECT_EQ(t[r.index].ptyp, r.ptyp) << "entry " << r.index;
  EXPECT_EQ(t[r.index].npar, r.npar) << "entry " << r.index;
}

// A regular expression that matches text literally.
std::string literal(const std::string &text) {
  // Prefixes each regular-expression metacharacter with a backslash so the death test matches the
  // message verbatim; for example "a.b" becomes "a\.b". Characters outside the set, such as ':',
  // '-' and '=', are copied as they are.
  std::string re;
  for (char c : text) {
    if (std::strchr(".[]{}()*+?^$|\\", c)) re += '\\';
    re += c;
  }
  return re;
}

// Runs a printing function between CaptureStdout and GetCapturedStdout and returns everything it
// wrote; each capture must be closed before the next one starts.
std::string captured(void (*show)()) {
  testing::internal::CaptureStdout();
  show();
  return testing::internal::GetCapturedStdout();
}

}  // namespace

// Entry 0, "Cmd", stores in npar the index of the last entry (121), and that entry is an empty end
// marker. Entries 1 to 20 are the built-in options, and 21 to 120 are blank slots grouped by
// parameter type.
TEST(OptionTables, CommandTableHoldsTheBuiltInOptionsAndFreePools) {
  Program p({"prog"});
  const OptDsc *co = p.cb->co;
  ASSERT_NE(co, nullptr);
  const Row rows[] = {
      {0, "Cmd", 1, 121},    {1, "test", 1, 0},  {2, "h", 1, 0},     {3, "p", 1, 0},
      {4, "shft", 6, 2},     {5, "rsys", 8, 1},  {6, "usys", 8, 1},  {7, "gblk", 1, 0},
      {8, "pass", 1, 0},     {9, "var", 1, 0},   {10, "aa", 1, 0},   {11, "vw", 1, 0},
      {12, "type", 3, 1},    {13, "dvo", 3, 1},  {14, "cmpr", 3, 1}, {15, "bibo", 3, 1},
      {16, "add", 3, 1},     {17, "pmin", 5, 1}, {18, "mlw", 3, 1},  {19, "mhs", 3, 1},
      {20, "cori", 1, 0},    {121, "", 0, 0},
  };
  for (const Row &r : rows) expect_row(co, r);
  // A run of blank slots sharing one type. The old definers fill them by slot number: float slot k
  // lands at entry 21+k, long at 81+k, line at 101+k and flag at 111+k, as the OldDefiners test
  // checks.
  struct PoolRow {
    int first, last, ptyp, npar;
  };
  const PoolRow pools[] = {{21, 50, 5, 1},   {51, 80, 6, 1},   {81, 90, 3, 1},
                           {91, 100, 4, 1},  {101, 110, 2, 1}, {111, 120, 1, 0}};
  for (const PoolRow &pool : pools)
    for (int i = pool.first; i <= pool.last; ++i) expect_row(co, {i, "", pool.ptyp, pool.npar});
}

// Here "Cmd" holds 31, the index of the empty end entry. The npar column gives how many values
// each image option takes, for example 2 for bin and 3 for rot.
TEST(OptionTables, ImageTableHoldsTheImageOptions) {
  Program p({"prog"});
  const OptDsc *io = p.cb->io;
  ASSERT_NE(io, nullptr);
  const Row rows[] = {
      {0, "Cmd", 1, 31},    {1, "mod", 7, 1},   {2, "nam", 2, 1},   {3, "mem", 3, 1},
      {4, "fst", 3, 1},     {5, "lst", 3, 1},   {6, "inc", 3, 1},   {7, "min", 6, 1},
      {8, "max", 6, 1},     {9, "con", 6, 1},   {10, "fac", 6, 1},  {11, "val", 6, 1},
      {12, "err", 6, 1},    {13, "bin", 4, 2},  {14, "ave", 1, 0},  {15, "gna", 4, 2},
      {16, "tit", 2, 1},    {17, "time", 2, 1}, {18, "dim", 4, 2},  {19, "dum", 6, 1},
      {20, "ddum", 6, 1},   {21, "off", 6, 2},  {22, "cen", 6, 2},  {23, "bis", 6, 2},
      {24, "pix", 6, 2},    {25, "dis", 6, 1},  {26, "wvl", 6, 1},  {27, "rot", 6, 3},
      {28, "ori", 4, 1},    {29, "pro", 9, 1},  {30, "axis", 10, 2}, {31, "", 0, 0},
  };
  for (const Row &r : rows) expect_row(io, r);
}

TEST(OptionTables, ShorterTablesEndAtTheirLastEntry) {
  OptDsc co[6];
  // Filling every byte with 0x55 makes any field that the init functions leave unset show up as a
  // wrong code, type or count.
  std::memset(co, 0x55, sizeof co);
  // With room for only 6 entries, the built-ins are kept up to entry 4 ("shft"), entry 5 becomes
  // the end marker, and Cmd's npar becomes 5. A one-entry image table holds only Cmd, with npar 0.
  InitCommandOptions(co, 6);
  expect_row(co, {0, "Cmd", 1, 5});
  expect_row(co, {4, "shft", 6, 2});
  expect_row(co, {5, "", 0, 0});
  OptDsc io[1];
  InitImageOptions(io, 1);
  expect_row(io, {0, "Cmd", 1, 0});
}

// This test calls InitOptions directly instead of going through Program, so it has to release the
// two option tables itself at the end.
TEST(OptionTables, CommandBlockStartsWithItsDefaults) {
  char data = 0;
  auto cb = std::make_unique<CmdBlk>();
  ImgBlk ib[2];
  InitOptions("help", "vers", &data, 1, cb.get(), ib, 2);
  EXPECT_EQ(cb->MainName, nullptr);
  EXPECT_STREQ(cb->MainHelp, "help");
  EXPECT_STREQ(cb->MainVersion, "vers");
  EXPECT_EQ(cb->MainData, &data);
  EXPECT_EQ(cb->argc, 0);
  EXPECT_EQ(cb->argv, nullptr);
  EXPECT_EQ(cb->parg_no, nullptr);
  EXPECT_EQ(cb->infile, stdin);
  EXPECT_EQ(cb->ib, ib);
  EXPECT_EQ(cb->ImgBlkLen, 2);
  EXPECT_EQ(cb->RejectNum, 1);
  EXPECT_EQ(cb->Cycles, 0);
  EXPECT_EQ(cb->TestBit, 0);
  struct Long {
    const char *name;
    const IO_long &v;
    long value;
  };
  const Long longs[] = {
      {"Help", cb->Help, 0},
      {"Prompt", cb->Prompt, 1},
      {"RSys", cb->RSys, 2},
      {"USys", cb->USys, 2},
      {"GeneralBlock", cb->GeneralBlock, 0},
      {"PassHeader", cb->PassHeader, 0},
      {"CreateVariance", cb->CreateVariance, 0},
      {"AntiAliased", cb->AntiAliased, 0},
      {"VarianceWeight", cb->VarianceWeight, 0},
      {"OutputDataType", cb->OutputDataType, 0},
      {"OutputDataValueOffset", cb->OutputDataValueOffset, 0},
      {"OutputCompression", cb->OutputCompression, 1},
      {"BslInputByteOrder", cb->BslInputByteOrder, 0},
      {"MaxLineWidth", cb->MaxLineWidth, 0},
      {"MinHeaderSize", cb->MinHeaderSize, 0},
      {"CommonOrientation", cb->CommonOrientation, 0},
      {"Add", cb->Add, 1},
  };
  for (const Long &l : longs) {
    EXPECT_EQ(l.v.V, l.value) << l.name;
    EXPECT_EQ(l.v.I, 0) << l.name;
  }
  // The expected value is computed by Ipolmin itself, so the test follows whatever that function
  // maps -1 to.
  EXPECT_EQ(cb->IPMin.V, Ipolmin(-1.0f));
  EXPECT_EQ(cb->IPMin.I, 0);
  EXPECT_STREQ(cb->Shift[0].V, "2.0");
  EXPECT_STREQ(cb->Shift[1].V, "0.0");
  EXPECT_STREQ(cb->Shift[2].V, "0.0");
  // Each pool of free option values, sized by its IO_Max constant, starts zeroed or empty.
  for (int k = 0; k < IO_MaxFloatOpt; ++k) EXPECT_EQ(cb->Arg[k].V, 0.0f);
  for (int k = 0; k < IO_MaxFlexpOpt; ++k) EXPECT_STREQ(cb->Flexp[k].V, "");
  for (int k = 0; k < IO_MaxIntOpt; ++k) EXPECT_EQ(cb->Num[k].V, 0);
  for (int k = 0; k < IO_MaxLvexpOpt; ++k) EXPECT_STREQ(cb->Lvexp[k].V, "");
  for (int k = 0; k < IO_MaxLineOpt; ++k) EXPECT_STREQ(cb->Lin[k].V, "");
  for (int k = 0; k < IO_MaxFlagOpt; ++k) EXPECT_EQ(cb->Flg[k].V, 0);
  // Both tables were allocated by InitOptions; release_option_table takes the field's address so
  // it can free the table through it.
  release_option_table(&cb->co);
  release_option_table(&cb->io);
}

// Both blocks start with blkno equal to their index, no stream (-1) and file and loop number 1.
// For the array-valued text options, element 0 holds the same count as that option's npar in the
// image table: "2" for Bin and Dim, "3" for DetRot.
TEST(OptionTables, ImageBlocksStartWithTheirDefaults) {
  Program p({"prog"});
  for (int b = 0; b < 2; ++b) {
    const ImgBlk &ib = p.ib[b];
    SCOPED_TRACE(b);
    EXPECT_EQ(ib.blkno, b);
    EXPECT_EQ(ib.Stream, -1);
    EXPECT_EQ(ib.StreamOpenMode, 0);
    EXPECT_EQ(ib.FileNumber, 1);
    EXPECT_EQ(ib.LoopNumber, 1);
    EXPECT_STREQ(ib.FileName, "");
    struct Long {
      const char *name;
      const IO_long &v;
      long value;
    };
    const Long longs[] = {
        {"FFirst", ib.FFirst, 1}, {"FLast", ib.FLast, 1},       {"FInc", ib.FInc, 1},
        {"OpenMode", ib.OpenMode, 8}, {"Memory", ib.Memory, 1}, {"First", ib.First, 1},
        {"Last", ib.Last, 1},     {"Inc", ib.Inc, 1},           {"Ave", ib.Ave, 1},
        {"Projection", ib.Projection, 1}, {"AxisType[0]", ib.AxisType[0], 0},
        {"AxisType[1]", ib.AxisType[1], 1}, {"AxisType[2]", ib.AxisType[2], 1},
    };
    for (const Long &l : longs) {
      EXPECT_EQ(l.v.V, l.value) << l.name;
      EXPECT_EQ(l.v.I, 0) << l.name;
    }
    struct Text {
      const char *name;
      const char *v;
      int flag;
      const char *value;
    };
    const Text texts[] = {
        {"Name", ib.Name.V, ib.Name.I, "datafile.omx"},
        {"MinClip", ib.MinClip.V, ib.MinClip.I, "-inf"},
        {"MaxClip", ib.MaxClip.V, ib.MaxClip.I, "inf"},
        {"Const", ib.Const.V, ib.Const.I, "0.0"},
        {"Factor", ib.Factor.V, ib.Factor.I, "1.0"},
        {"Val", ib.Val.V, ib.Val.I, "1.0"},
        {"ErrVal", ib.ErrVal.V, ib.ErrVal.I, "0.0"},
        {"Bin[0]", ib.Bin[0].V, ib.Bin[0].I, "2"},
        {"Bin[1]", ib.Bin[1].V, ib.Bin[1].I, "1"},
        {"Bin[2]", ib.Bin[2].V, ib.Bin[2].I, "1"},
        {"Gnaw[0]", ib.Gnaw[0].V, ib.Gnaw[0].I, "2"},
        {"Gnaw[1]", ib.Gnaw[1].V, ib.Gnaw[1].I, "0"},
        {"Gnaw[2]", ib.Gnaw[2].V, ib.Gnaw[2].I, "0"},
        {"Title", ib.Title.V, ib.Title.I, ""},
        {"Time", ib.Time.V, ib.Time.I, ""},
        {"Dim[0]", ib.Dim[0].V, ib.Dim[0].I, "2"},
        {"Dim[1]", ib.Dim[1].V, ib.Dim[1].I, "1"},
        {"Dim[2]", ib.Dim[2].V, ib.Dim[2].I, "1"},
        {"Dummy", ib.Dummy.V, ib.Dummy.I, "0.0"},
        {"DDummy", ib.DDummy.V, ib.DDummy.I, "0.5"},
        {"Offset[0]", ib.Offset[0].V, ib.Offset[0].I, "2"},
        {"Offset[1]", ib.Offset[1].V, ib.Offset[1].I, "0"},
        {"Offset[2]", ib.Offset[2].V, ib.Offset[2].I, "0"},
        {"Center[0]", ib.Center[0].V, ib.Center[0].I, "2"},
        {"Center[1]", ib.Center[1].V, ib.Center[1].I, "0"},
        {"Center[2]", ib.Center[2].V, ib.Center[2].I, "0"},
        {"BinSiz[0]", ib.BinSiz[0].V, ib.BinSiz[0].I, "2"},
        {"BinSiz[1]", ib.BinSiz[1].V, ib.BinSiz[1].I, "1"},
        {"BinSiz[2]", ib.BinSiz[2].V, ib.BinSiz[2].I, "1"},
        {"PixSiz[0]", ib.PixSiz[0].V, ib.PixSiz[0].I, "2"},
        {"PixSiz[1]", ib.PixSiz[1].V, ib.PixSiz[1].I, "1"},
        {"PixSiz[2]", ib.PixSiz[2].V, ib.PixSiz[2].I, "1"},
        {"SampleDistance", ib.SampleDistance.V, ib.SampleDistance.I, "1"},
        {"WaveLength", ib.WaveLength.V, ib.WaveLength.I, "1e-10"},
        {"DetRot[0]", ib.DetRot[0].V, ib.DetRot[0].I, "3"},
        {"DetRot[1]", ib.DetRot[1].V, ib.DetRot[1].I, "0"},
        {"DetRot[2]", ib.DetRot[2].V, ib.DetRot[2].I, "0"},
        {"DetRot[3]", ib.DetRot[3].V, ib.DetRot[3].I, "0"},
        {"Orientation", ib.Orientation.V, ib.Orientation.I, "1"},
    };
    for (const Text &t : texts) {
      EXPECT_STREQ(t.v, t.value) << t.name;
      EXPECT_EQ(t.flag, 0) << t.name;
    }
  }
}

// Each record starts as "old", so the value column shows whether a scanner wrote to it. The word
// "=" means "keep": the result is 0, the status is Success and the record is untouched. A null
// word gives ScanEmpty. A 1023-character word fits the record and 1024 characters are refused.
// ScanLine accepts an empty word, while the expression scanners refuse it.
TEST(Scanners, TextScannersTakeWordsThatFitAndRefuseOthers) {
  const std::string fits(1023, 'a');
  const std::string too_long(1024, 'b');
  struct Case {
    int (*scan)(char *, char *, int *);
    const char *name;
    const char *word;  // null: no word
    int result;
    int status;
    std::string value;  // the record afterwards, which holds "old" before
  };
  const Case cases[] = {
      {ScanLine, "ScanLine", "x.omx", 1, Success, "x.omx"},
      {ScanLine, "ScanLine", "", 1, Success, ""},
      {ScanLine, "ScanLine", "=", 0, Success, "old"},
      {ScanLine, "ScanLine", nullptr, 0, ScanEmpty, "old"},
      {ScanLine, "ScanLine", fits.c_str(), 1, Success, fits},
      {ScanLine, "ScanLine", too_long.c_str(), 0, ScanError, "old"},
      {ScanFlExp, "ScanFlExp", "1+2", 1, Success, "1+2"},
      {ScanFlExp, "ScanFlExp", "", 0, ScanError, "old"},
      {ScanFlExp, "ScanFlExp", "=", 0, Success, "old"},
      {ScanFlExp, "ScanFlExp", nullptr, 0, ScanEmpty, "old"},
      {ScanFlExp, "ScanFlExp", fits.c_str(), 1, Success, fits},
      {ScanFlExp, "ScanFlExp", too_long.c_str(), 0, ScanError, "old"},
      {ScanLvExp, "ScanLvExp", "2*3", 1, Success, "2*3"},
      {ScanLvExp, "ScanLvExp", "", 0, ScanError, "old"},
      {ScanLvExp, "ScanLvExp", too_long.c_str(), 0, ScanError, "old"},
  };
  for (const Case &c : cases) {
    char record[IO_len] = "old";
    std::string word = c.word ? c.word : "";
    int status = -99;
    // The scanners take a writable char*, so a writable copy is passed, or null when the case has
    // no word.
    int result = c.scan(c.word ? word.data() : nullptr, record, &status);
    // The trace keeps only 20 characters so that the 1024-character words do not flood failure
    // messages.
    std::string trace = std::string(c.name) + " on " + (c.word ? word.substr(0, 20) : "null");
    EXPECT_EQ(result, c.result) << trace;
    EXPECT_EQ(status, c.status) << trace;
    EXPECT_EQ(std::string(record), c.value) << trace;
  }
}

// A value is stored only when the result is 1; every failure leaves the preset 77 or 7.5. As
// cases: the blank inside "1 000" is ignored, "1.5" is a ScanError for a long, "3;4" is Failed,
// and "2_mm" is scaled to 0.002.
TEST(Scanners, NumberScannersStoreOnlyGoodValues) {
  struct Case {
    const char *word;
    int result;
    int status;
    long value;  // 77 before
  };
  const Case longs[] = {
      {"3*4", 1, Success, 12},      {"-5", 1, Success, -5},     {"1 000", 1, Success, 1000},
      {"=", 0, Success, 77},        {nullptr, 0, ScanEmpty, 77}, {"1/0", 0, DivByZero, 77},
      {"1.5", 0, ScanError, 77},    {"3;4", 0, Failed, 77},
  };
  for (const Case &c : longs) {
    long v = 77;
    int status = -99;
    std::string word = c.word ? c.word : "";
    EXPECT_EQ(ScanLong(c.word ? word.data() : nullptr, &v, &status), c.result) << word;
    EXPECT_EQ(status, c.status) << word;
    EXPECT_EQ(v, c.value) << word;
  }
  struct FCase {
    const char *word;
    int result;
    int status;
    float value;  // 7.5 before
  };
  const FCase floats[] = {
      {"1/4", 1, Success, 0.25f},   {"2_mm", 1, Success, 0.002f}, {"=", 0, Success, 7.5f},
      {nullptr, 0, ScanEmpty, 7.5f}, {"1/0", 0, DivByZero, 7.5f}, {"", 0, NoFloatNumber, 7.5f},
  };
  for (const FCase &c : floats) {
    float v = 7.5f;
    int status = -99;
    std::string word = c.word ? c.word : "";
    EXPECT_EQ(ScanFloat(c.word ? word.data() : nullptr, &v, &status), c.result) << word;
    EXPECT_EQ(status, c.status) << word;
    EXPECT_EQ(v, c.value) << word;
  }
}

// ScanMode lower-cases the word in place before comparing it, so word_after shows the lowered text
// even when the scan fails. The trailing blank in "n+FP " is not trimmed, so the word is refused
// and the mode list is printed.
TEST(Scanners, ModeWordsAreLowerCasedInPlaceAndComparedExactly) {
  struct Case {
    const char *word;
    int result;
    int status;
    long mode;  // 99 before
    const char *word_after;
    bool list;  // the mode list is printed
  };
  const Case cases[] = {
      {"n+fp", 1, Success, 5, "n+fp", false},  {"n+ip", 1, Success, 9, "n+ip", false},
      {"n", 1, Success, 1, "n", false},        {"o+fp", 1, Success, 6, "o+fp", false},
      {"o+ip", 1, Success, 10, "o+ip", false}, {"o", 1, Success, 2, "o", false},
      {"a+ip", 1, Success, 8, "a+ip", false},  {"a+fp", 1, Success, 4, "a+fp", false},
      {"a", 1, Success, 0, "a", false},        {"N+FP", 1, Success, 5, "n+fp", false},
      {"O", 1, Success, 2, "o", false},        {"=", 0, Success, 99, "=", false},
      {"n+FP ", 0, ScanError, 99, "n+fp ", true}, {"new", 0, ScanError, 99, "new", true},
  };
  for (const Case &c : cases) {
    std::string word = c.word;
    long mode = 99;
    int status = -99;
    // Standard output is captured around every call because a refused word prints the whole mode
    // list.
    testing::internal::CaptureStdout();
    int result = ScanMode(word.data(), &mode, &status);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result) << c.word;
    EXPECT_EQ(status, c.status) << c.word;
    EXPECT_EQ(mode, c.mode) << c.word;
    EXPECT_EQ(word, c.word_after) << c.word;
    EXPECT_EQ(out, c.list ? kModeList : "") << c.word;
  }
  long mode = 99;
  int status = -99;
  EXPECT_EQ(ScanMode(nullptr, &mode, &status), 0);
  EXPECT_EQ(status, ScanEmpty);
}

// Word k (0 to 7) maps to system k+1. Each upper-cased copy is accepted and lowered in place back
// to words[k]. "vex" is refused even though it is a prefix of "vexa"; the list is printed and sys
// keeps its 3.
TEST(Scanners, ReferenceSystemWords) {
  const char *words[] = {"array", "image", "center", "region", "real", "normal", "tangens", "vexa"};
  for (long k = 0; k < 8; ++k) {
    std::string w = words[k];
    for (char &ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    long sys = 0;
    int status = -99;
    EXPECT_EQ(ScanSys(w.data(), &sys, &status), 1) << w;
    EXPECT_EQ(status, Success);
    EXPECT_EQ(sys, k + 1) << w;
    EXPECT_EQ(w, words[k]);
  }
  std::string bad = "vex";
  long sys = 3;
  int status = -99;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ScanSys(bad.data(), &sys, &status), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kSysList);
  EXPECT_EQ(status, ScanError);
  EXPECT_EQ(sys, 3);
}

// Unlike ScanMode, these scanners compare without case but leave the word unchanged, which the
// last check confirms. A prefix such as "Ang" is refused and prints its list. A null list pointer
// means nothing is expected on standard output.
TEST(Scanners, AxisAndProjectionWords) {
  struct Case {
    int (*scan)(char *, long *, int *);
    const char *word;
    int result;
    int status;
    long value;  // 5 before
    const std::string *list;
  };
  const Case cases[] = {
      {ScanAxis, "angle", 1, Success, 2, nullptr},   {ScanAxis, "ANGLE", 1, Success, 2, nullptr},
      {ScanAxis, "Distance", 1, Success, 1, nullptr},
      {ScanAxis, "numerator", 1, Success, 3, nullptr},
      {ScanAxis, "Ang", 0, ScanError, 5, &kAxisList}, {ScanAxis, "=", 0, Success, 5, nullptr},
      {ScanPro, "waxs", 1, Success, 2, nullptr},     {ScanPro, "Vexa", 1, Success, 1, nullptr},
      {ScanPro, "saxs", 0, ScanError, 5, &kProList},  {ScanPro, "=", 0, Success, 5, nullptr},
  };
  for (const Case &c : cases) {
    std::string w = c.word;
    long v = 5;
    int status = -99;
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.scan(w.data(), &v, &status), c.result) << c.word;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.list ? *c.list : "") << c.word;
    EXPECT_EQ(status, c.status) << c.word;
    EXPECT_EQ(v, c.value) << c.word;
    EXPECT_EQ(w, c.word) << "not changed in place";
  }
  long v = 5;
  int status = -99;
  EXPECT_EQ(ScanAxis(nullptr, &v, &status), 0);
  EXPECT_EQ(status, ScanEmpty);
  EXPECT_EQ(ScanPro(nullptr, &v, &status), 0);
  EXPECT_EQ(status, ScanEmpty);
}

// The parsers ignore case and return 0 for an unknown, empty or null name. The printers give
// "<unknown>" outside their range: for references that is 0, 9 and -1, which lie around 1 to 8.
TEST(TypeNames, ConvertBothWays) {
  EXPECT_EQ(strtoaxis("distance"), 1);
  EXPECT_EQ(strtoaxis("ANGLE"), 2);
  EXPECT_EQ(strtoaxis("Numerator"), 3);
  EXPECT_EQ(strtoaxis("Angles"), 0);
  EXPECT_EQ(strtoaxis(""), 0);
  EXPECT_EQ(strtoaxis(nullptr), 0);
  EXPECT_EQ(strtopro("VEXA"), 1);
  EXPECT_EQ(strtopro("waxs"), 2);
  EXPECT_EQ(strtopro("wax"), 0);
  const char *refs[] = {"<unknown>", "Array", "Image", "Center", "Region", "Real",
                        "Normal",    "Tangens", "Vexa", "<unknown>"};
  for (long k = 0; k <= 9; ++k) EXPECT_STREQ(reftostr(k), refs[k]) << k;
  EXPECT_STREQ(reftostr(-1), "<unknown>");
  EXPECT_STREQ(protostr(0), "<unknown>");
  EXPECT_STREQ(protostr(1), "Vexa");
  EXPECT_STREQ(protostr(2), "Waxs");
  EXPECT_STREQ(protostr(3), "<unknown>");
  EXPECT_STREQ(axistostr(1), "Distance");
  EXPECT_STREQ(axistostr(2), "Angle");
  EXPECT_STREQ(axistostr(3), "Numerator");
  EXPECT_STREQ(axistostr(4), "<unknown>");
}

// These are the same lists that the scanners print when they refuse a word.
TEST(WordLists, PrintExactly) {
  EXPECT_EQ(captured(ShowModes), kModeList);
  EXPECT_EQ(captured(ShowSys), kSysList);
  EXPECT_EQ(captured(ShowAxis), kAxisList);
  EXPECT_EQ(captured(ShowPro), kProList);
}

// Defining "head" in line slot 0 gives the duplication check a user name to find. Names starting
// with 'o' are output names, and 'i' followed by a digit marks an input name. A name is a
// duplicate when it is reserved or starts with a defined code: "headx" is one, "hea" is not. The
// check is case-sensitive, so "TEST" passes while "test" does not.
TEST(OptionNames, ReservedAndDuplicatedNames) {
  Program p({"prog"});
  CmdBlk *cb = p.cb.get();
  char head[] = "head";
  DefLineOption(cb, head, 0);
  struct Case {
    const char *name;
    int output, input, duplicate;
  };
  const Case cases[] = {
      {"oabc", 1, 0, 1}, {"o", 1, 0, 1},   {"i0x", 0, 1, 1},  {"i9", 0, 1, 1},
      {"i", 0, 0, 0},    {"int", 0, 0, 0}, {"headx", 0, 0, 1}, {"head", 0, 0, 1},
      {"hea", 0, 0, 0},  {"test", 0, 0, 1}, {"TEST", 0, 0, 0}, {"cori", 0, 0, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(IsOutputOption(c.name), c.output) << c.name;
    EXPECT_EQ(IsInputOption(c.name), c.input) << c.name;
    EXPECT_EQ(CheckOptionDuplication(cb, c.name), c.duplicate) << c.name;
  }
  EXPECT_EQ(IsOutputOption(nullptr), 0);
  EXPECT_EQ(IsInputOption(nullptr), 0);
  EXPECT_EQ(CheckOptionDuplication(cb, nullptr), 0);
}

// Names are lower-cased and cut to four characters: "Title" becomes "titl" at entry 101+3=104, and
// "COUNTS" becomes "coun" at entry 81. Presetting Lin[3].I to 7 shows that defining an option
// leaves the stored value and its flag alone.
TEST(OldDefiners, TakeTheirSlotLowerCasedAndCut) {
  Program p({"prog"});
  CmdBlk *cb = p.cb.get();
  cb->Lin[3].I = 7;
  char line[] = "Title", flag[] = "Hist", num[] = "COUNTS", arg[] = "Fact";
  DefLineOption(cb, line, 3);
  DefFlgOption(cb, flag, 9);
  DefIntOption(cb, num, 0);
  DefFloatOption(cb, arg, 29);
  expect_row(cb->co, {104, "titl", IO_tpline, 1});
  expect_row(cb->co, {120, "hist", IO_tpflag, 0});
  expect_row(cb->co, {81, "coun", IO_tplong, 1});
  expect_row(cb->co, {50, "fact", IO_tpfloat, 1});
  EXPECT_EQ(cb->Lin[3].I, 7) << "value and set flag are not touched";
}

// With the threadsafe style, each death test runs in a freshly started child. A reserved or
// duplicated name, or a slot outside its pool (flag 0–9, long 0–9, float 0–29, line not negative),
// ends the process with exit code 255 after printing the message.
TEST(OldDefinersDeathTest, EndTheProcessOnReservedDuplicatedNamesAndBadSlots) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    void (*define)(CmdBlk *, char *, int);
    const char *name;
    int slot;
    const char *message;  // on standard output
  };
  const Case cases[] = {
      {DefFlgOption, "test", 0, "ERROR: Option duplicated or reserved: -test\n"},
      {DefLineOption, "oname", 0, "ERROR: Option duplicated or reserved: -oname\n"},
      {DefIntOption, "i1x", 0, "ERROR: Option duplicated or reserved: -i1x\n"},
      {DefFlgOption, "abc", 10, "ERROR: Option definition failed: abc, flgopt_no = 10 \n"},
      {DefLineOption, "abc", -1, "ERROR: Option definition failed: abc, linopt_no = -1 \n"},
      {DefIntOption, "abc", 10, "ERROR: Option definition failed: abc, numopt_no = 10 \n"},
      {DefFloatOption, "abc", 30, "ERROR: Option definition failed: abc, argopt_no = 30 \n"},
  };
  // A new Program for every case keeps earlier definitions out of the duplication check.
  for (const Case &c : cases) {
    Program p({"prog"});
    // A writable copy, because the definers take a char* name.
    std::string name = c.name;
    // The message goes to standard output; the child sends it to standard
    // error, where the death test reads it.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          c.define(p.cb.get(), name.data(), c.slot);
        },
        testing::ExitedWithCode(255), literal(c.message))
        << c.name;
  }
}

// The image version text is built again on each call, so calling it twice checks that the result
// stays the same.
TEST(Versions, UseTheLayoutModuleVersionDate) {
  EXPECT_STREQ(VexaOptionVersion(), "VexaOption V6.74 2013-05-28");
  EXPECT_STREQ(VexaDefinitionVersion(), "VexaDefinition V2.31 2009-10-02 (V2.461)");
  EXPECT_STREQ(VexaRoutineVersion(), "VexaRoutine V1.49 2011-07-24");
  EXPECT_STREQ(VexaImageVersion(), "VexaImage V2.50 2013-01-25 (SDV = 2.40, GDV = 2.42)");
  // Made anew by every call, with the same text.
  EXPECT_STREQ(VexaImageVersion(), "VexaImage V2.50 2013-01-25 (SDV = 2.40, GDV = 2.42)");
}

// The report text is allocated for the caller. An unknown value gives a text naming the number,
// here 999.
TEST(Versions, ImageErrorTextIsTheDataFileLibrarysText) {
  struct Case {
    int value;
    const char *text;
  };
  const Case cases[] = {{-1, "\nRoutineFailed\n"},
                        {0, "\nRoutineSucceeded\n"},
                        {1, "\nCouldNotMallocMemory\n"},
                        {20, "\nFileIsNotWritable\n"},
                        {999, "\nUnknownErrorValue : 999\n"}};
  for (const Case &c : cases) {
    char *text = ReportVexaImageError(c.value);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    // The caller owns the returned text and releases it with free.
    std::free(text);
  }
}

// Block 0 gives "-o" and block n gives "-in", followed by the option code from the image table.
// Option 0 (the Cmd entry) and numbers past NAxisType give an empty word. With a length of 4,
// "-i1wvl" is cut to "-i1" plus its terminator.
TEST(ImageOptionWord, NamesTheOptionOfABlock) {
  struct Case {
    int blkno, opt_no;
    size_t len;
    const char *word;
  };
  const Case cases[] = {
      {0, NCenter, 16, "-ocen"},     {1, NSampleDistance, 16, "-i1dis"},
      {9, NPixSiz, 16, "-i9pix"},    {2, NAxisType, 16, "-i2axis"},
      {1, NOpenMode, 16, "-i1mod"},  {1, 0, 16, ""},
      {1, NAxisType + 1, 16, ""},    {1, NWaveLength, 4, "-i1"},
  };
  for (const Case &c : cases) {
    // The buffer starts as "old" so that an empty result proves the function wrote the terminator.
    char buffer[16] = "old";
    EXPECT_STREQ(ImageOptionWord(buffer, c.len, c.blkno, c.opt_no), c.word)
        << c.blkno << " " << c.opt_no;
  }
}
