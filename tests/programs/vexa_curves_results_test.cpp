// Whole-process tests of vexa_curves results that were once wrong with
// status 0: the image order of a negative increment in every form of the
// dialogue, the text of images added into one output image, values beside a
// dummy that is not defined (outputs as with Dummy 0, also from a dummy
// stream), a missing output opened "old", and header values
// that would make a result wrong. Expected images and values are worked out
// by the tests (python3 writes the inputs and reads the outputs).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vexa_curves_test_util.h"
#include "vexa_dummy_zero_test_util.h"
#include "vexa_status_test_util.h"

using namespace vexatest;

namespace {

// seq.omx: images 1 to 5 of 4 x 1 pixels, image n holding the value n in
// every pixel; scans(name) gives the (scan number, values of the first row)
// of every scan of a text file.
const std::string kResultsLib = kCurvesLib + std::string(R"PY(
def sequence_of(name, numbers, keys=()):
    write(name, b"".join(image(n, [float(n)] * 4, 4, 1, geo() + list(keys)) for n in numbers))

def scans(name):
    out = []
    for l in curve_lines(name):
        if l.startswith("#S "):
            out.append([int(l.split()[1]), []])
        elif l and not l.startswith("#") and out:
            out[-1][1].append(float(l.split()[1]))
    return out

def history(name):
    return sorted(set(l.split(" = ", 1)[1] for l in curve_lines(name) if "History-1 = " in l))

def constant_scans(numbers, values=None):
    return [[n, [float(v)] * 4] for n, v in zip(numbers, values or numbers)]
)PY");

// The standard output of a run of seq.omx into a with the given image
// numbers and summary lines of first and last image.
std::string SequenceOutput(const std::vector<int> &images, int first, int last) {
  std::string out = Banner() + kSkippedOutputArguments + kFactorLines + "\n" +
                    "i/p file           : seq.omx\n"
                    "o/p file           : a\n"
                    "first image        : " + std::to_string(first) + "\n"
                    "last image         : " + std::to_string(last) + "\n"
                    "increment          : -1\n"
                    "factor             : 1.0\n"
                    "constant           : 0.0\n"
                    "\n";
  for (int n : images) {
    const std::string s = std::to_string(n);
    out += "Reading image: seq.omx, Image : " + s + " done\n\n Calculating ihb[0, " + s +
           "] = Function(ihb[ 1, " + s + "] )\n\nWriting data to a.txt\n\n";
  }
  return out;
}

}  // namespace

TEST_F(CurvesTest, NegativeIncrementRunsFromTheHighestImageDown) {
  Py(kResultsLib + "sequence_of('seq.omx', range(1, 6))\n");
  // Exactly as the user sees it.
  const std::vector<std::string> args = {"-i1inc", "-1", "seq.omx", "a"};
  const ProgramResult r = Run(args);
  EXPECT_EQ(r.status, 0) << Describe(args, r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, SequenceOutput({5, 4, 3, 2, 1}, 5, 1));

  struct Case {
    std::vector<std::string> args;
    std::string input;  // answers at the prompt
    std::string images;  // the scans of a.txt, a python list
    std::string history;
  };
  const std::string down = "[5, 4, 3, 2, 1]";
  const Case cases[] = {
      {{"-i1inc", "-1", "seq.omx", "a"}, "", down, "vexa_curves -i1inc -1 seq.omx a "},
      {{"-i1lst", "1", "-i1inc", "-1", "seq.omx", "a"}, "", down,
       "vexa_curves -i1lst 1 -i1inc -1 seq.omx a "},
      {{"-i1fst", "5", "-i1inc", "-1", "seq.omx", "a"}, "", down,
       "vexa_curves -i1fst 5 -i1inc -1 seq.omx a "},
      {{"-i1fst", "4", "-i1inc", "-1", "seq.omx", "a"}, "", "[4, 3, 2, 1]",
       "vexa_curves -i1fst 4 -i1inc -1 seq.omx a "},
      // "=" keeps the default, which the increment turns round; the
      // history gives the numbers that were used.
      {{"seq.omx", "a", "=", "=", "-1"}, "", down, "vexa_curves seq.omx a 5 1 -1 "},
      {{"seq.omx", "a", "2", "=", "-1"}, "", "[2, 1]", "vexa_curves seq.omx a 2 1 -1 "},
      // The increment answered at the prompt, first and last kept.
      {{}, "seq.omx\na\n\n\n-1\n\n\n\n\n\n", down,
       "vexa_curves seq.omx a 5 1 -1 ... ... ... 1.0 0.0 "},
      {{}, "seq.omx\na\n3\n\n-1\n\n\n\n\n\n", "[3, 2, 1]",
       "vexa_curves seq.omx a 3 1 -1 ... ... ... 1.0 0.0 "},
      // Numbers that are given stay as given.
      {{"seq.omx", "a", "...", "...", "-1"}, "", down, "vexa_curves seq.omx a ... ... -1 "},
      {{"seq.omx", "a", "5", "1", "-1"}, "", down, "vexa_curves seq.omx a 5 1 -1 "},
      {{"seq.omx", "a", "1", "5", "-1"}, "", "[1]", "vexa_curves seq.omx a 1 5 -1 "},
      {{"seq.omx", "a", "2", "4"}, "", "[2, 3, 4]", "vexa_curves seq.omx a 2 4 "},
      {{"seq.omx", "a", "3"}, "", "[3]", "vexa_curves seq.omx a 3 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(DescribeCase({c.args, c.input, "", "", 0}));
    std::remove("a.txt");
    const ProgramResult run = Run(c.args, c.input);
    EXPECT_EQ(run.status, 0) << Describe(c.args, run);
    EXPECT_EQ(run.err, "");
    Check(kResultsLib + "n = " + c.images + "\n" +
          "assert scans('a.txt') == constant_scans(n), scans('a.txt')\n"
          "assert history('a.txt') == ['" + c.history + "'], history('a.txt')\n"
          "print('ok')\n");
  }
}

TEST_F(CurvesTest, NegativeIncrementIntoOneFilePerImageRunsDown) {
  Py(kResultsLib + "sequence_of('seq.omx', range(1, 6))\n");
  const std::vector<std::vector<std::string>> runs = {
      {"seq.omx", "e%%.omx", "...", "...", "-1"},
      {"-i1inc", "-1", "seq.omx", "e%%.omx"},
      {"-i1lst", "2", "-i1inc", "-1", "seq.omx", "e%%.omx"},
  };
  const std::vector<std::vector<int>> written = {{5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}, {5, 4, 3, 2}};
  for (size_t k = 0; k < runs.size(); ++k) {
    SCOPED_TRACE(DescribeCase({runs[k], "", "", "", 0}));
    ASSERT_EQ(std::system("rm -f e*.txt"), 0);
    const ProgramResult r = Run(runs[k]);
    EXPECT_EQ(r.status, 0) << Describe(runs[k], r);
    EXPECT_EQ(r.err, "");
    std::string order, numbers = "[";
    for (int n : written[k]) {
      order += "Writing data to e0" + std::to_string(n) + ".txt\n";
      numbers += std::to_string(n) + ",";
    }
    std::string shown;
    for (size_t pos = r.out.find("Writing data"); pos != std::string::npos;
         pos = r.out.find("Writing data", pos + 1))
      shown += r.out.substr(pos, r.out.find('\n', pos) + 1 - pos);
    EXPECT_EQ(shown, order);
    // One file per input image, each holding that image as its image 1.
    Check(kResultsLib + "for n in " + numbers + "]:\n"
          "    assert scans('e0%d.txt' % n) == [[1, [float(n)] * 4]], (n, scans('e0%d.txt' % n))\n"
          "assert sorted(f for f in os.listdir('.') if f.endswith('.txt')) == "
          "sorted('e0%d.txt' % n for n in " + numbers + "])\n"
          "print('ok')\n");
  }
}

TEST_F(CurvesTest, TextOfImagesAddedIntoOneOutputHoldsEachOutputImageOnce) {
  Py(kResultsLib + "sequence_of('seq.omx', range(1, 6))\nsequence_of('gap.omx', [1, 3])\n");
  struct Case {
    std::vector<std::string> args;
    std::string text;    // the scans of the text file: numbers, values
    std::string images;  // the image file's images, {} without one
  };
  const Case cases[] = {
      // One output image, the sum of all five.
      {{"-oinc", "0", "-omod", "n", "seq.omx", "g.omx"}, "[1], [15]", "{1: 15}"},
      {{"-oinc", "0", "seq.omx", "g"}, "[1], [15]", "{}"},
      // Two images each, the last one alone.
      {{"-add", "2", "-omod", "n", "seq.omx", "g.omx"}, "[1, 3, 5], [3, 7, 5]",
       "{1: 3, 3: 7, 5: 5}"},
      {{"-add", "2", "seq.omx", "g"}, "[1, 3, 5], [3, 7, 5]", "{}"},
      // Image 2 is missing: the output image that its cycle completes holds
      // image 1 alone, and its text is written all the same.
      {{"-add", "2", "-omod", "n", "gap.omx,1,3", "g.omx"}, "[1, 3], [1, 3]", "{1: 1, 3: 3}"},
      // One input image per output image, as before.
      {{"-omod", "n", "seq.omx", "g.omx"}, "[1, 2, 3, 4, 5], [1, 2, 3, 4, 5]",
       "{1: 1, 2: 2, 3: 3, 4: 4, 5: 5}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(DescribeCase({c.args, "", "", "", 0}));
    ASSERT_EQ(std::system("rm -f g.txt g.omx"), 0);
    const ProgramResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << Describe(c.args, r);
    EXPECT_EQ(r.err, "");
    // The text is written once per output image.
    size_t writes = 0;
    for (size_t pos = r.out.find("Writing data to g.txt\n"); pos != std::string::npos;
         pos = r.out.find("Writing data to g.txt\n", pos + 1))
      ++writes;
    Check(kResultsLib + "numbers, values = " + c.text + "\nimages = " + c.images + "\n" +
          "assert scans('g.txt') == constant_scans(numbers, values), scans('g.txt')\n"
          "assert " + std::to_string(writes) + " == len(numbers)\n"
          "if images:\n"
          "    got = {n: v[2] for (chain, n), v in read_omx('g.omx').items() if chain == 'Image.Psd'}\n"
          "    assert got == {n: [float(v)] * 4 for n, v in images.items()}, got\n"
          "    # the text holds exactly the images of the image file\n"
          "    assert [s[0] for s in scans('g.txt')] == list(got), (scans('g.txt'), got)\n"
          "else:\n"
          "    assert not os.path.exists('g')\n"
          "print('ok')\n");
  }
}

TEST_F(CurvesTest, ValuesBesideADummyThatIsNotDefinedAreNotShifted) {
  // An image with values 1 to 8; the dummy (and its tolerance) of its header.
  Py(kResultsLib + R"PY(
variants = {"d1": [("Dummy", -1), ("DDummy", 1)], "d10": [("Dummy", -10), ("DDummy", 10)],
            "d005": [("Dummy", 0.05)], "d0": [("Dummy", 0)], "none": []}
for name, keys in variants.items():
    write(name + ".omx", image(1, [float(k + 1) for k in range(8)], 8, 1, geo() + keys))
)PY");
  const std::vector<std::vector<std::string>> runs = {
      {"d1.omx", "o"}, {"d10.omx", "o"}, {"d005.omx", "o"}, {"d0.omx", "o"}, {"none.omx", "o"},
      {"-odum", "0.05", "none.omx", "o"}, {"-odum", "-1", "-oddum", "1", "none.omx", "o"},
      {"-omod", "n", "-odum", "0.05", "none.omx", "o.omx"}};
  for (const auto &args : runs) {
    SCOPED_TRACE(DescribeCase({args, "", "", "", 0}));
    ASSERT_EQ(std::system("rm -f o.txt o.omx"), 0);
    const ProgramResult r = Run(args);
    EXPECT_EQ(r.status, 0) << Describe(args, r);
    EXPECT_EQ(r.err, "");
    // The values of the image, as an image with Dummy 0 gives them.
    Check(kResultsLib + R"PY(
assert [row[1] for row in data_rows(curve_lines("o.txt"))] == [float(k + 1) for k in range(8)], \
    curve_lines("o.txt")
if os.path.exists("o.omx"):
    got = read_omx("o.omx")[("Image.Psd", 1)][2]
    assert got == [float(k + 1) for k in range(8)], got
print("ok")
)PY");
  }
}

using CurvesDummyZero = DummyZeroTest;

TEST_F(CurvesDummyZero, OutputsWithoutADefinedDummyAreThoseOfDummyZero) {
  // Three images of 8 x 3 pixels whose values include -10, -1 and 0.
  const std::string make = R"PY(
def make(name, keys):
    write(name + ".omx", b"".join(image(n, [float((k - 11) * n) for k in range(24)], 8, 3,
                                         geo(center=(3.5, 1.0)) + keys) for n in (1, 2, 3)))
)PY";
  const std::vector<std::string> wide = {"-odim", "12", "4", "-ocen", "5.5", "2"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  ExpectAsWithDummyZero(kCurvesLib + make, "make",
                        {
                            {"-omod", "n"},
                            // Pixels outside the input, in every row, with and
                            // without the lines that have no value.
                            with({"-omod", "n", "+all"}, wide),
                            with({"-omod", "n"}, wide),
                            with({"+all"}, wide),
                            with({"-omod", "n", "+var", "+all"}, wide),
                            {"-omod", "n", "-ofac", "2", "-ocon", "3"},
                            {"-omod", "n", "-add", "3"},
                            {"-omod", "n", "-i1bin", "2", "2"},
                        },
                        ".omx");
}

TEST_F(CurvesTest, DummyStreamWithADefinedDummyHoldsTheDummy) {
  // "/dev/null" with the dummy -1 (tolerance 0.1): every pixel a dummy, so
  // that only "+all" writes lines, each with the dummy and the dummy error.
  struct Case {
    std::vector<std::string> options;
    std::string rows;  // python: the expected data rows without abscissa
  };
  const Case cases[] = {
      {{"+all"}, "[[-1.0, -1.0] * 3] * 8"},
      {{}, "[]"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = DummyStream({"-i1dum", "-1"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"/dev/null", "o"});
    SCOPED_TRACE(DescribeCase({args, "", "", "", 0}));
    std::remove("o.txt");
    const ProgramResult r = Run(args);
    EXPECT_EQ(r.status, 0) << Describe(args, r);
    EXPECT_EQ(r.err, "");
    Check(kResultsLib + "got = [row[1:] for row in data_rows(curve_lines('o.txt'))]\n" +
          "assert got == " + c.rows + ", got\nprint('ok')\n");
  }
}

TEST_F(CurvesTest, MissingOutputOpenedOldEndsWithFileNotFound) {
  Py(kResultsLib + "sequence_of('a.omx', [1, 2])\n");
  // Nothing is written, no text file either.
  ExpectRefusals(MissingOldOutputRefusals(dir, "a.omx", "nothere.omx"));
}

TEST_F(CurvesTest, HeaderValuesThatMakeAResultWrongAreRefused) {
  Py(kResultsLib + R"PY(
sequence_of("wn.omx", [1], [("WaveLength", -1e-10)])
sequence_of("w0.omx", [1], [("WaveLength", 0)])
sequence_of("ok.omx", [1])
sequence_of("vo.omx", [1], [("DataValueOffset", "99999999999999999999")])
sequence_of("vo2.omx", [1], [("DataValueOffset", "2")])
sequence_of("vmax.omx", [1], [("DataValueOffset", "-9223372036854775807-1")])
)PY");
  const std::string wavelength =
      "\nMODULE   : VexaImage\nROUTINE  : ReadImageHeader\nWaveLength\nStatus = 38 -- OutOfRange\n";
  const std::string option_wavelength =
      "\nMODULE   : VexaImage\nROUTINE  : NewImageHeader\nWaveLength\nStatus = 38 -- OutOfRange\n";
  const std::string offset =
      "ERROR: get_binary_array: header value DataValueOffset = 99999999999999999999 lies outside "
      "the range of a long\n\nMODULE   : VexaImage\nROUTINE  : ReadImage\nvo.omx, Image : 1\n\n"
      "CouldNotGetBinaryArray\n\nStatus = 100 -- ExternalErrorReport\n";
  ExpectRefusals({
      {{"wn.omx", "o"}, wavelength, 38, "o.txt"},
      {{"w0.omx", "o"}, wavelength, 38, "o.txt"},
      {{"-i1wvl", "-1e-10", "ok.omx", "o"}, wavelength, 38, "o.txt"},
      {{"-owvl", "-1e-10", "ok.omx", "o"}, option_wavelength, 38, "o.txt"},
      {{"vo.omx", "o"}, offset, 100, "o.txt"},
  });
  // An offset within the range is added to every value, the most negative
  // long too.
  const std::pair<const char *, const char *> offsets[] = {{"vo2.omx", "3"},
                                                           {"vmax.omx", "1 - 2.0 ** 63"}};
  for (const auto &[name, value] : offsets) {
    SCOPED_TRACE(name);
    ASSERT_EQ(std::system("rm -f o.txt"), 0);
    const ProgramResult r = Run({name, "o"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    Check(kResultsLib + "got = [row[1] for row in data_rows(curve_lines('o.txt'))]\n" +
          "assert len(got) == 4 and all(close(v, " + value + ") for v in got), got\n" +
          "print('ok')\n");
  }
}
