#include "batch/plan.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

#include "batch/layout.hpp"
#include "batch/parameter_template.hpp"
#include "driver/params.hpp"
#include "driver/run_setup.hpp"
#include "platform/io/volume_source.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/file_text.hpp"
#include "platform/system/quoted.hpp"
#include "results/file_names.hpp"

namespace glia::batch_plan {
namespace {

namespace fs = std::filesystem;

// The estimate of a run over `volume` from its metadata, or why there is none.
std::int64_t EstimatedPeakBytes(const fs::path& volume, const RunParameters& parameters) {
  return run::EstimatedPeakBytes(VolumeSource(volume, run::SelectionOf(parameters)).info(),
                                 parameters);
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
  fs::path name = volume.has_filename() ? volume.filename() : volume.parent_path().filename();
  std::string extension = name.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool known = extension == ".tif" || extension == ".tiff" || extension == ".zarr" ||
                     extension == ".ims" || extension == ".h5";
  name = name.stem();
  if (known && (name.extension() == ".ome" || name.extension() == ".OME")) name = name.stem();
  return name.string();
}

std::vector<std::string> VolumeNames(const std::vector<fs::path>& volumes) {
  std::vector<std::string> names;
  for (const fs::path& volume : volumes) names.push_back(VolumeName(volume));
  // The folders above each volume, nearest first.
  const auto folders = [](const fs::path& volume) {
    std::vector<std::string> parts;
    fs::path folder = (volume.has_filename() ? volume : volume.parent_path()).parent_path();
    while (folder.has_relative_path()) {
      parts.push_back(folder.filename().string());
      folder = folder.parent_path();
    }
    return parts;
  };
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t k = 0; k < names.size(); ++k) groups[names[k]].push_back(k);
  for (const auto& [name, members] : groups) {
    if (members.size() < 2) continue;
    // The fewest folders that tell every member apart.
    std::size_t depth = 1;
    while (true) {
      std::set<std::string> seen;
      bool distinct = true;
      bool any_longer = false;
      for (const std::size_t k : members) {
        const std::vector<std::string> parts = folders(volumes[k]);
        std::string prefixed = name;
        for (std::size_t d = 0; d < std::min(depth, parts.size()); ++d)
          prefixed = parts[d] + "_" + prefixed;
        any_longer |= parts.size() > depth;
        distinct &= seen.insert(prefixed).second;
        names[k] = prefixed;
      }
      if (distinct || !any_longer) break;
      ++depth;
    }
  }
  return names;
}

namespace {

// A plan before it is written: the manifest, and for each of its volumes the parameter file
// to write, none when it stays.
struct Draft {
  PlannedBatch planned;
  fs::path dir;
  bool extending = false;  // DIR holds a batch already
  std::size_t planned_before = 0;
  std::vector<std::optional<std::string>> texts;
  std::vector<std::string> changed;  // the names of planned volumes with other parameter files
};

// The volumes planned before: the template must make their parameter files again, unless
// `replan` lets it make others.
void RedraftPlanned(Draft& draft, const PlanRequest& request, const std::string& template_text) {
  const std::string template_name = request.template_file.string();
  for (std::size_t k = 0; k < draft.planned_before; ++k) {
    const BatchVolume& volume = draft.planned.manifest.volumes[k];
    std::string text = parameter_template::ForVolume(template_text, template_name, volume.volume,
                                                     volume.output_dir);
    if (FileText(volume.parameter_file) == text) continue;
    draft.changed.push_back(volume.name);
    draft.texts[k] = std::move(text);
  }
  if (draft.changed.empty() || request.replan) return;
  std::string names;
  for (std::size_t k = 0; k < draft.changed.size() && k < 3; ++k)
    names += (k == 0 ? "'" : ", '") + draft.changed[k] + "'";
  if (draft.changed.size() > 3) names += ", ...";
  throw std::runtime_error(
      "the batch folder " + Quoted(draft.dir) + " was planned with other settings: the template " +
      Quoted(request.template_file) + " makes other parameter files for " + names +
      "; plan into a new folder, or give --replan to plan every volume "
      "of the batch again with it (their results are then made again)");
}

// The volumes given, as absolute paths, each once, in their order; `given_as` as given.
std::vector<fs::path> GivenVolumes(const PlanRequest& request, std::vector<fs::path>& given_as) {
  std::vector<fs::path> absolute;
  std::error_code error;
  for (const fs::path& given : request.volumes) {
    // A file, or an OME-Zarr folder, which is one volume.
    if (fs::is_directory(given, error) && !IsZarrFolder(given))
      throw std::runtime_error("the volume " + Quoted(given) +
                               " is a folder without zarr metadata, not an OME-Zarr volume");
    if (!fs::is_regular_file(given, error) && !fs::is_directory(given, error))
      throw std::runtime_error("the volume " + Quoted(given) + " is not a readable file");
    fs::path path = fs::absolute(given).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    if (std::ranges::find(absolute, path) != absolute.end()) continue;  // given again
    absolute.push_back(path);
    given_as.push_back(given);
  }
  return absolute;
}

// The volumes given that the manifest does not hold yet, added after those it holds.
void DraftNew(Draft& draft, const PlanRequest& request, const std::string& template_text) {
  const std::string template_name = request.template_file.string();
  std::vector<BatchVolume>& planned_volumes = draft.planned.manifest.volumes;
  std::map<std::string, std::size_t> positions;
  for (std::size_t k = 0; k < draft.planned_before; ++k)
    positions.emplace(planned_volumes[k].name, k);
  std::map<std::string, fs::path> names;
  std::vector<fs::path> given_as;
  const std::vector<fs::path> absolute = GivenVolumes(request, given_as);
  const std::vector<std::string> volume_names = VolumeNames(absolute);
  for (std::size_t v = 0; v < absolute.size(); ++v) {
    const fs::path& given = given_as[v];
    // Planned already, under the name it was given then.
    if (std::ranges::any_of(planned_volumes,
                            [&](const BatchVolume& p) { return p.volume == absolute[v]; }))
      continue;
    BatchVolume volume;
    volume.index = static_cast<std::int64_t>(planned_volumes.size()) + 1;
    volume.volume = absolute[v];
    volume.name = volume_names[v];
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
    if (const auto before = positions.find(volume.name); before != positions.end()) {
      const fs::path& planned_volume = planned_volumes[before->second].volume;
      if (planned_volume != volume.volume)
        throw std::invalid_argument("the batch already has a volume named '" + volume.name + "', " +
                                    Quoted(planned_volume) + ", so " + Quoted(volume.volume) +
                                    " cannot be added under that name; rename it");
      continue;  // planned already
    }
    volume.parameter_file = draft.dir / batch_layout::parameters_folder_c / (volume.name + ".txt");
    volume.output_dir = draft.dir / volume.name / "";
    draft.texts.push_back(parameter_template::ForVolume(template_text, template_name, volume.volume,
                                                        volume.output_dir));
    planned_volumes.push_back(std::move(volume));
  }
}

// The plan of `request` before anything is checked or written.
Draft Drafted(const PlanRequest& request) {
  if (request.volumes.empty()) throw std::invalid_argument("no volume given");
  const std::optional<std::string> template_text = FileText(request.template_file);
  if (!template_text)
    throw std::runtime_error("cannot read the template parameter file " +
                             Quoted(request.template_file));
  Draft draft;
  const fs::path batch_dir = fs::absolute(request.batch_dir).lexically_normal();
  draft.dir = batch_dir.has_filename() ? batch_dir : batch_dir.parent_path();
  manifest::RequireTsvSafe(draft.dir, "the batch folder");
  std::error_code error;
  draft.extending = fs::exists(draft.dir / batch_layout::manifest_c, error);
  if (!draft.extending) RequireFreeFolder(draft.dir);
  if (draft.extending) draft.planned.manifest = manifest::Read(draft.dir);
  draft.planned_before = draft.planned.manifest.volumes.size();
  draft.texts.resize(draft.planned_before);
  RedraftPlanned(draft, request, *template_text);
  DraftNew(draft, request, *template_text);
  return draft;
}

// What glialink will say of each parameter file written now: the template's warnings once,
// those of each volume's calibration for the volume; the memory estimate of each volume.
// Throws for a template that sets with_plot, or strict with warnings that would stop the runs.
void Check(Draft& draft, const PlanRequest& request) {
  const std::string template_name = request.template_file.string();
  std::vector<std::string> checked_warnings;
  bool strict = false;
  bool template_checked = false;
  for (std::size_t k = 0; k < draft.texts.size(); ++k) {
    if (!draft.texts[k]) continue;
    BatchVolume& volume = draft.planned.manifest.volumes[k];
    const ParameterReading reading =
        parameter_file::ParsedWithWarnings(*draft.texts[k], template_name);
    const RunParameters& parameters = reading.parameters;
    if (!template_checked) checked_warnings = reading.warnings;
    template_checked = true;
    if (const auto calibration = run::CalibrationWarning(
            parameters, parameter_warnings::InFile(reading.lines, template_name)))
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
      volume.estimated_peak_bytes.reset();
      draft.planned.warnings.push_back(volume.name + ": no memory estimate: " + reason.what());
    }
  }
  if (strict && !checked_warnings.empty()) {
    std::string list;
    for (const std::string& warning : checked_warnings) list += "\n  " + warning;
    throw std::invalid_argument("the template " + Quoted(request.template_file) +
                                " sets strict, and glialink would stop on these warnings:" + list);
  }
  draft.planned.warnings.insert(draft.planned.warnings.begin(), checked_warnings.begin(),
                                checked_warnings.end());
}

// The parameter files to write, the summaries of replanned volumes set aside, the manifest
// last; each file atomically.
void Write(Draft& draft) {
  PlannedBatch& planned = draft.planned;
  std::error_code error;
  fs::create_directories(draft.dir / batch_layout::parameters_folder_c, error);
  if (error)
    throw std::runtime_error("cannot create the batch folder " + Quoted(draft.dir) + ": " +
                             error.message());
  for (std::size_t k = 0; k < draft.texts.size(); ++k)
    if (draft.texts[k])
      WriteFileAtomically(planned.manifest.volumes[k].parameter_file, *draft.texts[k]);
  // A replanned volume's results were made with the settings before: it runs again.
  for (std::size_t k = 0; k < draft.planned_before; ++k) {
    if (!draft.texts[k]) continue;
    const fs::path summary = planned.manifest.volumes[k].output_dir / results::summary_c;
    if (!fs::exists(summary, error)) continue;
    fs::rename(summary, planned.manifest.volumes[k].output_dir / replanned_summary_c, error);
    if (error)
      throw std::runtime_error("cannot set aside " + Quoted(summary) + ": " + error.message());
    ++planned.to_run_again;
  }
  WriteFileAtomically(draft.dir / batch_layout::manifest_c, manifest::Text(planned.manifest));
}

}  // namespace

PlannedBatch Plan(const PlanRequest& request) {
  Draft draft = Drafted(request);
  Check(draft, request);
  PlannedBatch& planned = draft.planned;
  planned.added = static_cast<std::int64_t>(planned.manifest.volumes.size() - draft.planned_before);
  planned.replanned = static_cast<std::int64_t>(draft.changed.size());
  if (draft.extending && planned.added == 0 && planned.replanned == 0) {
    planned.unchanged = true;
    return planned;
  }
  Write(draft);
  return planned;
}

}  // namespace glia::batch_plan
