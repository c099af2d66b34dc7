#include "driver/chunked_results.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

#include "driver/scratch_folder.hpp"
#include "platform/core/block.hpp"
#include "platform/system/parallel.hpp"

namespace glia::chunked {
namespace {

namespace fs = std::filesystem;

// Enough to decode each chunk once while the planes of a depth of chunks are read, within a
// quarter of the memory limit.
std::int64_t CacheBytes(const ChunkLayout& layout, ElementType type) {
  const Shape& v = layout.volume;
  const std::int64_t slab = layout.chunk.depths * v.rows * v.cols * BytesOf(type);
  return std::min(slab, std::max<std::int64_t>(layout.memory_limit_bytes / 4, 0));
}

// The store `map` of the scratch folder; made from `values`, chunk by chunk in `type`, when the
// stages have not left it.
template <class T>
ChunkStore StoreOf(const RunState& run, const char* map, const Volume<T>& values,
                   ElementType type) {
  const ChunkLayout& layout = run.chunked->layout;
  const fs::path folder = ScratchFolder(run.chunked->scratch).Store(map);
  if (fs::exists(folder)) return ChunkStore::Open(folder, CacheBytes(layout, type));
  ChunkStoreLayout store_layout;
  store_layout.shape = layout.volume;
  store_layout.chunk = layout.chunk;
  store_layout.element_type = type;
  store_layout.image = false;
  ChunkStore store = ChunkStore::Create(folder, store_layout, CacheBytes(layout, type));
  const ChunkGrid& grid = store.grid();
  parallel::For(grid.size(), 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t k = first; k < last; ++k) {
      const ChunkIndex index = grid.IndexAt(k);
      const Volume<T> block = BlockOf(values, grid.BlockAt(index));
      std::visit(
          [&](auto chunk) {
            for (std::int64_t i = 0; i < chunk.size(); ++i)
              chunk[i] = static_cast<typename decltype(chunk)::value_type>(block[i]);
            store.WriteChunk(index, AnyVolume(std::move(chunk)));
          },
          AllocatedVolume(type, block.shape()));
    }
  });
  return store;
}

// The narrowest unsigned type that holds labels up to `count`.
ElementType LabelType(std::size_t count) {
  if (count <= std::numeric_limits<std::uint16_t>::max()) return ElementType::uint16;
  if (count <= std::numeric_limits<std::uint32_t>::max()) return ElementType::uint32;
  return ElementType::uint64;
}

ElementType RawType(const RunState& run) {
  return ChunkStore::Open(ScratchFolder(run.chunked->scratch).Store("raw"), 0).element_type();
}

// The maxima of the image as the run clipped it: clipping each value clips each block's largest.
BlockMaxima ClippedMaxima(const RunState& run, ElementType type) {
  const BlockMaxima& maxima = run.chunked->statistics.block_maxima;
  const std::optional<IntensityClip>& clip = run.chunked->statistics.clip;
  if (!clip || clip->counted == 0) return maxima;
  std::vector<double> values = maxima.values();
  std::visit(
      [&](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        const double top = static_cast<double>(static_cast<T>(clip->value));
        for (double& v : values)
          if (v > top) v = top;
      },
      AllocatedVolume(type, Shape{0, 0, 0}));
  return BlockMaxima(maxima.shape(), maxima.factor(), std::move(values), maxima.first_zeros());
}

StoreSourceInputs InputsOf(const RunState& run, ElementType raw_type) {
  StoreSourceInputs inputs;
  inputs.element_type = raw_type;
  if (const auto& thresholds = run.chunked->filter.extension_thresholds)
    inputs.responses =
        response_histogram::Of(*thresholds, run.chunked->extension_class.histogram_counts);
  inputs.somas = &run.somas;
  inputs.extensions = &run.extensions;
  return inputs;
}

}  // namespace

ResultStores::ResultStores(const RunState& run)
    : soma_labels_(
          StoreOf(run, "soma_labels", run.soma_maps.label_map, LabelType(run.somas.size()))),
      extension_labels_(StoreOf(run, "extension_labels", run.extension_maps.label_map,
                                LabelType(run.extensions.size()))),
      coarse_map_(StoreOf(run, "coarse_map", run.extension_maps.coarse_map, ElementType::uint8)),
      maxima_(ClippedMaxima(run, RawType(run))),
      sources_(run.image_shape, [&] {
        StoreSourceInputs inputs = InputsOf(run, RawType(run));
        inputs.soma_labels = &soma_labels_;
        inputs.extension_labels = &extension_labels_;
        inputs.coarse_map = &coarse_map_;
        inputs.maxima = &maxima_;
        return inputs;
      }()) {}

}  // namespace glia::chunked
