// Whole-process tests of vexa_aff's output when a run stops: a caught
// signal or a failed write leaves every output file at a whole image (each
// block complete, the block count right, every image with its variance), a
// file the run made and completed no image in is gone, a file opened "new"
// over an existing one stays as it was until its first image is whole; and
// a general header that cannot hold a wider block count is refused before
// anything is written.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "vexa_program_test_util.h"

using namespace vexatest;

namespace {

using AffWhole = ProgramTest;

// Checks of the files, from the format rules: whole(name) gives the block
// ids of a file that ends at a whole image and asserts it; kept(old, new)
// that the blocks of old stand unchanged at the start of new.
const char *kWholeLib = R"PY(
import signal, subprocess, time

def blocks(content):
    out, pos = [], 0
    while pos < len(content):
        keys, hl = parse(content, pos)
        d = dict(keys)
        bs = int(d.get("OMX_BinarySize", "0"))
        assert pos + hl + bs <= len(content), ("a block cut short", pos, hl, bs, len(content))
        out.append((pos, hl, d))
        pos += hl + bs
    assert pos == len(content)
    return out

def whole(name):
    bl = blocks(open(name, "rb").read())
    general = bl[0][2]
    assert "OMX_DataFormatVersion" in general, general
    ids = [d["OMX_DataBlockID"] for _, _, d in bl[1:]]
    assert general["OMX_DataBlocks"].strip() == str(len(ids)), (general["OMX_DataBlocks"], len(ids))
    # every image with its data and its variance
    assert len(ids) % 2 == 0, ids[-3:]
    for i in range(0, len(ids), 2):
        n = ids[i].split(".")[0]
        assert ids[i:i + 2] == [n + ".Image.Psd", n + ".Image.Error"], ids[i:i + 2]
    return ids

def kept(old, new):
    a, b = open(old, "rb").read(), open(new, "rb").read()
    g = blocks(a)[0][1]
    assert b[g:len(a)] == a[g:], "the blocks that were there changed"
    ka, kb = dict(parse(a)[0]), dict(parse(b)[0])
    del ka["OMX_DataBlocks"], kb["OMX_DataBlocks"]
    assert ka == kb, (ka, kb)

def sequence(name, first, count, dim):
    # count images with variances, numbered from first.
    write(name, b"".join(image(n, [float(n)] * dim * dim, dim, dim) +
                         image(n, [0.5] * dim * dim, dim, dim, memory=-1)
                         for n in range(first, first + count)))

def stop(args, delay, sig):
    # A run of PROG stopped by sig after delay seconds: (exit status, standard error).
    p = subprocess.Popen([PROG] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(delay)
    p.send_signal(sig)
    status = p.wait()
    err = p.stderr.read()
    p.stderr.close()
    return status, err

def append_one(prog, name, number):
    # The file takes one more image afterwards.
    before = whole(name)
    r = subprocess.run([prog, "+gblk", "+var", "-ofst", str(number), "one.omx", name],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    assert (r.returncode, r.stderr) == (0, b""), r
    assert whole(name) == before + ["%d.Image.Psd" % number, "%d.Image.Error" % number]
)PY";

std::string Lib(const std::string &prog) {
  return kPausedRunLib + std::string(kWholeLib) + "PROG = '" + prog + "'\n";
}

TEST_F(AffWhole, SignalsDuringALongAppendLeaveTheFileWholeAndAppendable) {
  // A run appends 400 small images to a file of five; it is stopped by each
  // signal once it has written k images, while it waits on its standard
  // output (with the traces of "+test +test", also between the blocks of an
  // image). SIGPIPE comes from the reader closing the pipe.
  Check(Lib(ProgramPath()) + R"PY(
sequence("seq5.omx", 1, 5, 8)
sequence("long.omx", 1, 400, 8)
sequence("one.omx", 1, 1, 8)
r = subprocess.run([PROG, "+gblk", "+var", "seq5.omx", "e5.omx"], stdout=subprocess.DEVNULL)
assert r.returncode == 0
assert whole("e5.omx") == ["%d.%s" % (n, c) for n in range(1, 6) for c in ("Image.Psd", "Image.Error")]
runs = 0
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
    for trace in ([], ["+test", "+test"]):
        for k in (1, 9, 40):
            write("e.omx", open("e5.omx", "rb").read())
            run = PausedRun(PROG, ["+gblk", "+var"] + trace + ["-ofst", "6", "long.omx", "e.omx"])
            mark = b"Writing : e.omx, Image : %d\n" % (5 + k)
            run.read_until(lambda: mark in run.out)
            if sig == signal.SIGPIPE:
                os.close(run.r)
            else:
                run.p.send_signal(sig)
            status = run.p.wait()
            err = run.p.stderr.read()
            run.p.stderr.close()
            if sig != signal.SIGPIPE:
                os.close(run.r)
            assert (status, err) == (-sig, b""), (sig, trace, k, status, err)
            ids = whole("e.omx")
            kept("e5.omx", "e.omx")
            assert len(ids) >= 8 + 2 * k, (sig, k, len(ids))
            append_one(PROG, "e.omx", 1000)
            runs += 1
assert sorted(os.listdir(".")) == ["e.omx", "e5.omx", "long.omx", "one.omx", "script.py",
                                   "seq5.omx"], os.listdir(".")
print("ok")
)PY");
}

TEST_F(AffWhole, SignalsAtAnyMomentOfLargeImagesLeaveTheFileWhole) {
  // Images of 256 x 256 with variances, stopped after a growing delay: the
  // signal comes at any moment, also in the middle of a block.
  Check(Lib(ProgramPath()) + R"PY(
sequence("seq5.omx", 1, 5, 8)
sequence("big.omx", 1, 30, 256)
sequence("one.omx", 1, 1, 8)
subprocess.run([PROG, "+gblk", "+var", "seq5.omx", "e5.omx"], stdout=subprocess.DEVNULL, check=True)
stopped = 0
for i, sig in enumerate([signal.SIGTERM, signal.SIGHUP, signal.SIGINT] * 4):
    write("e.omx", open("e5.omx", "rb").read())
    status, err = stop(["+gblk", "+var", "-ofst", "6", "big.omx", "e.omx"], 0.01 + 0.013 * i, sig)
    assert (status, err) in (((-sig, b"")), (0, b"")), (sig, status, err)
    stopped += status == -sig
    whole("e.omx")
    kept("e5.omx", "e.omx")
    append_one(PROG, "e.omx", 1000)
assert stopped > 0
# A new file stopped before its first image is whole is gone.
for i, sig in enumerate([signal.SIGTERM, signal.SIGHUP] * 3):
    stop(["+gblk", "+var", "big.omx", "new.omx"], 0.005 * i, sig)
    if os.path.exists("new.omx"):
        whole("new.omx")
        os.remove("new.omx")
assert sorted(os.listdir(".")) == ["big.omx", "e.omx", "e5.omx", "one.omx", "script.py",
                                   "seq5.omx"], os.listdir(".")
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
        assert sorted(os.listdir(".")) == sorted(["big.omx", "link.omx", "old.omx", "script.py",
                                                  target]), os.listdir(".")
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
assert sorted(os.listdir(".")) == ["in.omx", "out.omx", "script.py"], os.listdir(".")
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
REPORT = ": File too large\n\nMODULE   : VexaImage\nROUTINE  : WriteImage\n\nWriteDataError\n\n" \
         "Status = 100 -- ExternalErrorReport\n"
def limited(limit, args):
    def pre():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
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
assert sorted(os.listdir(".")) == ["base.omx", "e.omx", "five.omx", "script.py", "two.omx"], \
    os.listdir(".")
print("ok")
)PY");
}

// A file system of 3 MiB for the tests of a full disk, mounted at "small"
// when the test may mount (as root); unmounted at the end.
class AffFullDisk : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_EQ(::mkdir("small", 0755), 0);
    if (::mount("tmpfs", "small", "tmpfs", 0, "size=3m") != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount("small");
    ProgramTest::TearDown();
  }
  bool mounted = false;
};

TEST_F(AffFullDisk, AFullDiskLeavesEveryOutputAtAWholeImage) {
  // Images of 128 x 128 with variances (2 x 72 KiB each): the disk is full
  // after about twenty. An existing file is cut back to its last whole
  // image and takes an image again once there is room; a new file keeps
  // the images completed; one opened "new" over an existing file that fails
  // in its first image leaves that file as it was.
  Check(Lib(ProgramPath()) + R"PY(
sequence("seq5.omx", 1, 5, 8)
sequence("many.omx", 1, 60, 128)
sequence("one.omx", 1, 1, 8)
subprocess.run([PROG, "+gblk", "+var", "seq5.omx", "small/e.omx"], stdout=subprocess.DEVNULL, check=True)
write("e5.omx", open("small/e.omx", "rb").read())
def full(args):
    r = subprocess.run([PROG, "+gblk", "+var"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    assert r.returncode == 100, r
    assert b"No space left on device" in r.stderr, r.stderr
for output in ("small/n.omx", "small/e.omx"):
    full(["-ofst", "6", "many.omx", output])
    ids = whole(output)
    assert 20 < len(ids) < 100, len(ids)
    if output == "small/n.omx":
        os.remove(output)
kept("e5.omx", "small/e.omx")
append_one(PROG, "small/e.omx", 1000)
# "new" over a file with too little room for its first image: it stays
write("small/e.omx", open("e5.omx", "rb").read())
st = os.statvfs("small")
write("small/fill", b" " * (st.f_bavail * st.f_frsize - 100 * 1024))
full(["-omod", "n", "many.omx", "small/e.omx"])
assert open("small/e.omx", "rb").read() == open("e5.omx", "rb").read()
assert sorted(os.listdir("small")) == ["e.omx", "fill"], os.listdir("small")
# a new file whose first image finds no room is gone
full(["many.omx", "small/m.omx"])
assert sorted(os.listdir("small")) == ["e.omx", "fill"], os.listdir("small")
print("ok")
)PY");
}

}  // namespace
