// Whole-process tests of how vexa_curves creates, replaces and rolls back
// its text file and its image file: a text file in a folder that takes no
// new file, or with a name that leaves no room for the suffix of a file
// beside it, is replaced all the same and stays as it was when its first
// image fails; a new text file stopped just after it was made is gone; a
// text file that is a FIFO gets every image; an image file that is a FIFO
// is refused at once; owner, group and extended attributes of a replaced
// text file stay; a failed look at the new text file or sync of its folder
// is reported.
#include <string>

#include "vexa_replace_test_util.h"

using namespace vexatest;

namespace {

using CurvesReplace = ReplaceTest;

// The helpers with a geometry the scattering-vector system takes (G), and
// text(args, name) that gives the text a run writes into a new file.
std::string Lib() {
  return ReplaceLib(ProgramPath(), "[\"+gblk\", \"+var\", \"-omod\", \"a\"]") + R"PY(
G = [("Center_1", "1.0"), ("Center_2", "0.5"), ("PSize_1", "0.0001"), ("PSize_2", "0.0001"),
     ("SampleDistance", "0.125"), ("WaveLength", "1e-9")]

def text(args, name):
    # The text of a run of args into the new file name (then removed).
    status, out, err = run([PROG] + args)
    assert (status, err) == (0, b""), (args, status, err)
    content = open(name, "rb").read()
    os.remove(name)
    return content

def stopped_first_images(args, name, old, new, restore, user=False):
    # Runs of args, name restored to old before each, stopped by a signal at
    # one write after another: name is old or new each time. Whether one
    # left old, and one new.
    seen = set()
    for k in (1, 3, 6, 12, 40, 100000):
        restore()
        injected([PROG] + args, "write:signal=SIGTERM:when=%d" % k, user=user)
        content = open(name, "rb").read()
        assert content in (old, new), (k, len(content), len(old), len(new))
        seen.add(content == old)
    return seen
)PY";
}

TEST_F(CurvesReplace, ATextFileInAFolderThatTakesNoNewFileIsPutBackWhenItsFirstImageFails) {
  // ro/out.txt belongs to nobody, the folder to root. A first image that
  // does not fit under a limit of the file size, or a signal at any write
  // of it, leaves the text byte for byte as it was; a run that ends
  // replaces it with the text it writes into a new file. The same for the
  // image file of "-omod n".
  Check(Lib() + R"PY(
sequence("small.omx", 1, 1, 8, G)
sequence("big.omx", 1, 1, 96, G)
os.mkdir("rw")
old = text(["small.omx", "rw/out"], "rw/out.txt")
new = text(["big.omx", "rw/out"], "rw/out.txt").replace(b"rw/out", b"ro/out")
env = locked_folder("ro", {"out.txt": old})
def restore():
    os.chmod("ro", 0o755)
    write("ro/out.txt", old)
    os.chown("ro/out.txt", NOBODY, NOGROUP)
    os.chmod("ro", 0o555)
status, out, err = run([PROG, "big.omx", "ro/out"], user=True, env=env, limit=len(old) + 4096)
assert status == 37 and err.endswith(b"ro/out.txt: File too large\nStatus = 37 -- FileWriteError\n"), \
    (status, err)
assert open("ro/out.txt", "rb").read() == old
assert stopped_first_images(["big.omx", "ro/out"], "ro/out.txt", old, new, restore, True) == {True, False}
assert sorted(os.listdir("ro")) == ["out.txt"], os.listdir("ro")
restore()
status, out, err = run([PROG, "big.omx", "ro/out"], user=True, env=env)
assert (status, err) == (0, b""), (status, err)
assert open("ro/out.txt", "rb").read() == new
# The image file of "-omod n" beside it.
os.chmod("ro", 0o755)
sequence("ro/out.omx", 5, 1, 8, G)
os.chown("ro/out.omx", NOBODY, NOGROUP)
os.chmod("ro", 0o555)
status, out, err = run([PROG, "-omod", "n", "small.omx", "ro/out.omx"], user=True, env=env)
assert (status, err) == (0, b""), (status, err)
assert sorted(read_omx("ro/out.omx")) == [("Image.Error", 1), ("Image.Psd", 1)]
assert sorted(os.listdir("ro")) == ["out.omx", "out.txt"] and os.listdir("ro-tmp") == []
print("ok")
)PY");
}

TEST_F(CurvesReplace, ATextNameWithNoRoomForTheSuffixStaysAsItWasUntilItsFirstImageIsWhole) {
  // A text file of 251 characters: a signal at any write of the first
  // image leaves it as it was, or with the complete new text.
  Check(Lib() + R"PY(
sequence("small.omx", 1, 1, 8, G)
sequence("big.omx", 1, 1, 96, G)
base = long_name("", 247)
old = text(["small.omx", base + ".omx"], base + ".txt")
new = text(["big.omx", base + ".omx"], base + ".txt")
restore = lambda: write(base + ".txt", old)
assert stopped_first_images(["big.omx", base + ".omx"], base + ".txt", old, new, restore) == {True, False}
only("big.omx", "small.omx", base + ".txt")
print("ok")
)PY");
}

TEST_F(CurvesReplace, ANewTextFileStoppedJustAfterItWasMadeIsGone) {
  // A signal at the calls that follow the making of out.txt: a run it
  // stops before the text of image 1 is whole leaves no out.txt, one it
  // stops later the text of the images it completed; a run it does not
  // stop writes the text of both.
  Check(Lib() + R"PY(
sequence("in.omx", 1, 2, 8, G)
both = text(["in.omx", "out"], "out.txt")
first = both[:both.index(b"\r\n#S 2 ")]
seen = set()
for spec in ["ftruncate:signal=SIGTERM:when=1"] + ["%s:signal=SIGTERM:when=%d" % (call, k)
                                                   for call in ("fcntl", "newfstatat", "write")
                                                   for k in (1, 2, 3, 4)]:
    status, out, err = injected([PROG, "in.omx", "out"], spec)
    content = open("out.txt", "rb").read() if os.path.exists("out.txt") else None
    assert content in ((both,) if status == 0 else (None, first, both)), (spec, status, content)
    seen.add(content)
    if content is not None:
        os.remove("out.txt")
    only("in.omx")
assert None in seen, "no run was stopped before its first image was whole"
print("ok")
)PY");
}

TEST_F(CurvesReplace, ATextFileThatIsAFifoGetsEveryImageAndAnImageFifoIsRefused) {
  // A reader of the FIFO out.txt gets the text of all images, as a file
  // would have it; the image file of "-omod a" or "-omod n" as a FIFO is
  // refused before anything is read or written.
  Check(Lib() + R"PY(
sequence("in.omx", 1, 12, 8, G)
whole_text = text(["in.omx", "out"], "out.txt")
os.mkfifo("out.txt")
got = []
reader = threading.Thread(target=lambda: got.append(open("out.txt", "rb").read()))
reader.start()
status, out, err = run([PROG, "in.omx", "out"], timeout=20)
reader.join(20)
assert (status, err) == (0, b""), (status, err)
assert got == [whole_text], [len(g) for g in got]
os.mkfifo("o.omx")
REFUSED = ("\nMODULE   : VexaImage\nROUTINE  : OpenImageFile\no.omx: a pipe, FIFO, socket or terminal "
           "cannot hold an omx file\n\nCouldNotOpenFile\n\nStatus = 100 -- ExternalErrorReport\n")
for mode in ("a", "n"):
    status, out, err = run([PROG, "-omod", mode, "in.omx", "o.omx"], timeout=20)
    assert (status, err.decode()) == (100, REFUSED), (mode, status, err)
only("in.omx", "o.omx", "out.txt")
print("ok")
)PY");
}

TEST_F(CurvesReplace, AReplacedTextFileKeepsItsOwnerBitsAndAttributes) {
  Check(Lib() + R"PY(
sequence("in.omx", 1, 1, 8, G)
assert run([PROG, "in.omx", "out"])[0] == 0
attrs = given_to_nobody("out.txt", 0o4664)
status, out, err = run([PROG, "in.omx", "out"])
assert (status, err) == (0, b""), (status, err)
kept_for_nobody("out.txt", 0o4664, attrs)
print("ok")
)PY");
}

TEST_F(CurvesReplace, ALaterRunRemovesTheTextFileBesideThatAKilledRunLeft) {
  // SIGKILL while the first image's text goes beside out.txt leaves
  // out.txt.XXXXXX, with out.txt as it was; the next run writing out.txt
  // removes it, saying so (with the text file's name as the run forms it),
  // and replaces out.txt.
  Check(Lib() + R"PY(
sequence("small.omx", 1, 1, 8, G)
sequence("big.omx", 1, 1, 96, G)
old = text(["small.omx", "out"], "out.txt")
write("out.txt", old)
def beside():
    return [f for f in os.listdir(".") if re.fullmatch(r"out\.txt\.[A-Za-z0-9]{6}", f)]
for k in range(3, 40):
    status, _, _ = injected([PROG, "big.omx", "out"], "write:signal=SIGKILL:when=%d" % k)
    assert status == -signal.SIGKILL, (k, status)
    if beside():
        break
left = beside()
assert len(left) == 1 and open("out.txt", "rb").read() == old, os.listdir(".")
status, out, err = run([PROG, "small.omx", "out"])
assert (status, err.decode()) == (0, "INFO: removed %s, left unfinished by a stopped run\n"
                                  % left[0]), (status, err)
assert open("out.txt", "rb").read() == old
only("big.omx", "out.txt", "small.omx")
print("ok")
)PY");
}

TEST_F(CurvesReplace, TheNewTextIsOnDiskBeforeItTakesTheNameAndAppendsSyncNothing) {
  Check(Lib() + R"PY(
sequence("in.omx", 1, 2, 8, G)
assert run([PROG, "in.omx", "out"])[0] == 0
synced_rename([PROG, "in.omx", "out"], "out.txt")
print("ok")
)PY");
}

TEST_F(CurvesReplace, ATextFileThatCannotBeLookedAtWhenItsFirstImageIsWholeLeavesTheOldText) {
  // The look at the new text file beside out.txt when its first image is
  // whole (fstat) fails (EIO injected): the run ends with the reason, the
  // old text stays byte for byte (also while the image file is appended
  // to), and nothing is left beside it.
  Check(Lib() + R"PY(
sequence("in3.omx", 1, 3, 8, G)
sequence("one.omx", 1, 1, 8, G)
for extra in ([], ["-omod", "a"]):
    args = [PROG] + extra + ["in3.omx", "out.omx"]
    def restore():
        for f in ("out.txt", "out.omx"):
            if os.path.exists(f):
                os.remove(f)
        assert run([PROG] + extra + ["one.omx", "out.omx"])[0] == 0
        return open("out.txt", "rb").read()
    restore()
    names = sorted(os.listdir("."))
    beside = r'newfstatat\(\d+<[^>]*/out\.txt\.[A-Za-z0-9]{6}>, "", '
    k = calls_matching(args, "newfstatat", beside)[-1]
    old = restore()
    status, out, err = injected(args, "newfstatat:error=EIO:when=%d" % k)
    assert status == 31 and b"out.txt: Input/output error\nStatus = 31 -- FileClosingError\n" in err, \
        (extra, status, err)
    assert open("out.txt", "rb").read() == old, extra
    assert sorted(os.listdir(".")) == names, (extra, os.listdir("."))
print("ok")
)PY");
}

TEST_F(CurvesReplace, ATextFolderThatCannotBeSyncedAfterTheRenameIsReported) {
  // The folder of a replaced text file cannot be synced after the rename
  // (EIO at fsync): the run ends with the reason, out.txt holds the text of
  // the first image whole.
  Check(Lib() + R"PY(
sequence("in3.omx", 1, 3, 8, G)
full = text(["in3.omx", "out"], "out.txt")
# The text of the first image: up to the empty line before the second.
first = full[:full.index(b"\r\n#S 2 ")]
assert first.count(b"#S ") == 1, first
assert run([PROG, "in3.omx", "out"])[0] == 0
status, out, err = injected([PROG, "in3.omx", "out"], "fsync:error=EIO:when=1")
assert status == 31 and b": Input/output error\nStatus = 31 -- FileClosingError\n" in err, (status, err)
assert open("out.txt", "rb").read() == first
only("in3.omx", "out.txt")
print("ok")
)PY");
}

}  // namespace
