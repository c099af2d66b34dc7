// Skeletons cut at their junctions: which branches stay joined through a junction, which
// become continuations of each other, and that every skeleton voxel keeps a label.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "extension/junction_split.hpp"

namespace glia {
namespace {

// A skeleton on one plane from rows of text: '#' is a skeleton voxel.
BinaryMap Drawn(const std::vector<std::string>& rows) {
  BinaryMap map({1, std::int64_t(rows.size()), std::int64_t(rows.front().size())});
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      if (rows[r][c] == '#') map(0, std::int64_t(r), std::int64_t(c)) = 1;
  return map;
}

std::int64_t LabelAt(const extension::SplitSkeleton& split, std::int64_t r, std::int64_t c) {
  return split.labels(0, r, c);
}

TEST(JunctionSplit, BranchesJunctionsAndContinuations) {
  struct Case {
    std::string name;
    std::vector<std::string> rows;
    std::int64_t labels;        // branches after the split
    std::size_t continuations;  // pairs linked through a junction they do not hold
    std::vector<std::array<std::int64_t, 4>> same;   // (r, c, r, c) with one label
    std::vector<std::array<std::int64_t, 4>> apart;  // (r, c, r, c) with two labels
  };
  const std::vector<Case> cases = {
      {"a line stays whole", {"..........", ".########.", ".........."}, 1, 0, {}, {}},
      {"a crossing keeps one line through it and links the halves of the other",
       {"......#......", "......#......", "......#......", "......#......", "......#......",
        "......#......", "#############", "......#......", "......#......", "......#......",
        "......#......", "......#......", "......#......"},
       3,
       1,
       {},
       {{6, 0, 0, 6}, {6, 12, 12, 6}}},
      {"a side branch leaves the straight pair that keeps the junction",
       {"......#......", "......#......", "......#......", "......#......", "......#......",
        "......#......", "#############", ".............", "............."},
       2,
       0,
       {{6, 0, 6, 12}},
       {{0, 6, 6, 0}}},
      {"a spur of one voxel stays with its junction",
       {"...........", ".#########.", ".....#.....", "..........."},
       1,
       0,
       {{1, 1, 2, 5}},
       {}},
      {"a ring with a tail at a right angle: the ring stays one branch with the junction",
       {"..............", "..##########..", ".#..........#.", ".#..........#.", "..##########..",
        "......#.......", "......#.......", "......#.......", "......#.......", ".............."},
       2,
       0,
       {{1, 2, 4, 11}, {4, 6, 2, 1}},
       {{1, 2, 8, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BinaryMap skeleton = Drawn(c.rows);
    const extension::SplitSkeleton split = extension::SplitAtJunctions(skeleton);
    std::set<std::int64_t> seen;
    for (std::int64_t i = 0; i < skeleton.size(); ++i) {
      ASSERT_EQ(skeleton[i] != 0, split.labels[i] != 0) << "voxel " << i;
      if (split.labels[i] != 0) seen.insert(split.labels[i]);
    }
    EXPECT_EQ(split.count, c.labels);
    EXPECT_EQ(std::int64_t(seen.size()), c.labels);
    EXPECT_EQ(split.continuations.size(), c.continuations);
    for (const auto& [r0, c0, r1, c1] : c.same)
      EXPECT_EQ(LabelAt(split, r0, c0), LabelAt(split, r1, c1)) << r0 << "," << c0;
    for (const auto& [r0, c0, r1, c1] : c.apart)
      EXPECT_NE(LabelAt(split, r0, c0), LabelAt(split, r1, c1)) << r0 << "," << c0;
  }
}

TEST(JunctionSplit, ContinuationNamesTheHalvesAndTheirEndsAtTheJunction) {
  const BinaryMap crossing = Drawn({"....#....", "....#....", "....#....", "....#....", "#########",
                                    "....#....", "....#....", "....#....", "....#...."});
  const extension::SplitSkeleton split = extension::SplitAtJunctions(crossing);
  ASSERT_EQ(split.continuations.size(), 1u);
  const extension::Continuation& pair = split.continuations.front();
  EXPECT_NE(pair.a, pair.b);
  EXPECT_EQ(split.labels(pair.end_a), pair.a);
  EXPECT_EQ(split.labels(pair.end_b), pair.b);
  // Each end is next to the junction about (4, 4), a plus of five voxels.
  for (const Voxel& end : {pair.end_a, pair.end_b})
    EXPECT_EQ(std::abs(end.r - 4) + std::abs(end.c - 4), 2) << end.r << "," << end.c;
  // One line is one label through the junction; the other's halves are the pair.
  const bool across = split.labels(0, 4, 0) == split.labels(0, 4, 8);
  const bool down = split.labels(0, 0, 4) == split.labels(0, 8, 4);
  EXPECT_NE(across, down);
}

TEST(JunctionSplit, ShallowCrossingThinnedToTwoJunctionsIsOneZone) {
  // Two lines that run together for 6 voxels: junctions at (4, 4) and (4, 11), joined by a
  // short stretch. Each line goes on straight through the zone: upper left with lower
  // right, lower left with upper right.
  const BinaryMap skeleton = Drawn({"#..............", ".#............#", "..#..........#.",
                                    "...#........#..", "....########...", "...#........#..",
                                    "..#..........#.", ".#............#", "#.............."});
  const extension::SplitSkeleton split = extension::SplitAtJunctions(skeleton);
  EXPECT_EQ(split.count, 3);
  ASSERT_EQ(split.continuations.size(), 1u);
  const std::int64_t upper_left = split.labels(0, 0, 0), lower_right = split.labels(0, 7, 14);
  const std::int64_t lower_left = split.labels(0, 8, 0), upper_right = split.labels(0, 1, 14);
  const std::int64_t stretch = split.labels(0, 4, 7);
  EXPECT_TRUE((upper_left == lower_right && stretch == upper_left && lower_left != upper_right) ||
              (lower_left == upper_right && stretch == lower_left && upper_left != lower_right));
}

TEST(JunctionSplit, HalvesFacingEachOtherAcrossALongSharedStretchContinueEachOther) {
  // Line B runs down column 12; line A comes in from the upper left, runs along B for 14
  // voxels (longer than a bridge, so two zones), and leaves to the lower right, its halves
  // facing each other along its own direction.
  BinaryMap skeleton({1, 48, 26});
  for (std::int64_t r = 0; r < 48; ++r) skeleton(0, r, 12) = 1;
  for (std::int64_t r = 0; r < 14; ++r) skeleton(0, r, 12 - (14 - r) * 2 / 5 - 1) = 1;
  for (std::int64_t r = 29; r < 44; ++r) skeleton(0, r, 12 + (r - 28) * 2 / 5 + 1) = 1;
  const extension::SplitSkeleton split = extension::SplitAtJunctions(skeleton);
  const std::int64_t upper_half = split.labels(0, 2, 7), lower_half = split.labels(0, 42, 18);
  ASSERT_NE(upper_half, 0);
  ASSERT_NE(lower_half, 0);
  EXPECT_NE(upper_half, lower_half);
  EXPECT_EQ(split.labels(0, 0, 12), split.labels(0, 47, 12));  // B stays whole
  const bool linked = std::any_of(split.continuations.begin(), split.continuations.end(),
                                  [&](const extension::Continuation& pair) {
                                    return (pair.a == upper_half && pair.b == lower_half) ||
                                           (pair.a == lower_half && pair.b == upper_half);
                                  });
  EXPECT_TRUE(linked) << split.continuations.size() << " continuations";
}

}  // namespace
}  // namespace glia
