#include "path/soma_nearness.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace glia::connection {

soma_nearness_t::soma_nearness_t(const somas_t& somas, const LabelMap& soma_lmp)
    : soma_lmp_(soma_lmp), contours_(soma_lmp.shape()) {
  std::vector<std::int64_t> contour_indices;
  for (const auto& soma : somas)
    for (const Voxel& point : soma->contour_points)
      contour_indices.push_back(soma_lmp.shape().index(point));
  contours_.Insert(contour_indices);
}

std::pair<std::int64_t, double> soma_nearness_t::At(const Voxel& point) const {
  const Shape& s = soma_lmp_.shape();
  if (!s.contains(point))
    throw std::out_of_range("soma_nearness_t::At: " + VoxelText(point) +
                            " lies outside the soma label map of shape " + s.str());
  // A soma voxel is its own nearest.
  if (const std::int64_t label = soma_lmp_(point); label != 0) return {label, 0.0};
  const NearestPoints::nearest_t nearest = contours_.Nearest(point);
  if (nearest.index < 0) return {0, std::numeric_limits<double>::infinity()};
  return {soma_lmp_[nearest.index], std::sqrt(static_cast<double>(nearest.squared))};
}

}  // namespace glia::connection
