// Whole-process tests of vexa_curves' text file as a whole: a first image
// that cannot be written leaves the old text as it was (and a complete one
// replaces it with its permission bits, through a link), a failed append is
// cut back to the last whole image, a signal while an image's text is
// written leaves the file at the end of its last whole image (or as it was,
// or gone when the run made it), the writer's lock before and after the old
// text is replaced, and lines of any length in a memory that does not grow
// with them.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "vexa_curves_test_util.h"
#include "vexa_whole_test_util.h"

using namespace vexatest;

namespace {

// A small file system of its own (tmpfs) at disk/ in the scratch directory,
// so that a run meets a full disk; skipped where it cannot be mounted.
class CurvesTextFile : public CurvesTest {
 protected:
  void TearDown() override {
    if (mounted_) ::umount2((dir + "/disk").c_str(), MNT_DETACH);
    CurvesTest::TearDown();
  }

  // Mounts a tmpfs of kib KiB at disk/; false, with the reason for the
  // skip, when the system refuses.
  bool MountDisk(int kib) {
    ::mkdir("disk", 0755);
    const std::string options = "size=" + std::to_string(kib) + "k";
    mounted_ = ::mount("tmpfs", (dir + "/disk").c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_)
      skip_reason = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) +
                    "): the full disk is not tested";
    return mounted_;
  }

  bool mounted_ = false;
  std::string skip_reason;
};

// The final report of a run whose text file name met the full disk.
std::string FullDisk(const std::string &name) {
  return "\nMODULE   : " + ProgramPath() + "\nROUTINE  : Function\n" + name +
         ": No space left on device\nStatus = 37 -- FileWriteError\n";
}

// Python: fills the file system of disk/ until no more than keep bytes are
// left (its blocks are pages).
const char *kFillLib = R"PY(
def fill(keep=0):
    st = os.statvfs("disk")
    room = st.f_bavail * st.f_frsize - keep
    with open("disk/filler", "wb", buffering=0) as f:
        try:
            if room > 0:
                f.write(b"f" * room)
            while keep == 0:
                f.write(b"f" * 4096)
                f.flush()
        except OSError:
            pass
)PY";

TEST_F(CurvesTextFile, AFirstImageThatDoesNotFitLeavesTheOldTextAsItWas) {
  if (!MountDisk(512)) GTEST_SKIP() << skip_reason;
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", image(1, ramp(128, 64), 128, 64, geo(center=(1.0, 0.5))))
)PY"));
  // The old text: the image binned 4 x 4, far smaller than the new one.
  ProgramResult r = Run({"-i1bin", "4", "4", "in.omx", "disk/old"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string old_text = ReadFile("disk/old.txt");
  ASSERT_GT(old_text.size(), 1000u);
  Py(kFillLib + std::string("fill()\n"));
  const std::set<std::string> entries = Entries("disk");
  r = Run({"in.omx", "disk/old"});
  EXPECT_EQ(r.status, 37) << Describe({"in.omx", "disk/old"}, r);
  EXPECT_EQ(r.err, FullDisk("disk/old.txt"));
  EXPECT_EQ(ReadFile("disk/old.txt"), old_text);
  EXPECT_EQ(Entries("disk"), entries);
  // A text file that the run makes goes again.
  r = Run({"in.omx", "disk/new"});
  EXPECT_EQ(r.status, 37) << Describe({"in.omx", "disk/new"}, r);
  EXPECT_EQ(r.err, FullDisk("disk/new.txt"));
  EXPECT_EQ(Entries("disk"), entries);
}

TEST_F(CurvesTextFile, AFailedAppendIsCutBackToTheLastWholeImage) {
  if (!MountDisk(1024)) GTEST_SKIP() << skip_reason;
  Py(kCurvesLib + std::string(R"PY(
write("in.omx", b"".join(image(n, [float(n * 1000 + k) for k in range(4096)], 4096, 1,
                               geo(center=(1.0, 0.5))) for n in (1, 2, 3)))
)PY"));
  const std::vector<std::string> args = {"in.omx", "disk/out"};
  // The whole text, and the room for one image and a half of it.
  ProgramResult r = Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string whole = ReadFile("disk/out.txt");
  ASSERT_EQ(std::remove("disk/out.txt"), 0);
  const size_t second = whole.find("\r\n#S 2 ");
  ASSERT_NE(second, std::string::npos);
  ASSERT_GT(second, 100000u);
  Py(kFillLib + std::string("fill(") + std::to_string(second * 3 / 2) + ")\n");
  r = Run(args);
  EXPECT_EQ(r.status, 37) << Describe(args, r);
  EXPECT_EQ(r.err, FullDisk("disk/out.txt"));
  EXPECT_EQ(ReadFile("disk/out.txt"), whole.substr(0, second));
}

// Python helpers for a run caught while an image's text is written. The
// run's standard output is a pipe of one page that holds one byte of the
// test before the run starts: the run's stream hands its output on in pages
// of 4096 bytes, the page that ends at stream byte 4096 * m in the output
// call that holds that byte; that call waits for the pipe, the earlier
// pages read. The call chosen is the line "Writing data to ..." of an
// image, which the run writes while that image's text file is open: a long
// folder name makes it most of the output of an image. With numbered
// output names, every image is the first one of its own text file.
const char *kCaughtLib = R"PY(
import fcntl, signal, subprocess, termios, time

OUT = "o" * 240 + "/" + "o" * 240
SIGNALS = STOPPING

def text(k=None):
    return OUT + ("/x.txt" if k is None else "/x%02d.txt" % k)

def locked(name):
    return ("\nMODULE   : " + PROG + "\nROUTINE  : Function\n" + name +
            ": locked by another process\nStatus = 25 -- FileOpeningError\n")

def setup(images=40):
    os.makedirs(OUT, exist_ok=True)
    g = geo(center=(1.0, 0.5))
    write("in.omx", b"".join(image(n, [float(n + k) for k in range(8)], 8, 1, g)
                             for n in range(1, images + 1)))

def args(numbered, first=None):
    # Header lines of 1200 lines: more than the text stream's buffer, so
    # that part of an image's text stands in the file when "Writing data" is
    # printed.
    name = "in.omx" if first is None else "in.omx,%d,%d" % (first, first)
    return ["-len", "1200", name, OUT + ("/x%%" if numbered else "/x")]

def default_signals():
    for s in SIGNALS:
        signal.signal(s, signal.SIG_DFL)

def standard_output(numbered):
    p = subprocess.run([PROG] + args(numbered), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       preexec_fn=default_signals)
    assert p.returncode == 0 and p.stderr == b"", p
    return p.stdout

def catch_points(out):
    # (image, m) for each 4096 * m inside the "Writing data" line of an image.
    points = []
    pos = 0
    n = 0
    while True:
        s = out.find(b"Writing data to ", pos)
        if s < 0:
            return points
        e = out.index(b"\n", s) + 1
        n += 1
        points += [(n, m) for m in range(s // 4096 + 1, e // 4096 + 1) if s < 4096 * m < e - 1]
        pos = e

def pending(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]

class Caught:
    def __init__(self, numbered, m):
        r, w = os.pipe()
        fcntl.fcntl(w, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
        os.write(w, b"#")
        self.p = subprocess.Popen([PROG] + args(numbered), stdout=w, stderr=subprocess.PIPE,
                                  preexec_fn=default_signals)
        os.close(w)
        self.r = r
        need = 0 if m == 1 else 1 + 4096 * (m - 2)
        got = 0
        while got < need:
            chunk = os.read(r, min(65536, need - got))
            assert chunk, "the run ended first"
            got += len(chunk)
        # Caught: the page before in the pipe, the run asleep in its write.
        full = 1 if m == 1 else 4096
        deadline = time.time() + 20
        while not (pending(r) == full and self.asleep_in_write()):
            assert self.p.poll() is None, "the run ended first"
            assert time.time() < deadline, "the run was not caught"
            time.sleep(0.002)

    def asleep_in_write(self):
        stat = open("/proc/%d/stat" % self.p.pid).read()
        wchan = open("/proc/%d/wchan" % self.p.pid).read()
        return stat[stat.rindex(")") + 2] == "S" and ("pipe" in wchan or wchan.strip("0") == "")

    def stop(self, sig):
        # Ends the run with sig (SIGPIPE: its reader goes); its exit status.
        # The reader stays until the run has ended: a write that finds no
        # reader would end it with SIGPIPE first.
        if sig != signal.SIGPIPE:
            os.kill(self.p.pid, sig)
            try:
                self.p.wait(20)
            except subprocess.TimeoutExpired:
                pass
        os.close(self.r)
        self.p.stderr.read()
        self.p.stderr.close()
        return self.p.wait()

    def finish(self):
        # Reads the rest; (exit status, standard error).
        while os.read(self.r, 65536):
            pass
        os.close(self.r)
        err = self.p.stderr.read().decode()
        self.p.stderr.close()
        return self.p.wait(), err

def second_run(numbered, k):
    # A run of image k alone into the same text file: (exit status, standard error).
    p = subprocess.run([PROG] + args(numbered, k), stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    return p.returncode, p.stderr.decode()

def entries():
    return sorted(os.listdir(OUT))
)PY";

std::string CaughtLib() {
  return StoppingSignals() + "PROG = '" + ProgramPath() + "'\n" + kCaughtLib;
}

// The catching counts on pipes and stream buffers of 4096 bytes, the page
// of most systems: the skip's reason elsewhere, else empty.
std::string PageSkip() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page == 4096 ? "" : "pages of " + std::to_string(page) + " bytes: runs are caught in 4096";
}

TEST_F(CurvesTextFile, ASignalWhileTheFirstImageIsWrittenLeavesTheOldTextAsItWas) {
  if (!PageSkip().empty()) GTEST_SKIP() << PageSkip();
  // Image k's old text is its file through a link, with bits of its own.
  // While k's first image is written, the old text stands as it was, the
  // new one grows beside it and a second run is refused; each signal leaves
  // the old text so and nothing beside it; a run that completes the image
  // replaces the file the link names, keeps its bits and the link. A file
  // that the run makes is gone after each signal.
  Check(kCurvesLib + CaughtLib() + R"PY(
setup()
out = standard_output(True)
points = [(k, m) for k, m in catch_points(out) if k > 1]
assert len(points) >= 2, catch_points(out)
k, m = points[0]
alone = open(text(k), "rb").read()
old = b"the old text\r\n" * 100
write(OUT + "/old.txt", old)
os.chmod(OUT + "/old.txt", 0o640)
os.remove(text(k))
os.symlink("old.txt", text(k))
before = entries()
for sig in SIGNALS:
    run = Caught(True, m)
    assert open(text(k), "rb").read() == old
    new = [e for e in entries() if e not in before]
    assert len(new) == 1 and new[0].startswith("old.txt."), new
    assert os.path.getsize(OUT + "/" + new[0]) > 0
    assert second_run(True, k) == (25, locked(text(k)))
    status = run.stop(sig)
    assert status == -sig, (sig, status)
    assert open(text(k), "rb").read() == old, sig
    assert entries() == before, (sig, entries())
run = Caught(True, m)
assert run.finish() == (0, "")
assert open(OUT + "/old.txt", "rb").read() == alone
assert os.readlink(text(k)) == "old.txt"
assert os.stat(OUT + "/old.txt").st_mode & 0o7777 == 0o640
assert entries() == before

# A text file that the run makes.
k, m = points[1]
os.remove(text(k))
before = entries()
for sig in SIGNALS:
    run = Caught(True, m)
    assert os.path.getsize(text(k)) > 0
    status = run.stop(sig)
    assert status == -sig, (sig, status)
    assert entries() == before, (sig, entries())
print("ok")
)PY");
}

TEST_F(CurvesTextFile, ASignalWhileAnImageIsAppendedCutsTheFileBack) {
  if (!PageSkip().empty()) GTEST_SKIP() << PageSkip();
  // The text file stands before the run: the run's first image replaces it,
  // later ones append. While image k is appended, a second run is refused
  // (the lock is on the new file); each signal cuts the file back to the
  // end of image k - 1.
  Check(kCurvesLib + CaughtLib() + R"PY(
setup()
out = standard_output(False)
alone = open(text(), "rb").read()
points = [(k, m) for k, m in catch_points(out) if k > 1]
assert points, catch_points(out)
k, m = points[0]
whole = alone[:alone.index(b"\r\n#S %d " % k)]
for sig in SIGNALS:
    write(text(), b"an earlier text\r\n")
    run = Caught(False, m)
    assert os.path.getsize(text()) > len(whole)
    assert second_run(False, 1) == (25, locked(text()))
    status = run.stop(sig)
    assert status == -sig, (sig, status)
    assert open(text(), "rb").read() == whole, sig
    assert entries() == ["x.txt"], entries()
print("ok")
)PY");
}

TEST_F(CurvesTextFile, LinesOfAnyLengthAreWrittenInAFixedMemory) {
  // One output column of many rows: a label line and a data line of
  // megabytes, written under an address-space limit far below their length
  // (before, the writer gathered a whole line, and at twice its length).
  Py(kCurvesLib + std::string(R"PY(
write("tall.omx", image(1, [j * 0.25 + 1 for j in range(100000)], 1, 100000,
                        geo(center=(1.0, 0.5)) + [("Title", "sample x")]))
)PY"));
  struct Case {
    std::string spacer;
    int rows;
  };
  const Case cases[] = {{"  \t", 500000}, {std::string(1000, 'x'), 6000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, spacer of " + std::to_string(c.spacer.size()));
    const std::vector<std::string> args = {"-spc", c.spacer, "tall.omx", "o", "1", "1", "1",
                                           "...", "1", std::to_string(c.rows)};
    const ProgramResult r = RunWithMemoryLimit(args, 32);
    ASSERT_EQ(r.status, 0) << Describe(args, r).substr(0, 2000);
    EXPECT_EQ(r.err, "");
    Check(kCurvesLib + "SPC = '" + c.spacer + "'\nROWS = " + std::to_string(c.rows) + R"PY(
keys = geo(center=(1.0, 0.5))
img = [j * 0.25 + 1 for j in range(100000)]
ref = vexa(keys)
values = project(img, None, 1, 100000, 0.0, 0.0, 1, ROWS, ref, ref)
(row,) = expected_rows(values, 1, ROWS, ref[0][0], ref[0][1], 0.0, 0.0, waxs_k=wave_k(),
                       with_var=False)
data = "%g" % row[0] + "".join(SPC + "%g" % v for v in row[1:]) + " "
labels = ("#L s*nm" + SPC + "I_sample" + SPC + "sqrt(|I_1|)" +
          "".join(SPC + "I_%d" % j + SPC + "sqrt(|I_%d|)" % j for j in range(2, ROWS + 1)) + " ")
lines = curve_lines("o.txt")
assert lines[-3] == "#N %d " % (2 * ROWS + 1), lines[-3]
assert lines[-2] == labels, (len(lines[-2]), len(labels))
assert lines[-1] == data, (len(lines[-1]), len(data))
print("ok")
)PY");
  }
}

}  // namespace
