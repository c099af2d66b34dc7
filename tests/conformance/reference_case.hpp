// Access to the reference cases: generated volumes with the maps and console text that an
// independent implementation gives on them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/volume.hpp"
#include "platform/io/tiff_io.hpp"

namespace glia::testing {

inline std::filesystem::path ReferenceRoot() {
  return std::filesystem::path(GLIALINK_SOURCE_DIR) / ".." / "shared" / "reference";
}

inline std::vector<std::string> ReferenceCases() { return {"r1", "r2", "r3"}; }

// How a computed map differs from its expected TIFF: the number of differing voxels and
// the first of them in raster order.
struct MapDifference {
  bool same_shape = true;
  std::int64_t differing = 0;
  std::int64_t first = -1;
  std::string description;
};

// Compares voxel for voxel; integers as integers, floats exactly in the element type of
// the computed map.
template <class T>
MapDifference Compare(const Volume<T>& got, const AnyVolume& expected) {
  MapDifference diff;
  std::visit(
      [&](const auto& want) {
        if (!(want.shape() == got.shape())) {
          diff.same_shape = false;
          diff.description = "shape " + got.shape().str() + ", expected " + want.shape().str();
          return;
        }
        for (std::int64_t i = 0; i < got.size(); ++i) {
          if (got[i] == static_cast<T>(want[i])) continue;
          if (diff.differing++ == 0) diff.first = i;
        }
        if (diff.differing == 0) return;
        const Shape s = got.shape();
        const std::int64_t d = diff.first / s.plane(), r = diff.first % s.plane() / s.cols,
                           c = diff.first % s.cols;
        std::ostringstream text;
        text.precision(9);
        text << diff.differing << " of " << got.size() << " voxels differ; first at (" << d << ", "
             << r << ", " << c << "): got " << +got[diff.first] << ", expected "
             << +want[diff.first];
        diff.description = text.str();
      },
      expected);
  return diff;
}

}  // namespace glia::testing
