// Where the end points of the unattached extensions meet the trees of the somas: for each,
// the label of the nearest tree voxel and the distance to it. Nearest means the smallest
// squared distance, then the smallest raster index: the rule of the distance transform, so
// the answers are those of the influence maps of the whole tree map.
//
// Built once from the distance transform of the tree map; when voxels join the trees it is
// brought up to date by comparing each end point with the new voxels only, which gives the
// same answers as a new transform, as long as that costs less than one.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extension/extension.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"

namespace glia::connection {

class tree_nearness_t {
 public:
  // From the distance transform of `trees` (non-zero: a tree voxel, its soma's uid), for the
  // end points of the extensions not yet attached.
  void Rebuild(const LabelMap& trees, const extensions_t& extensions);

  // The voxels (flat indices) that joined `trees`, which holds their labels already. False,
  // and nothing changed, when comparing them with every end point would cost more than a
  // new transform; call Rebuild then.
  [[nodiscard]] bool Add(const LabelMap& trees, const std::vector<std::int64_t>& joined);

  // The label of the nearest tree voxel (0 when there is none) and the distance to it
  // (infinite when there is none). Throws std::out_of_range for a point that is not an end
  // point known since the last Rebuild.
  [[nodiscard]] std::pair<std::int64_t, double> At(const Voxel& end_point) const;

 private:
  struct nearest_t {
    std::int64_t squared = -1;  // -1: no tree voxel
    std::int64_t index = -1;
    std::int64_t label = 0;
  };
  Shape shape_;
  std::unordered_map<std::int64_t, nearest_t> nearest_;  // by the end point's flat index
};

}  // namespace glia::connection
