// The extension stage on the scratch stores of a chunked run, equal to the in-memory stage:
// the coarse map (hysteresis, cleaning, size filter) block by block as coarse_map.zarr; the
// skeleton thinned one 26-component at a time on its bounding box, held as the sorted flat
// indices of its voxels and cleared inside the somas; its 26-component labels
// (extension_labels.zarr) and the records Extension::AllFromMap builds from them.
//
// `memory_limit` bounds what grows with the content rather than with a block (the parts of
// the components, a component's thinning box, the skeleton's points); past it a
// std::length_error says what and how much.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "extension/extension.hpp"
#include "extension/junction_split.hpp"
#include "platform/imaging/morphology.hpp"
#include "platform/system/run_context.hpp"

namespace glia::extension {

struct ChunkedExtensions {
  std::vector<std::int64_t> skeleton;  // flat indices in increasing order, none inside a soma
  std::vector<std::int64_t> labels;    // labels[k]: the label of skeleton[k], 1..count
  std::int64_t count = 0;
  ExtensionList records;                    // record k - 1 is that of label k
  std::vector<Continuation> continuations;  // of a skeleton cut at its junctions
};

// The bytes per voxel of a component's box while it is thinned: its map, and the thinning's
// own three bytes; and per voxel of the component, its place in the queue of the fill.
inline constexpr std::int64_t kThinningBytesPerBoxVoxel = 4;
inline constexpr std::int64_t kThinningBytesPerComponentVoxel = 8;
// The bytes per skeleton point: its index, its label, and the parent, neighbour count, site,
// scale and chunk of the steps that build the records.
inline constexpr std::int64_t kBytesPerSkeletonPoint = 8 + 8 + 8 + 1 + 24 + 4 + 16;

// Reads extension_class.zarr (0, 1 above the low threshold, 2 above the high one) and
// soma_map.zarr in the folder `scratch`; writes extension_hysteresis.zarr,
// extension_cleaned.zarr (with a cleaning), coarse_map.zarr (uint8 0/1), skeleton.bin (the
// skeleton's flat indices in increasing order, as little-endian 64-bit integers) and
// extension_labels.zarr; returns the extension count. `cleaning` is the per-slice footprint,
// none when null; components of at most `min_size` voxels go. The labels are the skeleton's
// 26-components, or with `split_at_junctions` its branches (SplitAtJunctions).
std::int64_t ExtensionMapsInBlocks(const RunContext& context, const std::filesystem::path& scratch,
                                   const Footprint* cleaning, std::int64_t min_size,
                                   bool split_at_junctions, std::int64_t memory_limit);

// The skeleton, its labels (as ExtensionMapsInBlocks made them with the same
// `split_at_junctions`), the records and the continuations, from skeleton.bin and scales.zarr;
// any process may build them again. Throws std::runtime_error for a skeleton file that is not
// one.
[[nodiscard]] ChunkedExtensions ExtensionsFromStores(const std::filesystem::path& scratch,
                                                     bool split_at_junctions,
                                                     std::int64_t memory_limit);

}  // namespace glia::extension
