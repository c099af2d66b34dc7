// Marching cubes with the topology of the trilinear interpolant (Lewiner et al. 2003).
//
// Lewiner's method sorts the 256 sign configurations of a cell into 15 cases, resolves each
// ambiguous face by the asymptotic decider and, in cases 4, 6, 7, 10, 12 and 13, runs an
// interior test that tells whether the cell's surface is a tunnel; the outcome names a sub-case
// whose triangulation the method tabulates. Here the same decisions are taken directly on the
// cell, and the triangulation of each outcome follows from them:
//
// - Face test (asymptotic decider): on a face whose diagonal corners share a sign, the two
//   corners above the level are joined across the face when A C - B D > 0 (A, C the values
//   above the level, B, D the others, all relative to the level), else they are cut off. Both
//   cells of a face see the same four values, so they cut it alike. Exact ties cut off the
//   corners above the level.
// - The face cuts are oriented segments (the side above the level on their right, seen from
//   outside the cell); at every crossed edge one segment ends and the next begins, so they chain
//   into closed loops around the cell's faces. Each loop bounds one piece of surface.
// - Interior test: slice the cell at heights t in (0, 1) along depth. A slice's bilinear
//   function joins two diagonal slice corners above the level when both are above it and the
//   slice's A C - B D is positive there; A C - B D is a quadratic in t, so its largest value over
//   the heights where both corners are above the level decides whether the two corners meet
//   inside the cell. Such a meeting between two corners that lie in different regions of the
//   cell's boundary is a tunnel (likewise for corners below the level, with the values negated).
// - Triangulation: without a tunnel, each loop is a disc: a fan from one of its vertices, or
//   from a vertex added at the loop's mean for loops of seven or more sides and when every fan
//   would draw a side inside an upper face of the cell. A tunnel joins the two loops that bound
//   the two boundary regions it connects into a tube: a band of triangles between them, or two
//   bands through a ring of vertices added inside the cell when no direct band avoids the
//   upper faces. Sides in a face are left to the cell that has it as a lower face, so two cells
//   never draw the same side and the mesh stays manifold.
//
// Corner k of a cell sits at offset ((k >> 2) & 1, (k >> 1) & 1, k & 1) along (depth, row,
// column); the tables below are derived from that numbering.
#include "platform/imaging/marching_cubes.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace glia::marching_cubes {
namespace {

constexpr int kCorners = 8;
constexpr int kEdges = 12;
constexpr int kFaces = 6;

constexpr int AxisBit(int axis) { return 4 >> axis; }  // depth 4, row 2, column 1

constexpr std::array<int, 3> CornerOffset(int corner) {
  return {(corner >> 2) & 1, (corner >> 1) & 1, corner & 1};
}

struct CubeGeometry {
  std::array<std::array<int, 2>, kEdges> edge_corners{};  // lower corner first
  std::array<int, kEdges> edge_axis{};
  // Corners of each face counter-clockwise seen from outside the cell; face edge k joins face
  // corners k and k + 1 (mod 4).
  std::array<std::array<int, 4>, kFaces> face_corners{};
  std::array<std::array<int, 4>, kFaces> face_edges{};
};

constexpr CubeGeometry MakeCubeGeometry() {
  CubeGeometry g;
  std::array<std::array<int, kCorners>, kCorners> edge_of{};
  int e = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (int corner = 0; corner < kCorners; ++corner)
      if ((corner & AxisBit(axis)) == 0) {
        g.edge_corners[e] = {corner, corner | AxisBit(axis)};
        g.edge_axis[e] = axis;
        edge_of[corner][corner | AxisBit(axis)] = e;
        edge_of[corner | AxisBit(axis)][corner] = e;
        ++e;
      }
  int f = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      const int base = side ? AxisBit(axis) : 0;
      const int u = AxisBit((axis + 1) % 3);
      const int v = AxisBit((axis + 2) % 3);
      std::array<int, 4> cycle = {base, base | u, base | u | v, base | v};
      // Turn of the cycle: (p1 - p0) x (p2 - p1), against the outward normal.
      const auto p0 = CornerOffset(cycle[0]), p1 = CornerOffset(cycle[1]),
                 p2 = CornerOffset(cycle[2]);
      const std::array<int, 3> a = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      const std::array<int, 3> b = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
      const std::array<int, 3> turn = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                       a[0] * b[1] - a[1] * b[0]};
      const int outward = side ? 1 : -1;
      if (turn[axis] * outward < 0) std::swap(cycle[1], cycle[3]);
      g.face_corners[f] = cycle;
      for (int k = 0; k < 4; ++k) g.face_edges[f][k] = edge_of[cycle[k]][cycle[(k + 1) % 4]];
      ++f;
    }
  return g;
}

constexpr CubeGeometry kCube = MakeCubeGeometry();

// Whether a triangle side between two cell edges may be drawn: it may when the edges share no
// face (the side crosses the cell), or when their common face is one of the cell's three lower
// faces. A side in a face could be drawn by the neighbouring cell too, which sees that face as
// an upper face and so leaves it alone; face cuts are always drawn by both.
constexpr std::array<std::array<bool, kEdges>, kEdges> MakeChordAllowed() {
  std::array<std::array<bool, kEdges>, kEdges> allowed{};
  for (auto& row : allowed) row.fill(true);
  for (int face = 0; face < kFaces; ++face) {
    const bool lower = face % 2 == 0;  // faces are numbered 2 axis + side
    for (const int a : kCube.face_edges[face])
      for (const int b : kCube.face_edges[face]) allowed[a][b] = allowed[a][b] && lower;
  }
  return allowed;
}

constexpr auto kChordAllowed = MakeChordAllowed();

// The four depth-parallel edges of a cell by their lower corners, in cyclic order around a
// slice: slice corners 0 and 2 are diagonal, and so are 1 and 3.
constexpr std::array<int, 4> kSliceCycle = {0, 1, 3, 2};

class CornerSets {
 public:
  CornerSets() {
    for (int k = 0; k < kCorners; ++k) parent_[k] = k;
  }
  int Find(int k) const {
    while (parent_[k] != k) k = parent_[k];
    return k;
  }
  void Unite(int a, int b) {
    a = Find(a);
    b = Find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::array<int, kCorners> parent_{};
};

// g(t) = p + q t along one depth-parallel edge.
struct Linear {
  double p;
  double q;
  [[nodiscard]] Linear Negated() const { return {-p, -q}; }
};

// Whether some height t in (0, 1) has a(t) > 0, b(t) > 0 and a b - c d > 0: the slice there
// joins its diagonal corners a and b above the level.
bool DiagonalJoinedInside(Linear a, Linear b, Linear c, Linear d) {
  double lo = 0.0, hi = 1.0;
  for (const Linear& g : {a, b}) {
    if (g.q == 0.0) {
      if (g.p <= 0.0) return false;
    } else if (g.q > 0.0) {
      lo = std::max(lo, -g.p / g.q);
    } else {
      hi = std::min(hi, -g.p / g.q);
    }
  }
  if (lo >= hi) return false;
  const double alpha = a.q * b.q - c.q * d.q;
  const double beta = a.p * b.q + a.q * b.p - c.p * d.q - c.q * d.p;
  const double gamma = a.p * b.p - c.p * d.p;
  const auto h = [&](double t) { return (alpha * t + beta) * t + gamma; };
  if (h(lo) > 0.0 || h(hi) > 0.0) return true;
  if (alpha < 0.0) {
    const double top = -beta / (2.0 * alpha);
    if (top > lo && top < hi && h(top) > 0.0) return true;
  }
  return false;
}

// The surface of one cell in terms of its edges (0..11).
struct CellSurfaceEdges {
  std::vector<std::vector<int>> loops;  // cell edges of each loop, in winding order
  // Two loops joined by a tunnel, or (-1, -1).
  std::pair<int, int> tunnel{-1, -1};
};

CellSurfaceEdges CellSurface(const std::array<double, kCorners>& f) {
  std::array<bool, kCorners> above{};
  for (int k = 0; k < kCorners; ++k) above[k] = f[k] > 0.0;

  // Face cuts and the boundary regions of corners of one sign joined along the faces.
  std::array<int, kEdges> next{};
  next.fill(-1);
  CornerSets regions;
  for (int face = 0; face < kFaces; ++face) {
    const auto& c = kCube.face_corners[face];
    const auto& e = kCube.face_edges[face];
    int crossings = 0;
    for (int k = 0; k < 4; ++k) {
      if (above[c[k]] == above[c[(k + 1) % 4]])
        regions.Unite(c[k], c[(k + 1) % 4]);
      else
        ++crossings;
    }
    if (crossings == 2) {
      int entering = -1, leaving = -1;  // edges crossed upwards / downwards, counter-clockwise
      for (int k = 0; k < 4; ++k) {
        if (!above[c[k]] && above[c[(k + 1) % 4]]) entering = k;
        if (above[c[k]] && !above[c[(k + 1) % 4]]) leaving = k;
      }
      next[e[entering]] = e[leaving];
    } else if (crossings == 4) {
      const int p = above[c[0]] ? 0 : 1;  // face corners p and p + 2 are above the level
      const bool joined = f[c[p]] * f[c[p + 2]] - f[c[p + 1]] * f[c[(p + 3) % 4]] > 0.0;
      if (joined) {
        // Cut off the two corners below the level.
        for (const int k : {p + 1, (p + 3) % 4}) next[e[k]] = e[(k + 3) % 4];
        regions.Unite(c[p], c[p + 2]);
      } else {
        for (const int k : {p, p + 2}) next[e[(k + 3) % 4]] = e[k];
        regions.Unite(c[p + 1], c[(p + 3) % 4]);
      }
    }
  }

  CellSurfaceEdges surface;
  std::array<bool, kEdges> taken{};
  for (int e0 = 0; e0 < kEdges; ++e0) {
    if (next[e0] < 0 || taken[e0]) continue;
    auto& loop = surface.loops.emplace_back();
    for (int e = e0; !taken[e]; e = next[e]) {
      taken[e] = true;
      loop.push_back(e);
    }
  }
  if (surface.loops.size() < 2) return surface;

  // Interior test, for the corners above the level and then for those below.
  std::array<Linear, 4> edge_values{};
  for (int j = 0; j < 4; ++j) {
    const int bottom = kSliceCycle[j];
    edge_values[j] = {f[bottom], f[bottom | 4] - f[bottom]};
  }
  // Boundary region of the part of slice edge j on the given side of the level.
  const auto region_of = [&](int j, bool side_above) {
    const int bottom = kSliceCycle[j];
    return regions.Find(above[bottom] == side_above ? bottom : bottom | 4);
  };
  struct Meeting {
    bool side_above;
    int region_a, region_b;
  };
  std::vector<Meeting> meetings;
  for (const bool side_above : {true, false}) {
    for (int j = 0; j < 2; ++j) {
      auto v = edge_values;
      if (!side_above)
        for (auto& g : v) g = g.Negated();
      if (!DiagonalJoinedInside(v[j], v[j + 2], v[j + 1], v[(j + 3) % 4])) continue;
      const int ra = region_of(j, side_above), rb = region_of(j + 2, side_above);
      if (ra != rb) meetings.push_back({side_above, std::min(ra, rb), std::max(ra, rb)});
    }
  }
  if (meetings.empty()) return surface;
  // The trilinear interpolant has at most one tunnel per cell; anything else can only come
  // from rounding, and the cell then keeps its discs.
  for (const auto& m : meetings)
    if (m.side_above != meetings[0].side_above || m.region_a != meetings[0].region_a ||
        m.region_b != meetings[0].region_b)
      return surface;
  const Meeting& m = meetings[0];
  std::vector<int> loops_a, loops_b;
  for (int i = 0; i < int(surface.loops.size()); ++i) {
    const auto& corners = kCube.edge_corners[surface.loops[i][0]];
    const int corner = above[corners[0]] == m.side_above ? corners[0] : corners[1];
    const int region = regions.Find(corner);
    if (region == m.region_a) loops_a.push_back(i);
    if (region == m.region_b) loops_b.push_back(i);
  }
  if (loops_a.size() == 1 && loops_b.size() == 1) surface.tunnel = {loops_a[0], loops_b[0]};
  return surface;
}

class Mesher {
 public:
  Mesher(const Volume<float>& volume, double level, std::int64_t step)
      : volume_(volume), level_(level), step_(step) {
    const Shape& s = volume.shape();
    grid_ = {(s.depths - 1) / step + 1, (s.rows - 1) / step + 1, (s.cols - 1) / step + 1};
  }

  [[nodiscard]] const Shape& grid() const { return grid_; }

  TriangleMesh Run() {
    for (std::int64_t d = 0; d + 1 < grid_.depths; ++d)
      for (std::int64_t r = 0; r + 1 < grid_.rows; ++r)
        for (std::int64_t c = 0; c + 1 < grid_.cols; ++c) Cell({d, r, c});
    return std::move(mesh_);
  }

 private:
  using Sample = std::array<std::int64_t, 3>;

  [[nodiscard]] double Value(const Sample& s) const {
    return double(volume_(s[0] * step_, s[1] * step_, s[2] * step_)) - level_;
  }

  [[nodiscard]] static Sample CornerSample(const Sample& cell, int corner) {
    const auto o = CornerOffset(corner);
    return {cell[0] + o[0], cell[1] + o[1], cell[2] + o[2]};
  }

  std::int64_t EdgeVertex(const Sample& cell, const std::array<double, kCorners>& f, int e) {
    const auto [a, b] = kCube.edge_corners[e];
    const Sample lower = CornerSample(cell, a);
    const std::int64_t key = (grid_.index(lower[0], lower[1], lower[2])) * 3 + kCube.edge_axis[e];
    const auto [it, added] = edge_vertex_.try_emplace(key, std::int64_t(mesh_.vertices.size()));
    if (added) {
      const double t = f[a] / (f[a] - f[b]);  // relative values: the level is 0
      std::array<double, 3> p = {double(lower[0]), double(lower[1]), double(lower[2])};
      p[kCube.edge_axis[e]] += t;
      for (double& x : p) x *= double(step_);
      mesh_.vertices.push_back(p);
    }
    return it->second;
  }

  void AddTriangle(std::int64_t a, std::int64_t b, std::int64_t c) {
    mesh_.triangles.push_back({a, b, c});
  }

  // A loop of mesh vertices with the cell edge of each (-1 for a vertex inside the cell).
  struct Loop {
    std::vector<int> edges;
    std::vector<std::int64_t> vertices;
  };

  // A fan from the first loop vertex whose chords all cross the cell, or for long loops and
  // when there is none, from a vertex added at the loop's mean.
  void Disc(const Loop& loop) {
    const std::size_t n = loop.edges.size();
    const auto& v = loop.vertices;
    if (n <= 6) {
      for (std::size_t root = 0; root < n; ++root) {
        bool crossing = true;
        for (std::size_t k = 2; k + 1 < n; ++k)
          crossing = crossing && kChordAllowed[loop.edges[root]][loop.edges[(root + k) % n]];
        if (!crossing) continue;
        for (std::size_t k = 1; k + 1 < n; ++k)
          AddTriangle(v[root], v[(root + k) % n], v[(root + k + 1) % n]);
        return;
      }
    }
    std::array<double, 3> centre{};
    for (const std::int64_t u : v)
      for (int i = 0; i < 3; ++i) centre[i] += mesh_.vertices[u][i];
    for (double& x : centre) x /= double(n);
    const std::int64_t c = std::int64_t(mesh_.vertices.size());
    mesh_.vertices.push_back(centre);
    for (std::size_t k = 0; k < n; ++k) AddTriangle(c, v[k], v[(k + 1) % n]);
  }

  [[nodiscard]] double SquaredDistance(std::int64_t u, std::int64_t v) const {
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double d = mesh_.vertices[u][i] - mesh_.vertices[v][i];
      sum += d * d;
    }
    return sum;
  }

  // The band between the two loops at the ends of a tunnel: `a` walked forwards, `b`
  // backwards, one triangle per step, over the rungs of least total length among those that
  // all cross the cell. False when there is no such band.
  bool Band(const Loop& a, const Loop& b) {
    const std::size_t n = a.edges.size(), m = b.edges.size();
    const auto rung_ok = [&](std::size_t i, std::size_t j) {
      const int ea = a.edges[i % n], eb = b.edges[j % m];
      return ea < 0 || eb < 0 || kChordAllowed[ea][eb];
    };
    const auto rung = [&](std::size_t i, std::size_t j) {
      return SquaredDistance(a.vertices[i % n], b.vertices[j % m]);
    };
    constexpr double none = std::numeric_limits<double>::infinity();
    double best = none;
    std::size_t best_i = 0, best_j = 0;
    std::vector<char> best_steps;
    std::vector<double> cost((n + 1) * (m + 1));
    std::vector<char> from((n + 1) * (m + 1));  // 'a' or 'b': the step that led here
    for (std::size_t i0 = 0; i0 < n; ++i0)
      for (std::size_t j0 = 0; j0 < m; ++j0) {
        if (!rung_ok(i0, j0)) continue;
        // After sa steps along a and sb along b the rung is (a[i0 + sa], b[j0 - sb]).
        const auto at = [&](std::size_t sa, std::size_t sb) { return sa * (m + 1) + sb; };
        std::fill(cost.begin(), cost.end(), none);
        cost[at(0, 0)] = 0.0;
        for (std::size_t sa = 0; sa <= n; ++sa)
          for (std::size_t sb = 0; sb <= m; ++sb) {
            // Walking one loop in a single run would fan it from one vertex of the other and
            // pinch the band there. Every band can be started where a step along b is followed
            // by one along a, so bands begin with a step along a and end with one along b, and
            // never pass (n, 0).
            if (sa == 0 || (sa == n && sb == 0)) continue;
            const std::size_t i = i0 + sa, j = j0 + m * 2 - sb;
            if (!rung_ok(i, j)) continue;
            const double length = rung(i, j);
            if (!(sa == n && sb == m) && cost[at(sa - 1, sb)] + length < cost[at(sa, sb)]) {
              cost[at(sa, sb)] = cost[at(sa - 1, sb)] + length;
              from[at(sa, sb)] = 'a';
            }
            if (sb > 0 && cost[at(sa, sb - 1)] + length < cost[at(sa, sb)]) {
              cost[at(sa, sb)] = cost[at(sa, sb - 1)] + length;
              from[at(sa, sb)] = 'b';
            }
          }
        if (cost[at(n, m)] < best) {
          best = cost[at(n, m)];
          best_i = i0;
          best_j = j0;
          best_steps.clear();
          for (std::size_t sa = n, sb = m; sa + sb > 0;) {
            best_steps.push_back(from[at(sa, sb)]);
            from[at(sa, sb)] == 'a' ? --sa : --sb;
          }
          std::reverse(best_steps.begin(), best_steps.end());
        }
      }
    if (best == none) return false;
    std::size_t i = best_i, j = best_j + m;
    for (const char step : best_steps) {
      if (step == 'a') {
        AddTriangle(a.vertices[i % n], a.vertices[(i + 1) % n], b.vertices[j % m]);
        ++i;
      } else {
        AddTriangle(b.vertices[(j - 1) % m], b.vertices[j % m], a.vertices[i % n]);
        --j;
      }
    }
    return true;
  }

  // A tube between the loops at the ends of a tunnel. When no band joins them directly, it runs
  // through a ring of vertices inside the cell, a copy of `a` moved half-way towards `b`.
  void Tube(const Loop& a, const Loop& b) {
    if (Band(a, b)) return;
    std::array<double, 3> shift{};
    for (const auto* loop : {&b, &a}) {
      const double sign = loop == &b ? 0.5 : -0.5;
      for (const std::int64_t v : loop->vertices)
        for (int i = 0; i < 3; ++i)
          shift[i] += sign * mesh_.vertices[v][i] / double(loop->vertices.size());
    }
    Loop ring;
    for (const std::int64_t v : a.vertices) {
      std::array<double, 3> p = mesh_.vertices[v];
      for (int i = 0; i < 3; ++i) p[i] += shift[i];
      ring.edges.push_back(-1);
      ring.vertices.push_back(std::int64_t(mesh_.vertices.size()));
      mesh_.vertices.push_back(p);
    }
    Loop reversed = ring;
    std::reverse(reversed.vertices.begin(), reversed.vertices.end());
    // Rungs to inner vertices are always allowed, so both bands exist.
    (void)Band(a, reversed);
    (void)Band(ring, b);
  }

  void Cell(const Sample& cell) {
    std::array<double, kCorners> f{};
    int above = 0;
    for (int k = 0; k < kCorners; ++k) {
      f[k] = Value(CornerSample(cell, k));
      above += f[k] > 0.0;
    }
    if (above == 0 || above == kCorners) return;
    const CellSurfaceEdges surface = CellSurface(f);
    std::vector<Loop> loops;
    for (const auto& edges : surface.loops) {
      auto& loop = loops.emplace_back();
      loop.edges = edges;
      for (const int e : edges) loop.vertices.push_back(EdgeVertex(cell, f, e));
    }
    const auto [ta, tb] = surface.tunnel;
    if (ta >= 0) Tube(loops[ta], loops[tb]);
    for (int i = 0; i < int(loops.size()); ++i)
      if (i != ta && i != tb) Disc(loops[i]);
  }

  const Volume<float>& volume_;
  double level_;
  std::int64_t step_;
  Shape grid_;
  TriangleMesh mesh_;
  std::unordered_map<std::int64_t, std::int64_t> edge_vertex_;
};

std::string Number(double x) {
  std::string s = std::to_string(x);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

TriangleMesh MarchingCubes(const Volume<float>& volume, double level, std::int64_t step) {
  if (step < 1)
    throw std::invalid_argument("marching cubes: step size must be at least 1, not " +
                                std::to_string(step));
  const Shape& s = volume.shape();
  if (s.depths < 1 || s.rows < 1 || s.cols < 1)
    throw std::runtime_error("volume of shape " + s.str() + " is empty");
  Mesher mesher(volume, level, step);
  const Shape& grid = mesher.grid();
  if (grid.depths < 2 || grid.rows < 2 || grid.cols < 2)
    throw std::runtime_error("volume of shape " + s.str() + " sampled every " +
                             std::to_string(step) + " voxels gives a grid of " + grid.str() +
                             ", less than 2 samples along an axis");
  TriangleMesh mesh = mesher.Run();
  if (mesh.triangles.empty())
    throw std::runtime_error("no surface at level " + Number(level) +
                             " on the grid sampled every " + std::to_string(step) + " voxels");
  return mesh;
}

}  // namespace glia::marching_cubes
