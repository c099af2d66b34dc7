// report.html: one self-contained page of a run's results that opens offline from the file
// system. It holds plotly.js and the run's data inline and shows
// - the run's summary: volume, analysed block and its offset, voxel size, parameters, counts;
// - the soma table with the morphology columns, sortable by any column;
// - the Sholl curves of all cells in one plot;
// - a maximum-intensity projection along depth of the analysed block, downsampled by block
//   maxima to at most 512 pixels a side, with the soma outlines, the skeletons of the cell
//   trees and the cell numbers drawn over it, in voxels of the volume file;
// - for a chosen cell, its tree in 3-D with its territory hull, in the frame of the SWC files;
// - the histogram of the positive extension responses (the enhanced volume) with the two
//   thresholds of the extension hysteresis.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/analysis.hpp"
#include "measure/cell_tree.hpp"
#include "morphology/cell_morphology.hpp"
#include "platform/core/voxel_size.hpp"
#include "results/paper_figures.hpp"
#include "results/projection.hpp"
#include "results/response_histogram.hpp"

namespace glia::report {

struct ReportInputs {
  std::optional<VoxelSize> voxel_size_um;
  std::string voxel_size_source;
  const std::vector<std::vector<CellNode>>* cell_trees = nullptr;  // one per soma
  const std::vector<CellMorphology>* cells = nullptr;              // one per soma
  std::string somas_csv;  // the table as written, shown on the page
  // The figures of the results; the page shows the cell panels in a gallery.
  const std::vector<paper_figures::Figure>* figures = nullptr;
  // The projection of the analysed block and the histogram of the responses (ResultSources).
  const projection::ProjectionBytes* projection = nullptr;
  const std::optional<response_histogram::Histogram>* responses = nullptr;
};

// The page's text; `plotly_js` is the script of plotly.js, put inline.
[[nodiscard]] std::string Html(const Analysis& run, const ReportInputs& inputs,
                               std::string_view plotly_js);

}  // namespace glia::report
