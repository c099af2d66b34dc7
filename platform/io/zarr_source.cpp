// OME-Zarr folders (NGFF 0.4, zarr v2 arrays) behind VolumeSource.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/io/chunk_codecs.hpp"
#include "platform/io/format_readers.hpp"
#include "platform/io/zarr_metadata.hpp"
#include "platform/system/quoted.hpp"
#include "platform/system/regular_file.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

// Larger metadata files than NGFF images have (their .zarray is some hundred bytes, their
// .zattrs a few kilobytes) are refused by their size rather than read whole.
constexpr std::uintmax_t max_metadata_bytes_c = std::uintmax_t{64} << 20;

// The axes an array without multiscales metadata is taken to have, by its dimensions.
std::vector<NgffAxis> DefaultAxes(std::size_t dimensions) {
  const std::string names = std::string("tczyx").substr(5 - std::min<std::size_t>(dimensions, 5));
  std::vector<NgffAxis> axes;
  for (const char name : names) axes.push_back({std::string(1, name), ""});
  return axes;
}

template <class T>
void Fill(Volume<T>& volume, const Block& part, double value) {
  const T typed = static_cast<T>(value);
  for (std::int64_t d = part.start[0]; d < part.stop[0]; ++d)
    for (std::int64_t r = part.start[1]; r < part.stop[1]; ++r)
      std::fill(&volume(d, r, part.start[2]), &volume(d, r, 0) + part.stop[2], typed);
}

// `count` elements of T stored with the other byte order, turned in place.
template <class T>
void SwapBytes(unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    std::reverse(bytes + i * sizeof(T), bytes + (i + 1) * sizeof(T));
}

// What `parse` returns; its std::runtime_error named by the folder and the metadata file.
template <class F>
auto Guarded(const fs::path& root, const fs::path& file, F parse) {
  try {
    return parse();
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("cannot read the OME-Zarr folder " + Quoted(root) + ": " +
                             Quoted(file) + ": " + error.what());
  }
}

class ZarrSource final : public VolumeReader {
 public:
  ZarrSource(const fs::path& root, const VolumeSelection& selection)
      : root_(root), resolved_root_(fs::canonical(root)) {
    const fs::path attributes = root / ".zattrs";
    std::vector<NgffAxis> axes;
    std::vector<NgffLevel> levels;
    std::vector<std::string> labels;
    std::error_code error;
    const std::optional<std::string> attributes_text =
        fs::exists(attributes, error) ? std::optional(MetadataText(attributes)) : std::nullopt;
    if (attributes_text && attributes_text->find("multiscales") != std::string::npos) {
      const NgffImage image =
          Guarded(root, attributes, [&] { return ParsedNgffImage(*attributes_text); });
      axes = image.axes;
      levels = image.levels;
      labels = image.channel_labels;
    } else if (fs::exists(root / ".zarray", error)) {
      levels.push_back({"", {}});
    } else if (fs::is_regular_file(root / "zarr.json", error)) {
      throw std::runtime_error("cannot read the OME-Zarr folder " + Quoted(root) +
                               ": it is a zarr v3 folder (zarr.json, NGFF 0.5), which is not read "
                               "(NGFF 0.4 with zarr v2 arrays is)");
    } else {
      throw std::runtime_error("cannot read the OME-Zarr folder " + Quoted(root) +
                               ": it has neither multiscales metadata in .zattrs nor a .zarray "
                               "(NGFF 0.4 with zarr v2 arrays is read)");
    }
    info_.format = "OME-Zarr";
    info_.resolution_levels = static_cast<std::int64_t>(levels.size());
    if (selection.resolution_level >= 0 && selection.resolution_level < info_.resolution_levels) {
      const NgffLevel& level = levels[static_cast<std::size_t>(selection.resolution_level)];
      level_ = level.path.empty() ? root : root / level.path;
      const fs::path meta_path = level_ / ".zarray";
      const std::string meta = MetadataText(meta_path);
      array_ = Guarded(root, meta_path, [&] { return ParsedZarrArray(meta); });
      if (axes.empty()) axes = DefaultAxes(array_.shape.size());
      if (axes.size() != array_.shape.size())
        throw std::runtime_error("cannot read the OME-Zarr folder " + Quoted(root) + ": " +
                                 Quoted(meta_path) + " has " + std::to_string(array_.shape.size()) +
                                 " dimensions, the " + "multiscales metadata " +
                                 std::to_string(axes.size()) + " axes");
      for (std::size_t k = 0; k < axes.size(); ++k)
        dimension_of_[std::string("tczyx").find(axes[k].name)] = static_cast<int>(k);
      const auto extent = [&](std::size_t axis) -> std::int64_t {
        return dimension_of_[axis] < 0 ? 1 : array_.shape[std::size_t(dimension_of_[axis])];
      };
      info_.time_points = extent(0);
      info_.channels = extent(1);
      if (static_cast<std::int64_t>(labels.size()) == info_.channels) {
        labels.resize(std::min(labels.size(), max_channel_names_c));
        info_.channel_names = labels;
      } else {
        info_.channel_names.assign(std::min(std::size_t(info_.channels), max_channel_names_c), "");
      }
      info_.shape = {extent(2), extent(3), extent(4)};
      const std::optional<std::int64_t> voxels = info_.shape.VoxelCount();
      if (!voxels || *voxels > (std::int64_t{1} << 31))
        throw std::runtime_error("cannot read the OME-Zarr folder " + Quoted(root) +
                                 ": the volume of " + info_.shape.str() +
                                 " holds more voxels than this program handles");
      // A read holds the decoded chunk and the chunk file as stored.
      const std::int64_t chunk_bytes = ChunkValues() * std::int64_t(BytesOf(array_.element_type));
      info_.reading_bytes =
          chunk_bytes + std::int64_t(MaxEncodedBytes(array_.compressor, std::size_t(chunk_bytes)));
      info_.element_type = array_.element_type;
      info_.calibration = Calibration(axes, level.scale);
    }
    volume_source_detail::ResolveSelection(root, selection, info_);
  }

  [[nodiscard]] const VolumeInfo& info() const override { return info_; }

  [[nodiscard]] AnyVolume Read(const Block& block) const override {
    AnyVolume out = AllocatedVolume(info_.element_type, block.shape());
    std::visit([&](auto& typed) { ReadInto(typed, block); }, out);
    return out;
  }

 private:
  static std::optional<RecordedCalibration> Calibration(const std::vector<NgffAxis>& axes,
                                                        const std::vector<double>& scale) {
    std::array<double, 3> size{};  // depth, row, column
    for (const char* name : {"z", "y", "x"}) {
      const auto axis =
          std::ranges::find_if(axes, [&](const NgffAxis& a) { return a.name == name; });
      if (axis == axes.end()) return std::nullopt;
      const std::optional<double> per_unit = NgffMicrometresPer(axis->unit);
      const double value = scale.empty() ? 1.0 : scale[std::size_t(axis - axes.begin())];
      if (!per_unit || !(value > 0.0) || !std::isfinite(value)) return std::nullopt;
      size[std::string("zyx").find(name[0])] = value * *per_unit;
    }
    return RecordedCalibration{VoxelSize{size[0], size[1], size[2]}, "OME-Zarr"};
  }

  // The path of the chunk at `index` (one entry per array dimension).
  [[nodiscard]] fs::path ChunkPath(const std::vector<std::int64_t>& index) const {
    std::string key;
    for (std::size_t k = 0; k < index.size(); ++k)
      key += (k ? std::string(1, array_.separator) : std::string()) + std::to_string(index[k]);
    return level_ / key;
  }

  template <class T>
  void ReadInto(Volume<T>& out, const Block& block) const {
    const std::size_t dims = array_.shape.size();
    // The fixed index of the time and channel dimensions, and the block's range along the
    // spatial ones, per array dimension.
    std::vector<std::int64_t> first(dims), stop(dims);
    const std::array<std::int64_t, 2> fixed{info_.time_point - 1, info_.channel - 1};
    for (std::size_t axis = 0; axis < 5; ++axis) {
      const int dim = dimension_of_[axis];
      if (dim < 0) continue;
      if (axis < 2) {
        first[std::size_t(dim)] = fixed[axis];
        stop[std::size_t(dim)] = fixed[axis] + 1;
      } else {
        first[std::size_t(dim)] = block.start[axis - 2];
        stop[std::size_t(dim)] = block.stop[axis - 2];
      }
    }
    std::vector<std::int64_t> strides(dims, 1);  // in elements, within a chunk
    for (std::size_t k = dims - 1; k-- > 0;) strides[k] = strides[k + 1] * array_.chunks[k + 1];
    const std::size_t chunk_bytes = std::size_t(strides[0] * array_.chunks[0]) * sizeof(T);
    // Allocated at the first stored chunk: a block of chunks that are not stored needs none.
    std::vector<unsigned char> decoded;
    std::string encoded;

    std::vector<std::int64_t> chunk(dims), chunk_first(dims), chunk_last(dims);
    for (std::size_t k = 0; k < dims; ++k) {
      chunk_first[k] = first[k] / array_.chunks[k];
      chunk_last[k] = (stop[k] - 1) / array_.chunks[k];
    }
    chunk = chunk_first;
    while (true) {
      // The part of the block this chunk covers, in block coordinates.
      Block part{{0, 0, 0}, {1, 1, 1}};
      std::vector<std::int64_t> lo(dims), hi(dims);
      for (std::size_t k = 0; k < dims; ++k) {
        lo[k] = std::max(first[k], chunk[k] * array_.chunks[k]);
        hi[k] = std::min(stop[k], (chunk[k] + 1) * array_.chunks[k]);
      }
      for (std::size_t axis = 2; axis < 5; ++axis) {
        const int dim = dimension_of_[axis];
        if (dim < 0) continue;
        part.start[axis - 2] = lo[std::size_t(dim)] - block.start[axis - 2];
        part.stop[axis - 2] = hi[std::size_t(dim)] - block.start[axis - 2];
      }
      const fs::path path = ChunkPath(chunk);
      std::error_code error;
      if (!fs::exists(path, error)) {
        Fill(out, part, array_.fill_value);
      } else {
        decoded.resize(chunk_bytes);
        try {
          RequireInside(path);
          encoded = RegularFileText(path, MaxEncodedBytes(array_.compressor, chunk_bytes));
        } catch (const UnreadableFile& error) {
          throw ChunkError(path, error.reason());
        }
        try {
          DecodeChunk(array_.compressor, encoded, decoded.data(), chunk_bytes);
        } catch (const std::runtime_error& reason) {
          throw ChunkError(path, reason.what());
        }
        if (array_.big_endian) SwapBytes<T>(decoded.data(), chunk_bytes / sizeof(T));
        CopyPart(out, part, block, chunk, strides, decoded.data());
      }
      // The next chunk, the last dimension fastest.
      std::size_t k = dims;
      while (k-- > 0) {
        if (++chunk[k] <= chunk_last[k]) break;
        chunk[k] = chunk_first[k];
      }
      if (k == std::size_t(-1)) break;
    }
  }

  template <class T>
  void CopyPart(Volume<T>& out, const Block& part, const Block& block,
                const std::vector<std::int64_t>& chunk, const std::vector<std::int64_t>& strides,
                const unsigned char* decoded) const {
    // Offset in the chunk of the part's first voxel, and the stride of each spatial axis.
    std::int64_t base = 0;
    std::array<std::int64_t, 3> stride{0, 0, 0};
    const std::array<std::int64_t, 2> fixed{info_.time_point - 1, info_.channel - 1};
    for (std::size_t axis = 0; axis < 5; ++axis) {
      const int dim = dimension_of_[axis];
      if (dim < 0) continue;
      const auto d = std::size_t(dim);
      const std::int64_t at = axis < 2 ? fixed[axis] : block.start[axis - 2] + part.start[axis - 2];
      base += (at - chunk[d] * array_.chunks[d]) * strides[d];
      if (axis >= 2) stride[axis - 2] = strides[d];
    }
    const std::int64_t cols = part.stop[2] - part.start[2];
    for (std::int64_t d = 0; d < part.stop[0] - part.start[0]; ++d)
      for (std::int64_t r = 0; r < part.stop[1] - part.start[1]; ++r) {
        const std::int64_t from = base + d * stride[0] + r * stride[1];
        T* target = &out(part.start[0] + d, part.start[1] + r, part.start[2]);
        if (stride[2] == 1) {
          std::memcpy(target, decoded + from * std::int64_t{sizeof(T)},
                      std::size_t(cols) * sizeof(T));
        } else {
          for (std::int64_t c = 0; c < cols; ++c)
            std::memcpy(target + c, decoded + (from + c * stride[2]) * std::int64_t{sizeof(T)},
                        sizeof(T));
        }
      }
  }

  // The text of a metadata file of the folder; throws naming the folder and the file.
  [[nodiscard]] std::string MetadataText(const fs::path& file) const {
    try {
      RequireInside(file);
      return RegularFileText(file, max_metadata_bytes_c);
    } catch (const UnreadableFile& error) {
      throw std::runtime_error("cannot read the OME-Zarr folder " + Quoted(root_) + ": " +
                               error.what());
    }
  }

  // Throws UnreadableFile when `path`, its links followed, lies outside the folder: what
  // the folder holds is read, never another file a link points to.
  void RequireInside(const fs::path& path) const {
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    if (error) throw UnreadableFile(path, error.message());
    const fs::path relative = resolved.lexically_relative(resolved_root_);
    if (relative.empty() || *relative.begin() == "..")
      throw UnreadableFile(path, "it resolves to " + Quoted(resolved) + ", outside the folder");
  }

  [[nodiscard]] std::int64_t ChunkValues() const {
    std::int64_t values = 1;
    for (const std::int64_t c : array_.chunks) values *= c;  // at most 2^28
    return values;
  }

  [[nodiscard]] std::runtime_error ChunkError(const fs::path& chunk, const std::string& why) const {
    return std::runtime_error("cannot read the OME-Zarr folder " + Quoted(root_) + ": chunk " +
                              Quoted(chunk.lexically_relative(level_)) + " of " + Quoted(level_) +
                              ": " + why);
  }

  fs::path root_;
  fs::path resolved_root_;  // every link followed
  fs::path level_;
  ZarrArray array_;
  std::array<int, 5> dimension_of_{-1, -1, -1, -1, -1};  // t, c, z, y, x
  VolumeInfo info_;
};

}  // namespace

std::unique_ptr<VolumeReader> OpenZarrSource(const fs::path& path,
                                             const VolumeSelection& selection) {
  return std::make_unique<ZarrSource>(path, selection);
}

}  // namespace glia
