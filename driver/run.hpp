// The state of one run and its steps, from loading the volume to the closing report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/chunked_run.hpp"
#include "driver/params.hpp"
#include "driver/run_setup.hpp"
#include "extension/extension.hpp"
#include "extension/junction_split.hpp"
#include "feedback/feedback.hpp"
#include "feedback/figure.hpp"
#include "measure/analysis.hpp"
#include "model/information_maps.hpp"
#include "platform/core/volume.hpp"
#include "platform/system/run_context.hpp"
#include "results/records.hpp"
#include "soma/soma.hpp"

namespace glia {

// Everything a run owns; it all lives until the run ends: the analysis and, when with_plot
// is set, the figures built along the way.
struct RunState : Analysis {
  figure::FigureSet figures;  // built along the way when with_plot is set
  feedback::SomaAxes axes;    // each soma's figure, filled by PlotSomas
  bool explain = false;       // detection diagnostics on standard error, stage by stage
  // plotly.js for report.html; without it (a build without the figure viewer) none is written.
  std::string_view plotly_js;
  // Branches that continue each other through a junction, when skeletons are split there.
  std::vector<extension::Continuation> continuations;
  // What the results are made of, once measured (MeasureCells).
  std::optional<ResultRecords> records;
  // A run in chunks: its input, known at loading, and the maps its passes left.
  std::optional<chunked::ChunkedInput> chunked_input;
  std::shared_ptr<const chunked::ChunkedMaps> chunked;
  // Its skeleton as sorted flat indices, which the costs of the connection phases block.
  std::vector<std::int64_t> chunked_skeleton;
  // A run in chunks that glialink-batch planned: its scratch folder, in which the tasks done
  // (with a valid marker) are skipped, kept when the run ends.
  std::optional<std::filesystem::path> planned_scratch;
};

namespace run {

// A warning found during the run: on standard error and in run.warnings (and so in
// summary.json), or under strict a std::runtime_error.
void WarnDuringRun(RunState& run, const std::string& warning);

struct LoadedVolumeRecord {
  AnyVolume image;
  AnalysedInput input;
};

// The analysed block of the volume file read, after the checks that need no pixel: the
// selection exists, the file holds a 3-D volume, the block fits, the structuring element fits
// the slice, the voxel size can be recorded, the Sholl step gives a bounded profile across the
// block (both with output_dir) and the run fits in memory. Throws
// std::runtime_error naming the file and what is wrong.
[[nodiscard]] LoadedVolumeRecord LoadedVolume(const RunParameters& parameters);
// The same, with no setting but the file's path.
[[nodiscard]] AnyVolume LoadedVolume(const std::string& data_path);

// Takes the parameters, the warnings and the viewer's script of `start` into `run`.
void Begin(RunState& run, RunStart start);
// Prints "STARTED: " and the local date and time, then takes the start time.
void Start(RunState& run, std::ostream& out);
// Reads and crops the volume named by data_path; in a run in chunks, only checks it and
// records it as run.chunked_input, for the passes.
void LoadVolume(RunState& run);
// LoadVolume for an input already in memory (an array from Python), of `input_shape` and
// `bytes_per_sample`: the same checks (region included) before `block_of` makes the image of
// the analysed block, and the same after. `source` names the input in messages ("the volume
// array"). In a run in chunks, `block_of` is kept as run.chunked_input and called by the
// passes, one call at a time.
void UseVolume(RunState& run, const Shape& input_shape, int bytes_per_sample,
               const std::function<AnyVolume(const Block&)>& block_of, const std::string& source);
// With clip_percentile set, the analysed block clipped to that percentile, recorded in run.clip.
void ClipIntensities(RunState& run);
// The normalised copies and the cost volume.
void DeriveVolumes(RunState& run);
// Soma stage: map, size filter, labelling, influence maps, records; count and elapsed lines.
void DetectSomas(RunState& run, const RunContext& context, std::ostream& out);
// Extension stage: enhancement, coarse map, size filter, skeleton cleared inside the somas,
// labelling, records; count and elapsed lines.
void DetectExtensions(RunState& run, const RunContext& context, std::ostream& out);
// Sets to 0 every skeleton voxel that lies in the soma map.
void ClearInsideSomas(BinaryMap& skeleton, const BinaryMap& soma_map);
// Soma-to-extension stage: blocks soma and skeleton voxels, runs phase 1, reports.
void ConnectSomasToExtensions(RunState& run, const RunContext& context, std::ostream& out);
// Extension-to-extension stage: phase 2 in passes, then the report.
void ConnectExtensionsToExtensions(RunState& run, const RunContext& context, std::ostream& out);
// The records of the results (run.records), each cell measured on its own: a part of a cell
// that fails is a warning (WarnDuringRun) naming the soma and the reason.
void MeasureCells(RunState& run);
// The same with the volumes' part of the records read from `sources`.
void MeasureCells(RunState& run, const ResultSources& sources);
// Warns when one extension holds most of the skeleton or one tree is a giant among them.
void WarnOfDominantTrees(RunState& run);
// Two empty lines, one line per soma, the elapsed-time line.
void Report(const RunState& run, std::ostream& out);
// Prints "DONE: " and the local date and time.
void Finish(std::ostream& out);

// The whole run on run.parameters, as the command line and the Python module make it: Start,
// `load` (LoadVolume or UseVolume), the derived volumes, the four stages, the report, the
// cells' measures and the results when output_dir is set, Finish; the console on `out`. Its
// loops run on the threads of `context`, its progress goes to the context's sink, and the
// context's cancellation request stops it between the steps and at their progress points.
void Analyse(RunState& run, const RunContext& context, std::ostream& out,
             const std::function<void(RunState&)>& load);

}  // namespace run
}  // namespace glia
