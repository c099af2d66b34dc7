// The two result tables, as CSV text: a header row, then one row per record in uid order.
// Fields are separated by commas and quoted as RFC 4180 says when they hold a comma, a quote
// or a line break; lines end with a line feed. A value that does not exist is an empty field.
// Reals are written in their shortest round-trip decimal form. Coordinates are voxel indices
// of the analysed (cropped) volume.
//
// somas.csv: uid, voxels, contour_voxels, centroid_depth_vx, centroid_row_vx,
//   centroid_col_vx, volume_um3 (empty without a voxel size), direct_extensions,
//   tree_extensions (attached directly or through other extensions), tree_end_points (the end
//   points of the tree's extensions), tree_skeleton_length_vx, tree_skeleton_length_um (the
//   skeleton lengths of the tree's extensions; connection paths not included).
// extensions.csv: uid, soma_uid, parent_uid, parent_kind (soma or extension), phase (1 or
//   2), voxels, end_points, skeleton_length_vx, skeleton_length_um, path_steps,
//   path_weighted_length, mean_scale; the soma, parent and path fields are empty for an
//   extension that is not attached.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/extension.hpp"
#include "measure/attachments.hpp"
#include "measure/skeleton_tree.hpp"
#include "platform/core/voxel_size.hpp"
#include "soma/soma.hpp"

namespace glia::results_tables {

// `trees` holds one entry per extension, in the order of `extensions`; so does `attachments`.
[[nodiscard]] std::string SomasCsv(const somas_t& somas, const extensions_t& extensions,
                                   const std::vector<skeleton_tree_t>& trees,
                                   const std::optional<VoxelSize>& voxel_size_um);
[[nodiscard]] std::string ExtensionsCsv(const extensions_t& extensions,
                                        const std::vector<skeleton_tree_t>& trees,
                                        const std::vector<std::optional<attachment_t>>& attachments,
                                        const std::optional<VoxelSize>& voxel_size_um);

// One field: as it is, or in double quotes with inner quotes doubled when it holds a comma, a
// quote, a carriage return or a line feed.
[[nodiscard]] std::string CsvField(std::string_view text);

}  // namespace glia::results_tables
