// Shared pieces of the manual-page tests of the two image programs: the
// files their cases run on, written by the tests' own python3 writer.
#pragma once

namespace vexatest {

// Beside kStatusFiles: held.omx, an earlier output holding image 1; gap.omx,
// images 1 and 3 of a range; dm.omx, 3 x 2 pixels with dummies in some rows
// of a column and in every row of another; var.omx and novar.omx, 4 x 2
// pixels with and without a variance block of the same values; empty.omx, an
// empty file; sub/one.omx, a copy of one.omx in a folder.
inline const char *kPageFiles = R"PY(
keys = [("Center_1", 1.0), ("Center_2", 1.0), ("PSize_1", 1e-4), ("PSize_2", 1e-4),
        ("SampleDistance", 0.5), ("WaveLength", 1e-10)]
write("held.omx", image(1, [9.0] * 4, 2, 2, keys))
write("gap.omx", image(1, [1.0, 2.0], 2, 1, keys) + image(3, [3.0, 4.0], 2, 1, keys))
dummy = keys + [("Dummy", -1.0)]
write("dm.omx", image(1, [-1.0, 2.0, -1.0, 3.0, -1.0, -1.0], 3, 2, dummy))
quad = [4.0, 4.0, 16.0, 16.0, 4.0, 4.0, 16.0, 16.0]
wide = [(k, 2.0 if k == "Center_1" else v) for k, v in keys]
write("var.omx", image(1, quad, 4, 2, wide) + image(1, quad, 4, 2, [("Dummy", -1)], memory=-1))
write("novar.omx", image(1, quad, 4, 2, wide))
write("empty.omx", b"")
os.makedirs("sub")
write("sub/one.omx", open("one.omx", "rb").read())
)PY";

}  // namespace vexatest
