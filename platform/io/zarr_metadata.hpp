// The JSON metadata of OME-Zarr (NGFF 0.4): the multiscales of a group's .zattrs and the
// .zarray of each level, parsed and checked before any chunk is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/element_type.hpp"

namespace glia {

enum class ZarrCompressor { none, zlib, gzip, blosc, zstd };

// One zarr v2 array (.zarray).
struct ZarrArray {
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> chunks;
  ElementType element_type = ElementType::uint8;
  bool big_endian = false;
  ZarrCompressor compressor = ZarrCompressor::none;
  char separator = '.';
  double fill_value = 0.0;  // null reads as 0
};

// Throws std::runtime_error saying what does not parse or is not read: zarr_format other
// than 2, an order other than C, filters, an element type or compressor not read, shapes and
// chunks that disagree or are not positive.
[[nodiscard]] ZarrArray ParsedZarrArray(const std::string& json_text);

struct NgffAxis {
  std::string name;  // "t", "c", "z", "y", "x"
  std::string unit;  // empty when absent
};

struct NgffLevel {
  std::string path;
  std::vector<double> scale;  // one per axis; all 1 when the level has none
};

// The first multiscales entry of an image group and the omero channel labels.
struct NgffImage {
  std::vector<NgffAxis> axes;
  std::vector<NgffLevel> levels;  // from the highest resolution to the lowest
  std::vector<std::string> channel_labels;
};

// Throws std::runtime_error when the text does not parse, has no multiscales, or its axes
// are not a subset of t, c, z, y, x with y and x, each once, or a level's scale has another
// length than the axes.
[[nodiscard]] NgffImage ParsedNgffImage(const std::string& json_text);

// Micrometres per NGFF length unit ("micrometer", "nanometer", ...); absent for another unit.
[[nodiscard]] std::optional<double> NgffMicrometresPer(const std::string& unit);

}  // namespace glia
