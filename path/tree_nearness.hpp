// Where the end points of the unattached extensions meet the trees of the somas: for each,
// the label of the nearest tree voxel and the distance to it. Nearest means the smallest
// squared distance, then the smallest raster index: the rule of the distance transform, so
// the answers are those of the influence maps of the whole tree map.
//
// The tree voxels are held as a set of nearest points, which grows with the trees rather than
// with the volume; when voxels join the trees they join the set, and every end point is
// asked again.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extension/extension.hpp"
#include "path/tree_map.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"
#include "platform/imaging/nearest_points.hpp"

namespace glia::connection {

class TreeNearness {
 public:
  // From the voxels of `trees` (each labelled with its soma's uid), for the end points of the
  // extensions not yet attached.
  void Rebuild(const TreeMap& trees, const ExtensionList& extensions);

  // The voxels (flat indices) that joined `trees`, which holds their labels already. False,
  // and nothing changed, for a map of another shape than the last Rebuild's; call Rebuild
  // then.
  [[nodiscard]] bool Add(const TreeMap& trees, const std::vector<std::int64_t>& joined);

  // The label of the nearest tree voxel (0 when there is none) and the distance to it
  // (infinite when there is none). Throws std::out_of_range for a point that is not an end
  // point known since the last Rebuild.
  [[nodiscard]] std::pair<std::int64_t, double> At(const Voxel& end_point) const;

 private:
  struct NearestPoint {
    std::int64_t squared = -1;  // -1: no tree voxel
    std::int64_t label = 0;
  };
  // Every end point asked again, its label read from `trees`.
  void Refresh(const TreeMap& trees);

  Shape shape_;
  NearestPoints tree_voxels_{Shape{}};
  std::unordered_map<std::int64_t, NearestPoint> nearest_;  // by the end point's flat index
};

}  // namespace glia::connection
