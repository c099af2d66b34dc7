// Lengths along the smoothed centre line of digital chains: straight and gently curved
// chains at many angles and voxel sizes measure their true length, where the voxel steps
// overshoot; the tree's shape (nodes, parents, branch and end points) stays.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "morphology/smoothed_centre_line.hpp"
#include "morphology/tree_metrics.hpp"

namespace glia {
namespace {

using Point = std::array<double, 3>;

// The voxels of a curve given at fine steps in voxel coordinates, each once, as a thinning
// leaves them, hanging from a root at `root` and from each other in order.
std::vector<CellNode> ChainOf(const std::vector<Point>& curve, const Point& root) {
  std::vector<CellNode> nodes{{root, {}, -1}};
  for (const Point& p : curve) {
    const Voxel v{std::llround(p[0]), std::llround(p[1]), std::llround(p[2])};
    if (nodes.size() > 1 && nodes.back().voxel == v) continue;
    nodes.push_back({{double(v.d), double(v.r), double(v.c)}, v, std::int64_t(nodes.size()) - 1});
  }
  return nodes;
}

// A bow from `a` to `b` (voxel coordinates) bulging by `sagitta` micrometres in the plane,
// sampled finely in voxel coordinates, and its length in micrometres.
std::vector<Point> Bow(const Point& a, const Point& b, double sagitta, const VoxelSize& s,
                       double& length) {
  const Point d{(b[0] - a[0]) * s.depth, (b[1] - a[1]) * s.row, (b[2] - a[2]) * s.col};
  const double plane = std::hypot(d[1], d[2]);
  const Point normal{0.0, -d[2] / plane, d[1] / plane};  // in the plane, across the chord
  std::vector<Point> curve;
  length = 0.0;
  const int steps = 4000;
  Point last{};
  for (int k = 0; k <= steps; ++k) {
    const double t = double(k) / steps;
    const double bulge = 4.0 * sagitta * t * (1.0 - t);
    const Point um{a[0] * s.depth + t * d[0] + bulge * normal[0],
                   a[1] * s.row + t * d[1] + bulge * normal[1],
                   a[2] * s.col + t * d[2] + bulge * normal[2]};
    if (k > 0) length += std::hypot(um[0] - last[0], um[1] - last[1], um[2] - last[2]);
    last = um;
    curve.push_back({um[0] / s.depth, um[1] / s.row, um[2] / s.col});
  }
  return curve;
}

TEST(SmoothedCentreLine, StraightAndGentlyCurvedChainsMeasureTheirLength) {
  struct Case {
    Point to;        // from (4, 30, 30), in voxels
    double sagitta;  // as a share of the chord
    VoxelSize spacing;
  };
  const VoxelSize cubic{1.0, 1.0, 1.0}, anisotropic{2.0, 1.0, 1.0}, fine{1.0, 0.2, 0.2};
  const std::vector<Case> cases = {
      {{4, 30, 70}, 0.0, cubic},        {{4, 60, 70}, 0.0, cubic},
      {{4, 47, 71}, 0.0, anisotropic},  {{10, 41, 62}, 0.0, anisotropic},
      {{12, 55, 5}, 0.0, anisotropic},  {{6, 61, 52}, 0.0, fine},
      {{4, 30, 70}, 0.1, cubic},        {{4, 47, 71}, 0.1, anisotropic},
      {{9, 62, 48}, 0.08, anisotropic}, {{4, 13, 66}, 0.12, anisotropic},
  };
  for (const Case& c : cases) {
    const Point from{4, 30, 30};
    const Point chord{(c.to[0] - from[0]) * c.spacing.depth, (c.to[1] - from[1]) * c.spacing.row,
                      (c.to[2] - from[2]) * c.spacing.col};
    double length = 0.0;
    const std::vector<CellNode> chain = ChainOf(
        Bow(from, c.to, c.sagitta * std::hypot(chord[0], chord[1], chord[2]), c.spacing, length),
        {4, 30, 20});
    const double stepped = tree_metrics::Branching(chain, c.spacing).process_length;
    const double smoothed =
        tree_metrics::Branching(smoothed_centre_line::Smoothed(chain, c.spacing), c.spacing)
            .process_length;
    SCOPED_TRACE(testing::Message()
                 << "to " << c.to[0] << "," << c.to[1] << "," << c.to[2] << " sagitta " << c.sagitta
                 << " depth " << c.spacing.depth << ": stepped " << stepped / length);
    EXPECT_NEAR(smoothed / length, 1.0, 0.02);
  }
  // The voxel steps alone overshoot an oblique chain by far more.
  double length = 0.0;
  const std::vector<CellNode> oblique =
      ChainOf(Bow({4, 30, 30}, {4, 47, 71}, 0.0, anisotropic, length), {4, 30, 20});
  EXPECT_GT(tree_metrics::Branching(oblique, anisotropic).process_length / length, 1.05);
}

TEST(SmoothedCentreLine, KeepsNodesParentsRootBranchAndEndPoints) {
  // Root, then a zigzag chain of 12 voxels along the columns (nodes 1 to 12) with a branch
  // point at node 6, where a side chain of 5 (nodes 13 to 17) starts.
  std::vector<CellNode> nodes{{{0.5, 0.5, 0.5}, {}, -1}};
  for (std::int64_t c = 0; c < 12; ++c)
    nodes.push_back({{0.0, double(c % 2), double(c + 3)}, {0, c % 2, c + 3}, c});
  for (std::int64_t r = 2; r < 7; ++r)
    nodes.push_back(
        {{0.0, double(r), 8.0}, {0, r, 8}, r == 2 ? 6 : std::int64_t(nodes.size()) - 1});
  const std::vector<CellNode> smoothed = smoothed_centre_line::Smoothed(nodes, {1.0, 1.0, 1.0});
  ASSERT_EQ(smoothed.size(), nodes.size());
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    EXPECT_EQ(smoothed[k].parent, nodes[k].parent);
    EXPECT_EQ(smoothed[k].voxel, nodes[k].voxel);
  }
  for (const std::size_t fixed : {0, 1, 6, 12, 17})  // root, its child, branch point, two ends
    EXPECT_EQ(smoothed[fixed].at, nodes[fixed].at) << fixed;
  // The zigzag flattens towards its middle row.
  EXPECT_NEAR(smoothed[3].at[1], 0.5, 0.25);
  EXPECT_NEAR(smoothed[9].at[1], 0.5, 0.25);
}

TEST(SmoothedCentreLine, WindowGrowsWithTheAnisotropy) {
  struct Case {
    VoxelSize spacing;
    int half_width;
  };
  for (const Case& c : {Case{{1.0, 1.0, 1.0}, 4}, Case{{2.0, 1.0, 1.0}, 6},
                        Case{{1.0, 0.2, 0.2}, 15}, Case{{0.5, 0.5, 1.0}, 6}})
    EXPECT_EQ(smoothed_centre_line::HalfWidth(c.spacing), c.half_width) << c.spacing.depth;
}

}  // namespace
}  // namespace glia
