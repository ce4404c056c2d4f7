// Whole-process tests of the output image file that vexa_curves writes
// with "-omod n" when a run stops: a caught signal or a full disk leaves
// it at a whole image that takes images again, and an existing file it is
// to replace stays as it was when the first image fails.
#include <string>

#include "vexa_whole_test_util.h"

using namespace vexatest;

namespace {

using CurvesWhole = ProgramTest;
using CurvesFullDisk = FullDiskTest;

// The program's checks with a geometry the scattering-vector system
// takes, as G.
std::string Lib() {
  return WholeLib(ProgramPath(), "[\"+gblk\", \"+var\", \"-omod\", \"a\"]") + R"PY(
G = [("Center_1", "1.0"), ("Center_2", "0.5"), ("PSize_1", "0.0001"), ("PSize_2", "0.0001"),
     ("SampleDistance", "0.125"), ("WaveLength", "1e-9")]
NEW = ["+gblk", "+var", "-omod", "n"]

def inputs(name, count, dim):
    # name with count images of dim x dim, and one.omx for the image appended.
    sequence(name, 1, count, dim, G)
    sequence("one.omx", 1, 1, 8, G)
)PY";
}

TEST_F(CurvesWhole, SignalsDuringALongRunLeaveTheImageFileWholeAndAppendable) {
  // A run of 300 small images stopped by each signal once it has written k
  // of them, while it waits on its standard output; from the second round
  // on it replaces the file the round before left.
  Check(Lib() + R"PY(
inputs("long.omx", 300, 8)
for sig in STOPPING:
    for k in (1, 9, 40):
        mark = b"Writing : out.omx, Image : %d\n" % k
        _, ids = stopped(lambda: stop_at(NEW + ["long.omx", "out.omx"], mark, sig), [(-sig, b"")],
                         "out.omx", what=(sig, k))
        assert ids[:2] == ["1.Image.Psd", "1.Image.Error"] and len(ids) >= 2 * k, (sig, k, ids[:4])
only("long.omx", "one.omx", "out.omx", "out.txt")
print("ok")
)PY");
}

TEST_F(CurvesWhole, AnExistingImageFileStaysWhenTheFirstImageFails) {
  // "-omod n" over out.omx: a limit of the file size stops the first image
  // inside its first block, or a signal comes at any moment of a large
  // first image; out.omx is the old file byte for byte or the new one
  // whole, and no file is left beside it.
  Check(Lib() + R"PY(
import resource
sequence("in.omx", 1, 2, 8, G)
sequence("big.omx", 1, 1, 256, G)
r = subprocess.run([PROG] + NEW + ["in.omx,2,2", "out.omx"], stdout=subprocess.DEVNULL)
assert r.returncode == 0, r
old = open("out.omx", "rb").read()
def pre():
    resource.setrlimit(resource.RLIMIT_FSIZE, (12000, 12000))
os.remove("out.txt")  # the text file of one image stays below the limit
r = subprocess.run([PROG] + NEW + ["in.omx,1,1", "out.omx"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, preexec_fn=pre)
assert (r.returncode, r.stderr.decode()) == (100, "flush_data_block->pad_spaces: File too large" +
                                             WRITE_FAILED), r
assert open("out.omx", "rb").read() == old
only("big.omx", "in.omx", "out.omx", "out.txt")
seen = set()
for i in range(8):
    stop(NEW + ["big.omx", "out.omx"], 0.004 * i, signal.SIGTERM)
    content = open("out.omx", "rb").read()
    if content == old:
        seen.add("old")
    else:
        assert whole("out.omx") == ["1.Image.Psd", "1.Image.Error"]
        seen.add("new")
        write("out.omx", old)
    assert set(os.listdir(".")) <= {"big.omx", "in.omx", "out.omx", "out.txt", "script.py"}, \
        os.listdir(".")
assert "old" in seen, seen
print("ok")
)PY");
}

TEST_F(CurvesFullDisk, AFullDiskLeavesTheImageFileAtAWholeImage) {
  // Small images (their text a few lines each) on a disk with room for
  // about four of them: the image file ends at a whole image and takes
  // images again once there is room.
  Check(Lib() + R"PY(
inputs("many.omx", 60, 8)
st = os.statvfs("small")
write("small/fill", b" " * (st.f_bavail * st.f_frsize - 100 * 1024))
r = subprocess.run([PROG] + NEW + ["many.omx", "small/n.omx"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)
assert (r.returncode, r.stderr.decode()) == (100, "flush_data_block->fwrite: No space left on device" +
                                             WRITE_FAILED), r
ids = whole("small/n.omx")
assert 4 < len(ids) < 20, len(ids)
os.remove("small/fill")
append_one("small/n.omx", 1000)
only("n.omx", "n.txt", folder="small")
print("ok")
)PY");
}

}  // namespace
