// Morphology of cells whose answers are known by hand: stars, a Y, boxes and flat or straight point
// sets for the territory hull, a ball for the soma surface, and the process radius against a
// brute-force search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "morphology/cell_morphology.hpp"
#include "morphology/convex_hull.hpp"
#include "morphology/process_radius.hpp"
#include "morphology/soma_shape.hpp"
#include "morphology/tree_metrics.hpp"
#include "platform/system/number_format.hpp"

namespace glia {
namespace {

constexpr VoxelSize unit_c{1.0, 1.0, 1.0};

CellNode Node(double d, double r, double c, std::int64_t parent) {
  return {{d, r, c}, {std::llround(d), std::llround(r), std::llround(c)}, parent};
}

// A root at (10, 10, 10) with one straight process of `length` voxels along each listed axis
// direction, starting one voxel from the root: each process holds length + 1 nodes.
std::vector<CellNode> Star(const std::vector<std::array<int, 3>>& directions, std::int64_t length) {
  std::vector<CellNode> nodes{Node(10, 10, 10, -1)};
  for (const auto& u : directions) {
    std::int64_t parent = 0;
    for (std::int64_t k = 1; k <= length + 1; ++k) {
      nodes.push_back(
          Node(10.0 + double(k * u[0]), 10.0 + double(k * u[1]), 10.0 + double(k * u[2]), parent));
      parent = std::int64_t(nodes.size()) - 1;
    }
  }
  return nodes;
}

TEST(CellMorphology, StarOfStraightProcesses) {
  const std::vector<std::array<int, 3>> axes = {{0, 0, 1},  {0, 1, 0},  {1, 0, 0},
                                                {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}};
  struct Case {
    std::size_t processes;
    std::int64_t length;
    VoxelSize spacing;
    double step;
  };
  for (const Case& c : std::vector<Case>{{1, 5, unit_c, 1.0},
                                         {4, 7, unit_c, 0.5},
                                         {6, 9, unit_c, 1.0},
                                         {6, 6, VoxelSize{0.5, 0.5, 0.5}, 0.25}}) {
    SCOPED_TRACE(std::to_string(c.processes) + " processes of " + std::to_string(c.length));
    const std::vector<std::array<int, 3>> directions(axes.begin(),
                                                     axes.begin() + std::ptrdiff_t(c.processes));
    const std::vector<CellNode> nodes = Star(directions, c.length);
    const double unit = c.spacing.row;
    const auto k = std::int64_t(c.processes);
    const BranchingMeasures b = tree_metrics::Branching(nodes, c.spacing);
    EXPECT_DOUBLE_EQ(b.process_length, double(k * c.length) * unit);
    EXPECT_EQ(b.primary_processes, k);
    EXPECT_EQ(b.branch_points, 0);
    EXPECT_EQ(b.terminal_points, k);
    EXPECT_EQ(b.max_branch_order, 1);
    EXPECT_DOUBLE_EQ(b.max_path_distance, double(c.length + 1) * unit);
    EXPECT_DOUBLE_EQ(b.max_extent, double(c.length + 1) * unit);

    const ShollProfile sholl = tree_metrics::Sholl(nodes, c.spacing, c.step);
    const double reach = double(c.length + 1) * unit;
    ASSERT_EQ(sholl.radii.size(), std::size_t(std::llround(reach / c.step)));
    for (std::size_t i = 0; i < sholl.radii.size(); ++i) {
      EXPECT_DOUBLE_EQ(sholl.radii[i], double(i + 1) * c.step);
      EXPECT_EQ(sholl.intersections[i], k) << "radius " << sholl.radii[i];
    }
    EXPECT_EQ(sholl.max_intersections, k);
    EXPECT_DOUBLE_EQ(sholl.critical_radius, c.step);
    EXPECT_EQ(sholl.sum_intersections, k * std::int64_t(sholl.radii.size()));
    EXPECT_DOUBLE_EQ(sholl.ending_radius, reach);
  }
}

TEST(CellMorphology, YBranchesOnceToOrderTwo) {
  // Stem 0 -> 1 -> 2 -> 3 along columns, then two arms of two nodes each from node 3.
  std::vector<CellNode> nodes{Node(0, 0, 0, -1), Node(0, 0, 1, 0), Node(0, 0, 2, 1),
                              Node(0, 0, 3, 2)};
  nodes.push_back(Node(0, 1, 4, 3));
  nodes.push_back(Node(0, 2, 5, 4));
  nodes.push_back(Node(0, -1, 4, 3));
  nodes.push_back(Node(0, -2, 5, 6));
  const BranchingMeasures b = tree_metrics::Branching(nodes, unit_c);
  EXPECT_EQ(b.primary_processes, 1);
  EXPECT_EQ(b.branch_points, 1);
  EXPECT_EQ(b.terminal_points, 2);
  EXPECT_EQ(b.max_branch_order, 2);
  EXPECT_DOUBLE_EQ(b.process_length, 2.0 + 4.0 * std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(b.max_path_distance, 3.0 + 2.0 * std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(b.max_extent, std::sqrt(29.0));

  // Radii 2, 4: one edge (1, 2] ... the stem below r = 3, both arms beyond it.
  const ShollProfile sholl = tree_metrics::Sholl(nodes, unit_c, 2.0);
  EXPECT_EQ(sholl.radii, (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ(sholl.intersections, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(sholl.max_intersections, 2);
  EXPECT_EQ(sholl.critical_radius, 4.0);
  EXPECT_EQ(sholl.sum_intersections, 3);
  EXPECT_EQ(sholl.ending_radius, 4.0);
}

TEST(CellMorphology, AnEdgeCountsWhereOneEndIsNearerThanTheRadiusAndTheOtherNot) {
  // Nodes at distances 0, 1, 2 exactly: the radius 1 meets the root edge only, the radius 2
  // the second edge only (its nearer end lies at 1 < 2 and its farther end at 2 >= 2).
  const std::vector<CellNode> nodes{Node(0, 0, 0, -1), Node(0, 0, 1, 0), Node(0, 0, 2, 1)};
  const ShollProfile sholl = tree_metrics::Sholl(nodes, unit_c, 1.0);
  EXPECT_EQ(sholl.intersections, (std::vector<std::int64_t>{1, 1}));
  // A root whose only nodes lie nearer than one step has no radius at all.
  const ShollProfile none = tree_metrics::Sholl(nodes, unit_c, 2.5);
  EXPECT_TRUE(none.radii.empty());
  EXPECT_EQ(none.max_intersections, 0);
  EXPECT_EQ(none.ending_radius, 0.0);
}

TEST(CellMorphology, RefusesAShollStepThatIsNotPositiveOrGivesTooManyRadii) {
  const std::vector<CellNode> nodes = Star({{0, 0, 1}}, 3);
  for (const double step : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()})
    EXPECT_THROW(static_cast<void>(tree_metrics::Sholl(nodes, unit_c, step)), std::invalid_argument)
        << step;
  EXPECT_THROW(static_cast<void>(tree_metrics::Sholl(nodes, unit_c, 1e-300)), std::runtime_error);
}

using Voxels = std::vector<convex_hull::VoxelTriple>;

Voxels Box(std::int64_t depths, std::int64_t rows, std::int64_t cols, bool filled) {
  Voxels voxels;
  for (std::int64_t d = 0; d <= depths; ++d)
    for (std::int64_t r = 0; r <= rows; ++r)
      for (std::int64_t c = 0; c <= cols; ++c) {
        const bool corner =
            (d == 0 || d == depths) && (r == 0 || r == rows) && (c == 0 || c == cols);
        if (filled || corner) voxels.push_back({d + 3, r - 2, c + 5});
      }
  return voxels;
}

TEST(Territory, BoxHullVolumeAndProjectedAreaAreExact) {
  struct Case {
    bool filled;
    VoxelSize spacing;
  };
  for (const Case& c : std::vector<Case>{{false, unit_c},
                                         {true, unit_c},
                                         {false, VoxelSize{2.0, 0.5, 0.25}},
                                         {true, VoxelSize{4.0, 0.125, 0.5}}}) {
    SCOPED_TRACE(std::string(c.filled ? "filled" : "corners") + " at " +
                 std::to_string(c.spacing.depth) + " x " + std::to_string(c.spacing.row));
    const Voxels box = Box(3, 4, 5, c.filled);
    EXPECT_EQ(convex_hull::Volume(box, c.spacing), 60.0 * c.spacing.volume());
    EXPECT_EQ(convex_hull::ProjectedArea(box, c.spacing), 20.0 * c.spacing.row * c.spacing.col);
  }
  // Decimal sizes: the values are the decimals they are (2.4, not 2.4000000000000004).
  const Voxels box = Box(3, 4, 5, false);
  EXPECT_EQ(ShortestDecimal(convex_hull::Volume(box, VoxelSize{1.0, 0.2, 0.2})), "2.4");
  EXPECT_EQ(ShortestDecimal(convex_hull::ProjectedArea(box, VoxelSize{1.0, 0.2, 0.2})), "0.8");
  EXPECT_EQ(ShortestDecimal(convex_hull::Volume(box, VoxelSize{0.3, 0.1, 0.7})), "1.26");
  // A tetrahedron, and a slanted one: |det| / 6.
  EXPECT_EQ(convex_hull::Volume({{0, 0, 0}, {6, 0, 0}, {0, 6, 0}, {0, 0, 6}}, unit_c), 36.0);
  EXPECT_EQ(convex_hull::Volume({{0, 0, 0}, {1, 2, 3}, {4, 0, 1}, {2, 5, 0}}, unit_c),
            std::abs(1.0 * (0 * 0 - 1 * 5) - 2.0 * (4 * 0 - 1 * 2) + 3.0 * (4 * 5 - 0 * 2)) / 6.0);
}

TEST(Territory, FlatOrStraightPointsHaveNoVolumeAndNeverFail) {
  Voxels plane, line, few = {{0, 0, 0}, {1, 2, 3}, {4, 4, 4}};
  for (std::int64_t r = 0; r < 6; ++r)
    for (std::int64_t c = 0; c < 7; ++c) plane.push_back({2, r, (c * r) % 7});
  for (std::int64_t k = 0; k < 9; ++k) line.push_back({k, 2 * k, 3 * k});
  Voxels slanted;  // the plane d = r + c
  for (std::int64_t r = 0; r < 5; ++r)
    for (std::int64_t c = 0; c < 5; ++c) slanted.push_back({r + c, r, c});
  for (const Voxels& points : {plane, line, few, slanted, Voxels{}})
    EXPECT_EQ(convex_hull::Volume(points, unit_c), 0.0);
  EXPECT_EQ(convex_hull::ProjectedArea(line, unit_c), 0.0);
  EXPECT_GT(convex_hull::ProjectedArea(plane, unit_c), 0.0);
  EXPECT_EQ(convex_hull::ProjectedArea(slanted, unit_c), 16.0);
  // Points along depth only project onto one point.
  EXPECT_EQ(convex_hull::ProjectedArea({{0, 1, 1}, {5, 1, 1}, {9, 1, 1}}, unit_c), 0.0);
}

// A ball of radius `radius` micrometres about the middle of a volume, sampled with `spacing`.
VoxelList Ball(double radius, const VoxelSize& spacing) {
  VoxelList ball;
  const std::int64_t reach[3] = {std::int64_t(radius / spacing.depth) + 2,
                                 std::int64_t(radius / spacing.row) + 2,
                                 std::int64_t(radius / spacing.col) + 2};
  for (std::int64_t d = -reach[0]; d <= reach[0]; ++d)
    for (std::int64_t r = -reach[1]; r <= reach[1]; ++r)
      for (std::int64_t c = -reach[2]; c <= reach[2]; ++c) {
        const double x = d * spacing.depth, y = r * spacing.row, z = c * spacing.col;
        if (x * x + y * y + z * z > radius * radius) continue;
        ball.push_back({d + reach[0], r + reach[1], c + reach[2]});
      }
  return ball;
}

TEST(SomaShape, BallSurfaceAndSphericityWithinAFewPercent) {
  // Balls of 6 voxels of radius and more along every axis within 3 %; sampled more coarsely
  // along depth (5 and 8 voxels of radius there) the area within 4 % and the sphericity 6 %.
  struct Case {
    double radius;
    VoxelSize spacing;
    double area_bound, sphericity_bound;
  };
  for (const Case& c : std::vector<Case>{{6.0, unit_c, 0.03, 0.03},
                                         {8.0, unit_c, 0.03, 0.03},
                                         {12.0, unit_c, 0.03, 0.03},
                                         {20.0, unit_c, 0.03, 0.03},
                                         {10.0, VoxelSize{2.0, 0.5, 0.5}, 0.04, 0.06},
                                         {8.0, VoxelSize{1.0, 0.25, 0.5}, 0.04, 0.06}}) {
    SCOPED_TRACE("radius " + std::to_string(c.radius));
    const SomaShape shape = soma_shape::Measured(Ball(c.radius, c.spacing), c.spacing);
    EXPECT_NEAR(shape.surface / (4.0 * std::numbers::pi * c.radius * c.radius), 1.0, c.area_bound);
    EXPECT_NEAR(shape.sphericity, 1.0, c.sphericity_bound);
    EXPECT_LE(shape.sphericity, 1.0);
  }
  // A cube of 10^3 voxels: the smoothed surface rounds its edges and corners, so its area is a
  // little less than 600 and it encloses a little less than its 1000 voxels; it is less round
  // than a ball.
  VoxelList cube;
  for (std::int64_t d = 0; d < 10; ++d)
    for (std::int64_t r = 0; r < 10; ++r)
      for (std::int64_t c = 0; c < 10; ++c) {
        cube.push_back({d, r, c});
      }
  const SomaShape shape = soma_shape::Measured(cube, unit_c);
  EXPECT_LT(shape.surface, 600.0);
  EXPECT_GT(shape.surface, 500.0);
  EXPECT_LT(shape.enclosed, 1000.0);
  EXPECT_GT(shape.enclosed, 950.0);
  EXPECT_LT(shape.sphericity, 0.95);
}

// An ellipsoid of semi-axes `a` along depth, `b` along rows and `c` along columns
// (micrometres), voxels whose centres lie inside it.
VoxelList Ellipsoid(double a, double b, double c, const VoxelSize& spacing) {
  VoxelList ellipsoid;
  const std::int64_t reach[3] = {std::int64_t(a / spacing.depth) + 1,
                                 std::int64_t(b / spacing.row) + 1,
                                 std::int64_t(c / spacing.col) + 1};
  for (std::int64_t d = -reach[0]; d <= reach[0]; ++d)
    for (std::int64_t r = -reach[1]; r <= reach[1]; ++r)
      for (std::int64_t k = -reach[2]; k <= reach[2]; ++k) {
        const double x = d * spacing.depth / a, y = r * spacing.row / b, z = k * spacing.col / c;
        if (x * x + y * y + z * z <= 1.0)
          ellipsoid.push_back({d + reach[0], r + reach[1], k + reach[2]});
      }
  return ellipsoid;
}

// A disc of `planes` planes whose voxel centres lie within `radius` micrometres of its axis.
VoxelList Disc(double radius, std::int64_t planes, const VoxelSize& spacing) {
  VoxelList disc;
  const std::int64_t reach = std::int64_t(radius / spacing.row) + 1;
  for (std::int64_t d = 0; d < planes; ++d)
    for (std::int64_t r = -reach; r <= reach; ++r)
      for (std::int64_t c = -reach; c <= reach; ++c) {
        const double y = r * spacing.row, z = c * spacing.col;
        if (y * y + z * z <= radius * radius) disc.push_back({d, r + reach, c + reach});
      }
  return disc;
}

// The area of an ellipsoid by Knud Thomsen's formula, within 1.1 % of the exact one.
double EllipsoidArea(double a, double b, double c) {
  const double p = 1.6075;
  return 4.0 * std::numbers::pi *
         std::pow((std::pow(a * b, p) + std::pow(a * c, p) + std::pow(b * c, p)) / 3.0, 1.0 / p);
}

TEST(SomaShape, ThinAndCoarselySampledSomasHaveAClosedSurface) {
  // Voxels of 0.2 um laterally and 0.2 to 5 um in depth. The discs are cylinders of 5 um
  // radius and one to three planes of thickness; the ellipsoids of 10 x 6 x 4 um and
  // 4 x 6 x 6 um (depth x row x column) hold as few as 3 planes at the coarsest depths, where
  // the stack of planes departs from the smooth body, so their bounds widen there.
  struct Case {
    const char* shape;
    double ratio;  // depth over lateral voxel side
    double bound;  // on |area / analytic area - 1|
  };
  const std::vector<Case> cases = {
      {"disc 1", 1, 0.06},  {"disc 2", 1, 0.05},  {"disc 3", 1, 0.05},  {"long", 1, 0.03},
      {"flat", 1, 0.03},    {"disc 1", 5, 0.07},  {"disc 2", 5, 0.06},  {"disc 3", 5, 0.05},
      {"long", 5, 0.04},    {"flat", 5, 0.09},    {"disc 1", 10, 0.05}, {"disc 2", 10, 0.04},
      {"disc 3", 10, 0.03}, {"long", 10, 0.06},   {"flat", 10, 0.09},   {"disc 1", 15, 0.03},
      {"disc 2", 15, 0.03}, {"disc 3", 15, 0.03}, {"long", 15, 0.16},   {"flat", 15, 0.35},
      {"disc 1", 25, 0.03}, {"disc 2", 25, 0.03}, {"disc 3", 25, 0.03}, {"long", 25, 0.07},
      {"flat", 25, 0.20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " at depth / lateral " + std::to_string(c.ratio));
    const VoxelSize spacing{0.2 * c.ratio, 0.2, 0.2};
    const std::string shape = c.shape;
    VoxelList soma;
    double analytic = 0.0;
    if (shape == "long") {
      soma = Ellipsoid(10.0, 6.0, 4.0, spacing);
      analytic = EllipsoidArea(10.0, 6.0, 4.0);
    } else if (shape == "flat") {
      soma = Ellipsoid(4.0, 6.0, 6.0, spacing);
      analytic = EllipsoidArea(4.0, 6.0, 6.0);
    } else {
      const std::int64_t planes = shape.back() - '0';
      soma = Disc(5.0, planes, spacing);
      const double thickness = double(planes) * spacing.depth;
      analytic = 2.0 * std::numbers::pi * 5.0 * 5.0 + 2.0 * std::numbers::pi * 5.0 * thickness;
    }
    const SomaShape measured = soma_shape::Measured(soma, spacing);
    EXPECT_NEAR(measured.surface / analytic, 1.0, c.bound);
    EXPECT_GT(measured.sphericity, 0.0);
    EXPECT_LE(measured.sphericity, 1.0);
    // The surface holds about as much as the voxels.
    EXPECT_NEAR(measured.enclosed / (double(soma.size()) * spacing.volume()), 1.0, 0.04);
  }
}

TEST(SomaShape, ASingleVoxelHasAClosedSurface) {
  VoxelList voxel;
  voxel.push_back({4, 0, 7});
  for (const VoxelSize& spacing : {unit_c, VoxelSize{3.0, 0.2, 0.2}, VoxelSize{0.2, 5.0, 0.2}}) {
    const SomaShape shape = soma_shape::Measured(voxel, spacing);
    EXPECT_GT(shape.surface, 0.0);
    EXPECT_GT(shape.enclosed, 0.0);
    EXPECT_LT(shape.enclosed, spacing.volume());
    EXPECT_GT(shape.sphericity, 0.0);
    EXPECT_LE(shape.sphericity, 1.0);
  }
  EXPECT_EQ(soma_shape::Measured(VoxelList(), unit_c).sphericity, 0.0);
}

TEST(CellMorphology, ACellWithoutProcessesHasZerosButItsSomaShape) {
  const VoxelList ball = Ball(8.0, unit_c);
  const std::vector<CellNode> root{{{10.0, 10.0, 10.0}, {}, -1}};  // the ball's centre
  const CellMorphology cell = cell_morphology::Measured(ball, root, unit_c, 1.0);
  EXPECT_EQ(cell.branching.process_length, 0.0);
  EXPECT_EQ(cell.branching.terminal_points, 0);
  EXPECT_TRUE(cell.sholl.radii.empty());
  EXPECT_EQ(cell.territory_volume, 0.0);
  EXPECT_EQ(cell.territory_to_soma_volume, 0.0);
  EXPECT_GT(cell.soma_shape.surface, 0.0);
  EXPECT_NEAR(cell.soma_shape.sphericity, 1.0, 0.05);
}

TEST(CellMorphology, AFailedPartLeavesTheOtherPartsStanding) {
  // A 3 x 3 x 3 soma with one straight process: a Sholl step that is refused, or one that
  // gives too many radii, fails the tree alone; the territory and the soma surface stand.
  VoxelList soma;
  for (std::int64_t d = 9; d < 12; ++d)
    for (std::int64_t r = 9; r < 12; ++r)
      for (std::int64_t c = 9; c < 12; ++c) soma.push_back({d, r, c});
  const std::vector<CellNode> nodes = Star({{0, 0, 1}, {0, 1, 0}}, 4);
  const CellMorphology whole = cell_morphology::Measured(soma, nodes, unit_c, 1.0);
  EXPECT_TRUE(whole.failures.empty());
  for (const double step : {0.0, std::numeric_limits<double>::quiet_NaN(), 1e-300}) {
    SCOPED_TRACE(step);
    const CellMorphology cell = cell_morphology::Measured(soma, nodes, unit_c, step);
    ASSERT_EQ(cell.failures.size(), 1U);
    EXPECT_EQ(cell.failures[0].part, CellPart::tree);
    EXPECT_NE(cell.failures[0].reason.find("Sholl step"), std::string::npos);
    EXPECT_TRUE(cell.Failed(CellPart::tree));
    EXPECT_FALSE(cell.Failed(CellPart::territory));
    EXPECT_EQ(cell.branching.process_length, 0.0);
    EXPECT_TRUE(cell.sholl.radii.empty());
    EXPECT_EQ(cell.territory_volume, whole.territory_volume);
    EXPECT_EQ(cell.soma_shape.surface, whole.soma_shape.surface);
    EXPECT_EQ(cell.soma_shape.sphericity, whole.soma_shape.sphericity);
  }
}

TEST(CellMorphology, TerritoryHoldsTheSomaAndTheProcessNodes) {
  // A 3 x 3 x 3 soma at the origin and one process node far out along columns: the hull is a
  // pyramid on the soma's far face plus the soma's cube.
  VoxelList soma;
  for (std::int64_t d = 0; d < 3; ++d)
    for (std::int64_t r = 0; r < 3; ++r)
      for (std::int64_t c = 0; c < 3; ++c) {
        soma.push_back({d, r, c});
      }
  const std::vector<CellNode> nodes{{{1.0, 1.0, 1.0}, {}, -1}, Node(1, 1, 8, 0)};
  const VoxelSize spacing{2.0, 0.5, 0.5};
  const CellMorphology cell = cell_morphology::Measured(soma, nodes, spacing, 1.0);
  // Cube of 2 x 2 x 2 voxels plus a pyramid of base 2 x 2 and height 6.
  EXPECT_EQ(cell.territory_volume, (8.0 + 4.0 * 6.0 / 3.0) * spacing.volume());
  EXPECT_EQ(cell.territory_to_soma_volume, cell.territory_volume / (27.0 * spacing.volume()));
  // Projected: the square of 2 x 2 and a triangle of base 2 and height 6.
  EXPECT_EQ(cell.territory_area, (4.0 + 6.0) * 0.25);
}

TEST(ProcessRadius, IsTheDistanceToTheNearestBackgroundVoxel) {
  // A block of 5 x 7 x 9 foreground voxels with a hole, in a volume of 9 x 11 x 13.
  BinaryMap map(Shape{9, 11, 13}, 0);
  for (std::int64_t d = 2; d < 7; ++d)
    for (std::int64_t r = 2; r < 9; ++r)
      for (std::int64_t c = 2; c < 11; ++c) map(d, r, c) = 1;
  map(4, 5, 8) = 0;
  const auto brute = [&](std::int64_t d, std::int64_t r, std::int64_t c, const VoxelSize& s) {
    if (map(d, r, c) == 0) return 0.0;
    double best = std::numeric_limits<double>::infinity();
    for (std::int64_t i = 0; i < map.size(); ++i) {
      if (map[i] != 0) continue;
      const Shape& shape = map.shape();
      const double x = double(i / shape.plane() - d) * s.depth,
                   y = double(i % shape.plane() / shape.cols - r) * s.row,
                   z = double(i % shape.cols - c) * s.col;
      best = std::min(best, std::sqrt(x * x + y * y + z * z));
    }
    return best;
  };
  for (const VoxelSize& spacing : {unit_c, VoxelSize{3.0, 0.5, 0.4}, VoxelSize{0.2, 1.0, 2.0}})
    for (std::int64_t d = 0; d < 9; ++d)
      for (std::int64_t r = 0; r < 11; ++r)
        for (std::int64_t c = 0; c < 13; ++c)
          ASSERT_DOUBLE_EQ(process_radius::AtVoxel(map, {d, r, c}, spacing),
                           brute(d, r, c, spacing))
              << d << " " << r << " " << c << " with depth size " << spacing.depth;
  // Without any background voxel there is nothing to measure to.
  EXPECT_EQ(process_radius::AtVoxel(BinaryMap(Shape{3, 3, 3}, 1), {1, 1, 1}, unit_c), 0.0);
}

}  // namespace
}  // namespace glia
