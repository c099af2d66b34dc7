// Hysteresis, small-component removal and component labels of maps read block by block, each
// equal to its whole-map counterpart (HysteresisThreshold, WithoutSmallComponents,
// LabelComponents). The results are handed to `write` block by block, from several threads
// at once for distinct blocks; `memory_limit` bounds the bytes the components take (see
// BlockComponents).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/imaging/block_components.hpp"

namespace glia {

template <class T>
using BlockReader = std::function<Volume<T>(const Block&)>;
using BinaryBlockWriter = std::function<void(const ChunkIndex&, const BinaryMap&)>;
using LabelBlockWriter = std::function<void(const ChunkIndex&, const AnyVolume&)>;

// 1 on every voxel strictly above `low` whose face-connected group of such voxels holds a
// voxel strictly above `high`, 0 elsewhere.
template <class T>
void HysteresisInBlocks(const ChunkGrid& grid, const BlockReader<T>& read, T low, T high,
                        const BinaryBlockWriter& write, std::int64_t memory_limit);

// The map without its components (under `connectivity`) of at most `max_area` voxels in all.
void WithoutSmallComponentsInBlocks(const ChunkGrid& grid, const BinaryBlockReader& read,
                                    std::int64_t max_area, Connectivity connectivity,
                                    const BinaryBlockWriter& write, std::int64_t memory_limit);

// The component labels, 1..n in raster order of first voxel, as volumes of
// LabelElementType(n); returns n.
std::int64_t WriteComponentLabels(const ChunkGrid& grid, const BinaryBlockReader& read,
                                  Connectivity connectivity, const LabelBlockWriter& write,
                                  std::int64_t memory_limit);

}  // namespace glia
