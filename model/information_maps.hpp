// The driver's information maps: one field per key, each a volume of the run's shape.
#pragma once

#include <optional>

#include "platform/core/volume.hpp"

namespace glia {

struct som_nfo_t {
  BinaryMap map;                           // soma map after the size filter
  LabelMap lmp;                            // soma label map
  Volume<double> dist_to_closest;          // distance to the nearest soma voxel (*)
  LabelMap influence_map;                  // label of that voxel (*)
  std::optional<LabelMap> soma_w_ext_lmp;  // the trees, set by phase 2
  // (*) formed for the soma figures alone, released after them
};

struct ext_nfo_t {
  BinaryMap coarse_map;  // coarse map after the size filter
  BinaryMap map;         // skeleton map, cleared inside the somas
  LabelMap lmp;          // extension label map
};

}  // namespace glia
