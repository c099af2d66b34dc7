// The voxel graph as one path search sees it: voxel keys, their state, and the edges leaving a
// voxel, all decided when the search reaches them.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "path/node_store.hpp"
#include "path/sphere_union.hpp"
#include "platform/core/voxel.hpp"

namespace glia::dijkstra_1_to_n::detail {

[[nodiscard]] inline Position PositionOf(const Voxel& v) { return {v.d, v.r, v.c}; }
[[nodiscard]] inline Voxel VoxelOf(const Position& position) {
  return {position[0], position[1], position[2]};
}

// A cost array of 2 or 3 axes seen as a volume: planes get one depth.
struct Grid {
  std::size_t ndim = 0;
  Position extents{1, 1, 1};

  [[nodiscard]] std::int64_t IndexOf(const Position& position) const {
    return (position[0] * extents[1] + position[1]) * extents[2] + position[2];
  }
  [[nodiscard]] Box Whole() const {
    return {{0, 0, 0}, {extents[0] - 1, extents[1] - 1, extents[2] - 1}};
  }
};

// One step direction of a search, lifted to three axes.
struct Step {
  Position offset;
  double length;
};

[[noreturn]] inline void FailNegativeCost(double cost, const Position& position) {
  throw std::domain_error("Negative cost " + std::to_string(cost) + " at site " +
                          VoxelText(VoxelOf(position)) + " of the cost matrix");
}

// Costs read from an array in place, by flat index.
template <class T>
struct ArrayReader {
  const T* values;
  [[nodiscard]] T operator()(std::int64_t i) const { return values[i]; }
};

// Where a search reads its costs: `reader` gives the cost of a flat index of `grid`, an array
// whose first voxel is `first` of the volume (the whole volume, or a window over the box).
template <class CostReader>
struct CostWindow {
  CostReader reader;
  Position first{0, 0, 0};
  Grid grid;
};

// Reads the caller's costs through a CostWindow and decides sphere membership when a step
// first reaches a voxel; keys are indices in the searched box, state lives in `Store`
// (DenseStore or HashedStore). Positions are the volume's; only the cost index is the
// window's.
template <class CostReader, class Store>
class SearchGrid {
 public:
  SearchGrid(const CostWindow<CostReader>& costs, const Box& box, const SphereUnion* spheres,
             std::span<const Step> steps, Store store)
      : costs_(costs.reader),
        first_(costs.first),
        grid_(costs.grid),
        box_(box),
        rows_(box.extent(1)),
        cols_(box.extent(2)),
        spheres_(spheres),
        steps_(steps),
        store_(std::move(store)) {
    key_offsets_.reserve(steps.size());
    cost_offsets_.reserve(steps.size());
    for (const Step& step : steps) {
      key_offsets_.push_back((step.offset[0] * rows_ + step.offset[1]) * cols_ + step.offset[2]);
      cost_offsets_.push_back(grid_.IndexOf(step.offset));
    }
  }

  [[nodiscard]] std::int64_t KeyOf(const Position& position) const {
    return ((position[0] - box_.lo[0]) * rows_ + (position[1] - box_.lo[1])) * cols_ +
           (position[2] - box_.lo[2]);
  }
  [[nodiscard]] Position PositionOf(std::int64_t key) const {
    const std::int64_t col = key % cols_;
    const std::int64_t rest = key / cols_;
    return {rest / rows_ + box_.lo[0], rest % rows_ + box_.lo[1], col + box_.lo[2]};
  }
  [[nodiscard]] std::int64_t PredecessorKey(std::int64_t key, std::size_t step) const {
    return key - key_offsets_[step];
  }

  [[nodiscard]] node_t& Get(std::int64_t key) { return store_.Get(key); }
  [[nodiscard]] node_t* Find(std::int64_t key) { return store_.Find(key); }

  // Calls on_edge(step index, successor key, weight) for every step from `key` that stays in
  // the box and enters a voxel of finite cost inside the spheres, in step order. The cost of
  // the voxel being left is never read.
  template <class OnEdge>
  void ForEachEdge(std::int64_t key, OnEdge&& on_edge) {
    const Position position = PositionOf(key);
    const std::int64_t cost_index =
        grid_.IndexOf({position[0] - first_[0], position[1] - first_[1], position[2] - first_[2]});
    for (std::size_t k = 0; k < steps_.size(); ++k) {
      const Position next_position{position[0] + steps_[k].offset[0],
                                   position[1] + steps_[k].offset[1],
                                   position[2] + steps_[k].offset[2]};
      if (next_position[0] < box_.lo[0] || next_position[0] > box_.hi[0] ||
          next_position[1] < box_.lo[1] || next_position[1] > box_.hi[1] ||
          next_position[2] < box_.lo[2] || next_position[2] > box_.hi[2])
        continue;
      const auto cost = costs_(cost_index + cost_offsets_[k]);
      if (!std::isfinite(cost)) continue;
      if (cost < 0) FailNegativeCost(static_cast<double>(cost), next_position);
      const std::int64_t next = key + key_offsets_[k];
      if (spheres_ != nullptr && !Member(next, next_position)) continue;
      on_edge(k, next, static_cast<double>(cost) * steps_[k].length);
    }
  }

 private:
  [[nodiscard]] bool Member(std::int64_t key, const Position& position) {
    node_t& node = store_.Get(key);
    if (!(node.flags & node_t::membership_known)) {
      node.flags |= node_t::membership_known;
      if (spheres_->Contains(position, last_ball_)) node.flags |= node_t::member;
    }
    return node.flags & node_t::member;
  }

  CostReader costs_;
  Position first_;
  Grid grid_;  // of the cost window
  Box box_;
  std::int64_t rows_, cols_;  // of the box
  const SphereUnion* spheres_;
  std::span<const Step> steps_;
  std::vector<std::int64_t> key_offsets_, cost_offsets_;
  Store store_;
  std::size_t last_ball_ = 0;
};

}  // namespace glia::dijkstra_1_to_n::detail
