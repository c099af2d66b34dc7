// Soma segmentation (normalisation, hysteresis, per-slice cleaning, size filter) and the
// soma record with its contour, influence maps and close-point queries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/glial_component.hpp"
#include "model/type.hpp"
#include "platform/core/volume.hpp"

namespace glia {

// Targets of one path search, in the order found.
struct ClosePointList {
  std::vector<Voxel> points;
};

class Soma;
using SomaList = std::vector<std::unique_ptr<Soma>>;

class Soma : public GlialComponent {
 public:
  std::vector<Voxel> contour_points;  // raster order

  // The record of label `uid` of the soma label map.
  [[nodiscard]] static std::unique_ptr<Soma> FromMap(const LabelMap& label_map, std::int64_t uid);
  // The records of labels 1..n, the same as FromMap for each, in one pass over the map.
  [[nodiscard]] static SomaList AllFromMap(const LabelMap& label_map, std::int64_t n);

  // Every extension attached directly or through other extensions, level by level;
  // max_level limits the number of levels (1 or less: direct extensions only).
  [[nodiscard]] std::vector<GlialComponent*> Extensions(
      std::optional<std::int64_t> max_level = {}) const;

  // Contour points (phase 1) or voxels of the tree's extensions (phase 2) whose squared
  // distance to `point` is at most `max_distance`; absent when there is none.
  [[nodiscard]] std::optional<ClosePointList> ContourPointsCloseTo(const Voxel& point,
                                                                   double max_distance) const;
  [[nodiscard]] std::optional<ClosePointList> ExtensionPointsCloseTo(const Voxel& point,
                                                                     double max_distance) const;

  // Always throws: a soma is never attached to another component.
  void BackReferenceSoma(const GlialComponent& attached_to) override;

  // "Soma.<uid>, area=<n>, contour points=<n>, extensions=<n>"
  [[nodiscard]] std::string str() const;

  // Every soma, and with_extensions its connection paths and tree, written with its uid.
  // `shape` is used when `somas` is empty.
  [[nodiscard]] static LabelMap SomasLabelMap(const SomaList& somas, const Shape& shape,
                                              bool with_extensions = true);
};

}  // namespace glia
