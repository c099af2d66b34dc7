// Type aliases shared by the modules: sites, site paths, pickers, path results.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace glia {

// An ordered sequence of integers of any length.
using tintegers_h = std::vector<std::int64_t>;

// The coordinates of one voxel: (depth, row, column) in a volume, (row, column) in a plane.
using site_h = tintegers_h;

// An ordered sequence of sites.
using site_path_h = std::vector<site_h>;

// A set of voxels held as one coordinate sequence per axis (all depths, all rows, all
// columns), each of the same length. Nothing in C++ tells the design's two pickers apart.
using py_array_picker_h = std::vector<tintegers_h>;
using np_array_picker_h = py_array_picker_h;
using array_picker_h = py_array_picker_h;

// A site path and its weighted length; an absent length means no path was found.
struct path_nfo_h {
  site_path_h path;
  std::optional<double> length;
};

// A planar structuring element over (row, column); non-zero entries form the footprint.
using selem_h = std::vector<std::vector<double>>;

}  // namespace glia
