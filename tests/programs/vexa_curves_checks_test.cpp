// Whole-process tests of the checks that vexa_curves makes before it writes
// anything: a text file that is an input or the output image file through a
// link, output names that name a directory, output dimensions, dummies and
// geometry values it cannot use; and a title too long for the labels, which
// shortens them and never stops the run. Each refused run leaves every file
// of its directory as it was.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vexa_curves_test_util.h"

using namespace vexatest;

namespace {

using CurvesChecks = CurvesTest;

// The final report of a failed run.
std::string Report(const std::string &module, const std::string &routine,
                   const std::string &message, const std::string &status) {
  return "\nMODULE   : " + module + "\nROUTINE  : " + routine + "\n" + message + "\nStatus = " +
         status + "\n";
}

const char *kFiles = R"PY(
img = lambda n, v: image(n, v, 2, 1, geo(center=(1.0, 0.5)))
write("one.omx", img(1, [1, 2]))
write("three.omx", img(1, [1, 2]) + img(2, [3, 4]) + img(3, [5, 6]))
write("out.omx", img(7, [7, 7]))
os.symlink("three.omx", "link.txt")
os.link("one.omx", "hard.txt")
os.symlink("out.omx", "out.lnk")
os.symlink("one.omx", "olink.omx")
os.makedirs("outdir")
os.makedirs("sub")
os.symlink("../three.omx", "sub/up.txt")
)PY";

TEST_F(CurvesChecks, RefusesATextFileThatIsAnImageFileThroughALink) {
  Py(kCurvesLib + std::string(kFiles));
  const std::string program = ProgramPath();
  auto refused = [&](const std::string &text, const std::string &image) {
    return Report(program, "Function",
                  "text file " + text + " would overwrite the image file " + image,
                  "42 -- FileNameError");
  };
  ExpectRefusals({
      // A symbolic link to a three-image input: refused at image 1, before
      // the input is touched.
      {{"three.omx", "link"}, refused("link.txt", "three.omx"), 42},
      {{"three.omx", "sub/up"}, refused("sub/up.txt", "three.omx"), 42},
      // A hard link to the input.
      {{"one.omx", "hard"}, refused("hard.txt", "one.omx"), 42},
      // A link to the output image file.
      {{"-omod", "o", "-ext", ".lnk", "one.omx", "out.omx"}, refused("out.lnk", "out.omx"), 42},
      // An output image file that is the input through a link: refused
      // before the loop opens it for writing.
      {{"-omod", "o", "one.omx", "olink.omx"},
       Report("VexaImage", "ImageLoop",
              "output file olink.omx would overwrite the input file one.omx",
              "42 -- FileNameError"),
       42},
  });
  // A text file beside the input that is no link is written.
  const ProgramResult r = Run({"three.omx", "free"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Exists("free.txt"));
}

TEST_F(CurvesChecks, RefusesAnOutputNameThatNamesADirectory) {
  Py(kCurvesLib + std::string(kFiles));
  std::vector<Refusal> cases;
  for (const std::string name : {"outdir/", "outdir//", ".", "..", "outdir/.", "outdir/..", ""})
    for (const bool image_file : {false, true}) {
      std::vector<std::string> args = {"one.omx", name};
      if (image_file) args.insert(args.begin(), {"-omod", "n"});
      cases.push_back(
          {args, Report("VexaImage", "OpenImageFile", name, "42 -- FileNameError"), 42});
    }
  ExpectRefusals(cases);
}

TEST_F(CurvesChecks, RefusesOutputDimensionsBeyondIntBeforeAllocating) {
  Py(kCurvesLib + std::string(kFiles));
  const std::string program = ProgramPath();
  auto beyond = [&](int k) {
    return Report(program, "user_io",
                  "output dimension " + std::to_string(k) + " = 2147483648 above 2147483647",
                  "38 -- OutOfRange");
  };
  ExpectRefusals({
      {{"one.omx,1,1", "o", "1", "1", "1", "-1", "2147483648", "1"}, beyond(1), 38},
      {{"one.omx", "o", "1", "1", "1", "-1", "1", "2147483648"}, beyond(2), 38},
      // Given as option, or from a header value: refused where the image is
      // made, before its arrays are allocated.
      {{"-odim", "2147483648", "1", "one.omx", "o"},
       Report("VexaImage", "NewImageHeader", "2147483648", "38 -- OutOfRange"), 38},
      {{"one.omx", "o", "1", "1", "1", "-1", "1", "[Dim_1]*1073741824"},
       Report("VexaImage", "NewImage", "[Dim_1]*1073741824", "38 -- OutOfRange"), 38},
  });
}

TEST_F(CurvesChecks, RefusesDummiesAndGeometryThatAreNotFinite) {
  Py(kCurvesLib + std::string(kFiles));
  // An earlier result stays as it was.
  ProgramResult r = Run({"one.omx", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string program = ProgramPath();
  auto function = [&](const char *key) {
    return Report(program, "Function", key, "38 -- OutOfRange");
  };
  auto option = [&](const char *key) {
    return Report("VexaImage", "NewImageHeader", key, "38 -- OutOfRange");
  };
  ExpectRefusals({
      {{"-odum", "1e999-1e999", "one.omx", "out"}, function("Dummy"), 38},
      {{"-odum", "1e999", "one.omx", "out"}, function("Dummy"), 38},
      {{"-odum", "-1", "-oddum", "1e999-1e999", "one.omx", "out"}, function("DDummy"), 38},
      {{"one.omx", "out", "1", "1", "1", "-1e999"}, function("Dummy"), 38},
      {{"-odis", "0", "one.omx", "out"}, option("SampleDistance"), 38},
      {{"-owvl", "1e999", "one.omx", "out"}, option("WaveLength"), 38},
  });
}

TEST_F(CurvesChecks, ALongTitleShortensTheLabelsAndNeverStopsTheRun) {
  const std::string title(1100, 'x');
  Py(kCurvesLib + "write('long.omx', image(1, [1, 2], 2, 1, geo(center=(1.0, 0.5)) + [('Title', '" +
     title + "')]))\nwrite('short.omx', image(1, [1, 2], 2, 1, geo(center=(1.0, 0.5)) + " +
     "[('Title', 'x')]))\n");
  ProgramResult r = Run({"long.omx", "long"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The header value is read cut to 1023 characters (for the image and for
  // the option), the replaced template "#= I_" + 1023 x to 1023 characters.
  const std::string cut_value =
      "WARNING: omx_read_header_line: the value of Title is cut to 1023 characters\n";
  EXPECT_EQ(r.err, cut_value + cut_value +
                       "WARNING: the labels of option hedl are cut to 1023 characters\n");
  r = Run({"short.omx", "short"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Check(kCurvesLib + R"PY(
long, short = curve_lines("long.txt"), curve_lines("short.txt")
label = [l for l in long if l.startswith("#L ")]
assert label == ["#L s*nm" + SPC + "I_" + "x" * (1023 - len("#= I_")) + SPC + "sqrt(|I|) "], label
# Everything but the title, the label and the command line is as with a
# short title.
plain = lambda lines: [l for l in lines if not l.startswith(("#L ", "#S ", "# Title", "# History"))]
assert plain(long) == plain(short), (plain(long), plain(short))
assert len(data_rows(long)) == 2, data_rows(long)
print("ok")
)PY");
}

}  // namespace
