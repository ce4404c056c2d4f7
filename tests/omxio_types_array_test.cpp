// The conversion core of a block's array after reading: stored arrays made
// independently (python3's struct module, or bytes written by hand) in every
// stored type, byte order, value offset and raster configuration, read as
// machine types in the normal raster.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omxpack/omxio/omxio.h"
#include "omxpack/omxio/omxio_types_internal.h"

namespace {

// Writes the stored arrays and the floats expected from them. A 3 x 2 image
// (dimensions {2, 3, 2}) with the normal-raster values of each type is
// stored in configuration c so that reading element k of the normal raster
// takes stored element perm[c][k] (the orientation table of the raster
// numbering, for elements 0..5 of a 3 x 2 array).
//
// The float expected for a stored value v with offset o is f32(f32(v) +
// f32(o)): value and offset each rounded to float, then added in float.
// Integers are rounded to float exactly here (no detour through double).
constexpr const char kCaseScript[] = R"PY(
import struct

def f32_int(v):
    if v == 0:
        return 0.0
    sign = -1 if v < 0 else 1
    m = abs(v)
    e = m.bit_length()
    if e > 24:
        shift = e - 24
        q, r = divmod(m, 1 << shift)
        half = 1 << (shift - 1)
        if r > half or (r == half and (q & 1)):
            q += 1
        m = q << shift
    return float(sign * m)

def f32(x):
    if isinstance(x, int):
        return f32_int(x)
    return struct.unpack('<f', struct.pack('<f', x))[0]

perm = {
    1: [0, 1, 2, 3, 4, 5], 2: [2, 1, 0, 5, 4, 3], 3: [3, 4, 5, 0, 1, 2], 4: [5, 4, 3, 2, 1, 0],
    5: [0, 2, 4, 1, 3, 5], 6: [4, 2, 0, 5, 3, 1], 7: [1, 3, 5, 0, 2, 4], 8: [5, 3, 1, 4, 2, 0],
}

# data type code: (struct format, normal-raster values)
types = {
    1: ('B', [0, 1, 127, 128, 200, 255]),
    2: ('b', [-128, -1, 0, 1, 100, 127]),
    3: ('H', [0, 1, 255, 256, 40000, 65535]),
    4: ('h', [-32768, -300, 0, 1, 1234, 32767]),
    5: ('I', [0, 1, 65536, 16777217, 3000000000, 4294967295]),
    6: ('i', [-2147483648, -70000, 0, 1, 16777217, 2147483647]),
    7: ('Q', [0, 1, 1 << 32, (1 << 53) + 1, (1 << 60) + (1 << 36) + 1, (1 << 64) - 1]),
    8: ('q', [-(1 << 63), -(1 << 40), 0, 1, (1 << 53) + 3, (1 << 63) - 1]),
    9: ('f', [-1.5, 0.0, 0.1, 1e10, -3.0e38, 65504.5]),
    10: ('d', [-1.5, 0.0, 0.1, 1e10, -1e30, 16777217.0]),
}
orders = {1: '<', 2: '>'}
offsets = [0, -5, 70000, 1 << 40]

for code, (fmt, values) in types.items():
    if fmt == 'f':
        values = [f32(v) for v in values]
    for order_code, order in orders.items():
        for offset in offsets:
            for config in range(1, 9):
                stored = [None] * 6
                for k in range(6):
                    stored[perm[config][k]] = values[k]
                data = struct.pack(order + fmt * 6, *stored)
                expect = [f32(f32(v) + f32(offset)) for v in values]
                bits = struct.pack('<6f', *expect)
                print(code, order_code, offset, config, data.hex(), bits.hex())
)PY";

// One row of the python3 case table. The expected floats are kept as 32-bit patterns, so the
// comparison is exact: it tells 0.0 from -0.0, and a wrong rounding by one unit in the last place
// fails.
struct TableCase {
  int data_type = 0;
  int byte_order = 0;
  long offset = 0;
  long config = 0;
  std::vector<unsigned char> stored;
  std::vector<uint32_t> expect;  // float bits
};

// Turns each pair of hex digits into one byte, so "0aff" gives {0x0a, 0xff}. A trailing odd digit
// is dropped because a pair needs i + 1 < size, and an empty string gives no bytes.
std::vector<unsigned char> FromHex(const std::string &hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Writes the case script, runs it with python3 and parses its printed lines. Any failure along the
// way (the file can't be opened, popen fails, or python3 exits nonzero) returns an empty table,
// which the size assertion in the test then reports.
std::vector<TableCase> LoadTable() {
  std::string script = std::string(VEXA_TEST_BINARY_DIR) + "/omxio_types_array_cases.py";
  FILE *f = std::fopen(script.c_str(), "wb");
  if (!f) return {};
  // sizeof counts the literal's terminating NUL, so one byte less is written to keep the script
  // plain text.
  std::fwrite(kCaseScript, 1, sizeof(kCaseScript) - 1, f);
  std::fclose(f);
  std::string command = "python3 '" + script + "'";
  FILE *p = popen(command.c_str(), "r");
  if (!p) return {};
  std::string out;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, got);
  // A nonzero status means python3 is missing or the script failed, and the partial output is not
  // used.
  if (pclose(p) != 0) return {};
  std::vector<TableCase> cases;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    TableCase c;
    std::string stored, expect;
    in >> c.data_type >> c.byte_order >> c.offset >> c.config >> stored >> expect;
    c.stored = FromHex(stored);
    std::vector<unsigned char> bits = FromHex(expect);
    // The script packs the expected floats with '<6f', little-endian. Each word is therefore
    // assembled as b0 | b1<<8 | b2<<16 | b3<<24 whatever the host's byte order.
    for (size_t i = 0; i + 4 <= bits.size(); i += 4) {
      uint32_t u = static_cast<uint32_t>(bits[i]) | static_cast<uint32_t>(bits[i + 1]) << 8 |
                   static_cast<uint32_t>(bits[i + 2]) << 16 | static_cast<uint32_t>(bits[i + 3]) << 24;
      c.expect.push_back(u);
    }
    cases.push_back(c);
  }
  return cases;
}

// Labels a case in failure messages with the library's own names for the type and byte order.
std::string Describe(const TableCase &c) {
  std::ostringstream s;
  s << omx_datatype2string(c.data_type) << " " << omx_byteorder2string(c.byte_order)
    << " offset " << c.offset << " configuration " << c.config;
  return s.str();
}

// Copies the bytes of n 4-byte floats into 32-bit words. Each word holds the float's bit pattern,
// which makes it comparable with the numbers LoadTable assembles.
std::vector<uint32_t> Bits(const void *floats, size_t n) {
  std::vector<uint32_t> bits(n);
  std::memcpy(bits.data(), floats, n * 4);
  return bits;
}

// The first entry is the number of dimensions and the rest are their sizes: two axes of 3 and 2,
// six elements in all.
const long kDim32[] = {2, 3, 2};

// Every case is converted three ways: into a caller's float buffer, in place in the source, and
// into a newly allocated buffer when the source is too small.
TEST(OmxTypesArray, ReadsEveryStoredTypeOrderOffsetAndConfigurationAsFloat) {
  std::vector<TableCase> cases = LoadTable();
  // 10 stored types times 2 byte orders times 4 offsets times 8 configurations gives 640 rows.
  ASSERT_EQ(cases.size(), 10u * 2u * 4u * 8u) << "python3 case table";
  for (const auto &c : cases) {
    // Six elements of the stored type, for example 48 bytes for 8-byte types and 6 for bytes.
    ASSERT_EQ(c.stored.size(), 6 * omx_data_sizeof(c.data_type)) << Describe(c);

    // Into a caller's buffer: the source stays as it was.
    {
      // A copy is converted so that afterwards it can be compared with the table's bytes, which
      // shows the source was not written.
      std::vector<unsigned char> src = c.stored;
      // The -99 fill would show through in any element the call leaves unwritten.
      std::vector<float> buffer(6, -99.0f);
      void *result = nullptr;
      size_t cap = 0, len = 0;
      // err starts at a value no routine code uses here, so the check that follows shows the call
      // set it.
      int err = -7;
      ASSERT_EQ(omx_convert_data_array(src.data(), src.size(), src.size(), 0, c.data_type,
                                       c.byte_order, c.offset, kDim32, c.config, MFloat,
                                       buffer.data(), buffer.size() * 4, &result, &cap, &len,
                                       &err), 0)
          << Describe(c) << " error " << err;
      EXPECT_EQ(err, RoutineSucceeded);
      EXPECT_EQ(result, buffer.data()) << Describe(c);
      // Both report the caller's buffer: 6 floats of 4 bytes is 24.
      EXPECT_EQ(cap, 24u);
      EXPECT_EQ(len, 24u);
      EXPECT_EQ(Bits(buffer.data(), 6), c.expect) << Describe(c);
      EXPECT_EQ(src, c.stored) << "source changed: " << Describe(c);
    }
    // In place in a source buffer large enough for the floats.
    {
      // In place the buffer must hold both the stored bytes and the 24 bytes of floats, for
      // example max(48, 24) for doubles and max(6, 24) for bytes. Bytes past the stored data are
      // filled with 0xAB.
      size_t cap_needed = std::max<size_t>(c.stored.size(), 24);
      std::vector<unsigned char> src(cap_needed, 0xAB);
      std::memcpy(src.data(), c.stored.data(), c.stored.size());
      void *result = nullptr;
      size_t cap = 0, len = 0;
      int err = -7;
      ASSERT_EQ(omx_convert_data_array(src.data(), c.stored.size(), src.size(), 1, c.data_type,
                                       c.byte_order, c.offset, kDim32, c.config, MFloat,
                                       nullptr, 0, &result, &cap, &len, &err), 0)
          << Describe(c);
      EXPECT_EQ(result, src.data()) << Describe(c);
      // The capacity reported is the whole source buffer, not the 24 bytes of floats.
      EXPECT_EQ(cap, src.size());
      EXPECT_EQ(len, 24u);
      EXPECT_EQ(Bits(src.data(), 6), c.expect) << "in place: " << Describe(c);
    }
    // A source buffer too small for the floats: a new buffer.
    if (c.stored.size() < 24) {
      std::vector<unsigned char> src = c.stored;
      void *result = nullptr;
      size_t cap = 0, len = 0;
      int err = -7;
      ASSERT_EQ(omx_convert_data_array(src.data(), src.size(), src.size(), 0, c.data_type,
                                       c.byte_order, c.offset, kDim32, c.config, MFloat,
                                       nullptr, 0, &result, &cap, &len, &err), 0)
          << Describe(c);
      // The call hands back a buffer other than the source, which the test releases with
      // std::free.
      ASSERT_NE(result, nullptr);
      EXPECT_NE(result, static_cast<void *>(src.data()));
      EXPECT_EQ(cap, 24u);
      EXPECT_EQ(Bits(result, 6), c.expect) << "new buffer: " << Describe(c);
      EXPECT_EQ(src, c.stored);
      std::free(result);
    }
  }
}

// Runs the core with a caller's buffer of machine type T.
template <class T>
int Convert(std::vector<unsigned char> src, int data_type, int byte_order, long offset,
            const long *dim, long config, int mtype, std::vector<T> &out, int *err) {
  // The source vector is taken by value, so the caller's bytes stay as they were. The capacity
  // equals the stored length, the in-place flag is 0, and the output goes to the caller's vector;
  // the result, capacity and length the call reports are discarded.
  void *result = nullptr;
  size_t cap = 0, len = 0;
  return omx_convert_data_array(src.data(), src.size(), src.size(), 0, data_type, byte_order,
                                offset, dim, config, mtype, out.data(), out.size() * sizeof(T),
                                &result, &cap, &len, err);
}

// The same image stored two ways must give the same floats, which checks byte swapping and
// reordering against a plain little-endian read.
TEST(OmxTypesArray, BigEndianTransposedShortsEqualLittleEndianFloats) {
  // A 3 x 2 image 10, 20, 30 / -1, -2, -3 in the normal raster. Stored
  // transposed (configuration 5) as big-endian signed shorts: element order
  // 10, -1, 20, -2, 30, -3.
  const std::vector<unsigned char> shorts = {0x00, 0x0a, 0xff, 0xff, 0x00, 0x14,
                                             0xff, 0xfe, 0x00, 0x1e, 0xff, 0xfd};
  // The same image as little-endian floats in the normal raster.
  const std::vector<unsigned char> floats = {
      0x00, 0x00, 0x20, 0x41, 0x00, 0x00, 0xa0, 0x41, 0x00, 0x00, 0xf0, 0x41,
      0x00, 0x00, 0x80, 0xbf, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x40, 0xc0};
  std::vector<float> a(6), b(6);
  int err = 0;
  // Configuration 5 reads normal element k from stored element 0, 2, 4, 1, 3, 5 in turn, so the
  // stored 10, -1, 20, -2, 30, -3 come back as 10, 20, 30, -1, -2, -3.
  ASSERT_EQ(Convert(shorts, Signed16, HighByteFirst, 0, kDim32, 5, MFloat, a, &err), 0);
  ASSERT_EQ(Convert(floats, FloatIEEE32, LowByteFirst, 0, kDim32, 1, MFloat, b, &err), 0);
  const float expect[] = {10, 20, 30, -1, -2, -3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(a[i], b[i]) << i;
    EXPECT_EQ(a[i], expect[i]) << i;
  }
}

// One source with offset -2 gives the values -1, 39998 and 65533, which each target type then
// represents in its own way.
TEST(OmxTypesArray, ConvertsToEveryTargetMachineType) {
  // Big-endian unsigned shorts 1, 40000, 65535 as a 3 x 1 array, offset -2.
  const std::vector<unsigned char> be = {0x00, 0x01, 0x9c, 0x40, 0xff, 0xff};
  const long dim[] = {2, 3, 1};
  int err = 0;
  std::vector<unsigned short> us(3);
  ASSERT_EQ(Convert(be, Unsigned16, HighByteFirst, -2, dim, 1, MUnsignedShort, us, &err), 0);
  // For unsigned short, -1 becomes 0, so values below the range clip here rather than wrap.
  EXPECT_EQ(us, (std::vector<unsigned short>{0, 39998, 65533}));
  std::vector<short> s(3);
  ASSERT_EQ(Convert(be, Unsigned16, HighByteFirst, -2, dim, 1, MShort, s, &err), 0);
  EXPECT_EQ(s, (std::vector<short>{-1, -25538, -3}));  // wrapped to 16 bits
  std::vector<int> i32(3);
  ASSERT_EQ(Convert(be, Unsigned16, HighByteFirst, -2, dim, 1, MInteger, i32, &err), 0);
  EXPECT_EQ(i32, (std::vector<int>{-1, 39998, 65533}));
  std::vector<long> i64(3);
  // Configuration 2 reverses the only axis of length 3, so the normal order is the stored order
  // backwards.
  ASSERT_EQ(Convert(be, Unsigned16, HighByteFirst, -2, dim, 2, MLong, i64, &err), 0);
  EXPECT_EQ(i64, (std::vector<long>{65533, 39998, -1}));  // configuration 2: axis 1 reversed
  std::vector<double> d(3);
  ASSERT_EQ(Convert(be, Unsigned16, HighByteFirst, -2, dim, 1, MDouble, d, &err), 0);
  EXPECT_EQ(d, (std::vector<double>{-1.0, 39998.0, 65533.0}));

  // Big-endian floats NaN, 2.5, -1e10 to int: NaN gives 0, the rest rounds
  // or clips.
  const std::vector<unsigned char> bef = {0x7f, 0xc0, 0x00, 0x00, 0x40, 0x20,
                                          0x00, 0x00, 0xd0, 0x15, 0x02, 0xf9};
  // NaN becomes 0 and 2.5 becomes 3, so a half is not rounded to even. -1e10 clips to the smallest
  // int.
  ASSERT_EQ(Convert(bef, FloatIEEE32, HighByteFirst, 0, dim, 1, MInteger, i32, &err), 0);
  EXPECT_EQ(i32, (std::vector<int>{0, 3, -2147483647 - 1}));
  // The whole offset counts before clipping: 2.5 + 70000 as short clips.
  ASSERT_EQ(Convert(bef, FloatIEEE32, HighByteFirst, 70000, dim, 1, MShort, s, &err), 0);
  EXPECT_EQ(s, (std::vector<short>{0, 32767, -32768}));
}

// Sizes 2, 1 and 2. Reading axis 3 backwards takes stored elements 2, 3, 0, 1 for normal elements
// 0, 1, 2, 3.
TEST(OmxTypesArray, ReordersThreeDimensionalAndAcceptsInverseNumbers) {
  // 2 x 1 x 2, configuration 9 = order (1, 2, -3): axis 3 stored backwards.
  const long dim[] = {3, 2, 1, 2};
  const std::vector<unsigned char> bytes = {0, 1, 2, 3};
  std::vector<float> out(4);
  int err = 0;
  // Configuration 9 is refused for two dimensions in the refusal test, yet here it is accepted for
  // three.
  ASSERT_EQ(Convert(bytes, Unsigned8, LowByteFirst, 0, dim, 9, MFloat, out, &err), 0);
  EXPECT_EQ(out, (std::vector<float>{2, 3, 0, 1}));

  // -6 is the inverse of 6, which is 7.
  const std::vector<unsigned char> six = {0, 1, 2, 3, 4, 5};
  std::vector<float> a(6), b(6);
  // Bytes 0..5 under configuration 7 come back as 1, 3, 5, 0, 2, 4, and -6 must give exactly that
  // too.
  ASSERT_EQ(Convert(six, Unsigned8, LowByteFirst, 0, kDim32, -6, MFloat, a, &err), 0);
  ASSERT_EQ(Convert(six, Unsigned8, LowByteFirst, 0, kDim32, 7, MFloat, b, &err), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, (std::vector<float>{1, 3, 5, 0, 2, 4}));

  // More than nine dimensions in the normal raster need no reordering.
  const long many[] = {10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
  std::vector<float> two(2);
  // Ten axes, nine of size 1 and one of size 2, hold two elements. Offset 1 turns 7 and 8 into 8
  // and 9.
  ASSERT_EQ(Convert(std::vector<unsigned char>{7, 8}, Unsigned8, LowByteFirst, 1, many, 1,
                    MFloat, two, &err), 0);
  EXPECT_EQ(two, (std::vector<float>{8, 9}));
}

// The in-place flag 1 lets the result overwrite the source when its capacity holds the result.
TEST(OmxTypesArray, WidensInPlaceAndNarrowsInPlace) {
  // Signed bytes -1, 2, -3 to double in a buffer of 24 bytes: in place.
  std::vector<unsigned char> src(24, 0);
  src[0] = 0xff;
  src[1] = 2;
  src[2] = 0xfd;
  const long dim[] = {1, 3};
  void *result = nullptr;
  size_t cap = 0, len = 0;
  int err = 0;
  // Three stored bytes grow to 24 bytes of doubles at the same address, and the expected values
  // show each byte is read before the doubles cover it.
  ASSERT_EQ(omx_convert_data_array(src.data(), 3, src.size(), 1, Signed8, LowByteFirst, 0, dim,
                                   1, MDouble, nullptr, 0, &result, &cap, &len, &err), 0);
  EXPECT_EQ(result, src.data());
  double d[3];
  std::memcpy(d, src.data(), 24);
  EXPECT_EQ(d[0], -1.0);
  EXPECT_EQ(d[1], 2.0);
  EXPECT_EQ(d[2], -3.0);

  // Big-endian doubles to unsigned short in place.
  const double values[] = {1.4, 70000.0, -2.0};
  std::vector<unsigned char> be(24);
  for (int i = 0; i < 3; ++i) {
    uint64_t u;
    std::memcpy(&u, &values[i], 8);
    // Byte b of value i takes bits 56 - 8b, so the most significant byte comes first.
    for (int b = 0; b < 8; ++b) be[i * 8 + b] = static_cast<unsigned char>(u >> (56 - 8 * b));
  }
  // 24 bytes of doubles shrink to 6 bytes of unsigned shorts in place. 1.4 rounds to 1, 70000
  // clips to 65535 and -2.0 clips to 0.
  ASSERT_EQ(omx_convert_data_array(be.data(), 24, 24, 1, FloatIEEE64, HighByteFirst, 0, dim, 1,
                                   MUnsignedShort, nullptr, 0, &result, &cap, &len, &err), 0);
  EXPECT_EQ(result, be.data());
  EXPECT_EQ(len, 6u);
  // The capacity stays the buffer's 24 bytes, while the length counts only the 6 bytes of result.
  EXPECT_EQ(cap, 24u);
  unsigned short us[3];
  std::memcpy(us, be.data(), 6);
  EXPECT_EQ(us[0], 1);
  EXPECT_EQ(us[1], 65535);
  EXPECT_EQ(us[2], 0);
}

// Big-endian bytes of n values of `size` bytes, written by hand.
std::vector<unsigned char> BigEndian(const std::vector<uint64_t> &values, int size) {
  // Writes the low `size` bytes of each value, most significant first: 0x0102 with size 2 gives 01
  // 02.
  std::vector<unsigned char> bytes;
  for (uint64_t v : values)
    for (int b = size - 1; b >= 0; --b) bytes.push_back(static_cast<unsigned char>(v >> (8 * b)));
  return bytes;
}

// 2500 elements as a 50 x 50 array are converted along three paths: caller buffer, in place with
// an offset, and 64-bit sources to double and long.
TEST(OmxTypesArray, ConvertsLongForeignArraysAcrossChunkBoundaries) {
  // Long enough for several chunks of the swapped paths, with a ragged end.
  const size_t n = 2500;
  const long dim[] = {2, 50, 50};
  std::vector<uint64_t> ints, doubles;
  for (size_t i = 0; i < n; ++i) {
    // v runs from -9000000 up to about 10.8 million. Every value is below 2^24 in magnitude, so it
    // and v + 3 are exact as floats, and the expectations use plain casts.
    int32_t v = static_cast<int32_t>(i * 7919) - 9000000;
    // Stored through uint32_t, so BigEndian writes the two's-complement low 32 bits.
    ints.push_back(static_cast<uint32_t>(v));
    double d = static_cast<double>(i) * 0.25 - 300.0;
    uint64_t u;
    std::memcpy(&u, &d, 8);
    doubles.push_back(u);
  }
  const std::vector<unsigned char> be32 = BigEndian(ints, 4), be64 = BigEndian(doubles, 8);
  int err = 0;

  std::vector<float> f(n);
  ASSERT_EQ(Convert(be32, Signed32, HighByteFirst, 0, dim, 1, MFloat, f, &err), 0);
  std::vector<unsigned char> in_place = be32;
  void *result = nullptr;
  size_t cap = 0, len = 0;
  // 2500 ints of 4 bytes are replaced in place by 2500 floats of the same total size, each raised
  // by offset 3.
  ASSERT_EQ(omx_convert_data_array(in_place.data(), in_place.size(), in_place.size(), 1, Signed32,
                                   HighByteFirst, 3, dim, 1, MFloat, nullptr, 0, &result, &cap,
                                   &len, &err), 0);
  ASSERT_EQ(result, in_place.data());
  std::vector<double> d(n);
  ASSERT_EQ(Convert(be64, FloatIEEE64, HighByteFirst, 2, dim, 1, MDouble, d, &err), 0);
  std::vector<long> l(n);
  // The bytes of the doubles are read as unsigned 64-bit integers. Patterns of negative doubles
  // exceed the range of long, and the check shows each still arrives as the same 64 bits.
  ASSERT_EQ(Convert(be64, Unsigned64, HighByteFirst, 0, dim, 1, MLong, l, &err), 0);
  for (size_t i = 0; i < n; ++i) {
    int32_t v = static_cast<int32_t>(i * 7919) - 9000000;
    ASSERT_EQ(f[i], static_cast<float>(v)) << i;
    float g;
    std::memcpy(&g, in_place.data() + 4 * i, 4);
    ASSERT_EQ(g, static_cast<float>(v) + 3.0f) << i;
    // i * 0.25 - 300 + 2 is exact in double for every i here, so equality is safe.
    ASSERT_EQ(d[i], static_cast<double>(i) * 0.25 - 300.0 + 2.0) << i;
    ASSERT_EQ(static_cast<uint64_t>(l[i]), doubles[i]) << i;
  }
}

// 2- and 4-byte stored values (signed and unsigned integers, floats) to
// float, in both byte orders, with and without offset, for every length up
// to 67 and both alignments, in place (4-byte values) and into a caller's
// buffer, also as a piece whose results are stored past the caches: the
// vector paths and their scalar ends give exactly the floats python3
// computes by the rules (integers rounded to nearest float, offset added in
// single precision; without offset a float passes unchanged, -0.0 and NaN
// payloads included).
constexpr const char kFourByteScript[] = R"PY(
import struct, random
random.seed(11)

def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]

n = 67
ints = [-2147483648, 2147483647, -16777217, 16777217, 16777219, 33554435, -33554433,
        0, -1, 1, 2147483520, 2147483583, 2147483584, -2147483585]
uints = [4294967295, 4294967040, 4294967167, 4294967168, 2147483648, 2147483649,
         16777217, 16777219, 33554435, 0, 1, 65535, 65536, 4294901760, 4294901761]
floats = [b'\x00\x00\x00\x80', b'\x00\x00\x80\x7f', b'\x00\x00\x80\xff', b'\x01\x00\x00\x00',
          b'\xff\xff\x7f\x7f', b'\x00\x00\x80\x3f', b'\x01\x00\xc0\x7f', b'\x01\x00\x80\x7f',
          b'\x00\x00\x40\xc0']
while len(ints) < n:
    ints.append(random.randrange(-2 ** 31, 2 ** 31))
while len(uints) < n:
    uints.append(random.randrange(0, 2 ** 32))
while len(floats) < n:
    floats.append(struct.pack('<f', f32(random.uniform(-1e9, 1e9))))
shorts = [-32768, 32767, 0, -1, 1] + [random.randrange(-2 ** 15, 2 ** 15) for _ in range(n - 5)]
ushorts = [0, 65535, 1, 32768] + [random.randrange(0, 2 ** 16) for _ in range(n - 4)]
random.shuffle(ints)
random.shuffle(uints)
random.shuffle(shorts)
random.shuffle(ushorts)
for code, fmt, values in ((6, 'i', ints), (5, 'I', uints), (9, None, floats), (4, 'h', shorts),
                          (3, 'H', ushorts)):
    for order_code, order in ((1, '<'), (2, '>')):
        for offset in (0, 3, -70000):
            if fmt:
                data = struct.pack(order + fmt * n, *values)
                expect = [f32(v) if offset == 0 else f32(f32(v) + f32(offset)) for v in values]
                bits = struct.pack('<%df' % n, *expect)
            else:
                data = b''.join(v if order == '<' else v[::-1] for v in values)
                if offset == 0:
                    bits = b''.join(values)
                else:
                    out = []
                    for v in values:
                        x = struct.unpack('<f', v)[0]
                        # a NaN stays a NaN: marked for the test by all ones
                        out.append(None if x != x else struct.pack('<f', f32(x + f32(offset))))
                    bits = b''.join(b'\xff\xff\xff\xff' if o is None else o for o in out)
            print(code, order_code, offset, data.hex(), bits.hex())
)PY";

// The script prints 5 types times 2 orders times 3 offsets, 30 tables of 67 values each. Every
// prefix length, 4 source alignments, 3 ways and 3 vector levels are then checked against each
// table.
TEST(OmxTypesArray, TwoAndFourByteSourcesToFloatForEveryLengthAndAlignment) {
  std::string script = std::string(VEXA_TEST_BINARY_DIR) + "/omxio_types_four_byte.py";
  FILE *f = std::fopen(script.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(kFourByteScript, 1, sizeof(kFourByteScript) - 1, f);
  std::fclose(f);
  FILE *p = popen(("python3 '" + script + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, got);
  // On failure the script's output is shown, which includes any python3 error.
  ASSERT_EQ(pclose(p), 0) << out;
  std::istringstream lines(out);
  std::string line;
  int tables = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    int data_type = 0, byte_order = 0;
    long offset = 0;
    std::string stored_hex, expect_hex;
    in >> data_type >> byte_order >> offset >> stored_hex >> expect_hex;
    const std::vector<unsigned char> stored = FromHex(stored_hex), expect = FromHex(expect_hex);
    const size_t item = omx_data_sizeof(data_type);
    // 67 values for every type, since the script packs n of each.
    const size_t n = stored.size() / item;
    ASSERT_EQ(expect.size(), 4 * n);
    ++tables;
    enum Way { kInPlace, kIntoBuffer, kPieceStreamed };
    for (int level : {0, 1, 2})
    for (size_t len = 1; len <= n; ++len) {
      for (size_t shift : {0, 1, 3, 4}) {
        for (Way way : {kInPlace, kIntoBuffer, kPieceStreamed}) {
          const bool in_place = way == kInPlace;
          // The level is set for the whole library, not per call, so it is set again for each
          // combination and reset to 2 on every exit from the test.
          omx_vector_level(level);
          SCOPED_TRACE(testing::Message()
                       << "vector level " << level << " " << omx_datatype2string(data_type) << " " << omx_byteorder2string(byte_order)
                       << " offset " << offset << " length " << len << " shift " << shift
                       << (in_place ? " in place" : way == kIntoBuffer ? " into a buffer" : " streamed piece"));
          // One axis of the current length, read in the normal raster.
          const long dim[] = {1, static_cast<long>(len)};
          // In place the source buffer holds the floats.
          std::vector<unsigned char> src(4 * len + shift, 0);
          std::memcpy(src.data() + shift, stored.data(), item * len);
          // A streamed piece lands at 0, 4, 12 or 16 bytes into the buffer
          // (every head before a vector boundary) or off the float grid.
          const size_t dst_off =
              way == kPieceStreamed ? (shift == 1 ? 1 : 4 * shift) : (shift ^ 1);
          // 20 spare bytes of 0xEE cover the largest offset of 16. Any byte written outside the
          // result range shows in the guard check.
          std::vector<unsigned char> dst(4 * len + 20, 0xEE);
          unsigned char *target = in_place ? src.data() + shift : dst.data() + dst_off;
          void *result = nullptr;
          size_t cap = 0, rlen = 0;
          int err = 0;
          if (way == kPieceStreamed) {
            // The piece routine takes the source as a machine type, with its byte order and
            // offset, and no dimensions or configuration, so no reordering takes part.
            ASSERT_EQ(omx_convert_piece(target, MFloat, src.data() + shift, byte_order, offset,
                                        omx_datatype2machinetype(data_type), len, 1), 0);
          } else {
            // The stored length is item * len, and the capacity 4 * len leaves room for the floats
            // in place. A caller's buffer is given only when not converting in place.
            ASSERT_EQ(omx_convert_data_array(src.data() + shift, item * len, 4 * len, 1, data_type,
                                             byte_order, offset, dim, 1, MFloat,
                                             in_place ? nullptr : target, in_place ? 0 : 4 * len,
                                             &result, &cap, &rlen, &err), 0)
                << err;
            ASSERT_EQ(result, static_cast<void *>(target));
            ASSERT_EQ(rlen, 4 * len);
          }
          for (size_t i = 0; i < len; ++i) {
            const unsigned char *e = expect.data() + 4 * i;
            const unsigned char *g = target + 4 * i;
            // The script's all-ones marker stands for a NaN with an offset added: any NaN passes,
            // since its payload is not compared.
            if (e[0] == 0xff && e[1] == 0xff && e[2] == 0xff && e[3] == 0xff) {
              float v;
              std::memcpy(&v, g, 4);
              EXPECT_TRUE(std::isnan(v)) << "element " << i;
            } else {
              EXPECT_EQ(std::memcmp(g, e, 4), 0) << "element " << i;
            }
          }
          // Only a separate output buffer has guard bytes, both before the offset and after the
          // last float.
          if (!in_place) {
            for (size_t b = 0; b < dst_off; ++b) EXPECT_EQ(dst[b], 0xEE);
            for (size_t b = dst_off + 4 * len; b < dst.size(); ++b) EXPECT_EQ(dst[b], 0xEE);
          }
          // The first failing combination ends the test so that thousands of follow-on failures
          // don't pile up, and the level is reset first.
          if (HasFailure()) {
            omx_vector_level(2);
            return;
          }
        }
      }
    }
  }
  omx_vector_level(2);
  // Every printed table was read, so a truncated script output fails here.
  EXPECT_EQ(tables, 5 * 2 * 3);
}

TEST(OmxTypesArray, RefusesBadDescriptionsAndLeavesTheSourceAlone) {
  const std::vector<unsigned char> stored = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const long dim2[] = {2, 3, 2};
  const long no_dims[] = {0};
  const long zero_size[] = {2, 3, 0};
  const long negative_size[] = {2, -3, 2};
  const long overflow[] = {3, 1L << 31, 1L << 31, 4};
  // The element count itself fits in a long, but the byte length of the result does not, and the
  // call must still refuse.
  const long half_overflow[] = {2, 1L << 31, 1L << 30};  // 2^61 elements, 2^63 bytes of short
  struct Case {
    const char *what;
    const long *dim;
    int data_type;
    int byte_order;
    long config;
    int mtype;
    size_t srclen;
    int error;
  };
  const Case cases[] = {
      {"no dimension array", nullptr, Signed16, LowByteFirst, 1, MFloat, 12, MissingArrayDimensions},
      {"zero dimensions", no_dims, Signed16, LowByteFirst, 1, MFloat, 12, MissingArrayDimensions},
      {"size 0", zero_size, Signed16, LowByteFirst, 1, MFloat, 12, BadSizeDefinition},
      {"negative size", negative_size, Signed16, LowByteFirst, 1, MFloat, 12, BadSizeDefinition},
      {"product overflow", overflow, Signed16, LowByteFirst, 1, MFloat, 12, BadSizeDefinition},
      {"byte length overflow", half_overflow, Signed16, LowByteFirst, 1, MFloat, 12,
       BadSizeDefinition},
      {"short source", dim2, Signed16, LowByteFirst, 1, MFloat, 11, BadSizeDefinition},
      {"invalid type", dim2, InValidDType, LowByteFirst, 1, MFloat, 12, DataConversionFailed},
      {"quadruple", dim2, FloatIEEE128, LowByteFirst, 1, MFloat, 12, DataConversionFailed},
      {"unassigned", dim2, Unused12, LowByteFirst, 1, MFloat, 12, DataConversionFailed},
      {"type 13", dim2, 13, LowByteFirst, 1, MFloat, 12, DataConversionFailed},
      {"invalid byte order", dim2, Signed16, InValidBOrder, 1, MFloat, 12, DataConversionFailed},
      {"fixed byte order", dim2, Signed16, 3, 1, MFloat, 12, DataConversionFailed},
      {"unsigned char target", dim2, Signed16, LowByteFirst, 1, MUnsignedChar, 12,
       DataConversionFailed},
      {"unsigned int target", dim2, Signed16, LowByteFirst, 1, MUnsignedInteger, 12,
       DataConversionFailed},
      {"configuration 9 of 2-d", dim2, Signed16, HighByteFirst, 9, MFloat, 12,
       DataConversionFailed},
      {"configuration 0", dim2, Signed16, HighByteFirst, 0, MFloat, 12, DataConversionFailed},
      {"configuration -9", dim2, Signed16, HighByteFirst, -9, MFloat, 12, DataConversionFailed},
  };
  for (const auto &c : cases) {
    std::vector<unsigned char> src = stored;
    // Extra room means a case that wrongly converted in place would have space to do it, and the
    // check on the first 12 bytes would catch the change.
    src.resize(64, 0);  // room for any in-place result
    // result, cap and len start at non-null and nonzero values, so the checks show a refusal
    // resets the result to null and the length to 0.
    void *result = reinterpret_cast<void *>(1);
    size_t cap = 9, len = 9;
    int err = 0;
    EXPECT_EQ(omx_convert_data_array(src.data(), c.srclen, src.size(), 0, c.data_type,
                                     c.byte_order, 0, c.dim, c.config, c.mtype, nullptr, 0,
                                     &result, &cap, &len, &err), -1)
        << c.what;
    EXPECT_EQ(err, c.error) << c.what;
    EXPECT_EQ(result, nullptr) << c.what;
    EXPECT_EQ(len, 0u) << c.what;
    // Only the 12 original bytes are compared; the padding is not part of the source.
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), src.begin())) << c.what;
  }

  // No result pointer and no source.
  int err = 0;
  std::vector<unsigned char> src = stored;
  // Without somewhere to put the result the call refuses, even though the array itself is valid.
  EXPECT_EQ(omx_convert_data_array(src.data(), 12, 12, 0, Signed16, LowByteFirst, 0, dim2, 1,
                                   MFloat, nullptr, 0, nullptr, nullptr, nullptr, &err), -1);
  EXPECT_EQ(err, DataConversionFailed);
  void *result = nullptr;
  // A null source with a valid description is refused with the same error.
  EXPECT_EQ(omx_convert_data_array(nullptr, 12, 12, 0, Signed16, LowByteFirst, 0, dim2, 1,
                                   MFloat, nullptr, 0, &result, nullptr, nullptr, &err), -1);
  EXPECT_EQ(err, DataConversionFailed);
}

// Each refusal is also reported on standard error, and the capture checks there is exactly one
// line per refusal.
TEST(OmxTypesArray, RefusesBuffersTooSmallForTheResult) {
  const std::vector<unsigned char> stored = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
  std::vector<unsigned char> src = stored;
  std::vector<float> small(5);
  void *result = nullptr;
  size_t cap = 0, len = 0;
  int err = 0;
  testing::internal::CaptureStderr();
  // 20 bytes cannot hold six floats of 4 bytes.
  EXPECT_EQ(omx_convert_data_array(src.data(), 12, 12, 0, Signed16, LowByteFirst, 0, kDim32, 5,
                                   MFloat, small.data(), 20, &result, &cap, &len, &err), -1);
  EXPECT_EQ(err, DataBufferTooSmall);
  // A caller's source buffer that is too small and may not be replaced.
  EXPECT_EQ(omx_convert_data_array(src.data(), 12, 16, 1, Signed16, LowByteFirst, 0, kDim32, 1,
                                   MFloat, nullptr, 0, &result, &cap, &len, &err), -1);
  EXPECT_EQ(err, DataBufferTooSmall);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: renorm_data_array: allocated buffer < 24 | 24 bytes\n"
            "ERROR: renorm_data_array: allocated buffer < 24 | 24 bytes\n");
  // Neither refusal wrote to the source.
  EXPECT_EQ(src, stored);

  // A caller's buffer equal to the source counts as none: in place.
  std::vector<unsigned char> big(24, 0);
  std::memcpy(big.data(), stored.data(), 12);
  // The buffer is given as both source and destination with a stated size of 4. That size is
  // ignored, and the capacity of 24 given for the source decides, so the conversion succeeds in
  // place.
  ASSERT_EQ(omx_convert_data_array(big.data(), 12, 24, 1, Signed16, LowByteFirst, 0, kDim32, 1,
                                   MFloat, big.data(), 4, &result, &cap, &len, &err), 0);
  EXPECT_EQ(result, big.data());
  EXPECT_EQ(cap, 24u);
  float f[6];
  std::memcpy(f, big.data(), 24);
  // The last stored little-endian short, bytes 6 and 0, becomes 6.0.
  EXPECT_EQ(f[5], 6.0f);
}

}  // namespace
