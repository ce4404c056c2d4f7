"""The driver of bench/programs_vs_floor.sh (which see), run in its scratch
directory after tools/make_example.py has written var.omx there:

    python3 programs_vs_floor.py ROUNDS VEXA_AFF VEXA_CURVES NQO FLOOR EMPTY
"""
import math
import os
import statistics
import subprocess
import sys
import time

import numpy as np

BOUNDARY = 512
SEQUENCE = 20
NQO_CALLS = 50  # process starts per timed batch

rounds = int(sys.argv[1])
aff, curves, nqo, floor, empty = sys.argv[2:7]
here = os.path.dirname(os.path.abspath(__file__))


# --- Input files ------------------------------------------------------------

def blocks(name):
    """The blocks of an omx file: (header dict, header bytes, binary bytes)."""
    content = open(name, "rb").read()
    pos, out = 0, []
    while pos < len(content):
        end = content.index(b"\r\n}\n", pos) + 4
        head = dict(l.split(" = ", 1) for l in content[pos + 3:end - 4].decode("latin-1").split(" ;\r\n")
                    if " = " in l)
        size = int(head["OMX_BinarySize"])
        out.append((head, content[pos:end], content[end:end + size]))
        pos = end + size
    return out


def renumbered(header, number):
    # The same header with another image number; the blanks before the end
    # mark take up the change of length.
    old = header.split(b"OMX_DataBlockID = ", 1)[1].split(b" ;", 1)[0]
    new = old.replace(b"1.", b"%d." % number, 1)
    text = header.replace(b"OMX_DataBlockID = " + old, b"OMX_DataBlockID = " + new, 1)
    body, end = text[:-4].rstrip(b" "), b"\r\n}\n"
    return body + b" " * (len(header) - len(body) - len(end)) + end


# var.omx: the image and its variance block; novar.omx: the image alone;
# seq.omx: 20 images without variance, image k holding k times the counts
# of the first (dummies kept), as tools/make_example.py scales them.
image_head, image_header, image_raw = blocks("var.omx")[0]
N = int(image_head["Dim_1"])
DUMMY = float(image_head["Dummy"])
with open("novar.omx", "wb") as f:
    f.write(image_header + image_raw)
base = np.frombuffer(image_raw, "<f4", N * N).reshape(N, N)
dummies = np.abs(base - DUMMY) <= float(image_head["DDummy"])
with open("seq.omx", "wb") as f:
    for k in range(1, SEQUENCE + 1):
        data = np.where(dummies, base, base * k).astype("<f4")
        f.write(renumbered(image_header, k) + data.tobytes() + image_raw[N * N * 4:])

centre = [float(image_head["Center_1"]), float(image_head["Center_2"])]
psize = float(image_head["PSize_1"])
cos1, sin1 = repr(math.cos(math.radians(1))), repr(math.sin(math.radians(1)))
rotation = ["-rsys", "normal", "-t00", cos1, "-t10", "-" + sin1, "-t01", sin1, "-t11", cos1]
# 2 x 2 bins: twice the pixel size, the beam centre at half its index.
binning = ["-opix", "%g" % (2 * psize), "%g" % (2 * psize),
           "-ocen", "%g" % (centre[0] / 2), "%g" % (centre[1] / 2)]

with open("scipy_job.py", "w") as f:
    f.write("""import sys, time, numpy as np, scipy.ndimage as nd
name, c, s, c1, c2, save = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), \\
    float(sys.argv[5]), sys.argv[6]
content = open(name, "rb").read()
end = content.index(b"\\r\\n}\\n") + 4
img = np.frombuffer(content, "<f4", %d * %d, end).reshape(%d, %d)
# Output index -> input index on (axis 2, axis 1): the inverse rotation by
# +1 degree about the beam centre (index coordinate: Center - 0.5).
inv = np.array([[c, -s], [s, c]])
ctr = np.array([c2 - 0.5, c1 - 0.5])
t = time.perf_counter()
out = nd.affine_transform(img, inv, offset=ctr - inv @ ctr, order=1)
print(time.perf_counter() - t)
if save != "-":
    np.save(save, out)
""" % (N, N, N, N))

with open("numpy_job.py", "w") as f:
    f.write("""import sys, time, numpy as np
name, out, o1, o2, ps, dist, wl = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), \\
    float(sys.argv[5]), float(sys.argv[6]), float(sys.argv[7])
t0 = time.perf_counter()
content = open(name, "rb").read()
pos = 0
with open(out, "w") as f:
    while pos < len(content):
        end = content.index(b"\\r\\n}\\n", pos) + 4
        head = dict(l.split(" = ", 1) for l in content[pos + 3:end - 4].decode().split(" ;\\r\\n") if " = " in l)
        n1, n2 = int(head["Dim_1"]), int(head["Dim_2"])
        img = np.frombuffer(content, "<f4", n1 * n2, end).reshape(n2, n1)
        pos = end + int(head["OMX_BinarySize"])
        mean = img.reshape(n2 // 2, 2, n1 // 2, 2).mean(axis=(1, 3))
        err = np.sqrt(np.abs(mean))
        # abscissa: the small-angle scattering vector (per nm) of each output
        # column centre, converted to the wide-angle one
        k = 1e-9 / wl
        x = (np.arange(n1 // 2) + 0.5 - o1) * ps / dist * k
        x = 2 * k * np.sin(np.arctan(x / k) / 2)
        table = np.empty((n1 // 2, 1 + 2 * (n2 // 2)))
        table[:, 0] = x
        table[:, 1::2] = mean.T
        table[:, 2::2] = err.T
        np.savetxt(f, table, fmt="%g", delimiter="  \\t")
print(time.perf_counter() - t0)
""")
numpy_args = ["%g" % (centre[0] / 2), "%g" % (centre[1] / 2), "%g" % (2 * psize),
              image_head["SampleDistance"], image_head["WaveLength"]]


# --- Jobs -------------------------------------------------------------------

def inside(argv):
    """Runs a python job that prints its own time; returns that time."""
    r = subprocess.run([sys.executable] + argv, stdout=subprocess.PIPE, check=True, text=True)
    return float(r.stdout.split()[0])


def wall(argv, out=None):
    """Wall time of a whole process (its output file removed first)."""
    if out and os.path.exists(out):
        os.remove(out)
    t = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t


class Job:
    def __init__(self, name, argv, inp, out, images=1, reference=None, arrays=0):
        self.name, self.argv, self.inp, self.out, self.images = name, argv, inp, out, images
        self.reference = reference  # (label, argv of the python job)
        self.arrays = arrays        # bytes of the arrays the job needs at once
        self.times = {"prog": [], "floor": [], "floor4k": [], "ref": []}
        self.floor_out = out + ".floor"

    def floor_argv(self, huge):
        size = str(os.path.getsize(self.out))
        return [floor] + ([] if huge else ["-4k"]) + [self.inp, self.floor_out, size]

    def round(self):
        self.times["prog"].append(wall(self.argv, self.out))
        self.times["floor"].append(wall(self.floor_argv(True)))
        self.times["floor4k"].append(wall(self.floor_argv(False)))
        if self.reference:
            self.times["ref"].append(inside(self.reference[1]))

    def median(self, key):
        return statistics.median(self.times[key])


image = N * N * 4
out_txt = "%s.txt"
jobs = [
    Job("vexa_aff interpolating", [aff] + rotation + ["novar.omx", "aff_i.omx"], "novar.omx", "aff_i.omx",
        reference=("scipy affine_transform", ["scipy_job.py", "novar.omx", cos1, sin1, str(centre[0]),
                                              str(centre[1]), "-"]),
        arrays=2 * image),
    Job("vexa_aff integrating", [aff] + rotation + ["var.omx", "aff_v.omx"], "var.omx", "aff_v.omx",
        arrays=4 * image),
    Job("vexa_curves one image", [curves] + binning + ["novar.omx", "one", "1", "1", "1", "...", "1024", "1024"],
        "novar.omx", out_txt % "one",
        reference=("numpy job", ["numpy_job.py", "novar.omx", "one_numpy.txt"] + numpy_args),
        arrays=image + image // 4),
    Job("vexa_curves 20 images", [curves] + binning + ["seq.omx", "seq", "1", str(SEQUENCE), "1", "...",
                                                        "1024", "1024"],
        "seq.omx", out_txt % "seq", images=SEQUENCE,
        reference=("numpy job", ["numpy_job.py", "seq.omx", "seq_numpy.txt"] + numpy_args),
        arrays=image + image // 4),
]

# First runs: the outputs for the checks and the floor sizes, the page cache
# warm.
for j in jobs:
    wall(j.argv, j.out)
subprocess.run([sys.executable, "scipy_job.py", "novar.omx", cos1, sin1, str(centre[0]), str(centre[1]),
                "scipy.npy"], stdout=subprocess.DEVNULL, check=True)
for j in jobs:
    if j.reference:
        inside(j.reference[1])

nqo_argv = [nqo, "unit=mm", "1_km+3_m"]
short = {"nqo": [], "empty": []}


def starts(argv):
    """Seconds per call of NQO_CALLS whole processes started in a row."""
    t = time.perf_counter()
    for _ in range(NQO_CALLS):
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[
            (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
        _, st = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(st) == 0, argv
    return (time.perf_counter() - t) / NQO_CALLS


for r in range(rounds):
    for j in jobs:
        j.round()
    short["nqo"].append(starts(nqo_argv))
    short["empty"].append(starts([empty]))


# --- Report -----------------------------------------------------------------

def verdict(ratio, target):
    return "%.2f (target <= %.2f) %s" % (ratio, target, "ok" if ratio <= target else "MISSED")


print("%d rounds, medians; floor: input read whole and output written, huge pages (4 KiB pages beside)"
      % rounds)
print("%-24s %9s %9s %9s %9s  ratios" % ("job", "program", "floor", "floor4k", "reference"))
targets = {"vexa_aff interpolating": (2, 0.5), "vexa_aff integrating": (3, None),
           "vexa_curves one image": (3, 0.25), "vexa_curves 20 images": (None, 0.15)}
for j in jobs:
    p, fl, f4 = j.median("prog"), j.median("floor"), j.median("floor4k")
    ref = j.median("ref") if j.reference else None
    per = " per image" if j.images > 1 else ""
    k = j.images
    print("%-24s %8.4fs %8.4fs %8.4fs %9s  %s" % (j.name, p / k, fl / k, f4 / k,
                                                 "%8.4fs" % (ref / k) if ref else "-", per.strip()))
    tf, tr = targets[j.name]
    line = "    / floor %s" % (verdict(p / fl, tf) if tf else "%.2f" % (p / fl))
    line += "   / floor4k %.2f" % (p / f4)
    if ref:
        line += "   / %s %s" % (j.reference[0], verdict(p / ref, tr))
    print(line)
n, e = statistics.median(short["nqo"]), statistics.median(short["empty"])
print("%-24s %8.5fs   empty static %8.5fs   / empty %s" % ("nqo unit=mm 1_km+3_m", n, e, verdict(n / e, 1.3)))


def peak_kib(argv, out=None):
    if out and os.path.exists(out):
        os.remove(out)
    r = subprocess.run(["/usr/bin/time", "-v"] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       check=True, text=True)
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    raise RuntimeError("no peak memory from /usr/bin/time")


print("\npeak memory (maximum resident set size, MiB)")
print("%-24s %9s %9s %9s %10s" % ("job", "program", "floor", "arrays", "/ arrays"))
for j in jobs:
    p = peak_kib(j.argv, j.out) / 1024
    fl = peak_kib(j.floor_argv(True)) / 1024
    a = j.arrays / 2**20
    print("%-24s %9.1f %9.1f %9.1f   %s" % (j.name, p, fl, a, verdict(p / a, 1.1)))
    if j.reference:
        print("%-24s %9.1f   (python with numpy: interpreter included)"
              % ("  " + j.reference[0], peak_kib([sys.executable] + j.reference[1]) / 1024))
print("%-24s %9.1f   empty static %.1f" % ("nqo", peak_kib(nqo_argv) / 1024, peak_kib([empty]) / 1024))


# --- Checks: the same job on both sides ---------------------------------------

def omx_array(name, block=0):
    head, _, raw = blocks(name)[block]
    assert head.get("Compression", "None") == "None"
    return np.frombuffer(raw, "<f4", N * N).reshape(N, N)


# The rotations, inside the borders and away from the beam stop (scipy
# interpolates the dummies as values, vexa_aff leaves them out). The
# integrating mode averages a unit square of the input: on pixels constant
# over each pixel that is the bilinear interpolation at one point, here the
# point the interpolating mode samples. vexa_aff holds the index coordinates
# of a pixel as floats (a ten-thousandth of a pixel at these sizes): the
# difference is taken relative to the local range of the values, the change
# over one pixel.
import scipy.ndimage as nd
yy, xx = np.mgrid[0:N, 0:N]
stop = np.hypot(xx - (centre[0] - 0.5), yy - (centre[1] - 0.5)) < 0.06 * N + 4
inner = np.zeros((N, N), bool)
inner[100:-100, 100:-100] = True
inner &= ~stop
theirs = np.load("scipy.npy")
step = (nd.maximum_filter(theirs, 3) - nd.minimum_filter(theirs, 3))[inner] + 1e-3
print("\nchecks")
for name, out in (("interpolating", "aff_i.omx"), ("integrating", "aff_v.omx")):
    d = np.max(np.abs(omx_array(out)[inner] - theirs[inner]) / step)
    print("vexa_aff %-13s vs scipy: max difference %.2g of the change over one pixel %s"
          % (name, d, "ok" if d < 1e-3 else "DIFFERENT"))


def rows(name):
    lines = [l for l in open(name, newline="") if l[:1] not in "#\r\n"]
    values = np.array(" ".join(lines).split(), float)
    return values.reshape(len(lines), -1)


# The curves, leaving out the bins that hold a dummy (vexa_curves averages
# the valid pixels only; numpy's reshape-mean takes the dummy as a value).
# Values and errors agree to one unit of the sixth digit of "%g" (either side
# may round the other way); the abscissae too, beside the offset of float
# index coordinates.
bins = dummies.reshape(N // 2, 2, N // 2, 2).any(axis=(1, 3))   # [row, column]
keep = np.ones((N // 2, 1 + N), bool)                            # [column line, entries]
keep[:, 1::2] = ~bins.T
keep[:, 2::2] = ~bins.T
for mine, theirs in (("one.txt", "one_numpy.txt"), ("seq.txt", "seq_numpy.txt")):
    a, b = rows(mine), rows(theirs)
    assert a.shape == b.shape, (mine, a.shape, b.shape)
    sel = np.tile(keep, (a.shape[0] // (N // 2), 1))
    sel[:, 0] = False
    unit = 10.0 ** (np.floor(np.log10(np.maximum(np.abs(b[sel]), 1e-30))) - 5)
    d = np.max(np.abs(a - b)[sel] / unit)
    # The abscissae: both sides print six digits, so they may round one unit
    # of the sixth digit apart; and vexa_curves' float index coordinates put
    # a column centre up to about 1e-4 pixel off, which near the beam centre
    # (abscissae near zero) is more than that unit. Each difference is
    # measured against one unit plus 1e-4 of the step from column to column.
    xunit = 10.0 ** (np.floor(np.log10(np.maximum(np.abs(b[:, 0]), 1e-30))) - 5)
    step = np.abs(np.gradient(b[:, 0]))
    dx = np.max(np.abs(a[:, 0] - b[:, 0]) / (xunit + 1e-4 * step))
    print("vexa_curves %-8s vs numpy: values %.2g units of the sixth digit apart, abscissae %.2g of "
          "(a unit + 1e-4 column) %s" % (mine, d, dx, "ok" if d <= 1.01 and dx <= 1.01 else "DIFFERENT"))
