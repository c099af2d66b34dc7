// One-to-many shortest paths on the voxel grid of a cost volume (2 or 3 axes): Dijkstra's
// algorithm from one origin to the nearest of several targets, each voxel joined to its 8 or
// 26 neighbours, a step costing the entered voxel's cost times the step's Euclidean length.
// Optional pruning: only voxels inside the union of the target spheres (SphereLimitedCosts),
// only steps that do not point away from every target (FilteredDirections).
//
// Ties are fixed: equal priorities leave the queue in the order of their last insertion,
// neighbours are relaxed in table order, only a strictly smaller length replaces a
// predecessor, and among targets of equal length the first in the caller's order wins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "model/path_costs.hpp"
#include "model/type.hpp"
#include "path/priority_queue.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"

namespace glia::dijkstra_1_to_n {

// A read-only cost array of any number of axes in raster order (last axis fastest). A finite
// value is the cost of entering that voxel; any other value blocks it. The voxels of a planar
// array (2 axes) have depth 0.
template <class T>
struct CostVolumeView {
  std::span<const T> values;
  std::vector<std::int64_t> extents;  // one per axis
};

template <std::size_t N>
using Direction = std::array<std::int16_t, N>;

namespace detail {
template <std::size_t N>
constexpr std::array<Direction<N>, (N == 2 ? 8 : 26)> AllDirections() {
  std::array<Direction<N>, (N == 2 ? 8 : 26)> rows{};
  std::size_t n = 0;
  constexpr int count = N == 2 ? 9 : 27;
  for (int code = 0; code < count; ++code) {  // lexicographic, first axis slowest
    Direction<N> row{};
    for (std::size_t axis = 0, rest = code; axis < N; ++axis, rest /= 3)
      row[N - 1 - axis] = static_cast<std::int16_t>(int(rest % 3) - 1);
    bool zero = true;
    for (const std::int16_t offset : row) zero = zero && offset == 0;
    if (!zero) rows[n++] = row;
  }
  return rows;
}

template <std::size_t N, std::size_t M>
constexpr std::array<double, M> LengthsOf(const std::array<Direction<N>, M>& rows) {
  constexpr double lengths_by_nonzeros[] = {0.0, 1.0, 1.4142135623730951, 1.7320508075688772};
  std::array<double, M> lengths{};
  for (std::size_t k = 0; k < M; ++k) {
    int nonzeros = 0;
    for (const std::int16_t offset : rows[k]) nonzeros += offset != 0;
    lengths[k] = lengths_by_nonzeros[nonzeros];
  }
  return lengths;
}
}  // namespace detail

// Step directions in relaxation order: every offset in {-1, 0, 1} per axis except zero,
// lexicographic with the first axis slowest; and the Euclidean length of each.
inline constexpr std::array<Direction<2>, 8> directions_2d_c = detail::AllDirections<2>();
inline constexpr std::array<double, 8> lengths_2d_c = detail::LengthsOf(directions_2d_c);
inline constexpr std::array<Direction<3>, 26> directions_3d_c = detail::AllDirections<3>();
inline constexpr std::array<double, 26> lengths_3d_c = detail::LengthsOf(directions_3d_c);

// Retained rows of a direction table and their lengths, in table order.
template <std::size_t N>
struct Directions {
  std::vector<Direction<N>> rows;
  std::vector<double> lengths;
};

// One edge leaving a voxel: the successor and the weight of the step into it.
struct Edge {
  Voxel successor;
  double weight;
};

// The two prunings of a search. The connection phases search with both, the rendering of an
// extension's skeleton with neither.
struct Pruning {
  bool limit_to_sphere = true;      // only voxels inside the union of the target spheres
  bool constrain_direction = true;  // only steps that do not point away from every target
};
inline constexpr Pruning full_pruning_c{true, true};
inline constexpr Pruning no_pruning_c{false, false};

// The rows of `all_directions` whose dot product with at least one straight line
// (target - origin) is 0 or more: a step is dropped only when it points away from every
// target.
template <std::size_t N>
[[nodiscard]] Directions<N> FilteredDirections(std::span<const Direction<N>> all_directions,
                                               std::span<const double> all_lengths,
                                               const Voxel& origin, std::span<const Voxel> targets);

// The edges leaving `node_position` along `valid_directions`, in their order: neighbours inside
// `costs` with a finite cost, weight = cost x direction length (64-bit).
template <class T, std::size_t N>
[[nodiscard]] std::vector<Edge> OutgoingEdges(const Voxel& node_position,
                                              std::span<const Direction<N>> valid_directions,
                                              std::span<const double> direction_lengths,
                                              const CostVolumeView<T>& costs);

// A copy of `costs` in which every voxel outside the union of the target spheres is set to
// +inf. The sphere of target t is the closed ball centred on the midpoint of t and the origin
// (rounded half to even per axis) just large enough to hold both.
template <class T>
[[nodiscard]] std::vector<T> SphereLimitedCosts(const CostVolumeView<T>& costs, const Voxel& origin,
                                                std::span<const Voxel> targets);

// The cheapest path from `origin` to the nearest reachable target, both included, and its
// length; (empty path, absent) when no target is reached. `costs` has 2 or 3 axes and is only
// read; one voxel as target behaves as a sequence of one.
template <class T>
[[nodiscard]] WeightedPath DijkstraShortestPath(const CostVolumeView<T>& costs, const Voxel& origin,
                                                std::span<const Voxel> targets,
                                                Pruning pruning = full_pruning_c);
template <class T>
[[nodiscard]] WeightedPath DijkstraShortestPath(const CostVolumeView<T>& costs, const Voxel& origin,
                                                const Voxel& target,
                                                Pruning pruning = full_pruning_c);

// The same search on the costs of the connection phases, formed voxel by voxel as it reads
// them (3 axes).
[[nodiscard]] WeightedPath DijkstraShortestPath(const PathCosts& costs, const Voxel& origin,
                                                std::span<const Voxel> targets,
                                                Pruning pruning = full_pruning_c);

// The same search on costs read from a window over the box it searches (3 axes): positions,
// spheres, directions and ties are those of the whole volume, so the result is that of the
// search on the costs held whole. The voxels of `opened` cost 0 in the window.
[[nodiscard]] WeightedPath DijkstraShortestPathOnWindow(const PathCostSource& costs,
                                                        const Voxel& origin,
                                                        std::span<const Voxel> targets,
                                                        std::span<const Voxel> opened,
                                                        Pruning pruning = full_pruning_c);

// One result per target, in the caller's order; (empty path, absent) for every target that
// was not reached.
template <class T>
[[nodiscard]] std::vector<WeightedPath> DijkstraShortestPathsToAll(
    const CostVolumeView<T>& costs, const Voxel& origin, std::span<const Voxel> targets,
    Pruning pruning = full_pruning_c);

namespace detail {
// Searched boxes of at most this many voxels keep their per-voxel state in a dense array,
// larger ones in a hash table.
inline constexpr std::int64_t max_dense_nodes_c = std::int64_t{1} << 20;

struct SearchOptions {
  Pruning pruning;
  bool return_all = false;
  std::int64_t max_dense_nodes = max_dense_nodes_c;
};

// The search behind the public forms: one result per target with return_all, else one result.
template <class T>
[[nodiscard]] std::vector<WeightedPath> Search(const CostVolumeView<T>& costs, const Voxel& origin,
                                               std::span<const Voxel> targets,
                                               const SearchOptions& options);
}  // namespace detail

}  // namespace glia::dijkstra_1_to_n
