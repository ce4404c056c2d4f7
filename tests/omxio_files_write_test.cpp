// Writing blocks: sizes, padding, library keys, key order, general blocks,
// the block count, in-place rewrites and failures, checked by a reader of
// the tests' own (python3).
#include "omxio_files_test_util.h"

#include <sys/stat.h>

#include "omxpack/num/bounded.h"

using namespace omxtest;

namespace {

using OmxWrite = OmxTest;

// Builds n floats spaced 0.5 apart from start. Ramp(4) gives 0, 0.5, 1, 1.5 and Ramp(4, 100.0f)
// gives 100, 100.5, 101, 101.5, so arrays written to different blocks can be told apart when they
// are read back.
std::vector<float> Ramp(size_t n, float start = 0.0f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i) * 0.5f;
  return v;
}

// Each case gives header_length a netto length, a minimum and a boundary. For example, netto 8193
// with minimum 8192 and boundary 512 takes the larger value, 8193, and rounds it up to 17 * 512 =
// 8704. A zero length stays 0 because zero is already a multiple of the boundary.
TEST_F(OmxWrite, HeaderLengthIsCheckedAgainstTheLongestHeader) {
  // max(netto, minimum) rounded up to the boundary, at most 2^31 - 1 bytes;
  // the rounding of values near the top of unsigned long must not wrap.
  struct Case {
    // Inputs to header_length, then whether the header fits and, if it does, the length it should
    // report.
    unsigned long netto, minimum, boundary;
    bool fits;
    unsigned long length;
  };
  // kMax is the largest length a header may have. kTop is the largest unsigned long, which is used
  // to push the rounding past the top of the type.
  const unsigned long kMax = 2147483647UL, kTop = ~0UL;
  // The limit cases: 2147483136 = 4194303 * 512 fits, while 2147483137 rounds up to 4194304 * 512
  // = 2^31, one byte past kMax. With boundary 1 no rounding happens, so kMax itself fits.
  const Case cases[] = {
      {100, 8192, 512, true, 8192},
      {8193, 8192, 512, true, 8704},
      {100, 0, 512, true, 512},
      {0, 0, 512, true, 0},
      {1024, 0, 512, true, 1024},
      {100, 0, 1, true, 100},
      {100, kMax, 1, true, kMax},
      {100, 2147483136UL, 512, true, 2147483136UL},  // the largest multiple of 512
      {100, 2147483137UL, 512, false, 0},             // rounds up to 2^31
      {2147483137UL, 0, 512, false, 0},
      {100, 9223372036854775807UL, 512, false, 0},   // rounds up to 2^63
      {100, kTop, 512, false, 0},                     // rounding wraps
      {kTop, 0, 1, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.netto) + " " + std::to_string(c.minimum) + " " +
                 std::to_string(c.boundary));
    // A sentinel value. The check below proves that a refused case leaves the output untouched.
    unsigned long length = 12345;
    EXPECT_EQ(header_length(c.netto, c.minimum, c.boundary, &length), c.fits);
    EXPECT_EQ(length, c.fits ? c.length : 12345UL);
  }
}

TEST_F(OmxWrite, AMinimumHeaderSizeBeyondAHeaderIsRefusedBeforeAnythingIsWritten) {
  // The shared middle of both expected error lines. Only the routine name, the requested size and
  // the file name differ between them.
  const std::string message =
      " bytes or more, in multiples of 512 bytes, is longer than the 2147483647 bytes a header "
      "can have: nothing is written to the file ";
  int err = 0;
  // Set before the opening: a file to be written is not opened (nor created).
  omx_set_minimumheadersize(9223372036854775807UL);
  const std::string fresh = dir + "/fresh.omx";
  ::testing::internal::CaptureStderr();
  // The whole stderr text must match: routine name, requested size and the file name at the end.
  EXPECT_EQ(Open(fresh, "new", &err), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: open_as_omx_file: a header of 9223372036854775807" + message + fresh + "\n");
  EXPECT_EQ(err, BadSizeDefinition);
  // stat failing on the path proves that no file was created.
  struct stat st;
  EXPECT_NE(::stat(fresh.c_str(), &st), 0) << "the file was created";

  // Set after the opening: the block is refused when it is sized, before
  // its header is written; the file keeps what it had.
  omx_set_minimumheadersize(8192);
  const std::string name = dir + "/late.omx";
  int s = Open(name, "new", &err);
  ASSERT_GE(s, 0) << err;
  // A 2x2 float block, 16 bytes of data.
  ASSERT_EQ(WriteFloats(s, 1, 1, {2, 2}, Ramp(4), &err), 0) << err;
  ASSERT_EQ(Close(s), 0);
  // Byte snapshot, compared at the end to prove that the refused write left the file alone.
  const std::string before = ReadFile(name);
  s = Open(name, "old", &err);
  ASSERT_GE(s, 0) << err;
  // As in the table of the first test, 2147483137 rounds up to 2^31 and cannot be a header length.
  omx_set_minimumheadersize(2147483137UL);
  ::testing::internal::CaptureStderr();
  // The refusal comes from sync_data_block and is reported through err as WriteDataError.
  EXPECT_NE(WriteFloats(s, 2, 1, {2, 2}, Ramp(4), &err), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: sync_data_block: a header of 2147483137" + message + name + "\n");
  EXPECT_EQ(err, WriteDataError);
  // The result of Close is not checked here. Only the bytes on disk matter.
  Close(s);
  EXPECT_TRUE(ReadFile(name) == before) << "the file changed";
}

// 256 floats are 1024 bytes, already a multiple of 512, and the header takes the minimum of 8192.
// That gives 8192 + 1024 = 9216.
TEST_F(OmxWrite, NewFileWithOneFloatImageIs9216Bytes) {
  int err = 0;
  int s = Open(dir + "/a.omx", "new", &err);
  ASSERT_GE(s, 0) << err;
  std::vector<float> v = Ramp(256);
  ASSERT_EQ(WriteFloats(s, 1, 1, {16, 16}, v, &err), 0) << err;
  ASSERT_EQ(Close(s), 0);
  // parse returns the header's key/value pairs in file order and the header length. The script
  // checks the end marker just before byte 8192, the first three library keys, the little-endian
  // data and that the padding is only blanks and CR LF.
  PyResult r = RunPython(dir, R"PY(
c = open("a.omx", "rb").read()
assert len(c) == 9216, len(c)
keys, hlen = parse(c)
assert hlen == 8192, hlen
assert c[8188:8192] == b"\r\n}\n"
d = dict(keys)
assert d["OMX_HeaderSize"] == "8192", d
assert d["OMX_BinarySize"] == "1024" and d["Size"] == "1024", d
assert d["HeaderID"] == "OH:000001:000000:000000", d
assert d["OMX_DataBlockID"] == "1.Image.Psd" and d["Image"] == "1", d
assert d["Dim_1"] == "16" and d["Dim_2"] == "16" and d["DataType"] == "FloatValue", d
order = [k for k, v in keys]
assert order[:3] == ["OMX_DataBlockID", "OMX_BinarySize", "OMX_HeaderSize"], order
assert "OMX_DataFormatVersion" not in d
vals = struct.unpack("<256f", c[8192:8192 + 1024])
assert vals == tuple(i * 0.5 for i in range(256)), vals[:4]
# padding: lines of 78 blanks with CR LF, no line end right before the end marker
pad = c[:8192].split(b" ;\r\n")[-1][:-4]
assert pad.replace(b" ", b"").replace(b"\r\n", b"") == b""
assert not pad.endswith(b"\r\n")
print("ok")
)PY");
  EXPECT_EQ(r.status, 0) << r.out;
}

// A general block adds a second 8192-byte header in front: 8192 + 8192 + 1024 = 17408 bytes.
TEST_F(OmxWrite, GeneralBlockComesFirstAndCountsDataBlocks) {
  // Switches on writing a general block in front of the data blocks.
  omx_general_block(1);
  int err = 0;
  int s = Open(dir + "/g.omx", "new", &err);
  ASSERT_GE(s, 0) << err;
  // Block 0 of chain 0 addresses the general block. The Title key is expected in the general
  // header.
  ASSERT_TRUE(WriteKey(s, 0, 0, "Title", "general title", &err)) << err;
  std::vector<float> v = Ramp(256);
  ASSERT_EQ(WriteFloats(s, 1, 1, {16, 16}, v, &err), 0) << err;
  ASSERT_EQ(Close(s), 0);
  // The general header's OMX_DataBlocks value is the count followed by 11 blanks, 12 characters in
  // all. The data block starts at offset 8192 and has HeaderID number 2.
  PyResult r = RunPython(dir, R"PY(
c = open("g.omx", "rb").read()
assert len(c) == 17408, len(c)
g, glen = parse(c)
assert glen == 8192
order = [k for k, v in g]
assert order[:4] == ["OMX_DataFormatVersion", "OMX_DataBlocks", "OMX_BlockBoundary", "OMX_HeaderSize"], order
d = dict(g)
assert d["OMX_DataFormatVersion"] == "2.42" and d["OMX_BlockBoundary"] == "512", d
assert d["OMX_DataBlocks"] == "1" + " " * 11, repr(d["OMX_DataBlocks"])
assert d["OMX_DataKey-1"] == "Image.Psd", d
assert d["HeaderID"] == "OH:000001:000000:000000", d
assert d["Title"] == "general title", d
b, blen = parse(c, 8192)
e = dict(b)
assert blen == 8192 and e["HeaderID"] == "OH:000002:000000:000000", e
print("ok")
)PY");
  EXPECT_EQ(r.status, 0) << r.out;
}

// Three appended blocks, each of 8192 header bytes plus 16 data bytes padded to 512.
TEST_F(OmxWrite, BlockCountRisesWithEveryAppendedBlock) {
  omx_general_block(1);
  int err = 0;
  int s = Open(dir + "/c.omx", "new", &err);
  ASSERT_GE(s, 0);
  std::vector<float> v = Ramp(4);
  // The count in the general header must follow each append. After the third it reads 3.
  for (long i = 1; i <= 3; ++i) ASSERT_EQ(WriteFloats(s, i, 1, {2, 2}, v, &err), 0) << err;
  ASSERT_EQ(Close(s), 0);
  PyResult r = RunPython(dir, R"PY(
c = open("c.omx", "rb").read()
d = dict(parse(c)[0])
assert d["OMX_DataBlocks"] == "3" + " " * 11, repr(d["OMX_DataBlocks"])
assert len(c) == 8192 + 3 * (8192 + 512), len(c)
print("ok")
)PY");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(OmxWrite, MinimumHeaderSizeZeroTakesSmallestBoundaryMultiple) {
  // With no minimum, a header takes only its netto length rounded up to the boundary. A small
  // block gets a 512-byte header, and the file holds 512 + 512 bytes.
  omx_set_minimumheadersize(0);
  int err = 0;
  int s = Open(dir + "/m.omx", "new", &err);
  ASSERT_GE(s, 0);
  std::vector<float> v = Ramp(4);
  ASSERT_EQ(WriteFloats(s, 1, 1, {2, 2}, v, &err), 0);
  // A second block whose header text is exactly 1024 bytes: the netto length
  // of the first block's keys plus a padding key of the missing length.
  ASSERT_EQ(Close(s), 0);
  PyResult r = RunPython(dir, R"PY(
c = open("m.omx", "rb").read()
keys, hlen = parse(c)
assert hlen == 512, hlen
assert len(c) == 1024, len(c)
assert dict(keys)["OMX_HeaderSize"] == "512"
print("ok")
)PY");
  EXPECT_EQ(r.status, 0) << r.out;

  // A netto length (counted with the 12 characters of "Undetermined" for
  // "OMX_HeaderSize") of exactly 1024 bytes takes 1024 bytes, one more 1536.
  for (long extra : {0L, 1L}) {
    std::string name = dir + "/x" + std::to_string(extra) + ".omx";
    s = Open(name, "new", &err);
    ASSERT_GE(s, 0);
    DBlock *block = nullptr;
    // Opens block 1 for writing directly, so keys can be added before the header is sized.
    ASSERT_EQ(open_write_block(s, 1, 1, &block, &err), 0);
    ASSERT_TRUE(PutKey(block, "Title", "t"));
    // Size the library keys once: "OMX_HeaderSize" then holds "512".
    ASSERT_EQ(sync_data_block(block), 0);
    // The sizing counts "OMX_HeaderSize" with the 12 characters of "Undetermined". The 3
    // characters of "512" that the key now holds are replaced by those 12. A count of N gives N -
    // 3 + 12.
    unsigned long netto = netto_header_length(block) - 3 + 12;
    // The Filler value length that brings the netto length to 1024 + extra. The key name and 7
    // more characters of the key line are subtracted along with the netto length.
    long fill = 1024 + extra - static_cast<long>(netto) - static_cast<long>(std::strlen("Filler")) - 7;
    ASSERT_GT(fill, 0);
    ASSERT_TRUE(PutKey(block, "Filler", std::string(static_cast<size_t>(fill), 'x')));
    ASSERT_EQ(Close(s), 0);
    // The final header holds the digits of the chosen size instead of "Undetermined". For extra 0
    // the body plus the 4-byte end marker must be 1024 - 12 + 4 = 1016 bytes. For extra 1 it is
    // 1025 - 12 + 4 = 1017 within a 1536-byte header.
    r = RunPython(dir, "name = '" + name + "'\nwant = " + (extra ? "1536" : "1024") +
                           "\nextra = " + std::to_string(extra) + R"PY(
c = open(name, "rb").read()
keys, hlen = parse(c)
assert hlen == want, hlen
d = dict(keys)
assert d["OMX_HeaderSize"] == str(want)
body = c[:c.rindex(b" ;\r\n", 0, hlen) + 4]
assert len(body) + 4 == 1024 + extra - 12 + len(str(want)), len(body)
print("ok")
)PY");
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// Library keys come first. Then come ByteOrder, DataType, the Dim_n keys, Title, Time, Dummy,
// DDummy, Offset_n, History-n and HeaderID. The remaining keys follow in alphabetical order.
TEST_F(OmxWrite, KeysFollowTheKeyOrderTable) {
  int err = 0;
  int s = Open(dir + "/k.omx", "new", &err);
  ASSERT_GE(s, 0);
  // Written in scrambled order, so the order in the file can only come from the key order table.
  const char *keys[] = {"Zeta", "History-1", "Offset_2", "Offset_1", "DDummy", "Dummy", "Time",
                        "Title", "Compression", "Alpha"};
  for (const char *k : keys) ASSERT_TRUE(WriteKey(s, 1, 1, k, "v", &err)) << k;
  std::vector<float> v = Ramp(4);
  ASSERT_EQ(WriteFloats(s, 1, 1, {2, 2}, v, &err), 0);
  ASSERT_EQ(Close(s), 0);
  PyResult r = RunPython(dir, R"PY(
c = open("k.omx", "rb").read()
order = [k for k, v in parse(c)[0]]
want = ["OMX_DataBlockID", "OMX_BinarySize", "OMX_HeaderSize", "ByteOrder", "DataType", "Dim_1",
        "Dim_2", "Title", "Time", "Dummy", "DDummy", "Offset_1", "Offset_2", "History-1", "HeaderID",
        "Alpha", "Compression", "Image", "Size", "Zeta"]
assert order == want, order
print("ok")
)PY");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(OmxWrite, CustomKeyOrderTableIsUsed) {
  // A null-terminated table. By the expected order, "A*" takes keys starting with A, and keys not
  // in the table go after the table's keys in alphabetical order.
  static const char *table[] = {"Zeta", "A*", nullptr};
  omx_keyorder_set_table(table);
  int err = 0;
  int s = Open(dir + "/t.omx", "new", &err);
  ASSERT_GE(s, 0);
  // Only keys are written, no array. order[3:] below skips the three library keys.
  for (const char *k : {"Beta", "Zeta", "Alpha", "Title"}) ASSERT_TRUE(WriteKey(s, 1, 1, k, "v", &err));
  ASSERT_EQ(Close(s), 0);
  PyResult r = RunPython(dir, R"PY(
order = [k for k, v in parse(open("t.omx", "rb").read())[0]]
assert order[3:] == ["Zeta", "Alpha", "Beta", "HeaderID", "Image", "Size", "Title"], order
print("ok")
)PY");
  EXPECT_EQ(r.status, 0) << r.out;
}

// Each data type and byte order as written by the library is struct.pack of
// the values.
TEST_F(OmxWrite, BinarySectionIsPackedValues) {
  // A type constant, the DataType name the header should carry and the element size in bytes.
  struct Case {
    int type;
    const char *name;
    size_t size;
  };
  const Case cases[] = {{Unsigned8, "UnsignedByte", 1},   {Signed8, "SignedByte", 1},
                        {Unsigned16, "UnsignedShort", 2}, {Signed16, "SignedShort", 2},
                        {Unsigned32, "UnsignedInteger", 4}, {Signed32, "SignedInteger", 4},
                        {Unsigned64, "Unsigned64", 8},    {Signed64, "Signed64", 8},
                        {FloatIEEE32, "FloatValue", 4},   {FloatIEEE64, "DoubleValue", 8}};
  for (const Case &c : cases) {
    // Each type is written once in each byte order.
    for (int order : {LowByteFirst, HighByteFirst}) {
      // values 1..6 in the stored byte order
      std::vector<unsigned char> bytes(6 * c.size);
      // Values 1 to 6. Only the representation that matches the case's type is copied.
      for (int i = 0; i < 6; ++i) {
        unsigned char tmp[8] = {};
        double dv = i + 1;
        float fv = static_cast<float>(i + 1);
        unsigned long long uv = static_cast<unsigned long long>(i + 1);
        if (c.type == FloatIEEE32) std::memcpy(tmp, &fv, 4);
        else if (c.type == FloatIEEE64) std::memcpy(tmp, &dv, 8);
        else std::memcpy(tmp, &uv, c.size);  // little-endian host
        // HighByteFirst reverses the host bytes. Unsigned16 value 1 is 01 00 on the host and is
        // stored as 00 01.
        for (size_t b = 0; b < c.size; ++b)
          bytes[i * c.size + b] = order == LowByteFirst ? tmp[b] : tmp[c.size - 1 - b];
      }
      std::string name = dir + "/p" + std::to_string(c.type) + "_" + std::to_string(order) + ".omx";
      int err = 0;
      int s = Open(name, "new", &err);
      ASSERT_GE(s, 0);
      // The array is handed over as bytes already in the stored order. Dims 3x2 give 6 elements.
      RawArray a;
      a.dims = {3, 2};
      a.data = bytes.data();
      a.data_type = c.type;
      a.byte_order = order;
      ASSERT_EQ(WriteRaw(s, 1, 1, a, &err), 0) << c.name;
      ASSERT_EQ(Close(s), 0);
      // pack is the Python packer shared by these tests. The section must hold the packed values
      // followed only by blanks up to OMX_BinarySize, and the file must end there.
      PyResult r = RunPython(dir, std::string("name = '") + name + "'\ndtype = '" + c.name +
                                      "'\norder = '" + omx_byteorder2string(order) + "'\n" + R"PY(
c = open(name, "rb").read()
keys, hlen = parse(c)
d = dict(keys)
assert d["DataType"] == dtype and d["ByteOrder"] == order, d
n = int(d["OMX_BinarySize"])
data = pack([1, 2, 3, 4, 5, 6], dtype, order)
assert c[hlen:hlen + len(data)] == data
assert c[hlen + len(data):hlen + n] == b" " * (n - len(data))
assert len(c) == hlen + n
print("ok")
)PY");
      EXPECT_EQ(r.status, 0) << c.name << " " << order << "\n" << r.out;
    }
  }
}

TEST_F(OmxWrite, CompressedArraysAreZlibAndGzipStreams) {
  // 4096 equal floats, 16384 bytes, compress to far less than the array.
  std::vector<float> v(4096, 3.25f);
  for (int method : {GzipCompression, ZCompression}) {
    std::string name = dir + "/z" + std::to_string(method) + ".omx";
    int err = 0;
    int s = Open(name, "new", &err);
    ASSERT_GE(s, 0);
    RawArray a;
    a.dims = {64, 64};
    a.data = v.data();
    a.compression = method;
    ASSERT_EQ(WriteRaw(s, 1, 1, a, &err), 0) << err;
    ASSERT_EQ(Close(s), 0);
    // The script treats method 2 as GzipCompression and decompresses with wbits 31, the gzip
    // wrapper. Any other method is read as a zlib stream.
    PyResult r = RunPython(dir, "name = '" + name + "'\nmethod = " + std::to_string(method) + R"PY(
c = open(name, "rb").read()
keys, hlen = parse(c)
d = dict(keys)
n = int(d["OMX_BinarySize"])
raw = c[hlen:hlen + n]
if method == 2:
    out = zlib.decompressobj(31).decompress(raw)
    assert d["Compression"] == "GzipCompression"
else:
    out = zlib.decompressobj().decompress(raw)
    assert d["Compression"] == "ZCompression"
assert out == struct.pack("<4096f", *([3.25] * 4096))
print("ok")
)PY");
    EXPECT_EQ(r.status, 0) << r.out;
    // And read back through the library.
    s = Open(name, "read", &err);
    ASSERT_GE(s, 0) << err;
    std::vector<float> back;
    // A null dims pointer skips returning the dimensions.
    ASSERT_EQ(ReadFloats(s, 1, 1, nullptr, &back, &err), 0) << err;
    EXPECT_EQ(back, v);
    Close(s);
  }
}

// Arrays whose compressed form is longer than the array itself (noise, a
// few pixels) are still stored compressed: the section holds one complete
// stream that python3's gzip and zlib modules decompress to the array, and
// the library reads the array back.
TEST_F(OmxWrite, IncompressibleArraysAreWrittenCompressed) {
  // A fixed linear congruential sequence. The top 8 bits of x give values from 0 to 255, which fit
  // Unsigned8 and compress poorly.
  std::vector<float> noise(4096);
  unsigned x = 12345;
  for (auto &v : noise) {
    x = x * 1103515245u + 12345u;
    v = static_cast<float>(x >> 24);
  }
  struct Case {
    const char *name;
    std::vector<long> dims;
    std::vector<float> values;
    int data_type;
    int compression;
  };
  const std::vector<float> four = {1.5f, -2.0f, 3.25f, 1e6f};
  // 4096 noise bytes and float arrays of 4 or 1 elements. For each, the script asserts that the
  // compressed stream is longer than the raw bytes.
  const Case cases[] = {
      {"noise_gzip", {4096}, noise, Unsigned8, GzipCompression},
      {"noise_zlib", {64, 64}, noise, Unsigned8, ZCompression},
      {"float2x2_gzip", {2, 2}, four, FloatIEEE32, GzipCompression},
      {"float2x2_zlib", {2, 2}, four, FloatIEEE32, ZCompression},
      {"float1x1_gzip", {1, 1}, {42.0f}, FloatIEEE32, GzipCompression},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The stored bytes, little-endian.
    std::vector<unsigned char> raw;
    // Unsigned8 takes one byte per value. Floats are copied as 4 host bytes, taken here as
    // little-endian.
    for (float v : c.values) {
      if (c.data_type == Unsigned8) {
        raw.push_back(static_cast<unsigned char>(v));
      } else {
        unsigned char b[4];
        std::memcpy(b, &v, 4);
        raw.insert(raw.end(), b, b + 4);
      }
    }
    std::string name = dir + "/" + c.name + ".omx";
    int err = 0;
    int s = Open(name, "new", &err);
    ASSERT_GE(s, 0);
    RawArray a;
    a.dims = c.dims;
    a.data = raw.data();
    a.data_type = c.data_type;
    a.compression = c.compression;
    ASSERT_EQ(WriteRaw(s, 1, 1, a, &err), 0) << err;
    ASSERT_EQ(Close(s), 0);
    // The raw bytes as hex digits for bytes.fromhex. Each element takes two digits plus the
    // terminating NUL in h.
    std::string hex;
    for (unsigned char b : raw) {
      char h[3];
      format_bounded(h, sizeof h, "%02x", b);
      hex += h;
    }
    // The decompressor stops at the end of the stream. Whatever follows it must be blanks, the
    // padding of the section up to OMX_BinarySize.
    PyResult r = RunPython(dir, "name = '" + name + "'\nmethod = " + std::to_string(c.compression) +
                                    "\nraw = bytes.fromhex('" + hex + "')\n" + R"PY(
c = open(name, "rb").read()
keys, hlen = parse(c)
d = dict(keys)
n = int(d["OMX_BinarySize"])
section = c[hlen:hlen + n]
assert len(c) == hlen + n
# The stream ends where zlib finds its end; blanks pad the rest.
dec = zlib.decompressobj(31 if method == 2 else 15)
dec.decompress(section)
assert dec.eof
stream = section[:len(section) - len(dec.unused_data)]
assert dec.unused_data == b" " * len(dec.unused_data)
assert len(stream) > len(raw), (len(stream), len(raw))
if method == 2:
    assert d["Compression"] == "GzipCompression"
    assert gzip.decompress(stream) == raw
else:
    assert d["Compression"] == "ZCompression"
    assert zlib.decompress(stream) == raw
print("ok")
)PY");
    EXPECT_EQ(r.status, 0) << r.out;
    s = Open(name, "read", &err);
    ASSERT_GE(s, 0) << err;
    std::vector<long> dims;
    std::vector<float> back;
    // Reading back must give the dimensions as well as the values.
    ASSERT_EQ(ReadFloats(s, 1, 1, &dims, &back, &err), 0) << err;
    EXPECT_EQ(dims, c.dims);
    EXPECT_EQ(back, c.values);
    Close(s);
  }
}

// A block that fails to be written (here a larger array than its fixed place
// holds) is bad and no longer refers to the caller's array, and the file
// keeps the old block.
TEST_F(OmxWrite, FailedWriteForgetsTheCallersArray) {
  int err = 0;
  std::string name = dir + "/b.omx";
  int s = Open(name, "new", &err);
  ASSERT_GE(s, 0);
  std::vector<float> small = Ramp(4);
  // 16 bytes of data, so the block's binary section is 512 bytes.
  ASSERT_EQ(WriteFloats(s, 1, 1, {2, 2}, small, &err), 0);
  ASSERT_EQ(Close(s), 0);
  std::string before = ReadFile(name);

  s = Open(name, "old", &err);
  ASSERT_GE(s, 0) << err;
  // 1024 bytes do not fit the 512-byte section of the existing block, and WriteRaw returns -1.
  std::vector<float> large = Ramp(256);
  RawArray a;
  a.dims = {16, 16};
  a.data = large.data();
  // Host byte order, so the floats need no swapping.
  a.byte_order = omx_byteorder();
  EXPECT_EQ(WriteRaw(s, 1, 1, a, &err), -1);
  EXPECT_EQ(err, WriteDataError);
  DBlock *block = nullptr;
  DChain *chain = nullptr;
  // Looks the block up through its chain and id to inspect its state after the failure.
  ASSERT_EQ(search_data_chain(stream_file(s), "Image.Psd", &chain), 0);
  ASSERT_EQ(search_data_block(chain, "1", &block), 0);
  EXPECT_TRUE(block->Flags.BadBlock);
  // The block no longer points at the caller's array.
  EXPECT_EQ(block->Data, nullptr);
  EXPECT_EQ(Close(s), 0);
  // Close succeeds, and the file is still byte for byte what it was before.
  EXPECT_EQ(ReadFile(name), before);
}

// Block 1 takes 8192 header bytes plus 512 data bytes, so block 2 starts at offset 8704.
TEST_F(OmxWrite, RewriteInPlaceWithShorterTextKeepsPlace) {
  int err = 0;
  std::string name = dir + "/r.omx";
  int s = Open(name, "new", &err);
  ASSERT_GE(s, 0);
  std::vector<float> v1 = Ramp(4), v2 = Ramp(4, 100.0f), v3 = Ramp(4, 7.0f);
  ASSERT_EQ(WriteFloats(s, 1, 1, {2, 2}, v1, &err), 0);
  ASSERT_EQ(WriteFloats(s, 2, 1, {2, 2}, v2, &err), 0);
  ASSERT_EQ(Close(s), 0);
  std::string before = ReadFile(name);

  s = Open(name, "old", &err);
  ASSERT_GE(s, 0) << err;
  // Same dims and type as before, so the new array fits block 1's place.
  ASSERT_EQ(WriteFloats(s, 1, 1, {2, 2}, v3, &err), 0) << err;
  ASSERT_EQ(Close(s), 0);
  std::string after = ReadFile(name);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(8704), before.substr(8704));  // block 2 untouched
  s = Open(name, "read", &err);
  ASSERT_GE(s, 0);
  std::vector<float> back;
  ASSERT_EQ(ReadFloats(s, 1, 1, nullptr, &back, &err), 0);
  // Block 1 holds the new values and block 2 its old ones.
  EXPECT_EQ(back, v3);
  ASSERT_EQ(ReadFloats(s, 2, 1, nullptr, &back, &err), 0);
  EXPECT_EQ(back, v2);
  Close(s);
}

TEST_F(OmxWrite, RewriteThatDoesNotFitFailsAndLeavesBlock) {
  // With no minimum, block 1 gets a 512-byte header and no spare room.
  omx_set_minimumheadersize(0);
  int err = 0;
  std::string name = dir + "/f.omx";
  int s = Open(name, "new", &err);
  ASSERT_GE(s, 0);
  std::vector<float> v = Ramp(4);
  ASSERT_EQ(WriteFloats(s, 1, 1, {2, 2}, v, &err), 0);
  ASSERT_EQ(Close(s), 0);
  std::string before = ReadFile(name);
  s = Open(name, "old", &err);
  ASSERT_GE(s, 0);
  // 900 characters cannot fit into that 512-byte header, and a block of an old file cannot grow
  // where it stands.
  ASSERT_TRUE(WriteKey(s, 1, 1, "Long", std::string(900, 'x'), &err));
  DBlock *block = stream_file(s)->ActiveBlock;
  // The block is written directly, so its failure can be checked before anything else touches the
  // file.
  EXPECT_EQ(disk_write_block(block, &err), -1);
  EXPECT_EQ(err, WriteDataError);
  EXPECT_TRUE(block->Flags.BadBlock);
  // ActiveBlock is cleared and the file is released with free_data_file rather than Close. The
  // bytes on disk must still equal the snapshot.
  stream_file(s)->ActiveBlock = nullptr;
  free_data_file(stream_file(s));
  EXPECT_EQ(ReadFile(name), before);
}

// Writing one key into a block of an existing file keeps the block's other
// keys (dimensions and type) and its array.
TEST_F(OmxWrite, WritingAKeyKeepsTheExistingHeader) {
  int err = 0;
  std::string name = dir + "/h.omx";
  int s = Open(name, "new", &err);
  ASSERT_GE(s, 0);
  std::vector<float> v = Ramp(6);
  // Six floats as 3x2.
  ASSERT_EQ(WriteFloats(s, 1, 1, {3, 2}, v, &err), 0);
  ASSERT_EQ(Close(s), 0);
  s = Open(name, "old", &err);
  ASSERT_GE(s, 0);
  // Only Title is written into block 1 of the existing file.
  ASSERT_TRUE(WriteKey(s, 1, 1, "Title", "added later", &err));
  ASSERT_EQ(Close(s), 0);
  s = Open(name, "read", &err);
  ASSERT_GE(s, 0);
  EXPECT_EQ(ReadKey(s, 1, 1, "Title"), "added later");
  EXPECT_EQ(ReadKey(s, 1, 1, "Dim_1"), "3");
  std::vector<long> dims;
  std::vector<float> back;
  ASSERT_EQ(ReadFloats(s, 1, 1, &dims, &back, &err), 0) << err;
  EXPECT_EQ(dims, (std::vector<long>{3, 2}));
  EXPECT_EQ(back, v);
  Close(s);
}

TEST_F(OmxWrite, GeneralBlockCannotBeWrittenAfterADataBlock) {
  int err = 0;
  int s = Open(dir + "/w.omx", "new", &err);
  ASSERT_GE(s, 0);
  // Writing a key into block 1 creates a data block first.
  ASSERT_TRUE(WriteKey(s, 1, 1, "Title", "x", &err));
  DBlock *block = nullptr;
  // After that, opening the general block (0, 0) is refused with GeneralBlockNotFirst.
  EXPECT_EQ(open_write_block(s, 0, 0, &block, &err), -1);
  EXPECT_EQ(err, GeneralBlockNotFirst);
  Close(s);
}

TEST_F(OmxWrite, CountWiderThanTheStoredValueRewritesGeneralHeader) {
  // General blocks written elsewhere with a one-character block count: one
  // with room for the library keys, one without.
  PyResult r = RunPython(dir, R"PY(
for name, minimum in (("w.omx", 8192), ("small.omx", 0)):
    g = block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "1"),
               ("OMX_BlockBoundary", "512")], minimum=minimum)
    d = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "2"),
               ("ByteOrder", "LowByteFirst")], struct.pack("<2f", 1, 2))
    write(name, g + d)
print("ok")
)PY");
  ASSERT_EQ(r.status, 0) << r.out;
  int err = 0;
  std::string name = dir + "/w.omx";
  int s = Open(name, "old", &err);
  ASSERT_GE(s, 0) << err;
  std::vector<float> v = Ramp(2);
  // Blocks 2 to 11 raise the count to 11, two characters where the file stored one.
  for (long i = 2; i <= 11; ++i) ASSERT_EQ(WriteFloats(s, i, 1, {2}, v, &err), 0) << i;
  ASSERT_EQ(Close(s), 0);
  // For w.omx the count is compared after stripping blanks, and the general header must still be
  // 8192 bytes. small.omx is only read here.
  r = RunPython(dir, R"PY(
for name, want in (("w.omx", "11"), ("small.omx", None)):
    c = open(name, "rb").read()
    keys, hlen = parse(c)
    d = dict(keys)
    if want:
        assert d["OMX_DataBlocks"].strip() == want, repr(d["OMX_DataBlocks"])
        assert hlen == 8192
print("ok")
)PY");
  EXPECT_EQ(r.status, 0) << r.out;
  s = Open(name, "read", &err);
  ASSERT_GE(s, 0);
  std::vector<float> back;
  // The last appended block reads back.
  EXPECT_EQ(ReadFloats(s, 11, 1, nullptr, &back, &err), 0);
  EXPECT_EQ(back, v);
  Close(s);

  // Without room the write fails; the count is never cut to a wrong number.
  s = Open(dir + "/small.omx", "old", &err);
  ASSERT_GE(s, 0) << err;
  int failures = 0;
  // In small.omx the counts 2 to 9 still take one character. Blocks 10 and 11 would need two, and
  // their writes fail.
  for (long i = 2; i <= 11; ++i) failures += WriteFloats(s, i, 1, {2}, v, &err) != 0;
  EXPECT_EQ(failures, 2);  // the counts 10 and 11
  EXPECT_EQ(err, WriteDataError);
  Close(s);
  std::string small = ReadFile(dir + "/small.omx");
  // "OMX_DataBlocks = " is 17 characters long, so the count starts right after it. It must be the
  // 9 from the last write that succeeded.
  size_t at = small.find("OMX_DataBlocks = ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(small.substr(at + 17, 1), "9");
}

TEST_F(OmxWrite, TemporaryFileKeepsEverythingInMemory) {
  int err = 0;
  // The "temp" mode keeps the file in memory only.
  int s = Open(dir + "/never.omx", "temp", &err);
  ASSERT_GE(s, 0) << err;
  std::vector<float> v = Ramp(4);
  ASSERT_EQ(WriteFloats(s, 1, 1, {2, 2}, v, &err), 0) << err;
  // Block 2 gets a key but no array.
  ASSERT_TRUE(WriteKey(s, 2, 1, "Title", "t", &err));
  DBlock *block = nullptr;
  ASSERT_EQ(open_read_block(s, 1, 1, &block, &err), 0);
  // The block refers to the caller's own array.
  EXPECT_EQ(block->Data, v.data());
  Close(s);
  struct stat st;
  // Nothing was created on disk under the name.
  EXPECT_NE(::stat((dir + "/never.omx").c_str(), &st), 0);
}

}  // namespace

namespace {

// A boundary written into the general block of a new file sizes every block
// of the file; in a file that holds blocks it cannot change.
TEST_F(OmxWrite, BoundaryOfTheGeneralBlockSizesEveryBlock) {
  // A general block is written, with no header minimum.
  omx_general_block(1);
  omx_set_minimumheadersize(0);
  int err = 0;
  std::string name = dir + "/b.omx";
  int s = Open(name, "new", &err);
  ASSERT_GE(s, 0);
  // The boundary goes into the general block before any data block exists.
  ASSERT_TRUE(WriteKey(s, 0, 0, "OMX_BlockBoundary", "1024", &err)) << err;
  std::vector<float> v = Ramp(10);
  ASSERT_EQ(WriteFloats(s, 1, 1, {10}, v, &err), 0) << err;
  ASSERT_EQ(Close(s), 0);
  // With a 1024 boundary, both headers and the binary section are 1024 bytes each. The 40 bytes of
  // the 10 floats start at 2048 and are padded with 984 blanks.
  PyResult r = RunPython(dir, R"PY(
c = open("b.omx", "rb").read()
g, glen = parse(c)
assert glen == 1024 and dict(g)["OMX_BlockBoundary"] == "1024", (glen, g)
b, blen = parse(c, glen)
d = dict(b)
assert blen == 1024 and d["OMX_HeaderSize"] == "1024", (blen, d)
assert d["OMX_BinarySize"] == "1024" and d["Size"] == "1024", d
assert c[2048:2088] == struct.pack("<10f", *[i * 0.5 for i in range(10)])
assert c[2088:] == b" " * (1024 - 40)
print("ok")
)PY");
  ASSERT_EQ(r.status, 0) << r.out;

  s = Open(name, "old", &err);
  ASSERT_GE(s, 0) << err;
  // On opening, the boundary is taken from the file's general block.
  EXPECT_EQ(stream_file(s)->BlockBoundary, 1024u);
  // The key can be written, but Close returns -1 with the message below, and the file keeps 1024.
  ASSERT_TRUE(WriteKey(s, 0, 0, "OMX_BlockBoundary", "512", &err)) << err;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Close(s), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: Cannot change block boundary\n");
  r = RunPython(dir, R"PY(
assert dict(parse(open("b.omx", "rb").read())[0])["OMX_BlockBoundary"] == "1024"
print("ok")
)PY");
  EXPECT_EQ(r.status, 0) << r.out;
}

// Without the header size setting blocks carry no "OMX_HeaderSize", and the
// header still fills its length exactly.
TEST_F(OmxWrite, HeaderSizeKeyFollowsItsSetting) {
  // Switches off writing the "OMX_HeaderSize" key.
  omx_headersize(0);
  int err = 0;
  int s = Open(dir + "/h.omx", "new", &err);
  ASSERT_GE(s, 0);
  std::vector<float> v = Ramp(4);
  ASSERT_EQ(WriteFloats(s, 1, 1, {4}, v, &err), 0) << err;
  ASSERT_EQ(Close(s), 0);
  // The header is still 8192 bytes, with 512 bytes of data. The library keys start with
  // OMX_DataBlockID and OMX_BinarySize.
  PyResult r = RunPython(dir, R"PY(
c = open("h.omx", "rb").read()
keys, hlen = parse(c)
assert hlen == 8192 and len(c) == 8192 + 512, (hlen, len(c))
assert "OMX_HeaderSize" not in dict(keys), keys
assert [k for k, v in keys][:2] == ["OMX_DataBlockID", "OMX_BinarySize"], keys
print("ok")
)PY");
  EXPECT_EQ(r.status, 0) << r.out;
}

// A new array written into a block whose array stood in a separate file
// goes into the block's own binary section, and the header no longer names
// the other file.
TEST_F(OmxWrite, RewrittenArrayMovesIntoTheBinarySection) {
  // ext.bin holds 1 to 4 as floats. The x.omx block names it through its OMX_BinaryFile keys, and
  // its header is at least 1024 bytes.
  Py(R"PY(
write("ext.bin", struct.pack("<4f", 1, 2, 3, 4))
write("x.omx", block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"),
                      ("OMX_BinaryFileName", "ext.bin"), ("OMX_BinaryFilePosition", "0"),
                      ("OMX_BinaryFileSize", "16"), ("Dim_1", "4"), ("ByteOrder", "LowByteFirst")],
                     b"\0" * 16, minimum=1024))
)PY");
  omx_set_minimumheadersize(0);  // the rewrite fits into the header found
  int err = 0;
  std::string name = dir + "/x.omx";
  int s = Open(name, "old", &err);
  ASSERT_GE(s, 0) << err;
  std::vector<float> v = {5, 6, 7, 8};
  // Writes the values 5 to 8 into block 1.
  ASSERT_EQ(WriteFloats(s, 1, 1, {4}, v, &err), 0) << err;
  ASSERT_EQ(Close(s), 0);
  // The OMX_BinaryFile keys are gone and the header stays 1024 bytes. The new values sit in the
  // block's own section, and ext.bin keeps 1 to 4.
  PyResult r = RunPython(dir, R"PY(
c = open("x.omx", "rb").read()
keys, hlen = parse(c)
d = dict(keys)
assert not any(k.startswith("OMX_BinaryFile") for k in d), d
assert hlen == 1024 and d["OMX_BinarySize"] == "512", (hlen, d)
assert c[hlen:hlen + 16] == struct.pack("<4f", 5, 6, 7, 8)
assert open("ext.bin", "rb").read() == struct.pack("<4f", 1, 2, 3, 4)
print("ok")
)PY");
  EXPECT_EQ(r.status, 0) << r.out;
  s = Open(name, "read", &err);
  ASSERT_GE(s, 0);
  std::vector<float> back;
  ASSERT_EQ(ReadFloats(s, 1, 1, nullptr, &back, &err), 0) << err;
  EXPECT_EQ(back, v);
  Close(s);
}

}  // namespace
