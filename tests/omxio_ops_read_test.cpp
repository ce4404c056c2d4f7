// Reading arrays as float with omx_read_data where large uncompressed arrays
// in the normal raster are read in pieces and converted as they are read
// (the tests read arrays of every size so, with the library's piece and a
// small one, and also as the library chooses): every stored type in both
// byte orders, lengths around the piece size, value offsets, caller's and
// library buffers, the stored orientation of a transposed array, and arrays
// the file cannot hold. The files and the floats expected from them are
// written by python3 (struct); the results are also compared with the plain
// conversion of the same stored bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "omxio_ops_test_util.h"

using namespace opstest;

namespace {

using OmxRead = OpsTest;

// One file per stored type and byte order, "<type>_<order>.omx", with one
// block per case, and "<type>_<order>.f32" with the floats expected for
// every block one after the other (little-endian float bits). cases.txt
// lists per block: file stem, image, a tag, element count, offset, raster
// configuration, width, and the element index of its floats in the .f32
// file. Lengths around the small test piece Q (tags "1", "7", "below",
// "above" and "two": one element below and above a piece, two pieces and
// three elements), with the offsets -5 and 70000 ("offset7", "offset");
// for 32-bit integers and floats and 16-bit integers also around the piece
// P of the library ("P-below", "P-above", "P-two", "P-offset"); a 2-d
// signed 32-bit image ("wide") and a big-endian short image stored
// transposed (configuration 5, "transposed"), both larger than P.
//
// The float expected for a stored value v with offset o is f32(f32(v) +
// f32(o)), or f32(v) without offset: each rounded to float, then added in
// float. struct rounds doubles to float. The 64-bit integers are exact in
// double (53 significant bits), or the type's limits, which round through
// double to the float they round to directly; the offsets are exact too.
constexpr const char kPieces[] = R"PY(
import random
random.seed(5)

def f32s(xs):
    # each double rounded to float
    return list(struct.unpack("<%df" % len(xs), struct.pack("<%df" % len(xs), *xs)))

TYPES = [("UnsignedByte", "B", 1), ("SignedByte", "b", 1), ("UnsignedShort", "H", 2),
         ("SignedShort", "h", 2), ("UnsignedInteger", "I", 4), ("SignedInteger", "i", 4),
         ("Unsigned64", "Q", 8), ("Signed64", "q", 8), ("FloatValue", "f", 4),
         ("DoubleValue", "d", 8)]
ORDERS = ["LowByteFirst", "HighByteFirst"]

def values(fmt, item, n):
    # n stored values: specials and limits first, then random ones
    if fmt == "f":
        v = [-0.0, 0.5, -1.5, 16777217.0, 3.0e38]
        v += f32s([random.uniform(-1e7, 1e7) for _ in range(max(0, n - len(v)))])
    elif fmt == "d":
        v = [-0.0, 0.1, 16777217.0, 2.0 ** 40 + 1, -3.0e38]
        v += [random.uniform(-1e9, 1e9) for _ in range(max(0, n - len(v)))]
    elif item == 8:
        low = -(1 << 63) if fmt == "q" else 0
        v = [low, low + (1 << 64) - 1, 0, 1]
        for _ in range(max(0, n - len(v))):
            m = random.getrandbits(53) << random.randrange(0, 10)
            v.append(-m if fmt == "q" and random.getrandbits(1) else m)
    else:
        low = -(1 << (8 * item - 1)) if fmt.islower() else 0
        v = [low, low + (1 << (8 * item)) - 1, 0, 1]
        rest = max(0, n - len(v))
        v += list(struct.unpack("<%d%s" % (rest, fmt), random.randbytes(rest * item)))
    return v[:n]

def expect(fmt, item, vals, offset):
    if fmt in "fd":
        x = f32s(vals)
    else:
        x = f32s([float(v) for v in vals])
    if offset == 0:
        return x
    o = float(offset)
    return f32s([a + o for a in x])

cases = []
def add(stem, blocks, floats, fmt, item, dtype, order, tag, count, offset=0, raster=1, width=None):
    image = len(blocks) + 1
    width = width or count
    height = count // width
    vals = values(fmt, item, count)  # the stored values, in the normal raster
    normal = expect(fmt, item, vals, offset)
    if raster == 5:
        # stored transposed: axis 1 of the file runs along axis 2 of the image
        vals = [vals[y * width + x] for x in range(width) for y in range(height)]
    data = struct.pack(("<" if order == "LowByteFirst" else ">") + "%d%s" % (count, fmt), *vals)
    pairs = [("OMX_DataBlockID", "%d.Image.Psd" % image),
             ("OMX_BinarySize", str(ceil(len(data), 512))), ("Dim_1", str(width)),
             ("Dim_2", str(height)), ("DataType", dtype), ("ByteOrder", order)]
    if offset:
        pairs.append(("DataValueOffset", str(offset)))
    if raster != 1:
        pairs.append(("DataRasterConfiguration", str(raster)))
    blocks.append(block(pairs, data))
    cases.append("%s %d %s %d %d %d %d %d" % (stem, image, tag, count, offset, raster, width,
                                              len(floats)))
    floats.extend(normal)

LARGE = ["SignedInteger_HighByteFirst", "UnsignedInteger_LowByteFirst", "FloatValue_HighByteFirst",
         "SignedShort_HighByteFirst"]
for dtype, fmt, item in TYPES:
    for order in ORDERS:
        stem = "%s_%s" % (dtype, order)
        blocks, floats = [], []
        def case(tag, count, offset=0, raster=1, width=None):
            add(stem, blocks, floats, fmt, item, dtype, order, tag, count, offset, raster, width)
        q = Q // item
        for tag, count in (("1", 1), ("7", 7), ("below", q - 1), ("above", q + 1),
                           ("two", 2 * q + 3)):
            case(tag, count)
        for offset in (-5, 70000):
            case("offset7", 7, offset)
            case("offset", q + 1, offset)
        if stem in LARGE:
            per = P // item
            for tag, count in (("P-below", per - 1), ("P-above", per + 1), ("P-two", 2 * per + 3)):
                case(tag, count)
            case("P-offset", per + 1, 70000)
        if stem == "SignedInteger_HighByteFirst":
            case("wide", 256 * 300, 0, 1, 256)
        if stem == "SignedShort_HighByteFirst":
            case("transposed", 600 * 250, 0, 5, 600)
        write(stem + ".omx", b"".join(blocks))
        write(stem + ".f32", struct.pack("<%df" % len(floats), *floats))
write("cases.txt", "\n".join(cases).encode() + b"\n")

# Arrays the file cannot hold: a binary section of 512 bytes for 4096 bytes of
# big-endian int32, and a file cut inside the array; a section longer than
# the array is read up to the array.
be = struct.pack(">1024i", *range(1024))
short = [("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "1024"),
         ("Dim_2", "1"), ("DataType", "SignedInteger"), ("ByteOrder", "HighByteFirst")]
write("short.omx", header(short) + be[:512])
cut = [("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", str(len(be))), ("Dim_1", "1024"),
       ("Dim_2", "1"), ("DataType", "SignedInteger"), ("ByteOrder", "HighByteFirst")]
write("cut.omx", header(cut) + be[:3000])
longer = [("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "8192"), ("Dim_1", "1000"),
          ("Dim_2", "1"), ("DataType", "SignedInteger"), ("ByteOrder", "HighByteFirst")]
write("longer.omx", header(longer) + binary(be + b"\x7f" * 4096, 8192))
print("ok")
)PY";

// The small piece of most cases.
constexpr size_t kTestPiece = 4096;

std::string PiecesScript() {
  return "P = " + std::to_string(OmxReadPieceBytes) + "\nQ = " + std::to_string(kTestPiece) +
         "\n" + kPieces;
}
const bool kPiecesMade = RegisterFixtures("pieces", PiecesScript());

std::string PiecesDir() {
  const FixtureFiles &files = AllFixtures("ops_fixtures");
  EXPECT_TRUE(files.ok) << files.output;
  return files.root + "/pieces";
}

std::vector<uint32_t> ReadBits(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> bits(bytes.size() / 4);
  for (size_t i = 0; i < bits.size(); ++i) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data() + 4 * i);
    bits[i] = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  return bits;
}

struct PieceCase {
  std::string stem;
  long image = 0;
  std::string tag;
  size_t count = 0;
  long offset = 0;
  long raster = 1;
  long width = 0;
  size_t first = 0;  // index of its floats in the .f32 file
};

std::vector<PieceCase> LoadCases(const std::string &dir) {
  std::ifstream in(dir + "/cases.txt");
  std::vector<PieceCase> cases;
  PieceCase c;
  while (in >> c.stem >> c.image >> c.tag >> c.count >> c.offset >> c.raster >> c.width >> c.first)
    cases.push_back(c);
  return cases;
}

// The case of a file stem with a tag; image 0 when there is none.
PieceCase FindCase(const std::string &dir, const std::string &stem, const std::string &tag) {
  for (const PieceCase &c : LoadCases(dir))
    if (c.stem == stem && c.tag == tag) return c;
  return PieceCase{};
}

// The index of the first float whose bits differ, or n.
size_t FirstDifference(const void *got, const uint32_t *want, size_t n) {
  const unsigned char *g = static_cast<const unsigned char *>(got);
  for (size_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, g + 4 * i, 4);
    if (bits != want[i]) return i;
  }
  return n;
}

// The block's stored array converted by the plain conversion, whole.
std::vector<uint32_t> PlainConversion(int s, long image) {
  void *data = nullptr;
  long *dim = nullptr;
  size_t size = 0;
  int type = 0, order = 0, e = 0, st = 0;
  long offset = 0, raster = 0;
  omx_read_data_raw(s, image, 1, &dim, &size, &data, &type, &offset, &order, &raster, &e, &st);
  if (st != 0 || !dim) return {};
  const size_t stored = omx_dim_product(dim) * omx_data_sizeof(type);
  std::vector<unsigned char> src(static_cast<unsigned char *>(data),
                                 static_cast<unsigned char *>(data) + stored);
  std::vector<uint32_t> out(omx_dim_product(dim));
  void *result = nullptr;
  size_t cap = 0, len = 0;
  int err = 0;
  if (omx_convert_data_array(src.data(), src.size(), src.size(), 0, type, order, offset, dim,
                             raster, MFloat, out.data(), out.size() * 4, &result, &cap, &len,
                             &err) != 0)
    return {};
  return out;
}

// The piece size and the size from which arrays are read in pieces, set for
// a scope.
class PieceSettings {
 public:
  PieceSettings(size_t piece, size_t min_bytes)
      : piece_(omx_read_piece_bytes(piece)), min_(omx_piece_read_min_bytes(min_bytes)) {}
  ~PieceSettings() {
    omx_read_piece_bytes(piece_);
    omx_piece_read_min_bytes(min_);
  }
  PieceSettings(const PieceSettings &) = delete;
  PieceSettings &operator=(const PieceSettings &) = delete;

 private:
  size_t piece_, min_;
};

// Every array in pieces, or the library's choice (the arrays of these tests
// are then read whole and converted in place).
struct Setting {
  const char *what;
  size_t piece, min_bytes;
};
constexpr Setting kInPieces = {"every array in pieces", OmxReadPieceBytes, 0};
constexpr Setting kLibrarysChoice = {"the library's choice", OmxReadPieceBytes,
                                     OmxPieceReadMinBytes};

TEST_F(OmxRead, ReadsEveryStoredTypeInPiecesAsPythonAndThePlainConversionGive) {
  const std::string root = PiecesDir();
  const std::vector<PieceCase> cases = LoadCases(root);
  ASSERT_EQ(cases.size(), 10u * 2u * 9u + 4u * 4u + 2u) << "python3 case list";
  const Setting settings[] = {{"every array in test pieces", kTestPiece, 0}, kInPieces,
                              kLibrarysChoice};
  for (const Setting &setting : settings) {
    SCOPED_TRACE(setting.what);
    PieceSettings kept(setting.piece, setting.min_bytes);
    std::string open_stem;
    int s = -1;
    std::vector<uint32_t> expect;
    for (const PieceCase &c : cases) {
      SCOPED_TRACE(c.stem + " image " + std::to_string(c.image) + " (" + c.tag + "), " +
                   std::to_string(c.count) + " elements, offset " + std::to_string(c.offset) +
                   ", configuration " + std::to_string(c.raster));
      if (c.stem != open_stem) {
        if (s >= 0) Close(s);
        int e = 0, st = 0;
        s = omx_open_data_file((root + "/" + c.stem + ".omx").c_str(), "read", &e, &st);
        ASSERT_GE(s, 0) << e;
        expect = ReadBits(root + "/" + c.stem + ".f32");
        open_stem = c.stem;
      }
      ASSERT_LE(c.first + c.count, expect.size());
      const uint32_t *want = expect.data() + c.first;

      // Into the library's buffer.
      int e = -7, st = -7;
      long *dim = nullptr;
      size_t size = 0;
      void *data = nullptr;
      omx_read_data(s, c.image, 1, &dim, &size, &data, MFloat, &e, &st);
      ASSERT_EQ(st, 0) << "error " << e;
      ASSERT_NE(dim, nullptr);
      EXPECT_EQ(dim[0], 2);
      EXPECT_EQ(dim[1], c.width);
      EXPECT_EQ(static_cast<size_t>(dim[1] * dim[2]), c.count);
      EXPECT_GE(size, c.count * 4);
      EXPECT_EQ(FirstDifference(data, want, c.count), c.count);

      // Into a caller's buffer just large enough, with a guard behind it,
      // placed one float off a vector boundary.
      std::vector<float> buffer(c.count + 2, -99.0f);
      data = buffer.data() + 1;
      size = c.count * 4;
      long own_dim[] = {3, 0, 0, 0};
      long *pdim = own_dim;
      omx_read_data(s, c.image, 1, &pdim, &size, &data, MFloat, &e, &st);
      ASSERT_EQ(st, 0) << "error " << e;
      EXPECT_EQ(data, buffer.data() + 1);
      EXPECT_EQ(size, c.count * 4);
      EXPECT_EQ(own_dim[1], c.width);
      EXPECT_EQ(own_dim[3], 1);
      EXPECT_EQ(FirstDifference(buffer.data() + 1, want, c.count), c.count);
      EXPECT_EQ(buffer[0], -99.0f);
      EXPECT_EQ(buffer[c.count + 1], -99.0f);

      // The plain conversion of the stored bytes gives the same bits.
      const std::vector<uint32_t> plain = PlainConversion(s, c.image);
      ASSERT_EQ(plain.size(), c.count);
      EXPECT_EQ(FirstDifference(plain.data(), want, c.count), c.count);
      if (HasFailure()) break;
    }
    if (s >= 0) Close(s);
    if (HasFailure()) return;
  }
}

TEST_F(OmxRead, LibraryBufferHasTheCapacityOfTheConvertedArray) {
  // The library's buffer holds the larger of the stored and the converted
  // array, and it is used again when the block is read again.
  const std::string root = PiecesDir();
  struct Case {
    const char *stem;
    int mtype;
    size_t item_in, item_out;
  };
  const Case cases[] = {
      {"SignedShort_HighByteFirst", MFloat, 2, 4},
      {"DoubleValue_LowByteFirst", MFloat, 8, 4},
      {"SignedInteger_HighByteFirst", MDouble, 4, 8},
      {"UnsignedByte_LowByteFirst", MUnsignedShort, 1, 2},
  };
  for (const Setting &setting : {kInPieces, kLibrarysChoice})
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.stem) + ", " + setting.what);
    PieceSettings kept(setting.piece, setting.min_bytes);
    const PieceCase pc = FindCase(root, c.stem, "two");
    ASSERT_NE(pc.image, 0);
    int e = 0, st = 0;
    int s = omx_open_data_file((root + "/" + c.stem + ".omx").c_str(), "read", &e, &st);
    ASSERT_GE(s, 0);
    for (int round = 0; round < 2; ++round) {
      long *dim = nullptr;
      size_t size = 0;
      void *data = nullptr;
      omx_read_data(s, pc.image, 1, &dim, &size, &data, c.mtype, &e, &st);
      ASSERT_EQ(st, 0) << e;
      EXPECT_EQ(size, pc.count * std::max(c.item_in, c.item_out)) << "round " << round;
    }
    Close(s);
  }
}

TEST_F(OmxRead, CallersBuffersBetweenTheStoredAndTheConvertedSize) {
  const std::string root = PiecesDir();
  struct Case {
    const char *stem;
    size_t bytes;  // per element of the caller's buffer (float result: 4)
    bool ok;
  };
  const Case cases[] = {
      // Doubles to float: a buffer for the floats is enough.
      {"DoubleValue_HighByteFirst", 4, true},
      // Shorts to float: a buffer for the shorts but not the floats is refused.
      {"SignedShort_HighByteFirst", 3, false},
      {"SignedShort_HighByteFirst", 4, true},
      {"SignedInteger_HighByteFirst", 4, true},
  };
  for (const Setting &setting : {kInPieces, kLibrarysChoice})
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.stem) + " " + std::to_string(c.bytes) + " bytes per element, " +
                 setting.what);
    PieceSettings kept(setting.piece, setting.min_bytes);
    const PieceCase pc = FindCase(root, c.stem, "two");
    ASSERT_NE(pc.image, 0);
    const std::vector<uint32_t> expect = ReadBits(root + "/" + c.stem + ".f32");
    int e = 0, st = 0;
    int s = omx_open_data_file((root + "/" + c.stem + ".omx").c_str(), "read", &e, &st);
    ASSERT_GE(s, 0);
    std::vector<unsigned char> buffer(pc.count * c.bytes + 4, 0xEE);
    void *data = buffer.data();
    size_t size = pc.count * c.bytes;
    long *dim = nullptr;
    testing::internal::CaptureStderr();
    omx_read_data(s, pc.image, 1, &dim, &size, &data, MFloat, &e, &st);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.ok) {
      ASSERT_EQ(st, 0) << e << " " << err;
      EXPECT_EQ(data, buffer.data());
      EXPECT_EQ(FirstDifference(buffer.data(), expect.data() + pc.first, pc.count), pc.count);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(st, 100);
      EXPECT_EQ(e, DataBufferTooSmall);
      EXPECT_EQ(err, "ERROR: renorm_data_array: allocated buffer < " +
                         std::to_string(pc.count * 4) + " | " + std::to_string(pc.count * 4) +
                         " bytes\n");
    }
    for (size_t b = pc.count * c.bytes; b < buffer.size(); ++b) EXPECT_EQ(buffer[b], 0xEE) << b;
    Close(s);
  }
}

TEST_F(OmxRead, DimensionArrayTooSmallFailsAsWithoutPieces) {
  const std::string root = PiecesDir();
  const char *stem = "SignedInteger_HighByteFirst";
  const PieceCase row = FindCase(root, stem, "P-below"), wide = FindCase(root, stem, "wide");
  ASSERT_NE(row.image, 0);
  ASSERT_NE(wide.image, 0);
  PieceSettings kept(OmxReadPieceBytes, 0);
  int e = 0, st = 0;
  int s = omx_open_data_file((root + "/" + stem + ".omx").c_str(), "read", &e, &st);
  ASSERT_GE(s, 0);
  // One row (the second dimension 1) fits a 1-dimensional array; a 2-d
  // image does not.
  std::vector<float> buffer(row.count + wide.count, -1.0f);
  long one[] = {1, 0, 0};
  long *pdim = one;
  void *data = buffer.data();
  size_t size = buffer.size() * 4;
  omx_read_data(s, row.image, 1, &pdim, &size, &data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(one[0], 1);
  EXPECT_EQ(one[1], static_cast<long>(row.count));
  std::fill(buffer.begin(), buffer.end(), -1.0f);
  data = buffer.data();
  size = buffer.size() * 4;
  omx_read_data(s, wide.image, 1, &pdim, &size, &data, MFloat, &e, &st);
  EXPECT_EQ(st, 100);
  EXPECT_EQ(e, NotNdData);
  // The array was read into the buffer as stored and left unconverted, as
  // a read without pieces leaves it: the big-endian bytes of its first
  // element, the type's lowest value, not a float.
  const unsigned char lowest[4] = {0x80, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer.data(), lowest, 4), 0);
  // A read with a dimension array that fits converts it.
  long two[] = {2, 0, 0};
  pdim = two;
  omx_read_data(s, wide.image, 1, &pdim, &size, &data, MFloat, &e, &st);
  ASSERT_EQ(st, 0) << e;
  EXPECT_EQ(two[1], 256);
  EXPECT_EQ(buffer[0], -2147483648.0f);
  Close(s);
}

TEST_F(OmxRead, ArraysTheFileCannotHoldAreRefusedAndLongerSectionsReadToTheArray) {
  const std::string root = PiecesDir();
  struct Case {
    const char *file;
    bool ok;
    const char *message;  // part of the standard error of a refusal
  };
  const Case cases[] = {
      {"short.omx", false, "binary section of 512 bytes cannot hold an array of 4096 | 4096 bytes"},
      {"cut.omx", false, "cannot hold an array of 4096 | 4096 bytes"},
      {"longer.omx", true, ""},
  };
  PieceSettings kept(OmxReadPieceBytes, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    for (bool own : {false, true}) {
      int e = 0, st = 0;
      int s = omx_open_data_file((root + "/" + c.file).c_str(), "read", &e, &st);
      ASSERT_GE(s, 0);
      std::vector<float> buffer(1024, -1.0f);
      void *data = own ? buffer.data() : nullptr;
      size_t size = own ? buffer.size() * 4 : 0;
      long *dim = nullptr;
      testing::internal::CaptureStderr();
      omx_read_data(s, 1, 1, &dim, &size, &data, MFloat, &e, &st);
      const std::string err = testing::internal::GetCapturedStderr();
      if (c.ok) {
        ASSERT_EQ(st, 0) << e;
        const float *f = static_cast<const float *>(data);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(f[i], static_cast<float>(i)) << i;
        if (own) {
          EXPECT_EQ(buffer[1000], -1.0f);
        }
      } else {
        EXPECT_EQ(st, 100);
        EXPECT_EQ(e, CouldNotGetBinaryArray);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (own) {
          EXPECT_EQ(buffer[0], -1.0f);
        }
      }
      Close(s);
    }
  }
}

}  // namespace
