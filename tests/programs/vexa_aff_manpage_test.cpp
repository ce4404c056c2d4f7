// The manual page doc/man/vexa_aff.1 against the program: every option of
// "vexa_aff +h" in the page with its values, the page rendered without
// warnings, its examples run as it shows them, a case for every exit status
// it lists and for every message it quotes, and the statements of its
// options and CAVEATS, each run as the page says.
//
// The statements about behaviour that the branches "results" and
// "messages" change are in the tests named After...: a negative increment,
// a dummy near 0, an old output that is missing, a negative wavelength, the
// missing geometry keys, an empty input and the surplus words.
#include <string>
#include <vector>

#include "manpage_program_util.h"
#include "vexa_page_test_util.h"

using namespace vexatest;

namespace {

using VexaAffManPage = PageTest;

// Five images of 2 x 2 pixels, image n holding the value n.
const char *kSequence =
    "keys = [('Center_1', 1.0), ('Center_2', 1.0), ('PSize_1', 1e-4), ('PSize_2', 1e-4), "
    "('SampleDistance', 0.5), ('WaveLength', 1e-10), ('Title', 'ring example 1')]\n"
    "write('seq.omx', b''.join(image(n, [float(n)] * 4, 2, 2, keys) for n in range(1, 6)))\n";

// The value of header key in the first block of the file name.
std::string FirstValue(const std::string &name, const std::string &key) {
  const std::string text = ReadFile(name);
  const size_t at = text.find("\n" + key + " = ");
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size() + 4;
  return text.substr(begin, text.find(" ;", begin) - begin);
}

TEST_F(VexaAffManPage, ShowsEveryOptionOfTheHelpListing) {
  mantest::ExpectHelpListingInPage("vexa_aff.1");
}

TEST_F(VexaAffManPage, RendersWithoutWarnings) { mantest::ExpectPageRendersClean("vexa_aff.1"); }

TEST_F(VexaAffManPage, ExamplesPrintWhatThePageShows) {
  mantest::ExpectExamplesRunAsShown("vexa_aff.1");
}

TEST_F(VexaAffManPage, EveryListedExitStatusHasItsCase) {
  WriteFiles();
  std::vector<mantest::StatusCase> cases = CommonStatusCases();
  cases.insert(cases.end(),
               {
                   {14, {"-omod", "n", "-t00", "0", "-t11", "0", "one.omx", "o.omx"},
                    "transformation cannot be inverted"},
                   {23, {"one.omx", "held.omx"}, "ImageProtected"},
                   {42, {"-omod", "n", "one.omx", "one.omx"}, "would overwrite the input file"},
                   {100, {"one.omx", "nodir/o.omx"}, "nodir/o.omx: No such file or directory"},
                   {100, {"one.omx", "outdir"}, "outdir: Is a directory"},
                   {100, {"one.omx", "g.omx.gz"}, "does not allow compression"},
               });
  mantest::ExpectListedStatusesHaveCases("vexa_aff.1", cases);
}

TEST_F(VexaAffManPage, EveryQuotedMessageIsPrinted) {
  WriteFiles();
  const std::string answers = "one.omx\no.omx\n" + std::string(14, '\n');
  std::vector<mantest::MessageCase> cases = CommonMessageCases(
      answers, {"-omod", "n", "one.omx", "o.omx", "1", "1", "1", "-1", "2", "2", "1", "0", "0",
                "1", "0", "0", "w"});
  cases.insert(cases.end(), {
                                {"T00 [1.0] : ", {"-omod", "n"}, 'o', answers},
                                {"does not allow compression", {"one.omx", "g.omx.gz"}, 'e'},
                                {"vexa_aff V4.08 2012-01-31", {"-h"}, 'o'},
                            });
  mantest::ExpectQuotedMessagesHaveCases("vexa_aff.1", cases);
}

// -usys converts nothing: the same arrays with and without it.
TEST_F(VexaAffManPage, UsysConvertsNothing) {
  Py(kStatusFiles);
  ASSERT_EQ(Run({"-omod", "n", "-t20", "1", "one.omx", "a.omx"}).status, 0);
  ASSERT_EQ(Run({"-omod", "n", "-usys", "normal", "-t20", "1", "one.omx", "b.omx"}).status, 0);
  ASSERT_EQ(Run({"-omod", "n", "-rsys", "normal", "-t20", "1", "one.omx", "c.omx"}).status, 0);
  // It checks only that the input's geometry holds what its system needs.
  const ProgramResult r = Run({"-omod", "n", "-usys", "vexa", "bare.omx", "d.omx"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Missing parameters for the chosen reference system (Vexa)"),
            std::string::npos)
      << r.err;
  Check(R"PY(
a, b, c = [read_omx(n)[("Image.Psd", 1)] for n in ("a.omx", "b.omx", "c.omx")]
assert a[2] == b[2], (a[2], b[2])
assert a[2] != c[2], "a shift of 1 m in the normal system moves the image out"
print("ok")
)PY");
}

// The output's history: the input's lines first, as numbered there, then
// this command line.
TEST_F(VexaAffManPage, TheInputsHistoryComesFirst) {
  Py("write('h.omx', image(1, [1.0] * 4, 2, 2, [('History-1', 'made by hand'), "
     "('History-2', 'changed by hand')]))\n");
  ASSERT_EQ(Run({"-omod", "n", "h.omx", "o.omx"}).status, 0);
  EXPECT_EQ(FirstValue("o.omx", "History-1"), "made by hand");
  EXPECT_EQ(FirstValue("o.omx", "History-2"), "changed by hand");
  EXPECT_EQ(FirstValue("o.omx", "History-3"), "vexa_aff -omod n h.omx o.omx");
}

// The header size: 8192 bytes without -mhs, a multiple of 512 of at least
// the size given, the smallest that holds the keywords with -mhs 0.
TEST_F(VexaAffManPage, HeaderSizeWithAndWithoutMhs) {
  Py(kStatusFiles);
  struct Case {
    std::vector<std::string> options;
    const char *size;
  };
  const Case cases[] = {
      {{}, "8192"}, {{"-mhs", "9000"}, "9216"}, {{"-mhs", "20000"}, "20480"}, {{"-mhs", "0"}, "1024"},
      {{"-mhs", "513"}, "1024"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-omod", "n"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"one.omx", "o.omx"});
    ASSERT_EQ(Run(args).status, 0);
    EXPECT_EQ(FirstValue("o.omx", "OMX_HeaderSize"), c.size) << (c.options.empty() ? "" : c.options[1]);
  }
  // -mhs 0: one block of 512 bytes less would not hold the keywords.
  ASSERT_EQ(Run({"-omod", "n", "-mhs", "0", "one.omx", "o.omx"}).status, 0);
  const std::string text = ReadFile("o.omx");
  EXPECT_GT(text.find('}'), 512u);
}

// A compressed output name needs -omod n.
TEST_F(VexaAffManPage, ACompressedOutputNeedsANewFile) {
  Py(kStatusFiles);
  for (const char *mode : {"a", "a+ip", "n+ip"}) {
    std::remove("g.omx.gz");
    const ProgramResult r = Run({"-omod", mode, "one.omx", "g.omx.gz"});
    if (std::string(mode) == "n+ip") {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 100) << mode;
    EXPECT_NE(r.err.find("does not allow compression"), std::string::npos) << mode << r.err;
    EXPECT_FALSE(Exists("g.omx.gz")) << mode;
  }
  ASSERT_EQ(Run({"-omod", "n", "one.omx", "g.omx.gz"}).status, 0);
  Check(R"PY(
assert read_omx("g.omx.gz")[("Image.Psd", 1)][2] == [1.0, 2.0, 3.0, 4.0]
print("ok")
)PY");
}

// Bracket keys read the file's header ([Title] ignores -i1tit); [CYCLES] is
// 1 while the output number advances, the number of images with -oinc 0.
TEST_F(VexaAffManPage, BracketKeysAndCycles) {
  Py(kSequence);
  struct Case {
    std::vector<std::string> options;
    std::string title;
  };
  const std::vector<Case> cases = {
      {{"-i1tit", "new t", "-otit", "x[Title]y"}, "xring example 1y"},
      {{"-add", "2", "-otit", "[CYCLES] [INUM]"}, "1 1"},
      {{"-oinc", "0", "-otit", "[CYCLES] [INUM]"}, "5 1"},
      {{"-otit", "[CYCLES] [INUM]"}, "1 1"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-omod", "n"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"seq.omx", "o.omx"});
    ASSERT_EQ(Run(args).status, 0) << c.options[0];
    EXPECT_EQ(FirstValue("o.omx", "Title"), c.title) << c.options[0];
  }
}

TEST_F(VexaAffManPage, WrittenImagesCarryTheCornerMark) { ExpectCornerMark(); }

TEST_F(VexaAffManPage, MissingImagesAreSkipped) { ExpectMissingImagesSkipped(); }

// Names of image files: environment variables expanded, a backslash read
// as "/".
TEST_F(VexaAffManPage, ImageFileNamesAreExpanded) {
  WriteFiles();
  EXPECT_EQ(RunProgram(ProgramPath(), {"-omod", "n", "$V/one.omx", "$V/o.omx"}, "", {"V=sub"}).status,
            0);
  EXPECT_TRUE(Exists("sub/o.omx"));
  EXPECT_EQ(Run({"-omod", "n", "sub\\one.omx", "sub\\b.omx"}).status, 0);
  EXPECT_TRUE(Exists("sub/b.omx"));
}

TEST_F(VexaAffManPage, DebugOutputGoesToStandardOutput) { ExpectDebugOnStandardOutput(); }

// After the branch "results": a negative increment runs from the highest
// image down.
TEST_F(VexaAffManPage, AfterANegativeIncrementRunsDownward) {
  Py(kSequence);
  ASSERT_EQ(Run({"-i1inc", "-1", "seq.omx", "f.omx"}).status, 0);
  Check(R"PY(
content = open("f.omx", "rb").read()
order = [int(m) for m in re.findall(rb"OMX_DataBlockID = (\d+)\.Image\.Psd", content)]
assert order == [5, 4, 3, 2, 1], order
assert all(read_omx("f.omx")[("Image.Psd", n)][2] == [float(n)] * 4 for n in order)
print("ok")
)PY");
}

// After the branch "results": a dummy within its tolerance of 0 defines no
// dummy, and the values come out as with Dummy 0.
TEST_F(VexaAffManPage, AfterADummyNearZeroDefinesNone) {
  Py("vals = [float(i) for i in range(1, 9)]\n"
     "write('near.omx', image(1, vals, 8, 1, [('Dummy', -1), ('DDummy', 1)]))\n");
  ASSERT_EQ(Run({"-omod", "n", "near.omx", "o.omx"}).status, 0);
  Check(R"PY(
assert read_omx("o.omx")[("Image.Psd", 1)][2] == [float(i) for i in range(1, 9)]
print("ok")
)PY");
}

TEST_F(VexaAffManPage, AfterAnOldOutputThatIsMissingIsNotFound) {
  ExpectMissingOldOutputNotFound();
}

TEST_F(VexaAffManPage, AfterAWavelengthBelowZeroIsOutOfRange) {
  ExpectNegativeWavelengthOutOfRange();
}

TEST_F(VexaAffManPage, AfterMissingGeometryNamesTheKeys) { ExpectMissingGeometryNamed(); }

TEST_F(VexaAffManPage, AfterAnEmptyInputIsNamed) { ExpectEmptyInputNamed(); }

TEST_F(VexaAffManPage, AfterSurplusWordsAreNamedOnStandardError) {
  ExpectSurplusWordsOnStandardError({"-omod", "n", "one.omx", "o.omx", "1", "1", "1", "-1", "2",
                                     "2", "1", "0", "0", "1", "0", "0", "extra1", "extra2"});
}

}  // namespace
