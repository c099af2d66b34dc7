#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "platform/imaging/thinning.hpp"
#include "platform/system/parallel.hpp"
#include "tests/support/binary_volumes.hpp"

namespace glia {

namespace {

using test_volumes::RandomBlobs;
using test_volumes::RandomNoise;

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

// ---------------------------------------------------------------------------------------
// A slow direct version of the thinning, written from the definition alone: a raster scan
// of the whole volume per sub-pass, the Euler characteristic counted from the cells of the
// union of closed voxel cubes, and the simple-point test by a flood fill over coordinates.

using Cube3 = std::array<std::array<std::array<bool, 3>, 3>, 3>;  // [d][r][c], centre [1][1][1]

// Vertices minus edges plus faces minus cubes of the union of the closed unit cubes of
// the set voxels. Cells sit on a grid of doubled coordinates (shifted by 1 to start at 0);
// a cell's dimension is the number of its coordinates that sit at a voxel centre (odd).
int EulerCharacteristic(const Cube3& cube) {
  bool cell[7][7][7] = {};
  for (int d = 0; d < 3; ++d)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        if (cube[d][r][c])
          for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
              for (int e = 0; e < 3; ++e) cell[2 * d + a][2 * r + b][2 * c + e] = true;
  int chi = 0;
  for (int x = 0; x < 7; ++x)
    for (int y = 0; y < 7; ++y)
      for (int z = 0; z < 7; ++z)
        if (cell[x][y][z]) {
          const int dimension = x % 2 + y % 2 + z % 2;
          chi += dimension % 2 == 0 ? 1 : -1;
        }
  return chi;
}

bool DirectEulerInvariant(Cube3 cube) {
  cube[1][1][1] = true;
  const int with_centre = EulerCharacteristic(cube);
  cube[1][1][1] = false;
  return EulerCharacteristic(cube) == with_centre;
}

bool DirectSimplePoint(const Cube3& cube) {
  std::vector<std::array<int, 3>> object;
  for (int d = 0; d < 3; ++d)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        if (cube[d][r][c] && !(d == 1 && r == 1 && c == 1)) object.push_back({d, r, c});
  if (object.empty()) return false;
  std::vector<bool> reached(object.size(), false);
  std::vector<std::size_t> stack{0};
  reached[0] = true;
  while (!stack.empty()) {
    const auto here = object[stack.back()];
    stack.pop_back();
    for (std::size_t j = 0; j < object.size(); ++j)
      if (!reached[j] && std::abs(object[j][0] - here[0]) <= 1 &&
          std::abs(object[j][1] - here[1]) <= 1 && std::abs(object[j][2] - here[2]) <= 1) {
        reached[j] = true;
        stack.push_back(j);
      }
  }
  for (bool r : reached)
    if (!r) return false;
  return true;
}

bool At(const BinaryMap& v, std::int64_t d, std::int64_t r, std::int64_t c) {
  return v.shape().contains(d, r, c) && v(d, r, c) != 0;
}

Cube3 CubeAround(const BinaryMap& v, std::int64_t d, std::int64_t r, std::int64_t c) {
  Cube3 cube{};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int e = 0; e < 3; ++e) cube[a][b][e] = At(v, d + a - 1, r + b - 1, c + e - 1);
  return cube;
}

int ObjectNeighbours(const Cube3& cube) {
  int n = 0;
  for (int d = 0; d < 3; ++d)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) n += cube[d][r][c] && !(d == 1 && r == 1 && c == 1);
  return n;
}

BinaryMap DirectThinned(BinaryMap v) {
  const std::array<std::array<int, 3>, 6> directions = {
      {{0, -1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}}};
  const Shape s = v.shape();
  for (bool removed_in_pass = true; removed_in_pass;) {
    removed_in_pass = false;
    for (const auto& dir : directions) {
      std::vector<std::array<std::int64_t, 3>> collected;
      for (std::int64_t d = 0; d < s.depths; ++d)
        for (std::int64_t r = 0; r < s.rows; ++r)
          for (std::int64_t c = 0; c < s.cols; ++c) {
            if (!At(v, d, r, c) || At(v, d + dir[0], r + dir[1], c + dir[2])) continue;
            const Cube3 cube = CubeAround(v, d, r, c);
            if (ObjectNeighbours(cube) != 1 && DirectEulerInvariant(cube) &&
                DirectSimplePoint(cube))
              collected.push_back({d, r, c});
          }
      for (const auto& [d, r, c] : collected)
        if (DirectSimplePoint(CubeAround(v, d, r, c))) {
          v(d, r, c) = 0;
          removed_in_pass = true;
        }
    }
  }
  return v;
}

// ---------------------------------------------------------------------------------------
// Helpers on small volumes.

Cube3 CubeOfMask(std::uint32_t mask) {
  Cube3 cube{};
  for (int d = 0; d < 3; ++d)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        cube[d][r][c] = (mask >> thinning::detail::NeighbourBit(d - 1, r - 1, c - 1)) & 1u;
  return cube;
}

// 26-connected components, each as its list of flat indices.
std::vector<std::vector<std::int64_t>> Components26(const BinaryMap& v) {
  const Shape s = v.shape();
  std::vector<int> label(static_cast<std::size_t>(v.size()), -1);
  std::vector<std::vector<std::int64_t>> components;
  for (std::int64_t start = 0; start < v.size(); ++start) {
    if (v[start] == 0 || label[start] >= 0) continue;
    components.emplace_back();
    std::vector<std::int64_t> stack{start};
    label[start] = static_cast<int>(components.size()) - 1;
    while (!stack.empty()) {
      const std::int64_t i = stack.back();
      stack.pop_back();
      components.back().push_back(i);
      const std::int64_t d = i / s.plane(), r = (i / s.cols) % s.rows, c = i % s.cols;
      for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
          for (int e = -1; e <= 1; ++e) {
            if (!At(v, d + a, r + b, c + e)) continue;
            const std::int64_t j = s.index(d + a, r + b, c + e);
            if (label[j] < 0) {
              label[j] = label[start];
              stack.push_back(j);
            }
          }
    }
  }
  return components;
}

std::int64_t Count(const BinaryMap& v) {
  std::int64_t n = 0;
  for (auto x : v.values()) n += x != 0;
  return n;
}

int NeighbourCount(const BinaryMap& v, std::int64_t d, std::int64_t r, std::int64_t c) {
  return ObjectNeighbours(CubeAround(v, d, r, c));
}

// Checks the properties every result must have: inside the input, one skeleton component
// per input component.
void ExpectSkeletonOf(const BinaryMap& input, const BinaryMap& skeleton) {
  ASSERT_EQ(skeleton.shape(), input.shape());
  for (std::int64_t i = 0; i < input.size(); ++i) {
    ASSERT_TRUE(skeleton[i] == 0 || skeleton[i] == 1);
    ASSERT_TRUE(skeleton[i] == 0 || input[i] != 0) << "skeleton voxel outside the input";
  }
  std::vector<int> skeleton_components_inside;
  const auto input_components = Components26(input);
  const auto skeleton_components = Components26(skeleton);
  std::vector<int> owner(static_cast<std::size_t>(input.size()), -1);
  for (std::size_t k = 0; k < input_components.size(); ++k)
    for (auto i : input_components[k]) owner[i] = static_cast<int>(k);
  std::vector<int> per_input(input_components.size(), 0);
  for (const auto& component : skeleton_components) ++per_input[owner[component.front()]];
  for (std::size_t k = 0; k < per_input.size(); ++k)
    EXPECT_EQ(per_input[k], 1) << "input component " << k << " of " << input_components[k].size()
                               << " voxels";
}

BinaryMap Block(Shape shape, std::array<std::int64_t, 3> lo, std::array<std::int64_t, 3> hi) {
  BinaryMap v(shape);
  for (std::int64_t d = lo[0]; d < hi[0]; ++d)
    for (std::int64_t r = lo[1]; r < hi[1]; ++r)
      for (std::int64_t c = lo[2]; c < hi[2]; ++c) v(d, r, c) = 1;
  return v;
}

// ---------------------------------------------------------------------------------------

TEST(ThinningNeighbourhoodTests, LookUpTablesAgreeWithDirectDefinitions) {
  std::mt19937 rng(7);
  const std::uint32_t centre = 1u << thinning::detail::centre_bit_c;
  for (double density : {0.1, 0.3, 0.5, 0.7, 0.9}) {
    std::bernoulli_distribution on(density);
    for (int trial = 0; trial < 20000; ++trial) {
      std::uint32_t mask = 0;
      for (int bit = 0; bit < 27; ++bit)
        if (bit != thinning::detail::centre_bit_c && on(rng)) mask |= 1u << bit;
      const Cube3 cube = CubeOfMask(mask);
      ASSERT_EQ(thinning::detail::IsEulerInvariant(mask), DirectEulerInvariant(cube))
          << "mask " << mask;
      ASSERT_EQ(thinning::detail::IsSimplePoint(mask), DirectSimplePoint(cube)) << "mask " << mask;
      // The centre bit, if a caller leaves it set, changes nothing.
      ASSERT_EQ(thinning::detail::IsSimplePoint(mask | centre),
                thinning::detail::IsSimplePoint(mask));
    }
  }
}

TEST(ThinningNeighbourhoodTests, VoxelWithoutObjectNeighboursIsNeitherSimpleNorInvariant) {
  EXPECT_FALSE(thinning::detail::IsSimplePoint(0));
  EXPECT_FALSE(thinning::detail::IsEulerInvariant(0));
}

TEST(ThinningTests, MatchesDirectVersionOnRandomVolumes) {
  std::mt19937 rng(2024);
  struct Case {
    Shape shape;
    int balls;
    double max_radius;
  };
  const std::vector<Case> blob_cases = {{{8, 9, 10}, 4, 2.5},   {{6, 12, 12}, 8, 2.0},
                                        {{10, 10, 10}, 3, 4.0}, {{1, 16, 16}, 6, 3.0},
                                        {{2, 12, 14}, 6, 2.5},  {{12, 5, 9}, 5, 2.0}};
  for (int repeat = 0; repeat < 30; ++repeat)
    for (const auto& c : blob_cases) {
      const BinaryMap input = RandomBlobs(c.shape, c.balls, c.max_radius, rng);
      const BinaryMap skeleton = Thinned(one_thread, input, EdgeRule::OutsideIsBackground);
      ASSERT_EQ(skeleton, DirectThinned(input)) << "blobs of shape " << c.shape.str();
      ExpectSkeletonOf(input, skeleton);
    }
  for (double density : {0.3, 0.55, 0.8})
    for (const Shape shape : {Shape{7, 8, 9}, Shape{1, 14, 15}, Shape{3, 3, 20}}) {
      const BinaryMap input = RandomNoise(shape, density, rng);
      const BinaryMap skeleton = Thinned(one_thread, input, EdgeRule::OutsideIsBackground);
      ASSERT_EQ(skeleton, DirectThinned(input)) << "noise of shape " << shape.str();
      ExpectSkeletonOf(input, skeleton);
    }
}

TEST(ThinningTests, CandidatesTestedOnSeveralThreadsGiveTheSameSkeleton) {
  // Volumes with enough border voxels for the candidates of a sub-pass to be tested in pieces.
  std::mt19937 rng(77);
  for (const Shape shape : {Shape{24, 64, 64}, Shape{4, 128, 128}}) {
    const BinaryMap input = RandomBlobs(shape, 80, 6.0, rng);
    const BinaryMap want = DirectThinned(input);
    for (const int threads : {1, 2, 5}) {
      const RunContext context(threads);
      const BinaryMap got =
          context.Use([&] { return Thinned(context, input, EdgeRule::OutsideIsBackground); });
      EXPECT_EQ(got, want) << shape.str() << ", " << threads << " threads";
    }
  }
}

TEST(ThinningTests, KeepsAnIsolatedVoxel) {
  for (const Shape shape : {Shape{1, 1, 1}, Shape{3, 3, 3}, Shape{1, 4, 5}}) {
    BinaryMap v(shape);
    v(shape.depths / 2, shape.rows / 2, shape.cols / 2) = 1;
    EXPECT_EQ(Thinned(one_thread, v, EdgeRule::OutsideIsBackground), v) << shape.str();
  }
}

TEST(ThinningTests, SmallSolidBlocksKeepOneComponent) {
  // 2x2x2 cube, 4x4x4 block, a block filling its whole volume, and depth-1 squares, where
  // the two depth sub-passes see every voxel as a border voxel.
  const std::vector<BinaryMap> inputs = {
      Block({4, 4, 4}, {1, 1, 1}, {3, 3, 3}), Block({6, 6, 6}, {1, 1, 1}, {5, 5, 5}),
      Block({4, 4, 4}, {0, 0, 0}, {4, 4, 4}), Block({2, 2, 2}, {0, 0, 0}, {2, 2, 2}),
      Block({1, 4, 4}, {0, 1, 1}, {1, 3, 3}), Block({1, 7, 7}, {0, 1, 1}, {1, 6, 6})};
  for (const auto& input : inputs) {
    const BinaryMap skeleton = Thinned(one_thread, input, EdgeRule::OutsideIsBackground);
    EXPECT_GT(Count(skeleton), 0) << input.shape().str();
    ExpectSkeletonOf(input, skeleton);
    EXPECT_EQ(skeleton, DirectThinned(input));
  }
}

TEST(ThinningTests, SolidBarBecomesLineWithTwoEnds) {
  const BinaryMap bar = Block({7, 7, 24}, {1, 1, 2}, {6, 6, 22});
  const BinaryMap skeleton = Thinned(one_thread, bar, EdgeRule::OutsideIsBackground);
  ExpectSkeletonOf(bar, skeleton);
  int ends = 0;
  std::int64_t first_col = 24, last_col = -1;
  for (std::int64_t d = 0; d < 7; ++d)
    for (std::int64_t r = 0; r < 7; ++r)
      for (std::int64_t c = 0; c < 24; ++c) {
        if (skeleton(d, r, c) == 0) continue;
        const int n = NeighbourCount(skeleton, d, r, c);
        EXPECT_TRUE(n == 1 || n == 2)
            << "voxel (" << d << ", " << r << ", " << c << ") has " << n << " neighbours";
        ends += n == 1;
        first_col = std::min(first_col, c);
        last_col = std::max(last_col, c);
      }
  EXPECT_EQ(ends, 2);
  // The line runs along the bar, reaching close to both of its ends.
  EXPECT_LE(first_col, 4);
  EXPECT_GE(last_col, 19);
}

TEST(ThinningTests, ClosedRingStaysALoop) {
  // A square ring of cross-section 2x2 lying in the depth-row plane.
  BinaryMap ring = Block({12, 12, 4}, {1, 1, 1}, {11, 11, 3});
  for (std::int64_t d = 3; d < 9; ++d)
    for (std::int64_t r = 3; r < 9; ++r)
      for (std::int64_t c = 1; c < 3; ++c) ring(d, r, c) = 0;
  const BinaryMap skeleton = Thinned(one_thread, ring, EdgeRule::OutsideIsBackground);
  ExpectSkeletonOf(ring, skeleton);
  ASSERT_GT(Count(skeleton), 0);
  for (std::int64_t i = 0; i < skeleton.size(); ++i) {
    if (skeleton[i] == 0) continue;
    const Shape s = skeleton.shape();
    EXPECT_GE(NeighbourCount(skeleton, i / s.plane(), (i / s.cols) % s.rows, i % s.cols), 2)
        << "a loop has no end point";
  }
  // The hole stays open: the ring's centre line still goes around it.
  EXPECT_GE(Count(skeleton), 4 * 6);
}

TEST(ThinningTests, ThinSkeletonIsLeftAsItIs) {
  // A one-voxel polyline with straight and diagonal stretches and bends of 45 degrees.
  BinaryMap thin({5, 12, 12});
  for (std::int64_t c = 1; c < 8; ++c) thin(2, 5, c) = 1;
  for (std::int64_t k = 1; k < 4; ++k) thin(2, 5 + k, 7 + k) = 1;
  thin(3, 9, 10) = 1;
  thin(4, 10, 10) = 1;
  EXPECT_EQ(Thinned(one_thread, thin, EdgeRule::OutsideIsBackground), thin);

  std::mt19937 rng(11);
  const BinaryMap blobs = RandomBlobs({10, 14, 14}, 7, 3.0, rng);
  const BinaryMap once = Thinned(one_thread, blobs, EdgeRule::OutsideIsBackground);
  EXPECT_EQ(Thinned(one_thread, once, EdgeRule::OutsideIsBackground), once);
}

TEST(ThinningTests, EmptyVolumes) {
  EXPECT_EQ(Thinned(one_thread, BinaryMap({0, 3, 3}), EdgeRule::OutsideIsBackground).shape(),
            (Shape{0, 3, 3}));
  const BinaryMap zeros({3, 4, 5});
  EXPECT_EQ(Thinned(one_thread, zeros, EdgeRule::OutsideIsBackground), zeros);
}

}  // namespace
}  // namespace glia
