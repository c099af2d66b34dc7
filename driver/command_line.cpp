#include "driver/command_line.hpp"

#include <filesystem>
#include <system_error>

#include "driver/parameter_table.hpp"

namespace glia::command_line {
namespace {

constexpr std::string_view usage_head_c = R"(Usage: glialink [--explain] [--strict] PARAMETER_FILE
       glialink --help | -h
       glialink --version
       glialink --chunked-task DIR PASS INDEX

Analyses one 3-D fluorescence microscopy volume of glial cells, a multi-page
TIFF (one page per depth plane): finds the cell bodies (somas) and their thin
processes (extensions), and links every extension it can to a soma, directly or
through extensions already linked, along minimum-cost voxel paths. The rows and
columns from 512 on are analysed. Stage headers, counts, elapsed times, every
connection attempt and one line per soma go to standard output; messages about
failures go to standard error.

The parameter file holds one "name = value" per line; blank lines and lines
starting with '#' are ignored. Strings are quoted; switches are True or False.
)";

constexpr std::string_view usage_options_c =
    R"(Unknown names, switches given as strings, thresholds out of order or range and
a voxel_size that disagrees with the file's calibration are warned about on
standard error.

Options:
  --explain  the thresholds in force and what passed them, stage by stage, on
             standard error (also GLIALINK_EXPLAIN=1)
  --strict   as strict = True

--chunked-task runs one task (from 0), or the merge (INDEX "merge"), of a pass
of a chunked run that "glialink-batch chunked plan" wrote into DIR, and
"--chunked-task DIR finish" its last step; see glialink-batch(1).
)";

constexpr std::string_view usage_tail_c = R"(
Example parameter file:
  data_path = "volume.tif"
  soma_low_c = 0.35
  soma_high_c = 0.6
  ext_low_c = 100.0
  ext_high_c = 0.1
  soma_selem_c = [[0, 1, 0], [1, 1, 1], [0, 1, 0]]
  max_straight_sq_dist_c = 100
  max_weighted_length_c = 0.05
  min_area_c = 100
  in_parallel = True

Example run:
  glialink params.txt > analysis.txt

When standard error is a terminal, a progress line there shows the long steps.
GLIALINK_STAGE_TIMES=1 in the environment prints each stage's time on standard
error.

Exit status: 0 for a complete run, --help and --version; 1 when the run fails
(a parameter that cannot be used, a warning under strict, a volume that cannot
be read, ...); 2 for a missing parameter file argument, a parameter file that
cannot be read and an unknown option. See glialink(1).
)";

}  // namespace

std::optional<InformationRequestKind> InformationRequest(std::string_view first_argument) {
  std::optional<InformationRequestKind> request;
  if (first_argument == "-h" || first_argument == "--help")
    request = InformationRequestKind::usage;
  else if (first_argument == "--version")
    request = InformationRequestKind::version;
  std::error_code error;
  if (request && std::filesystem::exists(std::filesystem::symlink_status(first_argument, error)))
    return std::nullopt;
  return request;
}

CommandLineInvocation Invocation(const std::vector<std::string>& arguments) {
  CommandLineInvocation invocation;
  if (!arguments.empty())
    if (const std::optional<InformationRequestKind> request =
            InformationRequest(arguments.front())) {
      invocation.kind = *request == InformationRequestKind::usage
                            ? CommandLineInvocation::Kind::usage
                            : CommandLineInvocation::Kind::version;
      return invocation;
    }
  if (!arguments.empty() && arguments.front() == "--chunked-task") {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(arguments.front(), error))) {
      invocation.kind = CommandLineInvocation::Kind::chunked_task;
      invocation.chunked_task.assign(arguments.begin() + 1, arguments.end());
      return invocation;
    }
  }
  for (const std::string& argument : arguments) {
    std::error_code error;
    const bool option = argument.size() > 1 && argument.front() == '-' &&
                        !std::filesystem::exists(std::filesystem::symlink_status(argument, error));
    if (!option) {
      invocation.kind = CommandLineInvocation::Kind::run;
      invocation.parameter_file = argument;
      return invocation;
    }
    if (argument == "--explain") {
      invocation.explain = true;
    } else if (argument == "--strict") {
      invocation.strict = true;
    } else {
      invocation.kind = CommandLineInvocation::Kind::unknown_option;
      invocation.unknown_option = argument;
      return invocation;
    }
  }
  return invocation;
}

std::string UsageText() {
  return std::string(usage_head_c) + parameter_table::HelpSection() + std::string(usage_options_c) +
         std::string(usage_tail_c);
}

std::string VersionText() { return "glialink " GLIALINK_VERSION "\n"; }

}  // namespace glia::command_line
