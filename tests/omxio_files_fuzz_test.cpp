// Truncations and byte changes of valid files (made by the tests' own
// writer): every variant opens and reads with an error or with arrays of the
// size their dimensions give, never a crash, a hang or a huge allocation; a
// block appended to a variant opened "old" never changes what the file
// already held outside the general header.
#include "omxio_files_test_util.h"

using namespace omxtest;

namespace {

using OmxFuzz = OmxTest;

// A file with a general block, plain, gzip and zlib arrays, a stored
// orientation with a value offset, a named chain and a separate binary file;
// and a version 1 file (no general block, unaligned headers, ids from
// "Image", "HeaderID" and the sequence number).
const char *kBases = R"PY(
os.makedirs("bin", exist_ok=True)
write("bin/d.bin", b"01234567" + struct.pack("<4f", 1, 2, 3, 4))
def gz(b):
    c = zlib.compressobj(6, 8, 31)
    return c.compress(b) + c.flush()
ramp = struct.pack("<256f", *[float(i % 16) for i in range(256)])
zl = zlib.compress(struct.pack("<64f", *[float(i % 4) for i in range(64)]))
g = block([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "5" + " " * 11),
           ("OMX_BlockBoundary", "512"), ("OMX_DataKey-2", "Sample")], minimum=1024)
b1 = block([("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "8"),
            ("Dim_2", "4"), ("DataType", "FloatValue"), ("ByteOrder", "LowByteFirst")],
           struct.pack("<32f", *range(32)))
z = gz(ramp)
b2 = block([("OMX_DataBlockID", "2.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "16"),
            ("Dim_2", "16"), ("ByteOrder", "LowByteFirst"), ("Compression", "GzipCompression")], z)
b3 = block([("OMX_DataBlockID", "1.Image.Error"), ("OMX_BinarySize", "512"), ("Dim_1", "3"),
            ("Dim_2", "2"), ("DataType", "SignedInteger"), ("ByteOrder", "HighByteFirst"),
            ("DataRasterConfiguration", "5"), ("DataValueOffset", "10")],
           struct.pack(">6i", -3, 0, 5, 7, 100000, -100000))
b4 = block([("OMX_DataBlockID", "1.Sample"), ("OMX_BinarySize", "0"),
            ("OMX_BinaryFileName", "bin/d.bin"), ("OMX_BinaryFilePosition", "8"),
            ("OMX_BinaryFileSize", "16"), ("Dim_1", "4"), ("ByteOrder", "LowByteFirst")])
b5 = block([("OMX_DataBlockID", "3.Image.Psd"), ("OMX_BinarySize", "512"), ("Dim_1", "64"),
            ("ByteOrder", "LowByteFirst"), ("Compression", "Z")], zl)
write("base2.omx", g + b1 + b2 + b3 + b4 + b5)
def v1(pairs, data):
    return header(pairs, boundary=1) + data
c = v1([("Image", "1"), ("Size", "4"), ("Dim_1", "2"), ("DataType", "UnsignedShort")], struct.pack(">2H", 1, 2))
c += v1([("HeaderID", "EH:000005:000000:000000"), ("Size", "4"), ("Dim_1", "4"),
         ("DataType", "UnsignedByte")], b"\x01\x02\x03\x04")
c += v1([("Dim_1", "1"), ("Dim_2", "2"), ("DataType", "SignedShort")], struct.pack(">2h", -1, 1))
write("base1.omx", c)
)PY";

struct Target {
  long number;
  int chain;
};

// Opens a variant for reading and reads every block the base holds; the
// outcome of each read must be consistent.
void ReadVariant(const std::string &name, const std::vector<Target> &targets,
                 const std::string &what) {
  int err = 0, status = 0;
  int s = open_as_omx_file(name.c_str(), "read", &err, &status);
  if (s < 0) {
    EXPECT_NE(err, 0) << what;
    EXPECT_EQ(status, status_error) << what;
    return;
  }
  EXPECT_EQ(status, 0) << what;
  for (const Target &t : targets) {
    DBlock *block = nullptr;
    err = 0;
    int r = open_read_block(s, t.number, t.chain, &block, &err);
    if (r == 1) {
      EXPECT_EQ(err, CouldNotFindHeader) << what;
      continue;
    }
    if (r != 0) {
      // A header that the locator passed but that cannot be read whole.
      EXPECT_EQ(r, -1) << what;
      EXPECT_NE(err, 0) << what;
      continue;
    }
    if (read_data_array(block, nullptr, 0, 0, nullptr, &err, &status) ||
        renorm_data_array(block, nullptr, 0, MFloat, &err, &status)) {
      EXPECT_NE(err, 0) << what << " block " << t.number << "/" << t.chain;
      EXPECT_EQ(status, status_error) << what;
      continue;
    }
    ASSERT_NE(block->DataDim, nullptr) << what;
    unsigned long count = omx_dim_product(block->DataDim);
    EXPECT_GT(count, 0u) << what;
    EXPECT_EQ(block->DataLen, count * sizeof(float)) << what;
    EXPECT_LE(block->DataLen, 1u << 24) << what;
  }
  EXPECT_EQ(Close(s), 0) << what;
}

// Opens a variant "old", adds a key to block 1 (rewritten in its place) and
// appends a block; checks that nothing the file held changed outside the
// general header (whose block count is updated) and the header of block 1.
void AppendToVariant(const std::string &name, const std::string &what) {
  std::string before = ReadFile(name);
  int err = 0, status = 0;
  int s = open_as_omx_file(name.c_str(), "old", &err, &status);
  if (s < 0) return;
  std::vector<std::pair<unsigned long, unsigned long>> headers;  // may change
  DFile *file = stream_file(s);
  if (DBlock *g = file->GeneralBlock; g && !file->Flags.NoGeneralHeader)
    headers.emplace_back(g->TextPos, g->TextPos + g->TextLen);
  DChain *chain = nullptr;
  DBlock *one = nullptr;
  if (search_data_chain(file, "Image.Psd", &chain) == 0 && search_data_block(chain, "1", &one) == 0)
    headers.emplace_back(one->TextPos, one->TextPos + one->TextLen);
  std::vector<float> v = {5, 6};
  WriteFloats(s, 99, 1, {2}, v, &err);
  WriteKey(s, 1, 1, "Title", "added", &err);
  Close(s);
  std::string after = ReadFile(name);
  ASSERT_GE(after.size(), before.size()) << what;
  for (size_t i = 0; i < before.size(); ++i) {
    bool in_header = false;
    for (const auto &h : headers) in_header = in_header || (i >= h.first && i < h.second);
    if (in_header) continue;
    if (after[i] != before[i]) {
      ADD_FAILURE() << what << ": byte " << i << " changed";
      break;
    }
  }
}

uint32_t Next(uint32_t *state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// title: whether block 1 of the base has room for one more key (headers of
// version 1 files have none).
void FuzzBase(const std::string &dir, const std::string &base, const std::vector<Target> &targets,
              int flips, bool title) {
  const std::string content = ReadFile(dir + "/" + base);
  ASSERT_FALSE(content.empty());
  // The base itself reads completely.
  {
    int err = 0;
    int s = Open(dir + "/" + base, "read", &err);
    ASSERT_GE(s, 0) << base << " " << err;
    for (const Target &t : targets) {
      std::vector<float> v;
      EXPECT_EQ(ReadFloats(s, t.number, t.chain, nullptr, &v, &err), 0)
          << base << " " << t.number << "/" << t.chain << " err " << err;
    }
    Close(s);
  }
  // The base takes the key and the appended block: the writes that the
  // variants get are real ones.
  omx_set_minimumheadersize(0);  // rewritten headers fit into the ones found
  {
    const std::string copy = dir + "/copy.omx";
    WriteFile(copy, content);
    AppendToVariant(copy, base + " itself");
    int err = 0;
    int s = Open(copy, "read", &err);
    ASSERT_GE(s, 0) << err;
    EXPECT_EQ(ReadKey(s, 1, 1, "Title"), title ? "added" : "<none>") << base;
    std::vector<float> v;
    EXPECT_EQ(ReadFloats(s, 99, 1, nullptr, &v, &err), 0) << base;
    EXPECT_EQ(v, (std::vector<float>{5, 6})) << base;
    Close(s);
  }
  // Bytes that carry header text (not the padding blanks), where changes
  // matter most.
  std::vector<size_t> text;
  for (size_t i = 0; i < content.size(); ++i)
    if (content[i] != ' ') text.push_back(i);
  const std::string name = dir + "/variant.omx";
  const std::string quiet = dir + "/stderr.txt";
  // Truncations.
  int round = 0;
  for (size_t cut = 0; cut < content.size(); cut += (cut < 2048 ? 7 : 61), ++round) {
    WriteFile(name, content.substr(0, cut));
    ::testing::internal::CaptureStderr();
    ReadVariant(name, targets, base + " cut at " + std::to_string(cut));
    if (round % 3 == 0) AppendToVariant(name, base + " cut at " + std::to_string(cut));
    ::testing::internal::GetCapturedStderr();
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Changed bytes: mostly in header text, some anywhere.
  const char replacements[] = {'0', '9', '-', '.', '{', '}', '\r', '\n', '\0', ' ', '=', ';',
                               '*', 'x', '"', '\\', '~', '\xff'};
  uint32_t state = 12345;
  for (int i = 0; i < flips; ++i) {
    std::string variant = content;
    int changes = 1 + static_cast<int>(Next(&state) % 3);
    std::string what = base;
    for (int k = 0; k < changes; ++k) {
      size_t pos = (Next(&state) % 4 != 0) ? text[Next(&state) % text.size()]
                                           : Next(&state) % variant.size();
      char c = (Next(&state) % 5 == 0) ? static_cast<char>(Next(&state) & 0xff)
                                       : replacements[Next(&state) % sizeof replacements];
      variant[pos] = c;
      what += " [" + std::to_string(pos) + "]=" + std::to_string(static_cast<unsigned char>(c));
    }
    WriteFile(name, variant);
    ::testing::internal::CaptureStderr();
    ReadVariant(name, targets, what);
    if (i % 4 == 0) AppendToVariant(name, what);
    ::testing::internal::GetCapturedStderr();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST_F(OmxFuzz, DamagedVariantsOfACurrentFileFailCleanly) {
  Py(kBases);
  FuzzBase(dir, "base2.omx", {{1, 1}, {2, 1}, {3, 1}, {1, -1}, {1, 2}}, 1500, true);
}

TEST_F(OmxFuzz, DamagedVariantsOfAVersion1FileFailCleanly) {
  Py(kBases);
  FuzzBase(dir, "base1.omx", {{1, 1}, {5, 1}, {2, 1}}, 800, false);
}

}  // namespace
