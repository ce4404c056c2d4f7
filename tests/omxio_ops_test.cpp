// Data-file operations on files, blocks and single header values: opening,
// searching and closing, block tests and image-number ranges, deleting keys,
// the readers and writers of header values, the debug trace and the
// listings. Files are made and checked by the tests' own python3 writer and
// reader.
#include <cstring>
#include <limits>

#include "omxio_ops_test_util.h"

using namespace opstest;

namespace {

using OmxOps = OpsTest;

// Two images of 4 x 3 floats (big-endian, the default byte order) in
// memory 1, one in memory -1, with header values for the readers; a general
// block with a key that only it holds.
constexpr const char kTwoImages[] = R"PY(
vals = [float(i) for i in range(12)]
MINIMUM = globals().get("MINIMUM", 0)
g = block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "3"), ("OMX_BlockBoundary", "512"),
           ("Detector", "general detector"), ("OMX_Private", "7"), ("Gain", "3")],
          minimum=MINIMUM)
def img(bid, extra):
    pairs = [("OMX_DataBlockID", bid), ("OMX_BinarySize", "512"), ("Dim_1", "4"), ("Dim_2", "3"),
             ("DataType", "FloatValue"), ("ByteOrder", "HighByteFirst")] + extra
    return block(pairs, pack(vals, "FloatValue", "HighByteFirst"), minimum=MINIMUM)
long_value = "x" * 1500
content = g + img("1.Image.Psd", [("Title", "first"), ("Length", "0.1_mm"), ("Twelve", "12"),
                                  ("Bad", "3+*"), ("Huge", "1e39"), ("Trailing", "12abc"),
                                  ("Count", "2*21"), ("Long", long_value)]) \
            + img("2.Image.Psd", [("Title", "second"), ("Time", "t2")]) \
            + img("10.Image.Psd", [("Title", "tenth")]) \
            + img("1.Image.Error", [("Title", "variance")])
write("two.omx", content)
print("ok")
)PY";
// Registers the python script above under the name "two", so a later Fixtures("two") call can
// produce two.omx; the constant only keeps that call at namespace scope.
const bool kTwoImagesMade = RegisterFixtures("two", kTwoImages);
// The same with headers of the minimum size, so that a block can be
// rewritten in place.
const bool kTwoImagesMinimumMade =
    RegisterFixtures("two_min", std::string("MINIMUM = 8192\n") + kTwoImages);

// Streams -1, 20 and 1000 are all outside the table, yet closing each clears both outputs from -7
// to 0, so close never reports an error for them.
TEST_F(OmxOps, CloseOfStreamOutsideTableSucceedsWithoutEffect) {
  for (int stream : {-1, 20, 1000}) {
    int e = -7, st = -7;
    omx_close_data_file(stream, &e, &st);
    EXPECT_EQ(st, 0) << stream;
    EXPECT_EQ(e, 0) << stream;
  }
  // This call must simply return; with null outputs nothing is written back.
  omx_close_data_file(-1, nullptr, nullptr);  // NULL pointers are accepted
}

// Streams 25 and -3 lie outside the table and give InvalidStream; stream 4 is inside it but no
// file is open there, which gives NoFileOpen. On each failure the status is 100.
TEST_F(OmxOps, BlockTestsOnBadStreamsReportTheirError) {
  struct Case {
    int stream;
    int error;
  };
  for (const Case &c : {Case{25, InvalidStream}, Case{-3, InvalidStream}, Case{4, NoFileOpen}}) {
    int e = 0, st = 0;
    EXPECT_EQ(omx_test_header(c.stream, 1, 1, &e, &st), 0) << c.stream;
    EXPECT_EQ(st, 100) << c.stream;
    EXPECT_EQ(e, c.error) << c.stream;
    long lo = 5, hi = 5;
    EXPECT_EQ(omx_search_minmax_number(c.stream, 1, &lo, &hi, &e, &st), 0) << c.stream;
    EXPECT_EQ(st, 100);
    EXPECT_EQ(e, c.error);
    // A failed range search always writes lo = -1 and hi = -2, an empty range since hi < lo, so
    // callers looping from lo to hi do nothing.
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, -2);
  }
}

// Both opening modes that need an existing file return stream -1 when the file is absent.
TEST_F(OmxOps, OpeningAMissingFileFails) {
  for (const char *mode : {"old", "read"}) {
    int e = 0;
    EXPECT_EQ(Open("missing.omx", mode, &e), -1) << mode;
    EXPECT_EQ(e, CouldNotOpenFile) << mode;
  }
  int e = 0, st = 0;
  // A null file name is handled like a missing file rather than crashing.
  EXPECT_EQ(omx_open_data_file(nullptr, "read", &e, &st), -1);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, CouldNotOpenFile);
  // An unknown mode string is refused before any file is touched; the exact error code is not
  // pinned, only that one is set.
  EXPECT_EQ(omx_open_data_file(Path("x.omx").c_str(), "bogus", &e, &st), -1);
  EXPECT_EQ(st, 100);
  EXPECT_NE(e, 0);
}

// Block existence uses the number and chain pairs of kTwoImages: chain 1 holds images 1, 2 and 10,
// chain -1 holds only image 1, and chain 2 does not exist.
TEST_F(OmxOps, TestHeaderAndImageRangesOfAFileOfTheTests) {
  Fixtures("two");
  int s = Open("two.omx", "read");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  struct Case {
    long number;
    int chain;
    int exists;
  };
  // The last case (0, 0) addresses the general block, which exists. Missing blocks such as (3, 1)
  // or (1, 2) return 0 and still report status 0, because absence is a valid answer and not an
  // error.
  for (const Case &c : {Case{1, 1, 1}, Case{2, 1, 1}, Case{10, 1, 1}, Case{3, 1, 0}, Case{1, -1, 1},
                        Case{2, -1, 0}, Case{1, 2, 0}, Case{0, 0, 1}}) {
    EXPECT_EQ(omx_test_header(s, c.number, c.chain, &e, &st), c.exists)
        << c.number << " " << c.chain;
    EXPECT_EQ(st, 0);
    EXPECT_EQ(e, 0);
  }
  long lo = 0, hi = 0;
  EXPECT_EQ(omx_search_minmax_number(s, 1, &lo, &hi, &e, &st), 1);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 10);  // numeric order: 10 follows 2
  // Chain -1 holds only "1.Image.Error", so its range collapses to 1..1.
  EXPECT_EQ(omx_search_minmax_number(s, -1, &lo, &hi, &e, &st), 1);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 1);
  // No chain with number 5 exists, so the error is CouldNotFindHeader, unlike the empty chain
  // below.
  EXPECT_EQ(omx_search_minmax_number(s, 5, &lo, &hi, &e, &st), 0);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, CouldNotFindHeader);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, -2);
  // A chain without blocks.
  DChain *chain = nullptr;
  // Inserting "Image.Psd.7" directly into the open file's chain list gives a chain that exists but
  // has no blocks. The search below finds it under number 7 and reports NoDataBlocksFound rather
  // than CouldNotFindHeader.
  ASSERT_EQ(insert_data_chain(stream_file(s), "Image.Psd.7", &chain), 0);
  EXPECT_EQ(omx_search_minmax_number(s, 7, &lo, &hi, &e, &st), 0);
  EXPECT_EQ(e, NoDataBlocksFound);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, -2);
  Close(s);
}

// Searching before any open returns -1 with status 0, because not finding the file is not an
// error.
TEST_F(OmxOps, SearchStreamFindsOpenFilesAndChecksTheMode) {
  Fixtures("two");
  int e = 0, st = 0;
  EXPECT_EQ(omx_search_stream(Path("two.omx").c_str(), "read", &e, &st), -1);
  EXPECT_EQ(st, 0);
  int s = Open("two.omx", "read");
  ASSERT_GE(s, 0);
  EXPECT_EQ(omx_search_stream(Path("two.omx").c_str(), "read", &e, &st), s);
  EXPECT_EQ(st, 0);
  // Both spellings resolve to stream s, so the match is made on the resolved file and not on the
  // literal path text.
  std::string other = dir + "/./two.omx";  // the same file under another spelling
  EXPECT_EQ(omx_search_stream(other.c_str(), "read", &e, &st), s);
  // The file is already open for reading, so asking for it in any mode that could write is refused
  // with IncompatibleOpeningModes instead of returning the read stream.
  for (const char *mode : {"old", "new", "any"}) {
    EXPECT_EQ(omx_search_stream(Path("two.omx").c_str(), mode, &e, &st), -1) << mode;
    EXPECT_EQ(st, 100) << mode;
    EXPECT_EQ(e, IncompatibleOpeningModes) << mode;
  }
  Close(s);
  // After Close, the stream slot no longer matches the path.
  EXPECT_EQ(omx_search_stream(Path("two.omx").c_str(), "read", &e, &st), -1);
  EXPECT_EQ(st, 0);
}

TEST_F(OmxOps, ReadersDeliverValuesOfBlockAndGeneralBlock) {
  Fixtures("two");
  int s = Open("two.omx", "read");
  ASSERT_GE(s, 0);
  // The outputs start at -7 so that the check below proves a successful read writes 0 into both.
  int e = -7, st = -7;
  float f = 0;
  // The stored text is "0.1_mm" and the reader returns 1e-4. A value with a unit suffix is
  // therefore converted: 0.1 mm gives 1e-4 in metres.
  EXPECT_EQ(omx_read_header_float(s, 1, 1, "Length", &f, &e, &st), 1);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(e, 0);
  EXPECT_FLOAT_EQ(f, 1e-4f);
  EXPECT_EQ(omx_read_header_float(s, 1, 1, "Twelve", &f, &e, &st), 1);
  EXPECT_EQ(f, 12.0f);
  long l = 0;
  // The stored text "2*21" yields 42, so a simple product expression is evaluated.
  EXPECT_EQ(omx_read_header_long(s, 1, 1, "Count", &l, &e, &st), 1);
  EXPECT_EQ(l, 42);
  // A key only in the general block is found there, a library key is not.
  EXPECT_EQ(omx_read_header_long(s, 2, 1, "Gain", &l, &e, &st), 1);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(l, 3);
  l = 99;
  // The general block holds OMX_Private = 7, but keys with the library prefix are not handed out,
  // and l keeps its 99.
  EXPECT_EQ(omx_read_header_long(s, 2, 1, "OMX_Private", &l, &e, &st), 0);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, CouldNotFindSymbol);
  EXPECT_EQ(l, 99);
  const char *text = nullptr;
  EXPECT_EQ(omx_read_header_string(s, 2, 1, "Title", &text, &e, &st), 1);
  EXPECT_STREQ(text, "second");
  // Chain -1 selects "1.Image.Error", whose Title is "variance", and not image 1 of chain 1.
  EXPECT_EQ(omx_read_header_string(s, 1, -1, "Title", &text, &e, &st), 1);
  EXPECT_STREQ(text, "variance");
  // Block 10 has no Detector key, so the value falls back to the general block.
  EXPECT_EQ(omx_read_header_string(s, 10, 1, "Detector", &text, &e, &st), 1);
  EXPECT_STREQ(text, "general detector");
  char line[1024];
  // omx_read_header_line copies the value into the caller's buffer instead of returning a pointer.
  EXPECT_EQ(omx_read_header_line(s, 10, 1, "Title", line, sizeof line, &e, &st), 1);
  EXPECT_STREQ(line, "tenth");
  Close(s);
}

TEST_F(OmxOps, ReadersFailWithoutTouchingTheValue) {
  Fixtures("two");
  int s = Open("two.omx", "read");
  ASSERT_GE(s, 0);
  struct Case {
    long number;
    const char *key;
    int error;
  };
  // "Bad" is not a valid expression, "Huge" (1e39) is beyond the float range, and "Trailing" has
  // junk after the digits. "Title" is plain text. All four fail to convert. Block 7 does not exist
  // in chain 1.
  const Case cases[] = {
      {1, "Bad", NumberConversionFailed},       {1, "Huge", NumberConversionFailed},
      {1, "Trailing", NumberConversionFailed},  {1, "Title", NumberConversionFailed},
      {1, "NoSuchKey", CouldNotFindSymbol},     {7, "Title", CouldNotFindHeader},
  };
  for (const Case &c : cases) {
    int e = 0, st = 0;
    float f = -5.0f;
    EXPECT_EQ(omx_read_header_float(s, c.number, 1, c.key, &f, &e, &st), 0) << c.key;
    EXPECT_EQ(st, 100) << c.key;
    EXPECT_EQ(e, c.error) << c.key;
    // Every failed conversion leaves the target at -5 untouched, for both float and long.
    EXPECT_EQ(f, -5.0f) << c.key;
    long l = -5;
    EXPECT_EQ(omx_read_header_long(s, c.number, 1, c.key, &l, &e, &st), 0) << c.key;
    EXPECT_EQ(st, 100) << c.key;
    EXPECT_EQ(e, c.error) << c.key;
    EXPECT_EQ(l, -5) << c.key;
  }
  // Text readers only fail for missing blocks and keys.
  for (const Case &c : cases) {
    // The text readers never convert, so the four conversion cases would succeed and are skipped
    // here.
    if (c.error == NumberConversionFailed) continue;
    int e = 0, st = 0;
    const char *text = "unchanged";
    EXPECT_EQ(omx_read_header_string(s, c.number, 1, c.key, &text, &e, &st), 0) << c.key;
    EXPECT_EQ(e, c.error);
    EXPECT_STREQ(text, "unchanged");
    // 16 bytes hold "unchanged" plus its terminator; a failure must leave all of it in place.
    char line[16] = "unchanged";
    EXPECT_EQ(omx_read_header_line(s, c.number, 1, c.key, line, sizeof line, &e, &st), 0);
    EXPECT_EQ(e, c.error);
    EXPECT_STREQ(line, "unchanged");
  }
  int e = 0, st = 0;
  float f = 1.0f;
  // Stream 25 is outside the table, and the stream check happens before any key lookup.
  EXPECT_EQ(omx_read_header_float(25, 1, 1, "Title", &f, &e, &st), 0);
  EXPECT_EQ(e, InvalidStream);
  // A null key is reported as a missing key.
  EXPECT_EQ(omx_read_header_float(s, 1, 1, nullptr, &f, &e, &st), 0);
  EXPECT_EQ(e, CouldNotFindSymbol);
  Close(s);
}

TEST_F(OmxOps, ReadHeaderLineIsBoundedByTheBufferAnd1023Characters) {
  Fixtures("two");
  int s = Open("two.omx", "read");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  // The buffer is filled with '#' so that a missing terminator would show up as extra characters
  // in the comparison below.
  std::vector<char> big(2000, '#');
  testing::internal::CaptureStderr();
  // The stored value is 1500 characters, but at most 1023 are copied even into this 2000-byte
  // buffer, and a WARNING is printed to stderr.
  EXPECT_EQ(omx_read_header_line(s, 1, 1, "Long", big.data(), big.size(), &e, &st), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(st, 0);
  EXPECT_EQ(std::string(big.data()), std::string(1023, 'x'));
  EXPECT_NE(err.find("WARNING"), std::string::npos) << err;
  char small[8];
  testing::internal::CaptureStderr();
  // An 8-byte buffer receives 7 characters plus the terminator and still counts as success.
  EXPECT_EQ(omx_read_header_line(s, 1, 1, "Long", small, sizeof small, &e, &st), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(small, "xxxxxxx");
  // A null buffer and a zero size both fail with DataBufferTooSmall, so at least one byte is
  // needed for the terminator.
  EXPECT_EQ(omx_read_header_line(s, 1, 1, "Long", nullptr, 10, &e, &st), 0);
  EXPECT_EQ(e, DataBufferTooSmall);
  EXPECT_EQ(omx_read_header_line(s, 1, 1, "Long", small, 0, &e, &st), 0);
  EXPECT_EQ(e, DataBufferTooSmall);
  Close(s);
}

TEST_F(OmxOps, WrittenHeaderValuesAndArrayStandInTheFileByteForByte) {
  // Mode "new" creates the file, and blocks are written to disk when the file is closed, as the
  // python check after Close shows.
  int s = Open("w.omx", "new");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "hello world", &e, &st), 1);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(omx_write_header_line(s, 1, 1, "Time", "2024-01-02", &e, &st), 1);
  EXPECT_EQ(omx_write_header_long(s, 1, 1, "Count", -42, &e, &st), 1);
  EXPECT_EQ(omx_write_header_float(s, 1, 1, "Dummy", 0.1f, &e, &st), 1);
  EXPECT_EQ(omx_write_header_float(s, 1, 1, "Big", 123456789.0f, &e, &st), 1);
  // The value 0.001 with unit "mm" is stored as "1_mm". The writer divides by the unit: 0.001 /
  // 0.001 = 1.
  EXPECT_EQ(omx_write_header_unit(s, 1, 1, "PSize_1", 0.001f, "mm", &e, &st), 1);
  // The unit "nounit" is not recognised, so the whole write fails and "Bad" does not appear in the
  // expected keys below.
  EXPECT_EQ(omx_write_header_unit(s, 1, 1, "Bad", 1.0f, "nounit", &e, &st), 0);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, NumberConversionFailed);
  std::vector<float> v = Ramp(256);
  long dim[] = {2, 16, 16};
  // The dimensions {2, 16, 16} give 256 floats. That is 1024 bytes, so the file is an 8192-byte
  // header plus 1024 bytes of data, 9216 in all.
  omx_write_data(s, 1, 1, dim, v.data(), MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  Close(s);
  // The key order checked below is not the order of writing (Title, Time, Count, ...), so the
  // header is laid out by a key order table. The library adds OMX_*, HeaderID, Compression, Image
  // and Size itself. The data is stored little-endian ("LowByteFirst"), and "Big" appears as
  // "1.234568e+08", which is 7 significant digits.
  Py(R"PY(
c = open("w.omx", "rb").read()
assert len(c) == 9216, len(c)
keys, hlen = parse(c)
assert hlen == 8192, hlen
d = dict(keys)
order = [k for k, v in keys]
assert order == ["OMX_DataBlockID", "OMX_BinarySize", "OMX_HeaderSize", "ByteOrder", "DataType",
                 "Dim_1", "Dim_2", "Title", "Time", "Dummy", "PSize_1", "HeaderID", "Big",
                 "Compression", "Count", "Image", "Size"], order
expect = {"OMX_DataBlockID": "1.Image.Psd", "OMX_BinarySize": "1024", "OMX_HeaderSize": "8192",
          "ByteOrder": "LowByteFirst", "DataType": "FloatValue", "Dim_1": "16", "Dim_2": "16",
          "Title": "hello world", "Time": "2024-01-02", "Count": "-42", "Dummy": "0.1",
          "Big": "1.234568e+08", "PSize_1": "1_mm", "Compression": "None", "Image": "1",
          "Size": "1024", "HeaderID": "OH:000001:000000:000000"}
assert d == expect, d
vals = struct.unpack("<256f", c[8192:9216])
assert vals == tuple(-3.0 + i * 0.5 for i in range(256)), vals[:4]
print("ok")
)PY");
}

// "nan" and "inf" are read by no reader of the format: both float writers
// refuse such values and leave the key as it was.
TEST_F(OmxOps, FloatWritersRefuseNanAndInfinity) {
  // "Kept" receives 2.5 first, so the python check can show that the refused writes did not
  // overwrite it.
  int s = Open("n.omx", "new");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  ASSERT_EQ(omx_write_header_float(s, 1, 1, "Kept", 2.5f, &e, &st), 1);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (float v : bad) {
    e = 0;
    st = 0;
    EXPECT_EQ(omx_write_header_float(s, 1, 1, "Kept", v, &e, &st), 0) << v;
    EXPECT_EQ(st, 100) << v;
    EXPECT_EQ(e, NumberConversionFailed) << v;
    e = 0;
    st = 0;
    // omx_write_header_unit refuses the same values, and "Angle" is never created.
    EXPECT_EQ(omx_write_header_unit(s, 1, 1, "Angle", v, "deg", &e, &st), 0) << v;
    EXPECT_EQ(st, 100) << v;
    EXPECT_EQ(e, NumberConversionFailed) << v;
  }
  std::vector<float> data = Ramp(4);
  long dim[] = {2, 2, 2};
  // The data write supplies a block body so that the header is written when the file is closed.
  omx_write_data(s, 1, 1, dim, data.data(), MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  Close(s);
  Py(R"PY(
d = dict(parse(open("n.omx", "rb").read())[0])
assert d["Kept"] == "2.5", d
assert "Angle" not in d, d
print("ok")
)PY");
}

TEST_F(OmxOps, WritersReplaceValuesAndKeepLongOnesWhole) {
  int s = Open("r.omx", "new");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  // The value is 3003 characters: 3000 'a' then "end".
  std::string longval(3000, 'a');
  longval += "end";
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "first", &e, &st), 1);
  // A second write to the same key replaces the value; the file below holds only "second".
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "second", &e, &st), 1);
  // The long value is stored across "Path" and "Path~..." keys, which the python check joins back
  // into the full 3003-character text.
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Path", longval.c_str(), &e, &st), 1);
  // A null key and a key containing ';' are both refused with CouldNotInsertSymbol.
  EXPECT_EQ(omx_write_header_string(s, 1, 1, nullptr, "x", &e, &st), 0);
  EXPECT_EQ(e, CouldNotInsertSymbol);
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "bad;key", "x", &e, &st), 0);
  EXPECT_EQ(e, CouldNotInsertSymbol);
  // Reading another block writes this one; its values read back.
  EXPECT_EQ(omx_write_header_long(s, 2, 1, "N", 2, &e, &st), 1);
  const char *text = nullptr;
  EXPECT_EQ(omx_read_header_string(s, 1, 1, "Title", &text, &e, &st), 1);
  EXPECT_STREQ(text, "second");
  EXPECT_EQ(omx_read_header_string(s, 1, 1, "Path", &text, &e, &st), 1);
  EXPECT_EQ(std::string(text), longval);
  Close(s);
  // Block 1 has no binary data, so its successor's header starts right at offset hlen; this is why
  // parse(c, hlen) finds "N".
  Py(R"PY(
c = open("r.omx", "rb").read()
keys, hlen = parse(c)
d = dict(keys)
assert d["Title"] == "second", d["Title"]
joined = "".join(v for k, v in keys if k == "Path" or k.startswith("Path~"))
assert joined == "a" * 3000 + "end", len(joined)
keys2, hlen2 = parse(c, hlen)
assert dict(keys2)["N"] == "2"
print("ok")
)PY");
}

TEST_F(OmxOps, WritersRefuseFilesOpenedForReading) {
  Fixtures("two");
  // The file bytes are saved before opening so the last check can prove that no refused call
  // changed them.
  std::string before = ReadFile(Path("two.omx"));
  int s = Open("two.omx", "read");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "changed", &e, &st), 0);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, FileIsNotWritable);
  // Even a block that does not exist (5) is refused for a read-only file, so the mode check comes
  // before the block lookup.
  EXPECT_EQ(omx_write_header_long(s, 5, 1, "N", 1, &e, &st), 0);
  EXPECT_EQ(e, FileIsNotWritable);
  EXPECT_EQ(omx_delete_key(s, 1, 1, "Title", &e, &st), 0);
  EXPECT_EQ(e, FileIsNotWritable);
  std::vector<float> v(12, 1.0f);
  long dim[] = {2, 4, 3};
  omx_write_data(s, 1, 1, dim, v.data(), MFloat, &e, &st);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, FileIsNotWritable);
  // The raw writer is refused in the same way; only the error code is checked here.
  omx_write_data_raw(s, 1, 1, dim, v.data(), FloatIEEE32, 0, LowByteFirst, 1, &e, &st);
  EXPECT_EQ(e, FileIsNotWritable);
  Close(s);
  EXPECT_EQ(ReadFile(Path("two.omx")), before);
}

TEST_F(OmxOps, GeneralBlockCanOnlyBeWrittenBeforeTheFirstDataBlock) {
  int s = Open("g.omx", "new");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  // Number 0 and chain 0 address the general block, which can be written while no data block
  // exists yet.
  EXPECT_EQ(omx_write_header_string(s, 0, 0, "Detector", "d1", &e, &st), 1);
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "t", &e, &st), 1);
  // After block 1 has been written the general block is refused, with GeneralBlockNotFirst.
  EXPECT_EQ(omx_write_header_string(s, 0, 0, "Detector", "d2", &e, &st), 0);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, GeneralBlockNotFirst);
  Close(s);
}

TEST_F(OmxOps, DeleteKeyRefusesLibraryKeysAndPropagatesErrors) {
  // Headers of the minimum size, so that a block can be rewritten in place.
  Fixtures("two_min");
  // The file is copied through the shell so that two.omx stays unchanged as the reference for the
  // length comparison in the python check.
  ASSERT_EQ(std::system(("cp '" + Path("two.omx") + "' '" + Path("d.omx") + "'").c_str()), 0);
  int s = Open("d.omx", "old");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  // Library keys are refused even in lower case, with a leading space, or as the bare prefix
  // "OMX_".
  for (const char *key : {"OMX_DataBlockID", "omx_datablockid", " OMX_BinarySize", "OMX_"}) {
    EXPECT_EQ(omx_delete_key(s, 1, 1, key, &e, &st), 0) << key;
    EXPECT_EQ(st, 100);
    EXPECT_EQ(e, CouldNotDeleteString);
  }
  EXPECT_EQ(omx_delete_key(s, 1, 1, nullptr, &e, &st), 0);
  EXPECT_EQ(e, CouldNotDeleteString);
  // A block that does not exist: nothing to do.
  EXPECT_EQ(omx_delete_key(s, 99, 1, "Title", &e, &st), 1);
  EXPECT_EQ(st, 0);
  // A failing block test is reported.
  EXPECT_EQ(omx_delete_key(25, 1, 1, "Title", &e, &st), 0);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, InvalidStream);
  EXPECT_EQ(omx_delete_key(7, 1, 1, "Title", &e, &st), 0);
  EXPECT_EQ(e, NoFileOpen);
  // A key of an existing block is removed; the block is rewritten in place.
  EXPECT_EQ(omx_delete_key(s, 2, 1, "Time", &e, &st), 1);
  EXPECT_EQ(st, 0);
  // A key that is absent from an existing block also counts as success.
  EXPECT_EQ(omx_delete_key(s, 2, 1, "NotThere", &e, &st), 1);
  Close(s);
  // The file length must be unchanged, because the block was rewritten in place. blocks[0] is the
  // general block, so blocks[2] is image 2, which has lost "Time" but kept "Title", while image 1
  // in blocks[1] is intact.
  Py(R"PY(
a = open("two.omx", "rb").read()
c = open("d.omx", "rb").read()
assert len(a) == len(c), (len(a), len(c))
pos = 0
blocks = []
while pos < len(c):
    keys, hlen = parse(c, pos)
    d = dict(keys)
    blocks.append(d)
    pos += hlen + int(d.get("OMX_BinarySize", "0"))
assert "Time" not in blocks[2], blocks[2]
assert blocks[2]["Title"] == "second"
assert blocks[1]["Title"] == "first"
print("ok")
)PY");
}

TEST_F(OmxOps, DebugFlagTracesOperations) {
  omxio_debug(1);
  testing::internal::CaptureStdout();
  int e = 0, st = 0;
  // Each traced call prints BEGIN and END lines to stdout. Status 100 appears because stream 25 is
  // invalid.
  omx_test_header(25, 1, 1, &e, &st);
  // delete_key prints its key, then the nested omx_test_header trace, and finally its own status
  // and return value 0.
  omx_delete_key(25, 1, 1, "Title", &e, &st);
  omx_close_data_file(-1, &e, &st);
  std::string out = testing::internal::GetCapturedStdout();
  omxio_debug(0);
  EXPECT_EQ(out,
            "omx_test_header BEGIN\nomx_test_header END (status=100)\n"
            "delete_key Title BEGIN\n"
            "omx_test_header BEGIN\nomx_test_header END (status=100)\n"
            "delete_key END (status=100) 0\n"
            "omx_close_data_file BEGIN\nomx_close_data_file END\n");
  // Switching debug off resets the shared flags, so later tests run without trace output.
  EXPECT_EQ(OMXIO_debug, 0);
  EXPECT_EQ(HIST_debug, 0);
}

TEST_F(OmxOps, DebugSwitchReachesTheOtherTopics) {
  omxio_debug(1);
  // A single call sets all four topic flags at once, and a single call clears them again.
  EXPECT_EQ(OMXIO_debug, 1);
  EXPECT_EQ(HIST_debug, 1);
  EXPECT_EQ(HEADER_debug, 1);
  EXPECT_EQ(keyorder_Debug, 1);
  omxio_debug(0);
  EXPECT_EQ(OMXIO_debug, 0);
  EXPECT_EQ(HIST_debug, 0);
  EXPECT_EQ(HEADER_debug, 0);
  EXPECT_EQ(keyorder_Debug, 0);
}

TEST_F(OmxOps, FileTableListing) {
  // A null output stream is refused with -1 before anything else is done.
  EXPECT_EQ(omx_print_filetable(nullptr, 1, 0), -1);
  Fixtures("two");
  int s = Open("two.omx", "read");
  ASSERT_GE(s, 0);
  // Level 0 prints nothing, even with an open file.
  EXPECT_EQ(Captured([](FILE *f) { EXPECT_EQ(omx_print_filetable(f, 0, 1), 0); }), "");
  // Level 1 lists only the stream numbers, level 2 adds the chain keys of each stream, and level 4
  // gives the full record.
  EXPECT_EQ(Captured([](FILE *f) { omx_print_filetable(f, 1, 0); }),
            "Stream               = '" + std::to_string(s) + "'\n");
  std::string chains = Captured([](FILE *f) { omx_print_filetable(f, 2, 0); });
  EXPECT_EQ(chains, "Stream               = '" + std::to_string(s) +
                        "'\n"
                        "  ChainKey             = 'General'\n"
                        "  ChainKey             = 'Image.Error'\n"
                        "  ChainKey             = 'Image.Psd'\n");
  std::string verbose = Captured([](FILE *f) { omx_print_filetable(f, 4, 1); });
  // rfind(x, 0) == 0 tests that the verbose listing starts with a line of 57 '=' characters,
  // followed by the stream and the path.
  EXPECT_EQ(verbose.rfind(std::string(57, '=') + "\nStream               = " + std::to_string(s) +
                              "\nName                 = " + Path("two.omx") + "\n",
                          0),
            0u)
      << verbose.substr(0, 300);
  EXPECT_NE(verbose.find("BlockBoundary        = 512\n"), std::string::npos);
  // The file was opened with "read", so it is listed as read-only.
  EXPECT_NE(verbose.find("ReadOnlyFile         = 1\n"), std::string::npos);
  EXPECT_NE(verbose.find("(no previous chain)"), std::string::npos);
  // Level 4 reaches the symbols of the loaded general block.
  EXPECT_NE(verbose.find("Key                  = Detector\n"), std::string::npos);
  Close(s);
}

TEST_F(OmxOps, KeyOrderTableListing) {
  // The listing prints one line per entry of the default key order table.
  std::string out = Captured([](FILE *f) { omx_keyorder_print_table(f); });
  // The table starts with ByteOrder and DataType, which matches the first non-OMX keys in the
  // written file of the byte-for-byte test.
  EXPECT_EQ(out.rfind("keyorder_DefaultTable[0] = ByteOrder\nkeyorder_DefaultTable[1] = DataType\n", 0),
            0u);
  EXPECT_NE(out.find("keyorder_DefaultTable[37] = H*\n"), std::string::npos);
  // There is no entry [38], so the table has exactly 38 entries, indexed 0 to 37.
  EXPECT_EQ(out.find("[38]"), std::string::npos);
}

TEST_F(OmxOps, DumpsPrintValuesInTheirFormats) {
  Fixtures("two");
  int s = Open("two.omx", "read");
  ASSERT_GE(s, 0);
  const std::string name = Path("two.omx");
  char k1[] = "Title", k2[] = "Time";
  char *keys[] = {k1, k2, nullptr};
  char c1[] = "Image.Psd";
  char *chains[] = {c1, nullptr};
  // Block "77" does not exist and is skipped in the output without failing the dump.
  char b1[] = "2", b2[] = "10", b3[] = "77";
  char *blocks[] = {b1, b2, b3, nullptr};
  struct Case {
    int format;
    char **chains;
    char **blocks;
    char **keys;
    std::string expected;
  };
  // Each case fixes the exact output of one format. Format 1 prints tab-separated file, chain and
  // block, then one field per key, with an empty field for a missing key such as "Time" in image
  // 1; this case has no block list, so all three images appear. Format 0 prints a nested "file /
  // chain / block / key = value" layout. Format 101 with null lists gives every chain with its
  // block numbers. Format 1 without keys lists the blocks in one line. Format 2 prints values
  // only, and format 6 is the same with "\n" line ends instead of "\r\n".
  const Case cases[] = {
      {1, chains, nullptr, keys,
       name + "\tImage.Psd\t1\tfirst\t\r\n" + name + "\tImage.Psd\t2\tsecond\tt2\r\n" + name +
           "\tImage.Psd\t10\ttenth\t\r\n"},
      {0, chains, blocks, keys,
       "file = " + name + "\r\nchain = Image.Psd\r\n  block = 2\r\n   Title = second\r\n"
                          "   Time = t2\r\n  block = 10\r\n   Title = tenth\r\n"},
      {101, nullptr, nullptr, nullptr,
       name + "\tImage.Error\t1\r\n" + name + "\tImage.Psd\t1\t2\t10\r\n"},
      {1, chains, blocks, nullptr, name + "\tImage.Psd\t2\t10\r\n"},
      {2, chains, blocks, keys, "second\tt2\r\ntenth\t\r\n"},
      {6, chains, blocks, keys, "second\tt2\ntenth\t\n"},
  };
  for (const Case &c : cases) {
    std::string out = Captured(
        [&](FILE *f) { EXPECT_EQ(omx_dump(f, s, c.format, c.chains, c.blocks, c.keys), 1); });
    EXPECT_EQ(out, c.expected) << "format " << c.format;
  }
  // Format 10001 adds the positions of headers and values, and its output ends with a blank line.
  std::string positions = Captured([&](FILE *f) { omx_dump(f, s, 10001, chains, blocks, keys); });
  EXPECT_NE(positions.find("   HeaderBlockPos = "), std::string::npos) << positions;
  EXPECT_NE(positions.find("    ValPos = "), std::string::npos) << positions;
  EXPECT_EQ(positions.substr(positions.size() - 4), "\r\n\r\n");
  // Stream 25 is invalid and stream 9 has no file open; both dumps return 0 and print nothing.
  EXPECT_EQ(Captured([&](FILE *f) { EXPECT_EQ(omx_dump(f, 25, 0, nullptr, nullptr, keys), 0); }), "");
  EXPECT_EQ(Captured([&](FILE *f) { EXPECT_EQ(omx_dump(f, 9, 0, nullptr, nullptr, keys), 0); }), "");
  Close(s);
}

TEST_F(OmxOps, TemporaryFilesHoldBlocksInMemory) {
  // Mode "temp" keeps the blocks in memory, and the final access check shows that nothing named
  // "mem" is ever created on disk.
  int s = Open("mem", "temp");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  EXPECT_EQ(omx_write_header_string(s, 3, 1, "Title", "in memory", &e, &st), 1);
  // The python check of the byte-for-byte test shows that Ramp(n) gives -3.0 + 0.5 * i, so these
  // 12 values run from -3.0 to 2.5.
  std::vector<float> v = Ramp(12);
  long dim[] = {2, 4, 3};
  omx_write_data(s, 3, 1, dim, v.data(), MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  v.assign(12, 99.0f);  // the library kept its own copy
  // Writing block 4 moves away from block 3; its header and data must survive that in memory.
  EXPECT_EQ(omx_write_header_string(s, 4, 1, "Title", "other", &e, &st), 1);
  const char *text = nullptr;
  EXPECT_EQ(omx_read_header_string(s, 3, 1, "Title", &text, &e, &st), 1);
  EXPECT_STREQ(text, "in memory");
  // The data is read twice to show that a second read returns the same values.
  for (int round = 0; round < 2; ++round) {
    long *d = nullptr;
    size_t size = 0;
    void *data = nullptr;
    // Stored as float and requested as MDouble, the values are converted on reading, so size must
    // cover 12 doubles.
    omx_read_data(s, 3, 1, &d, &size, &data, MDouble, &e, &st);
    ASSERT_EQ(st, 0) << e;
    ASSERT_EQ(d[0], 2);
    EXPECT_EQ(d[1], 4);
    EXPECT_EQ(d[2], 3);
    EXPECT_GE(size, 12 * sizeof(double));
    const double *values = static_cast<const double *>(data);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(values[i], -3.0 + 0.5 * i) << round << " " << i;
  }
  long *d = nullptr;
  size_t size = 0;
  void *data = nullptr;
  int type = 0, order = 0;
  long offset = 7, raster = 0;
  // The raw reader reports the stored form, float in native byte order, and sets offset to 0 even
  // though it was 7 on entry. Element 5 is -3 + 0.5 * 5 = -0.5.
  omx_read_data_raw(s, 3, 1, &d, &size, &data, &type, &offset, &order, &raster, &e, &st);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(type, FloatIEEE32);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(order, omx_byteorder());
  EXPECT_EQ(raster, 1);
  EXPECT_EQ(static_cast<const float *>(data)[5], -0.5f);
  Close(s);
  EXPECT_EQ(access(Path("mem").c_str(), F_OK), -1);  // nothing on disk
}

TEST_F(OmxOps, TemporaryFileArraysHandedOutStayValidUntilClosed) {
  int s = Open("mem", "temp");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  // The comment's sequence is -3.0 + 0.5 * i for i = 0..11.
  std::vector<float> v = Ramp(12);  // -3, -2.5, ...
  long dim43[] = {2, 4, 3}, dim22[] = {2, 2, 2};
  omx_write_data(s, 1, 1, dim43, v.data(), MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  std::vector<float> w = {10.0f, 11.0f, 12.0f, 13.0f};
  omx_write_data(s, 2, 1, dim22, w.data(), MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  // Image 1's dimension array passed back when image 2 is read: image 1
  // keeps its own dimensions.
  long *pdim = nullptr;
  size_t size = 0;
  void *data = nullptr;
  omx_read_data(s, 1, 1, &pdim, &size, &data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  void *data2 = nullptr;
  // Passing image 1's dimension array into this read gives back dimensions for image 2 (2 x 2), as
  // pdim[1] == 2 shows.
  omx_read_data(s, 2, 1, &pdim, &size, &data2, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(pdim[1], 2);
  EXPECT_EQ(static_cast<float *>(data2)[3], 13.0f);
  long *fresh = nullptr;
  data = nullptr;
  // A new read of image 1 still gives 4 x 3, so the read of image 2 did not overwrite image 1's
  // dimensions.
  omx_read_data(s, 1, 1, &fresh, &size, &data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  ASSERT_EQ(fresh[0], 2);
  EXPECT_EQ(fresh[1], 4);
  EXPECT_EQ(fresh[2], 3);
  const float *f = static_cast<const float *>(data);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(f[i], v[i]) << i;
  // The array and dimensions of a read written back to their own block, and
  // the stored array of the raw reader: all stay valid.
  static_cast<float *>(data)[0] = 42.0f;
  // The buffers handed out by the read are passed straight back as the source for the same block.
  // Afterwards fresh is still usable, and the raw read below sees the 42.
  omx_write_data(s, 1, 1, fresh, data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(fresh[1], 4);
  long *rdim = nullptr;
  void *raw = nullptr;
  int type = 0, order = 0;
  long offset = 0, raster = 0;
  omx_read_data_raw(s, 1, 1, &rdim, &size, &raw, &type, &offset, &order, &raster, &e, &st);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(static_cast<float *>(raw)[0], 42.0f);
  // Writing the raw reader's own arrays back to their block leaves both arrays readable and
  // unchanged.
  omx_write_data(s, 1, 1, rdim, raw, MFloat, &e, &st);  // unchanged
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(static_cast<float *>(raw)[0], 42.0f);
  EXPECT_EQ(rdim[2], 3);
  // Read as double: a larger buffer; the float result read before stays.
  long *ddim = nullptr;
  void *ddata = nullptr;
  // Reading as MDouble gives a separate, larger buffer. The float pointer f from the earlier read
  // still shows 42 and v[11], so it was not freed by this read.
  omx_read_data(s, 1, 1, &ddim, &size, &ddata, MDouble, &e, &st);
  ASSERT_EQ(st, 0) << e;
  const double *d = static_cast<const double *>(ddata);
  EXPECT_EQ(d[0], 42.0);
  for (int i = 1; i < 12; ++i) EXPECT_EQ(d[i], static_cast<double>(v[i])) << i;
  EXPECT_EQ(f[0], 42.0f);
  EXPECT_EQ(f[11], v[11]);
  Close(s);
}

}  // namespace
