// Whole-process tests of vexa_curves reading a compressed input: the
// inflated copy goes to a scratch file in TMPDIR; one that cannot be made or
// written is reported with its directory and the system's reason, and the
// run writes nothing.
#include <gtest/gtest.h>

#include <string>

#include "vexa_curves_test_util.h"
#include "vexa_scratch_test_util.h"

using namespace vexatest;

namespace {

using CurvesCompressed = ScratchTest;

// in.omx.gz (one image of 128 x 128 floats, 64 KiB inflated), the run of
// vexa_curves on it with TMPDIR set and the report it must give.
std::string Fixture() {
  return std::string(kCurvesLib) + "PROG = '" + ProgramPath() + "'\nBANNER = '''" + Banner() +
         "'''\n" + kScratchLib + R"PY(
write("in.omx.gz", gzip.compress(image(1, [float(k % 97) for k in range(128 * 128)], 128, 128,
                                      geo(center=(64.0, 64.0)))))

def check_refused(tmpdir, reason, error):
    before = snapshot(os.listdir("."))
    status, out, err = run(PROG, ["in.omx.gz"], tmpdir=tmpdir)
    want = ("\nMODULE   : VexaImage\nROUTINE  : OpenImageFile\nin.omx.gz: scratch file in %s: %s\n\n"
            "%s\n\nStatus = 100 -- ExternalErrorReport\n" % (tmpdir, reason, error))
    if error == "WriteDataError":
        version = re.search(r"\((cmpr V1\.5 [^)]*)\)", err).group(1)
        want = "cmpr_inflatefile: error reading or writing data buffer (%s)\n" % version + want
    assert (status, out, err) == (100, BANNER, want), (tmpdir, status, out, err)
    assert snapshot(os.listdir(".")) == before, (tmpdir, sorted(os.listdir(".")))
    assert leftovers() == [] and (not os.path.isdir(tmpdir) or os.listdir(tmpdir) == []), tmpdir
)PY";
}

TEST_F(CurvesCompressed, ATMPDIRThatIsARegularFileIsNamedWithTheSystemsReason) {
  Check(Fixture() + R"PY(
write("plain", b"a regular file")
check_refused(os.path.abspath("plain"), "Not a directory", "CouldNotOpenFile")
check_refused(os.path.abspath("missing"), "No such file or directory", "CouldNotOpenFile")
print("ok")
)PY");
}

TEST_F(CurvesCompressed, AFullOrReadOnlyScratchDirectoryIsNamedWithTheSystemsReason) {
  CheckInOwnNamespace(Fixture(), R"PY(
mount_tmpfs("full", "32k")
os.makedirs("ro")
subprocess.run(["mount", "--bind", "ro", "ro"], check=True)
subprocess.run(["mount", "-o", "remount,ro,bind", "ro"], check=True)
check_refused(os.path.abspath("full"), "No space left on device", "WriteDataError")
check_refused(os.path.abspath("ro"), "Read-only file system", "CouldNotOpenFile")
# With room, the same input goes through.
mount_tmpfs("room", "1m")
status, out, err = run(PROG, ["in.omx.gz", "curves"], tmpdir=os.path.abspath("room"))
assert (status, err) == (0, ""), (status, err)
assert len(data_rows(curve_lines("curves.txt"))) > 0 and os.listdir("room") == []
print("ok")
)PY");
}

}  // namespace
