// Whole-process tests of vexa_aff: images written by the program are read
// back by the test's own python3 reader and compared with transforms the
// test computes itself (mapping of pixel centres, bilinear sampling, area
// means); the order of the matrix options and arguments, the geometry
// carried along, prompting, errors, damaged inputs and existing outputs,
// compressed files, and the way from vexa_aff to vexa_curves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexa_program_test_util.h"

using namespace vexatest;

namespace {

using Aff = ProgramTest;

// The banner the program prints first on standard output, before any prompt or summary; tests that
// compare the whole standard output start their expected text with it.
std::string Banner() { return "\n   vexa_aff vexa_aff V4.08 2012-01-31\n\n"; }

// The summary lines of the identity matrix (T00 = T11 = 1, the rest 0), which the program prints
// as the defaults when no matrix option or argument is given.
const char *kIdentitySummary =
    "T00                : 1.0\n"
    "T01                : 0.0\n"
    "T10                : 0.0\n"
    "T11                : 1.0\n"
    "T20                : 0.0\n"
    "T21                : 0.0\n";

// The geometry keys that the tests compare between input and output.
const char *kAffLib = R"PY(
GEO = [("Offset_1", 0), ("Offset_2", 0), ("Center_1", 1.25), ("Center_2", 2.5), ("BSize_1", 1), ("BSize_2", 1),
       ("PSize_1", 1e-4), ("PSize_2", 2e-4), ("SampleDistance", 0.5), ("WaveLength", 1.5e-10)]

def header_value(keys, name):
    return float(keys[name])

def check_geometry(keys, want):
    for name, value in want:
        assert close(header_value(keys, name), float(value), rel=1e-6), (name, keys.get(name), value)

def transformed(img, d1, d2, d, dd, t, ref_in, ref_out, od1=None, od2=None):
    # The output image by bilinear sampling: each output pixel centre mapped
    # back through W = A^-1 (W' - B) into input index coordinates.
    od1, od2 = od1 or d1, od2 or d2
    (a, b), (c, e) = (t[0][0], t[1][0]), (t[0][1], t[1][1])
    det = a * e - b * c
    (oi1, pi1), (oi2, pi2) = ref_in
    (oo1, po1), (oo2, po2) = ref_out
    out = []
    for j in range(od2):
        for i in range(od1):
            w1, w2 = (i + oo1) * po1 - t[2][0], (j + oo2) * po2 - t[2][1]
            v1, v2 = (e * w1 - b * w2) / det, (a * w2 - c * w1) / det
            out.append(bilinear(img, d1, d2, d, dd, v1 / pi1 - oi1, v2 / pi2 - oi2))
    return out

def check_image(got, want, d, dd, what):
    assert len(got) == len(want), (what, len(got), len(want))
    for k, (g, w) in enumerate(zip(got, want)):
        if w is None:
            # no value: the output dummy (maybe with the corner mark)
            assert is_dummy(g, d, dd), (what, k, g)
        else:
            assert close(g, w, rel=1e-6, tiny=1e-6), (what, k, g, w, got)
)PY";

// With no options the identity matrix maps each pixel centre onto itself, so every image's values,
// title, dummy and geometry must come back unchanged.
TEST_F(Aff, WithoutOptionsEveryImageEqualsItsInput) {
  Py(std::string(kAffLib) + R"PY(
img = [float(3 * k + 1) for k in range(12)]
write("in.omx", image(1, img, 4, 3, GEO + [("Title", "first"), ("Dummy", -1)]) +
                image(2, img[::-1], 4, 3, GEO + [("Title", "second"), ("Dummy", -1)]))
)PY");
  const std::vector<std::string> args = {"in.omx", "out.omx"};
  ProgramResult r = Run(args);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  EXPECT_EQ(r.err, "");
  // The three "... skipped" lines are the output dummy and the two output dimensions falling back
  // to their defaults; the same prompts show them in the prompting test below.
  std::string expected = Banner() + "... skipped\n... skipped\n... skipped\n\n" +
                         "i/p file           : in.omx\n"
                         "o/p file           : out.omx\n"
                         "first image        : 1\n"
                         "last image         : 2\n"
                         "increment          : 1\n" +
                         kIdentitySummary + "\n";
  // The program reads, calculates and writes one image before starting the next, so the expected
  // text repeats these three reports for image 1, then for image 2.
  for (const char *n : {"1", "2"})
    expected += std::string("Reading image: in.omx, Image : ") + n + " done\n" +
                "\n Calculating ihb[0, " + n + "] = Function(ihb[ 1, " + n + "] )\n\n" +
                "Writing : out.omx, Image : " + n + "\n\n";
  EXPECT_EQ(r.out, expected);
  Check(std::string(kAffLib) + R"PY(
img = [float(3 * k + 1) for k in range(12)]
blocks = read_omx("out.omx")
assert sorted(blocks) == [("Image.Psd", 1), ("Image.Psd", 2)], sorted(blocks)
for n, want, title in ((1, img, "first"), (2, img[::-1], "second")):
    keys, dims, vals = blocks[("Image.Psd", n)]
    assert dims == [4, 3] and vals == want, (n, dims, vals)
    assert keys["Title"] == title, keys
    check_geometry(keys, GEO + [("Dummy", -1)])
print("ok")
)PY");
}

// The rotation by 90 degrees W'_1 = 4 - W_2, W'_2 = W_1 in the image system
// (W = index + 0.5 with offset 0): pixel (i_1, i_2) goes to (3 - i_2, i_1),
// so the marked pixel (1, 0) lands at (3, 1) and (0, 2) at (1, 0).
TEST_F(Aff, RotatesByNinetyDegreesInBothOrdersOfTheCoefficients) {
  // The two marks sit at index 1 (pixel (1, 0)) and index 8 (pixel (0, 2)) of the 4 x 4 image.
  Py(std::string(kAffLib) + R"PY(
img = [0.0] * 16
img[1 + 4 * 0] = 9.0
img[0 + 4 * 2] = 5.0
write("in.omx", image(1, img, 4, 4, [("Offset_1", 0), ("Offset_2", 0)]))
)PY");
  struct Case {
    const char *name;
    std::vector<std::string> args;
    // The rows are [T_i0, T_i1]; transformed() takes W'_1 = t[0][0] W_1 + t[1][0] W_2 + t[2][0]
    // and W'_2 = t[0][1] W_1 + t[1][1] W_2 + t[2][1]. For the first case this gives W'_1 = 4 - W_2
    // and W'_2 = W_1.
    const char *t;  // python [[t00, t01], [t10, t11], [t20, t21]]
    // For the first case, the centre of pixel (1, 0) is W = (1.5, 0.5), which maps to W' = (3.5,
    // 1.5), that is pixel (3, 1) at index 3 + 4 * 1.
    int nine_at, five_at;  // pixel index of the two marks in the output
  };
  // In the positional cases the arguments after the file names are first, last and increment; the
  // three "..." keep the dummy and the two dimensions at their defaults; then come T00 T01 T10 T11
  // T20 T21. The options list the same matrix in a different order.
  const Case cases[] = {
      {"options in definition order", {"-t00", "0", "-t10", "-1", "-t20", "4", "-t01", "1", "-t11", "0",
                                       "in.omx", "out.omx"},
       "[[0, 1], [-1, 0], [4, 0]]", 3 + 4 * 1, 1 + 4 * 0},
      {"positional: t00 t01 t10 t11 t20 t21",
       {"in.omx", "out.omx", "1", "1", "1", "...", "...", "...", "0", "1", "-1", "0", "4", "0"},
       "[[0, 1], [-1, 0], [4, 0]]", 3 + 4 * 1, 1 + 4 * 0},
      {"the other sense: W'_1 = W_2, W'_2 = 4 - W_1",
       {"in.omx", "out.omx", "1", "1", "1", "...", "...", "...", "0", "-1", "1", "0", "0", "4"},
       "[[0, -1], [1, 0], [0, 4]]", 0 + 4 * 2, 2 + 4 * 3},
      {"an option given as default of its argument",
       {"-t20", "4", "in.omx", "out.omx", "1", "1", "1", "...", "...", "...", "0", "1", "-1", "0"},
       "[[0, 1], [-1, 0], [4, 0]]", 3 + 4 * 1, 1 + 4 * 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes image 1 again, and a file that already holds that image number refuses it
    // (status 23, shown below), so the output is removed first.
    std::remove("out.omx");
    ProgramResult r = Run(c.args);
    ASSERT_EQ(r.status, 0) << Describe(c.args, r);
    // With offset 0.5 and pixel size 1 in both references, W is the index plus 0.5. The sum of 14
    // proves that neither mark was lost or duplicated by the sampling.
    Check(std::string(kAffLib) + "t = " + c.t + "\nnine_at, five_at = " + std::to_string(c.nine_at) +
          ", " + std::to_string(c.five_at) + "\n" + R"PY(
img = [0.0] * 16
img[1] = 9.0
img[8] = 5.0
keys, dims, vals = read_omx("out.omx")[("Image.Psd", 1)]
want = transformed(img, 4, 4, 0.0, 0.1, t, ((0.5, 1.0), (0.5, 1.0)), ((0.5, 1.0), (0.5, 1.0)))
check_image(vals, want, 0.0, 0.1, "rotated")
assert vals[nine_at] == 9.0 and vals[five_at] == 5.0 and sum(vals) == 14.0, vals
print("ok")
)PY");
  }
}

// Through -rsys normal the shift is in metres. 1e-3 at PSize_1 = 1e-4 is ten pixels, so output
// columns 0 to 9 have no source and hold the dummy -1. The geometry keys stay as they were.
TEST_F(Aff, ShiftInTheNormalSystemMovesTheContentAndKeepsTheGeometry) {
  Py(std::string(kAffLib) + R"PY(
img = [float(1 + k) for k in range(32)]
write("in.omx", image(1, img, 16, 2, GEO + [("Dummy", -1)]))
)PY");
  const std::vector<std::string> args = {"-t20", "1e-3", "-rsys", "normal", "in.omx", "out.omx"};
  ProgramResult r = Run(args);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  Check(std::string(kAffLib) + R"PY(
img = [float(1 + k) for k in range(32)]
keys, dims, vals = read_omx("out.omx")[("Image.Psd", 1)]
# 1e-3 m at 1e-4 m per pixel: ten pixels along axis 1.
want = [img[(i - 10) + 16 * j] if i >= 10 else None for j in range(2) for i in range(16)]
check_image(vals, want, -1.0, 0.1, "shifted")
check_geometry(keys, GEO)
print("ok")
)PY");
}

// Doubling the image coordinates halves the pixel and binning sizes and doubles the centre:
// Center_1 1.25 becomes 2.5, and PSize_2 2e-4 becomes 1e-4.
TEST_F(Aff, ScaleInTheImageSystemHalvesSizesAndMovesTheCentre) {
  Py(std::string(kAffLib) + R"PY(
img = [float(k * k % 17) for k in range(24)]
write("in.omx", image(1, img, 6, 4, GEO))
)PY");
  const std::vector<std::string> args = {"-t00", "2", "-t11", "2", "in.omx", "out.omx"};
  ProgramResult r = Run(args);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  Check(std::string(kAffLib) + R"PY(
img = [float(k * k % 17) for k in range(24)]
keys, dims, vals = read_omx("out.omx")[("Image.Psd", 1)]
ref = ((0.5, 1.0), (0.5, 1.0))
check_image(vals, transformed(img, 6, 4, 0.0, 0.1, [[2, 0], [0, 2], [0, 0]], ref, ref), 0.0, 0.1, "scaled")
check_geometry(keys, [("BSize_1", 0.5), ("BSize_2", 0.5), ("PSize_1", 0.5e-4), ("PSize_2", 1e-4),
                      ("Center_1", 2.5), ("Center_2", 5.0), ("Offset_1", 0), ("Offset_2", 0)])
print("ok")
)PY");
}

// The bracketed key is read from each image's own header, so image n, whose Move is n, is shifted
// by n pixels and its first n pixels are the dummy.
TEST_F(Aff, MatrixOptionsWithHeaderKeysAreEvaluatedPerImage) {
  Py(std::string(kAffLib) + R"PY(
img = [float(k) for k in range(8)]
write("in.omx", b"".join(image(n, img, 8, 1, [("Offset_1", 0), ("Offset_2", 0), ("Dummy", -1), ("Move", n)])
                         for n in (1, 2, 3)))
)PY");
  const std::vector<std::string> args = {"-t20", "[Move]", "in.omx", "out.omx"};
  ProgramResult r = Run(args);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  Check(std::string(kAffLib) + R"PY(
img = [float(k) for k in range(8)]
blocks = read_omx("out.omx")
for n in (1, 2, 3):
    vals = blocks[("Image.Psd", n)][2]
    check_image(vals, [img[i - n] if i >= n else None for i in range(8)], -1.0, 0.1, n)
print("ok")
)PY");
}

// With a variance block the output pixel is the mean over the unit square around its source, not a
// bilinear sample. A half-pixel shift makes each square straddle two input pixels. Where no input
// is covered, the value is 0 (there is no Dummy key) and the variance is -1.
TEST_F(Aff, VariancesSwitchToAreaMeans) {
  Py(std::string(kAffLib) + R"PY(
img = [float(k % 5) for k in range(20)]
var = [0.5 + k for k in range(20)]
write("in.omx", image(1, img, 5, 4, GEO) + image(1, var, 5, 4, memory=-1))
)PY");
  const std::vector<std::string> args = {"-t20", "0.5", "in.omx", "out.omx"};
  ProgramResult r = Run(args);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  Check(std::string(kAffLib) + R"PY(
img = [float(k % 5) for k in range(20)]
var = [0.5 + k for k in range(20)]
blocks = read_omx("out.omx")
vals, vout = blocks[("Image.Psd", 1)][2], blocks[("Image.Error", 1)][2]
# Output pixel i samples input index i - 0.5: the mean over the unit square
# around it, with the variance of that mean.
for j in range(4):
    for i in range(5):
        r = integrate(img, var, 5, 4, 0.0, 0.1, i - 1.0, j - 0.5, i, j + 0.5)
        k = i + 5 * j
        if r is None:
            assert vals[k] == 0.0 and vout[k] == -1.0, (i, j, vals[k], vout[k])
        else:
            assert close(vals[k], r[0], 1e-6) and close(vout[k], r[1], 1e-6), (i, j, vals[k], r, vout[k])
print("ok")
)PY");
}

TEST_F(Aff, ASingularMatrixFailsAndLeavesTheOutputFileAlone) {
  Py(std::string(kAffLib) + R"PY(
write("in.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2, GEO) + image(2, [5.0, 6.0, 7.0, 8.0], 2, 2, GEO))
)PY");
  // Writes image 1 first, so the file exists and its bytes can be compared after the failing runs.
  ProgramResult r = Run({"in.omx", "out.omx", "1", "1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string before = ReadFile("out.omx");
  // With T00 = T11 = 0 and the other coefficients at 0, the determinant is 0 and A cannot be
  // inverted, so the run must stop before writing any image.
  const std::vector<std::string> args = {"-t00", "0", "-t11", "0", "in.omx", "out.omx", "2", "2"};
  r = Run(args);
  EXPECT_EQ(r.status, 14) << Describe(args, r);
  EXPECT_NE(r.err.find("Status = 14 -- FloatingPointError\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Writing :"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadFile("out.omx") == before) << "the output file changed";

  // The image number that the file already holds is protected.
  r = Run({"in.omx", "out.omx", "1", "1"});
  // Image 1 is already in the file, so writing it again is refused with status 23 and the file
  // stays byte for byte the same.
  EXPECT_EQ(r.status, 23) << r.out << r.err;
  EXPECT_NE(r.err.find("Status = 23 -- ImageProtected\n"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadFile("out.omx") == before) << "the output file changed";
}

TEST_F(Aff, AMemoryNumberBeyondIntIsRefused) {
  // 2^32 + 1 would reach the data-file library as memory 1.
  Py(std::string(kAffLib) + R"PY(
write("in.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2, GEO))
)PY");
  // Both the input and the output memory number are checked, and each must stop the run with
  // status 38.
  for (const char *option : {"-i1mem", "-omem"}) {
    const std::vector<std::string> args = {option, "4294967297", "in.omx", "out.omx", "1", "1"};
    ProgramResult r = Run(args);
    EXPECT_EQ(r.status, 38) << Describe(args, r);
    EXPECT_NE(r.err.find("memory number 4294967297\nStatus = 38 -- OutOfRange\n"), std::string::npos)
        << r.err;
    // An output file that was created but left empty is accepted; one holding data is not.
    EXPECT_FALSE(Exists("out.omx") && !ReadFile("out.omx").empty()) << option;
  }
}

// A matrix option becomes the default shown in its prompt (T10 [0.25]). Answers are not echoed, so
// the six matrix prompts run together on one line.
TEST_F(Aff, AsksForTheMatrixAfterTheOutputDimensions) {
  Py(std::string(kAffLib) + R"PY(
write("in.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2, GEO + [("Dummy", -1)]))
)PY");
  // Answers: input, output, first, last, increment, dummy, dimensions (none),
  // then T00 (default), T01 (default), T10 (the option's value), T11 0.5,
  // T20, T21 (defaults).
  ProgramResult r = Run({"-t10", "0.25"}, "in.omx\np.omx\n1\n1\n1\n\n\n\n\n\n\n0.5\n\n\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, Banner() +
                       "Input sequence 1 [input.omx] : "
                       "Output sequence [output.omx] : "
                       "First image of input sequence 1 [1] : "
                       "Last image of input sequence 1 [1] : "
                       "Increment of input sequence 1 [1] : "
                       "Output dummy, e.g. -1 : ... skipped\n"
                       "Output dimension 1, e.g. 2 : ... skipped\n"
                       "Output dimension 2, e.g. 2 : ... skipped\n"
                       "\n"
                       "                  ( T00, T10 )       ( T20 )\n"
                       " T = (A,B) :  A = |          | ; B = |     |\n"
                       "                  ( T01, T11 )       ( T21 )\n"
                       "\n"
                       " W' = A * W + B\n"
                       " with coordinates W (input image), W' (output image)\n"
                       "\n"
                       "T00 [1.0] : T01 [0.0] : T10 [0.25] : T11 [1.0] : T20 [0.0] : T21 [0.0] : \n"
                       "i/p file           : in.omx\n"
                       "o/p file           : p.omx\n"
                       "first image        : 1\n"
                       "last image         : 1\n"
                       "increment          : 1\n"
                       "T00                : 1.0\n"
                       "T01                : 0.0\n"
                       "T10                : 0.25\n"
                       "T11                : 0.5\n"
                       "T20                : 0.0\n"
                       "T21                : 0.0\n"
                       "\n"
                       "Reading image: in.omx, Image : 1 done\n"
                       "\n Calculating ihb[0, 1] = Function(ihb[ 1, 1] )\n\n"
                       "Writing : p.omx, Image : 1\n\n");
  Check(std::string(kAffLib) + R"PY(
ref = ((0.5, 1.0), (0.5, 1.0))
vals = read_omx("p.omx")[("Image.Psd", 1)][2]
check_image(vals, transformed([1.0, 2.0, 3.0, 4.0], 2, 2, -1.0, 0.1, [[1, 0], [0.25, 0.5], [0, 0]], ref, ref),
            -1.0, 0.1, "prompted")
print("ok")
)PY");
}

TEST_F(Aff, ABadCoefficientEndsTheRunWithItsStatus) {
  Py(std::string(kAffLib) + R"PY(
write("in.omx", image(1, [1.0, 2.0], 2, 1, GEO))
)PY");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *text;
  };
  // "1/0" fails with division by zero (status 11). The incomplete "2*" and an unknown header key
  // both end with status 7; for the key, the message names it.
  const Case cases[] = {
      {{"-t01", "1/0", "in.omx", "out.omx"}, 11, "Status = 11 -- DivByZero"},
      {{"in.omx", "out.omx", "1", "1", "1", "...", "...", "...", "2*"}, 7, "Status = 7"},
      {{"-t21", "[NoSuchKey]", "in.omx", "out.omx"}, 7, "[NoSuchKey]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ProgramResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << Describe(c.args, r);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_FALSE(Exists("out.omx") && !ReadFile("out.omx").empty()) << "an image was written";
    // Removes any output the failed run may have created, so the next case starts without one.
    std::remove("out.omx");
  }
}

}  // namespace
