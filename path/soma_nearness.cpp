#include "path/soma_nearness.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace glia::connection {

SomaNearness::SomaNearness(const SomaList& somas, const LabelMap& soma_label_map)
    : SomaNearness(somas, soma_label_map.shape(),
                   [&soma_label_map](const Voxel& v) { return soma_label_map(v); }) {}

SomaNearness::SomaNearness(const SomaList& somas, const Shape& shape,
                           SomaLabelFunction soma_label_at)
    : shape_(shape), soma_label_at_(std::move(soma_label_at)), contours_(shape) {
  std::vector<std::int64_t> contour_indices;
  for (const auto& soma : somas)
    for (const Voxel& point : soma->contour_points) contour_indices.push_back(shape_.index(point));
  contours_.Insert(contour_indices);
}

std::pair<std::int64_t, double> SomaNearness::At(const Voxel& point) const {
  if (!shape_.contains(point))
    throw std::out_of_range("soma_nearness_t::At: " + VoxelText(point) +
                            " lies outside the soma label map of shape " + shape_.str());
  // A soma voxel is its own nearest.
  if (const std::int64_t label = soma_label_at_(point); label != 0) return {label, 0.0};
  const NearestPoints::NearestPoint nearest = contours_.Nearest(point);
  if (nearest.index < 0) return {0, std::numeric_limits<double>::infinity()};
  return {soma_label_at_({nearest.index / shape_.plane(), nearest.index / shape_.cols % shape_.rows,
                          nearest.index % shape_.cols}),
          std::sqrt(static_cast<double>(nearest.squared))};
}

}  // namespace glia::connection
