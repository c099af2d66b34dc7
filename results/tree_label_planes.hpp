// The map of somas_with_extensions_labels.tif painted plane by plane from the records, never
// held whole: every soma's voxels, its connection paths, then each extension of its tree (the
// walk of Soma::Extensions) with its paths before its voxels, all in the soma's uid, a later
// voxel over an earlier one, the order of Soma::SomasLabelMap.
#pragma once

#include "platform/core/volume.hpp"
#include "platform/io/imagej_stack.hpp"
#include "soma/soma.hpp"

namespace glia::tree_label_planes {

// The planes of the map of `somas` over a volume of `shape`, with the smallest and largest
// label the planes hold. Holds the records' voxels by reference (they must outlive the
// planes) and one plane. Throws std::out_of_range for a voxel outside `shape`.
[[nodiscard]] LabelPlanes Painted(const SomaList& somas, const Shape& shape);

}  // namespace glia::tree_label_planes
