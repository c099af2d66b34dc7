// Small-component removal against a component search written out plainly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/imaging/small_components.hpp"

namespace glia {
namespace {

constexpr EdgeRule kEdge = EdgeRule::OutsideIsBackground;

// Every voxel of a component of at most `max_area` voxels set to 0, the components found by
// a breadth-first search from each voxel in turn.
BinaryMap BruteForce(const BinaryMap& map, std::int64_t max_area, Connectivity connectivity) {
  const Shape s = map.shape();
  BinaryMap kept = map;
  std::vector<bool> seen(static_cast<std::size_t>(s.size()), false);
  const auto adjacent = [&](std::int64_t dd, std::int64_t dr, std::int64_t dc) {
    const std::int64_t steps = std::abs(dd) + std::abs(dr) + std::abs(dc);
    return steps > 0 && (connectivity == Connectivity::Full26 || steps == 1);
  };
  for (std::int64_t start = 0; start < s.size(); ++start) {
    if (map[start] == 0 || seen[start]) continue;
    std::vector<std::int64_t> component{start};
    seen[start] = true;
    for (std::size_t k = 0; k < component.size(); ++k) {
      const std::int64_t i = component[k];
      const std::int64_t d = i / s.plane(), r = i / s.cols % s.rows, c = i % s.cols;
      for (std::int64_t dd = -1; dd <= 1; ++dd)
        for (std::int64_t dr = -1; dr <= 1; ++dr)
          for (std::int64_t dc = -1; dc <= 1; ++dc) {
            if (!adjacent(dd, dr, dc) || !s.contains(d + dd, r + dr, c + dc)) continue;
            const std::int64_t n = s.index(d + dd, r + dr, c + dc);
            if (map[n] != 0 && !seen[n]) {
              seen[n] = true;
              component.push_back(n);
            }
          }
    }
    if (static_cast<std::int64_t>(component.size()) <= max_area)
      for (const std::int64_t i : component) kept[i] = 0;
  }
  return kept;
}

TEST(WithoutSmallComponents, MatchesABreadthFirstSearchOnRandomMaps) {
  std::mt19937 random(3);
  for (const double density : {0.15, 0.35, 0.6})
    for (const Shape& shape : {Shape{1, 9, 11}, Shape{6, 7, 5}, Shape{3, 1, 13}}) {
      std::bernoulli_distribution on(density);
      BinaryMap map(shape);
      for (auto& v : map.values()) v = on(random);
      for (const Connectivity connectivity : {Connectivity::Face6, Connectivity::Full26})
        for (const std::int64_t max_area : {0, 1, 3, 10, 1000}) {
          EXPECT_TRUE(WithoutSmallComponents(map, max_area, connectivity, kEdge) ==
                      BruteForce(map, max_area, connectivity))
              << shape.str() << " density " << density << " area " << max_area;
        }
    }
}

TEST(WithoutSmallComponents, KeepsValuesAndBoundsInclusively) {
  BinaryMap map(Shape{1, 3, 8}, 0);
  map(0, 0, 0) = map(0, 0, 1) = 1;                 // two voxels
  map(0, 2, 5) = map(0, 1, 6) = map(0, 0, 7) = 1;  // three, joined by corners only
  const BinaryMap two_removed = WithoutSmallComponents(map, 2, Connectivity::Full26, kEdge);
  EXPECT_EQ(two_removed(0, 0, 0), 0);
  EXPECT_EQ(two_removed(0, 1, 6), 1);
  // Under face connectivity the diagonal voxels are three components of one voxel.
  EXPECT_EQ(WithoutSmallComponents(map, 2, Connectivity::Face6, kEdge)(0, 1, 6), 0);
  EXPECT_THROW((void)WithoutSmallComponents(map, 2, Connectivity::Full26, EdgeRule::OutsideIsZero),
               std::invalid_argument);
}

}  // namespace
}  // namespace glia
