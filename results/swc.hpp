// SWC morphology files: one tree per soma with its attached extensions.
//
// Seven space-separated columns per node: index type x y z radius parent. Indices count from
// 1, a parent's line comes before its children's and the root's parent is -1. x is the
// column, y the row and z the depth of the voxel in the input volume's frame (the analysed
// block's origin added to its index), in micrometres (index x voxel size) when the voxel size
// is known, else in voxels; the header says which.
//
// The nodes are those of the cell tree (measure/cell_tree.hpp): the soma (type 1) at the
// centroid of its voxels with the radius of the sphere of its volume, then the processes and
// connection paths (type 7, glia processes) with the radius process_radius::AtVoxel gives, the
// distance to the nearest background voxel of the extension coarse map (ResultSources).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/cell_tree.hpp"
#include "model/glial_component.hpp"
#include "platform/core/voxel_size.hpp"
#include "results/result_sources.hpp"

namespace glia {

struct SwcNode {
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

// The SWC nodes of `soma`'s tree `nodes`, in the same order, the radii from `sources`;
// `origin` is the input index (depth, row, column) of the analysed block's first voxel.
[[nodiscard]] std::vector<SwcNode> SomaTree(const GlialComponent& soma,
                                            const std::vector<CellNode>& nodes,
                                            const ResultSources& sources,
                                            const std::optional<VoxelSize>& voxel_size_um,
                                            const std::array<std::int64_t, 3>& origin);

// The file text: each header line after "# ", then one line per node.
[[nodiscard]] std::string Text(const std::vector<std::string>& header,
                               const std::vector<SwcNode>& nodes);

}  // namespace swc
}  // namespace glia
