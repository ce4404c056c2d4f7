// Compression: gzip and zlib streams checked against python3's zlib and gzip
// modules and the gzip tool, in both directions.
#include "omxpack/omxio/cmpr.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Temporary files go into the build's test binary directory, which is given at compile time.
const std::string kDir = VEXA_TEST_BINARY_DIR;

std::string TempName(const std::string &tag) {
  // The process id keeps apart the files of test runs that happen at the same time.
  return kDir + "/cmpr_test_" + std::to_string(getpid()) + "_" + tag;
}

void WriteFile(const std::string &path, const Bytes &b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a shell command; its exit status.
int Shell(const std::string &cmd) {
  int rc = std::system(cmd.c_str());
  // A normal exit gives its status; anything else, such as a kill by a signal, gives -1.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The interpreter for the independent checks: the system's own python3 when
// there is one (it starts fast), else the first python3 on the path.
std::string PythonCommand() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Runs a python3 program; its exit status.
int Python(const std::string &program) {
  // The program goes through a temporary file, which is removed whatever the status.
  std::string path = TempName("prog.py");
  {
    std::ofstream f(path);
    f << program;
  }
  int rc = Shell(PythonCommand() + " " + path);
  std::remove(path.c_str());
  return rc;
}

Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  // Each byte is the low 8 bits of the next generator output, so a seed always gives the same
  // bytes, and they barely compress.
  for (auto &c : b) c = static_cast<unsigned char>(gen());
  return b;
}

// Compressible data: a float ramp with a little noise, as an image holds.
Bytes ImageBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; i += 4) {
    // Each 4-byte step holds one float: pixel i/4 gets (i/4) % 512 plus 0 to 3 of noise, so byte 8
    // starts a float from 2 to 5.
    float v = static_cast<float>((i / 4) % 512) + static_cast<float>(gen() % 4);
    // When n is not a multiple of 4, only the leading bytes of the last float are copied; for n =
    // 1 that is just one byte.
    std::memcpy(b.data() + i, &v, std::min<size_t>(4, n - i));
  }
  return b;
}

// Sizes around the 16384-byte chunk.
const size_t kSizes[] = {1,     100,   16383, 16384, 16385, 32767, 32768,
                         32769, 49152, 65535, 65537, 262144, 1000003};

Bytes Deflate(const Bytes &in, int method) {
  // The buffer has the size cmpr_deflatebound gives, so deflating can always finish. err starts at
  // 99 so a call that leaves it unwritten fails the check. The result is cut to the n bytes
  // written.
  Bytes out(cmpr_deflatebound(in.size(), method));
  size_t n = 0;
  int err = 99;
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), in.data(), in.size(), method, &n, &err), 0);
  EXPECT_EQ(err, 0);
  out.resize(n);
  return out;
}

// mid framed by `before` bytes of lead and `after` bytes of tail.
Bytes Framed(size_t before, unsigned char lead, const Bytes &mid, size_t after, unsigned char tail) {
  // Framed(1000, 'H', z, 50, 'T') is 1000 'H' bytes, then z, then 50 'T' bytes.
  Bytes b(before + mid.size() + after, lead);
  std::copy(mid.begin(), mid.end(), b.begin() + static_cast<long>(before));
  std::fill(b.begin() + static_cast<long>(before + mid.size()), b.end(), tail);
  return b;
}

// Method 2 is gzip and 3 is zlib; the name appears only in failure messages.
const char *MethodName(int method) { return method == 2 ? "gzip" : "zlib"; }

TEST(CmprExtension, LeadingCharactersDecide) {
  struct Case {
    const char *ext;
    int expected;
  };
  // Case does not matter. A leading "gz" gives 2, as in "gzip", and a leading "z" gives 3, as in
  // "zip" and "z1". Everything else gives 1, including "g" alone, "tgz" and the empty text.
  const Case cases[] = {{"gz", 2},  {"GZ", 2},  {"gZ", 2}, {"gzip", 2}, {"Z", 3},   {"z", 3},
                        {"zip", 3}, {"z1", 3},  {"g", 1},  {"tgz", 1},  {"", 1},    {"omx", 1},
                        {"bz2", 1}, {"xz", 1}};
  for (const Case &c : cases) EXPECT_EQ(cmpr_checkextension(c.ext), c.expected) << c.ext;
  EXPECT_EQ(cmpr_checkextension(nullptr), 1);
}

TEST(CmprExtension, FileTypeFromLastComponent) {
  struct Case {
    const char *name;
    int expected;
  };
  // Only the last path component counts: "dir.gz/image.omx" gives 1 and "/a.b/c.GZ" gives 2.
  // "img.omx.gz,1,2" also gives 2.
  const Case cases[] = {
      {"image.omx.gz", 2}, {"image.Z", 3},      {"image.z", 3},         {"image.omx", 1},
      {"image", 1},        {"run.z1/img", 1},   {"dir.gz/image.omx", 1}, {"./out", 1},
      {"/a.b/c.GZ", 2},    {"img.omx.gz,1,2", 2}, {"", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(cmpr_checkfiletype(c.name), c.expected) << c.name;
  EXPECT_EQ(cmpr_checkfiletype(nullptr), 1);
}

TEST(CmprExtension, FilenameReplacesCompressionExtension) {
  struct Case {
    const char *name;
    int cmpr;
    const char *expected;
  };
  // A compression extension is replaced by the one for cmpr, or dropped for 1 and for the unknown
  // 7. A name without one gets the new extension added. Only the last component is examined, so
  // "d.gz/a" becomes "d.gz/a.gz".
  const Case cases[] = {
      {"a.gz", 3, "a.Z"},       {"a.omx", 2, "a.omx.gz"}, {"a.gz", 1, "a"},
      {"a.Z", 2, "a.gz"},       {"a.omx", 3, "a.omx.Z"},  {"a.omx", 1, "a.omx"},
      {"d.gz/a", 2, "d.gz/a.gz"}, {"a.gz", 7, "a"},
  };
  for (const Case &c : cases) {
    char buf[64];
    const char *got = cmpr_filename(buf, sizeof buf, c.name, c.cmpr);
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_STREQ(got, c.expected) << c.name << " with " << c.cmpr;
  }
  char buf[9];
  // "a.omx.gz" is 8 characters plus the terminator, so it fits 9 bytes exactly, and 8 bytes give
  // null.
  EXPECT_STREQ(cmpr_filename(buf, 9, "a.omx", 2), "a.omx.gz");
  EXPECT_EQ(cmpr_filename(buf, 8, "a.omx", 2), nullptr);  // never a cut name
  EXPECT_EQ(cmpr_filename(buf, sizeof buf, nullptr, 2), nullptr);
  // With no buffer, the name is returned in memory that must be released with free.
  char *m = cmpr_filename(nullptr, 0, "b.z", 2);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m, "b.gz");
  std::free(m);
}

TEST(CmprTexts, ErrorValuesAndVersion) {
  struct Case {
    int errval;
    const char *text;
  };
  // Of these values, -1 to -4 and -6 have texts, while -5, 0, 1 and -7 give the empty string.
  const Case cases[] = {{-1, "error reading or writing data buffer"},
                        {-2, "invalid compression level"},
                        {-3, "invalid or incomplete deflate data"},
                        {-4, "out of memory"},
                        {-5, ""},
                        {-6, "zlib version mismatch!"},
                        {0, ""},
                        {1, ""},
                        {-7, ""}};
  for (const Case &c : cases) EXPECT_STREQ(cmpr_errval2string(c.errval), c.text) << c.errval;
  // The version text ends with the zlib version reported at run time.
  EXPECT_EQ(std::string(cmpr_version()), std::string("cmpr V1.5 2012-12-29 -- zlib : ") + zlibVersion());
}

TEST(CmprMemory, RoundTripAroundChunkSizes) {
  for (int method : {2, 3}) {
    for (size_t size : kSizes) {
      for (int kind = 0; kind < 2; ++kind) {
        // Kind 0 is compressible image data; kind 1 is random bytes seeded by the size.
        Bytes raw = kind ? RandomBytes(size, static_cast<unsigned>(size)) : ImageBytes(size, 7);
        Bytes z = Deflate(raw, method);
        // With no spare room, inflating must finish exactly when the output is full.
        Bytes back(size);  // exactly the raw size
        size_t n = 0;
        int err = 99;
        ASSERT_EQ(cmpr_inflate(back.data(), back.size(), z.data(), z.size(), method, &n, &err), 0)
            << MethodName(method) << " size " << size << " kind " << kind;
        EXPECT_EQ(err, 0);
        EXPECT_EQ(n, size);
        EXPECT_TRUE(back == raw) << MethodName(method) << " size " << size << " kind " << kind;
      }
    }
  }
}

TEST(CmprMemory, ReadsTrailerBehindFullOutput) {
  // Streams whose last input piece holds only trailer bytes: the output is
  // full before the stream has ended, and inflating must go on reading.
  for (int method : {2, 3}) {
    for (size_t pieces : {size_t{1}, size_t{3}}) {
      bool found = false;
      // Random data grows a little when compressed, so sizes within 200 of pieces * 16384 give
      // streams near that length. The first stream that is 1 to 3 bytes past a multiple of 16384,
      // for example 16386 = 16384 + 2, leaves a last 16384-byte input piece holding only trailer
      // bytes.
      for (size_t size = pieces * 16384 - 200; size < pieces * 16384 + 200 && !found; ++size) {
        Bytes raw = RandomBytes(size, 21);
        Bytes z = Deflate(raw, method);
        size_t tail = z.size() % 16384;
        if (z.size() < pieces * 16384 || tail < 1 || tail > 3) continue;
        found = true;
        Bytes back(size);
        size_t n = 0;
        int err = 99;
        EXPECT_EQ(cmpr_inflate(back.data(), back.size(), z.data(), z.size(), method, &n, &err), 0)
            << MethodName(method) << " size " << size;
        EXPECT_TRUE(back == raw);
        std::string path = TempName("tail");
        WriteFile(path, z);
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // The same stream read from a file must also keep reading after the output is full.
        EXPECT_EQ(cmpr_frinflate(back.data(), back.size(), f, z.size(), method, &n, &err), 0)
            << MethodName(method) << " size " << size;
        EXPECT_EQ(n, size);
        std::fclose(f);
        std::remove(path.c_str());
      }
      // found fails the test when no size met the condition and nothing was checked.
      EXPECT_TRUE(found) << MethodName(method) << " " << pieces;
    }
  }
}

TEST(CmprMemory, PythonReadsWhatDeflateWrites) {
  // Each stream goes to a file; python3 decompresses it and compares with
  // the raw file.
  std::string list;
  std::vector<std::string> files;
  for (int method : {2, 3}) {
    for (size_t size : kSizes) {
      Bytes raw = ImageBytes(size, 3);
      std::string base = TempName(std::string(MethodName(method)) + std::to_string(size));
      WriteFile(base + ".raw", raw);
      WriteFile(base + ".z", Deflate(raw, method));
      files.push_back(base);
      // The list becomes python tuple literals of path and method, pasted into the program below.
      list += "('" + base + "'," + std::to_string(method) + "),";
    }
  }
  // A gzip stream must start with the bytes 1f 8b and decode both with gzip and with zlib window
  // 31. A zlib stream must decode whole, leaving the decompressor at its end with no bytes left
  // over.
  const std::string program =
      "import gzip, zlib, sys\n"
      "for base, method in [" + list + "]:\n"
      "    raw = open(base + '.raw', 'rb').read()\n"
      "    z = open(base + '.z', 'rb').read()\n"
      "    if method == 2:\n"
      "        assert z[:2] == b'\\x1f\\x8b', base\n"
      "        assert gzip.decompress(z) == raw, base\n"
      "        assert zlib.decompress(z, 31) == raw, base\n"
      "    else:\n"
      "        assert zlib.decompress(z) == raw, base\n"
      "        d = zlib.decompressobj()\n"
      "        assert d.decompress(z) == raw and d.eof and d.unused_data == b'', base\n";
  EXPECT_EQ(Python(program), 0);
  for (const auto &f : files) {
    std::remove((f + ".raw").c_str());
    std::remove((f + ".z").c_str());
  }
}

TEST(CmprMemory, InflatesPythonStreams) {
  // python3 writes the streams, at several levels and sizes; cmpr reads them
  // from memory and from a file at an offset.
  const std::string base = TempName("py");
  // Even-numbered sizes get a repeating ramp and odd ones random bytes. Each is written as gzip at
  // level 9, as gzip at level 1 through a compressor with window 31, and as zlib at level 9; the
  // list file names the indices.
  ASSERT_EQ(Python("import gzip, zlib, random\n"
                   "random.seed(5)\n"
                   "sizes = [1, 16383, 16384, 16385, 32768, 65537, 200000]\n"
                   "with open('" + base + ".list', 'w') as lst:\n"
                   "  for i, n in enumerate(sizes):\n"
                   "    raw = bytes(random.getrandbits(8) if i % 2 else (j // 7) % 256 for j in range(n))\n"
                   "    open('" + base + "%d.raw' % i, 'wb').write(raw)\n"
                   "    open('" + base + "%d.gz' % i, 'wb').write(gzip.compress(raw, 9))\n"
                   "    c = zlib.compressobj(1, zlib.DEFLATED, 31)\n"
                   "    open('" + base + "%d.gz1' % i, 'wb').write(c.compress(raw) + c.flush())\n"
                   "    open('" + base + "%d.Z' % i, 'wb').write(zlib.compress(raw, 9))\n"
                   "    lst.write('%d\\n' % i)\n"),
            0);
  std::ifstream lst(base + ".list");
  int i, count = 0;
  while (lst >> i) {
    ++count;
    std::string stem = base + std::to_string(i);
    Bytes raw = ReadFile(stem + ".raw");
    struct Stream {
      const char *ext;
      int method;
    };
    for (const Stream &st : {Stream{".gz", 2}, Stream{".gz1", 2}, Stream{".Z", 3}}) {
      Bytes z = ReadFile(stem + st.ext);
      Bytes back(raw.size());
      size_t n = 0;
      int err = 99;
      ASSERT_EQ(cmpr_inflate(back.data(), back.size(), z.data(), z.size(), st.method, &n, &err), 0)
          << stem << st.ext;
      EXPECT_EQ(n, raw.size());
      EXPECT_TRUE(back == raw) << stem << st.ext;

      // The same stream behind 1000 bytes of other data in a file.
      Bytes framed = Framed(1000, 'H', z, 50, 'T');
      std::string fpath = stem + st.ext + ".framed";
      WriteFile(fpath, framed);
      FILE *f = std::fopen(fpath.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fseek(f, 1000, SEEK_SET), 0);
      std::fill(back.begin(), back.end(), 0);
      n = 0;
      err = 99;
      // Reading starts at the current position, 1000, and is given the stream's length, so the 'T'
      // tail must not be taken.
      EXPECT_EQ(cmpr_frinflate(back.data(), back.size(), f, z.size(), st.method, &n, &err), 0)
          << stem << st.ext;
      EXPECT_EQ(err, 0);
      EXPECT_EQ(n, raw.size());
      EXPECT_TRUE(back == raw) << stem << st.ext;
      // Afterwards the file position sits just behind the stream, so exactly z.size() bytes were
      // consumed.
      EXPECT_EQ(std::ftell(f), static_cast<long>(1000 + z.size()));  // behind what was read
      std::fclose(f);
      std::remove(fpath.c_str());
      std::remove((stem + st.ext).c_str());
    }
    std::remove((stem + ".raw").c_str());
  }
  // Seven indices mean python wrote every size.
  EXPECT_EQ(count, 7);
  std::remove((base + ".list").c_str());
}

TEST(CmprMemory, TruncatedStreamFails) {
  for (int method : {2, 3}) {
    Bytes raw = ImageBytes(70000, 1);
    Bytes z = Deflate(raw, method);
    // The cuts keep 1 byte, 5 bytes, half, all but the last 4, and all but the last byte.
    for (size_t cut : {size_t{1}, size_t{5}, z.size() / 2, z.size() - 4, z.size() - 1}) {
      Bytes part(z.begin(), z.begin() + static_cast<long>(cut));
      Bytes back(raw.size());
      size_t n = 99;
      int err = 99;
      testing::internal::CaptureStderr();
      // Each cut fails with -3 and one message on stderr naming cmpr_inflate and the library
      // version.
      EXPECT_EQ(cmpr_inflate(back.data(), back.size(), part.data(), part.size(), method, &n, &err), -1)
          << MethodName(method) << " cut " << cut;
      std::string msg = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err, -3) << MethodName(method) << " cut " << cut;
      EXPECT_NE(msg.find("cmpr_inflate: invalid or incomplete deflate data (cmpr V1.5"), std::string::npos)
          << msg;

      std::string path = TempName("trunc");
      WriteFile(path, part);
      FILE *f = std::fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      testing::internal::CaptureStderr();
      // The file holds only the cut bytes while the full length is requested, so reading runs out
      // of data.
      EXPECT_EQ(cmpr_frinflate(back.data(), back.size(), f, z.size(), method, &n, &err), -1);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(err, -3);
      std::fclose(f);
      std::remove(path.c_str());
    }
  }
}

TEST(CmprMemory, StreamNeedingDictionaryIsDataError) {
  // python3 writes a zlib stream with a preset dictionary, which this library
  // never has.
  const std::string path = TempName("dict.Z");
  // The compressor is given a preset dictionary, so the stream asks for one when decoded.
  ASSERT_EQ(Python("import zlib\n"
                   "c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, 0, zdict=b'omx header dictionary')\n"
                   "open('" + path + "', 'wb').write(c.compress(b'omx header text ' * 100) + c.flush())\n"),
            0);
  Bytes z = ReadFile(path);
  ASSERT_GT(z.size(), 2u);
  Bytes out(4000);
  size_t n = 99;
  int err = 99;
  testing::internal::CaptureStderr();
  // All three inflate functions report -3 with nothing written, and each prints its own message.
  EXPECT_EQ(cmpr_inflate(out.data(), out.size(), z.data(), z.size(), 3, &n, &err), -1);
  EXPECT_EQ(err, -3);
  EXPECT_EQ(n, 0u);
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  n = 99;
  err = 99;
  EXPECT_EQ(cmpr_frinflate(out.data(), out.size(), f, z.size(), 3, &n, &err), -1);
  EXPECT_EQ(err, -3);
  EXPECT_EQ(n, 0u);
  // The file is rewound because cmpr_frinflate has already read from it.
  std::rewind(f);
  FILE *o = std::tmpfile();
  ASSERT_NE(o, nullptr);
  n = 99;
  err = 99;
  EXPECT_EQ(cmpr_inflatefile(o, f, 3, &n, &err), -1);
  EXPECT_EQ(err, -3);
  EXPECT_EQ(n, 0u);
  std::string msg = testing::internal::GetCapturedStderr();
  EXPECT_NE(msg.find("cmpr_inflate: invalid or incomplete deflate data"), std::string::npos) << msg;
  EXPECT_NE(msg.find("cmpr_frinflate: invalid or incomplete deflate data"), std::string::npos) << msg;
  EXPECT_NE(msg.find("cmpr_inflatefile: invalid or incomplete deflate data"), std::string::npos) << msg;
  std::fclose(o);
  std::fclose(f);
  std::remove(path.c_str());
}

TEST(CmprMemory, OutputBufferTooShortFails) {
  for (int method : {2, 3}) {
    Bytes raw = ImageBytes(40000, 2);
    Bytes z = Deflate(raw, method);
    // The capacities are 0, 1, one chunk, and one byte short. The buffer has one byte more than
    // the capacity given, so its pointer is valid even for 0.
    for (size_t cap : {size_t{0}, size_t{1}, size_t{16384}, raw.size() - 1}) {
      Bytes back(cap + 1);
      size_t n = 0;
      int err = 99;
      testing::internal::CaptureStderr();
      EXPECT_EQ(cmpr_inflate(back.data(), cap, z.data(), z.size(), method, &n, &err), -1)
          << MethodName(method) << " cap " << cap;
      std::string msg = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err, -1);
      // The call fails with -1 after filling the whole capacity.
      EXPECT_EQ(n, cap);
      EXPECT_NE(msg.find("cmpr_inflate: error reading or writing data buffer"), std::string::npos);
    }
    size_t n = 1;
    int err = 99;
    testing::internal::CaptureStderr();
    // A null output fails with nothing written.
    EXPECT_EQ(cmpr_inflate(nullptr, 100, z.data(), z.size(), method, &n, &err), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 0u);
  }
}

TEST(CmprMemory, BytesBehindTheStreamAreIgnored) {
  Bytes raw = ImageBytes(20000, 4);
  Bytes z = Deflate(raw, 2);
  // The 300 spaces after the stream are ignored, and n stays the raw size.
  z.insert(z.end(), 300, ' ');
  Bytes back(raw.size() + 10);
  size_t n = 0;
  int err = 99;
  EXPECT_EQ(cmpr_inflate(back.data(), back.size(), z.data(), z.size(), 2, &n, &err), 0);
  EXPECT_EQ(n, raw.size());
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), back.begin()));
}

TEST(CmprMemory, DeflateIntoBoundSizedBufferAlwaysFits) {
  // A 2 x 2 float image and random bytes grow when compressed; the bound
  // leaves room for them.
  const float image[4] = {1.5f, -2.0f, 3.25f, 1e30f};
  Bytes small(sizeof image);
  std::memcpy(small.data(), image, sizeof image);
  for (int method : {2, 3}) {
    for (const Bytes &raw : {small, RandomBytes(16384, 9), RandomBytes(100000, 10)}) {
      Bytes z = Deflate(raw, method);
      // Each of these inputs grows when compressed, yet stays within the bound.
      EXPECT_GT(z.size(), raw.size()) << MethodName(method);
      EXPECT_LE(z.size(), cmpr_deflatebound(raw.size(), method));
      Bytes back(raw.size());
      size_t n = 0;
      int err = 99;
      EXPECT_EQ(cmpr_inflate(back.data(), back.size(), z.data(), z.size(), method, &n, &err), 0);
      EXPECT_TRUE(back == raw);
    }
  }
  // python3 reads the gzip stream of the 2 x 2 image.
  std::string path = TempName("small.gz");
  WriteFile(path, Deflate(small, 2));
  // 1e30 is not exact in float, so python compares it after the same rounding, through pack and
  // unpack in native order.
  EXPECT_EQ(Python("import gzip, struct\n"
                   "v = struct.unpack('=4f', gzip.decompress(open('" + path + "', 'rb').read()))\n"
                   "assert v == (1.5, -2.0, 3.25, struct.unpack('=f', struct.pack('=f', 1e30))[0]), v\n"),
            0);
  std::remove(path.c_str());
  // Method 1 and a length of the largest size_t both give a bound of 0.
  EXPECT_EQ(cmpr_deflatebound(100, 1), 0u);
  EXPECT_EQ(cmpr_deflatebound(static_cast<size_t>(-1), 2), 0u);
}

TEST(CmprMemory, DeflateBoundIsZlibsBoundOfTheStreamsItMakes) {
  // zlib's own bound of a stream made as the library makes its streams
  // (gzip: default level, window 15 with the gzip wrapper, memory level 8;
  // zlib: deflateInit), for lengths from 0 to beyond 4 GiB.
  const size_t lengths[] = {0,        1,           2,          63,         4095,
                            4096,     16383,       16384,      65535,      1000003,
                            16777216, 33554431,    1ul << 32,  (1ul << 32) + 7,
                            1ul << 40};
  for (int method : {2, 3}) {
    z_stream z;
    // Zeroing the stream leaves zalloc, zfree and opaque null, so zlib uses its own allocation.
    std::memset(&z, 0, sizeof z);
    ASSERT_EQ(method == 2 ? deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8,
                                         Z_DEFAULT_STRATEGY)
                          : deflateInit(&z, Z_DEFAULT_COMPRESSION),
              Z_OK);
    // Lengths from 2^32 up to 2^40 check bounds for sizes that need more than 32 bits.
    for (size_t n : lengths)
      EXPECT_EQ(cmpr_deflatebound(n, method), deflateBound(&z, static_cast<uLong>(n)))
          << MethodName(method) << " " << n;
    deflateEnd(&z);
  }
}

TEST(CmprMemory, DeflateIntoShortBufferFailsWithOneLine) {
  Bytes raw = RandomBytes(50000, 11);
  // Random bytes grow when compressed, so an output as long as the input is too short.
  Bytes out(raw.size());
  for (int method : {2, 3}) {
    size_t n = 0;
    int err = 99;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmpr_deflate(out.data(), out.size(), raw.data(), raw.size(), method, &n, &err), -1);
    std::string msg = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, -1);
    // Deflating fails with -1 after filling the whole output and prints exactly one line naming
    // the function and the version.
    EXPECT_EQ(n, out.size());
    EXPECT_EQ(msg, std::string("cmpr_deflate: error reading or writing data buffer (") +
                       cmpr_version() + ")\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmpr_deflate(nullptr, 1000, raw.data(), raw.size(), method, &n, &err), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, -1);
    EXPECT_EQ(n, 0u);
  }
}

TEST(CmprMemory, MethodsAndEmptyInput) {
  Bytes raw = ImageBytes(1000, 5);
  Bytes out(4000);
  size_t n = 99;
  int err = 99;
  for (int method : {1, 2, 3, 0, 9}) {
    // Empty input succeeds with n 0 for every method, even the unknown 0 and 9. A null input or a
    // null file with length 10 also gives 0.
    EXPECT_EQ(cmpr_deflate(out.data(), out.size(), raw.data(), 0, method, &n, &err), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(cmpr_inflate(out.data(), out.size(), nullptr, 10, method, &n, &err), 0);
    EXPECT_EQ(cmpr_frinflate(out.data(), out.size(), nullptr, 10, method, &n, &err), 0);
    EXPECT_EQ(n, 0u);
  }
  for (int method : {1, 0, 4}) {
    testing::internal::CaptureStderr();
    // With data to work on, methods 1, 0 and 4 fail with -1 and nothing written, both for deflate
    // and for inflate.
    EXPECT_EQ(cmpr_deflate(out.data(), out.size(), raw.data(), raw.size(), method, &n, &err), -1);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(cmpr_inflate(out.data(), out.size(), raw.data(), raw.size(), method, &n, &err), -1);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(n, 0u);
    testing::internal::GetCapturedStderr();
  }
  // A gzip stream is not a zlib stream, nor the other way round.
  Bytes gz = Deflate(raw, 2), zl = Deflate(raw, 3);
  testing::internal::CaptureStderr();
  // Each wrapper's header is checked: gzip data read as zlib, and zlib data read as gzip, both
  // give -3.
  EXPECT_EQ(cmpr_inflate(out.data(), out.size(), gz.data(), gz.size(), 3, &n, &err), -1);
  EXPECT_EQ(err, -3);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(cmpr_inflate(out.data(), out.size(), zl.data(), zl.size(), 2, &n, &err), -1);
  EXPECT_EQ(err, -3);
  testing::internal::GetCapturedStderr();
  // NULL result pointers are allowed.
  EXPECT_EQ(cmpr_inflate(out.data(), out.size(), gz.data(), gz.size(), 2, nullptr, nullptr), 0);
}

class CmprFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string &tag) {
    // Each path is recorded so TearDown removes it, even after a failed assertion.
    std::string p = TempName(tag);
    paths_.push_back(p);
    return p;
  }
  void TearDown() override {
    for (const auto &p : paths_) std::remove(p.c_str());
  }

  // cmpr_deflatefile of the file in into out, starting at offset.
  int DeflateFile(const std::string &in, const std::string &out, int method, long offset,
                  size_t *n, int *err) {
    FILE *fi = std::fopen(in.c_str(), "rb");
    FILE *fo = std::fopen(out.c_str(), "wb");
    EXPECT_TRUE(fi && fo);
    // -2 marks a file that could not be opened, kept apart from the library's -1.
    if (!fi || !fo) return -2;
    // cmpr_deflatefile reads from the current position, so the bytes before offset stay out of the
    // stream.
    std::fseek(fi, offset, SEEK_SET);
    int rc = cmpr_deflatefile(fo, fi, method, n, err);
    std::fclose(fi);
    std::fclose(fo);
    return rc;
  }
  int InflateFile(const std::string &in, const std::string &out, int method, size_t *n, int *err) {
    FILE *fi = std::fopen(in.c_str(), "rb");
    FILE *fo = std::fopen(out.c_str(), "wb");
    EXPECT_TRUE(fi && fo);
    if (!fi || !fo) return -2;
    int rc = cmpr_inflatefile(fo, fi, method, n, err);
    std::fclose(fi);
    std::fclose(fo);
    return rc;
  }

  std::vector<std::string> paths_;
};

TEST_F(CmprFiles, GzipToolReadsDeflatedFile) {
  // The sizes include 0, whose stream the gzip tool must still read, and sizes spanning many
  // chunks.
  for (size_t size : {size_t{0}, size_t{16384}, size_t{65536}, size_t{100001}, size_t{1 << 20}}) {
    Bytes raw = ImageBytes(size, 6);
    Bytes framed = Framed(777, '{', raw, 0, 0);  // deflating starts at the current position
    std::string in = Path("raw"), gz = Path("out.gz"), back = Path("back");
    WriteFile(in, framed);
    size_t n = 0;
    int err = 99;
    ASSERT_EQ(DeflateFile(in, gz, 2, 777, &n, &err), 0) << size;
    EXPECT_EQ(err, 0);
    // n is the number of compressed bytes written, which is the size of the output file.
    EXPECT_EQ(n, ReadFile(gz).size());
    ASSERT_EQ(Shell("gzip -dc '" + gz + "' > '" + back + "'"), 0) << size;
    EXPECT_TRUE(ReadFile(back) == raw) << size;
  }
}

TEST_F(CmprFiles, PythonReadsZlibDeflatedFile) {
  Bytes raw = RandomBytes(3 * 16384 + 5, 12);
  std::string in = Path("raw"), z = Path("out.Z");
  WriteFile(in, raw);
  size_t n = 0;
  int err = 99;
  ASSERT_EQ(DeflateFile(in, z, 3, 0, &n, &err), 0);
  EXPECT_EQ(Python("import zlib\n"
                   "assert zlib.decompress(open('" + z + "', 'rb').read()) == open('" + in +
                   "', 'rb').read()\n"),
            0);
}

TEST_F(CmprFiles, InflatesGzipToolAndPythonFiles) {
  // All files are made first, by one run of the gzip tool and one of python3.
  const size_t sizes[] = {1, 16384, 16385, 5 * 16384, 300000};
  struct Files {
    size_t size;
    Bytes raw;
    std::string in, gz, z;
  };
  std::vector<Files> files;
  // set -e stops the script at the first gzip that fails, so a nonzero status means some file was
  // not made.
  std::string tool_cmd = "set -e\n", py_list;
  for (size_t size : sizes) {
    const std::string tag = std::to_string(size);
    Files f{size, ImageBytes(size, 8), Path("raw" + tag), Path("tool" + tag + ".gz"),
            Path("py" + tag + ".Z")};
    WriteFile(f.in, f.raw);
    tool_cmd += "gzip -c '" + f.in + "' > '" + f.gz + "'\n";
    py_list += "('" + f.in + "','" + f.z + "'),";
    files.push_back(f);
  }
  ASSERT_EQ(Shell(tool_cmd), 0);
  ASSERT_EQ(Python("import zlib\n"
                   "for i, o in [" + py_list + "]:\n"
                   "    open(o, 'wb').write(zlib.compress(open(i, 'rb').read(), 6))\n"),
            0);
  const std::string back = Path("back");
  for (const Files &f : files) {
    size_t n = 0;
    int err = 99;
    ASSERT_EQ(InflateFile(f.gz, back, 2, &n, &err), 0) << f.size;
    EXPECT_EQ(err, 1);
    EXPECT_EQ(n, f.size);
    EXPECT_TRUE(ReadFile(back) == f.raw) << f.size;
    ASSERT_EQ(InflateFile(f.z, back, 3, &n, &err), 0) << f.size;
    EXPECT_EQ(n, f.size);
    EXPECT_TRUE(ReadFile(back) == f.raw) << f.size;
  }
}

TEST_F(CmprFiles, ReadsEveryMemberOfGzipFile) {
  Bytes a = ImageBytes(40000, 1), b = RandomBytes(20000, 2), c = ImageBytes(5, 3);
  std::string fa = Path("a"), fb = Path("b"), fc = Path("c"), multi = Path("multi.gz"),
              back = Path("back"), tool = Path("tool");
  WriteFile(fa, a);
  WriteFile(fb, b);
  WriteFile(fc, c);
  // Three gzip members are appended into one file; the last holds only 5 bytes.
  ASSERT_EQ(Shell("gzip -c '" + fa + "' > '" + multi + "' && gzip -c '" + fb + "' >> '" + multi +
                  "' && gzip -c '" + fc + "' >> '" + multi + "'"),
            0);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  ASSERT_EQ(Shell("gzip -dc '" + multi + "' > '" + tool + "'"), 0);
  // The tool's output checks the file itself before the library is tried.
  ASSERT_TRUE(ReadFile(tool) == all);  // the tool reads all members
  size_t n = 0;
  int err = 99;
  ASSERT_EQ(InflateFile(multi, back, 2, &n, &err), 0);
  EXPECT_EQ(n, all.size());
  EXPECT_TRUE(ReadFile(back) == all);

  // Zero padding behind the last member is ignored, as the gzip tool does.
  Bytes padded = ReadFile(multi);
  padded.insert(padded.end(), 40000, 0);
  WriteFile(multi, padded);
  ASSERT_EQ(InflateFile(multi, back, 2, &n, &err), 0);
  EXPECT_TRUE(ReadFile(back) == all);
}

TEST_F(CmprFiles, TruncatedOrDamagedFileFails) {
  Bytes raw = ImageBytes(100000, 4);
  std::string in = Path("raw"), gz = Path("x.gz"), cut = Path("cut.gz"), back = Path("back");
  WriteFile(in, raw);
  ASSERT_EQ(Shell("gzip -c '" + in + "' > '" + gz + "'"), 0);
  Bytes z = ReadFile(gz);
  // Lengths 0, 3 and 12 end at or near the start, one third ends inside the data, size - 8 drops
  // the 8-byte trailer of CRC-32 and length, and size - 1 drops only its last byte.
  for (size_t len : {size_t{0}, size_t{3}, size_t{12}, z.size() / 3, z.size() - 8, z.size() - 1}) {
    WriteFile(cut, Bytes(z.begin(), z.begin() + static_cast<long>(len)));
    ASSERT_NE(Shell("gzip -t '" + cut + "' 2>/dev/null"), 0);  // the tool refuses it too
    size_t n = 0;
    int err = 99;
    testing::internal::CaptureStderr();
    EXPECT_EQ(InflateFile(cut, back, 2, &n, &err), -1) << len;
    std::string msg = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, -3) << len;
    EXPECT_NE(msg.find("cmpr_inflatefile: invalid or incomplete deflate data"), std::string::npos);
  }
  // A damaged byte in the middle, and data behind the stream that is not a
  // member, are errors.
  Bytes damaged = z;
  // Flipping bits in a middle byte damages the compressed data.
  damaged[damaged.size() / 2] ^= 0x55;
  WriteFile(cut, damaged);
  size_t n = 0;
  int err = 99;
  testing::internal::CaptureStderr();
  EXPECT_EQ(InflateFile(cut, back, 2, &n, &err), -1);
  Bytes garbage = z;
  // Bytes after the stream that do not begin a new member fail, unlike the zero padding accepted
  // in the previous test.
  garbage.insert(garbage.end(), {'x', 'y', 'z'});
  WriteFile(cut, garbage);
  EXPECT_EQ(InflateFile(cut, back, 2, &n, &err), -1);
  EXPECT_EQ(err, -3);
  // A zlib stream given as gzip.
  Bytes zl = Deflate(raw, 3);
  WriteFile(cut, zl);
  EXPECT_EQ(InflateFile(cut, back, 2, &n, &err), -1);
  EXPECT_EQ(err, -3);
  // Method 1 is refused with -1, not the data error -3.
  EXPECT_EQ(InflateFile(cut, back, 1, &n, &err), -1);
  EXPECT_EQ(err, -1);
  testing::internal::GetCapturedStderr();
}

TEST_F(CmprFiles, DeflateFileRefusesUnknownMethod) {
  std::string in = Path("raw"), out = Path("out");
  WriteFile(in, ImageBytes(100, 1));
  size_t n = 99;
  int err = 99;
  testing::internal::CaptureStderr();
  // Method 1 is refused with nothing written and one exact line on stderr.
  EXPECT_EQ(DeflateFile(in, out, 1, 0, &n, &err), -1);
  std::string msg = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, -1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(msg, std::string("cmpr_deflatefile: error reading or writing data buffer (") +
                     cmpr_version() + ")\n");
}

TEST(CmprDebug, TracesStreamSettings) {
  Bytes raw = ImageBytes(100, 1);
  // With debugging on, the trace goes to stdout. stderr is captured separately to hold the error
  // message of the failing inflate.
  cmpr_debug(1);
  testing::internal::CaptureStdout();
  Bytes z = Deflate(raw, 2);
  Bytes back(raw.size());
  size_t n = 0;
  int err = 0;
  testing::internal::CaptureStderr();
  // A gzip stream given as zlib fails, so the trace must end with errval -3.
  cmpr_inflate(back.data(), back.size(), z.data(), z.size(), 3, &n, &err);
  testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  cmpr_debug(0);
  EXPECT_NE(out.find("\n cmpr_deflate BEGIN"), std::string::npos) << out;
  // The traced deflateInit2 arguments are zlib's default level -1, method 8, window 31 for the
  // gzip wrapper, memory level 8 and default strategy 0.
  EXPECT_NE(out.find("deflateInit2(...,-1,8,31,8,0)\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" cmpr_deflate " + std::to_string(z.size()) + " bytes converted END\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" cmpr_inflate END (errval=-3)\n"), std::string::npos) << out;
  testing::internal::CaptureStdout();
  // After debugging is switched off, deflating prints nothing.
  Deflate(raw, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
