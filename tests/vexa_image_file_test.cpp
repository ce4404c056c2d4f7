// Opening, reading and writing images: file names and open modes, images of
// every stored type, byte order, compression and raster configuration, the
// framework's header keywords, variances, passed headers and history, the
// dimension and image-number queries, and the written output (keywords,
// history, data, variance, corner mark) as the tests' own python3 reader sees
// it.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa_image_test_util.h"

using imgtest::Block;
using imgtest::Frame;
using imgtest::Image;

namespace {

Image Ramp(long number, long d1, long d2, double start = 1.0, double step = 1.0) {
  Image im;
  im.number = number;
  im.dim1 = d1;
  im.dim2 = d2;
  for (long i = 0; i < d1 * d2; ++i) im.values.push_back(start + step * static_cast<double>(i));
  return im;
}

std::string Fmt7(float v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

// Starts the history "i0" of this run as ReadOptions does, with a command
// line of the given words.
void StartHistory(const std::vector<const char *> &words) {
  ASSERT_EQ(omx_history_new(VexaHistoryKey), 1);
  for (const char *w : words) ASSERT_EQ(omx_history_argv(VexaHistoryKey, w), 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

TEST(Open, NamesPatternsAndModes) {
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "run007.omx", {Ramp(1, 2, 2)});
  Frame f;
  int st = -7;
  const std::string pattern = dir + "/run%%%.omx,1,9";
  OpenImageFile(f.pcb(), f.ib.get(), 1, pattern.c_str(), 7, IO_Old | IO_FileProtect, &st);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  EXPECT_GE(f.ib[1].Stream, 0);
  EXPECT_EQ(f.ib[1].FileNumber, 7);
  EXPECT_EQ(std::string(f.ib[1].FileName), dir + "/run007.omx");
  EXPECT_EQ(f.ib[1].StreamOpenMode, IO_Old | IO_FileProtect);

  // Opened again while it has a stream.
  const int stream = f.ib[1].Stream;
  OpenImageFile(f.pcb(), f.ib.get(), 1, pattern.c_str(), 7, IO_Old, &st);
  EXPECT_EQ(st, FileAlreadyOpened);
  EXPECT_EQ(f.ib[1].Stream, stream);

  // A second block naming the same file shares the stream; it is closed
  // only by the last block that uses it.
  OpenImageFile(f.pcb(), f.ib.get(), 0, (dir + "/run007.omx").c_str(), 1, IO_Old | IO_FileProtect, &st);
  ASSERT_EQ(st, Success);
  EXPECT_EQ(f.ib[0].Stream, stream);
  EXPECT_EQ(StreamCanBeClosed(f.pcb(), f.ib.get(), 1, &st), 0);
  CloseImageFile(f.pcb(), f.ib.get(), 1, &st);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(f.ib[1].Stream, -1);
  EXPECT_STREQ(f.ib[1].FileName, "");
  int err = 0, s2 = 0;
  EXPECT_EQ(omx_test_header(stream, 1, 1, &err, &s2), 1);  // still open for block 0
  EXPECT_EQ(StreamCanBeClosed(f.pcb(), f.ib.get(), 0, &st), 1);
  CloseImageFile(f.pcb(), f.ib.get(), 0, &st);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(omx_test_header(stream, 1, 1, &err, &s2), 0);
  EXPECT_EQ(err, NoFileOpen);
  EXPECT_EQ(StreamCanBeClosed(f.pcb(), f.ib.get(), 0, &st), 0);
}

// StreamCanBeClosed traces its call with the debug level and records itself
// as the routine of the error context; closing a file records the closing
// routine, whose test of the stream is no call of its own.
TEST(Open, StreamTestTracesAndRecordsItsContext) {
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "c.omx", {Ramp(1, 2, 2)});
  Frame f;
  f.Open(1, dir + "/c.omx", IO_Old | IO_FileProtect);
  f.pcb()->TestBit = 1;
  int st = -7;
  testing::internal::CaptureStdout();
  const int r = StreamCanBeClosed(f.pcb(), f.ib.get(), 1, &st);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, 1);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(out, " StreamCanBeClosed (blkno = 1)\n");
  const VexaErrBlk *e = GetVexaErrorBlock();
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->ModuleName, "VexaImage");
  EXPECT_STREQ(e->RoutineName, "StreamCanBeClosed");

  testing::internal::CaptureStdout();
  CloseImageFile(f.pcb(), f.ib.get(), 1, &st);
  out = testing::internal::GetCapturedStdout();
  f.pcb()->TestBit = 0;
  EXPECT_EQ(st, Success);
  EXPECT_EQ(out, " CloseImageFile (blkno = 1)\n");
  EXPECT_STREQ(GetVexaErrorBlock()->RoutineName, "CloseImageFile");
  EXPECT_EQ(f.ib[1].Stream, -1);

  // Without a stream: 0, traced as well.
  f.pcb()->TestBit = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(StreamCanBeClosed(f.pcb(), f.ib.get(), 1, &st), 0);
  out = testing::internal::GetCapturedStdout();
  f.pcb()->TestBit = 0;
  EXPECT_EQ(out, " StreamCanBeClosed (blkno = 1)\n");
}

TEST(Open, DummyMissingAndBadNames) {
  const std::string dir = imgtest::TestDir();
  Frame f;
  int st = -7;
  OpenImageFile(f.pcb(), f.ib.get(), 1, "/dev/null", 1, IO_Old, &st);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(f.ib[1].Stream, -1);
  EXPECT_EQ(f.ib[1].StreamOpenMode, IO_Old | IO_Dummy);

  const std::string missing = dir + "/none.omx";
  OpenImageFile(f.pcb(), f.ib.get(), 0, missing.c_str(), 1, IO_Old, &st);
  EXPECT_EQ(st, FileNotFound);
  EXPECT_EQ(f.ib[0].Stream, -1);

  // A directory that does not exist: the name is used as it is, so that an
  // input is not found and an output cannot be made, with the reason.
  const std::string nodir = dir + "/nodir/x.omx";
  struct NoDir {
    long mode;
    int status;
    std::string message;
  };
  const NoDir nodir_cases[] = {{IO_Old, FileNotFound, nodir},
                               {IO_New, ExternalErrorReport, nodir + ": No such file or directory"},
                               {0L, ExternalErrorReport, nodir + ": No such file or directory"}};
  for (const NoDir &c : nodir_cases) {
    SCOPED_TRACE(c.mode);
    st = -7;
    OpenImageFile(f.pcb(), f.ib.get(), 0, nodir.c_str(), 1, c.mode, &st);
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(f.ib[0].Stream, -1);
    EXPECT_EQ(Frame::ErrorText(), c.message);
    struct stat sb;
    EXPECT_NE(::stat((dir + "/nodir").c_str(), &sb), 0);
  }

  // An unset variable and a name longer than the name buffers: no open, the
  // name in the message.
  const std::string longname = dir + "/" + std::string(1100, 'a') + ".omx";
  const std::string unset = "$VEXA_IMAGE_TEST_UNSET/x.omx";
  ::unsetenv("VEXA_IMAGE_TEST_UNSET");
  for (const std::string &name : {longname, unset}) {
    SCOPED_TRACE(name.substr(0, 80));
    for (long mode : {IO_Old, IO_New, 0L}) {
      st = -7;
      OpenImageFile(f.pcb(), f.ib.get(), 0, name.c_str(), 1, mode, &st);
      EXPECT_EQ(st, FileNameError);
      EXPECT_EQ(f.ib[0].Stream, -1);
      EXPECT_EQ(Frame::ErrorText(), name);
    }
  }
}

// A name resolved from a variable whose value holds "$" is used as it is:
// tested for existence and opened without a second expansion.
TEST(Open, ResolvedNameIsNotExpandedAgain) {
  const std::string dir = imgtest::TestDir();
  const std::string sub = dir + "/d$VEXA_IMAGE_TEST_UNSET";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  imgtest::WriteImages(sub, "f.omx", {Ramp(1, 2, 2)});
  ::unsetenv("VEXA_IMAGE_TEST_UNSET");
  ASSERT_EQ(::setenv("VEXA_IMAGE_TEST_DIR", sub.c_str(), 1), 0);
  Frame f;
  int st = -7;
  OpenImageFile(f.pcb(), f.ib.get(), 1, "$VEXA_IMAGE_TEST_DIR/f.omx", 1, IO_Old | IO_FileProtect, &st);
  EXPECT_EQ(st, Success) << Frame::ErrorText();
  EXPECT_GE(f.ib[1].Stream, 0);
  ::unsetenv("VEXA_IMAGE_TEST_DIR");
}

// Modes: without IO_New or IO_Old an existing file is extended ("any"), a
// missing one created; IO_New empties a file; a file open read-only cannot
// be shared by a block that writes it.
TEST(Open, ModesOfTheLibrary) {
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "a.omx", {Ramp(1, 2, 2)});
  imgtest::WriteImages(dir, "n.omx", {Ramp(1, 2, 2)});
  {
    Frame f;
    f.Open(0, dir + "/a.omx", 0);
    f.Open(1, dir + "/n.omx", IO_New);
    imgtest::WriteArray(f.ib[0].Stream, 2, 1, 2, 2, {5, 6, 7, 8});
    imgtest::WriteArray(f.ib[1].Stream, 2, 1, 2, 2, {5, 6, 7, 8});
  }
  {
    Frame f;  // a missing file is created
    f.Open(0, dir + "/c.omx", 0);
    imgtest::WriteArray(f.ib[0].Stream, 3, 1, 2, 2, {1, 2, 3, 4});
  }
  std::vector<Block> c = imgtest::ReadBlocks(dir, "c.omx");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].id, "3.Image.Psd");
  std::vector<Block> a = imgtest::ReadBlocks(dir, "a.omx");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].id, "1.Image.Psd");
  EXPECT_EQ(a[1].id, "2.Image.Psd");
  std::vector<Block> n = imgtest::ReadBlocks(dir, "n.omx");
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].id, "2.Image.Psd");

  Frame f;
  f.Open(1, dir + "/a.omx", IO_Old | IO_FileProtect);
  int st = -7;
  OpenImageFile(f.pcb(), f.ib.get(), 0, (dir + "/a.omx").c_str(), 1, IO_Old, &st);
  EXPECT_EQ(st, ExternalErrorReport);
  EXPECT_EQ(Frame::ExternalError(), IncompatibleOpeningModes);
  EXPECT_EQ(f.ib[0].Stream, -1);
}

// The output settings of the command block apply to what is written after
// the open: data type, value offset and minimum header size.
TEST(Open, OutputSettingsComeFromTheCommandBlock) {
  const std::string dir = imgtest::TestDir();
  {
    Frame f;
    f.pcb()->OutputDataType = {Unsigned16, 1};
    f.pcb()->OutputDataValueOffset = {100, 1};
    f.pcb()->MinHeaderSize = {1024, 1};
    f.Open(0, dir + "/s.omx", IO_New);
    imgtest::WriteArray(f.ib[0].Stream, 1, 1, 2, 2, {100, 150, 200, 65000});
    f.Close(0);
  }
  std::vector<Block> blocks = imgtest::ReadBlocks(dir, "s.omx");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Get("DataType"), "UnsignedShort");
  EXPECT_EQ(blocks[0].Get("DataValueOffset"), "100");
  EXPECT_EQ(blocks[0].Get("OMX_HeaderSize"), "1024");
  EXPECT_EQ(blocks[0].values, (std::vector<double>{100, 150, 200, 65000}));
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Every stored type, byte order, value offset, compression and raster
// configuration reads as the same float image in the normal raster.
TEST(Read, EveryStoredFormReadsAsFloatInTheNormalRaster) {
  struct Case {
    const char *type, *order, *compression;
    long raster, offset;
    double start, step;
  };
  const Case cases[] = {
      {"FloatValue", "LowByteFirst", "None", 1, 0, -2.5, 0.75},
      {"FloatValue", "HighByteFirst", "None", 1, 0, 1e-3, 3.5},
      {"DoubleValue", "LowByteFirst", "None", 1, 0, -1e5, 1.25},
      {"DoubleValue", "HighByteFirst", "None", 1, 0, 7.0, -0.5},
      {"UnsignedByte", "LowByteFirst", "None", 1, 0, 200, 10},
      {"SignedByte", "HighByteFirst", "None", 1, 0, -100, 30},
      {"UnsignedShort", "HighByteFirst", "None", 1, 0, 60000, 1000},
      {"SignedShort", "LowByteFirst", "None", 1, 100, -20000, 3000},
      {"UnsignedInteger", "LowByteFirst", "None", 1, 0, 4e9, 1e7},
      {"SignedInteger", "HighByteFirst", "None", 1, -5, -2e9, 7e8},
      {"Unsigned64", "LowByteFirst", "None", 1, 0, 1e6, 2},
      {"Signed64", "HighByteFirst", "None", 1, 0, -1e6, 3},
      {"FloatValue", "LowByteFirst", "GzipCompression", 1, 0, 0.5, 0.5},
      {"FloatValue", "HighByteFirst", "ZCompression", 1, 0, -3, 0.25},
      {"SignedShort", "HighByteFirst", "GzipCompression", 5, 0, -7, 2},
  };
  std::vector<Image> images;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    Image im = Ramp(static_cast<long>(i + 1), 3, 2, cases[i].start, cases[i].step);
    im.type = cases[i].type;
    im.order = cases[i].order;
    im.compression = cases[i].compression;
    im.raster = cases[i].raster;
    im.offset = cases[i].offset;
    images.push_back(im);
  }
  // Every raster configuration of a 3 x 2 float image.
  for (long r = 2; r <= 8; ++r) {
    Image im = Ramp(100 + r, 3, 2, 10.0 * r, 1.0);
    im.raster = r;
    images.push_back(im);
  }
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "types.omx", images);

  Frame f;
  f.Open(1, dir + "/types.omx", IO_Old | IO_FileProtect);
  for (const Image &im : images) {
    SCOPED_TRACE(testing::Message() << "image " << im.number << " " << im.type << " " << im.order
                                    << " " << im.compression << " raster " << im.raster);
    FreeImage(f.pcb(), 1, f.ihb);
    int st = -7;
    ASSERT_EQ(f.Read(1, im.number, &st), 1);
    ASSERT_EQ(st, Success) << Frame::ErrorText();
    const ImgHeadBlk &h = f.h(1);
    EXPECT_EQ(h.I, 1);
    EXPECT_EQ(h.Dim[0], 2);
    EXPECT_EQ(h.Dim[1], 3);
    EXPECT_EQ(h.Dim[2], 2);
    ASSERT_NE(h.Data, nullptr);
    for (size_t i = 0; i < im.values.size(); ++i)
      EXPECT_EQ(h.Data[i], static_cast<float>(im.values[i])) << i;
  }
}

// The framework keywords go into their fields with flag 1 (numbers through
// the expression language, names by their text in any case); absent ones
// stay unset; block 1's history lines become the earlier lines of "i0".
TEST(Read, HeaderKeywordsFillTheHeaderBlock) {
  Image im = Ramp(3, 2, 2);
  im.keys = {{"Dummy", "-1"},
             {"Offset_1", "2*5"},
             {"Center_2", "12.5"},
             {"BSize_1", "2"},
             {"PSize_1", "0.1_mm"},
             {"PSize_2", "172e-6"},
             {"SampleDistance", "2.5_m"},
             {"WaveLength", "0.1_nm"},
             {"DetectorRotation_1", "90_deg"},
             {"DetectorRotation_3", "-0.5"},
             {"Title", "a  title with  blanks"},
             {"Time", "2024-01-02 10:11:12"},
             {"RasterOrientation", "3"},
             {"ProjectionType", "wAxS"},
             {"AxisType_1", "ANGLE"},
             {"AxisType_2", "bogus"},
             {"History-1", "first x"},
             {"History-2", "second \"a b\""}};
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "h.omx", {im});
  Frame f;
  StartHistory({"thisprog", "arg"});
  f.Open(1, dir + "/h.omx", IO_Old | IO_FileProtect);
  int st = -7;
  ASSERT_EQ(f.Read(1, 3, &st), 1);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  const ImgHeadBlk &h = f.h(1);
  EXPECT_EQ(h.ImNum, 3);
  EXPECT_EQ(h.Dummy.V, -1.0f);
  EXPECT_EQ(h.Dummy.I, 1);
  EXPECT_EQ(h.DDummy.V, 0.1f);  // DDSET(-1)
  EXPECT_EQ(h.Offset[1].V, 10.0f);
  EXPECT_EQ(h.Offset[1].I, 1);
  EXPECT_EQ(h.Offset[2].V, 0.0f);  // default of balancing
  EXPECT_EQ(h.Center[1].I, 0);
  EXPECT_EQ(h.Center[2].V, 12.5f);
  EXPECT_EQ(h.Center[2].I, 1);
  EXPECT_EQ(h.BinSiz[1].V, 2.0f);
  EXPECT_EQ(h.BinSiz[2].I, 0);
  EXPECT_EQ(h.PixSiz[1].V, static_cast<float>(1e-4));
  EXPECT_EQ(h.PixSiz[2].V, 172e-6f);
  EXPECT_EQ(h.SampleDistance.V, 2.5f);
  EXPECT_EQ(h.WaveLength.V, static_cast<float>(1e-10));
  EXPECT_EQ(h.DetRot[1].V, static_cast<float>(M_PI / 2.0));
  EXPECT_EQ(h.DetRot[1].I, 1);
  EXPECT_EQ(h.DetRot[2].I, 0);
  EXPECT_EQ(h.DetRot[3].V, -0.5f);
  EXPECT_STREQ(h.Title.V, "a  title with  blanks");
  EXPECT_EQ(h.Title.I, 1);
  EXPECT_STREQ(h.Time.V, "2024-01-02 10:11:12");
  EXPECT_EQ(h.Orientation.V, 3);
  EXPECT_EQ(h.Orientation.I, 1);
  EXPECT_EQ(h.Projection.V, IO_ProWaxs);
  EXPECT_EQ(h.AxisType[1].V, 2);
  EXPECT_EQ(h.AxisType[2].V, 0);
  EXPECT_EQ(h.AxisType[2].I, 1);

  // The history: written into a header list, earlier lines first, then the
  // line of this run.
  ASSERT_EQ(omx_new_header("hist"), 1);
  int err = 0;
  ASSERT_EQ(omx_history_write_header("hist", VexaHistoryKey, &err, &st), 1);
  EXPECT_STREQ(imgtest::ListValue("hist", "History-1"), "first x");
  EXPECT_STREQ(imgtest::ListValue("hist", "History-2"), "second \"a b\"");
  EXPECT_STREQ(imgtest::ListValue("hist", "History-3"), "thisprog arg");
}

// A value that cannot be converted, and a pixel size, distance or wavelength
// of zero: the read fails (result 1) with the keyword as message.
TEST(Read, BadHeaderValuesAreRefusedWithTheKeyword) {
  struct Case {
    const char *key, *value;
    int status;
  };
  const Case cases[] = {
      {"Offset_1", "abc", ExternalErrorReport},
      {"Dummy", "1e40", ExternalErrorReport},
      {"RasterOrientation", "2.5x", ExternalErrorReport},
      {"PSize_1", "0", OutOfRange},
      {"PSize_2", "0_mm", OutOfRange},
      {"SampleDistance", "0.0", OutOfRange},
      {"WaveLength", "0", OutOfRange},
  };
  std::vector<Image> images;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    Image im = Ramp(static_cast<long>(i + 1), 2, 2);
    im.keys = {{cases[i].key, cases[i].value}};
    images.push_back(im);
  }
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "bad.omx", images);
  Frame f;
  f.Open(1, dir + "/bad.omx", IO_Old | IO_FileProtect);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].key);
    FreeImage(f.pcb(), 1, f.ihb);
    int st = Success;
    EXPECT_EQ(f.Read(1, static_cast<long>(i + 1), &st), 1);
    EXPECT_EQ(st, cases[i].status);
    EXPECT_EQ(Frame::ErrorText(), cases[i].key);
    EXPECT_EQ(f.h(1).I, 0);
  }
}

// A missing image or an unopened file gives result 0 with an error status;
// a block that exists without an array gives 1 with the error.
TEST(Read, MissingImagesAndFiles) {
  const std::string dir = imgtest::TestDir();
  std::vector<Image> images;
  for (long n = 1; n <= 5; ++n) images.push_back(Ramp(n, 2, 2));
  Image empty;
  empty.number = 6;
  empty.array = false;
  empty.keys = {{"Title", "no array"}};
  images.push_back(empty);
  imgtest::WriteImages(dir, "five.omx", images);

  Frame f;
  int st = Success;
  EXPECT_EQ(f.Read(1, 1, &st), 0);
  EXPECT_EQ(st, FileMustBeOpened);

  f.Open(1, dir + "/five.omx", IO_Old | IO_FileProtect);
  EXPECT_EQ(f.Read(1, 7, &st), 0);
  EXPECT_NE(st, Success);
  EXPECT_EQ(f.h(1).I, 0);
  EXPECT_EQ(f.Read(1, 6, &st), 1);
  EXPECT_EQ(st, ExternalErrorReport);
  EXPECT_EQ(Frame::ExternalError(), MissingArrayDimensions);

  f.pcb()->PassHeader.V = 1;  // also with the header passed on
  EXPECT_EQ(f.Read(1, 7, &st), 0);
  EXPECT_NE(st, Success);
  EXPECT_EQ(f.Read(1, 5, &st), 1);
  EXPECT_EQ(st, Success);
}

// A dummy stream is filled from the options: 100 x 50 values of the dummy
// (a variance of zeros when variances are carried), or an empty image.
TEST(Read, DummyStreamIsMadeFromTheOptions) {
  Frame f;
  f.Open(1, "/dev/null", IO_Old);
  Frame::Give(f.ib[1].Dim[1], "100");
  Frame::Give(f.ib[1].Dim[2], "50");
  Frame::Give(f.ib[1].Dummy, "-1");
  f.pcb()->CreateVariance.V = 1;
  int st = -7;
  ASSERT_EQ(f.Read(1, 1, &st), 1);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  const ImgHeadBlk &h = f.h(1);
  EXPECT_EQ(h.I, 1);
  EXPECT_EQ(h.Dim[1], 100);
  EXPECT_EQ(h.Dim[2], 50);
  ASSERT_NE(h.Data, nullptr);
  ASSERT_NE(h.VarDat, nullptr);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(h.Data[i], -1.0f) << i;
    ASSERT_EQ(h.VarDat[i], 0.0f) << i;
  }

  Frame g;
  g.Open(1, "/dev/null", IO_Old);
  ASSERT_EQ(g.Read(1, 1, &st), 1);
  ASSERT_EQ(st, Success);
  EXPECT_EQ(g.h(1).I, 1);
  EXPECT_EQ(g.h(1).Data, nullptr);
  EXPECT_EQ(g.h(1).Dim[0], 2);
  EXPECT_EQ(g.h(1).Dim[1], 0);
  EXPECT_EQ(g.h(1).Dim[2], 0);
}

// A real file is read with its own dimensions: a dimension option may repeat
// them, a differing one is refused.
TEST(Read, DimensionOptionMustMatchTheFile) {
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "d.omx", {Ramp(1, 4, 3)});
  struct Case {
    const char *d1, *d2;
    int status;
  };
  const Case cases[] = {{"4", "3", Success}, {"3", "4", SizeMismatch}, {"4", "2", SizeMismatch},
                        {nullptr, "3", Success}, {"12", nullptr, SizeMismatch}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.d1 ? c.d1 : "-") << " " << (c.d2 ? c.d2 : "-"));
    Frame f;
    f.Open(1, dir + "/d.omx", IO_Old | IO_FileProtect);
    if (c.d1) Frame::Give(f.ib[1].Dim[1], c.d1);
    if (c.d2) Frame::Give(f.ib[1].Dim[2], c.d2);
    int st = -7;
    EXPECT_EQ(f.Read(1, 1, &st), 1);
    EXPECT_EQ(st, c.status) << Frame::ErrorText();
    if (st == Success) {
      ASSERT_NE(f.h(1).Data, nullptr);
      EXPECT_EQ(f.h(1).Data[11], 12.0f);
    } else {
      EXPECT_EQ(f.h(1).Data, nullptr);
    }
  }
}

// Variances: the matching negative memory is read when variances are
// carried; without it the variance is zero; other dimensions fail with the
// three lines on standard error.
TEST(Read, VarianceBlocks) {
  const std::string dir = imgtest::TestDir();
  Image data = Ramp(1, 3, 2);
  Image var = Ramp(1, 3, 2, 0.5, 0.25);
  var.memory = -1;
  Image data2 = Ramp(2, 3, 2);
  Image bad = Ramp(3, 100, 100);
  Image badvar = Ramp(3, 100, 99);
  badvar.memory = -1;
  imgtest::WriteImages(dir, "v.omx", {data, var, data2, bad, badvar});

  Frame f;
  f.pcb()->CreateVariance.V = 1;
  f.Open(1, dir + "/v.omx", IO_Old | IO_FileProtect);
  int st = -7;
  ASSERT_EQ(f.Read(1, 1, &st), 1);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  ASSERT_NE(f.h(1).VarDat, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.h(1).VarDat[i], static_cast<float>(var.values[i]));

  FreeImage(f.pcb(), 1, f.ihb);
  ASSERT_EQ(f.Read(1, 2, &st), 1);
  ASSERT_EQ(st, Success);
  ASSERT_NE(f.h(1).VarDat, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.h(1).VarDat[i], 0.0f);

  FreeImage(f.pcb(), 1, f.ihb);
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.Read(1, 3, &st), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(st, Failed);
  EXPECT_EQ(err,
            "ERROR: Dimensions of data array and variance array are different\n"
            "           2d data array[ 100, 100]\n"
            "       2d variance array[ 100, 99]\n");

  Frame g;  // without variances nothing of memory -1 is read
  g.Open(1, dir + "/v.omx", IO_Old | IO_FileProtect);
  ASSERT_EQ(g.Read(1, 3, &st), 1);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(g.h(1).VarDat, nullptr);
}

// A block without header access (IO_DontReadWrite) is made from its
// options like a dummy stream, but without any array.
TEST(Read, BlockWithoutHeaderAccess) {
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "w.omx", {Ramp(1, 4, 3)});
  Frame f;
  f.Open(1, dir + "/w.omx", IO_Old | IO_FileProtect | IO_DontReadWrite);
  EXPECT_GE(f.ib[1].Stream, 0);
  Frame::Give(f.ib[1].Dim[1], "7");
  Frame::Give(f.ib[1].Dim[2], "2");
  Frame::Give(f.ib[1].Title, "from the option");
  int st = -7;
  ASSERT_EQ(f.Read(1, 1, &st), 1);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  EXPECT_EQ(f.h(1).I, 1);
  EXPECT_EQ(f.h(1).Data, nullptr);
  EXPECT_EQ(f.h(1).Dim[1], 7);
  EXPECT_EQ(f.h(1).Dim[2], 2);
  EXPECT_STREQ(f.h(1).Title.V, "from the option");
  EXPECT_EQ(f.h(1).Offset[1].I, 1);
}

// With the debug level set the routines trace their names and the steps.
TEST(Read, TracesWithTheDebugLevel) {
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "t.omx", {Ramp(1, 2, 2)});
  Frame f;
  f.Open(1, dir + "/t.omx", IO_Old | IO_FileProtect);
  f.pcb()->TestBit = 1;
  testing::internal::CaptureStdout();
  int st = -7;
  ASSERT_EQ(f.Read(1, 1, &st), 1);
  char key[] = "Dim_1";
  long v = 0;
  EXPECT_EQ(ReadHeaderLong(f.pcb(), 1, f.ihb, key, &v, &st), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(st, Success);
  EXPECT_EQ(v, 2);
  EXPECT_NE(out.find(" ReadImage (blkno = 1)\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" ReadHeaderLong (blkno = 1, keyword = Dim_1)\n Dim_1 = 2\n"),
            std::string::npos)
      << out;

  f.pcb()->TestBit = 0;
  FreeImage(f.pcb(), 1, f.ihb);
  f.pcb()->TestBit = 2;
  f.pcb()->CreateVariance.V = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(f.Read(1, 1, &st), 1);
  out = testing::internal::GetCapturedStdout();
  f.pcb()->TestBit = 0;
  EXPECT_EQ(st, Success);
  EXPECT_NE(out.find("Interpolation mode is set to normal.\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" -- check for variance block (blkno=1,img=1,mem=1)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" -- allocate image (blkno=1)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Image Header Block (blkno = 1)\n"), std::string::npos) << out;
}

// Headers only: no array, the conditioning only updates the geometry (a
// binning of 2 halves the dimensions and doubles the bin size).
TEST(Read, HeaderOnlyReadSimulatesConditioning) {
  const std::string dir = imgtest::TestDir();
  Image im = Ramp(1, 6, 4);
  im.keys = {{"BSize_1", "1.5"}};
  imgtest::WriteImages(dir, "b.omx", {im});
  Frame f;
  f.Open(1, dir + "/b.omx", IO_Old | IO_FileProtect);
  Frame::Give(f.ib[1].Bin[1], "2");
  Frame::Give(f.ib[1].Bin[2], "2");
  int st = -7;
  ASSERT_EQ(ReadImageHeader(f.pcb(), f.ib.get(), 1, f.num.data(), f.ihb, &st), 1);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  EXPECT_EQ(f.h(1).I, 1);
  EXPECT_EQ(f.h(1).Data, nullptr);
  EXPECT_EQ(f.h(1).Dim[1], 3);
  EXPECT_EQ(f.h(1).Dim[2], 2);
  EXPECT_EQ(f.h(1).BinSiz[1].V, 3.0f);

  // A full read conditions the array: factor and constant of the options.
  Frame g;
  g.Open(1, dir + "/b.omx", IO_Old | IO_FileProtect);
  Frame::Give(g.ib[1].Factor, "2");
  Frame::Give(g.ib[1].Const, "0.5");
  ASSERT_EQ(g.Read(1, 1, &st), 1);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  for (int i = 0; i < 24; ++i) EXPECT_EQ(g.h(1).Data[i], static_cast<float>(im.values[i]) * 2.0f + 0.5f);
}

// With the header passed on, the whole header of the image (the
// framework's keys and every other key) is held in the list "i1".
TEST(Read, PassedHeaderHoldsEveryKey) {
  const std::string dir = imgtest::TestDir();
  Image im = Ramp(2, 2, 2);
  im.keys = {{"Title", "passed"}, {"Sample", "lysozyme"}, {"Dummy", "-1"}};
  imgtest::WriteImages(dir, "p.omx", {im});
  Frame f;
  f.pcb()->PassHeader.V = 1;
  f.Open(1, dir + "/p.omx", IO_Old | IO_FileProtect);
  int st = -7;
  ASSERT_EQ(f.Read(1, 2, &st), 1);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  EXPECT_STREQ(f.h(1).Header.V, "i1");
  EXPECT_EQ(f.h(1).Header.I, 1);
  EXPECT_STREQ(imgtest::ListValue("i1", "Sample"), "lysozyme");
  EXPECT_STREQ(imgtest::ListValue("i1", "Title"), "passed");
  EXPECT_STREQ(imgtest::ListValue("i1", "Dim_1"), "2");
}

TEST(Read, ImageDimensionsAndNumberRange) {
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "r.omx", {Ramp(2, 5, 4), Ramp(9, 5, 4), Ramp(5, 7, 3)});
  Frame f;
  f.Open(1, dir + "/r.omx", IO_Old | IO_FileProtect);
  long lo = 0, hi = 0;
  int st = -7;
  EXPECT_EQ(SearchMinMaxImage(f.pcb(), f.ib.get(), 1, &lo, &hi, &st), 1);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(lo, 2);
  EXPECT_EQ(hi, 9);
  f.ib[1].Memory.V = 3;  // no such memory
  EXPECT_EQ(SearchMinMaxImage(f.pcb(), f.ib.get(), 1, &lo, &hi, &st), 0);
  EXPECT_EQ(st, ExternalErrorReport);
  f.ib[1].Memory.V = 1;

  long d1 = 0, d2 = 0;
  f.h(1).ImNum = 5;
  EXPECT_EQ(ReadImageDimension(f.pcb(), 1, f.ihb, &d1, &d2, &st), 1);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(d1, 7);
  EXPECT_EQ(d2, 3);
  Frame::Give(f.ib[1].Dim[2], "2*[INUM]");
  EXPECT_EQ(ReadImageDimension(f.pcb(), 1, f.ihb, &d1, &d2, &st), 1);
  EXPECT_EQ(d1, 7);
  EXPECT_EQ(d2, 10);
  f.h(1).ImNum = 4;  // not in the file
  EXPECT_EQ(ReadImageDimension(f.pcb(), 1, f.ihb, &d1, &d2, &st), 0);
  EXPECT_EQ(st, ExternalErrorReport);
  EXPECT_EQ(d1, -1);
  EXPECT_EQ(d2, -1);
  f.ib[1].Dim[2].I = 0;
  Frame::Give(f.ib[1].Dim[1], "[INUM]+1");  // replaces the first value, clears the error
  EXPECT_EQ(ReadImageDimension(f.pcb(), 1, f.ihb, &d1, &d2, &st), 0);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(d1, 5);
  EXPECT_EQ(d2, -1);
  f.ib[1].Dim[2].I = 1;  // both options: found without the file
  EXPECT_EQ(ReadImageDimension(f.pcb(), 1, f.ihb, &d1, &d2, &st), 1);
  EXPECT_EQ(st, Success);
  EXPECT_EQ(d1, 5);
  EXPECT_EQ(d2, 8);
  Frame::Give(f.ib[1].Dim[1], "0");
  EXPECT_EQ(ReadImageDimension(f.pcb(), 1, f.ihb, &d1, &d2, &st), 0);
  EXPECT_EQ(st, OutOfRange);

  Frame d;  // both options: no file access; a dummy stream has no images
  d.Open(1, "/dev/null", IO_Old);
  Frame::Give(d.ib[1].Dim[1], "11");
  Frame::Give(d.ib[1].Dim[2], "13");
  EXPECT_EQ(ReadImageDimension(d.pcb(), 1, d.ihb, &d1, &d2, &st), 1);
  EXPECT_EQ(d1, 11);
  EXPECT_EQ(d2, 13);
  EXPECT_EQ(SearchMinMaxImage(d.pcb(), d.ib.get(), 1, &lo, &hi, &st), 1);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 0);
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

namespace {

// Reads image 1 of in.omx in dir into block 1 and makes the output header
// of image `number` from it, with arrays (NewImage), for output file out.
void MakeOutput(Frame &f, const std::string &dir, const std::string &out, long number) {
  f.Open(1, dir + "/in.omx", IO_Old | IO_FileProtect);
  int st = -7;
  ASSERT_EQ(f.Read(1, 1, &st), 1);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
  f.Open(0, dir + "/" + out, IO_New);
  f.num[0] = number;
  NewImage(f.pcb(), f.ib.get(), 0, f.num.data(), f.ihb, &f.h(1), nullptr, &st);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
}

void Write(Frame &f) {
  int st = -7;
  WriteImage(f.pcb(), f.ib.get(), 0, f.ihb, &st);
  ASSERT_EQ(st, Success) << Frame::ErrorText();
}

}  // namespace

// The written header holds exactly the framework's keywords under their
// conditions, the history, the data, and the variance block with "Dummy" -1.
TEST(Write, KeywordsHistoryDataAndVariance) {
  const std::string dir = imgtest::TestDir();
  Image in = Ramp(1, 3, 2, 5.0, 1.0);
  in.keys = {{"Center_1", "1.5"},  {"PSize_1", "0.1_mm"},      {"PSize_2", "2e-4"},
             {"WaveLength", "1e-10"}, {"DetectorRotation_2", "90_deg"}, {"Title", "the title"},
             {"RasterOrientation", "3"}, {"ProjectionType", "Waxs"}, {"AxisType_2", "Numerator"},
             {"AxisType_1", "Distance"}, {"History-1", "older line"}};
  imgtest::WriteImages(dir, "in.omx", {in});
  {
    Frame f;
    f.pcb()->CreateVariance.V = 1;
    StartHistory({"vexa_test", "in.omx", "out.omx"});
    MakeOutput(f, dir, "out.omx", 4);
    ImgHeadBlk &o = f.h(0);
    ASSERT_NE(o.VarDat, nullptr);
    for (int i = 0; i < 6; ++i) {
      o.Data[i] = static_cast<float>(i) * 1.5f;
      o.VarDat[i] = static_cast<float>(i) * 0.25f;
    }
    Write(f);
    f.Close(0);
  }
  std::vector<Block> blocks = imgtest::ReadBlocks(dir, "out.omx");
  const Block *b = imgtest::FindBlock(blocks, "4.Image.Psd");
  ASSERT_NE(b, nullptr);
  std::vector<std::string> keys = b->FrameworkKeys();
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> want = {"VexaDataVersion", "Dummy", "DDummy", "Offset_1", "Offset_2",
                                   "Center_1", "PSize_1", "PSize_2", "WaveLength",
                                   "DetectorRotation_2", "Title", "RasterOrientation",
                                   "ProjectionType", "AxisType_2", "History-1", "History-2"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(keys, want);
  EXPECT_EQ(b->Get("VexaDataVersion"), "2.40");
  EXPECT_EQ(b->Get("Dummy"), "0");
  EXPECT_EQ(b->Get("DDummy"), "0.1");
  EXPECT_EQ(b->Get("Offset_1"), "0");
  EXPECT_EQ(b->Get("Center_1"), "1.5");
  EXPECT_EQ(b->Get("PSize_1"), Fmt7(static_cast<float>(1e-4)));
  EXPECT_EQ(b->Get("PSize_2"), Fmt7(2e-4f));
  EXPECT_EQ(b->Get("WaveLength"), Fmt7(1e-10f));
  EXPECT_EQ(b->Get("DetectorRotation_2"), "90_deg");
  EXPECT_EQ(b->Get("Title"), "the title");
  EXPECT_EQ(b->Get("RasterOrientation"), "3");
  EXPECT_EQ(b->Get("ProjectionType"), "Waxs");
  EXPECT_EQ(b->Get("AxisType_2"), "Numerator");
  EXPECT_EQ(b->Get("History-1"), "older line");
  EXPECT_EQ(b->Get("History-2"), "vexa_test in.omx out.omx");
  EXPECT_EQ(b->Get("DataType"), "FloatValue");
  ASSERT_TRUE(b->has_array);
  EXPECT_EQ(b->values, (std::vector<double>{0, 1.5, 3, 4.5, 6, 7.5}));

  const Block *v = imgtest::FindBlock(blocks, "4.Image.Error");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Get("Dummy"), "-1");
  ASSERT_TRUE(v->has_array);
  // The variance dummy -1 is defined: its corner cells that the glyph sets
  // are marked where the variance is -1; these variances are all valid.
  EXPECT_EQ(v->values, (std::vector<double>{0, 0.25, 0.5, 0.75, 1, 1.25}));
}

// Which optional keywords are written: bin sizes both or neither, normal
// raster, small-angle projection and distance axes only with a passed header.
TEST(Write, ConditionsOfTheOptionalKeywords) {
  struct Case {
    float bis1, bis2;
    int bis_flag1;
    long ori;
    int ori_flag;
    long pro;
    long axis1;
    bool pass;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {2.0f, 1.0f, 0, 1, 0, 1, 1, false, {"BSize_1", "BSize_2"}, {"RasterOrientation"}},
      {1.0f, 1.0f, 0, 1, 1, 1, 1, false, {}, {"BSize_1", "BSize_2", "RasterOrientation",
                                              "ProjectionType", "AxisType_1"}},
      {1.0f, 1.0f, 1, 3, 1, 2, 2, false, {"BSize_1", "RasterOrientation", "ProjectionType",
                                          "AxisType_1"}, {"BSize_2"}},
      {1.0f, 1.0f, 0, 1, 1, 1, 1, true, {"RasterOrientation", "ProjectionType", "AxisType_1"},
       {"BSize_1"}},
  };
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "in.omx", {Ramp(1, 2, 2)});
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(i);
    std::string out = std::to_string(i);
    out += ".omx";
    {
      Frame f;
      StartHistory({"p"});
      f.pcb()->PassHeader.V = c.pass ? 1 : 0;
      MakeOutput(f, dir, out, 1);
      ImgHeadBlk &o = f.h(0);
      o.BinSiz[1] = {c.bis1, c.bis_flag1};
      o.BinSiz[2] = {c.bis2, 0};
      o.Orientation = {c.ori, c.ori_flag};
      o.Projection = {c.pro, 1};
      o.AxisType[1] = {c.axis1, 1};
      Write(f);
      f.Close(0);
    }
    const Block block = imgtest::ReadBlock(dir, out, "1.Image.Psd");
    const Block *b = &block;
    for (const std::string &k : c.present) EXPECT_NE(b->Value(k), nullptr) << k;
    for (const std::string &k : c.absent) EXPECT_EQ(b->Value(k), nullptr) << k;
    if (b->Value("AxisType_1")) {
      EXPECT_EQ(b->Get("AxisType_1"), c.axis1 == 2 ? "Angle" : "Distance");
    }
    if (b->Value("ProjectionType")) {
      EXPECT_EQ(b->Get("ProjectionType"), c.pro == 2 ? "Waxs" : "Vexa");
    }
    if (c.bis1 != 1.0f) {
      EXPECT_EQ(b->Get("BSize_1"), "2");
      EXPECT_EQ(b->Get("BSize_2"), "1");
    }
  }
}

// A passed header reaches the output first; the framework's keywords of the
// output then override the copied values.
TEST(Write, PassedHeaderIsOverriddenByTheFrameworkKeywords) {
  const std::string dir = imgtest::TestDir();
  Image in = Ramp(1, 2, 2);
  in.keys = {{"Sample", "lysozyme"}, {"Title", "input title"}, {"Center_1", "7"},
             {"RasterOrientation", "1"}};
  imgtest::WriteImages(dir, "in.omx", {in});
  {
    Frame f;
    StartHistory({"p"});
    f.pcb()->PassHeader.V = 1;
    Frame::Give(f.ib[0].Title, "output title");
    Frame::Give(f.ib[0].Center[1], "3.5");
    MakeOutput(f, dir, "o.omx", 1);
    Write(f);
    f.Close(0);
  }
  const Block b = imgtest::ReadBlock(dir, "o.omx", "1.Image.Psd");
  EXPECT_EQ(b.Get("Sample"), "lysozyme");
  EXPECT_EQ(b.Get("Title"), "output title");
  EXPECT_EQ(b.Get("Center_1"), "3.5");
  EXPECT_EQ(b.Get("RasterOrientation"), "1");
  EXPECT_EQ(b.Get("ProjectionType"), "<missing>");  // never set
  EXPECT_EQ(b.Get("History-1"), "p");
}

// Output settings of writing: the array compression applies to this image
// only; the output is conditioned with its own options first.
TEST(Write, CompressionAndConditioning) {
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "in.omx", {Ramp(1, 4, 2)});
  {
    Frame f;
    StartHistory({"p"});
    Frame::Give(f.ib[0].Factor, "3");
    MakeOutput(f, dir, "z.omx", 1);
    for (int i = 0; i < 8; ++i) f.h(0).Data[i] = static_cast<float>(i);
    f.pcb()->OutputCompression.V = GzipCompression;
    Write(f);
    imgtest::WriteArray(f.h(0).Stream, 2, 1, 2, 2, {9, 8, 7, 6});
    f.Close(0);
  }
  std::vector<Block> blocks = imgtest::ReadBlocks(dir, "z.omx");
  const Block *b = imgtest::FindBlock(blocks, "1.Image.Psd");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Get("Compression"), "GzipCompression");
  EXPECT_EQ(b->values, (std::vector<double>{0, 3, 6, 9, 12, 15, 18, 21}));
  const Block *p = imgtest::FindBlock(blocks, "2.Image.Psd");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Get("Compression"), "None");
}

// Nothing is written for a dummy stream; an empty header block is an error;
// a value the format cannot hold is refused with its keyword; a missing
// history only gives a warning.
TEST(Write, RefusalsAndWarnings) {
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "in.omx", {Ramp(1, 2, 2)});
  {
    Frame f;
    int st = -7;
    WriteImage(f.pcb(), f.ib.get(), 0, f.ihb, &st);
    EXPECT_EQ(st, HeaderNotInitialized);

    f.Open(0, "/dev/null", IO_New);
    NewImage(f.pcb(), f.ib.get(), 0, f.num.data(), f.ihb, nullptr, nullptr, &st);
    ASSERT_EQ(st, Success);
    WriteImage(f.pcb(), f.ib.get(), 0, f.ihb, &st);
    EXPECT_EQ(st, Success);
  }
  {
    Frame f;
    StartHistory({"p"});
    MakeOutput(f, dir, "nan.omx", 1);
    f.h(0).Center[1] = {std::numeric_limits<float>::quiet_NaN(), 1};
    int st = -7;
    WriteImage(f.pcb(), f.ib.get(), 0, f.ihb, &st);
    EXPECT_EQ(st, OutOfRange);
    EXPECT_EQ(Frame::ErrorText(), "Center_1");

    // A keyword the library cannot write ends the write with its error.
    f.h(0).Center[1] = {1.0f, 1};
    const int stream = f.h(0).Stream;
    f.h(0).Stream = 25;
    WriteImage(f.pcb(), f.ib.get(), 0, f.ihb, &st);
    EXPECT_EQ(st, ExternalErrorReport);
    EXPECT_EQ(Frame::ExternalError(), InvalidStream);
    EXPECT_EQ(Frame::ErrorText(), "VexaDataVersion");
    f.h(0).Stream = stream;
  }
  {
    Frame f;  // no history "i0"
    MakeOutput(f, dir, "nohist.omx", 1);
    testing::internal::CaptureStderr();
    int st = -7;
    WriteImage(f.pcb(), f.ib.get(), 0, f.ihb, &st);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(st, Success);
    EXPECT_NE(err.find("WARNING"), std::string::npos) << err;
    EXPECT_NE(err.find("i0"), std::string::npos) << err;
    f.Close(0);
  }
  const Block b = imgtest::ReadBlock(dir, "nohist.omx", "1.Image.Psd");
  EXPECT_TRUE(b.has_array);
  EXPECT_EQ(b.Value("History-1"), nullptr);
}

TEST(Write, OutputHeaderDefaults) {
  ImgHeadBlk h;
  init_header_block(&h, 0);
  h.Offset[2] = {3.0f, -1};
  set_output_header_defaults(&h);
  EXPECT_EQ(h.Dummy.V, 0.0f);
  EXPECT_EQ(h.Dummy.I, 1);
  EXPECT_EQ(h.DDummy.V, 0.1f);
  EXPECT_EQ(h.DDummy.I, 1);
  EXPECT_EQ(h.Offset[1].I, 1);
  EXPECT_EQ(h.Offset[2].V, 3.0f);
  EXPECT_EQ(h.Offset[2].I, -1);

  init_header_block(&h, 0);
  h.Dummy = {-2.0e6f, -1};
  set_output_header_defaults(&h);
  EXPECT_EQ(h.DDummy.V, 20.0f);
}

// ---------------------------------------------------------------------------
// Corner mark
// ---------------------------------------------------------------------------

namespace {

// The cells of an N x M image of dummies that the mark changes.
std::vector<int> MarkOf(long n, long m, float d, float dd) {
  std::vector<float> a(static_cast<size_t>(n * m), d);
  mark_float_2d(a.data(), n, m, d, dd);
  std::vector<int> cells;
  for (long i = 0; i < n * m; ++i)
    if (a[static_cast<size_t>(i)] != d) cells.push_back(static_cast<int>(i));
  return cells;
}

}  // namespace

// The stamp d + dd/2 goes into dummy pixels of the first 8 columns of the
// first 80 rows only; valid pixels and images without a dummy stay as they
// are; an image of fewer rows gets the lower part of the glyph.
TEST(Mark, StampsDummiesOfTheCornerOnly) {
  const long n = 20, m = 100;
  std::vector<float> a(static_cast<size_t>(n * m), -1.0f);
  for (long i = 0; i < n * m; i += 3) a[static_cast<size_t>(i)] = 5.0f;  // valid pixels
  std::vector<float> before = a;
  mark_float_2d(a.data(), n, m, -1.0f, 0.1f);
  int marked = 0;
  for (long r = 0; r < m; ++r) {
    for (long c = 0; c < n; ++c) {
      const size_t i = static_cast<size_t>(r * n + c);
      if (a[i] == before[i]) continue;
      ++marked;
      EXPECT_LT(c, 8) << r;
      EXPECT_LT(r, 80) << c;
      EXPECT_EQ(before[i], -1.0f);
      EXPECT_EQ(a[i], -0.95f);
      EXPECT_TRUE(DUMMY(a[i], -1.0f, 0.1f));
    }
  }
  EXPECT_GT(marked, 40);

  // Fewer rows: the upper rows of the full glyph, placed at the start.
  const std::vector<int> full = MarkOf(8, 80, -1.0f, 0.1f);
  const std::vector<int> part = MarkOf(8, 30, -1.0f, 0.1f);
  std::vector<int> expect;
  for (int cell : full)
    if (cell >= 50 * 8) expect.push_back(cell - 50 * 8);
  EXPECT_EQ(part, expect);
  EXPECT_FALSE(part.empty());
  // Fewer columns: the first columns of the glyph.
  const std::vector<int> narrow = MarkOf(3, 80, -1.0f, 0.1f);
  std::vector<int> cut;
  for (int cell : full)
    if (cell % 8 < 3) cut.push_back(cell / 8 * 3 + cell % 8);
  EXPECT_EQ(narrow, cut);

  EXPECT_TRUE(MarkOf(8, 80, 0.0f, 0.1f).empty());
  EXPECT_TRUE(MarkOf(8, 80, 0.05f, 0.0f).empty());
  EXPECT_EQ(MarkOf(8, 80, 100.0f, 1.0f).size(), full.size());
}

// The written output carries the mark in its dummy pixels when its dummy is
// defined, and none otherwise.
TEST(Mark, WrittenImagesCarryTheMark) {
  const std::string dir = imgtest::TestDir();
  imgtest::WriteImages(dir, "in.omx", {Ramp(1, 8, 80)});
  const std::vector<int> full = MarkOf(8, 80, -1.0f, 0.1f);
  const char *dummies[] = {"-1", nullptr};
  for (const char *dummy : dummies) {
    const std::string out = dummy ? "m.omx" : "u.omx";
    {
      Frame f;
      StartHistory({"p"});
      if (dummy) Frame::Give(f.ib[0].Dummy, dummy);
      MakeOutput(f, dir, out, 1);
      Write(f);
      f.Close(0);
    }
    const Block block = imgtest::ReadBlock(dir, out, "1.Image.Psd");
    const Block *b = &block;
    ASSERT_EQ(b->values.size(), 640u);
    const double fill = dummy ? -1.0 : 0.0;
    std::vector<int> cells;
    for (size_t i = 0; i < b->values.size(); ++i)
      if (b->values[i] != fill) cells.push_back(static_cast<int>(i));
    if (dummy) {
      EXPECT_EQ(cells, full);
      EXPECT_EQ(b->values[static_cast<size_t>(full[0])], static_cast<double>(-0.95f));
    } else {
      EXPECT_TRUE(cells.empty());
    }
  }
}
