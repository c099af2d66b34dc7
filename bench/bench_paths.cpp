// Path searches as the soma-to-extension phase runs them: an extension end point a few voxels
// from a soma, the soma's contour points within a squared distance of 100 as targets, in a
// 32 x 512 x 512 cost volume whose somas and skeletons are blocked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "path/connection.hpp"
#include "path/dijkstra_1_to_n.hpp"

namespace glia {
namespace {

constexpr double max_straight_sq_dist_c = 100.0;

struct scene_t {
  Volume<double> costs;
  std::vector<site_path_h> contours;  // per soma, raster order
  struct attempt_t {
    std::size_t soma;
    site_h end_point;
  };
  std::vector<attempt_t> attempts;
};

scene_t MakeScene() {
  const Shape shape{32, 512, 512};
  std::mt19937 random(2024);
  Volume<double> intensity(shape);
  for (double& v : intensity.values()) v = double(random() % 40);

  BinaryMap blocked(shape, 0);
  const std::vector<std::array<double, 3>> centres{{15, 100, 100}, {16, 120, 380}, {14, 260, 240},
                                                   {17, 400, 120}, {15, 420, 420}, {16, 250, 460}};
  constexpr double soma_radius = 8.5;
  scene_t scene;
  BinaryMap soma_map(shape, 0);
  for (const auto& centre : centres)
    for (std::int64_t d = 0; d < shape.depths; ++d)
      for (std::int64_t r = 0; r < shape.rows; ++r)
        for (std::int64_t c = 0; c < shape.cols; ++c) {
          const double dd = d - centre[0], dr = r - centre[1], dc = c - centre[2];
          if (dd * dd + dr * dr + dc * dc <= soma_radius * soma_radius) soma_map(d, r, c) = 1;
        }

  // Skeleton rays leaving each soma, starting 1 to 8 voxels from its surface, on bright halos.
  std::normal_distribution<double> normal;
  for (std::size_t s = 0; s < centres.size(); ++s)
    for (int ray = 0; ray < 10; ++ray) {
      std::array<double, 3> dir{0.3 * normal(random), normal(random), normal(random)};
      const double norm = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      for (double& x : dir) x /= norm;
      const double gap = 1 + ray % 8;
      std::optional<site_h> first;
      for (double t = soma_radius + gap; t < soma_radius + gap + 30; t += 0.5) {
        const site_h site{std::llround(centres[s][0] + t * dir[0]),
                          std::llround(centres[s][1] + t * dir[1]),
                          std::llround(centres[s][2] + t * dir[2])};
        if (!shape.contains(site[0], site[1], site[2])) break;
        if (soma_map(site[0], site[1], site[2])) continue;
        blocked(site[0], site[1], site[2]) = 1;
        if (!first) first = site;
        for (std::int64_t dd = -1; dd <= 1; ++dd)
          for (std::int64_t dr = -1; dr <= 1; ++dr)
            for (std::int64_t dc = -1; dc <= 1; ++dc)
              if (shape.contains(site[0] + dd, site[1] + dr, site[2] + dc))
                intensity(site[0] + dd, site[1] + dr, site[2] + dc) = 150;
      }
      if (first) scene.attempts.push_back({s, *first});
    }

  scene.costs = Volume<double>(shape);
  for (std::int64_t i = 0; i < shape.size(); ++i)
    scene.costs[i] = soma_map[i] || blocked[i] ? std::numeric_limits<double>::infinity()
                                               : 1.0 / (intensity[i] + 1.0);

  // Contour points: soma voxels with a 26-neighbour outside the soma, per soma in raster order.
  scene.contours.resize(centres.size());
  for (std::int64_t d = 0; d < shape.depths; ++d)
    for (std::int64_t r = 0; r < shape.rows; ++r)
      for (std::int64_t c = 0; c < shape.cols; ++c) {
        if (!soma_map(d, r, c)) continue;
        bool contour = false;
        for (std::int64_t dd = -1; dd <= 1; ++dd)
          for (std::int64_t dr = -1; dr <= 1; ++dr)
            for (std::int64_t dc = -1; dc <= 1; ++dc)
              contour = contour || !shape.contains(d + dd, r + dr, c + dc) ||
                        !soma_map(d + dd, r + dr, c + dc);
        if (!contour) continue;
        for (std::size_t s = 0; s < centres.size(); ++s) {
          const double dd = d - centres[s][0], dr = r - centres[s][1], dc = c - centres[s][2];
          if (dd * dd + dr * dr + dc * dc <= soma_radius * soma_radius) scene.contours[s].push_back({d, r, c});
        }
      }
  return scene;
}

std::optional<close_points_h> CloseContourPoints(const site_path_h& contour, const site_h& point,
                                                 double max_distance) {
  close_points_h close{{}, py_array_picker_h(3)};
  for (const site_h& p : contour) {
    std::int64_t squared = 0;
    for (std::size_t a = 0; a < 3; ++a) squared += (p[a] - point[a]) * (p[a] - point[a]);
    if (double(squared) > max_distance) continue;
    close.points.push_back(p);
    for (std::size_t a = 0; a < 3; ++a) close.points_as_picker[a].push_back(p[a]);
  }
  if (close.points.empty()) return std::nullopt;
  return close;
}

// Each iteration runs every attempt of the scene once; the counters give the distribution of
// single searches.
void BM_ConnectionPathSearch(benchmark::State& state) {
  static scene_t scene = MakeScene();
  std::vector<double> micros;
  for (auto _ : state) {
    for (const scene_t::attempt_t& attempt : scene.attempts) {
      const site_path_h& contour = scene.contours[attempt.soma];
      const auto start = std::chrono::steady_clock::now();
      path_nfo_h result = connection::ShortestPathFromToN(
          attempt.end_point, scene.costs,
          [&contour](const site_h& point, double max_distance) {
            return CloseContourPoints(contour, point, max_distance);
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
BENCHMARK(BM_ConnectionPathSearch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glia

BENCHMARK_MAIN();
