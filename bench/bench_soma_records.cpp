// Soma-level maps of a 32 x 512 x 512 label map with a dozen somas: the influence maps and
// the records of all somas.
#include <benchmark/benchmark.h>

#include <random>

#include "platform/imaging/labeling.hpp"
#include "soma/soma.hpp"
#include "soma/soma_stage.hpp"

namespace glia {
namespace {

// Twelve ellipsoids, radius 6 to 12 in rows and columns and 3 to 5 in depth, labelled.
LabelMap TwelveSomas() {
  BinaryMap map(Shape{32, 512, 512}, 0);
  std::mt19937 random(4);
  std::uniform_real_distribution<double> planar(6, 12), depth(3, 5);
  std::uniform_int_distribution<std::int64_t> centre_d(6, 25), centre_rc(20, 491);
  for (int k = 0; k < 12; ++k) {
    const double rd = depth(random), rr = planar(random), rc = planar(random);
    const std::int64_t d0 = centre_d(random), r0 = centre_rc(random), c0 = centre_rc(random);
    for (std::int64_t d = d0 - 5; d <= d0 + 5; ++d)
      for (std::int64_t r = r0 - 12; r <= r0 + 12; ++r)
        for (std::int64_t c = c0 - 12; c <= c0 + 12; ++c) {
          const double x = (d - d0) / rd, y = (r - r0) / rr, z = (c - c0) / rc;
          if (x * x + y * y + z * z <= 1.0 && map.shape().contains(d, r, c)) map(d, r, c) = 1;
        }
  }
  return LabelComponents(map, Connectivity::Full26, EdgeRule::OutsideIsBackground).labels;
}

void BM_InfluenceMaps(benchmark::State& state) {
  const LabelMap label_map = TwelveSomas();
  for (auto _ : state) {
    auto maps = soma::InfluenceMaps(label_map);
    benchmark::DoNotOptimize(maps.first.data());
  }
}

void BM_AllSomaRecords(benchmark::State& state) {
  const LabelMap label_map = TwelveSomas();
  std::int64_t n = 0;
  for (const std::int64_t v : label_map.values()) n = std::max(n, v);
  for (auto _ : state) {
    SomaList somas = Soma::AllFromMap(label_map, n);
    benchmark::DoNotOptimize(somas.data());
  }
  state.counters["somas"] = static_cast<double>(n);
}

BENCHMARK(BM_InfluenceMaps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllSomaRecords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
