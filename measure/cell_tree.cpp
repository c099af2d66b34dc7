#include "measure/cell_tree.hpp"

#include <stdexcept>
#include <string>

namespace glia::cell_tree {

std::array<double, 3> Centroid(const Soma& soma) {
  std::array<double, 3> centroid{0.0, 0.0, 0.0};
  const std::int64_t n = soma.n_sites();
  if (n == 0) return centroid;
  std::int64_t sums[3] = {0, 0, 0};
  for (const auto [d, r, c] : soma.sites) {
    sums[0] += d;
    sums[1] += r;
    sums[2] += c;
  }
  for (std::size_t axis = 0; axis < 3; ++axis) centroid[axis] = double(sums[axis]) / double(n);
  return centroid;
}

std::vector<CellNode> Built(const Soma& soma, const ExtensionList& extensions,
                            const std::vector<SkeletonTree>& trees,
                            const std::vector<std::optional<AttachmentRecord>>& attachments) {
  std::vector<CellNode> nodes{{Centroid(soma), Voxel{}, -1}};
  // The node position of each voxel of each extension placed so far (-1: not yet placed).
  std::vector<std::vector<std::int64_t>> node_of_site(extensions.size());
  const auto add = [&](const Voxel& v, std::int64_t parent) {
    nodes.push_back({{double(v.d), double(v.r), double(v.c)}, v, parent});
    return static_cast<std::int64_t>(nodes.size()) - 1;
  };

  for (const GlialComponent* record : soma.Extensions()) {
    const std::size_t k = attachments::PositionOf(extensions, record->uid);
    const std::string what =
        "extension " + std::to_string(record->uid) + " of soma " + std::to_string(soma.uid);
    if (!attachments[k]) throw std::logic_error(what + " has no attachment");
    const AttachmentRecord& a = *attachments[k];
    std::int64_t parent = 0;
    if (!a.parent_is_soma) {
      const std::size_t p = attachments::PositionOf(extensions, a.parent->uid);
      const std::optional<std::int64_t> at = trees[p].PositionOf(a.target);
      parent = at && !node_of_site[p].empty() ? node_of_site[p][*at] : -1;
      if (parent < 0)
        throw std::logic_error(what + " is attached to extension " + std::to_string(a.parent->uid) +
                               ", which is not placed before it");
    } else if (a.parent != &soma) {
      throw std::logic_error(what + " is attached to another soma");
    }
    for (auto site = a.interior.rbegin(); site != a.interior.rend(); ++site)
      parent = add(*site, parent);

    const Extension& extension = *extensions[k];
    const SkeletonTree& tree = trees[k];
    const std::optional<std::int64_t> root = tree.PositionOf(a.end_point);
    if (!root) throw std::logic_error(what + ": its end point is not one of its voxels");
    std::vector<std::int64_t>& placed = node_of_site[k];
    placed.assign(static_cast<std::size_t>(tree.size()), -1);
    for (const SkeletonTree::SkeletonNode& node : tree.Walk(*root))
      placed[node.site] = add(extension.sites[static_cast<std::size_t>(node.site)],
                              node.parent < 0 ? parent : placed[node.parent]);
  }
  return nodes;
}

}  // namespace glia::cell_tree
