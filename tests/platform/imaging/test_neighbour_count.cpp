#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "platform/imaging/neighbour_count.hpp"

namespace glia {
namespace {

constexpr EdgeRule kEdge = EdgeRule::OutsideIsBackground;

// The definition: 1 + the 26 shifted masks, 28 on background, less 1.
Volume<std::int8_t> ShiftedSums(const BinaryMap& map) {
  const Shape s = map.shape();
  Volume<std::int8_t> counts(s);
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c) {
        int count = map(d, r, c) > 0 ? 1 : 0;
        for (const auto& [dd, dr, dc] : neighbour_shifts_26_c)
          if (s.contains(d + dd, r + dr, c + dc)) count += map(d + dd, r + dr, c + dc) > 0;
        if (map(d, r, c) == 0) count = background_count_c + 1;
        counts(d, r, c) = static_cast<std::int8_t>(count - 1);
      }
  return counts;
}

TEST(NeighbourCounts, CountsInASolidCube) {
  BinaryMap map(Shape{5, 5, 5}, 0);
  for (std::int64_t d = 1; d <= 3; ++d)
    for (std::int64_t r = 1; r <= 3; ++r)
      for (std::int64_t c = 1; c <= 3; ++c) map(d, r, c) = 1;
  const auto counts = NeighbourCounts(map, kEdge);
  EXPECT_EQ(counts(2, 2, 2), 26);  // centre
  EXPECT_EQ(counts(1, 1, 1), 7);   // corner
  EXPECT_EQ(counts(1, 1, 2), 11);  // middle of an edge
  EXPECT_EQ(counts(1, 2, 2), 17);  // centre of a face
  EXPECT_EQ(counts(0, 2, 2), 27);  // background touching nine map voxels
  EXPECT_EQ(counts(0, 0, 0), 27);
}

TEST(NeighbourCounts, LinesAndIsolatedVoxels) {
  BinaryMap map(Shape{3, 7, 7}, 0);
  for (std::int64_t c = 1; c <= 5; ++c) map(0, 0, c) = 1;         // straight line of five
  for (std::int64_t k = 0; k < 3; ++k) map(k, 2 + k, 2 + k) = 1;  // diagonal line of three
  map(2, 6, 0) = 1;                                               // isolated
  const auto counts = NeighbourCounts(map, kEdge);
  EXPECT_EQ(counts(0, 0, 1), 1);
  EXPECT_EQ(counts(0, 0, 5), 1);
  for (std::int64_t c = 2; c <= 4; ++c) EXPECT_EQ(counts(0, 0, c), 2);
  EXPECT_EQ(counts(0, 2, 2), 1);
  EXPECT_EQ(counts(1, 3, 3), 2);
  EXPECT_EQ(counts(2, 4, 4), 1);
  EXPECT_EQ(counts(2, 6, 0), 0);
}

TEST(NeighbourCounts, FullVolumeFacesCountMissingNeighboursAsBackground) {
  const auto counts = NeighbourCounts(BinaryMap(Shape{4, 4, 4}, 1), kEdge);
  EXPECT_EQ(counts(0, 0, 0), 7);
  EXPECT_EQ(counts(3, 3, 3), 7);
  EXPECT_EQ(counts(0, 0, 2), 11);
  EXPECT_EQ(counts(0, 1, 2), 17);
  EXPECT_EQ(counts(3, 2, 1), 17);
  EXPECT_EQ(counts(1, 2, 2), 26);
  EXPECT_EQ(NeighbourCounts(BinaryMap(Shape{1, 1, 1}, 1), kEdge)[0], 0);
  EXPECT_EQ(NeighbourCounts(BinaryMap(Shape{1, 1, 1}, 0), kEdge)[0], 27);
}

TEST(NeighbourCounts, MatchesTheShiftedSumsOnRandomMaps) {
  std::mt19937 random(5);
  std::bernoulli_distribution on(0.5);
  for (const Shape& shape : {Shape{1, 1, 9}, Shape{2, 1, 1}, Shape{6, 5, 7}, Shape{3, 8, 2}}) {
    BinaryMap map(shape);
    for (auto& v : map.values()) v = on(random);
    EXPECT_TRUE(NeighbourCounts(map, kEdge) == ShiftedSums(map)) << shape.str();
  }
}

TEST(NeighboursWithLabel, MatchesABruteForceCountOnRandomLabelMaps) {
  std::mt19937 random(9);
  std::uniform_int_distribution<std::int64_t> label(0, 2);
  for (const Shape& shape : {Shape{1, 1, 1}, Shape{1, 4, 6}, Shape{5, 4, 3}, Shape{3, 1, 7}}) {
    LabelMap labels(shape);
    for (auto& v : labels.values()) v = label(random);
    for (std::int64_t d = 0; d < shape.depths; ++d)
      for (std::int64_t r = 0; r < shape.rows; ++r)
        for (std::int64_t c = 0; c < shape.cols; ++c)
          for (std::int64_t wanted = 0; wanted <= 2; ++wanted) {
            int count = 0;  // every voxel of the 3 x 3 x 3 block inside the volume but the centre
            for (std::int64_t nd = d - 1; nd <= d + 1; ++nd)
              for (std::int64_t nr = r - 1; nr <= r + 1; ++nr)
                for (std::int64_t nc = c - 1; nc <= c + 1; ++nc)
                  count += (nd != d || nr != r || nc != c) && shape.contains(nd, nr, nc) &&
                           labels(nd, nr, nc) == wanted;
            EXPECT_EQ(NeighboursWithLabel(labels, {d, r, c}, wanted, kEdge), count)
                << shape.str() << " at " << d << ", " << r << ", " << c;
          }
  }
}

TEST(NeighbourCounts, RefuseAnEdgeRuleTheyDoNotImplement) {
  EXPECT_THROW((void)NeighbourCounts(BinaryMap(Shape{2, 2, 2}, 1), EdgeRule::MirrorEdgeRepeated),
               std::invalid_argument);
  EXPECT_THROW(
      (void)NeighboursWithLabel(LabelMap(Shape{2, 2, 2}, 1), {0, 0, 0}, 1, EdgeRule::OutsideIsZero),
      std::invalid_argument);
}

}  // namespace
}  // namespace glia
