// Whole-process tests of vexa_aff runs ended by a signal or a limit of the
// system while they replace a file with -omod n, and runs under a file
// size limit (bash's "ulimit -f"): the output ends at a whole image (or is
// the old file byte for byte), takes images again, and no file is left
// beside it.
#include <string>

#include "vexa_whole_test_util.h"

using namespace vexatest;

namespace {

using AffStops = ProgramTest;

std::string Lib() {
  return WholeLib(ProgramPath(), "[\"+gblk\", \"+var\"]") + R"PY(
import re

def limited(blocks, args):
    # A run of PROG under bash's "ulimit -f blocks" (of 1024 bytes), its
    # signals at their defaults: (exit status, standard error).
    r = subprocess.run(["bash", "-c", "ulimit -f %d; exec \"$0\" \"$@\"" % blocks, PROG] + args,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return r.returncode, r.stderr.decode()

# The report of a write beyond the limit (with the key being written when
# the first header fails).
TOO_LARGE = re.compile(r"flush_data_block->\w+: File too large\n\nMODULE   : VexaImage\n"
                       r"ROUTINE  : WriteImage\n(VexaDataVersion\n)?\nWriteDataError\n\n"
                       r"Status = 100 -- ExternalErrorReport\n$")
)PY";
}

TEST_F(AffStops, SignalsWhileAFileIsReplacedLeaveItWholeAndNothingBesideIt) {
  // "-omod n" over a file of five images with 400 new ones, stopped by each
  // signal that ends a run once it has written k images, while it waits on
  // its standard output: the file is the old one or the new one whole, it
  // takes one more image, and no new file is left beside it.
  Check(Lib() + R"PY(
five()
sequence("long.omx", 1, 400, 8)
old = open("e5.omx", "rb").read()
for sig in STOPPING:
    for k in (1, 9):
        write("n.omx", old)
        args = ["+gblk", "+var", "-omod", "n", "long.omx", "n.omx"]
        mark = b"Writing : n.omx, Image : %d\n" % k
        _, ids = stopped(lambda: stop_at(args, mark, sig), [(-sig, b"")], "n.omx", what=(sig, k))
        replaced = ids != whole("e5.omx")
        assert not replaced or len(ids) >= 2 * k, (sig, k, len(ids))
        assert k == 1 or replaced, (sig, k)
        only("e5.omx", "long.omx", "n.omx", "one.omx", "seq5.omx")
print("ok")
)PY");
}

TEST_F(AffStops, AFileSizeLimitEndsTheRunWithTheFileWhole) {
  // Under "ulimit -f" (SIGXFSZ at its default action in the run): an append
  // that reaches the limit fails with the reason and its file ends at a
  // whole image, the blocks before kept; "-omod n" whose first image
  // reaches it leaves the old file byte for byte; a new file ends at a whole
  // image or is gone. Each takes images again.
  Check(Lib() + R"PY(
five()
sequence("many.omx", 1, 40, 64)
old = open("e5.omx", "rb").read()
limit = len(old) // 1024 + 200
for args, name in ((["-ofst", "6", "many.omx", "e.omx"], "e.omx"),
                   (["-omod", "n", "many.omx", "n.omx"], "n.omx"),
                   (["many.omx", "new.omx"], "new.omx")):
    if name != "new.omx":
        write(name, old)
    status, err = limited(limit, ["+gblk", "+var"] + args)
    assert status == 100 and TOO_LARGE.match(err), (args, status, err)
    if name == "e.omx":
        ids = whole(name)
        kept("e5.omx", name)
        assert 10 < len(ids) < 90, len(ids)
    elif name == "n.omx":
        ids = whole(name)
        assert ids[:2] == ["1.Image.Psd", "1.Image.Error"] and len(ids) < 80, len(ids)
    if os.path.exists(name):
        append_one(name, 1000)
        os.remove(name)
    only("e5.omx", "many.omx", "one.omx", "seq5.omx")
# "-omod n" whose first image does not fit
write("n.omx", old)
status, err = limited(1, ["+gblk", "+var", "-omod", "n", "many.omx", "n.omx"])
assert status == 100 and TOO_LARGE.match(err), (status, err)
assert open("n.omx", "rb").read() == old
only("e5.omx", "many.omx", "n.omx", "one.omx", "seq5.omx")
print("ok")
)PY");
}

}  // namespace
