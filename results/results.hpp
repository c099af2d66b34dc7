// The results of a run that outlive it, written when the parameter file sets output_dir:
//
//   soma_labels.tif                   soma label map (label = soma uid)
//   extension_labels.tif              extension label map (label = extension uid)
//   somas_with_extensions_labels.tif  every soma with its attached extensions and connection
//                                     paths, all carrying the soma's uid
//   somas.csv, extensions.csv         one row per record (results/results_tables.hpp)
//   sholl.csv                         the Sholl profile of every soma
//   soma_<uid>.swc                    the tree of each soma with at least one extension
//                                     (results/swc.hpp)
//   summary.json                      the run summary (results/summary_json.hpp)
//
// The label volumes are ImageJ-style stacks of the analysed (cropped) shape, 16-bit when the
// labels fit, else 32-bit, calibrated when the voxel size is known. The voxel size is
// voxel_size of the parameter file, else the one the volume file records (ImageJ or
// OME-XML), else unknown: physical columns are then empty and SWC files are in voxels.
//
// Nothing is half-written: every file is written under a hidden temporary name in the output
// folder, and only when all of them are complete are they renamed, summary.json last (an
// older summary.json is removed first). A folder without summary.json holds no complete
// result of a run; a run that fails leaves its temporary files removed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "measure/analysis.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia::results {

inline constexpr const char* soma_labels_c = "soma_labels.tif";
inline constexpr const char* extension_labels_c = "extension_labels.tif";
inline constexpr const char* tree_labels_c = "somas_with_extensions_labels.tif";
inline constexpr const char* somas_table_c = "somas.csv";
inline constexpr const char* extensions_table_c = "extensions.csv";
inline constexpr const char* sholl_table_c = "sholl.csv";
inline constexpr const char* summary_c = "summary.json";

// The voxel size of the results and where it came from.
struct calibration_t {
  std::optional<VoxelSize> size_um;
  // "parameter file", "ImageJ", "OME-XML", "OME-Zarr", "Imaris" or "none"
  std::string source = "none";
};

// voxel_size of the parameter file, else `recorded`, the calibration the volume file records
// (read at loading), else none. Throws std::runtime_error when the size has an extent outside
// min_voxel_extent_um_c to max_voxel_extent_um_c: checked before the analysis starts, so that
// the results can always record it.
[[nodiscard]] calibration_t Calibration(const run_parameters_t& parameters,
                                        const std::optional<RecordedCalibration>& recorded);

// "soma_<uid>.swc"
[[nodiscard]] std::string SwcName(std::int64_t soma_uid);

// Creates `folder` (and its parents) when it does not exist and checks that files can be
// created in it. Throws std::runtime_error naming the folder otherwise.
void PrepareOutputDir(const std::filesystem::path& folder);

// Writes every result of the finished `run` into its parameters' output_dir; returns the
// paths written, summary.json last. Throws std::runtime_error when a file cannot be written,
// leaving none of this run's files under its final name unless the failure came while
// renaming.
std::vector<std::filesystem::path> Write(const analysis_t& run);

}  // namespace glia::results
