#include "morphology/cell_morphology.hpp"

#include <algorithm>
#include <exception>
#include <new>

#include "morphology/convex_hull.hpp"
#include "platform/system/cancellation.hpp"

namespace glia::cell_morphology {

VoxelSize Spacing(const std::optional<VoxelSize>& voxel_size_um) {
  return voxel_size_um ? *voxel_size_um : VoxelSize{1.0, 1.0, 1.0};
}

std::vector<std::array<std::int64_t, 3>> TerritoryVoxels(const VoxelList& soma_sites,
                                                         const std::vector<CellNode>& nodes) {
  std::vector<std::array<std::int64_t, 3>> voxels;
  voxels.reserve(soma_sites.size() + nodes.size());
  for (const auto [d, r, c] : soma_sites) voxels.push_back({d, r, c});
  for (std::size_t k = 1; k < nodes.size(); ++k)
    voxels.push_back({nodes[k].voxel.d, nodes[k].voxel.r, nodes[k].voxel.c});
  return voxels;
}

std::optional<std::string> FailureOf(const std::function<void()>& measure) {
  try {
    measure();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const cancellation::Cancelled&) {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  }
  return std::nullopt;
}

CellMorphology Measured(const VoxelList& soma_sites, const std::vector<CellNode>& nodes,
                        const VoxelSize& spacing, double sholl_step) {
  CellMorphology cell;
  const auto MeasurePart = [&cell](CellPart part, const std::function<void()>& measure) {
    if (auto reason = FailureOf(measure)) cell.failures.push_back({part, std::move(*reason)});
  };
  MeasurePart(CellPart::surface,
              [&] { cell.soma_shape = soma_shape::Measured(soma_sites, spacing); });
  MeasurePart(CellPart::tree, [&] {
    cell.sholl = tree_metrics::Sholl(nodes, spacing, sholl_step);
    if (nodes.size() >= 2) cell.branching = tree_metrics::Branching(nodes, spacing);
  });
  if (cell.Failed(CellPart::surface)) cell.soma_shape = {};
  if (cell.Failed(CellPart::tree)) {
    cell.sholl = {};
    cell.branching = {};
  }
  if (nodes.size() < 2) return cell;
  MeasurePart(CellPart::territory, [&] {
    const std::vector<convex_hull::VoxelTriple> voxels = TerritoryVoxels(soma_sites, nodes);
    cell.territory_hull = convex_hull::Mesh(voxels);
    cell.territory_volume = convex_hull::Volume(cell.territory_hull, spacing);
    cell.territory_area = convex_hull::ProjectedArea(voxels, spacing);
    const double soma_volume = double(soma_sites.size()) * spacing.volume();
    if (soma_volume > 0.0) cell.territory_to_soma_volume = cell.territory_volume / soma_volume;
  });
  if (cell.Failed(CellPart::territory)) {
    cell.territory_hull = {};
    cell.territory_volume = cell.territory_area = cell.territory_to_soma_volume = 0.0;
  }
  return cell;
}

}  // namespace glia::cell_morphology

namespace glia {

bool CellMorphology::Failed(CellPart part) const {
  return std::ranges::any_of(failures, [part](const CellFailure& f) { return f.part == part; });
}

}  // namespace glia
