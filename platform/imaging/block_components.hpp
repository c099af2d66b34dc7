// Connected components of a binary map read block by block, for maps larger than memory. Each
// block of a chunk grid is labelled on its own; the labels on its six faces are kept, the parts
// that meet across block faces, edges and corners are joined in a union-find, and the
// components are numbered 1..n in raster order of their first voxel, as LabelComponents
// numbers the whole map. Only the face labels and a few numbers per part stay in memory; the
// labels of a block are made again, from a second read, when they are written.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/core/block.hpp"
#include "platform/core/chunk_grid.hpp"
#include "platform/core/element_type.hpp"
#include "platform/imaging/labeling.hpp"

namespace glia {

// The voxels of a block of the map, shaped as the block: 0 is background, any other value
// foreground, and 2 marks a seed (a foreground voxel that keeps its component in hysteresis).
// Called from several threads at once, for distinct blocks.
using BinaryBlockReader = std::function<BinaryMap(const Block&)>;

struct BlockComponentLabels {
  ChunkGrid grid{{0, 0, 0}, {1, 1, 1}};
  Connectivity connectivity = Connectivity::Full26;
  // The parts of block b (flat index) are first_part[b] .. first_part[b + 1] - 1, numbered
  // within the block in raster order of their first voxel.
  std::vector<std::int64_t> first_part;
  std::vector<std::int64_t> label_of_part;  // the component label, 1..count, of each part
  std::int64_t count = 0;
  std::vector<std::int64_t> areas;   // areas[k]: voxels of label k + 1, summed over its parts
  std::vector<std::uint8_t> seeded;  // seeded[k]: label k + 1 holds a voxel marked 2
};

// The bytes per part while the components are found: its first voxel, area, seed mark, parent
// and label (33), and at most one component of its own (root, area, seed mark: 17). A face
// voxel keeps its block's label of 32 bits.
inline constexpr std::int64_t kBytesPerPart = 50;
inline constexpr std::int64_t kBytesPerFaceVoxel = 4;

// The components of the map that `read` gives over `grid`. Throws std::length_error, saying
// how much is needed against `memory_limit` bytes, when the face labels or the parts would
// take more (a part count is known only while reading: the refusal comes as soon as it passes
// the limit), or when a block holds 2^32 voxels or more; std::invalid_argument when `read`
// returns a map of another shape than the block's.
[[nodiscard]] BlockComponentLabels BlockComponents(const ChunkGrid& grid,
                                                   const BinaryBlockReader& read,
                                                   Connectivity connectivity,
                                                   std::int64_t memory_limit);

// Calls body(index, map, labels) for every block of the grid, on several threads (distinct
// blocks at once), with the block's map read again and its voxels' component labels.
void ForEachLabelledBlock(
    const BlockComponentLabels& components, const BinaryBlockReader& read,
    const std::function<void(const ChunkIndex&, const BinaryMap&, const LabelMap&)>& body);

// The smallest unsigned type that holds labels up to `count`: 16 bits, 32 bits (what label
// stacks hold), else 64 bits.
[[nodiscard]] ElementType LabelElementType(std::int64_t count);

}  // namespace glia
