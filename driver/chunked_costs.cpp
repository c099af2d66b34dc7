#include "driver/chunked_costs.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "driver/chunked_run.hpp"
#include "driver/scratch_folder.hpp"
#include "path/store_costs.hpp"
#include "platform/core/block.hpp"
#include "platform/io/chunk_store.hpp"

namespace glia::chunked {

std::unique_ptr<PathCostSource> CostsOfStores(const ChunkedMaps& maps,
                                              std::vector<std::int64_t> skeleton) {
  const ScratchFolder folder(maps.scratch);
  // raw.zarr holds the values unclipped; the run clips its block as RunPasses does.
  std::optional<double> clip;
  if (const auto& found = maps.statistics.clip; found && found->counted > 0) clip = found->value;
  auto somas = std::make_shared<const ChunkStore>(
      ChunkStore::Open(folder.Store("soma_map"), soma_cache_bytes_c));
  return std::make_unique<connection::StoreCosts>(
      ChunkStore::Open(folder.Store("raw"), window_cache_bytes_c),
      [somas](const Block& block) { return somas->Read(block); }, std::move(skeleton), clip);
}

connection::SomaLabelFunction SomaLabelsOfStores(const ChunkedMaps& maps,
                                                 std::int64_t cache_bytes) {
  auto labels = std::make_shared<const ChunkStore>(
      ChunkStore::Open(ScratchFolder(maps.scratch).Store("soma_labels"), cache_bytes));
  return [labels](const Voxel& v) {
    const Shape& shape = labels->grid().volume();
    if (!shape.contains(v)) throw std::out_of_range("a voxel outside the soma labels");
    return std::visit([](const auto& one) { return static_cast<std::int64_t>(one[0]); },
                      labels->Read({{v.d, v.r, v.c}, {v.d + 1, v.r + 1, v.c + 1}}));
  };
}

}  // namespace glia::chunked
