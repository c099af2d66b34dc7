// The extension filters made block by block from the raw input: the enhanced volume and the
// scale map of grown blocks equal the whole volume's bit for bit (that one voxel less of halo
// does not is shown in test_enhancement_blocks), the response range merged over blocks gives
// the whole volume's thresholds, and hysteresis on the class map equals HysteresisImage.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "extension/enhancement_blocks.hpp"
#include "extension/extension_stage.hpp"
#include "extension/filter_blocks.hpp"
#include "extension/response_range.hpp"
#include "platform/core/edge_rule.hpp"
#include "platform/imaging/hysteresis.hpp"
#include "platform/imaging/intensity.hpp"
#include "platform/io/tiff_io.hpp"
#include "tests/support/block_kernels.hpp"

namespace glia {
namespace {

const RunContext one_thread(1);
const std::array<std::int64_t, 3> top_hat_c{2, 2, 2};

// The maps put together from blocks of `raw`, each grown by the filters' halo and filtered on
// the threads of `context`, against the whole volume's on one thread.
void ExpectEnhancedByBlocksIsWhole(const std::string& name, const AnyVolume& raw,
                                   const std::vector<block_check::ChunkCase>& chunks,
                                   const RunContext& context = one_thread) {
  const double mean = MeanOfMiddleValues(raw);
  const auto whole = one_thread.Use([&] {
    std::ostringstream console;
    return extension::EnhancedForDetection(one_thread, extension::NormalizedImage(raw), false,
                                           console, top_hat_c);
  });
  const Shape shape = whole.first.shape();
  const Reach halo = extension::EnhancementHalo(top_hat_c);
  for (const auto& [chunk_name, chunk] : chunks) {
    SCOPED_TRACE(name + ", " + chunk_name);
    Volume<float> scales(shape);
    const Volume<float> enhanced =
        block_check::Assembled<float>(shape, chunk, [&](const Block& core) {
          const Block grown = Grown(core, halo, shape);
          auto maps = context.Use([&] {
            return extension::EnhancedOfBlock(context, BlockOf(raw, grown), mean, grown, core,
                                              top_hat_c);
          });
          const Shape s = core.shape();
          for (std::int64_t d = 0; d < s.depths; ++d)
            for (std::int64_t r = 0; r < s.rows; ++r)
              for (std::int64_t c = 0; c < s.cols; ++c)
                scales(core.start[0] + d, core.start[1] + r, core.start[2] + c) =
                    maps.second(d, r, c);
          return std::move(maps.first);
        });
    EXPECT_TRUE(block_check::SameBits(enhanced, whole.first));
    EXPECT_TRUE(block_check::SameBits(scales, whole.second));
  }
}

// Every chunk shape, 5^3 and one plane too: those repeat the filters on blocks almost as large
// as these volumes once per few voxels (a slow case), here on four threads.
TEST(EnhancedOfBlock, EqualsTheWholeVolumeOnTheReferenceVolumes) {
  const RunContext four_threads(4);
  const auto volumes = block_check::ReferenceVolumes();
  if (volumes.empty())
    GTEST_SKIP() << "reference cases not found at " << testing::ReferenceRoot()
                 << " (a clone outside the project's machines)";
  for (const auto& volume : volumes)
    ExpectEnhancedByBlocksIsWhole(volume.name, volume.image,
                                  block_check::ChunkCases(ShapeOf(volume.image)), four_threads);
}

// Float input divides in 64 bits here (unlike the soma copy); not-a-number counts as 0 and the
// infinities run through the filters as the whole volume runs them.
TEST(EnhancedOfBlock, EqualsTheWholeVolumeOnSmallVolumesOfEveryKind) {
  const Shape shape{12, 21, 25};
  const Volume<float> floats = block_check::FloatWithSpecialValues(shape, false);
  Volume<std::uint16_t> integers(shape);
  for (std::int64_t i = 0; i < floats.size(); ++i)
    integers[i] = floats[i] > 0.0f ? static_cast<std::uint16_t>(floats[i] * 100.0f) : 0;
  const auto chunks = block_check::ChunkCases(shape);
  ExpectEnhancedByBlocksIsWhole("float with not-a-number and negative values", floats, chunks);
  ExpectEnhancedByBlocksIsWhole("float with infinities",
                                block_check::FloatWithSpecialValues(shape, true), chunks);
  ExpectEnhancedByBlocksIsWhole("uint16", integers, chunks);
}

struct Factors {
  double low, high;
};

// The reference cases' pair, an ordinary one, a low threshold on the smallest positive
// response itself (which is no candidate), and a high one at zero with the low one above it,
// lowered to it.
const Factors factors_c[] = {{100.0, 0.1}, {4.0, 0.5}, {1.0, 0.9}, {2.0, 0.0}};

bool SameThresholds(const extension::HysteresisThresholdValues& a,
                    const extension::HysteresisThresholdValues& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The range and the class map from blocks of `enhanced` against the whole volume.
void ExpectClassesMatchTheWholeVolume(const std::string& name, const Volume<float>& enhanced) {
  const Shape shape = enhanced.shape();
  for (const auto& [chunk_name, chunk] : block_check::ChunkCases(shape)) {
    extension::ResponseRange range;
    for (const Block& core : block_check::CoresLastFirst(ChunkGrid(shape, chunk)))
      range.Merge(extension::RangeOf(BlockOf(enhanced, core).values()));
    for (const Factors& f : factors_c) {
      SCOPED_TRACE(name + ", factors " + std::to_string(f.low) + " " + std::to_string(f.high) +
                   ", " + chunk_name);
      const auto whole = extension::HysteresisThresholds(enhanced, f.low, f.high);
      const auto thresholds = extension::ThresholdsOfRange(range, f.low, f.high);
      ASSERT_EQ(thresholds.has_value(), whole.has_value());
      if (!whole) continue;
      EXPECT_TRUE(SameThresholds(*thresholds, *whole));
      const BinaryMap classes =
          block_check::Assembled<std::int8_t>(shape, chunk, [&](const Block& core) {
            return extension::ClassOfBlock(BlockOf(enhanced, core), *thresholds);
          });
      Volume<float> as_values(shape);
      for (std::int64_t i = 0; i < classes.size(); ++i) as_values[i] = classes[i];
      const BinaryMap from_classes =
          HysteresisThreshold(as_values, 0.5f, 1.5f, EdgeRule::OutsideIsBackground);
      EXPECT_TRUE(from_classes == extension::HysteresisImage(enhanced, f.low, f.high));
      // The candidates of the lowered threshold, none of the others.
      const float low = std::min(whole->low, whole->high);
      std::int64_t wrong = 0;
      for (std::int64_t i = 0; i < classes.size(); ++i)
        wrong += (classes[i] >= 1) != (enhanced[i] > low) ||
                 (classes[i] == 2) != (enhanced[i] > low && enhanced[i] > whole->high);
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(ExtensionClassOfBlock, GivesHysteresisImageOnTheReferenceEnhancedVolumes) {
  const auto volumes = block_check::ReferenceVolumes();
  if (volumes.empty())
    GTEST_SKIP() << "reference cases not found at " << testing::ReferenceRoot()
                 << " (a clone outside the project's machines)";
  for (const auto& volume : volumes) {
    const AnyVolume enhanced = ReadTiffVolume(volume.dir / "expected" / "enhanced_ext.tif").volume;
    ASSERT_TRUE(std::holds_alternative<Volume<float>>(enhanced)) << volume.name;
    ExpectClassesMatchTheWholeVolume(volume.name, std::get<Volume<float>>(enhanced));
  }
}

TEST(ExtensionClassOfBlock, GivesHysteresisImageWithNotANumberInfinitiesAndNoPositiveValue) {
  const Shape shape{11, 19, 23};
  ExpectClassesMatchTheWholeVolume("not-a-number and negative values",
                                   block_check::FloatWithSpecialValues(shape, false));
  ExpectClassesMatchTheWholeVolume("infinities", block_check::FloatWithSpecialValues(shape, true));
  Volume<float> none_positive = block_check::FloatWithSpecialValues(shape, false);
  for (float& v : none_positive.values()) v = v > 0.0f ? -v : v;
  ExpectClassesMatchTheWholeVolume("no positive value", none_positive);
  EXPECT_FALSE(extension::ThresholdsOfRange(extension::RangeOf(none_positive.values()), 1.0, 1.0));
}

}  // namespace
}  // namespace glia
