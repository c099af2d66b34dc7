#!/usr/bin/env python3
"""Reads and writes zarr v2 stores with Debian's python3-zarr, so that glialink's chunk stores
are checked by a reader (and read from a writer) that this program did not write.

usage: zarr_stores.py read STORE OUT.raw [STORE OUT.raw ...]
       zarr_stores.py write STORE DTYPE DEPTHS ROWS COLS CHUNK_D CHUNK_R CHUNK_C COMPRESSOR

read: each store (an OME-Zarr image group or a bare array) as little-endian C-order bytes in
OUT.raw; prints one line per store: dtype, shape, chunks and compressor id.
write: values (i * 7919) mod 251, minus 100 for signed and float types, in raster order.
"""
import sys

import numcodecs
import numpy as np
import zarr


def opened(path):
    node = zarr.open(path, mode="r")
    if isinstance(node, zarr.hierarchy.Group):
        multiscales = node.attrs["multiscales"]
        assert multiscales[0]["version"] == "0.4", multiscales
        assert [a["name"] for a in multiscales[0]["axes"]] == ["z", "y", "x"], multiscales
        node = node[multiscales[0]["datasets"][0]["path"]]
    return node


def read(pairs):
    for store, out in zip(pairs[::2], pairs[1::2]):
        array = opened(store)
        values = array[:]
        with open(out, "wb") as f:
            f.write(values.astype(values.dtype.newbyteorder("<")).tobytes())
        compressor = array.compressor.codec_id if array.compressor else "none"
        print(values.dtype, list(array.shape), list(array.chunks), compressor)


def write(store, dtype, shape, chunks, compressor):
    codecs = {"none": None, "zlib": numcodecs.Zlib(level=3),
              "blosc": numcodecs.Blosc(cname="zstd", clevel=3, shuffle=numcodecs.Blosc.BITSHUFFLE),
              "zstd": numcodecs.Zstd(level=3)}
    values = (np.arange(np.prod(shape), dtype=np.int64) * 7919) % 251
    if np.dtype(dtype).kind in "if":
        values = values - 100
    array = zarr.open(store, mode="w", shape=shape, chunks=chunks, dtype=dtype,
                      compressor=codecs[compressor])
    array[:] = values.reshape(shape).astype(dtype)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2:])
    else:
        n = [int(v) for v in sys.argv[4:10]]
        write(sys.argv[2], sys.argv[3], tuple(n[:3]), tuple(n[3:]), sys.argv[10])
