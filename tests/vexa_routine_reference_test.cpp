// Reference systems of header blocks, scaling of the output geometry,
// rectangles and ranges, angular and s^2 factors, projections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "vexapack/VexaImage.h"
#include "vexapack/VexaRoutine.h"
#include "omxpack/num/ipol.h"
#include "omxpack/num/project.h"
#include "vexa_routine_test_util.h"

using vexa_test::Block;
using vexa_test::Cmd;
using vexa_test::Set;

namespace {

// Infinity and NaN are fed in as pixel sizes, distances and offsets, to check that the routines
// refuse them as divisors or give empty ranges instead of propagating them.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A block with every geometry value of both axes set.
ImgHeadBlk Geometry() {
  // Every value differs from the others, so each reference system in the GetReference table picks
  // out different numbers; e.g. the Normal offset of axis 1 is 2 - 100.5 + 0.5 = -98, and the
  // Tangens pixel size is 1e-4 / 0.5 = 2e-4.
  ImgHeadBlk h = Block(8, 6, nullptr);
  Set(h.Offset[1], 2.0f);
  Set(h.Offset[2], -3.0f);
  Set(h.Center[1], 100.5f);
  Set(h.Center[2], 40.25f);
  Set(h.BinSiz[1], 3.0f);
  Set(h.BinSiz[2], 2.0f);
  Set(h.PixSiz[1], 1e-4f);
  Set(h.PixSiz[2], 7.5e-5f);
  Set(h.SampleDistance, 0.5f);
  Set(h.WaveLength, 1.5e-10f);
  return h;
}

// The error block may hold no name, so null becomes the empty string before it is compared.
std::string Routine() {
  const VexaErrBlk *b = GetVexaErrorBlock();
  return b->RoutineName ? b->RoutineName : "";
}
std::string Module() {
  const VexaErrBlk *b = GetVexaErrorBlock();
  return b->ModuleName ? b->ModuleName : "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Public twins of the conditioning steps
// ---------------------------------------------------------------------------

TEST(ConditioningTwins, DoWhatTheirTwinsDo) {
  // A 6 x 4 image with dummies -1, one NaN and values around the limits.
  std::vector<float> v(24);
  // (i * 5) % 11 - 2 runs from -2 to 8; e.g. i = 3 gives 15 % 11 - 2 = 2. The values therefore lie
  // on both sides of the dummy -1.
  for (int i = 0; i < 24; ++i) v[i] = static_cast<float>((i * 5) % 11) - 2.0f;
  // One dummy and one NaN are placed in the data, so each twin has to handle both in the same way
  // its step does.
  v[7] = -1.0f;
  v[13] = kNaN;
  // twin is the public routine and step the lower-level one it is compared with. Both get pointers
  // to the two dimensions, because rebinning writes the new sizes back through them.
  struct Case {
    const char *name;
    std::function<void(float *, long *, long *)> twin, step;
  };
  // The gnaw lambdas capture these by reference, so both statuses can be checked after the loop.
  // They start at -99 so that a status which is never written does not pass.
  int s1 = -99, s2 = -99;
  const Case cases[] = {
      {"clip", [](float *d, long *, long *) { ClipFloat2d(d, 6, 4, -1.0f, 0.1f, 0.0f, 1, 6.0f, 1); },
       [](float *d, long *, long *) { clip_data_2d(d, nullptr, 6, 4, -1.0f, 0.1f, 0.0f, 1, 6.0f, 1); }},
      {"transform", [](float *d, long *, long *) { TransformFloat2d(d, 6, 4, -1.0f, 0.1f, 1.5f, 0.25f); },
       [](float *d, long *, long *) { transform_float_2d(d, 6, 4, -1.0f, 0.1f, 1.5f, 0.25f); }},
      {"gnaw", [&](float *d, long *, long *) { GnawFloat2d(d, nullptr, 6, 4, -1.0f, 0.1f, 1, 1, &s1); },
       [&](float *d, long *, long *) { gnaw_data_2d(d, nullptr, 6, 4, -1.0f, 0.1f, 1, 1, &s2); }},
      {"rebin", [](float *d, long *a, long *b) { RebinFloat2d(d, d, a, b, -1.0f, 0.1f, 2, 3, 1); },
       [](float *d, long *a, long *b) { rebin_float_2d(d, d, a, b, -1.0f, 0.1f, 2, 3, 1); }},
  };
  // Each routine works on its own copy of v with its own dimensions, so the two results can be
  // compared value by value and size by size.
  for (const Case &c : cases) {
    std::vector<float> a = v, b = v;
    long a1 = 6, a2 = 4, b1 = 6, b2 = 4;
    c.twin(a.data(), &a1, &a2);
    c.step(b.data(), &b1, &b2);
    vexa_test::ExpectSameFloats(a, b, c.name);
    EXPECT_EQ(a1, b1) << c.name;
    EXPECT_EQ(a2, b2) << c.name;
    // A case also fails if both routines left everything as it was. A change in size (the rebin
    // case) or any value that differs from the original shows the step actually ran.
    bool changed = a1 != 6 || a2 != 4;
    for (size_t i = 0; i < a.size(); ++i) changed = changed || !vexa_test::SameFloat(a[i], v[i]);
    EXPECT_TRUE(changed) << c.name << " changed nothing";
  }
  EXPECT_EQ(s1, Success);
  EXPECT_EQ(s2, Success);
}

// ---------------------------------------------------------------------------
// GetReferenceC, GetReference
// ---------------------------------------------------------------------------

TEST(GetReference, OffsetsAndPixelSizesOfEverySystem) {
  ImgHeadBlk h = Geometry();
  // These are the same numbers that Geometry sets, named after their roles so the expected values
  // below can be written as formulas.
  const float O1 = 2.0f, O2 = -3.0f, Z1 = 100.5f, Z2 = 40.25f, B1 = 3.0f, B2 = 2.0f;
  const float P1 = 1e-4f, P2 = 7.5e-5f, S = 0.5f, W = 1.5e-10f;
  // Offsets in single precision; the Vexa pixel size (P/S) in single
  // precision times 1e-9/W in double.
  const float n1 = O1 - Z1 + 0.5f, n2 = O2 - Z2 + 0.5f;
  struct Case {
    long rsys;
    float off1, ps1, off2, ps2;
  };
  // Array ignores the header; Image adds the offset; Center, Normal, Tangens and Vexa subtract the
  // centre; Region uses the bin size and Real the pixel size. Tangens divides P by S, and Vexa
  // then multiplies by 1e-9 / W. E.g. the Vexa size of axis 1 is 2e-4 * (1e-9 / 1.5e-10), about
  // 1.33e-3.
  const Case cases[] = {
      {IO_Array, 0.5f, 1.0f, 0.5f, 1.0f},
      {IO_Image, O1 + 0.5f, 1.0f, O2 + 0.5f, 1.0f},
      {IO_Center, n1, 1.0f, n2, 1.0f},
      {IO_Region, O1 + 0.5f, B1, O2 + 0.5f, B2},
      {IO_Real, O1 + 0.5f, P1, O2 + 0.5f, P2},
      {IO_Normal, n1, P1, n2, P2},
      {IO_Tangens, n1, P1 / S, n2, P2 / S},
      {IO_Vexa, n1, static_cast<float>(double(P1 / S) * (1e-9 / double(W))), n2,
       static_cast<float>(double(P2 / S) * (1e-9 / double(W)))},
  };
  for (const Case &c : cases) {
    // The outputs start at -7 so that any value left unwritten would fail. The exact float
    // equality requires the precisions described above.
    float off1 = -7, off2 = -7, ps1 = -7, ps2 = -7;
    int status = -99;
    // The second argument is 0, and one call fills the offsets and pixel sizes of both axes from
    // the one header.
    GetReference(c.rsys, 0, &h, &off1, &off2, &ps1, &ps2, &status);
    ASSERT_EQ(status, Success) << c.rsys;
    EXPECT_EQ(off1, c.off1) << c.rsys;
    EXPECT_EQ(ps1, c.ps1) << c.rsys;
    EXPECT_EQ(off2, c.off2) << c.rsys;
    EXPECT_EQ(ps2, c.ps2) << c.rsys;
  }
}

TEST(GetReference, PixelCoordinateModel) {
  // Array: pixel 0 at 0.5, its lower edge at 0, the upper edge of 10 pixels at 10.
  ImgHeadBlk h = Block(10, 10, nullptr);
  float off = 0, ps = 0;
  int status = -99;
  // The expectations fit world = (index + offset) * pixel size. With offset 0.5 and size 1, pixel
  // 0 lies at 0.5, the lower border index is half a pixel below it, and 9 - LOWERBORDER is the
  // upper edge of pixel 9, at 10.
  GetReferenceC(IO_Array, &h, 1, 0, &off, &ps, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(WORLD(0, off, ps), 0.5f);
  EXPECT_EQ(WORLD(LOWERBORDER, off, ps), 0.0f);
  EXPECT_EQ(WORLD(9 - LOWERBORDER, off, ps), 10.0f);

  // Normal with offset 0, centre 100, pixel size 1e-4: pixel 100 at 0.5e-4,
  // index coordinate 99.5 at 0.
  Set(h.Offset[1], 0.0f);
  Set(h.Center[1], 100.0f);
  Set(h.PixSiz[1], 1e-4f);
  GetReferenceC(IO_Normal, &h, 1, 0, &off, &ps, &status);
  ASSERT_EQ(status, Success);
  // The offset is 0 - 100 + 0.5 = -99.5. World of index 100 is (100 - 99.5) * 1e-4, and index of
  // world 0 is 0 / 1e-4 + 99.5.
  EXPECT_EQ(off, -99.5f);
  EXPECT_EQ(static_cast<float>(WORLD(100.0f, off, ps)), 0.5f * 1e-4f);
  EXPECT_EQ(static_cast<float>(INDEX(0.0f, off, ps)), 99.5f);

  // Vexa with S = 1, W = 1e-10, P = 1e-4: 1e-3 per nanometre and pixel.
  Set(h.SampleDistance, 1.0f);
  Set(h.WaveLength, 1e-10f);
  GetReferenceC(IO_Vexa, &h, 1, 0, &off, &ps, &status);
  ASSERT_EQ(status, Success);
  // The size comes from a product of a float quotient and a double factor, so it is compared
  // within float tolerance, not exactly.
  EXPECT_FLOAT_EQ(ps, 1e-3f);
}

TEST(GetReference, MissingHeaderValuesFailWithTheSystemsName) {
  struct Case {
    long rsys;
    const char *unset;  // which value loses its set flag
    bool fails;
  };
  // Only axis 1 loses a set flag, and a case fails only when its system needs that value. E.g.
  // Region still succeeds with BinSiz unflagged, Real without the centre, Tangens without the
  // wavelength and Array without the offset.
  const Case cases[] = {
      {IO_Image, "offset", true},     {IO_Array, "offset", false},
      {IO_Center, "center", true},    {IO_Region, "binsiz", false},
      {IO_Region, "offset", true},    {IO_Real, "pixsiz", true},
      {IO_Real, "center", false},     {IO_Normal, "center", true},
      {IO_Tangens, "distance", true}, {IO_Tangens, "wavelength", false},
      {IO_Vexa, "wavelength", true},  {IO_Vexa, "distance", true},
      {IO_Vexa, "pixsiz", true},
  };
  // This list is indexed by the system number, so it assumes the systems are numbered 1 to 8 in
  // this order.
  const char *names[] = {"", "Array", "Image", "Center", "Region", "Real", "Normal", "Tangens", "Vexa"};
  for (const Case &c : cases) {
    ImgHeadBlk h = Geometry();
    const std::string u = c.unset;
    if (u == "offset") h.Offset[1].I = 0;
    if (u == "center") h.Center[1].I = 0;
    if (u == "binsiz") h.BinSiz[1].I = 0;
    if (u == "pixsiz") h.PixSiz[1].I = 0;
    if (u == "distance") h.SampleDistance.I = 0;
    if (u == "wavelength") h.WaveLength.I = 0;
    float off = -7, ps = -7;
    int status = -99;
    // Failures print one line to standard error. Successes must print nothing, so stderr is
    // captured in every case.
    testing::internal::CaptureStderr();
    GetReferenceC(c.rsys, &h, 1, 0, &off, &ps, &status);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!c.fails) {
      EXPECT_EQ(status, Success) << names[c.rsys] << " without " << u;
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(status, Failed) << names[c.rsys] << " without " << u;
    EXPECT_EQ(err, std::string("GetReferenceC : Missing parameters for the chosen reference system (") +
                       names[c.rsys] + ")\n");
    // The detail names the key and the options of the output and its input.
    const std::map<std::string, std::string> missing = {
        {"offset", "Offset_1 (-i1off or -ooff)"},
        {"center", "Center_1 (-i1cen or -ocen)"},
        {"pixsiz", "PSize_1 (-i1pix or -opix)"},
        {"distance", "SampleDistance (-i1dis or -odis)"},
        {"wavelength", "WaveLength (-i1wvl or -owvl)"},
    };
    // The detail in the error block names the header key of the axis. With 0 as the fourth
    // argument it also names the option of the output (-o...) and of input 1 (-i1...).
    ASSERT_NE(GetVexaErrorBlock()->Message, nullptr) << names[c.rsys] << " without " << u;
    EXPECT_EQ(std::string(GetVexaErrorBlock()->Message), "missing: " + missing.at(u))
        << names[c.rsys];
    // A failure leaves both outputs at their starting -7.
    EXPECT_EQ(off, -7.0f);
    EXPECT_EQ(ps, -7.0f);
  }
}

TEST(GetReference, UnknownSystemFails) {
  ImgHeadBlk h = Geometry();
  // 0, 9 and -1 lie outside the numbered systems. Each must fail with the number in the message
  // and leave the offset untouched.
  for (long rsys : {0L, 9L, -1L}) {
    float off = -7, ps = -7;
    int status = -99;
    testing::internal::CaptureStderr();
    GetReferenceC(rsys, &h, 2, 0, &off, &ps, &status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GetReferenceC : Unknown reference system " + std::to_string(rsys) + "\n");
    EXPECT_EQ(status, Failed);
    EXPECT_EQ(off, -7.0f);
  }
}

TEST(GetReference, ZeroOrNonFiniteDivisorsAreOutOfRange) {
  struct Case {
    long rsys;
    const char *value;
    float v;
    const char *detail;
  };
  const Case cases[] = {
      {IO_Real, "pixsiz", 0.0f, "PSize_2 = 0"},
      {IO_Normal, "pixsiz", kInf, "PSize_2 = inf"},
      {IO_Vexa, "pixsiz", kNaN, "PSize_2 = nan"},
      {IO_Region, "binsiz", 0.0f, "BSize_2 = 0"},
      {IO_Tangens, "distance", 0.0f, "SampleDistance = 0"},
      {IO_Vexa, "distance", -kInf, "SampleDistance = -inf"},
      {IO_Vexa, "wavelength", 0.0f, "WaveLength = 0"},
      {IO_Tangens, "underflow", 0.0f, "Ps_2 = 0"},  // P/S below the smallest float
  };
  for (const Case &c : cases) {
    ImgHeadBlk h = Geometry();
    const std::string u = c.value;
    // Axis 2 is changed here, while the calls below ask for axis 2, so the detail names the keys
    // with suffix _2. Values are printed as 0, inf, nan or -inf.
    if (u == "pixsiz") h.PixSiz[2].V = c.v;
    if (u == "binsiz") h.BinSiz[2].V = c.v;
    if (u == "distance") h.SampleDistance.V = c.v;
    if (u == "wavelength") h.WaveLength.V = c.v;
    // Neither value is zero on its own, but 1e-30 / 1e30 underflows to 0 in float. The check is
    // therefore made on the quotient Ps_2 as well as on the inputs.
    if (u == "underflow") {
      h.PixSiz[2].V = 1e-30f;
      h.SampleDistance.V = 1e30f;
    }
    float off = -7, ps = -7;
    int status = -99;
    // The error block is reset before each call, so the module, routine and message read below can
    // only come from this call.
    VexaError_init();
    GetReferenceC(c.rsys, &h, 2, 0, &off, &ps, &status);
    EXPECT_EQ(status, OutOfRange) << c.detail;
    EXPECT_EQ(ps, -7.0f) << c.detail;
    EXPECT_EQ(Module(), "VexaRoutine");
    EXPECT_EQ(Routine(), "GetReferenceC");
    const VexaErrBlk *b = GetVexaErrorBlock();
    EXPECT_STREQ(b->Message, c.detail);
  }
  // A zero pixel size is no divisor in the Image system.
  ImgHeadBlk h = Geometry();
  // Image uses offsets only and a pixel size of 1, so a zero pixel size in the header is never
  // divided and passes.
  h.PixSiz[1].V = 0.0f;
  float off, ps;
  int status = -99;
  GetReferenceC(IO_Image, &h, 1, 0, &off, &ps, &status);
  EXPECT_EQ(status, Success);
}

TEST(GetReferenceParameters, AllBlocksWithTheOutputShiftAndTrace) {
  ImgHeadBlk ihb[3] = {Geometry(), Geometry(), Geometry()};
  Set(ihb[1].Offset[1], 4.0f);
  ihb[0].Shift[1] = {1.25f, -1};
  // The second member of each Shift is left as -1 in both blocks. Only block 0's shift moves an
  // offset: block 1 keeps 4 + 0.5 = 4.5 despite its own shift of 9.
  ihb[1].Shift[1] = {9.0f, -1};  // only the output's shift counts
  CmdBlk cb = Cmd(IO_Image, 3);
  float off1[3], off2[3], ps1[3], ps2[3];
  int status = -99;
  // Blocks 0 to 2 are filled for both axes under Image. Block 0 gets O1 + 0.5 = 2.5 minus its
  // shift 1.25, and block 2 keeps 2.5.
  GetReferenceParameters(&cb, ihb, 0, 2, off1, off2, ps1, ps2, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(off1[0], 2.5f - 1.25f);
  EXPECT_EQ(off1[1], 4.5f);
  EXPECT_EQ(off1[2], 2.5f);
  EXPECT_EQ(off2[0], -2.5f);  // no shift along axis 2
  EXPECT_EQ(Module(), "VexaRoutine");
  EXPECT_EQ(Routine(), "GetReferenceParametersC");

  // Without block 0 the shift is not applied.
  GetReferenceParametersC(IO_Image, &cb, ihb, 1, 1, 2, off1, ps1, &status);
  EXPECT_EQ(off1[1], 4.5f);

  // With TestBit set, each block in the range prints its offset and size. Block 0 shows 2.5 - 1.25
  // = 1.25.
  cb.TestBit = 1;
  testing::internal::CaptureStdout();
  GetReferenceParametersC(IO_Image, &cb, ihb, 1, 0, 1, off1, ps1, &status);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "GetReferenceParametersC : Image\n"
            "Off_1[0] =  1.25, Ps_1[0] =  1\n"
            "Off_1[1] =  4.5, Ps_1[1] =  1\n");

  // The first failing block ends the routine with its status.
  ihb[2].Offset[2].I = 0;
  cb.TestBit = 0;
  testing::internal::CaptureStderr();
  GetReferenceParameters(&cb, ihb, 0, 2, off1, off2, ps1, ps2, &status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "GetReferenceC : Missing parameters for the chosen reference system (Image)\n");
  EXPECT_EQ(status, Failed);
  // An input block's own option; both coordinates are named.
  ASSERT_NE(GetVexaErrorBlock()->Message, nullptr);
  // Block 2 is an input, so only its own option -i2off is named, with no output option.
  EXPECT_STREQ(GetVexaErrorBlock()->Message, "missing: Offset_2 (-i2off)");
  ihb[2].Offset[1].I = 0;
  testing::internal::CaptureStderr();
  // Now block 2 alone is asked for, with both axes unset.
  GetReferenceParameters(&cb, ihb, 2, 2, off1, off2, ps1, ps2, &status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "GetReferenceC : Missing parameters for the chosen reference system (Image)\n");
  EXPECT_EQ(status, Failed);
  EXPECT_STREQ(GetVexaErrorBlock()->Message, "missing: Offset_1, Offset_2 (-i2off)");
}

// ---------------------------------------------------------------------------
// UpdateLinearParameters, UpdateImageParameters
// ---------------------------------------------------------------------------

TEST(UpdateLinearParameters, ScalesOutputGeometryByThePixelSizeRatio) {
  // Here r = 3 / 1.5 = 2. Region doubles the pixel size (5 to 10) and halves the centre (6 to 3).
  // Real doubles the bin size and halves the centre. Normal and Array double the bin size and keep
  // the centre.
  struct Case {
    long rsys;
    float bin, pix, cen;  // expected output values of axis 1
  };
  // Ps_1: output 3, input 1.5 (r = 2); output bin size 4, pixel size 5, centre 6.
  const Case cases[] = {
      {IO_Region, 4.0f, 10.0f, 3.0f},
      {IO_Real, 8.0f, 5.0f, 3.0f},
      {IO_Normal, 8.0f, 5.0f, 6.0f},
      {IO_Array, 8.0f, 5.0f, 6.0f},
  };
  for (const Case &c : cases) {
    ImgHeadBlk ihb[2] = {Block(4, 4, nullptr), Block(4, 4, nullptr)};
    Set(ihb[0].BinSiz[1], 4.0f);
    Set(ihb[0].PixSiz[1], 5.0f);
    Set(ihb[0].Center[1], 6.0f);
    // Only axis 1 is checked for scaling; this value on axis 2 must come back as 7.
    ihb[0].BinSiz[2] = {7.0f, -1};  // set by an option: stays
    CmdBlk cb = Cmd(c.rsys, 2);
    float off1[2] = {0, 0}, off2[2] = {0, 0}, ps1[2] = {3.0f, 1.5f}, ps2[2] = {3.0f, 1.5f};
    int status = -99;
    UpdateImageParameters(&cb, ihb, 1, 1, off1, off2, ps1, ps2, &status);
    ASSERT_EQ(status, Success) << c.rsys;
    EXPECT_EQ(ihb[0].BinSiz[1].V, c.bin) << c.rsys;
    EXPECT_EQ(ihb[0].PixSiz[1].V, c.pix) << c.rsys;
    EXPECT_EQ(ihb[0].Center[1].V, c.cen) << c.rsys;
    EXPECT_EQ(ihb[0].BinSiz[2].V, 7.0f) << c.rsys;
  }
}

// The status depends on the values and the system. 0 or a non-finite value gives OutOfRange, a
// value of 1e-31 gives DivByZero, and a zero output pixel size passes in Normal, where only the
// bin size takes it.
TEST(UpdateLinearParameters, RefusesZeroTinyAndNonFiniteRatios) {
  struct Case {
    long rsys;
    float psout, psmin;
    int status;
  };
  const Case cases[] = {
      {IO_Normal, 1.0f, 0.0f, OutOfRange},  {IO_Normal, 1.0f, kNaN, OutOfRange},
      {IO_Normal, 1.0f, 1e-31f, DivByZero}, {IO_Real, 0.0f, 1.0f, OutOfRange},
      {IO_Region, kInf, 1.0f, OutOfRange},  {IO_Real, 1e-31f, 1.0f, DivByZero},
      {IO_Normal, 0.0f, 1.0f, Success},  // the bin size becomes 0; nothing is divided by r
  };
  for (const Case &c : cases) {
    ImgHeadBlk ihb[2] = {Block(4, 4, nullptr), Block(4, 4, nullptr)};
    Set(ihb[0].Center[1], 6.0f);
    CmdBlk cb = Cmd(c.rsys, 2);
    // The same pair serves as the pixel sizes of both axes: ps[0] is the output's value and ps[1]
    // the input's.
    float off[2] = {0, 0}, ps[2] = {c.psout, c.psmin};
    int status = -99;
    UpdateLinearParameters(&cb, ihb, 1, 1, 0, 1, 1, off, off, ps, ps, &status);
    EXPECT_EQ(status, c.status) << c.rsys << " " << c.psout << "/" << c.psmin;
    // A refused ratio must leave the header as it was; the centre is the value checked.
    if (c.status != Success) {
      EXPECT_EQ(ihb[0].Center[1].V, 6.0f);
    }
  }
  // Nothing to do: output before the inputs, no input, the output itself.
  ImgHeadBlk ihb[2] = {Block(4, 4, nullptr), Block(4, 4, nullptr)};
  CmdBlk cb = Cmd(IO_Normal, 2);
  // An input pixel size of 0 would be refused if it were used as a divisor. A Success in the three
  // calls below therefore shows that each returns before any division.
  float off[2] = {0, 0}, ps[2] = {1.0f, 0.0f};
  int status = -99;
  UpdateLinearParameters(&cb, ihb, 1, 1, -1, 1, 1, off, off, ps, ps, &status);
  EXPECT_EQ(status, Success);
  UpdateLinearParameters(&cb, ihb, 1, 1, 0, 1, 0, off, off, ps, ps, &status);
  EXPECT_EQ(status, Success);
  UpdateLinearParameters(&cb, ihb, 1, 1, 1, 1, 1, off, off, ps, ps, &status);
  EXPECT_EQ(status, Success);
}

TEST(UpdateLinearParametersDeathTest, UndefinedInputCoordinateEndsTheProcess) {
  // In the call below, coordinate 3 is asked for where only 1 and 2 exist. The routine ends the
  // process with exit code 255 and this message instead of returning a status.
  ImgHeadBlk ihb[2] = {Block(4, 4, nullptr), Block(4, 4, nullptr)};
  CmdBlk cb = Cmd(IO_Normal, 2);
  float off[2] = {0, 0}, ps[2] = {1, 1};
  int status = -99;
  EXPECT_EXIT(UpdateLinearParameters(&cb, ihb, 1, 3, 0, 1, 1, off, off, ps, ps, &status),
              testing::ExitedWithCode(255),
              "ERROR: Undefined input coordinate 3 in UpdateLinearParameters");
}

// ---------------------------------------------------------------------------
// Rectangles and ranges
// ---------------------------------------------------------------------------

TEST(GetRectangle, CommonAndCoveringIntervals) {
  // Output: 5 pixels from world 0 to 10. Inputs: block 1 from 2 to 12,
  // block 2 from -4 to 8 (negative pixel size: reversed axis), block 3 not
  // scaled.
  ImgHeadBlk ihb[4] = {Block(5, 1, nullptr), Block(10, 1, nullptr), Block(6, 1, nullptr),
                       Block(100, 1, nullptr)};
  // Block 3 is flagged not to be scaled. It would cover world 0 to 100, so the large interval
  // ending at 12 shows that it is left out.
  ihb[3].DoNotScale = 1;
  CmdBlk cb = Cmd(IO_Real, 4);
  float off1[4] = {0.5f, 2.5f, -3.5f, 0.5f}, ps1[4] = {2.0f, 1.0f, -2.0f, 1.0f};
  float off2[4] = {0.5f, 0.5f, 0.5f, 0.5f}, ps2[4] = {1, 1, 1, 1};
  float W1 = 0, W3 = 0;
  // Edges run from index -0.5 to dim - 0.5. Block 1 covers 2 to 12 and block 2 covers (-0.5 - 3.5)
  // * -2 = 8 down to (5.5 - 3.5) * -2 = -4. The common part with the output is 2 to 8, and the
  // covering interval is -4 to 12.
  GetSmallRectangle(&cb, ihb, 1, 1, 0, 1, 3, off1, ps1, off2, ps2, &W1, &W3);
  EXPECT_EQ(W1, 2.0f);
  EXPECT_EQ(W3, 8.0f);
  GetLargeRectangle(&cb, ihb, 1, 1, 0, 1, 3, off1, ps1, off2, ps2, &W1, &W3);
  EXPECT_EQ(W1, -4.0f);
  EXPECT_EQ(W3, 12.0f);
  // Without an output the first input starts the interval.
  GetSmallRectangle(&cb, ihb, 1, 1, -1, 1, 1, off1, ps1, off2, ps2, &W1, &W3);
  EXPECT_EQ(W1, 2.0f);
  EXPECT_EQ(W3, 12.0f);
}

TEST(GetLinearRange, OutputRangeAndInputSteps) {
  // Array-like geometry: an input of 10 pixels with Ps 1 covers 0 to 10; an
  // output of 5 pixels with Ps 2.
  ImgHeadBlk ihb[2] = {Block(5, 3, nullptr), Block(10, 3, nullptr)};
  CmdBlk cb = Cmd(IO_Array, 2);
  // Index 0 of each array is the output and index 1 the input. With world = (i + 0.5) * 2, output
  // pixel 0 lies at 1 and pixel 4 at 9.
  float off1[2] = {0.5f, 0.5f}, ps1[2] = {2.0f, 1.0f}, off2[2] = {0.5f, 0.5f}, ps2[2] = {1, 1};
  struct Case {
    int w1i;
    float w1;
    float f1o, f3o, dfo;
    int imin, imax;
    float wmin, wmax, dw, f1i, f3i, dfi;
  };
  // In the first case the whole output is used, and one output pixel spans two input indices. In
  // the second, a lower limit of 4.2 starts the range at output pixel 2 (world 5). Its lower edge
  // at world 4 is index 1.5 in the output and 3.5 in the input.
  const Case cases[] = {
      {0, 0.0f, -0.5f, 4.5f, 1.0f, 0, 4, 1.0f, 9.0f, 2.0f, -0.5f, 9.5f, 2.0f},
      {1, 4.2f, 1.5f, 4.5f, 1.0f, 2, 4, 5.0f, 9.0f, 2.0f, 3.5f, 9.5f, 2.0f},  // narrowed
  };
  for (const Case &c : cases) {
    float f1[2], f3[2], Df[2], Wmin, Wmax, DW;
    int Imin, Imax;
    GetLinearRange(&cb, ihb, 1, 1, 0, 1, 1, c.w1i, c.w1, 0, 0.0f, off1, ps1, off2, ps2, f1, f3,
                   Df, &Imin, &Imax, &Wmin, &Wmax, &DW, 1);
    EXPECT_EQ(f1[0], c.f1o);
    EXPECT_EQ(f3[0], c.f3o);
    EXPECT_EQ(Df[0], c.dfo);
    EXPECT_EQ(Imin, c.imin);
    EXPECT_EQ(Imax, c.imax);
    EXPECT_EQ(Wmin, c.wmin);
    EXPECT_EQ(Wmax, c.wmax);
    EXPECT_EQ(DW, c.dw);
    EXPECT_EQ(f1[1], c.f1i);
    EXPECT_EQ(f3[1], c.f3i);
    EXPECT_EQ(Df[1], c.dfi);
  }
}

TEST(GetLinearRange, ModesAndUserLimits) {
  // Output: 20 pixels, world 0 to 20; input: 10 pixels, world 5 to 15.
  ImgHeadBlk ihb[2] = {Block(20, 1, nullptr), Block(10, 1, nullptr)};
  CmdBlk cb = Cmd(IO_Image, 2);
  float off1[2] = {0.5f, 5.5f}, ps1[2] = {1, 1}, off2[2] = {0.5f, 0.5f}, ps2[2] = {1, 1};
  float f1[2], f3[2], Df[2], Wmin, Wmax, DW;
  int Imin, Imax;
  // In mode 1 the range is limited to the area shared with the input, world 5 to 15, so output
  // pixels 5 to 14. A user lower limit of 7 then raises the start to 7, while an upper limit of 30
  // lies beyond the input and changes nothing.
  GetLinearRange(&cb, ihb, 1, 1, 0, 1, 1, 0, 0, 0, 0, off1, ps1, off2, ps2, f1, f3, Df, &Imin,
                 &Imax, &Wmin, &Wmax, &DW, 1);
  EXPECT_EQ(Imin, 5);
  EXPECT_EQ(Imax, 14);
  GetLinearRange(&cb, ihb, 1, 1, 0, 1, 1, 1, 7.0f, 1, 30.0f, off1, ps1, off2, ps2, f1, f3, Df,
                 &Imin, &Imax, &Wmin, &Wmax, &DW, 1);
  EXPECT_EQ(Imin, 7);
  EXPECT_EQ(Imax, 14);
  // In mode 2 the whole output (pixels 0 to 19) is used. The input indices of world 0 and 20 are 0
  // - 5.5 = -5.5 and 20 - 5.5 = 14.5, outside the input's own -0.5 to 9.5.
  GetLinearRange(&cb, ihb, 1, 1, 0, 1, 1, 0, 0, 0, 0, off1, ps1, off2, ps2, f1, f3, Df, &Imin,
                 &Imax, &Wmin, &Wmax, &DW, 2);
  EXPECT_EQ(Imin, 0);
  EXPECT_EQ(Imax, 19);
  EXPECT_EQ(f1[1], -5.5f);
  EXPECT_EQ(f3[1], 14.5f);
  // Without an output only the inputs' index ranges: user limits outside the
  // images widen them in mode 2.
  Imin = Imax = 77;
  // The limits 2 and 18 give input indices 2 - 5.5 = -3.5 and 18 - 5.5 = 12.5. The output range is
  // set to the empty 0 to -1, not left at 77.
  GetLinearRange(&cb, ihb, 1, 1, -1, 1, 1, 1, 2.0f, 1, 18.0f, off1, ps1, off2, ps2, f1, f3, Df,
                 &Imin, &Imax, &Wmin, &Wmax, &DW, 2);
  EXPECT_EQ(f1[1], -3.5f);
  EXPECT_EQ(f3[1], 12.5f);
  EXPECT_EQ(Imin, 0);
  EXPECT_EQ(Imax, -1);
  // A common area outside the output gives an empty range.
  float offo[2] = {30.5f, 5.5f};
  GetLinearRange(&cb, ihb, 1, 1, 0, 1, 1, 0, 0, 0, 0, offo, ps1, off2, ps2, f1, f3, Df, &Imin,
                 &Imax, &Wmin, &Wmax, &DW, 1);
  EXPECT_LT(Imax, Imin);
}

TEST(GetLinearRange, NonFiniteOffsetsGiveAnEmptyRange) {
  ImgHeadBlk ihb[2] = {Block(20, 1, nullptr), Block(10, 1, nullptr)};
  CmdBlk cb = Cmd(IO_Image, 2);
  float off1[2] = {kNaN, 5.5f}, ps1[2] = {1, 1}, off2[2] = {0.5f, 0.5f}, ps2[2] = {1, 1};
  float f1[2], f3[2], Df[2], Wmin, Wmax, DW;
  int Imin = 5, Imax = 5;
  // With a NaN output offset, the range comes out as 0 to -1 rather than keeping the 5 it started
  // with.
  GetLinearRange(&cb, ihb, 1, 1, 0, 1, 1, 0, 0, 0, 0, off1, ps1, off2, ps2, f1, f3, Df, &Imin,
                 &Imax, &Wmin, &Wmax, &DW, 1);
  EXPECT_EQ(Imin, 0);
  EXPECT_EQ(Imax, -1);
}

TEST(GetImageRange, BothAxesOfTheOutput) {
  ImgHeadBlk ihb[2] = {Block(5, 4, nullptr), Block(10, 8, nullptr)};
  CmdBlk cb = Cmd(IO_Array, 2);
  float off1[2] = {0.5f, 0.5f}, ps1[2] = {2.0f, 1.0f}, off2[2] = {0.5f, 0.5f}, ps2[2] = {1, 1};
  float f1_1[2], f3_1[2], Df_1[2], f1_2[2], f3_2[2], Df_2[2];
  int Imin_1, Imax_1, Imin_2, Imax_2;
  float Wmin_1, Wmax_1, DW_1, Wmin_2, Wmax_2, DW_2;
  // Axis 1 repeats the geometry of OutputRangeAndInputSteps. On axis 2 both sizes are 1, so the
  // last output row edge at world 4 is input index 4 - 0.5 = 3.5.
  GetImageRange(&cb, ihb, 1, 1, off1, off2, ps1, ps2, f1_1, f3_1, Df_1, f1_2, f3_2, Df_2, &Imin_1,
                &Imax_1, &Imin_2, &Imax_2, &Wmin_1, &Wmax_1, &DW_1, &Wmin_2, &Wmax_2, &DW_2, 1);
  EXPECT_EQ(Imax_1, 4);
  EXPECT_EQ(DW_1, 2.0f);
  EXPECT_EQ(Df_1[1], 2.0f);
  EXPECT_EQ(Imin_2, 0);
  EXPECT_EQ(Imax_2, 3);  // the output's 4 rows, world 0 to 4
  EXPECT_EQ(DW_2, 1.0f);
  EXPECT_EQ(f3_2[1], 3.5f);
}

TEST(GetLinearRangeDeathTest, UndefinedModeEndsTheProcess) {
  ImgHeadBlk ihb[2] = {Block(5, 4, nullptr), Block(10, 8, nullptr)};
  CmdBlk cb = Cmd(IO_Array, 2);
  float o[2] = {0.5f, 0.5f}, p[2] = {1, 1}, f1[2], f3[2], Df[2], a, b, c;
  int i, j;
  // Modes 1 and 2 are the ones used above; mode 3 ends the process with code 255.
  EXPECT_EXIT(GetLinearRange(&cb, ihb, 1, 1, 0, 1, 1, 0, 0, 0, 0, o, p, o, p, f1, f3, Df, &i, &j,
                             &a, &b, &c, 3),
              testing::ExitedWithCode(255), "GetLinearRange : undefined mode 3");
}

// ---------------------------------------------------------------------------
// arc_lfactor, projections
// ---------------------------------------------------------------------------

TEST(ArcLfactor, AngularAndSquaredFactors) {
  // 3 x 3 around the centre (1, 1) of pixel coordinates... centre 1.5 in
  // image coordinates puts pixel (1, 1) at W = 0.
  const int d1 = 3, d2 = 3;
  const float off = 0.0f, cen = 1.5f, sangle = 0.3f;
  // Bit 1 of the mode turns on the angular factor and bit 2 the s^2 factor, so the three passes
  // cover each alone and both together.
  for (int mode = 1; mode <= 3; ++mode) {
    const int csym = mode & 1, s2 = mode & 2;
    std::vector<float> v(9), e(9);
    for (int i = 0; i < 9; ++i) {
      v[i] = 1.0f + i;
      e[i] = 0.5f * i;
    }
    v[2] = -1.0f;  // dummy: unchanged
    const std::vector<float> v0 = v, e0 = e;
    int status = -99;
    // Both axes use offset 0 and centre 1.5. Under Tangens the offset becomes 0 - 1.5 + 0.5 = -1
    // and the size 2e-4 / 0.5 = 4e-4, so pixel i1 lies at (i1 - 1) * 4e-4.
    arc_lfactor(v.data(), e.data(), d1, d2, off, 2e-4f, cen, off, 2e-4f, cen, 0.5f, 1e-10f, -1.0f,
                0.1f, sangle, IO_Tangens, csym, s2, 0, &status);
    ASSERT_EQ(status, Success);
    const double ps = double(2e-4f / 0.5f);
    for (int i2 = 0; i2 < d2; ++i2)
      for (int i1 = 0; i1 < d1; ++i1) {
        const int i = i1 + d1 * i2;
        if (i == 2) {
          EXPECT_EQ(v[i], v0[i]);
          continue;
        }
        const double x = (i1 - 1.0) * ps, y = (i2 - 1.0) * ps, r = std::hypot(x, y);
        double g = 1.0;
        // At the centre pixel r is 0, where the angle is undefined; the expected angular factor
        // there is 0.
        if (csym) g *= r > 0 ? std::fabs(std::sin(std::atan2(y, x) - sangle)) * std::numbers::pi / 2 : 0.0;
        if (s2) g *= r * r;
        // The values are scaled by the factor and the e array by its square. A tiny absolute term
        // lets expected zeros, such as at the centre, compare.
        EXPECT_NEAR(v[i], v0[i] * g, 1e-6 * std::fabs(v0[i] * g) + 1e-30) << mode << " " << i;
        EXPECT_NEAR(e[i], e0[i] * g * g, 1e-6 * std::fabs(e0[i] * g * g) + 1e-38) << mode << " " << i;
      }
  }
}

TEST(ArcLfactor, OnlyCentreBasedSystemsAndValidDivisors) {
  std::vector<float> v = {1, 2};
  int status = -99;
  testing::internal::CaptureStderr();
  // Real has no centre, so it is refused with Failed and the list of accepted systems.
  arc_lfactor(v.data(), nullptr, 2, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0.1f, 0, IO_Real, 1, 0, 0, &status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Only the following reference systems can be chosen:\nCenter, Normal, Tangens, Vexa \n");
  EXPECT_EQ(status, Failed);
  // A zero sample distance under Tangens, and a NaN wavelength under Vexa, are the divisors of
  // those pixel sizes; both give OutOfRange.
  arc_lfactor(v.data(), nullptr, 2, 1, 0, 1, 0, 0, 1, 0, 0.0f, 1, 0, 0.1f, 0, IO_Tangens, 1, 0, 0,
              &status);
  EXPECT_EQ(status, OutOfRange);
  arc_lfactor(v.data(), nullptr, 2, 1, 0, 1, 0, 0, 1, 0, 1, kNaN, 0, 0.1f, 0, IO_Vexa, 0, 1, 0,
              &status);
  EXPECT_EQ(status, OutOfRange);
  // Neither factor: nothing changes.
  arc_lfactor(v.data(), nullptr, 2, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0.1f, 0, IO_Center, 0, 0, 0, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], 2.0f);
}

TEST(Projection, CallsTheNumericsProjectionWithATrace) {
  std::vector<float> data(12);
  for (int i = 0; i < 12; ++i) data[i] = float(i * i) / 7.0f;
  std::vector<float> a(4), b(4), va(4), vb(4);
  testing::internal::CaptureStdout();
  // Projection_1 takes one argument more than project_1, the trailing 1. With it, it prints its
  // trace line, and its result must match project_1's.
  Projection_1(a.data(), va.data(), 4, 0, 3, -1, 2.0f, data.data(), nullptr, 4, 3, -0.5f, 3.5f,
               1.0f, -0.5f, 2.5f, 0, 0.1f, 1, 1);
  Projection_2(b.data(), vb.data(), 3, 0, 2, -1, 2.0f, data.data(), nullptr, 4, 3, -0.5f, 3.5f,
               -0.5f, 2.5f, 1.0f, 0, 0.1f, 1, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "+++ Projection_1\n+++ Projection_2\n");
  std::vector<float> c(4), vc(4);
  project_1(c.data(), vc.data(), 4, 0, 3, -1, 2.0f, data.data(), nullptr, 4, 3, -0.5f, 3.5f, 1.0f,
            -0.5f, 2.5f, 0, 0.1f, 1);
  vexa_test::ExpectSameFloats(a, c, "projection 1");
  // Column 0 averaged over the three rows, times 2.
  EXPECT_FLOAT_EQ(a[0], 2.0f * (data[0] + data[4] + data[8]) / 3.0f);
  // Projection_2 runs the other way: element 1 is row 1 (data[4] to data[7]) averaged over its
  // four columns, times 2.
  EXPECT_FLOAT_EQ(b[1], 2.0f * (data[4] + data[5] + data[6] + data[7]) / 4.0f);
}
