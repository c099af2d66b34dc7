// A node of a cell tree: the soma's root first, then the process nodes, each after its
// parent. The trees of other programs (an SWC file) take this form as well.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/voxel.hpp"

namespace glia {

struct CellNode {
  std::array<double, 3> at{};  // (depth, row, column) in voxels
  Voxel voxel;                 // the voxel of a process node; unused for the root
  std::int64_t parent = -1;    // position of the parent node, -1 for the root
};

}  // namespace glia
