// Path searches as the soma-to-extension phase runs them (ShortestPathFromToN with the soma's
// ContourPointsCloseTo): an extension end point a few voxels from a soma, the contour points
// within a squared distance of 100 as targets, in a 32 x 512 x 512 cost volume whose somas and
// skeletons are blocked. Two scenes: spherical somas with straight skeleton rays (each
// iteration runs every attempt once), and the default example volume through the soma and
// extension stages (each iteration runs phase 1). The counters give the distribution of
// single searches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#include "extension/extension.hpp"
#include "extension/extension_stage.hpp"
#include "path/connection.hpp"
#include "path/store_costs.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/io/chunk_store.hpp"
#include "soma/soma.hpp"
#include "soma/soma_stage.hpp"
#include "tests/support/cropped_volume.hpp"
#include "tests/support/crowded_scene.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

constexpr double max_straight_sq_dist_c = 100.0;

struct Scene {
  PathCosts costs;
  SomaList somas;
  struct Attempt {
    const Soma* soma;
    Voxel end_point;
  };
  std::vector<Attempt> attempts;
};

Scene SphericalSomasScene() {
  const Shape shape{32, 512, 512};
  std::mt19937 random(2024);
  Volume<double> intensity(shape);
  for (double& v : intensity.values()) v = double(random() % 40);

  BinaryMap blocked(shape, 0);
  const std::vector<std::array<double, 3>> centres{{15, 100, 100}, {16, 120, 380}, {14, 260, 240},
                                                   {17, 400, 120}, {15, 420, 420}, {16, 250, 460}};
  constexpr double soma_radius = 8.5;
  Scene scene;
  LabelMap soma_label_map(shape, 0);
  for (std::size_t s = 0; s < centres.size(); ++s)
    for (std::int64_t d = 0; d < shape.depths; ++d)
      for (std::int64_t r = 0; r < shape.rows; ++r)
        for (std::int64_t c = 0; c < shape.cols; ++c) {
          const double dd = d - centres[s][0], dr = r - centres[s][1], dc = c - centres[s][2];
          if (dd * dd + dr * dr + dc * dc <= soma_radius * soma_radius)
            soma_label_map(d, r, c) = std::int64_t(s) + 1;
        }
  scene.somas = Soma::AllFromMap(soma_label_map, std::int64_t(centres.size()));

  // Skeleton rays leaving each soma, starting 1 to 8 voxels from its surface, on bright halos.
  std::normal_distribution<double> normal;
  for (std::size_t s = 0; s < centres.size(); ++s)
    for (int ray = 0; ray < 10; ++ray) {
      std::array<double, 3> dir{0.3 * normal(random), normal(random), normal(random)};
      const double norm = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      for (double& x : dir) x /= norm;
      const double gap = 1 + ray % 8;
      std::optional<Voxel> first;
      for (double t = soma_radius + gap; t < soma_radius + gap + 30; t += 0.5) {
        const Voxel site{std::llround(centres[s][0] + t * dir[0]),
                         std::llround(centres[s][1] + t * dir[1]),
                         std::llround(centres[s][2] + t * dir[2])};
        if (!shape.contains(site)) break;
        if (soma_label_map(site)) continue;
        blocked(site) = 1;
        if (!first) first = site;
        for (std::int64_t dd = -1; dd <= 1; ++dd)
          for (std::int64_t dr = -1; dr <= 1; ++dr)
            for (std::int64_t dc = -1; dc <= 1; ++dc)
              if (shape.contains(site.d + dd, site.r + dr, site.c + dc))
                intensity(site.d + dd, site.r + dr, site.c + dc) = 150;
      }
      if (first) scene.attempts.push_back({scene.somas[s].get(), *first});
    }

  Volume<double> costs(shape);
  for (std::int64_t i = 0; i < shape.size(); ++i)
    costs[i] = soma_label_map[i] || blocked[i] ? std::numeric_limits<double>::infinity()
                                               : 1.0 / (intensity[i] + 1.0);
  scene.costs = PathCosts(std::move(costs));
  return scene;
}

// The default example volume, cropped, through the soma and extension stages with the
// example's parameters, up to the start of phase 1.
struct PathScene {
  AnyVolume image;  // the cropped intensities
  PathCosts costs;  // read from image, somas and skeletons blocked
  LabelMap soma_label_map, extension_labels;
  std::int64_t n_somas = 0, n_extensions = 0;
  Volume<float> scales;
};

PathScene ExampleScene() {
  const StructuringElement cross = {{0, 1, 0}, {1, 1, 1}, {0, 1, 0}};
  constexpr double soma_low_c = 0.35, soma_high_c = 0.6, ext_low_c = 100.0, ext_high_c = 0.1;
  constexpr std::int64_t min_area_c = 100;

  const example_volume::ExampleVolume example = example_volume::Generated({});
  const Volume<std::uint16_t> image = Cropped(example.volume, 512, 512);
  const Shape shape = image.shape();
  PathScene scene;
  const BinaryMap soma_map = soma::FilteredMap(
      soma::Map(soma::NormalizedImage(AnyVolume(image)), soma_low_c, soma_high_c, cross),
      min_area_c);
  Components somas = LabelComponents(soma_map, Connectivity::Full26, EdgeRule::OutsideIsBackground);
  scene.soma_label_map = std::move(somas.labels);
  scene.n_somas = somas.count;

  auto [enhanced, scales] =
      extension::EnhancedForDetection(one_thread, extension::NormalizedImage(AnyVolume(image)));
  BinaryMap skeleton = extension::FineMapFromCoarseMap(
      one_thread,
      extension::FilteredCoarseMap(extension::CoarseMap(enhanced, ext_low_c, ext_high_c)));
  for (std::int64_t i = 0; i < shape.size(); ++i)
    if (soma_map[i]) skeleton[i] = 0;
  Components skeletons =
      LabelComponents(skeleton, Connectivity::Full26, EdgeRule::OutsideIsBackground);
  scene.extension_labels = std::move(skeletons.labels);
  scene.n_extensions = skeletons.count;
  scene.scales = std::move(scales);

  // As the driver forms them: read from the intensities, somas and skeletons blocked.
  scene.image = image;
  scene.costs = PathCosts(scene.image);
  for (std::int64_t i = 0; i < shape.size(); ++i)
    if (soma_map[i] || skeleton[i]) scene.costs.Block(i);
  return scene;
}

void RunAttempts(benchmark::State& state, Scene& scene) {
  std::vector<double> micros;
  for (auto _ : state) {
    for (const Scene::Attempt& attempt : scene.attempts) {
      const Soma& soma = *attempt.soma;
      const auto start = std::chrono::steady_clock::now();
      WeightedPath result = connection::ShortestPathFromToN(
          attempt.end_point, scene.costs,
          [&soma](const Voxel& point, double max_distance) {
            return soma.ContourPointsCloseTo(point, max_distance);
          },
          max_straight_sq_dist_c);
      const auto stop = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(result);
      micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["searches"] = double(scene.attempts.size());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
  state.counters["max_us"] = micros.back();
}

void BM_PathSearchSphericalSomas(benchmark::State& state) {
  static Scene scene = SphericalSomasScene();
  RunAttempts(state, scene);
}
BENCHMARK(BM_PathSearchSphericalSomas)->Unit(benchmark::kMillisecond);

// Phase 1 as it runs, on fresh records and the costs `costs_of` makes each iteration:
// candidates nearest first, attached extensions skipped, accepted paths attached.
template <class CostsOf>
void RunPhaseOne(benchmark::State& state, const PathScene& scene, const CostsOf& costs_of) {
  constexpr double max_weighted_length_c = 0.05;
  std::vector<double> micros;
  std::int64_t attempts = 0, made = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto costs = costs_of();
    SomaList somas = Soma::AllFromMap(scene.soma_label_map, scene.n_somas);
    ExtensionList extensions =
        Extension::AllFromMap(scene.extension_labels, scene.scales, scene.n_extensions);
    const connection::CandidateConnectionList candidates = connection::CandidateConnections(
        somas, scene.soma_label_map, extensions, max_straight_sq_dist_c);
    state.ResumeTiming();
    attempts = made = 0;
    for (const connection::CandidateConnection& candidate : candidates) {
      if (!candidate.extension->is_unconnected()) continue;
      const Soma& soma = *candidate.soma;
      const auto start = std::chrono::steady_clock::now();
      const WeightedPath result = connection::ShortestPathFromToN(
          candidate.end_point, *costs,
          [&soma](const Voxel& point, double max_distance) {
            return soma.ContourPointsCloseTo(point, max_distance);
          },
          max_straight_sq_dist_c);
      const auto stop = std::chrono::steady_clock::now();
      micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
      ++attempts;
      if (connection::IsAccepted(result, max_weighted_length_c)) {
        candidate.soma->ExtendWith(*candidate.extension, result.path, *costs);
        ++made;
      }
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["searches"] = double(attempts);
  state.counters["made"] = double(made);
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
  state.counters["max_us"] = micros.back();
}

void BM_PathSearchExampleVolume(benchmark::State& state) {
  static const PathScene scene = ExampleScene();
  RunPhaseOne(state, scene, [] { return std::make_unique<PathCosts>(scene.costs); });
}
BENCHMARK(BM_PathSearchExampleVolume)->Unit(benchmark::kMillisecond);

// The same on windows read from stores of chunks of 32 x 64 x 64 (the intensities and the
// soma labels) through their caches, the skeleton as a sorted list.
void BM_PathSearchExampleVolumeFromStores(benchmark::State& state) {
  static const PathScene scene = ExampleScene();
  static const testing_support::TempFolder folder("glialink-bench-paths");
  const auto stored = [](const char* name, const AnyVolume& volume) {
    ChunkStoreLayout layout;
    layout.shape = ShapeOf(volume);
    layout.chunk = Shape{32, 64, 64};
    layout.element_type = ElementTypeOf(volume);
    ChunkStore store = ChunkStore::Create(folder.path() / name, layout, std::int64_t{64} << 20);
    for (std::int64_t k = 0; k < store.grid().size(); ++k) {
      const ChunkIndex index = store.grid().IndexAt(k);
      store.WriteChunk(index, BlockOf(volume, store.grid().BlockAt(index)));
    }
    return store;
  };
  static const ChunkStore raw = stored("raw.zarr", scene.image);
  static const ChunkStore somas = stored("somas.zarr", AnyVolume(scene.soma_label_map));
  static const std::vector<std::int64_t> skeleton = [] {
    std::vector<std::int64_t> voxels;
    for (std::int64_t i = 0; i < scene.extension_labels.size(); ++i)
      if (scene.extension_labels[i] != 0) voxels.push_back(i);
    return voxels;
  }();
  RunPhaseOne(state, scene,
              [] { return std::make_unique<connection::StoreCosts>(raw, somas, skeleton); });
}
BENCHMARK(BM_PathSearchExampleVolumeFromStores)->Unit(benchmark::kMillisecond);

// Both phases on a crowded scene (tests/support/crowded_scene.hpp: 600 somas and 12000
// extensions in 16 x 384 x 384), on the threads of the first argument, with continuations and
// loose pieces when the second is 1: attempts per second of the phases, whose rounds search
// independent candidates at once (partners are searched in their turn).
void BM_ConnectionPhasesCrowded(benchmark::State& state) {
  constexpr double max_weighted_length_c = 0.2;
  static const testing_support::CrowdedScene scene =
      testing_support::Crowded(7, {16, 384, 384}, 600, 12000);
  static const AnyVolume image(scene.image);  // read in place by the costs
  const RunContext context(static_cast<int>(state.range(0)));
  const bool sensitive = state.range(1) != 0;
  const std::vector<extension::Continuation> none;
  const Shape shape = scene.image.shape();
  std::int64_t attempts = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    PathCosts costs(image);
    for (std::int64_t i = 0; i < shape.size(); ++i)
      if (scene.soma_labels[i] != 0 || scene.extension_labels[i] != 0) costs.Block(i);
    SomaMaps soma_maps;
    soma_maps.label_map = scene.soma_labels;
    SomaList somas = Soma::AllFromMap(scene.soma_labels, scene.somas);
    ExtensionList extensions =
        Extension::AllFromMap(scene.extension_labels, Volume<float>(shape, 1.0f), scene.extensions);
    std::ostringstream out;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    context.Use([&] {
      const connection::PhaseSummary first =
          connection::SomaToExtensionPhase(context, somas, extensions, soma_maps, costs,
                                           max_straight_sq_dist_c, max_weighted_length_c, out);
      const connection::PhaseSummary second = connection::ExtensionToExtensionPhase(
          context, somas, extensions, soma_maps, costs, max_straight_sq_dist_c,
          max_weighted_length_c, shape, out, sensitive ? scene.continuations : none,
          sensitive ? connection::loose_piece_reach_c : 0.0);
      attempts = first.attempts + second.attempts;
    });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["attempts"] = double(attempts);
  state.counters["attempts_per_s"] = double(attempts) * double(state.iterations()) / seconds;
}
BENCHMARK(BM_ConnectionPhasesCrowded)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
