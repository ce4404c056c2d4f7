// Whole-process tests of the exit statuses of vexa_curves, one case for the
// statuses its README lists, and of the reports that name what failed: an
// image beyond the file's last, dimension keys that give no array, a binning
// beyond the image, a value refused among the positional arguments (reported
// alone) and an input cut during the run (never "Success" as a reason).
// The statuses that the README names besides (9, 24, 36, ...) are those of
// the manual page, whose every status vexa_curves_manpage_test.cpp runs.
#include <unistd.h>

#include <string>
#include <vector>

#include "vexa_curves_test_util.h"
#include "vexa_status_test_util.h"

using namespace vexatest;

namespace {

using CurvesStatus = CurvesTest;

TEST_F(CurvesStatus, EveryListedExitStatusHasItsCase) {
  Py(kStatusFiles);
  const std::string program = ProgramPath();
  auto function = [&](const std::string &message, const std::string &status) {
    return Report(program, "Function", message, status);
  };
  std::vector<Refusal> cases = {
      // 22: the input file does not exist.
      {{"none.omx", "out"}, Report("VexaImage", "OpenImageFile", dir + "/none.omx",
                                   "22 -- FileNotFound"), 22},
      // 22: an output opened "old" that does not exist.
      {{"-omod", "o", "one.omx", "old.omx"},
       Report("VexaImage", "OpenImageFile", dir + "/old.omx", "22 -- FileNotFound"), 22},
      // 25: the text file cannot be made: a missing directory, a directory of
      // its name.
      {{"one.omx", "nodir/out"},
       function("nodir/out.txt: No such file or directory", "25 -- FileOpeningError"), 25},
      {{"one.omx", "dd"}, function("dd.txt: Is a directory", "25 -- FileOpeningError"), 25},
      // 37: the text file cannot be written.
      {{"-ext", "", "one.omx", "/dev/full"}, function("/dev/full: No space left on device", "37 -- FileWriteError"), 37},
      // 38: an output dimension below 1.
      {{"one.omx", "out", "1", "1", "1", "-1", "0"},
       Report(program, "user_io", "output dimension 1 = 0 below 1", "38 -- OutOfRange"), 38},
      // 38: a wavelength of 0 or less.
      {{"-i1wvl", "-1e-10", "one.omx", "out"},
       Report("VexaImage", "ReadImageHeader", "WaveLength", "38 -- OutOfRange"), 38},
      // 40: the help.
      {{"-h"}, "\nStatus = 40 -- StoppedAfterHelp\n", 40},
      // 42: the text file would overwrite the input.
      {{"-ext", ".omx", "one.omx", "one"},
       function("text file one.omx would overwrite the image file one.omx", "42 -- FileNameError"),
       42},
      // 45: another system than vexa on a distance axis.
      {{"-rsys", "array", "one.omx", "out"},
       function("reference system Array instead of Vexa", "45 -- NotVexaReference"), 45},
      // 100: an image beyond the file's last; a damaged file; a value offset
      // beyond a long.
      {{"three.omx", "out", "101", "200"},
       LibraryReport("ReadImageHeader", "three.omx, Image : 101", "CouldNotFindHeader"), 100},
      {{"dim_neg.omx", "out"},
       LibraryReport("ReadImageHeader", "dim_neg.omx, Image : 1, Dim_1 = -8",
                     "MissingArrayDimensions"),
       100},
      OffsetBeyondALong("out"),
      // 255: a header value that the reference system needs is missing.
      {{"bare.omx", "out"},
       MissingValuesReport("Vexa", "Center_1, Center_2 (-i1cen or -ocen), PSize_1, PSize_2 "
                                   "(-i1pix or -opix), SampleDistance (-i1dis or -odis), "
                                   "WaveLength (-i1wvl or -owvl)"),
       255},
  };
  // 3, 7, 11: a number that cannot be read.
  const std::vector<Refusal> numbers = UnreadableNumberRefusals("out");
  cases.insert(cases.end(), numbers.begin(), numbers.end());
  // 25 also for a directory without write permission, which root may write.
  if (::geteuid() != 0) {
    Py("os.makedirs('ro')\nos.chmod('ro', 0o555)\n");
    cases.push_back({{"one.omx", "ro/out"},
                     function("ro/out.txt: Permission denied", "25 -- FileOpeningError"), 25});
  }
#if !defined(__SANITIZE_ADDRESS__)
  // 21: the output arrays do not fit into the memory (800 MB of one row
  // under the address-space limit of 512 MB; the sanitizer's limit does not
  // reach the arrays that are mapped directly).
  cases.push_back({{"one.omx", "out", "1", "1", "1", "-1", "200000000", "1"},
                   Report("VexaImage", "NewImage", dir + "/out", "21 -- NotEnoughMemoryAvailable"),
                   21});
#endif
  ExpectRefusals(cases);
  // 1: the run is aborted at a question.
  ExpectAbortAtAQuestion();
}

TEST_F(CurvesStatus, MissingGeometryNamesTheKeysAndTheirOptions) {
  Py(kStatusFiles);
  Py(kUnusableFiles);
  ExpectRefusals({
      {{"part.omx", "out"},
       MissingValuesReport("Vexa", "SampleDistance (-i1dis or -odis), WaveLength (-i1wvl or -owvl)"),
       255},
      {{"half.omx", "out"}, MissingValuesReport("Vexa", "Center_2 (-i1cen or -ocen)"), 255},
      // Options fill what they give.
      {{"-i1cen", "1", "1", "-i1pix", "1e-4", "1e-4", "-i1dis", "1", "bare.omx", "out"},
       MissingValuesReport("Vexa", "WaveLength (-i1wvl or -owvl)"), 255},
      // The output's own options leave the input without them.
      {{"-ocen", "1", "1", "-opix", "1e-4", "1e-4", "-odis", "1", "-owvl", "1e-10", "bare.omx",
        "out"},
       MissingValuesReport("Vexa", "Center_1, Center_2 (-i1cen), PSize_1, PSize_2 (-i1pix), "
                                   "SampleDistance (-i1dis), WaveLength (-i1wvl)"),
       255},
      // A system that needs less asks for less (an angle axis: the output's
      // geometry is its own, the input is checked first).
      {{"-rsys", "normal", "-i1axis", "angle", "angle", "bare.omx", "out"},
       MissingValuesReport("Normal", "Center_1, Center_2 (-i1cen), PSize_1, PSize_2 (-i1pix)"),
       255},
  });
}

TEST_F(CurvesStatus, ReportsNameWhatCouldNotBeRead) {
  Py(kStatusFiles);
  Py(kUnusableFiles);
  ExpectRefusals(NamedCauseRefusals("out"));
  ExpectAnAnswerLeftUnreadNamed();
}

TEST_F(CurvesStatus, SurplusWordsAreWarnedOfOnStandardError) {
  Py(kStatusFiles);
  ExpectSurplusWordsWarnedOfOnStandardError({"one.omx", "out", "1", "1", "1", "-1", "2", "2", "1", "0"},
                                            "out.txt", kUsage);
}

TEST_F(CurvesStatus, AnImageBeyondTheLastNamesTheFileAndTheImage) {
  Py(kStatusFiles);
  auto beyond = [](long n) {
    return LibraryReport("ReadImageHeader", "three.omx, Image : " + std::to_string(n),
                         "CouldNotFindHeader");
  };
  ExpectRefusals({
      {{"three.omx", "out", "101", "200"}, beyond(101), 100},
      // The last task of a job array: one image number past the last.
      {{"three.omx", "out", "4"}, beyond(4), 100},
      {{"three.omx,4,4", "out"}, beyond(4), 100},
  });
  // The last image itself is there.
  const ProgramResult r = Run({"three.omx", "out", "3"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(CurvesStatus, DimensionsThatGiveNoArrayNameTheFileAndTheKey) {
  Py(kStatusFiles);
  ExpectRefusals(BadDimensionRefusals("out"));
}

TEST_F(CurvesStatus, ABinningBeyondTheImageIsRefusedNamingTheOption) {
  Py(kStatusFiles);
  auto refused = [](const std::string &bins) {
    return Report("VexaImage", "ReadImageHeader",
                  "option i1bin " + bins + " exceeds the image of 2 x 2 pixels",
                  "38 -- OutOfRange");
  };
  ExpectRefusals({
      {{"-i1bin", "4", "4", "one.omx", "out"}, refused("4 4"), 38},
      {{"-i1bin", "2147483648", "1", "one.omx", "out"}, refused("2147483648 1"), 38},
      {{"-i1bin", "1", "3", "one.omx", "out"}, refused("1 3"), 38},
  });
  // A binning of the whole image gives one pixel.
  const ProgramResult r = Run({"-i1bin", "2", "2", "one.omx", "out"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  Check(R"PY(
rows = data_rows(curve_lines("out.txt"))
assert len(rows) == 1 and rows[0][1] == 2.5, rows
print("ok")
)PY");
}

TEST_F(CurvesStatus, AValueRefusedAmongThePositionalArgumentsIsReportedAlone) {
  Py(kStatusFiles);
  ExpectReportedAlone({
      {{"-odis", "0", "one.omx", "out", "=", "=", "=", "0"},
       Report("VexaImage", "NewImageHeader", "SampleDistance", "38 -- OutOfRange"), 38},
      {{"one.omx", "out", "1", "abc", "1", "-1", "2", "2", "1", "0"},
       Report("VexaOption", "argv_long", "abc", "3 -- ScanError: Input conversion error"), 3},
  }, Banner(), "out.txt");
}

TEST_F(CurvesStatus, AnInputCutDuringTheRunGivesTheReasonNeverSuccess) {
  // The input loses its images from 301 on while the run is at its third;
  // cut at a block boundary, or inside the header of image 301.
  const std::string tail =
      "\nMODULE   : VexaImage\nROUTINE  : ReadImage\nin.omx, Image : 301\n\nReadDataError\n\n"
      "Status = 100 -- ExternalErrorReport\n";
  struct Case {
    const char *cut;
    std::string err;
  };
  const Case cases[] = {
      {"lambda b: 300 * b", "get_data_header->check_start: the file ends before the header\n" + tail},
      {"lambda b: 300 * b + 100",
       "get_data_header->get_symbol_list: the header is cut or damaged\n" + tail},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cut);
    const std::string out = Py(kPausedRunLib + std::string("PROG = '") + ProgramPath() +
                               "'\nARGS = ['in.omx', 'out']\nCUT = " + c.cut + "\n" + kCutRun);
    ASSERT_EQ(out.substr(0, 4), "100\n") << out;
    const std::string err = out.substr(4);
    EXPECT_EQ(err.find("Success"), std::string::npos) << err;
    ASSERT_GE(err.size(), c.err.size()) << err;
    EXPECT_EQ(err.substr(err.size() - c.err.size()), c.err) << err;
    // Before it, at most the line of the header reader on where the text
    // breaks off.
    const std::string head = err.substr(0, err.size() - c.err.size());
    EXPECT_TRUE(head.empty() || (head.rfind("\nERROR: position ", 0) == 0 &&
                                 head.find('\n', 1) == head.size() - 1))
        << err;
    // The text holds the 300 images read before the cut.
    Check(R"PY(
lines = curve_lines("out.txt")
assert sum(1 for l in lines if l.startswith("#S ")) == 300, len(lines)
print("ok")
)PY");
  }
}

}  // namespace
