// The shape of a soma: the area and the enclosed volume of one closed surface about its voxels,
// and its sphericity.
#pragma once

#include "platform/core/voxel.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia {

struct SomaShape {
  double surface = 0.0;   // area of the closed surface, in the units of the spacing
  double enclosed = 0.0;  // the volume that surface encloses
  // pi^(1/3) (6 V)^(2/3) / A of the same surface, V = enclosed and A = surface: 1 for a ball
  // and less for any other closed surface (the isoperimetric inequality); 0 for a soma
  // without voxels.
  double sphericity = 0.0;
};

namespace soma_shape {

// The surface: marching cubes (marching_cubes::MarchingCubes) at level 0.5 on the soma's
// indicator (1 on its voxels, 0 elsewhere) over its bounding box padded by one voxel of
// background, so that it is closed for every soma, a single voxel or a single plane included,
// and a soma cut by the volume's border is closed there. Every vertex of that surface lies
// halfway along a grid edge from a soma voxel to a background voxel. In the units of `spacing`
// the vertices are then smoothed by Taubin's lambda|mu filter (Taubin 1995, "A signal
// processing approach to fair surface design"), each moving along its own grid edge only and
// never closer than a sixth of it to either voxel centre: the surface keeps its topology and
// always separates the soma's voxel centres from the background's. On the bare indicator the
// surface follows the voxel steps and overestimates a ball's area by 6 to 10 %; smoothed, a
// ball of 6 voxels of radius or more has an area within 3 % of 4 pi R^2 (4 % with 5 to 8
// voxels of radius along a coarser depth), and a flat soma keeps its flat faces.
[[nodiscard]] SomaShape Measured(const VoxelList& soma_sites, const VoxelSize& spacing);

}  // namespace soma_shape
}  // namespace glia
