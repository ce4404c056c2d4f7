#!/usr/bin/env python3
"""Runs two sets of the programs (vexa_curves, vexa_aff, nqo) over the same
calls and compares what each call gives: exit status, standard output,
standard error and the bytes of every file it leaves in its working folder.

    python3 tools/differential.py [--only REGEX] [--list] [--jobs N] DIR_A DIR_B

DIR_A and DIR_B each hold the three programs. Each set is copied in turn into
one folder <root>/bin, and every call runs in a fresh folder <root>/w/<n>
(with TMPDIR <root>/t/<n>), so that both sets see the same program path, the
same folder names and the same relative file names. The inputs are made once
per run in <root>/inputs with tools/make_example.py and tools/omxwrite.py,
from fixed seeds and formulas. The calls come from the tables below; `--list`
prints them with their names, `--only` keeps those whose name matches.

Prints one block per call that differs (what differs, a short unified diff or
the first differing byte) and a summary line; exits with 0 when every call
gave the same, 1 otherwise, 2 on a usage error. `--dump FILE` writes a digest
of each call's result in A, so that two runs can be compared for determinism.

Normalised before comparing: the temporary folder's path, which stands in
standard output and error where a program names itself or a file, becomes
<ROOT>; a temporary name left in TMPDIR or the call's folder has its six random
characters shown as XXXXXX. Nothing else: the outputs carry no time of the run.
Python 3 standard library only.
"""
import argparse
import concurrent.futures
import difflib
import gzip
import hashlib
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import zlib

TOOLS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TOOLS)
import omxwrite  # noqa: E402  (beside this file)

PROGRAMS = ("vexa_curves", "vexa_aff", "nqo")
TIMEOUT = 60  # seconds per program run
ROOT_MARK = b"<ROOT>"
# A temporary file beside an output or in TMPDIR ends in six random characters.
RANDOM_SUFFIX = re.compile(r"\.[A-Za-z0-9]{6}$")
RENAMED = set()  # the files left in a call's folder whose names were so normalised


# ---------------------------------------------------------------------------
# Inputs

def _pattern_image(cols, rows, number, high):
    """A deterministic image: a ramp with a bright blob, values 0..high."""
    data = []
    for j in range(rows):
        row = []
        for i in range(cols):
            v = (i * 7 + j * 3 + number * 11) % 50
            d = (i - cols * 0.4) ** 2 + (j - rows * 0.55) ** 2
            if d < (min(cols, rows) * 0.2) ** 2:
                v += 150
            row.append(min(v, high))
        data.append(row)
    return data


def _geometry(title, extra=()):
    keys = [("Dummy", "-1"), ("DDummy", "0.1"),
            ("Center_1", "40.5"), ("Center_2", "30.25"),
            ("PSize_1", "100_um"), ("PSize_2", "1e-4"),
            ("SampleDistance", "2"), ("WaveLength", "1.5e-10"),
            ("Title", title), ("Time", "2025-01-02T03:04:05"),
            ("Intensity0", "1000"), ("Intensity1", "950")]
    drop = {k for k, _ in extra}
    return [kv for kv in keys if kv[0] not in drop] + [kv for kv in extra if kv[1] is not None]


def _with_dummies(data, dummy):
    out = [list(r) for r in data]
    for j in range(0, len(out), 9):
        for i in range(j % 5, len(out[0]), 13):
            out[j][i] = dummy
    return out


TYPES = (  # name, byte order, highest value, dummy
    ("UnsignedByte", "LowByteFirst", 255, 255),
    ("SignedByte", "HighByteFirst", 127, -1),
    ("UnsignedShort", "HighByteFirst", 65535, 65535),
    ("SignedShort", "LowByteFirst", 32767, -1),
    ("UnsignedInteger", "LowByteFirst", 10 ** 6, 4294967295),
    ("SignedInteger", "HighByteFirst", 10 ** 6, -1),
    ("Unsigned64", "HighByteFirst", 10 ** 6, 123456789),
    ("Signed64", "LowByteFirst", 10 ** 6, -1),
    ("FloatValue", "HighByteFirst", 10 ** 6, -1),
    ("DoubleValue", "LowByteFirst", 10 ** 6, -1),
)


EXAMPLES = (("ex.omx", 256, 1), ("seq.omx", 64, 5), ("big.omx", 300, 3))
# Inputs that differ from the float pattern image in these header keys (None drops the key).
VARIANTS = {
    "nowvl.omx": [("WaveLength", None)],
    "nocen.omx": [("Center_1", None), ("Center_2", None)],
    "angle.omx": [("AxisType_1", "Angle"), ("AxisType_2", "Angle"),
                  ("PSize_1", "0.01_deg"), ("PSize_2", "0.01_deg")],
    "numer.omx": [("AxisType_1", "Numerator"), ("AxisType_2", "Distance")],
    "waxs.omx": [("ProjectionType", "Waxs")],
    "ori3.omx": [("RasterOrientation", "3")],
    "ori6.omx": [("RasterOrientation", "6")],
    "off.omx": [("Offset_1", "10"), ("Offset_2", "-5"), ("BSize_1", "2"), ("BSize_2", "2")],
    "nodummy.omx": [("Dummy", None), ("DDummy", None)],
    "rot.omx": [("DetectorRotation_1", "10_deg"), ("DetectorRotation_2", "-5_deg"),
                ("DetectorRotation_3", "0.1")],
    "hist.omx": [("History-1", "earlier_program -x in.omx"), ("SampleThickness", "0.002")],
    "undefdummy.omx": [("Dummy", "-1"), ("DDummy", "1")],
    "notime.omx": [("Time", None), ("Title", None)],
    "negwvl.omx": [("WaveLength", "-1e-10")],
    "dvo.omx": [("DataValueOffset", "99999999999999999999")],
}
PATTERN_FILES = ["f%03d.omx" % n for n in range(1, 5)]  # f%%%.omx,1,4
OTHER_INPUTS = ["fvar.omx", "notomx.txt", "empty.omx", "bad.omx.gz", "damaged.omx",
                "ex.omx.gz", "seq.omx.gz", "seq.omx.z", "multi.omx.gz"]
INPUT_NAMES = frozenset([e[0] for e in EXAMPLES] + list(VARIANTS) + PATTERN_FILES + OTHER_INPUTS
                        + ["t_%s.omx" % t[0] for t in TYPES])


def make_inputs(folder):
    """Writes every input file of the calls (INPUT_NAMES) into folder."""
    procs = [subprocess.Popen([sys.executable, os.path.join(TOOLS, "make_example.py"),
                               "-n", str(n), "-k", str(k), "-o", os.path.join(folder, name)])
             for name, n, k in EXAMPLES]
    cols, rows = 96, 80
    for name, order, high, dummy in TYPES:
        data = _with_dummies(_pattern_image(cols, rows, 1, high), dummy)
        keys = _geometry("type %s" % name, [("Dummy", str(dummy)), ("DDummy", "0.5")])
        omxwrite.write(os.path.join(folder, "t_%s.omx" % name), data, keys,
                       data_type=name, byte_order=order)
    base = _with_dummies(_pattern_image(cols, rows, 2, 10 ** 6), -1)
    var = [[v * 0.5 + 1 if v >= 0 else -1.0 for v in r] for r in base]  # none at dummies
    omxwrite.write_images(os.path.join(folder, "fvar.omx"), [
        {"data": base, "variance": var, "keys": _geometry("float with variance 1")},
        {"data": _pattern_image(cols, rows, 3, 10 ** 6), "variance": var,
         "keys": _geometry("float with variance 2")}])
    for name, extra in sorted(VARIANTS.items()):
        data = _with_dummies(_pattern_image(cols, rows, 4, 10 ** 6), -1)
        omxwrite.write(os.path.join(folder, name), data,
                       _geometry("variant %s" % name.split(".")[0], extra))
    for number, name in enumerate(PATTERN_FILES, 1):
        omxwrite.write(os.path.join(folder, name), _pattern_image(48, 40, number, 1000),
                       _geometry("file %d" % number, [("Center_1", "20"), ("Center_2", "18")]))
    with open(os.path.join(folder, "notomx.txt"), "wb") as f:
        f.write(b"this is a text file, not an image\n" * 20)
    open(os.path.join(folder, "empty.omx"), "wb").close()
    with open(os.path.join(folder, "bad.omx.gz"), "wb") as f:
        f.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + bytes(range(200)))
    for p in procs:
        if p.wait() != 0:
            raise SystemExit("differential: make_example.py failed")
    raw = {name: _read(os.path.join(folder, name)) for name, _, _ in EXAMPLES}
    with open(os.path.join(folder, "damaged.omx"), "wb") as f:
        f.write(raw["seq.omx"][:len(raw["seq.omx"]) * 2 // 3 + 100])
    for name in ("ex.omx", "seq.omx"):
        with open(os.path.join(folder, name + ".gz"), "wb") as f:
            f.write(gzip.compress(raw[name], mtime=0))
    with open(os.path.join(folder, "seq.omx.z"), "wb") as f:
        f.write(zlib.compress(raw["seq.omx"]))
    half = len(raw["seq.omx"]) // 2  # two gzip members joined, as with cat
    with open(os.path.join(folder, "multi.omx.gz"), "wb") as f:
        f.write(gzip.compress(raw["seq.omx"][:half], mtime=0)
                + gzip.compress(raw["seq.omx"][half:], mtime=0))
    made = set(os.listdir(folder))
    if made != INPUT_NAMES:
        raise SystemExit("differential: inputs made %s, named %s"
                         % (sorted(made - INPUT_NAMES), sorted(INPUT_NAMES - made)))


def _read(path):
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------------------
# Calls

class Call:
    """One call: a program with its arguments, run in a fresh folder holding
    copies of `inputs`, after the steps of `pre` (("run", prog, args...),
    ("file", name, bytes), ("mkdir", name), ("symlink", target, name));
    `stdin` is given as its standard input (else /dev/null)."""

    def __init__(self, name, prog, args, inputs=(), pre=(), stdin=None):
        self.name, self.prog, self.args = name, prog, list(args)
        self.inputs, self.pre, self.stdin = tuple(inputs), tuple(pre), stdin

    def line(self):
        """The call as a shell line, its setup steps first."""
        parts = []
        for step in self.pre:
            if step[0] == "run":
                parts.append(" ".join([step[1]] + [_quote(a) for a in step[2:]]))
            elif step[0] == "file":
                parts.append("(%s with %d bytes)" % (step[1], len(step[2])))
            else:
                command = "ln -s" if step[0] == "symlink" else step[0]
                parts.append(" ".join([command] + [_quote(a) for a in step[1:]]))
        text = " ".join([self.prog] + [_quote(a) for a in self.args])
        if self.stdin is not None:
            shown = self.stdin.decode("latin-1").replace("\\", "\\\\").replace("\n", "\\n")
            if len(shown) > 100:  # a long line, abbreviated
                shown = "%s...(%d bytes in all)...%s" % (shown[:40], len(self.stdin), shown[-20:])
            text = "printf %s | %s" % (_quote(shown), text)
        return " ; ".join(parts + [text])


def _quote(word):
    if word and re.fullmatch(r"[A-Za-z0-9_./=+,:%-]+", word):
        return word
    return "'" + word.replace("'", "'\\''") + "'"


def _inputs_of(args):
    """The input files named in args (a word naming a made input, before any comma)."""
    names = []
    for a in args:
        base = a.split(",")[0]
        if "%" in base:
            names += PATTERN_FILES
        elif base in INPUT_NAMES:
            names.append(base)
    return names


def build_calls():
    calls = []

    def add(name, prog, args, inputs=None, **kw):
        if inputs is None:
            inputs = _inputs_of(args) + [x for s in kw.get("pre", ()) if s[0] == "run"
                                         for x in _inputs_of(s[2:])]
        calls.append(Call(name, prog, args, sorted(set(inputs)), **kw))

    cut = ["-i1bin", "4", "4", "-odim", "=", "1", "-ocen", "=", "0.5"]
    cut2 = ["-odim", "=", "1", "-ocen", "=", "0.5"]
    types = [t[0] for t in TYPES]
    systems = ("array", "image", "center", "region", "real", "normal", "tangens", "vexa")
    variants = ["fvar.omx"] + sorted(VARIANTS)

    # --- vexa_curves: every input, as a cut and (some) whole
    for inp in (["ex.omx", "seq.omx", "big.omx", "ex.omx.gz", "seq.omx.gz", "seq.omx.z",
                 "multi.omx.gz"] + ["t_%s.omx" % t for t in types]
                + variants):
        add("curves/input/%s" % inp, "vexa_curves",
            (cut if inp in ("ex.omx", "seq.omx", "big.omx", "ex.omx.gz", "seq.omx.gz",
                            "seq.omx.z", "multi.omx.gz") else cut2) + [inp, "out"])
    for inp in ("ex.omx", "seq.omx", "t_SignedInteger.omx", "t_UnsignedShort.omx", "fvar.omx",
                "angle.omx", "ori6.omx"):
        add("curves/whole/%s" % inp, "vexa_curves", [inp, "out"])
    # binning
    for b1, b2 in (("1", "1"), ("2", "2"), ("3", "5"), ("7", "3"), ("256", "1"), ("300", "300")):
        add("curves/bin/%sx%s" % (b1, b2), "vexa_curves", ["-i1bin", b1, b2, "ex.omx", "out"])
    add("curves/bin/sum", "vexa_curves", ["-i1bin", "2", "2", "-i1ave"] + cut2 + ["fvar.omx", "out"])
    add("curves/bin/obin", "vexa_curves", ["-omod", "n", "-obin", "2", "2", "fvar.omx", "out.omx"])
    # factor and constant
    for label, args in (("positional", ["ex.omx", "out", "=", "=", "=", "=", "=", "=", "2", "10"]),
                        ("options", ["-ofac", "0.5", "-ocon", "-3"] + cut + ["ex.omx", "out"]),
                        ("input", ["-i1fac", "2", "-i1con", "1"] + cut + ["ex.omx", "out"]),
                        ("expr", ["-ofac", "2*pi", "-ocon", "1_mm"] + cut2 + ["fvar.omx", "out"]),
                        ("imagefile", ["-omod", "n", "-ofac", "3", "-ocon", "7", "fvar.omx",
                                       "out.omx"])):
        add("curves/facon/%s" % label, "vexa_curves", args)
    # reference systems: on a distance axis (45 for all but vexa) and on angles
    for s in systems:
        add("curves/rsys/%s" % s, "vexa_curves", ["-rsys", s] + cut + ["ex.omx", "out"])
        add("curves/rsys-angle/%s" % s, "vexa_curves", ["-rsys", s] + cut2 + ["angle.omx", "out"])
        add("curves/usys/%s" % s, "vexa_curves",
            ["-usys", s, "-odim", "=", "1", "-ocen", "=", "0.001"] + ["fvar.omx", "out"])
    add("curves/rsys/VEXA-case", "vexa_curves", ["-rsys", "VEXA"] + cut2 + ["fvar.omx", "out"])
    # header, labels, styles
    heads = (
        ("all", ["+all"]), ("nospec", ["-spec"]), ("nohd1", ["-hd1"]), ("nohead", ["-head"]),
        ("nohist", ["-hist"]), ("len1", ["-len", "1"]), ("len5", ["-len", "5"]),
        ("len40", ["-len", "40"]), ("key", ["-key", "Title,Intensity0,Nope,SampleThickness"]),
        ("spc", ["-spc", " , "]), ("ext", ["-ext", ".dat"]), ("scf2pi", ["-scf", "2*pi"]),
        ("scf3", ["-scf", "3"]), ("nowaxs", ["-waxs"]),
        ("hedl", ["-hedl", "q I err"]), ("hedl-L", ["-hedl", "#L x =I"]),
        ("hedl-eq", ["-hedl", "= = myerr"]), ("hedl-key", ["-hedl", "[Title,,2] A_[INUM] B"]),
        ("hdmk", ["-hdmk", "%"]), ("hdmk-spec", ["-hdmk", "##", "+spec"]),
        ("spec-hdmk", ["+spec", "-hdmk", "!"]), ("nohd1-all", ["-hd1", "+all", "-len", "3"]),
        ("tit", ["-i1tit", "my own title", "-otime", "today"]),
    )
    for label, opts in heads:
        add("curves/head/%s" % label, "vexa_curves", opts + cut + ["ex.omx", "out"])
        add("curves/head-seq/%s" % label, "vexa_curves", opts + cut + ["seq.omx", "out"])
    add("curves/head/scf-deg", "vexa_curves", ["-scf", "180/pi"] + cut2 + ["angle.omx", "out"])
    add("curves/head/numer-all", "vexa_curves", ["+all", "-hd1"] + cut2 + ["numer.omx", "out"])
    # outputs: image files, existing files, compression, names
    outs = (
        ("omod-new", ["-omod", "n"], "out.omx", ()),
        ("omod-n-over", ["-omod", "n"], "out.omx", (("run", "vexa_curves", "-omod", "n",
                                                     "seq.omx,2,3", "out.omx"),)),
        ("omod-a-append", ["-omod", "a"], "out.omx", (("run", "vexa_curves", "-omod", "n",
                                                       "seq.omx,1,2", "out.omx"),)),
        ("omod-a+ip", ["-omod", "a+ip"], "out.omx", (("run", "vexa_curves", "-omod", "n",
                                                      "seq.omx,1,2", "out.omx"),)),
        ("text-over", [], "out", (("file", "out.txt", b"an old text file\n" * 50),)),
        ("text-link", [], "out", (("file", "real.txt", b"old\n"), ("symlink", "real.txt",
                                                                 "out.txt"))),
        ("gz", ["-omod", "n"], "out.omx.gz", ()),
        ("z", ["-omod", "n"], "out.omx.z", ()),
        ("gz-over", ["-omod", "n"], "out.omx.gz", (("file", "out.omx.gz", b"not gzip"),)),
        ("cmpr-gzip", ["-omod", "n", "-cmpr", "gzip"], "out.omx", ()),
        ("cmpr-z", ["-omod", "n", "-cmpr", "Z"], "out.omx", ()),
        ("cmpr-none", ["-omod", "n", "-cmpr", "none"], "out.omx", ()),
        ("inum", [], "c_[INUM]", ()),
        ("title-key", [], "c_[Title]", ()),
        ("title-word", [], "c_[Title,,3]", ()),
        ("key-int0", [], "c_[Intensity0]", ()),
        ("subdir-inum", [], "sub/c_[INUM]", (("mkdir", "sub"),)),
        ("missing-dir", [], "nodir/out", ()),
        ("devnull", [], "/dev/null", ()),
        ("omod-o-missing", ["-omod", "o"], "nothere.omx", ()),
        ("gblk-pass", ["-omod", "n", "+gblk", "+pass"], "out.omx", ()),
        ("mlw-mhs", ["-omod", "n", "-mlw", "40", "-mhs", "8192"], "out.omx", ()),
        ("dvo", ["-omod", "n", "-dvo", "5", "-type", "SignedInteger"], "out.omx", ()),
    )
    for label, opts, onam, pre in outs:
        add("curves/out/%s" % label, "vexa_curves", opts + cut + ["seq.omx", onam], pre=pre)
    for t in types + ["Float", "Double", "Signed32", "nope"]:
        add("curves/type/%s" % t, "vexa_curves", ["-omod", "n", "-type", t] + cut2
            + ["fvar.omx", "out.omx"])
    # % file patterns and image ranges
    ranges = (
        ("pattern", ["f%%%.omx,1,4", "out"]), ("pattern-sub", ["f%%%.omx,2,3", "out"]),
        ("pattern-fnum", ["f%%%.omx,1,4", "o_[FNUM]"]),
        ("pattern-inc", ["f%%%.omx,1,4,2", "out"]),
        ("comma", ["seq.omx,2,4", "out"]), ("positional", ["seq.omx", "out", "2", "5", "2"]),
        ("one", ["seq.omx", "out", "4"]), ("beyond-last", ["seq.omx", "out", "3", "99"]),
        ("beyond-file", ["seq.omx", "out", "9"]),
        ("inc2", ["-i1inc", "2", "seq.omx", "out"]), ("inc3", ["-i1inc", "3", "seq.omx", "out"]),
        ("fst-lst", ["-i1fst", "2", "-i1lst", "4", "seq.omx", "out"]),
        ("big-inc2", ["-i1inc", "2", "big.omx", "out"]),
    )
    for label, args in ranges:
        add("curves/range/%s" % label, "vexa_curves", cut2 + args)
    # summed images and output increments (image file and text)
    for label, opts in (("add2", ["-add", "2"]), ("add3", ["-add", "3"]), ("oinc0", ["-oinc", "0"]),
                        ("oinc2", ["-oinc", "2"]), ("ofst", ["-ofst", "10"])):
        add("curves/sum/%s" % label, "vexa_curves", ["-omod", "n"] + opts + cut
            + ["seq.omx", "out.omx"])
    # dummies
    dummies = (
        ("odum-pos", ["ex.omx", "out", "=", "=", "=", "-5"]),
        ("odum-zero", ["-odum", "0"] + cut + ["ex.omx", "out"]),
        ("i1dum", ["-i1dum", "20", "-i1ddum", "5"] + cut + ["ex.omx", "out"]),
        ("gnaw-in", ["-i1gna", "1", "1"] + cut2 + ["fvar.omx", "out"]),
        ("gnaw-out", ["-omod", "n", "-ogna", "2", "2", "fvar.omx", "out.omx"]),
        ("int-dummy", ["-i1dum", "255", "-i1ddum", "60"] + cut2 + ["t_UnsignedByte.omx", "out"]),
        ("minmax", ["-omod", "n", "-omin", "10", "-omax", "100", "-i1min", "5", "fvar.omx",
                    "out.omx"]),
    )
    for label, args in dummies:
        add("curves/dummy/%s" % label, "vexa_curves", args)
    # output geometry and input overrides
    geometry = (
        ("odim", ["-odim", "100", "50"]), ("odim-eq", ["-odim", "64", "="]),
        ("odim-1x1", ["-odim", "1", "1"]), ("ocen", ["-ocen", "100", "100"]),
        ("ocen-odim", ["-odim", "30", "3", "-ocen", "15", "1.5"]),
        ("opix", ["-opix", "200_um", "150_um"] + cut2), ("odis", ["-odis", "3"] + cut2),
        ("owvl", ["-owvl", "0.2_nm"] + cut2), ("shft", ["-shft", "2", "3"] + cut2),
        ("i1pix", ["-i1pix", "100_um", "100_um"] + cut2),
        ("i1cen", ["-i1cen", "128", "100"] + cut2), ("i1dis", ["-i1dis", "3"] + cut2),
        ("i1wvl-nm", ["-i1wvl", "0.154_nm"] + cut2), ("i1wvl-Ao", ["-i1wvl", "1.54_Ao"] + cut2),
        ("i1off", ["-i1off", "10", "-5"] + cut2), ("i1ori", ["-i1ori", "2"] + cut2),
        ("cori", ["+cori", "-oori", "4"] + cut2), ("i1pro", ["-i1pro", "Waxs"] + cut2),
        ("i1axis", ["-i1axis", "angle", "angle"] + cut2), ("i1rot", ["-i1rot", "10_deg", "20_deg",
                                                                    "0"] + cut2),
        ("pmin", ["-pmin", "0.9"] + cut2), ("aa", ["+aa"] + cut2), ("vw", ["+vw"] + cut2),
    )
    for label, opts in geometry:
        add("curves/geom/%s" % label, "vexa_curves", opts + ["ex.omx", "out"])
    # variances and value programs
    for label, opts, inp in (("var-on", ["+var"], "t_FloatValue.omx"), ("var-off", ["-var"], "ex.omx"),
                             ("err", ["-i1err", "_i1val"], "t_SignedShort.omx"),
                             ("err-bin", ["-i1bin", "2", "2", "-i1err", "_i1val"], "ex.omx"),
                             ("val", ["-i1val", "2*_i1val"], "ex.omx"),
                             ("oval-image", ["-omod", "n", "-oval", "_oval+1", "-oerr", "_oerr*4"],
                              "fvar.omx"),
                             ("mem-1", ["-i1mem", "-1"], "fvar.omx")):
        onam = "out.omx" if "-omod" in opts else "out"
        add("curves/var/%s" % label, "vexa_curves", opts + cut2 + [inp, onam])
    # help, prompting
    for label, args in (("h", ["-h"]), ("plus-h", ["+h"]), ("help", ["--help"]),
                        ("version", ["--version"])):
        add("curves/help/%s" % label, "vexa_curves", args)
    add("curves/prompt/answers", "vexa_curves", [], inputs=["ex.omx"],
        stdin=b"ex.omx\npp\n\n\n\n\n1\n1\n\n\n")
    add("curves/prompt/plus-p", "vexa_curves", ["+p", "seq.omx", "pp"], inputs=["seq.omx"],
        stdin=b"\n\n2\n4\n\n\n\n\n2\n\n")
    add("curves/prompt/skip", "vexa_curves", [], inputs=["seq.omx"],
        stdin=b"seq.omx\n...\n\n...\n\n\n\n\n\n\n")
    add("curves/prompt/abort", "vexa_curves", [], inputs=["ex.omx"], stdin=b"ex.omx\n$exit\n")
    add("curves/prompt/eof", "vexa_curves", [], inputs=["ex.omx"], stdin=b"ex.omx\n")
    # errors
    errors = (
        ("missing-input", ["nothere.omx", "out"]), ("bad-option", ["-bogus", "ex.omx", "out"]),
        ("bad-number", ["-ofac", "abc", "ex.omx", "out"]),
        ("bad-number-syntax", ["-ofac", "2*-3", "ex.omx", "out"]),
        ("bad-unit", ["-i1pix", "172_umm", "172_um", "ex.omx", "out"]),
        ("bad-positional", ["ex.omx", "out", "x1"]), ("bad-mode", ["-omod", "zz", "ex.omx", "o"]),
        ("bad-rsys", ["-rsys", "nope", "ex.omx", "out"]),
        ("no-values", ["ex.omx", "out", "-i1bin", "4"]), ("no-values-end", ["-i1bin"]),
        ("empty", ["empty.omx", "out"]), ("damaged", ["damaged.omx", "out"]),
        ("not-omx", ["notomx.txt", "out"]), ("bad-gz", ["bad.omx.gz", "out"]),
        ("no-wavelength", ["nowvl.omx", "out"]), ("no-center", ["nocen.omx", "out"]),
        ("odim0", ["-odim", "0", "0", "ex.omx", "out"]), ("dis0", ["-i1dis", "0", "ex.omx", "out"]),
        ("over-input", ["-omod", "n", "seq.omx", "seq.omx"]),
        ("text-over-input", ["-ext", ".omx", "seq.omx", "seq"]),
        ("ori17", ["-oori", "17", "ex.omx", "out"]), ("divzero", ["-ofac", "1/0", "ex.omx", "o"]),
        ("too-many", ["ex.omx", "out", "1", "1", "1", "-1", "256", "256", "1", "0", "extra"]),
    )
    for label, args in errors:
        add("curves/error/%s" % label, "vexa_curves", args)

    # --- vexa_aff
    for inp in (["ex.omx", "seq.omx", "big.omx", "ex.omx.gz", "seq.omx.z", "multi.omx.gz"]
                + ["t_%s.omx" % t for t in types] + variants):
        add("aff/input/%s" % inp, "vexa_aff", [inp, "out.omx"])
    rot = ["-t00", "cos(10_deg)", "-t10", "-sin(10_deg)", "-t01", "sin(10_deg)",
           "-t11", "cos(10_deg)"]
    for s in systems:
        add("aff/rsys-rotate/%s" % s, "vexa_aff", ["-omod", "n", "-rsys", s] + rot
            + ["fvar.omx", "out.omx"])
        add("aff/rsys-shift/%s" % s, "vexa_aff", ["-omod", "n", "-rsys", s, "fvar.omx", "out.omx",
                                                  "=", "=", "=", "=", "=", "=",
                                                  "1", "0", "0", "1", "0.002", "0"])
        add("aff/usys/%s" % s, "vexa_aff", ["-omod", "n", "-rsys", "normal", "-usys", s,
                                            "-t20", "0.001", "-ocen", "30", "20", "fvar.omx",
                                            "out.omx"])
    modes = (("bilinear", ["-var"]), ("variance", ["+var"]), ("default", []))
    for label, opts in modes:
        for inp in ("ex.omx", "fvar.omx", "t_SignedShort.omx"):
            add("aff/mode-%s/%s" % (label, inp), "vexa_aff", ["-omod", "n"] + opts + rot
                + ["-rsys", "center", inp, "out.omx"])
        add("aff/mode-%s/scale" % label, "vexa_aff", ["-omod", "n"] + opts
            + ["-t00", "0.5", "-t11", "1.5", "-t20", "3", "ex.omx", "out.omx"])
    affs = (
        ("shear", ["-omod", "n", "-t10", "0.3", "ex.omx", "out.omx"]),
        ("positional", ["-omod", "n", "ex.omx", "out.omx", "=", "=", "=", "=", "=", "=",
                        "1", "0", "0", "1", "10", "0"]),
        ("mirror", ["-omod", "n", "-t00", "-1", "-t20", "256", "ex.omx", "out.omx"]),
        ("singular", ["-omod", "n", "-t00", "0", "-t11", "0", "ex.omx", "out.omx"]),
        ("key-coef", ["-omod", "n", "-t20", "[INUM]", "seq.omx", "out.omx"]),
        ("gz", ["-omod", "n", "seq.omx", "out.omx.gz"]),
        ("z", ["-omod", "n", "seq.omx", "out.omx.Z"]),
        ("gz-no-omod", ["seq.omx", "out.omx.gz"]),
        ("cmpr-gzip", ["-omod", "n", "-cmpr", "gzip", "seq.omx", "out.omx"]),
        ("cmpr-z", ["-omod", "n", "-cmpr", "zcompression", "seq.omx", "out.omx"]),
        ("cmpr-gz-out", ["-omod", "n", "-cmpr", "gzip", "seq.omx", "out.omx.gz"]),
        ("inum", ["seq.omx", "a_[INUM].omx"]),
        ("title-name", ["seq.omx", "a_[Title].omx"]),
        ("pattern", ["f%%%.omx,1,4", "out.omx"]),
        ("pattern-out", ["f%%%.omx,1,4", "o%%%.omx"]),
        ("add2", ["-add", "2", "seq.omx", "out.omx"]),
        ("oinc0", ["-oinc", "0", "seq.omx", "out.omx"]),
        ("oinc2", ["-oinc", "2", "-ofst", "5", "seq.omx", "out.omx"]),
        ("inc2", ["-i1inc", "2", "seq.omx", "out.omx"]),
        ("range", ["seq.omx", "out.omx", "2", "4"]), ("one", ["seq.omx", "out.omx", "3"]),
        ("odum", ["-omod", "n", "ex.omx", "out.omx", "=", "=", "=", "-7"]),
        ("odum-opt", ["-omod", "n", "-odum", "0", "ex.omx", "out.omx"]),
        ("i1dum", ["-omod", "n", "-i1dum", "20", "-i1ddum", "5", "ex.omx", "out.omx"]),
        ("odim-ocen", ["-omod", "n", "-odim", "100", "80", "-ocen", "50", "40", "ex.omx",
                       "out.omx"]),
        ("odim-pos", ["-omod", "n", "ex.omx", "out.omx", "=", "=", "=", "=", "128", "64"]),
        ("bin", ["-omod", "n", "-i1bin", "2", "2", "ex.omx", "out.omx"]),
        ("facon", ["-omod", "n", "-ofac", "2", "-ocon", "5", "-i1fac", "0.5", "ex.omx",
                   "out.omx"]),
        ("gblk-pass", ["-omod", "n", "+gblk", "+pass", "hist.omx", "out.omx"]),
        ("hist", ["-omod", "n", "hist.omx", "out.omx"]),
        ("mlw-mhs", ["-omod", "n", "-mlw", "30", "-mhs", "4096", "ex.omx", "out.omx"]),
        ("dvo", ["-omod", "n", "-dvo", "100", "-type", "SignedShort", "ex.omx", "out.omx"]),
        ("cori", ["-omod", "n", "+cori", "-oori", "3", "ori6.omx", "out.omx"]),
        ("i1ori", ["-omod", "n", "-i1ori", "5", "ex.omx", "out.omx"]),
        ("err", ["-omod", "n", "-i1err", "_i1val*2", "t_SignedInteger.omx", "out.omx"]),
        ("val", ["-omod", "n", "-oval", "_oval*_oval", "ex.omx", "out.omx"]),
        ("minmax", ["-omod", "n", "-omin", "5", "-omax", "300", "ex.omx", "out.omx"]),
        ("aa-vw", ["-omod", "n", "+aa", "+vw", "-t00", "0.7", "fvar.omx", "out.omx"]),
        ("shft", ["-omod", "n", "-shft", "3", "-2", "ex.omx", "out.omx"]),
        ("devnull", ["seq.omx", "/dev/null"]),
        ("omod-o-missing", ["-omod", "o", "seq.omx", "nothere.omx"]),
        ("rotate-big", ["-omod", "n", "-rsys", "normal"] + rot + ["big.omx", "out.omx"]),
        ("rotate-gz", ["-omod", "n", "-rsys", "center"] + rot + ["seq.omx.gz", "out.omx"]),
    )
    for label, args in affs:
        add("aff/opt/%s" % label, "vexa_aff", args)
    for t in types + ["Double", "UnsignedLong", "bogus"]:
        add("aff/type/%s" % t, "vexa_aff", ["-omod", "n", "-type", t, "fvar.omx", "out.omx"])
    appends = (
        ("twice", ["seq.omx,1,2", "out.omx"], ("run", "vexa_aff", "seq.omx,1,2", "out.omx")),
        ("append", ["seq.omx,3,5", "out.omx"], ("run", "vexa_aff", "seq.omx,1,2", "out.omx")),
        ("omod-a", ["-omod", "a", "seq.omx,2,3", "out.omx"],
         ("run", "vexa_aff", "seq.omx,1,2", "out.omx")),
        ("omod-n-over", ["-omod", "n", "seq.omx,4,5", "out.omx"],
         ("run", "vexa_aff", "seq.omx,1,3", "out.omx")),
        ("omod-n+ip", ["-omod", "n+ip", "seq.omx,4,5", "out.omx"],
         ("run", "vexa_aff", "seq.omx,1,3", "out.omx")),
        ("omod-o", ["-omod", "o", "seq.omx,3,3", "out.omx"],
         ("run", "vexa_aff", "seq.omx,1,2", "out.omx")),
        ("gz-over", ["-omod", "n", "ex.omx", "out.omx.gz"],
         ("run", "vexa_aff", "-omod", "n", "seq.omx", "out.omx.gz")),
        ("link", ["-omod", "n", "ex.omx", "out.omx"], ("symlink", "target.omx", "out.omx")),
    )
    for label, args, pre in appends:
        add("aff/existing/%s" % label, "vexa_aff", args, pre=(pre,))
    for label, args in (("h", ["-h"]), ("plus-h", ["+h"]), ("help", ["--help"])):
        add("aff/help/%s" % label, "vexa_aff", args)
    add("aff/prompt/answers", "vexa_aff", [], inputs=["ex.omx"],
        stdin=b"ex.omx\npp.omx\n\n\n\n\n\n\n2\n\n\n1\n\n\n")
    add("aff/prompt/abort", "vexa_aff", [], inputs=["ex.omx"], stdin=b"ex.omx\n\\\\\n")
    for label, args in (
            ("missing-input", ["nothere.omx", "out.omx"]),
            ("bad-option", ["-bogus", "ex.omx", "out.omx"]),
            ("bad-number", ["-t00", "one", "ex.omx", "out.omx"]),
            ("bad-positional", ["ex.omx", "out.omx", "=", "=", "=", "=", "=", "=", "zz"]),
            ("bad-rsys", ["-rsys", "spherical", "ex.omx", "out.omx"]),
            ("missing-dir", ["ex.omx", "nodir/out.omx"]),
            ("dir-name", ["ex.omx", "sub"]),
            ("damaged", ["damaged.omx", "out.omx"]), ("empty", ["empty.omx", "out.omx"]),
            ("bad-gz", ["bad.omx.gz", "out.omx"]),
            ("no-center", ["-rsys", "center", "nocen.omx", "out.omx"]),
            ("odim0", ["-odim", "0", "5", "ex.omx", "out.omx"]),
            ("over-input", ["-omod", "n", "seq.omx", "seq.omx"]),
            ("beyond-file", ["seq.omx", "out.omx", "8"])):
        add("aff/error/%s" % label, "vexa_aff", args,
            pre=(("mkdir", "sub"),) if label == "dir-name" else ())

    # --- nqo
    nqo_args = (
        ("sum", ["1+2"]), ("digits3", ["digits=3", "pi"]), ("unit-km", ["unit=km", "1500"]),
        ("unit-mm", ["unit=mm", "1_km+3_m"]), ("unit-keV", ["unit=keV", "h*c/0.154_nm"]),
        ("hex", ["format=hex", "255"]), ("hex-frac", ["format=hex", "digits=4", "pi"]),
        ("hex-big", ["format=hex", "pow(2,40)", "1e20", "-255.5"]), ("digits80", ["digits=80", "1/3"]),
        ("digits0", ["digits=0", "e"]), ("digits-bad", ["digits=x", "2/3"]),
        ("unit-empty", ["unit=mm", "unit=", "5_mm"]), ("unit-add", ["unit=mm+1", "5_mm"]),
        ("unit-xyz", ["unit=xyz", "1"]), ("units-word", ["units=mm"]),
        ("constants", ["k", "me", "mp", "md", "mn", "NA", "re", "c", "ec", "h", "gN", "ga",
                       "u0", "e0", "inf", "gamma", "pi", "e"]),
        ("units", ["1_min", "1_h", "1_deg", "1_Ao", "1_A", "1_eV", "1_um", "1_ns", "1_kg",
                   "1_mbar", "1_K", "1.5_mm", "2_pi", "3_keV"]),
        ("functions", ["rad(180)", "deg(pi)", "pi()", "sin(1)", "cos(1)", "tan(1)", "asin(0.5)",
                       "acos(0.5)", "atan(1)", "atan2(1,-1)", "sinh(1)", "cosh(1)", "tanh(1)",
                       "floor(-2.5)", "ceil(-2.5)", "abs(-3)", "exp(1)", "log(10)",
                       "log10(1000)", "pow(2,10)", "pow(-2,3)", "sqrt(2)", "round(2.5)",
                       "gamma(5)", "min(3,4)", "max(3,4)"]),
        ("temperatures", ["degC2K(25)", "K2degC(300)", "degF2K(32)", "K2degF(0)", "degK2K(5)",
                          "K2degK(5)", "degF2degC(212)", "degC2degF(100)"]),
        ("operators", ["7//2", "-7//2", "7%3", "-7%3", "1<2", "2==2", "1!=1", "!0", "1&&0",
                       "1||0", "1?2:3", "(double)(7/2)", "0x1A", ".5", "1e-3", "2*3_mm"]),
        ("comments", ["1+1 # comment", "2*3,rest", " 4 "]),
        ("divzero", ["1/0", "2"]), ("bad-syntax", ["2*-3"]), ("trailing", ["2mm"]),
        ("chain-cmp", ["1==1==1"]), ("caret", ["2^3"]), ("bad-unit", ["172_umm"]),
        ("sqrt-neg", ["sqrt(-1)"]), ("log-zero", ["log(0)"]), ("pow-neg", ["pow(-2,0.5)"]),
        ("help", ["--help"]), ("version", ["--version"]), ("help-word", ["--helpme"]),
        ("debug1", ["debug=1", "2_mm"]), ("settings-order", ["digits=3", "digits=6", "pi"]),
        ("setting-after-expr", ["digits=3", "pi", "digits=2"]),
    )
    for label, args in nqo_args:
        add("nqo/args/%s" % label, "nqo", args, inputs=())
    nqo_lines = (
        ("basic", b"1+1\n\n2*3\nquit\n"), ("readme", b"2*pi\nsqrt(2)_m\nexit\n"),
        ("errors", b"1/0\n2\nfoo(\n3\n"), ("last-error", b"1\n1/0\n"),
        ("eof", b"1\n2"), ("exit-col", b" exit\n5\nexit now\n6\n"),
        ("long", b"1+" * 600 + b"1\n7\n"), ("empty-after-error", b"1/0\n\n"),
        ("unit", None),
    )
    for label, data in nqo_lines:
        if data is None:
            add("nqo/lines/unit-digits", "nqo", ["unit=mm", "digits=4"], inputs=(),
                stdin=b"1_m/3\n2_km\n")
        else:
            add("nqo/lines/%s" % label, "nqo", [], inputs=(), stdin=data)
    add("nqo/lines/hex", "nqo", ["format=hex"], inputs=(), stdin=b"255\n-1\n0.5\n")
    return calls


# ---------------------------------------------------------------------------
# Running

def _fresh(path):
    if os.path.lexists(path):
        shutil.rmtree(path)
    os.makedirs(path)


def _environment(root, tmp):
    return {"PATH": "/usr/local/bin:/usr/bin:/bin", "LC_ALL": "C", "TZ": "UTC",
            "HOME": os.path.join(root, "home"), "TMPDIR": tmp}


def _run(root, prog, args, cwd, tmp, stdin):
    argv = [os.path.join(root, "bin", prog) if prog in PROGRAMS else prog] + list(args)
    p = subprocess.Popen(argv, cwd=cwd, env=_environment(root, tmp), start_new_session=True,
                         stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = p.communicate(stdin, timeout=TIMEOUT)
        rc = p.returncode if p.returncode >= 0 else "killed by signal %d" % -p.returncode
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        rc = "timeout after %d s" % TIMEOUT
    norm = root.encode()
    return rc, out.replace(norm, ROOT_MARK), err.replace(norm, ROOT_MARK)


def _names_left(folder):
    """The names in folder (TMPDIR), a random temporary suffix as ".XXXXXX", with sizes."""
    return sorted("%s %d" % (RANDOM_SUFFIX.sub(".XXXXXX", n), os.lstat(os.path.join(folder, n)).st_size)
                  for n in os.listdir(folder))


def run_call(root, index, call):
    """Runs one call in <root>/w/<index>; returns its status, outputs and the
    leftovers in its TMPDIR (the folder itself stays for the comparison)."""
    cwd = os.path.join(root, "w", str(index))
    tmp = os.path.join(root, "t", str(index))
    _fresh(cwd)
    _fresh(tmp)
    for name in call.inputs:
        shutil.copyfile(os.path.join(root, "inputs", name), os.path.join(cwd, name))
    steps = []
    for step in call.pre:
        kind = step[0]
        if kind == "run":
            steps.append(_run(root, step[1], step[2:], cwd, tmp, None))
        elif kind == "file":
            with open(os.path.join(cwd, step[1]), "wb") as f:
                f.write(step[2])
        elif kind == "mkdir":
            os.makedirs(os.path.join(cwd, step[1]), exist_ok=True)
        elif kind == "symlink":
            os.symlink(step[1], os.path.join(cwd, step[2]))
    rc, out, err = _run(root, call.prog, call.args, cwd, tmp, call.stdin)
    left = _names_left(tmp)
    shutil.rmtree(tmp)
    return {"pre": steps, "rc": rc, "out": out, "err": err, "tmpdir": left}


def run_set(root, bindir, calls, jobs, keep_as):
    """Copies the programs of bindir into <root>/bin and runs every call; each
    call's folder is then moved to <root>/<keep_as>/<index>."""
    bin_dir = os.path.join(root, "bin")
    _fresh(bin_dir)
    for prog in PROGRAMS:
        shutil.copy2(os.path.join(bindir, prog), os.path.join(bin_dir, prog))
    kept = os.path.join(root, keep_as)
    os.makedirs(kept, exist_ok=True)

    def one(item):
        index, call = item
        result = run_call(root, index, call)
        os.rename(os.path.join(root, "w", str(index)), os.path.join(kept, str(index)))
        return result

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(one, enumerate(calls)))


# ---------------------------------------------------------------------------
# Comparing

def _tree(folder):
    """Every entry below folder: relative name -> (kind, mode, path or link target)."""
    entries = {}
    for top, dirs, files in os.walk(folder):
        for name in sorted(dirs + files):
            path = os.path.join(top, name)
            rel = os.path.relpath(path, folder)
            if RANDOM_SUFFIX.search(rel):
                RENAMED.add(path)
                rel = RANDOM_SUFFIX.sub(".XXXXXX", rel)
                while rel in entries:  # two such names: both kept, in name order
                    rel += "+"
            st = os.lstat(path)
            mode = stat.S_IMODE(st.st_mode)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = ("link", 0, os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = ("folder", mode, None)
            elif stat.S_ISREG(st.st_mode):
                entries[rel] = ("file", mode, path)
            else:  # a FIFO, socket or device: never read
                entries[rel] = ("special %o" % stat.S_IFMT(st.st_mode), mode, None)
    return entries


def _text_diff(a, b, what, limit=14):
    la = a.decode("latin-1").splitlines(keepends=True)
    lb = b.decode("latin-1").splitlines(keepends=True)
    lines = list(difflib.unified_diff(la, lb, "A " + what, "B " + what, n=1))
    shown = [("    " + repr(l.rstrip("\n"))[1:-1] if l[:1] in " +-@" and not l.startswith(("---", "+++"))
              else "    " + l.rstrip("\n")) for l in lines[:limit]]
    if len(lines) > limit:
        shown.append("    ... %d more diff lines" % (len(lines) - limit))
    return shown


CONTROL = [bytes([c]) for c in range(32) if c not in (9, 10, 13)]


def _is_text(data):
    return not any(c in data for c in CONTROL)


def _omx_place(data, offset):
    """Where an offset of an omx file lies: "header"/"data" of its block."""
    key = b"OMX_DataBlockID = "
    start = data.rfind(key, 0, offset + 1)
    if start < 0:
        return ""
    block = data[start + len(key):data.find(b" ", start + len(key))].decode("latin-1")
    end = data.find(b"\r\n}\n", start)
    return " (%s of block %s)" % ("header" if end < 0 or offset < end + 4 else "data", block)


def _bytes_diff(a, b, what):
    """The first differing byte, with the line (or bytes) around it on each side."""
    common = min(len(a), len(b))
    first = next((i for i in range(common) if a[i] != b[i]), common)
    count = sum(1 for i in range(common) if a[i] != b[i])
    lines = ["  file %s: %d / %d bytes, first difference at byte %d%s (%d bytes differ in the "
             "first %d)" % (what, len(a), len(b), first, _omx_place(a, first), count, common)]
    binary = not (_is_text(a[max(0, first - 80):first + 80])
                  and _is_text(b[max(0, first - 80):first + 80]))
    for label, data in (("A", a), ("B", b)):
        if binary:  # the 24 bytes from 8 before the difference, in hexadecimal
            start = max(0, first - 8)
            lines.append("    %s @%d: %s" % (label, start, data[start:first + 16].hex(" ")))
            continue
        start = max(data.rfind(b"\n", max(0, first - 80), first) + 1, first - 40, 0)
        end = data.find(b"\n", first, first + 80)
        end = first + 40 if end < 0 else end
        lines.append("    %s @%d: %r" % (label, start, data[start:end]))
    return lines


def compare(index, call, ra, rb, root):
    """The lines that tell how the two results of a call differ (none if the same)."""
    lines = []
    for k, (pa, pb) in enumerate(zip(ra["pre"], rb["pre"])):
        if pa[0] != pb[0]:
            lines.append("  setup run %d: exit status A %s, B %s" % (k + 1, pa[0], pb[0]))
        for part, name in ((1, "stdout"), (2, "stderr")):
            if pa[part] != pb[part]:
                lines.append("  setup run %d: %s differs" % (k + 1, name))
    if ra["rc"] != rb["rc"]:
        lines.append("  exit status: A %s, B %s" % (ra["rc"], rb["rc"]))
    for key in ("out", "err"):
        if ra[key] != rb[key]:
            lines.append("  %s differs:" % ("stdout" if key == "out" else "stderr"))
            lines += _text_diff(ra[key], rb[key], "std" + key)
    if ra["tmpdir"] != rb["tmpdir"]:
        lines.append("  left in TMPDIR: A %s, B %s" % (ra["tmpdir"], rb["tmpdir"]))
    ta = _tree(os.path.join(root, "a", str(index)))
    tb = _tree(os.path.join(root, "b", str(index)))
    for rel in sorted(set(ta) | set(tb)):
        ea, eb = ta.get(rel), tb.get(rel)
        if ea is None or eb is None:
            lines.append("  %s only in %s (%s)" % (rel, "A" if eb is None else "B",
                                                    (ea or eb)[0]))
            continue
        if ea[:2] != eb[:2]:
            lines.append("  %s: A %s mode %o, B %s mode %o" % (rel, ea[0], ea[1], eb[0], eb[1]))
            continue
        if ea[0] == "link":
            if ea[2] != eb[2]:
                lines.append("  %s: link to %s / %s" % (rel, ea[2], eb[2]))
        elif ea[0] == "file":
            da, db = _read(ea[2]), _read(eb[2])
            if da != db:
                if _is_text(da) and _is_text(db):
                    lines.append("  file %s: %d / %d bytes" % (rel, len(da), len(db)))
                    lines += _text_diff(da, db, rel)
                else:
                    lines += _bytes_diff(da, db, rel)
    return lines


def digest(index, result, root, keep_as):
    """One line per call for --dump: the sha256 of its normalised result."""
    h = hashlib.sha256()
    for part in (result["pre"], result["rc"], result["out"], result["err"], result["tmpdir"]):
        h.update(repr(part).encode())
    for rel, (kind, mode, where) in sorted(_tree(os.path.join(root, keep_as, str(index))).items()):
        h.update(repr((rel, kind, mode)).encode())
        h.update(_read(where) if kind == "file" else repr(where).encode())
    return h.hexdigest()


# ---------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dir_a", nargs="?", help="folder of the programs of set A")
    parser.add_argument("dir_b", nargs="?", help="folder of the programs of set B")
    parser.add_argument("--only", metavar="REGEX", help="run only the calls whose name matches")
    parser.add_argument("--list", action="store_true", help="list the calls and stop")
    parser.add_argument("--jobs", type=int, default=3, metavar="N", help="parallel calls (3)")
    parser.add_argument("--verbose", action="store_true",
                        help="print every call with its exit status in A")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--dump", metavar="FILE",
                        help="write a digest of every call's result in A to FILE (to compare runs)")
    args = parser.parse_args()
    calls = build_calls()
    if args.only:
        try:
            pattern = re.compile(args.only)
        except re.error as e:
            parser.error("--only: %s" % e)
        calls = [c for c in calls if pattern.search(c.name)]
    if args.list:
        for c in calls:
            print("%-34s %s" % (c.name, c.line()))
        print("%d calls" % len(calls))
        return 0
    if not args.dir_a or not args.dir_b:
        parser.error("give the two folders of programs (or --list)")
    if args.jobs < 1:
        parser.error("--jobs: at least 1")
    for d in (args.dir_a, args.dir_b):
        for prog in PROGRAMS:
            if not os.access(os.path.join(d, prog), os.X_OK):
                parser.error("%s: no program %s" % (d, prog))
    if not calls:
        parser.error("no call matches --only %s" % args.only)
    root = os.path.realpath(tempfile.mkdtemp(prefix="vexa-differential-"))
    try:
        os.makedirs(os.path.join(root, "inputs"))
        os.makedirs(os.path.join(root, "home"))
        os.umask(0o022)
        make_inputs(os.path.join(root, "inputs"))
        ra = run_set(root, os.path.abspath(args.dir_a), calls, args.jobs, "a")
        rb = run_set(root, os.path.abspath(args.dir_b), calls, args.jobs, "b")
        if args.dump:
            with open(args.dump, "w") as f:
                for index, call in enumerate(calls):
                    f.write("%s %s\n" % (digest(index, ra[index], root, "a"), call.name))
        different = 0
        for index, call in enumerate(calls):
            lines = compare(index, call, ra[index], rb[index], root)
            if args.verbose:
                print("%-6s %-34s exit %s" % ("DIFF" if lines else "same", call.name,
                                                ra[index]["rc"]))
            if lines:
                different += 1
                print("DIFFERENT %s\n  call: %s" % (call.name, call.line()))
                print("\n".join(lines))
        marked = sum(1 for r in ra + rb
                     for part in [r["out"], r["err"]] + [x for p in r["pre"] for x in p[1:]]
                     if ROOT_MARK in part)
        suffixes = sum(1 for r in ra + rb for n in r["tmpdir"] if ".XXXXXX" in n) + len(RENAMED)
        print("normalised: the temporary folder as %s in %d outputs; %d random temporary "
              "names" % (ROOT_MARK.decode(), marked, suffixes))
        print("differential: %d calls, %d same, %d different (A %s, B %s)"
              % (len(calls), len(calls) - different, different, args.dir_a, args.dir_b))
        return 1 if different else 0
    finally:
        if args.keep:
            print("kept %s" % root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
