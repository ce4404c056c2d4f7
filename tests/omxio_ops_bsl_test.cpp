// Data-file operations on BSL input: omx_open_data_file tells BSL headers
// from omx files by their first character and opens them read-only; images,
// header values and image ranges come through the ordinary operations. The
// BSL files and their float binaries are made by python3 struct.
#include "omxio_ops_test_util.h"

using namespace opstest;

namespace {

using OmxBsl = OpsTest;

// The script writes, for each byte order, two 16 x 8 float binaries (four frames for memory 1, two
// for memory 2) and a BSL header that names each binary after its line of ten numbers; frame 2 of
// memory 1, pixel 3 holds 100000 + 2000 + 3 * 0.25 = 102000.75.
constexpr const char kBslFiles[] = R"PY(
def frames(m, d1, d2, n, order):
    return struct.pack(order + "%df" % (d1 * d2 * n),
                       *[m * 100000 + f * 1000 + i * 0.25 for f in range(1, n + 1) for i in range(d1 * d2)])
write("le1.bin", frames(1, 16, 8, 4, "<"))
write("le2.bin", frames(2, 16, 8, 2, "<"))
write("be1.bin", frames(1, 16, 8, 4, ">"))
write("be2.bin", frames(2, 16, 8, 2, ">"))
ind = lambda n: "16 8 %d 0 0 0 0 0 0 0" % n
write("le.bsl", ("Little title\nsub\n%s\nle1.bin\n%s\nle2.bin\n" % (ind(4), ind(2))).encode())
write("be.bsl", ("Big title\nsub\n%s\nbe1.bin\n%s\nbe2.bin\n" % (ind(4), ind(2))).encode())
# first character after an optional line end decides the type
write("crlf.omx", b"\r\n" + block([("OMX_DataBlockID", "1.Image.Psd"), ("Title", "omx")]))
write("blank.bsl", ("\nsecond\n%s\nle1.bin\n" % ind(4)).encode())
print("ok")
)PY";
// The tests below call Fixtures("bsl") to get these files in their directory.
const bool kBslFilesMade = RegisterFixtures("bsl", kBslFiles);

// The expected value of memory m, frame f, pixel i, built like the script's; every value is below
// 2^18, so the quarter steps stay exact in a float.
float Value(int m, int f, int i) {
  return static_cast<float>(m * 100000 + f * 1000) + static_cast<float>(i) * 0.25f;
}

TEST_F(OmxBsl, OpensBslFilesOfBothByteOrdersAndReadsTheirFrames) {
  Fixtures("bsl");
  struct Case {
    const char *name;
    int order;
    const char *title;
  };
  // Each case sets the byte order before its files are opened: 0 for the little-endian file,
  // HighByteFirst for the big-endian one.
  for (const Case &c : {Case{"le.bsl", 0, "Little title"}, Case{"be.bsl", HighByteFirst, "Big title"}}) {
    omx_set_bsl_input_byteorder(c.order);
    for (const char *mode : {"read", "old"}) {
      int s = Open(c.name, mode);
      ASSERT_GE(s, 0) << c.name << " " << mode;
      int e = 0, st = 0;
      const char *text = nullptr;
      EXPECT_EQ(omx_read_header_string(s, 2, 1, "Title", &text, &e, &st), 1);  // from the general block
      EXPECT_STREQ(text, c.title);
      EXPECT_EQ(omx_read_header_string(s, 0, 0, "SubTitle", &text, &e, &st), 1);
      EXPECT_STREQ(text, "sub");
      long lo = 0, hi = 0;
      // The number ranges follow the frame counts on the lines of numbers: images 1 to 4 in memory
      // 1 and 1 to 2 in memory 2.
      EXPECT_EQ(omx_search_minmax_number(s, 1, &lo, &hi, &e, &st), 1);
      EXPECT_EQ(lo, 1);
      EXPECT_EQ(hi, 4);
      EXPECT_EQ(omx_search_minmax_number(s, 2, &lo, &hi, &e, &st), 1);
      EXPECT_EQ(hi, 2);
      // Image 3 of memory 2 does not exist, since that memory has only two frames.
      EXPECT_EQ(omx_test_header(s, 3, 2, &e, &st), 0);
      for (int m = 1; m <= 2; ++m) {
        for (int f = 1; f <= (m == 1 ? 4 : 2); ++f) {
          long *dim = nullptr;
          size_t size = 0;
          void *data = nullptr;
          omx_read_data(s, f, m, &dim, &size, &data, MFloat, &e, &st);
          ASSERT_EQ(st, 0) << c.name << " " << m << " " << f << " " << e;
          EXPECT_EQ(dim[1], 16);
          EXPECT_EQ(dim[2], 8);
          const float *v = static_cast<const float *>(data);
          for (int i = 0; i < 128; ++i) EXPECT_EQ(v[i], Value(m, f, i)) << c.name << m << f << i;
        }
      }
      long *dim = nullptr;
      size_t size = 0;
      EXPECT_EQ(omx_read_data_dimension(s, 2, 1, &dim, &size, &e, &st), 1);
      // One frame of memory 1 is 16 * 8 floats, 512 bytes, which makes the size 16 * 8 * 4.
      EXPECT_EQ(size, 16u * 8u * 4u);
      // Read only.
      EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "x", &e, &st), 0);
      EXPECT_EQ(e, FileIsNotWritable);
      // While the file is open read-only, a stream for the same path in mode "any" is refused as
      // an incompatible opening mode.
      EXPECT_EQ(omx_search_stream(Path(c.name).c_str(), "any", &e, &st), -1);
      EXPECT_EQ(e, IncompatibleOpeningModes);
      Close(s);
    }
  }
  // The byte order goes back to 0 so that later tests read little-endian BSL input.
  omx_set_bsl_input_byteorder(0);
}

TEST_F(OmxBsl, FirstCharacterDecidesBetweenOmxAndBsl) {
  Fixtures("bsl");
  int s = Open("crlf.omx", "read");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  const char *text = nullptr;
  EXPECT_EQ(omx_read_header_string(s, 1, 1, "Title", &text, &e, &st), 1);
  EXPECT_STREQ(text, "omx");
  Close(s);
  // blank.bsl starts with a line end yet opens as BSL; its empty first line is the title and the
  // next line the subtitle.
  s = Open("blank.bsl", "read");
  ASSERT_GE(s, 0);
  EXPECT_EQ(omx_read_header_string(s, 0, 0, "Title", &text, &e, &st), 1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(omx_read_header_string(s, 0, 0, "SubTitle", &text, &e, &st), 1);
  EXPECT_STREQ(text, "second");
  // Image 4 of memory 1 exists because blank.bsl names one binary of four frames.
  EXPECT_EQ(omx_test_header(s, 4, 1, &e, &st), 1);
  Close(s);
}

// nine.bsl has nine numbers on its line instead of ten; short.bsl claims nine 16 x 8 float frames,
// 4608 bytes, from a binary of 100 bytes.
constexpr const char kDamagedBsl[] = R"PY(
write("nine.bsl", b"t\ns\n16 8 1 0 0 0 0 0 0\nx.bin\n")
write("short.bsl", b"t\ns\n16 8 9 0 0 0 0 0 0 0\nshort.bin\n")
write("short.bin", b"\0" * 100)
print("ok")
)PY";
const bool kDamagedBslMade = RegisterFixtures("bsl_damaged", kDamagedBsl);

TEST_F(OmxBsl, DamagedBslFilesGiveAClearError) {
  Fixtures("bsl_damaged");
  for (const char *name : {"nine.bsl", "short.bsl"}) {
    int e = 0;
    // Neither file opens, and each reports CannotOpenAsBslFile.
    EXPECT_EQ(Open(name, "read", &e), -1) << name;
    EXPECT_EQ(e, CannotOpenAsBslFile) << name;
  }
  int e = 0;
  EXPECT_EQ(Open("nine.bsl", "new", &e), 0);  // "new" always makes an omx file
  Close(0);
}

}  // namespace
