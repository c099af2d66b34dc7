// The start of a run, before any pixel is read, as the command line, the Python module and
// glialink-batch make it: the parameters and their warnings, the analysed block, the
// selection, the threads, the memory estimate and the output folder. It needs none of the
// analysis stages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.hpp"
#include "driver/parameter_warnings.hpp"
#include "model/run_parameters.hpp"
#include "platform/core/volume.hpp"
#include "platform/io/volume_source.hpp"

namespace glia {

// What a front door brings to the start of a run.
struct StartRequest {
  RunParameters parameters;
  std::vector<std::string> warnings;  // of reading the parameters, in their order
  // Where each parameter is set, for the calibration warning; none leaves that check out (an
  // input without a file has no calibration to compare).
  parameter_warnings::Locate locate;
  std::string_view plotly_js;  // the viewer's script for report.html; empty without the viewer
  // The command line shows the figures of with_plot at the end; refused without the viewer,
  // naming `parameter_source`.
  bool shows_figures = false;
  std::string parameter_source;
};

// The settled start: the parameters, every warning to say before the run (in order) and
// what the run needs of the viewer.
struct RunStart {
  RunParameters parameters;
  std::vector<std::string> warnings;
  std::string_view plotly_js;
  bool shows_figures = false;
  std::string parameter_source;
  bool explain = false;  // detection diagnostics on standard error
};

namespace run {

// The voxel_size of the parameters against the calibration of their volume file, located
// by `locate`; none when they agree, without voxel_size or without `locate`.
[[nodiscard]] std::optional<std::string> CalibrationWarning(
    const RunParameters& parameters, const parameter_warnings::Locate& locate);

// The start of `request`: its parameters, and its warnings followed by the calibration's and,
// with output_dir and report, report.html left out by a build without the viewer.
[[nodiscard]] RunStart StartOf(StartRequest request);

// The start of the command line: the parameter file of `invocation` read (throws
// ParameterError on a refused line), --strict and --explain (or GLIALINK_EXPLAIN=1) applied.
[[nodiscard]] RunStart CommandLineStart(const command_line::CommandLineInvocation& invocation,
                                        std::string_view plotly_js);

// After the warnings have been said and strict has let the run go on: refuses figures that
// this build cannot show (ParameterError naming with_plot), then prepares the output folder.
void Prepare(const RunStart& start);

// Creates `folder` (and its parents) when it does not exist and checks that files can be
// created in it. Throws OutputError naming the folder otherwise.
void PrepareOutputDir(const std::filesystem::path& folder);

// GLIALINK_EXPLAIN=1 in the environment.
[[nodiscard]] bool ExplainAsked();

// Writes the warnings to `err`, "glialink: warning: " each; under strict as errors, followed
// by a line saying that the run does not start, and then false.
[[nodiscard]] bool Warn(const RunParameters& parameters, const std::vector<std::string>& warnings,
                        std::ostream& err);

// The block of a volume of shape `input` that a run analyses: the whole volume for
// region = "all", the region's ranges, or, without a region, all depths, rows and columns
// from crop_origin_c on. Throws std::runtime_error, naming the region and the shape, when
// the region does not fit in the volume or the block has fewer than 2 voxels along an axis
// (rows and columns only for the crop).
[[nodiscard]] Block AnalysedBlock(const Shape& input, const std::optional<RegionSetting>& region);

// The channel, time point and resolution level the parameters choose.
[[nodiscard]] VolumeSelection SelectionOf(const RunParameters& parameters);

// GLIALINK_THREADS as a count: none when unset or empty; decimal digits of a positive
// integer (a count past int64_t is the largest), else throws naming it.
[[nodiscard]] std::optional<std::int64_t> ThreadSetting(const char* setting);

// The threads asked for, by the threads parameter or else GLIALINK_THREADS, and those used.
struct ThreadSelection {
  std::optional<std::int64_t> asked;
  std::string setting;  // "threads" or "GLIALINK_THREADS" when asked
  int used = 1;
};

// Threads for the analysis: the threads parameter, else GLIALINK_THREADS, else every
// processor this process may use, and never more than those (more would only wait for one
// another).
[[nodiscard]] ThreadSelection ThreadChoice(const RunParameters& parameters);
[[nodiscard]] int ThreadCount(const RunParameters& parameters);

// The estimated peak memory of a run over the volume `info` describes, from its metadata:
// the larger of the analysis and the loading. Throws std::runtime_error when the block does
// not fit.
[[nodiscard]] std::int64_t EstimatedPeakBytes(const VolumeInfo& info,
                                              const RunParameters& parameters);

}  // namespace run
}  // namespace glia
