// The spanning tree of a skeleton component: its length against a brute-force minimum
// spanning tree, loops and clumps, and the rooted walk that the SWC files follow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "morphology/skeleton_tree.hpp"
#include "platform/imaging/labeling.hpp"

namespace glia {
namespace {

VoxelList Picker(const std::vector<Voxel>& sites) { return VoxelList(sites.begin(), sites.end()); }

// Prim's algorithm over all pairs of 26-neighbours, weights in voxels or micrometres.
double BruteForceLength(const std::vector<Voxel>& sites, const VoxelSize& size) {
  const std::size_t n = sites.size();
  const auto weight = [&](std::size_t a, std::size_t b) {
    const std::int64_t dd = sites[a].d - sites[b].d, dr = sites[a].r - sites[b].r,
                       dc = sites[a].c - sites[b].c;
    if (std::abs(dd) > 1 || std::abs(dr) > 1 || std::abs(dc) > 1)
      return std::numeric_limits<double>::infinity();
    return std::sqrt(std::pow(dd * size.depth, 2) + std::pow(dr * size.row, 2) +
                     std::pow(dc * size.col, 2));
  };
  std::vector<double> best(n, std::numeric_limits<double>::infinity());
  std::vector<bool> in(n, false);
  best[0] = 0.0;
  double total = 0.0;
  for (std::size_t step = 0; step < n; ++step) {
    std::size_t next = n;
    for (std::size_t k = 0; k < n; ++k)
      if (!in[k] && (next == n || best[k] < best[next])) next = k;
    in[next] = true;
    total += best[next];
    for (std::size_t k = 0; k < n; ++k)
      if (!in[k]) best[k] = std::min(best[k], weight(next, k));
  }
  return total;
}

// Checks the walk from `root`: root first, every node once, each parent before its child and
// a 26-neighbour of it.
void ExpectSoundWalk(const SkeletonTree& tree, const std::vector<Voxel>& sites, std::int64_t root) {
  const std::vector<SkeletonTree::SkeletonNode> walk = tree.Walk(root);
  ASSERT_EQ(walk.size(), sites.size());
  EXPECT_EQ(walk.front().site, root);
  EXPECT_EQ(walk.front().parent, -1);
  std::set<std::int64_t> seen;
  for (const SkeletonTree::SkeletonNode& node : walk) {
    EXPECT_TRUE(seen.insert(node.site).second) << "site " << node.site << " walked twice";
    if (node.parent < 0) continue;
    EXPECT_TRUE(seen.count(node.parent)) << "parent after child";
    const Voxel a = sites[node.site], b = sites[node.parent];
    EXPECT_LE(std::max({std::abs(a.d - b.d), std::abs(a.r - b.r), std::abs(a.c - b.c)}), 1);
  }
}

TEST(SkeletonTree, LengthOfLinesLoopsAndClumps) {
  struct Case {
    const char* name;
    std::vector<Voxel> sites;
    double length;
  };
  const double r2 = std::sqrt(2.0), r3 = std::sqrt(3.0);
  const std::vector<Case> cases = {
      {"single voxel", {{0, 0, 0}}, 0.0},
      {"straight line", {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}}, 3.0},
      {"diagonal line", {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}, 2 * r2},
      {"corner steps", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, 2 * r3},
      // A staircase: each voxel touches the next by a face and the one after by an edge.
      {"staircase", {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 2}}, 3.0},
      // A 2 x 2 square is a loop of four face joins: cut once.
      {"square loop", {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}}, 3.0},
      // A ring of eight around an empty centre: cut at one join.
      {"ring",
       {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 1, 0}, {0, 1, 2}, {0, 2, 0}, {0, 2, 1}, {0, 2, 2}},
       7.0},
      {"cube clump",
       {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}},
       7.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SkeletonTree tree(Picker(c.sites), Shape{3, 3, 4});
    EXPECT_TRUE(tree.spans());
    EXPECT_EQ(tree.edges().size(), c.sites.size() - 1);
    EXPECT_NEAR(tree.Length(), c.length, 1e-12);
    ExpectSoundWalk(tree, c.sites, static_cast<std::int64_t>(c.sites.size()) - 1);
  }
}

// Random 26-connected components: the tree is a minimum spanning tree in voxel steps, and its
// length in micrometres sums the same joins.
TEST(SkeletonTree, IsAMinimumSpanningTreeOfRandomComponents) {
  std::mt19937 random(7);
  const Shape shape{5, 6, 7};
  const VoxelSize size{2.0, 0.5, 0.25};
  int tested = 0;
  for (int trial = 0; trial < 60; ++trial) {
    BinaryMap map(shape);
    std::bernoulli_distribution on(0.3);
    for (std::int64_t i = 0; i < map.size(); ++i) map[i] = on(random) ? 1 : 0;
    const Components components =
        LabelComponents(map, Connectivity::Full26, EdgeRule::OutsideIsBackground);
    for (std::int64_t label = 1; label <= components.count; ++label) {
      std::vector<Voxel> sites;
      for (std::int64_t d = 0; d < shape.depths; ++d)
        for (std::int64_t r = 0; r < shape.rows; ++r)
          for (std::int64_t c = 0; c < shape.cols; ++c)
            if (components.labels(d, r, c) == label) sites.push_back({d, r, c});
      if (sites.size() < 4) continue;
      ++tested;
      const SkeletonTree tree(Picker(sites), shape);
      ASSERT_TRUE(tree.spans());
      EXPECT_NEAR(tree.Length(), BruteForceLength(sites, {1.0, 1.0, 1.0}), 1e-9);
      double in_micrometres = 0.0;
      for (const auto& [a, b] : tree.edges())
        in_micrometres += std::sqrt(std::pow((sites[a].d - sites[b].d) * size.depth, 2) +
                                    std::pow((sites[a].r - sites[b].r) * size.row, 2) +
                                    std::pow((sites[a].c - sites[b].c) * size.col, 2));
      EXPECT_NEAR(tree.Length(size), in_micrometres, 1e-9);
      ExpectSoundWalk(tree, sites, static_cast<std::int64_t>(random() % sites.size()));
    }
  }
  EXPECT_GT(tested, 50);
}

TEST(SkeletonTree, FindsPositionsAndRefusesWhatIsNotOneComponent) {
  const std::vector<Voxel> sites = {{0, 0, 3}, {0, 0, 0}, {2, 1, 1}};
  const SkeletonTree apart(Picker(sites), Shape{3, 3, 4});
  EXPECT_FALSE(apart.spans());
  EXPECT_THROW(static_cast<void>(apart.Walk(0)), std::logic_error);
  EXPECT_EQ(apart.PositionOf({0, 0, 0}), 1);
  EXPECT_EQ(apart.PositionOf({2, 1, 1}), 2);
  EXPECT_FALSE(apart.PositionOf({1, 1, 1}));
  EXPECT_FALSE(apart.PositionOf({9, 0, 0}));
  EXPECT_THROW(SkeletonTree(Picker({{0, 0, 0}, {0, 0, 0}}), Shape{1, 1, 1}), std::invalid_argument);
  EXPECT_THROW(SkeletonTree(Picker({{0, 0, 5}}), Shape{1, 1, 1}), std::invalid_argument);
}

}  // namespace
}  // namespace glia
