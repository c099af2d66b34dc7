#include "platform/io/volume_source.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "platform/io/format_readers.hpp"
#include "platform/system/quoted.hpp"
#include "platform/system/regular_file.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

constexpr const char* formats_read_c =
    "TIFF or BigTIFF (a plain stack, an ImageJ hyperstack or OME-TIFF), OME-Zarr (a folder) "
    "and Imaris .ims (HDF5)";

enum class Content { tiff, hdf5, zarr, unknown, unopenable };

// Opened without blocking and only when it is a regular file: a FIFO given as the volume
// would wait for a writer, a device would never end.
Content ContentOf(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) return IsZarrFolder(path) ? Content::zarr : Content::unknown;
  std::optional<RegularFile> file;
  try {
    file.emplace(path);
  } catch (const UnreadableFile& refused) {
    if (fs::exists(path, error) && !fs::is_regular_file(path, error))
      throw std::runtime_error("cannot read the volume file " + Quoted(path) + ": " +
                               refused.reason());
    return Content::unopenable;
  }
  const std::string head = file->ReadAt(0, 8);
  if (head.size() < 8) return Content::unknown;
  const std::string_view magic(head.data(), 4);
  if (magic == std::string_view("II*\0", 4) || magic == std::string_view("MM\0*", 4) ||
      magic == std::string_view("II+\0", 4) || magic == std::string_view("MM\0+", 4))
    return Content::tiff;
  // HDF5 files may start with a user block of 512, 1024, 2048, ... bytes.
  constexpr std::string_view hdf5 = "\x89HDF\r\n\x1a\n";
  for (std::uintmax_t at = 0; at <= (std::uintmax_t{1} << 20); at = at == 0 ? 512 : at * 2)
    if (file->ReadAt(at, hdf5.size()) == hdf5) return Content::hdf5;
  return Content::unknown;
}

// The channels a message lists; the others are counted.
constexpr std::int64_t listed_channels_c = 32;

std::string ChannelList(const VolumeInfo& info) {
  std::string text;
  const std::int64_t listed = std::min(info.channels, listed_channels_c);
  for (std::int64_t c = 0; c < listed; ++c) {
    text += (c ? ", " : "") + std::to_string(c + 1);
    const auto k = static_cast<std::size_t>(c);
    if (k < info.channel_names.size() && !info.channel_names[k].empty())
      text += " '" + info.channel_names[k] + "'";
  }
  if (info.channels > listed) text += " and " + std::to_string(info.channels - listed) + " more";
  return text;
}

std::string Counted(std::int64_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

bool IsZarrFolder(const fs::path& folder) {
  std::error_code error;
  for (const char* name : {".zattrs", ".zgroup", ".zarray", "zarr.json"})
    if (fs::is_regular_file(folder / name, error)) return true;
  return false;
}

namespace volume_source_detail {

void ResolveSelection(const fs::path& path, const VolumeSelection& selection, VolumeInfo& info) {
  const std::string file = "the volume file " + Quoted(path);
  if (selection.resolution_level < 0 || selection.resolution_level >= info.resolution_levels)
    throw std::runtime_error(
        file + " has no resolution level " + std::to_string(selection.resolution_level) +
        ": it holds " + Counted(info.resolution_levels, "level") +
        (info.resolution_levels > 1
             ? ", 0 (full resolution) to " + std::to_string(info.resolution_levels - 1)
             : std::string(", 0 (full resolution)")));
  info.resolution_level = selection.resolution_level;
  const std::int64_t channels = info.channels;
  const std::string holds_channels = Counted(channels, "channel") + " (" + ChannelList(info) + ")";
  if (selection.channel) {
    if (*selection.channel < 1 || *selection.channel > channels)
      throw std::runtime_error(file + " has no channel " + std::to_string(*selection.channel) +
                               ": it holds " + holds_channels);
    info.channel = *selection.channel;
  } else if (channels > 1) {
    throw std::runtime_error(file + " holds " + holds_channels +
                             "; set channel in the parameter file (1 to " +
                             std::to_string(channels) + ") to choose the one to analyse");
  }
  const std::string holds_times = Counted(info.time_points, "time point");
  if (selection.time_point) {
    if (*selection.time_point < 1 || *selection.time_point > info.time_points)
      throw std::runtime_error(file + " has no time point " +
                               std::to_string(*selection.time_point) + ": it holds " + holds_times);
    info.time_point = *selection.time_point;
  } else if (info.time_points > 1) {
    throw std::runtime_error(file + " holds " + holds_times +
                             "; set time_point in the parameter file (1 to " +
                             std::to_string(info.time_points) + ") to choose the one to analyse");
  }
}

}  // namespace volume_source_detail

VolumeSource::VolumeSource(const fs::path& path, const VolumeSelection& selection) {
  std::error_code error;
  if (!fs::exists(path, error)) {
    // The TIFF reader's message for a file that is not there.
    reader_ = OpenTiffSource(path, selection);
    return;
  }
  switch (ContentOf(path)) {
    case Content::tiff:
    case Content::unopenable:  // the TIFF reader gives the system's reason
      reader_ = OpenTiffSource(path, selection);
      return;
    case Content::zarr:
      reader_ = OpenZarrSource(path, selection);
      return;
    case Content::hdf5:
      reader_ = OpenImarisSource(path, selection);
      return;
    case Content::unknown:
      break;
  }
  if (fs::is_directory(path, error))
    throw std::runtime_error("cannot read the volume folder " + Quoted(path) +
                             ": it holds no zarr metadata (.zattrs, .zgroup, .zarray or "
                             "zarr.json); the formats read are " +
                             formats_read_c);
  throw std::runtime_error("cannot read the volume file " + Quoted(path) +
                           ": its content is none of the formats read, " + formats_read_c);
}

AnyVolume VolumeSource::Read(const Block& block) const {
  if (!block.FitsIn(info().shape))
    throw std::logic_error("VolumeSource::Read: the block " + block.str() + " does not fit in " +
                           info().shape.str());
  return reader_->Read(block);
}

}  // namespace glia
