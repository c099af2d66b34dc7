#!/usr/bin/env python3
"""Writes a 3-D TIFF stack again in the formats glialink reads, with Debian's tifffile, zarr
(numcodecs) and h5py, so that the readers are tested on files this program did not write.

usage: write_volume_formats.py SOURCE.tif FORMAT OUTPUT

The analysed volume is always the source's voxels; the other channels and time points
hold different values, so that a reader that picks the wrong plane is caught.
"""
import sys

import numpy as np
import tifffile


def other(volume, k):
    """A volume of the same shape and type whose cells lie elsewhere: turned over and shifted."""
    return np.ascontiguousarray(np.roll(volume[:, ::-1, ::-1], 97 * k, axis=(1, 2)))


def imagej_hyperstack(volume, out):
    # Channel 2 is the volume: ZCYX.
    stack = np.stack([other(volume, 1), volume], axis=1)
    tifffile.imwrite(out, stack, imagej=True, metadata={"axes": "ZCYX"})


def ome_tiff(volume, out, axes):
    # Two time points and two channels; time point 2, channel 1 is the volume.
    planes = {}
    for t in range(2):
        for c in range(2):
            planes[(t, c)] = volume if (t, c) == (1, 0) else other(volume, 2 * t + c + 1)
    order = [a for a in axes if a in "TCZ"]
    z = volume.shape[0]
    shape = {"T": 2, "C": 2, "Z": z}
    data = np.empty([shape[a] for a in order] + list(volume.shape[1:]), volume.dtype)
    for t in range(2):
        for c in range(2):
            for d in range(z):
                index = tuple({"T": t, "C": c, "Z": d}[a] for a in order)
                data[index] = planes[(t, c)][d]
    tifffile.imwrite(out, data, ome=True, photometric="minisblack",
                     metadata={"axes": axes, "Channel": {"Name": ["Iba1", "DAPI"]}})


def padded(volume, out):
    tifffile.imwrite(out, np.pad(volume, ((0, 0), (100, 0), (100, 0))), photometric="minisblack")


def main():
    source, fmt, out = sys.argv[1:4]
    volume = tifffile.imread(source)
    if fmt == "imagej-2ch":
        imagej_hyperstack(volume, out)
    elif fmt.startswith("ome-"):
        ome_tiff(volume, out, fmt[4:].upper())
    elif fmt == "padded":
        padded(volume, out)
    else:
        sys.exit("unknown format " + fmt)


if __name__ == "__main__":
    main()
