// The costs of the connection phases formed where a search reads them: the same values as a
// volume of 1 / (v + 1) would hold, the states of blocked and opened voxels, and searches
// that find the same paths and lengths as on that volume.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "model/path_costs.hpp"
#include "path/dijkstra_1_to_n.hpp"

namespace glia {
namespace {

// The costs of a volume as the searches read them.
dijkstra_1_to_n::CostVolumeView<double> CostView(const Volume<double>& costs) {
  const Shape& s = costs.shape();
  return {costs.values(), {s.depths, s.rows, s.cols}};
}

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(PathCosts, OneOverValuePlusOneInDoubleFromTheValuesAsStored) {
  Volume<std::uint8_t> bytes(Shape{1, 1, 3});
  bytes[0] = 0;
  bytes[1] = 1;
  bytes[2] = 255;
  const AnyVolume image = bytes;
  const PathCosts costs(image);
  EXPECT_EQ(costs.At(0), 1.0);
  EXPECT_EQ(costs.At(1), 0.5);
  EXPECT_EQ(costs.At(2), 1.0 / 256.0);

  Volume<float> reals(Shape{1, 1, 3}, 0.1f);
  reals[1] = std::numeric_limits<float>::quiet_NaN();  // a missing value: never entered
  reals[2] = std::numeric_limits<float>::infinity();
  const AnyVolume real_image = reals;
  const PathCosts real_costs(real_image);
  EXPECT_EQ(real_costs.At(0), 1.0 / (static_cast<double>(0.1f) + 1.0));
  EXPECT_TRUE(std::isnan(real_costs.At(1)));
  EXPECT_EQ(real_costs.At(2), 0.0);

  const AnyVolume wide = Volume<std::int64_t>(Shape{1, 1, 1}, (std::int64_t{1} << 60) + 1);
  EXPECT_EQ(PathCosts(wide).At(0), 1.0 / (static_cast<double>((std::int64_t{1} << 60) + 1) + 1.0));
}

TEST(PathCosts, BlockedAndOpenedVoxelsOverGivenAndFormedCosts) {
  const Shape shape{1, 2, 2};
  const AnyVolume image = Volume<std::uint16_t>(shape, 3);
  for (PathCosts costs : {PathCosts(image), PathCosts(Volume<double>(shape, 0.25))}) {
    const double free_cost = costs.At(0);
    costs.Block(Voxel{0, 0, 1});
    costs.Open(Voxel{0, 1, 0});
    EXPECT_EQ(costs({0, 0, 1}), inf);
    EXPECT_EQ(costs({0, 1, 0}), 0.0);
    EXPECT_EQ(costs.State({0, 1, 0}), PathCosts::open_c);
    costs.Block(Voxel{0, 1, 0});  // what an opened voxel becomes after its search
    EXPECT_EQ(costs({0, 1, 0}), inf);
    EXPECT_EQ(costs({0, 1, 1}), free_cost);

    // A copy has states of its own; a moved one reads the same values.
    PathCosts copy = costs;
    copy.Block(Voxel{0, 1, 1});
    EXPECT_EQ(costs({0, 1, 1}), free_cost);
    EXPECT_FALSE(copy == costs);
    PathCosts moved = std::move(copy);
    EXPECT_EQ(moved({0, 0, 0}), free_cost);
    EXPECT_EQ(moved({0, 1, 1}), inf);
  }
}

// Random intensities with walls of blocked voxels, searched from several origins to several
// targets: the path and its length are those of the same search on the volume of costs.
TEST(PathCosts, SearchesFindWhatTheyFindOnTheVolumeOfCosts) {
  const Shape shape{6, 24, 28};
  std::mt19937 random(19);
  Volume<std::uint16_t> intensities(shape);
  for (std::uint16_t& v : intensities.values()) v = static_cast<std::uint16_t>(random() % 3000);
  const AnyVolume image = intensities;
  PathCosts formed(image);
  Volume<double> stored(shape);
  for (std::int64_t i = 0; i < shape.size(); ++i)
    stored[i] = 1.0 / (static_cast<double>(intensities[i]) + 1.0);
  for (std::int64_t i = 0; i < shape.size(); ++i)
    if (random() % 5 == 0) {
      formed.Block(i);
      stored[i] = inf;
    }
  int found = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    const auto any = [&] {
      return Voxel{static_cast<std::int64_t>(random() % shape.depths),
                   static_cast<std::int64_t>(random() % shape.rows),
                   static_cast<std::int64_t>(random() % shape.cols)};
    };
    const Voxel origin = any();
    std::vector<Voxel> targets;
    for (int t = 0; t < 1 + attempt % 4; ++t) targets.push_back(any());
    // Opened for the search, as the connection phases do.
    PathCosts opened = formed;
    Volume<double> opened_stored = stored;
    opened.Open(origin);
    opened_stored(origin) = 0.0;
    for (const Voxel& target : targets) {
      opened.Open(target);
      opened_stored(target) = 0.0;
    }
    for (const dijkstra_1_to_n::Pruning pruning :
         {dijkstra_1_to_n::full_pruning_c, dijkstra_1_to_n::no_pruning_c}) {
      const WeightedPath got =
          dijkstra_1_to_n::DijkstraShortestPath(opened, origin, targets, pruning);
      const WeightedPath want = dijkstra_1_to_n::DijkstraShortestPath(
          CostView(opened_stored), origin, std::span<const Voxel>(targets), pruning);
      EXPECT_EQ(got.path, want.path) << "attempt " << attempt;
      EXPECT_EQ(got.length, want.length) << "attempt " << attempt;
      found += got.length.has_value();
    }
  }
  EXPECT_GT(found, 40) << "most searches reach a target";
}

}  // namespace
}  // namespace glia
