// SWC morphology files: one tree per soma with its attached extensions.
//
// Seven space-separated columns per node: index type x y z radius parent. Indices count from
// 1, a parent's line comes before its children's and the root's parent is -1. x is the
// column, y the row and z the depth of the voxel in the analysed (cropped) volume, in
// micrometres (index x voxel size) when the voxel size is known, else in voxels; the header
// says which.
//
// - Root: the soma (type 1) at the centroid of its voxels, with the radius of the sphere of
//   its volume.
// - Then every extension of the soma's tree, level by level (the walk of soma_t::Extensions,
//   so that an extension comes after the one it is attached to): the interior of its
//   connection path from the parent's side, then its skeleton as the spanning tree of
//   skeleton_tree_t rooted at the end point where the path starts, walked depth first. The
//   first path node (the end point when the path has no interior) hangs from the soma root
//   when the extension is attached to the soma, and from the node of the parent extension's
//   voxel that the path reached otherwise.
// - Processes and path nodes have type 7 (glia processes); their radius is the scale of the
//   vesselness response at the voxel (the Gaussian scale, in voxels), times the mean of the
//   row and column sizes when the voxel size is known: a width estimate, not a measurement.
// Every node is reachable from the root and the file has no cycle; a loop of a skeleton is
// cut where skeleton_tree_t cuts it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extension/extension.hpp"
#include "measure/attachments.hpp"
#include "measure/skeleton_tree.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel_size.hpp"
#include "soma/soma.hpp"

namespace glia {

struct swc_node_t {
  std::int64_t index = 0;
  int type = 0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double radius = 0.0;
  std::int64_t parent = -1;
};

namespace swc {

inline constexpr int soma_type_c = 1;
inline constexpr int process_type_c = 7;

// The nodes of `soma`'s tree. `trees` and `attachments` hold one entry per extension of
// `extensions`, in their order; `ext_scales` is the run's scale map. Throws std::logic_error
// when the tree's records do not fit together (an extension of the tree without attachment).
[[nodiscard]] std::vector<swc_node_t> SomaTree(
    const soma_t& soma, const extensions_t& extensions, const std::vector<skeleton_tree_t>& trees,
    const std::vector<std::optional<attachment_t>>& attachments, const Volume<float>& ext_scales,
    const std::optional<VoxelSize>& voxel_size_um);

// The file text: each header line after "# ", then one line per node.
[[nodiscard]] std::string Text(const std::vector<std::string>& header,
                               const std::vector<swc_node_t>& nodes);

}  // namespace swc
}  // namespace glia
