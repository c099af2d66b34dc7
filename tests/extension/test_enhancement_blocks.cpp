#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "extension/enhancement_blocks.hpp"
#include "extension/extension_stage.hpp"
#include "platform/core/volume_store.hpp"
#include "platform/system/run_context.hpp"
#include "tests/support/block_kernels.hpp"

namespace glia {
namespace {

// Noise with thick bright tubes along each axis, some near the middle planes where tests cut
// the volume, and a few not-a-number voxels, as a normalised
// volume looks: every voxel's response depends on voxels up to the filters' reach.
Volume<double> TubesInNoise(const Shape& shape) {
  Volume<double> v(shape);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(0.0, 0.4);
  for (std::int64_t d = 0; d < shape.depths; ++d)
    for (std::int64_t r = 0; r < shape.rows; ++r)
      for (std::int64_t c = 0; c < shape.cols; ++c) {
        double value = noise(random);
        if ((r - shape.rows / 2) * (r - shape.rows / 2) + (c - 9) * (c - 9) <= 4) value += 3.0;
        if ((d - shape.depths / 2) * (d - shape.depths / 2) + (r - 11) * (r - 11) <= 2)
          value += 2.0;
        if (c == shape.cols / 3 && d % 5 == 2) value += 1.5;
        if (r == shape.rows / 3 && d == shape.depths / 3) value += 2.5;
        if ((d - shape.depths / 4) * (d - shape.depths / 4) +
                (c - shape.cols / 2) * (c - shape.cols / 2) <=
            4)
          value += 3.0;
        v(d, r, c) = value;
      }
  v(1, 2, 3) = std::numeric_limits<double>::quiet_NaN();
  v(shape.depths - 1, shape.rows - 2, shape.cols / 2) = std::numeric_limits<double>::quiet_NaN();
  return v;
}

using block_check::SameBits;

struct WholeRun {
  frangi_3d::Enhancement maps;
  std::string console;
};

const RunContext one_thread(1);

// The reach along `axis` (0 depths, 1 rows, 2 columns).
std::int64_t& Along(Reach& reach, std::size_t axis) {
  return axis == 0 ? reach.depths : axis == 1 ? reach.rows : reach.cols;
}

WholeRun WholeVolumeRun(const Volume<double>& image, const std::array<std::int64_t, 3>& top_hat) {
  std::ostringstream console;
  auto maps = one_thread.Use(
      [&] { return extension::EnhancedForDetection(one_thread, image, false, console, top_hat); });
  return {std::move(maps), console.str()};
}

frangi_3d::Enhancement BlockRun(const Volume<double>& image, const Shape& chunk, const Reach& halo,
                                const std::array<std::int64_t, 3>& top_hat,
                                const RunContext& context = one_thread,
                                std::string* console = nullptr) {
  const InMemoryStore<double> store{Volume<double>(image)};
  std::ostringstream out;
  auto maps = context.Use(
      [&] { return extension::EnhancedByBlocks(context, store, chunk, halo, out, top_hat); });
  if (console) *console = out.str();
  return maps;
}

TEST(EnhancementHalo, IsTheTopHatsReachPlusTheLargestHessianReach) {
  EXPECT_EQ(extension::EnhancementHalo({2, 2, 2}), (Reach{15, 15, 15}));
  EXPECT_EQ(extension::EnhancementHalo({3, 1, 5}), (Reach{16, 14, 18}));
}

TEST(EnhancedByBlocks, EqualsTheWholeVolumeForEveryChunkShapeAndThreadCount) {
  const Volume<double> image = TubesInNoise({20, 30, 34});
  const std::array<std::int64_t, 3> top_hat{2, 2, 2};
  const WholeRun whole = WholeVolumeRun(image, top_hat);
  const Reach halo = extension::EnhancementHalo(top_hat);
  struct ChunkCase {
    const char* name;
    Shape chunk;
  };
  const ChunkCase cases[] = {
      {"whole volume", {20, 30, 34}}, {"larger than the volume", {64, 64, 64}},
      {"one plane", {1, 30, 34}},     {"5 cubed, below the halo", {5, 5, 5}},
      {"7 x 13 x 17", {7, 13, 17}},   {"full-depth pencils", {20, 8, 8}},
      {"not dividing", {9, 11, 23}},
  };
  for (const int threads : {1, 4}) {
    const RunContext context(threads);
    for (const ChunkCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      std::string console;
      const auto maps = BlockRun(image, c.chunk, halo, top_hat, context, &console);
      EXPECT_TRUE(SameBits(maps.first, whole.maps.first));
      EXPECT_TRUE(SameBits(maps.second, whole.maps.second));
      EXPECT_EQ(console, whole.console);
    }
  }
}

// A block one voxel short of the reach along one axis changes the result, which shows the
// halo is no larger than it must be; the block is cut along that axis far from the faces, on
// a volume wide enough across for positive responses near the cut.
TEST(EnhancedByBlocks, AHaloOneVoxelShortAlongAnAxisDiffers) {
  struct ShortCase {
    std::array<std::int64_t, 3> top_hat;
    std::size_t axis;
  };
  const ShortCase cases[] = {
      {{2, 2, 2}, 0}, {{2, 2, 2}, 1}, {{2, 2, 2}, 2}, {{3, 1, 4}, 0}, {{3, 1, 4}, 2},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE("top-hat " + std::to_string(c.top_hat[0]) + "x" + std::to_string(c.top_hat[1]) +
                 "x" + std::to_string(c.top_hat[2]) + ", axis " + std::to_string(c.axis));
    Reach halo = extension::EnhancementHalo(c.top_hat);
    std::array<std::int64_t, 3> extent{24, 24, 24};
    extent[c.axis] = 2 * (Along(halo, c.axis) + 2);
    const Volume<double> image = TubesInNoise({extent[0], extent[1], extent[2]});
    std::array<std::int64_t, 3> chunk = extent;
    chunk[c.axis] = extent[c.axis] / 2;
    const Shape chunk_shape{chunk[0], chunk[1], chunk[2]};
    const WholeRun whole = WholeVolumeRun(image, c.top_hat);
    EXPECT_TRUE(SameBits(BlockRun(image, chunk_shape, halo, c.top_hat).first, whole.maps.first));
    Reach short_halo = halo;
    --Along(short_halo, c.axis);
    EXPECT_FALSE(
        SameBits(BlockRun(image, chunk_shape, short_halo, c.top_hat).first, whole.maps.first));
  }
}

}  // namespace
}  // namespace glia
