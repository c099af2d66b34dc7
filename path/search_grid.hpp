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

[[nodiscard]] inline position_h PositionOf(const Voxel& v) { return {v.d, v.r, v.c}; }
[[nodiscard]] inline Voxel VoxelOf(const position_h& pos) { return {pos[0], pos[1], pos[2]}; }

// A cost array of 2 or 3 axes seen as a volume: planes get one depth.
struct grid_h {
  std::size_t ndim = 0;
  position_h extents{1, 1, 1};

  [[nodiscard]] std::int64_t IndexOf(const position_h& pos) const {
    return (pos[0] * extents[1] + pos[1]) * extents[2] + pos[2];
  }
  [[nodiscard]] box_h Whole() const {
    return {{0, 0, 0}, {extents[0] - 1, extents[1] - 1, extents[2] - 1}};
  }
};

// One step direction of a search, lifted to three axes.
struct step_h {
  position_h offset;
  double length;
};

[[noreturn]] inline void FailNegativeCost(double cost, const position_h& pos) {
  throw std::domain_error("Negative cost " + std::to_string(cost) + " at site " +
                          VoxelText(VoxelOf(pos)) + " of the cost matrix");
}

// Costs read from an array in place, by flat index.
template <class T>
struct array_reader_t {
  const T* values;
  [[nodiscard]] T operator()(std::int64_t i) const { return values[i]; }
};

// Reads the caller's costs through `reader_t` (the cost of a flat index) and decides sphere
// membership when a step first reaches a voxel; keys are indices in the searched box, state
// lives in `store_t` (dense_store_t or hashed_store_t).
template <class reader_t, class store_t>
class search_grid_t {
 public:
  search_grid_t(reader_t costs, const grid_h& grid, const box_h& box, const sphere_union_t* spheres,
                std::span<const step_h> steps, store_t store)
      : costs_(costs),
        grid_(grid),
        box_(box),
        rows_(box.extent(1)),
        cols_(box.extent(2)),
        spheres_(spheres),
        steps_(steps),
        store_(std::move(store)) {
    key_offsets_.reserve(steps.size());
    cost_offsets_.reserve(steps.size());
    for (const step_h& step : steps) {
      key_offsets_.push_back((step.offset[0] * rows_ + step.offset[1]) * cols_ + step.offset[2]);
      cost_offsets_.push_back(grid.IndexOf(step.offset));
    }
  }

  [[nodiscard]] std::int64_t KeyOf(const position_h& pos) const {
    return ((pos[0] - box_.lo[0]) * rows_ + (pos[1] - box_.lo[1])) * cols_ + (pos[2] - box_.lo[2]);
  }
  [[nodiscard]] position_h PositionOf(std::int64_t key) const {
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
  template <class on_edge_t>
  void ForEachEdge(std::int64_t key, on_edge_t&& on_edge) {
    const position_h pos = PositionOf(key);
    const std::int64_t cost_index = grid_.IndexOf(pos);
    for (std::size_t k = 0; k < steps_.size(); ++k) {
      const position_h next_pos{pos[0] + steps_[k].offset[0], pos[1] + steps_[k].offset[1],
                                pos[2] + steps_[k].offset[2]};
      if (next_pos[0] < box_.lo[0] || next_pos[0] > box_.hi[0] || next_pos[1] < box_.lo[1] ||
          next_pos[1] > box_.hi[1] || next_pos[2] < box_.lo[2] || next_pos[2] > box_.hi[2])
        continue;
      const auto cost = costs_(cost_index + cost_offsets_[k]);
      if (!std::isfinite(cost)) continue;
      if (cost < 0) FailNegativeCost(static_cast<double>(cost), next_pos);
      const std::int64_t next = key + key_offsets_[k];
      if (spheres_ != nullptr && !Member(next, next_pos)) continue;
      on_edge(k, next, static_cast<double>(cost) * steps_[k].length);
    }
  }

 private:
  [[nodiscard]] bool Member(std::int64_t key, const position_h& pos) {
    node_t& node = store_.Get(key);
    if (!(node.flags & node_t::membership_known)) {
      node.flags |= node_t::membership_known;
      if (spheres_->Contains(pos, last_ball_)) node.flags |= node_t::member;
    }
    return node.flags & node_t::member;
  }

  reader_t costs_;
  grid_h grid_;
  box_h box_;
  std::int64_t rows_, cols_;  // of the box
  const sphere_union_t* spheres_;
  std::span<const step_h> steps_;
  std::vector<std::int64_t> key_offsets_, cost_offsets_;
  store_t store_;
  std::size_t last_ball_ = 0;
};

}  // namespace glia::dijkstra_1_to_n::detail
