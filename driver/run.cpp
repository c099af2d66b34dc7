#include "driver/run.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "driver/chunked_costs.hpp"
#include "driver/chunked_results.hpp"
#include "driver/console.hpp"
#include "driver/explain.hpp"
#include "driver/input_values.hpp"
#include "driver/memory_estimate.hpp"
#include "extension/enhancement_blocks.hpp"
#include "extension/extension_stage.hpp"
#include "feedback/feedback.hpp"
#include "measure/volume_warnings.hpp"
#include "model/tracing.hpp"
#include "path/connection.hpp"
#include "platform/core/chunk_grid.hpp"
#include "platform/imaging/intensity.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/imaging/morphology.hpp"
#include "platform/io/volume_source.hpp"
#include "platform/system/number_format.hpp"
#include "platform/system/parallel.hpp"
#include "platform/system/regular_file.hpp"
#include "platform/system/run_errors.hpp"
#include "platform/system/terminal_text.hpp"
#include "results/results.hpp"
#include "soma/soma_detail.hpp"
#include "soma/soma_stage.hpp"

namespace glia::run {
namespace {

// Appends the record of a step that began at `started` seconds after the start.
void Record(RunState& run, std::string stage, double started, std::int64_t count,
            const connection::PhaseSummary& phase = {}) {
  run.stage_records.push_back({std::move(stage), run.clock.SecondsSinceStart() - started, count,
                               phase.passes, phase.attempts});
}

std::string FileSource(const std::string& data_path) {
  return "the volume file '" + data_path + "'";
}

// An element wider or taller than the slice it closes and opens says nothing more than the
// slice itself and only costs time.
void RequireElementWithinSlice(const RunParameters& parameters, const Shape& cropped,
                               const std::string& source) {
  const auto rows = static_cast<std::int64_t>(parameters.soma_selem_c.size());
  const auto cols = static_cast<std::int64_t>(parameters.soma_selem_c.front().size());
  if (rows > cropped.rows || cols > cropped.cols)
    throw std::runtime_error("soma_selem_c: the structuring element of " + std::to_string(rows) +
                             " x " + std::to_string(cols) +
                             " is larger than the analysed slice of " +
                             std::to_string(cropped.rows) + " rows x " +
                             std::to_string(cropped.cols) + " columns of " + source);
}

// Everything the metadata of the input allow is checked before a pixel is decoded: the
// structuring element against the slice, the voxel size and the Sholl radii of the results,
// and the memory of the whole run over the analysed `block` of an input of `input` shape and
// `bytes_per_sample`, from `source`. True when the run is to keep its volumes in chunks on
// disk: chunk_shape is set, or scratch_dir is and the run does not fit in memory.
bool RequireUsable(const RunParameters& parameters, const Shape& input, int bytes_per_sample,
                   const Block& block, const std::optional<RecordedCalibration>& recorded,
                   const std::string& source, std::int64_t reading_bytes = 0) {
  const Shape cropped = block.shape();
  RequireElementWithinSlice(parameters, cropped, source);
  if (parameters.output_dir) results::RequireWritable(parameters, recorded, cropped);
  // A run in chunks holds its volumes on disk, under its own memory limit.
  if (chunked::RunsInChunks(parameters, true)) return true;
  const std::int64_t available = memory_estimate::AvailableBytes();
  try {
    memory_estimate::RequireFits(
        input, bytes_per_sample, cropped, parameters.in_parallel, ThreadCount(parameters),
        available, memory_estimate::SomaElementBytes(parameters.soma_selem_c, cropped),
        reading_bytes);
  } catch (const std::runtime_error& error) {
    if (chunked::RunsInChunks(parameters, false)) return true;
    throw std::runtime_error(source + ": " + error.what());
  }
  return false;
}

// The block the parameters choose in an input of `input` shape; throws, naming the source,
// when the input is a single plane or the block cannot be analysed.
Block RequireBlock(const RunParameters& parameters, const Shape& input,
                   const std::string& single_plane_message, const std::string& source) {
  if (input.depths < 2) throw std::runtime_error(single_plane_message);
  try {
    return AnalysedBlock(input, parameters.region);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(source + ": " + error.what());
  }
}

// Infinite values make the intensity range of the normalised copies infinite: the analysis
// then finds little or nothing. Said on standard error and recorded, strict or not; the run
// goes on as the values say.
void WarnOfInfiniteValues(RunState& run, const AnyValueStatistics& statistics,
                          const std::string& source) {
  const std::optional<std::string> warning =
      InfiniteValuesWarning(statistics, run.input.block, source);
  if (!warning) return;
  std::cerr << "glialink: warning: " << Printable(*warning) << std::endl;
  run.warnings.push_back(*warning);
}

// Refuses values of -1 or less and warns of infinite values; unsigned input holds neither, and
// its values are not looked at.
void CheckValues(RunState& run, const Block& block, const std::string& source) {
  if (std::visit(
          [](const auto& typed) {
            return std::is_unsigned_v<typename std::decay_t<decltype(typed)>::value_type>;
          },
          run.image))
    return;
  const AnyValueStatistics statistics = StatisticsOf(run.image);
  RequirePositiveCosts(statistics, block, source);
  WarnOfInfiniteValues(run, statistics, source);
}

// The voxel size the figures are drawn in: the parameter file's, else the input's calibration.
std::optional<std::array<double, 3>> FigureVoxelSize(const RunState& run) {
  if (run.parameters.voxel_size) return run.parameters.voxel_size;
  if (const auto& recorded = run.input.info.calibration) {
    const VoxelSize& size = recorded->voxel_size_um;
    return std::array<double, 3>{size.depth, size.row, size.col};
  }
  return std::nullopt;
}

// Diagnostic lines on standard error, after what standard output holds so far.
void Explain(const std::vector<std::string>& lines) {
  std::cout.flush();
  for (const std::string& line : lines)
    std::cerr << "glialink: explain: " << Printable(line, true) << '\n';
  std::cerr.flush();
}

}  // namespace

void WarnDuringRun(RunState& run, const std::string& warning) {
  if (run.parameters.strict)
    throw InputError(warning + " (strict is set, so this warning is an error)");
  std::cout.flush();
  std::cerr << "glialink: warning: " << Printable(warning, true) << std::endl;
  run.warnings.push_back(warning);
}

namespace {

// The input of a run, checked as LoadedVolume checks it, before any pixel is read, and
// whether the run keeps it in chunks.
std::pair<AnalysedInput, bool> InspectedInput(const RunParameters& parameters,
                                              const VolumeSource& file) {
  const std::string source = FileSource(parameters.data_path);
  const VolumeInfo& info = file.info();
  const Shape& shape = info.shape;
  const std::string plane = info.depths_are_pages ? "page" : "depth plane";
  const Block block =
      RequireBlock(parameters, shape,
                   source + " holds a single " + plane + ", a 2-D image of " +
                       std::to_string(shape.rows) + " rows x " + std::to_string(shape.cols) +
                       " columns; a 3-D volume of several " + plane + "s is needed",
                   source);
  const bool in_chunks =
      RequireUsable(parameters, shape, BytesOf(info.element_type), block, info.calibration, source,
                    memory_estimate::ReadingBytes(info));
  return {{info, block}, in_chunks};
}

}  // namespace

LoadedVolumeRecord LoadedVolume(const RunParameters& parameters) {
  const VolumeSource file(parameters.data_path, SelectionOf(parameters));
  AnalysedInput input = InspectedInput(parameters, file).first;
  AnyVolume image = file.Read(input.block);
  return {std::move(image), std::move(input)};
}

AnyVolume LoadedVolume(const std::string& data_path) {
  RunParameters parameters;
  parameters.data_path = data_path;
  parameters.soma_selem_c = {{1.0}};
  return LoadedVolume(parameters).image;
}

void Begin(RunState& run, RunStart start) {
  run.parameters = std::move(start.parameters);
  run.warnings = std::move(start.warnings);
  run.plotly_js = start.plotly_js;
  run.explain = start.explain;
}

void Start(RunState& run, std::ostream& out) {
  console::Line(out, "STARTED: " + run_clock::LocalDateTime(std::chrono::system_clock::now()));
  run.clock = RunClock();
}

namespace {

// With --explain, a count of threads asked above the processors says what was used instead.
void ExplainThreads(const RunState& run) {
  const ThreadSelection threads = ThreadChoice(run.parameters);
  if (run.explain && threads.asked && *threads.asked > threads.used)
    Explain({"threads: " + std::to_string(*threads.asked) + " asked (" + threads.setting + "), " +
             std::to_string(threads.used) + " used, the processors this process may use"});
}

// Runs `load`; what stops it is the input's fault (its file, its values, the settings it
// is read with), so a failure leaves as InputError with its message, `unreadable` when
// `path` is given and is no readable file.
void AsInputError(const std::function<void()>& load, const std::optional<std::string>& path) {
  try {
    load();
  } catch (const cancellation::Cancelled&) {
    throw;
  } catch (const InputError&) {
    throw;
  } catch (const std::runtime_error& error) {
    throw InputError(error.what(), path && !IsReadableRegularFile(*path));
  }
}

}  // namespace

void LoadVolume(RunState& run) {
  const double started = run.clock.SecondsSinceStart();
  AsInputError(
      [&] {
        ExplainThreads(run);
        const VolumeSource file(run.parameters.data_path, SelectionOf(run.parameters));
        auto [input, in_chunks] = InspectedInput(run.parameters, file);
        run.input = std::move(input);
        if (in_chunks) {
          run.chunked_input = chunked::InputOf(run.parameters);
          return;
        }
        run.image = file.Read(run.input.block);
        const std::string source = FileSource(run.parameters.data_path);
        CheckValues(run, run.input.block, source);
      },
      run.parameters.data_path);
  run.image_shape = run.chunked_input ? run.input.block.shape() : ShapeOf(run.image);
  Record(run, "Loading", started, run.image_shape.size());
}

void UseVolume(RunState& run, const Shape& input_shape, int bytes_per_sample,
               const std::function<AnyVolume(const Block&)>& block_of, const std::string& source) {
  const double started = run.clock.SecondsSinceStart();
  AsInputError(
      [&] {
        ExplainThreads(run);
        const Block block =
            RequireBlock(run.parameters, input_shape,
                         source + " of " + input_shape.str() +
                             " (depths x rows x columns) holds a single plane or none; "
                             "a 3-D volume of several planes is needed",
                         source);
        const bool in_chunks = RequireUsable(run.parameters, input_shape, bytes_per_sample, block,
                                             std::nullopt, source);
        run.input.info.format = "array";
        run.input.info.shape = input_shape;
        run.input.info.channel_names = {""};
        run.input.block = block;
        if (in_chunks) {
          run.input.info.element_type = ElementTypeOf(block_of({{0, 0, 0}, {1, 1, 1}}));
          run.chunked_input = {
              .input_shape = input_shape,
              .element_type = run.input.info.element_type,
              .block = block,
              .read =
                  [block_of, lock = std::make_shared<std::mutex>()](const Block& part) {
                    const std::lock_guard<std::mutex> hold(*lock);
                    return block_of(part);
                  },
              .source = source};
          return;
        }
        run.image = block_of(block);
        run.input.info.element_type = ElementTypeOf(run.image);
        CheckValues(run, block, source);
      },
      std::nullopt);
  run.image_shape = run.chunked_input ? run.input.block.shape() : ShapeOf(run.image);
  Record(run, "Loading", started, run.image_shape.size());
}

void ClipIntensities(RunState& run) {
  if (!run.parameters.clip_percentile) return;
  run.clip = percentile_clip::ClipAbove(run.image, *run.parameters.clip_percentile);
}

void DeriveVolumes(RunState& run) {
  const double started = run.clock.SecondsSinceStart();
  run.image_for_soma = InMemoryStore<double>(soma::NormalizedImage(run.image));
  // A run in chunks has its enhanced volume in the stores already.
  if (!run.chunked)
    run.image_for_extensions = InMemoryStore<double>(extension::NormalizedImage(run.image));
  Record(run, "Derived Volumes", started, run.image_shape.size());
}

void FormInfluenceMaps(SomaMaps& soma_maps) {
  std::tie(soma_maps.distance_to_closest, soma_maps.influence_map) =
      soma::InfluenceMaps(soma_maps.label_map);
}

void DetectSomas(RunState& run, const RunContext& context, std::ostream& out) {
  const RunParameters& p = run.parameters;
  const double started = run.clock.SecondsSinceStart();
  console::Header(out, "Soma Detection");
  SomaMaps& soma_maps = run.soma_maps;
  const Volume<double>& image = run.image_for_soma.whole();
  // In a run in chunks, the stage on the stores, block by block.
  BinaryMap map;
  Components components;
  if (run.chunked) {
    chunked::SomaStageOfStores stage = chunked::SomasOfStores(*run.chunked, p);
    map = std::move(stage.cleaned);
    soma_maps.map = std::move(stage.map);
    components = std::move(stage.components);
    run.somas = std::move(stage.somas);
  } else {
    map = soma::Map(image, p.soma_low_c, p.soma_high_c, p.soma_selem_c);
    soma_maps.map = soma::FilteredMap(map, p.min_area_c);
    components =
        LabelComponents(soma_maps.map, Connectivity::Full26, EdgeRule::OutsideIsBackground);
  }
  if (run.diagnose)
    run.diagnostics.somas = detection_diagnostics::OfSomas(
        image, MeanOfMiddleValues(run.image), p.soma_low_c, p.soma_high_c, map, components.count);
  // A run in chunks counted the bright voxels block by block in its filter pass.
  if (const auto warning =
          run.chunked ? volume_warnings::FewBrightestVoxels(
                            run.chunked->filter.bright_voxels.value_or(
                                volume_warnings::BrightVoxelCounts{}),
                            chunked::BrightVoxelThresholds(run.chunked->statistics, p.soma_high_c),
                            p.soma_high_c, run.image_shape, run.input.block.start)
                      : volume_warnings::FewBrightestVoxels(image, run.image, p.soma_high_c,
                                                            run.input.block.start))
    WarnDuringRun(run, *warning);
  run.image_for_soma = {};
  soma_maps.label_map = std::move(components.labels);
  // The influence maps are read by the soma figures alone.
  if (p.with_plot) FormInfluenceMaps(soma_maps);
  if (!run.chunked) run.somas = Soma::AllFromMap(soma_maps.label_map, components.count);
  console::Count(out, components.count);
  Record(run, "Soma Detection", started, components.count);
  console::Elapsed(out, run.clock);
  if (run.explain) Explain(explain::SomaLines(*run.diagnostics.somas, p));
  if (p.with_plot) {
    run.figures.SetVoxelSize(FigureVoxelSize(run));
    feedback::PlotSomas(context, run.figures, run.somas, soma_maps, run.axes, out);
    soma_maps.distance_to_closest = {};
    soma_maps.influence_map = {};
  }
}

void ClearInsideSomas(BinaryMap& skeleton, const BinaryMap& soma_map) {
  std::int8_t* voxels = skeleton.data();
  const std::int8_t* soma = soma_map.data();
  parallel::For(skeleton.size(), 1 << 16, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i)
      if (soma[i] > 0) voxels[i] = 0;
  });
}

namespace {

// The enhanced volume and scale map: in a run in chunks, from the stores, after the scale
// lines the filter pass left.
frangi_3d::Enhancement EnhancedForRun(RunState& run, const RunContext& context,
                                      const std::array<std::int64_t, 3>& top_hat,
                                      std::ostream& out) {
  const RunParameters& p = run.parameters;
  if (!run.chunked)
    return extension::EnhancedForDetection(context, std::move(run.image_for_extensions.whole()),
                                           p.in_parallel, out, top_hat);
  out << chunked::ConsoleOfPass(*run.chunked, "filter") << std::flush;
  return chunked::EnhancementOfStores(*run.chunked);
}

// The extension thresholds: in a run in chunks, those the filter pass merged.
std::optional<extension::HysteresisThresholdValues> ExtensionThresholdsOf(const RunState& run) {
  const RunParameters& p = run.parameters;
  if (run.chunked) return run.chunked->filter.extension_thresholds;
  return extension::HysteresisThresholds(run.enhanced_for_extensions, p.ext_low_c, p.ext_high_c);
}

}  // namespace

void DetectExtensions(RunState& run, const RunContext& context, std::ostream& out) {
  const RunParameters& p = run.parameters;
  const double started = run.clock.SecondsSinceStart();
  console::Header(out, "Extension Detection");
  ExtensionMaps& extension_maps = run.extension_maps;
  const ExtensionStageSettings settings = ExtensionSettings(p);
  Volume<float> scales;
  std::tie(run.enhanced_for_extensions, scales) =
      EnhancedForRun(run, context, settings.top_hat, out);
  run.image_for_extensions = {};
  if (const auto thresholds = ExtensionThresholdsOf(run);
      thresholds && thresholds->low > thresholds->high)
    WarnDuringRun(run, "the low extension threshold " + ShortestDecimal32(thresholds->low) +
                           " (ext_low_c x the smallest positive response " +
                           ShortestDecimal32(thresholds->smallest_positive) +
                           ") is above the high one " + ShortestDecimal32(thresholds->high) +
                           " (ext_high_c x the largest response " +
                           ShortestDecimal32(thresholds->largest) +
                           "); the low one is lowered to the high one");
  const std::optional<Footprint> cleaning =
      settings.cleaning ? std::optional(soma::detail::FootprintOf(*settings.cleaning))
                        : std::nullopt;
  // In a run in chunks, the stage on the stores, block by block.
  BinaryMap coarse_map;
  Components components;
  if (run.chunked) {
    chunked::ExtensionStageOfStores stage = chunked::ExtensionsOfStores(*run.chunked, p, context);
    coarse_map = std::move(stage.cleaned);
    extension_maps.coarse_map = std::move(stage.coarse_map);
    extension_maps.map = std::move(stage.skeleton);
    components = std::move(stage.components);
    run.extensions = std::move(stage.extensions);
    run.continuations = std::move(stage.continuations);
    run.chunked_skeleton = std::move(stage.skeleton_voxels);
  } else {
    coarse_map = extension::CoarseMap(run.enhanced_for_extensions, p.ext_low_c, p.ext_high_c,
                                      cleaning ? &*cleaning : nullptr);
    extension_maps.coarse_map = extension::FilteredCoarseMap(coarse_map, settings.min_size);
    extension_maps.map = extension::FineMapFromCoarseMap(context, extension_maps.coarse_map);
    ClearInsideSomas(extension_maps.map, run.soma_maps.map);
    if (settings.split_at_junctions) {
      extension::SplitSkeleton split = extension::SplitAtJunctions(extension_maps.map);
      components.labels = std::move(split.labels);
      components.count = split.count;
      run.continuations = std::move(split.continuations);
    } else {
      components =
          LabelComponents(extension_maps.map, Connectivity::Full26, EdgeRule::OutsideIsBackground);
    }
  }
  if (run.diagnose)
    run.diagnostics.extensions = detection_diagnostics::OfExtensions(
        run.enhanced_for_extensions, p.ext_low_c, p.ext_high_c, coarse_map,
        extension_maps.coarse_map, extension_maps.map);
  extension_maps.label_map = std::move(components.labels);
  if (!run.chunked)
    run.extensions = Extension::AllFromMap(extension_maps.label_map, scales, components.count);
  scales = {};
  // The row buffers of the analysis threads stay in their heaps after the stage; handed
  // back here, they do not add to the peak of the connection phases.
  malloc_trim(0);
  console::Count(out, components.count);
  Record(run, "Extension Detection", started, components.count);
  console::Elapsed(out, run.clock);
  if (run.explain) Explain(explain::ExtensionLines(*run.diagnostics.extensions, p));
  if (p.with_plot)
    feedback::PlotExtensions(context, run.figures, run.extensions, extension_maps, run.image_shape);
}

void BlockSomasAndSkeletons(RunState& run) {
  if (run.chunked) {
    run.costs_from_stores = chunked::CostsOfStores(*run.chunked, std::move(run.chunked_skeleton));
    return;
  }
  run.costs = PathCosts(run.image);
  const std::int8_t* soma = run.soma_maps.map.data();
  const std::int8_t* skeleton = run.extension_maps.map.data();
  for (std::int64_t i = 0, n = run.costs.shape().size(); i < n; ++i)
    if (soma[i] != 0 || skeleton[i] != 0) run.costs.Block(i);
}

namespace {

// The costs the connection phases search.
PathCostSource& ConnectionCosts(RunState& run) {
  if (run.costs_from_stores) return *run.costs_from_stores;
  return run.costs;
}

}  // namespace

void ConnectSomasToExtensions(RunState& run, const RunContext& context, std::ostream& out) {
  const RunParameters& p = run.parameters;
  const double started = run.clock.SecondsSinceStart();
  console::Header(out, "Soma <-> Extension");
  BlockSomasAndSkeletons(run);
  const connection::PhaseSummary phase =
      run.chunked
          ? connection::SomaToExtensionPhase(
                context, run.somas, run.extensions, run.image_shape,
                chunked::SomaLabelsOfStores(*run.chunked, chunked::soma_cache_bytes_c),
                ConnectionCosts(run), p.max_straight_sq_dist_c, p.max_weighted_length_c, out)
          : connection::SomaToExtensionPhase(context, run.somas, run.extensions, run.soma_maps,
                                             ConnectionCosts(run), p.max_straight_sq_dist_c,
                                             p.max_weighted_length_c, out);
  feedback::PrintConnectedExtensions(run.extensions, out);
  run.attachments.insert(run.attachments.end(), phase.made.begin(), phase.made.end());
  run.attempts.insert(run.attempts.end(), phase.tried.begin(), phase.tried.end());
  Record(run, "Soma <-> Extension", started, phase.attachments, phase);
  console::Elapsed(out, run.clock);
  if (run.diagnose) run.diagnostics.soma_to_extension = phase;
  if (run.explain) Explain(explain::ConnectionLines("soma <-> extension", phase, p));
  if (p.with_plot)
    feedback::PlotSomasWithExtensions(context, run.figures, run.somas, run.soma_maps,
                                      feedback::ConnectionPhase::soma_to_extension, out);
}

void ConnectExtensionsToExtensions(RunState& run, const RunContext& context, std::ostream& out) {
  const RunParameters& p = run.parameters;
  const double started = run.clock.SecondsSinceStart();
  console::Header(out, "Extension <-> Extension");
  const double loose_piece_reach =
      ExtensionSettings(p).split_at_junctions ? connection::loose_piece_reach_c : 0.0;
  connection::PhaseSummary phase;
  if (run.chunked) {
    // The trees grow sparse; the whole map is still made for the plots and the Python labels.
    connection::TreeMap trees;
    phase = connection::ExtensionToExtensionPhase(
        context, run.somas, run.extensions, ConnectionCosts(run), p.max_straight_sq_dist_c,
        p.max_weighted_length_c, run.image_shape, trees, out, run.continuations, loose_piece_reach);
    run.soma_maps.tree_label_map = trees.Whole();
  } else {
    phase = connection::ExtensionToExtensionPhase(context, run.somas, run.extensions, run.soma_maps,
                                                  ConnectionCosts(run), p.max_straight_sq_dist_c,
                                                  p.max_weighted_length_c, run.image_shape, out,
                                                  run.continuations, loose_piece_reach);
  }
  feedback::PrintConnectedExtensions(run.extensions, out);
  run.attachments.insert(run.attachments.end(), phase.made.begin(), phase.made.end());
  run.attempts.insert(run.attempts.end(), phase.tried.begin(), phase.tried.end());
  Record(run, "Extension <-> Extension", started, phase.attachments, phase);
  console::Elapsed(out, run.clock);
  if (run.diagnose) run.diagnostics.extension_to_extension = phase;
  if (run.explain) Explain(explain::ConnectionLines("extension <-> extension", phase, p));
  if (p.with_plot)
    feedback::PlotSomasWithExtensions(context, run.figures, run.somas, run.soma_maps,
                                      feedback::ConnectionPhase::extension_to_extension, out);
}

void MeasureCells(RunState& run, const ResultSources& sources) {
  run.records = results::Records(run, results::MeasuredCells(run), sources);
  for (const std::string& warning : run.records->measures.warnings) WarnDuringRun(run, warning);
}

void MeasureCells(RunState& run) { MeasureCells(run, InMemorySources(run)); }

void WarnOfDominantTrees(RunState& run) {
  // Extents in micrometres wherever the voxel size is known, as the figures are drawn.
  std::optional<VoxelSize> size;
  if (const auto voxel_size = FigureVoxelSize(run))
    size = VoxelSize{(*voxel_size)[0], (*voxel_size)[1], (*voxel_size)[2]};
  for (const std::string& warning : volume_warnings::DominantTrees(run.somas, run.extensions, size))
    WarnDuringRun(run, warning);
}

void Report(const RunState& run, std::ostream& out) {
  console::Line(out, "\n");
  for (const auto& soma : run.somas) console::Line(out, soma->str());
  console::Elapsed(out, run.clock);
}

void Finish(std::ostream& out) {
  console::Line(out, "DONE: " + run_clock::LocalDateTime(std::chrono::system_clock::now()));
}

void Analyse(RunState& run, const RunContext& context, std::ostream& out,
             const std::function<void(RunState&)>& load) {
  const auto check = [&context] { context.ThrowIfCancelled(); };
  run.diagnose = run.diagnose || run.explain || run.parameters.output_dir.has_value();
  context.Use([&] {
    Start(run, out);
    load(run);
    check();
    if (run.chunked_input) {
      AsInputError([&] { chunked::RunPasses(run, context); }, std::nullopt);
    } else {
      ClipIntensities(run);
    }
    DeriveVolumes(run);
    check();
    DetectSomas(run, context, out);
    check();
    DetectExtensions(run, context, out);
    check();
    ConnectSomasToExtensions(run, context, out);
    check();
    ConnectExtensionsToExtensions(run, context, out);
    check();
    WarnOfDominantTrees(run);
    Report(run, out);
    if (run.parameters.output_dir) {
      // A run in chunks reads its results from the stores of its scratch folder.
      const InMemorySources in_memory(run);
      const std::unique_ptr<const chunked::ResultStores> stores =
          run.chunked ? std::make_unique<const chunked::ResultStores>(run) : nullptr;
      const ResultSources& sources = stores ? stores->sources() : in_memory;
      MeasureCells(run, sources);
      results::Write(run, *run.records, sources, run.plotly_js);
    }
    if (run.chunked) chunked::RemoveScratch(*run.chunked);
    Finish(out);
  });
}

}  // namespace glia::run
