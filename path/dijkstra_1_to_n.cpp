#include "path/dijkstra_1_to_n.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "path/node_store.hpp"
#include "path/search_grid.hpp"
#include "path/sphere_union.hpp"

namespace glia::dijkstra_1_to_n {
namespace {

using detail::Box;
using detail::Grid;
using detail::node_t;
using detail::Position;
using detail::PositionOf;
using detail::Step;
using detail::VoxelOf;

// Extents are limited to what 16-bit direction tables can address; within them neighbour
// positions never overflow, whatever integer type computes them.
constexpr std::int64_t max_extent_c = 32767;

// The grid of arrays of `extents`; fails for a number of axes or an extent it cannot search.
Grid GridOf(std::span<const std::int64_t> extents) {
  const std::size_t ndim = extents.size();
  if (ndim != 2 && ndim != 3)
    throw std::invalid_argument("Cost matrix has " + std::to_string(ndim) +
                                " dimension(s); Expecting 2 or 3");
  Grid grid;
  grid.ndim = ndim;
  for (std::size_t axis = 0; axis < ndim; ++axis) {
    const std::int64_t extent = extents[axis];
    if (extent < 0 || extent > max_extent_c)
      throw std::invalid_argument("Cost matrix extent " + std::to_string(extent) + " along axis " +
                                  std::to_string(axis) + " is outside 0.." +
                                  std::to_string(max_extent_c));
    grid.extents[3 - ndim + axis] = extent;
  }
  return grid;
}

template <class T>
Grid CheckedGrid(const CostVolumeView<T>& costs) {
  const Grid grid = GridOf(costs.extents);
  const std::int64_t size = grid.extents[0] * grid.extents[1] * grid.extents[2];
  if (size != static_cast<std::int64_t>(costs.values.size()))
    throw std::invalid_argument("Cost matrix holds " + std::to_string(costs.values.size()) +
                                " values for a shape of " + std::to_string(size));
  return grid;
}

// The voxel as a position in the array; fails when it lies outside.
Position Inside(const Grid& grid, const Voxel& voxel, const char* what) {
  const Position position = PositionOf(voxel);
  for (std::size_t axis = 0; axis < 3; ++axis)
    if (position[axis] < 0 || position[axis] >= grid.extents[axis])
      throw std::out_of_range(std::string(what) + " " + VoxelText(voxel) +
                              " lies outside the cost matrix");
  return position;
}

// Dijkstra from `origin` until every target has been popped or the queue is empty.
//
// For the nearest target alone (not return_all) the loop may end sooner with the same result:
// pops come in non-decreasing length, so the first target popped, at length L, has the
// smallest length any target will get. Every target whose final length is L is reached from a
// site of length at most L, so once the next pop exceeds L all of them hold L, with the
// predecessors the full run would give them (this run is a prefix of the full one), and the
// first of them in the caller's order is the answer. Weights are never negative.
template <class Graph>
std::vector<WeightedPath> RunSearch(Graph& graph, const Position& origin,
                                    std::span<const Position> targets, bool return_all) {
  // Pending targets: how many times each still occurs in the pending sequence.
  for (const Position& target : targets) {
    node_t& node = graph.Get(graph.KeyOf(target));
    if (node.pending_copies == UINT16_MAX)
      throw std::invalid_argument("DijkstraShortestPath: one target given more than 65535 times");
    ++node.pending_copies;
  }
  std::size_t pending = targets.size();

  using Catalog = detail::NodeCatalog<Graph>;
  PriorityQueue<std::int64_t, Catalog> queue{Catalog(graph)};
  const std::int64_t origin_key = graph.KeyOf(origin);
  {
    node_t& start = graph.Get(origin_key);
    start.distance = 0.0;
    start.flags |= node_t::reached;
  }
  queue.Insert(0.0, origin_key);

  std::optional<double> nearest_length;  // length of the first target popped
  while (const std::optional<std::pair<double, std::int64_t>> popped = queue.Pop()) {
    const auto [distance, key] = *popped;
    if (!return_all && nearest_length && distance > *nearest_length) break;
    node_t& node = *graph.Find(key);
    if (node.pending_copies > 0) {  // a target: never expanded
      --node.pending_copies;
      if (!nearest_length) nearest_length = distance;
      if (--pending > 0) continue;
      break;
    }
    if (node.flags & node_t::visited) continue;
    node.flags |= node_t::visited;
    graph.ForEachEdge(key, [&](std::size_t k, std::int64_t next_key, double weight) {
      node_t& next = graph.Get(next_key);
      const double candidate = distance + weight;
      // Only a strictly smaller length replaces; one branch, rarely taken.
      const bool improves = !(next.flags & node_t::reached) | (candidate < next.distance);
      if (!improves) return;
      next.distance = candidate;
      next.step = static_cast<std::uint8_t>(k);
      next.flags |= node_t::reached | node_t::has_step;
      queue.Insert(candidate, next_key);
    });
  }

  const auto result_of = [&](const Position& target) -> WeightedPath {
    std::int64_t key = graph.KeyOf(target);
    const node_t* node = graph.Find(key);
    if (node == nullptr || !(node->flags & node_t::reached)) return {{}, std::nullopt};
    const double length = node->distance;
    std::vector<Voxel> path;
    for (;;) {
      path.push_back(VoxelOf(graph.PositionOf(key)));
      const node_t& at = *graph.Find(key);
      if (!(at.flags & node_t::has_step)) break;
      key = graph.PredecessorKey(key, at.step);
    }
    std::reverse(path.begin(), path.end());
    return {std::move(path), length};
  };

  std::vector<WeightedPath> results;
  if (return_all) {
    for (const Position& target : targets) results.push_back(result_of(target));
    return results;
  }
  std::optional<std::size_t> choice;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const node_t* node = graph.Find(graph.KeyOf(targets[k]));
    if (node != nullptr && (node->flags & node_t::reached) && node->distance < best) {
      best = node->distance;
      choice = k;
    }
  }
  results.push_back(choice ? result_of(targets[*choice]) : WeightedPath{{}, std::nullopt});
  return results;
}

// The straight lines from the origin to each target, and their bounds per axis.
struct Lines {
  std::vector<Position> lines;
  Position lo, hi;
};

Lines LinesFrom(const Position& origin, std::span<const Position> targets) {
  Lines lines;
  lines.lines.reserve(targets.size());
  lines.lo.fill(std::numeric_limits<std::int64_t>::max());
  lines.hi.fill(std::numeric_limits<std::int64_t>::min());
  for (const Position& target : targets) {
    Position line;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      line[axis] = target[axis] - origin[axis];
      lines.lo[axis] = std::min(lines.lo[axis], line[axis]);
      lines.hi[axis] = std::max(lines.hi[axis], line[axis]);
    }
    lines.lines.push_back(line);
  }
  return lines;
}

// Whether `step` has a dot product of 0 or more with at least one line. Integer products are
// exact; the bounds of the lines bound every product and settle most dropped steps at once.
bool TowardsSomeTarget(const Position& step, const Lines& lines) {
  if (lines.lines.empty()) return false;
  std::int64_t largest = 0;
  for (std::size_t axis = 0; axis < 3; ++axis)
    largest += step[axis] * (step[axis] > 0 ? lines.hi[axis] : lines.lo[axis]);
  if (largest < 0) return false;
  return std::any_of(lines.lines.begin(), lines.lines.end(), [&](const Position& line) {
    return step[0] * line[0] + step[1] * line[1] + step[2] * line[2] >= 0;
  });
}

template <std::size_t N>
Position LiftedOffset(const Direction<N>& row) {
  Position offset{0, 0, 0};
  for (std::size_t axis = 0; axis < N; ++axis) offset[3 - N + axis] = row[axis];
  return offset;
}

// The steps of a search in table order: all of them, or those FilteredDirections retains.
template <std::size_t N>
std::vector<Step> SearchSteps(std::span<const Direction<N>> table, std::span<const double> lengths,
                              const Position& origin, std::span<const Position> targets,
                              bool constrain_direction) {
  std::optional<Lines> lines;
  if (constrain_direction) lines = LinesFrom(origin, targets);
  std::vector<Step> steps;
  steps.reserve(table.size());
  for (std::size_t k = 0; k < table.size(); ++k) {
    const Position offset = LiftedOffset<N>(table[k]);
    if (!lines || TowardsSomeTarget(offset, *lines)) steps.push_back({offset, lengths[k]});
  }
  return steps;
}

}  // namespace

template <std::size_t N>
Directions<N> FilteredDirections(std::span<const Direction<N>> all_directions,
                                 std::span<const double> all_lengths, const Voxel& origin,
                                 std::span<const Voxel> targets) {
  if (all_lengths.size() != all_directions.size())
    throw std::invalid_argument("FilteredDirections: " + std::to_string(all_directions.size()) +
                                " directions but " + std::to_string(all_lengths.size()) +
                                " lengths");
  std::vector<Position> target_position;
  target_position.reserve(targets.size());
  for (const Voxel& target : targets) target_position.push_back(PositionOf(target));
  const Lines lines = LinesFrom(PositionOf(origin), target_position);
  Directions<N> retained;
  for (std::size_t k = 0; k < all_directions.size(); ++k)
    if (TowardsSomeTarget(LiftedOffset<N>(all_directions[k]), lines)) {
      retained.rows.push_back(all_directions[k]);
      retained.lengths.push_back(all_lengths[k]);
    }
  return retained;
}

template <class T, std::size_t N>
std::vector<Edge> OutgoingEdges(const Voxel& node_position,
                                std::span<const Direction<N>> valid_directions,
                                std::span<const double> direction_lengths,
                                const CostVolumeView<T>& costs) {
  const Grid grid = CheckedGrid(costs);
  if (grid.ndim != N)
    throw std::invalid_argument("OutgoingEdges: directions of " + std::to_string(N) +
                                " axes for a cost matrix of " + std::to_string(grid.ndim));
  if (direction_lengths.size() != valid_directions.size())
    throw std::invalid_argument("OutgoingEdges: " + std::to_string(valid_directions.size()) +
                                " directions but " + std::to_string(direction_lengths.size()) +
                                " lengths");
  const Position position = Inside(grid, node_position, "OutgoingEdges: node");
  std::vector<Step> steps;
  for (std::size_t k = 0; k < valid_directions.size(); ++k)
    steps.push_back({LiftedOffset<N>(valid_directions[k]), direction_lengths[k]});
  detail::SearchGrid<detail::ArrayReader<T>, detail::HashedStore> graph(
      {{costs.values.data()}, {0, 0, 0}, grid}, grid.Whole(), nullptr, steps,
      detail::HashedStore());
  std::vector<Edge> edges;
  graph.ForEachEdge(graph.KeyOf(position), [&](std::size_t, std::int64_t next, double weight) {
    edges.push_back({VoxelOf(graph.PositionOf(next)), weight});
  });
  return edges;
}

template <class T>
std::vector<T> SphereLimitedCosts(const CostVolumeView<T>& costs, const Voxel& origin,
                                  std::span<const Voxel> targets) {
  const Grid grid = CheckedGrid(costs);
  const Position origin_position = Inside(grid, origin, "SphereLimitedCosts: origin");
  std::vector<Position> target_position;
  for (const Voxel& target : targets)
    target_position.push_back(Inside(grid, target, "SphereLimitedCosts: target"));
  std::vector<T> limited(costs.values.size(), std::numeric_limits<T>::infinity());
  if (targets.empty()) return limited;
  const detail::SphereUnion spheres(origin_position, target_position, grid.extents);
  spheres.ForEachRowSpan(spheres.bounding_box(), [&](std::int64_t d, std::int64_t r,
                                                     std::int64_t c_lo, std::int64_t c_hi) {
    const auto row = static_cast<std::size_t>(grid.IndexOf({d, r, 0}));
    std::copy(costs.values.begin() + row + c_lo, costs.values.begin() + row + c_hi + 1,
              limited.begin() + row + c_lo);
  });
  return limited;
}

namespace detail {

// The search behind every public form, on the voxels of `grid`, its costs read from the
// CostWindow that `window_of` gives for the searched box.
template <class WindowOf>
std::vector<WeightedPath> SearchOn(const WindowOf& window_of, const Grid& grid, const Voxel& origin,
                                   std::span<const Voxel> targets, const SearchOptions& options) {
  if (targets.empty()) throw std::invalid_argument("DijkstraShortestPath: no target given");
  const Position origin_position = Inside(grid, origin, "DijkstraShortestPath: origin");
  std::vector<Position> target_position;
  target_position.reserve(targets.size());
  for (const Voxel& target : targets)
    target_position.push_back(Inside(grid, target, "DijkstraShortestPath: target"));

  // The searched box: the sphere union's bounding box, or the whole array.
  std::optional<SphereUnion> spheres;
  Box box = grid.Whole();
  if (options.pruning.limit_to_sphere) {
    spheres.emplace(origin_position, target_position, grid.extents);
    box = spheres->bounding_box();
  }
  const std::vector<Step> steps =
      grid.ndim == 2 ? SearchSteps<2>(directions_2d_c, lengths_2d_c, origin_position,
                                      target_position, options.pruning.constrain_direction)
                     : SearchSteps<3>(directions_3d_c, lengths_3d_c, origin_position,
                                      target_position, options.pruning.constrain_direction);
  const SphereUnion* limit = spheres ? &*spheres : nullptr;
  const auto window = window_of(box);
  using CostReader = decltype(window.reader);
  if (box.volume() <= options.max_dense_nodes) {
    SearchGrid<CostReader, DenseStore> graph(window, box, limit, steps, DenseStore(box.volume()));
    return RunSearch(graph, origin_position, target_position, options.return_all);
  }
  SearchGrid<CostReader, HashedStore> graph(window, box, limit, steps, HashedStore());
  return RunSearch(graph, origin_position, target_position, options.return_all);
}

// A window of the whole volume, read in place.
template <class CostReader>
auto WholeVolume(const CostReader& reader, const Grid& grid) {
  return [&reader, &grid](const Box&) { return CostWindow<CostReader>{reader, {0, 0, 0}, grid}; };
}

template <class T>
std::vector<WeightedPath> Search(const CostVolumeView<T>& costs, const Voxel& origin,
                                 std::span<const Voxel> targets, const SearchOptions& options) {
  const ArrayReader<T> reader{costs.values.data()};
  const Grid grid = CheckedGrid(costs);
  return SearchOn(WholeVolume(reader, grid), grid, origin, targets, options);
}

}  // namespace detail

template <class T>
WeightedPath DijkstraShortestPath(const CostVolumeView<T>& costs, const Voxel& origin,
                                  std::span<const Voxel> targets, Pruning pruning) {
  return std::move(detail::Search(costs, origin, targets, {pruning, false}).front());
}

template <class T>
WeightedPath DijkstraShortestPath(const CostVolumeView<T>& costs, const Voxel& origin,
                                  const Voxel& target, Pruning pruning) {
  return DijkstraShortestPath(costs, origin, std::span<const Voxel>(&target, 1), pruning);
}

template <class T>
std::vector<WeightedPath> DijkstraShortestPathsToAll(const CostVolumeView<T>& costs,
                                                     const Voxel& origin,
                                                     std::span<const Voxel> targets,
                                                     Pruning pruning) {
  return detail::Search(costs, origin, targets, {pruning, true});
}

WeightedPath DijkstraShortestPath(const PathCosts& costs, const Voxel& origin,
                                  std::span<const Voxel> targets, Pruning pruning) {
  const Shape& s = costs.shape();
  const std::int64_t extents[] = {s.depths, s.rows, s.cols};
  const Grid grid = GridOf(extents);
  return costs.WithReader([&](const auto& reader) {
    return std::move(
        detail::SearchOn(detail::WholeVolume(reader, grid), grid, origin, targets, {pruning, false})
            .front());
  });
}

WeightedPath DijkstraShortestPathOnWindow(const PathCostSource& costs, const Voxel& origin,
                                          std::span<const Voxel> targets,
                                          std::span<const Voxel> opened, Pruning pruning) {
  const Shape& s = costs.shape();
  const std::int64_t extents[] = {s.depths, s.rows, s.cols};
  const Grid grid = GridOf(extents);
  std::vector<double> values;
  const auto window_of = [&](const Box& box) {
    const Shape window_shape{box.extent(0), box.extent(1), box.extent(2)};
    costs.ReadWindow(VoxelOf(box.lo), window_shape, values);
    for (const Voxel& v : opened)
      if (v.d >= box.lo[0] && v.d <= box.hi[0] && v.r >= box.lo[1] && v.r <= box.hi[1] &&
          v.c >= box.lo[2] && v.c <= box.hi[2])
        values[static_cast<std::size_t>(
            window_shape.index(v.d - box.lo[0], v.r - box.lo[1], v.c - box.lo[2]))] = 0.0;
    Grid window_grid;
    window_grid.ndim = 3;
    window_grid.extents = {window_shape.depths, window_shape.rows, window_shape.cols};
    return detail::CostWindow<detail::ArrayReader<double>>{{values.data()}, box.lo, window_grid};
  };
  return std::move(detail::SearchOn(window_of, grid, origin, targets, {pruning, false}).front());
}

template Directions<2> FilteredDirections<2>(std::span<const Direction<2>>, std::span<const double>,
                                             const Voxel&, std::span<const Voxel>);
template Directions<3> FilteredDirections<3>(std::span<const Direction<3>>, std::span<const double>,
                                             const Voxel&, std::span<const Voxel>);

#define GLIA_DIJKSTRA_INSTANTIATE(T)                                                           \
  template std::vector<Edge> OutgoingEdges<T, 2>(const Voxel&, std::span<const Direction<2>>,  \
                                                 std::span<const double>,                      \
                                                 const CostVolumeView<T>&);                    \
  template std::vector<Edge> OutgoingEdges<T, 3>(const Voxel&, std::span<const Direction<3>>,  \
                                                 std::span<const double>,                      \
                                                 const CostVolumeView<T>&);                    \
  template std::vector<T> SphereLimitedCosts<T>(const CostVolumeView<T>&, const Voxel&,        \
                                                std::span<const Voxel>);                       \
  template std::vector<WeightedPath> detail::Search<T>(const CostVolumeView<T>&, const Voxel&, \
                                                       std::span<const Voxel>,                 \
                                                       const detail::SearchOptions&);          \
  template WeightedPath DijkstraShortestPath<T>(const CostVolumeView<T>&, const Voxel&,        \
                                                std::span<const Voxel>, Pruning);              \
  template WeightedPath DijkstraShortestPath<T>(const CostVolumeView<T>&, const Voxel&,        \
                                                const Voxel&, Pruning);                        \
  template std::vector<WeightedPath> DijkstraShortestPathsToAll<T>(                            \
      const CostVolumeView<T>&, const Voxel&, std::span<const Voxel>, Pruning);

GLIA_DIJKSTRA_INSTANTIATE(float)
GLIA_DIJKSTRA_INSTANTIATE(double)
#undef GLIA_DIJKSTRA_INSTANTIATE

}  // namespace glia::dijkstra_1_to_n
