#include "platform/io/imagej_stack.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/system/number_format.hpp"
#include "platform/system/quoted.hpp"
#include "platform/system/run_errors.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

// TIFF field types and tags used here.
constexpr std::uint16_t ascii_c = 2, short_c = 3, long_c = 4, rational_c = 5, long8_c = 16;
constexpr std::uint16_t new_subfile_type_c = 254, image_width_c = 256, image_length_c = 257,
                        bits_per_sample_c = 258, compression_c = 259, photometric_c = 262,
                        image_description_c = 270, strip_offsets_c = 273, samples_per_pixel_c = 277,
                        rows_per_strip_c = 278, strip_byte_counts_c = 279, x_resolution_c = 282,
                        y_resolution_c = 283, resolution_unit_c = 296, sample_format_c = 339;

template <class U>
void Append(std::vector<std::uint8_t>& bytes, U value) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof(U));
}

template <class U>
void Overwrite(std::vector<std::uint8_t>& bytes, std::size_t at, U value) {
  std::memcpy(bytes.data() + at, &value, sizeof(U));
}

// One directory entry: its values as raw bytes in the machine's byte order.
struct DirectoryEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint64_t count;
  std::vector<std::uint8_t> values;
};

template <class U>
DirectoryEntry Entry(std::uint16_t tag, std::uint16_t type, U value) {
  DirectoryEntry entry{tag, type, 1, {}};
  Append(entry.values, value);
  return entry;
}

DirectoryEntry Text(std::uint16_t tag, const std::string& text) {
  DirectoryEntry entry{tag, ascii_c, text.size() + 1, {text.begin(), text.end()}};
  entry.values.push_back(0);
  return entry;
}

// value as numerator / denominator of 32-bit unsigned integers, the denominator a power of ten
// as large as the numerator allows.
DirectoryEntry Rational(std::uint16_t tag, double value) {
  constexpr double max_c = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t denominator = 1;
  while (denominator < 1000000000u && value * denominator * 10.0 <= max_c) denominator *= 10;
  const double numerator = std::round(value * denominator);
  if (!(numerator >= 1.0 && numerator <= max_c))
    throw std::invalid_argument("a resolution of " + ShortestDecimal(value) +
                                " pixels per micrometre cannot be stored in TIFF");
  DirectoryEntry entry{tag, rational_c, 1, {}};
  Append(entry.values, static_cast<std::uint32_t>(numerator));
  Append(entry.values, denominator);
  return entry;
}

// The directories written after the pixel data: `base` is the file offset of bytes[0].
class TiffDirectories {
 public:
  TiffDirectories(std::uint64_t base, bool big) : base_(base), big_(big) {}

  // Appends one directory with `entries` (sorted by tag) and the values too long to sit in
  // their entries; links it from the previous one. Returns its file offset.
  std::uint64_t Add(const std::vector<DirectoryEntry>& entries) {
    Align();
    const std::uint64_t offset = Offset();
    if (next_link_) Link(*next_link_, offset);
    const std::size_t field = big_ ? 8 : 4;
    big_ ? Append(bytes_, std::uint64_t{entries.size()})
         : Append(bytes_, static_cast<std::uint16_t>(entries.size()));
    std::vector<std::pair<std::size_t, const DirectoryEntry*>> long_values;
    for (const DirectoryEntry& entry : entries) {
      Append(bytes_, entry.tag);
      Append(bytes_, entry.type);
      big_ ? Append(bytes_, entry.count) : Append(bytes_, static_cast<std::uint32_t>(entry.count));
      const std::size_t at = bytes_.size();
      bytes_.resize(at + field, 0);
      if (entry.values.size() <= field)
        std::memcpy(bytes_.data() + at, entry.values.data(), entry.values.size());
      else
        long_values.emplace_back(at, &entry);
    }
    next_link_ = bytes_.size();
    bytes_.resize(bytes_.size() + field, 0);  // no next directory until one is added
    for (const auto& [at, entry] : long_values) {
      Align();
      Link(at, Offset());
      bytes_.insert(bytes_.end(), entry->values.begin(), entry->values.end());
    }
    return offset;
  }

  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // File offset of the end of what has been added so far.
  [[nodiscard]] std::uint64_t Offset() const { return base_ + bytes_.size(); }

 private:
  void Align() { bytes_.resize((bytes_.size() + 7) / 8 * 8, 0); }
  void Link(std::size_t at, std::uint64_t offset) {
    big_ ? Overwrite(bytes_, at, offset)
         : Overwrite(bytes_, at, static_cast<std::uint32_t>(offset));
  }

  std::uint64_t base_;
  bool big_;
  std::vector<std::uint8_t> bytes_;
  std::optional<std::size_t> next_link_;
};

// The values of a stack: its shape and range, and each plane on request.
template <class T>
struct StackSource {
  Shape shape;
  double low = 0.0;
  double high = 0.0;
  // The pixels of plane d, valid until the next call.
  std::function<const T*(std::int64_t d)> plane;
  // Where the stack's first voxel lies in a larger volume (depth, row, column).
  std::array<std::int64_t, 3> origin{};
};

std::string Description(std::int64_t depths, double low, double high,
                        const std::optional<VoxelSize>& voxel_size_um,
                        const std::array<std::int64_t, 3>& origin) {
  const std::string n = std::to_string(depths);
  std::string text = "ImageJ=1.11a\nimages=" + n + "\nslices=" + n + "\n";
  if (voxel_size_um) text += "unit=micron\nspacing=" + ShortestDecimal(voxel_size_um->depth) + "\n";
  // ImageJ places pixel i at (i - origin) x the pixel size, so a block from index o of the
  // larger volume has the origin -o.
  const char* keys[] = {"zorigin", "yorigin", "xorigin"};
  for (std::size_t axis = 3; axis-- > 0;)
    if (origin[axis] != 0)
      text += std::string(keys[axis]) + "=" + std::to_string(-origin[axis]) + "\n";
  text += "loop=false\nmin=" + ShortestDecimal(low) + "\nmax=" + ShortestDecimal(high) + "\n";
  return text;
}

// The directories of every page, the pixel data of page d at data_offset + d * plane bytes.
template <class T>
TiffDirectories Directories(const StackSource<T>& source,
                            const std::optional<VoxelSize>& voxel_size_um,
                            std::uint64_t data_offset, bool big) {
  const Shape shape = source.shape;
  const std::uint64_t plane_bytes = static_cast<std::uint64_t>(shape.plane()) * sizeof(T);
  const std::uint64_t data_end =
      data_offset + plane_bytes * static_cast<std::uint64_t>(shape.depths);
  TiffDirectories directories((data_end + 7) / 8 * 8, big);
  const std::string description =
      Description(shape.depths, source.low, source.high, voxel_size_um, source.origin);
  for (std::int64_t d = 0; d < shape.depths; ++d) {
    const std::uint64_t strip = data_offset + plane_bytes * static_cast<std::uint64_t>(d);
    std::vector<DirectoryEntry> entries;
    entries.push_back(Entry(new_subfile_type_c, long_c, std::uint32_t{0}));
    entries.push_back(Entry(image_width_c, long_c, static_cast<std::uint32_t>(shape.cols)));
    entries.push_back(Entry(image_length_c, long_c, static_cast<std::uint32_t>(shape.rows)));
    entries.push_back(Entry(bits_per_sample_c, short_c, static_cast<std::uint16_t>(8 * sizeof(T))));
    entries.push_back(Entry(compression_c, short_c, std::uint16_t{1}));
    entries.push_back(Entry(photometric_c, short_c, std::uint16_t{1}));  // black is zero
    if (d == 0) entries.push_back(Text(image_description_c, description));
    entries.push_back(big ? Entry(strip_offsets_c, long8_c, strip)
                          : Entry(strip_offsets_c, long_c, static_cast<std::uint32_t>(strip)));
    entries.push_back(Entry(samples_per_pixel_c, short_c, std::uint16_t{1}));
    entries.push_back(Entry(rows_per_strip_c, long_c, static_cast<std::uint32_t>(shape.rows)));
    entries.push_back(
        big ? Entry(strip_byte_counts_c, long8_c, plane_bytes)
            : Entry(strip_byte_counts_c, long_c, static_cast<std::uint32_t>(plane_bytes)));
    if (voxel_size_um) {
      entries.push_back(Rational(x_resolution_c, 1.0 / voxel_size_um->col));
      entries.push_back(Rational(y_resolution_c, 1.0 / voxel_size_um->row));
      entries.push_back(Entry(resolution_unit_c, short_c, std::uint16_t{1}));  // none
    }
    entries.push_back(Entry(sample_format_c, short_c, std::uint16_t{1}));  // unsigned
    directories.Add(entries);
  }
  return directories;
}

// The system's reason of a failed write (a full disk, a quota) is in errno right after it.
void Check(const std::ofstream& out, const std::string& named) {
  if (out) return;
  const int reason = errno;
  throw OutputError("cannot write " + named + ": write failed" +
                    (reason != 0 ? " (" + std::string(std::strerror(reason)) + ")" : ""));
}

template <class T>
void WriteStack(const fs::path& path, const StackSource<T>& source,
                const std::optional<VoxelSize>& voxel_size_um, const std::string& named) {
  const Shape shape = source.shape;
  if (shape.size() == 0)
    throw OutputError("cannot write " + named + ": the volume " + shape.str() + " is empty");
  if (shape.rows > UINT32_MAX || shape.cols > UINT32_MAX)
    throw OutputError("cannot write " + named + ": the planes of " + shape.str() +
                      " are too large for TIFF");
  if (voxel_size_um && !(voxel_size_um->depth > 0 && voxel_size_um->row > 0 &&
                         voxel_size_um->col > 0 && std::isfinite(voxel_size_um->volume())))
    throw std::invalid_argument("WriteImageJLabels: the voxel size must be positive and finite");

  // Classic TIFF holds 32-bit offsets; a file that would reach past them is written as BigTIFF.
  const TiffDirectories classic = Directories(source, voxel_size_um, 8, false);
  const bool big = classic.Offset() > std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t data_offset = big ? 16 : 8;
  const TiffDirectories directories =
      big ? Directories(source, voxel_size_um, data_offset, true) : classic;

  std::vector<std::uint8_t> header;
  const char order = std::endian::native == std::endian::little ? 'I' : 'M';
  header.push_back(static_cast<std::uint8_t>(order));
  header.push_back(static_cast<std::uint8_t>(order));
  if (big) {
    Append(header, std::uint16_t{43});
    Append(header, std::uint16_t{8});
    Append(header, std::uint16_t{0});
  } else {
    Append(header, std::uint16_t{42});
  }
  const std::uint64_t plane_bytes = static_cast<std::uint64_t>(shape.plane()) * sizeof(T);
  const std::uint64_t data_end =
      data_offset + plane_bytes * static_cast<std::uint64_t>(shape.depths);
  const std::uint64_t first_directory = (data_end + 7) / 8 * 8;
  big ? Append(header, first_directory)
      : Append(header, static_cast<std::uint32_t>(first_directory));

  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw OutputError("cannot write " + named + ": cannot create it");
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  for (std::int64_t d = 0; d < shape.depths && out; ++d)
    out.write(reinterpret_cast<const char*>(source.plane(d)),
              static_cast<std::streamsize>(plane_bytes));
  out.write("\0\0\0\0\0\0\0", static_cast<std::streamsize>(first_directory - data_end));
  out.write(reinterpret_cast<const char*>(directories.bytes().data()),
            static_cast<std::streamsize>(directories.bytes().size()));
  Check(out, named);
  out.close();
  Check(out, named);
}

// The planes converted to U one at a time, each label checked against the range the header
// states.
template <class U>
void WriteLabelStack(const fs::path& path, const LabelPlanes& planes,
                     const std::optional<VoxelSize>& voxel_size_um,
                     const std::array<std::int64_t, 3>& origin, const std::string& named) {
  const Shape shape = planes.shape;
  std::vector<U> buffer(static_cast<std::size_t>(shape.plane()));
  std::int64_t low = planes.high, high = planes.low;
  const StackSource<U> source{
      shape, double(planes.low), double(planes.high),
      [&](std::int64_t d) {
        const std::int64_t* plane = planes.plane(d);
        std::int64_t plane_low = planes.high, plane_high = planes.low;
        for (std::size_t k = 0; k < buffer.size(); ++k) {
          plane_low = std::min(plane_low, plane[k]);
          plane_high = std::max(plane_high, plane[k]);
          buffer[k] = static_cast<U>(plane[k]);
        }
        if (plane_low < planes.low || plane_high > planes.high)
          throw OutputError("cannot write " + named + ": label " +
                            std::to_string(plane_low < planes.low ? plane_low : plane_high) +
                            " in plane " + std::to_string(d) + " is outside " +
                            std::to_string(planes.low) + " to " + std::to_string(planes.high) +
                            ", the range given for it");
        low = std::min(low, plane_low);
        high = std::max(high, plane_high);
        return static_cast<const U*>(buffer.data());
      },
      origin};
  WriteStack(path, source, voxel_size_um, named);
  if (low != planes.low || high != planes.high)
    throw OutputError("cannot write " + named + ": its labels range from " + std::to_string(low) +
                      " to " + std::to_string(high) + ", not from " + std::to_string(planes.low) +
                      " to " + std::to_string(planes.high) + " as given for its header");
}

}  // namespace

LabelPlanes PlanesOf(const LabelMap& labels) {
  LabelPlanes planes{labels.shape(), 0, 0, [&labels](std::int64_t d) {
                       return labels.data() + d * labels.shape().plane();
                     }};
  if (labels.size() > 0) {
    planes.low = planes.high = labels[0];
    for (const std::int64_t label : labels.values()) {
      planes.low = std::min(planes.low, label);
      planes.high = std::max(planes.high, label);
    }
  }
  return planes;
}

int WriteImageJLabels(const fs::path& path, const LabelMap& labels,
                      const std::optional<VoxelSize>& voxel_size_um,
                      const std::array<std::int64_t, 3>& origin, const std::string& shown_as) {
  return WriteImageJLabelPlanes(path, PlanesOf(labels), voxel_size_um, origin, shown_as);
}

int WriteImageJLabelPlanes(const fs::path& path, const LabelPlanes& planes,
                           const std::optional<VoxelSize>& voxel_size_um,
                           const std::array<std::int64_t, 3>& origin, const std::string& shown_as) {
  const std::string named = shown_as.empty() ? "TIFF file " + Quoted(path) : shown_as;
  if (planes.low < 0)
    throw OutputError("cannot write " + named + ": negative label " + std::to_string(planes.low));
  if (planes.low > planes.high)
    throw std::invalid_argument("WriteImageJLabelPlanes: the smallest label is above the largest");
  const auto write = [&]<class U>(U) {
    try {
      WriteLabelStack<U>(path, planes, voxel_size_um, origin, named);
    } catch (const std::runtime_error&) {
      std::error_code ignored;
      fs::remove(path, ignored);  // never left looking like a whole stack
      throw;
    }
    return int(8 * sizeof(U));
  };
  if (planes.high <= std::numeric_limits<std::uint16_t>::max()) return write(std::uint16_t{});
  if (planes.high <= std::int64_t{std::numeric_limits<std::uint32_t>::max()})
    return write(std::uint32_t{});
  throw OutputError("cannot write " + named + ": label " + std::to_string(planes.high) +
                    " does not fit in 32 bits");
}

}  // namespace glia
