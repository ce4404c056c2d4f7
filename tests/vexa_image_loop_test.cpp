// The image loop: cycles over files and images, progress lines, write timing
// of the output image (increments, "add"), one-to-many and many-to-one modes,
// missing files and images, variances, the common orientation, file names
// with bracket keys, and the error path (files closed, context kept). Inputs
// are made by the tests' python3 writer (or are the dummy stream
// "/dev/null"), the per-image routine is a stub that records what it was
// handed, and outputs are read back by the tests' python3 reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexapack/VexaImage.h"
#include "vexapack/VexaImageLoop_internal.h"
#include "vexapack/VexaOption.h"
#include "vexapack/VexaOption_internal.h"
#include "omxpack/omxio/omxio.h"
#include "vexa_image_test_util.h"

namespace {

// What the stub routine saw in one call.
struct Call {
  long num0 = 0, num1 = 0;      // current image numbers of blocks 0 and 1
  long out_imnum = 0, in_imnum = 0;
  std::vector<float> in_data;   // input 1's data
  long in_dim1 = 0, in_dim2 = 0;
  bool in_var = false, out_var = false;
  long in_ori = 0, common_ori = 0;
  long cycles = 0;
  int single2multi = 0, multi2single = 0;
  int out_first = 0, out_last = 0;  // ImageIsFirst / ImageIsLast of the output
  int out_complete = 0, in_complete = 0;  // ImageIsComplete of the output and input 1
};

// What the termination routine saw just before each write.
struct Write {
  long imnum = 0, loop_count = 0, actual_loop_count = 0, cycles = 0;
};

std::vector<Call> g_calls;
std::vector<Write> g_writes;
size_t g_fail_at = 0;  // the call (1, 2, ...) at which the stub fails; 0 never

// The per-image routine of the tests: records its arguments and adds input
// 1 into the output (the output then holds the sum of the inputs gathered).
void Stub(CmdBlk *pcb, long *num, ImgHeadBlk *ihb, int *pstatus) {
  *pstatus = Success;
  Call c;
  c.num0 = num[0];
  c.num1 = num[1];
  c.out_imnum = ihb[0].ImNum;
  c.in_imnum = ihb[1].ImNum;
  c.in_dim1 = ihb[1].Dim[1];
  c.in_dim2 = ihb[1].Dim[2];
  if (ihb[1].Data) c.in_data.assign(ihb[1].Data, ihb[1].Data + c.in_dim1 * c.in_dim2);
  c.in_var = ihb[1].VarDat != nullptr;
  c.out_var = ihb[0].VarDat != nullptr;
  c.in_ori = ihb[1].Orientation.V;
  c.common_ori = pcb->CommonOrientation.V;
  c.cycles = pcb->Cycles;
  c.single2multi = Single2Multi();
  c.multi2single = Multi2Single();
  c.out_first = ImageIsFirst(pcb, 0, ihb);
  c.out_last = ImageIsLast(pcb, 0, ihb);
  c.out_complete = ImageIsComplete(0);
  c.in_complete = ImageIsComplete(1);
  g_calls.push_back(c);
  ImgHeadBlk &out = ihb[0];
  if (out.Data && ihb[1].Data && out.Dim[1] == c.in_dim1 && out.Dim[2] == c.in_dim2) {
    for (long i = 0; i < c.in_dim1 * c.in_dim2; ++i)
      out.Data[i] = (ImageIsNew(0, ihb) ? 0.0f : out.Data[i]) + ihb[1].Data[i];
  }
  if (g_fail_at == g_calls.size()) *pstatus = Failed;
}

void Term(CmdBlk *pcb, long *, ImgHeadBlk *ihb, int *pstatus) {
  *pstatus = Success;
  g_writes.push_back({ihb[0].ImNum, ihb[0].LoopCount, ihb[0].ActualLoopCount, pcb->Cycles});
}

std::string Ramp(long n) {
  std::string s;
  for (int i = 0; i < 6; ++i) {
    if (i) s.push_back(' ');
    s.append(std::to_string(n * 10 + i));
  }
  return s;
}

// Image n of the input files: 3 x 2 values n*10 + i, with extra keys.
imgtest::Image RampImage(long n, int memory = 1,
                         std::vector<std::pair<std::string, std::string>> keys = {}) {
  imgtest::Image im;
  im.number = n;
  im.memory = memory;
  im.dim1 = 3;
  im.dim2 = 2;
  for (int i = 0; i < 6; ++i) im.values.push_back(static_cast<double>(n * 10 + i));
  im.keys = std::move(keys);
  return im;
}

class ImageLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    omx_free_data_file();
    VexaError_init();
    g_calls.clear();
    g_writes.clear();
    g_fail_at = 0;
    std::string base = std::string(VEXA_TEST_BINARY_DIR) + "/vexa_loop_tmp";
    dir = base + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string cmd = "mkdir -p '" + base + "' && rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override {
    release_option_table(&cb.co);
    release_option_table(&cb.io);
    omx_free_data_file();
    omx_history_free(VexaHistoryKey);
    VexaError_init();
  }

  std::string Path(const std::string &name) const { return dir + "/" + name; }

  // Writes a file of the ramp images first..last.
  void Images(const std::string &name, long first, long last) {
    std::vector<imgtest::Image> images;
    for (long n = first; n <= last; ++n) images.push_back(RampImage(n));
    imgtest::WriteImages(dir, name, images);
  }
  // One line per data block of a file: its id, dimensions and values.
  std::string Summary(const std::string &name) {
    std::string out;
    for (const imgtest::Block &b : imgtest::ReadBlocks(dir, name)) {
      if (!b.has_array) continue;
      const std::string *d1 = b.Value("Dim_1"), *d2 = b.Value("Dim_2");
      out += b.id + " " + (d1 ? *d1 : "?") + "x" + (d2 ? *d2 : "?");
      for (double value : b.values) {
        char v[32];
        std::snprintf(v, sizeof v, " %g", value);
        out += v;
      }
      out += "\n";
    }
    return out;
  }
  // The ids of the variance blocks of a file, separated by blanks.
  std::string ErrorIds(const std::string &name) {
    std::string ids;
    for (const imgtest::Block &b : imgtest::ReadBlocks(dir, name))
      if (b.id.find("Error") != std::string::npos) ids += (ids.empty() ? "" : " ") + b.id;
    return ids;
  }

  // Initialises the blocks (two: output and input 1) and reads the options,
  // as a program's main does; input 1 is opened "o+fp" and the output "a+ip",
  // the modes the block dialogue gives them.
  void Options(const std::vector<std::string> &words, int blocks = 2) {
    release_option_table(&cb.co);
    release_option_table(&cb.io);
    args = {"loop", "-i1mod", "o+fp", "-omod", "a+ip"};
    if (blocks > 2) args.insert(args.end(), {"-i2mod", "o+fp"});
    args.insert(args.end(), words.begin(), words.end());
    argv.clear();
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    InitOptions("<usage>", "<version>", nullptr, 1, &cb, ib, blocks);
    int arg = 0;
    int status = -7;
    ReadOptions(argv.data(), &arg, &cb, ib, &status);
    ASSERT_EQ(status, Success) << "options";
  }

  // Runs the loop with the stub and returns its standard output.
  std::string Run(int allneeded = 1, ImageLoopFunction term = Term) {
    testing::internal::CaptureStdout();
    ImageLoop(&cb, ib, Stub, nullptr, term, allneeded, &status);
    return testing::internal::GetCapturedStdout();
  }

  std::string ReadLine(const std::string &name, long image, long memory = 1) {
    return "Reading image: " + Path(name) + ", Image : " + std::to_string(image) +
           (memory != 1 ? ", Memory : " + std::to_string(memory) : "");
  }
  std::string WriteLines(const std::string &name, long image) {
    return "Writing : " + Path(name) + ", Image : " + std::to_string(image) + "\n\n";
  }

  CmdBlk cb{};
  ImgBlk ib[3]{};
  int status = -7;
  std::string dir;
  std::vector<std::string> args;
  std::vector<char *> argv;
};

// ---------------------------------------------------------------------------
// Cycles, progress lines and write timing
// ---------------------------------------------------------------------------

TEST_F(ImageLoopTest, TenImagesGiveTenCyclesAndTenOutputImages) {
  Images("a.omx", 1, 10);
  Options({"-i1nam", Path("a.omx"), "-onam", Path("b.omx")});
  std::string out = Run();
  ASSERT_EQ(status, Success);
  std::string expected, summary;
  for (long n = 1; n <= 10; ++n) {
    expected += ReadLine("a.omx", n) + " done\n" + WriteLines("b.omx", n);
    summary += std::to_string(n) + ".Image.Psd 3x2 " + Ramp(n) + "\n";
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(Summary("b.omx"), summary);
  ASSERT_EQ(g_calls.size(), 10u);
  for (long n = 1; n <= 10; ++n) {
    const Call &c = g_calls[static_cast<size_t>(n - 1)];
    EXPECT_EQ(c.num0, n);
    EXPECT_EQ(c.num1, n);
    EXPECT_EQ(c.out_imnum, n);
    EXPECT_EQ(c.in_imnum, n);
    EXPECT_EQ(c.cycles, 1);
    EXPECT_EQ(c.single2multi, 0);
    EXPECT_EQ(c.multi2single, 0);
  }
  EXPECT_EQ(g_calls[0].in_data, (std::vector<float>{10, 11, 12, 13, 14, 15}));
  // Every write came after exactly one cycle.
  ASSERT_EQ(g_writes.size(), 10u);
  for (const Write &w : g_writes) {
    EXPECT_EQ(w.loop_count, 1);
    EXPECT_EQ(w.actual_loop_count, 1);
  }
  // All files are closed at the end.
  EXPECT_EQ(ib[0].Stream, -1);
  EXPECT_EQ(ib[1].Stream, -1);
}

TEST_F(ImageLoopTest, OutputIncrementZeroGathersAllCyclesIntoImageOne) {
  Images("a.omx", 1, 10);
  Options({"-i1nam", Path("a.omx"), "-onam", Path("b.omx"), "-oinc", "0"});
  std::string out = Run();
  ASSERT_EQ(status, Success);
  std::string expected;
  for (long n = 1; n <= 10; ++n) expected += ReadLine("a.omx", n) + " done\n";
  expected += WriteLines("b.omx", 1);
  EXPECT_EQ(out, expected);
  ASSERT_EQ(g_writes.size(), 1u);
  EXPECT_EQ(g_writes[0].imnum, 1);
  EXPECT_EQ(g_writes[0].cycles, 10);
  EXPECT_EQ(g_writes[0].loop_count, 10);
  EXPECT_EQ(g_writes[0].actual_loop_count, 10);
  // Sum of the ramps of images 1 to 10: 550 + 10 i.
  EXPECT_EQ(Summary("b.omx"), "1.Image.Psd 3x2 550 560 570 580 590 600\n");
}

TEST_F(ImageLoopTest, AddWritesAfterEveryThirdCycleAndAtTheEnd) {
  Images("a.omx", 1, 10);
  Options({"-i1nam", Path("a.omx"), "-onam", Path("b.omx"), "-add", "3"});
  std::string out = Run();
  ASSERT_EQ(status, Success);
  std::string expected;
  for (long n = 1; n <= 10; ++n) {
    expected += ReadLine("a.omx", n) + " done\n";
    if (n % 3 == 0 || n == 10) expected += WriteLines("b.omx", n - (n == 10 ? 0 : 2));
  }
  EXPECT_EQ(out, expected);
  ASSERT_EQ(g_writes.size(), 4u);
  const long counts[] = {3, 3, 3, 1};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(g_writes[i].loop_count, counts[i]) << i;
  // Images 1, 4, 7 hold three inputs each, image 10 the last one.
  EXPECT_EQ(Summary("b.omx"),
            "1.Image.Psd 3x2 60 63 66 69 72 75\n"
            "4.Image.Psd 3x2 150 153 156 159 162 165\n"
            "7.Image.Psd 3x2 240 243 246 249 252 255\n"
            "10.Image.Psd 3x2 " + Ramp(10) + "\n");
}

TEST_F(ImageLoopTest, ImageIsCompleteInTheCycleAfterWhichTheOutputIsWritten) {
  struct Case {
    std::string input;
    std::vector<std::string> options;
    std::vector<int> complete;  // ImageIsComplete(0) in each call of the routine
    size_t writes;
  };
  const Case cases[] = {
      {"a.omx", {}, {1, 1, 1, 1, 1}, 5},
      {"a.omx", {"-add", "2"}, {0, 1, 0, 1, 1}, 3},
      {"a.omx", {"-add", "3"}, {0, 0, 1, 0, 1}, 2},
      {"a.omx", {"-oinc", "0"}, {0, 0, 0, 0, 1}, 1},
      // Image 3 is missing: the cycle that completes the first output image
      // runs no routine, and the image is written all the same.
      {"gap.omx", {"-add", "3"}, {0, 0, 0, 0, 1}, 2},
  };
  imgtest::WriteImages(dir, "gap.omx",
                       {RampImage(1), RampImage(2), RampImage(4), RampImage(5), RampImage(6)});
  Images("a.omx", 1, 5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input + (c.options.empty() ? "" : " " + c.options[0] + " " + c.options[1]));
    g_calls.clear();
    g_writes.clear();
    std::vector<std::string> options = {"-i1nam", Path(c.input), "-onam", Path("b.omx"),
                                        "-omod", "n"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Options(options);
    Run();
    ASSERT_EQ(status, Success);
    std::vector<int> complete;
    for (const Call &call : g_calls) {
      complete.push_back(call.out_complete);
      EXPECT_EQ(call.in_complete, 0);
    }
    EXPECT_EQ(complete, c.complete);
    EXPECT_EQ(g_writes.size(), c.writes);
    // Outside the routine no image is being completed.
    EXPECT_EQ(ImageIsComplete(0), 0);
    VexaError_init();
  }
}

TEST_F(ImageLoopTest, NegativeIncrementRunsFromTheHighestImageDown) {
  Images("a.omx", 3, 6);
  Options({"-i1nam", Path("a.omx"), "-onam", Path("b.omx"), "-i1inc", "-1"});
  std::string out = Run();
  ASSERT_EQ(status, Success);
  std::string expected;
  for (long n = 6; n >= 3; --n) expected += ReadLine("a.omx", n) + " done\n" + WriteLines("b.omx", n);
  EXPECT_EQ(out, expected);
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0].num1, 6);
  EXPECT_EQ(g_calls[3].num1, 3);
}

TEST_F(ImageLoopTest, LastImageIsClippedOnlyWhenAllInputsAreNeeded) {
  // Images 1, 2, 4 and 5: image 3 is missing.
  imgtest::WriteImages(dir, "a.omx", {RampImage(1), RampImage(2), RampImage(4), RampImage(5)});
  struct Case {
    int allneeded;
    long cycles;                   // image cycles run
    std::vector<long> missing;     // images shown " missing"
  };
  const Case cases[] = {{1, 5, {3}}, {0, 9, {3, 6, 7, 8, 9}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.allneeded);
    g_calls.clear();
    g_writes.clear();
    std::remove(Path("b.omx").c_str());
    Options({"-i1nam", Path("a.omx"), "-onam", Path("b.omx"), "-i1lst", "9"});
    std::string out = Run(c.allneeded);
    ASSERT_EQ(status, Success);
    std::string expected, summary;
    for (long n = 1; n <= c.cycles; ++n) {
      bool missing = std::find(c.missing.begin(), c.missing.end(), n) != c.missing.end();
      expected += ReadLine("a.omx", n) + (missing ? " missing\n" : " done\n");
      if (!missing) {
        expected += WriteLines("b.omx", n);
        summary += std::to_string(n) + ".Image.Psd 3x2 " + Ramp(n) + "\n";
      }
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(Summary("b.omx"), summary);
  }
}

TEST_F(ImageLoopTest, DummyInputRunsTheRoutineWithADummyImageAndNoReadingLine) {
  Options({"-i1nam", "/dev/null", "-i1dim", "3", "2", "-i1dum", "-1", "-onam", Path("b.omx")});
  std::string out = Run();
  ASSERT_EQ(status, Success);
  EXPECT_EQ(out, WriteLines("b.omx", 1));
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].in_dim1, 3);
  EXPECT_EQ(g_calls[0].in_dim2, 2);
  EXPECT_EQ(g_calls[0].in_data, std::vector<float>(6, -1.0f));
  std::string summary = Summary("b.omx");
  EXPECT_EQ(summary.substr(0, summary.find(' ', 12)), "1.Image.Psd 3x2") << summary;
}

TEST_F(ImageLoopTest, DummyOutputIsHandedToTheRoutineButNotWritten) {
  Images("a.omx", 1, 2);
  Options({"-i1nam", Path("a.omx"), "-onam", "/dev/null"});
  std::string out = Run();
  ASSERT_EQ(status, Success);
  // No writing line, but the empty line after each output image.
  EXPECT_EQ(out, ReadLine("a.omx", 1) + " done\n\n" + ReadLine("a.omx", 2) + " done\n\n");
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_writes.size(), 2u);
}

TEST_F(ImageLoopTest, ProgressLineNamesHeaderOnlyReadsAndOtherMemories) {
  imgtest::Image memory2 = RampImage(2, 2);
  memory2.number = 1;
  imgtest::WriteImages(dir, "a.omx", {RampImage(1), memory2});
  struct Case {
    long extra_mode;  // added to input 1's open mode
    const char *memory;
    std::string line;
  };
  const Case cases[] = {
      {0, "1", ReadLine("a.omx", 1) + " done\n"},
      {0, "2", ReadLine("a.omx", 1, 2) + " done\n"},
      {IO_DontReadData, "1", "Reading header: " + Path("a.omx") + ", Image : 1 done\n"},
      {IO_DontReadData, "2", "Reading header: " + Path("a.omx") + ", Image : 1, Memory : 2 done\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    g_calls.clear();
    Options({"-i1nam", Path("a.omx"), "-i1mem", c.memory, "-onam", "/dev/null"});
    ib[1].OpenMode.V |= c.extra_mode;
    std::string out = Run();
    ASSERT_EQ(status, Success);
    EXPECT_EQ(out, c.line + "\n");
    ASSERT_EQ(g_calls.size(), 1u);
    // Memory 2 holds the ramp of image 2; without data nothing is read.
    if (c.extra_mode)
      EXPECT_TRUE(g_calls[0].in_data.empty());
    else
      EXPECT_EQ(g_calls[0].in_data[0], c.memory[0] == '2' ? 20.0f : 10.0f);
  }
}

TEST_F(ImageLoopTest, MissingOpenModeAndDefaultNameAreAnnounced) {
  const std::string warning = "WARNING (ImgBlk[ 1]) : opening mode missing\n";
  const std::string info = "INFO (ImgBlk[ 1]) : using default file name >>datafile.omx<<\n";
  struct Case {
    bool mode_given;
    long mode;
    int testbit;
    bool warned, informed;
  };
  const Case cases[] = {
      {false, IO_Old | IO_FileProtect, 0, true, false},
      {false, IO_Old | IO_FileProtect, 1, true, true},
      {true, IO_Old | IO_FileProtect, 1, false, true},
      {true, IO_DontOpen, 1, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(&c - cases);
    // Input 1 under its default name (no such file), the output a dummy.
    Options({"-onam", "/dev/null"});
    ib[1].OpenMode = {c.mode, c.mode_given ? 1 : 0};
    cb.TestBit = c.testbit;
    std::string out = Run();
    ASSERT_EQ(status, Success);
    EXPECT_EQ(out.find(warning) != std::string::npos, c.warned) << out;
    EXPECT_EQ(out.find(info) != std::string::npos, c.informed) << out;
    EXPECT_TRUE(g_calls.empty());
  }
  // Without TestBit the warning is all that is added to the progress lines.
  Images("a.omx", 1, 1);
  Options({"-i1nam", Path("a.omx"), "-onam", "/dev/null"});
  ib[1].OpenMode.I = 0;
  EXPECT_EQ(Run(), warning + ReadLine("a.omx", 1) + " done\n\n");
}

// ---------------------------------------------------------------------------
// One to many, many to one, missing files
// ---------------------------------------------------------------------------

TEST_F(ImageLoopTest, OneInputFileIsSpreadOverNumberedOutputFiles) {
  Images("a.omx", 1, 10);
  Options({"-i1nam", Path("a.omx"), "-onam", Path("b%%%.omx")});
  std::string out = Run();
  ASSERT_EQ(status, Success);
  std::string expected;
  for (long n = 1; n <= 10; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "b%03ld.omx", n);
    expected += ReadLine("a.omx", n) + " done\n" + WriteLines(name, 1);
    EXPECT_EQ(Summary(name), "1.Image.Psd 3x2 " + Ramp(n) + "\n") << name;
  }
  EXPECT_EQ(out, expected);
  ASSERT_EQ(g_calls.size(), 10u);
  EXPECT_EQ(g_calls[4].single2multi, 1);
  EXPECT_EQ(g_calls[4].multi2single, 0);
  EXPECT_EQ(g_calls[4].in_imnum, 5);
  EXPECT_EQ(g_calls[4].out_imnum, 1);
}

TEST_F(ImageLoopTest, NumberedInputFilesAreGatheredIntoOneOutputFile) {
  for (int k = 1; k <= 5; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "a%02d.omx", k);
    imgtest::Image im = RampImage(k);
    im.number = 1;
    imgtest::WriteImages(dir, name, {im});
  }
  Options({"-i1nam", Path("a%%.omx") + ",1,5", "-onam", Path("b.omx")});
  std::string out = Run();
  ASSERT_EQ(status, Success);
  std::string expected, summary;
  for (long k = 1; k <= 5; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "a%02ld.omx", k);
    expected += ReadLine(name, 1) + " done\n" + WriteLines("b.omx", k);
    summary += std::to_string(k) + ".Image.Psd 3x2 " + Ramp(k) + "\n";
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(Summary("b.omx"), summary);
  ASSERT_EQ(g_calls.size(), 5u);
  // The output is first only in the first file cycle, last only in the last.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(g_calls[i].multi2single, 1);
    EXPECT_EQ(g_calls[i].out_first, i == 0 ? 1 : 0) << i;
    EXPECT_EQ(g_calls[i].out_last, i == 4 ? 1 : 0) << i;
  }
}

// The image numbers that a routine with two inputs was handed.
std::vector<std::vector<long>> g_numbers;  // num[0], num[1], num[2], ihb[2].ImNum
void TwoInputStub(CmdBlk *, long *num, ImgHeadBlk *ihb, int *pstatus) {
  *pstatus = Success;
  g_numbers.push_back({num[0], num[1], num[2], ihb[2].ImNum});
}

TEST_F(ImageLoopTest, FurtherInputsFollowInputOneOnlyWhenTheirLastImageIsGiven) {
  Images("a.omx", 1, 4);
  Images("c.omx", 1, 10);
  struct Case {
    std::vector<std::string> words;  // options of input 2
    std::vector<long> second;        // its image number in cycles 1 to 4
  };
  const Case cases[] = {
      // No range options: input 1's first image, fixed (increment 0).
      {{}, {1, 1, 1, 1}},
      // A first image alone stays fixed as well.
      {{"-i2fst", "6"}, {6, 6, 6, 6}},
      // A last image makes it take input 1's increment.
      {{"-i2lst", "10"}, {1, 2, 3, 4}},
      {{"-i2fst", "5", "-i2lst", "10"}, {5, 6, 7, 8}},
      // Its own increment is used when given.
      {{"-i2fst", "2", "-i2lst", "10", "-i2inc", "2"}, {2, 4, 6, 8}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words.empty() ? std::string("no options") : c.words[0] + " " + c.words[1]);
    g_numbers.clear();
    std::remove(Path("b.omx").c_str());
    std::vector<std::string> words = {"-i1nam", Path("a.omx"), "-i2nam", Path("c.omx"), "-onam",
                                      Path("b.omx")};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Options(words, 3);
    testing::internal::CaptureStdout();
    ImageLoop(&cb, ib, TwoInputStub, nullptr, nullptr, 1, &status);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, Success);
    ASSERT_EQ(g_numbers.size(), 4u);
    // A kept image of input 2 is read only once.
    std::string expected;
    for (size_t i = 0; i < 4; ++i) {
      const long n = static_cast<long>(i) + 1, m = c.second[i];
      EXPECT_EQ(g_numbers[i], (std::vector<long>{n, n, m, m})) << i;
      expected += ReadLine("a.omx", n) + " done\n";
      if (i == 0 || m != c.second[i - 1]) expected += ReadLine("c.omx", m) + " done\n";
      expected += WriteLines("b.omx", n);
    }
    EXPECT_EQ(out, expected);
    // Input 2's defaults are not written back into its options (the fixed
    // image's increment 0 included).
    if (!ib[2].Inc.I) {
      EXPECT_EQ(ib[2].Inc.V, 1);
    }
  }
}

TEST_F(ImageLoopTest, MissingInputFileSkipsItsCyclesSilently) {
  imgtest::Image third = RampImage(3);
  third.number = 1;
  imgtest::WriteImages(dir, "a01.omx", {RampImage(1)});
  imgtest::WriteImages(dir, "a03.omx", {third});
  Options({"-i1nam", Path("a%%.omx") + ",1,3", "-onam", Path("b.omx")});
  std::string out = Run();
  ASSERT_EQ(status, Success);
  EXPECT_EQ(out, ReadLine("a01.omx", 1) + " done\n" + WriteLines("b.omx", 1) +
                     ReadLine("a03.omx", 1) + " done\n" + WriteLines("b.omx", 3));
  EXPECT_EQ(Summary("b.omx"),
            "1.Image.Psd 3x2 " + Ramp(1) + "\n3.Image.Psd 3x2 " + Ramp(3) + "\n");
}

TEST_F(ImageLoopTest, MissingOldOutputFile) {
  Images("a.omx", 1, 2);
  struct Case {
    int allneeded;
    int status;          // of the loop
    size_t calls;        // routine calls
    std::string out;
  };
  // Nothing to write into: the run ends before any input is read, whether
  // all inputs are needed or not.
  const Case cases[] = {
      {1, FileNotFound, 0, ""},
      {0, FileNotFound, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.allneeded);
    g_calls.clear();
    Options({"-i1nam", Path("a.omx"), "-onam", Path("b.omx"), "-omod", "o"});
    std::string out = Run(c.allneeded, nullptr);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(g_calls.size(), c.calls);
    EXPECT_EQ(out, c.out);
    EXPECT_NE(::access(Path("a.omx").c_str(), F_OK), -1);
    EXPECT_EQ(::access(Path("b.omx").c_str(), F_OK), -1);
    VexaError_init();
  }
}

TEST_F(ImageLoopTest, OutputThatIsNeverOpenedEndsWithHeaderNotInitialized) {
  Images("a.omx", 1, 2);
  Options({"-i1nam", Path("a.omx"), "-onam", Path("b.omx")});
  ib[0].OpenMode.V = IO_DontOpen;
  Run(1, nullptr);
  EXPECT_EQ(status, HeaderNotInitialized);
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(::access(Path("b.omx").c_str(), F_OK), -1);
}

// ---------------------------------------------------------------------------
// Variances
// ---------------------------------------------------------------------------

TEST_F(ImageLoopTest, VariancesAreCarriedWhenAskedForOrFound) {
  // Image 2 has a variance block.
  imgtest::Image variance = RampImage(2, -1);
  variance.values.assign(6, 0.5);
  imgtest::WriteImages(dir, "a.omx", {RampImage(1), RampImage(2), variance, RampImage(3)});
  struct Case {
    std::vector<std::string> options;
    std::vector<bool> var;   // per cycle: input and output carry a variance
    std::string errors;      // variance blocks of the output
  };
  const Case cases[] = {
      {{}, {false, true, false}, "2.Image.Error"},
      {{"-i1err", "2"}, {true, true, true}, "1.Image.Error 2.Image.Error 3.Image.Error"},
      {{"+var"}, {true, true, true}, "1.Image.Error 2.Image.Error 3.Image.Error"},
      {{"-var"}, {false, false, false}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.errors);
    g_calls.clear();
    std::remove(Path("b.omx").c_str());
    std::vector<std::string> words = {"-i1nam", Path("a.omx"), "-onam", Path("b.omx")};
    words.insert(words.end(), c.options.begin(), c.options.end());
    Options(words);
    Run();
    ASSERT_EQ(status, Success);
    ASSERT_EQ(g_calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(g_calls[i].in_var, c.var[i]) << i;
      EXPECT_EQ(g_calls[i].out_var, c.var[i]) << i;
    }
    EXPECT_EQ(ErrorIds("b.omx"), c.errors);
  }
}

// ---------------------------------------------------------------------------
// Common orientation
// ---------------------------------------------------------------------------

TEST_F(ImageLoopTest, CommonOrientationTurnsAllImages) {
  // Image 1 is stored in orientation 3 (its rows reversed), image 2 in the
  // normal orientation; the output gathers both.
  imgtest::WriteImages(dir, "a.omx", {RampImage(1, 1, {{"RasterOrientation", "3"}}), RampImage(2)});
  const std::vector<float> normal2 = {20, 21, 22, 23, 24, 25};
  const std::vector<float> turned2 = {23, 24, 25, 20, 21, 22};
  struct Case {
    std::vector<std::string> options;
    long ori2;                  // orientation of image 2 in the routine
    std::vector<float> data2;   // its data there
  };
  const Case cases[] = {
      {{"+cori", "-oori", "3"}, 3, turned2},
      {{"-cori", "-oori", "3"}, 1, normal2},
      // The first input's orientation is taken for the whole output image.
      {{"+cori"}, 3, turned2},
      {{}, 1, normal2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(&c - cases);
    g_calls.clear();
    std::vector<std::string> words = {"-i1nam", Path("a.omx"), "-onam", "/dev/null", "-oinc", "0"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    Options(words);
    Run();
    ASSERT_EQ(status, Success);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].in_ori, c.ori2);
    EXPECT_EQ(g_calls[1].in_data, c.data2);
    EXPECT_EQ(g_calls[1].common_ori, c.ori2 == 3 ? 3 : 0);
  }
}

TEST_F(ImageLoopTest, InvalidCommonOrientationFailsWithTheGeometryText) {
  Images("a.omx", 1, 1);
  Options({"-i1nam", Path("a.omx"), "-onam", Path("b.omx"), "+cori", "-oori", "17"});
  Run();
  EXPECT_EQ(status, Failed);
  EXPECT_TRUE(g_calls.empty());
  const VexaErrBlk *e = GetVexaErrorBlock();
  ASSERT_NE(e->Message, nullptr);
  EXPECT_STREQ(e->Message, "invalid orientation");
  EXPECT_EQ(ib[1].Stream, -1);
}

// ---------------------------------------------------------------------------
// File names with bracket keys
// ---------------------------------------------------------------------------

TEST_F(ImageLoopTest, HeaderValuesInOutputNamesCannotNameAnotherDirectory) {
  imgtest::WriteImages(dir, "a.omx",
                       {RampImage(1, 1, {{"Title", "../x/y"}}), RampImage(2, 1, {{"Title", "z w"}})});
  Options({"-i1nam", Path("a.omx"), "-onam", Path("b_[Title].omx")});
  std::string out = Run();
  ASSERT_EQ(status, Success);
  // "/" and ".." of the value become "_"; word 1 of the value is taken.
  EXPECT_EQ(out, ReadLine("a.omx", 1) + " done\n" + WriteLines("b___x_y.omx", 1) +
                     ReadLine("a.omx", 2) + " done\n" + WriteLines("b_z.omx", 2));
  EXPECT_EQ(Summary("b___x_y.omx"), "1.Image.Psd 3x2 " + Ramp(1) + "\n");
  EXPECT_EQ(Summary("b_z.omx"), "2.Image.Psd 3x2 " + Ramp(2) + "\n");
}

TEST_F(ImageLoopTest, InputNameWithImageNumberKeysChangesFileFromImageToImage) {
  imgtest::WriteImages(dir, "a1.omx", {RampImage(1)});
  imgtest::WriteImages(dir, "a2.omx", {RampImage(2)});
  // The range comes from the name; with inputs not all needed it is not
  // clipped to the images of a1.omx (image 1 alone).
  Options({"-i1nam", Path("a[INUM].omx") + ",1,2", "-onam", Path("b.omx")});
  std::string out = Run(0);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(out, ReadLine("a1.omx", 1) + " done\n" + WriteLines("b.omx", 1) +
                     ReadLine("a2.omx", 2) + " done\n" + WriteLines("b.omx", 2));
  EXPECT_EQ(Summary("b.omx"),
            "1.Image.Psd 3x2 " + Ramp(1) + "\n2.Image.Psd 3x2 " + Ramp(2) + "\n");
}

TEST_F(ImageLoopTest, FailedKeyReplacementIsReportedWithTheBlock) {
  Images("a.omx", 1, 1);
  // Keys nested deeper than the replacement takes.
  const std::string name = Path("a[[[[[[[[[x]]]]]]]]].omx");
  Options({"-i1nam", name, "-onam", Path("b.omx")});
  std::string out = Run();
  EXPECT_EQ(status, OutOfRange);
  EXPECT_EQ(out, "ERROR (ImgBlk[ 1]): key replacement failed in >>" + name + "<<.\n");
  EXPECT_TRUE(g_calls.empty());
}

// ---------------------------------------------------------------------------
// The error path
// ---------------------------------------------------------------------------

TEST_F(ImageLoopTest, FailingRoutineClosesTheFilesAndKeepsItsError) {
  Images("a.omx", 1, 10);
  struct Case {
    const char *output, *mode;
  };
  // The plain file keeps what was written before the error; the whole-file
  // compressed one (a new file) is compressed when it is closed.
  const Case cases[] = {{"b.omx", "a+ip"}, {"c.omx.gz", "n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    g_calls.clear();
    g_fail_at = 4;
    Options({"-i1nam", Path("a.omx"), "-onam", Path(c.output), "-omod", c.mode});
    Run();
    EXPECT_EQ(status, Failed);
    EXPECT_EQ(g_calls.size(), 4u);
    const VexaErrBlk *e = GetVexaErrorBlock();
    ASSERT_NE(e->RoutineName, nullptr);
    EXPECT_STREQ(e->RoutineName, "Function");
    ASSERT_NE(e->ModuleName, nullptr);
    EXPECT_STREQ(e->ModuleName, "loop");
    EXPECT_EQ(ib[0].Stream, -1);
    EXPECT_EQ(ib[1].Stream, -1);
    int err = 0, st = 0;
    EXPECT_EQ(omx_search_stream(Path(c.output).c_str(), "read", &err, &st), -1);
    std::string expected;
    for (long n = 1; n <= 3; ++n) expected += std::to_string(n) + ".Image.Psd 3x2 " + Ramp(n) + "\n";
    EXPECT_EQ(Summary(c.output), expected);
    VexaError_init();
  }
}

// ---------------------------------------------------------------------------
// Single routines
// ---------------------------------------------------------------------------

TEST_F(ImageLoopTest, LoopModesFollowThePatternsOfTheNames) {
  struct Case {
    const char *out, *in;
    int s2m, m2s;
  };
  const Case cases[] = {
      {"b%%.omx", "a.omx", 1, 0},
      {"b.omx", "a%%.omx,1,5", 0, 1},
      {"b%.omx", "a%.omx", 0, 0},
      {"b.omx", "a.omx", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.out) + " " + c.in);
    Options({"-onam", c.out, "-i1nam", c.in});
    EXPECT_EQ(single2multi(&cb, ib), c.s2m);
    EXPECT_EQ(multi2single(&cb, ib), c.m2s);
    // With fewer than two blocks neither mode applies.
    cb.ImgBlkLen = 1;
    EXPECT_EQ(single2multi(&cb, ib), 0);
    EXPECT_EQ(multi2single(&cb, ib), 0);
  }
}

TEST_F(ImageLoopTest, ImageToWriteFollowsIncrementsAndAdd) {
  struct Case {
    int add_i;
    long add_v, inc, finc, loop_count, floop, floopmax, loop, loopmax;
    int due;
  };
  const Case cases[] = {
      {0, 1, 1, 1, 1, 1, 1, 1, 10, 1},    // output increments: every cycle
      {0, 1, 0, 1, 5, 1, 3, 5, 10, 0},    // gathered, not the last image cycle
      {0, 1, 0, 1, 10, 1, 3, 10, 10, 1},  // per file: last image cycle
      {0, 1, 0, 0, 10, 1, 3, 10, 10, 0},  // whole run: not yet the last file
      {0, 1, 0, 0, 10, 3, 3, 10, 10, 1},  // whole run: last file, last image
      {1, 3, 1, 1, 2, 1, 1, 2, 10, 0},    // add 3: two cycles gathered
      {1, 3, 1, 1, 3, 1, 1, 3, 10, 1},    // add 3: three
      {1, 3, 1, 1, 1, 1, 1, 10, 10, 1},   // add: the very last cycle
      {1, 3, 1, 1, 1, 1, 2, 10, 10, 0},   // add: last image, not last file
      {1, 0, 1, 1, 5, 1, 1, 5, 10, 0},    // add 0: only at the end
  };
  Options({});
  ImgHeadBlk ihb[2]{};
  for (const Case &c : cases) {
    SCOPED_TRACE(&c - cases);
    cb.Add = {c.add_v, c.add_i};
    ib[0].Inc.V = c.inc;
    ib[0].FInc.V = c.finc;
    ihb[0].LoopCount = c.loop_count;
    EXPECT_EQ(image_to_write(&cb, ib, 0, ihb, c.floop, c.floopmax, c.loop, c.loopmax), c.due);
    EXPECT_EQ(image_to_write(&cb, ib, 1, ihb, c.floop, c.floopmax, c.loop, c.loopmax), 0);
  }
}

TEST_F(ImageLoopTest, ImageIsNewFirstAndLast) {
  Options({"-ofst", "2", "-olst", "4"});
  ImgHeadBlk ihb[2]{};
  cb.ib = ib;
  struct Case {
    long imnum, inc, actual;
    int is_new, first, last;
  };
  const Case cases[] = {
      {2, 1, 0, 1, 1, 0}, {3, 1, 1, 0, 0, 0}, {4, 1, 2, 0, 0, 1}, {3, 0, 0, 1, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.imnum);
    ihb[0].ImNum = c.imnum;
    ihb[0].ActualLoopCount = c.actual;
    ib[0].Inc.V = c.inc;
    EXPECT_EQ(ImageIsNew(0, ihb), c.is_new);
    EXPECT_EQ(ImageIsFirst(&cb, 0, ihb), c.first);
    EXPECT_EQ(ImageIsLast(&cb, 0, ihb), c.last);
  }
}

TEST_F(ImageLoopTest, AlreadyOpenedComparesTheFilledPatternWithTheOpenFile) {
  Images("a03.omx", 1, 1);
  Options({});
  int st = -7;
  EXPECT_EQ(AlreadyOpened(&cb, ib, 1, Path("a%%.omx").c_str(), 3, &st), 0);  // no stream
  EXPECT_EQ(st, Success);
  OpenImageFile(&cb, ib, 1, Path("a%%.omx,1,5").c_str(), 3, IO_Old | IO_FileProtect, &st);
  ASSERT_EQ(st, Success);
  struct Case {
    std::string name;
    long number;
    int opened;
  };
  const Case cases[] = {
      {Path("a%%.omx,1,5"), 3, 1},
      {Path("a%%.omx"), 4, 0},
      {dir + "/./a%%.omx", 3, 1},  // another spelling of the same file
      {Path("a03.omx"), 9, 1},     // no pattern: the number does not matter
      {Path("b03.omx"), 3, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AlreadyOpened(&cb, ib, 1, c.name.c_str(), c.number, &st), c.opened) << c.name;
    EXPECT_EQ(st, Success);
  }
  CloseImageFile(&cb, ib, 1, &st);
  EXPECT_EQ(st, Success);
}

TEST_F(ImageLoopTest, HeaderAndGeometryRecordCarryTheSameValues) {
  ImgHeadBlk h{};
  init_header_block(&h, 0);
  h.Projection = {IO_ProWaxs, 1};
  h.Orientation = {5, -1};
  h.AxisType[1] = {IO_AxisTypeAngle, 1};
  h.AxisType[2] = {IO_AxisTypeNumerator, -1};
  h.Dim[1] = 7;
  h.Dim[2] = 9;
  h.Offset[1] = {1.5f, 1};
  h.Offset[2] = {-2.5f, -1};
  h.BinSiz[1] = {2.0f, 1};
  h.PixSiz[2] = {1e-4f, 1};
  h.Center[1] = {100.25f, -1};
  h.SampleDistance = {0.75f, 1};
  h.DetRot[2] = {0.125f, 1};
  h.WaveLength = {1.5e-10f, 1};
  VXParams p;
  int st = -7;
  vexa_header2params(&h, &p, &st);
  ASSERT_EQ(st, Success);
  EXPECT_EQ(p.pro.V, IO_ProWaxs);
  EXPECT_EQ(p.ori.V, 5);
  EXPECT_EQ(p.ori.I, -1);
  EXPECT_EQ(p.axis2.V, IO_AxisTypeNumerator);
  EXPECT_EQ(p.dim1.V, 7);
  EXPECT_EQ(p.dim1.I, 1);
  EXPECT_EQ(p.off2.V, -2.5);
  EXPECT_EQ(p.pix2.V, static_cast<double>(1e-4f));
  EXPECT_EQ(p.cen1.I, -1);
  EXPECT_EQ(p.rot2.V, 0.125);
  EXPECT_EQ(p.wvl.V, static_cast<double>(1.5e-10f));
  EXPECT_EQ(p.ras1.I, 0);
  EXPECT_EQ(p.bcen1.I, 0);
  EXPECT_EQ(p.tilt1.I, 0);
  EXPECT_EQ(p.pix1.I, 0);

  ImgHeadBlk back{};
  init_header_block(&back, 0);
  vexa_params2header(&back, &p, &st);
  ASSERT_EQ(st, Success);
  EXPECT_EQ(back.Projection.V, IO_ProWaxs);
  EXPECT_EQ(back.Orientation.V, 5);
  EXPECT_EQ(back.Orientation.I, -1);
  EXPECT_EQ(back.AxisType[1].V, IO_AxisTypeAngle);
  EXPECT_EQ(back.Dim[1], 7);
  EXPECT_EQ(back.Dim[2], 9);
  EXPECT_EQ(back.Offset[2].V, -2.5f);
  EXPECT_EQ(back.Offset[2].I, -1);
  EXPECT_EQ(back.PixSiz[2].V, 1e-4f);
  EXPECT_EQ(back.Center[1].V, 100.25f);
  EXPECT_EQ(back.SampleDistance.V, 0.75f);
  EXPECT_EQ(back.DetRot[2].V, 0.125f);
  EXPECT_EQ(back.WaveLength.V, 1.5e-10f);
  // Unset dimensions of the record leave the header's.
  p.dim1.I = 0;
  back.Dim[1] = 3;
  vexa_params2header(&back, &p, &st);
  EXPECT_EQ(back.Dim[1], 3);

  vexa_header2params(nullptr, &p, &st);
  EXPECT_EQ(st, Failed);
  vexa_params2header(&back, nullptr, &st);
  EXPECT_EQ(st, Failed);
}

}  // namespace
