// Warnings about the whole volume for two shapes of failure that leave no trace in the
// counts: a few voxels so bright that they set the soma range, and one process or tree that
// swallows much of the run. The exact rules are in doc/limits.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "extension/extension.hpp"
#include "platform/core/block.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel_size.hpp"
#include "soma/soma.hpp"
#include "soma/soma_stage.hpp"

namespace glia::volume_warnings {

// Fewer voxels than this at the largest value are a speck.
inline constexpr std::int64_t few_at_maximum_c = 10;
// Fewer voxels than this above the high soma threshold are a speck.
inline constexpr std::int64_t few_above_high_c = 100;
// A tree whose extent is more than this many times the median is a giant.
inline constexpr double giant_extent_factor_c = 3.0;

// The highest value of some voxels of the soma copy and the first voxel holding it (its raster
// index in the analysed block, -1 while there is none), with the input value there as the
// warning writes it (for the voxels the warning names), NUL-terminated in a fixed array so
// that a block's counts can be kept as plain bytes.
struct HighestVoxel {
  double value = 0.0;
  std::int64_t at = -1;
  std::array<char, 32> input_value{};

  // Keeps the higher of the two, or the earlier voxel of two equal values.
  void Merge(const HighestVoxel& other);
  friend bool operator==(const HighestVoxel&, const HighestVoxel&) = default;
};

// What FewBrightestVoxels reads from the soma copy, for the thresholds of both fractions at
// soma_high_c (soma::ThresholdsOfRange(range, soma_high_c, soma_high_c)): counted over blocks
// and merged in any order, the figures of one pass over the whole copy in raster order.
struct BrightVoxelCounts {
  std::int64_t at_maximum = 0;  // voxels at the largest value
  HighestVoxel first_maximum;   // the first of them
  std::int64_t above_high = 0;  // voxels strictly above the high threshold
  HighestVoxel below_maximum;   // the highest value under the largest
  HighestVoxel not_above_high;  // the highest value at or under the high threshold

  void Merge(const BrightVoxelCounts& other);
  friend bool operator==(const BrightVoxelCounts&, const BrightVoxelCounts&) = default;
};
static_assert(std::is_trivially_copyable_v<BrightVoxelCounts>);

// The counts of the raw voxels `raw` of the block `block` of the analysed volume of shape
// `volume`, normalised as the soma copy is for `mean`.
[[nodiscard]] BrightVoxelCounts BrightVoxelsOfBlock(
    const AnyVolume& raw, double mean, const Block& block, const Shape& volume,
    const soma::HysteresisThresholdValues& thresholds);

// The warning below from the counts of the whole copy of shape `volume` and its thresholds at
// soma_high_c (absent when it has no non-zero value).
[[nodiscard]] std::optional<std::string> FewBrightestVoxels(
    const BrightVoxelCounts& counts,
    const std::optional<soma::HysteresisThresholdValues>& thresholds, double soma_high_c,
    const Shape& volume, const std::array<std::int64_t, 3>& origin);

// On the soma stage's normalised copy `normalised` of `image` (the analysed block, whose
// first voxel is at `origin` of the input): a warning when
// - fewer than few_at_maximum_c voxels hold the largest value and every other value lies at
//   most halfway up the range from the smallest non-zero value to the largest, or
// - 1 to few_above_high_c - 1 voxels lie above the high threshold (soma_high_c of that range)
//   and every other value lies below half of soma_high_c on it.
[[nodiscard]] std::optional<std::string> FewBrightestVoxels(
    const Volume<double>& normalised, const AnyVolume& image, double soma_high_c,
    const std::array<std::int64_t, 3>& origin);

// After the connections: a warning when one of two or more extensions holds more than half of
// the run's skeleton voxels, and one for the trees whose extent (the largest distance from
// the soma centroid to a skeleton voxel of its attached extensions, with `voxel_size_um`, in
// voxels without it) is more than giant_extent_factor_c times the median extent of the trees.
[[nodiscard]] std::vector<std::string> DominantTrees(const SomaList& somas,
                                                     const ExtensionList& extensions,
                                                     const std::optional<VoxelSize>& voxel_size_um);

}  // namespace glia::volume_warnings
