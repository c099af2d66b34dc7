// Skeleton components cut into branches at their junctions, so that processes of two cells
// that cross or touch are attached each on its own instead of as one component.
//
// A junction is a 26-connected cluster of skeleton voxels with three or more skeleton
// neighbours. Removing the clusters leaves the branches; a branch of at most
// spur_voxels_c voxels that touches a cluster is a thinning spur and stays with it, and
// junctions joined by a branch of at most bridge_voxels_c voxels form one zone with it (two
// processes crossing at a shallow angle thin to two junctions a few voxels apart). At each
// zone, each other branch next to it (an arm) has the direction from its voxel next to the
// zone to the mean of its voxels up to direction_steps_c steps along it; pairs of arms that
// continue each other (turning by at most max_turn_degrees_c) are taken straightest first,
// each arm in one pair.
// - The zone's voxels go with the straightest pair, which stays one branch through it;
//   without such a pair, with the arm of most voxels.
// - Every further pair is a continuation: its two branches stay apart, and the connection
//   tries to link each to the other before any other target once one is attached.
// - Arms left without a pair at two different zones continue each other when they lie at
//   most pair_reach_c voxels apart, each pointing away from the other within
//   max_turn_degrees_c and the two opposite within it (a process that runs along another
//   for longer than a bridge before it leaves), straightest first.
// - The other branches are attached by the usual rules.
// A loop stays one branch when every junction on it joins it straight through; it is then
// cut where the skeleton tree cuts loops.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"

namespace glia::extension {

inline constexpr std::int64_t spur_voxels_c = 2;
inline constexpr std::int64_t bridge_voxels_c = 12;
inline constexpr int direction_steps_c = 6;
inline constexpr double pair_reach_c = 24.0;
inline constexpr double max_turn_degrees_c = 45.0;

// Two branches that continue each other through a zone they do not hold: `end_a` is the
// voxel of label `a` next to it, `end_b` that of label `b`.
struct Continuation {
  std::int64_t a = 0;
  Voxel end_a;
  std::int64_t b = 0;
  Voxel end_b;
  friend bool operator==(const Continuation&, const Continuation&) = default;
};

struct SplitSkeleton {
  LabelMap labels;  // 0 background, 1..count in raster order of each label's first voxel
  std::int64_t count = 0;
  std::vector<Continuation> continuations;  // by junction in raster order, then pair
};

// The branches of `skeleton` (every skeleton voxel keeps a label) and their continuations.
[[nodiscard]] SplitSkeleton SplitAtJunctions(const BinaryMap& skeleton);

// The same of a skeleton given as the flat indices of its voxels in a volume of `shape`, in
// increasing order: labels[k] is the label of points[k]. Memory grows with the points.
struct SparseSplitSkeleton {
  std::vector<std::int64_t> labels;
  std::int64_t count = 0;
  std::vector<Continuation> continuations;
};
[[nodiscard]] SparseSplitSkeleton SplitAtJunctions(const Shape& shape,
                                                   const std::vector<std::int64_t>& points);

}  // namespace glia::extension
