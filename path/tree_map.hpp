// The trees of the somas as the second connection phase grows them, held sparse: the label
// (the soma's uid) of every tree voxel by flat index, so that the map grows with the trees
// rather than with the volume.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"
#include "soma/soma.hpp"

namespace glia::connection {

class TreeMap {
 public:
  TreeMap() = default;
  // No tree voxel in a volume of `shape`.
  explicit TreeMap(const Shape& shape) : shape_(shape) {}
  // The non-zero voxels of `labels`.
  explicit TreeMap(const LabelMap& labels);
  // Soma::SomasLabelMap(somas, shape) held sparse: every soma, its connection paths and its
  // tree, written in that order with its uid. Throws std::out_of_range for a voxel outside.
  static TreeMap OfSomas(const SomaList& somas, const Shape& shape);

  [[nodiscard]] const Shape& shape() const { return shape_; }
  // The label of a voxel, 0 outside every tree.
  [[nodiscard]] std::int64_t At(std::int64_t i) const {
    const auto found = labels_.find(i);
    return found == labels_.end() ? 0 : found->second;
  }
  [[nodiscard]] std::int64_t At(const Voxel& v) const { return At(shape_.index(v)); }
  void Set(std::int64_t i, std::int64_t label) { labels_[i] = label; }

  // The tree voxels in raster order, with their labels.
  [[nodiscard]] std::vector<std::pair<std::int64_t, std::int64_t>> Sorted() const;
  // The map as a volume.
  [[nodiscard]] LabelMap Whole() const;

 private:
  Shape shape_;
  std::unordered_map<std::int64_t, std::int64_t> labels_;
};

}  // namespace glia::connection
