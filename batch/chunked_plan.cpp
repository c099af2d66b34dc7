#include "batch/chunked_plan.hpp"

#include <stdexcept>

#include "batch/parameter_template.hpp"
#include "driver/chunked_folder.hpp"
#include "driver/params.hpp"
#include "driver/run_setup.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/file_text.hpp"
#include "platform/system/quoted.hpp"

namespace glia::chunked_plan {
namespace {

namespace fs = std::filesystem;

// The parameter file for DIR, and what glialink will warn about it.
std::string PlannedText(const Request& request, const fs::path& dir,
                        std::vector<std::string>& warnings) {
  const std::optional<std::string> text = FileText(request.parameter_file);
  if (!text)
    throw std::runtime_error("cannot read the parameter file " + Quoted(request.parameter_file));
  const std::string name = request.parameter_file.string();
  const ParameterReading given = parameter_file::ParsedWithWarnings(*text, name);
  const RunParameters& parameters = given.parameters;
  if (parameters.with_plot)
    throw std::invalid_argument("the parameter file " + Quoted(request.parameter_file) +
                                " sets with_plot, which makes the run wait until its figures "
                                "are closed in a browser; set with_plot = False");
  // Every process must cut the volume alike.
  if (!parameters.chunk_shape)
    throw std::invalid_argument("the parameter file " + Quoted(request.parameter_file) +
                                " sets no chunk_shape, which a chunked run needs");
  const fs::path output_dir = parameters.output_dir
                                  ? fs::absolute(*parameters.output_dir).lexically_normal()
                                  : dir / "results" / "";
  std::string planned = parameter_template::ForVolume(
      *text, name, fs::absolute(parameters.data_path).lexically_normal(), output_dir);
  const ParameterReading reading = parameter_file::ParsedWithWarnings(planned, name);
  warnings = reading.warnings;
  if (const auto calibration = run::CalibrationWarning(
          reading.parameters, parameter_warnings::InFile(reading.lines, name)))
    warnings.push_back(*calibration);
  if (parameters.strict && !warnings.empty()) {
    std::string list;
    for (const std::string& warning : warnings) list += "\n  " + warning;
    throw std::invalid_argument("the parameter file " + Quoted(request.parameter_file) +
                                " sets strict, and glialink would stop on these warnings:" + list);
  }
  return planned;
}

void RequireEmptyFolder(const fs::path& dir) {
  std::error_code error;
  if (!fs::exists(dir, error)) return;
  if (!fs::is_directory(dir, error))
    throw std::runtime_error("the folder " + Quoted(dir) + " of the chunked run is not a folder");
  if (!fs::is_empty(dir, error))
    throw std::runtime_error("the folder " + Quoted(dir) +
                             " is not empty; plan a chunked run into a new folder");
}

}  // namespace

Planned Plan(const Request& request) {
  Planned planned;
  const fs::path absolute = fs::absolute(request.dir).lexically_normal();
  planned.dir = absolute.has_filename() ? absolute : absolute.parent_path();
  const std::string text = PlannedText(request, planned.dir, planned.warnings);
  RequireEmptyFolder(planned.dir);
  const fs::path parameters = planned.dir / chunked_folder::parameters_c;
  const fs::path scratch = planned.dir / chunked_folder::scratch_c;
  std::error_code error;
  const bool created = !fs::exists(planned.dir, error);
  fs::create_directories(scratch, error);
  if (error)
    throw std::runtime_error("cannot create the folder " + Quoted(scratch) + ": " +
                             error.message());
  try {
    WriteFileAtomically(parameters, text);
    planned.passes = chunked_steps::AskPasses(request.glialink, planned.dir);
    WriteFileAtomically(planned.dir / chunked_folder::passes_c,
                        chunked_steps::PassesTable(planned.passes));
  } catch (...) {
    // Nothing half planned stays: the folder was empty.
    fs::remove_all(scratch, error);
    fs::remove(parameters, error);
    if (created) fs::remove(planned.dir, error);
    throw;
  }
  return planned;
}

}  // namespace glia::chunked_plan
