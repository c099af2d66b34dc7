// The soma record: voxels and contour, the tree of attached extensions, close-point queries
// and the soma-level maps (contour, influence, somas with their trees).
#include "soma/soma.hpp"

#include <stdexcept>
#include <string>

#include "platform/imaging/neighbour_count.hpp"
#include "platform/imaging/voxels_by_label.hpp"
#include "platform/system/parallel.hpp"
#include "soma/soma_detail.hpp"

namespace glia {
namespace {

std::int64_t SquaredDistance(const Voxel& a, const Voxel& b) {
  const std::int64_t dd = a.d - b.d, dr = a.r - b.r, dc = a.c - b.c;
  return dd * dd + dr * dr + dc * dc;
}

// Every voxel of `sites` whose squared distance to `point` is at most `max_distance`, appended
// to `kept` in the order of `sites`.
void KeepClose(const VoxelList& sites, const Voxel& point, double max_distance,
               std::vector<Voxel>& kept) {
  for (const Voxel site : sites)
    if (static_cast<double>(SquaredDistance(site, point)) <= max_distance) kept.push_back(site);
}

// Writes `uid` on every voxel of `voxels`.
void WriteUid(LabelMap& lmp, const VoxelList& voxels, std::int64_t uid) {
  for (const Voxel v : voxels) {
    if (!lmp.shape().contains(v))
      throw std::out_of_range("SomasLMap: voxel " + VoxelText(v) + " of component " +
                              std::to_string(uid) + " lies outside the map of shape " +
                              lmp.shape().str());
    lmp(v) = uid;
  }
}

void WriteConnectionPaths(LabelMap& lmp, const glial_cmp_t& record, std::int64_t uid) {
  for (const auto& [extension_uid, interior] : record.connection_path)
    if (interior) WriteUid(lmp, *interior, uid);
}

std::unique_ptr<soma_t> EmptyRecord(const Shape& shape, std::int64_t uid) {
  auto soma = std::make_unique<soma_t>();
  soma->uid = uid;
  soma->img_shape = shape;
  return soma;
}

}  // namespace

namespace soma::detail {

std::vector<Voxel> ContourOfSites(const LabelMap& lmp, std::int64_t uid, const VoxelList& sites) {
  std::vector<Voxel> contour;
  // On a face of the volume some neighbours are missing, and they count as background.
  for (const Voxel site : sites)
    if (NeighboursWithLabel(lmp, site, uid, EdgeRule::OutsideIsBackground) < 26)
      contour.push_back(site);
  return contour;
}

std::optional<close_points_h> PointsCloseTo(std::vector<Voxel> points) {
  if (points.empty()) return std::nullopt;
  return close_points_h{std::move(points)};
}

}  // namespace soma::detail

std::unique_ptr<soma_t> soma_t::FromMap(const LabelMap& lmp, std::int64_t uid) {
  auto soma = EmptyRecord(lmp.shape(), uid);
  const Shape s = lmp.shape();
  for (std::int64_t d = 0, i = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c, ++i)
        if (lmp[i] == uid) soma->sites.push_back({d, r, c});
  soma->contour_points = soma::detail::ContourOfSites(lmp, uid, soma->sites);
  return soma;
}

somas_t soma_t::AllFromMap(const LabelMap& lmp, std::int64_t n) {
  somas_t somas;
  for (std::int64_t uid = 1; uid <= n; ++uid) somas.push_back(EmptyRecord(lmp.shape(), uid));
  const Shape s = lmp.shape();
  const std::vector<std::vector<std::int64_t>> voxels = VoxelsByLabel(lmp, n);
  // Each soma's record on its own: sites in raster order, then the contour.
  parallel::For(static_cast<std::int64_t>(somas.size()), 1,
                [&](std::int64_t first, std::int64_t last) {
                  for (std::int64_t k = first; k < last; ++k) {
                    soma_t& soma = *somas[static_cast<std::size_t>(k)];
                    soma.sites.reserve(voxels[k].size());
                    for (const std::int64_t i : voxels[k])
                      soma.sites.push_back({i / s.plane(), i / s.cols % s.rows, i % s.cols});
                    soma.contour_points = soma::detail::ContourOfSites(lmp, soma.uid, soma.sites);
                  }
                });
  return somas;
}

std::vector<glial_cmp_t*> soma_t::Extensions(std::optional<std::int64_t> max_level) const {
  std::vector<glial_cmp_t*> collected(extensions.begin(), extensions.end());
  std::size_t level_begin = 0, level_end = collected.size();  // the last level collected
  for (std::int64_t level = 2; !max_level || level <= *max_level; ++level) {
    if (level_begin == level_end) break;
    for (std::size_t k = level_begin; k < level_end; ++k) {
      const glial_cmp_t* parent = collected[k];
      collected.insert(collected.end(), parent->extensions.begin(), parent->extensions.end());
    }
    level_begin = level_end;
    level_end = collected.size();
  }
  return collected;
}

std::optional<close_points_h> soma_t::ContourPointsCloseTo(const Voxel& point,
                                                           double max_distance) const {
  std::vector<Voxel> kept;
  for (const Voxel& contour_point : contour_points)
    if (static_cast<double>(SquaredDistance(contour_point, point)) <= max_distance)
      kept.push_back(contour_point);
  return soma::detail::PointsCloseTo(std::move(kept));
}

std::optional<close_points_h> soma_t::ExtensionPointsCloseTo(const Voxel& point,
                                                             double max_distance) const {
  std::vector<Voxel> kept;
  for (const glial_cmp_t* extension : Extensions())
    KeepClose(extension->sites, point, max_distance, kept);
  return soma::detail::PointsCloseTo(std::move(kept));
}

void soma_t::BackReferenceSoma(const glial_cmp_t&) {
  throw std::logic_error("Soma do not need to back-reference a soma");
}

std::string soma_t::str() const {
  return "Soma." + std::to_string(uid) + ", area=" + std::to_string(n_sites()) +
         ", contour points=" + std::to_string(contour_points.size()) +
         ", extensions=" + std::to_string(extensions.size());
}

LabelMap soma_t::SomasLMap(const somas_t& somas, const Shape& shape, bool with_extensions) {
  LabelMap lmp(somas.empty() ? shape : somas.front()->img_shape, 0);
  for (const auto& soma : somas) {
    WriteUid(lmp, soma->sites, soma->uid);
    if (!with_extensions) continue;
    WriteConnectionPaths(lmp, *soma, soma->uid);
    for (const glial_cmp_t* extension : soma->Extensions()) {
      WriteConnectionPaths(lmp, *extension, soma->uid);
      WriteUid(lmp, extension->sites, soma->uid);
    }
  }
  return lmp;
}

}  // namespace glia
