// Soma segmentation (normalisation, hysteresis, per-slice cleaning, size filter) and the
// soma record with its contour, influence maps and close-point queries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/glial_cmp.hpp"
#include "model/type.hpp"
#include "platform/core/volume.hpp"

namespace glia {

// Targets of one path search, in the order found.
struct close_points_h {
  std::vector<Voxel> points;
};

class soma_t;
using somas_t = std::vector<std::unique_ptr<soma_t>>;

class soma_t : public glial_cmp_t {
 public:
  std::vector<Voxel> contour_points;  // raster order

  // The record of label `uid` of the soma label map.
  [[nodiscard]] static std::unique_ptr<soma_t> FromMap(const LabelMap& lmp, std::int64_t uid);
  // The records of labels 1..n, the same as FromMap for each, in one pass over the map.
  [[nodiscard]] static somas_t AllFromMap(const LabelMap& lmp, std::int64_t n);

  // Every extension attached directly or through other extensions, level by level;
  // max_level limits the number of levels (1 or less: direct extensions only).
  [[nodiscard]] std::vector<glial_cmp_t*> Extensions(
      std::optional<std::int64_t> max_level = {}) const;

  // Contour points (phase 1) or voxels of the tree's extensions (phase 2) whose squared
  // distance to `point` is at most `max_distance`; absent when there is none.
  [[nodiscard]] std::optional<close_points_h> ContourPointsCloseTo(const Voxel& point,
                                                                   double max_distance) const;
  [[nodiscard]] std::optional<close_points_h> ExtensionPointsCloseTo(const Voxel& point,
                                                                     double max_distance) const;

  // Always throws: a soma is never attached to another component.
  void BackReferenceSoma(const glial_cmp_t& glial_cmp) override;

  // "Soma.<uid>, area=<n>, contour points=<n>, extensions=<n>"
  [[nodiscard]] std::string str() const;

  // Every soma, and with_extensions its connection paths and tree, written with its uid.
  // `shape` is used when `somas` is empty.
  [[nodiscard]] static LabelMap SomasLMap(const somas_t& somas, const Shape& shape,
                                          bool with_extensions = true);
};

}  // namespace glia
