// Whole-process tests of vexa_aff runs in which a system call fails: a
// read of an input or of the output being appended to, or a look-up of a
// name that fails with EIO ends the run with a report and the output kept
// (as it was, or at a whole image), or the run gives its whole result;
// never status 0 with less.
#include <string>

#include "vexa_failing_calls_test_util.h"

using namespace vexatest;

namespace {

using AffFailingCalls = ProgramTest;

std::string Lib() {
  return FailingCallsLib(ProgramPath(), "[\"+gblk\", \"+var\", \"-omod\", \"a\"]") + R"PY(
def ids_of(content):
    return [d["OMX_DataBlockID"] for _, _, d in blocks(content)[1:]]

def image_check(before, after, want, status, err, what):
    failed_run(before, after, status, err, what, "o.omx")
    if after.get("o.omx") in (None, before.get("o.omx")):
        return
    # the output at a whole image: the blocks that were there kept, then
    # images of this run
    assert after["o.omx"], ("an empty file left", what)
    ids = whole("o.omx")
    old = ids_of(before["o.omx"]) if "o.omx" in before else []
    if APPENDS:
        write("old.omx", before["o.omx"])
        kept("old.omx", "o.omx")
        os.remove("old.omx")
        assert ids[:len(old)] == old, what
        ids = ids[len(old):]
    new = ids_of(want["o.omx"])[len(old) if APPENDS else 0:]
    assert ids == new[:len(ids)], (what, ids, new)

sequence("in3.omx", 1, 3, 8)
def existing():
    subprocess.run([PROG, "+gblk", "+var", "in3.omx,1,2", "o.omx"], stdout=subprocess.DEVNULL,
                   check=True)
)PY";
}

TEST_F(AffFailingCalls, AFailedLookUpOfTheOutputNameKeepsTheFile) {
  if (!StraceSkip().empty()) GTEST_SKIP() << StraceSkip();
  // "-omod n" over an existing file, every stat, access and getcwd failing
  // once (as when a folder is removed or made unreadable during the run):
  // the run ends with the name and the reason, and the file is as it was
  // or holds whole images of the run. (The loop took the output for another
  // file and opened it again: images 2 and 3 only, status 0.)
  Check(Lib() + R"PY(
APPENDS = False
existing()
failed = sweep(["+gblk", "+var", "-omod", "n", "in3.omx", "o.omx"],
               ["newfstatat", "access", "getcwd"], image_check)
looked_up = ("\nMODULE   : VexaImage\nROUTINE  : ImageLoop\no.omx: Input/output error\n"
             "Status = 25 -- FileOpeningError\n")
assert looked_up in failed, sorted(set(failed))[:4]
print("ok")
)PY");
}

TEST_F(AffFailingCalls, AFailedReadOfTheInputEndsTheRun) {
  if (!StraceSkip().empty()) GTEST_SKIP() << StraceSkip();
  // A new output, every read of the run failing once: a read of the input's
  // block scan ends the run with the file's name and the reason (it was taken
  // for a damaged tail: fewer images, a warning, status 0); a new output
  // holds whole images or is not there.
  Check(Lib() + R"PY(
APPENDS = False
failed = sweep(["+gblk", "+var", "in3.omx", "o.omx"], ["read"], image_check)
assert failed.count(scan_failure("in3.omx")) >= 6, len(failed)
print("ok")
)PY");
}

TEST_F(AffFailingCalls, ANewFileThatCannotBeTakenIsNotLeft) {
  if (!StraceSkip().empty()) GTEST_SKIP() << StraceSkip();
  // A new output whose lock or stream cannot be made (every fcntl and
  // fstat failing once): the run ends with its report and leaves no empty
  // file (it left one behind status 100).
  Check(Lib() + R"PY(
APPENDS = False
failed = sweep(["+gblk", "+var", "in3.omx", "o.omx"], ["fcntl", "newfstatat"], image_check)
assert len(failed) >= 3, failed
print("ok")
)PY");
}

TEST_F(AffFailingCalls, AFailedReadOfTheOutputAppendedToKeepsIt) {
  if (!StraceSkip().empty()) GTEST_SKIP() << StraceSkip();
  // An append, every read and every positioning failing once, the scan of
  // the existing output among them: the output keeps its blocks and ends at
  // a whole image.
  Check(Lib() + R"PY(
APPENDS = True
existing()
failed = sweep(["+gblk", "+var", "-omod", "a", "-ofst", "10", "in3.omx", "o.omx"],
               ["read", "lseek"], image_check)
assert scan_failure("o.omx") in failed, sorted(set(failed))[:4]
print("ok")
)PY");
}

TEST_F(AffFailingCalls, AFailedReadOfABslInputNamesTheReason) {
  if (!StraceSkip().empty()) GTEST_SKIP() << StraceSkip();
  // A BSL header file and its binary file of three frames, every read and
  // every look-up failing once: the run ends with the system's reason (the
  // header's failed read gave no reason) or gives its whole result.
  Check(Lib() + R"PY(
APPENDS = False
write("in.bsl", b"title\nsubtitle\n8 8 3 0 0 0 0 0 0 0\ndata.bin\n")
write("data.bin", struct.pack("<192f", *[float(i) for i in range(192)]))
def check(before, after, want, status, err, what):
    # (images without variance: whole blocks of the images of the run)
    reported = failed_run(before, after, status, err, what, "o.omx")
    ids = ids_of(after["o.omx"]) if "o.omx" in after else []
    assert ids == ids_of(want["o.omx"])[:len(ids)], (what, ids)
    assert "Input/output error" in err or what[0] != "read" or not reported, what
failed = sweep(["+gblk", "in.bsl", "o.omx"], ["read", "newfstatat"], check)
header = ("\nMODULE   : VexaImage\nROUTINE  : OpenImageFile\nin.bsl: Input/output error\n\n"
          "CannotOpenAsBslFile\n\nStatus = 100 -- ExternalErrorReport\n")
assert header in failed, sorted(set(failed))[:4]
print("ok")
)PY");
}

}  // namespace
