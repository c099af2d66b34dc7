#include "path/soma_nearness.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace glia::connection {

SomaNearness::SomaNearness(const SomaList& somas, const LabelMap& soma_label_map)
    : soma_label_map_(soma_label_map), contours_(soma_label_map.shape()) {
  std::vector<std::int64_t> contour_indices;
  for (const auto& soma : somas)
    for (const Voxel& point : soma->contour_points)
      contour_indices.push_back(soma_label_map.shape().index(point));
  contours_.Insert(contour_indices);
}

std::pair<std::int64_t, double> SomaNearness::At(const Voxel& point) const {
  const Shape& s = soma_label_map_.shape();
  if (!s.contains(point))
    throw std::out_of_range("soma_nearness_t::At: " + VoxelText(point) +
                            " lies outside the soma label map of shape " + s.str());
  // A soma voxel is its own nearest.
  if (const std::int64_t label = soma_label_map_(point); label != 0) return {label, 0.0};
  const NearestPoints::NearestPoint nearest = contours_.Nearest(point);
  if (nearest.index < 0) return {0, std::numeric_limits<double>::infinity()};
  return {soma_label_map_[nearest.index], std::sqrt(static_cast<double>(nearest.squared))};
}

}  // namespace glia::connection
