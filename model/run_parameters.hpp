// The settings of one run, as the parameter file gives them (driver/params.hpp reads it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "model/type.hpp"

namespace glia {

// The largest side of soma_selem_c, in entries: the soma stage's time grows with the number of
// entries, and an element also has to fit in the analysed slice.
inline constexpr std::size_t max_structuring_element_side_c = 255;

// The analysed block as the parameter file sets it: the whole volume ("all"), or half-open
// index ranges [[d0, d1], [r0, r1], [c0, c1]] along depth, row and column.
struct RegionSetting {
  bool all = false;
  std::array<std::array<std::int64_t, 2>, 3> ranges{};
  friend bool operator==(const RegionSetting&, const RegionSetting&) = default;
};

struct RunParameters {
  std::string data_path;    // the volume file; relative to the working directory
  bool with_plot = false;   // switch
  double soma_low_c = 0.0;  // fraction of the normalised soma copy's range
  double soma_high_c = 0.0;
  double ext_low_c = 0.0;           // factor on the smallest positive enhanced value
  double ext_high_c = 0.0;          // factor on the largest enhanced value
  StructuringElement soma_selem_c;  // non-empty, rectangular, at least one non-zero entry
  double max_straight_sq_dist_c = 0.0;
  double max_weighted_length_c = 0.0;
  std::int64_t min_area_c = 0;  // soma components of at most this many voxels go
  bool in_parallel = false;     // switch
  // Results: when output_dir is set the run writes its results there (a non-empty string);
  // voxel_size is (depth, row, column) in micrometres, three positive reals.
  std::optional<std::string> output_dir;
  std::optional<std::array<double, 3>> voxel_size;
  bool strict = false;  // switch: every warning stops the run as an error
  // The step of the Sholl radii, a positive finite number: micrometres with a voxel size,
  // voxels without one.
  double sholl_step_um = 1.0;
  bool report = true;  // switch: report.html with the results
  // Input: the analysed block (absent: all depths, rows and columns from 512 on), the channel
  // and time point (from 1; absent: the file must hold only one) and the resolution level
  // (0, the full resolution, when absent).
  std::optional<RegionSetting> region;
  std::optional<std::int64_t> channel;
  std::optional<std::int64_t> time_point;
  std::optional<std::int64_t> resolution_level;
  // Threads of the analysis (a positive integer); unset: GLIALINK_THREADS, else every
  // processor this process may use. Results are the same for any number.
  std::optional<std::int64_t> threads;
  // Extension tracing: the mode ("design" or "sensitive", model/tracing.hpp) and the
  // settings given on their own, which override the mode's. An empty ext_cleaning is none.
  std::string tracing = "design";
  std::optional<std::int64_t> ext_min_size;
  std::optional<StructuringElement> ext_cleaning;
  std::optional<std::array<std::int64_t, 3>> ext_top_hat;
  std::optional<std::array<std::int64_t, 3>> chunk_shape;  // the volume kept in chunks on disk
  // A run in chunks: its memory limit as written, such as "2G" (unset: GLIALINK_MEMORY_LIMIT,
  // else the memory available), and the folder of its stores (unset: beside output_dir).
  std::optional<std::string> memory_limit;
  std::optional<std::string> scratch_dir;
  std::optional<bool> smoothed_length;
  std::optional<bool> split_at_junctions;
  // The percentile, in (50, 100), that the analysed block's values are clipped to before the
  // first stage; unset, nothing is clipped.
  std::optional<double> clip_percentile;

  bool operator==(const RunParameters&) const = default;
};

}  // namespace glia
