#include "path/tree_nearness.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/imaging/distance_transform.hpp"
#include "platform/system/parallel.hpp"

namespace glia::connection {
namespace {

std::int64_t SquaredDistance(const Shape& s, std::int64_t a, std::int64_t b) {
  const std::int64_t dd = a / s.plane() - b / s.plane();
  const std::int64_t dr = a / s.cols % s.rows - b / s.cols % s.rows;
  const std::int64_t dc = a % s.cols - b % s.cols;
  return dd * dd + dr * dr + dc * dc;
}

}  // namespace

void tree_nearness_t::Rebuild(const LabelMap& trees, const extensions_t& extensions) {
  shape_ = trees.shape();
  nearest_.clear();
  BinaryMap features(shape_);
  const std::int64_t* label = trees.data();
  std::int8_t* feature = features.data();
  parallel::For(trees.size(), 1 << 16, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) feature[i] = label[i] != 0 ? 1 : 0;
  });
  const NearestFeature transform = EuclideanDistanceWithFeatures(features);
  for (const auto& extension : extensions) {
    if (!extension->is_unconnected()) continue;
    for (const Voxel& point : extension->end_points) {
      if (!shape_.contains(point)) continue;  // At() refuses it
      const std::int64_t i = shape_.index(point.d, point.r, point.c);
      nearest_t nearest;
      if (const std::int64_t index = transform.feature[i]; index >= 0)
        nearest = {SquaredDistance(shape_, i, index), index, label[index]};
      nearest_[i] = nearest;
    }
  }
}

bool tree_nearness_t::Add(const LabelMap& trees, const std::vector<std::int64_t>& joined) {
  if (trees.shape() != shape_) return false;
  const double comparisons =
      static_cast<double>(nearest_.size()) * static_cast<double>(joined.size());
  // A transform visits every voxel a few times over.
  if (comparisons > 4.0 * static_cast<double>(shape_.size())) return false;
  for (auto& [point, nearest] : nearest_)
    for (const std::int64_t v : joined) {
      const std::int64_t squared = SquaredDistance(shape_, point, v);
      if (nearest.squared < 0 || squared < nearest.squared ||
          (squared == nearest.squared && v < nearest.index))
        nearest = {squared, v, trees[v]};
    }
  return true;
}

std::pair<std::int64_t, double> tree_nearness_t::At(const Voxel& end_point) const {
  const auto found = shape_.contains(end_point)
                         ? nearest_.find(shape_.index(end_point.d, end_point.r, end_point.c))
                         : nearest_.end();
  if (found == nearest_.end())
    throw std::out_of_range("tree_nearness_t::At: " + VoxelText(end_point) +
                            " is no end point of an unattached extension in a volume of shape " +
                            shape_.str());
  const nearest_t& nearest = found->second;
  if (nearest.squared < 0) return {0, std::numeric_limits<double>::infinity()};
  return {nearest.label, std::sqrt(static_cast<double>(nearest.squared))};
}

}  // namespace glia::connection
