#include "results/result_sources.hpp"

#include "morphology/process_radius.hpp"
#include "results/tree_label_planes.hpp"

namespace glia {

ElementType InMemorySources::element_type() const { return ElementTypeOf(run_.image); }

LabelPlanes InMemorySources::SomaLabels() const { return PlanesOf(run_.soma_maps.label_map); }

LabelPlanes InMemorySources::ExtensionLabels() const {
  return PlanesOf(run_.extension_maps.label_map);
}

LabelPlanes InMemorySources::TreeLabels() const {
  // The last pass of the extension-to-extension phase attached nothing, so the map it began
  // with is the final one.
  if (run_.soma_maps.tree_label_map) return PlanesOf(*run_.soma_maps.tree_label_map);
  return tree_label_planes::Painted(run_.somas, run_.image_shape);
}

std::vector<double> InMemorySources::ProcessRadii(const std::vector<Voxel>& voxels,
                                                  const VoxelSize& spacing) const {
  std::vector<double> radii;
  radii.reserve(voxels.size());
  for (const Voxel& voxel : voxels)
    radii.push_back(process_radius::AtVoxel(run_.extension_maps.coarse_map, voxel, spacing));
  return radii;
}

projection::ProjectionBytes InMemorySources::Projection() const {
  return projection::Maximum(run_.image, projection::Factor(run_.image_shape));
}

std::optional<response_histogram::Histogram> InMemorySources::Responses() const {
  return response_histogram::OfVolume(run_.enhanced_for_extensions, run_.parameters.ext_low_c,
                                      run_.parameters.ext_high_c);
}

}  // namespace glia
