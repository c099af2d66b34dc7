// The driver's information maps: one field per key, each a volume of the run's shape.
#pragma once

#include <optional>

#include "platform/core/volume.hpp"

namespace glia {

struct SomaMaps {
  BinaryMap map;                           // soma map after the size filter
  LabelMap label_map;                      // soma label map
  Volume<double> distance_to_closest;      // distance to the nearest soma voxel (*)
  LabelMap influence_map;                  // label of that voxel (*)
  std::optional<LabelMap> tree_label_map;  // the trees, set by phase 2
  // (*) formed for the soma figures alone, released after them
};

struct ExtensionMaps {
  BinaryMap coarse_map;  // coarse map after the size filter
  BinaryMap map;         // skeleton map, cleared inside the somas
  LabelMap label_map;    // extension label map
};

}  // namespace glia
