// Voxels as GoogleTest prints them in failure messages: "(d, r, c)".
#pragma once

#include <ostream>

#include "platform/core/voxel.hpp"

namespace glia {

inline void PrintTo(const Voxel& v, std::ostream* out) { *out << VoxelText(v); }

}  // namespace glia
