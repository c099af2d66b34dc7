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
void WriteUid(LabelMap& label_map, const VoxelList& voxels, std::int64_t uid) {
  for (const Voxel v : voxels) {
    if (!label_map.shape().contains(v))
      throw std::out_of_range("SomasLMap: voxel " + VoxelText(v) + " of component " +
                              std::to_string(uid) + " lies outside the map of shape " +
                              label_map.shape().str());
    label_map(v) = uid;
  }
}

void WriteConnectionPaths(LabelMap& label_map, const GlialComponent& record, std::int64_t uid) {
  for (const auto& [extension_uid, interior] : record.connection_path)
    if (interior) WriteUid(label_map, *interior, uid);
}

std::unique_ptr<Soma> EmptyRecord(const Shape& shape, std::int64_t uid) {
  auto soma = std::make_unique<Soma>();
  soma->uid = uid;
  soma->image_shape = shape;
  return soma;
}

}  // namespace

namespace soma::detail {

std::vector<Voxel> ContourOfSites(const LabelMap& label_map, std::int64_t uid,
                                  const VoxelList& sites) {
  std::vector<Voxel> contour;
  // On a face of the volume some neighbours are missing, and they count as background.
  for (const Voxel site : sites)
    if (NeighboursWithLabel(label_map, site, uid, EdgeRule::OutsideIsBackground) < 26)
      contour.push_back(site);
  return contour;
}

std::optional<ClosePointList> PointsCloseTo(std::vector<Voxel> points) {
  if (points.empty()) return std::nullopt;
  return ClosePointList{std::move(points)};
}

}  // namespace soma::detail

std::unique_ptr<Soma> Soma::FromMap(const LabelMap& label_map, std::int64_t uid) {
  auto soma = EmptyRecord(label_map.shape(), uid);
  const Shape s = label_map.shape();
  for (std::int64_t d = 0, i = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c, ++i)
        if (label_map[i] == uid) soma->sites.push_back({d, r, c});
  soma->contour_points = soma::detail::ContourOfSites(label_map, uid, soma->sites);
  return soma;
}

SomaList Soma::AllFromMap(const LabelMap& label_map, std::int64_t n) {
  SomaList somas;
  for (std::int64_t uid = 1; uid <= n; ++uid) somas.push_back(EmptyRecord(label_map.shape(), uid));
  const Shape s = label_map.shape();
  const std::vector<std::vector<std::int64_t>> voxels = VoxelsByLabel(label_map, n);
  // Each soma's record on its own: sites in raster order, then the contour.
  parallel::For(
      static_cast<std::int64_t>(somas.size()), 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t k = first; k < last; ++k) {
          Soma& soma = *somas[static_cast<std::size_t>(k)];
          soma.sites.reserve(voxels[k].size());
          for (const std::int64_t i : voxels[k])
            soma.sites.push_back({i / s.plane(), i / s.cols % s.rows, i % s.cols});
          soma.contour_points = soma::detail::ContourOfSites(label_map, soma.uid, soma.sites);
        }
      });
  return somas;
}

std::vector<GlialComponent*> Soma::Extensions(std::optional<std::int64_t> max_level) const {
  std::vector<GlialComponent*> collected(extensions.begin(), extensions.end());
  std::size_t level_begin = 0, level_end = collected.size();  // the last level collected
  for (std::int64_t level = 2; !max_level || level <= *max_level; ++level) {
    if (level_begin == level_end) break;
    for (std::size_t k = level_begin; k < level_end; ++k) {
      const GlialComponent* parent = collected[k];
      collected.insert(collected.end(), parent->extensions.begin(), parent->extensions.end());
    }
    level_begin = level_end;
    level_end = collected.size();
  }
  return collected;
}

std::optional<ClosePointList> Soma::ContourPointsCloseTo(const Voxel& point,
                                                         double max_distance) const {
  std::vector<Voxel> kept;
  for (const Voxel& contour_point : contour_points)
    if (static_cast<double>(SquaredDistance(contour_point, point)) <= max_distance)
      kept.push_back(contour_point);
  return soma::detail::PointsCloseTo(std::move(kept));
}

std::optional<ClosePointList> Soma::ExtensionPointsCloseTo(const Voxel& point,
                                                           double max_distance) const {
  std::vector<Voxel> kept;
  for (const GlialComponent* extension : Extensions())
    KeepClose(extension->sites, point, max_distance, kept);
  return soma::detail::PointsCloseTo(std::move(kept));
}

void Soma::BackReferenceSoma(const GlialComponent&) {
  throw std::logic_error("Soma do not need to back-reference a soma");
}

std::string Soma::str() const {
  return "Soma." + std::to_string(uid) + ", area=" + std::to_string(n_sites()) +
         ", contour points=" + std::to_string(contour_points.size()) +
         ", extensions=" + std::to_string(extensions.size());
}

LabelMap Soma::SomasLabelMap(const SomaList& somas, const Shape& shape, bool with_extensions) {
  LabelMap label_map(somas.empty() ? shape : somas.front()->image_shape, 0);
  for (const auto& soma : somas) {
    WriteUid(label_map, soma->sites, soma->uid);
    if (!with_extensions) continue;
    WriteConnectionPaths(label_map, *soma, soma->uid);
    for (const GlialComponent* extension : soma->Extensions()) {
      WriteConnectionPaths(label_map, *extension, soma->uid);
      WriteUid(label_map, extension->sites, soma->uid);
    }
  }
  return label_map;
}

}  // namespace glia
