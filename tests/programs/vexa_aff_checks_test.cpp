// Whole-process tests of the checks that vexa_aff makes before it writes an
// image: an output file that is the input through a link, output names that
// name a directory, output dimensions beyond int, and a pixel size,
// distance or wavelength given as option that no reader would take. A
// refused run leaves an existing output file exactly as it was.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vexa_program_test_util.h"

using namespace vexatest;

namespace {

using AffChecks = ProgramTest;

std::string Report(const std::string &routine, const std::string &message,
                   const std::string &status) {
  return "\nMODULE   : VexaImage\nROUTINE  : " + routine + "\n" + message + "\nStatus = " + status +
         "\n";
}

const char *kFiles = R"PY(
keys = [("Center_1", 1.0), ("Center_2", 1.0), ("PSize_1", 1e-4), ("PSize_2", 1e-4),
        ("SampleDistance", 0.5), ("WaveLength", 1e-10)]
write("one.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2, keys))
write("keep.omx", image(7, [7.0] * 4, 2, 2, [("Title", "kept")]))
os.symlink("one.omx", "link.omx")
os.link("one.omx", "hard.omx")
os.makedirs("outdir")
)PY";

TEST_F(AffChecks, AnOutputFileThatIsTheInputThroughALinkIsNeverOpenedForWriting) {
  Py(kFiles);
  auto refused = [](const std::string &name) {
    return Report("ImageLoop", "output file " + name + " would overwrite the input file one.omx",
                  "42 -- FileNameError");
  };
  ExpectRefusals({
      {{"one.omx", "link.omx"}, refused("link.omx"), 42},
      {{"one.omx", "hard.omx"}, refused("hard.omx"), 42},
  }, true);
}

TEST_F(AffChecks, RefusesAnOutputNameThatNamesADirectory) {
  Py(kFiles);
  std::vector<Refusal> cases;
  for (const std::string name : {"outdir/", "outdir//", ".", "..", "outdir/.", "outdir/..", ""})
    cases.push_back({{"one.omx", name}, Report("OpenImageFile", name, "42 -- FileNameError"), 42});
  ExpectRefusals(cases, true);
}

TEST_F(AffChecks, RefusesOutputDimensionsBeyondIntBeforeAllocating) {
  Py(kFiles);
  ExpectRefusals({
      {{"-odim", "2147483648", "1", "one.omx", "keep.omx"},
       Report("NewImageHeader", "2147483648", "38 -- OutOfRange"), 38},
      {{"one.omx", "new.omx", "1", "1", "1", "-1", "1", "2147483648"},
       Report("NewImage", "2147483648", "38 -- OutOfRange"), 38, "new.omx"},
      {{"-odim", "[Dim_1]*1073741824", "1", "one.omx", "keep.omx"},
       Report("NewImageHeader", "[Dim_1]*1073741824", "38 -- OutOfRange"), 38},
  }, true);
}

TEST_F(AffChecks, RefusesAZeroOrNonFiniteDistanceWavelengthOrPixelSizeGivenAsOption) {
  Py(kFiles);
  auto refused = [](const char *key) { return Report("NewImageHeader", key, "38 -- OutOfRange"); };
  ExpectRefusals({
      {{"-odis", "0", "one.omx", "keep.omx"}, refused("SampleDistance"), 38},
      {{"-owvl", "0", "one.omx", "keep.omx"}, refused("WaveLength"), 38},
      {{"-owvl", "1e999-1e999", "one.omx", "new.omx"}, refused("WaveLength"), 38},
      {{"-odis", "-1e999", "one.omx", "new.omx"}, refused("SampleDistance"), 38},
      {{"-opix", "1e-4", "0", "one.omx", "keep.omx"}, refused("PSize_2"), 38},
  }, true);
  // A sound value is written and read back by both programs' reader.
  ProgramResult r = Run({"-odis", "0.25", "one.omx", "keep.omx"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Check(R"PY(
blocks = read_omx("keep.omx")
assert sorted(blocks) == [("Image.Psd", 1), ("Image.Psd", 7)], sorted(blocks)
assert float(blocks[("Image.Psd", 1)][0]["SampleDistance"]) == 0.25, blocks[("Image.Psd", 1)][0]
print("ok")
)PY");
  r = Run({"keep.omx", "copy.omx", "1", "1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
