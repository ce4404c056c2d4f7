// Whole-process tests of vexa_aff's output files as they are created,
// replaced and rolled back: a file in a folder that takes no new file, or
// with a name that leaves no room for the suffix of a file beside it, is
// replaced all the same and put back when its first image fails; a
// compressed output through a link keeps the link; outputs that cannot
// hold an omx file are refused at once; a new file whose lock fails is not
// left; owner, group and extended attributes stay; the new file is on disk
// before it takes the name; a system call that fails while an output is
// opened, replaced or finished (its link, its fstat, its attributes, the
// scratch of a compressed output, the folder sync) is reported.
#include <string>

#include "vexa_replace_test_util.h"

using namespace vexatest;

namespace {

using AffReplace = ReplaceTest;

std::string Lib() { return ReplaceLib(ProgramPath(), "[\"+gblk\", \"+var\"]"); }

TEST_F(AffReplace, AFolderThatTakesNoNewFileStillHasItsFileReplacedAndPutBack) {
  // ro/out.omx belongs to nobody, the folder to root: nobody may write the
  // file but make no file beside it. "-omod n" replaces it; a first image
  // that fails (a limit of the file size), or a signal at any write of it,
  // leaves it byte for byte as it was, and nothing else is left.
  Check(Lib() + R"PY(
sequence("old.omx", 7, 2, 8)
sequence("one.omx", 1, 1, 8)
sequence("big.omx", 1, 2, 128)
old = open("old.omx", "rb").read()
env = locked_folder("ro", {"out.omx": old})
NEW = ["+gblk", "+var", "-omod", "n"]
status, out, err = run([PROG] + NEW + ["one.omx", "ro/out.omx"], user=True, env=env)
assert (status, err) == (0, b""), (status, err)
assert whole("ro/out.omx") == ["1.Image.Psd", "1.Image.Error"]
assert sorted(os.listdir("ro")) == ["out.omx"] and os.listdir("ro-tmp") == []
def restore():
    os.chmod("ro", 0o755)
    write("ro/out.omx", old)
    os.chown("ro/out.omx", NOBODY, NOGROUP)
    os.chmod("ro", 0o555)
restore()
status, out, err = run([PROG] + NEW + ["big.omx", "ro/out.omx"], user=True, env=env,
                       limit=len(old) + 20000)
assert (status, err.decode()) == (100, "flush_data_block->fwrite: File too large" + WRITE_FAILED), \
    (status, err)
assert open("ro/out.omx", "rb").read() == old
# No rollback copy can be made: refused, the file as it was.
status, out, err = run([PROG] + NEW + ["one.omx", "ro/out.omx"], user=True, env={"TMPDIR": "/none"})
assert (status, err.decode()) == (100, "ERROR: whole_first_write: replace /none: No such file or "
                                  "directory\nflush_data_block->empty_pending_file: No such file or "
                                  "directory\n\nMODULE   : VexaImage\nROUTINE  : WriteImage\n"
                                  "VexaDataVersion\n\nWriteDataError\n\n"
                                  "Status = 100 -- ExternalErrorReport\n"), (status, err)
assert open("ro/out.omx", "rb").read() == old
seen = set()
for k in (1, 2, 3, 5, 8):
    restore()
    status, _, _ = injected([PROG] + NEW + ["big.omx", "ro/out.omx"], "write:signal=SIGTERM:when=%d" % k,
                            user=True)
    if open("ro/out.omx", "rb").read() == old:
        seen.add("old")
    else:
        assert whole("ro/out.omx")[:2] == ["1.Image.Psd", "1.Image.Error"], k
        seen.add("new")
    assert sorted(os.listdir("ro")) == ["out.omx"], os.listdir("ro")
assert "old" in seen, seen
print("ok")
)PY");
}

TEST_F(AffReplace, ANameWithNoRoomForTheSuffixIsReplacedThroughAShorterName) {
  // Names of 249 to 255 characters leave no room for ".XXXXXX": the file
  // beside them gets a shorter name, and the run replaces the file.
  Check(Lib() + R"PY(
sequence("old.omx", 7, 2, 8)
sequence("one.omx", 1, 1, 8)
for length in (249, 252, 255):
    name = long_name(".omx", length)
    write(name, open("old.omx", "rb").read())
    status, out, err = run([PROG, "+gblk", "+var", "-omod", "n", "one.omx", name])
    assert (status, err) == (0, b""), (length, status, err)
    assert whole(name) == ["1.Image.Psd", "1.Image.Error"], length
    only(name, "old.omx", "one.omx")
    os.remove(name)
print("ok")
)PY");
}

TEST_F(AffReplace, ACompressedOutputThroughADanglingLinkStoppedBySignalKeepsTheLink) {
  // out.omx.gz links to t.omx.gz, which is not there yet. A run stopped
  // while it writes its images leaves the link and makes no t.omx.gz; a run
  // that ends writes t.omx.gz through the link.
  Check(Lib() + R"PY(
sequence("big.omx", 1, 40, 64)
os.symlink("t.omx.gz", "out.omx.gz")
for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    args = ["+gblk", "+var", "-omod", "n", "big.omx", "out.omx.gz"]
    status, err = stop_at(args, b"Writing : out.omx.gz, Image : 3\n", sig)
    assert (status, err) == (-sig, b""), (sig, status, err)
    assert os.readlink("out.omx.gz") == "t.omx.gz"
    only("big.omx", "out.omx.gz")
status, out, err = run([PROG, "+gblk", "+var", "-omod", "n", "big.omx,1,2", "out.omx.gz"])
assert (status, err) == (0, b""), (status, err)
assert os.readlink("out.omx.gz") == "t.omx.gz"
assert sorted(read_omx("t.omx.gz")) == [("Image.Error", 1), ("Image.Error", 2), ("Image.Psd", 1),
                                        ("Image.Psd", 2)]
print("ok")
)PY");
}

TEST_F(AffReplace, OutputsThatCannotHoldAnOmxFileAreRefusedAtOnce) {
  // A FIFO and a pipe in every writing mode, and a terminal: refused before
  // anything is read or written, with the reason; /dev/null takes the
  // images.
  Check(Lib() + R"PY(
sequence("in.omx", 1, 3, 8)
os.mkfifo("o.omx")
REFUSED = ("\nMODULE   : VexaImage\nROUTINE  : OpenImageFile\n%s: a pipe, FIFO, socket or terminal "
           "cannot hold an omx file\n\nCouldNotOpenFile\n\nStatus = 100 -- ExternalErrorReport\n")
for mode in ([], ["-omod", "n"], ["-omod", "a"]):
    status, out, err = run([PROG] + mode + ["in.omx", "o.omx"], timeout=20)
    assert (status, err.decode()) == (100, REFUSED % "o.omx"), (mode, status, err)
    r, w = os.pipe()
    status, out, err = run([PROG] + mode + ["in.omx", "/dev/fd/%d" % w], timeout=20, pass_fds=(w,))
    os.close(w)
    os.close(r)
    assert (status, err.decode()) == (100, REFUSED % ("/dev/fd/%d" % w)), (mode, status, err)
import pty
master, slave = pty.openpty()
status, out, err = run([PROG, "in.omx", os.ttyname(slave)], timeout=20)
assert (status, err.decode()) == (100, REFUSED % os.ttyname(slave)), (status, err)
os.close(master)
os.close(slave)
status, out, err = run([PROG, "in.omx", "/dev/null"], timeout=20)
assert (status, err) == (0, b""), (status, err)
only("in.omx", "o.omx")
print("ok")
)PY");
}

TEST_F(AffReplace, ANewFileWhoseLockFailsIsRemoved) {
  // The lock of the file just made fails (EIO injected): the run ends with
  // the reason and leaves no file.
  Check(Lib() + R"PY(
sequence("in.omx", 1, 1, 8)
for name in ("new.omx", "new.omx.gz"):
    status, out, err = injected([PROG, "-omod", "n", "in.omx", name], "fcntl:error=EIO:when=1")
    assert status == 100 and name.encode() + b": Input/output error\n" in err, (name, status, err)
    only("in.omx")
print("ok")
)PY");
}

TEST_F(AffReplace, AReplacedFileKeepsItsOwnerGroupSetIdBitsAndAttributes) {
  // A file of nobody (mode 04664 with an extended attribute) replaced by
  // root keeps its owner, bits and attribute, plain and compressed. Replaced
  // by nobody in a folder of nobody's, a file whose group nobody is not in
  // gets nobody's group and loses its set-group-id bit, as cp -p does.
  Check(Lib() + R"PY(
sequence("one.omx", 1, 1, 8)
for name in ("f.omx", "f.omx.gz"):
    assert run([PROG, "-omod", "n", "one.omx", name])[0] == 0
    attrs = given_to_nobody(name, 0o4664)
    status, out, err = run([PROG, "-omod", "n", "one.omx", name])
    assert (status, err) == (0, b""), (name, status, err)
    kept_for_nobody(name, 0o4664, attrs)
os.mkdir("mine")
os.chown("mine", NOBODY, NOGROUP)
assert run([PROG, "one.omx", "mine/g.omx"])[0] == 0
os.chown("mine/g.omx", NOBODY, 0)
os.chmod("mine/g.omx", 0o2664)
status, out, err = run([PROG, "-omod", "n", "one.omx", "mine/g.omx"], user=True)
assert (status, err) == (0, b""), (status, err)
st = os.stat("mine/g.omx")
assert (st.st_uid, st.st_gid, oct(st.st_mode & 0o7777)) == (NOBODY, NOGROUP, "0o664"), st
print("ok")
)PY");
}

TEST_F(AffReplace, TheNewFileIsOnDiskBeforeItTakesTheName) {
  // "-omod n" over a file and a compressed output: the new file's data is
  // synced before the rename over the name, the folder after it; an append
  // syncs nothing.
  Check(Lib() + R"PY(
sequence("one.omx", 1, 1, 8)
for name in ("f.omx", "f.omx.gz"):
    assert run([PROG, "-omod", "n", "one.omx", name])[0] == 0
    synced_rename([PROG, "-omod", "n", "one.omx", name], name)
calls = order_of_calls([PROG, "-ofst", "2", "one.omx", "f.omx"], ["fdatasync", "fsync", "rename"])
assert calls == [], calls
print("ok")
)PY");
}

TEST_F(AffReplace, ALaterWriterRemovesWhatAKilledRunLeftAndNothingElse) {
  // SIGKILL while the first image of "-omod n" goes beside out.omx leaves
  // out.omx.XXXXXX; SIGKILL while a new new.omx.gz is written leaves it
  // empty. The next run that writes the name removes them with a line on
  // standard error and writes its images; a file of the same form that no
  // run made stays, and so does one that a live writer holds.
  Check(Lib() + R"PY(
sequence("big.omx", 1, 40, 64)
sequence("one.omx", 1, 1, 8)
sequence("out.omx", 7, 1, 8)
old = open("out.omx", "rb").read()
write("out.omx.backup", b"mine")
write("new.omx.backup", b"mine too")
def leftovers_of(name):
    return [f for f in os.listdir(".") if re.fullmatch(re.escape(name) + r"\.[A-Za-z0-9]{6}", f)
            and not f.endswith(("backup", "Live00"))]
def killed(name, left):
    # A run of "-omod n" into name killed at the first write after which
    # left() holds.
    for k in range(3, 40):
        status, _, _ = injected([PROG, "+gblk", "+var", "-omod", "n", "big.omx", name],
                                "write:signal=SIGKILL:when=%d" % k)
        assert status == -signal.SIGKILL, (name, k, status)
        if left():
            return
    assert False, "no write left what was looked for: " + name
killed("out.omx", lambda: leftovers_of("out.omx"))
assert open("out.omx", "rb").read() == old
left = leftovers_of("out.omx")
assert len(left) == 1, os.listdir(".")
killed("new.omx.gz", lambda: os.path.exists("new.omx.gz"))
assert os.path.getsize("new.omx.gz") == 0 and leftovers_of("new.omx.gz") == []
# A file beside out.omx that a live writer holds (its lock, the mark) stays.
held = os.open("out.omx.Live00", os.O_RDWR | os.O_CREAT, 0o644)
os.setxattr("out.omx.Live00", "user.vexa-unfinished", b"")
fcntl.lockf(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
status, out, err = run([PROG, "+gblk", "+var", "-omod", "a", "-ofst", "9", "one.omx", "out.omx"])
REMOVED = "INFO: removed %s, left unfinished by a stopped run\n"
assert (status, err.decode()) == (0, REMOVED % os.path.abspath(left[0])), (status, err)
status, out, err = run([PROG, "+gblk", "+var", "-omod", "n", "one.omx", "new.omx.gz"])
assert (status, err.decode()) == (0, REMOVED % os.path.abspath("new.omx.gz")), (status, err)
assert sorted(read_omx("new.omx.gz")) == [("Image.Error", 1), ("Image.Psd", 1)]
only("big.omx", "new.omx.backup", "new.omx.gz", "one.omx", "out.omx", "out.omx.Live00",
     "out.omx.backup")
os.close(held)
# Runs after them say nothing.
status, out, err = run([PROG, "+gblk", "+var", "-omod", "n", "one.omx", "new.omx.gz"])
assert (status, err) == (0, b""), (status, err)
print("ok")
)PY");
}

// name holds what it held before, or (a later close of the entry that
// succeeds) the whole result: compressed files compared by their contents.
std::string OldOrWholeLib() {
  return R"PY(
import gzip
def contents(name):
    if not os.path.lexists(name):
        return None
    data = open(name, "rb").read()
    return gzip.decompress(data) if name.endswith(".gz") else data

def old_or_whole(name, before, result):
    assert contents(name) in (before, result), (name, contents(name) == before)

def made_from(name, old, options=()):
    # name made anew from the file old by "-omod n" (or gone when old is
    # None); its contents.
    if os.path.exists(name):
        os.remove(name)
    if old:
        assert run([PROG] + list(options) + ["-omod", "n", old, name])[0] == 0
    return contents(name)
)PY";
}

TEST_F(AffReplace, ACompressedOutputWhoseScratchCannotBeReadBackIsNotWritten) {
  // The seek back to the start of the scratch file, before it is
  // compressed, fails (EIO injected): the run ends with the reason, and the
  // name holds what it held before (nothing, or the old file), never an
  // empty compressed file.
  Check(Lib() + OldOrWholeLib() + R"PY(
sequence("in3.omx", 1, 3, 8)
sequence("one.omx", 1, 1, 8)
os.mkdir("tmp")
env = {"TMPDIR": os.path.abspath("tmp")}
args = [PROG, "-omod", "n", "in3.omx", "out.omx.gz"]
rewind = r"lseek\(\d+<%s/[^>]*>\(deleted\), 0, SEEK_SET\)" % re.escape(env["TMPDIR"])
for old in (None, "one.omx"):
    made_from("out.omx.gz", old)
    k = calls_matching(args, "lseek", rewind, env=env)[-1]
    result = contents("out.omx.gz")
    before = made_from("out.omx.gz", old)
    status, out, err = injected(args, "lseek:error=EIO:when=%d" % k, env=env)
    assert status == 100 and ("out.omx.gz not written: scratch file in %s: Input/output error\n"
                              % env["TMPDIR"]).encode() in err, (old, status, err)
    old_or_whole("out.omx.gz", before, result)
    only("in3.omx", "one.omx", "tmp", *(["out.omx.gz"] if os.path.exists("out.omx.gz") else []))
    assert os.listdir("tmp") == []
print("ok")
)PY");
}

TEST_F(AffReplace, ANewFileThatCannotBeLookedAtWhenItsFirstImageIsWholeLeavesTheOldOne) {
  // The look at the new file beside the target when its first image is
  // whole (fstat) fails (EIO injected): the run ends with the reason; the
  // name holds what it held before (for a compressed output, or the whole
  // result of a later close), and nothing is left beside it.
  Check(Lib() + OldOrWholeLib() + R"PY(
sequence("in3.omx", 1, 3, 8)
sequence("one.omx", 1, 1, 8)
for name, old in (("out.omx", "one.omx"), ("out.omx.gz", "one.omx"), ("out.omx.gz", None)):
    args = [PROG, "+gblk", "+var", "-omod", "n", "in3.omx", name]
    made_from(name, old, ["+gblk", "+var"])
    # The last look at the file beside the target before it takes the name.
    beside = r'newfstatat\(\d+<[^>]*/%s\.[A-Za-z0-9]{6}>, "", ' % re.escape(name)
    k = calls_matching(args, "newfstatat", beside)[-1]
    result = contents(name)
    before = made_from(name, old, ["+gblk", "+var"])
    status, out, err = injected(args, "newfstatat:error=EIO:when=%d" % k)
    assert status == 100 and b": Input/output error\n" in err, (name, old, status, err)
    if name.endswith(".gz"):
        old_or_whole(name, before, result)
    else:
        assert contents(name) == before, name
    only("in3.omx", "one.omx", *([name] if os.path.exists(name) else []))
    if os.path.exists(name):
        os.remove(name)
print("ok")
)PY");
}

TEST_F(AffReplace, ACompressedOutputThroughALinkThatCannotBeReadIsNotWritten) {
  // out.omx.gz links to t.omx.gz, not there yet. Every look at the link
  // (lstat) and every read of it (readlink) that fails (EIO injected) ends
  // the run with the reason: the link stays, no t.omx.gz is left.
  Check(Lib() + R"PY(
sequence("in3.omx", 1, 3, 8)
os.symlink("t.omx.gz", "out.omx.gz")
args = [PROG, "-omod", "n", "in3.omx", "out.omx.gz"]
link = r'"(.*/)?out\.omx\.gz"'
cases = [("readlink", k) for k in calls_matching(args, "readlink", link)]
os.remove("t.omx.gz")
cases += [("newfstatat", k) for k in
          calls_matching(args, "newfstatat", link + r", .*AT_SYMLINK_NOFOLLOW\)")]
os.remove("t.omx.gz")
assert len(cases) >= 4, cases
for call, k in cases:
    status, out, err = injected(args, "%s:error=EIO:when=%d" % (call, k))
    assert status == 100 and b"out.omx.gz: Input/output error\n" in err, (call, k, status, err)
    assert os.readlink("out.omx.gz") == "t.omx.gz", (call, k)
    only("in3.omx", "out.omx.gz")
print("ok")
)PY");
}

TEST_F(AffReplace, AnOwnerOrAttributeThatFailsToCopyLeavesTheOldFile) {
  // f.omx of nobody (mode 04664, with an extended attribute where the file
  // system keeps them) replaced by root: a failure to give the new file its
  // owner or attributes (EIO injected at fchown, flistxattr, fgetxattr,
  // fsetxattr) ends the run with the reason and f.omx as it was, with its
  // owner, bits and attribute.
  Check(Lib() + R"PY(
sequence("one.omx", 1, 1, 8)
sequence("two.omx", 1, 2, 8)
assert run([PROG, "-omod", "n", "one.omx", "f.omx"])[0] == 0
attrs = given_to_nobody("f.omx", 0o4664)
old = open("f.omx", "rb").read()
args = [PROG, "-omod", "n", "two.omx", "f.omx"]
beside = r"\(\d+<[^>]*/f\.omx\.[A-Za-z0-9]{6}>"
target = r"\(\d+<[^>]*/f\.omx>"
cases = [("fchown", beside)] + ([("flistxattr", target), ("fgetxattr", target),
                                  ("fsetxattr", beside)] if attrs else [])
for call, pattern in cases:
    k = calls_matching(args, call, pattern)[0]
    write("f.omx", old)
    given_to_nobody("f.omx", 0o4664)
    status, out, err = injected(args, "%s:error=EIO:when=%d" % (call, k))
    assert status == 100 and b"f.omx" in err and b": Input/output error\n" in err, (call, status, err)
    assert open("f.omx", "rb").read() == old, call
    kept_for_nobody("f.omx", 0o4664, attrs)
    only("f.omx", "one.omx", "two.omx")
print("ok")
)PY");
}

TEST_F(AffReplace, AFileWhoseFinishedMarkOrFolderCannotBeUpdatedIsReported) {
  // The mark of an unfinished file cannot be removed from a new file when
  // its first image is whole (EIO at fremovexattr): the run ends with the
  // reason and leaves no file. The folder of a replaced file cannot be
  // synced after the rename (EIO at fsync): the run ends with the reason,
  // the file holds the new image whole.
  Check(Lib() + R"PY(
sequence("one.omx", 1, 1, 8)
assert run([PROG, "one.omx", "f.omx"])[0] == 0
if xattrs_supported("f.omx"):
    status, out, err = injected([PROG, "+gblk", "+var", "one.omx", "n.omx"],
                                "fremovexattr:error=EIO:when=1")
    assert status == 100 and b"n.omx: Input/output error\n" in err, (status, err)
    only("f.omx", "one.omx")
status, out, err = injected([PROG, "+gblk", "+var", "-omod", "n", "one.omx", "f.omx"],
                            "fsync:error=EIO:when=1")
assert status == 100 and ("commit %s: Input/output error\n" % os.getcwd()).encode() in err, \
    (status, err)
assert whole("f.omx") == ["1.Image.Psd", "1.Image.Error"]
only("f.omx", "one.omx")
print("ok")
)PY");
}

TEST_F(AffReplace, AFileThatCannotBeLookedAtWhenOpenedIsNotWritten) {
  // The look at the opened output (fstat, EIO injected) before its lock is
  // taken fails: the run ends with the reason and writes nothing into the
  // file, which another process holds locked meanwhile.
  Check(Lib() + R"PY(
import fcntl
sequence("one.omx", 1, 1, 8)
assert run([PROG, "+gblk", "+var", "one.omx", "f.omx"])[0] == 0
args = [PROG, "+gblk", "+var", "-ofst", "2", "one.omx", "f.omx"]
k = calls_matching(args, "newfstatat", r'newfstatat\(\d+<[^>]*/f\.omx>, "", ')[0]
assert run([PROG, "+gblk", "+var", "-omod", "n", "one.omx", "f.omx"])[0] == 0
old = open("f.omx", "rb").read()
held = os.open("f.omx", os.O_RDWR)
fcntl.lockf(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
status, out, err = injected(args, "newfstatat:error=EIO:when=%d" % k)
assert status == 100 and b"f.omx: Input/output error\n" in err, (status, err)
assert open("f.omx", "rb").read() == old
os.close(held)
only("f.omx", "one.omx")
print("ok")
)PY");
}

TEST_F(AffReplace, ANewFileWhoseNameCannotBeCheckedAfterTheLockIsRemoved) {
  // The check that the name still names the file just made and locked
  // (stat, EIO injected) fails: the run ends with the reason and the file
  // goes; it is not taken for a file that was there (which a later failure,
  // here a full disk at its first write, would leave empty).
  Check(Lib() + R"PY(
sequence("one.omx", 1, 1, 8)
args = [PROG, "+gblk", "+var", "one.omx", "new.omx"]
k = calls_matching(args, "newfstatat", r'newfstatat\(AT_FDCWD<[^>]*>, "(.*/)?new\.omx", \{')[0]
os.remove("new.omx")
j = calls_matching(args, "write", r'write\(\d+<[^>]*/new\.omx>')[0]
os.remove("new.omx")
status, out, err = run(["strace", "-f", "-o", "/dev/null",
                        "-e", "inject=newfstatat:error=EIO:when=%d" % k,
                        "-e", "inject=write:error=ENOSPC:when=%d" % j] + args, env=TRACED)
only("one.omx")
assert status == 100 and b"new.omx: Input/output error\n" in err, (status, err)
print("ok")
)PY");
}

}  // namespace
