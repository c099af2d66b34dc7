// Decompression of zarr chunks through Debian's libraries: zlib (zlib and gzip streams),
// libblosc (every blosc codec, with or without shuffle) and libzstd.
#pragma once

#include <cstddef>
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

}  // namespace glia
