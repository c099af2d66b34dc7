#include "results/tree_label_planes.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace glia::tree_label_planes {
namespace {

// Voxels painted in one label, sorted by depth (their order within a plane does not matter:
// they all carry the same label).
struct Stroke {
  const VoxelList* voxels = nullptr;
  VoxelList sorted;  // the voxels when the record's are not in depth order
  std::int64_t uid = 0;
};

class Painting {
 public:
  Painting(const SomaList& somas, const Shape& shape) : shape_(shape) {
    for (const auto& soma : somas) {
      Add(soma->sites, soma->uid);
      AddPaths(*soma, soma->uid);
      for (const GlialComponent* extension : soma->Extensions()) {
        AddPaths(*extension, soma->uid);
        Add(extension->sites, soma->uid);
      }
    }
    plane_.assign(static_cast<std::size_t>(shape.plane()), 0);
  }

  [[nodiscard]] const Shape& shape() const { return shape_; }

  // The final label of every painted voxel of plane d, as (offset in the plane, label).
  [[nodiscard]] std::vector<std::pair<std::int64_t, std::int64_t>> Painted(std::int64_t d) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> painted;
    ForEachIn(d, [&](std::int64_t at, std::int64_t uid) { painted.emplace_back(at, uid); });
    // The last stroke on a voxel wins.
    std::stable_sort(painted.begin(), painted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::int64_t, std::int64_t>> last;
    for (std::size_t k = 0; k < painted.size(); ++k)
      if (k + 1 == painted.size() || painted[k + 1].first != painted[k].first)
        last.push_back(painted[k]);
    return last;
  }

  const std::int64_t* Plane(std::int64_t d) {
    std::fill(plane_.begin(), plane_.end(), 0);
    ForEachIn(
        d, [&](std::int64_t at, std::int64_t uid) { plane_[static_cast<std::size_t>(at)] = uid; });
    return plane_.data();
  }

 private:
  void Add(const VoxelList& voxels, std::int64_t uid) {
    for (const Voxel& v : voxels)
      if (!shape_.contains(v))
        throw std::out_of_range("the tree label map: voxel " + VoxelText(v) + " of soma " +
                                std::to_string(uid) + " lies outside the map of shape " +
                                shape_.str());
    Stroke& stroke = strokes_.emplace_back();
    stroke.uid = uid;
    if (std::is_sorted(voxels.depths().begin(), voxels.depths().end())) {
      stroke.voxels = &voxels;
      return;
    }
    std::vector<Voxel> sorted(voxels.begin(), voxels.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Voxel& a, const Voxel& b) { return a.d < b.d; });
    stroke.sorted = VoxelList(sorted.begin(), sorted.end());
  }
  void AddPaths(const GlialComponent& record, std::int64_t uid) {
    for (const auto& [extension_uid, interior] : record.connection_path)
      if (interior) Add(*interior, uid);
  }

  template <class Paint>
  void ForEachIn(std::int64_t d, const Paint& paint) const {
    for (const Stroke& stroke : strokes_) {
      const VoxelList& voxels = stroke.voxels != nullptr ? *stroke.voxels : stroke.sorted;
      const std::vector<std::int64_t>& depths = voxels.depths();
      const auto [first, last] = std::equal_range(depths.begin(), depths.end(), d);
      for (auto k = static_cast<std::size_t>(first - depths.begin()),
                end = static_cast<std::size_t>(last - depths.begin());
           k < end; ++k)
        paint(voxels.rows()[k] * shape_.cols + voxels.cols()[k], stroke.uid);
    }
  }

  Shape shape_;
  std::vector<Stroke> strokes_;  // in painting order
  std::vector<std::int64_t> plane_;
};

}  // namespace

LabelPlanes Painted(const SomaList& somas, const Shape& shape) {
  auto painting = std::make_shared<Painting>(somas, shape);
  // The range before any plane: the largest label left on a voxel, and 0 unless every voxel
  // is painted.
  std::int64_t painted = 0, low = 0, high = 0;
  bool any = false;
  for (std::int64_t d = 0; d < shape.depths; ++d)
    for (const auto& [at, uid] : painting->Painted(d)) {
      low = any ? std::min(low, uid) : uid;
      high = any ? std::max(high, uid) : uid;
      any = true;
      ++painted;
    }
  if (painted < shape.size()) low = 0;
  if (!any) high = 0;
  return {shape, low, high, [painting](std::int64_t d) { return painting->Plane(d); }};
}

}  // namespace glia::tree_label_planes
