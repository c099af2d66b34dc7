// The extension record: building from the skeleton label map, end points, queries and the
// back-reference to the soma.
#include "extension/extension.hpp"

#include <array>
#include <stdexcept>
#include <tuple>

#include "model/map_labeling.hpp"

namespace glia {
namespace {

void RequireSameShape(const LabelMap& lmp, const Volume<float>& scales, const char* where) {
  if (scales.shape() != lmp.shape())
    throw std::invalid_argument(std::string(where) + ": scale map of shape " +
                                scales.shape().str() + " does not match label map of shape " +
                                lmp.shape().str());
}

// Whether `record` holds (d, r, c): a binary search over its sites, which are in raster
// order, after a test of the depth range they span.
bool HoldsSite(const extension_t& record, std::int64_t d, std::int64_t r, std::int64_t c) {
  const np_array_picker_h& sites = record.sites;
  if (sites.size() != 3 || sites[0].empty()) return false;
  if (d < sites[0].front() || d > sites[0].back()) return false;
  const auto key = std::make_tuple(d, r, c);
  std::size_t low = 0, high = sites[0].size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (std::make_tuple(sites[0][middle], sites[1][middle], sites[2][middle]) < key)
      low = middle + 1;
    else
      high = middle;
  }
  return low < sites[0].size() && sites[0][low] == d && sites[1][low] == r && sites[2][low] == c;
}

}  // namespace

std::unique_ptr<extension_t> extension_t::FromMap(const LabelMap& lmp, const Volume<float>& scales,
                                                  std::int64_t uid) {
  RequireSameShape(lmp, scales, "extension_t::FromMap");
  auto record = std::make_unique<extension_t>();
  BinaryMap component(lmp.shape());
  for (std::int64_t i = 0, n = lmp.size(); i < n; ++i) component[i] = lmp[i] == uid ? 1 : 0;
  record->InitializeFromMap(component, uid);

  const BinaryMap end_point_map = EndPointMap(component);
  record->end_points.assign(3, {});
  const np_array_picker_h& sites = record->sites;
  for (std::size_t k = 0; k < sites[0].size(); ++k) {
    const std::int64_t d = sites[0][k], r = sites[1][k], c = sites[2][k];
    if (end_point_map(d, r, c) == 1)
      for (int axis = 0; axis < 3; ++axis) record->end_points[axis].push_back(sites[axis][k]);
    record->scales.push_back(scales(d, r, c));
  }
  return record;
}

extensions_t extension_t::AllFromMap(const LabelMap& lmp, const Volume<float>& scales,
                                     std::int64_t n) {
  RequireSameShape(lmp, scales, "extension_t::AllFromMap");
  if (n < 0) throw std::invalid_argument("extension_t::AllFromMap: negative label count");
  const Shape s = lmp.shape();
  extensions_t records;
  records.reserve(static_cast<std::size_t>(n));
  for (std::int64_t uid = 1; uid <= n; ++uid) {
    auto record = std::make_unique<extension_t>();
    record->uid = uid;
    record->sites.assign(3, {});
    record->end_points.assign(3, {});
    record->img_shape = s;
    records.push_back(std::move(record));
  }

  // One pass over the map: sites and scales, in raster order per label.
  for (std::int64_t d = 0, i = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c, ++i) {
        const std::int64_t label = lmp[i];
        if (label < 1 || label > n) continue;
        extension_t& record = *records[static_cast<std::size_t>(label - 1)];
        record.sites[0].push_back(d);
        record.sites[1].push_back(r);
        record.sites[2].push_back(c);
        record.scales.push_back(scales[i]);
      }

  // End points: the sites with exactly one 26-neighbour of the same label, as in the
  // component's own map.
  for (auto& record : records) {
    const np_array_picker_h& sites = record->sites;
    for (std::size_t k = 0; k < sites[0].size(); ++k) {
      const std::int64_t d = sites[0][k], r = sites[1][k], c = sites[2][k];
      int neighbours = 0;
      for (const auto& [dd, dr, dc] : map_labeling::shifts_of_26_neighbors_c)
        if (s.contains(d + dd, r + dr, c + dc) && lmp(d + dd, r + dr, c + dc) == record->uid)
          ++neighbours;
      if (neighbours == 1)
        for (int axis = 0; axis < 3; ++axis) record->end_points[axis].push_back(sites[axis][k]);
    }
  }
  return records;
}

const std::vector<tintegers_h>& extension_t::end_points_as_array() const {
  if (!end_points_as_array_cache_) {
    end_points_as_array_cache_ = end_points;
    end_points_as_array_cache_->resize(3);
  }
  return *end_points_as_array_cache_;
}

site_path_h extension_t::EndPointsForSoma(std::int64_t soma_uid_,
                                          const LabelMap& influence_map) const {
  const std::vector<tintegers_h>& points = end_points_as_array();
  const Shape& s = influence_map.shape();
  site_path_h found;
  for (std::size_t k = 0; k < points[0].size(); ++k) {
    const std::int64_t d = points[0][k], r = points[1][k], c = points[2][k];
    if (!s.contains(d, r, c))
      throw std::out_of_range("extension_t::EndPointsForSoma: end point (" + std::to_string(d) +
                              ", " + std::to_string(r) + ", " + std::to_string(c) +
                              ") of extension " + std::to_string(uid) +
                              " lies outside the influence map of shape " + s.str());
    if (influence_map(d, r, c) == soma_uid_) found.push_back({d, r, c});
  }
  return found;
}

void extension_t::BackReferenceSoma(const glial_cmp_t& glial_cmp) {
  if (const auto* extension = dynamic_cast<const extension_t*>(&glial_cmp))
    soma_uid = extension->soma_uid;
  else
    soma_uid = glial_cmp.uid;
}

std::string extension_t::str() const {
  const std::size_t n_end_points = end_points.empty() ? 0 : end_points[0].size();
  return "Ext." + std::to_string(uid) + ", sites=" + std::to_string(n_sites()) +
         ", endpoints=" + std::to_string(n_end_points) +
         ", soma=" + (soma_uid ? std::to_string(*soma_uid) : std::string("None")) +
         ", extensions=" + std::to_string(extensions.size());
}

BinaryMap extension_t::EndPointMap(const BinaryMap& map_) {
  const Volume<std::int8_t> counts = map_labeling::PartLMap(map_);
  BinaryMap end_points(map_.shape());
  for (std::int64_t i = 0, n = counts.size(); i < n; ++i) end_points[i] = counts[i] == 1 ? 1 : 0;
  return end_points;
}

extension_t* extension_t::ExtensionWithSite(const extensions_t& extensions, const site_h& site) {
  if (site.size() != 3) return nullptr;
  for (const auto& record : extensions)
    if (record && HoldsSite(*record, site[0], site[1], site[2])) return record.get();
  return nullptr;
}

extension_t* extension_t::ExtensionWithSite(const extensions_t& extensions, const site_h& site,
                                            const LabelMap& lmp) {
  if (site.size() == 3 && lmp.shape().contains(site[0], site[1], site[2])) {
    const std::int64_t label = lmp(site[0], site[1], site[2]);
    if (label >= 1 && label <= static_cast<std::int64_t>(extensions.size())) {
      extension_t* labelled = extensions[static_cast<std::size_t>(label - 1)].get();
      if (labelled && labelled->uid == label && HoldsSite(*labelled, site[0], site[1], site[2]))
        return labelled;
    }
  }
  return ExtensionWithSite(extensions, site);
}

}  // namespace glia
