// Imaris .ims files (HDF5, through libhdf5) behind VolumeSource.
#include <hdf5.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/io/format_readers.hpp"
#include "platform/system/quoted.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

// libhdf5 prints its error stack by default; the messages here say what went wrong.
void SilenceHdf5() {
  static std::once_flag once;
  std::call_once(once, [] { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); });
}

// An HDF5 identifier closed by `close` when it goes.
class Handle {
 public:
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Handle() {
    if (id_ >= 0) close_(id_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }

  [[nodiscard]] hid_t get() const { return id_; }
  [[nodiscard]] bool valid() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// A link that leads out of the file: what the file holds is read, never another file.
class OutsideLink : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Link access that refuses to follow external links, whatever the caller checked before.
herr_t RefuseExternalLink(const char*, const char*, const char*, const char*, unsigned*, hid_t,
                          void*) {
  return -1;
}

// Dataset access: it is link access too, so the one list serves both.
hid_t LinkAccess() {
  static const hid_t access = [] {
    const hid_t list = H5Pcreate(H5P_DATASET_ACCESS);
    H5Pset_elink_cb(list, &RefuseExternalLink, nullptr);
    return list;
  }();
  return access;
}

// Throws OutsideLink when a part of `path` is an external or user-defined link.
bool Exists(hid_t location, const std::string& path) {
  // Each part in turn: H5Lexists fails on a path whose parent is missing.
  std::size_t at = 0;
  while (true) {
    const std::size_t slash = path.find('/', at);
    const std::string prefix = path.substr(0, slash);
    if (H5Lexists(location, prefix.c_str(), LinkAccess()) <= 0) return false;
    H5L_info_t link{};
    if (H5Lget_info(location, prefix.c_str(), &link, LinkAccess()) < 0) return false;
    if (link.type != H5L_TYPE_HARD && link.type != H5L_TYPE_SOFT)
      throw OutsideLink(prefix + " is " +
                        (link.type == H5L_TYPE_EXTERNAL ? "an external link to another file"
                                                        : "a user-defined link") +
                        ", which is not followed");
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

// An attribute as text: Imaris stores them as arrays of single characters; fixed and
// variable-length strings are taken too. Absent when the object or attribute is missing.
std::optional<std::string> TextAttribute(hid_t file, const std::string& object,
                                         const std::string& name) {
  if (!Exists(file, object)) return std::nullopt;
  if (H5Aexists_by_name(file, object.c_str(), name.c_str(), LinkAccess()) <= 0) return std::nullopt;
  const Handle attribute(
      H5Aopen_by_name(file, object.c_str(), name.c_str(), H5P_DEFAULT, LinkAccess()), &H5Aclose);
  if (!attribute.valid()) return std::nullopt;
  const Handle type(H5Aget_type(attribute.get()), &H5Tclose);
  const Handle space(H5Aget_space(attribute.get()), &H5Sclose);
  if (!type.valid() || !space.valid() || H5Tget_class(type.get()) != H5T_STRING)
    return std::nullopt;
  const hssize_t count = H5Sget_simple_extent_npoints(space.get());
  if (count < 1 || count > 4096) return std::nullopt;
  if (H5Tis_variable_str(type.get()) > 0) {
    std::vector<char*> values(static_cast<std::size_t>(count), nullptr);
    const Handle memory(H5Tcopy(type.get()), &H5Tclose);
    if (H5Aread(attribute.get(), memory.get(), values.data()) < 0) return std::nullopt;
    std::string text = values[0] != nullptr ? values[0] : "";
    H5Dvlen_reclaim(memory.get(), space.get(), H5P_DEFAULT, values.data());
    return text;
  }
  const std::size_t size = H5Tget_size(type.get());
  if (size == 0 || size > 4096) return std::nullopt;
  std::string buffer(size * static_cast<std::size_t>(count), '\0');
  if (H5Aread(attribute.get(), type.get(), buffer.data()) < 0) return std::nullopt;
  std::string text;
  for (const char c : buffer)
    if (c != '\0') text += c;
  return text;
}

std::optional<double> Number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<double> MicrometresPer(const std::string& unit) {
  if (unit.empty() || unit == "um" || unit == "\xC2\xB5m" || unit == "\xCE\xBCm" ||
      unit == "micron")
    return 1.0;
  if (unit == "nm") return 1e-3;
  if (unit == "mm") return 1e3;
  if (unit == "m") return 1e6;
  return std::nullopt;
}

std::string LevelPath(std::int64_t level) {
  return "DataSet/ResolutionLevel " + std::to_string(level);
}

std::int64_t CountOf(hid_t file, const std::string& prefix) {
  std::int64_t n = 0;
  while (n < 100000 && Exists(file, prefix + std::to_string(n))) ++n;
  return n;
}

template <class T>
hid_t NativeType() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return H5T_NATIVE_UINT8;
  if constexpr (std::is_same_v<T, std::int8_t>) return H5T_NATIVE_INT8;
  if constexpr (std::is_same_v<T, std::uint16_t>) return H5T_NATIVE_UINT16;
  if constexpr (std::is_same_v<T, std::int16_t>) return H5T_NATIVE_INT16;
  if constexpr (std::is_same_v<T, std::uint32_t>) return H5T_NATIVE_UINT32;
  if constexpr (std::is_same_v<T, std::int32_t>) return H5T_NATIVE_INT32;
  if constexpr (std::is_same_v<T, std::uint64_t>) return H5T_NATIVE_UINT64;
  if constexpr (std::is_same_v<T, std::int64_t>) return H5T_NATIVE_INT64;
  if constexpr (std::is_same_v<T, float>) return H5T_NATIVE_FLOAT;
  return H5T_NATIVE_DOUBLE;
}

class ImarisSource final : public VolumeReader {
 public:
  ImarisSource(const fs::path& path, const VolumeSelection& selection)
      : path_(path), file_(Open(path), &H5Fclose) {
    const hid_t file = file_.get();
    if (!Exists(file, "DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data"))
      throw Error(
          "an HDF5 file without the Imaris layout (no DataSet/ResolutionLevel 0/TimePoint 0/"
          "Channel 0/Data)");
    info_.format = "Imaris";
    info_.resolution_levels = CountOf(file, "DataSet/ResolutionLevel ");
    info_.time_points = CountOf(file, LevelPath(0) + "/TimePoint ");
    const std::int64_t channels = CountOf(file, LevelPath(0) + "/TimePoint 0/Channel ");
    info_.channels = channels;
    for (std::int64_t c = 0; c < channels && std::size_t(c) < max_channel_names_c; ++c)
      info_.channel_names.push_back(
          TextAttribute(file, "DataSetInfo/Channel " + std::to_string(c), "Name").value_or(""));
    volume_source_detail::ResolveSelection(path, selection, info_);

    const std::string group = LevelPath(info_.resolution_level) + "/TimePoint " +
                              std::to_string(info_.time_point - 1) + "/Channel " +
                              std::to_string(info_.channel - 1);
    dataset_name_ = group + "/Data";
    if (!Exists(file, dataset_name_)) throw Error("it lacks " + dataset_name_);
    const Handle dataset(H5Dopen2(file, dataset_name_.c_str(), LinkAccess()), &H5Dclose);
    const Handle space(H5Dget_space(dataset.get()), &H5Sclose);
    if (!dataset.valid() || !space.valid() || H5Sget_simple_extent_ndims(space.get()) != 3)
      throw Error(dataset_name_ + " is not a 3-D dataset");
    std::array<hsize_t, 3> stored{};
    H5Sget_simple_extent_dims(space.get(), stored.data(), nullptr);
    ElementTypeFromFile(dataset.get());
    RequireStorageInFile(dataset.get());

    // The true size: the channel group's ImageSizeX/Y/Z, else DataSetInfo/Image at full
    // resolution, else the stored extents.
    std::array<std::int64_t, 3> size{};  // z, y, x
    const char* axes[] = {"Z", "Y", "X"};
    for (std::size_t k = 0; k < 3; ++k) {
      std::optional<std::string> text =
          TextAttribute(file, group, std::string("ImageSize") + axes[k]);
      if (!text && info_.resolution_level == 0)
        text = TextAttribute(file, "DataSetInfo/Image", axes[k]);
      const std::optional<double> value = Number(text);
      size[k] = text ? static_cast<std::int64_t>(value.value_or(0))
                     : static_cast<std::int64_t>(stored[k]);
      if (size[k] < 1 || (value && double(size[k]) != *value) ||
          static_cast<hsize_t>(size[k]) > stored[k])
        throw Error("the image size " + std::string(axes[k]) + " = " + text.value_or("") +
                    " disagrees with " + dataset_name_ + " of " + std::to_string(stored[0]) +
                    " x " + std::to_string(stored[1]) + " x " + std::to_string(stored[2]));
    }
    info_.shape = {size[0], size[1], size[2]};
    const std::optional<std::int64_t> voxels = info_.shape.VoxelCount();
    if (!voxels || *voxels > (std::int64_t{1} << 31))
      throw Error("the volume of " + info_.shape.str() +
                  " holds more voxels than this program handles");
    info_.calibration = Calibration(size);
  }

  [[nodiscard]] const VolumeInfo& info() const override { return info_; }

  [[nodiscard]] AnyVolume Read(const Block& block) const override {
    AnyVolume out = AllocatedVolume(info_.element_type, block.shape());
    std::visit(
        [&](auto& typed) {
          using T = typename std::decay_t<decltype(typed)>::value_type;
          const Handle dataset(H5Dopen2(file_.get(), dataset_name_.c_str(), LinkAccess()),
                               &H5Dclose);
          const Handle space(H5Dget_space(dataset.get()), &H5Sclose);
          const std::array<hsize_t, 3> start{hsize_t(block.start[0]), hsize_t(block.start[1]),
                                             hsize_t(block.start[2])};
          const Shape s = block.shape();
          const std::array<hsize_t, 3> count{hsize_t(s.depths), hsize_t(s.rows), hsize_t(s.cols)};
          const Handle memory(H5Screate_simple(3, count.data(), nullptr), &H5Sclose);
          if (!dataset.valid() || !space.valid() || !memory.valid() ||
              H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(),
                                  nullptr) < 0 ||
              H5Dread(dataset.get(), NativeType<T>(), memory.get(), space.get(), H5P_DEFAULT,
                      typed.data()) < 0)
            throw Error(dataset_name_ + ": the block " + block.str() +
                        " cannot be read (truncated or corrupt data)");
        },
        out);
    return out;
  }

 private:
  static hid_t Open(const fs::path& path) {
    SilenceHdf5();
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0)
      throw std::runtime_error("cannot read the Imaris file " + Quoted(path) +
                               ": libhdf5 cannot open it (truncated or corrupt)");
    return file;
  }

  [[nodiscard]] std::runtime_error Error(const std::string& why) const {
    return std::runtime_error("cannot read the Imaris file " + Quoted(path_) + ": " + why);
  }

  // The voxels must be stored in this file: external raw storage names any file (a device,
  // a relative path) and a virtual dataset maps other files. A chunked dataset is read a
  // whole chunk at a time, stored and decoded, besides the chunk cache.
  void RequireStorageInFile(hid_t dataset) {
    const Handle creation(H5Dget_create_plist(dataset), &H5Pclose);
    if (!creation.valid()) throw Error(dataset_name_ + ": its storage properties cannot be read");
    if (H5Pget_external_count(creation.get()) != 0)
      throw Error(dataset_name_ +
                  " keeps its voxels in external files, which are not read (only data stored "
                  "in the file itself is)");
    const H5D_layout_t layout = H5Pget_layout(creation.get());
    if (layout == H5D_VIRTUAL)
      throw Error(dataset_name_ +
                  " is a virtual dataset that maps other files, which are not read (only data "
                  "stored in the file itself is)");
    if (layout != H5D_CHUNKED) return;
    std::array<hsize_t, 3> chunk{};
    if (H5Pget_chunk(creation.get(), 3, chunk.data()) != 3)
      throw Error(dataset_name_ + ": its chunks are not 3-D");
    const auto chunk_bytes = static_cast<long double>(chunk[0]) * chunk[1] * chunk[2] *
                             static_cast<long double>(BytesOf(info_.element_type));
    constexpr long double chunk_cache_bytes = 1 << 20;
    info_.reading_bytes = static_cast<std::int64_t>(std::min(
        2 * chunk_bytes + chunk_cache_bytes, static_cast<long double>(std::int64_t{1} << 62)));
  }

  void ElementTypeFromFile(hid_t dataset) {
    const Handle type(H5Dget_type(dataset), &H5Tclose);
    const H5T_class_t kind = H5Tget_class(type.get());
    const std::size_t bytes = H5Tget_size(type.get());
    const bool is_signed = kind == H5T_INTEGER && H5Tget_sign(type.get()) == H5T_SGN_2;
    struct Known {
      H5T_class_t kind;
      std::size_t bytes;
      bool is_signed;
      ElementType type;
    };
    static const Known known[] = {
        {H5T_INTEGER, 1, false, ElementType::uint8},  {H5T_INTEGER, 1, true, ElementType::int8},
        {H5T_INTEGER, 2, false, ElementType::uint16}, {H5T_INTEGER, 2, true, ElementType::int16},
        {H5T_INTEGER, 4, false, ElementType::uint32}, {H5T_INTEGER, 4, true, ElementType::int32},
        {H5T_INTEGER, 8, false, ElementType::uint64}, {H5T_INTEGER, 8, true, ElementType::int64},
        {H5T_FLOAT, 4, false, ElementType::float32},  {H5T_FLOAT, 8, false, ElementType::float64},
    };
    for (const Known& k : known)
      if (k.kind == kind && k.bytes == bytes && k.is_signed == is_signed) {
        info_.element_type = k.type;
        return;
      }
    throw Error(dataset_name_ +
                " holds an element type that is not read (8 to 64-bit integers, 32 or 64-bit "
                "floats)");
  }

  // The voxel size from the extents over the image size at this level; absent when an
  // extent is missing or not positive, or the unit is not a length.
  [[nodiscard]] std::optional<RecordedCalibration> Calibration(
      const std::array<std::int64_t, 3>& size) const {
    const hid_t file = file_.get();
    const std::optional<double> per_unit =
        MicrometresPer(TextAttribute(file, "DataSetInfo/Image", "Unit").value_or(""));
    if (!per_unit) return std::nullopt;
    std::array<double, 3> voxel{};  // depth, row, column; ExtMin0 is x, 2 is z
    for (std::size_t k = 0; k < 3; ++k) {
      const std::string index = std::to_string(2 - k);
      const std::optional<double> low =
          Number(TextAttribute(file, "DataSetInfo/Image", "ExtMin" + index));
      const std::optional<double> high =
          Number(TextAttribute(file, "DataSetInfo/Image", "ExtMax" + index));
      if (!low || !high || !(*high > *low)) return std::nullopt;
      voxel[k] = (*high - *low) / double(size[k]) * *per_unit;
    }
    return RecordedCalibration{VoxelSize{voxel[0], voxel[1], voxel[2]}, "Imaris"};
  }

  fs::path path_;
  Handle file_;
  std::string dataset_name_;
  VolumeInfo info_;
};

}  // namespace

std::unique_ptr<VolumeReader> OpenImarisSource(const fs::path& path,
                                               const VolumeSelection& selection) {
  try {
    return std::make_unique<ImarisSource>(path, selection);
  } catch (const OutsideLink& link) {
    throw std::runtime_error("cannot read the Imaris file " + Quoted(path) + ": " + link.what());
  }
}

}  // namespace glia
