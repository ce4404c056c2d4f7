// Whole-process tests of vexa_curves runs in which a system call fails:
// every read, positioning and look-up of a name that fails with EIO ends
// the run with a report naming the file and the reason, or the run gives
// its whole result; never status 0 with less.
#include <string>

#include "vexa_failing_calls_test_util.h"

using namespace vexatest;

namespace {

using CurvesFailingCalls = ProgramTest;

std::string Lib() {
  return FailingCallsLib(ProgramPath(), "[\"-omod\", \"a\"]") + R"PY(
G = [("Center_1", "1.0"), ("Center_2", "0.5"), ("PSize_1", "0.0001"), ("PSize_2", "0.0001"),
     ("SampleDistance", "0.125"), ("WaveLength", "1e-9")]

def text_prefixes(content):
    # The text file at the end of each whole image: no file, 1, 2, ... images.
    starts = [m.start() for m in re.finditer(rb"\r\n#S ", content)]
    return [None] + [content[:s] for s in starts[1:]] + [content]

def text_check(before, after, want, status, err, what):
    reported = failed_run(before, after, status, err, what, "out.txt")
    # (a failed positioning inside a header reads as a damaged header there)
    assert "Input/output error" in err or what[0] == "lseek" or not reported, what
    assert len(text_prefixes(want["out.txt"])) == 4, what
    assert after.get("out.txt") in text_prefixes(want["out.txt"]), what
)PY";
}

TEST_F(CurvesFailingCalls, AFailedReadOfTheInputIsAnErrorNamingIt) {
  if (!StraceSkip().empty()) GTEST_SKIP() << StraceSkip();
  // Every read and every positioning of the run fails once: a read of the
  // block scan at open ends the run with the file's name and the system's
  // reason (it was taken for a damaged tail: 1 of 3 scans, a warning,
  // status 0), a failed read of a header or an array ends it too; the text
  // file holds whole images only, or is not there.
  Check(Lib() + R"PY(
sequence("in3.omx", 1, 3, 8, G)
failed = sweep(["in3.omx", "out.omx"], ["read", "lseek"], text_check)
assert failed.count(scan_failure("in3.omx")) >= 6, len(failed)
print("ok")
)PY");
}

TEST_F(CurvesFailingCalls, ADamagedTailStaysAWarning) {
  // Bytes behind the last block that begin no header stop the scan with
  // the file warning, at each of the two opens, and the run goes on.
  Check(Lib() + R"PY(
sequence("in3.omx", 1, 3, 8, G)
write("t3.omx", open("in3.omx", "rb").read() + b"junk\r\n")
r = subprocess.run([PROG, "t3.omx", "t3.omx"], capture_output=True)
warning = ("\n   OMX FILE WARNING\n   Expecting EOF or header start\n   File name    : %s/t3.omx\n"
           "   File position: 6144 (0x1800)\n   Last block ID: 3.Image.Error\n\n" % os.getcwd())
assert (r.returncode, r.stderr.decode()) == (0, warning * 2), r
assert len(text_prefixes(open("t3.txt", "rb").read())) == 4
print("ok")
)PY");
}

TEST_F(CurvesFailingCalls, AFailedLookUpOfANameIsAnError) {
  if (!StraceSkip().empty()) GTEST_SKIP() << StraceSkip();
  // Every stat, access and getcwd of the run fails once (as when a folder
  // is removed or made unreadable during the run): a name the system could
  // not resolve ends the run with the name and the reason (the text file of
  // a later image was begun again, losing the images before it, status 0).
  Check(Lib() + R"PY(
sequence("in3.omx", 1, 3, 8, G)
failed = sweep(["in3.omx", "out.omx"], ["newfstatat", "access", "getcwd"], text_check)
looked_up = ("\nMODULE   : %s\nROUTINE  : Function\nout.txt: Input/output error\n"
             "Status = 25 -- FileOpeningError\n" % PROG)
assert looked_up in failed, sorted(set(failed))[:3]
print("ok")
)PY");
}

}  // namespace
