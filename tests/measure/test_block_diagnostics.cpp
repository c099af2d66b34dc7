// The detection figures from counts made block by block and added: the voxels of the whole
// normalised copy and the whole enhanced volume above their thresholds (the extension's low
// one as its factor gives it), and the figures of the whole volumes, for every chunk shape.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "extension/extension_stage.hpp"
#include "measure/detection_diagnostics.hpp"
#include "platform/imaging/intensity.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/io/tiff_io.hpp"
#include "soma/soma_stage.hpp"
#include "tests/support/block_kernels.hpp"

namespace glia {
namespace {

using detection_diagnostics::ThresholdCounts;

// Equal, or both not-a-number (the thresholds of a range with an infinite end).
template <class T>
bool Same(const std::optional<T>& a, const std::optional<T>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b || (std::isnan(*a) && std::isnan(*b)));
}

void ExpectSame(const SomaDiagnostics& got, const SomaDiagnostics& want) {
  EXPECT_TRUE(Same(got.low_threshold, want.low_threshold));
  EXPECT_TRUE(Same(got.high_threshold, want.high_threshold));
  EXPECT_TRUE(Same(got.smallest_intensity, want.smallest_intensity));
  EXPECT_TRUE(Same(got.largest_intensity, want.largest_intensity));
  EXPECT_EQ(got.voxels_above_low, want.voxels_above_low);
  EXPECT_EQ(got.voxels_above_high, want.voxels_above_high);
  EXPECT_EQ(got.components_before_size_filter, want.components_before_size_filter);
  EXPECT_EQ(got.components_after_size_filter, want.components_after_size_filter);
}

void ExpectSame(const ExtensionDiagnostics& got, const ExtensionDiagnostics& want) {
  EXPECT_TRUE(Same(got.smallest_positive_response, want.smallest_positive_response));
  EXPECT_TRUE(Same(got.largest_response, want.largest_response));
  EXPECT_TRUE(Same(got.low_threshold, want.low_threshold));
  EXPECT_TRUE(Same(got.high_threshold, want.high_threshold));
  EXPECT_EQ(got.voxels_above_low, want.voxels_above_low);
  EXPECT_EQ(got.voxels_above_high, want.voxels_above_high);
  EXPECT_EQ(got.components_before_size_filter, want.components_before_size_filter);
  EXPECT_EQ(got.components_after_size_filter, want.components_after_size_filter);
  EXPECT_EQ(got.skeleton_voxels, want.skeleton_voxels);
}

// The voxels of `values` strictly above each threshold.
template <class T>
ThresholdCounts Above(const Volume<T>& values, T low, T high) {
  ThresholdCounts counts;
  for (const T v : values.values()) {
    counts.above_low += v > low;
    counts.above_high += v > high;
  }
  return counts;
}

std::int64_t ComponentCount(const BinaryMap& map) {
  return LabelComponents(map, Connectivity::Full26, EdgeRule::OutsideIsBackground).count;
}

struct Fractions {
  double low, high;
};

// Raw volumes of every kind: the reference cases' and small float and signed ones.
std::vector<std::pair<std::string, AnyVolume>> RawVolumes() {
  std::vector<std::pair<std::string, AnyVolume>> volumes;
  for (auto& reference : block_check::ReferenceVolumes())
    volumes.emplace_back(reference.name, std::move(reference.image));
  const Volume<float> floats = block_check::FloatWithSpecialValues({9, 17, 21}, false);
  Volume<std::int16_t> signed_integers(floats.shape());
  for (std::int64_t i = 0; i < floats.size(); ++i)
    signed_integers[i] = std::isnan(floats[i]) ? 0 : static_cast<std::int16_t>(floats[i]);
  volumes.emplace_back("float", floats);
  volumes.emplace_back("float with infinities",
                       block_check::FloatWithSpecialValues({9, 17, 21}, true));
  volumes.emplace_back("int16", signed_integers);
  return volumes;
}

TEST(SomaDiagnostics, FromBlockCountsAreTheWholeCopys) {
  const StructuringElement cross{{0, 1, 0}, {1, 1, 1}, {0, 1, 0}};
  for (const auto& [name, raw] : RawVolumes()) {
    const Volume<double> copy = soma::NormalizedImage(raw);
    const double mean = MeanOfMiddleValues(raw);
    for (const Fractions f : {Fractions{0.5023, 0.6246}, Fractions{0.0, 1.0}}) {
      const BinaryMap map = soma::Map(copy, f.low, f.high, cross);
      const SomaDiagnostics whole =
          detection_diagnostics::OfSomas(copy, mean, f.low, f.high, map, 4);
      const auto thresholds = soma::HysteresisThresholds(copy, f.low, f.high);
      for (const auto& [chunk_name, chunk] : block_check::ChunkCases(copy.shape())) {
        SCOPED_TRACE(name + ", fractions " + std::to_string(f.low) + ", " + chunk_name);
        ThresholdCounts counts;
        if (thresholds) {
          for (const Block& core : block_check::CoresLastFirst(ChunkGrid(copy.shape(), chunk)))
            counts.Merge(
                detection_diagnostics::SomaCountsOfBlock(BlockOf(raw, core), mean, *thresholds));
          EXPECT_TRUE(counts == Above(copy, thresholds->low, thresholds->high));
        }
        ExpectSame(detection_diagnostics::OfSomas(thresholds, mean, counts, ComponentCount(map), 4),
                   whole);
      }
    }
  }
}

TEST(ExtensionDiagnostics, FromBlockCountsAreTheWholeVolumes) {
  std::vector<std::pair<std::string, Volume<float>>> volumes;
  for (const auto& reference : block_check::ReferenceVolumes())
    volumes.emplace_back(
        reference.name,
        std::get<Volume<float>>(
            ReadTiffVolume(reference.dir / "expected" / "enhanced_ext.tif").volume));
  volumes.emplace_back("float", block_check::FloatWithSpecialValues({9, 17, 21}, false));
  volumes.emplace_back("float with infinities",
                       block_check::FloatWithSpecialValues({9, 17, 21}, true));
  for (const auto& [name, enhanced] : volumes) {
    // With the low threshold above the high one, the counts are of the low one as the factor
    // gives it.
    for (const Fractions f : {Fractions{100.0, 0.1}, Fractions{2.0, 0.0}}) {
      const BinaryMap coarse = extension::HysteresisImage(enhanced, f.low, f.high);
      const BinaryMap filtered = extension::FilteredCoarseMap(coarse, 3);
      const ExtensionDiagnostics whole =
          detection_diagnostics::OfExtensions(enhanced, f.low, f.high, coarse, filtered, filtered);
      const auto thresholds = extension::HysteresisThresholds(enhanced, f.low, f.high);
      for (const auto& [chunk_name, chunk] : block_check::ChunkCases(enhanced.shape())) {
        SCOPED_TRACE(name + ", factors " + std::to_string(f.low) + ", " + chunk_name);
        ThresholdCounts counts;
        if (thresholds) {
          for (const Block& core : block_check::CoresLastFirst(ChunkGrid(enhanced.shape(), chunk)))
            counts.Merge(detection_diagnostics::ExtensionCountsOfBlock(BlockOf(enhanced, core),
                                                                       *thresholds));
          EXPECT_TRUE(counts == Above(enhanced, thresholds->low, thresholds->high));
        }
        std::int64_t skeleton_voxels = 0;
        for (const std::int8_t v : filtered.values()) skeleton_voxels += v != 0;
        ExpectSame(detection_diagnostics::OfExtensions(thresholds, counts, ComponentCount(coarse),
                                                       ComponentCount(filtered), skeleton_voxels),
                   whole);
      }
    }
  }
}

}  // namespace
}  // namespace glia
