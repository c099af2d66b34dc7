// What the tables, trees and report of a finished analysis are made of: per extension its
// skeleton tree and attachment, per soma its cell tree (only the root for a soma without
// extensions, or when its tree cannot be built) and its morphology, and a warning for every
// part of a cell that could not be measured.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "extension/extension.hpp"
#include "measure/attachments.hpp"
#include "measure/cell_tree.hpp"
#include "morphology/cell_morphology.hpp"
#include "morphology/skeleton_tree.hpp"
#include "path/connection.hpp"
#include "platform/core/voxel_size.hpp"
#include "soma/soma.hpp"

namespace glia {

struct CellMeasures {
  std::vector<SkeletonTree> trees;
  std::vector<std::optional<AttachmentRecord>> attached;
  std::vector<std::vector<CellNode>> cell_trees;
  std::vector<CellMorphology> cells;
  // "soma <uid>: ..." for each failed part, in the order of the somas and of their parts.
  std::vector<std::string> warnings;
};

namespace cell_measures {

// Each soma on its own, on the analysis threads; the warnings do not depend on their number.
// `spacing` as cell_morphology::Spacing gives it; with `smoothed_length` the cell trees follow
// their smoothed centre lines.
[[nodiscard]] CellMeasures Measured(const SomaList& somas, const ExtensionList& extensions,
                                    const std::vector<connection::AttachmentRecord>& attachments,
                                    const Shape& shape, const VoxelSize& spacing, double sholl_step,
                                    bool smoothed_length);

}  // namespace cell_measures
}  // namespace glia
