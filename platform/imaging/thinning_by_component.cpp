// Components found by flood fill over a bit per voxel; each task fills its component again,
// from its first voxel, into a box of its own, so no label map of the volume is needed.
#include "platform/imaging/thinning_by_component.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/imaging/thinning.hpp"
#include "platform/system/parallel.hpp"
#include "platform/system/progress.hpp"

namespace glia {

namespace {

// Calls visit(j) for every 26-neighbour j of flat index i inside `shape`.
template <class Visit>
void ForEachNeighbour(const Shape& shape, std::int64_t i, const Visit& visit) {
  const std::int64_t d = i / shape.plane(), r = (i / shape.cols) % shape.rows, c = i % shape.cols;
  for (std::int64_t dd = std::max<std::int64_t>(d - 1, 0); dd <= std::min(d + 1, shape.depths - 1);
       ++dd)
    for (std::int64_t rr = std::max<std::int64_t>(r - 1, 0); rr <= std::min(r + 1, shape.rows - 1);
         ++rr)
      for (std::int64_t cc = std::max<std::int64_t>(c - 1, 0);
           cc <= std::min(c + 1, shape.cols - 1); ++cc)
        visit(shape.index(dd, rr, cc));
}

// The component of `box` alone in a volume of the box's extent.
BinaryMap MaskedBox(const BinaryMap& map, const ComponentBox& box) {
  const Shape shape = map.shape();
  const Shape local_shape{box.high[0] - box.low[0], box.high[1] - box.low[1],
                          box.high[2] - box.low[2]};
  BinaryMap local(local_shape);
  const auto local_index = [&](std::int64_t i) {
    return local_shape.index(i / shape.plane() - box.low[0],
                             (i / shape.cols) % shape.rows - box.low[1],
                             i % shape.cols - box.low[2]);
  };
  std::vector<std::int64_t> queue{box.first};
  local[local_index(box.first)] = 1;
  while (!queue.empty()) {
    const std::int64_t i = queue.back();
    queue.pop_back();
    ForEachNeighbour(shape, i, [&](std::int64_t j) {
      if (map[j] == 0) return;
      std::int8_t& mark = local[local_index(j)];
      if (mark != 0) return;
      mark = 1;
      queue.push_back(j);
    });
  }
  return local;
}

void ThinComponent(const BinaryMap& map, const ComponentBox& box, BinaryMap& out) {
  const BinaryMap skeleton = ThinnedWithoutProgress(MaskedBox(map, box));
  const Shape local = skeleton.shape();
  for (std::int64_t d = 0; d < local.depths; ++d)
    for (std::int64_t r = 0; r < local.rows; ++r) {
      const std::int8_t* from = &skeleton(d, r, 0);
      std::int8_t* to = &out(box.low[0] + d, box.low[1] + r, box.low[2]);
      for (std::int64_t c = 0; c < local.cols; ++c)
        if (from[c] != 0) to[c] = 1;  // only this component's voxels: no other task writes them
    }
}

}  // namespace

std::vector<ComponentBox> ComponentBoxes(const BinaryMap& map) {
  const Shape shape = map.shape();
  std::vector<std::uint64_t> seen(static_cast<std::size_t>((map.size() + 63) / 64), 0);
  const auto see = [&](std::int64_t i) {
    std::uint64_t& word = seen[static_cast<std::size_t>(i / 64)];
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    const bool before = (word & bit) != 0;
    word |= bit;
    return before;
  };
  std::vector<ComponentBox> boxes;
  std::vector<std::int64_t> queue;
  const std::int64_t n = map.size();
  for (std::int64_t start = 0; start < n; ++start) {
    // Eight background voxels at a time: the map is mostly background.
    if (std::uint64_t word = 0; start % 8 == 0 && start + 8 <= n) {
      std::memcpy(&word, map.data() + start, 8);
      if (word == 0) {
        start += 7;
        continue;
      }
    }
    if (map[start] == 0 || see(start)) continue;
    ComponentBox box{start, 0, {shape.depths, shape.rows, shape.cols}, {0, 0, 0}};
    queue.assign(1, start);
    while (!queue.empty()) {
      const std::int64_t i = queue.back();
      queue.pop_back();
      ++box.voxels;
      const std::array<std::int64_t, 3> at{i / shape.plane(), (i / shape.cols) % shape.rows,
                                           i % shape.cols};
      for (int axis = 0; axis < 3; ++axis) {
        box.low[axis] = std::min(box.low[axis], at[axis]);
        box.high[axis] = std::max(box.high[axis], at[axis] + 1);
      }
      ForEachNeighbour(shape, i, [&](std::int64_t j) {
        if (map[j] != 0 && !see(j)) queue.push_back(j);
      });
    }
    boxes.push_back(box);
  }
  return boxes;
}

BinaryMap ThinnedByComponent(const RunContext& context, const BinaryMap& map, EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::OutsideIsBackground, "ThinnedByComponent");
  std::vector<ComponentBox> boxes = ComponentBoxes(map);
  // Largest first, so that the longest tasks do not start last.
  std::stable_sort(boxes.begin(), boxes.end(), [](const ComponentBox& a, const ComponentBox& b) {
    return a.voxels > b.voxels;
  });
  BinaryMap out(map.shape());
  const auto n = static_cast<std::int64_t>(boxes.size());
  std::atomic<std::int64_t> next{0};
  std::atomic<std::int64_t> done{0};
  progress::Step progress(context, "thinning component");
  const std::thread::id caller = std::this_thread::get_id();
  // Each worker takes the next component until none is left; the progress line, and the
  // cancellation it checks, only on the calling thread.
  const std::int64_t workers = std::min<std::int64_t>(n, parallel::Threads());
  parallel::For(workers, 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t worker = first; worker < last; ++worker)
      for (std::int64_t k = next++; k < n; k = next++) {
        // Isolated: a thread waiting inside the component's own parallel loops takes no
        // other component meanwhile.
        try {
          tbb::this_task_arena::isolate(
              [&] { ThinComponent(map, boxes[static_cast<std::size_t>(k)], out); });
        } catch (...) {
          next = n;  // the other workers start no further component
          throw;
        }
        const std::int64_t finished = ++done;
        if (std::this_thread::get_id() == caller) progress.Update(finished, n);
      }
  });
  return out;
}

}  // namespace glia
