#include "extension/junction_split.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>
#include <utility>
#include <vector>

#include "platform/imaging/sparse_components.hpp"

namespace glia::extension {
namespace {

using Vector = std::array<double, 3>;

// Union-find over the nodes: branches 1..P, then junctions P + 1..P + C. The smaller root
// wins, so that the groups do not depend on the order of the unions.
class Groups {
 public:
  explicit Groups(std::int64_t n) : parent_(static_cast<std::size_t>(n + 1)) {
    std::iota(parent_.begin(), parent_.end(), 0);
  }
  std::int64_t Find(std::int64_t x) {
    while (parent_[static_cast<std::size_t>(x)] != x) {
      auto& p = parent_[static_cast<std::size_t>(x)];
      p = parent_[static_cast<std::size_t>(p)];
      x = p;
    }
    return x;
  }
  void Unite(std::int64_t a, std::int64_t b) {
    a = Find(a);
    b = Find(b);
    if (a != b) parent_[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
  }

 private:
  std::vector<std::int64_t> parent_;
};

// The 26 neighbours of `v` inside the volume. `v` is a copy: `visit` may grow the container
// it comes from.
template <class Visit>
void ForNeighbours(const Shape& s, const Voxel v, Visit visit) {
  for (std::int64_t dd = -1; dd <= 1; ++dd)
    for (std::int64_t dr = -1; dr <= 1; ++dr)
      for (std::int64_t dc = -1; dc <= 1; ++dc) {
        if (dd == 0 && dr == 0 && dc == 0) continue;
        const Voxel n{v.d + dd, v.r + dr, v.c + dc};
        if (s.contains(n)) visit(n);
      }
}

Voxel VoxelAt(const Shape& s, std::int64_t i) {
  return {i / s.plane(), i / s.cols % s.rows, i % s.cols};
}

// The mean position of the voxels of branch `label` within direction_steps_c steps of
// `from` along the branch; part_at(voxel) is the branch label of a voxel, 0 for none.
template <class PartAt>
Vector NearPart(const Shape& s, const PartAt& part_at, std::int64_t label, const Voxel& from) {
  std::vector<Voxel> seen{from};
  std::size_t level_start = 0;
  for (int step = 0; step < direction_steps_c; ++step) {
    const std::size_t level_end = seen.size();
    for (std::size_t k = level_start; k < level_end; ++k)
      ForNeighbours(s, seen[k], [&](const Voxel& n) {
        if (part_at(n) == label && std::find(seen.begin(), seen.end(), n) == seen.end())
          seen.push_back(n);
      });
    if (seen.size() == level_end) break;
    level_start = level_end;
  }
  Vector mean{0.0, 0.0, 0.0};
  for (const Voxel& v : seen) {
    mean[0] += double(v.d);
    mean[1] += double(v.r);
    mean[2] += double(v.c);
  }
  for (double& x : mean) x /= double(seen.size());
  return mean;
}

struct Touching {
  std::int64_t label = 0;
  Voxel voxel;  // the branch's first voxel next to the junction, in raster order
  Vector direction{};
};

double Cosine(const Vector& a, const Vector& b) {
  const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const double norms = std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) *
                                 (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
  return norms > 0.0 ? dot / norms : 1.0;
}

// Two arms that may continue each other, with the cosine of their directions.
struct ArmPair {
  double cosine;
  std::size_t i, j;
};

// The candidates taken most opposite first (in their order among equal cosines), each arm in
// at most one; `taken`, one entry per arm, marks the arms of the pairs taken.
std::vector<ArmPair> TakenPairs(std::vector<ArmPair> candidates, std::vector<bool>& taken) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const ArmPair& x, const ArmPair& y) { return x.cosine < y.cosine; });
  std::vector<ArmPair> pairs;
  for (const ArmPair& p : candidates) {
    if (taken[p.i] || taken[p.j]) continue;
    taken[p.i] = taken[p.j] = true;
    pairs.push_back(p);
  }
  return pairs;
}

}  // namespace

SparseSplitSkeleton SplitAtJunctions(const Shape& s, const std::vector<std::int64_t>& points) {
  // Junction voxels (three or more skeleton neighbours) and branch voxels, each in raster
  // order, and their 26-components.
  const std::vector<std::uint8_t> counts =
      SameLabelNeighbourCounts(s, points, std::vector<std::int64_t>(points.size(), 1));
  std::vector<std::int64_t> junction_points, branch_points;
  for (std::size_t k = 0; k < points.size(); ++k)
    (counts[k] >= 3 ? junction_points : branch_points).push_back(points[k]);
  const SparseComponents junctions = SparseComponentLabels(s, junction_points);
  const SparseComponents parts = SparseComponentLabels(s, branch_points);
  std::vector<std::int64_t> part_areas(static_cast<std::size_t>(parts.count), 0);
  for (const std::int64_t label : parts.labels) ++part_areas[static_cast<std::size_t>(label - 1)];
  const auto part_at = [&](const Voxel& v) -> std::int64_t {
    const std::int64_t i = s.index(v);
    const auto found = std::lower_bound(branch_points.begin(), branch_points.end(), i);
    if (found == branch_points.end() || *found != i) return 0;
    return parts.labels[static_cast<std::size_t>(found - branch_points.begin())];
  };
  const std::int64_t n_parts = parts.count;
  Groups groups(n_parts + junctions.count);
  const auto area = [&](std::int64_t label) {
    return part_areas[static_cast<std::size_t>(label - 1)];
  };
  const double straight = -std::cos(max_turn_degrees_c * std::numbers::pi / 180.0);

  // The branches next to each junction, with their first voxel there in raster order.
  std::vector<std::vector<std::int64_t>> junction_voxels(static_cast<std::size_t>(junctions.count));
  for (std::size_t k = 0; k < junction_points.size(); ++k)
    junction_voxels[static_cast<std::size_t>(junctions.labels[k] - 1)].push_back(
        junction_points[k]);
  std::vector<std::vector<Touching>> touching(static_cast<std::size_t>(junctions.count));
  std::vector<std::vector<std::int64_t>> junctions_of(static_cast<std::size_t>(n_parts + 1));
  for (std::int64_t k = 0; k < junctions.count; ++k)
    for (const std::int64_t i : junction_voxels[static_cast<std::size_t>(k)])
      ForNeighbours(s, VoxelAt(s, i), [&](const Voxel& n) {
        const std::int64_t label = part_at(n);
        if (label == 0) return;
        std::vector<Touching>& here = touching[static_cast<std::size_t>(k)];
        const auto known = std::find_if(here.begin(), here.end(),
                                        [&](const Touching& t) { return t.label == label; });
        if (known == here.end()) {
          here.push_back({label, n, {}});
          junctions_of[static_cast<std::size_t>(label)].push_back(k);
        } else if (n < known->voxel) {
          known->voxel = n;
        }
      });

  // Junctions joined by a short branch form one crossing zone (a crossing at a shallow
  // angle thins to two junctions a few voxels apart); spurs join their junction.
  Groups zones(junctions.count);
  for (std::int64_t label = 1; label <= n_parts; ++label) {
    const std::vector<std::int64_t>& at = junctions_of[static_cast<std::size_t>(label)];
    if (at.empty()) continue;
    if (area(label) <= spur_voxels_c || (at.size() >= 2 && area(label) <= bridge_voxels_c)) {
      for (const std::int64_t k : at) {
        zones.Unite(at.front() + 1, k + 1);
        groups.Unite(label, n_parts + k + 1);
      }
    }
  }
  const auto internal = [&](std::int64_t label) {
    const std::vector<std::int64_t>& at = junctions_of[static_cast<std::size_t>(label)];
    return area(label) <= spur_voxels_c || (at.size() >= 2 && area(label) <= bridge_voxels_c);
  };

  struct Pending {
    std::int64_t a;
    Voxel end_a;
    std::int64_t b;
    Voxel end_b;
  };
  std::vector<Pending> pending;
  struct Loose {
    std::int64_t zone;
    Touching arm;
  };
  std::vector<Loose> loose;  // arms in no pair, for pairs across nearby zones
  for (std::int64_t zone = 1; zone <= junctions.count; ++zone) {
    if (zones.Find(zone) != zone) continue;
    // The zone's arms: the branches next to its junctions that are not inside it, each with
    // its direction away from the zone along its first steps.
    std::vector<Touching> arms;
    for (std::int64_t k = zone - 1; k < junctions.count; ++k) {
      if (zones.Find(k + 1) != zone) continue;
      groups.Unite(n_parts + zone, n_parts + k + 1);
      for (const Touching& t : touching[static_cast<std::size_t>(k)]) {
        if (internal(t.label)) continue;
        if (std::any_of(arms.begin(), arms.end(),
                        [&](const Touching& a) { return a.label == t.label; }))
          continue;
        Touching arm = t;
        const Vector near = NearPart(s, part_at, t.label, t.voxel);
        arm.direction = {near[0] - double(t.voxel.d), near[1] - double(t.voxel.r),
                         near[2] - double(t.voxel.c)};
        arms.push_back(arm);
      }
    }
    std::sort(arms.begin(), arms.end(),
              [](const Touching& x, const Touching& y) { return x.label < y.label; });

    std::vector<ArmPair> candidates;
    for (std::size_t i = 0; i < arms.size(); ++i)
      for (std::size_t j = i + 1; j < arms.size(); ++j) {
        const double c = Cosine(arms[i].direction, arms[j].direction);
        if (c <= straight) candidates.push_back({c, i, j});
      }
    std::vector<bool> used(arms.size(), false);
    bool holds_zone = false;
    for (const ArmPair& p : TakenPairs(std::move(candidates), used)) {
      if (!holds_zone) {
        groups.Unite(arms[p.i].label, n_parts + zone);
        groups.Unite(arms[p.j].label, n_parts + zone);
        holds_zone = true;
      } else {
        pending.push_back({arms[p.i].label, arms[p.i].voxel, arms[p.j].label, arms[p.j].voxel});
      }
    }
    if (!holds_zone && !arms.empty()) {
      const auto largest = std::max_element(
          arms.begin(), arms.end(),
          [&](const Touching& x, const Touching& y) { return area(x.label) < area(y.label); });
      groups.Unite(largest->label, n_parts + zone);
    }
    for (std::size_t i = 0; i < arms.size(); ++i)
      if (!used[i]) loose.push_back({zone, arms[i]});
  }

  // A process crossing another at a shallow angle may leave the zone on one side and come
  // back at another zone a few voxels on: loose arms of two zones that face each other across
  // at most pair_reach_c voxels, each pointing away from the other, continue each other.
  std::vector<ArmPair> facing;
  for (std::size_t i = 0; i < loose.size(); ++i)
    for (std::size_t j = i + 1; j < loose.size(); ++j) {
      const Touching& a = loose[i].arm;
      const Touching& b = loose[j].arm;
      if (loose[i].zone == loose[j].zone || a.label == b.label) continue;
      const Vector gap{double(b.voxel.d - a.voxel.d), double(b.voxel.r - a.voxel.r),
                       double(b.voxel.c - a.voxel.c)};
      const double reach = std::sqrt(gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]);
      if (reach > pair_reach_c) continue;
      const Vector back{-gap[0], -gap[1], -gap[2]};
      const double c = Cosine(a.direction, b.direction);
      if (c <= straight && Cosine(a.direction, back) >= -straight &&
          Cosine(b.direction, gap) >= -straight)
        facing.push_back({c, i, j});
    }
  std::vector<bool> paired(loose.size(), false);
  for (const ArmPair& f : TakenPairs(std::move(facing), paired))
    pending.push_back(
        {loose[f.i].arm.label, loose[f.i].arm.voxel, loose[f.j].arm.label, loose[f.j].arm.voxel});

  // Labels in raster order of each group's first voxel.
  SparseSplitSkeleton split{std::vector<std::int64_t>(points.size(), 0), 0, {}};
  std::vector<std::int64_t> label_of(static_cast<std::size_t>(n_parts + junctions.count + 1), 0);
  for (std::size_t k = 0, next_junction = 0, next_part = 0; k < points.size(); ++k) {
    const std::int64_t node =
        counts[k] >= 3 ? n_parts + junctions.labels[next_junction++] : parts.labels[next_part++];
    std::int64_t& label = label_of[static_cast<std::size_t>(groups.Find(node))];
    if (label == 0) label = ++split.count;
    split.labels[k] = label;
  }
  for (const Pending& p : pending) {
    const std::int64_t a = label_of[static_cast<std::size_t>(groups.Find(p.a))];
    const std::int64_t b = label_of[static_cast<std::size_t>(groups.Find(p.b))];
    if (a != b) split.continuations.push_back({a, p.end_a, b, p.end_b});
  }
  return split;
}

SplitSkeleton SplitAtJunctions(const BinaryMap& skeleton) {
  std::vector<std::int64_t> points;
  for (std::int64_t i = 0; i < skeleton.size(); ++i)
    if (skeleton[i] != 0) points.push_back(i);
  SparseSplitSkeleton sparse = SplitAtJunctions(skeleton.shape(), points);
  SplitSkeleton split{LabelMap(skeleton.shape()), sparse.count, std::move(sparse.continuations)};
  for (std::size_t k = 0; k < points.size(); ++k) split.labels[points[k]] = sparse.labels[k];
  return split;
}

}  // namespace glia::extension
