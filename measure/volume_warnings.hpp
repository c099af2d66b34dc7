// Warnings about the whole volume for two shapes of failure that leave no trace in the
// counts: a few voxels so bright that they set the soma range, and one process or tree that
// swallows much of the run. The exact rules are in doc/limits.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extension/extension.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel_size.hpp"
#include "soma/soma.hpp"

namespace glia::volume_warnings {

// Fewer voxels than this at the largest value are a speck.
inline constexpr std::int64_t few_at_maximum_c = 10;
// Fewer voxels than this above the high soma threshold are a speck.
inline constexpr std::int64_t few_above_high_c = 100;
// A tree whose extent is more than this many times the median is a giant.
inline constexpr double giant_extent_factor_c = 3.0;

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
