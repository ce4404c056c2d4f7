#!/usr/bin/env python3
"""Writes a small example image file in the omx format: a scattering ring on
a square detector, with the full geometry in its header (pixel sizes, sample
distance, wavelength, beam centre), a beam stop of dummy pixels, and a
variance block (Poisson counting statistics).

    python3 tools/make_example.py [-n SIZE] [-k IMAGES] [-o NAME]

Python 3 standard library only; the file is written with tools/omxwrite.py.
Every image of the sequence holds the same ring, scaled by the image number.
"""
import argparse
import math
import random

import omxwrite

DUMMY = -1.0


def ring_image(size, scale, rng):
    # Counts of a ring at a fixed scattering angle on a flat background; the
    # pixels behind the beam stop are dummies. The ring is drawn around the
    # index coordinate `center` (pixel i has its centre at i); the header's
    # Center is in image coordinates, which with offset 0 are the array
    # coordinates (index + 0.5): see main.
    center = (size - 1) / 2 + 0.3
    radius, width = size * 0.3, size * 0.02
    stop = size * 0.06
    values, variances = [], []
    for i_2 in range(size):
        for i_1 in range(size):
            r = math.hypot(i_1 - center, i_2 - center)
            if r < stop:
                values.append(DUMMY)
                variances.append(-1.0)
                continue
            mean = scale * (20.0 + 500.0 * math.exp(-0.5 * ((r - radius) / width) ** 2))
            counts = max(0.0, round(rng.gauss(mean, math.sqrt(mean))))
            values.append(counts)
            variances.append(max(counts, 1.0))
    return center, values, variances


def rows(values, size):
    return [values[i:i + size] for i in range(0, len(values), size)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", "--size", type=int, default=256, help="pixels per side (256)")
    parser.add_argument("-k", "--images", type=int, default=1, help="number of images (1)")
    parser.add_argument("-o", "--output", default="example.omx", help="file name (example.omx)")
    args = parser.parse_args()
    if args.size < 1:
        parser.error("-n: the size must be at least 1 pixel, not %d" % args.size)
    if args.images < 1:
        parser.error("-k: the number of images must be at least 1, not %d" % args.images)
    rng = random.Random(1)
    pixel = 172e-6 * 256 / args.size  # the same detector area at any size
    images = []
    for number in range(1, args.images + 1):
        center, values, variances = ring_image(args.size, float(number), rng)
        center += 0.5  # index coordinate to array coordinate (offset 0)
        keys = [("Dummy", "%g" % DUMMY), ("DDummy", "0.1"),
                ("Offset_1", "0"), ("Offset_2", "0"),
                ("Center_1", "%.4f" % center), ("Center_2", "%.4f" % center),
                ("PSize_1", "%.6g" % pixel), ("PSize_2", "%.6g" % pixel),
                ("SampleDistance", "1.5"), ("WaveLength", "1e-10"),
                ("Title", "ring example %d" % number), ("Time", "2024-05-01T12:00:%02d" % number),
                ("Intensity0", "%g" % (1e6 * number)), ("SampleThickness", "0.001")]
        images.append({"data": rows(values, args.size), "keys": keys,
                       "variance": rows(variances, args.size)})
    try:
        omxwrite.write_images(args.output, images)
    except (omxwrite.OmxWriteError, OSError) as e:
        parser.exit(1, "%s: %s\n" % (parser.prog, e))

if __name__ == "__main__":
    main()
