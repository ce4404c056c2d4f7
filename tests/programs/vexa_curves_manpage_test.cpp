// The manual page doc/man/vexa_curves.1 against the program: every option
// of "vexa_curves +h" in the page with its values, the page rendered
// without warnings, its examples run as it shows them, a case for every
// exit status it lists and for every message it quotes, and the statements
// of its options and CAVEATS, each run as the page says.
//
// The statements about behaviour that the branches "results" and
// "messages" change are in the tests named After...: a negative increment,
// summed images in the text, a dummy near 0, an old output that is missing,
// a negative wavelength, the missing geometry keys, an empty input and the
// surplus words.
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "manpage_program_util.h"
#include "vexa_curves_test_util.h"
#include "vexa_failing_calls_test_util.h"
#include "vexa_page_test_util.h"

using namespace vexatest;

namespace {

using VexaCurvesManPage = PageTest;

// The data lines of a text (those that do not begin with "#" and are not
// empty).
std::vector<std::string> DataLines(const std::string &name) {
  std::vector<std::string> lines;
  for (const std::string &l : Lines(ReadFile(name)))
    if (!l.empty() && l[0] != '#') lines.push_back(l);
  return lines;
}

TEST_F(VexaCurvesManPage, ShowsEveryOptionOfTheHelpListing) {
  mantest::ExpectHelpListingInPage("vexa_curves.1");
}

TEST_F(VexaCurvesManPage, RendersWithoutWarnings) {
  mantest::ExpectPageRendersClean("vexa_curves.1");
}

TEST_F(VexaCurvesManPage, ExamplesPrintWhatThePageShows) {
  mantest::ExpectExamplesRunAsShown("vexa_curves.1");
}

TEST_F(VexaCurvesManPage, EveryListedExitStatusHasItsCase) {
  WriteFiles();
  std::vector<mantest::StatusCase> cases = CommonStatusCases();
  cases.insert(cases.end(),
               {
                   {25, {"one.omx", "nodir/out"}, "nodir/out.txt: No such file or directory"},
                   {25, {"one.omx", "dd"}, "dd.txt: Is a directory"},
                   // The folder of a replaced text file cannot be synced after
                   // the rename (the tracer fails the program's first fsync).
                   {31, {"one.omx", "synced"}, "Status = 31 -- FileClosingError",
                    "", {"ASAN_OPTIONS=detect_leaks=0"}, StraceSkip().empty(),
                    R"(: >synced.txt; exec strace -f -qq -o /dev/null )"
                    R"(-e inject=fsync:error=EIO:when=1 "$0" "$@")"},
                   {37, {"-ext", "", "one.omx", "/dev/full"}, "No space left on device"},
                   {38, {"one.omx", "out", "1", "1", "1", "inf"}, "Dummy"},
                   {42, {"-ext", ".omx", "one.omx", "one"}, "would overwrite"},
                   {45, {"-rsys", "array", "one.omx", "out"},
                    "reference system Array instead of Vexa"},
               });
  mantest::ExpectListedStatusesHaveCases("vexa_curves.1", cases);
}

TEST_F(VexaCurvesManPage, EveryQuotedMessageIsPrinted) {
  WriteFiles();
  const std::string answers = "one.omx\n\n\n\n\n\n\n\n\n\n";
  std::vector<mantest::MessageCase> cases = CommonMessageCases(
      answers, {"one.omx", "out", "1", "1", "1", "-1", "2", "2", "1", "0", "w"});
  cases.insert(cases.end(),
               {
                   {"Multiplication factor", {}, 'o', answers},
                   {"Addition constant", {}, 'o', answers},
                   {"ERROR: Reference system Vexa required", {"-rsys", "normal", "one.omx", "out"},
                    'o'},
                   {"reference system Normal instead of Vexa", {"-rsys", "normal", "one.omx", "out"},
                    'e'},
                   {"vexa_curves V4.74 2012-01-31", {"-h"}, 'o'},
               });
  mantest::ExpectQuotedMessagesHaveCases("vexa_curves.1", cases);
}

// -usys converts nothing: the same text with and without it.
TEST_F(VexaCurvesManPage, UsysConvertsNothing) {
  Py(kStatusFiles);
  ASSERT_EQ(Run({"-hist", "-ocen", "1.5", "1", "one.omx", "a"}).status, 0);
  ASSERT_EQ(Run({"-hist", "-usys", "normal", "-ocen", "1.5", "1", "one.omx", "b"}).status, 0);
  EXPECT_EQ(ReadFile("a.txt"), ReadFile("b.txt"));
  EXPECT_FALSE(DataLines("a.txt").empty());
}

// +all adds only the lines whose pixels are dummies in every row; a line
// with a dummy in its first row stays.
TEST_F(VexaCurvesManPage, AllAddsOnlyLinesOfDummiesInEveryRow) {
  WriteFiles();
  ASSERT_EQ(Run({"-len", "0", "dm.omx", "a"}).status, 0);
  ASSERT_EQ(Run({"+all", "-len", "0", "dm.omx", "b"}).status, 0);
  const std::vector<std::string> without = DataLines("a.txt"), with = DataLines("b.txt");
  ASSERT_EQ(without.size(), 2u);
  ASSERT_EQ(with.size(), 3u);
  EXPECT_EQ(mantest::AsShown(without[0]), "-0.001 -1 -1 3 1.73205\n");  // first row a dummy
  EXPECT_EQ(mantest::AsShown(with[2]), "0.003 -1 -1 -1 -1\n");
}

// The output conditioning options other than -ocon and -ofac change only
// the image file; those and the input's change both.
TEST_F(VexaCurvesManPage, OutputConditioningChangesOnlyTheImageFile) {
  WriteFiles();
  auto run = [&](std::vector<std::string> options) {
    options.insert(options.begin(), {"-omod", "n", "-hist"});
    options.insert(options.end(), {"dm.omx", "c.omx"});
    EXPECT_EQ(Run(options).status, 0);
    return std::make_pair(ReadFile("c.txt"), ReadFile("c.omx"));
  };
  const auto plain = run({});
  struct Case {
    std::vector<std::string> options;
    bool text_changes;
  };
  const Case cases[] = {
      {{"-omin", "2.5"}, false}, {{"-omax", "2.5"}, false},    {{"-oval", "10*_oval"}, false},
      {{"-obin", "2", "1"}, false}, {{"-ogna", "1", "0"}, false}, {{"-ocon", "10"}, true},
      {{"-ofac", "2"}, true},      {{"-i1min", "2.5"}, true},     {{"-i1val", "10*_i1val"}, true},
  };
  for (const Case &c : cases) {
    const auto got = run(c.options);
    EXPECT_EQ(got.first != plain.first, c.text_changes) << c.options[0];
    EXPECT_NE(got.second, plain.second) << c.options[0];
  }
  // -oerr carries variances: the text's errors become 0, its values stay.
  run({"-oerr", "100"});
  EXPECT_EQ(mantest::AsShown(DataLines("c.txt")[0]), "-0.001 -1 -1 3 0\n");
}

// The type names that cannot be written end with 100; the others are
// written under their own name.
TEST_F(VexaCurvesManPage, TypeNamesThatCannotBeWritten) {
  Py(kStatusFiles);
  struct Case {
    const char *name;
    const char *written;  // nullptr: refused
  };
  const Case cases[] = {
      {"UnsignedByte", nullptr},   {"Unsigned8", nullptr},       {"SignedByte", nullptr},
      {"Signed8", nullptr},        {"UnsignedInteger", nullptr}, {"Unsigned32", nullptr},
      {"UnsignedLong", nullptr},   {"Unsigned64", nullptr},      {"UnsignedShort", "UnsignedShort"},
      {"Unsigned16", "UnsignedShort"}, {"SignedShort", "SignedShort"}, {"Signed16", "SignedShort"},
      {"SignedInteger", "SignedInteger"}, {"Signed32", "SignedInteger"},
      {"SignedLong", "SignedInteger"},    {"Signed64", "Signed64"},
      {"FloatValue", "FloatValue"},       {"FloatIEEE32", "FloatValue"},
      {"Float", "FloatValue"},            {"DoubleValue", "DoubleValue"},
      {"FloatIEEE64", "DoubleValue"},     {"Double", "DoubleValue"},
  };
  for (const Case &c : cases) {
    std::remove("t.omx");
    const ProgramResult r = Run({"-omod", "n", "-type", c.name, "one.omx", "t.omx"});
    if (!c.written) {
      EXPECT_EQ(r.status, 100) << c.name;
      EXPECT_NE(r.err.find("DataConversionFailed"), std::string::npos) << c.name << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_NE(ReadFile("t.omx").find(std::string("DataType = ") + c.written + " ;"),
              std::string::npos)
        << c.name;
  }
}

// -hedl without "#L" and -hdmk select the marker style; the label line
// keeps its "#=".
TEST_F(VexaCurvesManPage, HedlAndHdmkSelectTheMarkerStyle) {
  Py(kStatusFiles);
  ASSERT_EQ(Run({"-len", "0", "-hist", "-hedl", "x y z", "one.omx", "a"}).status, 0);
  ASSERT_EQ(Run({"-len", "0", "-hist", "-hdmk", "%", "one.omx", "b"}).status, 0);
  ASSERT_EQ(Run({"-len", "0", "-hist", "-hedl", "#L x y z", "one.omx", "c"}).status, 0);
  const std::vector<std::string> a = Lines(ReadFile("a.txt")), b = Lines(ReadFile("b.txt")),
                                 c = Lines(ReadFile("c.txt"));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(a[0], "#Image =  1 ");
  EXPECT_EQ(ReadFile("a.txt").find("#S "), std::string::npos);
  EXPECT_EQ(b[0], "%Image =  1 ");
  bool label_a = false, label_b = false;
  for (const std::string &l : a) label_a = label_a || l.rfind("x  \ty  \tz  \tI_2", 0) == 0;
  for (const std::string &l : b) label_b = label_b || l.rfind("#=  \tI_", 0) == 0;
  EXPECT_TRUE(label_a) << ReadFile("a.txt");
  EXPECT_TRUE(label_b) << ReadFile("b.txt");
  ASSERT_GT(c.size(), 1u);
  EXPECT_EQ(c[0], "");
  EXPECT_EQ(c[1].rfind("#S 1", 0), 0u);
}

// Centres are image coordinates: the array coordinate plus the offset.
TEST_F(VexaCurvesManPage, CentresAreImageCoordinates) {
  Py(R"PY(
keys = [("PSize_1", 1e-4), ("PSize_2", 1e-4), ("SampleDistance", 0.5), ("WaveLength", 1e-10)]
write("zero.omx", image(1, [1.0, 2.0, 3.0, 4.0], 4, 1, keys + [("Center_1", 1.0), ("Center_2", 0.5)]))
write("ten.omx", image(1, [1.0, 2.0, 3.0, 4.0], 4, 1,
                       keys + [("Offset_1", 10.0), ("Center_1", 11.0), ("Center_2", 0.5)]))
)PY");
  ASSERT_EQ(Run({"zero.omx", "a"}).status, 0);
  ASSERT_EQ(Run({"ten.omx", "b"}).status, 0);
  ASSERT_EQ(Run({"-i1cen", "1", "0.5", "ten.omx", "c"}).status, 0);
  ASSERT_EQ(Run({"-ocen", "11", "0.5", "ten.omx", "d"}).status, 0);
  ASSERT_EQ(DataLines("a.txt").size(), 4u);
  EXPECT_EQ(DataLines("a.txt"), DataLines("b.txt"));
  EXPECT_NE(DataLines("a.txt"), DataLines("c.txt"));
  EXPECT_EQ(DataLines("a.txt"), DataLines("d.txt"));
  EXPECT_EQ(mantest::AsShown(DataLines("a.txt")[0]).substr(0, 7), "-0.001 ");
}

// The header lines of the text: Dim_2 for two or more rows, Dummy lines
// only with a dummy, Title only with a title, the input's history before
// this command line, filler lines "# ", every line ending in " \r\n" but
// the empty one.
TEST_F(VexaCurvesManPage, HeaderLinesOfTheText) {
  WriteFiles();
  Py("write('h.omx', image(1, [1.0] * 4, 2, 2, [('Center_1', 1.0), ('Center_2', 1.0), "
     "('PSize_1', 1e-4), ('PSize_2', 1e-4), ('SampleDistance', 0.5), ('WaveLength', 1e-10), "
     "('Title', 'ring'), ('History-1', 'made by hand')]))\n");
  ASSERT_EQ(Run({"-len", "0", "h.omx", "h"}).status, 0);
  EXPECT_NE(ReadFile("h.txt").find("\r\n# Title = ring \r\n# History-1 = made by hand \r\n"
                                   "# History-2 = vexa_curves -len 0 h.omx h \r\n"),
            std::string::npos)
      << ReadFile("h.txt");
  ASSERT_EQ(Run({"-len", "12", "one.omx", "a"}).status, 0);
  ASSERT_EQ(Run({"-len", "12", "-odim", "=", "1", "-ocen", "=", "0.5", "dm.omx", "b"}).status, 0);
  const std::string a = ReadFile("a.txt"), b = ReadFile("b.txt");
  EXPECT_EQ(a.rfind("\r\n#S 1  ", 0), 0u) << a;
  EXPECT_NE(a.find("\r\n# Dim_2 =  2 \r\n"), std::string::npos) << a;
  EXPECT_EQ(a.find("Dummy"), std::string::npos) << a;
  EXPECT_EQ(a.find("# Title"), std::string::npos) << a;
  EXPECT_NE(a.find("\r\n# \r\n# \r\n#N "), std::string::npos) << a;
  EXPECT_EQ(b.find("Dim_2"), std::string::npos) << b;
  EXPECT_NE(b.find("\r\n# Dummy = -1.000000e+00 \r\n# DDummy =  1.000000e-01 \r\n"),
            std::string::npos)
      << b;
  for (const std::string &l : Lines(a)) EXPECT_TRUE(l.empty() || l.back() == ' ') << l;
  // Header lines from Image to the last filler line: 12 - 1.
  const std::vector<std::string> lines = Lines(a);
  size_t header = 0;
  for (const std::string &l : lines) header += l.rfind("# ", 0) == 0 || l == "#";
  EXPECT_EQ(header, 11u) << a;
}

// With a "%" pattern the scan line and the Image line show the file number.
TEST_F(VexaCurvesManPage, ScanLineShowsTheFileNumberOfAPattern) {
  Py(std::string(kStatusFiles) +
     "write('f01.omx', open('one.omx', 'rb').read())\nwrite('f02.omx', open('one.omx', "
     "'rb').read())\n");
  ASSERT_EQ(Run({"-len", "0", "f%%.omx,1,2", "fo"}).status, 0);
  const std::string text = ReadFile("fo.txt");
  EXPECT_NE(text.find("\r\n#S 2 "), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n# Image =  2 \r\n"), std::string::npos) << text;
}

// Bracket keys read the file's header: [Title,,1] ignores -i1tit; in a file
// name only [key] works and gives the value's first word.
TEST_F(VexaCurvesManPage, BracketKeysReadTheFileAndFileNamesTakeOneWord) {
  Py(R"PY(
keys = [("Center_1", 1.0), ("Center_2", 1.0), ("PSize_1", 1e-4), ("PSize_2", 1e-4),
        ("SampleDistance", 0.5), ("WaveLength", 1e-10), ("Title", "ring example 1")]
write("t.omx", image(1, [1.0] * 4, 2, 2, keys) + image(2, [2.0] * 4, 2, 2, keys))
)PY");
  ASSERT_EQ(Run({"-len", "0", "-i1tit", "my title", "t.omx", "a"}).status, 0);
  EXPECT_NE(ReadFile("a.txt").find("#L s*nm  \tI_ring  \t"), std::string::npos);
  EXPECT_NE(ReadFile("a.txt").find("# Title = my title \r\n"), std::string::npos);
  ASSERT_EQ(Run({"t.omx", "t_[Title]"}).status, 0);
  const std::string t = ReadFile("t_ring.txt");
  EXPECT_NE(t.find("#S 1 "), std::string::npos);
  EXPECT_NE(t.find("#S 2 "), std::string::npos);
  const auto before = Snapshot();
  const ProgramResult r = Run({"t.omx", "c_[Title,,3]"});
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_EQ(Changed(before, Snapshot()), std::set<std::string>{});
}

// The questions of values without a default show an example after "e.g."
// without brackets; the others their value in brackets.
TEST_F(VexaCurvesManPage, PromptsShowExamplesWithoutBrackets) {
  Py(kStatusFiles);
  const ProgramResult r = Run({}, "one.omx\n\n\n\n\n\n\n\n\n\n");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char *prompt :
       {"Input sequence 1 [input.omx] : ", "Output sequence [one.omx] : ",
        "Output dummy, e.g. 0 : ... skipped\n", "Output dimension 1, e.g. 2 : ... skipped\n",
        "Multiplication factor [1.0] : "})
    EXPECT_NE(r.out.find(prompt), std::string::npos) << prompt << "\n" << r.out;
}

// "~" is the home directory of the user database, not $HOME.
TEST_F(VexaCurvesManPage, TildeIsTheHomeOfTheUserDatabase) {
  Py(kStatusFiles);
  const struct passwd *pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const std::string home = pw->pw_dir;
  ASSERT_NE(home, dir);
  const ProgramResult r = RunProgram("/usr/bin/env", {"HOME=" + dir, ProgramPath(), "~/one.omx", "out"});
  EXPECT_EQ(r.status, 22) << r.err;
  EXPECT_NE(r.err.find(home + "/one.omx"), std::string::npos) << r.err;
}

// Units are factors: 1.54_A is 1.54 m, 1.54_Ao and 0.154_nm 1.54e-10 m;
// the abscissa s = 2 sin(atan(x / d) / 2) / wavelength in 1/nm.
TEST_F(VexaCurvesManPage, UnitsAreFactorsAndAIsTheAmpere) {
  Py(kStatusFiles);
  ASSERT_EQ(Run({"-hist", "-i1wvl", "1.54_A", "one.omx", "A"}).status, 0);
  ASSERT_EQ(Run({"-hist", "-i1wvl", "1.54_Ao", "one.omx", "Ao"}).status, 0);
  ASSERT_EQ(Run({"-hist", "-i1wvl", "0.154_nm", "one.omx", "nm"}).status, 0);
  EXPECT_NE(ReadFile("A.txt").find("# WaveLength =  1.540000e+00 "), std::string::npos);
  EXPECT_NE(ReadFile("Ao.txt").find("# WaveLength =  1.540000e-10 "), std::string::npos);
  EXPECT_EQ(ReadFile("Ao.txt"), ReadFile("nm.txt"));
  Check(R"PY(
s = lambda wvl_nm: 2 * math.sin(math.atan(-0.5e-4 / 0.5) / 2) / wvl_nm
a, ao = data_rows(curve_lines("A.txt")), data_rows(curve_lines("Ao.txt"))
assert close(a[0][0], s(1.54e9)) and abs(a[0][0]) < 1e-12, a[0]
assert close(ao[0][0], s(0.154)), ao[0]
print("ok")
)PY");
}

// An error program is evaluated on the binned image; +var without a
// variance block gives errors of 0.
TEST_F(VexaCurvesManPage, ErrorProgramsSeeTheBinnedImage) {
  WriteFiles();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"-i1bin", "2", "2", "var.omx", "o"}, {"-0.002 4 1\n", "0.002 16 2\n"}},
      {{"-i1bin", "2", "2", "-i1err", "_i1val", "novar.omx", "o"},
       {"-0.002 4 2\n", "0.002 16 4\n"}},
      {{"-i1bin", "2", "2", "+var", "novar.omx", "o"}, {"-0.002 4 0\n", "0.002 16 0\n"}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(Run(c.args).status, 0) << c.args[c.args.size() - 2];
    std::vector<std::string> got;
    for (const std::string &l : DataLines("o.txt")) got.push_back(mantest::AsShown(l));
    EXPECT_EQ(got, c.lines) << c.args[c.args.size() - 3];
  }
}

TEST_F(VexaCurvesManPage, WrittenImagesCarryTheCornerMark) { ExpectCornerMark(); }

// The variance block as input has no geometry: given as options it runs.
TEST_F(VexaCurvesManPage, TheVarianceBlockAsInputNeedsTheGeometry) {
  WriteFiles();
  const ProgramResult r = Run({"-i1mem", "-1", "var.omx", "o"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Missing parameters"), std::string::npos) << r.err;
  ASSERT_EQ(Run({"-i1mem", "-1", "-i1pix", "1e-4", "1e-4", "-i1cen", "2", "1", "-i1dis", "0.5",
                 "-i1wvl", "1e-10", "-odim", "=", "1", "-ocen", "=", "0.5", "var.omx", "o"})
                .status,
            0);
  EXPECT_EQ(mantest::AsShown(DataLines("o.txt")[0]), "-0.003 4 2\n");
}

// The text file's name is not expanded, the image files' names are; a
// backslash is "/" in image file names only.
TEST_F(VexaCurvesManPage, TheTextFileNameIsTakenAsWritten) {
  WriteFiles();
  const ProgramResult r = RunProgram(ProgramPath(), {"one.omx", "$V/out"}, "", {"V=sub"});
  EXPECT_EQ(r.status, 25);
  EXPECT_NE(r.err.find("$V/out.txt: No such file or directory"), std::string::npos) << r.err;
  EXPECT_EQ(RunProgram(ProgramPath(), {"$V/one.omx", "a"}, "", {"V=sub"}).status, 0);
  EXPECT_TRUE(Exists("a.txt"));
  // With a folder named "$V" the text goes there, the image file into sub.
  Py("os.makedirs('$V')\n");
  EXPECT_EQ(RunProgram(ProgramPath(), {"-omod", "n", "one.omx", "$V/i.omx"}, "", {"V=sub"}).status,
            0);
  EXPECT_TRUE(Exists("$V/i.txt"));
  EXPECT_TRUE(Exists("sub/i.omx"));
  EXPECT_FALSE(Exists("$V/i.omx"));
  EXPECT_EQ(Run({"sub\\one.omx", "b"}).status, 0);
  EXPECT_EQ(Run({"one.omx", "sub\\c"}).status, 0);
  EXPECT_TRUE(Exists("sub\\c.txt"));
  EXPECT_FALSE(Exists("sub/c.txt"));
}

// An image missing inside a range is skipped, the run ends with 0; the text
// has no scan of it.
TEST_F(VexaCurvesManPage, MissingImagesAreSkipped) {
  ExpectMissingImagesSkipped();
  const std::string text = ReadFile("g.txt");
  EXPECT_NE(text.find("#S 1 "), std::string::npos);
  EXPECT_EQ(text.find("#S 2 "), std::string::npos);
  EXPECT_NE(text.find("#S 3 "), std::string::npos);
}

TEST_F(VexaCurvesManPage, DebugOutputGoesToStandardOutput) { ExpectDebugOnStandardOutput(); }

// After the branch "results": a negative increment runs from the highest
// image down, in every form.
TEST_F(VexaCurvesManPage, AfterANegativeIncrementRunsDownward) {
  Py("keys = [('Center_1', 1.0), ('Center_2', 1.0), ('PSize_1', 1e-4), ('PSize_2', 1e-4), "
     "('SampleDistance', 0.5), ('WaveLength', 1e-10)]\n"
     "write('seq.omx', b''.join(image(n, [float(n)] * 4, 2, 2, keys) for n in range(1, 6)))\n");
  const std::vector<std::vector<std::string>> runs = {
      {"-i1inc", "-1", "seq.omx", "a"},
      {"-i1lst", "1", "-i1inc", "-1", "seq.omx", "a"},
      {"seq.omx", "a", "...", "...", "-1"},
  };
  for (const auto &args : runs) {
    ASSERT_EQ(Run(args).status, 0);
    std::string scans;
    for (const std::string &l : Lines(ReadFile("a.txt")))
      if (l.rfind("#S ", 0) == 0) scans += l.substr(0, 4) + ";";
    EXPECT_EQ(scans, "#S 5;#S 4;#S 3;#S 2;#S 1;") << args[0] << " " << args[1];
  }
}

// After the branch "results": summed images give one scan, the whole sum,
// as the image file holds it.
TEST_F(VexaCurvesManPage, AfterSummedImagesGiveOneWholeScan) {
  Py("keys = [('Center_1', 1.0), ('Center_2', 1.0), ('PSize_1', 1e-4), ('PSize_2', 1e-4), "
     "('SampleDistance', 0.5), ('WaveLength', 1e-10)]\n"
     "write('seq.omx', b''.join(image(n, [float(n)] * 4, 2, 2, keys) for n in range(1, 6)))\n");
  ASSERT_EQ(Run({"-oinc", "0", "-omod", "n", "-i1ave", "seq.omx", "g.omx"}).status, 0);
  std::string scans;
  for (const std::string &l : Lines(ReadFile("g.txt")))
    if (l.rfind("#S ", 0) == 0) scans += l.substr(0, 4) + ";";
  EXPECT_EQ(scans, "#S 1;");
  const std::vector<std::string> lines = DataLines("g.txt");
  ASSERT_FALSE(lines.empty());
  Check(R"PY(
d, dims, v = read_omx("g.omx")[("Image.Psd", 1)]
rows = data_rows(curve_lines("g.txt"))
assert all(close(r[1], v[0]) for r in rows), (rows, v)
print("ok")
)PY");
}

// After the branch "results": a dummy within its tolerance of 0 defines no
// dummy, and the values come out as with Dummy 0.
TEST_F(VexaCurvesManPage, AfterADummyNearZeroDefinesNone) {
  Py("keys = [('Center_1', 4.0), ('Center_2', 0.5), ('PSize_1', 1e-4), ('PSize_2', 1e-4), "
     "('SampleDistance', 0.5), ('WaveLength', 1e-10)]\n"
     "vals = [float(i) for i in range(1, 9)]\n"
     "write('near.omx', image(1, vals, 8, 1, keys + [('Dummy', -1), ('DDummy', 1)]))\n"
     "write('zero.omx', image(1, vals, 8, 1, keys + [('Dummy', 0)]))\n");
  ASSERT_EQ(Run({"-hist", "near.omx", "a"}).status, 0);
  ASSERT_EQ(Run({"-hist", "zero.omx", "b"}).status, 0);
  EXPECT_EQ(DataLines("a.txt"), DataLines("b.txt"));
  Check(R"PY(
rows = data_rows(curve_lines("a.txt"))
assert [r[1] for r in rows] == [float(i) for i in range(1, 9)], rows
print("ok")
)PY");
}

TEST_F(VexaCurvesManPage, AfterAnOldOutputThatIsMissingIsNotFound) {
  ExpectMissingOldOutputNotFound();
}

TEST_F(VexaCurvesManPage, AfterAWavelengthBelowZeroIsOutOfRange) {
  ExpectNegativeWavelengthOutOfRange();
}

TEST_F(VexaCurvesManPage, AfterMissingGeometryNamesTheKeys) { ExpectMissingGeometryNamed(); }

TEST_F(VexaCurvesManPage, AfterAnEmptyInputIsNamed) { ExpectEmptyInputNamed(); }

TEST_F(VexaCurvesManPage, AfterSurplusWordsAreNamedOnStandardError) {
  ExpectSurplusWordsOnStandardError(
      {"one.omx", "out", "1", "1", "1", "-1", "2", "2", "1", "0", "extra1", "extra2"});
}

}  // namespace
