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

// Marks with `mark` the cell of the labelled voxel `label`.
void Mark(const SomaList& somas, std::int64_t label, std::vector<CellFlags>& flags,
          bool CellFlags::*mark) {
  if (label > 0)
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
                               const LabelPlanes& tree_labels, const VoxelSize& spacing) {
  std::vector<CellFlags> flags(somas.size());
  const Shape& s = tree_labels.shape;
  const std::int64_t D = s.depths, R = s.rows, C = s.cols;
  for (std::int64_t d = 0; d < D && R > 0 && C > 0; ++d) {
    const std::int64_t* plane = tree_labels.plane(d);
    const auto at = [&](std::int64_t r, std::int64_t c) { return plane[r * C + c]; };
    for (std::int64_t c = 0; c < C; ++c) {
      Mark(somas, at(0, c), flags, &CellFlags::touches_lateral_edge);
      Mark(somas, at(R - 1, c), flags, &CellFlags::touches_lateral_edge);
    }
    for (std::int64_t r = 0; r < R; ++r) {
      Mark(somas, at(r, 0), flags, &CellFlags::touches_lateral_edge);
      Mark(somas, at(r, C - 1), flags, &CellFlags::touches_lateral_edge);
    }
    if (d == 0 || d == D - 1)
      for (std::int64_t i = 0; i < R * C; ++i)
        Mark(somas, plane[i], flags, &CellFlags::touches_depth_edge);
  }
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
