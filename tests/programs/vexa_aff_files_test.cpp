// Whole-process tests of vexa_aff with its files: the corpus of damaged
// input files of the data-file library's tests against an existing output
// file, compressed inputs and outputs, and sequences that go on through
// vexa_curves (built beside vexa_aff).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "vexa_program_test_util.h"

using namespace vexatest;

namespace {

using AffFiles = ProgramTest;

// vexa_curves, built into the same directory as vexa_aff.
std::string CurvesPath() {
  const std::string p = ProgramPath();
  return p.substr(0, p.rfind('/') + 1) + "vexa_curves";
}

TEST_F(AffFiles, DamagedInputFilesFailCleanlyAndLeaveTheOutputAlone) {
  const std::vector<std::string> files = WriteDamagedCorpus();
  ASSERT_GT(files.size(), 40u);
  Py(R"PY(
write("seven.omx", image(7, [7.0] * 4, 2, 2, [("Title", "kept")]))
)PY");
  ProgramResult r = Run({"seven.omx", "keep.omx"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string keep = ReadFile("keep.omx");
  int failed = 0;
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    const std::string target = "t_" + f + ".omx";
    WriteFile(target, keep);
    const std::vector<std::string> args = {f + ".omx", target, "1", "1"};
    r = RunLimited(args);
    ASSERT_NE(r.status, 124) << "hangs";
    ASSERT_GE(r.status, 0) << "crashed";
    if (r.status == 0) {
      // Only an intact image is written, with exactly its values, beside
      // the image the file held.
      Check("blocks = read_omx('" + target + "')\n" + R"PY(
assert sorted(blocks) == [("Image.Psd", 1), ("Image.Psd", 7)], sorted(blocks)
assert blocks[("Image.Psd", 7)][2] == [7.0] * 4
assert blocks[("Image.Psd", 7)][0]["Title"] == "kept"
assert blocks[("Image.Psd", 1)][2] == [1.0, 2.0, 3.0, 4.0], blocks[("Image.Psd", 1)]
print("ok")
)PY");
      continue;
    }
    ++failed;
    ExpectCleanFailure(args, r);
    EXPECT_TRUE(ReadFile(target) == keep) << "the existing output file changed";
    // A new file that the failing run created is not left behind.
    const std::string fresh = "n_" + f + ".omx";
    r = RunLimited({f + ".omx", fresh, "1", "1"});
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(Exists(fresh)) << "the failing run left its new file";
  }
  EXPECT_GT(failed, 30);
}

TEST_F(AffFiles, CompressedInputsAndOutputsRoundTrip) {
  Py(R"PY(
img = [float(k * 3 % 11) for k in range(12)]
var = [1.0 + k for k in range(12)]
keys = [("Offset_1", 0), ("Offset_2", 0), ("Center_1", 1.5), ("Center_2", 1), ("PSize_1", 2.0 ** -13),
        ("PSize_2", 2.0 ** -13), ("SampleDistance", 0.125), ("WaveLength", 1e-9), ("Title", "packed")]
raw = image(1, img, 4, 3, keys) + image(1, var, 4, 3, memory=-1)
write("in.omx.gz", gzip.compress(raw))
write("in.omx.z", zlib.compress(raw))
)PY");
  struct Case {
    std::vector<std::string> args;
    const char *output;
    const char *compression;  // of the arrays
  };
  // A compressed file is written whole when it is closed: only as a new file.
  const Case cases[] = {
      {{"-omod", "n", "in.omx.gz", "out.omx.gz"}, "out.omx.gz", "None"},
      {{"-cmpr", "gzip", "in.omx.z", "out.omx"}, "out.omx", "GzipCompression"},
      {{"-omod", "n", "-cmpr", "z", "in.omx.gz", "out.omx.Z"}, "out.omx.Z", "ZCompression"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    ProgramResult r = Run(c.args);
    ASSERT_EQ(r.status, 0) << Describe(c.args, r);
    Check(std::string("name, compression = '") + c.output + "', '" + c.compression + "'\n" + R"PY(
img = [float(k * 3 % 11) for k in range(12)]
var = [1.0 + k for k in range(12)]
content = open(name, "rb").read()
if name.endswith(".gz"):
    assert content[:2] == b"\x1f\x8b", content[:2]
elif name.endswith(".Z"):
    assert zlib.decompress(content)[:1] == b"{"
else:
    assert content[:1] == b"{"
blocks = read_omx(name)
keys, dims, vals = blocks[("Image.Psd", 1)]
assert keys.get("Compression", "None") == compression, keys.get("Compression")
assert dims == [4, 3] and keys["Title"] == "packed", (dims, keys)
# Identity with variances: the mean over each pixel's own square.
assert vals == img, vals
assert blocks[("Image.Error", 1)][2] == var, blocks[("Image.Error", 1)][2]
print("ok")
)PY");
    // vexa_curves reads what vexa_aff wrote.
    const std::vector<std::string> curves = {c.output, "curves"};
    r = RunProgram(CurvesPath(), curves);
    ASSERT_EQ(r.status, 0) << Describe(curves, r);
    Check(R"PY(
img = [float(k * 3 % 11) for k in range(12)]
var = [1.0 + k for k in range(12)]
text = open("curves.txt", "rb").read().decode("latin-1")
rows = [[float(x) for x in l.split()] for l in text.split("\r\n") if l and l[0].isdigit() or l[:1] == "-"]
want = [sum(([img[i + 4 * j], math.sqrt(var[i + 4 * j])] for j in range(3)), []) for i in range(4)]
assert len(rows) == 4, rows
# The geometry went through the header with seven digits: values within the
# precision of the written numbers.
for got, w in zip(rows, want):
    assert all(close(a, b, tiny=1e-5) for a, b in zip(got[1:], w)), (got, w)
print("ok")
)PY");
    std::remove(c.output);
  }
}

TEST_F(AffFiles, ASequenceWithVariancesGoesThroughBothPrograms) {
  ASSERT_TRUE(Exists(CurvesPath())) << "vexa_curves is built beside vexa_aff";
  Py(R"PY(
keys = [("Offset_1", 0), ("Offset_2", 0), ("Center_1", 2.5), ("Center_2", 0.5), ("PSize_1", 2.0 ** -12),
        ("PSize_2", 2.0 ** -12), ("SampleDistance", 0.25), ("WaveLength", 1e-9), ("Dummy", -1)]
out = b""
for n in (1, 2, 3):
    img = [float(n * 10 + k) for k in range(6)]
    img[n] = -1.0
    out += image(n, img, 6, 1, keys + [("Title", "frame %d" % n)])
    out += image(n, [0.25 * n + k for k in range(6)], 6, 1, memory=-1)
write("seq.omx", out)
)PY");
  // A shift of one pixel along axis 1 in the image system.
  ProgramResult r = Run({"-t20", "1", "seq.omx", "moved.omx"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> curves = {"-spec", "-head", "moved.omx", "curves"};
  r = RunProgram(CurvesPath(), curves);
  ASSERT_EQ(r.status, 0) << Describe(curves, r);
  Check(R"PY(
blocks = read_omx("moved.omx")
text = open("curves.txt", "rb").read().decode("latin-1")
lines = text.split("\r\n")
assert lines[-1] == "" and lines[0].startswith("#s*nm"), lines[:2]
rows = [[float(x) for x in l.split()] for l in lines[1:-1]]
at = 0
for n in (1, 2, 3):
    src = [float(n * 10 + k) for k in range(6)]
    src[n] = -1.0
    svar = [0.25 * n + k for k in range(6)]
    vals, var = blocks[("Image.Psd", n)][2], blocks[("Image.Error", n)][2]
    # vexa_aff: output pixel i is input pixel i - 1 (mean over its square);
    # the first pixel has no source and stays a dummy, so does the dummy.
    for i in range(6):
        if i == 0 or i - 1 == n:
            # (the corner mark may stamp both, they stay dummies)
            assert is_dummy(vals[i], -1.0, 0.1) and is_dummy(var[i], -1.0, 0.1), (n, i, vals[i], var[i])
        else:
            assert vals[i] == src[i - 1] and var[i] == svar[i - 1], (n, i, vals[i], var[i])
    # vexa_curves: one line per valid pixel with its value and deviation.
    valid = [i for i in range(6) if not is_dummy(vals[i], -1.0, 0.1)]
    for i in valid:
        row = rows[at]
        at += 1
        assert close(row[1], vals[i]) and close(row[2], math.sqrt(var[i])), (n, i, row)
assert at == len(rows), (at, len(rows))
print("ok")
)PY");
}

}  // namespace

TEST_F(AffFiles, AHeaderValueThatCannotBeWrittenLeavesTheOutputFileAsItWas) {
  // A shift of 1e39 pixels puts the output's beam centre beyond float: the
  // image cannot be written. The output file keeps exactly the image it
  // held, no header of the failed image, and the corrected command then
  // writes that image number.
  Py(R"PY(
keys = [("Center_1", 1.0), ("Center_2", 1.0), ("Dummy", -1)]
write("one.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2, keys))
write("seven.omx", image(7, [7.0] * 4, 2, 2, [("Title", "kept")]))
)PY");
  ProgramResult r = Run({"seven.omx", "out.omx", "7", "7"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string before = ReadFile("out.omx");
  r = Run({"-t20", "1e39", "one.omx", "out.omx", "1", "1"});
  EXPECT_EQ(r.status, 38) << r.out << r.err;
  EXPECT_NE(r.err.find("Center_1"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadFile("out.omx") == before) << "the output file changed";
  r = Run({"one.omx", "out.omx", "1", "1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Check(R"PY(
blocks = read_omx("out.omx")
assert sorted(blocks) == [("Image.Psd", 1), ("Image.Psd", 7)], sorted(blocks)
assert blocks[("Image.Psd", 1)][2] == [1.0, 2.0, 3.0, 4.0], blocks[("Image.Psd", 1)]
assert blocks[("Image.Psd", 7)][2] == [7.0] * 4
print("ok")
)PY");
}

TEST_F(AffFiles, AMinimumHeaderSizeBeyondAHeaderIsRefusedBeforeTheOutputIsTouched) {
  // -mhs sets the smallest header written. One that a header cannot have
  // (beyond 2147483647 bytes once rounded up to the 512-byte boundary) is
  // refused when the output is opened: a new output is not created, an
  // existing one keeps its bytes. Before, 2^63-1 overflowed while the header
  // was padded, and the run ended with a half-written header.
  Py(R"PY(
write("in.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2, [("Title", "in")]))
write("old.omx", image(7, [7.0] * 4, 2, 2, [("Title", "kept")]))
)PY");
  const std::string in_before = ReadFile("in.omx"), old_before = ReadFile("old.omx");
  struct Case {
    const char *mhs;
    const char *reported;  // the size in the message
  };
  const Case cases[] = {
      {"9223372036854775807", "9223372036854775807"},  // rounds up beyond long
      {"2147483137", "2147483137"},                    // rounds up to 2^31, beyond int
      {"3000000000", "3000000000"},
  };
  for (const Case &c : cases) {
    for (const std::string output : {"new.omx", "old.omx"}) {
      SCOPED_TRACE(std::string(c.mhs) + " " + output);
      ProgramResult r = Run({"-mhs", c.mhs, "in.omx,1,1", output});
      EXPECT_EQ(r.status, 100);
      EXPECT_EQ(r.err, std::string("ERROR: open_as_omx_file: a header of ") + c.reported +
                           " bytes or more, in multiples of 512 bytes, is longer than the "
                           "2147483647 bytes a header can have: nothing is written to the file " +
                           dir + "/" + output +
                           "\n\nMODULE   : VexaImage\nROUTINE  : OpenImageFile\n" + output +
                           "\n\nBadSizeDefinition\n\nStatus = 100 -- ExternalErrorReport\n");
      EXPECT_FALSE(Exists("new.omx")) << "the new output was created";
      EXPECT_TRUE(ReadFile("old.omx") == old_before) << "the existing output changed";
      EXPECT_TRUE(ReadFile("in.omx") == in_before) << "the input changed";
    }
  }
  // A minimum header size that fits gives headers exactly that long.
  ProgramResult r = Run({"-mhs", "1024", "in.omx,1,1", "small.omx"});
  ASSERT_EQ(r.status, 0) << r.err;
  Check(R"PY(
raw = open("small.omx", "rb").read()
assert raw[:3] == b"{\r\n" and raw[1020:1024] == b"\r\n}\n", raw[:64]
assert b"OMX_HeaderSize = 1024 ;" in raw[:1024]
blocks = read_omx("small.omx")
assert blocks[("Image.Psd", 1)][2] == [1.0, 2.0, 3.0, 4.0], blocks
print("ok")
)PY");
}
namespace {

// A python helper that starts the program twice at the same moment and
// gives each run's (status, standard error).
std::string PairLib(const std::string &program) {
  return "PROG = '" + program + "'\n" + R"PY(
import subprocess
def pair(a, b):
    ps = [subprocess.Popen([PROG] + x, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for x in (a, b)]
    return [(p.wait(), p.communicate()[1].decode()) for p in ps]
)PY";
}

}  // namespace

TEST_F(AffFiles, TwoRunsWritingOneFileAtOnceLoseNoImage) {
  // Each round: two runs of 20 images into one new file at once, on
  // distinct and on the same image numbers. Either run may be refused at
  // its start for the other's lock; every image of a run that ended with 0
  // is in the file, nothing of a refused one, never a silent loss.
  Check(PairLib(ProgramPath()) + R"PY(
write("in.omx", b"".join(image(n, [float(n)] * 1024, 32, 32) for n in range(1, 41)))
LOCKED = ("\nMODULE   : VexaImage\nROUTINE  : OpenImageFile\nout.omx: locked by another process\n\n"
          "FileIsNotWritable\n\nStatus = 100 -- ExternalErrorReport\n")
PROTECTED = ("\nMODULE   : VexaImage\nROUTINE  : NewImage\n" + os.path.abspath("out.omx") +
             "\nStatus = 23 -- ImageProtected\n")
for first, second in ((1, 21), (1, 1)):
    for round in range(4):
        if os.path.exists("out.omx"):
            os.remove("out.omx")
        runs = [["in.omx,%d,%d" % (n, n + 19), "out.omx"] for n in (first, second)]
        results = pair(*runs)
        want = set()
        for (n, (status, err)) in zip((first, second), results):
            if status == 0:
                want |= set(range(n, n + 20))
            elif status == 100:
                assert err == LOCKED, repr(err)
            else:
                # the same numbers, one run after the other
                assert first == second and (status, err) == (23, PROTECTED), (status, err)
        assert any(s == 0 for s, _ in results), results
        blocks = read_omx("out.omx")
        assert sorted(blocks) == sorted(("Image.Psd", n) for n in want), (results, sorted(blocks))
        for (chain, n), (keys, dims, values) in blocks.items():
            assert dims == [32, 32] and values == [float(n)] * 1024, n
print("ok")
)PY");
}

TEST_F(AffFiles, ASecondRunIsRefusedWhileTheFirstWritesItsOutput) {
  // The first run's lock is on the output's own descriptor, or (for a
  // compressed output, written into a temporary copy) on a descriptor of
  // the named file kept for the lock alone. A second run started after the
  // first one's first image, while the first waits on its standard output,
  // is refused and leaves the file alone; the first run writes every image.
  Check(kPausedRunLib + std::string("PROG = '") + ProgramPath() + "'\n" + R"PY(
write("in.omx", b"".join(image(n, [float(n)] * 64, 8, 8) for n in range(1, 301)))
for name, options in (("out.omx", []), ("out.omx.gz", ["-omod", "n"])):
    LOCKED = ("\nMODULE   : VexaImage\nROUTINE  : OpenImageFile\n" + name +
              ": locked by another process\n\nFileIsNotWritable\n\nStatus = 100 -- ExternalErrorReport\n")
    first = PausedRun(PROG, options + ["in.omx,1,300", name])
    first.read_until(lambda: b"Writing : %s, Image : 1\n" % name.encode() in first.out)
    size = os.path.getsize(name)
    second = subprocess.run([PROG] + options + ["in.omx,1,1", name], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    assert (second.returncode, second.stderr.decode()) == (100, LOCKED), (name, second)
    assert first.p.poll() is None, (name, "the first run ended before the second one")
    if name.endswith(".gz"):
        # written whole when the run closes it
        assert size == os.path.getsize(name) == 0, name
    assert first.finish() == (0, ""), name
    blocks = read_omx(name)
    assert sorted(blocks) == [("Image.Psd", n) for n in range(1, 301)], (name, len(blocks))
    for (chain, n), (keys, dims, values) in blocks.items():
        assert dims == [8, 8] and values == [float(n)] * 64, (name, n)
print("ok")
)PY");
}

TEST_F(AffFiles, AFailedRunRemovesOnlyTheFileItCreated) {
  // The transformation cannot be inverted: the run fails before its first
  // image. A file it created is gone; a file that was there keeps its bytes.
  Py(R"PY(
write("in.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2))
write("keep.omx", image(7, [7.0] * 4, 2, 2, [("Title", "kept")]))
write("keep.omx.gz", gzip.compress(image(7, [7.0] * 4, 2, 2, [("Title", "kept")])))
)PY");
  const std::string err =
      "\nMODULE   : VexaRoutine\nROUTINE  : AffineFloat2d\ntransformation cannot be inverted\n"
      "Status = 14 -- FloatingPointError\n";
  struct Case {
    std::vector<std::string> options;
    const char *output;
    const char *kept;  // the file that stands there before the run
  };
  const Case cases[] = {{{}, "s1.omx", "keep.omx"},
                        {{"-omod", "a"}, "s1.omx", "keep.omx"},
                        {{"-omod", "n"}, "s1.omx", "keep.omx"},
                        {{"-omod", "n"}, "s1.omx.gz", "keep.omx.gz"}};
  const std::set<std::string> before = Entries(".");
  for (const Case &c : cases) {
    for (const bool existing : {false, true}) {
      std::vector<std::string> args = c.options;
      for (const char *a : {"-t00", "0", "-t11", "0", "in.omx", c.output}) args.push_back(a);
      SCOPED_TRACE(Describe(args, {}) + (existing ? " existing" : " new"));
      const std::string kept = ReadFile(c.kept);
      if (existing) WriteFile(c.output, kept);
      ProgramResult r = Run(args);
      EXPECT_EQ(r.status, 14);
      EXPECT_EQ(r.err, err);
      std::set<std::string> want = before;
      if (existing) {
        EXPECT_TRUE(ReadFile(c.output) == kept) << "the existing file changed";
        want.insert(c.output);
      }
      EXPECT_EQ(Entries("."), want);
      std::remove(c.output);
    }
  }
}

TEST_F(AffFiles, AnOutputNameLinkedToNoFileYetCreatesTheFileTheLinkNames) {
  // link.omx names target.omx, which does not exist yet: a run writes its
  // image into target.omx and the link stays; a failed run leaves no
  // target.omx behind.
  Py(R"PY(
write("in.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2))
os.symlink("target.omx", "link.omx")
os.symlink("target.omx.gz", "link.omx.gz")
)PY");
  const std::set<std::string> before = Entries(".");
  struct Case {
    std::vector<std::string> options;
    const char *link, *target;
  };
  const Case cases[] = {{{}, "link.omx", "target.omx"},
                        {{"-omod", "n"}, "link.omx", "target.omx"},
                        {{"-omod", "a"}, "link.omx", "target.omx"},
                        {{"-omod", "n"}, "link.omx.gz", "target.omx.gz"}};
  for (const Case &c : cases) {
    for (const bool fails : {false, true}) {
      std::vector<std::string> args = c.options;
      if (fails) args.insert(args.end(), {"-t00", "0", "-t11", "0"});
      args.insert(args.end(), {"in.omx", c.link});
      ProgramResult r = Run(args);
      SCOPED_TRACE(Describe(args, r));
      std::set<std::string> want = before;
      if (fails) {
        EXPECT_EQ(r.status, 14);
        EXPECT_EQ(r.err,
                  "\nMODULE   : VexaRoutine\nROUTINE  : AffineFloat2d\n"
                  "transformation cannot be inverted\nStatus = 14 -- FloatingPointError\n");
      } else {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        want.insert(c.target);
        Check(std::string("name = '") + c.target + "'\n" + R"PY(
blocks = read_omx(name)
assert list(blocks) == [("Image.Psd", 1)], blocks
assert blocks[("Image.Psd", 1)][1:] == ([2, 2], [1.0, 2.0, 3.0, 4.0]), blocks
assert os.readlink(name.replace("target", "link")) == name
print("ok")
)PY");
      }
      EXPECT_EQ(Entries("."), want);
      std::remove(c.target);
    }
  }
}

TEST_F(AffFiles, FilesThatCannotBeOpenedAreReportedWithTheSystemsReason) {
  Py(R"PY(
write("in.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2))
)PY");
  ASSERT_EQ(::mkdir("dir.omx", 0755), 0);
  const std::set<std::string> before = Entries(".");
  for (const auto &args : {std::vector<std::string>{"dir.omx", "out.omx"},
                           std::vector<std::string>{"in.omx", "dir.omx"}}) {
    ProgramResult r = Run(args);
    EXPECT_EQ(r.status, 100) << Describe(args, r);
    EXPECT_EQ(r.err,
              "\nMODULE   : VexaImage\nROUTINE  : OpenImageFile\ndir.omx: Is a directory\n\n"
              "CouldNotOpenFile\n\nStatus = 100 -- ExternalErrorReport\n")
        << Describe(args, r);
    EXPECT_EQ(Entries("."), before);
  }
}
