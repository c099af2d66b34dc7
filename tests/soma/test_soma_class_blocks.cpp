// The soma class map made block by block from the raw input: hysteresis on it equals the soma
// stage's hysteresis on the whole normalised copy, and its candidates and seeds are the
// copy's voxels above the thresholds, for every chunk shape, input type and threshold pair.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/edge_rule.hpp"
#include "platform/imaging/hysteresis.hpp"
#include "platform/imaging/intensity.hpp"
#include "soma/soma_class_blocks.hpp"
#include "soma/soma_stage.hpp"
#include "tests/support/block_kernels.hpp"

namespace glia {
namespace {

struct Fractions {
  double low, high;
};

// The reference cases' pair, an ordinary one, low above high (lowered to it) and the range's
// own ends, where a voxel at the smallest or largest value sits exactly on a threshold and a
// quotient rounded otherwise than the copy's crosses it.
const Fractions fractions_c[] = {{0.5023, 0.6246}, {0.3, 0.8}, {0.7, 0.2}, {0.0, 1.0}};

BinaryMap Hysteresis(const Volume<double>& image, double low, double high) {
  return HysteresisThreshold(image, low, high, EdgeRule::OutsideIsBackground);
}

// Each class map put together from blocks against the whole copy of `raw`.
void ExpectClassesMatchTheCopy(const std::string& name, const AnyVolume& raw) {
  const Volume<double> copy = soma::NormalizedImage(raw);
  const double mean = MeanOfMiddleValues(raw);
  for (const Fractions& f : fractions_c) {
    const auto thresholds = soma::HysteresisThresholds(copy, f.low, f.high);
    ASSERT_TRUE(thresholds) << name;
    const BinaryMap whole = Hysteresis(copy, thresholds->low, thresholds->high);
    BinaryMap candidates(copy.shape()), seeds(copy.shape());
    for (std::int64_t i = 0; i < copy.size(); ++i) {
      candidates[i] = copy[i] > thresholds->low;
      seeds[i] = copy[i] > thresholds->low && copy[i] > thresholds->high;
    }
    for (const auto& [chunk_name, chunk] : block_check::ChunkCases(copy.shape())) {
      SCOPED_TRACE(name + ", fractions " + std::to_string(f.low) + " " + std::to_string(f.high) +
                   ", " + chunk_name);
      const BinaryMap classes =
          block_check::Assembled<std::int8_t>(copy.shape(), chunk, [&](const Block& core) {
            return soma::ClassOfBlock(BlockOf(raw, core), mean, *thresholds);
          });
      Volume<double> as_values(classes.shape());
      BinaryMap got_candidates(classes.shape()), got_seeds(classes.shape());
      for (std::int64_t i = 0; i < classes.size(); ++i) {
        as_values[i] = classes[i];
        got_candidates[i] = classes[i] >= 1;
        got_seeds[i] = classes[i] == 2;
      }
      EXPECT_TRUE(Hysteresis(as_values, 0.5, 1.5) == whole);
      EXPECT_TRUE(got_candidates == candidates);
      EXPECT_TRUE(got_seeds == seeds);
    }
  }
}

TEST(SomaClassOfBlock, GivesTheWholeCopysHysteresisOnTheReferenceVolumes) {
  const auto volumes = block_check::ReferenceVolumes();
  if (volumes.empty())
    GTEST_SKIP() << "reference cases not found at " << testing::ReferenceRoot()
                 << " (a clone outside the project's machines)";
  for (const auto& volume : volumes) ExpectClassesMatchTheCopy(volume.name, volume.image);
}

// Float input divides in 32 bits; not-a-number is never a candidate, and an infinity makes
// the thresholds infinite or not-a-number, where nothing passes.
TEST(SomaClassOfBlock, GivesTheWholeCopysHysteresisOnSmallVolumesOfEveryKind) {
  const Shape shape{11, 19, 23};
  const Volume<float> floats = block_check::FloatWithSpecialValues(shape, false);
  Volume<std::int16_t> signed_integers(shape);
  for (std::int64_t i = 0; i < floats.size(); ++i)
    signed_integers[i] = std::isnan(floats[i]) ? 0 : static_cast<std::int16_t>(floats[i]);
  ExpectClassesMatchTheCopy("float with not-a-number and negative values", floats);
  ExpectClassesMatchTheCopy("float with infinities",
                            block_check::FloatWithSpecialValues(shape, true));
  ExpectClassesMatchTheCopy("int16 with negative values", signed_integers);
}

}  // namespace
}  // namespace glia
