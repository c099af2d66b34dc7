// The extension stage after the enhancement, on the default example volume (cropped to
// 32 x 512 x 512): hysteresis, cleaning, size filter, thinning, clearing inside the somas,
// labelling and the records; the thinning alone as well, of the whole volume and by
// component on 1 and 3 threads. The enhancement runs once, before any timing.
#include <benchmark/benchmark.h>

#include "extension/extension.hpp"
#include "extension/extension_stage.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/imaging/thinning.hpp"
#include "platform/imaging/thinning_by_component.hpp"
#include "platform/system/parallel.hpp"
#include "soma/soma.hpp"
#include "soma/soma_stage.hpp"
#include "tests/support/cropped_volume.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

constexpr double ext_low_c = 100.0;
constexpr double ext_high_c = 0.1;

struct ExtensionStageInput {
  Volume<float> enhanced;
  Volume<float> scales;
  BinaryMap soma_map;
  BinaryMap coarse_map;  // after the size filter, the input of the thinning
};

const ExtensionStageInput& StageInput() {
  static const ExtensionStageInput input = [] {
    const example_volume::ExampleVolume example = example_volume::Generated({});
    const AnyVolume image = Cropped(example.volume, 512, 512);
    const StructuringElement cross = {{0, 1, 0}, {1, 1, 1}, {0, 1, 0}};
    ExtensionStageInput in;
    in.soma_map = soma::FilteredMap(soma::Map(soma::NormalizedImage(image), 0.35, 0.6, cross), 100);
    auto [enhanced, scales] =
        extension::EnhancedForDetection(one_thread, extension::NormalizedImage(image));
    in.enhanced = std::move(enhanced);
    in.scales = std::move(scales);
    in.coarse_map =
        extension::FilteredCoarseMap(extension::CoarseMap(in.enhanced, ext_low_c, ext_high_c));
    return in;
  }();
  return input;
}

std::int64_t Count(const BinaryMap& map) {
  std::int64_t n = 0;
  for (const std::int8_t v : map.values()) n += v != 0;
  return n;
}

void BM_ExtensionStageAfterEnhancement(benchmark::State& state) {
  const ExtensionStageInput& in = StageInput();
  std::int64_t extensions = 0, skeleton_voxels = 0;
  for (auto _ : state) {
    const BinaryMap coarse =
        extension::FilteredCoarseMap(extension::CoarseMap(in.enhanced, ext_low_c, ext_high_c));
    BinaryMap skeleton = extension::FineMapFromCoarseMap(one_thread, coarse);
    for (std::int64_t i = 0, n = skeleton.size(); i < n; ++i)
      if (in.soma_map[i] != 0) skeleton[i] = 0;
    const Components components =
        LabelComponents(skeleton, Connectivity::Full26, EdgeRule::OutsideIsBackground);
    const ExtensionList records =
        Extension::AllFromMap(components.labels, in.scales, components.count);
    extensions = static_cast<std::int64_t>(records.size());
    skeleton_voxels = Count(skeleton);
    benchmark::DoNotOptimize(records.data());
  }
  state.counters["extensions"] = static_cast<double>(extensions);
  state.counters["skeleton_voxels"] = static_cast<double>(skeleton_voxels);
  state.counters["coarse_voxels"] = static_cast<double>(Count(in.coarse_map));
}

void BM_Thinning(benchmark::State& state) {
  const ExtensionStageInput& in = StageInput();
  for (auto _ : state) {
    const BinaryMap skeleton = extension::FineMapFromCoarseMap(one_thread, in.coarse_map);
    benchmark::DoNotOptimize(skeleton.data());
  }
}

void BM_WholeVolumeThinningOnThreads(benchmark::State& state) {
  const ExtensionStageInput& in = StageInput();
  const RunContext context(static_cast<int>(state.range(0)));
  const parallel::InUse in_use(&context.threads());
  for (auto _ : state) {
    const BinaryMap skeleton = Thinned(context, in.coarse_map, EdgeRule::OutsideIsBackground);
    benchmark::DoNotOptimize(skeleton.data());
  }
}

void BM_ThinningByComponentOnThreads(benchmark::State& state) {
  const ExtensionStageInput& in = StageInput();
  const RunContext context(static_cast<int>(state.range(0)));
  const parallel::InUse in_use(&context.threads());
  for (auto _ : state) {
    const BinaryMap skeleton =
        ThinnedByComponent(context, in.coarse_map, EdgeRule::OutsideIsBackground);
    benchmark::DoNotOptimize(skeleton.data());
  }
}

BENCHMARK(BM_ExtensionStageAfterEnhancement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thinning)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeVolumeThinningOnThreads)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThinningByComponentOnThreads)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
