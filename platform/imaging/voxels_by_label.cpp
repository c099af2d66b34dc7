#include "platform/imaging/voxels_by_label.hpp"

#include <algorithm>
#include <utility>

#include "platform/system/parallel.hpp"

namespace glia {

std::vector<std::vector<std::int64_t>> VoxelsByLabel(const LabelMap& labels, std::int64_t count) {
  std::vector<std::vector<std::int64_t>> indices(
      static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  const Shape s = labels.shape();
  if (count <= 0 || s.size() == 0) return indices;
  const std::int64_t slabs = std::clamp<std::int64_t>(parallel::Threads(), 1, s.depths);
  // Each slab's (label, index) pairs in raster order, then appended slab after slab.
  std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> found(
      static_cast<std::size_t>(slabs));
  const std::int64_t* value = labels.data();
  parallel::For(slabs, 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t k = first; k < last; ++k)
      for (std::int64_t i = s.depths * k / slabs * s.plane(),
                        end = s.depths * (k + 1) / slabs * s.plane();
           i < end; ++i)
        if (value[i] >= 1 && value[i] <= count) found[k].emplace_back(value[i], i);
  });
  for (const auto& slab : found)
    for (const auto& [label, index] : slab)
      indices[static_cast<std::size_t>(label - 1)].push_back(index);
  return indices;
}

}  // namespace glia
