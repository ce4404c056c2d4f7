// Whole-process tests of vexa_aff results that were once wrong with status
// 0: the image order of a negative increment, values beside a dummy that is
// not defined (outputs as with Dummy 0, also from a dummy stream), a missing
// output opened "old", and header values that would make a result wrong.
// The inputs are written and the outputs read by the tests' python3 helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexa_dummy_zero_test_util.h"
#include "vexa_program_test_util.h"
#include "vexa_status_test_util.h"

using namespace vexatest;

namespace {

using AffResults = ProgramTest;

// seq.omx: images 1 to 5 of 4 x 2 pixels, image n holding the value n;
// stored(name) gives the data images of a file in their order in it, each
// as (number, values).
const char *kAffResultsLib = R"PY(
GEO = [("Center_1", 1.5), ("Center_2", 1), ("PSize_1", 1e-4), ("PSize_2", 1e-4),
       ("SampleDistance", 0.5), ("WaveLength", 1.5e-10)]

def sequence_of(name, numbers, keys=()):
    write(name, b"".join(image(n, [float(n)] * 8, 4, 2, GEO + list(keys)) for n in numbers))

def stored(name):
    return [(n, v[2]) for (chain, n), v in read_omx(name).items() if chain == "Image.Psd"]
)PY";

// The "Writing" lines of a run's standard output.
std::string WritingLines(const std::string &out) {
  std::string lines;
  for (size_t pos = out.find("Writing : "); pos != std::string::npos;
       pos = out.find("Writing : ", pos + 1))
    lines += out.substr(pos, out.find('\n', pos) + 1 - pos);
  return lines;
}

}  // namespace

TEST_F(AffResults, NegativeIncrementRunsFromTheHighestImageDown) {
  Py(std::string(kAffResultsLib) + "sequence_of('seq.omx', range(1, 6))\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<int> images;
  };
  const Case cases[] = {
      {{"-i1inc", "-1", "seq.omx", "f.omx"}, {5, 4, 3, 2, 1}},
      {{"-i1lst", "2", "-i1inc", "-1", "seq.omx", "f.omx"}, {5, 4, 3, 2}},
      {{"-i1fst", "3", "-i1inc", "-1", "seq.omx", "f.omx"}, {3, 2, 1}},
      {{"seq.omx", "f.omx", "=", "=", "-1"}, {5, 4, 3, 2, 1}},
      {{"seq.omx", "f.omx", "1", "5", "-1"}, {1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(DescribeCase({c.args, "", "", "", 0}));
    std::remove("f.omx");
    const ProgramResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << Describe(c.args, r);
    EXPECT_EQ(r.err, "");
    std::string writing, want = "[";
    for (int n : c.images) {
      writing += "Writing : f.omx, Image : " + std::to_string(n) + "\n";
      const std::string number = std::to_string(n);
      want += "(" + number + ", [float(" + number + ")] * 8),";
    }
    EXPECT_EQ(WritingLines(r.out), writing);
    Check(std::string(kAffResultsLib) + "assert stored('f.omx') == " + want +
          "], stored('f.omx')\nprint('ok')\n");
  }

  // One file per input image, written from the highest image down.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-i1inc", "-1", "seq.omx", "e%%.omx"},
        std::vector<std::string>{"seq.omx", "e%%.omx", "...", "...", "-1"}}) {
    SCOPED_TRACE(DescribeCase({args, "", "", "", 0}));
    ASSERT_EQ(std::system("rm -f e*.omx"), 0);
    const ProgramResult r = Run(args);
    EXPECT_EQ(r.status, 0) << Describe(args, r);
    EXPECT_EQ(WritingLines(r.out), "Writing : e05.omx, Image : 1\nWriting : e04.omx, Image : 1\n"
                                   "Writing : e03.omx, Image : 1\nWriting : e02.omx, Image : 1\n"
                                   "Writing : e01.omx, Image : 1\n");
    Check(std::string(kAffResultsLib) + R"PY(
for n in range(1, 6):
    assert stored("e%02d.omx" % n) == [(1, [float(n)] * 8)], (n, stored("e%02d.omx" % n))
print("ok")
)PY");
  }
}

TEST_F(AffResults, ValuesBesideADummyThatIsNotDefinedAreNotShifted) {
  Py(std::string(kAffResultsLib) + R"PY(
variants = {"d1": [("Dummy", -1), ("DDummy", 1)], "d10": [("Dummy", -10), ("DDummy", 10)],
            "d005": [("Dummy", 0.05)], "d0": [("Dummy", 0)], "none": []}
for name, keys in variants.items():
    write(name + ".omx", image(1, [float(k + 1) for k in range(8)], 4, 2, GEO + keys))
)PY");
  const std::vector<std::vector<std::string>> runs = {
      {"d1.omx", "f.omx"},   {"d10.omx", "f.omx"}, {"d005.omx", "f.omx"},
      {"d0.omx", "f.omx"},   {"none.omx", "f.omx"}, {"-odum", "0.05", "none.omx", "f.omx"},
      {"+var", "d1.omx", "f.omx"}};
  for (const auto &args : runs) {
    SCOPED_TRACE(DescribeCase({args, "", "", "", 0}));
    std::remove("f.omx");
    const ProgramResult r = Run(args);
    EXPECT_EQ(r.status, 0) << Describe(args, r);
    EXPECT_EQ(r.err, "");
    // The values of the image, as an image with Dummy 0 gives them.
    Check(std::string(kAffResultsLib) + R"PY(
assert stored("f.omx") == [(1, [float(k + 1) for k in range(8)])], stored("f.omx")
print("ok")
)PY");
  }
}

using AffDummyZero = DummyZeroTest;

TEST_F(AffDummyZero, OutputsWithoutADefinedDummyAreThoseOfDummyZero) {
  // Three images of 8 x 3 pixels whose values include -10, -1 and 0.
  const std::string make = R"PY(
def make(name, keys):
    write(name + ".omx", b"".join(image(n, [float((k - 11) * n) for k in range(24)], 8, 3,
                                         GEO + keys) for n in (1, 2, 3)))
)PY";
  ExpectAsWithDummyZero(std::string(kAffResultsLib) + make, "make",
                        {
                            {},
                            // Pixels outside the input, in every row.
                            {"-odim", "12", "4", "-ocen", "5.5", "2"},
                            {"+var", "-odim", "12", "4", "-ocen", "5.5", "2"},
                            {"-ofac", "2", "-ocon", "3"},
                            {"-add", "3"},
                            // A transformation that shrinks and shears.
                            {"-t00", "0.5", "-t10", "0.2", "-t20", "1.5"},
                        },
                        ".omx");
}

TEST_F(AffResults, MissingOutputOpenedOldEndsWithFileNotFound) {
  Py(std::string(kAffResultsLib) + "sequence_of('a.omx', [1, 2])\n");
  // Nothing is written, no text file either.
  ExpectRefusals(MissingOldOutputRefusals(dir, "a.omx", "nothere2.omx"));
}

TEST_F(AffResults, HeaderValuesThatMakeAResultWrongAreRefused) {
  Py(std::string(kAffResultsLib) + R"PY(
sequence_of("wn.omx", [1], [("WaveLength", -1e-10)])
sequence_of("ok.omx", [1])
sequence_of("vo.omx", [1], [("DataValueOffset", "99999999999999999999")])
)PY");
  ExpectRefusals({
      {{"wn.omx", "f.omx"},
       "\nMODULE   : VexaImage\nROUTINE  : ReadImageHeader\nWaveLength\nStatus = 38 -- OutOfRange\n",
       38},
      {{"-i1wvl", "-2_nm", "ok.omx", "f.omx"},
       "\nMODULE   : VexaImage\nROUTINE  : ReadImageHeader\nWaveLength\nStatus = 38 -- OutOfRange\n",
       38},
      {{"vo.omx", "f.omx"},
       "ERROR: get_binary_array: header value DataValueOffset = 99999999999999999999 lies "
       "outside the range of a long\n\nMODULE   : VexaImage\nROUTINE  : ReadImage\nvo.omx, Image : "
       "1\n\nCouldNotGetBinaryArray\n\nStatus = 100 -- ExternalErrorReport\n",
       100},
  }, true);
}
