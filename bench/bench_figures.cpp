// The figure stages of a run with figures on the default example volume (32 x 1024 x 1024,
// cropped to 32 x 512 x 512), against the run without them:
// - BM_RunStages: derived volumes and the four stages, from the loaded volume to the attachments;
// - BM_FigureSet: the four figure-set calls of a run with figures (somas, extensions, and the
//   somas with extensions after each phase: the first without the tree map, which it then
//   computes), on the records as the run leaves them.
// The ratio of the two is what figures add to a run up to the showing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "bench/example_file.hpp"
#include "driver/params.hpp"
#include "driver/run.hpp"
#include "feedback/feedback.hpp"
#include "platform/io/tiff_io.hpp"

namespace glia {
namespace {

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

using bench::Example;

std::ostream& Discard() {
  static std::ostream discard(nullptr);
  return discard;
}

void RunStages(RunState& run) {
  run::DeriveVolumes(run);
  run::DetectSomas(run, one_thread, Discard());
  run::DetectExtensions(run, one_thread, Discard());
  run::ConnectSomasToExtensions(run, one_thread, Discard());
  run::ConnectExtensionsToExtensions(run, one_thread, Discard());
}

RunState LoadedRun() {
  RunState run;
  run.parameters = Example().parameters();
  run::LoadVolume(run);
  return run;
}

void BM_RunStages(benchmark::State& state) {
  const RunState loaded = LoadedRun();
  for (auto _ : state) {
    state.PauseTiming();
    RunState run;
    run.parameters = loaded.parameters;
    run.image = loaded.image;
    run.image_shape = loaded.image_shape;
    state.ResumeTiming();
    RunStages(run);
    benchmark::DoNotOptimize(run.somas.size());
  }
}
BENCHMARK(BM_RunStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FigureSet(benchmark::State& state) {
  RunState run = LoadedRun();
  RunStages(run);
  SomaMaps after_phase_1 = run.soma_maps;  // as the first call finds it: no tree map yet
  after_phase_1.tree_label_map.reset();
  std::size_t figures_made = 0;
  for (auto _ : state) {
    figure::FigureSet figures;
    feedback::SomaAxes axes;
    feedback::PlotSomas(one_thread, figures, run.somas, run.soma_maps, axes, Discard());
    feedback::PlotExtensions(one_thread, figures, run.extensions, run.extension_maps,
                             run.image_shape);
    feedback::PlotSomasWithExtensions(one_thread, figures, run.somas, after_phase_1,
                                      feedback::ConnectionPhase::soma_to_extension, Discard());
    feedback::PlotSomasWithExtensions(one_thread, figures, run.somas, run.soma_maps,
                                      feedback::ConnectionPhase::extension_to_extension, Discard());
    figures_made = figures.figures().size();
    benchmark::DoNotOptimize(figures_made);
  }
  state.counters["figures"] = double(figures_made);
  state.counters["somas"] = double(run.somas.size());
  state.counters["extensions"] = double(run.extensions.size());
}
BENCHMARK(BM_FigureSet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
