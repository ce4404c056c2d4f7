// Whole-process tests of the exit statuses of vexa_aff, one case for the
// statuses its README lists, and of the reports that name what failed: an
// image beyond the file's last, dimension keys that give no array, a binning
// beyond the image, a value refused among the positional arguments (reported
// alone) and an input cut during the run (never "Success" as a reason).
// The statuses that the README names besides (9, 24, 36, ...) are those of
// the manual page, whose every status vexa_aff_manpage_test.cpp runs.
#include <unistd.h>

#include <string>
#include <vector>

#include "vexa_status_test_util.h"

using namespace vexatest;

namespace {

using AffStatus = ProgramTest;

const std::string kBanner = "\n   vexa_aff vexa_aff V4.08 2012-01-31\n\n";

TEST_F(AffStatus, EveryListedExitStatusHasItsCase) {
  Py(kStatusFiles);
  std::vector<Refusal> cases = {
      // 14: a matrix that cannot be inverted.
      {{"one.omx", "new.omx", "1", "1", "1", "-1", "2", "2", "0", "0", "0", "0"},
       Report("VexaRoutine", "AffineFloat2d", "transformation cannot be inverted",
              "14 -- FloatingPointError"),
       14, "new.omx"},
      // 22: the input file does not exist.
      {{"none.omx", "new.omx"},
       Report("VexaImage", "OpenImageFile", dir + "/none.omx", "22 -- FileNotFound"), 22,
       "new.omx"},
      // 22 also for an output opened "old" that does not exist.
      {{"-omod", "o", "one.omx", "old.omx"},
       Report("VexaImage", "OpenImageFile", dir + "/old.omx", "22 -- FileNotFound"), 22},
      // 23: an image number that the output file holds already.
      {{"-ofst", "7", "one.omx", "keep.omx"},
       Report("VexaImage", "NewImage", dir + "/keep.omx", "23 -- ImageProtected"), 23},
      // 38: an output dimension below 1, a wavelength of 0 or less.
      {{"one.omx", "new.omx", "1", "1", "1", "-1", "0"},
       Report("VexaImage", "NewImage", "0", "38 -- OutOfRange"), 38, "new.omx"},
      {{"-owvl", "0", "one.omx", "keep.omx"},
       Report("VexaImage", "NewImageHeader", "WaveLength", "38 -- OutOfRange"), 38},
      {{"-i1wvl", "-1e-10", "one.omx", "keep.omx"},
       Report("VexaImage", "ReadImageHeader", "WaveLength", "38 -- OutOfRange"), 38},
      // 40: the help.
      {{"-h"}, "\nStatus = 40 -- StoppedAfterHelp\n", 40, "new.omx"},
      // 42: an output name that names a directory.
      {{"one.omx", "outdir/"}, Report("VexaImage", "OpenImageFile", "outdir/", "42 -- FileNameError"),
       42},
      // 100: the output file cannot be made (a missing directory, a directory
      // of its name); an image beyond the file's last; a damaged file.
      {{"one.omx", "nodir/new.omx"},
       LibraryReport("OpenImageFile", "nodir/new.omx: No such file or directory",
                     "CouldNotOpenFile"),
       100},
      {{"one.omx", "outdir"},
       LibraryReport("OpenImageFile", "outdir: Is a directory", "CouldNotOpenFile"), 100},
      {{"three.omx", "new.omx", "101", "200"},
       LibraryReport("ReadImageHeader", "three.omx, Image : 101", "CouldNotFindHeader"), 100,
       "new.omx"},
      {{"dim_zero.omx", "new.omx"},
       LibraryReport("ReadImageHeader", "dim_zero.omx, Image : 1, Dim_2 = 0",
                     "MissingArrayDimensions"),
       100, "new.omx"},
      OffsetBeyondALong("new.omx"),
      // 255: a header value that the reference system needs is missing.
      {{"-rsys", "normal", "bare.omx", "new.omx"},
       MissingValuesReport("Normal", "Center_1, Center_2 (-i1cen), PSize_1, PSize_2 (-i1pix)"),
       255, "new.omx"},
  };
  // 3, 7, 11: a number that cannot be read.
  const std::vector<Refusal> numbers = UnreadableNumberRefusals("new.omx");
  cases.insert(cases.end(), numbers.begin(), numbers.end());
  // 100 also for a directory without write permission, which root may write.
  if (::geteuid() != 0) {
    Py("os.makedirs('ro')\nos.chmod('ro', 0o555)\n");
    cases.push_back({{"one.omx", "ro/new.omx"},
                     LibraryReport("OpenImageFile", "ro/new.omx: Permission denied",
                                   "CouldNotOpenFile"),
                     100});
  }
  ExpectRefusals(cases, true);
  // 1: the run is aborted at a question.
  ExpectAbortAtAQuestion();
}

// vexa_aff checks its input's geometry first: the input's options are named.
TEST_F(AffStatus, MissingGeometryNamesTheKeysAndTheirOptions) {
  Py(kStatusFiles);
  Py(kUnusableFiles);
  ExpectRefusals({
      {{"-rsys", "normal", "half.omx", "new.omx"},
       MissingValuesReport("Normal", "Center_2 (-i1cen)"), 255},
      {{"-rsys", "real", "bare.omx", "new.omx"},
       MissingValuesReport("Real", "PSize_1, PSize_2 (-i1pix)"), 255},
      {{"-rsys", "tangens", "part.omx", "new.omx"},
       MissingValuesReport("Tangens", "SampleDistance (-i1dis)"), 255},
      {{"-rsys", "normal", "-i1cen", "1", "1", "bare.omx", "new.omx"},
       MissingValuesReport("Normal", "PSize_1, PSize_2 (-i1pix)"), 255},
  }, true);
}

TEST_F(AffStatus, ReportsNameWhatCouldNotBeRead) {
  Py(kStatusFiles);
  Py(kUnusableFiles);
  ExpectRefusals(NamedCauseRefusals("new.omx"), true);
  ExpectAnAnswerLeftUnreadNamed();
}

TEST_F(AffStatus, SurplusWordsAreWarnedOfOnStandardError) {
  Py(kStatusFiles);
  ExpectSurplusWordsWarnedOfOnStandardError(
      {"one.omx", "new.omx", "1", "1", "1", "-1", "2", "2", "1", "0", "0", "1", "0", "0"}, "new.omx",
      "[options] \n                <i1nam> <onam> <i1fst> <i1lst> <i1inc> \n"
      "                <odum> <odim1> <odim2> \n"
      "                <t00> <t01> <t10> <t11> <t20> <t21>\n"
      "          --- Affine transformation of an image sequence --- ");
}

TEST_F(AffStatus, AnImageBeyondTheLastNamesTheFileAndTheImage) {
  Py(kStatusFiles);
  ExpectRefusals({{{"three.omx", "new.omx", "4"},
                   LibraryReport("ReadImageHeader", "three.omx, Image : 4", "CouldNotFindHeader"),
                   100}},
                 true);
}

TEST_F(AffStatus, DimensionsThatGiveNoArrayNameTheFileAndTheKey) {
  Py(kStatusFiles);
  ExpectRefusals(BadDimensionRefusals("new.omx"), true);
}

TEST_F(AffStatus, ABinningBeyondTheImageIsRefusedNamingTheOption) {
  Py(kStatusFiles);
  auto refused = [](const std::string &option, const std::string &bins) {
    return Report("VexaImage", "ReadImageHeader",
                  "option " + option + " " + bins + " exceeds the image of 2 x 2 pixels",
                  "38 -- OutOfRange");
  };
  ExpectRefusals({
      {{"-i1bin", "4", "4", "one.omx", "new.omx"}, refused("i1bin", "4 4"), 38},
      {{"-i1bin", "2147483648", "1", "one.omx", "new.omx"}, refused("i1bin", "2147483648 1"), 38},
  }, true);
  // The output's binning is refused where the image is written, before
  // anything of it is.
  ExpectRefusals({
      {{"-obin", "3", "1", "one.omx", "keep.omx"},
       Report("VexaImage", "WriteImage", "option obin 3 1 exceeds the image of 2 x 2 pixels",
              "38 -- OutOfRange"),
       38},
  });
  // A binning of the whole image gives one pixel.
  const ProgramResult r = Run({"-i1bin", "2", "2", "one.omx", "new.omx"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  Check(R"PY(
keys, dims, values = read_omx("new.omx")[("Image.Psd", 1)]
assert dims == [1, 1] and values == [2.5], (dims, values)
print("ok")
)PY");
}

TEST_F(AffStatus, AValueRefusedAmongThePositionalArgumentsIsReportedAlone) {
  Py(kStatusFiles);
  ExpectReportedAlone({
      {{"-rsys", "array", "-owvl", "0", "one.omx", "new.omx", "1", "1", "1", "0"},
       Report("VexaImage", "NewImageHeader", "WaveLength", "38 -- OutOfRange"), 38},
      {{"one.omx", "new.omx", "1", "abc", "1", "-1", "2", "2", "1", "0", "0", "1", "0", "0"},
       Report("VexaOption", "argv_long", "abc", "3 -- ScanError: Input conversion error"), 3},
  }, kBanner, "new.omx");
}

TEST_F(AffStatus, AnInputCutDuringTheRunGivesTheReasonNeverSuccess) {
  // The input loses its images from 301 on while the run is at its third.
  const std::string out = Py(kPausedRunLib + std::string("PROG = '") + ProgramPath() +
                             "'\nARGS = ['in.omx', 'out.omx']\nCUT = lambda b: 300 * b\n" + kCutRun);
  EXPECT_EQ(out, "100\nget_data_header->check_start: the file ends before the header\n\n"
                 "MODULE   : VexaImage\nROUTINE  : ReadImage\nin.omx, Image : 301\n\n"
                 "ReadDataError\n\nStatus = 100 -- ExternalErrorReport\n");
  // The output holds the 300 images written before the cut.
  Check(R"PY(
blocks = read_omx("out.omx")
assert sorted(blocks) == [("Image.Psd", n) for n in range(1, 301)], sorted(blocks)
print("ok")
)PY");
}

}  // namespace
