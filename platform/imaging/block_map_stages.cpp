#include "platform/imaging/block_map_stages.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "platform/system/parallel.hpp"

namespace glia {
namespace {

template <class L>
AnyVolume Narrowed(const LabelMap& labels) {
  Volume<L> out(labels.shape());
  for (std::int64_t i = 0; i < labels.size(); ++i) out[i] = static_cast<L>(labels[i]);
  return out;
}

// The boxes of the labels met in one block, merged into `boxes` (min, max and sums, so the
// order of the blocks does not matter).
void MergeBoxesOfBlock(const Block& block, const Shape& volume, const LabelMap& labels,
                       std::vector<ComponentBox>& boxes, std::mutex& lock) {
  std::vector<std::pair<std::int64_t, ComponentBox>> found;  // label, box within the block
  std::unordered_map<std::int64_t, std::size_t> slot;        // label -> position in found
  std::int64_t last_label = 0;
  std::size_t last_slot = 0;
  const Shape s = labels.shape();
  for (std::int64_t d = 0, i = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c, ++i) {
        const std::int64_t label = labels[i];
        if (label == 0) continue;
        const std::array<std::int64_t, 3> at{block.start[0] + d, block.start[1] + r,
                                             block.start[2] + c};
        // Neighbouring voxels mostly share their label.
        if (label != last_label) {
          const auto [where, added] = slot.try_emplace(label, found.size());
          if (added) found.push_back({label, {volume.index(at[0], at[1], at[2]), 0, at, at}});
          last_label = label;
          last_slot = where->second;
        }
        ComponentBox& box = found[last_slot].second;
        ++box.voxels;
        for (std::size_t axis = 0; axis < 3; ++axis) {
          box.low[axis] = std::min(box.low[axis], at[axis]);
          box.high[axis] = std::max(box.high[axis], at[axis]);
        }
      }
  const std::lock_guard<std::mutex> hold(lock);
  for (const auto& [label, part] : found) {
    ComponentBox& box = boxes[static_cast<std::size_t>(label - 1)];
    if (box.voxels == 0) {
      box = part;
    } else {
      box.first = std::min(box.first, part.first);
      box.voxels += part.voxels;
      for (std::size_t axis = 0; axis < 3; ++axis) {
        box.low[axis] = std::min(box.low[axis], part.low[axis]);
        box.high[axis] = std::max(box.high[axis], part.high[axis]);
      }
    }
  }
}

}  // namespace

AnyVolume NarrowedLabels(const LabelMap& labels, ElementType type) {
  if (type == ElementType::uint16) return Narrowed<std::uint16_t>(labels);
  if (type == ElementType::uint32) return Narrowed<std::uint32_t>(labels);
  if (type == ElementType::uint64) return Narrowed<std::uint64_t>(labels);
  throw std::invalid_argument(std::string("labels are not held as ") + NameOf(type));
}

std::string ByteSizeText(std::int64_t bytes) {
  if (bytes < (std::int64_t{1} << 20)) return std::to_string(bytes) + " bytes";
  return std::to_string((bytes + (std::int64_t{1} << 20) - 1) >> 20) + " MiB";
}

void SeededInBlocks(const ChunkGrid& grid, const BinaryBlockReader& classes,
                    const BinaryBlockWriter& write, std::int64_t memory_limit) {
  const BlockComponentLabels components =
      BlockComponents(grid, classes, Connectivity::Face6, memory_limit);
  ForEachLabelledBlock(components, classes,
                       [&](const ChunkIndex& index, const BinaryMap& map, const LabelMap& labels) {
                         BinaryMap kept(map.shape(), 0);
                         for (std::int64_t i = 0; i < map.size(); ++i)
                           if (labels[i] != 0 && components.seeded[labels[i] - 1]) kept[i] = 1;
                         write(index, kept);
                       });
}

void SliceClosingThenOpeningInBlocks(const ChunkGrid& grid, const BinaryBlockReader& read,
                                     const Footprint& footprint, const BinaryBlockWriter& write) {
  const Reach reach = SliceClosingThenOpeningReach(footprint);
  parallel::For(grid.size(), 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t b = first; b < last; ++b) {
      const ChunkIndex index = grid.IndexAt(b);
      const Block core = grid.BlockAt(index);
      const Block grown = Grown(core, reach, grid.volume());
      const BinaryMap cleaned =
          SliceClosingThenOpening(read(grown), footprint, EdgeRule::MirrorEdgeRepeated);
      write(index, BlockOf(cleaned, CoreWithin(grown, core)));
    }
  });
}

KeptComponents KeptComponentsInBlocks(const ChunkGrid& grid, const BinaryBlockReader& read,
                                      std::int64_t max_area, const BinaryBlockWriter& write_map,
                                      const LabelWriterForCount& labels_writer, bool with_boxes,
                                      std::int64_t memory_limit) {
  const BlockComponentLabels components =
      BlockComponents(grid, read, Connectivity::Full26, memory_limit);
  // Removing whole components keeps the raster order of the others' first voxels: the kept
  // ones are renumbered in label order.
  KeptComponents kept;
  std::vector<std::int64_t> new_label(static_cast<std::size_t>(components.count), 0);
  for (std::int64_t k = 0; k < components.count; ++k)
    if (components.areas[k] > max_area) new_label[k] = ++kept.count;
  if (with_boxes) {
    const std::int64_t parts = components.first_part.back();
    const std::int64_t needed = parts * kBytesPerPart + kept.count * kBytesPerBox;
    if (needed > memory_limit)
      throw std::length_error("the boxes of " + std::to_string(kept.count) + " components of a " +
                              grid.volume().str() + " map need " + ByteSizeText(needed) +
                              " with their " + std::to_string(parts) +
                              " parts, over the memory limit of " + ByteSizeText(memory_limit));
    kept.boxes.assign(static_cast<std::size_t>(kept.count), ComponentBox{});
  }
  const ElementType type = LabelElementType(kept.count);
  const LabelBlockWriter write_labels = labels_writer ? labels_writer(kept.count) : nullptr;
  std::mutex lock;
  ForEachLabelledBlock(components, read,
                       [&](const ChunkIndex& index, const BinaryMap& map, const LabelMap& labels) {
                         BinaryMap kept_map(map.shape(), 0);
                         LabelMap kept_labels(map.shape(), 0);
                         for (std::int64_t i = 0; i < map.size(); ++i)
                           if (labels[i] != 0 && new_label[labels[i] - 1] != 0) {
                             kept_map[i] = 1;
                             kept_labels[i] = new_label[labels[i] - 1];
                           }
                         write_map(index, kept_map);
                         if (write_labels) write_labels(index, NarrowedLabels(kept_labels, type));
                         if (with_boxes)
                           MergeBoxesOfBlock(components.grid.BlockAt(index), grid.volume(),
                                             kept_labels, kept.boxes, lock);
                       });
  // Boxes are half-open.
  for (ComponentBox& box : kept.boxes)
    for (std::size_t axis = 0; axis < 3; ++axis) ++box.high[axis];
  return kept;
}

}  // namespace glia
