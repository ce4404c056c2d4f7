// Whole-process tests of vexa_aff runs ended by a signal or a limit of the
// system while they replace a file with -omod n, and runs under a file
// size limit (bash's "ulimit -f"): the output ends at a whole image (or is
// the old file byte for byte), takes images again, and no file is left
// beside it. A file that a killed run left cut inside an image is not
// appended to; the refusal gives the length of its whole images.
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
  // its standard output (with the traces of "+test +test", also between the
  // blocks of an image): the file is the old one or the new one whole, it
  // takes one more image, and no new file is left beside it.
  Check(Lib() + R"PY(
five()
sequence("long.omx", 1, 400, 8)
old = open("e5.omx", "rb").read()
for sig in STOPPING:
    for trace, k in (([], 1), ([], 9), (["+test", "+test"], 1), (["+test", "+test"], 2)):
        write("n.omx", old)
        args = ["+gblk", "+var"] + trace + ["-omod", "n", "long.omx", "n.omx"]
        mark = b"Writing : n.omx, Image : %d\n" % k
        _, ids = stopped(lambda: stop_at(args, mark, sig), [(-sig, b"")], "n.omx",
                         what=(sig, trace, k))
        replaced = ids != whole("e5.omx")
        assert not replaced or len(ids) >= 2 * k, (sig, trace, k, len(ids))
        assert k == 1 or replaced, (sig, trace, k)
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

TEST_F(AffStops, AFileCutInsideAnImageIsRefusedWithTheLengthOfItsWholeImages) {
  // Three images with variances, cut as a SIGKILL leaves them: between the
  // two blocks of image 3 (3.Image.Psd whole, which every reader took for a
  // whole image without variance), inside 3.Image.Error and inside
  // 3.Image.Psd. The append of image 4 is refused with the length up to the
  // end of image 2 and the file stays as it was; cut back to that length it
  // takes image 4. Without and with a general block.
  Check(Lib() + R"PY(
sequence("seq.omx", 1, 4, 8)
REFUSED = ("\nMODULE   : VexaImage\nROUTINE  : WriteImage\n%s\nWriteDataError\n\n"
           "Status = 100 -- ExternalErrorReport\n")
SHORT = ("ERROR: open_write_block: the last image 3 of the file %s/o.omx has fewer blocks than "
         "the image before it: cut back to %d bytes it can be written again\n")
TORN = ("ERROR: get_block_pos: the file %s/o.omx ends at %d, inside its last block %s: cut back "
        "to %d bytes it can be written again\nflush_data_block->get_block_pos: Invalid argument\n")
for gblk in ([], ["+gblk"]):
    if os.path.exists("o.omx"):
        os.remove("o.omx")
    r = subprocess.run([PROG] + gblk + ["seq.omx,1,3", "o.omx"], stdout=subprocess.DEVNULL)
    assert r.returncode == 0, r
    three = open("o.omx", "rb").read()
    at = {d.get("OMX_DataBlockID"): pos for pos, _, d in blocks(three)}
    whole2 = at["3.Image.Psd"]
    for length, err in (
            (at["3.Image.Error"], SHORT % (os.getcwd(), whole2) + REFUSED % "VexaDataVersion\n"),
            (at["3.Image.Error"] + 8292, TORN % (os.getcwd(), at["3.Image.Error"] + 8292,
                                                 "3.Image.Error", whole2) + REFUSED % ""),
            (whole2 + 8292, SHORT % (os.getcwd(), whole2) + REFUSED % "VexaDataVersion\n")):
        cut = three[:length]
        write("o.omx", cut)
        r = subprocess.run([PROG, "seq.omx,4,4", "o.omx"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        assert (r.returncode, r.stderr.decode()) == (100, err), (gblk, length, r)
        assert open("o.omx", "rb").read() == cut, (gblk, length)
        write("o.omx", three[:whole2])
        r = subprocess.run([PROG, "seq.omx,4,4", "o.omx"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        assert (r.returncode, r.stderr) == (0, b""), r
        got = open("o.omx", "rb").read()
        if gblk:
            write("cut.omx", three[:whole2])
            kept("cut.omx", "o.omx")
            os.remove("cut.omx")
        else:
            assert got[:whole2] == three[:whole2]
        ids = [d["OMX_DataBlockID"] for _, _, d in blocks(got) if "OMX_DataBlockID" in d]
        assert ids == ["%d.%s" % (n, c) for n in (1, 2, 4)
                       for c in ("Image.Psd", "Image.Error")], ids
only("o.omx", "seq.omx")
print("ok")
)PY");
}

TEST_F(AffStops, ImagesWithoutVarianceAreAppendedTo) {
  // Images of one block each, and a last image whose blocks are those of
  // the image before it: nothing is cut short, the appends go on.
  Check(Lib() + R"PY(
write("plain.omx", b"".join(image(n, [float(n)] * 4, 2, 2) for n in range(1, 5)))
for n in (1, 2, 3):
    r = subprocess.run([PROG, "plain.omx,%d,%d" % (n, n), "o.omx"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    assert (r.returncode, r.stderr) == (0, b""), r
assert sorted(read_omx("o.omx")) == [("Image.Psd", n) for n in (1, 2, 3)]
print("ok")
)PY");
}

}  // namespace
