// The binary-map steps of the detection stages on maps read block by block, each equal to its
// whole-map counterpart: hysteresis from a class map, the per-slice cleaning on blocks grown
// by its reach, and the size filter fused with the labels and boxes of the components kept.
// Writers are called from several threads at once, for distinct blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/imaging/block_component_filters.hpp"
#include "platform/imaging/morphology.hpp"
#include "platform/imaging/thinning_by_component.hpp"

namespace glia {

// HysteresisThreshold from its class map: `classes` gives 0 for background, 1 above the low
// threshold and 2 above the high one. Writes 1 on every voxel whose face-connected group of
// non-zero voxels holds a 2, 0 elsewhere.
void SeededInBlocks(const ChunkGrid& grid, const BinaryBlockReader& classes,
                    const BinaryBlockWriter& write, std::int64_t memory_limit);

// SliceClosingThenOpening with the mirror edge, each block computed on the block grown by
// SliceClosingThenOpeningReach(footprint); `read` must read any block of the volume.
void SliceClosingThenOpeningInBlocks(const ChunkGrid& grid, const BinaryBlockReader& read,
                                     const Footprint& footprint, const BinaryBlockWriter& write);

// The 26-connected components of more than `max_area` voxels, numbered 1..count in raster
// order of their first voxel (the labels of the filtered map).
struct KeptComponents {
  std::int64_t count = 0;
  std::vector<ComponentBox> boxes;  // boxes[k]: label k + 1; empty unless asked for
};

// The bytes a component's box takes while the boxes are gathered.
inline constexpr std::int64_t kBytesPerBox = static_cast<std::int64_t>(sizeof(ComponentBox));

// The writer of the labels, made once the count is known and before any block is written.
using LabelWriterForCount = std::function<LabelBlockWriter(std::int64_t count)>;

// Equal to WithoutSmallComponents(map, max_area, Full26) written to `write_map` (1 on the kept
// voxels) and, when `labels_writer` is set, LabelComponents of that written to the writer it
// makes, as volumes of LabelElementType(count). With `with_boxes`, the box of each kept
// component. Throws std::length_error as BlockComponents does, and when the boxes would pass
// `memory_limit`.
[[nodiscard]] KeptComponents KeptComponentsInBlocks(const ChunkGrid& grid,
                                                    const BinaryBlockReader& read,
                                                    std::int64_t max_area,
                                                    const BinaryBlockWriter& write_map,
                                                    const LabelWriterForCount& labels_writer,
                                                    bool with_boxes, std::int64_t memory_limit);

// The labels as volumes of `type`, one of those LabelElementType gives.
[[nodiscard]] AnyVolume NarrowedLabels(const LabelMap& labels, ElementType type);

// Bytes below a mebibyte, else mebibytes rounded up, as the refusals print them.
[[nodiscard]] std::string ByteSizeText(std::int64_t bytes);

}  // namespace glia
