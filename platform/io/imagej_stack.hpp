// Label maps written as ImageJ-style TIFF stacks: the form that the common image viewers open
// as a calibrated z-stack. One uncompressed page per depth plane, one strip per page, all
// pixel data in one contiguous block (ImageJ reads a stack described by "images=N" as one
// block from the first page's data on, so the pages must follow each other without gaps).
// The first page's ImageDescription holds "ImageJ=", "images=", "slices=", "min=", "max="
// and, with a voxel size, "unit=micron" and "spacing=" (the depth step); every page then
// carries XResolution and YResolution = 1 / pixel size (pixels per micrometre) with
// ResolutionUnit none. Files over 4 GiB are written as BigTIFF, which ImageJ itself cannot
// open but Fiji's Bio-Formats and libtiff-based tools can.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/volume.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia {

// A label map written as an ImageJ-style stack: 16-bit unsigned when every label fits (at most
// 65535), else 32-bit unsigned. `origin` is the index (depth, row, column) of its first voxel
// in the volume it was cut from; when not zero it is written as ImageJ's "xorigin=",
// "yorigin=" and "zorigin=" (negated, in pixels), so that the stack's coordinates are the
// volume's. Throws OutputError when the file cannot be written, and for a negative label or
// one above 2^32 - 1; its message names the file `shown_as` ("'out/labels.tif'"; a file
// written under a temporary name goes by the one it will have), or "TIFF file '<path>'" when
// that is empty. Returns the number of bits per voxel used.
int WriteImageJLabels(const std::filesystem::path& path, const LabelMap& labels,
                      const std::optional<VoxelSize>& voxel_size_um,
                      const std::array<std::int64_t, 3>& origin = {},
                      const std::string& shown_as = {});

// A label map given plane by plane, with the smallest and largest label known beforehand (the
// header and the bit depth come before the pixels).
struct LabelPlanes {
  Shape shape;
  std::int64_t low = 0;
  std::int64_t high = 0;
  // The labels of plane d, rows x columns row by row, valid until the next call. Asked for
  // once per plane, in depth order.
  std::function<const std::int64_t*(std::int64_t d)> plane;
};

// The planes of a whole map, read in place, with its smallest and largest label.
[[nodiscard]] LabelPlanes PlanesOf(const LabelMap& labels);

// Writes the same bytes as WriteImageJLabels of the whole map, holding one plane at a time.
// Throws OutputError, and removes the file, when a plane holds a label outside low to
// high or the planes do not reach both low and high, besides the failures of
// WriteImageJLabels (the file named as `shown_as` there). Returns the number of bits per voxel
// used.
int WriteImageJLabelPlanes(const std::filesystem::path& path, const LabelPlanes& planes,
                           const std::optional<VoxelSize>& voxel_size_um,
                           const std::array<std::int64_t, 3>& origin = {},
                           const std::string& shown_as = {});

}  // namespace glia
