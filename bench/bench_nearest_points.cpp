// The nearest points of a set of voxels in a 128 x 2048 x 2048 volume: building the set in one
// insertion, growing it in batches, and queries from random voxels, for sets of thin shells
// (like soma contours) and of scattered voxels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/imaging/nearest_points.hpp"

namespace glia {
namespace {

const Shape kShape{128, 2048, 2048};

// range(0) voxels: either scattered uniformly or on the shells of spheres of radius 12.
std::vector<std::int64_t> PointSet(std::int64_t count, bool shells) {
  std::mt19937_64 random(7);
  std::vector<std::int64_t> indices;
  indices.reserve(static_cast<std::size_t>(count));
  if (!shells) {
    std::uniform_int_distribution<std::int64_t> voxel(0, kShape.size() - 1);
    while (std::int64_t(indices.size()) < count) indices.push_back(voxel(random));
    return indices;
  }
  std::uniform_int_distribution<std::int64_t> d0(12, kShape.depths - 13), rc0(12, 2035);
  while (std::int64_t(indices.size()) < count) {
    const std::int64_t d = d0(random), r = rc0(random), c = rc0(random);
    for (std::int64_t x = -12; x <= 12; ++x)
      for (std::int64_t y = -12; y <= 12; ++y)
        for (std::int64_t z = -12; z <= 12; ++z) {
          const std::int64_t q = x * x + y * y + z * z;
          if (q <= 144 && q > 121) indices.push_back(kShape.index(d + x, r + y, c + z));
        }
  }
  return indices;
}

void BM_Build(benchmark::State& state) {
  const std::vector<std::int64_t> indices = PointSet(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    NearestPoints points(kShape);
    points.Insert(indices);
    benchmark::DoNotOptimize(points);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(indices.size()));
}

// The same points in batches of 1000, as paths and attached extensions join the trees.
void BM_GrowInBatches(benchmark::State& state) {
  const std::vector<std::int64_t> indices = PointSet(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    NearestPoints points(kShape);
    for (std::size_t first = 0; first < indices.size(); first += 1000)
      points.Insert({indices.begin() + std::int64_t(first),
                     indices.begin() + std::int64_t(std::min(indices.size(), first + 1000))});
    benchmark::DoNotOptimize(points);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(indices.size()));
}

void BM_Query(benchmark::State& state) {
  NearestPoints points(kShape);
  points.Insert(PointSet(state.range(0), state.range(1) != 0));
  std::mt19937_64 random(9);
  std::uniform_int_distribution<std::int64_t> d(0, kShape.depths - 1), rc(0, kShape.rows - 1);
  std::vector<Voxel> queries(4096);
  for (Voxel& q : queries) q = {d(random), rc(random), rc(random)};
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(points.Nearest(queries[k]));
    k = (k + 1) % queries.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void Sets(benchmark::internal::Benchmark* b) {
  for (const std::int64_t count : {10'000, 1'000'000})
    for (const int shells : {0, 1}) b->Args({count, shells});
  b->ArgNames({"points", "shells"});
}

BENCHMARK(BM_Build)->Apply(Sets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowInBatches)->Apply(Sets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query)->Apply(Sets)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
