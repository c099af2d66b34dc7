// The extension record: building from the skeleton label map, end points, queries and the
// back-reference to the soma.
#include "extension/extension.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/imaging/neighbour_count.hpp"
#include "platform/imaging/voxels_by_label.hpp"
#include "platform/system/parallel.hpp"

namespace glia {
namespace {

void RequireSameShape(const LabelMap& label_map, const Volume<float>& scales, const char* where) {
  if (scales.shape() != label_map.shape())
    throw std::invalid_argument(std::string(where) + ": scale map of shape " +
                                scales.shape().str() + " does not match label map of shape " +
                                label_map.shape().str());
}

// Whether `record` holds `site`: a binary search over its sites, which are in raster order,
// after a test of the depth range they span.
bool HoldsSite(const Extension& record, const Voxel& site) {
  const VoxelList& sites = record.sites;
  if (sites.empty()) return false;
  if (site.d < sites.depths().front() || site.d > sites.depths().back()) return false;
  return std::binary_search(sites.begin(), sites.end(), site);
}

}  // namespace

std::unique_ptr<Extension> Extension::FromMap(const LabelMap& label_map,
                                              const Volume<float>& scales, std::int64_t uid) {
  RequireSameShape(label_map, scales, "extension_t::FromMap");
  auto record = std::make_unique<Extension>();
  BinaryMap component(label_map.shape());
  for (std::int64_t i = 0, n = label_map.size(); i < n; ++i)
    component[i] = label_map[i] == uid ? 1 : 0;
  record->InitializeFromMap(component, uid);

  const BinaryMap end_point_map = EndPointMap(component);
  for (const Voxel site : record->sites) {
    if (end_point_map(site) == 1) record->end_points.push_back(site);
    record->scales.push_back(scales(site));
  }
  return record;
}

ExtensionList Extension::AllFromMap(const LabelMap& label_map, const Volume<float>& scales,
                                    std::int64_t n) {
  RequireSameShape(label_map, scales, "extension_t::AllFromMap");
  if (n < 0) throw std::invalid_argument("extension_t::AllFromMap: negative label count");
  const Shape s = label_map.shape();
  ExtensionList records;
  records.reserve(static_cast<std::size_t>(n));
  for (std::int64_t uid = 1; uid <= n; ++uid) {
    auto record = std::make_unique<Extension>();
    record->uid = uid;
    record->image_shape = s;
    records.push_back(std::move(record));
  }

  // Sites and scales in raster order per label; end points: the sites with exactly one
  // 26-neighbour of the same label, as in the component's own map. Each record on its own.
  const std::vector<std::vector<std::int64_t>> voxels = VoxelsByLabel(label_map, n);
  parallel::For(n, 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t k = first; k < last; ++k) {
      Extension& record = *records[static_cast<std::size_t>(k)];
      record.sites.reserve(voxels[k].size());
      record.scales.reserve(voxels[k].size());
      for (const std::int64_t i : voxels[k]) {
        record.sites.push_back({i / s.plane(), i / s.cols % s.rows, i % s.cols});
        record.scales.push_back(scales[i]);
      }
      for (const Voxel site : record.sites)
        if (NeighboursWithLabel(label_map, site, record.uid, EdgeRule::OutsideIsBackground) == 1)
          record.end_points.push_back(site);
    }
  });
  return records;
}

std::vector<Voxel> Extension::EndPointsForSoma(std::int64_t soma_uid_,
                                               const LabelMap& influence_map) const {
  const Shape& s = influence_map.shape();
  std::vector<Voxel> found;
  for (const Voxel point : end_points) {
    if (!s.contains(point))
      throw std::out_of_range("extension_t::EndPointsForSoma: end point " + VoxelText(point) +
                              " of extension " + std::to_string(uid) +
                              " lies outside the influence map of shape " + s.str());
    if (influence_map(point) == soma_uid_) found.push_back(point);
  }
  return found;
}

void Extension::BackReferenceSoma(const GlialComponent& attached_to) {
  if (const auto* extension = dynamic_cast<const Extension*>(&attached_to))
    soma_uid = extension->soma_uid;
  else
    soma_uid = attached_to.uid;
}

std::string Extension::str() const {
  return "Ext." + std::to_string(uid) + ", sites=" + std::to_string(n_sites()) +
         ", endpoints=" + std::to_string(end_points.size()) +
         ", soma=" + (soma_uid ? std::to_string(*soma_uid) : std::string("None")) +
         ", extensions=" + std::to_string(extensions.size());
}

BinaryMap Extension::EndPointMap(const BinaryMap& map_) {
  const Volume<std::int8_t> counts = NeighbourCounts(map_, EdgeRule::OutsideIsBackground);
  BinaryMap end_points(map_.shape());
  for (std::int64_t i = 0, n = counts.size(); i < n; ++i) end_points[i] = counts[i] == 1 ? 1 : 0;
  return end_points;
}

Extension* Extension::ExtensionWithSite(const ExtensionList& extensions, const Voxel& site) {
  for (const auto& record : extensions)
    if (record && HoldsSite(*record, site)) return record.get();
  return nullptr;
}

Extension* Extension::ExtensionWithSite(const ExtensionList& extensions, const Voxel& site,
                                        const LabelMap& label_map) {
  if (label_map.shape().contains(site)) {
    const std::int64_t label = label_map(site);
    if (label >= 1 && label <= static_cast<std::int64_t>(extensions.size())) {
      Extension* labelled = extensions[static_cast<std::size_t>(label - 1)].get();
      if (labelled && labelled->uid == label && HoldsSite(*labelled, site)) return labelled;
    }
  }
  return ExtensionWithSite(extensions, site);
}

}  // namespace glia
