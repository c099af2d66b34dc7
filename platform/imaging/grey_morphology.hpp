// Grey-level morphology over 3-D windows. Edge rule: EdgeRule::OutsideIsZero.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/edge_rule.hpp"
#include "platform/core/reach.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/volume_view.hpp"

namespace glia {

// The white top-hat with a flat 2x2x2 window: the volume minus its opening. The erosion at
// (d, r, c) is the minimum over depths d-1..d, rows r-1..r and columns c-1..c; the
// dilation of the eroded volume the maximum over d..d+1, r..r+1 and c..c+1.
[[nodiscard]] Volume<double> WhiteTopHat2x2x2(VolumeView<const double> image, EdgeRule edge);

// The same with a flat window of `size` = (depths, rows, columns) samples, each at least 1:
// the erosion takes the minimum over the `size` samples ending at a voxel along each axis,
// the dilation the maximum over those starting at it. {2, 2, 2} is WhiteTopHat2x2x2.
// The result's voxels lie where the view's do (image.origin()).
[[nodiscard]] Volume<double> WhiteTopHat(VolumeView<const double> image,
                                         const std::array<std::int64_t, 3>& size, EdgeRule edge);
// The reach of WhiteTopHat: size - 1 samples along each axis (the erosion's window behind a
// voxel, then the dilation's ahead of it).
[[nodiscard]] constexpr Reach WhiteTopHatReach(const std::array<std::int64_t, 3>& size) {
  return {size[0] - 1, size[1] - 1, size[2] - 1};
}

}  // namespace glia
