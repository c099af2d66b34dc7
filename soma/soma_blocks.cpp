#include "soma/soma_blocks.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/imaging/block_map_stages.hpp"
#include "platform/imaging/neighbour_count.hpp"
#include "platform/io/map_stores.hpp"
#include "platform/system/parallel.hpp"
#include "soma/soma_detail.hpp"

namespace glia::soma {

std::int64_t SomaMapsInBlocks(const std::filesystem::path& scratch,
                              const StructuringElement& structuring_element, std::int64_t min_area,
                              std::int64_t memory_limit) {
  const Footprint footprint = detail::FootprintOf(structuring_element);
  // Stores are written without a cache; each step reads through a cache of its own, given up
  // with the step.
  const std::int64_t cache = MapStoreCacheBytes(memory_limit);
  const ChunkStore classes = ChunkStore::Open(scratch / "soma_class.zarr", 0);
  const ChunkGrid& grid = classes.grid();
  const ChunkStore seeded =
      CreateMapStore(scratch / "soma_hysteresis.zarr", classes, ElementType::uint8, 0);
  SeededInBlocks(grid, BinaryMapReader(ChunkStore::Open(classes.folder(), cache)),
                 BinaryMapWriter(seeded), memory_limit);
  const ChunkStore cleaned =
      CreateMapStore(scratch / "soma_cleaned.zarr", classes, ElementType::uint8, 0);
  SliceClosingThenOpeningInBlocks(grid, BinaryMapReader(ChunkStore::Open(seeded.folder(), cache)),
                                  footprint, BinaryMapWriter(cleaned));
  const ChunkStore map = CreateMapStore(scratch / "soma_map.zarr", classes, ElementType::uint8, 0);
  std::optional<ChunkStore> labels;
  const KeptComponents kept = KeptComponentsInBlocks(
      grid, BinaryMapReader(ChunkStore::Open(cleaned.folder(), cache)), min_area,
      BinaryMapWriter(map),
      [&](std::int64_t count) -> LabelBlockWriter {
        labels = CreateMapStore(scratch / "soma_labels.zarr", classes, LabelElementType(count), 0);
        return [&](const ChunkIndex& index, const AnyVolume& values) {
          labels->WriteChunk(index, values);
        };
      },
      false, memory_limit);
  return kept.count;
}

SomaList SomasFromLabelStore(const std::filesystem::path& scratch, std::int64_t memory_limit) {
  const ChunkStore store =
      ChunkStore::Open(scratch / "soma_labels.zarr", MapStoreCacheBytes(memory_limit));
  const ChunkGrid& grid = store.grid();
  const Shape volume = grid.volume();
  // Per block, in its raster order: the label of each soma voxel, and twice its flat index,
  // plus one for a contour point.
  struct Sites {
    std::vector<std::int64_t> labels, marked_indices;
  };
  std::vector<Sites> sites(static_cast<std::size_t>(grid.size()));
  std::atomic<std::int64_t> total{0};
  parallel::For(grid.size(), 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t b = first; b < last; ++b) {
      const Block core = grid.BlockAt(grid.IndexAt(b));
      const Block grown = Grown(core, Halo{1, 1, 1}, volume);
      const LabelMap labels = ReadLabelMap(store, grown);
      const Block within = CoreWithin(grown, core);
      Sites& here = sites[static_cast<std::size_t>(b)];
      for (std::int64_t d = within.start[0]; d < within.stop[0]; ++d)
        for (std::int64_t r = within.start[1]; r < within.stop[1]; ++r)
          for (std::int64_t c = within.start[2]; c < within.stop[2]; ++c) {
            const std::int64_t label = labels(d, r, c);
            if (label == 0) continue;
            // Neighbours outside the grown block lie outside the volume: background.
            const bool contour =
                NeighboursWithLabel(labels, {d, r, c}, label, EdgeRule::OutsideIsBackground) < 26;
            here.labels.push_back(label);
            here.marked_indices.push_back(
                2 * volume.index(grown.start[0] + d, grown.start[1] + r, grown.start[2] + c) +
                (contour ? 1 : 0));
          }
      const auto found = static_cast<std::int64_t>(here.labels.size());
      if ((total += found) * kBytesPerSomaSite > memory_limit)
        throw std::length_error("the soma records need more than " + std::to_string(total.load()) +
                                " sites (" + std::to_string(kBytesPerSomaSite) +
                                " bytes each), over the memory limit of " +
                                ByteSizeText(memory_limit) + "; choose a larger limit");
    }
  });

  // The labels are 1..count: the count is the largest.
  std::int64_t count = 0;
  for (const Sites& block : sites)
    for (const std::int64_t label : block.labels) count = std::max(count, label);
  // Each label's sites gathered in block order, then put in raster order.
  std::vector<std::int64_t> first(static_cast<std::size_t>(count) + 1, 0);
  for (const Sites& block : sites)
    for (const std::int64_t label : block.labels) ++first[static_cast<std::size_t>(label)];
  for (std::size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
  std::vector<std::int64_t> marked(static_cast<std::size_t>(first.back()));
  {
    std::vector<std::int64_t> next(first.begin(), first.end() - 1);
    for (Sites& block : sites) {
      for (std::size_t k = 0; k < block.labels.size(); ++k)
        marked[static_cast<std::size_t>(next[block.labels[k] - 1]++)] = block.marked_indices[k];
      block = {};
    }
  }
  SomaList somas;
  for (std::int64_t uid = 1; uid <= count; ++uid) {
    auto soma = std::make_unique<Soma>();
    soma->uid = uid;
    soma->image_shape = volume;
    somas.push_back(std::move(soma));
  }
  parallel::For(count, 1, [&](std::int64_t first_label, std::int64_t last_label) {
    for (std::int64_t k = first_label; k < last_label; ++k) {
      const auto begin = marked.begin() + first[static_cast<std::size_t>(k)];
      const auto end = marked.begin() + first[static_cast<std::size_t>(k) + 1];
      std::sort(begin, end);
      Soma& soma = *somas[static_cast<std::size_t>(k)];
      soma.sites.reserve(static_cast<std::size_t>(end - begin));
      for (auto at = begin; at != end; ++at) {
        const std::int64_t i = *at / 2;
        const Voxel site{i / volume.plane(), i / volume.cols % volume.rows, i % volume.cols};
        soma.sites.push_back(site);
        if (*at % 2 == 1) soma.contour_points.push_back(site);
      }
    }
  });
  return somas;
}

}  // namespace glia::soma
