#!/usr/bin/env python3
"""Writes a 3-D TIFF stack again in the formats glialink reads, with Debian's tifffile, zarr
(numcodecs) and h5py, so that the readers are tested on files this program did not write.

usage: write_volume_formats.py SOURCE.tif FORMAT OUTPUT

The analysed volume is always the source's voxels; the other channels and time points
hold different values, so that a reader that picks the wrong plane is caught.
"""
import os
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


def ome_tiff(volume, out, axes, names=("Iba1", "DAPI")):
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
                     metadata={"axes": axes, "Channel": {"Name": list(names)}})


def latin1_ome_tiff(volume, out):
    """An OME-TIFF whose first channel is named in Latin-1 ("Iba1 \\xb5m"), though its XML says
    UTF-8: written as UTF-8, then the micro sign's two bytes made Latin-1's one and a blank."""
    ome_tiff(volume, out, "TCZYX", names=("Iba1 \u00b5m", "DAPI"))
    with open(out, "r+b") as f:
        data = f.read()
        utf8 = "Iba1 \u00b5m".encode("utf-8")
        if data.count(utf8) != 1:
            sys.exit("the channel name is not in the file once")
        f.seek(data.index(utf8))
        f.write(b"Iba1 \xb5 m")


def padded(volume, out):
    tifffile.imwrite(out, np.pad(volume, ((0, 0), (100, 0), (100, 0))), photometric="minisblack")


def compressor(name):
    """The numcodecs compressor called `name`: none, zlib, gzip, zstd or
    blosc-CNAME[-noshuffle|-bitshuffle]."""
    import numcodecs
    if name == "none":
        return None
    if name == "zlib":
        return numcodecs.Zlib(level=5)
    if name == "gzip":
        return numcodecs.GZip(level=5)
    if name == "zstd":
        return numcodecs.Zstd(level=3)
    parts = name.split("-")
    assert parts[0] == "blosc", name
    shuffle = {"noshuffle": numcodecs.Blosc.NOSHUFFLE,
               "bitshuffle": numcodecs.Blosc.BITSHUFFLE}.get(parts[2] if len(parts) > 2 else "",
                                                          numcodecs.Blosc.SHUFFLE)
    return numcodecs.Blosc(cname=parts[1], clevel=5, shuffle=shuffle)


# Micrometres per unit of the axes' lengths.
MICROMETRES = {"micrometer": 1.0, "nanometer": 1e-3, "millimeter": 1e3}


def ome_zarr(data, out, axes, chunks, codec, separator, levels=1, labels=None, dtype=None,
             units=True, unit="micrometer"):
    """An NGFF 0.4 image group: level 0 is `data`, each further level halves y and x; the axes
    have units (`unit`, the scale given in it) when `units` is set, so that the scale calibrates
    them."""
    import zarr
    root = zarr.open_group(out, mode="w")
    datasets = []
    for level in range(levels):
        step = 2 ** level
        index = tuple(slice(None, None, step) if a in "yx" else slice(None) for a in axes)
        array = np.ascontiguousarray(data[index])
        if dtype is not None:
            array = array.astype(dtype)
        root.create_dataset(str(level), data=array, chunks=chunks, compressor=compressor(codec),
                            dimension_separator=separator, fill_value=0,
                            write_empty_chunks=False)
        per_unit = MICROMETRES[unit]
        scale = [{"t": 1.0, "c": 1.0, "z": 2.0 / per_unit, "y": 0.25 * step / per_unit,
                  "x": 0.25 * step / per_unit}[a] for a in axes]
        datasets.append({"path": str(level),
                         "coordinateTransformations": [{"type": "scale", "scale": scale}]})
    kinds = {"t": "time", "c": "channel", "z": "space", "y": "space", "x": "space"}
    unit_names = {"t": "second", "z": unit, "y": unit, "x": unit}
    axis_list = []
    for a in axes:
        axis = {"name": a, "type": kinds[a]}
        if units and a in unit_names:
            axis["unit"] = unit_names[a]
        axis_list.append(axis)
    root.attrs["multiscales"] = [{"version": "0.4", "name": "volume", "axes": axis_list,
                                  "datasets": datasets}]
    if labels:
        root.attrs["omero"] = {"channels": [{"label": label} for label in labels]}


def missing_chunks(folder):
    """How many chunks of level 0 are not stored."""
    import zarr
    array = zarr.open_array(os.path.join(folder, "0"), mode="r")
    return array.nchunks - array.nchunks_initialized


def chars(text):
    """An attribute as Imaris stores them: an array of single characters (bytes as they are)."""
    if isinstance(text, bytes):
        return np.array([bytes([b]) for b in text], dtype="S1")
    return np.array(list(str(text)), dtype="S1")


def imaris(volume, out, calibrated, chunks, names=("DAPI", "Iba1")):
    """An Imaris file: two channels (channel 2 is the volume), two time points (time point 1),
    two resolution levels, each dataset padded to a multiple of the chunks."""
    import h5py
    with h5py.File(out, "w") as f:
        f.attrs["ImarisDataSet"] = chars("ImarisDataSet")
        f.attrs["ImarisVersion"] = chars("5.5.0")
        z, y, x = volume.shape
        info = f.create_group("DataSetInfo/Image")
        for key, value in (("X", x), ("Y", y), ("Z", z), ("Unit", "um")):
            info.attrs[key] = chars(value)
        if calibrated:
            for k, (low, high) in enumerate(((-10.0, -10.0 + 0.2 * x), (5.0, 5.0 + 0.2 * y),
                                            (0.0, 1.5 * z))):
                info.attrs["ExtMin%d" % k] = chars(repr(low))
                info.attrs["ExtMax%d" % k] = chars(repr(high))
        for c, name in enumerate(names):
            f.create_group("DataSetInfo/Channel %d" % c).attrs["Name"] = chars(name)
        for level in range(2):
            step = 2 ** level
            for t in range(2):
                for c in range(2):
                    data = volume if (t, c) == (0, 1) else other(volume, 2 * t + c + 1)
                    data = data[:, ::step, ::step]
                    padded = [-(-n // k) * k for n, k in zip(data.shape, chunks)]
                    stored = np.zeros(padded, data.dtype)
                    stored[:data.shape[0], :data.shape[1], :data.shape[2]] = data
                    group = f.create_group("DataSet/ResolutionLevel %d/TimePoint %d/Channel %d"
                                           % (level, t, c))
                    group.create_dataset("Data", data=stored, chunks=tuple(chunks),
                                         compression="gzip")
                    for key, n in zip("ZYX", data.shape):
                        group.attrs["ImageSize" + key] = chars(n)


def main():
    source, fmt, out = sys.argv[1:4]
    volume = tifffile.imread(source)
    if fmt == "imagej-2ch":
        imagej_hyperstack(volume, out)
    elif fmt == "ome-latin1":
        latin1_ome_tiff(volume, out)
    elif fmt.startswith("ome-"):
        ome_tiff(volume, out, fmt[4:].upper())
    elif fmt == "bigtiff":
        tifffile.imwrite(out, volume, bigtiff=True, photometric="minisblack", compression="zlib",
                         tile=(64, 64))
    elif fmt == "padded":
        padded(volume, out)
    elif fmt == "zarr-blosc-lz4":
        # c, z, y, x; channel 2 is the volume; two levels; dot-separated keys; no units, so
        # uncalibrated as the plain TIFF is.
        data = np.stack([other(volume, 1), volume])
        ome_zarr(data, out, "czyx", (1, 4, 64, 64), "blosc-lz4", ".", levels=2,
                 labels=["DAPI", "Iba1"], units=False)
    elif fmt == "zarr-zlib-nested":
        # t, z, y, x; time point 2 is the volume; nested keys; big-endian; the chunks that are
        # all zero are left out and read as the fill value.
        data = np.stack([other(volume, 3), volume])
        ome_zarr(data, out, "tzyx", (1, 5, 64, 64), "zlib", "/", dtype=">u2", units=False)
        if missing_chunks(out) == 0:
            sys.exit("no chunk was left out: the source needs a block of zeros")
    elif fmt == "zarr-blosc-zstd-64":
        ome_zarr(volume, out, "zyx", (64, 64, 64), "blosc-zstd", ".", units=False)
    elif fmt == "ims":
        imaris(volume, out, False, (8, 64, 64))
    elif fmt == "ims-latin1":
        # Channel 2, the volume, named in Latin-1.
        imaris(volume, out, False, (8, 64, 64), names=("DAPI", b"Iba1 \xb5m"))
    elif fmt == "ims-calibrated":
        imaris(volume, out, True, (2, 16, 16))
    elif fmt.startswith("zarr-unit:"):
        # The small array with its axes' lengths in another unit: the same voxel size.
        ome_zarr(volume, out, "zyx", (2, 16, 24), "zlib", ".", unit=fmt[len("zarr-unit:"):])
    elif fmt.startswith("zarr-codec:"):
        # A small array in one codec, keys separated by '/' for the names ending in '/'.
        codec = fmt[len("zarr-codec:"):]
        separator = "/" if codec.endswith("/") else "."
        codec = codec.rstrip("/")
        big = codec.endswith("-big")
        codec = codec[:-4] if big else codec
        dtype = volume.dtype.newbyteorder(">") if big else None
        ome_zarr(volume, out, "zyx", (2, 16, 24), codec, separator, dtype=dtype)
    else:
        sys.exit("unknown format " + fmt)


if __name__ == "__main__":
    main()
