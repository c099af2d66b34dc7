// PNG images in memory through libpng: the rasters that the SVG figures of the results hold.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace glia::png_image {

// The bytes of an 8-bit grey PNG of `width` x `height` pixels, `pixels` row by row. No time
// or text chunk, so equal pixels give equal bytes. Throws std::invalid_argument when the
// sizes do not match or are not positive, std::runtime_error when libpng fails.
[[nodiscard]] std::string Grey(std::int64_t width, std::int64_t height,
                               std::span<const std::uint8_t> pixels);

}  // namespace glia::png_image
