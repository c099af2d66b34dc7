// Which soma is nearest to a voxel, and how far: the label of the nearest soma voxel (of
// equally near ones, that of the smallest raster index) and the distance to it, as the
// influence maps of the soma label map give them, but from the somas' contour points alone.
// The nearest soma voxel of a voxel outside every soma is a contour point: a soma voxel whose
// 26 neighbours all belong to the soma has one of them nearer to any outside voxel.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"
#include "platform/imaging/nearest_points.hpp"
#include "soma/soma.hpp"

namespace glia::connection {

// The soma label of a voxel of the volume (0 outside every soma), wherever the labels are held.
using SomaLabelFunction = std::function<std::int64_t(const Voxel&)>;

class SomaNearness {
 public:
  // `somas` are the records of `soma_label_map`, which the queries read and must outlive this.
  SomaNearness(const SomaList& somas, const LabelMap& soma_label_map);
  // The same with the labels of a volume of `shape` read through `soma_label_at`.
  SomaNearness(const SomaList& somas, const Shape& shape, SomaLabelFunction soma_label_at);

  // (label, distance) of the nearest soma voxel; (0, +inf) without any soma. Throws
  // std::out_of_range for a voxel outside the label map.
  [[nodiscard]] std::pair<std::int64_t, double> At(const Voxel& point) const;

 private:
  Shape shape_;
  SomaLabelFunction soma_label_at_;
  NearestPoints contours_;
};

}  // namespace glia::connection
