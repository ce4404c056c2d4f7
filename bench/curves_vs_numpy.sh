#!/usr/bin/env bash
# vexa_curves against numpy on the same job: a 2048 x 2048 float image (and a
# sequence of 20 of them) rebinned 2 x 2 to 1024 x 1024 and written as text
# curves, one line per output column with the abscissa and, per row, the
# value and its error. numpy does the rebinning with reshape-mean and writes
# with savetxt("%g"); vexa_curves runs as a whole process (reading the image
# file, integrating onto the output geometry, formatting, writing).
#
#   bench/curves_vs_numpy.sh [BUILD_DIR]     (default: build)
#
# Targets: one image in at most half of numpy's time; per image of the
# sequence at most a third of numpy's time per image. Needs python3 with
# numpy (Debian's python3-numpy is installed with apt-get when missing); the
# build and the tests never need it.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/python_env.sh"
curves="$(program_path vexa_curves "${1:-}")"
need_python numpy:python3-numpy

"$py" - <<'PY'
import numpy as np
N = 2048
def block(num, data, keys):
    raw = data.astype("<f4").tobytes()
    raw += b" " * (-len(raw) % 512)
    pairs = [("OMX_DataBlockID", "%d.Image.Psd" % num), ("OMX_BinarySize", str(len(raw))),
             ("Dim_1", str(N)), ("Dim_2", str(N)), ("ByteOrder", "LowByteFirst"), ("DataType", "FloatValue")] + keys
    body = b"{\r\n" + b"".join(("%s = %s ;\r\n" % kv).encode() for kv in pairs)
    n = len(body) + 4
    n += -n % 512
    return body + b" " * (n - len(body) - 4) + b"\r\n}\n" + raw
keys = [("Offset_1", "0"), ("Offset_2", "0"), ("Center_1", "1024"), ("Center_2", "1024"), ("PSize_1", "1e-4"),
        ("PSize_2", "1e-4"), ("SampleDistance", "1"), ("WaveLength", "1e-10"), ("Title", "bench")]
rng = np.random.default_rng(1)
with open("one.omx", "wb") as f:
    f.write(block(1, rng.uniform(1, 1000, (N, N)).astype(np.float32), keys))
with open("seq.omx", "wb") as f:
    for n in range(1, 21):
        f.write(block(n, rng.uniform(1, 1000, (N, N)).astype(np.float32), keys))
PY

cat > numpy_job.py <<'PY'
import sys, time, numpy as np
name, out = sys.argv[1], sys.argv[2]
t0 = time.perf_counter()
content = open(name, "rb").read()
pos, images = 0, 0
with open(out, "w") as f:
    while pos < len(content):
        end = content.index(b"\r\n}\n", pos) + 4
        head = dict(l.split(" = ", 1) for l in content[pos + 3:end - 4].decode().split(" ;\r\n") if " = " in l)
        n1, n2 = int(head["Dim_1"]), int(head["Dim_2"])
        img = np.frombuffer(content, "<f4", n1 * n2, end).reshape(n2, n1)
        pos = end + int(head["OMX_BinarySize"])
        mean = img.reshape(n2 // 2, 2, n1 // 2, 2).mean(axis=(1, 3))
        err = np.sqrt(np.abs(mean))
        # abscissa: the small-angle scattering vector of each output column
        # centre, converted to the wide-angle one
        ps = 2e-4 / 1.0 * (1e-9 / 1e-10)
        x = (np.arange(n1 // 2) + 0.5 - 512.0) * ps
        k = 1e-9 / 1e-10
        x = 2 * k * np.sin(np.arctan(x / k) / 2)
        table = np.empty((n1 // 2, 1 + 2 * (n2 // 2)))
        table[:, 0] = x
        table[:, 1::2] = mean.T
        table[:, 2::2] = err.T
        np.savetxt(f, table, fmt="%g", delimiter="  \t")
        images += 1
print("%.3f %d" % (time.perf_counter() - t0, images))
PY

args=(-opix 2e-4 2e-4 -ocen 512 512)
report() {  # label, vexa seconds, numpy seconds, images, allowed fraction
  "$py" -c "
v, n, k, f = $2, $3, $4, $5
print('%-22s vexa_curves %.3f s (%.3f s/image)   numpy %.3f s (%.3f s/image)   ratio %.2f (target <= %.2f) %s'
      % ('$1', v, v / k, n, n / k, v / n, f, 'ok' if v / n <= f else 'MISSED'))"
}

v1=$(seconds "$curves" "${args[@]}" one.omx one_vexa 1 1 1 ... 1024 1024)
n1=$("$py" numpy_job.py one.omx one_numpy.txt | cut -d' ' -f1)
report "one 2048x2048 image" "$v1" "$n1" 1 0.5

v20=$(seconds "$curves" "${args[@]}" seq.omx seq_vexa 1 20 1 ... 1024 1024)
n20=$("$py" numpy_job.py seq.omx seq_numpy.txt | cut -d' ' -f1)
report "20-image sequence" "$v20" "$n20" 20 0.3333

# Both wrote the same numbers (within the six digits of "%g").
"$py" - <<'PY'
import numpy as np
def rows(name):
    return np.array([[float(x) for x in l.split()] for l in open(name, newline="") if l[:1] not in "#\r"])
a, b = rows("one_vexa.txt"), rows("one_numpy.txt")
assert a.shape == b.shape, (a.shape, b.shape)
print("same curves: max relative difference %.2g" % np.max(np.abs(a - b) / np.maximum(np.abs(b), 1e-6)))
PY
