#include "batch/plan.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "batch/layout.hpp"
#include "batch/parameter_template.hpp"
#include "driver/memory_estimate.hpp"
#include "driver/params.hpp"
#include "driver/run.hpp"
#include "platform/io/volume_source.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/file_text.hpp"

namespace glia::batch_plan {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The estimate of a run over `volume` from its metadata, or why there is none.
std::int64_t EstimatedPeakBytes(const fs::path& volume, const run_parameters_t& parameters) {
  const VolumeSource source(volume, run::SelectionOf(parameters));
  const VolumeInfo& info = source.info();
  const Shape analysed = run::AnalysedBlock(info.shape, parameters.region).shape();
  return std::max(
      memory_estimate::PeakBytes(analysed, parameters.in_parallel),
      memory_estimate::LoadingPeakBytes(info.shape, BytesOf(info.element_type), analysed));
}

// DIR may be planned into when it is absent or empty, or holds only what an interrupted
// plan left (parameter files, no manifest).
void RequireFreeFolder(const fs::path& batch_dir) {
  std::error_code error;
  if (!fs::exists(batch_dir, error)) return;
  if (!fs::is_directory(batch_dir, error))
    throw std::runtime_error("the batch folder " + Quoted(batch_dir) + " is not a folder");
  for (const auto& entry : fs::directory_iterator(batch_dir)) {
    if (entry.path().filename() == batch_layout::parameters_folder_c) continue;
    throw std::runtime_error("the batch folder " + Quoted(batch_dir) +
                             " is not empty and holds no batch (it has " +
                             Quoted(entry.path().filename()) + "); choose a new folder");
  }
}

}  // namespace

std::string VolumeName(const fs::path& volume) {
  fs::path name = volume.filename();
  const std::string extension = name.extension().string();
  name = name.stem();
  if ((extension == ".tif" || extension == ".tiff" || extension == ".TIF" ||
       extension == ".TIFF") &&
      (name.extension() == ".ome" || name.extension() == ".OME"))
    name = name.stem();
  return name.string();
}

planned_t Plan(const request_t& request) {
  if (request.volumes.empty()) throw std::invalid_argument("no volume given");
  const std::optional<std::string> template_text = FileText(request.template_file);
  if (!template_text)
    throw std::runtime_error("cannot read the template parameter file " +
                             Quoted(request.template_file));
  const fs::path batch_dir = fs::absolute(request.batch_dir).lexically_normal();
  const fs::path dir = batch_dir.has_filename() ? batch_dir : batch_dir.parent_path();
  manifest::RequireTsvSafe(dir, "the batch folder");

  planned_t planned;
  std::vector<std::string> checked_warnings;  // what glialink would warn about
  bool strict = false;
  std::map<std::string, fs::path> names;
  std::vector<std::string> parameter_texts;
  for (const fs::path& given : request.volumes) {
    std::error_code error;
    if (!fs::is_regular_file(given, error))
      throw std::runtime_error("the volume " + Quoted(given) + " is not a readable file");
    batch_volume_t volume;
    volume.index = static_cast<std::int64_t>(planned.manifest.volumes.size()) + 1;
    volume.volume = fs::absolute(given).lexically_normal();
    volume.name = VolumeName(volume.volume);
    manifest::RequireTsvSafe(volume.volume, "the volume");
    if (volume.name.empty() || volume.name.starts_with('.'))
      throw std::invalid_argument("the volume " + Quoted(given) +
                                  " has no name of its own (its file name without extension)");
    if (std::ranges::find(batch_layout::reserved_names_c, volume.name) !=
        batch_layout::reserved_names_c.end())
      throw std::invalid_argument("the volume " + Quoted(given) + " is named '" + volume.name +
                                  "', a name the batch folder uses itself; rename it");
    if (const auto [at, inserted] = names.emplace(volume.name, volume.volume); !inserted)
      throw std::invalid_argument(
          "two volumes have the name '" + volume.name + "': " + Quoted(at->second) + " and " +
          Quoted(volume.volume) +
          "; each volume's results go to DIR/<name>/, so names must differ");
    volume.parameter_file = dir / batch_layout::parameters_folder_c / (volume.name + ".txt");
    volume.output_dir = dir / volume.name / "";

    const std::string text = parameter_template::ForVolume(
        *template_text, request.template_file.string(), volume.volume, volume.output_dir);
    // The template's warnings once; those of the volume's calibration for each volume.
    const parameter_reading_t reading =
        parameter_file::ParsedWithWarnings(text, request.template_file.string());
    const run_parameters_t& parameters = reading.parameters;
    if (planned.manifest.volumes.empty()) checked_warnings = reading.warnings;
    if (const auto calibration = parameter_warnings::OfCalibration(parameters, reading.lines,
                                                                   request.template_file.string()))
      checked_warnings.push_back(volume.name + ": " + *calibration);
    strict = parameters.strict;
    // Figures are shown at the end of a run, which then waits for them to be closed: every
    // run of the batch would wait for someone at a browser.
    if (parameters.with_plot)
      throw std::invalid_argument("the template " + Quoted(request.template_file) +
                                  " sets with_plot, which makes every run wait until its "
                                  "figures are closed in a browser; set with_plot = False");
    try {
      volume.estimated_peak_bytes = EstimatedPeakBytes(volume.volume, parameters);
    } catch (const std::exception& reason) {
      planned.warnings.push_back(volume.name + ": no memory estimate: " + reason.what());
    }
    parameter_texts.push_back(text);
    planned.manifest.volumes.push_back(std::move(volume));
  }

  if (strict && !checked_warnings.empty()) {
    std::string list;
    for (const std::string& warning : checked_warnings) list += "\n  " + warning;
    throw std::invalid_argument("the template " + Quoted(request.template_file) +
                                " sets strict, and glialink would stop on these warnings:" + list);
  }
  planned.warnings.insert(planned.warnings.begin(), checked_warnings.begin(),
                          checked_warnings.end());

  const std::string manifest_text = manifest::Text(planned.manifest);
  const fs::path manifest_path = dir / batch_layout::manifest_c;
  std::error_code error;
  if (fs::exists(manifest_path, error)) {
    bool same = FileText(manifest_path) == manifest_text;
    for (std::size_t i = 0; same && i < parameter_texts.size(); ++i)
      same = FileText(planned.manifest.volumes[i].parameter_file) == parameter_texts[i];
    if (!same)
      throw std::runtime_error("the batch folder " + Quoted(dir) +
                               " already holds another batch (its manifest or parameter files "
                               "differ from this plan); choose a new folder");
    planned.unchanged = true;
    return planned;
  }
  RequireFreeFolder(dir);

  fs::create_directories(dir / batch_layout::parameters_folder_c, error);
  if (error)
    throw std::runtime_error("cannot create the batch folder " + Quoted(dir) + ": " +
                             error.message());
  for (std::size_t i = 0; i < parameter_texts.size(); ++i)
    WriteFileAtomically(planned.manifest.volumes[i].parameter_file, parameter_texts[i]);
  WriteFileAtomically(manifest_path, manifest_text);
  return planned;
}

}  // namespace glia::batch_plan
