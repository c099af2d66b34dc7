// A NumPy array as the input of an analysis: its shape and element size, checked while the GIL
// is held, and its analysed block copied, later without the GIL straight from the array's memory
// (any strides, so a Fortran-ordered or sliced array is not copied first).
#pragma once

#include <pybind11/numpy.h>

#include <cstdint>
#include <functional>

#include "platform/core/block.hpp"
#include "platform/core/volume.hpp"

namespace glia::python {

struct ArrayVolumeView {
  pybind11::array array;  // kept alive by the caller while the analysis runs
  Shape shape;            // depths x rows x columns
  int bytes_per_sample = 0;
  // The voxels of a block (inside the shape), in the array's element type; may run without
  // the GIL. For run::UseVolume.
  std::function<AnyVolume(const Block&)> block_of;
};

// Throws std::invalid_argument with the message the caller raises as ValueError when the array
// is not a 3-D array of real numbers of a type the analysis takes (the integers of 8 to 64
// bits, float32, float64). An array in the other byte order is converted first.
[[nodiscard]] ArrayVolumeView ArrayVolume(const pybind11::array& array);

}  // namespace glia::python
