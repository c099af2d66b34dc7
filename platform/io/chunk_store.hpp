// A 3-D volume kept on local disk as a zarr v2 directory array, chunk by chunk: the scratch
// maps of a run whose volumes do not fit in memory, readable by any zarr v2 reader. An image
// store is an OME-Zarr 0.4 image group (.zgroup, .zattrs with one multiscales level "0"
// holding the array); an array store holds the .zarray at its root.
//
// Each chunk is written whole under a temporary name in its folder and renamed, so a reader
// sees a chunk complete or not at all; a chunk whose every value has the bits of the fill value
// is not stored (a stored one is removed), and reads as the fill value. Reads are safe from
// many threads at once, and distinct chunks may be written at once from many threads; one chunk
// is never written by two threads at once. Decoded chunks are kept in a cache of a byte budget.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/core/block.hpp"
#include "platform/core/chunk_grid.hpp"
#include "platform/core/element_type.hpp"
#include "platform/core/voxel_size.hpp"
#include "platform/io/chunk_cache.hpp"
#include "platform/io/zarr_metadata.hpp"

namespace glia {

struct ChunkStoreLayout {
  Shape shape;
  Shape chunk;  // an extent larger than the volume's is one chunk along that axis
  ElementType element_type = ElementType::uint8;
  ZarrCompressor compressor = ZarrCompressor::blosc;
  double fill_value = 0.0;
  char separator = '.';  // '/' nests the chunks in folders by depth and row
  bool image = true;     // an OME-Zarr image group, else a bare array
  std::optional<VoxelSize> voxel_size = std::nullopt;  // micrometres, the image's scale
};

class ChunkStore {
 public:
  // A new, empty store in `folder`, which must not exist or be an empty folder. Throws
  // std::runtime_error naming the folder when it cannot be made, std::invalid_argument for a
  // layout that no zarr array holds (a chunk extent below 1, a fill value the type lacks).
  static ChunkStore Create(const std::filesystem::path& folder, const ChunkStoreLayout& layout,
                           std::int64_t cache_bytes);
  // An existing store of three dimensions, image or array; throws std::runtime_error naming
  // the folder and the metadata file that is missing or not read.
  static ChunkStore Open(const std::filesystem::path& folder, std::int64_t cache_bytes);

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] const ZarrArray& array() const { return array_; }
  [[nodiscard]] ElementType element_type() const { return array_.element_type; }
  [[nodiscard]] const ChunkGrid& grid() const { return grid_; }
  [[nodiscard]] ChunkCache& cache() const { return *cache_; }

  // Writes the chunk at `index` from `values`, whose shape is the grid's block there and whose
  // type is the store's; throws std::invalid_argument otherwise, std::runtime_error naming
  // the chunk when it cannot be written.
  void WriteChunk(const ChunkIndex& index, const AnyVolume& values) const;
  // The chunk at `index`, shaped as the grid's block there; throws std::runtime_error naming
  // the chunk file when it cannot be read or decoded.
  [[nodiscard]] ChunkCache::Chunk ReadChunk(const ChunkIndex& index) const;
  // The voxels of `block` (inside the volume), from the chunks it meets.
  [[nodiscard]] AnyVolume Read(const Block& block) const;

  // Chunks decoded from disk since the store was opened (cache misses of a stored chunk).
  [[nodiscard]] std::int64_t decoded_chunks() const { return decoded_->load(); }

 private:
  ChunkStore(std::filesystem::path folder, std::filesystem::path array_folder, ZarrArray array,
             std::int64_t cache_bytes);
  [[nodiscard]] std::filesystem::path ChunkPath(const ChunkIndex& index) const;
  [[nodiscard]] std::runtime_error ChunkError(const ChunkIndex& index,
                                              const std::string& why) const;

  std::filesystem::path folder_;
  std::filesystem::path array_folder_;
  ZarrArray array_;
  ChunkGrid grid_;
  std::shared_ptr<ChunkCache> cache_;
  std::shared_ptr<std::atomic<std::int64_t>> decoded_;
};

}  // namespace glia
