#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/imaging/marching_cubes.hpp"

namespace glia::marching_cubes {
namespace {

// Topology of a triangle mesh, from its faces alone.
struct MeshFacts {
  bool closed_and_oriented = true;  // every directed edge once, its reverse once
  bool manifold = true;             // the triangles around every vertex form one fan cycle
  std::int64_t euler = 0;           // V - E + F over the vertices used
  std::int64_t components = 0;
  double signed_volume = 0.0;
};

MeshFacts Facts(const TriangleMesh& mesh) {
  MeshFacts facts;
  std::map<std::pair<std::int64_t, std::int64_t>, int> directed;
  std::map<std::int64_t, std::map<std::int64_t, std::int64_t>> link;  // v -> (a -> b)
  std::vector<std::int64_t> parent(mesh.vertices.size());
  std::iota(parent.begin(), parent.end(), 0);
  const std::function<std::int64_t(std::int64_t)> find = [&](std::int64_t v) {
    return parent[v] == v ? v : parent[v] = find(parent[v]);
  };
  for (const auto& t : mesh.triangles) {
    EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = t[k], b = t[(k + 1) % 3], c = t[(k + 2) % 3];
      if (++directed[{a, b}] > 1) facts.closed_and_oriented = false;
      if (!link[a].emplace(b, c).second) facts.manifold = false;
      parent[find(a)] = find(b);
    }
    const auto& p = mesh.vertices[t[0]];
    const auto& q = mesh.vertices[t[1]];
    const auto& r = mesh.vertices[t[2]];
    facts.signed_volume +=
        (p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) +
         p[2] * (q[0] * r[1] - q[1] * r[0])) /
        6.0;
  }
  for (const auto& [edge, count] : directed)
    if (!directed.contains({edge.second, edge.first})) facts.closed_and_oriented = false;
  for (const auto& [v, fan] : link) {
    // Walking a -> b -> ... from any neighbour must visit the whole fan once.
    std::int64_t steps = 0, a = fan.begin()->first;
    do {
      const auto it = fan.find(a);
      if (it == fan.end()) break;
      a = it->second;
      ++steps;
    } while (a != fan.begin()->first && steps <= std::int64_t(fan.size()));
    if (a != fan.begin()->first || steps != std::int64_t(fan.size())) facts.manifold = false;
  }
  std::set<std::int64_t> roots;
  for (const auto& [v, fan] : link) roots.insert(find(v));
  facts.components = std::int64_t(roots.size());
  facts.euler = std::int64_t(link.size()) - std::int64_t(directed.size() / 2) +
                std::int64_t(mesh.triangles.size());
  return facts;
}

void ExpectClosedSurfaces(const TriangleMesh& mesh, std::int64_t components, std::int64_t euler) {
  const MeshFacts facts = Facts(mesh);
  EXPECT_TRUE(facts.closed_and_oriented);
  EXPECT_TRUE(facts.manifold);
  EXPECT_EQ(facts.components, components);
  EXPECT_EQ(facts.euler, euler);
  EXPECT_GT(facts.signed_volume, 0.0) << "normals point into the region above the level";
}

Volume<float> Field(Shape shape, const std::function<bool(double, double, double)>& inside) {
  Volume<float> v(shape);
  for (std::int64_t d = 0; d < shape.depths; ++d)
    for (std::int64_t r = 0; r < shape.rows; ++r)
      for (std::int64_t c = 0; c < shape.cols; ++c) v(d, r, c) = inside(d, r, c) ? 1.f : 0.f;
  return v;
}

Volume<float> Ball(Shape shape, double cd, double cr, double cc, double radius) {
  return Field(shape, [=](double d, double r, double c) {
    return (d - cd) * (d - cd) + (r - cr) * (r - cr) + (c - cc) * (c - cc) <= radius * radius;
  });
}

// Every vertex sits half-way along a grid edge whose two samples lie on either side of 0.5.
void ExpectVerticesOnSampledCrossings(const TriangleMesh& mesh, const Volume<float>& v,
                                      std::int64_t step) {
  for (const auto& p : mesh.vertices) {
    int along = -1;
    std::array<std::int64_t, 3> lower{};
    for (int i = 0; i < 3; ++i) {
      const double s = p[i] / double(step);
      if (s == std::floor(s)) {
        lower[i] = std::int64_t(s);
      } else {
        ASSERT_EQ(s - std::floor(s), 0.5) << "vertex off the mid-point of a grid edge";
        ASSERT_EQ(along, -1) << "vertex off the grid edges";
        along = i;
        lower[i] = std::int64_t(std::floor(s));
      }
    }
    ASSERT_NE(along, -1);
    auto upper = lower;
    ++upper[along];
    const float a = v(lower[0] * step, lower[1] * step, lower[2] * step);
    const float b = v(upper[0] * step, upper[1] * step, upper[2] * step);
    EXPECT_NE(a > 0.5f, b > 0.5f);
  }
}

TEST(MarchingCubes, BallsAreClosedSpheres) {
  for (const std::int64_t step : {1, 2, 5}) {
    SCOPED_TRACE("step " + std::to_string(step));
    const Volume<float> ball = Ball({41, 45, 50}, 20, 22, 24.5, 16.5);
    const TriangleMesh mesh = MarchingCubes(ball, 0.5, step);
    ExpectClosedSurfaces(mesh, 1, 2);
    ExpectVerticesOnSampledCrossings(mesh, ball, step);
    if (step == 1) {
      const double inside = std::accumulate(ball.values().begin(), ball.values().end(), 0.0);
      EXPECT_NEAR(Facts(mesh).signed_volume, inside, 0.03 * inside);
    }
  }
}

TEST(MarchingCubes, BoxSurfaceLiesBetweenTheSamplesInsideAndOutside) {
  // Voxels 10..29 along each axis: samples 10..25 inside, 5 and 30 outside.
  const Volume<float> box = Field({40, 40, 40}, [](double d, double r, double c) {
    return d >= 10 && d <= 29 && r >= 10 && r <= 29 && c >= 10 && c <= 29;
  });
  const TriangleMesh mesh = MarchingCubes(box, 0.5, 5);
  ExpectClosedSurfaces(mesh, 1, 2);
  ExpectVerticesOnSampledCrossings(mesh, box, 5);
  for (const auto& p : mesh.vertices)
    for (const double x : p) {
      EXPECT_GE(x, 7.5);
      EXPECT_LE(x, 27.5);
    }
  EXPECT_NEAR(Facts(mesh).signed_volume, 20.0 * 20 * 20, 20.0 * 20 * 20 * 0.2);
}

TEST(MarchingCubes, RingIsATorusAndTwoBallsAreTwoSpheres) {
  const Volume<float> ring = Field({20, 40, 40}, [](double d, double r, double c) {
    const double rho = std::hypot(r - 19.5, c - 19.5) - 12.0;
    return rho * rho + (d - 9.5) * (d - 9.5) <= 16.0;
  });
  ExpectClosedSurfaces(MarchingCubes(ring, 0.5, 1), 1, 0);

  const Volume<float> balls = Field({30, 30, 60}, [](double d, double r, double c) {
    const auto in = [&](double cc) { return std::hypot(d - 15, r - 15, c - cc) <= 9.0; };
    return in(15) || in(44);
  });
  ExpectClosedSurfaces(MarchingCubes(balls, 0.5, 5), 2, 4);
}

// A field that is -1 everywhere except in one cell (samples 1..2 along each axis), holding the
// given corner values (corner k at offset ((k >> 2) & 1, (k >> 1) & 1, k & 1)).
Volume<float> OneCell(const std::array<float, 8>& corners) {
  Volume<float> v({4, 4, 4}, -1.f);
  for (int k = 0; k < 8; ++k) v(1 + ((k >> 2) & 1), 1 + ((k >> 1) & 1), 1 + (k & 1)) = corners[k];
  return v;
}

TEST(MarchingCubes, InteriorTestJoinsOppositeCornersOnlyThroughATunnel) {
  // Corners 0 and 7 above the level, the others below (case 4). Slightly below: the trilinear
  // interpolant joins 0 and 7 by a tube inside the cell; far below: two separate pieces.
  const TriangleMesh tunnel =
      MarchingCubes(OneCell({1, -.1f, -.1f, -.1f, -.1f, -.1f, -.1f, 1}), 0, 1);
  ExpectClosedSurfaces(tunnel, 1, 2);
  const TriangleMesh apart = MarchingCubes(OneCell({1, -1, -1, -1, -1, -1, -1, 1}), 0, 1);
  ExpectClosedSurfaces(apart, 2, 4);

  // The same with the signs swapped: corners 0 and 7 below the level, joined by a tube inside
  // the cell that pierces the region of the other six, a solid torus; far below, a dented ball.
  ExpectClosedSurfaces(MarchingCubes(OneCell({-1, .1f, .1f, .1f, .1f, .1f, .1f, -1}), 0, 1), 1, 0);
  ExpectClosedSurfaces(MarchingCubes(OneCell({-1, 1, 1, 1, 1, 1, 1, -1}), 0, 1), 1, 2);
}

// Coarse and fine extraction of the same trilinear field agree on topology: the coarse cells
// decide faces and interiors as the interpolant does, the fine cells are nearly linear.
TEST(MarchingCubes, AmbiguousCellsFollowTheTrilinearInterpolant) {
  constexpr std::int64_t n = 6, fine = 8;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.f, 1.f);
    Volume<float> coarse({n + 2, n + 2, n + 2}, -1.f);  // a margin below the level: closed
    for (std::int64_t d = 1; d <= n; ++d)
      for (std::int64_t r = 1; r <= n; ++r)
        for (std::int64_t c = 1; c <= n; ++c) coarse(d, r, c) = uniform(random);
    const std::int64_t m = (n + 1) * fine + 1;
    Volume<float> refined({m, m, m});
    for (std::int64_t d = 0; d < m; ++d)
      for (std::int64_t r = 0; r < m; ++r)
        for (std::int64_t c = 0; c < m; ++c) {
          const std::array<std::int64_t, 3> i = {d, r, c};
          std::array<std::int64_t, 3> lo{};
          std::array<double, 3> t{};
          for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(i[a] / fine, n);
            t[a] = double(i[a] - lo[a] * fine) / fine;
          }
          double value = 0.0;
          for (int k = 0; k < 8; ++k) {
            const std::array<int, 3> o = {(k >> 2) & 1, (k >> 1) & 1, k & 1};
            double w = 1.0;
            for (int a = 0; a < 3; ++a) w *= o[a] ? t[a] : 1.0 - t[a];
            value += w * coarse(lo[0] + o[0], lo[1] + o[1], lo[2] + o[2]);
          }
          refined(d, r, c) = float(value);
        }
    const MeshFacts a = Facts(MarchingCubes(coarse, 0.0, 1));
    const MeshFacts b = Facts(MarchingCubes(refined, 0.0, 1));
    EXPECT_TRUE(a.closed_and_oriented);
    EXPECT_TRUE(a.manifold);
    EXPECT_EQ(a.components, b.components);
    EXPECT_EQ(a.euler, b.euler);
  }
}

TEST(MarchingCubes, FailsWithAReasonWhenNoSurfaceIsFound) {
  // A 3 x 3 x 3 region that holds no sample of the step-5 grid.
  const Volume<float> small = Field({20, 20, 20}, [](double d, double r, double c) {
    return d >= 6 && d <= 8 && r >= 6 && r <= 8 && c >= 6 && c <= 8;
  });
  EXPECT_NO_THROW((void)MarchingCubes(small, 0.5, 1));
  try {
    (void)MarchingCubes(small, 0.5, 5);
    FAIL() << "no surface expected";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "no surface at level 0.5 on the grid sampled every 5 voxels");
  }
  // Fewer than two samples along depth.
  EXPECT_THROW((void)MarchingCubes(Volume<float>({5, 20, 20}, 1.f), 0.5, 5), std::runtime_error);
  EXPECT_THROW((void)MarchingCubes(small, 0.5, 0), std::invalid_argument);
}

}  // namespace
}  // namespace glia::marching_cubes
