// Start-up and soma stage on the default example volume (32 x 1024 x 1024, 16-bit):
// reading and cropping the TIFF file, then normalisation, soma map, size filter and labelling.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/example_file.hpp"
#include "driver/params.hpp"
#include "driver/run.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/io/tiff_io.hpp"
#include "soma/soma.hpp"
#include "soma/soma_stage.hpp"

namespace glia {
namespace {

using bench::Example;
using bench::ExampleFile;

std::int64_t SomaCount(const AnyVolume& image, const RunParameters& p) {
  const Volume<double> normalised = soma::NormalizedImage(image);
  const BinaryMap map = soma::FilteredMap(
      soma::Map(normalised, p.soma_low_c, p.soma_high_c, p.soma_selem_c), p.min_area_c);
  return LabelComponents(map, Connectivity::Full26, EdgeRule::OutsideIsBackground).count;
}

void BM_LoadCropAndSomaStage(benchmark::State& state) {
  const ExampleFile& example = Example();
  std::int64_t somas = 0;
  for (auto _ : state) {
    const AnyVolume image = run::LoadedVolume(example.path().string());
    somas = SomaCount(image, example.parameters());
    benchmark::DoNotOptimize(somas);
  }
  state.counters["somas"] = static_cast<double>(somas);
}
BENCHMARK(BM_LoadCropAndSomaStage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves apart, to see where the time goes.
void BM_LoadAndCrop(benchmark::State& state) {
  const ExampleFile& example = Example();
  for (auto _ : state) {
    const AnyVolume image = run::LoadedVolume(example.path().string());
    benchmark::DoNotOptimize(ShapeOf(image));
  }
}
BENCHMARK(BM_LoadAndCrop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SomaStage(benchmark::State& state) {
  const ExampleFile& example = Example();
  const AnyVolume image = run::LoadedVolume(example.path().string());
  for (auto _ : state) benchmark::DoNotOptimize(SomaCount(image, example.parameters()));
}
BENCHMARK(BM_SomaStage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
