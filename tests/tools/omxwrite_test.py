#!/usr/bin/env python3
"""Tests of tools/omxwrite.py and the argument checks of tools/make_example.py:
the files it writes as vexa_curves reads them, the header keys, the data
types and byte orders it accepts, and what it refuses.

    python3 tests/tools/omxwrite_test.py VEXA_CURVES

Python 3 standard library only; a small class with shape, dtype and tobytes
stands in for a numpy array."""
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import omxwrite  # noqa: E402

CURVES = None  # set from the command line

GEOMETRY = {"PSize_1": 1e-4, "PSize_2": 1e-4, "Center_1": 2.0, "Center_2": 1.0,
            "SampleDistance": 1.0, "WaveLength": 1e-10}
ROWS = [[0, 1, 2, 3], [100, 7, 8, 9]]


class FakeArray:
    """What omxwrite takes from a numpy array: shape, dtype.str, tobytes()."""

    class DType:
        def __init__(self, text):
            self.str = text

    def __init__(self, rows, typestr, raw=None):
        self.shape = (len(rows), len(rows[0]))
        self.dtype = FakeArray.DType(typestr)
        if raw is None:
            fmt = {"u1": "B", "i1": "b", "u2": "H", "i2": "h", "u4": "I", "i4": "i",
                   "u8": "Q", "i8": "q", "f4": "f", "f8": "d"}[typestr[1:]]
            order = "<" if typestr[0] in "<|" else ">"
            raw = struct.pack("%s%d%s" % (order, self.shape[0] * self.shape[1], fmt),
                              *[v for row in rows for v in row])
        self.raw = raw

    def tobytes(self):
        return self.raw


def data_lines(text):
    # The data lines of a curve text: neither empty nor header and label lines.
    return [line for line in text.split("\r\n") if line.strip() and not line.startswith("#")]


class Scratch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def curves(self, name, *options):
        """Runs vexa_curves on name in the scratch directory; returns its
        exit status, standard error and the text file."""
        run = subprocess.run([CURVES, *options, name, "out"], cwd=self.dir,
                             capture_output=True, text=True)
        text = ""
        if os.path.exists(self.path("out.txt")):
            with open(self.path("out.txt"), newline="") as f:
                text = f.read()
            os.remove(self.path("out.txt"))
        return run.returncode, run.stderr, text


class ReadByTheProgram(Scratch):
    def test_rows_and_geometry_give_the_values_and_abscissae(self):
        omxwrite.write(self.path("a.omx"), ROWS, GEOMETRY)
        status, err, text = self.curves("a.omx")
        self.assertEqual((status, err), (0, ""))
        lines = data_lines(text)
        self.assertEqual(len(lines), 4)
        for column, line in enumerate(lines):
            words = line.split()
            # s = 2 sin(theta/2) / lambda, theta = atan(r / L), r from the
            # beam centre (array coordinate 2.0) to the column's centre.
            r = (column + 0.5 - 2.0) * 1e-4
            s = 2 * math.sin(math.atan(r / 1.0) / 2) / 1e-10 * 1e-9
            self.assertAlmostEqual(float(words[0]), s, delta=abs(s) * 1e-5 + 1e-12)
            for row in range(2):
                v = ROWS[row][column]
                self.assertEqual(float(words[1 + 2 * row]), v)
                self.assertAlmostEqual(float(words[2 + 2 * row]), math.sqrt(v), places=5)

    def test_variance_block_gives_the_errors(self):
        omxwrite.write(self.path("v.omx"), ROWS, dict(GEOMETRY, Title="ring"),
                       variance=[[4, 4, 4, 4], [9, 9, 9, -1]])
        status, err, text = self.curves("v.omx")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("#L s*nm  \tI_ring  \tstddev_1  \tI_2  \tstddev_2 \r\n", text)
        errors = [(line.split()[2], line.split()[4]) for line in data_lines(text)]
        self.assertEqual(errors, [("2", "3"), ("2", "3"), ("2", "3"), ("2", "-1")])

    def test_header_keys_reach_the_text_with_units_and_escapes(self):
        keys = dict(GEOMETRY, PSize_1="0.1_mm", Title="a;b {c}", Time="2026-01-02T03:04:05",
                    SampleThickness=0.002)
        omxwrite.write(self.path("k.omx"), ROWS, keys)
        status, err, text = self.curves("k.omx")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("\r\n#S 1 2026-01-02T03:04:05 a;b {c} \r\n", text)
        self.assertIn("# Title = a;b {c} \r\n", text)
        self.assertIn("# SampleThickness = 0.002 \r\n", text)
        omxwrite.write(self.path("m.omx"), ROWS, GEOMETRY)
        self.assertEqual(data_lines(text), data_lines(self.curves("m.omx")[2]))

    def test_missing_geometry_ends_the_run(self):
        keys = dict(GEOMETRY)
        del keys["WaveLength"]
        omxwrite.write(self.path("w.omx"), ROWS, keys)
        status, err, _ = self.curves("w.omx")
        self.assertEqual(status, 255)
        self.assertIn("Missing parameters for the chosen reference system (Vexa)", err)

    def test_every_data_type_and_byte_order_reads_as_the_floats(self):
        omxwrite.write(self.path("f.omx"), ROWS, GEOMETRY)
        want = data_lines(self.curves("f.omx")[2])
        for data_type, (_, kind) in omxwrite.DATA_TYPES.items():
            for byte_order, mark in omxwrite.BYTE_ORDERS.items():
                with self.subTest(data_type=data_type, byte_order=byte_order, form="rows"):
                    omxwrite.write(self.path("t.omx"), ROWS, GEOMETRY,
                                   data_type=data_type, byte_order=byte_order)
                    self.assertEqual(data_lines(self.curves("t.omx")[2]), want)
                with self.subTest(data_type=data_type, byte_order=byte_order, form="array"):
                    omxwrite.write(self.path("t.omx"), FakeArray(ROWS, mark + kind), GEOMETRY)
                    self.assertEqual(data_lines(self.curves("t.omx")[2]), want)

    def test_a_sequence_is_read_image_by_image(self):
        images = [{"data": [[n, n], [n, n]], "keys": dict(GEOMETRY, Title="n%d" % n)}
                  for n in (1, 2, 3)]
        omxwrite.write_images(self.path("s.omx"), images)
        status, err, text = self.curves("s.omx")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual([line for line in text.split("\r\n") if line.startswith("#S")],
                         ["#S 1  n1 ", "#S 2  n2 ", "#S 3  n3 "])
        self.assertEqual([line.split()[1] for line in data_lines(text)],
                         ["1", "1", "2", "2", "3", "3"])


class Bytes(Scratch):
    def test_block_layout_is_the_format(self):
        # Written out by hand: header lines, blanks to 512 bytes with the end
        # marker last, then the two big-endian shorts padded with blanks.
        head = (b"{\r\nOMX_DataBlockID = 1.Image.Psd ;\r\nOMX_BinarySize = 512 ;\r\n"
                b"Dim_1 = 2 ;\r\nDim_2 = 1 ;\r\nByteOrder = HighByteFirst ;\r\n"
                b"DataType = SignedShort ;\r\nTitle = \" x\\: \" ;\r\n")
        want = head + b" " * (512 - len(head) - 4) + b"\r\n}\n" + b"\x00\x01\xff\xfe" + b" " * 508
        got = omxwrite.image(1, [[1, -2]], {"Title": " x; "}, data_type="SignedShort",
                             byte_order="HighByteFirst")
        self.assertEqual(got, want)

    def test_variance_follows_as_the_error_block(self):
        got = omxwrite.image(3, [[1.0]], {}, variance=[[2.0]])
        self.assertEqual(len(got), 2048)
        self.assertIn(b"OMX_DataBlockID = 3.Image.Error ;\r\n", got[1024:1536])
        self.assertIn(b"Dummy = -1 ;\r\n", got[1024:1536])
        self.assertEqual(got[1536:1540], struct.pack("<f", 2.0))


class Refusals(Scratch):
    def test_refused_input_writes_nothing(self):
        big = FakeArray([[1, 2]], "<f4")
        cases = [
            ("3-D array", lambda p: omxwrite.write(p, type("A", (), {"shape": (1, 1, 1),
                                                                 "tobytes": bytes})(), {})),
            ("no rows", lambda p: omxwrite.write(p, [], {})),
            ("empty row", lambda p: omxwrite.write(p, [[]], {})),
            ("ragged rows", lambda p: omxwrite.write(p, [[1, 2], [3]], {})),
            ("text value", lambda p: omxwrite.write(p, [["1"]], {})),
            ("truth value", lambda p: omxwrite.write(p, [[True]], {})),
            ("byte overflow", lambda p: omxwrite.write(p, [[256]], {}, data_type="UnsignedByte")),
            ("fraction in integers", lambda p: omxwrite.write(p, [[1.5]], {},
                                                              data_type="SignedInteger")),
            ("unknown data type", lambda p: omxwrite.write(p, [[1]], {}, data_type="Float16")),
            ("unknown byte order", lambda p: omxwrite.write(p, [[1]], {}, byte_order="Middle")),
            ("half floats", lambda p: omxwrite.write(p, FakeArray([[1]], "<f2", b"\0\0"), {})),
            ("complex", lambda p: omxwrite.write(p, FakeArray([[1]], "<c8", b"\0" * 8), {})),
            ("asked type differs", lambda p: omxwrite.write(p, big, {}, data_type="DoubleValue")),
            ("bytes short", lambda p: omxwrite.write(p, FakeArray([[1, 2]], "<f4", b"\0" * 4), {})),
            ("no dtype", lambda p: omxwrite.write(p, type("A", (), {"shape": (1, 1),
                                                                "tobytes": bytes})(), {})),
            ("key with =", lambda p: omxwrite.write(p, [[1]], {"a=b": 1})),
            ("key with blank", lambda p: omxwrite.write(p, [[1]], {"a b": 1})),
            ("key too long", lambda p: omxwrite.write(p, [[1]], {"K" * 65: 1})),
            ("key of the array", lambda p: omxwrite.write(p, [[1]], {"Dim_1": 5})),
            ("key twice", lambda p: omxwrite.write(p, [[1]], [("Title", "a"), ("title", "b")])),
            ("value with line end", lambda p: omxwrite.write(p, [[1]], {"Title": "a\nb"})),
            ("value not finite", lambda p: omxwrite.write(p, [[1]], {"Dummy": float("nan")})),
            ("value of no kind", lambda p: omxwrite.write(p, [[1]], {"Dummy": None})),
            ("variance of other size", lambda p: omxwrite.write(p, [[1, 2]], {}, variance=[[1]])),
            ("gzip name", lambda p: omxwrite.write(p + ".gz", [[1]], {})),
            ("zlib name", lambda p: omxwrite.write(p + ".Z", [[1]], {})),
            ("no image", lambda p: omxwrite.write_images(p, [])),
        ]
        old = self.path("old.omx")
        omxwrite.write(old, [[7]], {})
        with open(old, "rb") as f:
            before = f.read()
        for name, call in cases:
            with self.subTest(case=name):
                with self.assertRaises(omxwrite.OmxWriteError):
                    call(self.path("new"))
                with self.assertRaises(omxwrite.OmxWriteError):
                    call(old)
                self.assertEqual(sorted(os.listdir(self.dir)), ["old.omx"])
                with open(old, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_make_example_refuses_sizes_and_counts_below_one(self):
        script = os.path.join(TOOLS, "make_example.py")
        usage = "usage: make_example.py [-h] [-n SIZE] [-k IMAGES] [-o OUTPUT]\n"
        cases = [(["-n", "0"], "-n: the size must be at least 1 pixel, not 0"),
                 (["-n", "-3"], "-n: the size must be at least 1 pixel, not -3"),
                 (["-k", "0"], "-k: the number of images must be at least 1, not 0")]
        for args, message in cases:
            with self.subTest(args=args):
                run = subprocess.run([sys.executable, script, *args, "-o", "x.omx"],
                                     cwd=self.dir, capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stdout, run.stderr),
                                 (2, "", usage + "make_example.py: error: " + message + "\n"))
                self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    CURVES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
