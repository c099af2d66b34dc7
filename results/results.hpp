// The results of a run that outlive it, written when the parameter file sets output_dir:
//
//   soma_labels.tif                   soma label map (label = soma uid)
//   extension_labels.tif              extension label map (label = extension uid)
//   somas_with_extensions_labels.tif  every soma with its attached extensions and connection
//                                     paths, all carrying the soma's uid
//   somas.csv, extensions.csv         one row per record (results/results_tables.hpp)
//   sholl.csv                         the Sholl profile of every soma
//   report.html                       a page of the results (results/report.hpp), unless
//                                     the parameter report is False
//   soma_<uid>.swc                    the tree of each soma with at least one extension
//                                     (results/swc.hpp)
//   figure_projection.svg, figure_sholl.svg, figure_cell_<uid>.svg
//                                     figures for a paper (results/paper_figures.hpp),
//                                     unless the parameter report is False
//   summary.json                      the run summary (results/summary_json.hpp)
//
// The label volumes are ImageJ-style stacks of the analysed (cropped) shape, 16-bit when the
// labels fit, else 32-bit, calibrated when the voxel size is known. The voxel size is
// voxel_size of the parameter file, else the one the volume file records (ImageJ or
// OME-XML), else unknown: physical columns are then empty and SWC files are in voxels.
//
// The results replace those of an earlier run as a whole (platform/system/folder_replacement):
// they are written into a hidden staging folder beside the output folder and, when the output
// folder holds only files of this program (IsResultFileName), the two folders are exchanged
// in one step, so that after any interruption the folder holds either the earlier complete
// result or the new one. A folder that also holds other files (or where the exchange cannot
// be made) is updated file by file: the earlier summary.json goes first, then the earlier
// result files that the new result does not have, then the new files are renamed in,
// summary.json last; files of other names stay untouched. Either way a folder without
// summary.json holds no complete result, and one with it holds exactly the files it lists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/analysis.hpp"
#include "platform/core/voxel_size.hpp"
#include "results/file_names.hpp"
#include "results/records.hpp"
#include "results/result_sources.hpp"

namespace glia::results {

// voxel_size of the parameter file, else `recorded`, the calibration the volume file records
// (read at loading), else none. Throws std::runtime_error when the size has an extent outside
// min_voxel_extent_um_c to max_voxel_extent_um_c: checked before the analysis starts, so that
// the results can always record it.
[[nodiscard]] ResultsCalibration Calibration(const RunParameters& parameters,
                                             const std::optional<RecordedCalibration>& recorded);

// Throws std::runtime_error, before the analysis, when the results of a run over a block of
// `block` voxels could not be written: a voxel size that Calibration refuses, or a Sholl step
// that gives more than max_sholl_radii_c radii to a cell reaching across the block (corner to
// corner, in micrometres with a voxel size, else in voxels).
void RequireWritable(const RunParameters& parameters,
                     const std::optional<RecordedCalibration>& recorded, const Shape& block);

// Whether a file of this name in an output folder is this program's: a result file named
// above, or the hidden temporary file of one. A new result file adds its name here, or the
// folders that hold it are committed file by file instead of exchanged.
[[nodiscard]] bool IsResultFileName(const std::string& name);

// "soma_<uid>.swc"
[[nodiscard]] std::string SwcName(std::int64_t soma_uid);

// The label map of somas_with_extensions_labels.tif, whole.
[[nodiscard]] LabelMap TreeLabels(const Analysis& run);

// The measures of every cell, from which Records makes the records of the results.
[[nodiscard]] CellMeasures MeasuredCells(const Analysis& run);

// The summary of the finished `run` as Write would write it, listing no file.
[[nodiscard]] std::string SummaryText(const Analysis& run);

// Writes every result of the finished `run`, made of its `records`, into its parameters'
// output_dir, the volumes' part read from `sources`; returns the paths written, summary.json
// last. `plotly_js` is the script of plotly.js for report.html; without it (a build without
// the figure viewer) there is no report.html. Throws OutputError when a file cannot be
// written, leaving the folder's earlier result as it was unless the failure came while
// committing file by file.
std::vector<std::filesystem::path> Write(const Analysis& run, const ResultRecords& records,
                                         const ResultSources& sources, std::string_view plotly_js);
// The same from the volumes the run holds (InMemorySources).
std::vector<std::filesystem::path> Write(const Analysis& run, const ResultRecords& records,
                                         std::string_view plotly_js);

}  // namespace glia::results
