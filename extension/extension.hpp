// Extension segmentation (top-hat, vesselness, hysteresis, cleaning, size filter,
// thinning) and the extension record with its end points.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/glial_component.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"
#include "platform/imaging/morphology.hpp"

namespace glia {

namespace extension {
// Skeleton components of at most this many voxels go, unless a run sets another size.
inline constexpr std::int64_t min_area_c = 100;
}  // namespace extension

class Extension;
using ExtensionList = std::vector<std::unique_ptr<Extension>>;

class Extension : public GlialComponent {
 public:
  std::vector<float> scales;  // scale map at each site, in site order
  VoxelList end_points;       // raster order
  std::optional<std::int64_t> soma_uid;

  [[nodiscard]] static std::unique_ptr<Extension> FromMap(const LabelMap& label_map,
                                                          const Volume<float>& scales,
                                                          std::int64_t uid);
  // The records of labels 1..n, the same as FromMap for each, in one pass over the map
  // and one over the records' own voxels.
  [[nodiscard]] static ExtensionList AllFromMap(const LabelMap& label_map,
                                                const Volume<float>& scales, std::int64_t n);

  [[nodiscard]] bool is_unconnected() const { return !soma_uid.has_value(); }
  // The end points at which influence_map holds soma_uid, in end-point order.
  [[nodiscard]] std::vector<Voxel> EndPointsForSoma(std::int64_t soma_uid_,
                                                    const LabelMap& influence_map) const;

  // An extension argument passes on its soma uid, a soma its own uid.
  void BackReferenceSoma(const GlialComponent& attached_to) override;

  // "Ext.<uid>, sites=<n>, endpoints=<n>, soma=<uid or None>, extensions=<n>"
  [[nodiscard]] std::string str() const;

  // 1 on map voxels with exactly one map neighbour.
  [[nodiscard]] static BinaryMap EndPointMap(const BinaryMap& map_);
  // The first record whose sites include `site`, or null. Sites are in raster order, so
  // each record is searched in logarithmic time.
  [[nodiscard]] static Extension* ExtensionWithSite(const ExtensionList& extensions,
                                                    const Voxel& site);
  // The same answer for records that do not overlap, found through their label map `label_map`
  // when record k - 1 is the one of label k (as the driver's are): logarithmic time for a
  // labelled site, the scan above otherwise.
  [[nodiscard]] static Extension* ExtensionWithSite(const ExtensionList& extensions,
                                                    const Voxel& site, const LabelMap& label_map);
};

}  // namespace glia
