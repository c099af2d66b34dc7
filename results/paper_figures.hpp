// The figures of a run's results for a paper, as SVG written by this program (no Python or
// plotting library at run time), each file the same bytes for the same run:
// - figure_projection.svg: the maximum-intensity projection along depth of the analysed block
//   (as in report.html), with the soma outlines, the cell trees, the cell numbers and a scale
//   bar in micrometres (in voxels without a voxel size), and no axes;
// - figure_sholl.svg: the Sholl curve of every cell with processes, axes with their units;
// - figure_cell_<uid>.svg: one panel per cell, the projection cropped to its soma and tree,
//   with its outline, tree, number, flags and a scale bar.
// The positions are those of the analysed block, x along columns and y along rows, scaled by
// the voxel size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/analysis.hpp"
#include "measure/cell_flags.hpp"
#include "measure/cell_tree.hpp"
#include "morphology/cell_morphology.hpp"
#include "platform/core/voxel_size.hpp"
#include "results/projection.hpp"

namespace glia::paper_figures {

struct Inputs {
  std::optional<VoxelSize> voxel_size_um;
  const std::vector<std::vector<CellNode>>* cell_trees = nullptr;  // one per soma
  const std::vector<CellMorphology>* cells = nullptr;              // one per soma
  const std::vector<CellFlags>* flags = nullptr;            // one per soma, those of somas.csv
  const projection::ProjectionBytes* projection = nullptr;  // of the analysed block
};

struct Figure {
  std::string name;  // the file name
  std::string svg;
  std::int64_t uid = 0;            // the cell of a panel, 0 for the others
  std::vector<std::string> flags;  // a panel's flags
};

// The words of a panel for the flags of its cell: "touches the lateral edge", "touches the
// depth edge", "no tree", in that order, each when its flag says so.
[[nodiscard]] std::vector<std::string> Flags(const CellFlags& flags);

// The projection and Sholl figures, then one panel per soma in uid order.
[[nodiscard]] std::vector<Figure> Figures(const Analysis& run, const Inputs& inputs);

}  // namespace glia::paper_figures
