#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "platform/imaging/morphology.hpp"

namespace glia {
namespace {

const Footprint kSquare3x3{3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}};

// Slow reference of one plane operation: the mirrored pixel read pixel by pixel.
BinaryMap ReferenceOperation(const BinaryMap& map, const Footprint& footprint, bool dilation) {
  const Shape s = map.shape();
  const auto mirror = [](std::int64_t x, std::int64_t n) {
    while (x < 0 || x >= n) x = x < 0 ? -1 - x : 2 * n - 1 - x;
    return x;
  };
  BinaryMap out(s, 0);
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c) {
        bool value = !dilation;
        for (std::int64_t i = 0; i < footprint.rows; ++i)
          for (std::int64_t j = 0; j < footprint.cols; ++j) {
            if (!footprint.on[i * footprint.cols + j]) continue;
            const bool pixel = map(d, mirror(r + i - footprint.rows / 2, s.rows),
                                   mirror(c + j - footprint.cols / 2, s.cols)) != 0;
            value = dilation ? (value || pixel) : (value && pixel);
          }
        out(d, r, c) = value;
      }
  return out;
}

BinaryMap PlaneWithColumns(std::int64_t rows, std::int64_t cols, std::int64_t first,
                           std::int64_t last) {
  BinaryMap map(Shape{1, rows, cols}, 0);
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::int64_t c = first; c <= last; ++c) map(0, r, c) = 1;
  return map;
}

TEST(SliceMorphology, StripAlongTheLeftEdgeSurvivesTheOpeningButNotInTheMiddle) {
  // Two columns wide: the mirror doubles it to four at the left edge; in the middle a 3x3
  // square does not fit.
  const BinaryMap edge = PlaneWithColumns(8, 10, 0, 1);
  EXPECT_TRUE(SliceDilation(SliceErosion(edge, kSquare3x3, EdgeRule::MirrorEdgeRepeated),
                            kSquare3x3, EdgeRule::MirrorEdgeRepeated) == edge);
  EXPECT_TRUE(SliceClosingThenOpening(edge, kSquare3x3, EdgeRule::MirrorEdgeRepeated) == edge);
  const BinaryMap middle = PlaneWithColumns(8, 10, 4, 5);
  EXPECT_TRUE(SliceClosingThenOpening(middle, kSquare3x3, EdgeRule::MirrorEdgeRepeated) ==
              BinaryMap(middle.shape(), 0));
}

TEST(SliceMorphology, ClosingReachesTheEdge) {
  // All rows, columns 1.. : the missing column 0 is filled by the closing, since the mirror
  // of column 1 lies just beyond it.
  const BinaryMap map = PlaneWithColumns(6, 9, 1, 8);
  const BinaryMap closed =
      SliceErosion(SliceDilation(map, kSquare3x3, EdgeRule::MirrorEdgeRepeated), kSquare3x3,
                   EdgeRule::MirrorEdgeRepeated);
  EXPECT_TRUE(closed == PlaneWithColumns(6, 9, 0, 8));
  EXPECT_TRUE(SliceClosingThenOpening(map, kSquare3x3, EdgeRule::MirrorEdgeRepeated) ==
              PlaneWithColumns(6, 9, 0, 8));
}

TEST(SliceMorphology, MatchesPixelByPixelReference) {
  std::mt19937 random(3);
  std::bernoulli_distribution on(0.45);
  const Footprint footprints[] = {Footprint::Cross3x3(),
                                  kSquare3x3,
                                  Footprint{1, 1, {1}},
                                  Footprint{2, 2, {1, 0, 1, 1}},
                                  Footprint{1, 4, {1, 1, 0, 1}},
                                  Footprint{5, 3, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}}};
  const Shape shapes[] = {{2, 7, 9}, {1, 1, 1}, {1, 2, 1}, {3, 1, 5}, {1, 3, 2}};
  for (const Footprint& footprint : footprints)
    for (const Shape& shape : shapes) {
      BinaryMap map(shape);
      for (auto& v : map.values()) v = on(random);
      EXPECT_TRUE(SliceDilation(map, footprint, EdgeRule::MirrorEdgeRepeated) ==
                  ReferenceOperation(map, footprint, true))
          << footprint.rows << "x" << footprint.cols << " on " << shape.str();
      EXPECT_TRUE(SliceErosion(map, footprint, EdgeRule::MirrorEdgeRepeated) ==
                  ReferenceOperation(map, footprint, false))
          << footprint.rows << "x" << footprint.cols << " on " << shape.str();
      const BinaryMap closed =
          ReferenceOperation(ReferenceOperation(map, footprint, true), footprint, false);
      const BinaryMap opened =
          ReferenceOperation(ReferenceOperation(closed, footprint, false), footprint, true);
      EXPECT_TRUE(SliceClosingThenOpening(map, footprint, EdgeRule::MirrorEdgeRepeated) == opened);
    }
}

TEST(SliceMorphology, PlanesAreIndependent) {
  BinaryMap map(Shape{3, 5, 5}, 0);
  map(1, 2, 2) = 1;
  const BinaryMap dilated = SliceDilation(map, Footprint::Cross3x3(), EdgeRule::MirrorEdgeRepeated);
  EXPECT_EQ(dilated(0, 2, 2), 0);
  EXPECT_EQ(dilated(2, 2, 2), 0);
  EXPECT_EQ(dilated(1, 1, 2), 1);
  EXPECT_EQ(dilated(1, 1, 1), 0);
}

TEST(SliceMorphology, RefusesMalformedFootprints) {
  const BinaryMap map(Shape{1, 3, 3}, 1);
  EXPECT_THROW((void)SliceDilation(map, Footprint{3, 3, std::vector<std::int8_t>(9, 0)},
                                   EdgeRule::MirrorEdgeRepeated),
               std::invalid_argument);
  EXPECT_THROW((void)SliceErosion(map, Footprint{2, 2, {1, 1, 1}}, EdgeRule::MirrorEdgeRepeated),
               std::invalid_argument);
  EXPECT_THROW((void)SliceClosingThenOpening(map, Footprint{}, EdgeRule::MirrorEdgeRepeated),
               std::invalid_argument);
}

}  // namespace
}  // namespace glia
