// Whole-process tests of vexa_aff's output when a run stops: a caught
// signal or a failed write leaves every output file at a whole image (each
// block complete, the block count right, every image with its variance), a
// file the run made and completed no image in is gone, a file opened "new"
// over an existing one stays as it was until its first image is whole; and
// a general header that cannot hold a wider block count is refused before
// anything is written.
#include <set>
#include <string>
#include <vector>

#include "vexa_whole_test_util.h"

using namespace vexatest;

namespace {

using AffWhole = ProgramTest;
using AffFullDisk = FullDiskTest;

std::string Lib(const std::string &prog) { return WholeLib(prog, "[\"+gblk\", \"+var\"]"); }

TEST_F(AffWhole, SignalsDuringALongAppendLeaveTheFileWholeAndAppendable) {
  // A run appends 400 small images to a file of five; it is stopped by each
  // signal that ends a run (STOPPING) once it has written k images, while it waits on its standard
  // output (with the traces of "+test +test", also between the blocks of an
  // image). SIGPIPE comes from the reader closing the pipe.
  Check(Lib(ProgramPath()) + R"PY(
five()
sequence("long.omx", 1, 400, 8)
for sig in STOPPING:
    for trace in ([], ["+test", "+test"]):
        for k in (1, 9, 40):
            args = ["+gblk", "+var"] + trace + ["-ofst", "6", "long.omx", "e.omx"]
            mark = b"Writing : e.omx, Image : %d\n" % (5 + k)
            _, ids = stopped(lambda: stop_at(args, mark, sig), [(-sig, b"")], "e.omx", "e5.omx",
                             (sig, trace, k))
            assert len(ids) >= 8 + 2 * k, (sig, trace, k, len(ids))
only("e.omx", "e5.omx", "long.omx", "one.omx", "seq5.omx")
print("ok")
)PY");
}

TEST_F(AffWhole, SignalsAtAnyMomentOfLargeImagesLeaveTheFileWhole) {
  // Images of 256 x 256 with variances, stopped after a growing delay: the
  // signal comes at any moment, also in the middle of a block.
  Check(Lib(ProgramPath()) + R"PY(
five()
sequence("big.omx", 1, 30, 256)
signalled = 0
for i, sig in enumerate([signal.SIGTERM, signal.SIGHUP, signal.SIGINT] * 4):
    args = ["+gblk", "+var", "-ofst", "6", "big.omx", "e.omx"]
    status, _ = stopped(lambda: stop(args, 0.01 + 0.013 * i, sig), [(-sig, b""), (0, b"")], "e.omx",
                        "e5.omx", sig)
    signalled += status == -sig
assert signalled > 0
# A new file stopped before its first image is whole is gone.
for i, sig in enumerate([signal.SIGTERM, signal.SIGHUP] * 3):
    stop(["+gblk", "+var", "big.omx", "new.omx"], 0.005 * i, sig)
    if os.path.exists("new.omx"):
        whole("new.omx")
        os.remove("new.omx")
only("big.omx", "e.omx", "e5.omx", "one.omx", "seq5.omx")
print("ok")
)PY");
}

TEST_F(AffWhole, ANewOutputOverAnExistingFileKeepsItUntilTheFirstImageIsWhole) {
  // "-omod n" over keep.omx, stopped at any moment of its first image: the
  // file is the old one byte for byte, or the new one whole; nothing else is
  // left. Through a link, the file it names is replaced and the link stays.
  Check(Lib(ProgramPath()) + R"PY(
sequence("old.omx", 7, 1, 8)
sequence("big.omx", 1, 2, 1024)
old = open("old.omx", "rb").read()
os.symlink("target.omx", "link.omx")
seen = set()
for name, target in (("keep.omx", "keep.omx"), ("link.omx", "target.omx")):
    for i in range(10):
        write(target, old)
        stop(["+gblk", "+var", "-omod", "n", "big.omx", name], 0.01 * i, signal.SIGTERM)
        content = open(target, "rb").read()
        if content == old:
            seen.add("old")
        else:
            ids = whole(target)
            assert ids[:2] == ["1.Image.Psd", "1.Image.Error"], ids
            seen.add("new")
        assert os.readlink("link.omx") == "target.omx"
        only("big.omx", "link.omx", "old.omx", target)
        os.remove(target)
assert "old" in seen, seen
print("ok")
)PY");
}

TEST_F(AffWhole, ASecondWriterIsRefusedAlsoAfterTheNewFileTookTheName) {
  Check(Lib(ProgramPath()) + R"PY(
write("in.omx", b"".join(image(n, [float(n)] * 64, 8, 8) for n in range(1, 301)))
write("out.omx", b"".join(image(n, [9.0] * 4, 2, 2) for n in (1, 2)))
LOCKED = ("\nMODULE   : VexaImage\nROUTINE  : OpenImageFile\nout.omx: locked by another process\n"
          "\nFileIsNotWritable\n\nStatus = 100 -- ExternalErrorReport\n")
first = PausedRun(PROG, ["-omod", "n", "in.omx,1,300", "out.omx"])
first.read_until(lambda: b"Writing : out.omx, Image : 2\n" in first.out)
for mode in ("n", "o", "a"):
    second = subprocess.run([PROG, "-omod", mode, "in.omx,1,1", "out.omx"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    assert (second.returncode, second.stderr.decode()) == (100, LOCKED), (mode, second)
assert first.p.poll() is None
assert first.finish() == (0, "")
blocks = read_omx("out.omx")
assert sorted(blocks) == sorted([("Image.Psd", n) for n in range(1, 301)]), len(blocks)
only("in.omx", "out.omx")
print("ok")
)PY");
}

TEST_F(AffWhole, AGeneralHeaderThatCannotHoldTheNextCountIsRefusedBeforeTheBlock) {
  // Written by another program: a general header of 512 bytes whose count
  // "9" has no room for a tenth block.
  Py(R"PY(
general = header([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "9"),
                  ("OMX_BlockBoundary", "512")])
assert len(general) == 512
write("nine.omx", general + b"".join(image(n, [float(n)] * 4, 2, 2) for n in range(1, 10)))
write("in.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2))
)PY");
  const std::string before = ReadFile("nine.omx");
  const std::vector<std::string> args = {"-ofst", "10", "in.omx", "nine.omx"};
  ProgramResult r = Run(args);
  EXPECT_EQ(r.status, 100) << Describe(args, r);
  EXPECT_EQ(r.err,
            "ERROR: update_general: the general header cannot hold OMX_DataBlocks = 10\n"
            "\nMODULE   : VexaImage\nROUTINE  : WriteImage\n\nWriteDataError\n\n"
            "Status = 100 -- ExternalErrorReport\n");
  EXPECT_TRUE(ReadFile("nine.omx") == before) << "the file changed";
  EXPECT_EQ(Entries("."), (std::set<std::string>{"in.omx", "nine.omx", "script.py"}));
}

TEST_F(AffWhole, AFailedWriteOverTheLineEndBehindTheLastBlockPutsItBack) {
  // Written by hand: a general header, five images and a line end behind
  // the last block, which the first new block is written over. Runs under
  // a limit of the file size fail inside their first image (in the header
  // or the data of its first block, in its second block) and leave the
  // file byte for byte as it was; one that fails in its second image keeps
  // the first, whole, and nothing of the line end.
  Check(Lib(ProgramPath()) + R"PY(
import resource
sequence("five.omx", 1, 5, 8)
write("base.omx", header([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", "10"),
                          ("OMX_BlockBoundary", "512")]) + open("five.omx", "rb").read())
sequence("two.omx", 6, 2, 64)
base = open("base.omx", "rb").read()
REPORT = ": File too large" + WRITE_FAILED
def limited(limit, args):
    def pre():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return subprocess.run([PROG, "+gblk", "+var"] + args, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, preexec_fn=pre)
for end in (b"\n", b"\r\n"):
    old = base + end
    # A block is a header of 8 KiB (with the history) and 16 KiB of data.
    for extra, where in ((1, "pad_spaces"), (10000, "fwrite"), (30000, "pad_spaces"),
                         (40000, "fwrite")):
        write("e.omx", old)
        r = limited(len(old) + extra, ["two.omx,6,6", "e.omx"])
        assert (r.returncode, r.stderr.decode()) == (100, "flush_data_block->" + where + REPORT), \
            (end, extra, r)
        assert open("e.omx", "rb").read() == old, (end, extra)
    write("e.omx", old)
    r = limited(len(old) + 50000, ["two.omx", "e.omx"])
    assert (r.returncode, r.stderr.decode()) == (100, "flush_data_block->pad_spaces" + REPORT), (end, r)
    assert whole("e.omx")[10:] == ["6.Image.Psd", "6.Image.Error"]
    kept("base.omx", "e.omx")
only("base.omx", "e.omx", "five.omx", "two.omx")
print("ok")
)PY");
}

TEST_F(AffFullDisk, AFullDiskLeavesEveryOutputAtAWholeImage) {
  // Images of 128 x 128 with variances (2 x 72 KiB each): the disk is full
  // after about twenty. An existing file is cut back to its last whole
  // image and takes an image again once there is room; a new file keeps
  // the images completed; one opened "new" over an existing file that fails
  // in its first image leaves that file as it was.
  Check(Lib(ProgramPath()) + R"PY(
five("small/e.omx")
sequence("many.omx", 1, 60, 128)
write("e5.omx", open("small/e.omx", "rb").read())
def full(args):
    r = subprocess.run([PROG, "+gblk", "+var"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    assert r.returncode == 100, r
    assert r.stderr.decode() == "flush_data_block->fwrite: No space left on device" + WRITE_FAILED, r
for output in ("small/n.omx", "small/e.omx"):
    full(["-ofst", "6", "many.omx", output])
    ids = whole(output)
    assert 20 < len(ids) < 100, len(ids)
    if output == "small/n.omx":
        os.remove(output)
kept("e5.omx", "small/e.omx")
append_one("small/e.omx", 1000)
# "new" over a file with too little room for its first image: it stays
write("small/e.omx", open("e5.omx", "rb").read())
st = os.statvfs("small")
write("small/fill", b" " * (st.f_bavail * st.f_frsize - 100 * 1024))
full(["-omod", "n", "many.omx", "small/e.omx"])
assert open("small/e.omx", "rb").read() == open("e5.omx", "rb").read()
only("e.omx", "fill", folder="small")
# a new file whose first image finds no room is gone
full(["many.omx", "small/m.omx"])
only("e.omx", "fill", folder="small")
print("ok")
)PY");
}

}  // namespace
