#include "morphology/convex_hull.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "platform/system/exact_decimal.hpp"

namespace glia::convex_hull {
namespace {

// Only the nearest and the farthest point of each line along `axis` can be a hull vertex:
// the others lie between them. Keeps those two per line, in a fixed order.
std::vector<VoxelTriple> LineEnds(const std::vector<VoxelTriple>& voxels, std::size_t axis) {
  const std::size_t a = axis == 0 ? 1 : 0, b = axis == 2 ? 1 : 2;
  std::map<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>> ends;
  for (const VoxelTriple& v : voxels) {
    const auto [at, fresh] = ends.try_emplace({v[a], v[b]}, v[axis], v[axis]);
    if (fresh) continue;
    at->second.first = std::min(at->second.first, v[axis]);
    at->second.second = std::max(at->second.second, v[axis]);
  }
  std::vector<VoxelTriple> kept;
  kept.reserve(2 * ends.size());
  for (const auto& [line, range] : ends)
    for (const std::int64_t t : {range.first, range.second}) {
      VoxelTriple v{};
      v[a] = line.first;
      v[b] = line.second;
      v[axis] = t;
      kept.push_back(v);
      if (range.first == range.second) break;
    }
  return kept;
}

std::int64_t Determinant(const VoxelTriple& o, const VoxelTriple& p, const VoxelTriple& q,
                         const VoxelTriple& r) {
  const std::int64_t a0 = p[0] - o[0], a1 = p[1] - o[1], a2 = p[2] - o[2];
  const std::int64_t b0 = q[0] - o[0], b1 = q[1] - o[1], b2 = q[2] - o[2];
  const std::int64_t c0 = r[0] - o[0], c1 = r[1] - o[1], c2 = r[2] - o[2];
  return a0 * (b1 * c2 - b2 * c1) - a1 * (b0 * c2 - b2 * c0) + a2 * (b0 * c1 - b1 * c0);
}

// The triangles of the hull of `points` (option Qt: every facet triangulated), as positions
// in `points`; none when qhull does not build a hull.
std::vector<std::array<std::size_t, 3>> Triangles(const std::vector<VoxelTriple>& points) {
  std::vector<coordT> coordinates;
  coordinates.reserve(3 * points.size());
  for (const VoxelTriple& p : points)
    for (const std::int64_t x : p) coordinates.push_back(static_cast<coordT>(x));
  // qhull's messages (a flat input, a precision problem) are not the run's.
  FILE* silent = std::fopen("/dev/null", "w");
  if (silent == nullptr) silent = std::tmpfile();
  if (silent == nullptr) return {};
  qhT state;
  qhT* qh = &state;
  qh_zero(qh, silent);
  char options[] = "qhull Qt";
  const int failed = qh_new_qhull(qh, 3, static_cast<int>(points.size()), coordinates.data(), False,
                                  options, nullptr, silent);
  std::vector<std::array<std::size_t, 3>> triangles;
  if (failed == 0) {
    facetT* facet;
    FORALLfacets {
      std::array<std::size_t, 3> corner{};
      int n = 0;
      vertexT* vertex;
      vertexT** vertexp;
      FOREACHvertex_(facet->vertices) {
        if (n < 3) corner[n] = static_cast<std::size_t>(qh_pointid(qh, vertex->point));
        ++n;
      }
      if (n == 3) triangles.push_back(corner);
    }
  }
  qh_freeqhull(qh, !qh_ALL);
  int still_long = 0, total_long = 0;
  qh_memfreeshort(qh, &still_long, &total_long);
  std::fclose(silent);
  return triangles;
}

std::int64_t Cross(const VoxelTriple& o, const VoxelTriple& a, const VoxelTriple& b) {
  return (a[1] - o[1]) * (b[2] - o[2]) - (a[2] - o[2]) * (b[1] - o[1]);
}

}  // namespace

double Volume(const HullMesh& mesh, const VoxelSize& spacing) {
  if (mesh.triangles.empty()) return 0.0;
  // Six times the volume in cubic voxels: the tetrahedra from one corner to every triangle
  // tile the hull, since a point of a convex body sees each facet from its inner side.
  std::int64_t six_volume = 0;
  for (const auto& [a, b, c] : mesh.triangles) {
    const std::int64_t det =
        Determinant(mesh.points.front(), mesh.points[a], mesh.points[b], mesh.points[c]);
    six_volume += det < 0 ? -det : det;
  }
  // Formed from the decimal voxel sizes, so that a volume short in decimal prints short.
  const double factors[] = {double(six_volume), spacing.depth, spacing.row, spacing.col};
  return exact_decimal::ProductDividedBy(factors, 6.0);
}

double Volume(const std::vector<VoxelTriple>& voxels, const VoxelSize& spacing) {
  return Volume(Mesh(voxels), spacing);
}

HullMesh Mesh(const std::vector<VoxelTriple>& voxels) {
  HullMesh mesh;
  const std::vector<VoxelTriple> points = LineEnds(voxels, 0);
  if (points.size() < 4) return mesh;
  const std::vector<std::array<std::size_t, 3>> triangles = Triangles(points);
  // Only the points that are corners of a triangle, renumbered in order of first use.
  std::map<std::size_t, std::size_t> renumbered;
  for (const auto& triangle : triangles) {
    std::array<std::size_t, 3> corners{};
    for (std::size_t k = 0; k < 3; ++k) {
      const auto [at, fresh] = renumbered.try_emplace(triangle[k], mesh.points.size());
      if (fresh) mesh.points.push_back(points[triangle[k]]);
      corners[k] = at->second;
    }
    mesh.triangles.push_back(corners);
  }
  return mesh;
}

double ProjectedArea(const std::vector<VoxelTriple>& voxels, const VoxelSize& spacing) {
  std::vector<VoxelTriple> points;
  for (VoxelTriple v : LineEnds(voxels, 2)) {
    v[0] = 0;
    points.push_back(v);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.size() < 3) return 0.0;
  // Andrew's monotone chain, in (row, column).
  std::vector<VoxelTriple> hull(2 * points.size());
  std::size_t k = 0;
  for (const VoxelTriple& p : points) {
    while (k >= 2 && Cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
    hull[k++] = p;
  }
  for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  hull.resize(k - 1);
  std::int64_t twice_area = 0;
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const VoxelTriple& p = hull[i];
    const VoxelTriple& q = hull[(i + 1) % hull.size()];
    twice_area += p[1] * q[2] - p[2] * q[1];
  }
  if (twice_area < 0) twice_area = -twice_area;
  const double factors[] = {double(twice_area), 0.5, spacing.row, spacing.col};
  return exact_decimal::Product(factors);
}

}  // namespace glia::convex_hull
