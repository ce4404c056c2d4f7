// Whole-process tests of vexa_aff with compressed outputs and their scratch
// files: a full scratch file system or output directory, a TMPDIR that
// cannot be written, and signals during the run and during the compression
// at its close. An output that was there keeps its bytes, a new one that
// fails is not left, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <string>

#include "vexa_program_test_util.h"
#include "vexa_scratch_test_util.h"

using namespace vexatest;

namespace {

using AffCompressed = ScratchTest;

// The sequence seq.omx (n images of 128 x 128 floats, hard to compress),
// old.omx.gz (one image, gzip; its bytes as old), the test's directory as
// here, and the expected standard output of a run of seq.omx into an
// output: aff_out(output, images written).
std::string Fixture(int images) {
  return "PROG = '" + ProgramPath() + "'\nIMAGES = " + std::to_string(images) + "\n" + kScratchLib +
         R"PY(
import random
rnd = random.Random(1)
write("seq.omx", b"".join(image(n, [rnd.random() for k in range(128 * 128)], 128, 128)
                          for n in range(1, IMAGES + 1)))
write("old.omx.gz", gzip.compress(image(7, [7.0] * 4, 2, 2, [("Title", "kept")])))
old = open("old.omx.gz", "rb").read()
here = os.getcwd()

def aff_out(output, written):
    head = ("\n   vexa_aff vexa_aff V4.08 2012-01-31\n\n... skipped\n... skipped\n... skipped\n\n"
            "i/p file           : seq.omx,1,%d\no/p file           : %s\nfirst image        : 1\n"
            "last image         : %d\nincrement          : 1\n" % (IMAGES, output, IMAGES))
    head += "".join("%-19s: %s\n" % t for t in (("T00", "1.0"), ("T01", "0.0"), ("T10", "0.0"),
                                                ("T11", "1.0"), ("T20", "0.0"), ("T21", "0.0")))
    return head + "".join("\nReading image: seq.omx, Image : %d done\n\n Calculating ihb[0, %d] = "
                          "Function(ihb[ 1, %d] )\n\nWriting : %s, Image : %d\n" % (n, n, n, output, n)
                          for n in range(1, written + 1)) + ("\n" if written == IMAGES else "")

def written_images(out):
    return len(re.findall(r"^Writing : ", out, re.M))
)PY";
}

TEST_F(AffCompressed, AFullScratchFileSystemReplacesNoOutputAndLeavesNoNewOne) {
  // /tmp, where the scratch file goes without TMPDIR, holds 512 KiB: the
  // 20 images (1.3 MB) do not fit into the scratch file. Where the program
  // or this directory lie under /tmp (which the mount would hide), a small
  // TMPDIR of the same size stands for it.
  CheckInOwnNamespace(Fixture(20), R"PY(
under_tmp = any(os.path.realpath(p).startswith("/tmp/") for p in (PROG, here))
scratch = os.path.join(here, "scratch") if under_tmp else "/tmp"
if under_tmp:
    os.mkdir(scratch)
mount_tmpfs(scratch, "512k")
for name, existing in (("old.omx.gz", True), ("new.omx.gz", False)):
    before = sorted(os.listdir("."))
    status, out, err = run(PROG, ["-omod", "n", "seq.omx,1,20", name],
                           scratch if under_tmp else None)
    k = written_images(out)
    assert 1 <= k < 20 and out == aff_out(name, k), (name, out[-300:])
    want = ("flush_data_block->fwrite: No space left on device\n"
            "ERROR: omx_close_data_file %s/%s not written: scratch file in %s: "
            "a block could not be written into it\n"
            "\nMODULE   : VexaImage\nROUTINE  : WriteImage\n\nWriteDataError\n\n"
            "Status = 100 -- ExternalErrorReport\n" % (here, name, scratch))
    assert (status, err) == (100, want), (name, status, err)
    assert sorted(os.listdir(".")) == before, (name, sorted(os.listdir(".")), before)
    if existing:
        assert open(name, "rb").read() == old, name
    assert os.listdir(scratch) == [] and leftovers() == [], leftovers()
print("ok")
)PY");
}

TEST_F(AffCompressed, AFullOutputDirectoryReplacesNoOutputAndLeavesNoTemporaryFile) {
  // The output's directory holds 256 KiB, less than the compressed images.
  CheckInOwnNamespace(Fixture(20), R"PY(
mount_tmpfs("full", "256k")
write("full/old.omx.gz", old)
for name, existing in (("full/old.omx.gz", True), ("full/new.omx.gz", False)):
    before = sorted(os.listdir("full"))
    status, out, err = run(PROG, ["-omod", "n", "seq.omx,1,20", name])
    assert out == aff_out(name, 20), (name, out[-300:])
    failed = ("cmpr_deflatefile: error reading or writing data buffer (%s)\n"
              "ERROR: omx_close_data_file cmpr_deflatefile errval=-1 (error reading or writing data buffer)\n"
              "ERROR: omx_close_data_file %s/%s.XXXXXX: No space left on device\n")
    version = re.search(r"\((cmpr V1\.5 [^)]*)\)", err).group(1)
    want = (failed * 2 % (version, here, name, version, here, name) +
            "\nMODULE   : VexaImage\nROUTINE  : CloseImageFile\n\nCompressionError\n\n"
            "Status = 100 -- ExternalErrorReport\n")
    assert (status, temporary_names(err)) == (100, want), (name, status, err)
    assert sorted(os.listdir("full")) == before, (name, sorted(os.listdir("full")), before)
    if existing:
        assert open(name, "rb").read() == old, name
print("ok")
)PY");
}

TEST_F(AffCompressed, TheScratchFileIsAnUnnamedFileInTMPDIR) {
  // While the run waits on its standard output, its scratch file is open
  // in TMPDIR with no name there; the output that the close compresses
  // holds every image.
  Check(Fixture(60) + kPausedRunLib + R"PY(
os.makedirs("scratch")
os.environ["TMPDIR"] = os.path.abspath("scratch")
first = PausedRun(PROG, ["-omod", "n", "seq.omx,1,60", "out.omx.gz"])
first.read_until(lambda: b"Writing : out.omx.gz, Image : 1\n" in first.out)
links = [os.readlink("/proc/%d/fd/%s" % (first.p.pid, fd)) for fd in os.listdir("/proc/%d/fd" % first.p.pid)]
scratch = [l for l in links if l.startswith(os.environ["TMPDIR"] + "/")]
assert len(scratch) == 1 and scratch[0].endswith(" (deleted)"), links
assert os.listdir("scratch") == [], os.listdir("scratch")
assert first.finish() == (0, "")
rnd = random.Random(1)
blocks = read_omx("out.omx.gz")
assert sorted(blocks) == [("Image.Psd", n) for n in range(1, 61)], sorted(blocks)
for n in range(1, 61):
    want = [struct.unpack("<f", struct.pack("<f", rnd.random()))[0] for k in range(128 * 128)]
    assert blocks[("Image.Psd", n)][1:] == ([128, 128], want), n
assert os.listdir("scratch") == [] and leftovers() == [], leftovers()
print("ok")
)PY");
}

TEST_F(AffCompressed, AScratchDirectoryThatCannotBeWrittenIsNamedWithTheSystemsReason) {
  Check(Fixture(2) + R"PY(
write("plain", b"a regular file")
before = sorted(os.listdir("."))
for name in ("old.omx.gz", "new.omx.gz"):
    status, out, err = run(PROG, ["-omod", "n", "seq.omx,1,2", name], tmpdir=here + "/plain")
    assert out == aff_out(name, 0) + "\n", (name, out)
    want = ("\nMODULE   : VexaImage\nROUTINE  : OpenImageFile\n%s: scratch file in %s/plain: "
            "Not a directory\n\nCouldNotOpenFile\n\nStatus = 100 -- ExternalErrorReport\n" % (name, here))
    assert (status, err) == (100, want), (name, status, err)
    assert sorted(os.listdir(".")) == before and open("old.omx.gz", "rb").read() == old, name
print("ok")
)PY");
}

TEST_F(AffCompressed, ASignalDuringTheRunOrTheCompressionLeavesNoTemporaryFile) {
  // SIGTERM while the run waits on its standard output after image 2, and
  // while the close compresses the scratch file into name.gz.XXXXXX: the
  // run ends by the signal, an output that was there keeps its bytes, a
  // new one is not left, and no temporary file stays.
  Check(Fixture(60) + kPausedRunLib + R"PY(
import glob
for name in ("old.omx.gz", "new.omx.gz"):
    for when in ("run", "close"):
        before = sorted(os.listdir("."))
        args = ["-omod", "n", "seq.omx,1,60", name]
        if when == "run":
            p = PausedRun(PROG, args)
            p.read_until(lambda: ("Writing : %s, Image : 2\n" % name).encode() in p.out)
            p.p.send_signal(signal.SIGTERM)
            status, err = p.finish()
        else:
            q = subprocess.Popen([PROG] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            while not glob.glob(name + ".??????"):
                assert q.poll() is None, (name, "the run ended before its compression was seen")
            q.send_signal(signal.SIGTERM)
            err = q.stderr.read().decode()
            status = q.wait()
        assert (status, err) == (-signal.SIGTERM, ""), (name, when, status, err)
        assert sorted(os.listdir(".")) == before, (name, when, sorted(os.listdir(".")), before)
        assert open("old.omx.gz", "rb").read() == old, (name, when)
print("ok")
)PY");
}

}  // namespace
