// The tree of one cell, as its SWC file holds it: the root at the centroid of the soma's
// voxels, then every extension of the soma's tree level by level (the walk of
// Soma::Extensions, so that an extension comes after the one it is attached to): the
// interior of its connection path from the parent's side, then its skeleton as the spanning
// tree of SkeletonTree rooted at the end point where the path starts, walked depth first.
// The first path node (the end point when the path has no interior) hangs from the root when
// the extension is attached to the soma, and from the node of the parent extension's voxel
// that the path reached otherwise. A parent always comes before its children; a loop of a
// skeleton is cut where SkeletonTree cuts it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "extension/extension.hpp"
#include "measure/attachments.hpp"
#include "morphology/skeleton_tree.hpp"
#include "morphology/tree_node.hpp"
#include "platform/core/voxel.hpp"
#include "soma/soma.hpp"

namespace glia {
namespace cell_tree {

// The centroid of the soma's voxels, (0, 0, 0) for a soma without voxels.
[[nodiscard]] std::array<double, 3> Centroid(const Soma& soma);

// The nodes of `soma`'s tree, the root first. `trees` and `attachments` hold one entry per
// extension of `extensions`, in their order. Throws std::logic_error when the tree's records
// do not fit together (an extension of the tree without attachment).
[[nodiscard]] std::vector<CellNode> Built(
    const Soma& soma, const ExtensionList& extensions, const std::vector<SkeletonTree>& trees,
    const std::vector<std::optional<AttachmentRecord>>& attachments);

}  // namespace cell_tree
}  // namespace glia
