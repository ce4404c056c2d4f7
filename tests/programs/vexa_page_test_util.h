// Shared pieces of the manual-page tests of the two image programs: the
// files their cases run on, written by the tests' own python3 writer, the
// cases of the statuses and messages that both pages list alike, and the
// checks of what both pages say alike.
#pragma once

#include <string>
#include <vector>

#include "manpage_program_util.h"
#include "vexa_status_test_util.h"

namespace vexatest {

// Beside kStatusFiles: held.omx, an earlier output holding image 1; gap.omx,
// images 1 and 3 of a range; dm.omx, 3 x 2 pixels with dummies in some rows
// of a column and in every row of another; var.omx and novar.omx, 4 x 2
// pixels with and without a variance block of the same values; empty.omx, an
// empty file; notes.txt, a text; sub/one.omx, a copy of one.omx in a folder.
inline const char *kPageFiles = R"PY(
keys = [("Center_1", 1.0), ("Center_2", 1.0), ("PSize_1", 1e-4), ("PSize_2", 1e-4),
        ("SampleDistance", 0.5), ("WaveLength", 1e-10)]
write("held.omx", image(1, [9.0] * 4, 2, 2, keys))
write("gap.omx", image(1, [1.0, 2.0], 2, 1, keys) + image(3, [3.0, 4.0], 2, 1, keys))
dummy = keys + [("Dummy", -1.0)]
write("dm.omx", image(1, [-1.0, 2.0, -1.0, 3.0, -1.0, -1.0], 3, 2, dummy))
quad = [4.0, 4.0, 16.0, 16.0, 4.0, 4.0, 16.0, 16.0]
wide = [(k, 2.0 if k == "Center_1" else v) for k, v in keys]
write("var.omx", image(1, quad, 4, 2, wide) + image(1, quad, 4, 2, [("Dummy", -1)], memory=-1))
write("novar.omx", image(1, quad, 4, 2, wide))
write("empty.omx", b"")
write("notes.txt", b"hello\n")
os.makedirs("sub")
write("sub/one.omx", open("one.omx", "rb").read())
)PY";

// The page tests' fixture: a scratch directory with the files of
// kStatusFiles and kPageFiles, and the checks that both programs share, each
// run of an output image file opened "n".
class PageTest : public ProgramTest {
 protected:
  void WriteFiles() { Py(std::string(kStatusFiles) + kPageFiles); }

  // The statuses that both programs give alike, with their cases.
  static std::vector<mantest::StatusCase> CommonStatusCases() {
#if defined(__SANITIZE_ADDRESS__)
    const bool huge_arrays = false;  // the sanitizer's allocator ends the run
#else
    const bool huge_arrays = true;
#endif
    const std::vector<std::string> n = {"-omod", "n"};
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.begin(), n.begin(), n.end());
      return args;
    };
    return {
        {0, with({"one.omx", "o.omx"}), ""},
        {0, with({"-oori", "16", "one.omx", "o.omx"}), ""},
        {1, {}, "Abort", "$exit\n"},
        {3, {"-omod", "xyz", "one.omx", "o.omx"}, "ScanError"},
        {3, with({"-rsys", "xyz", "one.omx", "o.omx"}), "ScanError"},
        {3, with({"-type", "xyz", "one.omx", "o.omx"}), "ScanError"},
        {4, {"-odim"}, "ScanEmpty"},
        {6, {"--help"}, "NoOption: Unknown option"},
        {6, {"--version"}, "NoOption: Unknown option"},
        {7, with({"-i1dis", "x", "one.omx", "o.omx"}), "NoFloatNumber"},
        {9, with({"-oori", "17", "one.omx", "o.omx"}), "InvalidOrientation"},
        {21, with({"one.omx", "o.omx", "1", "1", "1", "-1", "2000000000", "2000"}),
         "NotEnoughMemoryAvailable", "", {}, huge_arrays},
        {22, with({"none.omx", "o.omx"}), "none.omx"},
        {23, {"-omod", "a+ip", "one.omx", "held.omx"}, "ImageProtected"},
        {24, {"-omod", "o+fp", "one.omx", "held.omx"}, "FileProtected"},
        {24, {"-omod", "n+fp", "one.omx", "held.omx"}, "FileProtected"},
        {36, with({"-i1dim", "3", "3", "one.omx", "o.omx"}), "differs from 2 x 2 of the file"},
        {38, with({"one.omx", "o.omx", "1", "1", "1", "-1", "0"}), "Status = 38"},
        {38, with({"-i1dis", "0", "one.omx", "o.omx"}), "SampleDistance"},
        {38, with({"-i1wvl", "0", "one.omx", "o.omx"}), "WaveLength"},
        {38, with({"-i1bin", "4", "4", "one.omx", "o.omx"}), "exceeds the image"},
        {40, {"-h"}, "StoppedAfterHelp"},
        {40, {"+h"}, "StoppedAfterHelp"},
        {42, with({"one.omx", "outdir/"}), "outdir/"},
        {100, with({"three.omx", "o.omx", "101", "200"}), "three.omx, Image : 101"},
        {100, with({"dim_neg.omx", "o.omx"}), "MissingArrayDimensions"},
        {100, with({"empty.omx", "o.omx"}), "Status = 100"},
        {100, with({"notes.txt", "o.omx"}), "notes.txt"},
        {100, with({"-type", "UnsignedByte", "one.omx", "t.omx"}), "DataConversionFailed"},
        {255, with({"-rsys", "vexa", "bare.omx", "o.omx"}),
         "Missing parameters for the chosen reference system"},
        {255, with({"-i1pix", "172_umm", "172_um", "one.omx", "o.omx"}), "172_umm"},
    };
  }

  // The quoted messages that both programs print alike: answers are the
  // lines that answer every question, surplus a whole command line with a
  // word after the last positional argument.
  static std::vector<mantest::MessageCase> CommonMessageCases(
      const std::string &answers, const std::vector<std::string> &surplus) {
    return {
        {"NoOption: Unknown option", {"--help"}, 'e'},
        {"Input sequence 1", {}, 'o', answers},
        {"Output sequence", {}, 'o', answers},
        {"... skipped", {}, 'o', answers},
        {" missing", {"-omod", "n", "gap.omx", "g.omx", "1", "3"}, 'o'},
        // Standard error once the surplus words are named (see
        // AfterSurplusWordsAreNamedOnStandardError).
        {"Too many arguments", surplus, 'a'},
        {"DataConversionFailed", {"-omod", "n", "-type", "UnsignedByte", "one.omx", "t.omx"}, 'e'},
        {"GetReferenceC : Missing parameters for the chosen reference system (Vexa)",
         {"-rsys", "vexa", "bare.omx", "o.omx"},
         'e'},
    };
  }

  // The corner mark: Dummy + DDummy/2 in dummy pixels of the first 8
  // columns and 80 rows of a written image, the other dummies as they are.
  void ExpectCornerMark() {
    Py("write('big.omx', image(1, [5.0] * (16 * 100), 16, 100, [('Dummy', -1), "
       "('Center_1', 8.0), ('Center_2', 50.0), ('PSize_1', 1e-4), ('PSize_2', 1e-4), "
       "('SampleDistance', 0.5), ('WaveLength', 1e-10)]))\n");
    ASSERT_EQ(Run({"-omod", "n", "-i1max", "0", "big.omx", "m.omx"}).status, 0);
    Check(R"PY(
d, dims, v = read_omx("m.omx")[("Image.Psd", 1)]
assert dims == [16, 100], dims
mark = [(i % 16, i // 16) for i, x in enumerate(v) if x != -1.0]
assert mark and all(v[c + 16 * r] == f32(-0.95) for c, r in mark), set(v)
assert max(c for c, r in mark) < 8 and max(r for c, r in mark) < 80, mark
assert not any(v[c + 16 * r] == -1.0 for c, r in [(0, 0), (7, 0)]), "corner"
print("ok")
)PY");
  }

  // An image missing inside a range is skipped with " missing", the run
  // ends with 0 and the output holds the others.
  void ExpectMissingImagesSkipped() {
    WriteFiles();
    const ProgramResult r = Run({"-omod", "n", "gap.omx", "g.omx", "1", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Reading image: gap.omx, Image : 2 missing\n"), std::string::npos)
        << r.out;
    Check(R"PY(
assert sorted(n for c, n in read_omx("g.omx") if c == "Image.Psd") == [1, 3]
print("ok")
)PY");
  }

  // Debug output goes to standard output.
  void ExpectDebugOnStandardOutput() {
    WriteFiles();
    const ProgramResult plain = Run({"-omod", "n", "one.omx", "a.omx"});
    const ProgramResult debug = Run({"-omod", "n", "+test", "one.omx", "b.omx"});
    EXPECT_EQ(debug.status, 0);
    EXPECT_EQ(debug.err, "");
    EXPECT_GT(debug.out.size(), plain.out.size() + 1000);
  }

  // After the branch "results": an output opened "o" that does not exist is
  // FileNotFound (22), and nothing is written.
  void ExpectMissingOldOutputNotFound() {
    WriteFiles();
    const auto before = Snapshot();
    const ProgramResult r = Run({"-omod", "o", "one.omx", "nothere.omx"});
    EXPECT_EQ(r.status, 22) << r.err;
    EXPECT_NE(r.err.find("nothere.omx"), std::string::npos) << r.err;
    EXPECT_EQ(Changed(before, Snapshot()), std::set<std::string>{});
  }

  // After the branch "results": a wavelength below 0 is OutOfRange (38).
  void ExpectNegativeWavelengthOutOfRange() {
    WriteFiles();
    const ProgramResult r = Run({"-omod", "n", "-i1wvl", "-1e-10", "one.omx", "o.omx"});
    EXPECT_EQ(r.status, 38) << r.err;
    EXPECT_NE(r.err.find("WaveLength"), std::string::npos) << r.err;
  }

  // After the branch "messages": the report of a missing geometry names the
  // header key and the option that are missing.
  void ExpectMissingGeometryNamed() {
    Py("write('nowvl.omx', image(1, [1.0] * 4, 2, 2, [('Center_1', 1.0), ('Center_2', 1.0), "
       "('PSize_1', 1e-4), ('PSize_2', 1e-4), ('SampleDistance', 0.5)]))\n");
    const ProgramResult r = Run({"-rsys", "vexa", "nowvl.omx", "o.omx"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(
        r.err.find("GetReferenceC : Missing parameters for the chosen reference system (Vexa)"),
        std::string::npos);
    EXPECT_NE(r.err.find("WaveLength"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("i1wvl"), std::string::npos) << r.err;
  }

  // After the branch "messages": an empty input is reported with its name.
  void ExpectEmptyInputNamed() {
    WriteFiles();
    const ProgramResult r = Run({"empty.omx", "o.omx"});
    EXPECT_EQ(r.status, 100);
    EXPECT_NE(r.err.find("empty.omx"), std::string::npos) << r.err;
  }

  // After the branch "messages": the words after the last positional
  // argument (surplus ends with "extra1" and "extra2") are named on standard
  // error, and the run goes on.
  void ExpectSurplusWordsOnStandardError(const std::vector<std::string> &surplus) {
    WriteFiles();
    const ProgramResult r = Run(surplus);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Too many arguments"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("extra1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("extra2"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Too many arguments"), std::string::npos);
  }
};

}  // namespace vexatest
