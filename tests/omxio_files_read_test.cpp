// Reading omx files written by the tests' own writer (python3): the
// conversion table of stored types, byte orders, value offsets and raster
// configurations, format keys, general blocks, versions, alignment, separate
// binary files, compressed arrays and files, and the open modes.
#include "omxio_files_test_util.h"

#include <cmath>

using namespace omxtest;

namespace {

using OmxRead = OmxTest;

// Reads the whole file and copies it into floats in the host's byte order; a tail shorter than one
// float is dropped, so 13 bytes give 3 values.
std::vector<float> ReadFloatFile(const std::string &path) {
  std::string c = ReadFile(path);
  std::vector<float> v(c.size() / sizeof(float));
  std::memcpy(v.data(), c.data(), v.size() * sizeof(float));
  return v;
}

// Every stored type up to 64 bits, both byte orders, value offsets and the
// raster configurations 1 to 8, read as float in the normal raster. The
// expected values are computed by python from the rules: a stored value s
// stands for s + offset (single precision for a float result); the stored
// orders of a 3 x 2 array are those of the raster numbering.
TEST_F(OmxRead, ConversionTableReadsAsFloatInNormalRaster) {
  // The script writes one block per combination of 10 types, 2 byte orders, 3 offsets and 8
  // configurations, numbered 1 to 480 with the type in the outermost loop and the configuration
  // innermost. For configuration 2, UnsignedByte [0, 1, 2, 127, 200, 255] is expected back as [2,
  // 1, 0, 255, 200, 127]. Each expected value is rounded to single precision before and after the
  // offset is added, so the C++ side can compare exactly.
  Py(R"PY(
VALUES = {
  "UnsignedByte": [0, 1, 2, 127, 200, 255],
  "SignedByte": [-128, -1, 0, 1, 5, 127],
  "UnsignedShort": [0, 1, 1000, 32768, 65535, 7],
  "SignedShort": [-32768, -1, 0, 300, 32767, 5],
  "UnsignedInteger": [0, 1, 4294967295, 2147483648, 123456, 7],
  "SignedInteger": [-2147483648, -1, 0, 1, 2147483647, 99],
  "Unsigned64": [0, 1, 2**63, 2**64 - 1, 2**53 + 1, 5],
  "Signed64": [-2**63, -1, 0, 2**62, 2**63 - 1, 3],
  "FloatValue": [-1.5, 0.0, 1e30, 3.25, -2e-3, 7.0],
  "DoubleValue": [-1.5, 1e-300, 1e20, 3.25, -2e-3, 7.0],
}
TYPES = list(VALUES)
ORDERS = ["LowByteFirst", "HighByteFirst"]
OFFSETS = [0, 100, -70000]
# result in memory order r[i] = s[P[c][i]] for Dim_1 = 3, Dim_2 = 2
P = {1: [0, 1, 2, 3, 4, 5], 2: [2, 1, 0, 5, 4, 3], 3: [3, 4, 5, 0, 1, 2], 4: [5, 4, 3, 2, 1, 0],
     5: [0, 2, 4, 1, 3, 5], 6: [4, 2, 0, 5, 3, 1], 7: [1, 3, 5, 0, 2, 4], 8: [5, 3, 1, 4, 2, 0]}
def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]
out = b""
expect = b""
n = 0
for t in TYPES:
    for o in ORDERS:
        for off in OFFSETS:
            for c in range(1, 9):
                n += 1
                s = VALUES[t]
                keys = [("OMX_DataBlockID", "%d.Image.Psd" % n), ("OMX_BinarySize", "512"),
                        ("Dim_1", "3"), ("Dim_2", "2"), ("DataType", t), ("ByteOrder", o),
                        ("DataRasterConfiguration", str(c))]
                if off:
                    keys.append(("DataValueOffset", str(off)))
                out += block(keys, pack(s, t, o))
                r = [s[P[c][i]] for i in range(6)]
                expect += struct.pack("<6f", *[f32(f32(v) + f32(off)) for v in r])
write("table.omx", out)
write("expect.bin", expect)
print(n)
)PY");
  // The order of these names must match TYPES in the script, because a block's number is the only
  // link between a result and its type.
  const char *types[] = {"UnsignedByte", "SignedByte", "UnsignedShort", "SignedShort",
                         "UnsignedInteger", "SignedInteger", "Unsigned64", "Signed64",
                         "FloatValue", "DoubleValue"};
  const char *orders[] = {"LowByteFirst", "HighByteFirst"};
  const long offsets[] = {0, 100, -70000};
  // 480 blocks times 6 values each; a shorter file means the script stopped early.
  std::vector<float> expect = ReadFloatFile(dir + "/expect.bin");
  ASSERT_EQ(expect.size(), 480u * 6);
  int err = 0;
  int s = Open(dir + "/table.omx", "read", &err);
  ASSERT_GE(s, 0) << err;
  // Block numbers follow the script's loop nesting: 48 = 2 orders x 3 offsets x 8 configurations
  // per type. For n = 100, k = 99 gives type 99 / 48 = 2 (UnsignedShort), order (99 / 24) % 2 = 0
  // (LowByteFirst), offset (99 / 8) % 3 = 0 (0) and configuration 99 % 8 + 1 = 4.
  for (long n = 1; n <= 480; ++n) {
    long k = n - 1;
    std::string what = std::string(types[k / 48]) + " " + orders[(k / 24) % 2] + " offset " +
                       std::to_string(offsets[(k / 8) % 3]) + " configuration " +
                       std::to_string(k % 8 + 1);
    std::vector<long> dims;
    std::vector<float> got;
    // Every block is read through chain 1, and every configuration must come back in the 3 x 2
    // shape of the normal raster.
    ASSERT_EQ(ReadFloats(s, n, 1, &dims, &got, &err), 0) << what << " err " << err;
    EXPECT_EQ(dims, (std::vector<long>{3, 2})) << what;
    ASSERT_EQ(got.size(), 6u) << what;
    // Exact comparison is intended, since python did the same single-precision roundings that the
    // reader does.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], expect[k * 6 + i]) << what << " element " << i;
  }
  Close(s);
}

// Other machine types through renorm_data_array, into the block's buffer, a
// caller's buffer, or a caller's buffer that is too small.
TEST_F(OmxRead, ConvertsToOtherMachineTypesAndBuffers) {
  // A stored SignedShort with an offset of 70000 only fits a wider result type, which the
  // conversions below need.
  Py(R"PY(
write("s.omx", block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "4"), ("DataType", "SignedShort"),
                      ("ByteOrder", "HighByteFirst"), ("DataValueOffset", "70000")],
                     pack([-3, 0, 5, 32767], "SignedShort", "HighByteFirst")))
)PY");
  int err = 0, status = 0;
  int s = Open(dir + "/s.omx", "read", &err);
  ASSERT_GE(s, 0);
  DBlock *block = nullptr;
  ASSERT_EQ(open_read_block(s, 1, 1, &block, &err), 0);
  // A null buffer lets the block hold the array itself, still in its stored type and order.
  ASSERT_EQ(read_data_array(block, nullptr, 0, 0, nullptr, &err, &status), 0);
  // The block's array as stored.
  EXPECT_EQ(block->DataType, Signed16);
  EXPECT_EQ(block->DataByteOrder, HighByteFirst);
  EXPECT_EQ(block->DataValueOffset, 70000);
  // 4 values of 2 bytes each.
  EXPECT_EQ(block->DataLen, 8u);
  double out[4];
  // The caller's 32 bytes hold exactly 4 doubles. After the call the block points into this buffer
  // and marks it as external memory.
  ASSERT_EQ(renorm_data_array(block, out, sizeof out, MDouble, &err, &status), 0) << err;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(block->Data, out);
  EXPECT_TRUE(block->Flags.ExternalDataAlloc);
  // -3 + 70000 = 69997 and 32767 + 70000 = 102767.
  EXPECT_EQ(out[0], 69997.0);
  EXPECT_EQ(out[3], 102767.0);
  // Converted once: a second conversion needs the array again.
  EXPECT_EQ(renorm_data_array(block, nullptr, 0, MFloat, &err, &status), -1);
  EXPECT_EQ(err, ExternalData);
  EXPECT_EQ(status, status_error);
  // A caller buffer that is too small.
  ASSERT_EQ(read_data_array(block, nullptr, 0, 0, nullptr, &err, &status), 0);
  float small[2];
  // 4 floats need 16 bytes and the buffer has 8.
  EXPECT_EQ(renorm_data_array(block, small, sizeof small, MFloat, &err, &status), -1);
  EXPECT_EQ(err, DataBufferTooSmall);
  // The block keeps its array as read and can still be converted.
  ASSERT_EQ(renorm_data_array(block, nullptr, 0, MInteger, &err, &status), 0) << err;
  const int *i = static_cast<const int *>(block->Data);
  EXPECT_EQ(i[0], 69997);
  // 5 + 70000 = 70005.
  EXPECT_EQ(i[2], 70005);
  EXPECT_EQ(block->DataLen, 16u);
  // A target without conversion.
  ASSERT_EQ(read_data_array(block, nullptr, 0, 0, nullptr, &err, &status), 0);
  // MUnsignedChar has no conversion from this array. The failure leaves the raster configuration
  // at its stored value of 1.
  EXPECT_EQ(renorm_data_array(block, nullptr, 0, MUnsignedChar, &err, &status), -1);
  EXPECT_EQ(err, DataConversionFailed);
  EXPECT_EQ(block->DataRasterConfiguration, 1);
  Close(s);
}

// A configuration that does not exist for the array is refused, and the
// block keeps its configuration.
TEST_F(OmxRead, BadRasterConfigurationIsAConversionFailure) {
  // Configuration 9 lies outside the 8 defined for a 2-D array, and the header alone does not make
  // the open fail.
  Py(R"PY(
write("c.omx", block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "3"), ("Dim_2", "2"),
                      ("ByteOrder", "LowByteFirst"), ("DataRasterConfiguration", "9")],
                     pack([1, 2, 3, 4, 5, 6], "FloatValue", "LowByteFirst")))
)PY");
  int err = 0, status = 0;
  int s = Open(dir + "/c.omx", "read", &err);
  ASSERT_GE(s, 0);
  DBlock *block = nullptr;
  ASSERT_EQ(open_read_block(s, 1, 1, &block, &err), 0);
  ASSERT_EQ(read_data_array(block, nullptr, 0, 0, nullptr, &err, &status), 0);
  // The refusal happens at conversion, and the block still reports the 9 it read.
  EXPECT_EQ(renorm_data_array(block, nullptr, 0, MFloat, &err, &status), -1);
  EXPECT_EQ(err, DataConversionFailed);
  EXPECT_EQ(block->DataRasterConfiguration, 9);
  Close(s);
}

// Only the id, size and dimensions are given, so the type, byte order, raster configuration and
// value offset all come from the defaults checked below. The data is packed big-endian to match.
TEST_F(OmxRead, MissingFormatKeysMeanBigEndianFloats) {
  Py(R"PY(
write("m.omx", block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "4"), ("Dim_2", "3")],
                     struct.pack(">12f", *range(12))))
)PY");
  int err = 0, status = 0;
  int s = Open(dir + "/m.omx", "read", &err);
  ASSERT_GE(s, 0) << err;
  DBlock *block = nullptr;
  ASSERT_EQ(open_read_block(s, 1, 1, &block, &err), 0);
  ASSERT_EQ(read_data_array(block, nullptr, 0, 0, nullptr, &err, &status), 0);
  // 12 values of 4 bytes each.
  EXPECT_EQ(block->DataLen, 48u);
  EXPECT_EQ(block->DataType, FloatIEEE32);
  EXPECT_EQ(block->DataByteOrder, HighByteFirst);
  EXPECT_EQ(block->DataRasterConfiguration, 1);
  EXPECT_EQ(block->DataValueOffset, 0);
  std::vector<float> v;
  ASSERT_EQ(ReadFloats(s, 1, 1, nullptr, &v, &err), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(v[i], static_cast<float>(i));
  Close(s);
}

// "2*8" must be evaluated as an expression, giving 16. Dim_3 is missing, so Dim_4 is never
// reached.
TEST_F(OmxRead, DimensionKeysAreConsecutiveExpressions) {
  Py(R"PY(
write("d.omx", block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "2*8"), ("Dim_2", "1"),
                      ("Dim_4", "7"), ("DataType", "UnsignedByte"),
                      ("DataRasterConfiguration", "x"), ("DataValueOffset", "y")], bytes(range(16))))
)PY");
  int err = 0;
  int s = Open(dir + "/d.omx", "read", &err);
  ASSERT_GE(s, 0);
  DBlock *block = nullptr;
  ASSERT_EQ(open_read_block(s, 1, 1, &block, &err), 0);
  // The returned array starts with the count of dimensions (2 here), followed by the sizes. The
  // caller must release it with free.
  long *dim = get_data_dim(block);
  ASSERT_NE(dim, nullptr);
  EXPECT_EQ(dim[0], 2);
  EXPECT_EQ(dim[1], 16);
  EXPECT_EQ(dim[2], 1);
  std::free(dim);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(get_raster_configuration(block), 1);
  EXPECT_EQ(get_data_value_offset(block), 0);
  std::string warn = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(warn,
            "WARNING: Failed to convert header value DataRasterConfiguration = x\n"
            "         Using DataRasterConfiguration = 1\n"
            "WARNING: Failed to convert header value DataValueOffset = y\n"
            "         Using DataValueOffset = 0\n");
  Close(s);
}

// The general block gives every data block two SignedInteger values in LowByteFirst order and
// defines chain 2 as "Sample". The last block's id ends in ".3" and has its own Dim_1 of 1.
TEST_F(OmxRead, GeneralBlockKeysApplyToEveryBlockAndNameChains) {
  Py(R"PY(
g = block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "3"), ("OMX_BlockBoundary", "512"),
           ("OMX_DataKey-2", "Sample"), ("Dim_1", "2"), ("DataType", "SignedInteger"),
           ("ByteOrder", "LowByteFirst")], minimum=1024)
b1 = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512")], pack([1, 2], "SignedInteger", "LowByteFirst"))
b2 = block([("OMX_DataBlockID", "1.Image.Error"), ("OMX_BinarySize", "512")], pack([3, 4], "SignedInteger", "LowByteFirst"))
b3 = block([("OMX_DataBlockID", "7.Sample"), ("OMX_BinarySize", "512")], pack([5, 6], "SignedInteger", "LowByteFirst"))
b4 = block([("OMX_DataBlockID", "5.Image.Psd.3"), ("OMX_BinarySize", "512"), ("Dim_1", "1")], pack([9], "SignedInteger", "LowByteFirst"))
write("g.omx", g + b1 + b2 + b3 + b4)
)PY");
  int err = 0;
  // "old" mode requires an existing file that contains blocks; this one holds the general block
  // and four data blocks.
  int s = Open(dir + "/g.omx", "old", &err);
  ASSERT_GE(s, 0) << err;
  DFile *file = stream_file(s);
  EXPECT_FALSE(file->Flags.NoGeneralHeader);
  EXPECT_EQ(file->NextSequenceNumber, 6u);
  char key[65];
  // Chain 2 is named by the general block's OMX_DataKey-2. Chain -1 resolves to "Image.Error", the
  // chain of the second block.
  ASSERT_EQ(find_chainkey(s, 2, key, sizeof key), 0);
  EXPECT_STREQ(key, "Sample");
  ASSERT_EQ(find_chainkey(s, -1, key, sizeof key), 0);
  EXPECT_STREQ(key, "Image.Error");
  struct Case {
    long number;
    int chain;
    std::vector<float> values;
  };
  // Number 5 is found on chain 3 through the ".3" suffix of its id, and number 7 on chain 2
  // through "Sample".
  const Case cases[] = {{1, 1, {1, 2}}, {1, -1, {3, 4}}, {7, 2, {5, 6}}, {5, 3, {9}}};
  for (const Case &c : cases) {
    std::vector<float> v;
    ASSERT_EQ(ReadFloats(s, c.number, c.chain, nullptr, &v, &err), 0) << c.number << " " << c.chain;
    EXPECT_EQ(v, c.values) << c.number << " " << c.chain;
  }
  std::vector<float> v;
  // No block has number 2 on chain 1, so the lookup reports CouldNotFindHeader with a return of 1
  // rather than -1.
  EXPECT_EQ(ReadFloats(s, 2, 1, nullptr, &v, &err), 1);
  EXPECT_EQ(err, CouldNotFindHeader);
  EXPECT_EQ(ReadKey(s, 1, 1, "OMX_BlockBoundary"), "<none>");  // never from the general block
  Close(s);
}

// The array of a general block on disk (memory 0) is read from its binary
// section, whether or not new files get a general block: that output setting
// has nothing to do with reading an existing file.
TEST_F(OmxRead, GeneralBlockArrayReadsWhateverTheGeneralBlockSetting) {
  // The general block carries its own 3 x 2 binary section. The data block gives only Dim_1, so it
  // takes SignedShort and HighByteFirst from the general block.
  Py(R"PY(
g = block([("OMX_DataFormatVersion", "2.42"), ("OMX_BinarySize", "512"), ("Dim_1", "3"),
           ("Dim_2", "2"), ("DataType", "SignedShort"), ("ByteOrder", "HighByteFirst")],
          pack([-7, 0, 12, 300, -2, 5], "SignedShort", "HighByteFirst"))
b = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "1")],
          pack([9], "SignedShort", "HighByteFirst"))
write("g.omx", g + b)
)PY");
  // The setting is global state that affects writing; the loop shows that reads give the same
  // result with either value.
  for (int setting : {0, 1}) {
    omx_general_block(setting);
    int err = 0;
    int s = Open(dir + "/g.omx", "read", &err);
    ASSERT_GE(s, 0) << err;
    std::vector<long> dims;
    std::vector<float> v;
    // Number 0 on chain 0 addresses the general block's own array.
    ASSERT_EQ(ReadFloats(s, 0, 0, &dims, &v, &err), 0) << "setting " << setting << " error " << err;
    EXPECT_EQ(dims, (std::vector<long>{3, 2})) << setting;
    EXPECT_EQ(v, (std::vector<float>{-7, 0, 12, 300, -2, 5})) << setting;
    ASSERT_EQ(ReadFloats(s, 1, 1, nullptr, &v, &err), 0) << setting;
    EXPECT_EQ(v, (std::vector<float>{9})) << setting;
    Close(s);
  }
}

// The dimensions are one description: a block without "Dim_1" takes all of
// them from the general block, a block with "Dim_1" only its own, however
// many more the general block holds.
TEST_F(OmxRead, BlockDimensionsAreNeverContinuedByTheGeneralBlock) {
  // The general block gives dimensions and byte order but no type, so both blocks use the float
  // default.
  Py(R"PY(
g = block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "2"), ("OMX_BlockBoundary", "512"),
           ("Dim_1", "4"), ("Dim_2", "2"), ("ByteOrder", "LowByteFirst")])
b1 = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512")], pack(range(8), "FloatValue", "LowByteFirst"))
b2 = block([("OMX_DataBlockID", "2.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "3")],
           pack([7, 8, 9], "FloatValue", "LowByteFirst"))
write("dims.omx", g + b1 + b2)
)PY");
  int err = 0;
  int s = Open(dir + "/dims.omx", "read", &err);
  ASSERT_GE(s, 0) << err;
  struct Case {
    long number;
    std::vector<long> dims;
    std::vector<float> values;
  };
  // Block 2 gets only its own Dim_1 = 3, not the general block's Dim_2 = 2 appended.
  const Case cases[] = {{1, {4, 2}, {0, 1, 2, 3, 4, 5, 6, 7}}, {2, {3}, {7, 8, 9}}};
  for (const Case &c : cases) {
    std::vector<long> dims;
    std::vector<float> v;
    ASSERT_EQ(ReadFloats(s, c.number, 1, &dims, &v, &err), 0) << c.number << " err " << err;
    EXPECT_EQ(dims, c.dims) << c.number;
    EXPECT_EQ(v, c.values) << c.number;
  }
  Close(s);
}

// A file that starts directly with a data block has no general block, so its version and block
// boundary come from defaults.
TEST_F(OmxRead, FileWithoutGeneralBlockIsVersion2) {
  Py(R"PY(
write("v2.omx", block([("OMX_DataBlockID", "3.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "1"),
                       ("DataType", "UnsignedByte")], b"\x07"))
)PY");
  int err = 0;
  int s = Open(dir + "/v2.omx", "read", &err);
  ASSERT_GE(s, 0) << err;
  DFile *file = stream_file(s);
  EXPECT_TRUE(file->Flags.NoGeneralHeader);
  EXPECT_EQ(compare_versions(file->Version, DFVersion{2, 0}), 0);
  // The block boundary stays at 512 because the header ends on that boundary.
  EXPECT_EQ(file->BlockBoundary, 512u);
  std::vector<float> v;
  ASSERT_EQ(ReadFloats(s, 3, 1, nullptr, &v, &err), 0);
  EXPECT_EQ(v, std::vector<float>{7});
  Close(s);
}

// Version 1 files: unaligned, every key read, ids from "Image", "HeaderID"
// or the sequence number.
TEST_F(OmxRead, Version1FilesAreReadUnaligned) {
  // Each header uses boundary 1, so data follows the header directly. The blocks are identified by
  // "Image" 4, by the number 9 inside the HeaderID, and by nothing, in that order.
  Py(R"PY(
def v1(pairs, data):
    return header(pairs, boundary=1) + data
c = v1([("Image", "4"), ("Size", "2"), ("Dim_1", "2"), ("DataType", "UnsignedByte")], b"\x01\x02")
c += v1([("HeaderID", "EH:000009:000000:000000"), ("Size", "1"), ("Dim_1", "1"), ("DataType", "UnsignedByte")], b"\x03")
c += v1([("Dim_1", "1"), ("DataType", "UnsignedByte")], b"\x05")
write("v1.omx", c)
)PY");
  int err = 0;
  ::testing::internal::CaptureStderr();
  int s = Open(dir + "/v1.omx", "read", &err);
  std::string messages = ::testing::internal::GetCapturedStderr();
  ASSERT_GE(s, 0) << err;
  DFile *file = stream_file(s);
  EXPECT_EQ(compare_versions(file->Version, DFVersion{1, 0}), 0);
  // Version 1 files are read without alignment.
  EXPECT_EQ(file->BlockBoundary, 1u);
  EXPECT_NE(messages.find("WARNING: Missing block ID, using sequence number\n"), std::string::npos);
  struct Case {
    long number;
    std::vector<float> values;
  };
  // the third block is the third in sequence: number 3 - 1 = 2 in a file
  // without general block
  const Case cases[] = {{4, {1, 2}}, {9, {3}}, {2, {5}}};
  for (const Case &c : cases) {
    std::vector<float> v;
    ASSERT_EQ(ReadFloats(s, c.number, 1, nullptr, &v, &err), 0) << c.number;
    EXPECT_EQ(v, c.values) << c.number;
  }
  Close(s);
}

// Each block's 4-byte binary section starts directly after an unpadded header. The reader warns,
// switches to boundary 1, and reports that in an INFO line.
TEST_F(OmxRead, UnalignedHeaderEndSwitchesToBoundary1) {
  Py(R"PY(
h1 = header([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "4"), ("Dim_1", "1"),
             ("ByteOrder", "LowByteFirst")], boundary=1)
c = h1 + struct.pack("<f", 2.5)
c += header([("OMX_DataBlockID", "2.Image.Psd"), ("OMX_BinarySize", "4"), ("Dim_1", "1"),
             ("ByteOrder", "LowByteFirst")], boundary=1) + struct.pack("<f", 4.5)
write("u.omx", c)
)PY");
  int err = 0;
  ::testing::internal::CaptureStderr();
  int s = Open(dir + "/u.omx", "read", &err);
  std::string messages = ::testing::internal::GetCapturedStderr();
  ASSERT_GE(s, 0) << err;
  EXPECT_EQ(stream_file(s)->BlockBoundary, 1u);
  EXPECT_NE(messages.find("WARNING: The binary section of this block starts at position"),
            std::string::npos) << messages;
  EXPECT_NE(messages.find("INFO: Reading the file " + dir + "/u.omx with block boundary 1."),
            std::string::npos) << messages;
  std::vector<float> v;
  // The second block is found only if the scan went on at boundary 1 after the first block.
  ASSERT_EQ(ReadFloats(s, 2, 1, nullptr, &v, &err), 0);
  EXPECT_EQ(v, std::vector<float>{4.5f});
  Close(s);
}

// Seven stray bytes follow a complete block. They are reported, but the open does not fail.
TEST_F(OmxRead, TrailingBytesEndTheScanWithAWarning) {
  Py(R"PY(
write("t.omx", block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "1"),
                      ("ByteOrder", "LowByteFirst")], struct.pack("<f", 1.0)) + b"garbage")
)PY");
  int err = 0;
  ::testing::internal::CaptureStderr();
  int s = Open(dir + "/t.omx", "read", &err);
  std::string messages = ::testing::internal::GetCapturedStderr();
  ASSERT_GE(s, 0) << err;
  EXPECT_NE(messages.find("   Expecting EOF or header start\n"), std::string::npos) << messages;
  EXPECT_NE(messages.find("\n   OMX FILE WARNING\n"), std::string::npos);
  // The first block's header and binary section take 1024 bytes together, so the stray bytes start
  // at position 1024.
  EXPECT_NE(messages.find("   File position: 1024 (0x400)\n"), std::string::npos) << messages;
  EXPECT_NE(messages.find("   Last block ID: 1.Image.Psd\n"), std::string::npos) << messages;
  std::vector<float> v;
  // The block scanned before the stray bytes stays readable.
  EXPECT_EQ(ReadFloats(s, 1, 1, nullptr, &v, &err), 0);
  Close(s);
}

// Both blocks have an empty binary section in the omx file and take their arrays from other files
// named relative to it. The first skips 16 text bytes and has no OMX_BinaryFileSize. The second
// names "nodot", while the file on disk is "nodot.".
TEST_F(OmxRead, SeparateBinaryFiles) {
  Py(R"PY(
os.makedirs("sub", exist_ok=True)
write("sub/data.bin", b"0123456789abcdef" + struct.pack("<3f", 1, 2, 3))
write("nodot.", struct.pack("<2f", 7, 8))
c = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "0"),
           ("OMX_BinaryFileName", "sub/data.bin"), ("OMX_BinaryFilePosition", "16"),
           ("Dim_1", "3"), ("ByteOrder", "LowByteFirst")])
c += block([("OMX_DataBlockID", "2.Image.Psd"), ("OMX_BinarySize", "0"),
            ("OMX_BinaryFileName", "nodot"), ("OMX_BinaryFilePosition", "0"),
            ("OMX_BinaryFileSize", "8"), ("Dim_1", "2"), ("ByteOrder", "LowByteFirst")])
write("b.omx", c)
)PY");
  int err = 0;
  int s = Open(dir + "/b.omx", "read", &err);
  ASSERT_GE(s, 0) << err;
  std::vector<float> v;
  ASSERT_EQ(ReadFloats(s, 1, 1, nullptr, &v, &err), 0) << err;
  // Reads 3 floats from position 16 of sub/data.bin.
  EXPECT_EQ(v, (std::vector<float>{1, 2, 3}));
  ASSERT_EQ(ReadFloats(s, 2, 1, nullptr, &v, &err), 0) << err;
  // The read succeeds although the name in the header lacks the trailing dot of the file on disk.
  EXPECT_EQ(v, (std::vector<float>{7, 8}));
  Close(s);
}

TEST_F(OmxRead, CallerBuffers) {
  Py(R"PY(
write("b.omx", block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "4"),
                      ("ByteOrder", "LowByteFirst")],
                     struct.pack("<4f", 1, 2, 3, 4)))
)PY");
  int err = 0, status = 0;
  int s = Open(dir + "/b.omx", "read", &err);
  ASSERT_GE(s, 0);
  DBlock *block = nullptr;
  ASSERT_EQ(open_read_block(s, 1, 1, &block, &err), 0);
  float small[2];
  ::testing::internal::CaptureStderr();
  // With the last argument set to 1, a buffer smaller than the array's 16 bytes is an error, and
  // the error message gives both sizes.
  EXPECT_EQ(get_binary_array(block, small, sizeof small, 1), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: get_binary_array: supplied buffer < 16 | 16 bytes\n");
  // With the last argument set to 0, the same small buffer is passed over and the block allocates
  // its own memory.
  ASSERT_EQ(get_binary_array(block, small, sizeof small, 0), 0);
  EXPECT_NE(block->Data, small);
  EXPECT_FALSE(block->Flags.ExternalDataAlloc);
  float big[8];
  // The caller's buffer is used only once DataExternal is set; then the block points into it and
  // marks it as external.
  block->Flags.DataExternal = 1;
  ASSERT_EQ(get_binary_array(block, big, sizeof big, 0), 0);
  EXPECT_EQ(block->Data, big);
  EXPECT_TRUE(block->Flags.ExternalDataAlloc);
  EXPECT_EQ(big[3], 4.0f);
  // The first entry gives the number of slots to fill. Dim_1 = 4 goes into the first slot, and the
  // second gets 1 because the block has no Dim_2.
  long dim[3] = {2, 0, 0};
  ASSERT_EQ(read_data_array(block, nullptr, 0, 0, dim, &err, &status), 0);
  EXPECT_EQ(dim[1], 4);
  EXPECT_EQ(dim[2], 1);
  Close(s);
}

// Block 1 holds a gzip stream (window bits 31) and block 2 a zlib stream under the key value "Z".
// The whole file is also written gzip-compressed and zlib-compressed under names ending in .gz and
// .Z.
TEST_F(OmxRead, CompressedArraysAndFiles) {
  Py(R"PY(
data = struct.pack("<600f", *([1, 2, 3, 4, 5, 6] * 100))
gz = zlib.compressobj(6, 8, 31)
g = gz.compress(data) + gz.flush()
z = zlib.compress(data)
c = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "6"), ("Dim_2", "100"),
           ("ByteOrder", "LowByteFirst"), ("Compression", "GzipCompression")], g)
c += block([("OMX_DataBlockID", "2.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "6"), ("Dim_2", "100"),
            ("ByteOrder", "LowByteFirst"), ("Compression", "Z")], z)
write("c.omx", c)
with gzip.open("w.omx.gz", "wb") as f:
    f.write(c)
write("w.omx.Z", zlib.compress(c))
)PY");
  // All three files must give the same blocks, so a compressed file name is decompressed when
  // opened.
  for (const char *name : {"c.omx", "w.omx.gz", "w.omx.Z"}) {
    int err = 0;
    int s = Open(dir + "/" + name, "read", &err);
    ASSERT_GE(s, 0) << name << " " << err;
    for (long n : {1L, 2L}) {
      std::vector<float> v;
      ASSERT_EQ(ReadFloats(s, n, 1, nullptr, &v, &err), 0) << name << " " << n;
      ASSERT_EQ(v.size(), 600u) << name;
      // 600 values repeating 1 to 6, so element i is i % 6 + 1.
      for (size_t i = 0; i < 600; ++i) EXPECT_EQ(v[i], static_cast<float>(i % 6 + 1)) << name << i;
    }
    Close(s);
  }
}

// Streams of other tools that are longer than the array they hold (tiny
// arrays, noise) are read back, up to the deflate bound of the array's
// length; a stream beyond that bound is cut there and the read fails.
TEST_F(OmxRead, CompressedStreamsLongerThanTheArray) {
  // The script asserts that every stream is longer than its raw data. It also prints the 3000
  // noise bytes, so the expected values do not have to be generated again in C++. "Z" and
  // "ZCompression" both name zlib compression here.
  PyResult made = RunPython(dir, R"PY(
import random
random.seed(7)
noise = bytes(random.randrange(256) for _ in range(3000))
one = struct.pack("<f", 42.0)
four = struct.pack("<4f", 1.5, -2.0, 3.25, 1e6)
def gzip_stream(b):
    return gzip.compress(b)
def zlib_stream(b):
    return zlib.compress(b, 9)
cases = [("1", "1", one, "FloatValue", "GzipCompression", gzip_stream),
         ("1", "1", one, "FloatValue", "Z", zlib_stream),
         ("2", "2", four, "FloatValue", "GzipCompression", gzip_stream),
         ("2", "2", four, "FloatValue", "ZCompression", zlib_stream),
         ("3000", "1", noise, "UnsignedByte", "GzipCompression", gzip_stream),
         ("30", "100", noise, "UnsignedByte", "Z", zlib_stream)]
c = b""
for i, (d1, d2, raw, dtype, method, make) in enumerate(cases):
    s = make(raw)
    assert len(s) > len(raw), (i, len(s), len(raw))
    c += block([("OMX_DataBlockID", "%d.Image.Psd" % (i + 1)), ("OMX_BinarySize", str(ceil(len(s), 512))),
                ("Dim_1", d1), ("Dim_2", d2), ("DataType", dtype), ("ByteOrder", "LowByteFirst"),
                ("Compression", method)], s)
# A valid stream of 4 bytes, made far longer than their deflate bound by a
# sync flush behind every byte.
o = zlib.compressobj(0, 8, 15)
s = b""
for k in range(4):
    s += o.compress(one[k:k + 1]) + o.flush(zlib.Z_SYNC_FLUSH)
s += o.flush()
assert zlib.decompress(s) == one and len(s) > 40
c += block([("OMX_DataBlockID", "7.Image.Psd"), ("OMX_BinarySize", str(ceil(len(s), 512))),
            ("Dim_1", "1"), ("Dim_2", "1"), ("ByteOrder", "LowByteFirst"), ("Compression", "Z")], s)
write("long.omx", c)
print(" ".join(str(b) for b in noise))
)PY");
  // A nonzero exit means an assertion in the script failed, for example a stream that is not
  // longer than its data.
  ASSERT_EQ(made.status, 0) << made.out;
  std::vector<float> noise;
  {
    // The printed bytes are parsed back as floats, the form in which the UnsignedByte blocks are
    // read.
    std::istringstream in(made.out);
    int b;
    while (in >> b) noise.push_back(static_cast<float>(b));
  }
  ASSERT_EQ(noise.size(), 3000u);
  struct Case {
    long number;
    std::vector<long> dims;
    std::vector<float> values;
  };
  const std::vector<float> four = {1.5f, -2.0f, 3.25f, 1e6f};
  // Blocks 5 and 6 hold the same 3000 noise bytes, read once as 3000 x 1 and once as 30 x 100.
  const Case cases[] = {{1, {1, 1}, {42.0f}}, {2, {1, 1}, {42.0f}},      {3, {2, 2}, four},
                        {4, {2, 2}, four},    {5, {3000, 1}, noise},     {6, {30, 100}, noise}};
  int err = 0;
  int s = Open(dir + "/long.omx", "read", &err);
  ASSERT_GE(s, 0) << err;
  for (const Case &c : cases) {
    std::vector<long> dims;
    std::vector<float> v;
    ASSERT_EQ(ReadFloats(s, c.number, 1, &dims, &v, &err), 0) << c.number << " " << err;
    EXPECT_EQ(dims, c.dims) << c.number;
    EXPECT_EQ(v, c.values) << c.number;
  }
  std::vector<float> v;
  // Block 7's stream of level-0 chunks with sync flushes is longer than the deflate bound of its 4
  // bytes. It is cut at that bound, so the array cannot be completed.
  EXPECT_EQ(ReadFloats(s, 7, 1, nullptr, &v, &err), -1);
  EXPECT_EQ(err, CouldNotGetBinaryArray);
  Close(s);
}

// The header end is the first boundary (counted from the header start)
// whose last 4 bytes are "\r\n}\n"; the search stops with -1 at the end of
// the file or at a NUL character in such 4 bytes, and leaves the stream
// behind the marker.
TEST_F(OmxRead, SearchEndFindsTheFirstBoundaryEndingInTheMarker) {
  // Each case builds a file of filler bytes with an optional marker and an optional NUL, then
  // checks where the search ends.
  struct Case {
    const char *what;
    unsigned long start;
    unsigned long boundary;
    unsigned long marker_end;  // where a marker ends, 0 for none
    unsigned long size;        // file size
    unsigned long nul_at;      // a NUL byte here, 0 for none
    int result;
    unsigned long pos;
  };
  // "not on a boundary": a marker ending at 1000 is not on a multiple of 512 and is never seen.
  // "NUL in a candidate first": byte 1022 lies in the last 4 bytes of the 1024 boundary, which
  // comes before the marker at 4096, so the search stops there. Byte 1000 lies outside every
  // candidate, so that case is unaffected. "from a later header": boundaries are counted from
  // 1024, so the marker ends at 1024 + 1536.
  const Case cases[] = {
      {"first boundary", 0, 512, 512, 2000, 0, 0, 512},
      {"default header", 0, 512, 8192, 9000, 0, 0, 8192},
      {"behind several reads", 0, 512, 40960, 41500, 0, 0, 40960},
      {"file ends there", 0, 512, 40960, 40960, 0, 0, 40960},
      {"not on a boundary", 0, 512, 1000, 3000, 0, -1, 0},
      {"cut in a candidate", 0, 512, 0, 8190, 0, -1, 0},
      {"NUL in a candidate first", 0, 512, 4096, 5000, 1022, -1, 0},
      {"NUL elsewhere", 0, 512, 4096, 5000, 1000, 0, 4096},
      {"from a later header", 1024, 512, 1024 + 3 * 512, 4000, 0, 0, 1024 + 3 * 512},
      {"boundary 4", 0, 4, 8, 20, 0, 0, 8},
      {"boundary 1024, second read", 0, 1024, 9216, 12000, 0, 0, 9216},
      {"boundary 8192", 0, 8192, 16384, 20000, 0, 0, 16384},
      {"boundary 65536", 0, 65536, 131072, 140000, 0, 0, 131072},
      {"boundary 65536, none", 0, 65536, 0, 140000, 0, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes(c.size, 'x');
    // The 4 marker bytes end exactly at marker_end.
    if (c.marker_end) bytes.replace(c.marker_end - 4, 4, "\r\n}\n");
    if (c.nul_at) bytes[c.nul_at] = '\0';
    std::string name = dir + "/end.bin";
    WriteFile(name, bytes);
    FILE *f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[512];
    // A 512-byte stdio buffer makes searches over large boundaries cross many buffer refills.
    ASSERT_EQ(std::setvbuf(f, buffer, _IOFBF, sizeof buffer), 0);
    EXPECT_EQ(search_end(f, c.start, c.boundary), c.result);
    if (c.result == 0) {
      // On success the position is just behind the marker, which is where the binary section
      // starts.
      EXPECT_EQ(std::ftell(f), static_cast<long>(c.pos));
    }
    std::fclose(f);
  }
}

TEST_F(OmxRead, OpenModes) {
  int err = 0;
  // "old" needs an existing file with a block.
  EXPECT_EQ(Open(dir + "/missing.omx", "old", &err), -1);
  EXPECT_EQ(err, CouldNotOpenFile);
  WriteFile(dir + "/empty.omx", "");
  EXPECT_EQ(Open(dir + "/empty.omx", "old", &err), -1);
  EXPECT_EQ(err, CouldNotFindHeader);
  // "any" and "read" open an empty file with no blocks; a block written to
  // it gets no general block, even when general blocks are switched on.
  int s = Open(dir + "/empty.omx", "read", &err);
  ASSERT_GE(s, 0) << err;
  // With no blocks, numbering starts at 1.
  EXPECT_EQ(stream_file(s)->NextSequenceNumber, 1u);
  Close(s);
  // This turns general blocks on for the rest of the test, which matters for the "new" open
  // further down.
  omx_general_block(1);
  s = Open(dir + "/empty.omx", "any", &err);
  ASSERT_GE(s, 0) << err;
  std::vector<float> v = {1, 2};
  ASSERT_EQ(WriteFloats(s, 1, 1, {2}, v, &err), 0);
  Close(s);
  std::string c = ReadFile(dir + "/empty.omx");
  // 8704 bytes is 17 x 512, and the absence of the version key shows that no general block was
  // written.
  EXPECT_EQ(c.size(), 8704u);
  EXPECT_EQ(c.find("OMX_DataFormatVersion"), std::string::npos);
  // "any" creates a missing file; "new" empties an existing one.
  s = Open(dir + "/created.omx", "any", &err);
  ASSERT_GE(s, 0);
  // "any" on a missing name creates the file, and the flag records that it did not exist before.
  EXPECT_FALSE(stream_file(s)->Flags.ExistingFile);
  Close(s);
  s = Open(dir + "/empty.omx", "new", &err);
  ASSERT_GE(s, 0);
  Close(s);
  // Emptied, and given its general block at close.
  c = ReadFile(dir + "/empty.omx");
  // The file written by "new" holds only the general block added at close, because general blocks
  // are still switched on.
  EXPECT_EQ(c.size(), 8192u);
  EXPECT_NE(c.find("OMX_DataFormatVersion = 2.42 ;"), std::string::npos);
  // Compressed names: refused by "old" and "any".
  WriteFile(dir + "/x.omx.gz", "");
  // x.omx.gz exists but is still refused by both modes, which suggests the compressed name alone
  // decides.
  for (const char *mode : {"old", "any"}) {
    EXPECT_EQ(Open(dir + "/x.omx.gz", mode, &err), -1) << mode;
    EXPECT_EQ(err, CouldNotOpenFile) << mode;
  }
  // "new" accepts a compressed name and marks the file for compression when it is closed.
  s = Open(dir + "/y.omx.gz", "new", &err);
  ASSERT_GE(s, 0);
  EXPECT_TRUE(stream_file(s)->Flags.CompressBeforeClosing);
  Close(s);
  // "temp" has no stream; an unknown mode opens nothing.
  s = Open(dir + "/t.omx", "temp", &err);
  ASSERT_GE(s, 0);
  // A "temp" stream is opened without any underlying file channel.
  EXPECT_EQ(stream_file(s)->Channel, nullptr);
  Close(s);
  EXPECT_EQ(Open(dir + "/t.omx", "bogus", &err), -1);
  EXPECT_EQ(err, CouldNotOpenFile);
}

// A directory is not an empty omx file, and "any" never empties a file it
// could not open.
TEST_F(OmxRead, DirectoriesAreNotFiles) {
  // Every reading mode must fail on a directory. The final stat shows that "any" neither removed
  // nor replaced it.
  std::string d = dir + "/d.omx";
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  int err = 0, status = 0;
  for (const char *mode : {"read", "old", "any"}) {
    EXPECT_EQ(Open(d, mode, &err), -1) << mode;
    EXPECT_NE(err, 0) << mode;
  }
  // The type check also rejects the directory, with the same error as for a missing file.
  EXPECT_EQ(data_file_type(d.c_str(), &err, &status), InValidDFType);
  EXPECT_EQ(err, CouldNotOpenFile);
  struct stat st;
  EXPECT_EQ(::stat(d.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(OmxRead, DataFileType) {
  // An empty file, a minimal omx header, and a file starting with "bsl".
  WriteFile(dir + "/e", "");
  WriteFile(dir + "/h", "\r\n{\r\n}\n");
  WriteFile(dir + "/b", "bsl header\n");
  int err = 0, status = 0;
  // err and status are not reset between calls, so only the status after the first call and the
  // values after the last call are checked.
  EXPECT_EQ(data_file_type((dir + "/e").c_str(), &err, &status), OmxType);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(data_file_type((dir + "/h").c_str(), &err, &status), OmxType);
  EXPECT_EQ(data_file_type((dir + "/b").c_str(), &err, &status), BslType);
  // A missing file with a .gz name is still classed as OmxType, while the same missing file
  // without .gz is InValidDFType.
  EXPECT_EQ(data_file_type((dir + "/none.gz").c_str(), &err, &status), OmxType);
  EXPECT_EQ(data_file_type((dir + "/none").c_str(), &err, &status), InValidDFType);
  EXPECT_EQ(err, CouldNotOpenFile);
  EXPECT_EQ(status, status_error);
}

}  // namespace

namespace {

// A general block may name a separate binary file; its position is required.
TEST_F(OmxRead, GeneralBlockBinaryFileNeedsItsPosition) {
  // Both files share one data block. The general block of "with.omx" names g.bin with a position
  // and size, and "without.omx" names it without them.
  Py(R"PY(
write("g.bin", b"abcd")
d = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "1"),
           ("ByteOrder", "LowByteFirst")], struct.pack("<f", 1.5))
g = [("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "1"), ("OMX_BinaryFileName", "g.bin")]
write("with.omx", block(g + [("OMX_BinaryFilePosition", "2"), ("OMX_BinaryFileSize", "2")]) + d)
write("without.omx", block(g) + d)
)PY");
  int err = 0;
  int s = Open(dir + "/with.omx", "read", &err);
  ASSERT_GE(s, 0) << err;
  DBlock *general = stream_file(s)->GeneralBlock;
  // The binary file name is stored relative to the omx file's directory.
  EXPECT_EQ(general->BinaryFileName, dir + "/g.bin");
  EXPECT_EQ(general->BinaryFilePos, 2u);
  EXPECT_EQ(general->BinaryFileLen, 2u);
  std::vector<float> v;
  // The data block's own binary section is read whatever the general block names.
  ASSERT_EQ(ReadFloats(s, 1, 1, nullptr, &v, &err), 0);
  EXPECT_EQ(v, std::vector<float>{1.5f});
  Close(s);
  ::testing::internal::CaptureStderr();
  // A missing position is an error in the general block, and it makes the whole open fail with an
  // explanation on stderr.
  EXPECT_EQ(Open(dir + "/without.omx", "read", &err), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: OMX_BinaryFileName requires OMX_BinaryFilePosition\n");
  EXPECT_EQ(err, ErrorReadingGeneralBlock);
}

}  // namespace

namespace {

// In a version 1 file without sizes the binary length comes from the
// dimensions; a dimension of 0 means no binary section, and the scan goes on.
TEST_F(OmxRead, Version1BlockWithEmptyDimensionHasNoBinarySection) {
  // Neither header has a size, so each binary length comes from the dimensions. For the first
  // block that is 0 x 5 = 0 bytes, so the second header follows the first directly.
  Py(R"PY(
c = header([("Image", "1"), ("Dim_1", "0"), ("Dim_2", "5"), ("DataType", "UnsignedByte")], boundary=1)
c += header([("Image", "2"), ("Dim_1", "1"), ("DataType", "UnsignedByte")], boundary=1) + b"\x07"
write("z.omx", c)
)PY");
  int err = 0;
  ::testing::internal::CaptureStderr();
  int s = Open(dir + "/z.omx", "read", &err);
  std::string messages = ::testing::internal::GetCapturedStderr();
  ASSERT_GE(s, 0) << err;
  // Having no binary section gives no warning, and the scan goes on to block 2.
  EXPECT_EQ(messages.find("WARNING"), std::string::npos) << messages;
  std::vector<float> v;
  ASSERT_EQ(ReadFloats(s, 2, 1, nullptr, &v, &err), 0) << err;
  EXPECT_EQ(v, std::vector<float>{7});
  Close(s);
}

}  // namespace
