#!/usr/bin/env bash
# The image programs and nqo as whole processes against what bounds them:
# the floor of a file-to-file program (bench/floor: the input read whole into
# a fresh buffer, an output file of the program's output size written),
# scipy and numpy doing the same job, and an empty static C++ program.
#
#   bench/programs_vs_floor.sh [BUILD_DIR] [ROUNDS]   (default: build, 5)
#
# Jobs, on a 2048 x 2048 image of tools/make_example.py (a ring with a beam
# stop of dummies):
# - vexa_aff, 1-degree rotation about the beam centre (system normal), on the
#   image alone (interpolating mode) and with its variance block (the output
#   then carries variances: integrating mode); scipy.ndimage.affine_transform
#   (order 1) on the array alone, timed inside python;
# - vexa_curves, 2 x 2 binning onto 1024 x 1024 curves, of the image and of a
#   20-image sequence; numpy reading the file, reshape-mean and
#   savetxt("%g") of the same curves, timed inside python after import;
# - nqo unit=mm 1_km+3_m against bench/empty.
# The runs are interleaved round by round; the medians and their ratios are
# printed with the targets, then the peak memory (/usr/bin/time -v) of each
# run against the arrays its job needs, and the checks that both sides did the
# same job (the rotation against scipy's within interpolation tolerance, the
# curves against numpy's within the six digits of "%g").
#
# Needs python3 with numpy and scipy (Debian's python3-numpy and
# python3-scipy are installed with apt-get when missing) and /usr/bin/time;
# the build and the tests never need them.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/python_env.sh"
build="${1:-}"
rounds="${2:-5}"
aff="$(program_path vexa_aff "$build")"
curves="$(program_path vexa_curves "$build")"
nqo="$(program_path nqo "$build")"
floor="$(program_path bench/floor "$build")"
empty="$(program_path bench/empty "$build")"
[ -x /usr/bin/time ] || { echo "no /usr/bin/time (Debian's package time)" >&2; exit 1; }
need_python numpy:python3-numpy scipy.ndimage:python3-scipy

"$py" "$here/tools/make_example.py" -n 2048 -k 1 -o var.omx
"$py" "$here/bench/programs_vs_floor.py" "$rounds" "$aff" "$curves" "$nqo" "$floor" "$empty"
