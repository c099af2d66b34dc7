// The one way into a volume file, whatever its format: what it holds is read from its
// metadata alone (shape, element type, calibration, channels, time points, resolution
// levels), then any block of one 3-D volume of it is read.
//
// The format is recognised from the content, never from the name:
//   - TIFF or BigTIFF (byte order mark II or MM): a plain stack (one page per depth), an
//     ImageJ hyperstack ("ImageJ=" description with channels=, slices=, frames=; pages in
//     channel, slice, frame order) or OME-TIFF (OME-XML description; planes in the
//     DimensionOrder of its Pixels element, or as its TiffData elements map them);
//   - a folder with zarr metadata: OME-Zarr (NGFF 0.4, zarr v2 arrays);
//   - HDF5 (its signature at 0, 512, 1024, ... bytes): an Imaris .ims file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/block.hpp"
#include "platform/core/element_type.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia {

// Which 3-D volume of a file: channel and time point count from 1 (as viewers show them),
// absent meaning "the only one"; resolution level 0 is the full resolution.
struct VolumeSelection {
  std::optional<std::int64_t> channel;
  std::optional<std::int64_t> time_point;
  std::int64_t resolution_level = 0;
};

// The voxel size a file records, in micrometres, and where it was found ("ImageJ",
// "OME-XML", "OME-Zarr", "Imaris").
struct RecordedCalibration {
  VoxelSize voxel_size_um;
  std::string source;
};

// The channel names a VolumeInfo keeps: a file's metadata may announce any number of
// channels, and one name per channel would take memory in proportion.
inline constexpr std::size_t max_channel_names_c = 1024;

struct VolumeInfo {
  std::string format;  // "TIFF", "ImageJ hyperstack", "OME-TIFF", "OME-Zarr", "Imaris"
  Shape shape;         // of the selected 3-D volume
  ElementType element_type = ElementType::uint8;
  std::optional<RecordedCalibration> calibration;
  std::int64_t channels = 1;
  // One per channel up to max_channel_names_c, the first ones; empty where the file has none.
  std::vector<std::string> channel_names;
  std::int64_t time_points = 1;
  std::int64_t resolution_levels = 1;
  // The selection made, every member resolved.
  std::int64_t channel = 1;
  std::int64_t time_point = 1;
  std::int64_t resolution_level = 0;
  // A TIFF whose depths are pages: a single page is a 2-D image, said so in the file's terms.
  bool depths_are_pages = false;
  // Memory a read takes besides the block it returns, in bytes: the largest chunk buffers of
  // the format (a chunk decoded and as stored).
  std::int64_t reading_bytes = 0;
};

// One format's reader; VolumeSource picks it.
class VolumeReader {
 public:
  virtual ~VolumeReader() = default;
  [[nodiscard]] virtual const VolumeInfo& info() const = 0;
  // The voxels of `block` (inside info().shape) of the selected volume.
  [[nodiscard]] virtual AnyVolume Read(const Block& block) const = 0;
};

class VolumeSource {
 public:
  // Recognises the format of `path`, reads its metadata and checks the selection: a file of
  // several channels (or time points) needs one chosen, and the one chosen must exist.
  // Throws std::runtime_error naming the file and what is wrong (no such file, unknown
  // content, metadata that does not parse or disagrees with the data, a selection that does
  // not exist, listing the channels with their names where the file has them).
  VolumeSource(const std::filesystem::path& path, const VolumeSelection& selection);

  [[nodiscard]] const VolumeInfo& info() const { return reader_->info(); }

  // The voxels of `block` of the selected volume, element type as stored. Throws
  // std::logic_error when the block does not fit in info().shape, std::runtime_error naming
  // the file and the part (page, chunk, dataset) that cannot be read.
  [[nodiscard]] AnyVolume Read(const Block& block) const;

 private:
  std::unique_ptr<VolumeReader> reader_;
};

// True when `folder` holds zarr metadata (.zattrs, .zgroup, .zarray or zarr.json): an
// OME-Zarr folder is one volume.
[[nodiscard]] bool IsZarrFolder(const std::filesystem::path& folder);

namespace volume_source_detail {

// The selection resolved against what a file holds: checks that the channel, time point
// and level exist (or that there is only one when none is chosen) and returns them in
// `info`. Throws std::runtime_error naming `path` and listing what the file holds.
void ResolveSelection(const std::filesystem::path& path, const VolumeSelection& selection,
                      VolumeInfo& info);

}  // namespace volume_source_detail
}  // namespace glia
