#include "model/glial_component.hpp"

#include <stdexcept>
#include <string>

namespace glia {
namespace {

void CheckInside(const Shape& shape, const Voxel& v, const char* what) {
  if (!shape.contains(v))
    throw std::out_of_range(std::string("ExtendWith: ") + what + " " + VoxelText(v) +
                            " lies outside the cost volume of shape " + shape.str());
}

}  // namespace

void GlialComponent::ExtendWith(GlialComponent& extension, const std::vector<Voxel>& through,
                                PathCostSource& costs) {
  const Shape& shape = costs.shape();
  // Checked before anything changes, so that a bad argument leaves both records as they were.
  for (std::size_t k = 1; k + 1 < through.size(); ++k) CheckInside(shape, through[k], "path site");
  for (const Voxel v : extension.sites) CheckInside(shape, v, "extension voxel");

  // The path without its two ends, in path order; absent when nothing lies between them.
  Connection interior;
  if (through.size() > 2) interior.emplace(through.begin() + 1, through.end() - 1);
  connection_path.emplace_back(extension.uid, interior);
  extensions.push_back(&extension);
  extension.BackReferenceSoma(*this);

  // Later searches go around the path interior and the attached extension.
  if (interior)
    for (const Voxel v : *interior) costs.Block(v);
  for (const Voxel v : extension.sites) costs.Block(v);
}

void GlialComponent::BackReferenceSoma(const GlialComponent&) { throw std::logic_error(""); }

}  // namespace glia
