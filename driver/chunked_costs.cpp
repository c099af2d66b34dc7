#include "driver/chunked_costs.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "driver/chunked_run.hpp"
#include "driver/scratch_folder.hpp"
#include "path/store_costs.hpp"
#include "platform/core/block.hpp"
#include "platform/io/chunk_store.hpp"

namespace glia::chunked {

std::unique_ptr<PathCostSource> CostsOfStores(const ChunkedMaps& maps, const BinaryMap& soma_map,
                                              const BinaryMap& skeleton) {
  std::vector<std::int64_t> skeleton_voxels;
  for (std::int64_t i = 0, n = skeleton.size(); i < n; ++i)
    if (skeleton[i] != 0) skeleton_voxels.push_back(i);
  // raw.zarr holds the values unclipped; the run clips its block as RunPasses does.
  std::optional<double> clip;
  if (const auto& found = maps.statistics.clip; found && found->counted > 0) clip = found->value;
  return std::make_unique<connection::StoreCosts>(
      ChunkStore::Open(ScratchFolder(maps.scratch).Store("raw"), window_cache_bytes_c),
      [&soma_map](const Block& block) { return AnyVolume(BlockOf(soma_map, block)); },
      std::move(skeleton_voxels), clip);
}

}  // namespace glia::chunked
