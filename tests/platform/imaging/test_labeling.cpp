#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "platform/imaging/labeling.hpp"
#include "platform/system/parallel.hpp"

namespace glia {
namespace {

// Slow reference: flood fill from each unlabelled voxel in raster order.
Components FloodFillLabels(const BinaryMap& map, Connectivity connectivity) {
  const Shape s = map.shape();
  Components result{LabelMap(s, 0), 0, {}};
  std::vector<std::int64_t> stack;
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c) {
        if (map(d, r, c) == 0 || result.labels(d, r, c) != 0) continue;
        const std::int64_t label = ++result.count;
        result.areas.push_back(0);
        stack.assign(1, s.index(d, r, c));
        result.labels(d, r, c) = label;
        while (!stack.empty()) {
          const std::int64_t i = stack.back();
          stack.pop_back();
          ++result.areas.back();
          const std::int64_t z = i / s.plane(), y = (i / s.cols) % s.rows, x = i % s.cols;
          for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                const int offsets = (dz != 0) + (dy != 0) + (dx != 0);
                if (offsets == 0) continue;
                if (connectivity == Connectivity::Face6 && offsets != 1) continue;
                if (!s.contains(z + dz, y + dy, x + dx)) continue;
                if (map(z + dz, y + dy, x + dx) == 0 || result.labels(z + dz, y + dy, x + dx) != 0)
                  continue;
                result.labels(z + dz, y + dy, x + dx) = label;
                stack.push_back(s.index(z + dz, y + dy, x + dx));
              }
        }
      }
  return result;
}

BinaryMap RandomMap(const Shape& shape, double density, std::mt19937& random) {
  BinaryMap map(shape);
  std::bernoulli_distribution on(density);
  for (auto& v : map.values()) v = on(random) ? 1 : 0;
  return map;
}

TEST(LabelComponents, MatchesFloodFillOnRandomVolumes) {
  // On several threads the depths are labelled in slabs and merged: the same labels.
  std::mt19937 random(7);
  const Shape shapes[] = {{1, 1, 1},  {1, 7, 9},    {5, 1, 13}, {4, 6, 1},
                          {6, 9, 11}, {13, 17, 19}, {40, 5, 6}};
  for (const int threads : {1, 2, 3, 8})
    for (const Shape& shape : shapes)
      for (const double density : {0.1, 0.3, 0.5, 0.7, 0.95})
        for (const Connectivity connectivity : {Connectivity::Full26, Connectivity::Face6}) {
          const BinaryMap map = RandomMap(shape, density, random);
          const Components got = parallel::ThreadCountGuard(threads).Use(
              [&] { return LabelComponents(map, connectivity, EdgeRule::OutsideIsBackground); });
          const Components want = FloodFillLabels(map, connectivity);
          const std::string where = shape.str() + " density " + std::to_string(density) + ", " +
                                    std::to_string(threads) + " threads";
          ASSERT_EQ(got.count, want.count) << where;
          ASSERT_EQ(got.areas, want.areas) << where;
          ASSERT_TRUE(got.labels == want.labels) << where;
        }
}

TEST(LabelComponents, NumbersComponentsInRasterOrderOfFirstVoxel) {
  // A U shape whose right arm starts first in raster order but joins the left arm only at the
  // bottom, followed by a lone voxel that comes before the bottom row.
  BinaryMap map(Shape{1, 4, 6}, 0);
  for (std::int64_t r = 0; r < 4; ++r) map(0, r, 4) = 1;
  for (std::int64_t r = 1; r < 4; ++r) map(0, r, 0) = 1;
  for (std::int64_t c = 0; c < 5; ++c) map(0, 3, c) = 1;
  map(0, 1, 2) = 1;
  const Components got = LabelComponents(map, Connectivity::Full26, EdgeRule::OutsideIsBackground);
  EXPECT_EQ(got.count, 2);
  EXPECT_EQ(got.labels(0, 0, 4), 1);
  EXPECT_EQ(got.labels(0, 1, 0), 1);
  EXPECT_EQ(got.labels(0, 1, 2), 2);
  EXPECT_EQ(got.areas, (std::vector<std::int64_t>{10, 1}));
}

TEST(LabelComponents, ConnectivityDecidesWhetherEdgeAndCornerContactsJoin) {
  struct Case {
    std::vector<std::array<std::int64_t, 3>> voxels;
    std::int64_t full26, face6;
  };
  const Case cases[] = {
      {{{0, 0, 0}, {0, 0, 1}}, 1, 1},             // face
      {{{0, 0, 0}, {0, 1, 1}}, 1, 2},             // edge in a plane
      {{{0, 0, 0}, {1, 1, 0}}, 1, 2},             // edge across planes
      {{{0, 0, 0}, {1, 1, 1}}, 1, 2},             // corner
      {{{1, 0, 1}, {0, 1, 0}}, 1, 2},             // corner, anti-diagonal
      {{{0, 0, 2}, {1, 1, 1}, {2, 2, 0}}, 1, 3},  // diagonal chain
      {{{0, 0, 0}, {0, 0, 2}}, 2, 2},             // a gap
  };
  for (const Case& test : cases) {
    BinaryMap map(Shape{3, 3, 3}, 0);
    for (const auto& v : test.voxels) map(v[0], v[1], v[2]) = 1;
    EXPECT_EQ(LabelComponents(map, Connectivity::Full26, EdgeRule::OutsideIsBackground).count,
              test.full26);
    EXPECT_EQ(LabelComponents(map, Connectivity::Face6, EdgeRule::OutsideIsBackground).count,
              test.face6);
  }
}

TEST(LabelComponents, EmptyAndFullVolumes) {
  const Components none = LabelComponents(BinaryMap(Shape{2, 3, 4}, 0), Connectivity::Full26,
                                          EdgeRule::OutsideIsBackground);
  EXPECT_EQ(none.count, 0);
  EXPECT_TRUE(none.areas.empty());
  EXPECT_TRUE(none.labels == LabelMap(Shape{2, 3, 4}, 0));
  const Components full = LabelComponents(BinaryMap(Shape{2, 3, 4}, 1), Connectivity::Face6,
                                          EdgeRule::OutsideIsBackground);
  EXPECT_EQ(full.count, 1);
  EXPECT_EQ(full.areas, std::vector<std::int64_t>{24});
  EXPECT_EQ(LabelComponents(BinaryMap(Shape{0, 3, 4}), Connectivity::Full26,
                            EdgeRule::OutsideIsBackground)
                .count,
            0);
}

}  // namespace
}  // namespace glia
