#include "results/swc.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include "platform/system/exact_decimal.hpp"
#include "platform/system/number_format.hpp"

namespace glia::swc {

std::vector<SwcNode> SomaTree(const GlialComponent& soma, const std::vector<CellNode>& nodes,
                              const ResultSources& sources,
                              const std::optional<VoxelSize>& voxel_size_um,
                              const std::array<std::int64_t, 3>& origin) {
  const VoxelSize spacing = voxel_size_um ? *voxel_size_um : VoxelSize{1.0, 1.0, 1.0};
  std::vector<Voxel> process_voxels;
  for (std::size_t k = 1; k < nodes.size(); ++k) process_voxels.push_back(nodes[k].voxel);
  const std::vector<double> radii = sources.ProcessRadii(process_voxels, spacing);
  std::vector<SwcNode> written;
  written.reserve(nodes.size());
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const CellNode& node = nodes[k];
    SwcNode line{static_cast<std::int64_t>(k) + 1, k == 0 ? soma_type_c : process_type_c};
    // Positions in the input's frame, and the soma volume, from the decimal sizes: column 3
    // at 0.2 um is 0.6.
    line.x = exact_decimal::Product(node.at[2] + double(origin[2]), spacing.col);
    line.y = exact_decimal::Product(node.at[1] + double(origin[1]), spacing.row);
    line.z = exact_decimal::Product(node.at[0] + double(origin[0]), spacing.depth);
    const double volume[] = {double(soma.n_sites()), spacing.depth, spacing.row, spacing.col};
    line.radius = k == 0
                      ? std::cbrt(3.0 * exact_decimal::Product(volume) / (4.0 * std::numbers::pi))
                      : radii[k - 1];
    line.parent = node.parent < 0 ? -1 : node.parent + 1;
    written.push_back(line);
  }
  return written;
}

std::string Text(const std::vector<std::string>& header, const std::vector<SwcNode>& nodes) {
  std::string text;
  for (const std::string& line : header) text += "# " + line + "\n";
  for (const SwcNode& node : nodes)
    text += std::to_string(node.index) + " " + std::to_string(node.type) + " " +
            ShortestDecimal(node.x) + " " + ShortestDecimal(node.y) + " " +
            ShortestDecimal(node.z) + " " + ShortestDecimal(node.radius) + " " +
            std::to_string(node.parent) + "\n";
  return text;
}

}  // namespace glia::swc
