// Writing the results of a run of the default example volume (32 x 1024 x 1024, analysed as
// 32 x 512 x 512), against the run itself: the results should add at most a tenth.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/params.hpp"
#include "driver/run.hpp"
#include "feedback/viewer.hpp"
#include "measure/attachments.hpp"
#include "measure/cell_tree.hpp"
#include "morphology/cell_morphology.hpp"
#include "morphology/process_radius.hpp"
#include "morphology/skeleton_tree.hpp"
#include "platform/core/block.hpp"
#include "platform/io/imagej_stack.hpp"
#include "platform/io/tiff_io.hpp"
#include "platform/system/parallel.hpp"
#include "results/report.hpp"
#include "results/result_sources.hpp"
#include "results/results.hpp"
#include "results/store_sources.hpp"
#include "tools/example_volume.hpp"

namespace {

// Progress to nowhere; loops on the threads a run of default parameters uses.
const glia::RunContext run_threads(glia::run::ThreadCount(glia::RunParameters{}));

namespace fs = std::filesystem;

fs::path TemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "glialink-bench-results-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// The example volume as a file, and the parameters of its analysis.
struct ExampleFile {
  fs::path folder = TemporaryFolder();
  glia::RunParameters parameters;

  ExampleFile() {
    const glia::example_volume::Options options;
    glia::WriteTiffVolume(folder / "volume.tif", glia::example_volume::Generated(options).volume);
    parameters = glia::parameter_file::Parsed(
        glia::example_volume::ParameterFile((folder / "volume.tif").string(), options), "params");
  }
  ~ExampleFile() { fs::remove_all(folder); }
};

const ExampleFile& Example() {
  static const ExampleFile example;
  return example;
}

std::unique_ptr<glia::RunState> Analysed() {
  auto run = std::make_unique<glia::RunState>();
  run->parameters = Example().parameters;
  std::ostringstream out;
  glia::run::Start(*run, out);
  glia::run::LoadVolume(*run);
  glia::run::DeriveVolumes(*run);
  glia::run::DetectSomas(*run, run_threads, out);
  glia::run::DetectExtensions(*run, run_threads, out);
  glia::run::ConnectSomasToExtensions(*run, run_threads, out);
  glia::run::ConnectExtensionsToExtensions(*run, run_threads, out);
  glia::run::Report(*run, out);
  return run;
}

const glia::RunState& AnalysedOnce() {
  static const std::unique_ptr<glia::RunState> run = Analysed();
  return *run;
}

// The analysis alone, as glialink runs it without output_dir.
void BM_Analysis(benchmark::State& state) {
  Example();
  for (auto _ : state) benchmark::DoNotOptimize(Analysed());
}
BENCHMARK(BM_Analysis)->Unit(benchmark::kMillisecond)->Iterations(3);

// The records of the results and every result file of them, as a run with output_dir makes
// them.
std::vector<fs::path> Written(const glia::RunState& run) {
  return glia::results::Write(run, glia::results::Records(run, glia::results::MeasuredCells(run)),
                              glia::viewer::PlotlyScript());
}

// The resident memory now, in bytes, after resetting its peak; or the peak since then.
std::int64_t ResidentBytes(const char* field, bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stoll(line.substr(std::strlen(field))) * 1024;
  return 0;
}

// Every result file of `write`, into a new folder each time, with the largest peak of resident
// memory the writing added.
template <class Write>
void WriteEachTime(benchmark::State& state, glia::RunState& run, const Write& write) {
  std::int64_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = TemporaryFolder();
    run.parameters.output_dir = folder.string();
    const std::int64_t before = ResidentBytes("VmRSS:", true);
    state.ResumeTiming();
    benchmark::DoNotOptimize(write());
    state.PauseTiming();
    added = std::max(added, ResidentBytes("VmHWM:", false) - before);
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.counters["peak_added_MiB"] = double(added) / double(1 << 20);
}

// Every result file, into a new folder each time.
void BM_WriteResults(benchmark::State& state) {
  glia::RunState& run = const_cast<glia::RunState&>(AnalysedOnce());
  WriteEachTime(state, run, [&] { return Written(run); });
}
BENCHMARK(BM_WriteResults)->Unit(benchmark::kMillisecond);

// A store of `values` in chunks of 8 x 128 x 128.
glia::ChunkStore StoreOf(const fs::path& folder, const glia::AnyVolume& values) {
  glia::ChunkStoreLayout layout;
  layout.shape = glia::ShapeOf(values);
  layout.chunk = {8, 128, 128};
  layout.element_type = glia::ElementTypeOf(values);
  layout.image = false;
  glia::ChunkStore store = glia::ChunkStore::Create(folder, layout, 64 << 20);
  for (std::int64_t k = 0; k < store.grid().size(); ++k) {
    const glia::Block block = store.grid().BlockAt(store.grid().IndexAt(k));
    store.WriteChunk(
        store.grid().IndexAt(k),
        std::visit([&](const auto& whole) { return glia::AnyVolume(BlockOf(whole, block)); },
                   values));
  }
  return store;
}

// The same written as a chunked run writes it: the label maps and the coarse map read from
// stores, the tree map painted from the records, the projection from block maxima.
void BM_WriteResultsFromStores(benchmark::State& state) {
  glia::RunState& run = const_cast<glia::RunState&>(AnalysedOnce());
  const fs::path stores = TemporaryFolder();
  const auto as_uint32 = [](const glia::LabelMap& labels) {
    glia::Volume<std::uint32_t> out(labels.shape());
    for (std::int64_t i = 0; i < labels.size(); ++i) out[i] = std::uint32_t(labels[i]);
    return glia::AnyVolume(std::move(out));
  };
  const glia::ChunkStore soma_labels =
      StoreOf(stores / "soma_labels.zarr", as_uint32(run.soma_maps.label_map));
  const glia::ChunkStore extension_labels =
      StoreOf(stores / "extension_labels.zarr", as_uint32(run.extension_maps.label_map));
  const glia::ChunkStore coarse_map =
      StoreOf(stores / "coarse_map.zarr", glia::AnyVolume(run.extension_maps.coarse_map));
  glia::BlockMaxima maxima(run.image_shape, glia::projection::Factor(run.image_shape));
  maxima.Add(run.image, {0, 0, 0});
  glia::StoreSourceInputs inputs;
  inputs.element_type = glia::ElementTypeOf(run.image);
  inputs.soma_labels = &soma_labels;
  inputs.extension_labels = &extension_labels;
  inputs.coarse_map = &coarse_map;
  inputs.maxima = &maxima;
  inputs.responses = glia::response_histogram::OfVolume(
      run.enhanced_for_extensions, run.parameters.ext_low_c, run.parameters.ext_high_c);
  inputs.somas = &run.somas;
  inputs.extensions = &run.extensions;
  const glia::StoreSources sources(run.image_shape, inputs);
  WriteEachTime(state, run, [&] {
    return glia::results::Write(
        run, glia::results::Records(run, glia::results::MeasuredCells(run), sources), sources,
        glia::viewer::PlotlyScript());
  });
  fs::remove_all(stores);
}
BENCHMARK(BM_WriteResultsFromStores)->Unit(benchmark::kMillisecond);

// Every result file again into the same folder, replacing the files of the time before.
void BM_ReplaceResults(benchmark::State& state) {
  glia::RunState& run = const_cast<glia::RunState&>(AnalysedOnce());
  const fs::path folder = TemporaryFolder();
  run.parameters.output_dir = folder.string();
  static_cast<void>(Written(run));
  for (auto _ : state) benchmark::DoNotOptimize(Written(run));
  fs::remove_all(folder);
}
BENCHMARK(BM_ReplaceResults)->Unit(benchmark::kMillisecond);

// The morphology and report.html alone: the cell trees, every measure of every cell, the SWC
// radii of every process node, and the page. Against BM_Analysis: at most 5 % of it.
void BM_MorphologyAndReport(benchmark::State& state) {
  const glia::RunState& run = AnalysedOnce();
  std::vector<glia::SkeletonTree> trees;
  for (const auto& extension : run.extensions)
    trees.emplace_back(extension->sites, run.image_shape);
  const auto attached = glia::attachments::ByExtension(run.extensions, run.attachments);
  const glia::VoxelSize spacing{1.0, 0.25, 0.25};
  const std::string somas_csv = "uid\n";
  for (auto _ : state) {
    // As the results measure them: each soma on its own on the analysis threads.
    const std::size_t n = run.somas.size();
    std::vector<std::vector<glia::CellNode>> cell_trees(n);
    std::vector<glia::CellMorphology> cells(n);
    std::vector<double> radii(n, 0.0);
    glia::parallel::For(std::int64_t(n), 1, [&](std::int64_t first, std::int64_t last) {
      for (auto s = static_cast<std::size_t>(first); s < static_cast<std::size_t>(last); ++s) {
        const glia::Soma& soma = *run.somas[s];
        cell_trees[s] =
            soma.has_extensions()
                ? glia::cell_tree::Built(soma, run.extensions, trees, attached)
                : std::vector<glia::CellNode>{{glia::cell_tree::Centroid(soma), {}, -1}};
        cells[s] = glia::cell_morphology::Measured(soma.sites, cell_trees[s], spacing, 1.0);
        for (std::size_t k = 1; k < cell_trees[s].size(); ++k)
          radii[s] += glia::process_radius::AtVoxel(run.extension_maps.coarse_map,
                                                    cell_trees[s][k].voxel, spacing);
      }
    });
    benchmark::DoNotOptimize(radii);
    const glia::InMemorySources sources(run);
    const glia::projection::ProjectionBytes projected = sources.Projection();
    const std::optional<glia::response_histogram::Histogram> responses = sources.Responses();
    benchmark::DoNotOptimize(glia::report::Html(run,
                                                {spacing, "parameter file", &cell_trees, &cells,
                                                 somas_csv, nullptr, &projected, &responses},
                                                glia::viewer::PlotlyScript()));
  }
}
BENCHMARK(BM_MorphologyAndReport)->Unit(benchmark::kMillisecond);

// One label volume of the run's shape.
void BM_WriteLabelVolume(benchmark::State& state) {
  const glia::RunState& run = AnalysedOnce();
  const fs::path folder = TemporaryFolder();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        glia::WriteImageJLabels(folder / "labels.tif", run.soma_maps.label_map, std::nullopt));
  fs::remove_all(folder);
}
BENCHMARK(BM_WriteLabelVolume)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
