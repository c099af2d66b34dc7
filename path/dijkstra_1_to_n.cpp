#include "path/dijkstra_1_to_n.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "path/node_store.hpp"
#include "path/sphere_union.hpp"

namespace glia::dijkstra_1_to_n {
namespace {

using detail::box_h;
using detail::node_t;
using detail::position_h;

// Neighbour positions are computed in the tables' 16-bit type in the original method; within
// this extent they never overflow, so plain integers give the same positions.
constexpr std::int64_t max_extent_c = 32767;

std::string SiteText(std::span<const std::int64_t> site) {
  std::ostringstream text;
  text << '(';
  for (std::size_t axis = 0; axis < site.size(); ++axis) text << (axis ? ", " : "") << site[axis];
  text << ')';
  return text.str();
}

// A cost array seen as a volume: planes get one depth.
struct grid_h {
  std::size_t ndim = 0;
  position_h extents{1, 1, 1};
  position_h strides{0, 0, 1};

  [[nodiscard]] std::int64_t IndexOf(const position_h& pos) const {
    return pos[0] * strides[0] + pos[1] * strides[1] + pos[2];
  }
  [[nodiscard]] box_h Whole() const {
    return {{0, 0, 0}, {extents[0] - 1, extents[1] - 1, extents[2] - 1}};
  }

  // The site as a volume position; fails when it does not fit the array.
  [[nodiscard]] position_h Lifted(const site_h& site, const char* what) const {
    if (site.size() != ndim)
      throw std::invalid_argument(std::string(what) + " " + SiteText(site) + " has " +
                                  std::to_string(site.size()) + " coordinate(s); the cost matrix has " +
                                  std::to_string(ndim) + " dimension(s)");
    position_h pos{0, 0, 0};
    for (std::size_t axis = 0; axis < ndim; ++axis) pos[3 - ndim + axis] = site[axis];
    for (std::size_t axis = 0; axis < 3; ++axis)
      if (pos[axis] < 0 || pos[axis] >= extents[axis])
        throw std::out_of_range(std::string(what) + " " + SiteText(site) +
                                " lies outside the cost matrix");
    return pos;
  }

  [[nodiscard]] site_h Unlifted(const position_h& pos) const {
    return site_h(pos.begin() + static_cast<std::ptrdiff_t>(3 - ndim), pos.end());
  }
};

template <class T>
grid_h CheckedGrid(const cost_view_t<T>& costs) {
  const std::size_t ndim = costs.extents.size();
  if (ndim != 2 && ndim != 3)
    throw std::invalid_argument("Cost matrix has " + std::to_string(ndim) +
                                " dimension(s); Expecting 2 or 3");
  grid_h grid;
  grid.ndim = ndim;
  std::int64_t size = 1;
  for (std::size_t axis = 0; axis < ndim; ++axis) {
    const std::int64_t extent = costs.extents[axis];
    if (extent < 0 || extent > max_extent_c)
      throw std::invalid_argument("Cost matrix extent " + std::to_string(extent) + " along axis " +
                                  std::to_string(axis) + " is outside 0.." +
                                  std::to_string(max_extent_c));
    grid.extents[3 - ndim + axis] = extent;
    size *= extent;
  }
  if (size != static_cast<std::int64_t>(costs.values.size()))
    throw std::invalid_argument("Cost matrix holds " + std::to_string(costs.values.size()) +
                                " values for a shape of " + std::to_string(size));
  grid.strides = {grid.extents[1] * grid.extents[2], grid.extents[2], 1};
  return grid;
}

// One step direction prepared for a search: its offset, length, and flat offsets in the cost
// array and in the searched box.
struct step_h {
  position_h offset;
  double length;
  std::int64_t cost_offset;
  std::int64_t box_offset;
};

template <std::size_t N>
std::vector<step_h> Steps(const grid_h& grid, const box_h& box,
                          std::span<const direction_h<N>> directions,
                          std::span<const double> lengths) {
  std::vector<step_h> steps;
  steps.reserve(directions.size());
  for (std::size_t k = 0; k < directions.size(); ++k) {
    position_h offset{0, 0, 0};
    for (std::size_t axis = 0; axis < N; ++axis) offset[3 - N + axis] = directions[k][axis];
    steps.push_back({offset, lengths[k], grid.IndexOf(offset),
                     (offset[0] * box.extent(1) + offset[1]) * box.extent(2) + offset[2]});
  }
  return steps;
}

[[noreturn]] void FailNegativeCost(double cost, const grid_h& grid, const position_h& pos) {
  throw std::domain_error("Negative cost " + std::to_string(cost) + " at site " +
                          SiteText(grid.Unlifted(pos)) + " of the cost matrix");
}

// Calls on_edge(step index, weight) for every step from `pos` that stays inside `box` and
// enters a voxel of finite cost, in step order. The cost of `pos` itself is never read.
template <class T, class on_edge_t>
void ForEachOutgoingEdge(const grid_h& grid, const position_h& pos, std::int64_t cost_index,
                         std::span<const step_h> steps, const box_h& box, const T* costs,
                         on_edge_t&& on_edge) {
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const step_h& step = steps[k];
    const std::int64_t d = pos[0] + step.offset[0];
    const std::int64_t r = pos[1] + step.offset[1];
    const std::int64_t c = pos[2] + step.offset[2];
    if (d < box.lo[0] || d > box.hi[0] || r < box.lo[1] || r > box.hi[1] || c < box.lo[2] ||
        c > box.hi[2])
      continue;
    const T cost = costs[cost_index + step.cost_offset];
    if (!std::isfinite(cost)) continue;
    if (cost < 0) FailNegativeCost(static_cast<double>(cost), grid, {d, r, c});
    on_edge(k, static_cast<double>(cost) * step.length);
  }
}

// Dijkstra from `origin` until every target has been popped or the queue is empty. Per-voxel
// state lives in `store`, keyed by the index in `box`; with `spheres`, voxels outside the
// union count as blocked (decided when first reached).
template <class T, class store_t>
std::vector<path_nfo_h> RunSearch(const T* costs, const grid_h& grid, const box_h& box,
                                  std::span<const step_h> steps,
                                  const detail::sphere_union_t* spheres, const position_h& origin,
                                  std::span<const position_h> targets, bool return_all,
                                  store_t& store) {
  const std::int64_t box_rows = box.extent(1);
  const std::int64_t box_cols = box.extent(2);
  const auto key_of = [&](const position_h& pos) {
    return ((pos[0] - box.lo[0]) * box_rows + (pos[1] - box.lo[1])) * box_cols +
           (pos[2] - box.lo[2]);
  };
  const auto position_of = [&](std::int64_t key) {
    const std::int64_t col = key % box_cols;
    const std::int64_t rest = key / box_cols;
    return position_h{rest / box_rows + box.lo[0], rest % box_rows + box.lo[1], col + box.lo[2]};
  };

  // Pending targets: how many times each still occurs in the pending sequence.
  std::vector<std::pair<std::int64_t, std::int64_t>> remaining;
  for (const position_h& target : targets) remaining.emplace_back(key_of(target), 1);
  std::sort(remaining.begin(), remaining.end());
  std::size_t distinct = 0;
  for (std::size_t k = 0; k < remaining.size(); ++k) {
    if (distinct > 0 && remaining[distinct - 1].first == remaining[k].first)
      ++remaining[distinct - 1].second;
    else
      remaining[distinct++] = remaining[k];
  }
  remaining.resize(distinct);
  for (const auto& [key, count] : remaining) store.Get(key).flags |= node_t::pending_target;
  std::size_t pending = targets.size();

  priority_queue_t<std::int64_t, detail::node_catalog_t<store_t>> queue{
      detail::node_catalog_t<store_t>(store)};
  const std::int64_t origin_key = key_of(origin);
  {
    node_t& start = store.Get(origin_key);
    start.distance = 0.0;
    start.flags |= node_t::reached;
  }
  queue.Insert(0.0, origin_key);

  std::size_t last_ball = 0;
  while (const std::optional<std::pair<double, std::int64_t>> popped = queue.Pop()) {
    const auto [distance, key] = *popped;
    node_t& node = *store.Find(key);
    if (node.flags & node_t::pending_target) {  // never expanded
      auto entry = std::lower_bound(remaining.begin(), remaining.end(),
                                    std::pair<std::int64_t, std::int64_t>{key, 0});
      if (--entry->second == 0) node.flags &= ~node_t::pending_target;
      if (--pending > 0) continue;
      break;
    }
    if (node.flags & node_t::visited) continue;
    node.flags |= node_t::visited;

    const position_h pos = position_of(key);
    ForEachOutgoingEdge(grid, pos, grid.IndexOf(pos), steps, box, costs,
                        [&](std::size_t k, double weight) {
                          const std::int64_t next_key = key + steps[k].box_offset;
                          node_t& next = store.Get(next_key);
                          if (spheres != nullptr) {
                            if (!(next.flags & node_t::membership_known)) {
                              next.flags |= node_t::membership_known;
                              const position_h& offset = steps[k].offset;
                              if (spheres->Contains({pos[0] + offset[0], pos[1] + offset[1],
                                                     pos[2] + offset[2]},
                                                    last_ball))
                                next.flags |= node_t::member;
                            }
                            if (!(next.flags & node_t::member)) return;
                          }
                          const double candidate = distance + weight;
                          if ((next.flags & node_t::reached) && !(candidate < next.distance))
                            return;
                          next.distance = candidate;
                          next.step = static_cast<std::int8_t>(k);
                          next.flags |= node_t::reached;
                          queue.Insert(candidate, next_key);
                        });
  }

  const auto result_of = [&](const position_h& target) -> path_nfo_h {
    std::int64_t key = key_of(target);
    const node_t* node = store.Find(key);
    if (node == nullptr || !(node->flags & node_t::reached)) return {{}, std::nullopt};
    const double length = node->distance;
    site_path_h path;
    for (;;) {
      path.push_back(grid.Unlifted(position_of(key)));
      const node_t& at = *store.Find(key);
      if (at.step < 0) break;
      key -= steps[static_cast<std::size_t>(at.step)].box_offset;
    }
    std::reverse(path.begin(), path.end());
    return {std::move(path), length};
  };

  std::vector<path_nfo_h> results;
  if (return_all) {
    for (const position_h& target : targets) results.push_back(result_of(target));
    return results;
  }
  std::optional<std::size_t> choice;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const node_t* node = store.Find(key_of(targets[k]));
    if (node != nullptr && (node->flags & node_t::reached) && node->distance < best) {
      best = node->distance;
      choice = k;
    }
  }
  results.push_back(choice ? result_of(targets[*choice]) : path_nfo_h{{}, std::nullopt});
  return results;
}

template <std::size_t N>
directions_h<N> AllOf(std::span<const direction_h<N>> directions, std::span<const double> lengths) {
  return {{directions.begin(), directions.end()}, {lengths.begin(), lengths.end()}};
}

template <std::size_t N>
std::vector<step_h> SearchSteps(const grid_h& grid, const box_h& box, const site_h& origin,
                                const site_path_h& targets, bool constrain_direction,
                                std::span<const direction_h<N>> all_directions,
                                std::span<const double> all_lengths) {
  const directions_h<N> directions =
      constrain_direction ? FilteredDirections<N>(all_directions, all_lengths, origin, targets)
                          : AllOf<N>(all_directions, all_lengths);
  return Steps<N>(grid, box, directions.rows, directions.lengths);
}

}  // namespace

template <std::size_t N>
directions_h<N> FilteredDirections(std::span<const direction_h<N>> all_directions,
                                   std::span<const double> all_lengths, const site_h& origin,
                                   const site_path_h& targets) {
  if (all_lengths.size() != all_directions.size())
    throw std::invalid_argument("FilteredDirections: " + std::to_string(all_directions.size()) +
                                " directions but " + std::to_string(all_lengths.size()) +
                                " lengths");
  const auto check = [](const site_h& site, const char* what) {
    if (site.size() != N)
      throw std::invalid_argument(std::string("FilteredDirections: ") + what + " " +
                                  SiteText(site) + " does not have " + std::to_string(N) +
                                  " coordinates");
  };
  check(origin, "origin");
  // Straight lines from the origin to each target; integer dot products are exact.
  std::vector<std::array<std::int64_t, N>> lines;
  lines.reserve(targets.size());
  for (const site_h& target : targets) {
    check(target, "target");
    std::array<std::int64_t, N> line{};
    for (std::size_t axis = 0; axis < N; ++axis) line[axis] = target[axis] - origin[axis];
    lines.push_back(line);
  }
  directions_h<N> retained;
  for (std::size_t k = 0; k < all_directions.size(); ++k) {
    const bool towards_some_target = std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
      std::int64_t dot = 0;
      for (std::size_t axis = 0; axis < N; ++axis) dot += all_directions[k][axis] * line[axis];
      return dot >= 0;
    });
    if (towards_some_target) {
      retained.rows.push_back(all_directions[k]);
      retained.lengths.push_back(all_lengths[k]);
    }
  }
  return retained;
}

template <class T, std::size_t N>
std::vector<edge_h> OutgoingEdges(const site_h& node_pos,
                                  std::span<const direction_h<N>> valid_directions,
                                  std::span<const double> dir_lengths, const cost_view_t<T>& costs) {
  const grid_h grid = CheckedGrid(costs);
  if (grid.ndim != N)
    throw std::invalid_argument("OutgoingEdges: directions of " + std::to_string(N) +
                                " axes for a cost matrix of " + std::to_string(grid.ndim));
  if (dir_lengths.size() != valid_directions.size())
    throw std::invalid_argument("OutgoingEdges: " + std::to_string(valid_directions.size()) +
                                " directions but " + std::to_string(dir_lengths.size()) +
                                " lengths");
  const position_h pos = grid.Lifted(node_pos, "OutgoingEdges: node");
  const box_h whole = grid.Whole();
  const std::vector<step_h> steps = Steps<N>(grid, whole, valid_directions, dir_lengths);
  std::vector<edge_h> edges;
  ForEachOutgoingEdge(grid, pos, grid.IndexOf(pos), steps, whole, costs.values.data(),
                      [&](std::size_t k, double weight) {
                        const position_h& offset = steps[k].offset;
                        edges.push_back({grid.Unlifted({pos[0] + offset[0], pos[1] + offset[1],
                                                        pos[2] + offset[2]}),
                                         weight});
                      });
  return edges;
}

template <class T>
std::vector<T> SphereLimitedCosts(const cost_view_t<T>& costs, const site_h& origin,
                                  const site_path_h& targets) {
  const grid_h grid = CheckedGrid(costs);
  const position_h origin_pos = grid.Lifted(origin, "SphereLimitedCosts: origin");
  std::vector<position_h> target_pos;
  for (const site_h& target : targets) target_pos.push_back(grid.Lifted(target, "SphereLimitedCosts: target"));
  std::vector<T> limited(costs.values.size(), std::numeric_limits<T>::infinity());
  if (targets.empty()) return limited;
  const detail::sphere_union_t spheres(origin_pos, target_pos, grid.extents);
  const box_h& box = spheres.bounding_box();
  std::size_t last_ball = 0;
  for (std::int64_t d = box.lo[0]; d <= box.hi[0]; ++d)
    for (std::int64_t r = box.lo[1]; r <= box.hi[1]; ++r)
      for (std::int64_t c = box.lo[2]; c <= box.hi[2]; ++c)
        if (spheres.Contains({d, r, c}, last_ball)) {
          const std::int64_t index = grid.IndexOf({d, r, c});
          limited[static_cast<std::size_t>(index)] = costs.values[static_cast<std::size_t>(index)];
        }
  return limited;
}

namespace detail {

template <class T>
std::vector<path_nfo_h> Search(const cost_view_t<T>& costs, const site_h& origin,
                               const site_path_h& targets, const search_options_h& options) {
  const grid_h grid = CheckedGrid(costs);
  if (targets.empty()) throw std::invalid_argument("DijkstraShortestPath: no target given");
  const position_h origin_pos = grid.Lifted(origin, "DijkstraShortestPath: origin");
  std::vector<position_h> target_pos;
  target_pos.reserve(targets.size());
  for (const site_h& target : targets)
    target_pos.push_back(grid.Lifted(target, "DijkstraShortestPath: target"));

  // The searched box: the sphere union's bounding box, or the whole array.
  std::optional<sphere_union_t> spheres;
  box_h box = grid.Whole();
  if (options.limit_to_sphere) {
    spheres.emplace(origin_pos, target_pos, grid.extents);
    box = spheres->bounding_box();
  }
  const std::vector<step_h> steps =
      grid.ndim == 2
          ? SearchSteps<2>(grid, box, origin, targets, options.constrain_direction, directions_2d_c,
                           lengths_2d_c)
          : SearchSteps<3>(grid, box, origin, targets, options.constrain_direction, directions_3d_c,
                           lengths_3d_c);
  const sphere_union_t* limit = spheres ? &*spheres : nullptr;
  if (box.volume() <= options.max_dense_nodes) {
    dense_store_t store(box.volume());
    return RunSearch(costs.values.data(), grid, box, steps, limit, origin_pos, target_pos,
                     options.return_all, store);
  }
  hashed_store_t store;
  return RunSearch(costs.values.data(), grid, box, steps, limit, origin_pos, target_pos,
                   options.return_all, store);
}

}  // namespace detail

template <class T>
path_nfo_h DijkstraShortestPath(const cost_view_t<T>& costs, const site_h& origin,
                                const site_path_h& targets, bool limit_to_sphere,
                                bool constrain_direction) {
  return std::move(
      detail::Search(costs, origin, targets, {limit_to_sphere, constrain_direction, false})
          .front());
}

template <class T>
path_nfo_h DijkstraShortestPath(const cost_view_t<T>& costs, const site_h& origin,
                                const site_h& target, bool limit_to_sphere,
                                bool constrain_direction) {
  return DijkstraShortestPath(costs, origin, site_path_h{target}, limit_to_sphere,
                              constrain_direction);
}

template <class T>
std::vector<path_nfo_h> DijkstraShortestPathsToAll(const cost_view_t<T>& costs,
                                                   const site_h& origin,
                                                   const site_path_h& targets,
                                                   bool limit_to_sphere,
                                                   bool constrain_direction) {
  return detail::Search(costs, origin, targets, {limit_to_sphere, constrain_direction, true});
}

template directions_h<2> FilteredDirections<2>(std::span<const direction_h<2>>,
                                               std::span<const double>, const site_h&,
                                               const site_path_h&);
template directions_h<3> FilteredDirections<3>(std::span<const direction_h<3>>,
                                               std::span<const double>, const site_h&,
                                               const site_path_h&);

#define GLIA_DIJKSTRA_INSTANTIATE(T)                                                             \
  template std::vector<edge_h> OutgoingEdges<T, 2>(const site_h&, std::span<const direction_h<2>>, \
                                                   std::span<const double>,                      \
                                                   const cost_view_t<T>&);                       \
  template std::vector<edge_h> OutgoingEdges<T, 3>(const site_h&, std::span<const direction_h<3>>, \
                                                   std::span<const double>,                      \
                                                   const cost_view_t<T>&);                       \
  template std::vector<T> SphereLimitedCosts<T>(const cost_view_t<T>&, const site_h&,            \
                                                const site_path_h&);                             \
  template std::vector<path_nfo_h> detail::Search<T>(const cost_view_t<T>&, const site_h&,       \
                                                     const site_path_h&,                         \
                                                     const detail::search_options_h&);           \
  template path_nfo_h DijkstraShortestPath<T>(const cost_view_t<T>&, const site_h&,              \
                                              const site_path_h&, bool, bool);                   \
  template path_nfo_h DijkstraShortestPath<T>(const cost_view_t<T>&, const site_h&,              \
                                              const site_h&, bool, bool);                        \
  template std::vector<path_nfo_h> DijkstraShortestPathsToAll<T>(                                \
      const cost_view_t<T>&, const site_h&, const site_path_h&, bool, bool);

GLIA_DIJKSTRA_INSTANTIATE(float)
GLIA_DIJKSTRA_INSTANTIATE(double)
#undef GLIA_DIJKSTRA_INSTANTIATE

}  // namespace glia::dijkstra_1_to_n
