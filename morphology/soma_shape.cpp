#include "morphology/soma_shape.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/imaging/marching_cubes.hpp"

namespace glia::soma_shape {
namespace {

// Taubin's weights and the number of lambda|mu pairs.
constexpr double lambda_c = 0.5;
constexpr double mu_c = -0.53;
constexpr int pairs_c = 40;
// How far from the middle of its grid edge a vertex may move, as a fraction of the edge: up to
// a sixth of the edge from either voxel centre, so that the surface of a single voxel keeps a
// volume and two sides of a one-voxel-thin soma never meet.
constexpr double reach_c = 1.0 / 3.0;

// A vertex of the surface in the units of the spacing, with the grid edge it may move along
// (axis -1: a vertex inside a cell, which stays where marching cubes put it).
struct Vertex {
  std::array<double, 3> at;
  int axis = -1;
  double low = 0.0, high = 0.0;
};

// On the 0/1 indicator a vertex on a grid edge sits exactly halfway along it: one coordinate
// ends in .5 and the two others are whole. Any other vertex lies inside a cell.
std::vector<Vertex> Vertices(const marching_cubes::TriangleMesh& mesh, const double scale[3]) {
  std::vector<Vertex> vertices(mesh.vertices.size());
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    Vertex& v = vertices[k];
    int halves = 0, whole = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const double x = mesh.vertices[k][std::size_t(axis)];
      v.at[std::size_t(axis)] = x * scale[axis];
      if (x == std::floor(x)) {
        ++whole;
      } else if (x - std::floor(x) == 0.5) {
        ++halves;
        v.axis = axis;
        v.low = v.at[std::size_t(axis)] - reach_c * scale[axis];
        v.high = v.at[std::size_t(axis)] + reach_c * scale[axis];
      }
    }
    if (halves != 1 || whole != 2) v.axis = -1;
  }
  return vertices;
}

// The vertices that share a triangle side with each vertex, each once, in increasing order.
std::vector<std::vector<std::int64_t>> Neighbours(const marching_cubes::TriangleMesh& mesh) {
  std::vector<std::vector<std::int64_t>> next(mesh.vertices.size());
  for (const auto& t : mesh.triangles)
    for (std::size_t i = 0; i < 3; ++i) {
      next[std::size_t(t[i])].push_back(t[(i + 1) % 3]);
      next[std::size_t(t[i])].push_back(t[(i + 2) % 3]);
    }
  for (auto& list : next) {
    std::ranges::sort(list);
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return next;
}

// One step of the umbrella operator with weight `weight`, every vertex from the positions
// before the step, each along its own edge and within its reach.
void Step(std::vector<Vertex>& vertices, const std::vector<std::vector<std::int64_t>>& next,
          double weight, std::vector<double>& moved) {
  moved.resize(vertices.size());
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    const Vertex& v = vertices[k];
    if (v.axis < 0 || next[k].empty()) continue;
    const auto axis = std::size_t(v.axis);
    double sum = 0.0;
    for (const std::int64_t n : next[k]) sum += vertices[std::size_t(n)].at[axis];
    const double mean = sum / double(next[k].size());
    moved[k] = std::clamp(v.at[axis] + weight * (mean - v.at[axis]), v.low, v.high);
  }
  for (std::size_t k = 0; k < vertices.size(); ++k)
    if (vertices[k].axis >= 0 && !next[k].empty())
      vertices[k].at[std::size_t(vertices[k].axis)] = moved[k];
}

}  // namespace

SomaShape Measured(const VoxelList& soma_sites, const VoxelSize& spacing) {
  SomaShape shape;
  if (soma_sites.empty()) return shape;
  // The soma's bounding box with one voxel of background all round.
  const std::vector<std::int64_t>* axes[3] = {&soma_sites.depths(), &soma_sites.rows(),
                                              &soma_sites.cols()};
  std::int64_t low[3], high[3];
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const auto [min, max] = std::minmax_element(axes[axis]->begin(), axes[axis]->end());
    low[axis] = *min - 1;
    high[axis] = *max + 1;
  }
  Volume<float> indicator(Shape{high[0] - low[0] + 1, high[1] - low[1] + 1, high[2] - low[2] + 1},
                          0.0F);
  for (const auto [d, r, c] : soma_sites) indicator(d - low[0], r - low[1], c - low[2]) = 1.0F;
  const marching_cubes::TriangleMesh mesh = marching_cubes::MarchingCubes(indicator, 0.5, 1);

  const double scale[3] = {spacing.depth, spacing.row, spacing.col};
  std::vector<Vertex> vertices = Vertices(mesh, scale);
  const std::vector<std::vector<std::int64_t>> next = Neighbours(mesh);
  std::vector<double> moved;
  for (int pair = 0; pair < pairs_c; ++pair) {
    Step(vertices, next, lambda_c, moved);
    Step(vertices, next, mu_c, moved);
  }

  // Area, and the enclosed volume by the divergence theorem: the triangles are wound so that
  // their normals point out of the soma.
  double six_volumes = 0.0;
  for (const auto& triangle : mesh.triangles) {
    const auto& a = vertices[std::size_t(triangle[0])].at;
    const auto& b = vertices[std::size_t(triangle[1])].at;
    const auto& c = vertices[std::size_t(triangle[2])].at;
    double e[2][3];
    for (std::size_t axis = 0; axis < 3; ++axis) {
      e[0][axis] = b[axis] - a[axis];
      e[1][axis] = c[axis] - a[axis];
    }
    const double x = e[0][1] * e[1][2] - e[0][2] * e[1][1];
    const double y = e[0][2] * e[1][0] - e[0][0] * e[1][2];
    const double z = e[0][0] * e[1][1] - e[0][1] * e[1][0];
    shape.surface += std::sqrt(x * x + y * y + z * z) / 2.0;
    six_volumes += a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  shape.enclosed = six_volumes / 6.0;
  if (shape.surface > 0.0)
    shape.sphericity =
        std::cbrt(std::numbers::pi) * std::pow(6.0 * shape.enclosed, 2.0 / 3.0) / shape.surface;
  return shape;
}

}  // namespace glia::soma_shape
