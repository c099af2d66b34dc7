#include "results/swc.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "platform/system/number_format.hpp"

namespace glia::swc {
namespace {

// Node positions and radii in the file's unit.
class placement_t {
 public:
  explicit placement_t(const std::optional<VoxelSize>& voxel_size_um) : size_(voxel_size_um) {}

  void Place(swc_node_t& node, double d, double r, double c) const {
    node.x = size_ ? c * size_->col : c;
    node.y = size_ ? r * size_->row : r;
    node.z = size_ ? d * size_->depth : d;
  }
  [[nodiscard]] double ProcessRadius(float scale) const {
    return size_ ? double{scale} * ((size_->row + size_->col) / 2.0) : double{scale};
  }
  [[nodiscard]] double Volume(std::int64_t voxels) const {
    return size_ ? double(voxels) * size_->volume() : double(voxels);
  }

 private:
  std::optional<VoxelSize> size_;
};

swc_node_t SomaNode(const soma_t& soma, const placement_t& placement) {
  swc_node_t node{1, soma_type_c, 0.0, 0.0, 0.0, 0.0, -1};
  const std::int64_t n = soma.n_sites();
  if (n == 0) return node;
  std::int64_t sums[3] = {0, 0, 0};
  for (const auto [d, r, c] : soma.sites) {
    sums[0] += d;
    sums[1] += r;
    sums[2] += c;
  }
  placement.Place(node, double(sums[0]) / double(n), double(sums[1]) / double(n),
                  double(sums[2]) / double(n));
  node.radius = std::cbrt(3.0 * placement.Volume(n) / (4.0 * std::numbers::pi));
  return node;
}

}  // namespace

std::vector<swc_node_t> SomaTree(const soma_t& soma, const extensions_t& extensions,
                                 const std::vector<skeleton_tree_t>& trees,
                                 const std::vector<std::optional<attachment_t>>& attachments,
                                 const Volume<float>& ext_scales,
                                 const std::optional<VoxelSize>& voxel_size_um) {
  const placement_t placement(voxel_size_um);
  std::vector<swc_node_t> nodes{SomaNode(soma, placement)};
  // The node index of each voxel of each extension written so far (0: not yet written).
  std::vector<std::vector<std::int64_t>> node_of_site(extensions.size());
  const auto add = [&](const Voxel& site, float scale, std::int64_t parent) {
    swc_node_t node{static_cast<std::int64_t>(nodes.size()) + 1, process_type_c};
    placement.Place(node, double(site.d), double(site.r), double(site.c));
    node.radius = placement.ProcessRadius(scale);
    node.parent = parent;
    nodes.push_back(node);
    return node.index;
  };

  for (const glial_cmp_t* record : soma.Extensions()) {
    const std::size_t k = attachments::PositionOf(extensions, record->uid);
    const std::string what =
        "extension " + std::to_string(record->uid) + " of soma " + std::to_string(soma.uid);
    if (!attachments[k]) throw std::logic_error(what + " has no attachment");
    const attachment_t& a = *attachments[k];
    std::int64_t parent = 1;
    if (!a.parent_is_soma) {
      const std::size_t p = attachments::PositionOf(extensions, a.parent->uid);
      const std::optional<std::int64_t> at = trees[p].PositionOf(a.target);
      parent = at && !node_of_site[p].empty() ? node_of_site[p][*at] : 0;
      if (parent == 0)
        throw std::logic_error(what + " is attached to extension " + std::to_string(a.parent->uid) +
                               ", which is not written before it");
    } else if (a.parent != &soma) {
      throw std::logic_error(what + " is attached to another soma");
    }
    for (auto site = a.interior.rbegin(); site != a.interior.rend(); ++site)
      parent = add(*site, ext_scales(*site), parent);

    const extension_t& extension = *extensions[k];
    const skeleton_tree_t& tree = trees[k];
    const std::optional<std::int64_t> root = tree.PositionOf(a.end_point);
    if (!root) throw std::logic_error(what + ": its end point is not one of its voxels");
    std::vector<std::int64_t>& written = node_of_site[k];
    written.assign(static_cast<std::size_t>(tree.size()), 0);
    for (const skeleton_tree_t::node_h& node : tree.Walk(*root)) {
      const Voxel site = extension.sites[static_cast<std::size_t>(node.site)];
      written[node.site] =
          add(site, extension.scales[node.site], node.parent < 0 ? parent : written[node.parent]);
    }
  }
  return nodes;
}

std::string Text(const std::vector<std::string>& header, const std::vector<swc_node_t>& nodes) {
  std::string text;
  for (const std::string& line : header) text += "# " + line + "\n";
  for (const swc_node_t& node : nodes)
    text += std::to_string(node.index) + " " + std::to_string(node.type) + " " +
            ShortestDecimal(node.x) + " " + ShortestDecimal(node.y) + " " +
            ShortestDecimal(node.z) + " " + ShortestDecimal(node.radius) + " " +
            std::to_string(node.parent) + "\n";
  return text;
}

}  // namespace glia::swc
