// Bracket-key replacement: special keys, header keys of the current images,
// block and word fields, nesting, bounds, file-name safety and the numeric
// readers. Header values come from omx files made by the tests' python3
// writer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexapack/VexaError.h"
#include "vexapack/VexaImage.h"
#include "vexapack/VexaReplacekey.h"
#include "omxpack/num/bounded.h"
#include "omxpack/omxio/omxio_errors.h"
#include "vexa_option_keys_test_util.h"
#include "vexa_option_texts.h"

namespace {

using keystest::Blocks;

// Input file: two images and a variance image; output file: one image.
constexpr char kFiles[] = R"PY(
def img(bid, pairs, n=4):
    base = [("OMX_DataBlockID", bid), ("OMX_BinarySize", str(ceil(4 * n, 512))),
            ("Dim_1", str(n)), ("Dim_2", "1"), ("DataType", "FloatValue"),
            ("ByteOrder", "LowByteFirst")]
    return block(base + pairs, pack([0.0] * n, "FloatValue", "LowByteFirst"))
def general(n):
    return block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", str(n)),
                  ("OMX_BlockBoundary", "512")])
write("in.omx", general(3)
      + img("1.Image.Psd", [("Title", "a b  c"), ("KeyName", "Title"), ("Evil", "../x/$HOME/~{a}"),
                            ("Dot", "."), ("Dots", "..."), ("Two", "2"), ("Tab", "a\tb"),
                            ("Long", "x" * 1024), ("Exactly", "y" * 1023), ("Dummy", "-1"),
                            ("K", "K"), ("Expr", "3+"), ("Word", "?q r"),
                            ("Sep", "ya\\\\b,c%d")], n=1024)
      + img("2.Image.Psd", [("Title", "second image")])
      + img("1.Image.Error", [("Title", "variance")]))
write("out.omx", general(1) + img("1.Image.Psd", [("Title", "output"), ("Dummy", "5")]))
)PY";

class ReplaceKey : public testing::Test {
 protected:
  void SetUp() override {
    VexaError_init();
    omxtest::ResetLibrary();
    blocks.ib[0].FileNumber = 3;
    blocks.ib[1].FileNumber = 7;
  }
  void TearDown() override {
    keystest::CloseAll(blocks.ib.get(), 2);
    omxtest::ResetLibrary();
  }
  // Opens in.omx for block 1 and out.omx for block 0.
  void OpenFiles() {
    std::string dir = keystest::TestDir();
    keystest::MakeFiles(dir, kFiles);
    keystest::OpenFor(blocks.ib.get(), 1, dir + "/in.omx");
    keystest::OpenFor(blocks.ib.get(), 0, dir + "/out.omx");
  }
  std::string Replace(const char *text, long npar = 0, long *num = nullptr, long blkno = 1,
                      size_t buflen = 1024) {
    std::vector<char> buf(buflen ? buflen : 1, '#');
    status = -99;
    char *r = replacekey(buf.data(), buflen, text, npar, blocks.pcb(), blocks.ib.get(), num, blkno,
                         &status);
    return r ? std::string(r) : std::string("<null>");
  }
  std::string FileName(const char *text, long *num = nullptr, size_t buflen = 1024) {
    std::vector<char> buf(buflen, '#');
    status = -99;
    char *r = filenamekeyvalue(buf.data(), buflen, text, 1, blocks.pcb(), blocks.ib.get(), num, 1,
                               &status);
    return r ? std::string(r) : std::string("<null>");
  }
  Blocks blocks;
  int status = -99;
};

struct Case {
  const char *text;
  const char *expected;
};

TEST_F(ReplaceKey, TextsWithoutKeysComeBackUnchanged) {
  for (const char *text : {"", "plain text", "run%%%.omx,1,2", "a]b,c", "tab\tand\r\nline"}) {
    EXPECT_EQ(Replace(text), text) << text;
    EXPECT_EQ(status, Success) << text;
  }
}

TEST_F(ReplaceKey, WithoutCommandOrImageBlocksEveryTextIsCopied) {
  char buf[64];
  int st = -99;
  EXPECT_STREQ(replacekey(buf, sizeof buf, "run[FNUM].omx", 0, nullptr, blocks.ib.get(), nullptr,
                          1, &st),
               "run[FNUM].omx");
  EXPECT_EQ(st, Success);
  st = -99;
  EXPECT_STREQ(replacekey(buf, sizeof buf, "[Title]", 0, blocks.pcb(), nullptr, nullptr, 1, &st),
               "[Title]");
  EXPECT_EQ(st, Success);
  // A copy that does not fit is refused, not cut.
  st = -99;
  EXPECT_STREQ(replacekey(buf, 5, "[Title]", 0, nullptr, nullptr, nullptr, 1, &st), "");
  EXPECT_EQ(st, OutOfRange);
}

TEST_F(ReplaceKey, SpecialKeysGiveTheBlockValues) {
  ImgBlk *ib = blocks.ib.get();
  ib[1].LoopNumber = 4;
  ib[0].LoopNumber = 9;
  ib[1].Memory.V = -1;
  copy_bounded(ib[1].FileName, sizeof ib[1].FileName, "/data/run/in%%%.omx");
  copy_bounded(ib[0].FileName, sizeof ib[0].FileName, "out.omx");
  blocks.pcb()->Cycles = 12;
  long num[2] = {21, 5};
  const Case cases[] = {
      {"run[FNUM].omx", "run7.omx"},
      {"[FNUMBER]", "7"},  // prefix comparison
      {"[FNUM,0]", "3"},
      {"[FNUM,9]", "7"},   // limited to the last block
      {"[FNUM,-3]", "3"},  // limited to block 0
      {"[LNUM]", "4"},
      {"[LNUM,0]", "9"},
      {"[INUM]", "5"},
      {"[INUM,0]", "21"},
      {"[MNUM]", "-1"},
      {"[FNAME]", "/data/run/in%%%.omx"},
      {"[FPATH]", "/data/run/"},
      {"[FPATH,0]", "./"},
      {"[CYCLES]", "12"},
      {"[CYCLESX,0]", "12"},
      {"[FNUM][LNUM]-[INUM]", "74-5"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Replace(c.text, 0, num), c.expected) << c.text;
    EXPECT_EQ(status, Success) << c.text;
  }
  EXPECT_EQ(Replace("[INUM]"), "1");  // no image numbers: 1 everywhere
}

TEST_F(ReplaceKey, SpecialKeysAreCaseSensitive) {
  // "[fnum]" is a header key; block 1 has no stream, so it stays as written.
  EXPECT_EQ(Replace("[fnum]"), "[fnum]");
  EXPECT_EQ(status, Success);
}

TEST_F(ReplaceKey, HeaderKeysAndWordsOfTheirValues) {
  OpenFiles();
  const Case cases[] = {
      {"[Title]", "a b  c"},
      {"[title]", "a b  c"},  // header keys without regard to case
      {"[Title,,1]", "a"},    // empty block field: default block
      {"[Title,1,1]", "a"},
      {"[Title,1,2]", "b"},
      {"[Title,1,3]", ""},  // two blanks enclose an empty word
      {"[Title,1,4]", "c"},
      {"[Title,1,5]", ""},
      {"[Title,1,0]", "a b  c"},
      {"[Title,1,-2]", "a b  c"},
      {"[Title,1,2,7,x]", "b"},  // further fields are ignored
      {"[Title,1,[Two]]", "b"},  // nested key in the word field
      {"[Title,1,1+1]", "b"},
      {"[Title,1,nonsense]", "a b  c"},  // a field that does not evaluate keeps the default
      {"<[Title,0]>", "<a b  c>"},  // header keys come from an input block
      {"[Dummy,0]", "-1"},
      {"[Dummy,1]", "-1"},
      {"[Dummy,5]", "-1"},
      {"[[KeyName]]", "a b  c"},  // the key itself from a header value
      {"x[Title", "xa b  c"},     // a key not closed ends with the text
      {"[NoSuchKey]", "[NoSuchKey]"},
      {"[NoSuchKey,0,2]!", "[NoSuchKey,0,2]!"},
      {"[[NoSuchKey]]", "[[NoSuchKey]]"},
      {"x[NoSuchKey", "x[NoSuchKey"},
      {"[]", "[]"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Replace(c.text), c.expected) << c.text;
    EXPECT_EQ(status, Success) << c.text;
  }
}

TEST_F(ReplaceKey, HeaderKeysReadTheCurrentImageAndMemoryOfTheHeaderBlock) {
  OpenFiles();
  long num[2] = {1, 2};
  EXPECT_EQ(Replace("[Title]", 0, num), "second image");
  EXPECT_EQ(Replace("[Dim_1]", 0, num), "4");
  // The image number as block number: limited to block 1, image 2.
  EXPECT_EQ(Replace("[Dim_1,[INUM]]", 0, num), "4");
  num[1] = 1;
  EXPECT_EQ(Replace("[Dim_1]", 0, num), "1024");
  blocks.ib[1].Memory.V = -1;
  EXPECT_EQ(Replace("[Title]", 0, num), "variance");
  num[1] = 2;  // no variance image 2
  EXPECT_EQ(Replace("[Title]", 0, num), "[Title]");
  EXPECT_EQ(status, Success);
}

TEST_F(ReplaceKey, BlockZeroReadsHeadersFromBlockOneButSpecialKeysFromBlockZero) {
  OpenFiles();
  EXPECT_EQ(Replace("[Dummy]", 0, nullptr, 0), "-1");
  EXPECT_EQ(Replace("[FNUM]", 0, nullptr, 0), "3");
  // With one block only, block 0 is the header block.
  blocks.pcb()->ImgBlkLen = 1;
  EXPECT_EQ(Replace("[Dummy]", 0, nullptr, 0), "5");
  EXPECT_EQ(Replace("[Dummy,1]", 0, nullptr, 0), "5");
}

TEST_F(ReplaceKey, NestedImageNumberChoosesTheBlock) {
  Blocks three(3);
  three.ib[0].FileNumber = 10;
  three.ib[1].FileNumber = 11;
  three.ib[2].FileNumber = 12;
  struct NumCase {
    long inum;  // current image number of the default block 1
    const char *expected;
  };
  for (const NumCase &c : {NumCase{0, "10"}, NumCase{1, "11"}, NumCase{2, "12"}, NumCase{7, "12"},
                           NumCase{-4, "10"}}) {
    long num[3] = {5, c.inum, 6};
    char buf[64];
    int st = -99;
    replacekey(buf, sizeof buf, "[FNUM,[INUM]]", 0, three.pcb(), three.ib.get(), num, 1, &st);
    EXPECT_STREQ(buf, c.expected) << c.inum;
    EXPECT_EQ(st, Success);
  }
}

TEST_F(ReplaceKey, UnreadableStreamsKeepTheKeyWithoutAskingTheLibrary) {
  OpenFiles();
  struct ModeCase {
    long mode;
    bool readable;
  };
  for (const ModeCase &c : {ModeCase{IO_Old, true}, ModeCase{IO_Dummy, false},
                            ModeCase{IO_DontReadWrite, false},
                            ModeCase{IO_DontReadWrite | IO_ImageProtect, false},
                            ModeCase{IO_DontReadData, true}}) {
    blocks.ib[1].StreamOpenMode = c.mode;
    SetVexaErrorExternal(12345, nullptr);
    std::string r = Replace("[Title]");
    EXPECT_EQ(r, c.readable ? "a b  c" : "[Title]") << c.mode;
    EXPECT_EQ(status, Success);
    EXPECT_EQ(GetVexaErrorBlock()->ExternalError, c.readable ? RoutineSucceeded : 12345) << c.mode;
  }
  // No stream: not readable before the library is asked.
  blocks.ib[1].StreamOpenMode = IO_Old;
  int stream = blocks.ib[1].Stream;
  blocks.ib[1].Stream = -1;
  SetVexaErrorExternal(12345, nullptr);
  EXPECT_EQ(Replace("[Title]"), "[Title]");
  EXPECT_EQ(GetVexaErrorBlock()->ExternalError, 12345);
  blocks.ib[1].Stream = stream;
}

TEST_F(ReplaceKey, MissingKeyLeavesTheLibraryErrorInTheErrorBlock) {
  OpenFiles();
  SetVexaError("Caller", "routine", "message");
  EXPECT_EQ(Replace("[NoSuchKey]"), "[NoSuchKey]");
  EXPECT_EQ(status, Success);
  const VexaErrBlk *e = GetVexaErrorBlock();
  EXPECT_EQ(e->ExternalError, CouldNotFindSymbol);
  EXPECT_EQ(e->ReportError, &ReportVexaImageError);
  EXPECT_STREQ(e->ModuleName, "Caller");
  EXPECT_STREQ(e->RoutineName, "routine");
  EXPECT_STREQ(e->Message, "message");
}

TEST_F(ReplaceKey, KeysAreCollectedInSixtyFourCharacters) {
  const std::string x60(60, 'x');
  // Exactly 64 characters: still one key, closed by its "]".
  EXPECT_EQ(Replace(("[FNUM" + x60 + "]").c_str()), "7");
  EXPECT_EQ(Replace(("[FNUM" + x60 + ",0]").c_str()), "3");
  // Longer: the key is cut at 64 and the rest is ordinary text.
  EXPECT_EQ(Replace(("[FNUM" + x60 + "yz]").c_str()), "7yz]");
  EXPECT_EQ(status, Success);
  const std::string unknown = std::string("[").append(70, 'k').append("]");
  EXPECT_EQ(Replace(unknown.c_str()), unknown);
  EXPECT_EQ(status, Success);
}

TEST_F(ReplaceKey, NestedValueOrNumberFieldThatDoesNotFitIsOutOfRange) {
  OpenFiles();
  // A 1023-character header value nested into the 64-character key field.
  EXPECT_EQ(Replace("[[Exactly]]"), "");
  EXPECT_EQ(status, OutOfRange);
  // Number fields hold 2048 characters.
  std::string field(2048, '0');
  EXPECT_EQ(Replace(("[FNUM," + field + "]").c_str()), "3");
  EXPECT_EQ(status, Success);
  field += "1";
  EXPECT_EQ(Replace(("[FNUM," + field + "]").c_str()), "");
  EXPECT_EQ(status, OutOfRange);
  EXPECT_STREQ(GetVexaErrorBlock()->Message, ("[FNUM," + field + "]").c_str());
}

TEST_F(ReplaceKey, HeaderValuesBeyondTheRecordLengthAreRefused) {
  OpenFiles();
  EXPECT_EQ(Replace("[Exactly]", 0, nullptr, 1, 2048), std::string(1023, 'y'));
  EXPECT_EQ(status, Success);
  EXPECT_EQ(Replace("[Long,1,1]", 0, nullptr, 1, 2048), "");
  EXPECT_EQ(status, OutOfRange);
}

TEST_F(ReplaceKey, TheCuttingReaderCutsLongHeaderValuesAndSaysSo) {
  OpenFiles();
  struct Case {
    const char *text;
    std::string value;
    bool cut;
  };
  // "Long" holds 1024 x: its first 1023 characters; shorter values whole.
  const Case cases[] = {
      {"I_[Long,,1]", "I_" + std::string(1023, 'x'), true},
      {"[Exactly]", std::string(1023, 'y'), false},
      {"[Long] [Exactly]", std::string(1023, 'x') + " " + std::string(1023, 'y'), true},
      {"no key", "no key", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<char> buf(4096, '#');
    bool cut = !c.cut;
    status = -99;
    linekeyvalue_cut(buf.data(), buf.size(), c.text, 0, blocks.pcb(), blocks.ib.get(), nullptr, 1,
                     &cut, &status);
    EXPECT_EQ(status, Success);
    EXPECT_EQ(std::string(buf.data()), c.value);
    EXPECT_EQ(cut, c.cut);
  }
  // A result longer than the buffer stays refused.
  std::vector<char> small(1024, '#');
  bool cut = true;
  linekeyvalue_cut(small.data(), small.size(), "I_[Long]", 0, blocks.pcb(), blocks.ib.get(),
                   nullptr, 1, &cut, &status);
  EXPECT_EQ(status, OutOfRange);
  EXPECT_STREQ(small.data(), "");
  EXPECT_FALSE(cut);
}

TEST_F(ReplaceKey, KeysNestDeepUpToTheLimit) {
  OpenFiles();
  auto nested = [](int depth) {
    return std::string(depth, '[') + "K" + std::string(depth, ']');
  };
  EXPECT_EQ(Replace(nested(1).c_str()), "K");
  EXPECT_EQ(Replace(nested(VEXARPK_MAXLEVEL).c_str()), "K");
  EXPECT_EQ(status, Success);
  EXPECT_EQ(Replace(nested(VEXARPK_MAXLEVEL + 1).c_str()), "");
  EXPECT_EQ(status, OutOfRange);
  // A deep run of brackets ends without exhausting the stack.
  std::string deep(100000, '[');
  EXPECT_EQ(Replace(deep.c_str()), "");
  EXPECT_EQ(status, OutOfRange);
}

TEST_F(ReplaceKey, BufferBounds) {
  EXPECT_EQ(Replace("abc", 0, nullptr, 1, 0), "<null>");
  EXPECT_EQ(Replace("", 0, nullptr, 1, 1), "");
  EXPECT_EQ(status, Success);
  EXPECT_EQ(Replace("abc", 0, nullptr, 1, 1), "");
  EXPECT_EQ(status, OutOfRange);
  // "run7.omx" needs 9 characters with its terminator.
  EXPECT_EQ(Replace("run[FNUM].omx", 0, nullptr, 1, 9), "run7.omx");
  EXPECT_EQ(status, Success);
  EXPECT_EQ(Replace("run[FNUM].omx", 0, nullptr, 1, 8), "");
  EXPECT_EQ(status, OutOfRange);
  EXPECT_EQ(Replace("ab[FNUM]", 0, nullptr, 1, 3), "");
  EXPECT_EQ(status, OutOfRange);
  char buf[4];
  int st = -99;
  EXPECT_EQ(replacekey(nullptr, 10, "abc", 0, blocks.pcb(), blocks.ib.get(), nullptr, 1, &st),
            nullptr);
  // An empty value at the very end of a full buffer still fits.
  OpenFiles();
  EXPECT_STREQ(replacekey(buf, sizeof buf, "abc[Title,1,3]", 0, blocks.pcb(), blocks.ib.get(),
                          nullptr, 1, &st),
               "abc");
  EXPECT_EQ(st, Success);
}

TEST_F(ReplaceKey, LineEndsOfValuesBecomeBlanksInTexts) {
  copy_bounded(blocks.ib[1].FileName, sizeof blocks.ib[1].FileName, "a\r\nb\tc");
  EXPECT_EQ(Replace("<[FNAME]>"), "<a  b\tc>");
  EXPECT_EQ(status, Success);
  // Line ends of the text itself are the caller's and stay.
  EXPECT_EQ(Replace("x\n[FNUM]"), "x\n7");
}

TEST_F(ReplaceKey, HeaderValuesInFileNamesCannotLeaveTheDirectory) {
  OpenFiles();
  const Case cases[] = {
      {"out_[Evil].omx", "out___x__HOME___a_.omx"},
      {"run.[Dot]/x", "run._/x"},   // a value dot after a dot of the text
      {"[Dot].x", "_.x"},            // before a dot of the text
      {"a[Dot]b", "a.b"},            // alone it is harmless
      {"a[Dots]b", "a_.b"},          // ".." becomes "_"
      {"a.[Dot][Dot]b", "a.__b"},    // dots of two values
      {"x[Tab,1,0]y", "xa_by"},      // control characters
      {"[Title,1,2]/[Title,1,4]", "b/c"},
      {"[NoSuchKey]/../x", "[NoSuchKey]/../x"},  // the caller's own text stays
      {"../[Two].omx", "../2.omx"},
      // A backslash would become "/", a comma end the name, "%" take the
      // file number.
      {"[Sep].omx", "ya_b_c_d.omx"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FileName(c.text), c.expected) << c.text;
    EXPECT_EQ(status, Success) << c.text;
  }
  // The same values in a text are left alone (only line ends change).
  EXPECT_EQ(Replace("out_[Evil].omx"), "out_../x/$HOME/~{a}.omx");
  EXPECT_EQ(Replace("x[Tab]y"), "xa\tby");
}

TEST_F(ReplaceKey, SpecialKeysInFileNamesStayUnchanged) {
  copy_bounded(blocks.ib[1].FileName, sizeof blocks.ib[1].FileName, "/data/in.omx");
  EXPECT_EQ(FileName("[FPATH]out.omx"), "/data/out.omx");
  EXPECT_EQ(FileName("[FNAME].txt"), "/data/in.omx.txt");
  EXPECT_EQ(status, Success);
}

TEST_F(ReplaceKey, FileNameResultThatDoesNotFitIsRefused) {
  OpenFiles();
  EXPECT_EQ(FileName("out_[Evil].omx", nullptr, 23), "out___x__HOME___a_.omx");
  EXPECT_EQ(status, Success);
  EXPECT_EQ(FileName("out_[Evil].omx", nullptr, 22), "");
  EXPECT_EQ(status, OutOfRange);
}

TEST_F(ReplaceKey, NumericReadersEvaluateTheReplacedText) {
  OpenFiles();
  int st = -99;
  EXPECT_EQ(longkeyvalue("2*[Dim_1]", blocks.pcb(), blocks.ib.get(), nullptr, 1, &st), 2048);
  EXPECT_EQ(st, Success);
  st = -99;
  EXPECT_EQ(floatkeyvalue("[Dim_1]/8+[FNUM]", blocks.pcb(), blocks.ib.get(), nullptr, 1, &st),
            135.0f);
  EXPECT_EQ(st, Success);
  st = -99;
  EXPECT_EQ(doublekeyvalue("[FNUM]*0.5", blocks.pcb(), blocks.ib.get(), nullptr, 1, &st), 3.5);
  EXPECT_EQ(st, Success);
}

TEST_F(ReplaceKey, FailingEvaluationGivesTheReplacedTextAsMessage) {
  OpenFiles();
  struct Reader {
    const char *name;
    int (*call)(const char *, CmdBlk *, ImgBlk *);
  };
  const Reader readers[] = {
      {"long",
       [](const char *s, CmdBlk *pcb, ImgBlk *ib) {
         int st = -99;
         longkeyvalue(s, pcb, ib, nullptr, 1, &st);
         return st;
       }},
      {"float",
       [](const char *s, CmdBlk *pcb, ImgBlk *ib) {
         int st = -99;
         floatkeyvalue(s, pcb, ib, nullptr, 1, &st);
         return st;
       }},
      {"double",
       [](const char *s, CmdBlk *pcb, ImgBlk *ib) {
         int st = -99;
         doublekeyvalue(s, pcb, ib, nullptr, 1, &st);
         return st;
       }},
  };
  for (const Reader &r : readers) {
    SetVexaError("Caller", "routine", nullptr);
    // The value is no expression; the readers take its first word.
    EXPECT_NE(r.call("[Word]", blocks.pcb(), blocks.ib.get()), Success) << r.name;
    const VexaErrBlk *e = GetVexaErrorBlock();
    EXPECT_STREQ(e->Message, "?q") << r.name;
    EXPECT_STREQ(e->ModuleName, "Caller") << r.name;
    EXPECT_STREQ(e->RoutineName, "routine") << r.name;
    EXPECT_NE(r.call("[Expr]*2", blocks.pcb(), blocks.ib.get()), Success) << r.name;
    EXPECT_STREQ(GetVexaErrorBlock()->Message, "3+*2") << r.name;
    // A text that does not fit the reader's buffer: 0 and OutOfRange.
    std::string big = "1+[FNUM]" + std::string(1100, ' ');
    EXPECT_EQ(r.call(big.c_str(), blocks.pcb(), blocks.ib.get()), OutOfRange) << r.name;
  }
  int st = -99;
  EXPECT_EQ(longkeyvalue(("1" + std::string(1100, '0')).c_str(), blocks.pcb(), blocks.ib.get(),
                         nullptr, 1, &st),
            0);
  EXPECT_EQ(st, OutOfRange);
}

TEST_F(ReplaceKey, TracesWithTestBit) {
  blocks.pcb()->TestBit = 1;
  char buf[64];
  int st = -99;
  testing::internal::CaptureStdout();
  linekeyvalue(buf, sizeof buf, "run[FNUM].omx", 1, blocks.pcb(), blocks.ib.get(), nullptr, 1,
               &st);
  long v = longkeyvalue("[FNUM]+1", blocks.pcb(), blocks.ib.get(), nullptr, 1, &st);
  floatkeyvalue("[FNUM]/2", blocks.pcb(), blocks.ib.get(), nullptr, 1, &st);
  doublekeyvalue("[FNUM]/4", blocks.pcb(), blocks.ib.get(), nullptr, 1, &st);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(v, 8);
  EXPECT_EQ(out,
            "linekeyvalue: string=run[FNUM].omx, npar=1, value=run7.omx\n"
            "longkeyvalue: string=[FNUM]+1, line=7+1, value=8\n"
            "floatkeyvalue: string=[FNUM]/2, line=7/2, value=3.5\n"
            "doublekeyvalue: string=[FNUM]/4, line=7/4, value=1.75\n");
  // Without TestBit nothing is printed.
  blocks.pcb()->TestBit = 0;
  testing::internal::CaptureStdout();
  linekeyvalue(buf, sizeof buf, "run[FNUM].omx", 1, blocks.pcb(), blocks.ib.get(), nullptr, 1,
               &st);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ReplaceKeyTexts, HelpAndVersion) {
  // The help shows the text after its heading line, with a line end.
  const std::string heading =
      "\nThe following keys in square brackets are replaced by parameters:\n";
  EXPECT_EQ(std::string(heading).append(replacekey_show()).append("\n"),
            vexa_option_texts::kReplaceKeys);
  EXPECT_STREQ(replacekey_version(), "VexaReplacekey V1.18 2013-05-28");
}

TEST(ReplaceKeyTexts, DelimiterIncludesTheTerminator) {
  char blanks[] = " \t";
  struct DelimCase {
    char *set;
    char c;
    int expected;
  };
  const DelimCase cases[] = {
      {blanks, ' ', 1}, {blanks, '\t', 1}, {blanks, '\0', 1}, {blanks, 'a', 0},
      {blanks, '\n', 0}, {nullptr, '\0', 1}, {nullptr, ' ', 0},
  };
  for (const DelimCase &c : cases)
    EXPECT_EQ(sp_is_delimeter(c.set, c.c), c.expected) << static_cast<int>(c.c);
}

}  // namespace
