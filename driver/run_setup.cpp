#include "driver/run_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "driver/memory_estimate.hpp"
#include "driver/params.hpp"
#include "measure/analysis.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/processors.hpp"
#include "platform/system/quoted.hpp"
#include "platform/system/run_errors.hpp"
#include "platform/system/terminal_text.hpp"
#include "results/file_names.hpp"

namespace glia::run {

namespace fs = std::filesystem;

std::optional<std::string> CalibrationWarning(const RunParameters& parameters,
                                              const parameter_warnings::Locate& locate) {
  if (!locate) return std::nullopt;
  return parameter_warnings::OfCalibration(parameters, locate);
}

RunStart StartOf(StartRequest request) {
  RunStart start;
  start.warnings = std::move(request.warnings);
  if (auto calibration = CalibrationWarning(request.parameters, request.locate))
    start.warnings.push_back(std::move(*calibration));
  if (request.parameters.output_dir && request.parameters.report && request.plotly_js.empty())
    start.warnings.push_back(
        "report.html is left out: this glialink was built without the figure viewer "
        "(GLIALINK_VIEWER=OFF), which carries plotly.js; set report = False");
  start.parameters = std::move(request.parameters);
  start.plotly_js = request.plotly_js;
  start.shows_figures = request.shows_figures;
  start.parameter_source = std::move(request.parameter_source);
  return start;
}

RunStart CommandLineStart(const command_line::CommandLineInvocation& invocation,
                          std::string_view plotly_js) {
  ParameterReading reading = parameter_file::ReadWithWarnings(invocation.parameter_file);
  StartRequest request;
  request.parameters = std::move(reading.parameters);
  request.parameters.strict = request.parameters.strict || invocation.strict;
  request.warnings = std::move(reading.warnings);
  request.locate = parameter_warnings::InFile(reading.lines, invocation.parameter_file);
  request.plotly_js = plotly_js;
  request.shows_figures = true;
  request.parameter_source = invocation.parameter_file;
  RunStart start = StartOf(std::move(request));
  start.explain = invocation.explain || ExplainAsked();
  return start;
}

void Prepare(const RunStart& start) {
  // Figures are drawn from whole volumes, which a chunked run never holds.
  if (start.parameters.with_plot && start.parameters.chunk_shape)
    throw ParameterError(start.parameter_source, std::nullopt, "with_plot",
                         "chunk_shape is set, which makes a chunked run that never holds the "
                         "whole volumes the figures are drawn from; set with_plot = False");
  if (start.shows_figures && start.parameters.with_plot && start.plotly_js.empty())
    throw ParameterError(start.parameter_source, std::nullopt, "with_plot",
                         "figures were asked for, but this glialink was built without the "
                         "figure viewer (GLIALINK_VIEWER=OFF); set with_plot = False");
  if (start.parameters.output_dir) PrepareOutputDir(*start.parameters.output_dir);
}

void PrepareOutputDir(const fs::path& folder) {
  std::error_code error;
  if (fs::exists(folder, error) && !fs::is_directory(folder, error))
    throw OutputError("the output folder " + Quoted(folder) + " exists and is not a folder");
  fs::create_directories(folder, error);
  if (error)
    throw OutputError("cannot create the output folder " + Quoted(folder) + ": " + error.message());
  // An unnamed file where the file system has them: a run killed at this moment leaves nothing.
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    ::close(unnamed);
    return;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    throw OutputError("cannot write in the output folder " + Quoted(folder) +
                      ": files cannot be created there (" + std::strerror(errno) + ")");
  try {
    const AtomicFile probe(folder / results::summary_c);  // created and removed again
  } catch (const std::runtime_error&) {
    throw OutputError("cannot write in the output folder " + Quoted(folder) +
                      ": files cannot be created there");
  }
}

bool ExplainAsked() {
  const char* value = std::getenv("GLIALINK_EXPLAIN");
  return value != nullptr && std::string_view(value) == "1";
}

bool Warn(const RunParameters& parameters, const std::vector<std::string>& warnings,
          std::ostream& err) {
  for (const std::string& warning : warnings)
    err << (parameters.strict ? "glialink: error: " : "glialink: warning: ")
        << Printable(warning, true) << '\n';
  if (parameters.strict && !warnings.empty())
    err << "glialink: strict is set, so every warning is an error: the run does not start\n";
  err.flush();
  return !parameters.strict || warnings.empty();
}

Block AnalysedBlock(const Shape& input, const std::optional<RegionSetting>& region) {
  if (region && region->all) return Block::Whole(input);
  if (region) {
    Block block;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      block.start[axis] = region->ranges[axis][0];
      block.stop[axis] = region->ranges[axis][1];
    }
    if (!block.FitsIn(input))
      throw std::runtime_error("the region " + block.str() + " does not fit in the volume of " +
                               input.str() +
                               " (depths x rows x columns): each range [start, stop) needs 0 <= "
                               "start < stop <= the extent along its axis");
    const Shape shape = block.shape();
    if (shape.depths < 2 || shape.rows < 2 || shape.cols < 2)
      throw std::runtime_error("the region " + block.str() + " of the volume of " + input.str() +
                               " (depths x rows x columns) is " + shape.str() +
                               "; the extension stage takes differences along every axis and "
                               "needs at least 2 voxels along each");
    return block;
  }
  if (input.rows <= crop_origin_c || input.cols <= crop_origin_c)
    throw std::runtime_error(
        "the volume of " + input.str() +
        " (depths x rows x columns) leaves nothing after the crop: the first " +
        std::to_string(crop_origin_c) + " rows and columns are dropped, so more than " +
        std::to_string(crop_origin_c) + " of each are needed");
  const Block block{{0, crop_origin_c, crop_origin_c}, {input.depths, input.rows, input.cols}};
  // The enhancement takes differences along every axis; refused here rather than after the
  // soma stage.
  const Shape shape = block.shape();
  if (shape.rows < 2 || shape.cols < 2)
    throw std::runtime_error(
        "the volume of " + input.str() + " (depths x rows x columns) leaves " + shape.str() +
        " after the crop; the extension stage takes differences along every axis and needs at "
        "least 2 voxels along each, so at least " +
        std::to_string(crop_origin_c + 2) + " rows and columns");
  return block;
}

VolumeSelection SelectionOf(const RunParameters& parameters) {
  return {parameters.channel, parameters.time_point, parameters.resolution_level.value_or(0)};
}

std::optional<std::int64_t> ThreadSetting(const char* setting) {
  if (setting == nullptr || *setting == '\0') return std::nullopt;
  const std::string_view text(setting);
  // Decimal digits only: from_chars takes neither blanks nor a '+'.
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error == std::errc::result_out_of_range &&
      std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::numeric_limits<std::int64_t>::max();
  if (error != std::errc() || end != text.data() + text.size() || count < 1)
    throw std::runtime_error("GLIALINK_THREADS='" + std::string(text) +
                             "' is not a positive number of threads: decimal digits only, "
                             "such as 4, without signs or blanks");
  return count;
}

ThreadSelection ThreadChoice(const RunParameters& parameters) {
  ThreadSelection choice;
  const int usable = processors::Usable();
  if (parameters.threads) {
    choice.asked = *parameters.threads;
    choice.setting = "threads";
  } else if (const auto count = ThreadSetting(std::getenv("GLIALINK_THREADS"))) {
    choice.asked = *count;
    choice.setting = "GLIALINK_THREADS";
  }
  choice.used =
      choice.asked ? static_cast<int>(std::min<std::int64_t>(*choice.asked, usable)) : usable;
  return choice;
}

int ThreadCount(const RunParameters& parameters) { return ThreadChoice(parameters).used; }

std::int64_t EstimatedPeakBytes(const VolumeInfo& info, const RunParameters& parameters) {
  const Shape analysed = AnalysedBlock(info.shape, parameters.region).shape();
  return std::max(
      memory_estimate::PeakBytes(analysed, parameters.in_parallel, ThreadCount(parameters)),
      memory_estimate::LoadingPeakBytes(info.shape, BytesOf(info.element_type), analysed,
                                        memory_estimate::ReadingBytes(info)));
}

}  // namespace glia::run
