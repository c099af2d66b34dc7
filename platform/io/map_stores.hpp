// The scratch stores of the detection maps: binary maps held as uint8 0/1 (class maps 0/1/2),
// label maps in the element type of their count, all in the chunk grid of the store they are
// made from, read and written block by block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/io/chunk_store.hpp"

namespace glia {

// A new bare array in `folder` (removed first when it holds an earlier attempt's store) with
// the shape and chunks of `model`, blosc-compressed, fill value 0.
[[nodiscard]] ChunkStore CreateMapStore(const std::filesystem::path& folder,
                                        const ChunkStore& model, ElementType element_type,
                                        std::int64_t cache_bytes);

// The voxels of `block` (inside the volume) as a binary map; values are kept as they are
// (a class map's 2 stays 2). Throws std::invalid_argument for a store of a floating type.
[[nodiscard]] BinaryMap ReadBinaryMap(const ChunkStore& store, const Block& block);
// The voxels of `block` as labels.
[[nodiscard]] LabelMap ReadLabelMap(const ChunkStore& store, const Block& block);

// Writes a binary map's chunk at `index` in the store's type.
void WriteBinaryChunk(const ChunkStore& store, const ChunkIndex& index, const BinaryMap& map);

// ReadBinaryMap and WriteBinaryChunk on `store` (a handle sharing its cache), for the block steps.
[[nodiscard]] std::function<BinaryMap(const Block&)> BinaryMapReader(ChunkStore store);
[[nodiscard]] std::function<void(const ChunkIndex&, const BinaryMap&)> BinaryMapWriter(
    ChunkStore store);

// The decoded chunks a map store of a stage keeps under a budget of `memory_limit` bytes: an
// eighth, for the grown reads of the cleaning and the contours.
[[nodiscard]] inline std::int64_t MapStoreCacheBytes(std::int64_t memory_limit) {
  return memory_limit > 0 ? memory_limit / 8 : 0;
}

}  // namespace glia
