// How the planes of a TIFF file with channels and time points map to its pages, as the
// ImageJ description or the OME-XML of the first page says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glia {

// Channels, slices (depths) and frames (time points) of a TIFF file and the page (counted
// from 0) of each plane: pages[(t * channels + c) * slices + z], -1 for a plane that no page
// holds.
struct TiffPlaneLayout {
  std::int64_t channels = 1;
  std::int64_t slices = 1;
  std::int64_t frames = 1;
  std::vector<std::string> channel_names;  // one per channel when the file names them
  std::vector<std::int64_t> pages;

  [[nodiscard]] std::int64_t PageOf(std::int64_t c, std::int64_t z, std::int64_t t) const {
    return pages[static_cast<std::size_t>((t * channels + c) * slices + z)];
  }
};

// The layout an ImageJ description ("ImageJ=" first) gives to a file of `page_count` pages:
// "channels=", "slices=" and "frames=" (each 1 when absent; slices the rest when absent),
// pages in channel, slice, frame order (channel fastest). Absent when the description is not
// ImageJ's. Throws std::runtime_error when the counts do not parse or do not fit the pages.
[[nodiscard]] std::optional<TiffPlaneLayout> ImageJLayout(const std::string& description,
                                                          std::int64_t page_count);

// The layout OME-XML gives to a file of `page_count` pages: the first Pixels element's
// SizeZ, SizeC, SizeT and DimensionOrder (XY then Z, C, T in any order, the first fastest),
// its Channel names, and its TiffData elements (IFD, FirstZ, FirstC, FirstT, PlaneCount)
// when present. Absent when the text holds no OME element. Throws std::runtime_error when
// the metadata is incomplete, does not parse, refers to other files or to pages the file
// lacks, or leaves a plane without a page.
[[nodiscard]] std::optional<TiffPlaneLayout> OmeLayout(const std::string& xml,
                                                       std::int64_t page_count);

}  // namespace glia
