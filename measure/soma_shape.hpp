// The shape of a soma: the area of its marching-cubes surface and its sphericity.
#pragma once

#include "model/glial_cmp.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia {

struct soma_shape_t {
  double surface = 0.0;  // area of the surface at level 0.5 of the soma's voxels
  // pi^(1/3) (6 V)^(2/3) / surface, V the voxel count times the voxel volume: 1 for a ball,
  // less for any other smooth body; 0 for a soma without voxels.
  double sphericity = 0.0;
};

namespace soma_shape {

// The surface where the soma's indicator (1 on its voxels, 0 elsewhere, and 0 beyond the
// volume's border, so that a soma cut by the border is closed there) crosses 0.5, by
// marching_cubes::MarchingCubes, with `spacing` as the distance of grid points along each axis.
// The indicator is first smoothed by the binomial kernel 1/4 (1, 2, 1) along each axis (more
// passes along the finer axes of an anisotropic voxel): on the bare indicator the surface
// follows the voxel steps and overestimates a ball's area by 6 to 10 %; smoothed, a ball of
// radius R has an area within 3 % of 4 pi R^2 from about 6 voxels of radius on.
[[nodiscard]] soma_shape_t Measured(const glial_cmp_t& soma, const VoxelSize& spacing);

}  // namespace soma_shape
}  // namespace glia
