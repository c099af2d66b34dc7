#include "measure/cell_flags.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "measure/cell_tree.hpp"

namespace glia::cell_flags {
namespace {

// The position of the soma with this uid in `somas`, or none for a label of no soma.
std::optional<std::size_t> PositionOf(const SomaList& somas, std::int64_t uid) {
  if (uid < 1 || static_cast<std::size_t>(uid) > somas.size()) return std::nullopt;
  const auto at = static_cast<std::size_t>(uid - 1);
  if (somas[at]->uid == uid) return at;
  for (std::size_t s = 0; s < somas.size(); ++s)
    if (somas[s]->uid == uid) return s;
  return std::nullopt;
}

// Marks with `mark` the cell of every labelled voxel (d, r, c) for d in [d0, d1), r in
// [r0, r1) and c in [c0, c1).
void MarkBox(const SomaList& somas, const LabelMap& labels, std::vector<CellFlags>& flags,
             bool CellFlags::*mark, std::array<std::int64_t, 6> box) {
  const auto [d0, d1, r0, r1, c0, c1] = box;
  for (std::int64_t d = d0; d < d1; ++d)
    for (std::int64_t r = r0; r < r1; ++r)
      for (std::int64_t c = c0; c < c1; ++c)
        if (const std::int64_t label = labels(d, r, c); label > 0)
          if (const auto at = PositionOf(somas, label)) flags[*at].*mark = true;
}

}  // namespace

SkeletonVoxelCounts SkeletonCounts(const SomaList& somas, const ExtensionList& extensions) {
  SkeletonVoxelCounts counts;
  for (const auto& extension : extensions) counts.total += extension->n_sites();
  counts.by_soma.reserve(somas.size());
  for (const auto& soma : somas) {
    std::int64_t voxels = 0;
    for (const GlialComponent* record : soma->Extensions()) voxels += record->n_sites();
    counts.by_soma.push_back(voxels);
  }
  return counts;
}

std::vector<CellFlags> Flagged(const SomaList& somas, const ExtensionList& extensions,
                               const LabelMap& tree_labels, const VoxelSize& spacing) {
  std::vector<CellFlags> flags(somas.size());
  const Shape& s = tree_labels.shape();
  const std::int64_t D = s.depths, R = s.rows, C = s.cols;
  for (const auto& face : {std::array<std::int64_t, 6>{0, D, 0, 1, 0, C},
                           {0, D, R - 1, R, 0, C},
                           {0, D, 0, R, 0, 1},
                           {0, D, 0, R, C - 1, C}})
    MarkBox(somas, tree_labels, flags, &CellFlags::touches_lateral_edge, face);
  for (const auto& face : {std::array<std::int64_t, 6>{0, 1, 0, R, 0, C}, {D - 1, D, 0, R, 0, C}})
    MarkBox(somas, tree_labels, flags, &CellFlags::touches_depth_edge, face);
  const SkeletonVoxelCounts counts = SkeletonCounts(somas, extensions);
  for (std::size_t k = 0; k < somas.size(); ++k) {
    const Soma& soma = *somas[k];
    CellFlags& flag = flags[k];
    const std::array<double, 3> centroid = cell_tree::Centroid(soma);
    // Voxel centres sit at 0 .. n - 1, so the block's faces are half a voxel beyond them.
    const auto nearer = [](double at, std::int64_t n, double size) {
      return std::min((at + 0.5) * size, (double(n) - 0.5 - at) * size);
    };
    flag.edge_distance = std::min(nearer(centroid[1], s.rows, spacing.row),
                                  nearer(centroid[2], s.cols, spacing.col));
    flag.has_tree = soma.has_extensions();
    if (counts.total > 0) flag.skeleton_share = double(counts.by_soma[k]) / double(counts.total);
  }
  return flags;
}

}  // namespace glia::cell_flags
