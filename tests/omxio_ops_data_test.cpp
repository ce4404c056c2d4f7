// Data-file operations on arrays: reading converted and stored arrays and
// dimensions from files of the tests' own writer (python3 struct, zlib,
// gzip), writing arrays with the output settings checked byte by byte by the
// tests' own reader, failures and damaged files, and closing files, also with
// whole-file compression.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "omxio_ops_test_util.h"

using namespace opstest;

namespace {

struct OmxData : OpsTest {
  // Writes a 16 x 16 ramp of floats (Ramp(256)) as image 1 of memories 1 to
  // memories into name, reopens it "old" and has a 64 x 64 array for memory
  // 1, image 1 refused (the block's place cannot hold it; that array is
  // released on return). Gives the stream and the file's bytes before.
  void ReopenWithRefusedWrite(const char *name, int memories, int *stream, std::string *before) {
    *stream = -1;
    int s = Open(name, "new");
    ASSERT_GE(s, 0);
    long small[] = {2, 16, 16};
    std::vector<float> a = Ramp(256);
    int e = 0, st = 0;
    for (int m = 1; m <= memories; ++m) {
      omx_write_data(s, m, 1, small, a.data(), MFloat, &e, &st);
      ASSERT_EQ(st, 0) << e;
    }
    Close(s);
    *before = ReadFile(Path(name));
    s = Open(name, "old");
    ASSERT_GE(s, 0);
    *stream = s;
    std::vector<float> big(64 * 64, 5.0f);
    long dim[] = {2, 64, 64};
    omx_write_data(s, 1, 1, dim, big.data(), MFloat, &e, &st);
    ASSERT_EQ(st, 100);
    ASSERT_EQ(e, WriteDataError);
  }
};

// One block per case: stored type, byte order, raster configuration, offset
// and compression, all holding the same 4 x 3 image of the values below in
// the normal raster.
constexpr const char kStoredArrays[] = R"PY(
W, H = 4, 3
normal = [float(10 * y + x) for y in range(H) for x in range(W)]   # x fastest
def stored(values, raster):
    if raster == 1:
        return values
    # raster 5: the 2-d transposed array (axis 1 of the file runs along y)
    return [values[y * W + x] for x in range(W) for y in range(H)]
cases = [
    # image, dtype, order, raster, offset, compression
    (1, "FloatValue", "HighByteFirst", 1, 0, "None"),
    (2, "FloatValue", "LowByteFirst", 1, 0, "None"),
    (3, "SignedInteger", "HighByteFirst", 1, 0, "None"),
    (4, "SignedShort", "HighByteFirst", 5, 0, "None"),
    (5, "UnsignedShort", "LowByteFirst", 1, -5, "None"),
    (6, "DoubleValue", "HighByteFirst", 1, 0, "GzipCompression"),
    (7, "Unsigned64", "LowByteFirst", 1, -3, "ZCompression"),
    (8, "SignedByte", "LowByteFirst", 5, 1, "None"),
]
content = b""
for image, dtype, order, raster, offset, compression in cases:
    vals = [v - offset for v in stored(normal, raster)]
    if dtype not in ("FloatValue", "DoubleValue"):
        vals = [int(v) for v in vals]
    data = pack(vals, dtype, order)
    if compression == "GzipCompression":
        data = gzip.compress(data)
    elif compression == "ZCompression":
        data = zlib.compress(data)
    dims = (W, H)  # the dimensions of the normal raster, whatever the stored order
    pairs = [("OMX_DataBlockID", "%d.Image.Psd" % image), ("OMX_BinarySize", str(ceil(len(data), 512))),
             ("Dim_1", str(dims[0])), ("Dim_2", str(dims[1])), ("DataType", dtype), ("ByteOrder", order),
             ("Compression", compression)]
    if raster != 1:
        pairs.append(("DataRasterConfiguration", str(raster)))
    if offset:
        pairs.append(("DataValueOffset", str(offset)))
    content += block(pairs, data)
write("arrays.omx", content)
print("ok")
)PY";
const bool kStoredArraysMade = RegisterFixtures("arrays", kStoredArrays);

float Normal(int i) { return static_cast<float>(10 * (i / 4) + i % 4); }

TEST_F(OmxData, ReadsEveryStoredFormAsFloatInTheNormalRaster) {
  Fixtures("arrays");
  int s = Open("arrays.omx", "read");
  ASSERT_GE(s, 0);
  for (long image = 1; image <= 8; ++image) {
    int e = 0, st = 0;
    long *dim = nullptr;
    size_t size = 0;
    void *data = nullptr;
    omx_read_data(s, image, 1, &dim, &size, &data, MFloat, &e, &st);
    ASSERT_EQ(st, 0) << "image " << image << " error " << e;
    ASSERT_NE(dim, nullptr);
    EXPECT_EQ(dim[0], 2) << image;
    EXPECT_EQ(dim[1], 4) << image;
    EXPECT_EQ(dim[2], 3) << image;
    EXPECT_GE(size, 12 * sizeof(float));
    const float *f = static_cast<const float *>(data);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(f[i], Normal(i)) << "image " << image << " pixel " << i;
  }
  Close(s);
}

TEST_F(OmxData, ReadsIntoTheCallersBufferAndDimensionArray) {
  Fixtures("arrays");
  int s = Open("arrays.omx", "read");
  ASSERT_GE(s, 0);
  for (long image : {1L, 3L, 4L, 6L}) {
    std::vector<double> buffer(12, -1.0);
    long dim[] = {3, 0, 0, 0, 0};
    long *pdim = dim;
    void *data = buffer.data();
    size_t size = buffer.size() * sizeof(double);
    int e = 0, st = 0;
    omx_read_data(s, image, 1, &pdim, &size, &data, MDouble, &e, &st);
    ASSERT_EQ(st, 0) << image << " " << e;
    EXPECT_EQ(data, buffer.data());
    EXPECT_EQ(pdim, dim);
    EXPECT_EQ(dim[0], 3);
    EXPECT_EQ(dim[1], 4);
    EXPECT_EQ(dim[2], 3);
    EXPECT_EQ(dim[3], 1);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(buffer[i], Normal(i)) << image << " " << i;
  }
  // Too small a buffer, too few dimensions.
  int e = 0, st = 0;
  std::vector<float> small(11);
  void *data = small.data();
  size_t size = small.size() * sizeof(float);
  long *pdim = nullptr;
  testing::internal::CaptureStderr();
  omx_read_data(s, 1, 1, &pdim, &size, &data, MFloat, &e, &st);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(st, 100);
  EXPECT_NE(e, 0);
  long one[] = {1, 0, 0};
  pdim = one;
  data = nullptr;
  omx_read_data(s, 1, 1, &pdim, &size, &data, MFloat, &e, &st);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, NotNdData);
  // The block's own buffer is handed out again after the caller's was used.
  data = nullptr;
  pdim = nullptr;
  omx_read_data(s, 1, 1, &pdim, &size, &data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(static_cast<float *>(data)[11], Normal(11));
  Close(s);
}

TEST_F(OmxData, ReadsBigEndianInt32AsStoredThroughTheRawReader) {
  Fixtures("arrays");
  int s = Open("arrays.omx", "read");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  long *dim = nullptr;
  size_t size = 0;
  void *data = nullptr;
  int type = 0, order = 0;
  long offset = 9, raster = 9;
  omx_read_data_raw(s, 3, 1, &dim, &size, &data, &type, &offset, &order, &raster, &e, &st);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(type, Signed32);
  EXPECT_EQ(order, HighByteFirst);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(raster, 1);
  const unsigned char *b = static_cast<const unsigned char *>(data);
  // pixel 5 = 11, big-endian
  EXPECT_EQ(b[20], 0);
  EXPECT_EQ(b[23], 11);
  // The transposed short image keeps its stored order: pixel (x, y) of the
  // normal raster at x * 3 + y.
  dim = nullptr;
  data = nullptr;
  omx_read_data_raw(s, 4, 1, &dim, &size, &data, &type, &offset, &order, &raster, &e, &st);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(type, Signed16);
  EXPECT_EQ(raster, 5);
  EXPECT_EQ(dim[1], 4);
  EXPECT_EQ(dim[2], 3);
  const unsigned char *sb = static_cast<const unsigned char *>(data);
  EXPECT_EQ(sb[2 * 1 + 1], 10);  // stored index 1 = (x 0, y 1), big-endian
  // A caller's buffer must hold the stored array.
  std::vector<unsigned char> own(24);
  data = own.data();
  size = own.size();
  dim = nullptr;
  omx_read_data_raw(s, 7, 1, &dim, &size, &data, &type, &offset, &order, &raster, &e, &st);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, CouldNotGetBinaryArray);
  std::vector<unsigned char> enough(96);
  data = enough.data();
  size = enough.size();
  omx_read_data_raw(s, 7, 1, &dim, &size, &data, &type, &offset, &order, &raster, &e, &st);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(data, enough.data());
  EXPECT_EQ(type, Unsigned64);
  EXPECT_EQ(offset, -3);
  EXPECT_EQ(enough[8], 4);  // pixel 1 (value 1) stored as 1 + 3, little-endian
  Close(s);
}

TEST_F(OmxData, DimensionsWithoutReadingTheArray) {
  Fixtures("arrays");
  int s = Open("arrays.omx", "read");
  ASSERT_GE(s, 0);
  struct Case {
    long image;
    long d1, d2;
    size_t bytes;
  };
  for (const Case &c : {Case{1, 4, 3, 48}, Case{4, 4, 3, 24}, Case{6, 4, 3, 96}, Case{8, 4, 3, 12}}) {
    int e = 0, st = 0;
    long *dim = nullptr;
    size_t size = 0;
    EXPECT_EQ(omx_read_data_dimension(s, c.image, 1, &dim, &size, &e, &st), 1) << c.image;
    ASSERT_EQ(st, 0);
    EXPECT_EQ(dim[0], 2);
    EXPECT_EQ(dim[1], c.d1);
    EXPECT_EQ(dim[2], c.d2);
    EXPECT_EQ(size, c.bytes) << c.image;
  }
  int e = 0, st = 0;
  long *dim = nullptr;
  size_t size = 7;
  EXPECT_EQ(omx_read_data_dimension(s, 99, 1, &dim, &size, &e, &st), 0);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, CouldNotFindHeader);
  EXPECT_EQ(size, 7u);
  long mine[] = {4, 0, 0, 0, 0, 0};
  long *pmine = mine;
  EXPECT_EQ(omx_read_data_dimension(s, 1, 1, &pmine, &size, &e, &st), 1);
  EXPECT_EQ(mine[0], 4);
  EXPECT_EQ(mine[3], 1);
  EXPECT_EQ(mine[4], 1);
  Close(s);
}

TEST_F(OmxData, WritesFloatsAsUnsignedShortWithValueOffset) {
  omx_set_datatype(Unsigned16);
  omx_set_datavalueoffset(100);
  std::vector<float> v(256);
  for (int i = 0; i < 256; ++i) v[i] = 100.0f + static_cast<float>(i) * 257.25f - 30.0f;
  int s = Open("u16.omx", "new");
  ASSERT_GE(s, 0);
  long dim[] = {2, 16, 16};
  int e = 0, st = 0;
  omx_write_data(s, 1, 1, dim, v.data(), MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  Close(s);
  Py(R"PY(
import math
c = open("u16.omx", "rb").read()
keys, hlen = parse(c)
d = dict(keys)
assert d["DataType"] == "UnsignedShort", d
assert d["DataValueOffset"] == "100", d
assert d["OMX_BinarySize"] == "512", d
vals = [struct.unpack("<f", struct.pack("<f", 100.0 + i * 257.25 - 30.0))[0] for i in range(256)]
expect = [min(65535, max(0, math.floor(v - 100 + 0.5))) for v in vals]
got = list(struct.unpack("<256H", c[hlen:hlen + 512]))
assert got == expect, [(i, a, b) for i, (a, b) in enumerate(zip(got, expect)) if a != b][:5]
print("ok")
)PY");
  omx_set_datatype(0);
  omx_set_datavalueoffset(0);
  s = Open("u16.omx", "read");
  ASSERT_GE(s, 0);
  long *pdim = nullptr;
  size_t size = 0;
  void *data = nullptr;
  omx_read_data(s, 1, 1, &pdim, &size, &data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  const float *f = static_cast<const float *>(data);
  for (int i = 0; i < 256; ++i) {
    float expected = std::min(std::max(v[i], 100.0f), 65635.0f);
    EXPECT_LE(std::fabs(f[i] - expected), 0.5f) << i;
  }
  Close(s);
}

// Format keys of the general block apply to every block that lacks them: a
// block written with offset 0 and raster configuration 1 carries both keys
// when the general block holds them, and keeps its own dimensions, so that
// it reads back as written; the block that relies on the general keys
// still reads with them.
TEST_F(OmxData, WrittenArrayReadsBackWhateverFormatKeysTheGeneralBlockHolds) {
  Py(R"PY(
g = block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "1"), ("OMX_BlockBoundary", "512"),
           ("Dim_1", "3"), ("Dim_2", "2"), ("DataType", "SignedInteger"), ("ByteOrder", "HighByteFirst"),
           ("DataRasterConfiguration", "5"), ("DataValueOffset", "10")])
# 3 x 2, stored transposed: normal (x, y) at stored index x * 2 + y
b1 = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512")],
           pack([0, 3, 1, 4, 2, 5], "SignedInteger", "HighByteFirst"))
write("general.omx", g + b1)
print("ok")
)PY");
  const std::vector<float> first = {10, 11, 12, 13, 14, 15};
  int s = Open("general.omx", "old");
  ASSERT_GE(s, 0);
  float values[2] = {5, 6};
  const long dim[] = {1, 2};
  int e = 0, st = 0;
  omx_write_data(s, 2, 1, dim, values, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  Close(s);
  Py(R"PY(
c = open("general.omx", "rb").read()
keys, hlen = parse(c, c.rfind(b"{\r\n"))  # the block appended last
d = dict(keys)
assert d["OMX_DataBlockID"] == "2.Image.Psd", d
assert d["Dim_1"] == "2" and "Dim_2" not in d, d
assert d["DataValueOffset"] == "0" and d["DataRasterConfiguration"] == "1", d
print("ok")
)PY");
  s = Open("general.omx", "read");
  ASSERT_GE(s, 0);
  struct Case {
    long number;
    std::vector<long> dims;
    std::vector<float> values;
  };
  const Case cases[] = {{1, {3, 2}, first}, {2, {2}, {5, 6}}};
  for (const Case &c : cases) {
    long *pdim = nullptr;
    size_t size = 0;
    void *data = nullptr;
    omx_read_data(s, c.number, 1, &pdim, &size, &data, MFloat, &e, &st);
    ASSERT_EQ(st, 0) << c.number << " error " << e;
    EXPECT_EQ(std::vector<long>(pdim + 1, pdim + 1 + pdim[0]), c.dims) << c.number;
    const float *f = static_cast<const float *>(data);
    EXPECT_EQ(std::vector<float>(f, f + c.values.size()), c.values) << c.number;
  }
  Close(s);
}

TEST_F(OmxData, WriteDataRefusesTargetsWithoutConversionAndEmptyArrays) {
  int s = Open("bad.omx", "new");
  ASSERT_GE(s, 0);
  std::vector<float> v(12, 1.0f);
  long dim[] = {2, 4, 3};
  int e = 0, st = 0;
  omx_set_datatype(Unsigned8);
  omx_write_data(s, 1, 1, dim, v.data(), MFloat, &e, &st);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, DataConversionFailed);
  omx_set_datatype(FloatIEEE128);
  omx_write_data(s, 1, 1, dim, v.data(), MFloat, &e, &st);
  EXPECT_EQ(e, DataConversionFailed);
  omx_set_datatype(0);
  omx_write_data(s, 1, 1, dim, v.data(), MQuadruple, &e, &st);
  EXPECT_EQ(e, DataConversionFailed);
  struct Case {
    std::vector<long> dim;
    int error;
  };
  const Case cases[] = {
      {{2, 4, 0}, BadSizeDefinition},
      {{2, -4, 3}, BadSizeDefinition},
      {{0}, MissingArrayDimensions},
      {{2, 1L << 40, 1L << 40}, BadSizeDefinition},
  };
  for (const Case &c : cases) {
    omx_write_data(s, 1, 1, c.dim.data(), v.data(), MFloat, &e, &st);
    EXPECT_EQ(st, 100) << c.dim[1];
    EXPECT_EQ(e, c.error) << c.dim[1];
    omx_write_data_raw(s, 1, 1, c.dim.data(), v.data(), FloatIEEE32, 0, LowByteFirst, 1, &e, &st);
    EXPECT_EQ(e, c.error) << c.dim[1];
  }
  omx_write_data(s, 1, 1, nullptr, v.data(), MFloat, &e, &st);
  EXPECT_EQ(e, MissingArrayDimensions);
  omx_write_data(s, 1, 1, dim, nullptr, MFloat, &e, &st);
  EXPECT_EQ(e, CouldNotWriteBinary);
  omx_write_data_raw(s, 1, 1, dim, v.data(), FloatIEEE32, 0, 3, 1, &e, &st);
  EXPECT_EQ(e, DataConversionFailed);
  omx_write_data_raw(s, 1, 1, dim, v.data(), Unused12, 0, LowByteFirst, 1, &e, &st);
  EXPECT_EQ(e, DataConversionFailed);
  Close(s);
  // Nothing was written.
  EXPECT_EQ(ReadFile(Path("bad.omx")).size(), 0u);
}

TEST_F(OmxData, WriteDataRawStoresTheBytesAndFormatKeysAsGiven) {
  int s = Open("raw.omx", "new");
  ASSERT_GE(s, 0);
  // 3 x 2 big-endian int32, transposed, with an offset.
  unsigned char bytes[24];
  for (int i = 0; i < 6; ++i) {
    bytes[4 * i] = 0;
    bytes[4 * i + 1] = 0;
    bytes[4 * i + 2] = 1;
    bytes[4 * i + 3] = static_cast<unsigned char>(i);
  }
  long dim[] = {2, 3, 2};
  int e = 0, st = 0;
  omx_write_data_raw(s, 2, -1, dim, bytes, Signed32, -7, HighByteFirst, 5, &e, &st);
  ASSERT_EQ(st, 0) << e;
  std::memset(bytes, 0xff, sizeof bytes);  // the caller may reuse the array at once
  Close(s);
  Py(R"PY(
c = open("raw.omx", "rb").read()
keys, hlen = parse(c)
d = dict(keys)
assert d["OMX_DataBlockID"] == "2.Image.Error", d
assert d["DataType"] == "SignedInteger" and d["ByteOrder"] == "HighByteFirst", d
assert d["DataValueOffset"] == "-7" and d["DataRasterConfiguration"] == "5", d
assert d["Dim_1"] == "3" and d["Dim_2"] == "2" and "Dim_3" not in d, d
assert struct.unpack(">6i", c[hlen:hlen + 24]) == tuple(256 + i for i in range(6))
print("ok")
)PY");
  // Read back as float in the normal raster (3 x 2, stored transposed),
  // offset added.
  s = Open("raw.omx", "read");
  ASSERT_GE(s, 0);
  long *pdim = nullptr;
  size_t size = 0;
  void *data = nullptr;
  omx_read_data(s, 2, -1, &pdim, &size, &data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(pdim[1], 3);
  EXPECT_EQ(pdim[2], 2);
  const float *f = static_cast<const float *>(data);
  // normal (x, y) stands at stored index x * 2 + y
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(f[y * 3 + x], 256.0f + (x * 2 + y) - 7) << x << " " << y;
  Close(s);
}

TEST_F(OmxData, WritesCompressedArraysThatZlibReads) {
  std::vector<float> v(64 * 64, 0.0f);
  for (size_t i = 0; i < v.size(); i += 7) v[i] = static_cast<float>(i);
  long dim[] = {2, 64, 64};
  for (int method : {GzipCompression, ZCompression}) {
    omx_set_datacompression(method);
    int s = Open(method == GzipCompression ? "c2.omx" : "c3.omx", "new");
    ASSERT_GE(s, 0);
    int e = 0, st = 0;
    omx_write_data(s, 1, 1, dim, v.data(), MFloat, &e, &st);
    ASSERT_EQ(st, 0) << e;
    Close(s);
  }
  omx_set_datacompression(0);
  Py(R"PY(
for NAME, METHOD in (("c2.omx", 2), ("c3.omx", 3)):
    c = open(NAME, "rb").read()
    keys, hlen = parse(c)
    d = dict(keys)
    assert d["Compression"] == ("GzipCompression" if METHOD == 2 else "ZCompression"), d
    n = int(d["OMX_BinarySize"])
    raw = c[hlen:hlen + n]
    data = gzip.decompress(raw.rstrip(b" ")) if METHOD == 2 else zlib.decompressobj().decompress(raw)
    vals = struct.unpack("<4096f", data)
    assert all(vals[i] == (float(i) if i % 7 == 0 else 0.0) for i in range(4096)), NAME
print("ok")
)PY");
  for (const char *name : {"c2.omx", "c3.omx"}) {
    int s = Open(name, "read");
    ASSERT_GE(s, 0);
    int e = 0, st = 0;
    long *pdim = nullptr;
    size_t size = 0;
    void *data = nullptr;
    omx_read_data(s, 1, 1, &pdim, &size, &data, MFloat, &e, &st);
    ASSERT_EQ(st, 0) << name << " " << e;
    EXPECT_EQ(std::memcmp(data, v.data(), v.size() * sizeof(float)), 0) << name;
    Close(s);
  }
}

TEST_F(OmxData, FailedImmediateWriteLetsGoOfTheCallersArray) {
  int s = Open("fix.omx", "old", nullptr);
  EXPECT_EQ(s, -1);  // does not exist yet
  // The refused array is released when the helper returns: the block must
  // not refer to it any more.
  std::string before;
  ASSERT_NO_FATAL_FAILURE(ReopenWithRefusedWrite("fix.omx", 1, &s, &before));
  int e = 0, st = 0;
  const char *text = nullptr;
  EXPECT_EQ(omx_read_header_string(s, 1, 1, "Dim_1", &text, &e, &st), 1);
  EXPECT_EQ(omx_write_header_string(s, 2, 1, "Title", "next", &e, &st), 1);
  Close(s);
  std::string after = ReadFile(Path("fix.omx"));
  EXPECT_EQ(after.substr(0, before.size()), before);  // the old block stayed as it was
}

// After an array that does not fit into its block's place is refused, the
// block still reads as the file holds it (16 x 16, the first ramp), and later
// writes into that block, which is never written again, are refused instead
// of being dropped at close; other blocks still take writes.
TEST_F(OmxData, BlockOfARefusedWriteReadsAsInTheFileAndRefusesLaterWrites) {
  int s = -1;
  std::string before;
  ASSERT_NO_FATAL_FAILURE(ReopenWithRefusedWrite("kept.omx", 2, &s, &before));
  long small[] = {2, 16, 16};
  std::vector<float> a = Ramp(256);
  int e = 0, st = 0;
  const char *text = nullptr;
  EXPECT_EQ(omx_read_header_string(s, 1, 1, "Dim_1", &text, &e, &st), 1);
  EXPECT_EQ(st, 0) << e;
  EXPECT_STREQ(text ? text : "(none)", "16");
  long *d = nullptr;
  size_t size = 0;
  void *data = nullptr;
  omx_read_data(s, 1, 1, &d, &size, &data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[0], 2);
  EXPECT_EQ(d[1], 16);
  EXPECT_EQ(d[2], 16);
  ASSERT_NE(data, nullptr);
  const float *v = static_cast<const float *>(data);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(v[i], -3.0f + 0.5f * static_cast<float>(i)) << i;

  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "lost", &e, &st), 0);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, WriteDataError);
  EXPECT_EQ(omx_write_header_long(s, 1, 1, "Count", 7, &e, &st), 0);
  EXPECT_EQ(e, WriteDataError);
  omx_write_data(s, 1, 1, small, a.data(), MFloat, &e, &st);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, WriteDataError);
  EXPECT_EQ(omx_delete_key(s, 1, 1, "DataType", &e, &st), 0);
  EXPECT_EQ(e, WriteDataError);
  Close(s);
  EXPECT_TRUE(ReadFile(Path("kept.omx")) == before) << "the file changed";

  // The sound block of the same file still takes a key, which reads back.
  s = Open("kept.omx", "old");
  ASSERT_GE(s, 0);
  EXPECT_EQ(omx_write_header_string(s, 2, 1, "Title", "two", &e, &st), 1);
  EXPECT_EQ(st, 0) << e;
  Close(s);
  s = Open("kept.omx", "read");
  ASSERT_GE(s, 0);
  text = nullptr;
  EXPECT_EQ(omx_read_header_string(s, 2, 1, "Title", &text, &e, &st), 1);
  EXPECT_STREQ(text ? text : "(none)", "two");
  EXPECT_EQ(omx_read_header_string(s, 1, 1, "Title", &text, &e, &st), 0);
  EXPECT_EQ(e, CouldNotFindSymbol);
  Close(s);
}

TEST_F(OmxData, BuffersHandedOutByAReadCanBePassedBackWhileValid) {
  // A file of the library's own (its headers take rewrites in place) with two
  // images of 16 x 16 floats.
  int s = Open("back.omx", "new");
  ASSERT_GE(s, 0);
  std::vector<float> v = Ramp(256);
  long dim[] = {2, 16, 16};
  int e = 0, st = 0;
  for (long image : {1L, 2L}) {
    omx_write_data(s, image, 1, dim, v.data(), MFloat, &e, &st);
    ASSERT_EQ(st, 0) << e;
  }
  Close(s);
  s = Open("back.omx", "old");
  ASSERT_GE(s, 0);
  // The array of image 1, changed in the library's buffer, written back to
  // the same block.
  long *pdim = nullptr;
  size_t size = 0;
  void *data = nullptr;
  omx_read_data(s, 1, 1, &pdim, &size, &data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  static_cast<float *>(data)[0] = 42.0f;
  omx_write_data(s, 1, 1, pdim, data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  // Image 1's buffer and dimensions passed back when image 2 is read.
  pdim = nullptr;
  data = nullptr;
  omx_read_data(s, 1, 1, &pdim, &size, &data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(static_cast<float *>(data)[0], 42.0f);
  omx_read_data(s, 2, 1, &pdim, &size, &data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  ASSERT_EQ(pdim[0], 2);
  EXPECT_EQ(pdim[1], 16);
  EXPECT_EQ(static_cast<float *>(data)[0], -3.0f);
  // Image 2's dimensions passed back when image 1's are asked for.
  long *pdim2 = pdim;
  EXPECT_EQ(omx_read_data_dimension(s, 1, 1, &pdim2, &size, &e, &st), 1);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(pdim2[2], 16);
  // Image 2's buffer and dimensions written as image 3.
  pdim = nullptr;
  data = nullptr;
  omx_read_data(s, 2, 1, &pdim, &size, &data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  static_cast<float *>(data)[1] = 7.0f;
  omx_write_data(s, 3, 1, pdim, data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  Close(s);
  Py(R"PY(
c = open("back.omx", "rb").read()
pos, images = 0, {}
while pos < len(c):
    keys, hlen = parse(c, pos)
    d = dict(keys)
    n = int(d.get("OMX_BinarySize", "0"))
    if "Dim_1" in d:
        assert (d["Dim_1"], d["Dim_2"]) == ("16", "16"), d
        images[d["OMX_DataBlockID"]] = list(struct.unpack("<256f", c[pos + hlen:pos + hlen + 1024]))
    pos += hlen + n
ramp = [-3.0 + 0.5 * i for i in range(256)]
assert sorted(images) == ["1.Image.Psd", "2.Image.Psd", "3.Image.Psd"], sorted(images)
assert images["1.Image.Psd"] == [42.0] + ramp[1:], images["1.Image.Psd"][:3]
assert images["2.Image.Psd"] == ramp, images["2.Image.Psd"][:3]
assert images["3.Image.Psd"] == ramp[:1] + [7.0] + ramp[2:], images["3.Image.Psd"][:3]
print("ok")
)PY");
}

constexpr const char kDamaged[] = R"PY(
def img(bid, pairs, data):
    return block([("OMX_DataBlockID", bid), ("OMX_BinarySize", str(ceil(len(data), 512)))] + pairs, data)
content = img("1.Image.Psd", [("Dim_1", "1000000000000"), ("Dim_2", "1000000")], b"x" * 512) \
        + img("2.Image.Psd", [("Dim_1", "64"), ("Dim_2", "64")], b"\0" * 1024) \
        + img("3.Image.Psd", [("Dim_1", "-4"), ("Dim_2", "3")], b"\0" * 48) \
        + img("4.Image.Psd", [("Dim_1", "4"), ("Dim_2", "3"), ("DataType", "Bogus")], b"\0" * 48) \
        + img("5.Image.Psd", [("Dim_1", "256"), ("Dim_2", "256"), ("Compression", "Gzip")], b"junk" * 128) \
        + img("6.Image.Psd", [("Dim_1", "4000000000"), ("Dim_2", "4000000000")], b"\0" * 48) \
        + img("7.Image.Psd", [("Title", "header only")], b"")
write("damaged.omx", content)
print("ok")
)PY";
const bool kDamagedMade = RegisterFixtures("damaged", kDamaged);

TEST_F(OmxData, DamagedFilesFailCleanly) {
  Fixtures("damaged");
  int s = Open("damaged.omx", "read");
  ASSERT_GE(s, 0);
  for (long image = 1; image <= 7; ++image) {
    int e = 0, st = 0;
    long *dim = nullptr;
    size_t size = 0;
    void *data = nullptr;
    testing::internal::CaptureStderr();
    omx_read_data(s, image, 1, &dim, &size, &data, MFloat, &e, &st);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(st, 100) << image;
    EXPECT_EQ(e, CouldNotGetBinaryArray) << image;
    if (image != 7) {
      EXPECT_NE(err.find("ERROR"), std::string::npos) << image << err;
    }
    // Dimensions that are valid numbers and whose array the binary section
    // can give are reported; the others are refused, those that are no valid
    // sizes as missing dimensions, those beyond the section as an array that
    // cannot be got. The block exists either way (0 would say it does not).
    const int refused[] = {0,
                           CouldNotGetBinaryArray,
                           CouldNotGetBinaryArray,
                           MissingArrayDimensions,
                           MissingArrayDimensions,
                           RoutineSucceeded,
                           MissingArrayDimensions,
                           MissingArrayDimensions};
    size = 0;
    dim = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(omx_read_data_dimension(s, image, 1, &dim, &size, &e, &st), 1) << image;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(st, refused[image] == RoutineSucceeded ? 0 : 100) << image;
    EXPECT_EQ(e, refused[image]) << image;
    // Only the compressed block whose 512 bytes could inflate to its array
    // has a size.
    EXPECT_EQ(size, image == 5 ? 256u * 256u * 4u : 0u) << image;
  }
  Close(s);
}

// Blocks whose dimensions claim more than their binary section, and sound
// blocks beside them. The most that n compressed bytes inflate to is taken
// as 1032 n + 1024 (deflate codes at best 258 bytes in 2 bits).
constexpr const char kSizes[] = R"PY(
def bound(section):
    return 1032 * section + 1024
def img(n, pairs, data, size=None, boundary=512):
    size = ceil(len(data), 512) if size is None else size
    return header([("OMX_DataBlockID", "%d.Image.Psd" % n), ("OMX_BinarySize", str(size))] + pairs) \
        + binary(data, boundary)
def dims(*d):
    return [("Dim_%d" % (i + 1), str(v)) for i, v in enumerate(d)]
F = [("DataType", "FloatValue"), ("ByteOrder", "LowByteFirst")]
B = [("DataType", "UnsignedByte")]
ramp = [float(i) for i in range(256)]
flat = pack([1.5] * (1024 * 1024), "FloatValue", "LowByteFirst")   # compresses about 1025 times
short = zlib.compress(bytes(4096), 9)
section = ceil(len(short), 512)
content = img(1, dims(100000, 100000) + F + [("Compression", "None")], b"\0" * 1024) \
        + img(2, dims(16, 16) + F + [("Compression", "None")], pack(ramp, "FloatValue", "LowByteFirst")) \
        + img(3, dims(257, 1) + F + [("Compression", "None")], pack(ramp, "FloatValue", "LowByteFirst")) \
        + img(4, dims(100000, 100000) + F + [("Compression", "GzipCompression")], gzip.compress(bytes(4000))) \
        + img(5, dims(bound(section) + 1) + B + [("Compression", "ZCompression")], short) \
        + img(6, dims(bound(section)) + B + [("Compression", "ZCompression")], short) \
        + img(7, dims(1024, 1024) + F + [("Compression", "GzipCompression")], gzip.compress(flat, 9))
# The last block's section is exactly its compressed bytes: no padding adds room.
z = zlib.compress(flat, 9)
assert len(flat) > 1025 * len(z), len(z)
content += img(8, dims(1024, 1024) + F + [("Compression", "ZCompression")], z, len(z), 1)
write("sizes.omx", content)
# The section of a block at the end of a file cut short: more bytes claimed
# than the file holds.
write("cut.omx", img(1, dims(32, 32) + F + [("Compression", "None")], b"\0" * 4096)[:-3072])
# Separate binary files of 1024 bytes.
write("side.bin", pack(ramp, "FloatValue", "LowByteFirst"))
side = [("OMX_BinaryFileName", "side.bin"), ("OMX_BinaryFilePosition", "0"), ("Compression", "None")] + F
write("side.omx", header([("OMX_DataBlockID", "1.Image.Psd")] + side + dims(64, 64))
        + header([("OMX_DataBlockID", "2.Image.Psd")] + side + dims(16, 16)))
print("ok")
)PY";
const bool kSizesMade = RegisterFixtures("sizes", kSizes);

TEST_F(OmxData, RefusesArraysBeyondTheirBinarySectionBeforeReading) {
  Fixtures("sizes");
  struct Case {
    const char *file;
    long image;
    int error;        // of every reader: dimensions, converted and raw
    int read_error;   // of the array readers when the dimensions pass
    long d1;          // dimension 1 and the stored size, when they pass
    size_t bytes;
  };
  const size_t bound = 1032 * 512 + 1024;  // the stream of image 6 fits in 512 bytes
  const Case cases[] = {
      {"sizes.omx", 1, CouldNotGetBinaryArray, CouldNotGetBinaryArray, 0, 0},
      {"sizes.omx", 2, RoutineSucceeded, RoutineSucceeded, 16, 1024},
      {"sizes.omx", 3, CouldNotGetBinaryArray, CouldNotGetBinaryArray, 0, 0},
      {"sizes.omx", 4, CouldNotGetBinaryArray, CouldNotGetBinaryArray, 0, 0},
      {"sizes.omx", 5, CouldNotGetBinaryArray, CouldNotGetBinaryArray, 0, 0},
      // At the bound the size passes; the stream then gives less.
      {"sizes.omx", 6, RoutineSucceeded, CouldNotGetBinaryArray, static_cast<long>(bound), bound},
      {"sizes.omx", 7, RoutineSucceeded, RoutineSucceeded, 1024, 4u << 20},
      {"sizes.omx", 8, RoutineSucceeded, RoutineSucceeded, 1024, 4u << 20},
      {"cut.omx", 1, CouldNotGetBinaryArray, CouldNotGetBinaryArray, 0, 0},
      {"side.omx", 1, CouldNotGetBinaryArray, CouldNotGetBinaryArray, 0, 0},
      {"side.omx", 2, RoutineSucceeded, RoutineSucceeded, 16, 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " image " + std::to_string(c.image));
    int s = Open(c.file, "read");
    ASSERT_GE(s, 0);
    int e = -7, st = -7;
    long *dim = nullptr;
    size_t size = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(omx_read_data_dimension(s, c.image, 1, &dim, &size, &e, &st), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, c.error);
    if (c.error != RoutineSucceeded) {
      EXPECT_EQ(st, 100);
      EXPECT_EQ(size, 0u);
      EXPECT_NE(err.find("cannot hold an array of"), std::string::npos) << err;
    } else {
      EXPECT_EQ(st, 0);
      ASSERT_NE(dim, nullptr);
      EXPECT_EQ(dim[1], c.d1);
      EXPECT_EQ(size, c.bytes);
    }

    void *data = nullptr;
    dim = nullptr;
    size = 0;
    testing::internal::CaptureStderr();
    omx_read_data(s, c.image, 1, &dim, &size, &data, MFloat, &e, &st);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, c.read_error);
    EXPECT_EQ(st, c.read_error == RoutineSucceeded ? 0 : 100);
    if (c.read_error == RoutineSucceeded) {
      ASSERT_NE(data, nullptr);
      const float *f = static_cast<const float *>(data);
      const size_t n = c.bytes / sizeof(float);
      size_t wrong = 0;
      for (size_t i = 0; i < n; ++i)
        if (f[i] != (c.d1 == 16 ? static_cast<float>(i) : 1.5f)) ++wrong;
      EXPECT_EQ(wrong, 0u);
    }

    data = nullptr;
    dim = nullptr;
    int type = 0, order = 0;
    long offset = 0, raster = 0;
    testing::internal::CaptureStderr();
    omx_read_data_raw(s, c.image, 1, &dim, &size, &data, &type, &offset, &order, &raster, &e, &st);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, c.read_error);
    if (c.read_error == RoutineSucceeded) {
      EXPECT_EQ(size, c.bytes);
    }
    Close(s);
  }
}

// Headers of 512 bytes cannot take the writer's larger headers in place.
constexpr const char kSmallHeader[] = R"PY(
write("small.omx", block([("OMX_DataBlockID", "1.Image.Psd"), ("Title", "t")]))
print("ok")
)PY";
const bool kSmallHeaderMade = RegisterFixtures("small", kSmallHeader);

TEST_F(OmxData, CloseReportsAFailedBlockWriteAndReleasesTheEntry) {
  Fixtures("small");
  std::string before = ReadFile(Path("small.omx"));
  int s = Open("small.omx", "old");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "changed", &e, &st), 1);
  omx_close_data_file(s, &e, &st);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, WriteDataError);
  EXPECT_EQ(omx_search_stream(Path("small.omx").c_str(), "read", &e, &st), -1);
  EXPECT_EQ(st, 0);
  EXPECT_FALSE(stream_file(s)->Used);
  EXPECT_EQ(ReadFile(Path("small.omx")), before);
}

// The first four values of an image read as floats, and its dimensions.
std::vector<float> FirstFour(int s, long image, std::vector<long> *dims = nullptr) {
  int e = 0, st = 0;
  long *d = nullptr;
  size_t size = 0;
  void *data = nullptr;
  omx_read_data(s, image, 1, &d, &size, &data, MFloat, &e, &st);
  if (st != 0 || !d || size < 4 * sizeof(float)) return {};
  if (dims) dims->assign(d, d + d[0] + 1);
  return std::vector<float>(static_cast<float *>(data), static_cast<float *>(data) + 4);
}

// A user's session on a file with bytes behind its last block that are no
// block: the header and array of a new image are refused with WriteDataError
// (a block there would be found by no reader), the file keeps every byte,
// and its image still reads. The same session on the sound file adds the
// image.
TEST_F(OmxData, WritesToAFileWithBytesBehindItsLastBlockAreRefused) {
  Py(R"PY(
one = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "2"), ("Dim_2", "2"),
             ("DataType", "FloatValue"), ("ByteOrder", "LowByteFirst")], struct.pack("<4f", 1, 2, 3, 4))
write("sound.omx", one)
write("damaged.omx", one + b"\r\nnot a block\r\n")
print("ok")
)PY");
  long dim[] = {2, 2, 2};
  std::vector<float> nine(4, 9.0f);
  for (const char *name : {"damaged.omx", "sound.omx"}) {
    SCOPED_TRACE(name);
    const bool damaged = std::string(name) == "damaged.omx";
    const std::string before = ReadFile(Path(name));
    testing::internal::CaptureStderr();
    int s = Open(name, "old");
    testing::internal::GetCapturedStderr();
    ASSERT_GE(s, 0);
    int e = 0, st = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(omx_write_header_string(s, 9, 1, "Title", "nine", &e, &st), damaged ? 0 : 1);
    EXPECT_EQ(st, damaged ? 100 : 0);
    EXPECT_EQ(e, damaged ? WriteDataError : 0);
    omx_write_data(s, 9, 1, dim, nine.data(), MFloat, &e, &st);
    EXPECT_EQ(st, damaged ? 100 : 0);
    EXPECT_EQ(e, damaged ? WriteDataError : 0);
    std::string messages = testing::internal::GetCapturedStderr();
    Close(s);
    if (damaged) {
      EXPECT_NE(messages.find(" stopped at position 1024: nothing is written to it\n"),
                std::string::npos)
          << messages;
      EXPECT_TRUE(ReadFile(Path(name)) == before) << "the file changed";
    }
    testing::internal::CaptureStderr();
    s = Open(name, "read");
    testing::internal::GetCapturedStderr();
    ASSERT_GE(s, 0);
    EXPECT_EQ(omx_test_header(s, 9, 1, &e, &st), damaged ? 0 : 1);
    EXPECT_EQ(FirstFour(s, 1), (std::vector<float>{1, 2, 3, 4}));
    if (!damaged) {
      EXPECT_EQ(FirstFour(s, 9), nine);
    }
    Close(s);
  }
}

// A header ending in "\n}\n" (no CR) is found by the byte-wise search, since
// no boundary of the file ends in "\r\n}\n". A block added behind it would
// end at such a boundary and every later scan would take the whole added
// block as part of that header: no block is added, the file stays as it was,
// and the block found is still rewritten in place.
TEST_F(OmxData, NoBlockIsAddedBehindAHeaderEndingAwayFromTheBoundary) {
  Py(R"PY(
one = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "2"), ("Dim_2", "2"),
             ("DataType", "FloatValue"), ("ByteOrder", "LowByteFirst")], struct.pack("<4f", 1, 2, 3, 4))
assert one[508:512] == b"\r\n}\n"
write("lf.omx", one[:508] + b" \n}\n" + one[512:])
print("ok")
)PY");
  const std::string before = ReadFile(Path("lf.omx"));
  int s = Open("lf.omx", "old");
  ASSERT_GE(s, 0);
  long dim[] = {2, 2, 2};
  std::vector<float> nine(4, 9.0f);
  int e = 0, st = 0;
  testing::internal::CaptureStderr();
  omx_write_data(s, 2, 1, dim, nine.data(), MFloat, &e, &st);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, WriteDataError);
  EXPECT_EQ(omx_write_header_string(s, 3, 1, "Title", "three", &e, &st), 0);
  EXPECT_EQ(e, WriteDataError);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("the header at position 0 of the file " + Path("lf.omx") +
                          " does not end at a block boundary"),
            std::string::npos)
      << messages;
  Close(s);
  EXPECT_TRUE(ReadFile(Path("lf.omx")) == before) << "the file changed";

  // In place, the header is written again with the standard end.
  omx_set_minimumheadersize(0);
  s = Open("lf.omx", "old");
  ASSERT_GE(s, 0);
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "one", &e, &st), 1);
  Close(s);
  PyResult r = RunPython(dir, R"PY(
c = open("lf.omx", "rb").read()
assert len(c) == 1024 and c[508:512] == b"\r\n}\n", c[500:512]
keys, length = parse(c)
assert length == 512 and ("Title", "one") in keys, keys
assert struct.unpack("<4f", c[512:528]) == (1, 2, 3, 4)
print("ok")
)PY");
  EXPECT_EQ(r.out, "ok\n");
  s = Open("lf.omx", "read");
  ASSERT_GE(s, 0);
  EXPECT_EQ(FirstFour(s, 1), (std::vector<float>{1, 2, 3, 4}));
  Close(s);
}

// Bytes above 0x7e do not count in keys (the programs run in the "C" locale,
// where they are not graphic): "Dim_1" followed by 0xDD is Dim_1, and
// "Ti" 0xE9 "tle" is Title.
TEST_F(OmxData, KeysWithBytesAbove0x7eNameTheKeysWithoutThem) {
  Py(R"PY(
keys = [("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1\xdd", "2"), ("Dim_2", "2"),
        ("DataType", "FloatValue"), ("ByteOrder", "LowByteFirst"), ("Ti\xe9tle", "accented")]
write("k.omx", block(keys, struct.pack("<4f", 1, 2, 3, 4)))
print("ok")
)PY");
  int s = Open("k.omx", "read");
  ASSERT_GE(s, 0);
  std::vector<long> dims;
  EXPECT_EQ(FirstFour(s, 1, &dims), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(dims, (std::vector<long>{2, 2, 2}));
  int e = 0, st = 0;
  const char *text = nullptr;
  EXPECT_EQ(omx_read_header_string(s, 1, 1, "Title", &text, &e, &st), 1);
  EXPECT_STREQ(text, "accented");
  Close(s);
}

// check(NAME, TITLE): the whole file inflates to an omx file with the title
// and the ramp of 12 floats.
constexpr const char kCheckCompressed[] = R"PY(
def check(NAME, TITLE):
    c = open(NAME, "rb").read()
    c = gzip.decompress(c) if NAME.endswith(".gz") else zlib.decompress(c)
    keys, hlen = parse(c)
    d = dict(keys)
    assert d["Title"] == TITLE, (NAME, d)
    vals = struct.unpack("<12f", c[hlen:hlen + 48])
    assert vals == tuple(-3.0 + 0.5 * i for i in range(12)), (NAME, vals)
)PY";

// The names in a directory that begin with prefix, sorted.
std::vector<std::string> NamesBeginningWith(const std::string &dir, const std::string &prefix) {
  std::vector<std::string> names;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (struct dirent *entry = ::readdir(d))
      if (std::string(entry->d_name).rfind(prefix, 0) == 0) names.push_back(entry->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(OmxData, NewFileUnderCompressedNameIsCompressedWhenClosed) {
  // A name that is a symbolic link: the file it names is written, the link
  // stays.
  ASSERT_EQ(::mkdir(Path("real").c_str(), 0755), 0);
  WriteFile(Path("real/t.omx.gz"), "old contents");
  ASSERT_EQ(::symlink("real/t.omx.gz", Path("link.omx.gz").c_str()), 0);
  for (const char *name : {"n.omx.gz", "n.omx.Z", "link.omx.gz"}) {
    int s = Open(name, "new");
    ASSERT_GE(s, 0);
    int e = 0, st = 0;
    EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "packed", &e, &st), 1);
    std::vector<float> v = Ramp(12);
    long dim[] = {2, 4, 3};
    omx_write_data(s, 1, 1, dim, v.data(), MFloat, &e, &st);
    ASSERT_EQ(st, 0) << e;
    Close(s);
  }
  struct stat lst;
  ASSERT_EQ(::lstat(Path("link.omx.gz").c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  Py(std::string(kCheckCompressed) +
     "check('n.omx.gz', 'packed')\ncheck('n.omx.Z', 'packed')\ncheck('real/t.omx.gz', 'packed')\n"
     "print('ok')\n");
  // Read back through the library.
  for (const char *name : {"n.omx.gz", "n.omx.Z", "link.omx.gz"}) {
    int s = Open(name, "read");
    ASSERT_GE(s, 0);
    int e = 0, st = 0;
    long *pdim = nullptr;
    size_t size = 0;
    void *data = nullptr;
    omx_read_data(s, 1, 1, &pdim, &size, &data, MFloat, &e, &st);
    ASSERT_EQ(st, 0) << name << " " << e;
    EXPECT_EQ(static_cast<float *>(data)[11], 2.5f) << name;
    Close(s);
  }
  // No temporary files are left behind.
  EXPECT_EQ(NamesBeginningWith(dir, "n.omx"), (std::vector<std::string>{"n.omx.Z", "n.omx.gz"}));
  EXPECT_EQ(NamesBeginningWith(dir, "link"), std::vector<std::string>{"link.omx.gz"});
  EXPECT_EQ(NamesBeginningWith(Path("real"), "t.omx"), std::vector<std::string>{"t.omx.gz"});
}

// A whole omx file compressed by gzip and by zlib, complete and cut short at
// several places.
constexpr const char kCutCompressed[] = R"PY(
vals = [float(i) for i in range(64 * 64)]
content = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "16384"), ("Dim_1", "64"),
                 ("Dim_2", "64"), ("DataType", "FloatValue"), ("ByteOrder", "LowByteFirst")],
                pack(vals, "FloatValue", "LowByteFirst"))
for suffix, packed in ((".gz", gzip.compress(content)), (".Z", zlib.compress(content))):
    write("whole.omx" + suffix, packed)
    for cut in (0, 1, 10, len(packed) // 2, len(packed) - 4, len(packed) - 1):
        write("cut%d.omx%s" % (cut, suffix), packed[:cut])
print("ok")
)PY";
const bool kCutCompressedMade = RegisterFixtures("cut_compressed", kCutCompressed);

TEST_F(OmxData, CompressedWholeFilesCutShortFailToOpen) {
  Fixtures("cut_compressed");
  int opened = 0;
  for (const std::string &name : NamesBeginningWith(dir, "cut")) {
    int e = 0, st = 0;
    testing::internal::CaptureStderr();
    int s = omx_open_data_file(Path(name).c_str(), "read", &e, &st);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, -1) << name;
    EXPECT_EQ(st, 100) << name;
    EXPECT_EQ(e, CompressionError) << name;
    EXPECT_EQ(search_free_stream(file_table()), 0) << name;  // the entry is free again
    ++opened;
  }
  EXPECT_EQ(opened, 12);  // six cuts of each method
  for (const char *name : {"whole.omx.gz", "whole.omx.Z"}) {
    int s = Open(name, "read");
    ASSERT_GE(s, 0) << name;
    int e = 0, st = 0;
    long *pdim = nullptr;
    size_t size = 0;
    void *data = nullptr;
    omx_read_data(s, 1, 1, &pdim, &size, &data, MFloat, &e, &st);
    ASSERT_EQ(st, 0) << name << " " << e;
    EXPECT_EQ(static_cast<float *>(data)[4095], 4095.0f) << name;
    Close(s);
  }
}

TEST_F(OmxData, FailedCompressionLeavesTheNamedFileAndKeepsTheEntry) {
  // A good compressed file stands under the name.
  int s = Open("keep.omx.gz", "new");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  std::vector<float> v = Ramp(12);
  long dim[] = {2, 4, 3};
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "good", &e, &st), 1);
  omx_write_data(s, 1, 1, dim, v.data(), MFloat, &e, &st);
  Close(s);
  std::string good = ReadFile(Path("keep.omx.gz"));
  ASSERT_GT(good.size(), 0u);

  // A second file whose compressed form cannot be put in place: the name
  // (the empty file that holds the writer's lock) turns into a directory
  // before the close.
  s = Open("dir.omx.gz", "new");
  ASSERT_GE(s, 0);
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "second", &e, &st), 1);
  omx_write_data(s, 1, 1, dim, v.data(), MFloat, &e, &st);
  ASSERT_EQ(ReadFile(Path("dir.omx.gz")), "");
  ASSERT_EQ(::unlink(Path("dir.omx.gz").c_str()), 0);
  ASSERT_EQ(::mkdir(Path("dir.omx.gz").c_str(), 0755), 0);
  testing::internal::CaptureStderr();
  omx_close_data_file(s, &e, &st);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, WriteDataError);
  EXPECT_NE(err.find("ERROR: omx_close_data_file"), std::string::npos) << err;
  EXPECT_TRUE(stream_file(s)->Used);  // the entry stays: nothing is lost
  struct stat sb;
  ASSERT_EQ(::stat(Path("dir.omx.gz").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISDIR(sb.st_mode));
  // Once the obstacle is gone, closing again writes the file.
  ASSERT_EQ(::rmdir(Path("dir.omx.gz").c_str()), 0);
  Close(s);
  Py(std::string(kCheckCompressed) + "check('dir.omx.gz', 'second')\nprint('ok')\n");

  // A block write that fails at close leaves the good file untouched.
  s = Open("keep.omx.gz", "new");
  ASSERT_GE(s, 0);
  omx_write_data(s, 1, 1, dim, v.data(), MFloat, &e, &st);
  ASSERT_EQ(st, 0);
  // Too many keys for the block's fixed header.
  std::string huge(9000, 'h');
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Huge", huge.c_str(), &e, &st), 1);
  omx_close_data_file(s, &e, &st);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, WriteDataError);
  EXPECT_EQ(ReadFile(Path("keep.omx.gz")), good);
  EXPECT_TRUE(stream_file(s)->Used);
  omx_free_data_file();
  EXPECT_EQ(ReadFile(Path("keep.omx.gz")), good);
}

TEST_F(OmxData, ReadOnlyCompressedFilesAreNeverWritten) {
  int s = Open("ro.omx.gz", "new");
  ASSERT_GE(s, 0);
  int e = 0, st = 0;
  std::vector<float> v = Ramp(12);
  long dim[] = {2, 4, 3};
  omx_write_data(s, 1, 1, dim, v.data(), MFloat, &e, &st);
  Close(s);
  std::string before = ReadFile(Path("ro.omx.gz"));
  s = Open("ro.omx.gz", "read");
  ASSERT_GE(s, 0);
  EXPECT_EQ(omx_write_header_string(s, 1, 1, "Title", "x", &e, &st), 0);
  EXPECT_EQ(e, FileIsNotWritable);
  Close(s);
  EXPECT_EQ(ReadFile(Path("ro.omx.gz")), before);
}

}  // namespace
