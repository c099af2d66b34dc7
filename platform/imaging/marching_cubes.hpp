// Iso-surface extraction by marching cubes with topological guarantees (Lewiner, Lopes, Vieira
// and Tavares 2003, "Efficient implementation of Marching Cubes' cases with topological
// guarantees"): the surface of every cell has the topology of the trilinear interpolant of its
// eight corner values. Ambiguous faces are resolved by the asymptotic decider, so that the two
// cells sharing a face cut it alike and the mesh is watertight; the interior test decides
// whether two surface pieces of a cell are joined by a tunnel through the cell.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/core/volume.hpp"

namespace glia::marching_cubes {

struct TriangleMesh {
  std::vector<std::array<double, 3>> vertices;         // (depth, row, column), voxel units
  std::vector<std::array<std::int64_t, 3>> triangles;  // vertex indices
};

// The surface where `volume` crosses `level`, on the coarse grid that samples the volume every
// `step` voxels along each axis (voxels 0, step, 2 step, ...; unit spacing). Vertices lie on the
// crossings of the grid edges, linearly interpolated; each grid edge gives one vertex shared by
// all its cells, and some cells add vertices inside (the middle of a piece of seven or more
// sides, the inner ring of a tunnel). Triangles are wound counter-clockwise seen from the side
// below the level (a blob of values above the level gets outward normals). Voxels beyond the last
// sample are not read. Fails with the reason when the sampled grid has fewer than two samples along
// an axis or no surface crosses it.
[[nodiscard]] TriangleMesh MarchingCubes(const Volume<float>& volume, double level,
                                         std::int64_t step);

}  // namespace glia::marching_cubes
