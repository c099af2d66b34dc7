// Multi-page TIFF files as volumes: every page (directory) is one depth plane.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/block.hpp"
#include "platform/core/element_type.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia {

// A volume read from a TIFF file and the number of pages it came from (1 means the file
// holds a 2-D image, not a volume).
struct TiffVolume {
  AnyVolume volume;
  std::int64_t pages = 0;
};

// Largest page the reader accepts, in voxels; headers that claim more are refused before
// anything is allocated. The pages together may hold more: a volume larger than memory is read
// in bands of pages.
inline constexpr std::int64_t max_tiff_voxels_c = std::int64_t{1} << 31;

// Reads every page of a grey-level TIFF file: 8/16/32/64-bit signed or unsigned integers or
// 32/64-bit floats, one sample per pixel, strips or tiles, any compression libtiff decodes.
// The element type stays as stored. Throws std::runtime_error naming the file and the reason
// (unreadable, pages of different sizes, several samples per pixel, unsupported sample
// type, interleaved channels or frames of an ImageJ hyperstack, truncated or corrupt data).
[[nodiscard]] TiffVolume ReadTiffVolume(const std::filesystem::path& path);

// What the headers of a TIFF file say about its volume: pages (depths), rows and columns,
// and the bytes of one sample.
struct TiffShape {
  Shape shape;
  int bytes_per_sample = 0;
};

// Checks every page as ReadTiffVolume does, without reading any pixel data: cheap for large
// files. Throws std::runtime_error as ReadTiffVolume does for what the headers show.
[[nodiscard]] TiffShape ReadTiffShape(const std::filesystem::path& path);

// The headers of a TIFF file checked as ReadTiffShape does, except that the pages of an
// ImageJ hyperstack are accepted: the page count, the extents of every page, the element
// type and the first page's ImageDescription (empty when it has none).
struct TiffStackHeader {
  std::int64_t pages = 0;
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  ElementType element_type = ElementType::uint8;
  std::string description;
};

[[nodiscard]] TiffStackHeader ReadTiffStackHeader(const std::filesystem::path& path);

// The pages `ifds` (counted from 0, in any order) as the depths of a volume, cut to the rows
// and columns of `block` (its depth range is ignored). Only the strips or tiles that hold
// the block are decoded. Throws std::runtime_error as ReadTiffVolume does, and
// std::logic_error when the block does not fit in the pages.
[[nodiscard]] AnyVolume ReadTiffPages(const std::filesystem::path& path,
                                      const std::vector<std::int64_t>& ifds, const Block& block);

enum class TiffCompression { none, deflate };

// Tile extents in pixels; libtiff needs multiples of 16.
struct TiffTiles {
  std::int64_t width = 0;
  std::int64_t length = 0;
};

// Writes `volume` as a multi-page grey-level TIFF, one page per depth plane, in strips or,
// when `tiles` is given, in tiles. Any element type of AnyVolume. Throws std::runtime_error
// naming the file when it cannot be written.
void WriteTiffVolume(const std::filesystem::path& path, const AnyVolume& volume,
                     TiffCompression compression = TiffCompression::none,
                     std::optional<TiffTiles> tiles = std::nullopt);

// The voxel size that a TIFF file records, and where it was found.
struct TiffCalibration {
  VoxelSize voxel_size_um;
  std::string source;  // "ImageJ" or "OME-XML"
};

// The calibration of the first page: an ImageJ description ("ImageJ=" first) with a length
// unit ("unit=", and "yunit=" / "zunit=" when they differ), "spacing=" (the depth step) and the
// XResolution / YResolution tags (pixels per unit, read to 32-bit precision; YResolution
// defaults to XResolution); or OME-XML whose first Pixels element
// carries PhysicalSizeX, PhysicalSizeY and PhysicalSizeZ (unit attributes default to µm).
// Units are converted to micrometres (pm, Å, nm, µm, mm, cm, m, inch). Absent when the file
// records no complete calibration: a size missing, not positive, or in the unit "pixel" or
// one not listed. Throws std::runtime_error when the file cannot be opened as a TIFF file.
[[nodiscard]] std::optional<TiffCalibration> ReadTiffCalibration(const std::filesystem::path& path);

}  // namespace glia
