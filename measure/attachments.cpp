#include "measure/attachments.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <variant>

namespace glia::attachments {
namespace {

bool AreNeighbours(const Voxel& a, const Voxel& b) {
  const std::int64_t dd = std::abs(a.d - b.d), dr = std::abs(a.r - b.r), dc = std::abs(a.c - b.c);
  return dd <= 1 && dr <= 1 && dc <= 1 && dd + dr + dc > 0;
}

// Euclidean length of the step between two voxels, in voxels.
double StepLength(const Voxel& a, const Voxel& b) {
  const double dd = double(a.d - b.d), dr = double(a.r - b.r), dc = double(a.c - b.c);
  return std::sqrt(dd * dd + dr * dr + dc * dc);
}

// The cost the run's cost volume started with at `site`: 1 / (v + 1).
double InputCost(const AnyVolume& image, const Voxel& site) {
  return std::visit(
      [&](const auto& typed) { return 1.0 / (static_cast<double>(typed(site)) + 1.0); }, image);
}

// The 26-neighbour of `site` with `lmp` equal to `label`: the nearest, the first in raster
// order among equally near ones; absent when there is none.
std::optional<Voxel> NearestLabelled(const Voxel& site, const LabelMap& lmp, std::int64_t label) {
  const Shape& shape = lmp.shape();
  std::optional<Voxel> best;
  int best_nonzeros = 4;
  for (std::int64_t dd = -1; dd <= 1; ++dd)
    for (std::int64_t dr = -1; dr <= 1; ++dr)
      for (std::int64_t dc = -1; dc <= 1; ++dc) {
        const int nonzeros = (dd != 0) + (dr != 0) + (dc != 0);
        const std::int64_t d = site.d + dd, r = site.r + dr, c = site.c + dc;
        if (nonzeros == 0 || nonzeros >= best_nonzeros || !shape.contains(d, r, c) ||
            lmp(d, r, c) != label)
          continue;
        best = Voxel{d, r, c};
        best_nonzeros = nonzeros;
      }
  return best;
}

std::vector<Voxel> Sites(const glial_cmp_t::connection_t& interior) {
  if (!interior) return {};
  return {interior->begin(), interior->end()};
}

attachment_t Attachment(const glial_cmp_t& parent, bool parent_is_soma, const LabelMap& parent_lmp,
                        const extension_t& child, const glial_cmp_t::connection_t& path,
                        const AnyVolume& image) {
  attachment_t a;
  a.parent = &parent;
  a.parent_is_soma = parent_is_soma;
  a.phase = parent_is_soma ? 1 : 2;
  a.interior = Sites(path);
  const std::string what = "the connection path of extension " + std::to_string(child.uid) +
                           " to " + (parent_is_soma ? "soma " : "extension ") +
                           std::to_string(parent.uid);
  bool found = false;
  for (const Voxel end_point : child.end_points) {
    if (!a.interior.empty()) {
      found = AreNeighbours(end_point, a.interior.front());
    } else if (const std::optional<Voxel> target =
                   NearestLabelled(end_point, parent_lmp, parent.uid)) {
      found = true;
      a.target = *target;
    }
    if (found) {
      a.end_point = end_point;
      break;
    }
  }
  if (!found)
    throw std::logic_error(what + " does not start next to an end point of the extension");
  if (!a.interior.empty()) {
    const std::optional<Voxel> target = NearestLabelled(a.interior.back(), parent_lmp, parent.uid);
    if (!target)
      throw std::logic_error(what + " ends at " + VoxelText(a.interior.back()) +
                             ", which does not touch the " +
                             (parent_is_soma ? "soma" : "extension"));
    a.target = *target;
  }
  a.steps = static_cast<std::int64_t>(a.interior.size()) + 1;
  // As the search adds it: entering an interior site costs its input cost times the step;
  // entering the target costs nothing.
  const Voxel* previous = &a.end_point;
  for (const Voxel& site : a.interior) {
    a.weighted_length += InputCost(image, site) * StepLength(*previous, site);
    previous = &site;
  }
  return a;
}

}  // namespace

std::size_t PositionOf(const extensions_t& extensions, std::int64_t uid) {
  const auto fits = [&](std::size_t k) { return extensions[k]->uid == uid; };
  if (uid >= 1 && static_cast<std::size_t>(uid) <= extensions.size() &&
      fits(static_cast<std::size_t>(uid - 1)))
    return static_cast<std::size_t>(uid - 1);
  for (std::size_t k = 0; k < extensions.size(); ++k)
    if (fits(k)) return k;
  throw std::logic_error("no extension of uid " + std::to_string(uid) + " in the run");
}

std::vector<std::optional<attachment_t>> Reconstructed(const somas_t& somas,
                                                       const extensions_t& extensions,
                                                       const LabelMap& soma_lmp,
                                                       const LabelMap& ext_lmp,
                                                       const AnyVolume& image) {
  std::vector<std::optional<attachment_t>> result(extensions.size());
  const auto add = [&](const glial_cmp_t& parent, bool parent_is_soma, const LabelMap& lmp) {
    for (const auto& [uid, path] : parent.connection_path) {
      const std::size_t k = PositionOf(extensions, uid);
      if (result[k])
        throw std::logic_error("extension " + std::to_string(uid) + " is attached twice");
      result[k] = Attachment(parent, parent_is_soma, lmp, *extensions[k], path, image);
    }
  };
  for (const auto& soma : somas) add(*soma, true, soma_lmp);
  for (const auto& extension : extensions) add(*extension, false, ext_lmp);
  return result;
}

}  // namespace glia::attachments
