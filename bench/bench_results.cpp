// Writing the results of a run of the default example volume (32 x 1024 x 1024, analysed as
// 32 x 512 x 512), against the run itself: the results should add at most a tenth.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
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
#include "platform/io/imagej_stack.hpp"
#include "platform/io/tiff_io.hpp"
#include "platform/system/parallel.hpp"
#include "results/report.hpp"
#include "results/result_sources.hpp"
#include "results/results.hpp"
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

// Every result file, into a new folder each time.
void BM_WriteResults(benchmark::State& state) {
  glia::RunState& run = const_cast<glia::RunState&>(AnalysedOnce());
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = TemporaryFolder();
    run.parameters.output_dir = folder.string();
    state.ResumeTiming();
    benchmark::DoNotOptimize(Written(run));
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WriteResults)->Unit(benchmark::kMillisecond);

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
