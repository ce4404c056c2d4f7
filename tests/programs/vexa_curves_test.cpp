// Whole-process tests of vexa_curves: the text curves written for small
// images (header, history, label and data lines in the scan style and the
// marker style), the values against the area integration computed by the
// test's own python3 code, the abscissa in every reference system, the
// options, the positional arguments with and without prompting, and the
// messages and exit statuses.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "vexa_curves_test_util.h"

using namespace vexatest;

namespace {

using Curves = CurvesTest;

// With only the input and output named, the text curve goes to out.txt. Each of the image's 3
// columns gives one data line: the abscissa, then for each of the 2 rows the value and its
// standard deviation. For example, column 0 gives 1 with sqrt(0.25) = 0.5 from row 0, and 4 with
// sqrt(9) = 3 from row 1.
TEST_F(Curves, WritesScanStyleCurvesWithDefaultOptions) {
  // The second block, written with memory=-1, holds the variances of image 1. They are squares, so
  // the expected deviations 0.5, 1, 2, 3, 4, 5 stay exact.
  Py(kCurvesLib + std::string(R"PY(
keys = geo() + [("Title", "sample one"), ("Time", "2024-01-02 03:04:05"), ("Intensity0", "1.5e+06"),
                ("SampleThickness", "0.002")]
write("in.omx", image(1, [1, 2, 3, 4, 5, 6], 3, 2, keys) + image(1, [0.25, 1, 4, 9, 16, 25], 3, 2, memory=-1))
)PY"));
  const std::vector<std::string> args = {"in.omx", "out"};
  // Every positional argument after the output is left to its default, which the summary below
  // echoes (image 1 to 1, factor 1.0, constant 0.0).
  ProgramResult r = Run(args);
  EXPECT_EQ(r.status, 0) << Describe(args, r);
  EXPECT_EQ(r.err, "");
  // Standard output is compared whole, so any extra or reordered progress line fails this test.
  // The summary names the output as "out", while the text file gets ".txt" appended.
  EXPECT_EQ(r.out, Banner() + kSkippedOutputArguments + kFactorLines + "\n" +
                       "i/p file           : in.omx\n"
                       "o/p file           : out\n"
                       "first image        : 1\n"
                       "last image         : 1\n"
                       "increment          : 1\n"
                       "factor             : 1.0\n"
                       "constant           : 0.0\n"
                       "\n"
                       "Reading image: in.omx, Image : 1 done\n"
                       "\n Calculating ihb[0, 1] = Function(ihb[ 1, 1] )\n\n"
                       "Writing data to out.txt\n"
                       "\n");
  // No output image file without an open mode for the output.
  EXPECT_FALSE(Exists("out"));
  // The head list holds the blank line, the "#S" line and 10 keyed lines. Filler "# " lines then
  // bring the lines after "#S" up to 24, here 14 fillers. Row j of column i is read from vals[i +
  // 3 * j], which matches the order of the stored pixels.
  Check(kCurvesLib + std::string(R"PY(
keys = geo()
(o1, p1), _ = vexa(keys)
vals, var = [1, 2, 3, 4, 5, 6], [0.25, 1, 4, 9, 16, 25]
head = ["", "#S 1 2024-01-02 03:04:05 sample one ", "# Image =  1 ", "# Dim_1 =  3 ", "# Dim_2 =  2 ",
        "# SampleDistance = % e " % f32(0.125), "# WaveLength = % e " % f32(1e-9), "# Title = sample one ",
        "# Time = 2024-01-02 03:04:05 ", "# Intensity0 = 1.5e+06 ", "# SampleThickness = 0.002 ",
        "# History-1 = vexa_curves in.omx out "]
head += ["# "] * (24 - (len(head) - 2))
labels = ["#N 5 ", "#L " + SPC.join(["s*nm", "I_sample", "stddev_1", "I_2", "stddev_2"]) + " "]
data = []
for i in range(3):
    cols = [abscissa(i, o1, p1, wave_k())]
    for j in range(2):
        cols += [vals[i + 3 * j], math.sqrt(var[i + 3 * j])]
    data.append(SPC.join("%g" % c for c in cols) + " ")
expect_lines("out.txt", head + labels + data)
print("ok")
)PY"));
}

// With -spec, each image becomes a block of "#" key lines followed by its data. Only the first
// image of the sequence gets the label line, and -len 0 leaves no filler lines between.
TEST_F(Curves, WritesMarkerStyleWithOneLabelLineForASequence) {
  Py(kCurvesLib + std::string(R"PY(
keys = geo() + [("Title", "two words")]
write("in.omx", image(1, [1, 2], 2, 1, keys) + image(2, [3, 4], 2, 1, keys))
)PY"));
  const std::vector<std::string> args = {"-spec", "-len", "0", "in.omx", "out"};
  ProgramResult r = Run(args);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  // There is no variance block here, so the second column is sqrt(|I|). For values 1 and 2 that
  // gives 1 and about 1.414.
  Check(kCurvesLib + std::string(R"PY(
(o1, p1), _ = vexa(geo())
def block(n, vals, label):
    lines = ["#Image =  %d " % n, "#Dim_1 =  2 ", "#SampleDistance = % e " % f32(0.125),
             "#WaveLength = % e " % f32(1e-9), "#Title = two words ",
             "#History-1 = vexa_curves -spec -len 0 in.omx out "]
    if label:
        lines.append("#" + SPC.join(["s*nm", "I_two", "sqrt(|I|)"]) + " ")
    for i in range(2):
        lines.append(SPC.join("%g" % c for c in [abscissa(i, o1, p1, wave_k()), vals[i], math.sqrt(vals[i])]) + " ")
    return lines
expect_lines("out.txt", block(1, [1, 2], True) + block(2, [3, 4], False))
print("ok")
)PY"));
}

// In the scan style, each of the three images repeats its own "#S", "#N" and "#L" lines. The
// per-image title appears in both the "#S" line and the "I_" label.
TEST_F(Curves, ScanStyleRepeatsScanAndLabelLinesForEveryImage) {
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", b"".join(image(n, [n, 2 * n], 2, 1, geo() + [("Title", "t%d" % n)]) for n in (1, 2, 3)))
)PY"));
  const std::vector<std::string> args = {"-head", "in.omx", "out"};
  ProgramResult r = Run(args);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  // The expected block has no keyed header lines between "#S" and "#N", as these runs use -head.
  Check(kCurvesLib + std::string(R"PY(
(o1, p1), _ = vexa(geo())
want = []
for n in (1, 2, 3):
    want += ["", "#S %d  t%d " % (n, n), "#N 3 ", "#L " + SPC.join(["s*nm", "I_t%d" % n, "sqrt(|I|)"]) + " "]
    for i, v in enumerate([n, 2 * n]):
        want.append(SPC.join("%g" % c for c in [abscissa(i, o1, p1, wave_k()), v, math.sqrt(v)]) + " ")
expect_lines("out.txt", want)
print("ok")
)PY"));
}

// Each case: the input image (python), the arguments, and the reference
// computation: the input integrated over every output pixel by the test's
// own code (project in vexa_program_test_util.h).
struct ProjectionCase {
  // name is passed to SCOPED_TRACE, so a failing comparison tells which case broke.
  const char *name;
  const char *input;  // python: sets keys, vals, var (None without variance), d1, d2
  std::vector<std::string> args;
  // These lines run after the defaults ave=True, write_all=False and scf=1.0, so a case changes
  // only what it sets.
  const char *expect;  // python: sets out1, out2, out_keys, ave, write_all (defaults given)
};

// The arguments of an output of 4 x 2 pixels of twice the input's pixel
// size with the centre (cen_1, cen_2), after the options.
std::vector<std::string> Binned(std::vector<std::string> options, const char *cen_1, const char *cen_2) {
  // 2^-12 is exact in binary, so the output pixel size in the file and the reference's pixel size
  // compare without rounding.
  const char *pix = "0.000244140625";  // 2^-12, twice the input's
  // These are the positional arguments in order: input, output, first, last and increment, then
  // "..." to skip the output dummy, then the output dimensions 4 x 2.
  for (const char *a : {"-opix", pix, pix, "-ocen", cen_1, cen_2, "in.omx", "out", "1", "1", "1", "...", "4", "2"})
    options.push_back(a);
  return options;
}

TEST_F(Curves, IntegratesTheInputOverEveryOutputPixel) {
  // Take the 8 x 4 input with centre (3.5, 1.5) and output pixels twice as large: the centre
  // becomes (1.75, 0.75) in output pixels, and each output pixel covers exactly one 2 x 2 input
  // block. Moving the centre to (2.25, 1.25) shifts the grid by half an output pixel, which is one
  // input pixel. Centre (2.0, 1.0) shifts it by a quarter, so each output pixel touches nine input
  // pixels.
  const ProjectionCase cases[] = {
      {"2x2 binning of a ramp, no variance",
       "d1, d2 = 8, 4\nkeys = geo(center=(3.5, 1.5))\nvals = ramp(d1, d2)\nvar = None\n",
       Binned({}, "1.75", "0.75"),
       "out1, out2 = 4, 2\nout_keys = geo(center=(1.75, 0.75), pix=(2 * P, 2 * P))\n"},
      {"2x2 binning of a ramp with variances",
       "d1, d2 = 8, 4\nkeys = geo(center=(3.5, 1.5))\nvals = ramp(d1, d2)\n"
       "var = [0.5 + 0.25 * k for k in range(d1 * d2)]\n",
       Binned({}, "1.75", "0.75"),
       "out1, out2 = 4, 2\nout_keys = geo(center=(1.75, 0.75), pix=(2 * P, 2 * P))\n"},
      {"2x2 binning shifted by one input pixel, with a dummy and variances: the blocks at the "
       "edges lie half outside the input",
       "d1, d2 = 8, 4\nkeys = geo(center=(3.5, 1.5)) + [('Dummy', -1)]\nvals = ramp(d1, d2)\n"
       "vals[1] = -1\nvar = [0.5 + 0.25 * k for k in range(d1 * d2)]\n",
       Binned({}, "2.25", "1.25"),
       "out1, out2 = 4, 2\nout_keys = geo(center=(2.25, 1.25), pix=(2 * P, 2 * P)) + [('Dummy', -1)]\n"},
      {"shifted centre: each output pixel covers parts of nine input pixels",
       "d1, d2 = 8, 4\nkeys = geo(center=(3.5, 1.5))\nvals = ramp(d1, d2)\n"
       "var = [1.0 + k for k in range(d1 * d2)]\n",
       Binned({}, "2.0", "1.0"),
       "out1, out2 = 4, 2\nout_keys = geo(center=(2.0, 1.0), pix=(2 * P, 2 * P))\n"},
      {"a dummy pixel drops out of its block, a block of dummies stays a dummy",
       "d1, d2 = 8, 4\nkeys = geo(center=(3.5, 1.5)) + [('Dummy', -1)]\nvals = ramp(d1, d2)\n"
       "vals[1] = -1\nfor k in (4, 5, 12, 13): vals[k] = -1\nvar = [2.0] * (d1 * d2)\n",
       Binned({}, "1.75", "0.75"),
       "out1, out2 = 4, 2\nout_keys = geo(center=(1.75, 0.75), pix=(2 * P, 2 * P)) + [('Dummy', -1)]\n"},
      {"a dummy in row 0 keeps the other rows of its column, a dummy gets the dummy error",
       "d1, d2 = 3, 2\nkeys = geo() + [('Dummy', -5)]\nvals = [1, -5, 3, 4, 5, -5]\nvar = None\n",
       {"in.omx", "out"},
       "out1, out2 = 3, 2\nout_keys = keys\n"},
      {"sums instead of means without the input's averaging flag",
       "d1, d2 = 8, 4\nkeys = geo(center=(3.5, 1.5))\nvals = ramp(d1, d2)\nvar = [0.5] * (d1 * d2)\n",
       Binned({"-i1ave"}, "1.75", "0.75"),
       "out1, out2 = 4, 2\nout_keys = geo(center=(1.75, 0.75), pix=(2 * P, 2 * P))\nave = False\n"},
      {"pixels that no input covers, without dummy, are dummies (no line)",
       "d1, d2 = 3, 1\nkeys = geo(center=(1.5, 0.5))\nvals = [4, 9, 16]\nvar = None\n",
       {"in.omx", "out", "1", "1", "1", "...", "6", "1"},
       "out1, out2 = 6, 1\nout_keys = keys\n"},
      {"... and are written with the dummy and the dummy error with all",
       "d1, d2 = 3, 1\nkeys = geo(center=(1.5, 0.5))\nvals = [4, 9, 16]\nvar = None\n",
       {"+all", "in.omx", "out", "1", "1", "1", "...", "6", "1"},
       "out1, out2 = 6, 1\nout_keys = keys\nwrite_all = True\n"},
      {"lines over several blocks of 16 columns: columns of dummies, inside a block and in the "
       "last one, give no line; negative variances the dummy error",
       "d1, d2 = 37, 3\nkeys = geo(center=(18.5, 1.5)) + [('Dummy', -1)]\n"
       "vals = [1.0 + 0.5 * k for k in range(d1 * d2)]\n"
       "for k in range(d2): vals[5 + k * d1] = vals[16 + k * d1] = vals[35 + k * d1] = -1\n"
       "vals[20] = vals[20 + 2 * d1] = -1\n"
       "var = [(-2.0 if k % 7 == 3 else 0.25 * k) for k in range(d1 * d2)]\n",
       {"in.omx", "out"},
       "out1, out2 = 37, 3\nout_keys = keys\n"},
      {"a valid value below -1 without variance gets the dummy error",
       "d1, d2 = 2, 1\nkeys = geo(center=(1.0, 0.5)) + [('Dummy', -7)]\nvals = [-4, 0.25]\nvar = None\n",
       {"in.omx", "out"},
       "out1, out2 = 2, 1\nout_keys = keys\n"},
  };
  for (const ProjectionCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The variance image is appended only when the case gives var, so the "no variance" cases test
    // the sqrt(|I|) error column.
    Py(kCurvesLib + std::string(c.input) + R"PY(
img = image(1, vals, d1, d2, keys)
if var is not None:
    img += image(1, var, d1, d2, memory=-1)
write("in.omx", img)
)PY");
    // Each case overwrites in.omx and out.txt, so the cases share no state besides the working
    // directory.
    ProgramResult r = Run(c.args);
    ASSERT_EQ(r.status, 0) << Describe(c.args, r);
    // The dummy tolerance is max(0.1, |dummy| * 1e-5): dummy -1 gives 0.1, and no dummy (0) also
    // gives 0.1. The same rule is applied to the output's dummy before the expected rows are built
    // from the projected values.
    Check(kCurvesLib + std::string(c.input) + "ave, write_all, scf = True, False, 1.0\n" + c.expect +
          R"PY(
d = float(dict(keys).get("Dummy", 0))
out_d = float(dict(out_keys).get("Dummy", 0))
dd = max(0.1, abs(d) * 1e-5)
ref_in, ref_out = vexa(keys), vexa(out_keys)
values = project(vals, var, d1, d2, d, dd, out1, out2, ref_in, ref_out, ave=ave)
want = expected_rows(values, out1, out2, ref_out[0][0], ref_out[0][1], out_d, max(0.1, abs(out_d) * 1e-5),
                     waxs_k=wave_k(), scf=scf, write_all=write_all,
                     with_var=var is not None)
check_rows(data_rows(curve_lines("out.txt")), want, "data lines")
print("ok")
)PY");
  }
}

// The factor and constant are applied once. They go into the text columns and also into the image
// written with -omod n, with and without an input variance.
TEST_F(Curves, AppliesTheOutputFactorAndConstantToTextAndImage) {
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, [1, 4, 9, 16], 2, 2, geo(center=(1.0, 1.0))) +
                image(1, [1, 2, 3, 4], 2, 2, memory=-1))
write("novar.omx", image(1, [1, 4, 9, 16], 2, 2, geo(center=(1.0, 1.0))))
)PY"));
  // i1nam onam i1fst i1lst i1inc odum odim1 odim2 ofac ocon
  for (const char *input : {"in.omx", "novar.omx"}) {
    SCOPED_TRACE(input);
    // The positional arguments run from input to constant, as listed above; "..." skips the dummy
    // and both dimensions, so the factor is -2 and the constant 10.
    const std::vector<std::string> args = {"-omod", "n", input, "out.omx", "1", "1", "1",
                                           "...",   "...", "...", "-2", "10"};
    ProgramResult r = Run(args);
    ASSERT_EQ(r.status, 0) << Describe(args, r);
    // The summary prints the factor and constant as given on the command line, not reformatted
    // like the default "1.0".
    EXPECT_NE(r.out.find("factor             : -2\nconstant           : 10\n"), std::string::npos)
        << r.out;
    // The errors scale with the factor squared: sqrt(var * 4). Without variance, the error comes
    // from the scaled value. For example, 16 gives -22, which is below -1, so the error is -1; 1
    // gives 8, so sqrt(8). The Image.Error block holds the variances times 4.
    Check(kCurvesLib + "input = '" + input + "'\n" + R"PY(
vals, var = [1, 4, 9, 16], [1, 2, 3, 4]
(o1, p1), _ = vexa(geo(center=(1.0, 1.0)))
want = []
for i in range(2):
    row = [abscissa(i, o1, p1, wave_k())]
    for j in range(2):
        v = vals[i + 2 * j] * -2 + 10
        if input == "in.omx":
            e = math.sqrt(var[i + 2 * j] * 4)
        else:
            e = -1.0 if v < -1 else math.sqrt(abs(v))
        row += [v, e]
    want.append(row)
check_rows(data_rows(curve_lines("out.txt")), want, "curves")
# The image written beside the text holds the same values (applied once).
blocks = read_omx("out.omx")
keys, dims, image_vals = blocks[("Image.Psd", 1)]
assert dims == [2, 2], dims
assert image_vals == [v * -2 + 10 for v in vals], image_vals
if input == "in.omx":
    assert blocks[("Image.Error", 1)][2] == [e * 4 for e in var], blocks[("Image.Error", 1)][2]
else:
    assert ("Image.Error", 1) not in blocks
print("ok")
)PY");
    // Removing out.omx means the next input's run reads back blocks only it wrote.
    std::remove("out.omx");
  }
}

struct LabelCase {
  const char *name;
  std::vector<std::string> options;
  const char *title;
  int rows;
  // An empty string leaves the AxisType_1 key out of the input, so the axis is the default
  // distance axis.
  const char *axis;  // AxisType_1 of the input, "" for none
  std::vector<std::string> labels;  // the label lines, without " \r\n"
};

// S is the spacer that the expected labels join their words with. With the default template, the
// title's first word becomes "I_<word>". With two rows, the default names get numbers: stddev_1,
// I_2, stddev_2.
TEST_F(Curves, LabelsFollowTheTemplateTheFactorAndTheAxis) {
  const std::string S = "  \t";
  const LabelCase cases[] = {
      {"default template, one row", {}, "sample one", 1, "", {"#N 3", "#L s*nm" + S + "I_sample" + S + "stddev"}},
      {"title x y", {}, "x y", 1, "", {"#N 3", "#L s*nm" + S + "I_x" + S + "stddev"}},
      {"defaults numbered from 1 with more rows than words", {}, "t", 2, "",
       {"#N 5", "#L s*nm" + S + "I_t" + S + "stddev_1" + S + "I_2" + S + "stddev_2"}},
      {"scf 2 pi gives q", {"-scf", "6.2832"}, "t", 1, "", {"#N 3", "#L q*nm" + S + "I_t" + S + "stddev"}},
      {"scf 2", {"-scf", "2"}, "t", 1, "", {"#N 3", "#L (s*2)*nm" + S + "I_t" + S + "stddev"}},
      {"own template, runs of blanks count as one",
       {"-hedl", "#L  q   A    dA  B"}, "t", 2, "",
       {"#N 5", "#L q" + S + "A" + S + "dA" + S + "B" + S + "stddev_2"}},
      {"words beginning with = keep the defaults",
       {"-hedl", "#L = =x err"}, "t", 1, "", {"#N 3", "#L s*nm" + S + "I" + S + "err"}},
      {"an emptied first word gives way to the next", {"-hedl", "# first"}, "t", 1, "",
       {"#first" + S + "I" + S + "stddev"}},
      {"... also in the scan style", {"+spec", "-hedl", "#L first"}, "t", 1, "",
       {"#N 3", "#L first" + S + "I" + S + "stddev"}},
      {"a template beginning with #L keeps the scan style without spec", {"-hedl", "#L a b c"}, "t", 1,
       "", {"#N 3", "#L a" + S + "b" + S + "c"}},
      {"a template without #L is marker style", {"-hedl", "#= v e"}, "t", 1, "",
       {"#s*nm" + S + "v" + S + "e"}},
      {"the marker option chooses the marker style", {"-hdmk", "%"}, "t", 1, "",
       {"#=" + S + "I_t" + S + "stddev"}},
      {"a first word with the marker", {"-hdmk", "%", "-hedl", "%= v"}, "t", 1, "",
       {"%s*nm" + S + "v" + S + "stddev"}},
      {"no label line", {"-hd1"}, "t", 1, "", {}},
      {"angle axis in the normal system", {}, "t", 1, "Angle", {"#N 3", "#L angle/rad" + S + "I_t" + S + "stddev"}},
      {"angle axis in degrees", {"-scf", "57.2958"}, "t", 1, "Angle",
       {"#N 3", "#L angle/deg" + S + "I_t" + S + "stddev"}},
      {"angle axis, other factor", {"-scf", "2"}, "t", 1, "Angle",
       {"#N 3", "#L (angle*2)/rad" + S + "I_t" + S + "stddev"}},
      {"angle axis in the array system", {"-rsys", "array"}, "t", 1, "Angle",
       {"#N 3", "#L angle" + S + "I_t" + S + "stddev"}},
      {"angle axis in the array system with a factor", {"-rsys", "array", "-scf", "3"}, "t", 1, "Angle",
       {"#N 3", "#L angle*3" + S + "I_t" + S + "stddev"}},
      {"numerator axis", {}, "t", 1, "Numerator", {"#N 3", "#L x" + S + "I_t" + S + "stddev"}},
      {"numerator axis with a factor", {"-scf", "0.5"}, "t", 1, "Numerator",
       {"#N 3", "#L x*0.5" + S + "I_t" + S + "stddev"}},
  };
  for (const LabelCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each input has 2 columns and the given rows, plus a variance block, so the default error
    // column is labelled "stddev".
    Py(kCurvesLib + "title, rows, axis = '" + c.title + "', " + std::to_string(c.rows) + ", '" + c.axis +
       "'\n" + R"PY(
keys = geo(center=(1.0, 0.5)) + [("Title", title)] + ([("AxisType_1", axis)] if axis else [])
n = 2 * rows
write("in.omx", image(1, [1.0] * n, 2, rows, keys) + image(1, [1.0] * n, 2, rows, memory=-1))
)PY");
    std::vector<std::string> args = c.options;
    // -head is added to every case's options before the input and output names.
    for (const char *a : {"-head", "in.omx", "out"}) args.push_back(a);
    ProgramResult r = Run(args);
    ASSERT_EQ(r.status, 0) << Describe(args, r);
    std::vector<std::string> lines = Lines(ReadFile("out.txt"));
    std::vector<std::string> labels;
    for (const std::string &l : lines)
      if (IsLabelLine(l)) labels.push_back(l.substr(0, l.size() - 1));
    EXPECT_EQ(labels, c.labels);
  }
}

struct HeaderCase {
  const char *name;
  std::vector<std::string> options;
  const char *keys;  // python list of extra input keys
  std::vector<std::string> header;  // the header lines after Image and Dim_1, without " \r\n"
};

TEST_F(Curves, HeaderLinesCopyKeysHistoryAndPadToLen) {
  // The history line records the command as run. The cases with -hist show no history line of this
  // run.
  const std::string hist = "# History-1 = vexa_curves";
  // Filler lines count from the "# Image" line: -len 9 gives Image, Dim_1, two key lines and 4
  // fillers, 8 lines in all, that is len - 1.
  const HeaderCase cases[] = {
      {"dummy and tolerance when a dummy is defined", {"-len", "0", "-hist"},
       "[('Dummy', -1), ('DDummy', 0.25)]",
       {"# Dummy = -1.000000e+00", "# DDummy =  2.500000e-01", "# SampleDistance =  1.250000e-01",
        "# WaveLength =  1.000000e-09"}},
      {"found keys in the order of the option, missing keys skipped",
       {"-len", "0", "-hist", "-key", "SampleThickness,NoSuchKey,,Intensity0"},
       "[('Intensity0', 'beam monitor 7'), ('SampleThickness', '1.5_mm')]",
       {"# SampleDistance =  1.250000e-01", "# WaveLength =  1.000000e-09",
        "# SampleThickness = 1.5_mm", "# Intensity0 = beam monitor 7"}},
      {"the last key missing and no history", {"-len", "0", "-hist", "-key", "NoSuchKey"}, "[]",
       {"# SampleDistance =  1.250000e-01", "# WaveLength =  1.000000e-09"}},
      {"title and time with line ends on one line",
       {"-len", "0", "-hist", "-i1tit", "two\r\nlines", "-i1time", "a\nb"}, "[]",
       {"# SampleDistance =  1.250000e-01", "# WaveLength =  1.000000e-09", "# Title = two  lines",
        "# Time = a b"}},
      {"line ends of a recorded argument on one line", {"-len", "0", "-key", "", "-i1tit", "a\r\nb"}, "[]",
       {"# SampleDistance =  1.250000e-01", "# WaveLength =  1.000000e-09", "# Title = a  b",
        hist + " -len 0 -key \"\" -i1tit \"a  b\" in.omx out"}},
      {"history of this run, options in lower case", {"-len", "1", "-RSYS", "VEXA"}, "[]",
       {"# SampleDistance =  1.250000e-01", "# WaveLength =  1.000000e-09",
        hist + " -len 1 -RSYS vexa in.omx out"}},
      {"filler lines up to len - 1", {"-len", "9", "-hist"}, "[]",
       {"# SampleDistance =  1.250000e-01", "# WaveLength =  1.000000e-09", "#", "#", "#", "#"}},
      {"earlier history of the input first",
       {"-len", "0"}, "[('History-1', 'maker a b'), ('History-2', 'shaper \"x y\"')]",
       {"# SampleDistance =  1.250000e-01", "# WaveLength =  1.000000e-09", "# History-1 = maker a b",
        "# History-2 = shaper \"x y\"", "# History-3 = vexa_curves -len 0 in.omx out"}},
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.name);
    Py(kCurvesLib + "extra = " + c.keys + "\n" + R"PY(
write("in.omx", image(1, [1.0, 2.0], 2, 1, geo(center=(1.0, 0.5)) + extra))
)PY");
    std::vector<std::string> args = c.options;
    for (const char *a : {"in.omx", "out"}) args.push_back(a);
    ProgramResult r = Run(args);
    ASSERT_EQ(r.status, 0) << Describe(args, r);
    std::vector<std::string> lines = Lines(ReadFile("out.txt"));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[2], "# Image =  1 ");
    EXPECT_EQ(lines[3], "# Dim_1 =  2 ");
    std::vector<std::string> header;
    // The header ends at the "#N" line. Filler "# " and every other line lose their trailing
    // blank, so fillers compare as "#".
    for (size_t i = 4; i < lines.size() && lines[i].rfind("#N ", 0) != 0; ++i)
      header.push_back(lines[i] == "# " ? "#" : lines[i].substr(0, lines[i].size() - 1));
    EXPECT_EQ(header, c.header);
  }
}

struct SystemCase {
  const char *rsys;
  const char *axis;  // AxisType_1
};

// Neither input has a distance axis, so every system is accepted. The empty rsys runs without
// -rsys and is checked against the normal system.
TEST_F(Curves, AbscissaIsTheColumnCentreInEveryReferenceSystem) {
  const SystemCase cases[] = {
      {"array", "Angle"},    {"image", "Angle"},     {"center", "Numerator"}, {"region", "Angle"},
      {"real", "Numerator"}, {"normal", "Angle"},    {"tangens", "Angle"},    {"vexa", "Numerator"},
      {"", "Angle"},
  };
  // The offset, binning, centre and pixel size are all nonzero, so a system that drops one of them
  // gives a different abscissa.
  Py(kCurvesLib + std::string(R"PY(
keys = [("Offset_1", 3), ("Center_1", 4.25), ("BSize_1", 2), ("PSize_1", 0.5), ("SampleDistance", 0.25),
        ("WaveLength", 2e-9), ("Offset_2", 0), ("Center_2", 0), ("PSize_2", 1)]
for axis in ("Angle", "Numerator"):
    write(axis + ".omx", image(1, [1, 2, 3, 4], 4, 1, keys + [("AxisType_1", axis)]))
)PY"));
  for (const SystemCase &c : cases) {
    SCOPED_TRACE(std::string(c.rsys) + " " + c.axis);
    std::vector<std::string> args;
    // An empty rsys string adds no -rsys option.
    if (*c.rsys) args = {"-rsys", c.rsys};
    for (const std::string &a : std::vector<std::string>{"-scf", "3", std::string(c.axis) + ".omx", "out"})
      args.push_back(a);
    ProgramResult r = Run(args);
    ASSERT_EQ(r.status, 0) << Describe(args, r);
    // reference() yields the offset and pixel size of each system; the abscissa is then scaled by
    // -scf 3. Column i carries value i + 1, which checks that the abscissa stays with its own
    // column.
    Check(kCurvesLib + "rsys = '" + (*c.rsys ? c.rsys : "normal") + "'\n" + R"PY(
off, ps = reference(rsys, O=3, Z=4.25, B=2, P=0.5, S=0.25, W=2e-9)
got = data_rows(curve_lines("out.txt"))
check_rows([r[:2] for r in got], [[abscissa(i, off, ps, scf=3.0), i + 1] for i in range(4)], rsys)
print("ok")
)PY");
  }
}

// Without a Waxs projection type, the distance abscissa is converted to the scattering vector.
// -waxs on a plain input, and any input already of type Waxs, keep it unconverted.
TEST_F(Curves, ConvertsToTheWideAngleScatteringVectorUnlessWaxsOrOff) {
  Py(kCurvesLib + std::string(R"PY(
keys = geo(center=(0.5, 0.5), pix=(2.0 ** -4, 2.0 ** -4), dis=0.125, wvl=1e-9)
write("saxs.omx", image(1, [5, 6, 7, 8], 4, 1, keys))
write("waxs.omx", image(1, [5, 6, 7, 8], 4, 1, keys + [("ProjectionType", "Waxs")]))
)PY"));
  struct Case {
    std::vector<std::string> args;
    bool converted;
  };
  const Case cases[] = {
      {{"saxs.omx", "out"}, true},
      {{"-waxs", "saxs.omx", "out"}, false},
      {{"waxs.omx", "out"}, false},
      {{"+waxs", "waxs.omx", "out"}, false},
  };
  for (const Case &c : cases) {
    // The first argument differs in every case, so it alone tells the failing case.
    SCOPED_TRACE(c.args[0]);
    ProgramResult r = Run(c.args);
    ASSERT_EQ(r.status, 0) << Describe(c.args, r);
    // With x up to 1 on the last pixel, the converted and unconverted abscissas differ by more
    // than 0.1. So the last assert catches a run that silently skipped or applied the conversion.
    Check(kCurvesLib + "converted = " + (c.converted ? "True" : "False") + "\n" + R"PY(
keys = geo(center=(0.5, 0.5), pix=(2.0 ** -4, 2.0 ** -4), dis=0.125, wvl=1e-9)
(off, ps), _ = vexa(keys)
got = data_rows(curve_lines("out.txt"))
want = [[abscissa(i, off, ps, wave_k(1e-9) if converted else None)] for i in range(4)]
check_rows([[r[0]] for r in got], want, "abscissa")
# The conversion changes the abscissa measurably: 2 sin(atan(x)/2) for x up to 1.
assert converted == (abs(got[3][0] - abscissa(3, off, ps)) > 0.1), got
print("ok")
)PY");
  }
}

// Each spacer joins every column and label word, including the empty spacer, which runs them
// together. No variance block is written, so the errors are sqrt(|I_1|) and sqrt(|I_2|).
TEST_F(Curves, TheSpacerSeparatesEveryColumn) {
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, [1, 4, 9, 16], 2, 2, geo(center=(1.0, 1.0)) + [("Title", "s")]))
)PY"));
  // Spacers up to 16 characters are copied as one word: the longest of
  // them, one more, and none; spacer k into out<k>.txt.
  const std::vector<std::string> spacers = {";", "", "0123456789abcdef", "0123456789abcdefg"};
  // Spacer k goes into out<k>.txt, so one check below reads all four files.
  for (size_t k = 0; k < spacers.size(); ++k) {
    const std::vector<std::string> args = {"-head", "-spc", spacers[k], "in.omx",
                                           "out" + std::to_string(k)};
    ProgramResult r = Run(args);
    ASSERT_EQ(r.status, 0) << Describe(args, r);
  }
  Check(kCurvesLib + std::string(R"PY(
(o1, p1), _ = vexa(geo(center=(1.0, 1.0)))
for k, spc in enumerate([";", "", "0123456789abcdef", "0123456789abcdefg"]):
    rows = [spc.join("%g" % c for c in [abscissa(i, o1, p1, wave_k()), v0, math.sqrt(v0), v1, math.sqrt(v1)])
            + " " for i, (v0, v1) in enumerate([(1, 9), (4, 16)])]
    labels = spc.join(["s*nm", "I_s", "sqrt(|I_1|)", "I_2", "sqrt(|I_2|)"])
    expect_lines("out%d.txt" % k, ["", "#S 1  s ", "#N 5 ", "#L " + labels + " "] + rows)
print("ok")
)PY"));
}

// Each value is stored as a 32-bit float and written with the %g of the C library. The expected
// text is built by applying Python's "%g" to the same float32 value.
TEST_F(Curves, NumbersAreWrittenAsPrintfWritesThemWithG) {
  // Ties at the sixth digit, carries into a new digit, the limits of the
  // fixed style, tiny, huge and subnormal floats, zero and negative values.
  const char *values = R"PY(
values = [100000.5, 999999.5, 1234565.0, 1234575.0, 99999.95, 999999.4, 0.0001, 0.00001, 0.000123456789,
          123456789.0, -2.5e-10, 3.4e38, 1e-30, 1.17549435e-38, 1e-40, 0.0, -1.0, -0.75, 0.1, 1.0 / 3.0,
          2.0 ** 60, 1e20, 1e-15, 65536.25, 12.5, 0.5, 7.0]
)PY";
  Py(kCurvesLib + values + R"PY(
write("in.omx", image(1, values, len(values), 1, geo(center=(0.5, 0.5))))
)PY");
  // -head and -hd1 leave only data lines, so the file is compared line for line against the
  // values.
  ProgramResult r = Run({"-head", "-hd1", "in.omx", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The error of a value without variance is -1 below -1, and sqrt(|v|) otherwise. So -2.5e-10
  // gets about 1.58e-5, while -1.0 and -0.75 get 1 and about 0.866.
  Check(kCurvesLib + values + R"PY(
(off, ps), _ = vexa(geo(center=(0.5, 0.5)))
want = []
for i, v in enumerate(values):
    v = f32(v)
    e = -1.0 if v < -1 else math.sqrt(abs(v))
    want.append(SPC.join("%g" % c for c in [abscissa(i, off, ps, wave_k()), v, e]) + " ")
expect_lines("out.txt", want)
print("ok")
)PY");
}

TEST_F(Curves, DebugLevelTracesTheTextFile) {
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, [1, 2], 2, 1, geo(center=(1.0, 0.5))))
)PY"));
  const std::vector<std::string> args = {"+test", "in.omx", "out"};
  ProgramResult r = Run(args);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  // The opening message must come before the write and close messages, so the debug trace follows
  // the file's life in order.
  const size_t open = r.out.find("Opening output file out.txt\n");
  const size_t write = r.out.find("Writing data to out.txt\nClosing file out.txt\n");
  ASSERT_NE(open, std::string::npos) << r.out;
  ASSERT_NE(write, std::string::npos) << r.out;
  EXPECT_LT(open, write);
}

TEST_F(Curves, AnotherReferenceSystemOnADistanceAxisEndsTheRun) {
  // out.txt exists beforehand, so the test can show that the refused run leaves it untouched.
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, [1, 2], 2, 1, geo(center=(1.0, 0.5))))
write("out.txt", b"earlier result\r\n")
)PY"));
  // The input has no AxisType_1, so its axis is a distance. The normal system is then refused with
  // status 45 once the calculation starts.
  const std::vector<std::string> args = {"-rsys", "normal", "in.omx", "out"};
  ProgramResult r = Run(args);
  EXPECT_EQ(r.status, 45) << Describe(args, r);
  EXPECT_NE(r.out.find("\n Calculating ihb[0, 1] = Function(ihb[ 1, 1] )\n\n"
                       "ERROR: Reference system Vexa required\n"
                       "       Start program with option -rsys Vexa\n"),
            std::string::npos)
      << r.out;
  // No "Writing data" line shows the refusal came before any text was written.
  EXPECT_EQ(r.out.find("Writing data"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "\nMODULE   : " + ProgramPath() +
                       "\nROUTINE  : Function\nreference system Normal instead of Vexa\n"
                       "Status = 45 -- NotVexaReference\n");
  // The earlier content, including its CR LF ending, must stay byte for byte.
  EXPECT_EQ(ReadFile("out.txt"), "earlier result\r\n");
}

TEST_F(Curves, EachRunStartsItsTextFileAtItsFirstImage) {
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", b"".join(image(n, [n], 1, 1, geo(center=(0.5, 0.5))) for n in (1, 2, 3, 4)))
)PY"));
  // The first run writes all four images into out.txt.
  ProgramResult r = Run({"-head", "in.omx", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // A second run over images 3 and 4 replaces the file although its first
  // image is not image 1 of the file.
  r = Run({"-head", "in.omx", "out", "3", "4"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Only images 3 and 4 remain, so the second run truncated the file instead of appending. The
  // input has no Title, and the label text here is compared as it stands.
  Check(kCurvesLib + std::string(R"PY(
(off, ps), _ = vexa(geo(center=(0.5, 0.5)))
x = "%g" % abscissa(0, off, ps, wave_k())
labels = ["#N 3 ", "#L " + SPC.join(["s*nm", "I_[Title,,1]", "sqrt(|I|)"]) + " "]
expect_lines("out.txt", ["", "#S 3   "] + labels + [SPC.join([x, "3", "%g" % math.sqrt(3)]) + " "] +
                        ["", "#S 4   "] + labels + [SPC.join([x, "4", "2"]) + " "])
print("ok")
)PY"));
  // A run that fails before its first image keeps the file as it was.
  const std::string before = ReadFile("out.txt");
  // -rsys real fails with 45 before image 1 is written, and the file compares equal to the one
  // read before.
  r = Run({"-head", "-rsys", "real", "in.omx", "out", "1"});
  EXPECT_EQ(r.status, 45) << r.out << r.err;
  EXPECT_EQ(ReadFile("out.txt"), before);
}

TEST_F(Curves, ImagesAddedIntoOneOutputAreScaledOnceAndKeepTheirPixels) {
  // -add 2: both input images go into one output image, whose text is
  // written once, when it is complete. The factor 2 and the constant 1
  // apply to the sum, in the text and in the image file.
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, [1, 2], 2, 1, geo(center=(1.0, 0.5))) + image(1, [0.25, 1], 2, 1, memory=-1) +
                image(2, [10, 20], 2, 1, geo(center=(1.0, 0.5))) + image(2, [4, 9], 2, 1, memory=-1))
)PY"));
  // The positional values are images 1 to 2, increment 1, "..." for the dummy and both dimensions,
  // then factor 2 and constant 1. The sums are 1 + 10 = 11 and 2 + 20 = 22, giving 23 and 45; the
  // variances 4.25 and 10 times 4 give 17 and 40.
  std::vector<std::string> args = {"-add", "2", "-omod", "n", "-spec", "-head", "in.omx", "out.omx",
                                   "1", "2", "1", "...", "...", "...", "2", "1"};
  ProgramResult r = Run(args);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  Check(kCurvesLib + std::string(R"PY(
(o1, p1), _ = vexa(geo(center=(1.0, 0.5)))
x = [abscissa(i, o1, p1, wave_k()) for i in range(2)]
both = [[x[0], 11 * 2 + 1, math.sqrt(4.25 * 4)], [x[1], 22 * 2 + 1, math.sqrt(10 * 4)]]
check_rows(data_rows(curve_lines("out.txt")), both, "curves")
blocks = read_omx("out.omx")
assert blocks[("Image.Psd", 1)][2] == [23.0, 45.0], blocks[("Image.Psd", 1)][2]
assert blocks[("Image.Error", 1)][2] == [17.0, 40.0], blocks[("Image.Error", 1)][2]
print("ok")
)PY"));

  // The second image, shifted by one pixel, leaves the last output pixel
  // uncovered: it keeps the value of the first image in the sum.
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, [1, 2, 3], 3, 1, geo(center=(1.5, 0.5)) + [("Dummy", -1)]) +
                image(2, [10, 20, 30], 3, 1, geo(center=(2.5, 0.5)) + [("Dummy", -1)]))
)PY"));
  // There is no factor here, so the values are plain sums. The second image's centre is one pixel
  // further, so its pixel i + 1 lands on output pixel i, and output pixel 2 keeps only the first
  // image's 3.
  args = {"-add", "2", "-spec", "-head", "in.omx", "out", "1", "2", "1"};
  r = Run(args);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  Check(kCurvesLib + std::string(R"PY(
(o1, p1), _ = vexa(geo(center=(1.5, 0.5)))
x = [abscissa(i, o1, p1, wave_k()) for i in range(3)]
both = [1 + 20, 2 + 30, 3]  # input 2's pixel i + 1 lies on output pixel i
want = [[x[i], v, math.sqrt(v)] for i, v in enumerate(both)]
check_rows(data_rows(curve_lines("out.txt")), want, "curves")
print("ok")
)PY"));
}

TEST_F(Curves, TheSmallestLenWritesNoFillerLine) {
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, [1, 4], 2, 1, geo(center=(1.0, 0.5))))
)PY"));
  // A file-size limit ends a run that keeps writing filler lines.
  struct rlimit saved;
  // Resource limits pass to child processes, so the program runs with a file-size limit of 1 MiB.
  // A run that wrote filler lines without end would stop there instead of filling the disk.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The value is the smallest 64-bit signed long, written as an expression; the expected header
  // has no filler line at all.
  const std::vector<std::string> args = {"-len", "-9223372036854775807-1", "in.omx", "out"};
  ProgramResult r = Run(args);
  // The saved limit is restored before the status is asserted, so a failure cannot leave the limit
  // on the test process.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  Check(kCurvesLib + std::string(R"PY(
(o1, p1), _ = vexa(geo(center=(1.0, 0.5)))
rows = [SPC.join("%g" % c for c in [abscissa(i, o1, p1, wave_k()), v, math.sqrt(v)]) + " "
        for i, v in enumerate([1, 4])]
expect_lines("out.txt", ["", "#S 1   ", "# Image =  1 ", "# Dim_1 =  2 ",
                         "# SampleDistance = % e " % f32(0.125), "# WaveLength = % e " % f32(1e-9),
                         "# History-1 = vexa_curves -len -9223372036854775807-1 in.omx out ",
                         "#N 3 ", "#L " + SPC.join(["s*nm", "I_[Title,,1]", "sqrt(|I|)"]) + " "] + rows)
print("ok")
)PY"));
}

TEST_F(Curves, OutputDimensionsBelowOneAreOutOfRange) {
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, [1, 2], 2, 1, geo(center=(1.0, 0.5))))
)PY"));
  // Both zero and a negative dimension give 38, and the report names the value as given.
  for (const char *dim : {"0", "-3"}) {
    SCOPED_TRACE(dim);
    const std::vector<std::string> args = {"in.omx", "out", "1", "1", "1", "...", dim, "1"};
    ProgramResult r = Run(args);
    EXPECT_EQ(r.status, 38) << Describe(args, r);
    EXPECT_NE(r.err.find("Status = 38 -- OutOfRange\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("output dimension 1 = ") + dim + " below 1"), std::string::npos)
        << r.err;
    // No out.txt is created, so the range check comes before the text file is opened.
    EXPECT_FALSE(Exists("out.txt"));
  }
}

TEST_F(Curves, WriteErrorsAreReported) {
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, [1, 2], 2, 1, geo(center=(1.0, 0.5))))
)PY"));
  // -ext "" keeps the output name as it is, so the text goes straight to /dev/full. Writing there
  // fails, so the status is 37.
  const std::vector<std::string> args = {"-ext", "", "in.omx", "/dev/full"};
  ProgramResult r = Run(args);
  EXPECT_EQ(r.status, 37) << Describe(args, r);
  // The detail names the file and the system's reason.
  EXPECT_EQ(r.err, "\nMODULE   : " + ProgramPath() +
                       "\nROUTINE  : Function\n/dev/full: No space left on device\n"
                       "Status = 37 -- FileWriteError\n");
}

// With no words at all, each positional argument is asked for on standard input, and an empty
// answer takes the default in brackets.
TEST_F(Curves, AsksForEveryPositionalArgumentWithoutWords) {
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, [2.0, 3.0], 2, 1, geo(center=(1.0, 0.5))) +
                image(2, [4.0, 5.0], 2, 1, geo(center=(1.0, 0.5))))
)PY"));
  // Answers: input, output (default), first 2, last (default), increment,
  // dummy (none), dimensions (none), factor 3, constant (default).
  ProgramResult r = Run({}, "in.omx\n\n2\n\n\n\n\n\n3\n\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The output answer stays at its default, the input's name, so the text is written to in.txt.
  // The dummy and dimension prompts print "... skipped" after an empty answer.
  EXPECT_EQ(r.out, "Usage: vexa_curves " + std::string(kUsage) + "\n" + Banner() +
                       "Input sequence 1 [input.omx] : "
                       "Output sequence [in.omx] : "
                       "First image of input sequence 1 [1] : "
                       "Last image of input sequence 1 [2] : "
                       "Increment of input sequence 1 [1] : "
                       "Output dummy, e.g. 0 : ... skipped\n"
                       "Output dimension 1, e.g. 2 : ... skipped\n"
                       "Output dimension 2, e.g. 1 : ... skipped\n" +
                       kFactorLine + "\nMultiplication factor [1.0] : " + kFactorLine +
                       "\nAddition constant [0.0] : \n"
                       "i/p file           : in.omx\n"
                       "o/p file           : in.omx\n"
                       "first image        : 2\n"
                       "last image         : 2\n"
                       "increment          : 1\n"
                       "factor             : 3\n"
                       "constant           : 0.0\n"
                       "\n"
                       "Reading image: in.omx, Image : 2 done\n"
                       "\n Calculating ihb[0, 2] = Function(ihb[ 1, 2] )\n\n"
                       "Writing data to in.txt\n"
                       "\n");
  // Image 2 holds 4 and 5, and factor 3 gives 12 and 15.
  Check(kCurvesLib + std::string(R"PY(
got = data_rows(curve_lines("in.txt"))
assert [r[1] for r in got] == [12, 15], got
print("ok")
)PY"));
}

TEST_F(Curves, HelpAndSurplusArguments) {
  // -h prints only the usage on standard output and stops with 40 before any file is read.
  ProgramResult r = Run({"-h"});
  EXPECT_EQ(r.status, 40);
  EXPECT_EQ(r.out, "\nMain    : vexa_curves V4.74 2012-01-31\nUsage   : " + ProgramPath() + " " +
                       kUsage + "\n");
  EXPECT_EQ(r.err, "\nStatus = 40 -- StoppedAfterHelp\n");

  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, [1, 2], 2, 1, geo(center=(1.0, 0.5))))
)PY"));
  // The ten positional arguments are all given, so "extra" is surplus. The run still finishes with
  // status 0 and writes out.txt.
  const std::vector<std::string> args = {"in.omx", "out", "1", "1", "1", "...", "...", "...", "1", "0", "extra"};
  r = Run(args);
  EXPECT_EQ(r.status, 0) << Describe(args, r);
  // The warning, the ignored word and the usage go only to standard error, so standard output
  // keeps the normal run's text.
  EXPECT_EQ(r.err, "WARNING : " + ProgramPath() + " : Too many arguments\nignored: extra\nUsage: " +
                       ProgramPath() + " " + kUsage + "\n");
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  EXPECT_TRUE(Exists("out.txt"));
}

}  // namespace
