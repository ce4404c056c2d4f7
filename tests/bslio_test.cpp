// BSL reader: header files and their raw float binaries made by the tests'
// own python3 writer (struct, both byte orders), parsed into the BSL table
// and opened as read-only data files whose frames are images.
#include "omxpack/omxio/bslio.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "omxio_files_test_util.h"
#include "omxio_fixture_sets.h"

using namespace omxtest;

namespace {

// Writes BSL headers and binaries: frame f of memory m holds at pixel i the
// value m * 100000 + f * 1000 + i * 0.25.
constexpr const char kBslLib[] = R"PY(
def frames(m, d1, d2, n, order="<"):
    out = b""
    for f in range(1, n + 1):
        out += struct.pack(order + "%df" % (d1 * d2), *[m * 100000 + f * 1000 + i * 0.25 for i in range(d1 * d2)])
    return out
def indicator(d1, d2, n, extra=7):
    return " ".join(str(v) for v in [d1, d2, n] + [0] * extra)
def bsl(name, lines, end="\n"):
    write(name, ("\n".join(lines) + end).encode("latin-1"))
)PY";

// Registers the files of a test, written by script with the helpers above
// in a directory of their own; the test finds them with UseFiles(name).
bool Files(const char *name, const std::string &script) {
  // The registered script is the helper text above, then the test's own lines, then a line
  // printing ok, so every script can call frames, indicator and bsl. Each result is stored in a
  // namespace-scope const bool, so registering happens during static initialization, before any
  // test runs.
  return omxfix::RegisterFixtures(name, std::string(kBslLib) + script + "\nprint('ok')\n");
}

class Bsl : public ::testing::Test {
 protected:
  void SetUp() override { ResetLibrary(); }
  void TearDown() override { ResetLibrary(); }
  // The directory of a registered set of files (Files above) becomes the
  // test's directory.
  void UseFiles(const std::string &set) {
    // All sets come from one fixture run under one root; when that run failed, ok is false and the
    // writer's output becomes the failure message.
    const omxfix::FixtureFiles &files = omxfix::AllFixtures("bsl_fixtures");
    ASSERT_TRUE(files.ok) << files.output;
    dir = files.root + "/" + set;
    // A misspelled set name fails here rather than later as a failed open.
    ASSERT_EQ(access(dir.c_str(), F_OK), 0) << "no file set " << set;
  }
  std::string Path(const std::string &name) const { return dir + "/" + name; }
  // open_as_bsl_file; on failure the data-file entry must be free again.
  int OpenData(const std::string &name, int *err = nullptr, const char *mode = "read") {
    // st starts at -7, which neither branch below accepts, so an open that leaves its status
    // unwritten always fails a check.
    int e = -7, st = -7;
    int s = open_as_bsl_file(Path(name).c_str(), mode, &e, &st);
    if (err) *err = e;
    if (s >= 0) {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(e, 0);
    } else {
      // A failed open must report status 100 and a non-zero error, and entry 0 of the data-file
      // table must be free. With nothing else open, that means the failed open gave its entry
      // back.
      EXPECT_EQ(st, 100);
      EXPECT_NE(e, 0);
      EXPECT_EQ(search_free_stream(file_table()), 0);
    }
    return s;
  }
  // This is the same formula as frames in the script, in float. For m = 2, f = 1, i = 5 it gives
  // 201000 + 1.25 = 201001.25, the value of pixel 5 in memory 2's first frame.
  static float Value(int m, int f, int i) {
    return static_cast<float>(m * 100000 + f * 1000) + static_cast<float>(i) * 0.25f;
  }
  std::string dir;
};

// Runs first: nothing has opened a BSL file yet in this process.
TEST_F(Bsl, TableListingBeforeTheFirstOpenSaysSo) {
  testing::internal::CaptureStdout();
  print_bsl_filetable(stdout, 3, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bsl file table is not initialized\n");
}

TEST_F(Bsl, VersionText) { EXPECT_STREQ(bslio_version(), "bslio V0.65 2010-12-18"); }

TEST_F(Bsl, KeyComparisonModes) {
  struct Case {
    const char *a, *b;
    int mode, result;
  };
  // CaseSensitive puts "abc" after "ABC". UpperCase makes them equal but still compares text, so
  // "10" sorts before "9". Number compares values, so 10 > 9, "007" equals "7", -3 < 2, and "7a"
  // equals "7A". Results are exactly -1, 0 or 1.
  const Case cases[] = {
      {"abc", "ABC", Bsl_CaseSensitive, 1}, {"abc", "ABC", Bsl_UpperCase, 0},
      {"10", "9", Bsl_UpperCase, -1},       {"10", "9", Bsl_Number, 1},
      {"007", "7", Bsl_Number, 0},          {"-3", "2", Bsl_Number, -1},
      {"7a", "7A", Bsl_Number, 0},          {"x", "y", Bsl_CaseSensitive, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(compare_bsl_keys(c.a, c.b, c.mode), c.result) << c.a << " " << c.b << " " << c.mode;
  // Mode 3 is none of the three modes; the death test expects the process to exit with status 255,
  // whatever it prints.
  EXPECT_EXIT(compare_bsl_keys("a", "b", 3), testing::ExitedWithCode(255), "");
}

// The titles and the second binary name carry spaces and tabs to test trimming. Memory 1 has five
// 64 x 32 frames, memory 2 has one.
const bool kHeaderFiles = Files("header", R"PY(
write("data1.bin", frames(1, 64, 32, 5))
write("data2.bin", frames(2, 64, 32, 1))
bsl("head.bsl", ["  first title \t", "\tsecond title", indicator(64, 32, 5), "data1.bin",
                 indicator(64, 32, 1), "  data2.bin  "])
)PY");

TEST_F(Bsl, HeaderParsesIntoMemoriesFramesAndSpecifications) {
  UseFiles("header");
  // open_bsl_file parses the header into the BSL table, and the queries below read from that
  // table.
  int s = open_bsl_file(Path("head.bsl").c_str(), "read");
  ASSERT_GE(s, 0);
  char *first = nullptr, *second = nullptr;
  read_bsl_file_headers(s, &first, &second);
  EXPECT_STREQ(first, "first title");
  EXPECT_STREQ(second, "second title");
  long lo = 0, hi = 0;
  EXPECT_EQ(bsl_memory_range(s, &lo, &hi), 0);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 2);
  EXPECT_EQ(bsl_frame_range(s, 1, &lo, &hi), 0);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 5);
  EXPECT_EQ(bsl_frame_range(s, 2, &lo, &hi), 0);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(bsl_frame_range(s, 3, &lo, &hi), -1);
  // Frame 3 of memory 1: each 64 x 32 frame of 4-byte floats is 8192 bytes, so frame 3 starts
  // after two of them, at 16384.
  BslDataSpec *spec = read_bsl_data_spec(s, 1, 3);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->BinaryFilePos, 16384u);
  EXPECT_EQ(spec->BinaryFileLen, 8192u);
  EXPECT_EQ(std::string(spec->BinaryFileName), Path("data1.bin"));
  // Dim[0] is the number of dimensions, 2; Dim[1] and Dim[2] are the sizes from the indicator
  // line.
  EXPECT_EQ(spec->Dim[0], 2);
  EXPECT_EQ(spec->Dim[1], 64);
  EXPECT_EQ(spec->Dim[2], 32);
  EXPECT_EQ(spec->DataType, FloatIEEE32);
  EXPECT_EQ(spec->ByteOrder, omx_byteorder());
  EXPECT_EQ(spec->RasterConfiguration, 1);
  EXPECT_EQ(spec->Compression, UnCompressed);
  // The spec only locates the frame in its binary; Data stays null.
  EXPECT_EQ(spec->Data, nullptr);
  // Binary names are joined to the header's directory after trimming, which is why "  data2.bin  "
  // matches Path("data2.bin"). Frame 6 of a five-frame memory and the absent memory 4 both give no
  // spec.
  EXPECT_EQ(std::string(read_bsl_data_spec(s, 2, 1)->BinaryFileName), Path("data2.bin"));
  EXPECT_EQ(read_bsl_data_spec(s, 1, 6), nullptr);
  EXPECT_EQ(read_bsl_data_spec(s, 4, 1), nullptr);
  std::string listing;
  {
    FILE *f = std::tmpfile();
    print_bsl_filetable(f, 3, 0);
    std::rewind(f);
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    listing.assign(buf, n);
    std::fclose(f);
  }
  // The listing shows memory 1's binary name as written in the header, not the joined path, and
  // the frame count 5.
  EXPECT_NE(listing.find("'1' = 'data1.bin'"), std::string::npos) << listing;
  EXPECT_NE(listing.find("'5'"), std::string::npos) << listing;
  EXPECT_EQ(close_bsl_file(s), 0);
  // A second close of the same stream fails. After closing, every query on the stream gives null
  // titles, -1 or no spec.
  EXPECT_EQ(close_bsl_file(s), -1);
  read_bsl_file_headers(s, &first, &second);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(bsl_memory_range(s, &lo, &hi), -1);
  EXPECT_EQ(read_bsl_data_spec(s, 1, 1), nullptr);
}

const bool kReadonlyFiles = Files("readonly", R"PY(
write("data1.bin", frames(1, 64, 32, 5))
write("data2.bin", frames(2, 64, 32, 1))
bsl("head.bsl", [" Title one ", "Sub two  ", indicator(64, 32, 5), "data1.bin",
                 indicator(64, 32, 1), "data2.bin"])
)PY");

TEST_F(Bsl, OpensAsReadOnlyDataFileWithFramesAsImages) {
  UseFiles("readonly");
  int s = OpenData("head.bsl");
  ASSERT_GE(s, 0);
  DFile *file = stream_file(s);
  EXPECT_EQ(file->Flags.ReadOnlyFile, 1);
  EXPECT_EQ(file->Flags.ExistingFile, 1);
  DChain *chain = nullptr;
  // Memory 1 becomes the chain "Image.Psd" and memory 2 becomes "Image.Psd.2", with one block per
  // frame: 5 and 1.
  ASSERT_EQ(search_data_chain(file, "Image.Psd", &chain), 0);
  EXPECT_EQ(chain->BlockList.size(), 5u);
  ASSERT_EQ(search_data_chain(file, "Image.Psd.2", &chain), 0);
  EXPECT_EQ(chain->BlockList.size(), 1u);
  // Frame and memory 0, 0 address the general header, which holds the trimmed titles as Title and
  // SubTitle. 3, 1 is frame 3 of memory 1, whose keys come from the indicator line and the byte
  // order in use.
  EXPECT_EQ(ReadKey(s, 0, 0, "Title"), "Title one");
  EXPECT_EQ(ReadKey(s, 0, 0, "SubTitle"), "Sub two");
  EXPECT_EQ(ReadKey(s, 3, 1, "Dim_1"), "64");
  EXPECT_EQ(ReadKey(s, 3, 1, "Dim_2"), "32");
  EXPECT_EQ(ReadKey(s, 3, 1, "DataType"), "FloatValue");
  EXPECT_EQ(ReadKey(s, 3, 1, "ByteOrder"), omx_byteorder2string(omx_byteorder()));
  EXPECT_EQ(ReadKey(s, 3, 1, "Compression"), "None");
  EXPECT_EQ(ReadKey(s, 3, 1, "DataRasterConfiguration"), "<none>");
  for (int m = 1; m <= 2; ++m) {
    for (int f = 1; f <= (m == 1 ? 5 : 1); ++f) {
      int e = 0;
      std::vector<long> dims;
      std::vector<float> v;
      // Every frame of both memories is read. The checks cover pixels 0 and 1, the pair around
      // index 64, and the last of the 2048.
      ASSERT_EQ(ReadFloats(s, f, m, &dims, &v, &e), 0) << m << " " << f << " " << e;
      ASSERT_EQ(dims, (std::vector<long>{64, 32}));
      ASSERT_EQ(v.size(), 2048u);
      for (int i : {0, 1, 63, 64, 2047}) EXPECT_EQ(v[i], Value(m, f, i)) << m << " " << f << " " << i;
    }
  }
  int e = 0;
  std::vector<float> v;
  EXPECT_EQ(ReadFloats(s, 6, 1, nullptr, &v, &e), 1);
  EXPECT_EQ(e, CouldNotFindHeader);
  // Never written.
  DBlock *block = nullptr;
  // Opening a block for writing fails with FileIsNotWritable because the file was opened
  // read-only.
  EXPECT_EQ(open_write_block(s, 1, 1, &block, &e), -1);
  EXPECT_EQ(e, FileIsNotWritable);
  EXPECT_EQ(Close(s), 0);
}

const bool kBigendianFiles = Files("bigendian", R"PY(
write("be.bin", frames(1, 8, 4, 3, ">"))
bsl("be.bsl", ["t", "s", indicator(8, 4, 3), "be.bin"])
)PY");

TEST_F(Bsl, BigEndianBinariesWithTheInputByteOrderSet) {
  UseFiles("bigendian");
  // The input byte order is set before the open. Every frame's ByteOrder key then reads
  // HighByteFirst, and all 32 pixels of each 8 x 4 frame decode to the written values.
  omx_set_bsl_input_byteorder(HighByteFirst);
  int s = OpenData("be.bsl");
  ASSERT_GE(s, 0);
  for (int f = 1; f <= 3; ++f) {
    EXPECT_EQ(ReadKey(s, f, 1, "ByteOrder"), "HighByteFirst");
    int e = 0;
    std::vector<float> v;
    ASSERT_EQ(ReadFloats(s, f, 1, nullptr, &v, &e), 0) << e;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(v[i], Value(1, f, i)) << f << " " << i;
  }
  EXPECT_EQ(Close(s), 0);
  // Reopening under LowByteFirst shows that the order is taken from the setting at open time, not
  // from the data. It also leaves LowByteFirst set for later tests.
  omx_set_bsl_input_byteorder(LowByteFirst);
  s = OpenData("be.bsl");
  ASSERT_GE(s, 0);
  EXPECT_EQ(ReadKey(s, 1, 1, "ByteOrder"), "LowByteFirst");
  EXPECT_EQ(Close(s), 0);
}

const bool kManyMemoriesFiles = Files("many_memories", R"PY(
lines = ["t", "s"]
for m in range(1, 12):
    write("m%d.bin" % m, frames(m, 2, 2, 1))
    lines += [indicator(2, 2, 1), "m%d.bin" % m]
bsl("many.bsl", lines)
)PY");

TEST_F(Bsl, TenOrMoreMemoriesKeepTheirOwnNumbers) {
  UseFiles("many_memories");
  int s = OpenData("many.bsl");
  ASSERT_GE(s, 0);
  // Memories 10 and 11 must read their own binaries: pixel 3 of memory 10 is Value(10, 1, 3) =
  // 1001000.75.
  for (int m = 1; m <= 11; ++m) {
    int e = 0;
    std::vector<float> v;
    ASSERT_EQ(ReadFloats(s, 1, m, nullptr, &v, &e), 0) << m;
    EXPECT_EQ(v[3], Value(m, 1, 3)) << m;
  }
  EXPECT_EQ(stream_file(s)->ChainList.size(), 12u);  // General and 11 memories
  EXPECT_EQ(Close(s), 0);
}

// nolf.bsl lacks the final line feed. dangling.bsl ends with an indicator and no binary line.
// crlf.bsl ends each line with a carriage return and has junk after one inside its last line.
// emptylast.bsl has an empty line after its pair.
const bool kLastLinesFiles = Files("last_lines", R"PY(
write("a.bin", frames(1, 2, 2, 1))
write("b.bin", frames(2, 2, 2, 2))
bsl("nolf.bsl", ["t", "s", indicator(2, 2, 1), "a.bin", indicator(2, 2, 2), "b.bin"], end="")
bsl("dangling.bsl", ["t", "s", indicator(2, 2, 1), "a.bin", indicator(2, 2, 2)])
bsl("crlf.bsl", ["t\r", "s\r", indicator(2, 2, 1) + "\r", "a.bin\rjunk"])
bsl("emptylast.bsl", ["t", "s", indicator(2, 2, 1), "a.bin", ""])
)PY");

TEST_F(Bsl, LastLineWithoutLineFeedIsReadAndDanglingIndicatorIgnored) {
  UseFiles("last_lines");
  int s = open_bsl_file(Path("nolf.bsl").c_str(), "read");
  ASSERT_GE(s, 0);
  long lo = 0, hi = 0;
  EXPECT_EQ(bsl_memory_range(s, &lo, &hi), 0);
  EXPECT_EQ(hi, 2);
  // The second pair is found, so the last line, "b.bin" without a line feed, was read.
  EXPECT_EQ(std::string(read_bsl_data_spec(s, 2, 2)->BinaryFileName), Path("b.bin"));
  EXPECT_EQ(close_bsl_file(s), 0);
  // Each of these yields only memory 1 from a.bin. The dangling indicator and the empty line add
  // no memory, and the name in "a.bin\rjunk" ends at the carriage return.
  for (const char *name : {"dangling.bsl", "crlf.bsl", "emptylast.bsl"}) {
    s = open_bsl_file(Path(name).c_str(), "read");
    ASSERT_GE(s, 0) << name;
    EXPECT_EQ(bsl_memory_range(s, &lo, &hi), 0) << name;
    EXPECT_EQ(lo, 1) << name;
    EXPECT_EQ(hi, 1) << name;
    EXPECT_EQ(std::string(read_bsl_data_spec(s, 1, 1)->BinaryFileName), Path("a.bin")) << name;
    EXPECT_EQ(close_bsl_file(s), 0);
  }
}

// A binary below a directory path of 602 characters.
const bool kLongLinesFiles = Files("long_lines", R"PY(
SUB = "d" * 200 + "/" + "e" * 200 + "/" + "f" * 200
os.makedirs(SUB)
write(SUB + "/long.bin", frames(1, 3, 2, 2))
write("short.bin", frames(2, 3, 2, 1))
bsl("long.bsl", ["t" * 700, "s", indicator(3, 2, 2, extra=300), SUB + "/long.bin",
                 indicator(3, 2, 1), "short.bin"])
)PY");

// The title is 700 characters, the first indicator has 300 extra zeros, and the first binary's
// relative path is over 600 characters.
TEST_F(Bsl, LongLinesAreReadWhole) {
  UseFiles("long_lines");
  int s = OpenData("long.bsl");
  ASSERT_GE(s, 0);
  EXPECT_EQ(ReadKey(s, 0, 0, "Title"), std::string(700, 't'));
  int e = 0;
  std::vector<float> v;
  ASSERT_EQ(ReadFloats(s, 2, 1, nullptr, &v, &e), 0) << e;
  EXPECT_EQ(v[5], Value(1, 2, 5));
  // Memory 2 comes after the long lines, so reading its values from short.bin shows the parser
  // stayed in step.
  ASSERT_EQ(ReadFloats(s, 1, 2, nullptr, &v, &e), 0) << e;
  EXPECT_EQ(v[5], Value(2, 1, 5));
  EXPECT_EQ(Close(s), 0);
}

const bool kBinaryNamesFiles = Files("binary_names", R"PY(
write("here.bin", frames(1, 2, 2, 1))
bsl("here.bsl", ["t", "s", indicator(2, 2, 1), "here.bin"])
bsl("abs.bsl", ["t", "s", indicator(2, 2, 1), "/here.bin"])
)PY");

TEST_F(Bsl, BinaryNamesAreRelativeToTheHeaderDirectory) {
  UseFiles("binary_names");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The header is opened by a relative name from inside its directory. The directory is read back
  // with getcwd because the resolved path can differ from dir, for example through a symbolic
  // link.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  int s = open_bsl_file("here.bsl", "read");
  // The name is taken and the stream closed before changing back, so a failing assertion below
  // cannot leave the process in the test's directory.
  std::string name = s >= 0 ? read_bsl_data_spec(s, 1, 1)->BinaryFileName : "";
  if (s >= 0) close_bsl_file(s);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_GE(s, 0);
  EXPECT_EQ(name, std::string(here) + "/here.bin");
  // An absolute name on the line is still taken below the header's directory.
  s = open_bsl_file(Path("abs.bsl").c_str(), "read");
  ASSERT_GE(s, 0);
  // Joining adds a slash before the name's own leading slash, giving two.
  EXPECT_EQ(std::string(read_bsl_data_spec(s, 1, 1)->BinaryFileName), dir + "//here.bin");
  EXPECT_EQ(close_bsl_file(s), 0);
}

// Memory 1 claims 0 frames and names a binary that does not exist; memory 2 has two frames.
const bool kNoFramesFiles = Files("no_frames", R"PY(
write("b.bin", frames(2, 2, 2, 2))
bsl("skip.bsl", ["t", "s", indicator(2, 2, 0), "none.bin", indicator(2, 2, 2), "b.bin"])
)PY");

TEST_F(Bsl, MemoriesWithoutFramesAreSkipped) {
  UseFiles("no_frames");
  int s = OpenData("skip.bsl");
  ASSERT_GE(s, 0);
  DChain *chain = nullptr;
  // The empty memory makes no chain at all. Memory 2 keeps its number, as "Image.Psd.2" with two
  // blocks.
  EXPECT_EQ(search_data_chain(stream_file(s), "Image.Psd", &chain), -1);
  ASSERT_EQ(search_data_chain(stream_file(s), "Image.Psd.2", &chain), 0);
  EXPECT_EQ(chain->BlockList.size(), 2u);
  int e = 0;
  std::vector<float> v;
  ASSERT_EQ(ReadFloats(s, 2, 2, nullptr, &v, &e), 0) << e;
  EXPECT_EQ(v[3], Value(2, 2, 3));
  EXPECT_EQ(Close(s), 0);
}

// Each case breaks the header in one way: nine indicator numbers instead of ten, a zero or
// negative size, a negative frame count, three 4 x 4 frames where ok.bin holds two, a missing
// binary, a name with "..", two sizes of 2^40 whose product overflows, 2^62 frames, a directory as
// binary, an empty indicator, only one title, an empty file, an indicator line of 40000 numbers,
// and 200000 zero bytes.
const bool kBadHeadersFiles = Files("bad_headers", R"PY(
write("ok.bin", frames(1, 4, 4, 2))
os.makedirs("sub", exist_ok=True)
write("sub/in.bin", frames(1, 4, 4, 2))
cases = {
    "nine.bsl": ["t", "s", "4 4 2 0 0 0 0 0 0", "ok.bin"],
    "zerodim.bsl": ["t", "s", indicator(0, 4, 1), "ok.bin"],
    "negdim.bsl": ["t", "s", indicator(4, -4, 1), "ok.bin"],
    "negframes.bsl": ["t", "s", indicator(4, 4, -1), "ok.bin"],
    "toomany.bsl": ["t", "s", indicator(4, 4, 3), "ok.bin"],
    "missing.bsl": ["t", "s", indicator(4, 4, 1), "nothere.bin"],
    "dotdot.bsl": ["t", "s", indicator(4, 4, 1), "sub/../ok.bin"],
    "overflow.bsl": ["t", "s", indicator(2**40, 2**40, 1), "ok.bin"],
    "hugecount.bsl": ["t", "s", indicator(1, 1, 2**62), "ok.bin"],
    "directory.bsl": ["t", "s", indicator(1, 1, 1), "sub"],
    "emptyind.bsl": ["t", "s", "", "ok.bin"],
    "onetitle.bsl": ["only one"],
    "nothing.bsl": [],
}
for name, lines in cases.items():
    bsl(name, lines, end="\n" if lines else "")
write("longline.bsl", b"t\ns\n" + b"1 " * 40000 + b"\nok.bin\n")
write("zeros.bsl", b"\0" * 200000)
bsl("good.bsl", ["t", "s", indicator(4, 4, 2), "ok.bin"])
bsl("titles.bsl", ["t", "s"])
write("cut.bsl", b"t\ns\n4 4")
)PY");

TEST_F(Bsl, BadHeadersFailAndReleaseEveryEntry) {
  UseFiles("bad_headers");
  const char *names[] = {"nine.bsl",     "zerodim.bsl",  "negdim.bsl",     "negframes.bsl",
                         "toomany.bsl",  "missing.bsl",  "dotdot.bsl",     "overflow.bsl",
                         "hugecount.bsl", "directory.bsl", "emptyind.bsl", "onetitle.bsl",
                         "nothing.bsl",  "longline.bsl", "zeros.bsl",      "nosuchfile.bsl"};
  // There are 16 names with two failing opens each per round. If a failure held its entry, the
  // 20-entry table would fill in the first round, and the opens of good.bsl below would not get
  // streams 0 to 19.
  for (int round = 0; round < 2; ++round) {  // more failures than table entries
    for (const char *name : names) {
      int e = 0;
      EXPECT_EQ(OpenData(name, &e), -1) << name;
      EXPECT_EQ(e, CannotOpenAsBslFile) << name;
      EXPECT_EQ(open_bsl_file(Path(name).c_str(), "read"), -1) << name;
    }
  }
  // Headers without a complete pair are valid but hold no memory: they do
  // not open as data files.
  for (const char *name : {"titles.bsl", "cut.bsl"}) {
    int s = open_bsl_file(Path(name).c_str(), "read");
    ASSERT_GE(s, 0) << name;
    long lo = 0, hi = 0;
    EXPECT_EQ(bsl_memory_range(s, &lo, &hi), -1) << name;
    EXPECT_EQ(close_bsl_file(s), 0) << name;
    int e = 0;
    EXPECT_EQ(OpenData(name, &e), -1) << name;
    EXPECT_EQ(e, CannotOpenAsBslFile) << name;
  }
  // The BSL table is free again: all 20 entries can be used.
  std::vector<int> streams;
  // "old" opens an existing header. Entries are handed out lowest first, so the i-th open gets
  // stream i, and once all are in use a further open fails.
  for (int i = 0; i < MaxBslFiles; ++i) {
    int s = open_bsl_file(Path("good.bsl").c_str(), "old");
    EXPECT_EQ(s, i);
    streams.push_back(s);
  }
  EXPECT_EQ(open_bsl_file(Path("good.bsl").c_str(), "read"), -1);
  for (int s : streams) EXPECT_EQ(close_bsl_file(s), 0);
  int s = OpenData("good.bsl");
  EXPECT_GE(s, 0);
  EXPECT_EQ(Close(s), 0);
}

const bool kModesFiles = Files("modes", R"PY(
write("ok.bin", frames(1, 4, 4, 1))
bsl("keep.bsl", ["t", "s", indicator(4, 4, 1), "ok.bin"])
)PY");

TEST_F(Bsl, ModesThatWouldCreateOrTruncateAreRefused) {
  UseFiles("modes");
  std::string before = ReadFile(Path("keep.bsl"));
  // Every one of these modes is refused by both open functions. created.bsl is not made, and
  // keep.bsl stays the same byte for byte, while "old" is accepted like "read".
  for (const char *mode : {"new", "any", "temp", "wb", ""}) {
    EXPECT_EQ(open_bsl_file(Path("keep.bsl").c_str(), mode), -1) << mode;
    int e = 0;
    EXPECT_EQ(OpenData("keep.bsl", &e, mode), -1) << mode;
    EXPECT_EQ(e, CannotOpenAsBslFile) << mode;
  }
  EXPECT_EQ(open_bsl_file(Path("created.bsl").c_str(), "new"), -1);
  EXPECT_EQ(access(Path("created.bsl").c_str(), F_OK), -1);
  EXPECT_EQ(ReadFile(Path("keep.bsl")), before);
  int s = OpenData("keep.bsl", nullptr, "old");
  EXPECT_GE(s, 0);
  EXPECT_EQ(Close(s), 0);
}

// many.bin holds 100000 one-pixel frames, frame f holding (f - 1) * 0.5. sparse.bin is 1200000
// bytes with nothing written, large enough for 300000 one-pixel frames.
const bool kManyFramesFiles = Files("many_frames", R"PY(
n = 100000
write("many.bin", struct.pack("<%df" % n, *[i * 0.5 for i in range(n)]))
bsl("many.bsl", ["t", "s", indicator(1, 1, n), "many.bin"])
f = open("sparse.bin", "wb"); f.truncate(4 * 300000); f.close()
bsl("limit.bsl", ["t", "s", indicator(1, 1, 300000), "sparse.bin"])
)PY");

TEST_F(Bsl, ManyFramesOpenQuicklyAndTheFrameLimitHolds) {
  UseFiles("many_frames");
  int s = OpenData("many.bsl");
  ASSERT_GE(s, 0);
  int e = 0;
  std::vector<float> v;
  // The last frame, 100000, holds 99999 * 0.5 = 49999.5.
  ASSERT_EQ(ReadFloats(s, 100000, 1, nullptr, &v, &e), 0) << e;
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], 99999 * 0.5f);
  EXPECT_EQ(Close(s), 0);
  // 300000 frames exceed MaxBslFrames, and sparse.bin is large enough to hold them, so only the
  // frame limit can refuse limit.bsl.
  EXPECT_GT(300000UL, MaxBslFrames);
  EXPECT_EQ(OpenData("limit.bsl", &e), -1);
  EXPECT_EQ(e, CannotOpenAsBslFile);
}

}  // namespace
