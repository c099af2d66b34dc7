#include <gtest/gtest.h>

#include <random>

#include "model/map_labeling.hpp"

namespace glia::map_labeling {
namespace {

// The definition: 1 + the 26 shifted masks, 28 on background, less 1.
Volume<std::int8_t> ShiftedSums(const BinaryMap& map) {
  const Shape s = map.shape();
  Volume<std::int8_t> counts(s);
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c) {
        int count = map(d, r, c) > 0 ? 1 : 0;
        for (const auto& [dd, dr, dc] : shifts_of_26_neighbors_c)
          if (s.contains(d + dd, r + dr, c + dc)) count += map(d + dd, r + dr, c + dc) > 0;
        if (map(d, r, c) == 0) count = invalid_n_neighbors_c + 1;
        counts(d, r, c) = static_cast<std::int8_t>(count - 1);
      }
  return counts;
}

TEST(PartLMap, CountsInASolidCube) {
  BinaryMap map(Shape{5, 5, 5}, 0);
  for (std::int64_t d = 1; d <= 3; ++d)
    for (std::int64_t r = 1; r <= 3; ++r)
      for (std::int64_t c = 1; c <= 3; ++c) map(d, r, c) = 1;
  const auto counts = PartLMap(map);
  EXPECT_EQ(counts(2, 2, 2), 26);  // centre
  EXPECT_EQ(counts(1, 1, 1), 7);   // corner
  EXPECT_EQ(counts(1, 1, 2), 11);  // middle of an edge
  EXPECT_EQ(counts(1, 2, 2), 17);  // centre of a face
  EXPECT_EQ(counts(0, 2, 2), 27);  // background touching nine map voxels
  EXPECT_EQ(counts(0, 0, 0), 27);
}

TEST(PartLMap, LinesAndIsolatedVoxels) {
  BinaryMap map(Shape{3, 7, 7}, 0);
  for (std::int64_t c = 1; c <= 5; ++c) map(0, 0, c) = 1;         // straight line of five
  for (std::int64_t k = 0; k < 3; ++k) map(k, 2 + k, 2 + k) = 1;  // diagonal line of three
  map(2, 6, 0) = 1;                                               // isolated
  const auto counts = PartLMap(map);
  EXPECT_EQ(counts(0, 0, 1), 1);
  EXPECT_EQ(counts(0, 0, 5), 1);
  for (std::int64_t c = 2; c <= 4; ++c) EXPECT_EQ(counts(0, 0, c), 2);
  EXPECT_EQ(counts(0, 2, 2), 1);
  EXPECT_EQ(counts(1, 3, 3), 2);
  EXPECT_EQ(counts(2, 4, 4), 1);
  EXPECT_EQ(counts(2, 6, 0), 0);
}

TEST(PartLMap, FullVolumeFacesCountMissingNeighboursAsBackground) {
  const auto counts = PartLMap(BinaryMap(Shape{4, 4, 4}, 1));
  EXPECT_EQ(counts(0, 0, 0), 7);
  EXPECT_EQ(counts(3, 3, 3), 7);
  EXPECT_EQ(counts(0, 0, 2), 11);
  EXPECT_EQ(counts(0, 1, 2), 17);
  EXPECT_EQ(counts(3, 2, 1), 17);
  EXPECT_EQ(counts(1, 2, 2), 26);
  EXPECT_EQ(PartLMap(BinaryMap(Shape{1, 1, 1}, 1))[0], 0);
  EXPECT_EQ(PartLMap(BinaryMap(Shape{1, 1, 1}, 0))[0], 27);
}

TEST(PartLMap, MatchesTheShiftedSumsOnRandomMaps) {
  std::mt19937 random(5);
  std::bernoulli_distribution on(0.5);
  for (const Shape& shape : {Shape{1, 1, 9}, Shape{2, 1, 1}, Shape{6, 5, 7}, Shape{3, 8, 2}}) {
    BinaryMap map(shape);
    for (auto& v : map.values()) v = on(random);
    EXPECT_TRUE(PartLMap(map) == ShiftedSums(map)) << shape.str();
  }
}

}  // namespace
}  // namespace glia::map_labeling
