// A skeleton component as a tree: the minimum spanning tree of its voxels, two voxels being
// joined when they are 26-neighbours and each join weighing the length of the step between
// their centres (1, √2 or √3 voxels). Its total length is the skeleton length of the results;
// rooted at one voxel it gives the SWC tree of the component.
//
// Construction (Kruskal): every join of length 1 first, then √2, then √3; within one length
// the voxels in raster order, and for each voxel its forward neighbours in raster order; a
// join that would close a cycle is dropped. A loop of the skeleton is therefore cut at one of
// its longest joins, the last one met in that order, and a clump of voxels counts each voxel
// once rather than every one of its joins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia {

class SkeletonTree {
 public:
  // One join of the tree: positions of its two voxels in `sites`.
  using Edge = std::pair<std::int64_t, std::int64_t>;
  // A node of a rooted walk: position in `sites` and the position of its parent (-1 for the
  // root).
  struct SkeletonNode {
    std::int64_t site;
    std::int64_t parent;
  };

  // `sites` lie in a volume of `shape`; the positions of the tree refer to their order.
  // Throws std::invalid_argument for sites outside `shape` or listed twice.
  SkeletonTree(const VoxelList& sites, const Shape& shape);

  [[nodiscard]] std::int64_t size() const { return static_cast<std::int64_t>(flat_.size()); }
  [[nodiscard]] const std::vector<Edge>& edges() const { return edges_; }
  // True when the tree joins every voxel: one component under 26-adjacency.
  [[nodiscard]] bool spans() const {
    return size() == 0 || std::int64_t(edges_.size()) == size() - 1;
  }

  // How many joins of each direction the tree has, a direction being which of depth, row and
  // column change: index 4 x depth + 2 x row + column - 1 (0: column only, 6: all three).
  using JoinCountTable = std::array<std::int64_t, 7>;
  [[nodiscard]] JoinCountTable JoinCounts() const;

  // Sum of the joins' lengths, in voxels, or in micrometres with a voxel size: LengthOf its
  // join counts.
  [[nodiscard]] double Length(const std::optional<VoxelSize>& voxel_size_um = std::nullopt) const;

  // The length of joins counted as JoinCounts does (the counts of several trees may be
  // added): per direction the count times the join's length, each product formed exactly
  // from the decimal voxel size, summed exactly and rounded once. A tree of joins along one
  // axis of 0.2 um is then exactly as long as its count says (31.24, not 31.240000000000006).
  [[nodiscard]] static double LengthOf(const JoinCountTable& counts,
                                       const std::optional<VoxelSize>& voxel_size_um);

  // Every node reachable from `root` in depth-first order: a node comes after its parent and
  // the subtree of one child ends before the next child starts; children in the order of
  // their positions. Throws std::logic_error when the tree does not span.
  [[nodiscard]] std::vector<SkeletonNode> Walk(std::int64_t root) const;

  // The position of `voxel` in `sites`, or absent.
  [[nodiscard]] std::optional<std::int64_t> PositionOf(const Voxel& voxel) const;

 private:
  Shape shape_;
  std::vector<std::int64_t> flat_;     // flat index of each site, in site order
  std::vector<std::int64_t> by_flat_;  // site positions sorted by flat index
  std::vector<Edge> edges_;
};

}  // namespace glia
