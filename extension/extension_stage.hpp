// Extension detection, its steps in the order a run takes them, each of its kind (local with
// a reach, reduction, connectivity, sequential: doc/development.md):
//   normalised copy   reduction (the mean of the middle values), then local, reach 0
//   top-hat           local, WhiteTopHatReach of its window              } EnhancedForDetection
//   vesselness        local, the largest HessianReach of the scales      }
//   thresholds        reduction (the smallest positive and the largest response)
//   hysteresis        connectivity                                       } CoarseMap
//   cleaning          local, SliceClosingThenOpeningReach of the element }
//   size filter       connectivity                                         FilteredCoarseMap
//   thinning          connectivity (passes until nothing changes)          FineMapFromCoarseMap
//   inside the somas  local, reach 0                                       (the run clears them)
//   labelling         connectivity                  LabelComponents, or SplitAtJunctions
//   records           reduction                                            Extension::AllFromMap
#pragma once

#include <array>
#include <cstdint>
#include <iostream>
#include <optional>
#include <utility>

#include "extension/extension.hpp"
#include "extension/frangi_3d.hpp"
#include "platform/core/volume.hpp"
#include "platform/imaging/morphology.hpp"
#include "platform/system/run_context.hpp"

namespace glia::extension {

// The vesselness of EnhancedForDetection.
[[nodiscard]] frangi_3d::VesselnessParameters DetectionVesselness();
// The volume divided by the mean of its values strictly between 0 and its maximum.
[[nodiscard]] Volume<double> NormalizedImage(const AnyVolume& image);
// The absolute thresholds of the hysteresis: low x the smallest positive value and high x the
// largest, both rounded to 32 bits (not-a-number values take no part). Without a positive
// value there are none, and no voxel passes.
struct HysteresisThresholdValues {
  float smallest_positive = 0.0f;
  float largest = 0.0f;
  float low = 0.0f;  // as the factors give it, before it is lowered to high
  float high = 0.0f;
};
[[nodiscard]] std::optional<HysteresisThresholdValues> HysteresisThresholds(
    const Volume<float>& image, double low, double high);
// Face-connected hysteresis at those thresholds; low is lowered to high if above it. All 0
// without a positive value.
[[nodiscard]] BinaryMap HysteresisImage(const Volume<float>& image, double low, double high);
// Per depth slice: closing then opening with the 3x3 cross, or with `footprint`.
[[nodiscard]] BinaryMap MorphologicalCleaning(const BinaryMap& image);
[[nodiscard]] BinaryMap MorphologicalCleaning(const BinaryMap& image, const Footprint& footprint);

// White top-hat (a window of `top_hat` = depths x rows x columns, 2x2x2 unless given)
// then multi-scale vesselness: (enhanced volume, scale map).
// Not-a-number voxels (a copy of a volume without middle values) count as 0.
// The console line "    scale=<scale>" of each scale goes to `out` as the scale starts.
// `image` is taken by value and released as soon as the top-hat is formed.
[[nodiscard]] std::pair<Volume<float>, Volume<float>> EnhancedForDetection(
    const RunContext& context, Volume<double> image, bool in_parallel = false,
    std::ostream& out = std::cout, const std::array<std::int64_t, 3>& top_hat = {2, 2, 2});
// Hysteresis (low x smallest positive, high x maximum) then per-slice cleaning with
// `cleaning` (the 3x3 cross unless given; none when null).
[[nodiscard]] BinaryMap CoarseMap(const Volume<float>& image, double low, double high);
[[nodiscard]] BinaryMap CoarseMap(const Volume<float>& image, double low, double high,
                                  const Footprint* cleaning);
// Removes 26-connected components of at most `min_size` voxels.
[[nodiscard]] BinaryMap FilteredCoarseMap(const BinaryMap& map, std::int64_t min_size = min_area_c);
// 3-D thinning to a skeleton.
[[nodiscard]] BinaryMap FineMapFromCoarseMap(const RunContext& context,
                                             const BinaryMap& coarse_map);

}  // namespace glia::extension
