#!/usr/bin/env bash
# vexa_aff against scipy on the same job: a 2048 x 2048 float image rotated
# by one degree about its centre with bilinear interpolation. vexa_aff runs as
# a whole process (reading the image file, resampling, writing the output
# file); scipy.ndimage.affine_transform (order 1) is timed on the array alone.
#
#   bench/aff_vs_scipy.sh [BUILD_DIR]     (default: build)
#
# Target: the whole vexa_aff process no slower than scipy's transform alone.
# Needs python3 with numpy and scipy (Debian's python3-numpy and
# python3-scipy are installed with apt-get when missing); the build and the
# tests never need them.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/python_env.sh"
aff="$(program_path vexa_aff "${1:-}")"
need_python numpy:python3-numpy scipy.ndimage:python3-scipy

"$py" - <<'PY'
import numpy as np
N = 2048
raw = np.random.default_rng(1).uniform(1, 1000, (N, N)).astype("<f4").tobytes()
pairs = [("OMX_DataBlockID", "1.Image.Psd"), ("OMX_BinarySize", str(len(raw))), ("Dim_1", str(N)),
         ("Dim_2", str(N)), ("ByteOrder", "LowByteFirst"), ("DataType", "FloatValue"), ("Offset_1", "0"),
         ("Offset_2", "0"), ("Center_1", "1024"), ("Center_2", "1024"), ("PSize_1", "1e-4"), ("PSize_2", "1e-4")]
body = b"{\r\n" + b"".join(("%s = %s ;\r\n" % kv).encode() for kv in pairs)
n = len(body) + 4
n += -n % 512
open("in.omx", "wb").write(body + b" " * (n - len(body) - 4) + b"\r\n}\n" + raw)
PY

c=$("$py" -c "import math; print(repr(math.cos(math.radians(1))))")
s=$("$py" -c "import math; print(repr(math.sin(math.radians(1))))")

vexa=$(seconds "$aff" -rsys normal -t00 "$c" -t10 "-$s" -t01 "$s" -t11 "$c" in.omx out.omx)

scipy=$("$py" - "$c" "$s" <<'PY'
import sys, time, numpy as np, scipy.ndimage as nd
c, s = float(sys.argv[1]), float(sys.argv[2])
content = open("in.omx", "rb").read()
end = content.index(b"\r\n}\n") + 4
img = np.frombuffer(content, "<f4", 2048 * 2048, end).reshape(2048, 2048)
# Output index -> input index: the inverse rotation about the centre (rows
# are axis 2, columns axis 1, pixel centres at whole indices).
inv = np.array([[c, -s], [s, c]])  # on (axis 2, axis 1): the inverse of the rotation by +1 degree
centre = np.array([1023.5, 1023.5])
t = time.perf_counter()
out = nd.affine_transform(img, inv, offset=centre - inv @ centre, order=1)
print(time.perf_counter() - t)
np.save("scipy.npy", out)
PY
)

"$py" -c "
v, s = $vexa, $scipy
print('rotation of 2048x2048: vexa_aff (whole process) %.3f s   scipy affine_transform %.3f s   ratio %.2f (target <= 1) %s'
      % (v, s, v / s, 'ok' if v <= s else 'MISSED'))"

# Both rotated the same way (the interior, away from the borders and the
# corner mark).
"$py" - <<'PY'
import numpy as np
content = open("out.omx", "rb").read()
end = content.index(b"\r\n}\n") + 4
head = dict(l.split(" = ", 1) for l in content[3:end - 4].decode().split(" ;\r\n") if " = " in l)
assert head.get("Compression", "None") == "None"
mine = np.frombuffer(content, "<f4", 2048 * 2048, end).reshape(2048, 2048)
theirs = np.load("scipy.npy")
inner = (slice(100, -100), slice(100, -100))
print("same rotation: max relative difference inside %.2g"
      % np.max(np.abs(mine[inner] - theirs[inner]) / theirs[inner]))
PY
