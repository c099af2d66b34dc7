// Extension segmentation (top-hat, vesselness, hysteresis, cleaning, size filter,
// thinning) and the extension record with its end points.
#pragma once

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/glial_cmp.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel.hpp"
#include "platform/imaging/morphology.hpp"
#include "platform/system/run_context.hpp"

namespace glia {

namespace extension {
// Skeleton components of at most this many voxels go, unless a run sets another size.
inline constexpr std::int64_t min_area_c = 100;
}  // namespace extension

class extension_t;
using extensions_t = std::vector<std::unique_ptr<extension_t>>;

class extension_t : public glial_cmp_t {
 public:
  std::vector<float> scales;  // scale map at each site, in site order
  VoxelList end_points;       // raster order
  std::optional<std::int64_t> soma_uid;

  [[nodiscard]] static std::unique_ptr<extension_t> FromMap(const LabelMap& lmp,
                                                            const Volume<float>& scales,
                                                            std::int64_t uid);
  // The records of labels 1..n, the same as FromMap for each, in one pass over the map
  // and one over the records' own voxels.
  [[nodiscard]] static extensions_t AllFromMap(const LabelMap& lmp, const Volume<float>& scales,
                                               std::int64_t n);

  [[nodiscard]] bool is_unconnected() const { return !soma_uid.has_value(); }
  // The end points at which influence_map holds soma_uid, in end-point order.
  [[nodiscard]] std::vector<Voxel> EndPointsForSoma(std::int64_t soma_uid_,
                                                    const LabelMap& influence_map) const;

  // An extension argument passes on its soma uid, a soma its own uid.
  void BackReferenceSoma(const glial_cmp_t& glial_cmp) override;

  // "Ext.<uid>, sites=<n>, endpoints=<n>, soma=<uid or None>, extensions=<n>"
  [[nodiscard]] std::string str() const;

  // 1 on map voxels with exactly one map neighbour.
  [[nodiscard]] static BinaryMap EndPointMap(const BinaryMap& map_);
  // The first record whose sites include `site`, or null. Sites are in raster order, so
  // each record is searched in logarithmic time.
  [[nodiscard]] static extension_t* ExtensionWithSite(const extensions_t& extensions,
                                                      const Voxel& site);
  // The same answer for records that do not overlap, found through their label map `lmp`
  // when record k - 1 is the one of label k (as the driver's are): logarithmic time for a
  // labelled site, the scan above otherwise.
  [[nodiscard]] static extension_t* ExtensionWithSite(const extensions_t& extensions,
                                                      const Voxel& site, const LabelMap& lmp);

  // Segmentation (static operations of the record class).
  // White top-hat (a window of `top_hat` = depths x rows x columns, 2x2x2 unless given)
  // then multi-scale vesselness: (enhanced volume, scale map).
  // Not-a-number voxels (a copy of a volume without middle values) count as 0.
  // The console line "    scale=<scale>" of each scale goes to `out` as the scale starts.
  // `image` is taken by value and released as soon as the top-hat is formed.
  [[nodiscard]] static std::pair<Volume<float>, Volume<float>> EnhancedForDetection(
      const run_context_t& context, Volume<double> image, bool in_parallel = false,
      std::ostream& out = std::cout, const std::array<std::int64_t, 3>& top_hat = {2, 2, 2});
  // Hysteresis (low x smallest positive, high x maximum) then per-slice cleaning with
  // `cleaning` (the 3x3 cross unless given; none when null).
  [[nodiscard]] static BinaryMap CoarseMap(const Volume<float>& image, double low, double high);
  [[nodiscard]] static BinaryMap CoarseMap(const Volume<float>& image, double low, double high,
                                           const Footprint* cleaning);
  // Removes 26-connected components of at most `min_size` voxels.
  [[nodiscard]] static BinaryMap FilteredCoarseMap(const BinaryMap& map_,
                                                   std::int64_t min_size = extension::min_area_c);
  // 3-D thinning to a skeleton.
  [[nodiscard]] static BinaryMap FineMapFromCoarseMap(const run_context_t& context,
                                                      const BinaryMap& coarse_map);
};

namespace extension {

// The volume divided by the mean of its values strictly between 0 and its maximum.
[[nodiscard]] Volume<double> NormalizedImage(const AnyVolume& image);
// The absolute thresholds of the hysteresis: low x the smallest positive value and high x the
// largest, both rounded to 32 bits (not-a-number values take no part). Without a positive
// value there are none, and no voxel passes.
struct hysteresis_thresholds_t {
  float smallest_positive = 0.0f;
  float largest = 0.0f;
  float low = 0.0f;  // as the factors give it, before it is lowered to high
  float high = 0.0f;
};
[[nodiscard]] std::optional<hysteresis_thresholds_t> HysteresisThresholds(
    const Volume<float>& image, double low, double high);
// Face-connected hysteresis at those thresholds; low is lowered to high if above it. All 0
// without a positive value.
[[nodiscard]] BinaryMap HysterisisImage(const Volume<float>& image, double low, double high);
// Per depth slice: closing then opening with the 3x3 cross, or with `footprint`.
[[nodiscard]] BinaryMap MorphologicalCleaning(const BinaryMap& image);
[[nodiscard]] BinaryMap MorphologicalCleaning(const BinaryMap& image, const Footprint& footprint);
}  // namespace extension

}  // namespace glia
