// The maximum-intensity projection along depth of the analysed block that report.html and the
// SVG figures show, and the base64 form in which both embed bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/volume.hpp"
#include "platform/imaging/block_maxima.hpp"

namespace glia::projection {

// The most pixels along each side of the projection.
inline constexpr std::int64_t side_c = 512;

struct ProjectionBytes {
  std::int64_t factor = 1;  // each pixel the maximum of factor x factor voxels of a plane
  std::int64_t rows = 0, cols = 0;
  double low = 0.0, high = 0.0;     // the values that 0 and 255 stand for
  std::vector<std::uint8_t> bytes;  // rows x cols, row by row
};

// The downsampling factor that keeps both sides of a block of `shape` at most side_c.
[[nodiscard]] std::int64_t Factor(const Shape& shape);

// The maximum along depth of `image`, by blocks of `factor` x `factor` pixels, scaled to
// 0..255 between its smallest and largest finite value (all 0 when they are equal); NaN
// never wins. Rows of blocks are computed on the analysis threads, each on its own.
[[nodiscard]] ProjectionBytes Maximum(const AnyVolume& image, std::int64_t factor);
// The same from the block maxima gathered over pieces of the image.
[[nodiscard]] ProjectionBytes FromMaxima(const BlockMaxima& maxima);

[[nodiscard]] std::string Base64(const std::string& bytes);
[[nodiscard]] std::string Base64(const std::vector<std::uint8_t>& bytes);

}  // namespace glia::projection
