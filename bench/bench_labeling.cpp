// Connected-component labelling of 10^7 voxels holding 10^5 small components, over the whole
// volume and block by block (the blocks cut from the volume in memory).
#include <benchmark/benchmark.h>

#include <random>

#include "platform/core/block.hpp"
#include "platform/imaging/block_components.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/system/parallel.hpp"

namespace glia {
namespace {

// 10^5 small components in a 40 x 500 x 500 volume: one random box of 1 to 3 voxels a side
// in each cell of 4 x 5 x 5, with at least one background voxel before the next cell.
BinaryMap ManySmallComponents() {
  BinaryMap map(Shape{40, 500, 500}, 0);
  std::mt19937 random(1);
  std::uniform_int_distribution<std::int64_t> side(1, 3);
  const auto place = [&random](std::int64_t cell, std::int64_t size) {
    return std::uniform_int_distribution<std::int64_t>(0, cell - 1 - size)(random);
  };
  for (std::int64_t d0 = 0; d0 < 40; d0 += 4)
    for (std::int64_t r0 = 0; r0 < 500; r0 += 5)
      for (std::int64_t c0 = 0; c0 < 500; c0 += 5) {
        const std::int64_t sd = side(random), sr = side(random), sc = side(random);
        const std::int64_t d = d0 + place(4, sd), r = r0 + place(5, sr), c = c0 + place(5, sc);
        for (std::int64_t z = d; z < d + sd; ++z)
          for (std::int64_t y = r; y < r + sr; ++y)
            for (std::int64_t x = c; x < c + sc; ++x) map(z, y, x) = 1;
      }
  return map;
}

void BM_LabelComponents(benchmark::State& state, Connectivity connectivity) {
  const BinaryMap map = ManySmallComponents();
  std::int64_t count = 0;
  for (auto _ : state) {
    const Components components = LabelComponents(map, connectivity, EdgeRule::OutsideIsBackground);
    count = components.count;
    benchmark::DoNotOptimize(components.labels.data());
  }
  state.counters["components"] = static_cast<double>(count);
  state.counters["Mvoxels/s"] = benchmark::Counter(static_cast<double>(map.size()) * 1e-6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_LabelComponents, full26, Connectivity::Full26)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LabelComponents, face6, Connectivity::Face6)->Unit(benchmark::kMillisecond);

// Finding the components and writing every block's labels; range(0) is the chunk extent along
// each axis, range(1) the threads.
void BM_BlockComponents(benchmark::State& state) {
  const BinaryMap map = ManySmallComponents();
  const std::int64_t extent = state.range(0);
  const parallel::ThreadCountGuard threads(static_cast<int>(state.range(1)));
  const parallel::InUse in_use(&threads);
  const ChunkGrid grid(map.shape(), {extent, extent, extent});
  const BinaryBlockReader read = [&map](const Block& block) { return BlockOf(map, block); };
  std::int64_t count = 0;
  for (auto _ : state) {
    const BlockComponentLabels components =
        BlockComponents(grid, read, Connectivity::Full26, std::int64_t{1} << 32);
    ForEachLabelledBlock(components, read,
                         [](const ChunkIndex&, const BinaryMap&, const LabelMap& labels) {
                           benchmark::DoNotOptimize(labels.data());
                         });
    count = components.count;
  }
  state.counters["components"] = static_cast<double>(count);
  state.counters["Mvoxels/s"] = benchmark::Counter(static_cast<double>(map.size()) * 1e-6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_BlockComponents)
    ->Args({64, 1})
    ->Args({64, 4})
    ->Args({32, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
