// The top-hat and the vesselness of the extension stage on the normalised, cropped example
// volume (32 x 512 x 512), on the whole volume and block by block for a few chunk shapes, on
// 1 and 4 threads. Counters: voxels per second, bytes of the normalised volume read per
// analysed voxel (each grown block is read once, so halos add to it), and the peak resident
// memory of the process per voxel. Scale lines are discarded.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <sstream>

#include "extension/enhancement_blocks.hpp"
#include "extension/extension_stage.hpp"
#include "platform/core/chunk_grid.hpp"
#include "platform/core/volume_store.hpp"
#include "platform/imaging/intensity.hpp"
#include "platform/system/parallel.hpp"
#include "platform/system/run_context.hpp"
#include "tests/support/cropped_volume.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

const InMemoryStore<double>& Normalised() {
  static const InMemoryStore<double> input = [] {
    const AnyVolume cropped = Cropped(example_volume::Generated({}).volume, 512, 512);
    return InMemoryStore<double>(DividedBy(cropped, MeanOfMiddleValues(cropped)));
  }();
  return input;
}

void Counters(benchmark::State& state, std::int64_t voxels, double bytes_read) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double runs = static_cast<double>(state.iterations());
  state.counters["voxels_per_s"] =
      benchmark::Counter(static_cast<double>(voxels) * runs, benchmark::Counter::kIsRate);
  state.counters["read_B_per_voxel"] = bytes_read / static_cast<double>(voxels);
  state.counters["peak_B_per_voxel"] =
      static_cast<double>(usage.ru_maxrss) * 1024.0 / static_cast<double>(voxels);
}

void BM_WholeVolume(benchmark::State& state) {
  const Volume<double>& image = Normalised().whole();
  const RunContext context(static_cast<int>(state.range(0)));
  const parallel::InUse in_use(&context.threads());
  for (auto _ : state) {
    std::ostringstream out;
    auto maps = extension::EnhancedForDetection(context, image, false, out);
    benchmark::DoNotOptimize(maps.first.data());
  }
  Counters(state, image.size(), 8.0 * static_cast<double>(image.size()));
}
BENCHMARK(BM_WholeVolume)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Arguments: threads, then the chunk's depths, rows and columns.
void BM_Blocks(benchmark::State& state) {
  const InMemoryStore<double>& image = Normalised();
  const RunContext context(static_cast<int>(state.range(0)));
  const parallel::InUse in_use(&context.threads());
  const Shape chunk{state.range(1), state.range(2), state.range(3)};
  const Reach halo = extension::EnhancementHalo({2, 2, 2});
  const ChunkGrid grid(image.shape(), chunk);
  double grown_voxels = 0.0;
  for (std::int64_t flat = 0; flat < grid.size(); ++flat)
    grown_voxels += static_cast<double>(
        Grown(grid.BlockAt(grid.IndexAt(flat)), halo, image.shape()).shape().size());
  for (auto _ : state) {
    std::ostringstream out;
    auto maps = extension::EnhancedByBlocks(context, image, chunk, halo, out);
    benchmark::DoNotOptimize(maps.first.data());
  }
  Counters(state, image.shape().size(), 8.0 * grown_voxels);
}
BENCHMARK(BM_Blocks)
    ->ArgsProduct({{1, 4}, {32}, {256}, {256}})
    ->Args({4, 32, 128, 128})
    ->Args({4, 16, 64, 64})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
