// The result tables, as values (an integer, a real, a text or nothing per field) and as CSV
// text: a header row, then one row per record in uid order. Fields are separated by commas and
// quoted as RFC 4180 says when they hold a comma, a quote or a line break; lines end with a line
// feed. A value that does not exist is an empty field. Reals are written in their shortest
// round-trip decimal form. Coordinates are voxel indices of the input volume (the analysed block's
// origin added).
//
// somas.csv: uid, voxels, contour_voxels, centroid_depth_vx, centroid_row_vx,
//   centroid_col_vx, volume_um3 (empty without a voxel size), direct_extensions,
//   tree_extensions (attached directly or through other extensions), tree_end_points (the end
//   points of the tree's extensions), tree_skeleton_length_vx, tree_skeleton_length_um (the
//   skeleton lengths of the tree's extensions; connection paths not included), then the
//   morphology of the cell (morphology/cell_morphology.hpp): process_length_um,
//   primary_processes, branch_points, terminal_points, max_branch_order,
//   max_path_distance_um, max_extent_um, sholl_max_intersections, sholl_critical_radius_um,
//   sholl_sum_intersections, sholl_ending_radius_um, territory_volume_um3,
//   territory_area_um2, territory_to_soma_volume, soma_surface_um2, soma_sphericity, then the
//   flags of the cell (measure/cell_flags.hpp): touches_lateral_edge and touches_depth_edge
//   (1 or 0), edge_distance_um, has_tree (1 or 0), skeleton_share (empty when the run has no
//   skeleton voxel). Without a voxel size these are in voxels and their names end in _vx,
//   _vx2 and _vx3 instead of _um, _um2 and _um3. The columns of a part of the cell that could
//   not be measured (CellMorphology::failures) are empty: the eleven from
//   process_length_um to sholl_ending_radius_um for the tree, the three territory ones, the
//   two soma ones.
// extensions.csv: uid, soma_uid, parent_uid, parent_kind (soma or extension), phase (1 or
//   2), voxels, end_points, skeleton_length_vx, skeleton_length_um, path_steps,
//   path_weighted_length, mean_scale; the soma, parent and path fields are empty for an
//   extension that is not attached.
// sholl.csv: soma_uid, radius_um (radius_vx without a voxel size), intersections; the Sholl
//   profile of every soma, in uid order and by increasing radius, each on the radii of the
//   longest profile of the run, with 0 intersections past its own (a soma without a tree
//   included), so that every radius has a row for every soma; a soma whose tree could not
//   be measured has no row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "extension/extension.hpp"
#include "measure/attachments.hpp"
#include "measure/cell_flags.hpp"
#include "morphology/cell_morphology.hpp"
#include "morphology/skeleton_tree.hpp"
#include "platform/core/voxel_size.hpp"
#include "soma/soma.hpp"

namespace glia::results_tables {

// One field: an integer, a real, a text, or no value (an empty field).
using Field = std::variant<std::monostate, std::int64_t, double, std::string>;

struct ValueTable {
  std::vector<std::string> columns;
  std::vector<std::vector<Field>> rows;  // one field per column
};

// `trees` holds one entry per extension, in the order of `extensions`; so does `attachments`.
// `cells` and `flags` hold one entry per soma, in the order of `somas`, measured in the unit
// that `voxel_size_um` gives.
[[nodiscard]] ValueTable SomasTable(const SomaList& somas, const ExtensionList& extensions,
                                    const std::vector<SkeletonTree>& trees,
                                    const std::vector<CellMorphology>& cells,
                                    const std::vector<CellFlags>& flags,
                                    const std::optional<VoxelSize>& voxel_size_um,
                                    const std::array<std::int64_t, 3>& origin);
[[nodiscard]] ValueTable ShollTable(const SomaList& somas, const std::vector<CellMorphology>& cells,
                                    const std::optional<VoxelSize>& voxel_size_um);

// The names of the morphology columns of somas.csv, in their order, for results with or
// without a voxel size.
[[nodiscard]] std::vector<std::string> MorphologyColumns(bool in_micrometres);
[[nodiscard]] ValueTable ExtensionsTable(
    const ExtensionList& extensions, const std::vector<SkeletonTree>& trees,
    const std::vector<std::optional<AttachmentRecord>>& attachments,
    const std::optional<VoxelSize>& voxel_size_um);

// The CSV text of `table`: integers in decimal, reals in their shortest round-trip form, texts
// as CsvField gives them, no value as an empty field.
[[nodiscard]] std::string CsvText(const ValueTable& table);

}  // namespace glia::results_tables
