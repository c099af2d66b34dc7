#include "model/glial_cmp.hpp"

#include <limits>
#include <stdexcept>
#include <string>

namespace glia {
namespace {

void CheckInside(const Shape& shape, std::int64_t d, std::int64_t r, std::int64_t c,
                 const char* what) {
  if (!shape.contains(d, r, c))
    throw std::out_of_range(std::string("ExtendWith: ") + what + " (" + std::to_string(d) + ", " +
                            std::to_string(r) + ", " + std::to_string(c) +
                            ") lies outside the cost volume of shape " + shape.str());
}

}  // namespace

void glial_cmp_t::ExtendWith(glial_cmp_t& extension, const site_path_h& through,
                             Volume<double>& costs) {
  const Shape& shape = costs.shape();
  // Checked before anything changes, so that a bad argument leaves both records as they were.
  for (std::size_t k = 1; k + 1 < through.size(); ++k) {
    if (through[k].size() != 3)
      throw std::invalid_argument("ExtendWith: site " + std::to_string(k) + " of the path has " +
                                  std::to_string(through[k].size()) + " coordinates, not 3");
    CheckInside(shape, through[k][0], through[k][1], through[k][2], "path site");
  }
  if (!extension.sites.empty() && extension.sites.size() != 3)
    throw std::invalid_argument("ExtendWith: the extension's sites have " +
                                std::to_string(extension.sites.size()) + " axes, not 3");
  if (!extension.sites.empty())
    for (std::size_t k = 0; k < extension.sites[0].size(); ++k)
      CheckInside(shape, extension.sites[0][k], extension.sites[1][k], extension.sites[2][k],
                  "extension voxel");

  // 1-2. The interior of the path as a picker in path order, absent when there is none.
  connection_t interior;
  if (through.size() > 2) {
    interior.emplace(3);
    for (std::size_t k = 1; k + 1 < through.size(); ++k)
      for (std::size_t axis = 0; axis < 3; ++axis) (*interior)[axis].push_back(through[k][axis]);
  }
  // 3-5. Record it, link both ways.
  connection_path.emplace_back(extension.uid, interior);
  extensions.push_back(&extension);
  extension.BackReferenceSoma(*this);

  // 6-7. Block the path interior and the extension for every later search.
  constexpr double blocked = std::numeric_limits<double>::infinity();
  if (interior)
    for (std::size_t k = 0; k < (*interior)[0].size(); ++k)
      costs((*interior)[0][k], (*interior)[1][k], (*interior)[2][k]) = blocked;
  if (!extension.sites.empty())
    for (std::size_t k = 0; k < extension.sites[0].size(); ++k)
      costs(extension.sites[0][k], extension.sites[1][k], extension.sites[2][k]) = blocked;
}

void glial_cmp_t::BackReferenceSoma(const glial_cmp_t&) { throw std::logic_error(""); }

}  // namespace glia
