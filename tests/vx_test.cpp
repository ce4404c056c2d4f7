// Detector-geometry record: defaults, copying, printing, reading from texts,
// error texts and debug switches.
#include "omxpack/num/vx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "omxpack/num/numio.h"
#include "omxpack/num/raster.h"

namespace {

// Everything a function prints to a FILE *, as text.
template <typename F>
std::string printed(F f) {
  char *buf = nullptr;
  size_t len = 0;
  // open_memstream keeps buf and len current only after fflush or fclose, so the string is built
  // after the fclose below. The buffer it grows comes from malloc, so it is released with free.
  FILE *out = open_memstream(&buf, &len);
  f(out);
  std::fclose(out);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// Mutable argument vector for vx_rd_params, NULL-terminated.
struct Argv {
  // ptrs points into the buffers that texts owns, so texts must not change after construction. The
  // trailing nullptr is the end mark vx_rd_params stops at.
  std::vector<std::string> texts;
  std::vector<char *> ptrs;
  explicit Argv(std::vector<std::string> t) : texts(std::move(t)) {
    // The non-const data() (C++17) yields the writable char * that vx_rd_params takes.
    for (auto &s : texts) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  char **argv() { return ptrs.data(); }
};

// Tests that switch the debug flags derive from this fixture, so every later test starts with all
// flags off. Stdout is captured around the reset only to discard whatever vx_debug_set prints
// while a debug flag is still on.
class VxDebugGuard : public ::testing::Test {
 protected:
  void TearDown() override {
    testing::internal::CaptureStdout();
    vx_debug_set(0);
    testing::internal::GetCapturedStdout();
  }
};

// The table of a new record, written out from the print formats by hand
// (python3's % formatting of the same formats gives the same text).
constexpr const char kDefaultTable[] =
    "    pro       =          1 : projection type (1,2)\n"
    "    ori       =          1 : orientation number (1-16)\n"
    "    axis1     =          1 : type of axis 1 (1,2,3)\n"
    "    axis2     =          1 : type of axis 2 (1,2,3)\n"
    "    dim1      =          0 : dimension 1 of 2d array\n"
    "    dim2      =          1 : dimension 2 of 2d array\n"
    "    off1      =          0 : offset 1 of array coordinates\n"
    "    off2      =          0 : offset 2 of array coordinates\n"
    "    bis1      =          1 : binning size 1\n"
    "    bis2      =          1 : binning size 2\n"
    "    ras1      =          0 : raster region of axis 1\n"
    "    ras2      =          0 : raster region of axis 2\n"
    "    pix1      =          1 : pixel size 1 [m]\n"
    "    pix2      =          1 : pixel size 2 [m]\n"
    "    cen1      =          0 : PONI 1 (point of normal incidence)\n"
    "    cen2      =          0 : PONI 2 (point of normal incidence)\n"
    "    dis       =          1 : distance sample-PONI [m]\n"
    "    rot1      =          0 : detector rotation 1 [rad] (         0 deg)\n"
    "    rot2      =          0 : detector rotation 2 [rad] (         0 deg)\n"
    "    rot3      =          0 : detector rotation 3 [rad] (         0 deg)\n"
    "    wvl       =          1 : wavelength [m]\n"
    "    bcen1     =          0 : beam center 1\n"
    "    bcen2     =          0 : beam center 2\n"
    "    bdis      =          1 : distance sample-bcen [m]\n"
    "    tilt1      =          0 : detector tilt 1 [rad] (         0 deg)\n"
    "    tilt2      =          0 : detector tilt 2 [rad] (         0 deg)\n"
    "    tilt3      =          0 : detector tilt 3 [rad] (         0 deg)\n";

TEST(VxRecordTest, VersionNamesModuleVersionAndDate) {
  // Only substrings are checked, so any other text around the module name, number and date still
  // passes.
  std::string v = vx_version();
  EXPECT_NE(v.find("vx"), std::string::npos);
  EXPECT_NE(v.find("V1.09"), std::string::npos);
  EXPECT_NE(v.find("2011-12-14"), std::string::npos);
}

TEST(VxRecordTest, NewRecordHasDefaultsAndNoFlags) {
  VXParams *p = vx_new(nullptr);
  ASSERT_NE(p, nullptr);
  // Only a sample of the fields is checked one by one; the printed table below covers all 27
  // values, and its blank flag column shows that no field is marked as given.
  EXPECT_EQ(p->pro.V, 1);
  EXPECT_EQ(p->ori.V, 1);
  EXPECT_EQ(p->axis1.V, 1);
  EXPECT_EQ(p->axis2.V, 1);
  EXPECT_EQ(p->dim1.V, 0);
  EXPECT_EQ(p->dim2.V, 1);
  EXPECT_EQ(p->bis1.V, 1.0);
  EXPECT_EQ(p->pix2.V, 1.0);
  EXPECT_EQ(p->dis.V, 1.0);
  EXPECT_EQ(p->wvl.V, 1.0);
  EXPECT_EQ(p->bdis.V, 1.0);
  EXPECT_EQ(p->cen1.V, 0.0);
  EXPECT_EQ(p->tilt3.V, 0.0);
  EXPECT_EQ(printed([&](FILE *o) { vx_pr_params(o, p); }), kDefaultTable);
  // vx_free hands back NULL here, so the test both frees the record and checks that result.
  EXPECT_EQ(vx_free(p), nullptr);
}

TEST(VxRecordTest, InitResetsCallersRecordAndNullStaysNull) {
  VXParams p;
  p.dis = {3.0, 1};
  p.dim2 = {7, 1};
  EXPECT_EQ(vx_init(&p), &p);
  EXPECT_EQ(p.dis.V, 1.0);
  EXPECT_EQ(p.dis.I, 0);
  EXPECT_EQ(p.dim2.V, 1);
  EXPECT_EQ(p.dim2.I, 0);
  EXPECT_EQ(vx_init(nullptr), nullptr);
  EXPECT_EQ(vx_init_params(nullptr), nullptr);
  p.wvl = {2.0, 1};
  // Given an existing record, vx_new reinitialises it in place and returns it instead of
  // allocating, which clears the wvl flag set just above.
  EXPECT_EQ(vx_new(&p), &p);
  EXPECT_EQ(p.wvl.I, 0);
  EXPECT_EQ(vx_free(nullptr), nullptr);
}

TEST(VxRecordTest, CopyTakesValuesAndFlagsAndRefusesNull) {
  VXParams a, b;
  vx_new(&a);
  vx_new(&b);
  a.cen1 = {12.5, 1};
  a.ori = {5, 1};
  // The copy takes flags as well as values, so b.cen1 arrives as {12.5, 1} and not only 12.5.
  EXPECT_EQ(vx_cp_params(&b, &a), &b);
  EXPECT_EQ(b.cen1.V, 12.5);
  EXPECT_EQ(b.cen1.I, 1);
  EXPECT_EQ(b.ori.V, 5);
  EXPECT_EQ(vx_cp_params(nullptr, &a), nullptr);
  b.cen1 = {1.0, 0};
  // With a null source, the call returns NULL before writing anything, so the reset value 1.0 in b
  // survives.
  EXPECT_EQ(vx_cp_params(&b, nullptr), nullptr);
  EXPECT_EQ(b.cen1.V, 1.0);  // nothing copied
}

TEST(VxRecordTest, TableMarksSetFieldsAndShowsDegrees) {
  VXParams p;
  vx_new(&p);
  p.pro = {2, 1};
  p.ori = {6, 1};
  p.dim1 = {1024, 1};
  p.pix1 = {1e-4, 1};
  p.rot2 = {0.5, 1};
  p.tilt2 = {-0.25, 1};
  p.wvl = {1.5e-10, 1};
  p.bcen1 = {512.5, 1};
  // Set fields print with "  X " in place of four spaces. Rotations and tilts add degrees: 0.5 rad
  // * 180 / pi = 28.6479 and -0.25 rad gives -14.3239. The tilt rows carry one more space after
  // the name, and the expected lines match that exactly.
  std::string s = printed([&](FILE *o) { vx_pr_params(o, &p); });
  const char *lines[] = {
      "  X pro       =          2 : projection type (1,2)\n",
      "  X ori       =          6 : orientation number (1-16)\n",
      "    axis1     =          1 : type of axis 1 (1,2,3)\n",
      "  X dim1      =       1024 : dimension 1 of 2d array\n",
      "  X pix1      =     0.0001 : pixel size 1 [m]\n",
      "  X rot2      =        0.5 : detector rotation 2 [rad] (   28.6479 deg)\n",
      "  X wvl       =    1.5e-10 : wavelength [m]\n",
      "  X bcen1     =      512.5 : beam center 1\n",
      "  X tilt2      =      -0.25 : detector tilt 2 [rad] (  -14.3239 deg)\n",
  };
  // Rows are searched as substrings, so their order and the unlisted rows are not checked; on
  // failure the whole table is printed.
  for (const char *l : lines) EXPECT_NE(s.find(l), std::string::npos) << l << "in\n" << s;
  // A null record prints nothing, and a null stream makes vx_pr_params return 0.
  EXPECT_EQ(printed([&](FILE *o) { vx_pr_params(o, nullptr); }), "");
  EXPECT_EQ(vx_pr_params(nullptr, &p), 0);
}

TEST(VxRecordTest, LineFormPrintsDashesForUnsetFields) {
  VXParams p;
  vx_new(&p);
  std::string dashes;
  // The line form writes one token and a space per field, and a dash for each unset field; 27
  // fields give 27 "- " pairs with no newline.
  for (int i = 0; i < 27; ++i) dashes += "- ";
  EXPECT_EQ(printed([&](FILE *o) { vx_pr_params_line(o, &p, 0); }), dashes);
  // Flag 1 puts the VXPARAMS header and a newline in front of the same tokens.
  EXPECT_EQ(printed([&](FILE *o) { vx_pr_params_line(o, &p, 1); }),
            std::string(VXPARAMS) + "\n" + dashes);
  p.pro = {2, 1};
  p.dim1 = {1024, 1};
  p.pix1 = {7.5e-05, 1};
  p.tilt3 = {-0.5, 1};
  // Traced by column: pro=2 is column 1 and dim1=1024 column 5, with dashes for columns 2-4 and
  // 6-12. pix1 is column 13, and the loop adds dashes for columns 14 (pix2) to 26 (tilt2). tilt3
  // is column 27.
  std::string expect = "2 - - - 1024 - - - - - - - 7.5e-05 ";
  for (int i = 14; i <= 26; ++i) expect += "- ";
  expect += "-0.5 ";
  EXPECT_EQ(printed([&](FILE *o) { vx_pr_params_line(o, &p, 0); }), expect);
  // The header names the columns in the same order as the tokens, after a leading '#'.
  EXPECT_STREQ(VXPARAMS,
               "#pro ori axis1 axis2 dim1 dim2 off1 off2 bis1 bis2 ras1 ras2 pix1 pix2 cen1 cen2 "
               "dis rot1 rot2 rot3 wvl bcen1 bcen2 bdis tilt1 tilt2 tilt3");
}

TEST(VxRecordTest, LineFormOfNullRecordPrintsNothing) {
  // The header is not printed for a null record either, even with flag 1, and the call returns 0.
  EXPECT_EQ(printed([&](FILE *o) { EXPECT_EQ(vx_pr_params_line(o, nullptr, 1), 0); }), "");
}

TEST(VxRecordTest, ReadsTextsInColumnOrderWithoutTouchingThem) {
  // Texts fill fields in column order: pro, ori, axis1, axis2, dim1. Words are matched without
  // regard to case ("WAXS" gives 2, like "waxs" below), "-" leaves ori unset, and fields past the
  // last text stay unset.
  Argv a({"WAXS", "-", "Angle", "numerator", "1024"});
  int err = -1;
  VXParams *p = vx_rd_params(nullptr, a.argv(), &err);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(p->pro.V, 2);
  EXPECT_EQ(p->pro.I, 1);
  EXPECT_EQ(p->ori.I, 0);
  EXPECT_EQ(p->axis1.V, 2);
  EXPECT_EQ(p->axis2.V, 3);
  EXPECT_EQ(p->dim1.V, 1024);
  EXPECT_EQ(p->dim1.I, 1);
  EXPECT_EQ(p->dim2.I, 0);
  EXPECT_EQ(p->dis.I, 0);
  // The caller's texts keep their case.
  EXPECT_STREQ(a.argv()[0], "WAXS");
  EXPECT_STREQ(a.argv()[2], "Angle");
  EXPECT_STREQ(a.argv()[3], "numerator");
  vx_free(p);
}

TEST(VxRecordTest, ReadsProjectionWords) {
  struct Case { const char *text; int value; int err; };
  // Words give projection 1 or 2. Any other text goes to the integer expression reader, so "3*1"
  // is read as 3 without a range check, "spx" fails, and a number too large for that reader gives
  // NumIntegerOverflow.
  const Case cases[] = {
      {"vexa", 1, 0},  {"S", 1, 0},  {"nothing", 1, 0}, {"No", 1, 0},  {"waxs", 2, 0},
      {"SP", 2, 0},    {"ewald", 2, 0}, {"2", 2, 0},    {"3*1", 3, 0}, {"spx", 0, -1},
      {"4294967297", 0, NumIntegerOverflow},
  };
  for (const auto &c : cases) {
    Argv a({c.text});
    int err = 0;
    VXParams p;
    VXParams *r = vx_rd_params(&p, a.argv(), &err);
    if (c.err == 0) {
      ASSERT_EQ(r, &p) << c.text;
      EXPECT_EQ(err, 0) << c.text;
      EXPECT_EQ(p.pro.V, c.value) << c.text;
      EXPECT_EQ(p.pro.I, 1) << c.text;
    } else {
      EXPECT_EQ(r, nullptr) << c.text;
      // An err of -1 in the table stands for any nonzero error value.
      if (c.err > 0) EXPECT_EQ(err, c.err) << c.text;
      else EXPECT_NE(err, 0) << c.text;  // handed to the integer reader, which refuses it
    }
  }
}

TEST(VxRecordTest, ReadsOrientationsAndNumbersWithUnits) {
  // "." and "..." leave pro and axis1 unset like "-". "2,1,3" is read as an axis order, and unit
  // suffixes are converted: 0.1_mm gives 1e-4 m, 2_deg gives radians and 0.1_nm gives 1e-10 m.
  // rot3 "0" is flagged although it is zero, and the 28th text is never read.
  Argv a({".", "2,1,3", "...", "1", "10", "20", "-0.5", "2.5", "2", "2", "2048", "1024",
          "0.1_mm", "75_um", "512.5", "300.25", "1.5_m", "2_deg", "-", "0", "0.1_nm", "600",
          "310", "1.6", "0.1", "0.2", "0.3", "ignored"});
  int err = -1;
  VXParams p;
  ASSERT_EQ(vx_rd_params(&p, a.argv(), &err), &p);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(p.pro.I, 0);
  EXPECT_EQ(p.ori.V, 5);  // the order (2, 1, 3)
  EXPECT_EQ(p.ori.I, 1);
  EXPECT_EQ(p.axis1.I, 0);
  EXPECT_EQ(p.axis2.V, 1);
  EXPECT_EQ(p.dim1.V, 10);
  EXPECT_EQ(p.dim2.V, 20);
  EXPECT_EQ(p.off1.V, -0.5);
  EXPECT_EQ(p.off2.V, 2.5);
  EXPECT_EQ(p.ras1.V, 2048.0);
  EXPECT_DOUBLE_EQ(p.pix1.V, 1e-4);
  EXPECT_DOUBLE_EQ(p.pix2.V, 75e-6);
  EXPECT_EQ(p.cen2.V, 300.25);
  EXPECT_DOUBLE_EQ(p.dis.V, 1.5);
  EXPECT_DOUBLE_EQ(p.rot1.V, 2.0 * 3.14159265358979323846 / 180.0);
  EXPECT_EQ(p.rot2.I, 0);
  EXPECT_EQ(p.rot3.I, 1);
  EXPECT_DOUBLE_EQ(p.wvl.V, 1e-10);
  EXPECT_EQ(p.tilt3.V, 0.3);
  EXPECT_EQ(p.tilt3.I, 1);

  Argv b({"1", "3"});  // a three-axis configuration number
  ASSERT_EQ(vx_rd_params(&p, b.argv(), &err), &p);
  EXPECT_EQ(p.ori.V, 3);
  EXPECT_EQ(p.dis.I, 0);  // reset first
}

TEST(VxRecordTest, ConversionErrorEndsReading) {
  // 1/0 for off1: the expression reader's error, NULL, and the fields read
  // before stay in the caller's record.
  Argv a({"1", "1", "1", "1", "100", "200", "1/0", "5"});
  int err = 0;
  VXParams p;
  EXPECT_EQ(vx_rd_params(&p, a.argv(), &err), nullptr);
  EXPECT_EQ(err, NumDivByZero);
  EXPECT_EQ(p.dim2.V, 200);
  EXPECT_EQ(p.dim2.I, 1);
  EXPECT_EQ(p.off1.I, 0);
  EXPECT_EQ(p.off2.I, 0);

  // A record allocated by the call is released (checked by the sanitizer
  // build) and NULL returned.
  EXPECT_EQ(vx_rd_params(nullptr, a.argv(), &err), nullptr);
  EXPECT_EQ(err, NumDivByZero);

  // A bad orientation text gives the raster text reader's error value.
  Argv b({"1", "1,1"});
  EXPECT_EQ(vx_rd_params(&p, b.argv(), &err), nullptr);
  EXPECT_EQ(err, RasterStrAxisTwice);

  // perrval may be NULL.
  EXPECT_EQ(vx_rd_params(nullptr, a.argv(), nullptr), nullptr);
}

TEST(VxRecordTest, TextLeftAfterValueIsAnError) {
  // 0.1mm without the unit's underscore would silently read 0.1 m.
  const char *texts[] = {"0.1mm", "12 x", "1,5"};
  for (const char *t : texts) {
    Argv a({"1", "1", "1", "1", "1", "1", t});
    int err = 0;
    VXParams p;
    EXPECT_EQ(vx_rd_params(&p, a.argv(), &err), nullptr) << t;
    EXPECT_EQ(err, NumScanError) << t;
  }
  // Trailing white space is not counted as leftover text.
  Argv ok({"1", "1", "1", "1", "1", "1", "0.5 "});
  int err = -1;
  VXParams p;
  EXPECT_EQ(vx_rd_params(&p, ok.argv(), &err), &p);
  EXPECT_EQ(p.off1.V, 0.5);
}

TEST(VxRecordTest, NullArgvGivesNullWithoutError) {
  int err = 7;
  // A null argv gives NULL yet sets err to 0. An argv holding only its terminator still allocates
  // a record, with no field flagged.
  EXPECT_EQ(vx_rd_params(nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, 0);
  char *empty[] = {nullptr};
  VXParams *p = vx_rd_params(nullptr, empty, &err);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->pro.I, 0);
  vx_free(p);
}

TEST(VxRecordTest, ErrorTexts) {
  struct Case { int errval; const char *text; };
  // Values 0 to 15 have texts of their own; any other value, negative ones included, gives "error
  // value".
  const Case cases[] = {
      {0, "success"},
      {1, "NULL pointer"},
      {2, "invalid projection"},
      {3, "invalid orientation"},
      {4, "invalid axis type"},
      {5, "memory allocation error"},
      {6, "order calculation error"},
      {7, "matrix calculation error"},
      {8, "angle calculation error"},
      {9, "beam center calculation error"},
      {10, "beam distance calculation error"},
      {11, "center calculation error"},
      {12, "distance calculation error"},
      {13, "copying error"},
      {14, "array size too small"},
      {15, "raster error"},
      {16, "error value"},
      {22, "error value"},
      {-1, "error value"},
  };
  char buf[64];
  for (const auto &c : cases) {
    EXPECT_EQ(vx_errval2str(buf, sizeof(buf), c.errval), buf);
    EXPECT_STREQ(buf, c.text) << c.errval;
  }
  // A buffer of 5 bytes holds four characters and the terminator. A null buffer or a size of 0
  // gives NULL and leaves the buffer untouched.
  EXPECT_STREQ(vx_errval2str(buf, 5, 0), "succ");
  EXPECT_EQ(vx_errval2str(nullptr, 5, 0), nullptr);
  buf[0] = 'x';
  EXPECT_EQ(vx_errval2str(buf, 0, 0), nullptr);
  EXPECT_EQ(buf[0], 'x');
}

TEST(VxRecordTest, UsageTextListsTheFlags) {
  // The level switch covers two bits (0x6), so it holds values 0 to 3.
  EXPECT_STREQ(vx_usage2str(),
               "verbose:0x1,level:0x6,showdata:0x8,showtemp:0x10,vxdebug:0x20,vxraster:0x40");
}

TEST_F(VxDebugGuard, DebugSetStoresFlagsAndLevelQuietly) {
  testing::internal::CaptureStdout();
  // Worked: 0x46 & 0x6 = 0x6, which is level 3, and 0x2 is level 1. Nothing is printed because the
  // vxdebug bit 0x20 is not set.
  EXPECT_EQ(vx_debug_set(0x46), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_EQ(vx_debug(), 0x46);
  EXPECT_EQ(vx_level(), 3);
  testing::internal::CaptureStdout();
  vx_debug_set(0x2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(vx_level(), 1);
}

TEST_F(VxDebugGuard, DebugSetWithDebugFlagPrintsEachSwitchAsZeroOrOne) {
  testing::internal::CaptureStdout();
  // With 0x20 set, vx_debug_set prints every switch as 0 or 1, with the level as its number.
  vx_debug_set(0x20);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "debug      = 0x20\n"
            "verbose    = 0\n"
            "level      = 0\n"
            "showdata   = 0\n"
            "showtemp   = 0\n"
            "vxdebug    = 1\n"
            "vxraster   = 0\n");
  testing::internal::CaptureStdout();
  // The table that this call prints is discarded; fprint_debug then writes the same table, for
  // 0x7f, to the stream it is given.
  vx_debug_set(0x7f);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed([](FILE *o) { fprint_debug(o); }),
            "debug      = 0x7f\n"
            "verbose    = 1\n"
            "level      = 3\n"
            "showdata   = 1\n"
            "showtemp   = 1\n"
            "vxdebug    = 1\n"
            "vxraster   = 1\n");
}

TEST_F(VxDebugGuard, DebugTracesEntryAndEnd) {
  testing::internal::CaptureStdout();
  vx_debug_set(0x20);
  testing::internal::GetCapturedStdout();
  VXParams p;
  testing::internal::CaptureStdout();
  // Each traced function prints its name on entry and "name END" on return, with " (error)" after
  // a null argument. The trace goes to stdout even when the output stream is stderr.
  vx_init(nullptr);
  vx_init(&p);
  vx_pr_params_line(stderr, nullptr, 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "vx_init\nvx_init END (error)\nvx_init\nvx_init END\n"
            "vx_pr_params_line\nvx_pr_params_line END\n");
  // "x/0" fails at dim1. The trace shows every field read with its text between >> and <<, and the
  // END line carries the error value actually returned.
  Argv a({"1", "1", "1", "1", "x/0"});
  testing::internal::CaptureStdout();
  int err = 0;
  vx_rd_params(&p, a.argv(), &err);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("reading pro from >>1<<\n"), std::string::npos) << out;
  EXPECT_NE(out.find("reading dim1 from >>x/0<<\n"), std::string::npos) << out;
  EXPECT_NE(out.find("vx_rd_params END (errval=" + std::to_string(err) + ")\n"),
            std::string::npos)
      << out;
}

}  // namespace
