#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "path/dijkstra_1_to_n.hpp"
#include "tests/support/voxel_print.hpp"

namespace glia::dijkstra_1_to_n {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// A voxel of a plane: depth 0.
constexpr Voxel P(std::int64_t r, std::int64_t c) { return {0, r, c}; }

// The plain search below works on any number of axes, with one coordinate per axis.
using Coordinates = std::vector<std::int64_t>;
using CoordinatePath = std::vector<Coordinates>;
using Voxels = std::vector<Voxel>;

Voxel AsVoxel(const Coordinates& coordinates) {
  return coordinates.size() == 2 ? P(coordinates[0], coordinates[1])
                                 : Voxel{coordinates[0], coordinates[1], coordinates[2]};
}
std::vector<Voxel> AsVoxels(const CoordinatePath& path) {
  std::vector<Voxel> voxels;
  for (const Coordinates& coordinates : path) voxels.push_back(AsVoxel(coordinates));
  return voxels;
}

// A cost array owned by the test, with its view.
template <class T>
struct Costs {
  std::vector<T> values;
  std::vector<std::int64_t> extents;
  [[nodiscard]] CostVolumeView<T> view() const { return {values, extents}; }
};

Costs<double> Uniform(std::vector<std::int64_t> extents, double value) {
  std::int64_t size = 1;
  for (const std::int64_t e : extents) size *= e;
  return {std::vector<double>(static_cast<std::size_t>(size), value), std::move(extents)};
}

std::int64_t FlatIndex(const std::vector<std::int64_t>& extents, const Coordinates& site) {
  std::int64_t index = 0;
  for (std::size_t axis = 0; axis < extents.size(); ++axis)
    index = index * extents[axis] + site[axis];
  return index;
}

// ---------------------------------------------------------------------------------------------
// The search written out plainly: whole-volume sphere limitation with a brute-force distance
// transform inside each box, ordered maps and sets, a heap of shared entries whose task is
// cleared on withdrawal. The fast search must give the same paths and lengths.

struct LiteralCostTables {
  std::vector<std::vector<std::int64_t>> directions;
  std::vector<double> lengths;
};

LiteralCostTables LiteralTables(std::size_t ndim) {
  LiteralCostTables tables;
  std::vector<std::int64_t> row(ndim, -1);
  for (;;) {
    if (std::any_of(row.begin(), row.end(), [](std::int64_t v) { return v != 0; })) {
      tables.directions.push_back(row);
      double nonzeros = 0;
      for (const std::int64_t v : row) nonzeros += v != 0;
      tables.lengths.push_back(std::sqrt(nonzeros));
    }
    std::size_t axis = ndim;  // odometer, last axis fastest
    while (axis > 0 && row[axis - 1] == 1) row[--axis] = -1;
    if (axis == 0) break;
    ++row[axis - 1];
  }
  return tables;
}

template <class T>
std::vector<T> LiteralSphereLimitedCosts(const Costs<T>& costs, const Coordinates& origin,
                                         const CoordinatePath& targets) {
  const std::size_t ndim = costs.extents.size();
  const std::size_t size = costs.values.size();
  std::vector<bool> valid(size, false);
  std::vector<std::int8_t> marker(size, 1);
  std::vector<double> distance(size, 0.0);
  std::vector<Coordinates> centres;
  for (const Coordinates& target : targets) {
    Coordinates centre(ndim);
    for (std::size_t a = 0; a < ndim; ++a)
      centre[a] = static_cast<std::int64_t>(std::nearbyint((target[a] + origin[a]) / 2.0));
    centres.push_back(centre);
  }
  const auto sq = [&](const Coordinates& a, const Coordinates& b) {
    std::int64_t s = 0;
    for (std::size_t k = 0; k < ndim; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
    return s;
  };
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const Coordinates& c = centres[k];
    const std::int64_t squared_radius = std::max(sq(c, origin), sq(c, targets[k]));
    const auto box_radius =
        static_cast<std::int64_t>(std::floor(std::sqrt(double(squared_radius)))) + 1;
    Coordinates lo(ndim), hi(ndim);
    for (std::size_t a = 0; a < ndim; ++a) {
      lo[a] = std::max<std::int64_t>(c[a] - box_radius, 0);
      hi[a] = std::min<std::int64_t>(c[a] + box_radius, costs.extents[a] - 1);
    }
    if (k > 0) marker[FlatIndex(costs.extents, centres[k - 1])] = 1;
    marker[FlatIndex(costs.extents, c)] = 0;
    // All voxels of the box, then the brute-force transform over its zeros.
    std::vector<Coordinates> box;
    Coordinates v = lo;
    for (;;) {
      box.push_back(v);
      std::size_t a = ndim;
      while (a > 0 && v[a - 1] == hi[a - 1]) {
        v[a - 1] = lo[a - 1];
        --a;
      }
      if (a == 0) break;
      ++v[a - 1];
    }
    std::vector<Coordinates> zeros;
    for (const Coordinates& b : box)
      if (marker[FlatIndex(costs.extents, b)] == 0) zeros.push_back(b);
    for (const Coordinates& b : box) {
      double best = inf;
      for (const Coordinates& z : zeros) best = std::min(best, std::sqrt(double(sq(b, z))));
      distance[FlatIndex(costs.extents, b)] = best;
    }
    const double threshold = std::max(distance[FlatIndex(costs.extents, origin)],
                                      distance[FlatIndex(costs.extents, targets[k])]);
    for (const Coordinates& b : box)
      if (distance[FlatIndex(costs.extents, b)] <= threshold)
        valid[FlatIndex(costs.extents, b)] = true;
  }
  std::vector<T> limited = costs.values;
  for (std::size_t i = 0; i < size; ++i)
    if (!valid[i]) limited[i] = std::numeric_limits<T>::infinity();
  return limited;
}

class LiteralQueue {
 public:
  void Insert(double priority, const Coordinates& task) {
    if (catalog_.count(task)) Delete(task);
    ++counter_;
    auto entry = std::make_shared<Entry>(Entry{priority, counter_, task});
    catalog_[task] = entry;
    heap_.push_back(entry);
    std::push_heap(heap_.begin(), heap_.end(), Later);
  }
  void Delete(const Coordinates& task) {
    auto entry = catalog_.at(task);
    catalog_.erase(task);
    entry->task.reset();
  }
  std::optional<std::pair<double, Coordinates>> Pop() {
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), Later);
      auto entry = heap_.back();
      heap_.pop_back();
      if (!entry->task) continue;
      catalog_.erase(*entry->task);
      return std::pair{entry->priority, *entry->task};
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    double priority;
    std::int64_t count;
    std::optional<Coordinates> task;  // absent once withdrawn
  };
  static bool Later(const std::shared_ptr<Entry>& a, const std::shared_ptr<Entry>& b) {
    return std::pair{a->priority, a->count} > std::pair{b->priority, b->count};
  }
  std::vector<std::shared_ptr<Entry>> heap_;
  std::map<Coordinates, std::shared_ptr<Entry>> catalog_;
  std::int64_t counter_ = 0;
};

template <class T>
std::vector<WeightedPath> LiteralSearch(
    const Costs<T>& input, const Coordinates& origin, const CoordinatePath& target,
    bool limit_to_sphere, bool constrain_direction, bool return_all,
    std::vector<std::pair<Coordinates, double>>* pops = nullptr) {
  const std::size_t ndim = input.extents.size();
  CoordinatePath targets = target;
  Costs<T> costs = input;
  if (limit_to_sphere) costs.values = LiteralSphereLimitedCosts(input, origin, targets);
  LiteralCostTables tables = LiteralTables(ndim);
  if (constrain_direction) {
    LiteralCostTables kept;
    for (std::size_t k = 0; k < tables.directions.size(); ++k) {
      bool keep = false;
      for (const Coordinates& t : targets) {
        double dot = 0;
        for (std::size_t a = 0; a < ndim; ++a)
          dot += double(tables.directions[k][a]) * double(t[a] - origin[a]);
        keep = keep || dot >= 0;
      }
      if (keep) {
        kept.directions.push_back(tables.directions[k]);
        kept.lengths.push_back(tables.lengths[k]);
      }
    }
    tables = kept;
  }
  std::map<Coordinates, double> min_distance_to{{origin, 0.0}};
  std::map<Coordinates, Coordinates> predecessor_of;
  std::set<Coordinates> visited_nodes;
  LiteralQueue queue;
  queue.Insert(0.0, origin);
  while (auto popped = queue.Pop()) {
    const auto [distance, node] = *popped;
    if (pops) pops->emplace_back(node, distance);
    if (auto found = std::find(targets.begin(), targets.end(), node); found != targets.end()) {
      targets.erase(found);
      if (!targets.empty()) continue;
      break;
    }
    if (visited_nodes.count(node)) continue;
    visited_nodes.insert(node);
    for (std::size_t k = 0; k < tables.directions.size(); ++k) {
      Coordinates next(ndim);
      bool inside = true;
      for (std::size_t a = 0; a < ndim; ++a) {
        next[a] = node[a] + tables.directions[k][a];
        inside = inside && next[a] >= 0 && next[a] < costs.extents[a];
      }
      if (!inside) continue;
      const T cost = costs.values[FlatIndex(costs.extents, next)];
      if (!std::isfinite(cost)) continue;
      const double candidate = distance + double(cost) * tables.lengths[k];
      auto entry = min_distance_to.find(next);
      if (entry == min_distance_to.end() || candidate < entry->second) {
        min_distance_to[next] = candidate;
        predecessor_of[next] = node;
        queue.Insert(candidate, next);
      }
    }
  }
  const auto path_to = [&](Coordinates site) {
    CoordinatePath path{site};
    for (auto p = predecessor_of.find(site); p != predecessor_of.end();
         p = predecessor_of.find(site)) {
      site = p->second;
      path.push_back(site);
    }
    std::reverse(path.begin(), path.end());
    return path;
  };
  std::vector<WeightedPath> results;
  if (return_all) {
    for (const Coordinates& t : target) {
      auto entry = min_distance_to.find(t);
      results.push_back(entry == min_distance_to.end()
                            ? WeightedPath{}
                            : WeightedPath{AsVoxels(path_to(t)), entry->second});
    }
    return results;
  }
  std::optional<Coordinates> choice;
  double best = inf;
  for (const Coordinates& t : target) {
    auto entry = min_distance_to.find(t);
    if (entry != min_distance_to.end() && entry->second < best) {
      best = entry->second;
      choice = t;
    }
  }
  results.push_back(choice ? WeightedPath{AsVoxels(path_to(*choice)), best} : WeightedPath{});
  return results;
}

void ExpectSameResults(const std::vector<WeightedPath>& expected,
                       const std::vector<WeightedPath>& got, const std::string& context) {
  ASSERT_EQ(expected.size(), got.size()) << context;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(expected[k].path, got[k].path) << context << " result " << k;
    EXPECT_EQ(expected[k].length.has_value(), got[k].length.has_value())
        << context << " result " << k;
    if (expected[k].length && got[k].length) {
      EXPECT_EQ(*expected[k].length, *got[k].length) << context << " result " << k;  // bit-exact
    }
  }
}

// ---------------------------------------------------------------------------------------------

TEST(DirectionTables, OrderAndLengthsAsListed) {
  const LiteralCostTables planar = LiteralTables(2);
  const LiteralCostTables spatial = LiteralTables(3);
  ASSERT_EQ(directions_2d_c.size(), planar.directions.size());
  ASSERT_EQ(directions_3d_c.size(), spatial.directions.size());
  for (std::size_t k = 0; k < directions_2d_c.size(); ++k) {
    EXPECT_EQ(Coordinates(directions_2d_c[k].begin(), directions_2d_c[k].end()),
              planar.directions[k]);
    EXPECT_EQ(lengths_2d_c[k], planar.lengths[k]);
  }
  for (std::size_t k = 0; k < directions_3d_c.size(); ++k) {
    EXPECT_EQ(Coordinates(directions_3d_c[k].begin(), directions_3d_c[k].end()),
              spatial.directions[k]);
    EXPECT_EQ(lengths_3d_c[k], spatial.lengths[k]);
  }
  EXPECT_EQ(directions_2d_c[0], (Direction<2>{-1, -1}));
  EXPECT_EQ(directions_2d_c[3], (Direction<2>{0, -1}));
  EXPECT_EQ(directions_2d_c[4], (Direction<2>{0, 1}));
  EXPECT_EQ(directions_3d_c[4], (Direction<3>{-1, 0, 0}));
  EXPECT_EQ(directions_3d_c[12], (Direction<3>{0, 0, -1}));
  EXPECT_EQ(directions_3d_c[13], (Direction<3>{0, 0, 1}));
  EXPECT_EQ(directions_3d_c[21], (Direction<3>{1, 0, 0}));
  EXPECT_EQ(directions_3d_c[25], (Direction<3>{1, 1, 1}));
  EXPECT_EQ(lengths_3d_c[0], 1.7320508075688772);
  EXPECT_EQ(lengths_3d_c[1], 1.4142135623730951);
  EXPECT_EQ(lengths_3d_c[4], 1.0);
}

TEST(PriorityQueue, PopOrderRemovalAndInsertionNumbers) {
  PriorityQueue<std::string> queue;
  queue.Insert(5, "a");
  queue.Insert(5, "b");
  queue.Insert(3, "a");  // withdraws a's first entry
  EXPECT_EQ(queue.counter(), 3u);
  EXPECT_EQ(queue.Pop(), (std::pair<double, std::string>{3, "a"}));
  EXPECT_EQ(queue.Pop(), (std::pair<double, std::string>{5, "b"}));
  EXPECT_EQ(queue.Pop(), std::nullopt);

  PriorityQueue<std::string> ties;
  ties.Insert(2, "x");
  ties.Insert(2, "y");
  ties.Insert(2, "x");  // a re-insertion counts as the latest
  EXPECT_EQ(ties.Pop()->second, "y");
  EXPECT_EQ(ties.Pop()->second, "x");
  EXPECT_EQ(ties.Pop(), std::nullopt);

  // A live task that looks like a marker is still a live task.
  PriorityQueue<std::string> marker_like;
  marker_like.Insert(1, "<removed_marker>");
  marker_like.Insert(0, "z");
  marker_like.Delete("z");
  EXPECT_EQ(marker_like.Pop(), (std::pair<double, std::string>{1, "<removed_marker>"}));
  EXPECT_THROW(marker_like.Delete("z"), std::out_of_range);
  marker_like.Insert(4, "z");  // popped or withdrawn tasks come back as fresh entries
  EXPECT_EQ(marker_like.Pop(), (std::pair<double, std::string>{4, "z"}));
}

TEST(DijkstraShortestPath, ThreeByThreePlanePathAndPopOrder) {
  const Costs<double> plane = Uniform({3, 3}, 1.0);
  const Voxel origin = P(0, 0);
  const Voxel target = P(2, 1);

  const std::vector<double> limited = SphereLimitedCosts(plane.view(), origin, Voxels{target});
  for (std::int64_t r = 0; r < 3; ++r)
    for (std::int64_t c = 0; c < 3; ++c)
      EXPECT_EQ(std::isinf(limited[r * 3 + c]), c == 2) << r << ", " << c;

  const Directions<2> kept =
      FilteredDirections<2>(directions_2d_c, lengths_2d_c, origin, Voxels{target});
  EXPECT_EQ(kept.rows, (std::vector<Direction<2>>{{0, 1}, {1, -1}, {1, 0}, {1, 1}}));
  EXPECT_EQ(kept.lengths, (std::vector<double>{1.0, std::sqrt(2.0), 1.0, std::sqrt(2.0)}));

  std::vector<std::pair<Coordinates, double>> pops;
  LiteralSearch(plane, {0, 0}, {{2, 1}}, true, true, false, &pops);
  const std::vector<std::pair<Coordinates, double>> expected_pops{
      {{0, 0}, 0.0}, {{0, 1}, 1.0},
      {{1, 0}, 1.0}, {{1, 1}, std::sqrt(2.0)},
      {{2, 0}, 2.0}, {{2, 1}, 1.0 + std::sqrt(2.0)}};
  EXPECT_EQ(pops, expected_pops);

  for (const Pruning pruning : {full_pruning_c, no_pruning_c}) {
    const WeightedPath result = DijkstraShortestPath(plane.view(), origin, target, pruning);
    EXPECT_EQ(result.path, (Voxels{P(0, 0), P(1, 0), P(2, 1)})) << pruning.limit_to_sphere;
    ASSERT_TRUE(result.length);
    EXPECT_EQ(*result.length, 2.414213562373095);
  }
}

TEST(SphereLimitedCosts, FiveByFiveOpenSet) {
  const Costs<double> plane = Uniform({5, 5}, 1.0);
  const std::set<Coordinates> open{{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1},
                                   {2, 2}, {3, 0}, {3, 1}, {4, 0}};
  const std::vector<double> fast = SphereLimitedCosts(plane.view(), P(0, 0), Voxels{P(3, 1)});
  const std::vector<double> literal = LiteralSphereLimitedCosts(plane, {0, 0}, {{3, 1}});
  for (std::int64_t r = 0; r < 5; ++r)
    for (std::int64_t c = 0; c < 5; ++c) {
      EXPECT_EQ(std::isfinite(fast[r * 5 + c]), open.count({r, c}) == 1) << r << ", " << c;
      EXPECT_EQ(std::isfinite(literal[r * 5 + c]), open.count({r, c}) == 1) << r << ", " << c;
    }
}

TEST(DijkstraShortestPath, TiesAndDegenerateTargets) {
  const Costs<double> plane = Uniform({3, 3}, 1.0);
  struct Case {
    const char* name;
    Voxel origin;
    Voxels targets;
    Voxels path;
    std::optional<double> length;
  } cases[] = {
      {"tie, first listed wins", P(1, 1), {P(0, 1), P(1, 0)}, {P(1, 1), P(0, 1)}, 1.0},
      {"tie, other order", P(1, 1), {P(1, 0), P(0, 1)}, {P(1, 1), P(1, 0)}, 1.0},
      {"origin is the target", P(2, 2), {P(2, 2)}, {P(2, 2)}, 0.0},
      {"origin among targets", P(1, 1), {P(0, 0), P(1, 1), P(2, 2)}, {P(1, 1)}, 0.0},
  };
  for (const Case& c : cases)
    for (const Pruning pruning : {full_pruning_c, no_pruning_c}) {
      const WeightedPath result = DijkstraShortestPath(plane.view(), c.origin, c.targets, pruning);
      EXPECT_EQ(result.path, c.path) << c.name;
      EXPECT_EQ(result.length, c.length) << c.name;
    }

  // The origin is popped first and not expanded: nothing else is reached.
  const std::vector<WeightedPath> all =
      DijkstraShortestPathsToAll(plane.view(), P(1, 1), Voxels{P(0, 0), P(1, 1), P(2, 2)});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].path.empty());
  EXPECT_FALSE(all[0].length);
  EXPECT_EQ(all[1].path, (Voxels{P(1, 1)}));
  EXPECT_EQ(all[1].length, 0.0);
  EXPECT_TRUE(all[2].path.empty());
  EXPECT_FALSE(all[2].length);
}

TEST(DijkstraShortestPath, BlockedTargetsAndWalls) {
  // A wall across column 2 of a 5 x 5 plane.
  Costs<double> walled = Uniform({5, 5}, 1.0);
  for (std::int64_t r = 0; r < 5; ++r) walled.values[r * 5 + 2] = inf;
  const Voxels beyond{P(2, 4), P(0, 3)};
  for (const Pruning pruning : {full_pruning_c, no_pruning_c}) {
    const WeightedPath result = DijkstraShortestPath(walled.view(), P(2, 0), beyond, pruning);
    EXPECT_TRUE(result.path.empty());
    EXPECT_FALSE(result.length);
    for (const WeightedPath& one :
         DijkstraShortestPathsToAll(walled.view(), P(2, 0), beyond, pruning)) {
      EXPECT_TRUE(one.path.empty());
      EXPECT_FALSE(one.length);
    }
  }

  // A target of infinite cost is never entered, unless it is the origin.
  Costs<double> plane = Uniform({3, 3}, 1.0);
  plane.values[2 * 3 + 2] = inf;
  const WeightedPath blocked = DijkstraShortestPath(plane.view(), P(0, 0), P(2, 2), no_pruning_c);
  EXPECT_TRUE(blocked.path.empty());
  EXPECT_FALSE(blocked.length);
  const WeightedPath itself = DijkstraShortestPath(plane.view(), P(2, 2), P(2, 2));
  EXPECT_EQ(itself.path, (Voxels{P(2, 2)}));
  EXPECT_EQ(itself.length, 0.0);
  // ... and a blocked origin is left freely: its cost is never read.
  const WeightedPath out_of_blocked = DijkstraShortestPath(plane.view(), P(2, 2), P(0, 0));
  EXPECT_EQ(out_of_blocked.path, (Voxels{P(2, 2), P(1, 1), P(0, 0)}));
}

TEST(DijkstraShortestPath, OneSiteActsAsSequenceOfOne) {
  Costs<float> volume{std::vector<float>(4 * 4 * 4), {4, 4, 4}};
  std::mt19937 random(7);
  for (float& v : volume.values) v = float(1 + random() % 3) / 3.0f;
  for (const Pruning pruning : {full_pruning_c, no_pruning_c}) {
    const WeightedPath one =
        DijkstraShortestPath(volume.view(), {0, 1, 0}, Voxel{3, 2, 3}, pruning);
    const WeightedPath seq =
        DijkstraShortestPath(volume.view(), {0, 1, 0}, Voxels{{3, 2, 3}}, pruning);
    EXPECT_EQ(one.path, seq.path);
    EXPECT_EQ(one.length, seq.length);
    EXPECT_FALSE(one.path.empty());
  }
}

TEST(DijkstraShortestPath, RejectsBadInput) {
  const Costs<double> four_axes = Uniform({2, 2, 2, 2}, 1.0);
  try {
    (void)DijkstraShortestPath(four_axes.view(), {0, 0, 0}, Voxel{1, 1, 1});
    ADD_FAILURE() << "no error for 4 axes";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Cost matrix has 4 dimension(s); Expecting 2 or 3");
  }
  const Costs<double> one_axis = Uniform({5}, 1.0);
  EXPECT_THROW((void)DijkstraShortestPath(one_axis.view(), {0, 0, 0}, Voxel{0, 0, 3}, no_pruning_c),
               std::invalid_argument);

  const Costs<double> plane = Uniform({3, 3}, 1.0);
  EXPECT_THROW((void)DijkstraShortestPath(plane.view(), P(3, 0), P(1, 1)), std::out_of_range);
  // A plane has only depth 0.
  EXPECT_THROW((void)DijkstraShortestPath(plane.view(), P(0, 0), Voxel{1, 1, 1}),
               std::out_of_range);
  EXPECT_THROW((void)DijkstraShortestPath(plane.view(), P(0, 0), Voxels{}), std::invalid_argument);

  Costs<double> negative = Uniform({3, 3}, 1.0);
  negative.values[4] = -1.0;
  try {
    (void)DijkstraShortestPath(negative.view(), P(0, 0), P(2, 2));
    ADD_FAILURE() << "no error for a negative cost";
  } catch (const std::domain_error& error) {
    EXPECT_STREQ(error.what(), "Negative cost -1.000000 at site (0, 1, 1) of the cost matrix");
  }
}

TEST(OutgoingEdges, BorderAndCornerSuccessors) {
  const Costs<double> volume = Uniform({3, 3, 3}, 2.0);
  struct Case {
    Voxel node;
    std::size_t successors;
  } cases[] = {{{0, 0, 0}, 7}, {{2, 2, 2}, 7}, {{0, 1, 1}, 17}, {{0, 0, 1}, 11}, {{1, 1, 1}, 26}};
  for (const Case& c : cases) {
    const std::vector<Edge> edges =
        OutgoingEdges<double, 3>(c.node, directions_3d_c, lengths_3d_c, volume.view());
    EXPECT_EQ(edges.size(), c.successors) << VoxelText(c.node);
    for (const Edge& edge : edges)
      for (const std::int64_t coordinate : {edge.successor.d, edge.successor.r, edge.successor.c}) {
        EXPECT_GE(coordinate, 0);
        EXPECT_LE(coordinate, 2);
      }
  }
  // Corner of a plane: three successors in table order, weight = cost x length; a blocked
  // neighbour is left out.
  Costs<double> plane = Uniform({3, 3}, 0.5);
  plane.values[1 * 3 + 1] = inf;
  const std::vector<Edge> corner =
      OutgoingEdges<double, 2>(P(0, 0), directions_2d_c, lengths_2d_c, plane.view());
  ASSERT_EQ(corner.size(), 2u);
  EXPECT_EQ(corner[0].successor, P(0, 1));
  EXPECT_EQ(corner[0].weight, 0.5);
  EXPECT_EQ(corner[1].successor, P(1, 0));
}

TEST(FilteredDirections, KeepsStepsNotPointingAwayFromEveryTarget) {
  const Directions<3> along_depth =
      FilteredDirections<3>(directions_3d_c, lengths_3d_c, {2, 2, 2}, Voxels{{5, 2, 2}});
  EXPECT_EQ(along_depth.rows.size(), 17u);
  for (const Direction<3>& row : along_depth.rows) EXPECT_GE(row[0], 0);
  EXPECT_EQ(FilteredDirections<3>(directions_3d_c, lengths_3d_c, {2, 2, 2}, Voxels{{2, 2, 2}})
                .rows.size(),
            26u);
  EXPECT_TRUE(FilteredDirections<2>(directions_2d_c, lengths_2d_c, P(1, 1), {}).rows.empty());
  EXPECT_EQ(
      FilteredDirections<3>(directions_3d_c, lengths_3d_c, {2, 2, 2}, Voxels{{0, 2, 2}, {4, 2, 2}})
          .rows.size(),
      26u);
}

// Random cost arrays with blocked voxels and many equal costs; targets at random, sometimes
// repeated or at the origin, opened at cost 0 half of the time as the connection phases do.
template <class T>
void CompareWithLiteralOnRandomCases(std::size_t ndim, int cases, unsigned seed) {
  std::mt19937 random(seed);
  const auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
  };
  for (int n = 0; n < cases; ++n) {
    Costs<T> costs;
    for (std::size_t a = 0; a < ndim; ++a)
      costs.extents.push_back(ndim == 2 ? uniform(1, 12) : uniform(1, 7));
    std::int64_t size = 1;
    for (const std::int64_t e : costs.extents) size *= e;
    const T palette[] = {T(1), T(1), T(2), T(0.5), T(1) / T(3), std::numeric_limits<T>::infinity()};
    const std::int64_t blocked_share = uniform(0, 5);
    for (std::int64_t i = 0; i < size; ++i)
      costs.values.push_back(uniform(0, 9) < blocked_share ? palette[5] : palette[uniform(0, 4)]);
    const auto random_site = [&] {
      Coordinates site;
      for (const std::int64_t e : costs.extents) site.push_back(uniform(0, e - 1));
      return site;
    };
    const Coordinates origin = random_site();
    CoordinatePath targets;
    for (std::int64_t k = uniform(1, 6); k > 0; --k) {
      const std::int64_t pick = uniform(0, 9);
      targets.push_back(pick == 0                       ? origin
                        : pick == 1 && !targets.empty() ? targets.back()
                                                        : random_site());
    }
    if (uniform(0, 1) == 1) {
      costs.values[FlatIndex(costs.extents, origin)] = T(0);
      for (const Coordinates& t : targets) costs.values[FlatIndex(costs.extents, t)] = T(0);
    }
    const Voxel origin_voxel = AsVoxel(origin);
    const Voxels target_voxels = AsVoxels(targets);
    for (const bool limit : {true, false})
      for (const bool constrain : {true, false})
        for (const bool all : {false, true}) {
          const std::vector<WeightedPath> expected =
              LiteralSearch(costs, origin, targets, limit, constrain, all);
          for (const std::int64_t dense : {detail::max_dense_nodes_c, std::int64_t{0}}) {
            const std::string context = "case " + std::to_string(n) + " limit " +
                                        std::to_string(limit) + " constrain " +
                                        std::to_string(constrain) + " all " + std::to_string(all) +
                                        " dense " + std::to_string(dense);
            ExpectSameResults(expected,
                              detail::Search(costs.view(), origin_voxel, target_voxels,
                                             {{limit, constrain}, all, dense}),
                              context);
            if (::testing::Test::HasFailure()) return;
          }
        }
    EXPECT_EQ(SphereLimitedCosts(costs.view(), origin_voxel, target_voxels),
              LiteralSphereLimitedCosts(costs, origin, targets))
        << "case " << n;
  }
}

TEST(DijkstraShortestPath, SameAsLiteralMethodOnRandomPlanes) {
  CompareWithLiteralOnRandomCases<double>(2, 400, 11);
  CompareWithLiteralOnRandomCases<float>(2, 200, 12);
}

TEST(DijkstraShortestPath, SameAsLiteralMethodOnRandomVolumes) {
  CompareWithLiteralOnRandomCases<double>(3, 300, 21);
  CompareWithLiteralOnRandomCases<float>(3, 150, 22);
}

}  // namespace
}  // namespace glia::dijkstra_1_to_n
