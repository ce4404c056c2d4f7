// Image header blocks: initial state, geometry and template copies,
// balancing with the image options (dummy rules, programs, dimensions,
// bracket keys), new image headers and their arrays, release, the debug dump
// and the header keyword routines. Files are made and checked by the tests'
// own python3 writer and reader.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexapack/VexaExpression.h"
#include "omxpack/num/large_array.h"
#include "vexa_image_test_util.h"

using imgtest::Block;
using imgtest::Frame;
using imgtest::Image;

namespace {

// Header values set to recognisable numbers with the given flag.
void FillGeometry(ImgHeadBlk &h, int flag) {
  // Each axis k gets its own value in each field (Offset 10+k, Center 20+k, BinSiz 30+k, PixSiz
  // 40+k). A value copied to the wrong axis or field therefore fails a check. AxisType 2 differs
  // from the initial 1, so a copied axis type can be told from an untouched one.
  for (int k = 0; k < 3; ++k) {
    h.Offset[k] = {10.0f + k, flag};
    h.Center[k] = {20.0f + k, flag};
    h.BinSiz[k] = {30.0f + k, flag};
    h.PixSiz[k] = {40.0f + k, flag};
    h.AxisType[k] = {2, flag};
  }
  // SampleDistance 5.5, WaveLength 1.5e-10, Orientation 3 and IO_ProWaxs all differ from the
  // initial table (1, 1, 1, 1), so a copied value is distinguishable from a default.
  h.SampleDistance = {5.5f, flag};
  h.WaveLength = {1.5e-10f, flag};
  // DetRot[k] becomes 0, 0.25, 0.5 and 0.75. Element 0 equals the initial 0.0, so for it only the
  // flag shows whether it was copied.
  for (int k = 0; k < 4; ++k) h.DetRot[k] = {0.25f * static_cast<float>(k), flag};
  h.Orientation = {3, flag};
  h.Projection = {IO_ProWaxs, flag};
}

// True when imgtest::ListValue finds the key in the header list of the given name, and false when
// the key or the list is absent.
bool ListHas(const char *list, const char *key) { return imgtest::ListValue(list, key) != nullptr; }

}  // namespace

TEST(ImageHeaderBlock, InitialStateIsTheTable) {
  // Three blocks are requested and each is checked against the initial table. The array is
  // released with std::free below.
  ImgHeadBlk *ihb = vexa_new_all_images(3);
  ASSERT_NE(ihb, nullptr);
  for (int b = 0; b < 3; ++b) {
    const ImgHeadBlk &h = ihb[b];
    SCOPED_TRACE(b);
    // blkno is the block's index in the array, so element b reports b.
    EXPECT_EQ(h.blkno, b);
    EXPECT_EQ(h.I, 0);
    EXPECT_EQ(h.ImNum, 0);
    // Stream -1 and open mode 0 mean no stream is attached to a fresh block.
    EXPECT_EQ(h.Stream, -1);
    EXPECT_EQ(h.StreamOpenMode, 0);
    EXPECT_EQ(h.ImgByteLen, 0u);
    EXPECT_EQ(h.Dim[0], 0);
    EXPECT_EQ(h.Dim[1], 0);
    EXPECT_EQ(h.Dim[2], 0);
    EXPECT_EQ(h.Data, nullptr);
    EXPECT_EQ(h.VarDat, nullptr);
    EXPECT_STREQ(h.Header.V, "");
    EXPECT_EQ(h.Header.I, 0);
    EXPECT_EQ(h.rori, 1);
    // The clip limits start at the two ends of the float range.
    EXPECT_EQ(h.MinClip.V, -FLT_MAX);
    EXPECT_EQ(h.MaxClip.V, FLT_MAX);
    EXPECT_EQ(h.Const.V, 0.0f);
    EXPECT_EQ(h.Factor.V, 1.0f);
    EXPECT_EQ(h.Val.V, nullptr);
    EXPECT_EQ(h.ErrVal.V, nullptr);
    // Element 0 of Bin, Gnaw and Shift holds 2, like Dim[0] = 2 for the two-axis images later in
    // these tests. The elements after it hold the per-axis starting values.
    EXPECT_EQ(h.Bin[0].V, 2);
    EXPECT_EQ(h.Bin[1].V, 1);
    EXPECT_EQ(h.Bin[2].V, 1);
    EXPECT_EQ(h.Gnaw[0].V, 2);
    EXPECT_EQ(h.Gnaw[1].V, 0);
    EXPECT_EQ(h.Shift[0].V, 2.0f);
    EXPECT_EQ(h.Dummy.V, 0.0f);
    EXPECT_EQ(h.DDummy.V, 0.0f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(h.Offset[k].V, 0.0f);
      EXPECT_EQ(h.Center[k].V, 0.0f);
      EXPECT_EQ(h.BinSiz[k].V, 1.0f);
      EXPECT_EQ(h.PixSiz[k].V, 1.0f);
      EXPECT_EQ(h.AxisType[k].V, 1);
      // The five geometry flags of each axis are summed into one expectation.
      EXPECT_EQ(h.Offset[k].I + h.Center[k].I + h.BinSiz[k].I + h.PixSiz[k].I + h.AxisType[k].I, 0);
    }
    EXPECT_EQ(h.SampleDistance.V, 1.0f);
    EXPECT_EQ(h.WaveLength.V, 1.0f);
    for (const auto &r : h.DetRot) EXPECT_EQ(r.V, 0.0f);
    EXPECT_STREQ(h.Title.V, "");
    EXPECT_STREQ(h.Time.V, "");
    EXPECT_EQ(h.Orientation.V, 1);
    EXPECT_EQ(h.Projection.V, 1);
    // Every value flag listed here is summed and expected to give 0 on a fresh block.
    int flags = h.MinClip.I + h.MaxClip.I + h.Const.I + h.Factor.I + h.Val.I + h.ErrVal.I +
                h.Dummy.I + h.DDummy.I + h.SampleDistance.I + h.WaveLength.I + h.Title.I +
                h.Time.I + h.Orientation.I + h.Projection.I;
    EXPECT_EQ(flags, 0);
  }
  std::free(ihb);
  // A request for zero blocks yields a null pointer rather than an empty array.
  EXPECT_EQ(vexa_new_all_images(0), nullptr);
}

TEST(ImageHeaderBlock, GeometryCopyNormalisesFlagsAndLeavesTheRest) {
  ImgHeadBlk *ihb = vexa_new_all_images(2);
  ASSERT_NE(ihb, nullptr);
  // The source flags are -1, as options set them. The copy reports each set flag as 1.
  FillGeometry(ihb[1], -1);
  // Offset[2] is unflagged in the source to show that a flag of 0 is copied as 0, not raised to 1.
  ihb[1].Offset[2].I = 0;
  // A flagged dummy in the source shows that non-geometry values are not part of the copy.
  ihb[1].Dummy = {-7.0f, -1};
  // Block 1 is the source and block 0 the destination, as the checks on ihb[0] show.
  GeoHeaderCopy(ihb, 1, 0);
  const ImgHeadBlk &o = ihb[0];
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(o.Offset[k].V, 10.0f + k);
    EXPECT_EQ(o.Center[k].V, 20.0f + k);
    EXPECT_EQ(o.BinSiz[k].V, 30.0f + k);
    EXPECT_EQ(o.PixSiz[k].V, 40.0f + k);
    EXPECT_EQ(o.AxisType[k].V, 2);
    EXPECT_EQ(o.Center[k].I, 1);
    EXPECT_EQ(o.AxisType[k].I, 1);
  }
  EXPECT_EQ(o.Offset[0].I, 1);
  EXPECT_EQ(o.Offset[2].I, 0);  // an unset flag stays unset
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(o.DetRot[k].V, 0.25f * static_cast<float>(k));
    EXPECT_EQ(o.DetRot[k].I, 1);
  }
  EXPECT_EQ(o.SampleDistance.V, 5.5f);
  EXPECT_EQ(o.WaveLength.V, 1.5e-10f);
  EXPECT_EQ(o.Orientation.V, 3);
  EXPECT_EQ(o.Orientation.I, 1);
  EXPECT_EQ(o.Projection.V, IO_ProWaxs);
  EXPECT_EQ(o.Dummy.V, 0.0f);  // not geometry
  EXPECT_EQ(o.Dummy.I, 0);
  std::free(ihb);
}

// The template gives the output the input's geometry, dummy, title and time
// (flags normalised) but not its conditioning, and a passed header list of
// its own: releasing either block leaves the other's list.
TEST(ImageHeaderBlock, TemplateCopiesHeaderButNotConditioningOrList) {
  // Frame gives header block 1 as the input and block 0 as the output.
  Frame f;
  ImgHeadBlk &in = f.h(1);
  FillGeometry(in, -1);
  in.Dummy = {-1.0f, -1};
  in.DDummy = {0.2f, 1};
  Frame::copy_text(in.Title.V, "input title");
  in.Title.I = -1;
  in.Time.I = 0;
  // Clip, factor, binning, gnaw, shift, rori and stream are set on the input. The checks below
  // show the template resets each of them on the output, while DoNotScale is carried.
  in.MinClip = {3.0f, -1};
  in.Factor = {2.0f, -1};
  in.Bin[1] = {4, -1};
  in.Gnaw[2] = {3, -1};
  in.Shift[1] = {1.5f, -1};
  in.rori = 5;
  in.Stream = 3;
  in.DoNotScale = 1;
  // A header list named "i1" is made with two elements and attached to the input by name with flag
  // 1.
  ASSERT_EQ(omx_new_header("i1"), 1);
  int err = 0, st = 0;
  ASSERT_EQ(omx_add_header_element("i1", "Title", "from the file", &err, &st), 1);
  ASSERT_EQ(omx_add_header_element("i1", "Sample", "water", &err, &st), 1);
  Frame::copy_text(in.Header.V, "i1");
  in.Header.I = 1;

  // dim[0] is the count of axes, so this describes a 7 x 9 image.
  long dim[3] = {2, 7, 9};
  ImgHeadBlk &out = f.h(0);
  // The output takes 12 as ImNum, 3 as LoopCount and 2 as ActualLoopCount. Its geometry and
  // dimensions come from the input block and dim.
  template_header_block(12, 3, 2, 0, dim, nullptr, &in, &out);
  EXPECT_EQ(out.ImNum, 12);
  EXPECT_EQ(out.LoopCount, 3);
  EXPECT_EQ(out.ActualLoopCount, 2);
  EXPECT_EQ(out.Dim[1], 7);
  EXPECT_EQ(out.Dim[2], 9);
  // The stream is not inherited: the output gets -1 regardless of the input's 3.
  EXPECT_EQ(out.Stream, -1);
  EXPECT_EQ(out.DoNotScale, 1);
  EXPECT_EQ(out.rori, 1);
  EXPECT_EQ(out.MinClip.I, 0);
  EXPECT_EQ(out.MinClip.V, -FLT_MAX);
  EXPECT_EQ(out.Factor.V, 1.0f);
  EXPECT_EQ(out.Bin[1].V, 1);
  EXPECT_EQ(out.Gnaw[2].V, 0);
  EXPECT_EQ(out.Shift[1].V, 0.0f);
  // The input dummy's flag of -1 becomes 1 on the output. The tolerance 0.2 is carried unchanged.
  EXPECT_EQ(out.Dummy.V, -1.0f);
  EXPECT_EQ(out.Dummy.I, 1);
  EXPECT_EQ(out.DDummy.V, 0.2f);
  EXPECT_STREQ(out.Title.V, "input title");
  EXPECT_EQ(out.Title.I, 1);
  EXPECT_EQ(out.Center[1].V, 21.0f);
  EXPECT_EQ(out.Center[1].I, 1);

  // The output carries a list under a different name but with the same elements. This makes the
  // two lists independent.
  ASSERT_EQ(out.Header.I, 1);
  EXPECT_STRNE(out.Header.V, "i1");
  EXPECT_TRUE(ListHas(out.Header.V, "Sample"));
  EXPECT_TRUE(ListHas(out.Header.V, "Title"));
  const std::string copy = out.Header.V;
  // Releasing the output removes only its copy, so "i1" still has Sample and the copy's name no
  // longer resolves.
  free_image_memory(&out);
  EXPECT_TRUE(ListHas("i1", "Sample"));
  EXPECT_FALSE(ListHas(copy.c_str(), "Sample"));

  // After a second template from the same input, freeing the input deletes "i1" while the output's
  // copy keeps its elements.
  template_header_block(13, 0, 0, 0, dim, nullptr, &in, &out);
  ASSERT_EQ(out.Header.I, 1);
  free_image_memory(&in);
  EXPECT_FALSE(ListHas("i1", "Sample"));
  EXPECT_TRUE(ListHas(out.Header.V, "Sample"));

  // A template whose list already has the name of the copy keeps it.
  ImgHeadBlk &other = f.h(1);
  // The template block now carries the name of the output's current list.
  Frame::copy_text(other.Header.V, out.Header.V);
  other.Header.I = 1;
  // With the output's flag cleared, the next template call has to make a copy under a new name.
  // Comparing case-insensitively shows the new name does not merely differ in case.
  out.Header.I = 0;
  template_header_block(14, 0, 0, 0, dim, nullptr, &other, &out);
  ASSERT_EQ(out.Header.I, 1);
  EXPECT_STRCASENE(out.Header.V, other.Header.V);
  EXPECT_TRUE(ListHas(other.Header.V, "Sample"));
  EXPECT_TRUE(ListHas(out.Header.V, "Sample"));
}

// Balancing without options and file values: dummy 0 with tolerance 0.1
// (no dummy defined), offsets 0; all flagged as defaults.
TEST(Balance, DefaultsWithoutOptionsOrFileValues) {
  Frame f;
  // The status starts at -7, so a call that never writes it fails the assertion.
  int st = -7;
  // num[1] becomes the block's ImNum. Stream and open mode are taken from the image block.
  f.num[1] = 4;
  f.ib[1].Stream = 5;
  f.ib[1].StreamOpenMode = IO_Old;
  // The arguments are the command block, the block index, the image numbers, the image blocks, the
  // header blocks and the status.
  balance_header_block(f.pcb(), 1, f.num.data(), f.ib.get(), f.ihb, &st);
  ASSERT_EQ(st, Success);
  const ImgHeadBlk &h = f.h(1);
  EXPECT_EQ(h.ImNum, 4);
  EXPECT_EQ(h.Stream, 5);
  EXPECT_EQ(h.StreamOpenMode, IO_Old);
  EXPECT_EQ(h.Dummy.V, 0.0f);
  EXPECT_EQ(h.Dummy.I, 1);
  // Dummy 0 with tolerance 0.1 counts as no dummy under DUMMYDEFINED.
  EXPECT_EQ(h.DDummy.V, 0.1f);
  EXPECT_EQ(h.DDummy.I, 1);
  EXPECT_FALSE(DUMMYDEFINED(h.Dummy.V, h.DDummy.V));
  for (const auto &o : h.Offset) {
    EXPECT_EQ(o.V, 0.0f);
    EXPECT_EQ(o.I, 1);
  }
  // Offsets are given flagged defaults, but Center is left with flag 0 when neither option nor
  // file gives it.
  EXPECT_EQ(h.Center[1].I, 0);
  EXPECT_EQ(h.Val.V, nullptr);
  EXPECT_EQ(h.Orientation.V, 1);
}

// Dummy tolerance rules: a header dummy without tolerance gets DDSET of it;
// a smaller header tolerance is raised to it; a dummy option sets both; a
// tolerance option sets the tolerance as it is.
TEST(Balance, DummyToleranceRules) {
  struct Case {
    float file_dummy;
    int dummy_set;
    float file_ddummy;
    int ddummy_set;
    const char *dummy_option;
    const char *ddummy_option;
    float dummy;
    float ddummy;
    int flag;
  };
  // The rows trace the rules. A header dummy of -1 without tolerance gets 0.1, 1e6 gets 10, and
  // the option 2e6 gets 20. A header tolerance of 0.01 is raised to 0.1 and 2 is raised to 10, but
  // 0.5 stays. A dummy option replaces a header tolerance of 0.5 with 0.1. A tolerance option of
  // 0.01 or 0.001 is taken as given. The last column is the tolerance flag: 1 for file or default
  // values, -1 when an option was given.
  const Case cases[] = {
      {-1.0f, 1, 0.0f, 0, nullptr, nullptr, -1.0f, 0.1f, 1},
      {1.0e6f, 1, 0.0f, 0, nullptr, nullptr, 1.0e6f, 10.0f, 1},
      {-1.0f, 1, 0.01f, 1, nullptr, nullptr, -1.0f, 0.1f, 1},
      {-1.0f, 1, 0.5f, 1, nullptr, nullptr, -1.0f, 0.5f, 1},
      {1.0e6f, 1, 2.0f, 1, nullptr, nullptr, 1.0e6f, 10.0f, 1},
      {-1.0f, 1, 0.5f, 1, "5", nullptr, 5.0f, 0.1f, -1},
      {-1.0f, 1, 0.5f, 1, "2e6", nullptr, 2.0e6f, 20.0f, -1},
      {-1.0f, 1, 0.5f, 1, "5", "0.01", 5.0f, 0.01f, -1},
      {0.0f, 0, 0.0f, 0, nullptr, "0.001", 0.0f, 0.001f, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.file_dummy << " " << c.file_ddummy << " "
                                    << (c.dummy_option ? c.dummy_option : "-") << " "
                                    << (c.ddummy_option ? c.ddummy_option : "-"));
    Frame f;
    f.h(1).Dummy = {c.file_dummy, c.dummy_set};
    f.h(1).DDummy = {c.file_ddummy, c.ddummy_set};
    // Frame::Give sets an option from text, which balancing then evaluates.
    if (c.dummy_option) Frame::Give(f.ib[1].Dummy, c.dummy_option);
    if (c.ddummy_option) Frame::Give(f.ib[1].DDummy, c.ddummy_option);
    int st = -7;
    balance_header_block(f.pcb(), 1, f.num.data(), f.ib.get(), f.ihb, &st);
    ASSERT_EQ(st, Success) << Frame::ErrorText();
    EXPECT_EQ(f.h(1).Dummy.V, c.dummy);
    EXPECT_EQ(f.h(1).DDummy.V, c.ddummy);
    EXPECT_EQ(f.h(1).DDummy.I, c.flag);
  }
}

// Option values are key-replaced and evaluated (units, expressions, file
// numbers); each value is flagged -1.
TEST(Balance, OptionsOverrideHeaderValues) {
  Frame f;
  ImgBlk &o = f.ib[1];
  // File number 7 replaces [FNUM], so SampleDistance becomes 7 and the title becomes "run 7 done".
  o.FileNumber = 7;
  f.h(1).Center[1] = {100.0f, 1};
  // The expression 2*3.5 evaluates to 7 and replaces the header's 100, with flag -1.
  Frame::Give(o.Center[1], "2*3.5");
  // 0.1_mm is converted to 1e-4, a value in metres. 90_deg becomes pi/2 radians.
  Frame::Give(o.PixSiz[2], "0.1_mm");
  Frame::Give(o.SampleDistance, "[FNUM]");
  Frame::Give(o.DetRot[1], "90_deg");
  Frame::Give(o.Title, "run [FNUM] done");
  Frame::Give(o.Orientation, "1+2");
  // Projection and AxisType are given as values with flag 1 rather than as text. They still end up
  // in the header with flag -1.
  o.Projection = {IO_ProWaxs, 1};
  o.AxisType[2] = {3, 1};
  Frame::Give(o.Bin[1], "2");
  Frame::Give(o.Gnaw[2], "3");
  Frame::Give(o.MinClip, "-5");
  Frame::Give(o.Factor, "2.5");
  // The shift is set on the command block. Balancing input block 1 leaves Shift[1] unflagged, and
  // only balancing output block 0 sets it to 4.
  Frame::Give(f.pcb()->Shift[1], "4");  // output only
  int st = -7;
  balance_header_block(f.pcb(), 1, f.num.data(), f.ib.get(), f.ihb, &st);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  const ImgHeadBlk &h = f.h(1);
  EXPECT_EQ(h.Center[1].V, 7.0f);
  EXPECT_EQ(h.Center[1].I, -1);
  EXPECT_EQ(h.PixSiz[2].V, 1.0e-4f);
  EXPECT_EQ(h.SampleDistance.V, 7.0f);
  EXPECT_EQ(h.DetRot[1].V, static_cast<float>(M_PI / 2.0));
  EXPECT_STREQ(h.Title.V, "run 7 done");
  EXPECT_EQ(h.Title.I, -1);
  EXPECT_EQ(h.Orientation.V, 3);
  // rori follows the evaluated orientation, 1+2 = 3.
  EXPECT_EQ(h.rori, 3);
  EXPECT_EQ(h.Projection.V, IO_ProWaxs);
  EXPECT_EQ(h.Projection.I, -1);
  EXPECT_EQ(h.AxisType[2].V, 3);
  EXPECT_EQ(h.AxisType[1].I, 0);
  EXPECT_EQ(h.Bin[1].V, 2);
  EXPECT_EQ(h.Bin[1].I, -1);
  EXPECT_EQ(h.Gnaw[2].V, 3);
  EXPECT_EQ(h.MinClip.V, -5.0f);
  EXPECT_EQ(h.MinClip.I, -1);
  EXPECT_EQ(h.Factor.V, 2.5f);
  EXPECT_EQ(h.Shift[1].I, 0);

  balance_header_block(f.pcb(), 0, f.num.data(), f.ib.get(), f.ihb, &st);
  ASSERT_EQ(st, Success);
  EXPECT_EQ(f.h(0).Shift[1].V, 4.0f);
  EXPECT_EQ(f.h(0).Shift[1].I, -1);
}

// The first failing option ends balancing with its status and its text as
// message; the steps before it are done.
TEST(Balance, FirstFailingOptionEndsIt) {
  Frame f;
  // MinClip is evaluated before Factor, and Center and the dummy rules come after it. So "2*("
  // stops balancing with MinClip already at 3 and the later values unflagged.
  Frame::Give(f.ib[1].MinClip, "3");
  Frame::Give(f.ib[1].Factor, "2*(");
  Frame::Give(f.ib[1].Center[1], "4");
  int st = Success;
  balance_header_block(f.pcb(), 1, f.num.data(), f.ib.get(), f.ihb, &st);
  EXPECT_NE(st, Success);
  // The message is the text of the option that failed to evaluate.
  EXPECT_EQ(Frame::ErrorText(), "2*(");
  EXPECT_EQ(f.h(1).MinClip.V, 3.0f);
  EXPECT_EQ(f.h(1).Factor.I, 0);
  EXPECT_EQ(f.h(1).Center[1].I, 0);
  EXPECT_EQ(f.h(1).Dummy.I, 0);
}

// The binning elements are all taken before any gnaw radius: a failing
// second binning factor leaves every gnaw radius unset, the first factor
// taken.
TEST(Balance, BinningElementsComeBeforeTheGnawRadii) {
  Frame f;
  Frame::Give(f.ib[1].Bin[1], "3");
  // "2+" does not evaluate, so the second binning factor fails after the first has been taken as
  // 3.
  Frame::Give(f.ib[1].Bin[2], "2+");
  Frame::Give(f.ib[1].Gnaw[1], "4");
  int st = Success;
  balance_header_block(f.pcb(), 1, f.num.data(), f.ib.get(), f.ihb, &st);
  EXPECT_NE(st, Success);
  EXPECT_EQ(Frame::ErrorText(), "2+");
  EXPECT_EQ(f.h(1).Bin[1].V, 3);
  EXPECT_EQ(f.h(1).Bin[1].I, -1);
  EXPECT_EQ(f.h(1).Bin[2].I, 0);
  EXPECT_EQ(f.h(1).Gnaw[1].V, 0);
  EXPECT_EQ(f.h(1).Gnaw[1].I, 0);

  // With a valid second factor both kinds are taken.
  Frame::Give(f.ib[1].Bin[2], "2");
  // The same frame is balanced again with a valid text, so both binning factors and the gnaw
  // radius are taken.
  balance_header_block(f.pcb(), 1, f.num.data(), f.ib.get(), f.ihb, &st);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  EXPECT_EQ(f.h(1).Bin[2].V, 2);
  EXPECT_EQ(f.h(1).Gnaw[1].V, 4);
  EXPECT_EQ(f.h(1).Gnaw[1].I, -1);
}

// Dimension options: sizes of at least 1, the count 2; anything else is
// refused before any array is made.
TEST(Balance, DimensionOptionsAreChecked) {
  struct Case {
    const char *d1, *d2;
    int status;
    long v1, v2;
  };
  // "2*8" evaluates to 16 and a size of 1 is accepted. Sizes 0 and -3 give OutOfRange. A status of
  // -99 in the table marks text that does not evaluate, where only a failure is required.
  const Case cases[] = {
      {"100", "50", Success, 100, 50},
      {"2*8", "1", Success, 16, 1},
      {"0", "5", OutOfRange, 0, 0},
      {"5", "-3", OutOfRange, 5, 0},
      {"x", "5", -99, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.d1) + " " + c.d2);
    Frame f;
    Frame::Give(f.ib[1].Dim[1], c.d1);
    Frame::Give(f.ib[1].Dim[2], c.d2);
    int st = -7;
    balance_header_block(f.pcb(), 1, f.num.data(), f.ib.get(), f.ihb, &st);
    if (c.status == -99) {
      EXPECT_NE(st, Success);
      // For text that does not evaluate, the message is that text.
      EXPECT_EQ(Frame::ErrorText(), c.d1);
      continue;
    }
    EXPECT_EQ(st, c.status);
    if (st == Success) {
      EXPECT_EQ(f.h(1).Dim[1], c.v1);
      EXPECT_EQ(f.h(1).Dim[2], c.v2);
    } else {
      // The message names the refused option. v1 is 0 when the first size was refused, so the
      // first text is expected; otherwise the second. For "5" and "-3" the message is "-3".
      EXPECT_EQ(Frame::ErrorText(), c.v1 ? c.d2 : c.d1);
    }
  }
}

// Value and variance programs: compiled under the block's names with their
// variables; text after the expression and expressions that do not compile
// are refused with the option text as message, and no program is left.
TEST(Balance, ValueAndVarianceProgramsCompileUnderTheBlockNames) {
  int e = 0;
  int st = -7;
  {
  Frame f;
  // _i1val and _i1err are the input block's value and variance variables, and _oval is the
  // output's.
  Frame::Give(f.ib[1].Val, "2*_i1val+1");
  Frame::Give(f.ib[1].ErrVal, "_i1err*4+_i1val");
  Frame::Give(f.ib[0].Val, "_oval/2");
  balance_header_block(f.pcb(), 1, f.num.data(), f.ib.get(), f.ihb, &st);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  ASSERT_NE(f.h(1).Val.V, nullptr);
  EXPECT_EQ(f.h(1).Val.I, -1);
  // The program is stored under the block's name, "i1val", and num_searchprog finds the same
  // program.
  EXPECT_STREQ(f.h(1).Val.V->Name, "i1val");
  EXPECT_EQ(num_searchprog("i1val", &e), f.h(1).Val.V);
  // Running with value 3 gives 2*3+1 = 7.
  EXPECT_EQ(num_runprog(f.h(1).Val.V, &e, 3.0), 7.0);
  ASSERT_NE(f.h(1).ErrVal.V, nullptr);
  EXPECT_STREQ(f.h(1).ErrVal.V->Name, "i1err");
  // With value 3 and variance 0.5, 0.5*4+3 = 5, so the second argument is the variance.
  EXPECT_EQ(num_runprog(f.h(1).ErrVal.V, &e, 3.0, 0.5), 5.0);

  balance_header_block(f.pcb(), 0, f.num.data(), f.ib.get(), f.ihb, &st);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  ASSERT_NE(f.h(0).Val.V, nullptr);
  EXPECT_STREQ(f.h(0).Val.V->Name, "oval");
  // The output program halves its value: 3/2 = 1.5.
  EXPECT_EQ(num_runprog(f.h(0).Val.V, &e, 3.0), 1.5);
  }
  // Once the frame's scope ends, the program named "i1val" is no longer registered.
  EXPECT_EQ(num_searchprog("i1val", &e), nullptr);  // released with the blocks

  // The refused texts are a stray ')', a trailing number, a comma, an unfinished product and an
  // unknown variable.
  const char *bad[] = {"2*_i1val)", "2*_i1val 5", "_i1val,1", "2*", "_nosuch+1"};
  for (const char *text : bad) {
    SCOPED_TRACE(text);
    Frame g;
    Frame::Give(g.ib[1].Val, text);
    st = Success;
    balance_header_block(g.pcb(), 1, g.num.data(), g.ib.get(), g.ihb, &st);
    EXPECT_NE(st, Success);
    EXPECT_EQ(Frame::ErrorText(), text);
    // A refused program leaves neither a program on the block nor a registered name.
    EXPECT_EQ(g.h(1).Val.V, nullptr);
    EXPECT_EQ(num_searchprog("i1val", &e), nullptr);
  }
}

// A new header takes the template's values, is balanced and checked; the
// stream's protections and the orientation are tested.
TEST(NewHeader, ProtectionAndOrientation) {
  const std::string dir = imgtest::TestDir();
  Image im;
  im.number = 2;
  im.dim1 = 2;
  im.dim2 = 2;
  im.values = {1, 2, 3, 4};
  // out.omx holds image 2 only. Number 2 therefore tests an existing image and number 3 a new one.
  imgtest::WriteImages(dir, "out.omx", {im});

  struct Case {
    long mode;
    long number;
    const char *orientation;
    int status;
    int holds;
  };
  const Case cases[] = {
      {IO_Old | IO_ImageProtect, 2, nullptr, ImageProtected, 0},
      {IO_Old | IO_ImageProtect, 3, nullptr, Success, 1},
      {IO_Old, 2, nullptr, Success, 1},
      {IO_Old | IO_FileProtect, 3, nullptr, FileProtected, 0},
      {IO_Old, 3, "0", InvalidOrientation, 0},
      {IO_Old, 3, "17", InvalidOrientation, 0},
      {IO_Old, 3, "16", Success, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.number);
    Frame f;
    f.Open(0, dir + "/out.omx", c.mode);
    if (c.orientation) Frame::Give(f.ib[0].Orientation, c.orientation);
    f.num[0] = c.number;
    int st = -7;
    // NewImageHeader is given no template block and no init routine here.
    NewImageHeader(f.pcb(), f.ib.get(), 0, f.num.data(), f.ihb, nullptr, nullptr, &st);
    EXPECT_EQ(st, c.status) << Frame::ErrorText();
    EXPECT_EQ(f.h(0).I, c.holds);
  }
}

TEST(NewHeader, DummyStreamHoldsAnImageAndNoStreamDoesNot) {
  Frame f;
  // Opening /dev/null as a new file gives a dummy stream, which the open mode reports with
  // IO_Dummy.
  f.Open(0, "/dev/null", IO_New);
  EXPECT_TRUE(f.ib[0].StreamOpenMode & IO_Dummy);
  int st = -7;
  NewImageHeader(f.pcb(), f.ib.get(), 0, f.num.data(), f.ihb, nullptr, nullptr, &st);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(f.h(0).I, 1);

  Frame g;  // a block without stream (never opened)
  NewImageHeader(g.pcb(), g.ib.get(), 0, g.num.data(), g.ihb, nullptr, nullptr, &st);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(g.h(0).I, 0);
}

namespace {
int g_init_calls = 0;
// Init routine: it records each call and writes "init" plus the output image number into the
// output title, reporting success.
void InitSetsTitle(CmdBlk *, long *num, ImgHeadBlk *ihb, int *pstatus) {
  ++g_init_calls;
  std::snprintf(ihb[0].Title.V, sizeof ihb[0].Title.V, "init %ld", num[0]);
  ihb[0].Title.I = 1;
  *pstatus = Success;
}
// Init routine that always reports OutOfRange, for the failing path.
void InitFails(CmdBlk *, long *, ImgHeadBlk *, int *pstatus) { *pstatus = OutOfRange; }
}  // namespace

// NewImage: arrays of the output's dimensions filled with its dummy, a
// variance of -1 when variances are carried; the initialisation routine runs
// after balancing; interpolation settings follow the command options.
TEST(NewHeader, NewImageAllocatesFilledArrays) {
  Frame f;
  f.Open(0, "/dev/null", IO_New);
  Frame::Give(f.ib[0].Dim[1], "3");
  Frame::Give(f.ib[0].Dim[2], "2");
  Frame::Give(f.ib[0].Dummy, "-1");
  f.pcb()->CreateVariance.V = 1;
  f.pcb()->AntiAliased.V = 1;
  f.pcb()->VarianceWeight.V = 1;
  f.num[0] = 5;
  g_init_calls = 0;
  int st = -7;
  // The init routine receives num[0] = 5, so the title "init 5" shows it ran on the balanced
  // block.
  NewImage(f.pcb(), f.ib.get(), 0, f.num.data(), f.ihb, nullptr, InitSetsTitle, &st);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  EXPECT_EQ(g_init_calls, 1);
  EXPECT_STREQ(f.h(0).Title.V, "init 5");
  // The anti-aliasing and variance-weight options of the command block set the interpolation mode
  // and weight.
  EXPECT_EQ(Ipolmode(0), IPOL_ANTIALIASED);
  EXPECT_EQ(Ipolweight(0), IPOL_WEIGHTED);
  const ImgHeadBlk &h = f.h(0);
  EXPECT_EQ(h.I, 1);
  EXPECT_EQ(h.Dim[0], 2);
  EXPECT_EQ(h.Dim[1], 3);
  EXPECT_EQ(h.Dim[2], 2);
  // 3 x 2 floats of 4 bytes each give 24 bytes.
  EXPECT_EQ(h.ImgByteLen, 24u);
  ASSERT_NE(h.Data, nullptr);
  ASSERT_NE(h.VarDat, nullptr);
  for (int i = 0; i < 6; ++i) {
    // Both arrays are filled with the dummy -1.
    EXPECT_EQ(h.Data[i], -1.0f);
    EXPECT_EQ(h.VarDat[i], -1.0f);
  }

  Frame g;  // a negative memory carries no variance; a failing init ends it
  g.Open(0, "/dev/null", IO_New);
  Frame::Give(g.ib[0].Dim[1], "2");
  Frame::Give(g.ib[0].Dim[2], "2");
  // Memory -1 on the image block gives a data array but no variance array, even though
  // CreateVariance is set.
  g.ib[0].Memory.V = -1;
  g.pcb()->CreateVariance.V = 1;
  NewImage(g.pcb(), g.ib.get(), 0, g.num.data(), g.ihb, nullptr, nullptr, &st);
  ASSERT_EQ(st, Success);
  EXPECT_NE(g.h(0).Data, nullptr);
  EXPECT_EQ(g.h(0).VarDat, nullptr);
  // The image is released first, so the next NewImage starts without arrays.
  FreeImage(g.pcb(), 0, g.ihb);
  NewImage(g.pcb(), g.ib.get(), 0, g.num.data(), g.ihb, nullptr, InitFails, &st);
  // The failing init's status is returned and no data array is left on the block.
  EXPECT_EQ(st, OutOfRange);
  EXPECT_EQ(g.h(0).Data, nullptr);

  Frame d;  // header only
  // IO_DontReadData gives a header (I = 1) without a data array.
  d.Open(0, "/dev/null", IO_New | IO_DontReadData);
  Frame::Give(d.ib[0].Dim[1], "2");
  Frame::Give(d.ib[0].Dim[2], "2");
  NewImage(d.pcb(), d.ib.get(), 0, d.num.data(), d.ihb, nullptr, nullptr, &st);
  ASSERT_EQ(st, Success);
  EXPECT_EQ(d.h(0).I, 1);
  EXPECT_EQ(d.h(0).Data, nullptr);
}

TEST(Images, AllocationChecksDimensionsAndFills) {
  struct Case {
    long d1, d2;
    int status;
    bool array;
  };
  // Zero sizes succeed without arrays and negative sizes are refused. The products 2^40 x 2^40 and
  // LONG_MAX x 2 are refused, as is a single axis of 2^31.
  const Case cases[] = {
      {4, 3, Success, true},
      {0, 3, Success, false},
      {5, 0, Success, false},
      {-1, 3, OutOfRange, false},
      {3, -2, OutOfRange, false},
      {1L << 40, 1L << 40, OutOfRange, false},
      {LONG_MAX, 2, OutOfRange, false},
      // Beyond int on one axis: refused before anything is allocated.
      {2147483648L, 1, OutOfRange, false},
      {1, 2147483648L, OutOfRange, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.d1 << " x " << c.d2);
    ImgHeadBlk h;
    init_header_block(&h, 0);
    // LoopCount starts at 9 to show that allocation resets it to 0.
    h.LoopCount = 9;
    long dim[3] = {2, c.d1, c.d2};
    int st = -7;
    // No command block is passed. 2.5 is the data fill and 0.25 the variance fill.
    alloc_image_memory(nullptr, dim, &h, 2.5f, 1, 1, 0.25f, 1, &st);
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(h.Data != nullptr, c.array);
    EXPECT_EQ(h.VarDat != nullptr, c.array);
    if (c.status == Success) {
      EXPECT_EQ(h.LoopCount, 0);
      EXPECT_EQ(h.Dim[1], c.d1);
      EXPECT_EQ(h.Dim[2], c.d2);
      // For 4 x 3 this is 12 pixels of 4 bytes, so 48 bytes.
      EXPECT_EQ(h.ImgByteLen, static_cast<size_t>(c.d1 * c.d2 * 4));
    }
    if (c.array) {
      for (long i = 0; i < c.d1 * c.d2; ++i) {
        EXPECT_EQ(h.Data[i], 2.5f);
        EXPECT_EQ(h.VarDat[i], 0.25f);
      }
    }
    free_image_memory(&h);
  }

  // Without initialisation flags the arrays are only allocated; without a
  // variance wish an existing variance array is kept.
  ImgHeadBlk h;
  init_header_block(&h, 0);
  long dim[3] = {2, 2, 2};
  int st = -7;
  // The variance array is filled with 7 so its values can be told apart after the second call.
  alloc_image_memory(nullptr, dim, &h, 1.0f, 1, 1, 7.0f, 1, &st);
  float *var = h.VarDat;
  // This call passes 0 instead of 1 in the third and last flag positions. The variance array keeps
  // its address and its 7s, while the data array holds 3.
  alloc_image_memory(nullptr, dim, &h, 3.0f, 1, 0, 0.0f, 0, &st);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(h.VarDat, var);
  EXPECT_EQ(h.Data[3], 3.0f);
  EXPECT_EQ(h.VarDat[3], 7.0f);
  free_image_memory(&h);
}

// Image-sized arrays are large arrays: the arrays of a released image are
// given to the next one of its size, which still gets its dummy and
// variance fills in every pixel (a reused block holds the old values).
TEST(Images, ReusedArraysOfTheSameSizeAreFilledAgain) {
  // The kept-array pool is trimmed first, so the counts below reflect only this test's arrays.
  large_array_trim();
  // 1024 x 1024 floats of 4 bytes come to 4 MiB per array.
  const long n1 = 1024, n2 = 1024;  // 4 MiB arrays
  ImgHeadBlk h;
  init_header_block(&h, 0);
  long dim[3] = {2, n1, n2};
  int st = -7;
  alloc_image_memory(nullptr, dim, &h, 2.5f, 1, 1, 0.25f, 1, &st);
  ASSERT_EQ(st, Success);
  const float *data = h.Data, *var = h.VarDat;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % LargeArrayAlignment, 0u);
  free_image_memory(&h);
  // Both released arrays are kept for reuse rather than returned.
  EXPECT_EQ(large_array_stats().kept_blocks, 2u);

  const size_t reused = large_array_stats().reused_blocks;
  init_header_block(&h, 0);
  alloc_image_memory(nullptr, dim, &h, -1.0f, 1, 1, -7.0f, 1, &st);
  ASSERT_EQ(st, Success);
  // Both arrays of the same size are taken from the kept ones. Either may become data or variance,
  // as the next check allows.
  EXPECT_EQ(large_array_stats().reused_blocks, reused + 2);
  EXPECT_TRUE((h.Data == data && h.VarDat == var) || (h.Data == var && h.VarDat == data));
  size_t wrong = 0;
  // Every pixel is counted that lacks the new fills of -1 or -7. A reused block that was not
  // refilled would still hold 2.5 and 0.25.
  for (long i = 0; i < n1 * n2; ++i) wrong += h.Data[i] != -1.0f || h.VarDat[i] != -7.0f;
  EXPECT_EQ(wrong, 0u);
  free_image_memory(&h);
  // Trimming again releases the arrays kept by this test.
  large_array_trim();
}

// Release: arrays, programs and the passed list go; header values and the
// program flags stay.
TEST(Images, FreeImageReleasesArraysProgramsAndList) {
  Frame f;
  // The value program gives Val flag -1 and Center[1] a value of 12 with flag -1. Both are checked
  // after release.
  Frame::Give(f.ib[1].Val, "_i1val*3");
  Frame::Give(f.ib[1].Center[1], "12");
  int st = -7;
  balance_header_block(f.pcb(), 1, f.num.data(), f.ib.get(), f.ihb, &st);
  ASSERT_EQ(st, Success);
  long dim[3] = {2, 2, 2};
  alloc_image_memory(f.pcb(), dim, &f.h(1), 0.0f, 1, 1, 0.0f, 1, &st);
  ASSERT_EQ(omx_new_header("i1"), 1);
  Frame::copy_text(f.h(1).Header.V, "i1");
  f.h(1).Header.I = 1;
  f.h(1).I = 1;
  f.h(1).LoopCount = 4;
  // The block's arrays, program and list are released. I, LoopCount, Dim, ImgByteLen and the list
  // flag go back to 0.
  FreeImage(f.pcb(), 1, f.ihb);
  const ImgHeadBlk &h = f.h(1);
  EXPECT_EQ(h.Data, nullptr);
  EXPECT_EQ(h.VarDat, nullptr);
  EXPECT_EQ(h.I, 0);
  EXPECT_EQ(h.LoopCount, 0);
  EXPECT_EQ(h.Dim[1], 0);
  EXPECT_EQ(h.ImgByteLen, 0u);
  EXPECT_EQ(h.Header.I, 0);
  EXPECT_EQ(h.Val.V, nullptr);
  // The program is gone but its flag stays -1.
  EXPECT_EQ(h.Val.I, -1);
  int e = 0;
  EXPECT_EQ(num_searchprog("i1val", &e), nullptr);
  // 0 from omx_free_header shows "i1" was already released by FreeImage.
  EXPECT_EQ(omx_free_header("i1"), 0);  // already released
  EXPECT_EQ(h.Center[1].V, 12.0f);
  EXPECT_EQ(h.Center[1].I, -1);
}

TEST(Images, DumpShowsHeadingAndSetValues) {
  ImgHeadBlk blocks[2];
  // The second argument is the index: element 1 is reset, so blkno is 1 and the heading names
  // block 1.
  init_header_block(blocks, 1);  // resets element 1 of the array
  ImgHeadBlk &h = blocks[1];
  h.ImNum = 3;
  h.Center[1] = {2.5f, -1};
  testing::internal::CaptureStdout();
  PrintImageHeaderBlock(&h);
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind at position 0 tests that the output begins with the heading.
  EXPECT_EQ(out.rfind("Image Header Block (blkno = 1)\n", 0), 0u) << out;
  EXPECT_NE(out.find("ihb[ 1].ImNum = 3\n"), std::string::npos) << out;
  // Each value line shows the value and, in brackets, its flag.
  EXPECT_NE(out.find("ihb[ 1].Center[1] = 2.5 (I=-1)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ihb[ 1].BinSiz[1] = 1 (I=0)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ihb[ 1].DetRot[3] = 0 (I=0)\n"), std::string::npos) << out;
  // Center[2] and Title have no line in this dump.
  EXPECT_EQ(out.find("ihb[ 1].Center[2]"), std::string::npos) << out;
  EXPECT_EQ(out.find("ihb[ 1].Title"), std::string::npos) << out;
}

// The keyword routines on the current image of a file: values written and
// read back (and found in the file by the tests' reader), a missing key,
// refused values, an empty header block and a dummy stream.
TEST(Keywords, WriteAndReadSingleKeys) {
  const std::string dir = imgtest::TestDir();
  {
    Frame f;
    f.Open(0, dir + "/k.omx", IO_New);
    f.num[0] = 4;
    int st = -7;
    // The key is a writable array because these routines take a non-const key.
    char key[] = "Level";
    WriteHeaderLong(f.pcb(), 0, f.ihb, key, 5, &st);
    // Writing before the image header exists gives HeaderNotInitialized.
    EXPECT_EQ(st, HeaderNotInitialized);
    NewImageHeader(f.pcb(), f.ib.get(), 0, f.num.data(), f.ihb, nullptr, nullptr, &st);
    ASSERT_EQ(st, Success);
    WriteHeaderLong(f.pcb(), 0, f.ihb, key, -42, &st);
    EXPECT_EQ(st, Success);
    char fkey[] = "Scale";
    WriteHeaderFloat(f.pcb(), 0, f.ihb, fkey, 0.125f, &st);
    EXPECT_EQ(st, Success);
    // pi/4 written with unit deg appears in the file as 45_deg and reads back as pi/4.
    WriteHeaderUnit(f.pcb(), 0, f.ihb, "Tilt", static_cast<float>(M_PI / 4.0), "deg", &st);
    EXPECT_EQ(st, Success);
    char lkey[] = "Sample", lval[] = "water in a capillary";
    WriteHeaderLine(f.pcb(), 0, f.ihb, lkey, lval, &st);
    EXPECT_EQ(st, Success);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    // NaN and infinity are refused with OutOfRange, with the key as message, so no Broken entry
    // reaches the file.
    for (float v : bad) {
      char nkey[] = "Broken";
      WriteHeaderFloat(f.pcb(), 0, f.ihb, nkey, v, &st);
      EXPECT_EQ(st, OutOfRange);
      EXPECT_EQ(Frame::ErrorText(), "Broken");
      WriteHeaderUnit(f.pcb(), 0, f.ihb, "Broken", v, "mm", &st);
      EXPECT_EQ(st, OutOfRange);
    }

    long lv = 0;
    EXPECT_EQ(ReadHeaderLong(f.pcb(), 0, f.ihb, key, &lv, &st), 1);
    EXPECT_EQ(st, Success);
    EXPECT_EQ(lv, -42);
    float fv = 0.0f;
    char tkey[] = "Tilt";
    EXPECT_EQ(ReadHeaderFloat(f.pcb(), 0, f.ihb, tkey, &fv, &st), 1);
    EXPECT_FLOAT_EQ(fv, static_cast<float>(M_PI / 4.0));
    char line[IO_len];
    EXPECT_EQ(ReadHeaderLine(f.pcb(), 0, f.ihb, lkey, line, &st), 1);
    EXPECT_STREQ(line, "water in a capillary");
    char missing[] = "NoSuchKey";
    // A missing key returns 0, reports CouldNotFindSymbol through ExternalErrorReport and leaves
    // the output at -42.
    EXPECT_EQ(ReadHeaderLong(f.pcb(), 0, f.ihb, missing, &lv, &st), 0);
    EXPECT_EQ(st, ExternalErrorReport);
    EXPECT_EQ(Frame::ExternalError(), CouldNotFindSymbol);
    EXPECT_EQ(lv, -42);

    ASSERT_EQ(omx_new_header("extra"), 1);
    int err = 0, s2 = 0;
    ASSERT_EQ(omx_add_header_element("extra", "Operator", "nobody", &err, &s2), 1);
    // WriteHeader writes the elements of the named list, here Operator. An unknown list name gives
    // CouldNotFindHeaderKey.
    WriteHeader(f.pcb(), 0, f.ihb, "extra", &st);
    EXPECT_EQ(st, Success);
    WriteHeader(f.pcb(), 0, f.ihb, "nolist", &st);
    EXPECT_EQ(st, ExternalErrorReport);
    EXPECT_EQ(Frame::ExternalError(), CouldNotFindHeaderKey);
    // The 2 x 2 data of image 4 is written before closing, so the file holds a complete image for
    // the reader.
    imgtest::WriteArray(f.h(0).Stream, 4, 1, 2, 2, {1, 2, 3, 4});
    f.Close(0);
  }
  // The reader looks up the header block of image 4, and each written key is checked in its file
  // form.
  const Block block = imgtest::ReadBlock(dir, "k.omx", "4.Image.Psd");
  const Block *b = &block;
  EXPECT_EQ(b->Get("Level"), "-42");
  EXPECT_EQ(b->Get("Scale"), "0.125");
  EXPECT_EQ(b->Get("Tilt"), "45_deg");
  EXPECT_EQ(b->Get("Sample"), "water in a capillary");
  EXPECT_EQ(b->Get("Operator"), "nobody");
  EXPECT_EQ(b->Value("Broken"), nullptr);

  // A dummy stream: nothing is read or written, with success.
  Frame d;
  d.Open(0, "/dev/null", IO_New);
  int st = -7;
  NewImageHeader(d.pcb(), d.ib.get(), 0, d.num.data(), d.ihb, nullptr, nullptr, &st);
  ASSERT_EQ(st, Success);
  char key[] = "Level";
  // On a dummy stream, writing succeeds and reading returns 0 with success, leaving lv at 11.
  WriteHeaderLong(d.pcb(), 0, d.ihb, key, 3, &st);
  EXPECT_EQ(st, Success);
  long lv = 11;
  EXPECT_EQ(ReadHeaderLong(d.pcb(), 0, d.ihb, key, &lv, &st), 0);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(lv, 11);
}

// With the header passed on, the new output image receives the whole list
// of its template at once.
TEST(NewHeader, PassedListIsWrittenIntoTheNewImage) {
  const std::string dir = imgtest::TestDir();
  {
    Frame f;
    f.Open(0, dir + "/p.omx", IO_New);
    ImgHeadBlk &in = f.h(1);
    ASSERT_EQ(omx_new_header("i1"), 1);
    int err = 0, st = 0;
    ASSERT_EQ(omx_add_header_element("i1", "Sample", "water", &err, &st), 1);
    ASSERT_EQ(omx_add_header_element("i1", "Title", "passed title", &err, &st), 1);
    Frame::copy_text(in.Header.V, "i1");
    in.Header.I = 1;
    // The input claims an image of two axes, 2 x 1, with list "i1" attached.
    in.I = 1;
    in.Dim[0] = 2;
    in.Dim[1] = 2;
    in.Dim[2] = 1;
    f.num[0] = 1;
    // The input is passed as the template, so the output takes its dimensions and its list.
    NewImage(f.pcb(), f.ib.get(), 0, f.num.data(), f.ihb, &in, nullptr, &st);
    ASSERT_EQ(st, Success) << Frame::ErrorText();
    ASSERT_NE(f.h(0).Data, nullptr);
    EXPECT_EQ(f.h(0).Header.I, 1);
    // The two data values of image 1 are written so that the file holds a complete image.
    imgtest::WriteArray(f.h(0).Stream, 1, 1, 2, 1, {f.h(0).Data[0], f.h(0).Data[1]});
    f.Close(0);
  }
  const Block b = imgtest::ReadBlock(dir, "p.omx", "1.Image.Psd");
  EXPECT_EQ(b.Get("Sample"), "water");
  // The title in the file comes from the passed list.
  EXPECT_EQ(b.Get("Title"), "passed title");
}
