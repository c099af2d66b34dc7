// The enhancement of the extension stage: the four scales (0.1, 3) step 1 with alpha 0.8
// on a 32 x 512 x 512 volume, sequentially and in worker processes, and its pieces per
// scale: smoothing, smoothing plus differences (the Hessian matrices), eigenvalues of
// every voxel, and the responses (which skip the eigenvalues where the result is 0). At
// scale 0.1 (no smoothing) the Hessian matrices cost the differences alone.
//
// Input: the white top-hat of the normalised, cropped example volume (noisy background,
// somas and thin branching processes), as the stage sees it. Scale lines are discarded.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <iostream>
#include <memory>
#include <sstream>

#include "extension/frangi_3d.hpp"
#include "platform/imaging/gaussian.hpp"
#include "platform/imaging/grey_morphology.hpp"
#include "platform/imaging/intensity.hpp"
#include "tests/support/cropped_volume.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

namespace fr = frangi_3d;
const std::vector<double> kScales{0.1, 1.0666666666666667, 2.033333333333333, 3.0};

const Volume<float>& StageInput() {
  static const Volume<float> input = [] {
    const AnyVolume cropped = Cropped(example_volume::Generated({}).volume, 512, 512);
    return Converted<float>(
        WhiteTopHat2x2x2(DividedBy(cropped, MeanOfMiddleValues(cropped)), EdgeRule::OutsideIsZero));
  }();
  return input;
}

// Sends std::cout to nowhere for the lifetime of the object (workers inherit it).
class QuietCout {
 public:
  QuietCout() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~QuietCout() { std::cout.rdbuf(saved_); }

 private:
  std::ostringstream sink_;
  std::streambuf* saved_;
};

void PeakMemoryCounter(benchmark::State& state, std::int64_t voxels) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_B_per_voxel"] =
      static_cast<double>(usage.ru_maxrss) * 1024.0 / static_cast<double>(voxels);
}

void BM_EnhancementSequential(benchmark::State& state) {
  const Volume<float>& input_image = StageInput();
  const QuietCout quiet;
  for (auto _ : state) {
    auto result = fr::FrangiEnhancement(
        one_thread, input_image,
        {.scales = {0.1, 3.0, 1.0}, .alpha = 0.8, .beta = 0.5, .c = 500.0, .bright_on_dark = true},
        fr::Execution::Sequential);
    benchmark::DoNotOptimize(result.first.data());
  }
  PeakMemoryCounter(state, input_image.size());
}
BENCHMARK(BM_EnhancementSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_EnhancementParallel(benchmark::State& state) {
  const Volume<float>& input_image = StageInput();
  const QuietCout quiet;
  for (auto _ : state) {
    auto result = fr::FrangiEnhancement(
        one_thread, input_image,
        {.scales = {0.1, 3.0, 1.0}, .alpha = 0.8, .beta = 0.5, .c = 500.0, .bright_on_dark = true},
        fr::Execution::ProcessPerScale);
    benchmark::DoNotOptimize(result.first.data());
  }
}
BENCHMARK(BM_EnhancementParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// As the enhancement does it: the input copied into reused storage, smoothed in place.
void BM_Smoothing(benchmark::State& state) {
  const Volume<float>& input_image = StageInput();
  const double scale = kScales[static_cast<std::size_t>(state.range(0))];
  Volume<float> smoothed = input_image;
  for (auto _ : state) {
    smoothed = input_image;
    SmoothGaussianInPlace(smoothed, scale, EdgeRule::MirrorEdgeRepeated);
    benchmark::DoNotOptimize(smoothed.data());
  }
}
BENCHMARK(BM_Smoothing)->DenseRange(1, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HessianMatrices(benchmark::State& state) {
  const Volume<float>& input_image = StageInput();
  const double scale = kScales[static_cast<std::size_t>(state.range(0))];
  fr::detail::HessianArray hessians(input_image.shape());
  for (auto _ : state) {
    fr::detail::HessianMatrices(input_image, scale, EdgeRule::OneSidedAtEnds, hessians);
    benchmark::DoNotOptimize(hessians.data());
  }
}
BENCHMARK(BM_HessianMatrices)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Hessian matrices of one scale, computed once per scale.
const fr::detail::HessianArray& HessiansAt(std::size_t k) {
  static std::vector<std::unique_ptr<fr::detail::HessianArray>> cache(kScales.size());
  if (!cache[k]) {
    cache[k] = std::make_unique<fr::detail::HessianArray>(StageInput().shape());
    fr::detail::HessianMatrices(StageInput(), kScales[k], EdgeRule::OneSidedAtEnds, *cache[k]);
  }
  return *cache[k];
}

void BM_EigenvaluesEveryVoxel(benchmark::State& state) {
  const auto& hessians = HessiansAt(static_cast<std::size_t>(state.range(0)));
  const std::int64_t n = hessians.shape.size();
  for (auto _ : state) {
    float sum = 0.0f;
    for (std::int64_t i = 0; i < n; ++i)
      sum += fr::detail::SortedEigenvalues(hessians.data() + 9 * i)[0];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EigenvaluesEveryVoxel)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Responses(benchmark::State& state) {
  const auto& hessians = HessiansAt(static_cast<std::size_t>(state.range(0)));
  const std::int64_t n = hessians.shape.size();
  const auto constants = fr::detail::MakeResponseConstants(
      {.scales = {0.1, 3.0, 1.0}, .alpha = 0.8, .beta = 0.5, .c = 500.0, .bright_on_dark = true});
  std::vector<float> out(static_cast<std::size_t>(n));
  for (auto _ : state) {
    for (std::int64_t i = 0; i < n; ++i)
      out[i] = fr::detail::ResponseOfHessian(hessians.data() + 9 * i, constants);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Responses)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
