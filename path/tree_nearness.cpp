#include "path/tree_nearness.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/system/parallel.hpp"

namespace glia::connection {

void TreeNearness::Rebuild(const TreeMap& trees, const ExtensionList& extensions) {
  shape_ = trees.shape();
  nearest_.clear();
  std::vector<std::int64_t> voxels;
  for (const auto& [i, label] : trees.Sorted())
    if (label != 0) voxels.push_back(i);
  tree_voxels_ = NearestPoints(shape_);
  tree_voxels_.Insert(voxels);
  for (const auto& extension : extensions) {
    if (!extension->is_unconnected()) continue;
    for (const Voxel& point : extension->end_points)
      if (shape_.contains(point)) nearest_[shape_.index(point)] = {};  // At() refuses others
  }
  Refresh(trees);
}

bool TreeNearness::Add(const TreeMap& trees, const std::vector<std::int64_t>& joined) {
  if (trees.shape() != shape_) return false;
  tree_voxels_.Insert(joined);
  Refresh(trees);
  return true;
}

void TreeNearness::Refresh(const TreeMap& trees) {
  std::vector<std::pair<const std::int64_t, NearestPoint>*> entries;
  entries.reserve(nearest_.size());
  for (auto& entry : nearest_) entries.push_back(&entry);
  // Each end point on its own: the split over the threads changes nothing.
  parallel::For(
      static_cast<std::int64_t>(entries.size()), 64, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t k = first; k < last; ++k) {
          auto& [point, nearest] = *entries[static_cast<std::size_t>(k)];
          const NearestPoints::NearestPoint found = tree_voxels_.Nearest(
              {point / shape_.plane(), point / shape_.cols % shape_.rows, point % shape_.cols});
          nearest =
              found.index < 0 ? NearestPoint{} : NearestPoint{found.squared, trees.At(found.index)};
        }
      });
}

std::pair<std::int64_t, double> TreeNearness::At(const Voxel& end_point) const {
  const auto found = shape_.contains(end_point)
                         ? nearest_.find(shape_.index(end_point.d, end_point.r, end_point.c))
                         : nearest_.end();
  if (found == nearest_.end())
    throw std::out_of_range("tree_nearness_t::At: " + VoxelText(end_point) +
                            " is no end point of an unattached extension in a volume of shape " +
                            shape_.str());
  const NearestPoint& nearest = found->second;
  if (nearest.squared < 0) return {0, std::numeric_limits<double>::infinity()};
  return {nearest.label, std::sqrt(static_cast<double>(nearest.squared))};
}

}  // namespace glia::connection
