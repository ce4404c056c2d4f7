// The dialogue of input and output block arguments: defaults found in the
// input files, image numbers from name parameters and words, the default
// output names, skipped output values and their history, the prompts with
// the values of the new output header, and input names with bracket keys.
// Input files are made by the tests' python3 writer in a scratch directory
// that is the working directory of each test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vexapack/VexaExpression.h"
#include "vexapack/VexaImage.h"
#include "vexapack/VexaOption.h"
#include "vexapack/VexaOption_internal.h"
#include "vexapack/VexaRoutine.h"
#include "omxpack/omxio/omxio.h"
#include "vexa_image_test_util.h"

namespace {

// Writes images first..last (3 x 2 floats n*10 + i) with extra header keys
// into the file name of dir.
void Images(const std::string &dir, const std::string &name, long first, long last,
            const std::vector<std::pair<std::string, std::string>> &keys = {}) {
  std::vector<imgtest::Image> images;
  for (long n = first; n <= last; ++n) {
    imgtest::Image im;
    im.number = n;
    im.dim1 = 3;
    im.dim2 = 2;
    for (int i = 0; i < 6; ++i) im.values.push_back(static_cast<double>(n * 10 + i));
    im.keys = keys;
    images.push_back(im);
  }
  imgtest::WriteImages(dir, name, images);
}

int g_init_calls = 0;
int g_init_saw_input = 0;

// Initialisation routine of a new output header: counts its calls and
// whether it was handed the header of the first input image.
void Init(CmdBlk *, long *, ImgHeadBlk *ihb, int *pstatus) {
  *pstatus = Success;
  ++g_init_calls;
  g_init_saw_input = ihb[1].I;
}

class ArgvBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    omx_free_data_file();
    VexaError_init();
    g_init_calls = 0;
    g_init_saw_input = 0;
    std::string base = std::string(VEXA_TEST_BINARY_DIR) + "/vexa_argv_tmp";
    dir = base + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string cmd = "mkdir -p '" + base + "' && rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    for (ImgHeadBlk &h : ihb) free_image_memory(&h);
    release_option_table(&cb.co);
    release_option_table(&cb.io);
    omx_free_data_file();
    omx_history_free(VexaHistoryKey);
    VexaError_init();
    if (answers) std::fclose(answers);
    EXPECT_EQ(::chdir(cwd), 0);
  }

  // Reads the words as a program's main does (options, then the start of
  // the positional arguments) and runs the dialogue for blocks block_1st to
  // 1; returns its standard output. Console answers, when given, come from
  // `input`.
  std::string Run(const std::vector<std::string> &words, const char *extension = nullptr,
                  ImageLoopFunction init = nullptr, int block_1st = 0,
                  const std::string &input = "") {
    release_option_table(&cb.co);
    release_option_table(&cb.io);
    args = {"prog"};
    args.insert(args.end(), words.begin(), words.end());
    argv.clear();
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    InitOptions("<usage>", "<version>", nullptr, 1, &cb, ib, 2);
    if (!input.empty()) {
      answers = std::tmpfile();
      std::fputs(input.c_str(), answers);
      std::rewind(answers);
      cb.infile = answers;
    }
    arg = 0;
    ReadOptions(argv.data(), &arg, &cb, ib, &status);
    EXPECT_EQ(status, Success) << "options";
    argv_start(&cb, 1);
    testing::internal::CaptureStdout();
    if (extension || init)
      ArgvBlocks(&cb, ib, ihb, init, extension, block_1st, 1, &status);
    else
      ArgvFilenames(&cb, ib, ihb, block_1st, 1, &status);
    return testing::internal::GetCapturedStdout();
  }

  // The recorded command line, as it would be written into an image.
  std::string History() {
    int err = 0, st = 0;
    omx_new_header("argv_test");
    omx_history_write_header("argv_test", VexaHistoryKey, &err, &st);
    const char *value = nullptr;
    omx_search_header_element("argv_test", "History-1", &value, &err, &st);
    std::string line = value ? value : "<none>";
    omx_free_header("argv_test");
    return line;
  }

  CmdBlk cb{};
  ImgBlk ib[2]{};
  ImgHeadBlk ihb[2]{};
  int status = -7;
  int arg = 0;
  std::string dir;
  char cwd[4096] = {};
  FILE *answers = nullptr;
  std::vector<std::string> args;
  std::vector<char *> argv;
};

TEST_F(ArgvBlocksTest, WithoutWordsTheDefaultInputMustExist) {
  Run({"-p"});
  EXPECT_EQ(status, FileNotFound);

  Images(dir, "input.omx", 3, 6);
  Run({"-p"});
  ASSERT_EQ(status, Success);
  EXPECT_STREQ(ib[1].Name.V, "input.omx");
  EXPECT_EQ(ib[1].First.V, 3);
  EXPECT_EQ(ib[1].Last.V, 6);
  EXPECT_EQ(ib[1].Inc.V, 1);
  // A reader that found no word marks its default as set.
  EXPECT_EQ(ib[1].First.I, 1);
  EXPECT_EQ(ib[1].Last.I, 1);
  EXPECT_STREQ(ib[0].Name.V, "output.omx");
  // Open modes the loop uses: inputs old and protected, the output's images
  // protected.
  EXPECT_EQ(ib[1].OpenMode.V, IO_Old | IO_FileProtect);
  EXPECT_EQ(ib[1].OpenMode.I, 1);
  EXPECT_EQ(ib[0].OpenMode.V, IO_ImageProtect);
  EXPECT_EQ(ib[0].OpenMode.I, 1);
  // The input file is closed again for the loop.
  EXPECT_EQ(ib[1].Stream, -1);
}

TEST_F(ArgvBlocksTest, ImageNumbersFromNameParametersAndWords) {
  ASSERT_EQ(::mkdir("data", 0755), 0);
  Images(dir, "data/run.omx", 1, 10);
  struct Case {
    std::vector<std::string> words;
    long first, last;
  };
  const Case cases[] = {
      {{"data/run.omx,5,8"}, 5, 8},
      // Later words override the parameters.
      {{"data/run.omx,5,8", "out.omx", "6"}, 6, 8},
      {{"data/run.omx,5,8", "out.omx", "6", "7"}, 6, 7},
      // A single image number as the last word selects one image.
      {{"data/run.omx", "out.omx", "7"}, 7, 7},
      {{"data/run.omx", "out.omx", "7", "9"}, 7, 9},
      {{"data/run.omx", "out.omx"}, 1, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(&c - cases);
    Run(c.words);
    ASSERT_EQ(status, Success);
    EXPECT_EQ(ib[1].First.V, c.first);
    EXPECT_EQ(ib[1].Last.V, c.last);
    EXPECT_EQ(ib[1].First.I, 1);
    EXPECT_EQ(ib[1].Last.I, 1);
    // The header of the first image is read, without data.
    EXPECT_EQ(ihb[1].I, 1);
    EXPECT_EQ(ihb[1].ImNum, c.first);
    EXPECT_EQ(ihb[1].Data, nullptr);
    for (ImgHeadBlk &h : ihb) free_image_memory(&h);
    omx_history_free(VexaHistoryKey);
  }
}

TEST_F(ArgvBlocksTest, DefaultOutputNameFollowsTheExtension) {
  ASSERT_EQ(::mkdir("data", 0755), 0);
  Images(dir, "data/run.omx", 1, 2);
  struct Case {
    std::vector<std::string> words;
    const char *extension;
    const char *output;
  };
  const Case cases[] = {
      {{"data/run.omx"}, ".omx", "run.omx"},
      {{"data/run.omx,1,2"}, ".dat", "run.dat"},
      {{"data/run.omx"}, nullptr, "output.omx"},
      {{"-onam", "given.omx", "data/run.omx"}, ".omx", "given.omx"},
      {{"data/run.omx", "word.omx"}, ".omx", "word.omx"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(&c - cases);
    Run(c.words, c.extension, nullptr);
    ASSERT_EQ(status, Success);
    EXPECT_STREQ(ib[0].Name.V, c.output);
    for (ImgHeadBlk &h : ihb) free_image_memory(&h);
    omx_history_free(VexaHistoryKey);
  }
}

TEST_F(ArgvBlocksTest, OutputValuesNotGivenAreSkippedAndRecordedSo) {
  Images(dir, "in.omx", 1, 3, {{"Dummy", "-1"}});
  struct Case {
    std::vector<std::string> words;
    std::string out;       // standard output of the dialogue
    std::string history;   // the recorded command line
    int dummy_set, dim1_set, dim2_set;
  };
  const Case cases[] = {
      {{"in.omx", "out.omx", "1", "2", "1"},
       "... skipped\n... skipped\n... skipped\n",
       "prog in.omx out.omx 1 2 1", 0, 0, 0},
      {{"in.omx", "out.omx", "1", "2", "1", "-5", "4", "..."},
       "... skipped\n",
       "prog in.omx out.omx 1 2 1 -5 4 ...", 1, 1, 0},
      {{"in.omx", "out.omx", "1", "2", "1", "...", "...", "7"},
       "... skipped\n... skipped\n",
       "prog in.omx out.omx 1 2 1 ... ... 7", 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(&c - cases);
    std::string out = Run(c.words);
    ASSERT_EQ(status, Success);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(History(), c.history);
    EXPECT_EQ(ib[0].Dummy.I, c.dummy_set);
    EXPECT_EQ(ib[0].Dim[1].I, c.dim1_set);
    EXPECT_EQ(ib[0].Dim[2].I, c.dim2_set);
    if (c.dummy_set) {
      EXPECT_STREQ(ib[0].Dummy.V, "-5");
    }
    for (ImgHeadBlk &h : ihb) free_image_memory(&h);
    omx_history_free(VexaHistoryKey);
  }
}

TEST_F(ArgvBlocksTest, OutputHeaderIsBuiltFromTheFirstInputImage) {
  Images(dir, "in.omx", 1, 3, {{"Dummy", "-1"}, {"Title", "first"}});
  Run({"in.omx", "out.omx", "2"}, ".omx", Init);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(g_init_calls, 1);
  EXPECT_EQ(g_init_saw_input, 1);
  EXPECT_EQ(ihb[0].ImNum, 1);  // the lowest image of the last input searched
  EXPECT_EQ(ihb[0].Dim[1], 3);
  EXPECT_EQ(ihb[0].Dim[2], 2);
  EXPECT_EQ(ihb[0].Dummy.V, -1.0f);
  EXPECT_STREQ(ihb[0].Title.V, "first");
  EXPECT_EQ(ihb[0].Data, nullptr);
  EXPECT_EQ(ihb[1].ImNum, 2);
}

TEST_F(ArgvBlocksTest, PromptsShowTheValuesOfTheNewOutputHeader) {
  Images(dir, "in.omx", 4, 5, {{"Dummy", "-1"}});
  // Every question answered with the name or an empty line.
  std::string out = Run({"+p"}, ".omx", nullptr, 0, "in.omx\n\n\n\n\n\n\n\n");
  ASSERT_EQ(status, Success);
  for (const char *text : {"Input sequence 1", "Output sequence", "First image of input sequence 1",
                           "Last image of input sequence 1", "Increment of input sequence 1",
                           "Output dummy, e.g. -1", "Output dimension 1, e.g. 3",
                           "Output dimension 2, e.g. 2"})
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  EXPECT_STREQ(ib[0].Name.V, "in.omx");
  EXPECT_EQ(ib[1].First.V, 4);
  EXPECT_EQ(ib[1].Last.V, 5);
}

TEST_F(ArgvBlocksTest, BracketKeysInInputNamesAreReplacedBeforeOpening) {
  Images(dir, "in1.omx", 2, 4);
  Images(dir, "run5.omx", 5, 5);
  struct Case {
    std::vector<std::string> words;
    const char *name;   // the name option, kept as written
    long first, last;
  };
  const Case cases[] = {
      {{"in[FNUM].omx", "out.omx"}, "in[FNUM].omx", 2, 4},
      {{"run[INUM].omx,5"}, "run[INUM].omx,5", 5, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.words);
    ASSERT_EQ(status, Success);
    EXPECT_STREQ(ib[1].Name.V, c.name);
    EXPECT_EQ(ib[1].First.V, c.first);
    EXPECT_EQ(ib[1].Last.V, c.last);
    for (ImgHeadBlk &h : ihb) free_image_memory(&h);
    omx_history_free(VexaHistoryKey);
  }
}

TEST_F(ArgvBlocksTest, FailuresEndTheDialogueWithTheirStatus) {
  Images(dir, "in.omx", 1, 3);
  // An image number the file does not hold.
  Run({"in.omx", "out.omx", "9"});
  EXPECT_NE(status, Success);
  EXPECT_EQ(ihb[1].I, 0);
  // A word that is no number: the evaluator's status.
  Run({"in.omx", "out.omx", "x"});
  int expected = Success;
  longexpr("x", &expected);
  EXPECT_NE(expected, Success);
  EXPECT_EQ(status, expected);
  // A name whose keys do not resolve within the replacement's limits.
  std::string out = Run({"in[[[[[[[[[x]]]]]]]]].omx"});
  EXPECT_EQ(status, OutOfRange);
  EXPECT_EQ(out, "ERROR (ImgBlk[ 1]): key replacement failed in >>in[[[[[[[[[x]]]]]]]]].omx<<.\n");
}

TEST_F(ArgvBlocksTest, InputBlocksAloneLeaveTheOutputAlone) {
  Images(dir, "in.omx", 1, 3);
  Run({"in.omx", "2"}, nullptr, nullptr, 1);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(ib[1].First.V, 2);
  EXPECT_EQ(ib[0].OpenMode.I, 0);
  EXPECT_EQ(ib[0].Name.I, 0);
  EXPECT_EQ(ihb[0].I, 0);
  EXPECT_EQ(ihb[1].ImNum, 2);
  // The first image was the last word: it is the last image too. The
  // readers of name, first, last and increment took one index each.
  EXPECT_EQ(ib[1].Last.V, 2);
  EXPECT_EQ(*cb.parg_no, 4);
}

}  // namespace
