#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/imaging/labeling.hpp"
#include "platform/imaging/thinning.hpp"
#include "platform/imaging/thinning_by_component.hpp"
#include "platform/system/parallel.hpp"
#include "tests/support/binary_volumes.hpp"

namespace glia {

namespace {

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

using test_volumes::RandomBlobs;
using test_volumes::RandomNoise;

void SetBlock(BinaryMap& v, std::array<std::int64_t, 3> lo, std::array<std::int64_t, 3> hi) {
  for (std::int64_t d = lo[0]; d < hi[0]; ++d)
    for (std::int64_t r = lo[1]; r < hi[1]; ++r)
      for (std::int64_t c = lo[2]; c < hi[2]; ++c) v(d, r, c) = 1;
}

// Two 3x3x3 blocks meeting at one edge, two meeting at one corner, and a plate with a
// diagonal chain of blocks each touching the next at a corner.
BinaryMap TouchingAtEdgesAndCorners() {
  BinaryMap v({12, 14, 16});
  SetBlock(v, {1, 1, 1}, {4, 4, 4});
  SetBlock(v, {1, 4, 4}, {4, 7, 7});    // shares an edge line with the first (rows and cols step)
  SetBlock(v, {4, 7, 7}, {7, 10, 10});  // shares one corner with the second
  SetBlock(v, {8, 1, 10}, {11, 4, 13});
  for (int k = 0; k < 3; ++k) SetBlock(v, {8 + k, 4 + 2 * k, 13 - k}, {9 + k, 6 + 2 * k, 14 - k});
  return v;
}

// A shell with a blob inside, whose box lies within the shell's box, and a frame around
// the whole volume, whose box is the whole volume.
BinaryMap NestedBoxesAndWholeVolumeFrame() {
  BinaryMap v({14, 14, 14});
  SetBlock(v, {2, 2, 2}, {12, 12, 12});
  for (std::int64_t d = 3; d < 11; ++d)
    for (std::int64_t r = 3; r < 11; ++r)
      for (std::int64_t c = 3; c < 11; ++c) v(d, r, c) = 0;
  SetBlock(v, {5, 5, 5}, {9, 9, 8});
  for (std::int64_t k = 0; k < 14; ++k) {
    v(0, 0, k) = v(0, k, 0) = v(k, 0, 0) = 1;
    v(13, 13, k) = v(13, k, 13) = v(k, 13, 13) = 1;
    v(0, k, 13) = v(k, 0, 13) = v(13, k, 0) = 1;
  }
  return v;
}

struct Case {
  std::string name;
  BinaryMap input;
  std::int64_t components = -1;  // -1: not stated by the case
};

std::vector<Case> Cases() {
  std::mt19937 rng(35);
  std::vector<Case> cases;
  cases.push_back({"touching at edges and corners", TouchingAtEdgesAndCorners(), 2});
  cases.push_back(
      {"nested boxes, a frame spanning the volume", NestedBoxesAndWholeVolumeFrame(), 3});
  BinaryMap full({5, 6, 7}, 1);
  cases.push_back({"a block filling the volume", full, 1});
  BinaryMap diagonal({9, 10, 10});
  for (std::int64_t k = 0; k < 9; ++k) SetBlock(diagonal, {k, k, k}, {k + 1, k + 2, k + 2});
  cases.push_back({"a thick diagonal from corner to corner", diagonal, 1});
  cases.push_back({"many small components", RandomNoise({10, 20, 20}, 0.04, rng)});
  cases.push_back({"dense noise", RandomNoise({7, 8, 9}, 0.5, rng)});
  for (const Shape thin : {Shape{1, 24, 24}, Shape{20, 1, 22}, Shape{18, 19, 1}})
    cases.push_back({"one voxel thick " + thin.str(), RandomBlobs(thin, 8, 3.0, rng)});
  for (int repeat = 0; repeat < 8; ++repeat)
    cases.push_back({"random blobs " + std::to_string(repeat),
                     RandomBlobs({10 + repeat, 14, 16 - repeat}, 6 + repeat, 3.0, rng)});
  cases.push_back({"empty", BinaryMap({3, 4, 5}), 0});
  cases.push_back({"no voxels", BinaryMap({0, 4, 5}), 0});
  return cases;
}

TEST(ThinningByComponentTests, BoxesAreTheComponentsOfTheLabelling) {
  for (const Case& c : Cases()) {
    const std::vector<ComponentBox> boxes = ComponentBoxes(c.input);
    const Components labels =
        LabelComponents(c.input, Connectivity::Full26, EdgeRule::OutsideIsBackground);
    ASSERT_EQ(static_cast<std::int64_t>(boxes.size()), labels.count) << c.name;
    if (c.components >= 0) {
      EXPECT_EQ(labels.count, c.components) << c.name;
    }
    const Shape s = c.input.shape();
    for (std::int64_t k = 0; k < labels.count; ++k) {
      const ComponentBox& box = boxes[static_cast<std::size_t>(k)];
      EXPECT_EQ(labels.labels[box.first], k + 1) << c.name << ", component " << k;
      EXPECT_EQ(box.voxels, labels.areas[static_cast<std::size_t>(k)]) << c.name;
      // The box holds every voxel of its label and each of its faces touches one.
      std::array<std::int64_t, 3> low{s.depths, s.rows, s.cols}, high{0, 0, 0};
      for (std::int64_t d = 0; d < s.depths; ++d)
        for (std::int64_t r = 0; r < s.rows; ++r)
          for (std::int64_t col = 0; col < s.cols; ++col) {
            if (labels.labels(d, r, col) != k + 1) continue;
            EXPECT_LE(box.first, s.index(d, r, col));
            const std::array<std::int64_t, 3> at{d, r, col};
            for (int axis = 0; axis < 3; ++axis) {
              low[axis] = std::min(low[axis], at[axis]);
              high[axis] = std::max(high[axis], at[axis] + 1);
            }
          }
      EXPECT_EQ(box.low, low) << c.name << ", component " << k;
      EXPECT_EQ(box.high, high) << c.name << ", component " << k;
    }
  }
}

TEST(ThinningByComponentTests, EqualsTheWholeVolumeThinningForAnyThreadCount) {
  for (const Case& c : Cases()) {
    const BinaryMap want = Thinned(one_thread, c.input, EdgeRule::OutsideIsBackground);
    for (const int threads : {1, 4}) {
      const RunContext context(threads);
      const BinaryMap got = context.Use(
          [&] { return ThinnedByComponent(context, c.input, EdgeRule::OutsideIsBackground); });
      EXPECT_EQ(got, want) << c.name << ", " << threads << " threads";
    }
  }
}

TEST(ThinningByComponentTests, LargeComponentsOnSeveralThreads) {
  // Components large enough for their own sub-passes to test candidates on several threads,
  // among many small ones.
  std::mt19937 rng(350);
  BinaryMap input = RandomBlobs({24, 64, 64}, 80, 6.0, rng);
  const BinaryMap noise = RandomNoise(input.shape(), 0.01, rng);
  for (std::int64_t i = 0; i < input.size(); ++i) input[i] |= noise[i];
  const BinaryMap want = Thinned(one_thread, input, EdgeRule::OutsideIsBackground);
  for (const int threads : {1, 3, 8}) {
    const RunContext context(threads);
    const BinaryMap got = context.Use(
        [&] { return ThinnedByComponent(context, input, EdgeRule::OutsideIsBackground); });
    EXPECT_EQ(got, want) << threads << " threads";
  }
}

}  // namespace
}  // namespace glia
