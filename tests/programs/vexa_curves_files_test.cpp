// Whole-process tests of vexa_curves and its files: the name of the text
// file, names that are refused, header values in the extension, the corpus
// of damaged input files of the data-file library's tests, and earlier
// results that a failing run must leave alone.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "vexa_curves_test_util.h"

using namespace vexatest;

namespace {

using CurvesFiles = CurvesTest;

// The program's path as PROG and, as LOCKED, its report when the text file
// out.txt is locked by another run, for the python checks.
std::string LockedLib() {
  return "PROG = '" + ProgramPath() + "'\n" + R"PY(
LOCKED = ("\nMODULE   : " + PROG + "\nROUTINE  : Function\nout.txt: locked by another process\n"
          "Status = 25 -- FileOpeningError\n")
)PY";
}

const char *kSmallImage = R"PY(
import os
os.makedirs("out.d", exist_ok=True)
os.makedirs("data", exist_ok=True)
img = image(1, [1, 2], 2, 1, geo(center=(1.0, 0.5)))
write("in.omx", img)
write("data/scan.omx", img)
write("in.txt", img)
)PY";

TEST_F(CurvesFiles, TextFileNameReplacesTheExtensionOfTheLastComponent) {
  Py(kCurvesLib + std::string(kSmallImage));
  struct Case {
    std::vector<std::string> args;
    const char *text;   // the text file written
    const char *entry;  // the new directory entry
  };
  const Case cases[] = {
      {{"in.omx", "./run"}, "./run.txt", "run.txt"},
      {{"in.omx", "out.d/run"}, "out.d/run.txt", "out.d/run.txt"},
      {{"in.omx", "out.d/run.omx"}, "out.d/run.txt", "out.d/run.txt"},
      {{"in.omx", "a.b.omx"}, "a.b.txt", "a.b.txt"},
      {{"-ext", ".dat", "in.omx", "run.omx"}, "run.dat", "run.dat"},
      {{"-ext", "_[Title,,1]_[INUM].txt", "in.omx", "run.omx"}, "run_[Title,,1]_1.txt",
       "run_[Title,,1]_1.txt"},
      // Without an output name: the input's name without directory and
      // extension, in the working directory.
      {{"data/scan.omx"}, "scan.txt", "scan.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::set<std::string> before = Entries("."), before_d = Entries("out.d");
    ProgramResult r = Run(c.args);
    ASSERT_EQ(r.status, 0) << Describe(c.args, r);
    EXPECT_NE(r.out.find(std::string("Writing data to ") + c.text + "\n"), std::string::npos) << r.out;
    const std::vector<std::string> lines = Lines(ReadFile(c.text));
    ASSERT_FALSE(lines.empty());
    EXPECT_FALSE(IsLabelLine(lines.back())) << "a data line at the end: " << lines.back();
    // Nothing else appears: no output image file without an open mode.
    std::set<std::string> added;
    for (const auto &dir_and_before : {std::make_pair(std::string("."), before),
                                       std::make_pair(std::string("out.d"), before_d)})
      for (const std::string &e : Entries(dir_and_before.first))
        if (!dir_and_before.second.count(e))
          added.insert(dir_and_before.first == "." ? e : dir_and_before.first + "/" + e);
    EXPECT_EQ(added, std::set<std::string>{c.entry});
    std::remove(c.text);
  }
  // The dummy file: nothing is written anywhere.
  const std::set<std::string> before = Entries(".");
  ProgramResult r = Run({"in.omx", "/dev/null"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Writing data to /dev/null\n"), std::string::npos) << r.out;
  EXPECT_EQ(Entries("."), before);
}

TEST_F(CurvesFiles, HeaderValuesInTheExtensionCannotChangeTheDirectory) {
  Py(kCurvesLib + std::string(R"PY(
os.makedirs("work", exist_ok=True)
write("work/in.omx", image(1, [1, 2], 2, 1, geo(center=(1.0, 0.5)) + [("Title", "../../x/y")]))
)PY"));
  const std::set<std::string> outside = Entries(".");
  ASSERT_EQ(::chdir("work"), 0);
  const std::vector<std::string> args = {"-ext", "[Title].txt", "in.omx", "run"};
  ProgramResult r = Run(args);
  ASSERT_EQ(::chdir(".."), 0);
  ASSERT_EQ(r.status, 0) << Describe(args, r);
  EXPECT_EQ(Entries("."), outside);
  std::set<std::string> work = Entries("work");
  work.erase("in.omx");
  ASSERT_EQ(work.size(), 1u);
  const std::string name = *work.begin();
  EXPECT_EQ(name.rfind("run", 0), 0u) << name;
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(name.find(".."), std::string::npos) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".txt") << name;
}

TEST_F(CurvesFiles, RefusesTextFileNamesThatAreInputsOrTooLong) {
  Py(kCurvesLib + std::string(kSmallImage));
  const std::string input = ReadFile("in.txt");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A name that the image loop takes (its absolute form fits) but whose
  // text file name does not.
  const std::string long_name(800, 'a'), long_ext = "." + std::string(300, 'e');
  const Case cases[] = {
      {{"in.txt", "in"}, "text file in.txt would overwrite the image file in.txt"},
      {{"in.txt", "in.omx"}, "text file in.txt would overwrite the image file in.txt"},
      {{"-omod", "n", "-ext", ".omx", "in.omx", "out.omx"},
       "text file out.omx would overwrite the image file out.omx"},
      {{"-ext", long_ext, "in.omx", long_name}, "text file name too long: " + long_name + long_ext},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message.substr(0, 60));
    ProgramResult r = Run(c.args);
    EXPECT_EQ(r.status, 42) << Describe(c.args, r);
    EXPECT_EQ(r.err, "\nMODULE   : " + ProgramPath() + "\nROUTINE  : Function\n" + c.message +
                         "\nStatus = 42 -- FileNameError\n");
    EXPECT_EQ(ReadFile("in.txt"), input);
  }
  EXPECT_FALSE(Exists(long_name + long_ext));
}

TEST_F(CurvesFiles, DamagedInputFilesGiveAClearErrorAndNoCurve) {
  const std::vector<std::string> files = WriteDamagedCorpus();
  ASSERT_GT(files.size(), 40u);
  int failed = 0;
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    const std::string text = "out_" + f + ".txt";
    // The corpus has no geometry: the options give it.
    const std::vector<std::string> args = {"-i1cen", "0",     "0",         "-i1pix", "1e-4",
                                           "1e-4",   "-i1dis", "1",        "-i1wvl", "1e-10",
                                           f + ".omx", "out_" + f};
    ProgramResult r = RunLimited(args);
    ASSERT_NE(r.status, 124) << "hangs";
    ASSERT_GE(r.status, 0) << "crashed";
    if (r.status == 0) {
      // Only an intact image gives curves, and then exactly its values.
      ASSERT_TRUE(Exists(text)) << Describe(args, r);
      Check(kCurvesLib + "got = data_rows(curve_lines('" + text + "'))\n" + R"PY(
# The image in its raster order (columns are lines, rows are pairs of
# value and error), whatever its shape: 1, 2, 3, 4 with their square roots.
rows = len(got[0]) // 2
flat = [[got[i][1 + 2 * j], got[i][2 + 2 * j]] for j in range(rows) for i in range(len(got))]
check_rows(flat, [[v, math.sqrt(v)] for v in (1, 2, 3, 4)], "values")
print("ok")
)PY");
      continue;
    }
    ++failed;
    ExpectCleanFailure(args, r);
    EXPECT_FALSE(Exists(text)) << Describe(args, r);
  }
  EXPECT_GT(failed, 30);
}

TEST_F(CurvesFiles, DimensionsBeyondTheBinarySectionFailBeforeTheImageIsAllocated) {
  // 100000 x 100000 floats (40 GB) claimed by blocks of 1024 stored and 512
  // compressed bytes, and a sound image beside them.
  Py(kCurvesLib + std::string(R"PY(
def claiming(data, compression):
    pairs = [("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", str(ceil(len(data), 512))),
             ("Dim_1", "100000"), ("Dim_2", "100000"), ("DataType", "FloatValue"),
             ("ByteOrder", "LowByteFirst"), ("Compression", compression)]
    return block(pairs + [(k, str(v)) for k, v in geo(center=(1.0, 0.5))], data)
write("stored.omx", claiming(b"\0" * 1024, "None"))
write("gzip.omx", claiming(gzip.compress(bytes(4000)), "GzipCompression"))
write("sound.omx", image(1, ramp(16, 16), 16, 16, geo(center=(1.0, 0.5))))
)PY"));
  const int limit_mb = 512;
  // The limit leaves a sound run alone.
  ProgramResult sound = RunWithMemoryLimit({"-p", "sound.omx", "sound"}, limit_mb);
  ASSERT_EQ(sound.status, 0) << Describe({"-p", "sound.omx", "sound"}, sound);
  EXPECT_TRUE(Exists("sound.txt"));

  // The report names the file and the image.
  auto report = [](const std::string &file) {
    return "\nMODULE   : VexaImage\nROUTINE  : ReadImageHeader\n" + file +
           ", Image : 1\n\nCouldNotGetBinaryArray\n\nStatus = 100 -- ExternalErrorReport\n";
  };
  struct Case {
    const char *file;
    std::string message;  // the library's line before the framework's report
  };
  const Case cases[] = {
      {"stored.omx",
       "ERROR: get_binary_array: binary section of 1024 bytes cannot hold an array of "
       "40000000000 | 40000000000 bytes\n"},
      {"gzip.omx",
       "ERROR: get_binary_array: 512 compressed bytes cannot hold an array of "
       "40000000000 | 40000000000 bytes\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> args = {"-p", c.file, "out"};
    ProgramResult r = RunWithMemoryLimit(args, limit_mb);
    ASSERT_NE(r.status, 124) << "hangs: " << Describe(args, r);
    EXPECT_EQ(r.status, 100) << Describe(args, r);
    EXPECT_EQ(r.err, c.message + report(c.file));
    EXPECT_FALSE(Exists("out.txt"));
  }
}

TEST_F(CurvesFiles, AFailingRunLeavesAnEarlierResultAlone) {
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, [1, 2], 2, 1, geo(center=(1.0, 0.5))) + image(2, [3, 4], 2, 1, geo(center=(1.0, 0.5))))
write("bad.omx", b"{\r\nthis is not a header")
)PY"));
  ProgramResult r = Run({"in.omx", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string earlier = ReadFile("out.txt");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"bad.omx", "out"}, 100},                          // unreadable input
      {{"missing.omx", "out"}, 22},                       // no input
      {{"-rsys", "tangens", "in.omx", "out"}, 45},        // wrong system
      {{"in.omx", "out", "1", "1", "1", "...", "0"}, 38},  // no output pixel
      {{"-scf", "1/0", "in.omx", "out"}, 11},             // a bad option value
      {{"-omod", "n", "-ext", ".omx", "in.omx", "out.omx"}, 42},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[c.args.size() > 2 ? 1 : 0]);
    r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << Describe(c.args, r);
    EXPECT_EQ(ReadFile("out.txt"), earlier);
  }
}

TEST_F(CurvesFiles, TwoRunsWritingOneTextFileAtOnceMixNothing) {
  // Each round two runs write one text file at once. Either may be refused
  // at its first image for the other's lock; the file then holds exactly
  // the other run's text. Two runs that both end with 0 ran one after the
  // other: the file holds the text of one of them, whole.
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", b"".join(image(n, [float(n + k) for k in range(64)], 64, 1, geo(center=(1.0, 0.5)))
                         for n in range(1, 41)))
)PY"));
  for (const char *range : {"in.omx,1,20", "in.omx,21,40"}) {
    ProgramResult r = Run({range, "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::rename("out.txt", (std::string(range) + ".txt").c_str()), 0);
  }
  Check(LockedLib() + R"PY(
import subprocess
want = [open(n + ".txt", "rb").read() for n in ("in.omx,1,20", "in.omx,21,40")]
for round in range(4):
    if os.path.exists("out.txt"):
        os.remove("out.txt")
    ps = [subprocess.Popen([PROG, n, "out"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
          for n in ("in.omx,1,20", "in.omx,21,40")]
    results = [(p.wait(), p.communicate()[1].decode()) for p in ps]
    text = open("out.txt", "rb").read()
    ok = [k for k, (status, err) in enumerate(results) if status == 0]
    for status, err in results:
        assert status == 0 or (status, err) == (25, LOCKED), (status, err)
    assert ok, results
    assert text in [want[k] for k in ok], (results, len(text))
print("ok")
)PY");
}

// A run long enough to be caught between its images: in.omx with 300 small
// images, and the text of the run alone in alone.txt.
class CurvesLongRun : public CurvesFiles {
 protected:
  void WriteLongRunAlone() {
    Py(kCurvesLib + std::string(R"PY(
write("in.omx", b"".join(image(n, [float(n + k) for k in range(8)], 8, 1, geo(center=(1.0, 0.5)))
                         for n in range(1, 301)))
)PY"));
    ProgramResult r = Run({"in.omx", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::rename("out.txt", "alone.txt"), 0);
  }
};

TEST_F(CurvesLongRun, ASecondRunIsRefusedBetweenTheImagesOfTheFirst) {
  // The first run closes its text file after every image and holds the
  // lock for the whole run: a second run started after the first one's
  // first image stands in the file, while the first waits on its standard
  // output, is refused and changes nothing; the first run's text comes out
  // whole, as it does alone.
  ASSERT_NO_FATAL_FAILURE(WriteLongRunAlone());
  Check(kPausedRunLib + LockedLib() + R"PY(
first = PausedRun(PROG, ["in.omx", "out"])
# The text of an image reaches the file when the image closes it.
first.read_until(lambda: os.path.exists("out.txt") and os.path.getsize("out.txt") > 0)
second = subprocess.run([PROG, "in.omx,1,1", "out"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
assert (second.returncode, second.stderr.decode()) == (25, LOCKED), second
assert first.p.poll() is None, "the first run ended before the second one"
assert first.finish() == (0, "")
assert open("out.txt", "rb").read() == open("alone.txt", "rb").read()
print("ok")
)PY");
}

TEST_F(CurvesLongRun, ATextFileRemovedBetweenImagesIsMadeAndLockedAgain) {
  // The text file is removed while the run is between its images: the
  // next image creates it again and appends, under a lock of its own that
  // refuses a second run; the file ends with the run's last images.
  ASSERT_NO_FATAL_FAILURE(WriteLongRunAlone());
  Check(kPausedRunLib + LockedLib() + R"PY(
first = PausedRun(PROG, ["in.omx", "out"])
first.read_until(lambda: os.path.exists("out.txt") and os.path.getsize("out.txt") > 0)
os.remove("out.txt")
first.read_until(lambda: os.path.exists("out.txt") and os.path.getsize("out.txt") > 0)
second = subprocess.run([PROG, "in.omx,1,1", "out"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
assert (second.returncode, second.stderr.decode()) == (25, LOCKED), second
assert first.p.poll() is None, "the first run ended before the second one"
assert first.finish() == (0, "")
text, alone = open("out.txt", "rb").read(), open("alone.txt", "rb").read()
assert 0 < len(text) < len(alone) and alone.endswith(text), (len(text), len(alone))
print("ok")
)PY");
}

TEST_F(CurvesFiles, DevicesAreNotLocked) {
  // /dev/null is written by any number of runs at once: a lock that another
  // process holds on it refuses nothing.
  Py(kCurvesLib + std::string(kSmallImage));
  Check("PROG = '" + ProgramPath() + "'\n" + R"PY(
import fcntl, subprocess
fd = os.open("/dev/null", os.O_WRONLY)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
run = subprocess.run([PROG, "in.omx", "/dev/null"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
assert (run.returncode, run.stderr) == (0, b""), run
print("ok")
)PY");
}

TEST_F(CurvesFiles, AFailedRunRemovesOnlyTheFilesItCreated) {
  // The reference system does not give a scattering vector: the run fails
  // at its first image, after the output image file was opened.
  Py(kCurvesLib + std::string(kSmallImage));
  const std::vector<std::string> args = {"-omod", "n", "-rsys", "normal", "in.omx", "s1.omx"};
  const std::string err = "\nMODULE   : " + ProgramPath() +
                          "\nROUTINE  : Function\nreference system Normal instead of Vexa\n"
                          "Status = 45 -- NotVexaReference\n";
  const std::set<std::string> before = Entries(".");
  ProgramResult r = Run(args);
  EXPECT_EQ(r.status, 45) << Describe(args, r);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(Entries("."), before);
  const std::string kept = "these bytes stay\n";
  WriteFile("s1.omx", kept);
  WriteFile("s1.txt", kept);
  r = Run(args);
  EXPECT_EQ(r.status, 45) << Describe(args, r);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(ReadFile("s1.omx"), kept);
  EXPECT_EQ(ReadFile("s1.txt"), kept);
}

TEST_F(CurvesFiles, ATextFileThatCannotBeOpenedIsReportedWithTheSystemsReason) {
  Py(kCurvesLib + std::string(kSmallImage));
  ASSERT_EQ(::mkdir("out.txt", 0755), 0);
  const std::vector<std::string> args = {"in.omx", "out"};
  ProgramResult r = Run(args);
  EXPECT_EQ(r.status, 25) << Describe(args, r);
  EXPECT_EQ(r.err, "\nMODULE   : " + ProgramPath() +
                       "\nROUTINE  : Function\nout.txt: Is a directory\n"
                       "Status = 25 -- FileOpeningError\n");
}

}  // namespace
