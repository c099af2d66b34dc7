// Compression and decompression of zarr chunks through Debian's libraries: zlib (zlib and
// gzip streams), libblosc (every blosc codec, with or without shuffle) and libzstd.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/io/zarr_metadata.hpp"

namespace glia {

// Decodes `encoded` into `out`, which must come out exactly `out_bytes` long. Throws
// std::runtime_error saying why not (corrupt or truncated data, another size); the caller
// names the chunk and the file.
void DecodeChunk(ZarrCompressor compressor, std::string_view encoded, unsigned char* out,
                 std::size_t out_bytes);

// The most bytes a chunk that decodes to `out_bytes` may take as stored: exactly `out_bytes`
// without a compressor, else `out_bytes` with a sixteenth and 64 KiB more, above what zlib,
// blosc and zstd need for data that does not compress. A larger chunk file is refused by
// its size before it is read.
[[nodiscard]] std::size_t MaxEncodedBytes(ZarrCompressor compressor, std::size_t out_bytes);

// `bytes` bytes of elements `element_bytes` wide, encoded as the compressor's .zarray entry
// (ZarrCompressorJson) says: zlib and gzip at level 1, blosc with lz4, level 5 and byte
// shuffle, zstd at level 1. Throws std::runtime_error when the library refuses.
[[nodiscard]] std::string EncodeChunk(ZarrCompressor compressor, const unsigned char* data,
                                      std::size_t bytes, int element_bytes);

// The "compressor" entry of a .zarray for the chunks EncodeChunk writes ("null" for none).
[[nodiscard]] std::string ZarrCompressorJson(ZarrCompressor compressor);

}  // namespace glia
