// A corpus of damaged and crafted files, made by the tests' own writer
// (python3): each opens or reads with an error value and a failure status,
// never a crash, a hang, a huge allocation or wrong values reported as
// success.
#include "omxio_files_test_util.h"

using namespace omxtest;

namespace {

using OmxDamaged = OmxTest;

// How a case ends: the open fails with open_error; or block 1 of memory 1 is
// missing (read 1); or reading it fails (read -1) with read_error; or it
// reads as the floats 1, 2, 3, 4 (read 0).
struct Case {
  const char *name;
  int open_error;  // 0: the open succeeds
  int read;        // 0 read, 1 no such block, -1 read failure
  int read_error;
};

const Case kCases[] = {
    {"good", 0, 0, 0},
    {"truncated_in_first_header", ErrorReadingGeneralBlock, 0, 0},
    {"truncated_in_general_header", ErrorReadingGeneralBlock, 0, 0},
    {"truncated_in_binary", 0, -1, CouldNotGetBinaryArray},
    {"truncated_after_header", 0, -1, CouldNotGetBinaryArray},
    {"truncated_in_second_header", 0, 0, 0},
    {"dimension_zero", 0, -1, CouldNotGetBinaryArray},
    {"dimension_negative", 0, -1, CouldNotGetBinaryArray},
    {"dimension_not_a_number", 0, -1, CouldNotGetBinaryArray},
    {"dimension_product_overflows", 0, -1, CouldNotGetBinaryArray},
    {"dimension_beyond_file", 0, -1, CouldNotGetBinaryArray},
    {"too_many_dimensions", 0, -1, CouldNotGetBinaryArray},
    {"binary_size_too_small", 0, -1, CouldNotGetBinaryArray},
    {"gzip_claims_huge_array", 0, -1, CouldNotGetBinaryArray},
    {"gzip_truncated", 0, -1, CouldNotGetBinaryArray},
    {"gzip_short_of_array", 0, -1, CouldNotGetBinaryArray},
    {"gzip_longer_than_array", 0, -1, CouldNotGetBinaryArray},
    {"gzip_garbage", 0, -1, CouldNotGetBinaryArray},
    {"zlib_garbage", 0, -1, CouldNotGetBinaryArray},
    {"unknown_data_type", 0, -1, CouldNotGetBinaryArray},
    {"quadruple_data_type", 0, -1, CouldNotGetBinaryArray},
    {"unknown_byte_order", 0, -1, CouldNotGetBinaryArray},
    {"fixed_byte_order", 0, -1, CouldNotGetBinaryArray},
    {"unknown_compression", 0, -1, CouldNotGetBinaryArray},
    {"compression_number_out_of_range", 0, -1, CouldNotGetBinaryArray},
    {"bad_raster_configuration", 0, -1, DataConversionFailed},
    {"boundary_zero", ErrorReadingGeneralBlock, 0, 0},
    {"boundary_too_large", ErrorReadingGeneralBlock, 0, 0},
    {"boundary_not_a_number", ErrorReadingGeneralBlock, 0, 0},
    {"version_without_number", ErrorReadingGeneralBlock, 0, 0},
    {"binary_size_not_a_number", 0, 1, CouldNotFindHeader},
    {"binary_size_huge", 0, 0, 0},
    {"binary_size_negative", 0, 0, 0},
    {"version1_size_negative", 0, 0, 0},
    {"first_header_end_missing", ErrorReadingGeneralBlock, 0, 0},
    {"second_header_end_missing", 0, 0, 0},
    {"not_an_omx_file", ErrorReadingGeneralBlock, 0, 0},
    {"nul_bytes", ErrorReadingGeneralBlock, 0, 0},
    {"id_of_general_block", 0, 1, CouldNotFindHeader},
    {"id_of_scratch_block", 0, 1, CouldNotFindHeader},
    {"id_without_chain", 0, 1, CouldNotFindHeader},
    {"data_key_names_general_chain", 0, 0, 0},
    {"absolute_binary_file_name", 0, 1, CouldNotFindHeader},
    {"parent_binary_file_name", 0, 1, CouldNotFindHeader},
    {"missing_binary_file", 0, -1, CouldNotGetBinaryArray},
    {"binary_file_without_position", 0, 1, CouldNotFindHeader},
    {"binary_file_too_short", 0, -1, CouldNotGetBinaryArray},
    {"binary_file_is_a_directory", 0, -1, CouldNotGetBinaryArray},
    {"binary_file_is_the_data_directory", 0, -1, CouldNotGetBinaryArray},
    {"header_id_without_colon", 0, 1, CouldNotFindHeader},
    {"header_id_without_number", 0, 1, CouldNotFindHeader},
    {"separator_missing", 0, 1, CouldNotFindHeader},
    {"end_marker_not_followed_by_line_end", ErrorReadingGeneralBlock, 0, 0},
};

const char *kCorpus = R"PY(
ok = [("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "2"), ("Dim_2", "2"),
      ("ByteOrder", "LowByteFirst"), ("DataType", "FloatValue")]
data = struct.pack("<4f", 1, 2, 3, 4)
good = block(ok, data)
def with_keys(changes, payload=data, drop=()):
    # changed values in place, new keys behind the others of their kind (the
    # library keys lead every header)
    keys = [(k, changes.get(k, v)) for k, v in ok if k not in drop]
    new = [(k, v) for k, v in changes.items() if k not in dict(ok)]
    lead = [kv for kv in keys if kv[0].startswith("OMX_")] + [kv for kv in new if kv[0].startswith("OMX_")]
    rest = [kv for kv in keys if not kv[0].startswith("OMX_")] + [kv for kv in new if not kv[0].startswith("OMX_")]
    return block(lead + rest, payload)
def gz(b):
    c = zlib.compressobj(9, 8, 31)
    return c.compress(b) + c.flush()
general = block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "1"), ("OMX_BlockBoundary", "512")])
zeros = struct.pack("<4096f", *([0.0] * 4096))
files = {
  "good": good,
  "truncated_in_first_header": good[:40],
  "truncated_in_general_header": general[:60],
  "truncated_in_binary": good[:520],
  "truncated_after_header": good[:512],
  "truncated_in_second_header": good + good[:50],
  "dimension_zero": with_keys({"Dim_2": "0"}),
  "dimension_negative": with_keys({"Dim_1": "-2"}),
  "dimension_not_a_number": with_keys({"Dim_1": "two"}),
  "dimension_product_overflows": with_keys({"Dim_1": "4294967296", "Dim_2": "4294967296"}),
  "dimension_beyond_file": with_keys({"Dim_1": "1000000000", "Dim_2": "4"}),
  "too_many_dimensions": block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512")] +
                               [("Dim_%d" % i, "1") for i in range(1, 601)], data),
  "binary_size_too_small": block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "8"),
                                  ("Dim_1", "2"), ("Dim_2", "2"), ("ByteOrder", "LowByteFirst")], data, boundary=1),
  "gzip_claims_huge_array": with_keys({"Dim_1": "100000000", "Dim_2": "100", "Compression": "GzipCompression"},
                                      gz(zeros)),
  "gzip_truncated": with_keys({"Dim_1": "64", "Dim_2": "64", "Compression": "GzipCompression"}, gz(zeros)[:20]),
  "gzip_short_of_array": with_keys({"Dim_1": "64", "Dim_2": "65", "Compression": "GzipCompression"}, gz(zeros)),
  "gzip_longer_than_array": with_keys({"Dim_1": "64", "Dim_2": "63", "Compression": "GzipCompression"}, gz(zeros)),
  "gzip_garbage": with_keys({"Compression": "Gzip"}, b"\x1f\x8b" + b"garbage" * 20),
  "zlib_garbage": with_keys({"Compression": "Z"}, b"x" + b"garbage" * 20),
  "unknown_data_type": with_keys({"DataType": "Float32"}),
  "quadruple_data_type": with_keys({"DataType": "QuadrupleValue"}),
  "unknown_byte_order": with_keys({"ByteOrder": "MiddleEndian"}),
  "fixed_byte_order": with_keys({"ByteOrder": "FixedByteOrder"}),
  "unknown_compression": with_keys({"Compression": "Bzip2"}),
  "compression_number_out_of_range": with_keys({"Compression": "7"}),
  "bad_raster_configuration": with_keys({"DataRasterConfiguration": "9"}),
  "boundary_zero": block([("OMX_DataFormatVersion", "2.42"), ("OMX_BlockBoundary", "0")]) + good,
  "boundary_too_large": block([("OMX_DataFormatVersion", "2.42"), ("OMX_BlockBoundary", "2000000")]) + good,
  "boundary_not_a_number": block([("OMX_DataFormatVersion", "2.42"), ("OMX_BlockBoundary", "big")]) + good,
  "version_without_number": block([("OMX_DataFormatVersion", "new")]) + good,
  "binary_size_not_a_number": with_keys({"OMX_BinarySize": "lots"}),
  # sizes that would lead the scan back to this block or before it (2**64 - 616
  # wraps round): the scan ends there, the block itself reads by its dimensions
  "binary_size_huge": with_keys({"OMX_BinarySize": "18446744073709551000"}) + good,
  "binary_size_negative": with_keys({"OMX_BinarySize": "-1024"}) + good,
  "version1_size_negative": header([("Image", "1"), ("Size", "-100"), ("Dim_1", "4"), ("ByteOrder", "LowByteFirst")],
                                   boundary=1) + data,
  "first_header_end_missing": good[:300],
  "second_header_end_missing": good + with_keys({"OMX_DataBlockID": "2.Image.Psd"})[:300],
  "not_an_omx_file": b"this is some text\n" + good,
  "nul_bytes": b"\0" * 1024,
  "id_of_general_block": with_keys({"OMX_DataBlockID": "All.General", "OMX_BinarySize": "512"}) + good,
  "id_of_scratch_block": with_keys({"OMX_DataBlockID": "_TEMP_._TEMP_"}) + good,
  "id_without_chain": with_keys({"OMX_DataBlockID": "1"}) + good,
  "data_key_names_general_chain": general[:0] + block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "1"),
                                                       ("OMX_DataKey-1", "General")]) + good,
  "absolute_binary_file_name": with_keys({"OMX_BinaryFileName": "/etc/passwd", "OMX_BinaryFilePosition": "0"}),
  "parent_binary_file_name": with_keys({"OMX_BinaryFileName": "sub/../../x.bin", "OMX_BinaryFilePosition": "0"}),
  "missing_binary_file": with_keys({"OMX_BinaryFileName": "none.bin", "OMX_BinaryFilePosition": "0"}),
  "binary_file_without_position": with_keys({"OMX_BinaryFileName": "short.bin"}),
  "binary_file_too_short": with_keys({"OMX_BinaryFileName": "short.bin", "OMX_BinaryFilePosition": "0"}),
  # a directory claims to be of the largest size: it must not let a huge
  # array pass the size check
  "binary_file_is_a_directory": with_keys({"OMX_BinaryFileName": "subdir", "OMX_BinaryFilePosition": "0",
                                           "Dim_1": "1000000000", "Dim_2": "1000"}),
  "binary_file_is_the_data_directory": with_keys({"OMX_BinaryFileName": ".", "OMX_BinaryFilePosition": "0",
                                                  "Dim_1": "1000000000", "Dim_2": "1000"}),
  "header_id_without_colon": header([("HeaderID", "OH000001"), ("Size", "16"), ("Dim_1", "4")], boundary=1) + data,
  "header_id_without_number": header([("HeaderID", "OH:x"), ("Size", "16"), ("Dim_1", "4")], boundary=1) + data,
  "separator_missing": b"{\r\nOMX_DataBlockID\r\n}\n",
  "end_marker_not_followed_by_line_end": b"{\r\nTitle = x ;\r\n}x\n",
}
write("short.bin", b"12345678")
os.makedirs("subdir", exist_ok=True)
for name, content in files.items():
    write(name + ".omx", content)
print(len(files))
)PY";

TEST_F(OmxDamaged, EveryDamagedFileGivesAClearError) {
  PyResult r = RunPython(dir, kCorpus);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::string name = dir + "/" + c.name + ".omx";
    int err = 0, status = 0;
    ::testing::internal::CaptureStderr();
    int s = open_as_omx_file(name.c_str(), "read", &err, &status);
    std::string messages = ::testing::internal::GetCapturedStderr();
    if (c.open_error) {
      EXPECT_EQ(s, -1);
      EXPECT_EQ(err, c.open_error);
      EXPECT_EQ(status, status_error);
      EXPECT_FALSE(messages.empty());
      continue;
    }
    ASSERT_GE(s, 0) << "err " << err << "\n" << messages;
    EXPECT_EQ(status, 0);
    std::vector<float> v;
    err = 0;
    ::testing::internal::CaptureStderr();
    int got = ReadFloats(s, 1, 1, nullptr, &v, &err);
    messages += ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.read) << messages;
    if (c.read == 0) {
      EXPECT_EQ(v, (std::vector<float>{1, 2, 3, 4}));
    } else {
      EXPECT_EQ(err, c.read_error) << messages;
      if (c.read < 0) {
        EXPECT_FALSE(messages.empty());
      }
    }
    EXPECT_EQ(Close(s), 0);
  }
}

// Hostile ids never reach the general block or a scratch block: the
// general block keeps its keys.
TEST_F(OmxDamaged, HostileIdsLeaveTheGeneralBlockAlone) {
  PyResult r = RunPython(dir, R"PY(
g = block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "2"), ("Title", "mine")])
h = block([("OMX_DataBlockID", "All.General"), ("OMX_BinarySize", "0"), ("Title", "theirs")])
write("h.omx", g + h)
)PY");
  ASSERT_EQ(r.status, 0) << r.out;
  int err = 0;
  ::testing::internal::CaptureStderr();
  int s = Open(dir + "/h.omx", "read", &err);
  std::string messages = ::testing::internal::GetCapturedStderr();
  ASSERT_GE(s, 0) << err;
  EXPECT_NE(messages.find("Invalid block ID"), std::string::npos) << messages;
  DFile *file = stream_file(s);
  ASSERT_NE(file->GeneralBlock, nullptr);
  SElement *sym = nullptr;
  ASSERT_EQ(search_string(file->GeneralBlock, "Title", &sym), 0);
  EXPECT_EQ(sym->String, "mine");
  ASSERT_EQ(search_string(file->GeneralBlock, "OMX_DataKey-1", &sym), 0);
  EXPECT_EQ(file->ChainList.size(), 1u);
  Close(s);
}

// Failed opens release their table entry: they never exhaust the 20 files.
TEST_F(OmxDamaged, FailedOpensDoNotExhaustTheFileTable) {
  WriteFile(dir + "/bad.omx", "not an omx file");
  for (int i = 0; i < 50; ++i) {
    int err = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Open(dir + "/bad.omx", "read", &err), -1);
    EXPECT_EQ(Open(dir + "/missing.omx", "old", &err), -1);
    ::testing::internal::GetCapturedStderr();
  }
  std::vector<int> streams;
  for (int i = 0; i < 20; ++i) {
    int err = 0;
    int s = Open(dir + "/f" + std::to_string(i) + ".omx", "new", &err);
    ASSERT_EQ(s, i) << err;
    streams.push_back(s);
  }
  int err = 0;
  EXPECT_EQ(Open(dir + "/f21.omx", "new", &err), -1);
  EXPECT_EQ(err, NoMoreStreamsAvailable);
  for (int s : streams) Close(s);
}

// Blocks of 4 floats with a 512-byte header and binary section, made by the
// tests' own writer: img(n, v) is image n holding v four times; size replaces
// its OMX_BinarySize.
const char *kImages = R"PY(
def img(n, v, size="512"):
    return block([("OMX_DataBlockID", "%d.Image.Psd" % n), ("OMX_BinarySize", size), ("Dim_1", "4"),
                  ("ByteOrder", "LowByteFirst"), ("DataType", "FloatValue"), ("Title", "image %d" % n)],
                 struct.pack("<4f", v, v, v, v))
general = block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "1"), ("OMX_BlockBoundary", "512")])
)PY";

// Opens a damaged file, its warnings aside.
int OpenQuietly(const std::string &name, const char *mode, int *err) {
  ::testing::internal::CaptureStderr();
  int s = Open(name, mode, err);
  ::testing::internal::GetCapturedStderr();
  return s;
}

// Whether image n of memory 1 reads as v four times.
::testing::AssertionResult ReadsAs(int stream, long n, float v) {
  std::vector<float> got;
  int err = 0;
  ::testing::internal::CaptureStderr();
  int r = ReadFloats(stream, n, 1, nullptr, &got, &err);
  std::string messages = ::testing::internal::GetCapturedStderr();
  if (r != 0)
    return ::testing::AssertionFailure() << "image " << n << ": " << r << ", error " << err << "\n"
                                         << messages;
  if (got != std::vector<float>(4, v))
    return ::testing::AssertionFailure() << "image " << n << ": other values";
  return ::testing::AssertionSuccess();
}

// A file whose scan at open stops before its end takes no write at all: no
// new block (no reader would find it behind the place where every scan
// stops), no rewrite of a block or of the general block. Each write fails
// with WriteDataError and a message naming where the scan stopped, the file
// keeps every byte, and the blocks found before the stop still read.
TEST_F(OmxDamaged, AFileWhoseScanStoppedBeforeItsEndIsNeverWritten) {
  struct Case {
    const char *name;
    unsigned long stop;  // where the scan stops
    long last_found;     // images 1 .. last_found are found, last_found + 1 is not
    bool general;        // the file has a general block on disk
  };
  const Case cases[] = {
      // the header of image 2 cut short, its data and image 3 behind it
      {"cut_header", 1024, 1, false},
      // bytes behind the last block that are no block
      {"trailing_bytes", 2048, 2, false},
      {"general_and_trailing_bytes", 1536, 1, true},
      // image 2 claims no binary section, so the next block would start in
      // its data
      {"binary_size_short", 1536, 2, false},
      // a header that cannot be read in the middle
      {"unreadable_header", 1024, 1, false},
  };
  Py(std::string(kImages) + R"PY(
write("cut_header.omx", img(1, 1) + img(2, 2)[:300] + img(2, 2)[512:] + img(3, 3))
write("trailing_bytes.omx", img(1, 1) + img(2, 2) + b"some text\n")
write("general_and_trailing_bytes.omx", general + img(1, 1) + b"xyz")
write("binary_size_short.omx", img(1, 1) + img(2, 2, size="0") + img(3, 3))
write("unreadable_header.omx", img(1, 1) + img(2, 2, size="nonsense") + img(3, 3) + b"xyz")
)PY");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir + "/" + c.name + ".omx";
    const std::string before = ReadFile(name);
    int err = 0;
    int s = OpenQuietly(name, "old", &err);
    ASSERT_GE(s, 0) << err;
    const std::vector<float> nines(4, 9.0f);
    ::testing::internal::CaptureStderr();
    // a new block, a block found rewritten with an array, a header rewritten
    err = 0;
    EXPECT_EQ(WriteFloats(s, 9, 1, {4}, nines, &err), -1);
    EXPECT_EQ(err, WriteDataError);
    err = 0;
    EXPECT_EQ(WriteFloats(s, 1, 1, {4}, nines, &err), -1);
    EXPECT_EQ(err, WriteDataError);
    err = 0;
    EXPECT_FALSE(WriteKey(s, 1, 1, "Title", "changed", &err));
    EXPECT_EQ(err, WriteDataError);
    err = 0;
    if (c.general) {
      EXPECT_FALSE(WriteKey(s, 0, 0, "Title", "changed", &err));
      EXPECT_EQ(err, WriteDataError);
    } else {
      // a general block in memory only still takes keys: nothing is written
      EXPECT_TRUE(WriteKey(s, 0, 0, "Title", "in memory", &err)) << err;
    }
    std::string messages = ::testing::internal::GetCapturedStderr();
    const std::string expected = "ERROR: open_write_block: locating the blocks of the file " + name +
                                 " stopped at position " + std::to_string(c.stop) +
                                 ": nothing is written to it\n";
    EXPECT_NE(messages.find(expected), std::string::npos) << messages;
    EXPECT_EQ(Close(s), 0);
    EXPECT_TRUE(ReadFile(name) == before) << "the file changed";

    // What the scan found still reads; nothing was added.
    s = OpenQuietly(name, "read", &err);
    ASSERT_GE(s, 0) << err;
    EXPECT_TRUE(ReadsAs(s, 1, 1.0f));
    std::vector<float> v;
    EXPECT_EQ(ReadFloats(s, c.last_found + 1, 1, nullptr, &v, &err), 1);
    EXPECT_EQ(ReadFloats(s, 9, 1, nullptr, &v, &err), 1);
    EXPECT_EQ(ReadKey(s, c.last_found, 1, "Title"), "image " + std::to_string(c.last_found));
    Close(s);
  }
}

// The write of a block that reaches the file is refused there too, before
// any byte is written, whatever made the block active.
TEST_F(OmxDamaged, AFlushIntoAFileWhoseScanStoppedWritesNothing) {
  Py(std::string(kImages) + R"PY(
write("t.omx", img(1, 1) + b"xyz")
)PY");
  const std::string name = dir + "/t.omx";
  const std::string before = ReadFile(name);
  int err = 0;
  int s = OpenQuietly(name, "old", &err);
  ASSERT_GE(s, 0) << err;
  DBlock *block = nullptr;
  ASSERT_EQ(open_read_block(s, 1, 1, &block, &err), 0);
  ASSERT_TRUE(PutKey(block, "Title", "changed"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(flush_data_block(block), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: flush_data_block: locating the blocks of the file " + name +
                " stopped at position 1024: nothing is written to it\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Close(s), -1);  // the changed block fails to reach the file
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ReadFile(name) == before) << "the file changed";
}

// A sound file still takes new blocks, right behind its last block, where a
// reader of the format (here the tests' own) finds them: also a file that
// ends with the one line end a scan passes over, which the new block
// replaces.
TEST_F(OmxDamaged, ASoundFileTakesNewBlocksWhereReadersFindThem) {
  struct Case {
    const char *name;
    size_t kept;  // bytes of the file before the write that stay as they were
  };
  const Case cases[] = {{"plain", 2048}, {"general", 1536}, {"crlf", 1024}, {"lf", 1024}};
  Py(std::string(kImages) + R"PY(
write("plain.omx", img(1, 1) + img(2, 2))
write("general.omx", general + img(1, 1))
write("crlf.omx", img(1, 1) + b"\r\n")
write("lf.omx", img(1, 1) + b"\n")
)PY");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir + "/" + c.name + ".omx";
    const std::string before = ReadFile(name);
    int err = 0;
    int s = Open(name, "old", &err);
    ASSERT_GE(s, 0) << err;
    EXPECT_EQ(WriteFloats(s, 9, 1, {4}, std::vector<float>(4, 9.0f), &err), 0) << err;
    EXPECT_EQ(Close(s), 0);
    // Only the block count of a general block changes in place.
    std::string kept = before.substr(0, c.kept);
    if (std::string(c.name) == "general") {
      const size_t at = kept.find("OMX_DataBlocks = 1 ;");
      ASSERT_NE(at, std::string::npos);
      kept[at + 17] = '2';
    }
    EXPECT_TRUE(ReadFile(name).compare(0, c.kept, kept) == 0) << "a block was overwritten";

    // Every block, one behind the other from the start to the very end.
    PyResult r = RunPython(dir, std::string(R"PY(
c = open(")PY") + c.name + R"PY(.omx", "rb").read()
pos = 0
while pos < len(c):
    keys, hlen = parse(c, pos)
    d = dict(keys)
    if "OMX_DataBlockID" in d:
        v = struct.unpack("<f" if d["ByteOrder"] == "LowByteFirst" else ">f", c[pos + hlen:pos + hlen + 4])[0]
        print(d["OMX_DataBlockID"], v)
    pos += hlen + int(d.get("OMX_BinarySize", "0"))
print("end" if pos == len(c) else "bytes behind")
)PY");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string expected = std::string(c.name) == "plain"
                                     ? "1.Image.Psd 1.0\n2.Image.Psd 2.0\n9.Image.Psd 9.0\nend\n"
                                     : "1.Image.Psd 1.0\n9.Image.Psd 9.0\nend\n";
    EXPECT_EQ(r.out, expected);

    s = Open(name, "read", &err);
    ASSERT_GE(s, 0) << err;
    EXPECT_TRUE(ReadsAs(s, 1, 1.0f));
    EXPECT_TRUE(ReadsAs(s, 9, 9.0f));
    Close(s);
  }
}

// A block whose binary size gives no place for the next block (at or behind
// its own start, or beyond any file position) ends the scan, but the block
// itself, its header and data intact, is entered first and reads.
TEST_F(OmxDamaged, ABlockBeforeASizeThatLeadsNowhereIsKept) {
  const char *sizes[] = {"-512",  // the next block would start where this one starts
                         "-1024", "-100", "18446744073709551000", "99999999999999999999999"};
  for (const char *size : sizes) {
    SCOPED_TRACE(size);
    Py(std::string(kImages) + "write('s.omx', img(1, 1) + img(2, 2, size='" + size +
       "') + img(3, 3))\n");
    const std::string name = dir + "/s.omx";
    int err = 0;
    ::testing::internal::CaptureStderr();
    int s = Open(name, "read", &err);
    std::string messages = ::testing::internal::GetCapturedStderr();
    ASSERT_GE(s, 0) << err;
    EXPECT_EQ(messages,
              "\n   OMX FILE WARNING\n   Cannot find start of next block\n   File name    : " + name +
                  "\n   File position: 1536 (0x600)\n   Last block ID: 2.Image.Psd\n\n");
    DFile *file = stream_file(s);
    ASSERT_NE(file->LastBlockInFile, nullptr);
    EXPECT_EQ(file->LastBlockInFile->SequenceNumber, 2u);
    EXPECT_EQ(file->NextSequenceNumber, 3u);
    EXPECT_TRUE(ReadsAs(s, 1, 1.0f));
    EXPECT_TRUE(ReadsAs(s, 2, 2.0f));
    EXPECT_EQ(ReadKey(s, 2, 1, "Title"), "image 2");
    std::vector<float> v;
    EXPECT_EQ(ReadFloats(s, 3, 1, nullptr, &v, &err), 1);
    Close(s);
  }
}

}  // namespace

// A file cut short inside its last block gets no block behind it, and that
// block's binary section is not filled up again: the missing bytes would
// otherwise read as data (and a claimed length may be anything).
TEST_F(OmxDamaged, NothingIsWrittenBehindTheEndOfALastBlockCutShort) {
  PyResult r = RunPython(dir, R"PY(
ok = lambda n, v: block([("OMX_DataBlockID", "%d.Image.Psd" % n), ("OMX_BinarySize", "512"), ("Dim_1", "4"),
                          ("ByteOrder", "LowByteFirst")], struct.pack("<4f", v, v, v, v))
write("cut.omx", ok(1, 1.0) + ok(2, 2.0)[:512 + 8])
huge = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "1000000000000"), ("Dim_1", "4"),
              ("ByteOrder", "LowByteFirst")], b"")
write("huge.omx", huge + struct.pack("<4f", 1, 1, 1, 1))
)PY");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char *base : {"cut.omx", "huge.omx"}) {
    SCOPED_TRACE(base);
    std::string name = dir + "/" + base;
    std::string before = ReadFile(name);
    const long last = std::string(base) == "cut.omx" ? 2 : 1;
    const char *whole = std::string(base) == "cut.omx" ? "1024" : "0";  // where the last block starts
    int err = 0;
    int s = Open(name, "old", &err);
    ASSERT_GE(s, 0) << err;
    std::vector<float> v = {9, 9, 9, 9};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WriteFloats(s, 3, 1, {4}, v, &err), -1);
    EXPECT_EQ(err, WriteDataError);
    EXPECT_EQ(WriteFloats(s, last, 1, {4}, v, &err), -1);
    EXPECT_EQ(err, WriteDataError);
    std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("ERROR: get_block_pos: the file " + name + " ends at " +
                            std::to_string(before.size()) + ", inside its last block " +
                            std::to_string(last) + ".Image.Psd: cut back to " + whole +
                            " bytes it can be written again\n"),
              std::string::npos)
        << messages;
    Close(s);
    EXPECT_TRUE(ReadFile(name) == before) << "the file changed";
  }
  // The block cut short still fails to read; the one before it reads.
  int err = 0;
  int s = Open(dir + "/cut.omx", "read", &err);
  ASSERT_GE(s, 0);
  std::vector<float> v;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ReadFloats(s, 2, 1, nullptr, &v, &err), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, CouldNotGetBinaryArray);
  ASSERT_EQ(ReadFloats(s, 1, 1, nullptr, &v, &err), 0);
  EXPECT_EQ(v, (std::vector<float>{1, 1, 1, 1}));
  Close(s);
}
