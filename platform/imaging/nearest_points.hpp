// The nearest voxel of a growing set of voxels, exactly: squared distances in voxel units as
// 64-bit integers and, of equally near voxels, the one of the smallest flat index (the rule of
// EuclideanDistanceWithFeatures), with no limit on the distance. Memory grows with the set,
// not with the volume.
//
// The set is held as a few k-d trees of doubling sizes: an insertion builds a tree of the new
// voxels and merges it with the smaller trees, so each voxel is rebuilt a logarithmic number
// of times. A query searches every tree; queries only read, so any number may run at once,
// but never during an insertion.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"

namespace glia {

class NearestPoints {
 public:
  struct NearestPoint {
    std::int64_t index = -1;    // flat index of the nearest voxel; -1 for an empty set
    std::int64_t squared = -1;  // its squared distance; -1 for an empty set
  };

  // An empty set in a volume of `shape`. Throws std::length_error for an extent beyond 2^29.
  explicit NearestPoints(const Shape& shape);

  // Adds flat indices of the volume; a voxel inserted again changes no answer. Throws
  // std::out_of_range for an index outside the volume, with the set unchanged.
  void Insert(const std::vector<std::int64_t>& indices);

  // The nearest voxel of the set to `query`, inside the volume or not. Throws
  // std::out_of_range for a coordinate of 2^29 or more in magnitude.
  [[nodiscard]] NearestPoint Nearest(const Voxel& query) const;

  [[nodiscard]] const Shape& shape() const { return shape_; }

 private:
  struct Point {
    std::int32_t d, r, c;
    std::int64_t index;
  };
  struct BoxNode {
    std::int32_t low[3], high[3];        // bounding box of the points below
    std::int64_t smallest_index;         // of the points below
    std::int64_t begin, end;             // their range in the tree's points
    std::int32_t left = -1, right = -1;  // children; -1 for a leaf
  };
  struct Tree {
    std::vector<Point> points;
    std::vector<BoxNode> nodes;  // the root first
  };

  static Tree Build(std::vector<Point> points);
  static std::int32_t BuildNode(Tree& tree, std::int64_t begin, std::int64_t end);
  static void Search(const Tree& tree, std::int32_t node, const std::int64_t (&q)[3],
                     NearestPoint& best);

  Shape shape_;
  std::vector<Tree> trees_;  // the largest first; each at least twice the next
};

}  // namespace glia
