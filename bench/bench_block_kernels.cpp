// The per-voxel kernels of the filter and class passes on one block, the cropped example
// volume (32 x 512 x 512) and its enhanced volume, on one thread (the passes run blocks in
// parallel, one kernel call per block): the soma class map, the soma counts of the figures and
// of the bright-voxel warning, the response range, the extension class map and counts.
// Counter: voxels per second.
#include <benchmark/benchmark.h>

#include <sstream>

#include "extension/extension_stage.hpp"
#include "extension/filter_blocks.hpp"
#include "extension/response_range.hpp"
#include "measure/detection_diagnostics.hpp"
#include "measure/volume_warnings.hpp"
#include "platform/imaging/intensity.hpp"
#include "soma/soma_class_blocks.hpp"
#include "soma/soma_stage.hpp"
#include "tests/support/cropped_volume.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

struct Inputs {
  AnyVolume raw;
  double mean = 0.0;
  soma::HysteresisThresholdValues soma_thresholds;
  Volume<float> enhanced;
  extension::HysteresisThresholdValues extension_thresholds;
};

const Inputs& Example() {
  static const Inputs inputs = [] {
    Inputs in;
    in.raw = Cropped(example_volume::Generated({}).volume, 512, 512);
    in.mean = MeanOfMiddleValues(in.raw);
    in.soma_thresholds = *soma::HysteresisThresholds(soma::NormalizedImage(in.raw), 0.5, 0.6);
    const RunContext one_thread(1);
    std::ostringstream out;
    in.enhanced =
        extension::EnhancedForDetection(one_thread, extension::NormalizedImage(in.raw), false, out)
            .first;
    in.extension_thresholds = *extension::HysteresisThresholds(in.enhanced, 100.0, 0.1);
    return in;
  }();
  return inputs;
}

void Rate(benchmark::State& state) {
  state.counters["voxels_per_s"] = benchmark::Counter(
      static_cast<double>(ShapeOf(Example().raw).size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_SomaClass(benchmark::State& state) {
  const Inputs& in = Example();
  for (auto _ : state)
    benchmark::DoNotOptimize(soma::ClassOfBlock(in.raw, in.mean, in.soma_thresholds).data());
  Rate(state);
}
BENCHMARK(BM_SomaClass)->Unit(benchmark::kMillisecond);

void BM_SomaCounts(benchmark::State& state) {
  const Inputs& in = Example();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        detection_diagnostics::SomaCountsOfBlock(in.raw, in.mean, in.soma_thresholds));
  Rate(state);
}
BENCHMARK(BM_SomaCounts)->Unit(benchmark::kMillisecond);

void BM_BrightVoxels(benchmark::State& state) {
  const Inputs& in = Example();
  const Shape shape = ShapeOf(in.raw);
  for (auto _ : state)
    benchmark::DoNotOptimize(volume_warnings::BrightVoxelsOfBlock(
        in.raw, in.mean, Block::Whole(shape), shape, in.soma_thresholds));
  Rate(state);
}
BENCHMARK(BM_BrightVoxels)->Unit(benchmark::kMillisecond);

void BM_ResponseRange(benchmark::State& state) {
  const Inputs& in = Example();
  for (auto _ : state) benchmark::DoNotOptimize(extension::RangeOf(in.enhanced.values()));
  Rate(state);
}
BENCHMARK(BM_ResponseRange)->Unit(benchmark::kMillisecond);

void BM_ExtensionClass(benchmark::State& state) {
  const Inputs& in = Example();
  for (auto _ : state)
    benchmark::DoNotOptimize(extension::ClassOfBlock(in.enhanced, in.extension_thresholds).data());
  Rate(state);
}
BENCHMARK(BM_ExtensionClass)->Unit(benchmark::kMillisecond);

void BM_ExtensionCounts(benchmark::State& state) {
  const Inputs& in = Example();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        detection_diagnostics::ExtensionCountsOfBlock(in.enhanced, in.extension_thresholds));
  Rate(state);
}
BENCHMARK(BM_ExtensionCounts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
