#include "platform/io/chunk_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/io/chunk_codecs.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/quoted.hpp"
#include "platform/system/regular_file.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::uintmax_t max_metadata_bytes_c = std::uintmax_t{1} << 20;

std::string Dtype(ElementType type) {
  constexpr const char* kinds[] = {"u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8", "f4", "f8"};
  const char order = BytesOf(type) == 1                           ? '|'
                     : std::endian::native == std::endian::little ? '<'
                                                                  : '>';
  return order + std::string(kinds[static_cast<std::size_t>(type)]);
}

// The .zarray fill_value; one that the type lacks is written as it is, for ParsedZarrArray to
// refuse.
json FillValue(double value, ElementType type) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (type == ElementType::float32 || type == ElementType::float64) return value;
  if (value != std::floor(value) || value >= 18446744073709551616.0 ||
      value < -9223372036854775808.0)
    return value;
  if (value < 0) return static_cast<std::int64_t>(value);
  return static_cast<std::uint64_t>(value);
}

std::string ZarrayText(const ChunkStoreLayout& layout, const Shape& chunk) {
  json meta;
  meta["zarr_format"] = 2;
  meta["shape"] = {layout.shape.depths, layout.shape.rows, layout.shape.cols};
  meta["chunks"] = {chunk.depths, chunk.rows, chunk.cols};
  meta["dtype"] = Dtype(layout.element_type);
  meta["order"] = "C";
  meta["filters"] = nullptr;
  meta["fill_value"] = FillValue(layout.fill_value, layout.element_type);
  meta["dimension_separator"] = std::string(1, layout.separator);
  meta["compressor"] = json::parse(ZarrCompressorJson(layout.compressor));
  return meta.dump(4) + "\n";
}

std::string ZattrsText(const ChunkStoreLayout& layout) {
  json axes = json::array();
  for (const char* name : {"z", "y", "x"}) {
    json axis{{"name", name}, {"type", "space"}};
    if (layout.voxel_size) axis["unit"] = "micrometer";
    axes.push_back(axis);
  }
  const VoxelSize size = layout.voxel_size.value_or(VoxelSize{1.0, 1.0, 1.0});
  json dataset{{"path", "0"},
               {"coordinateTransformations",
                json::array({{{"type", "scale"}, {"scale", {size.depth, size.row, size.col}}}})}};
  json image{{"version", "0.4"}, {"axes", axes}, {"datasets", json::array({dataset})}};
  return json{{"multiscales", json::array({image})}}.dump(4) + "\n";
}

std::string MetadataText(const fs::path& folder, const fs::path& file) {
  try {
    return RegularFileText(file, max_metadata_bytes_c);
  } catch (const UnreadableFile& error) {
    throw std::runtime_error("cannot open the chunk store " + Quoted(folder) + ": " + error.what());
  }
}

// True when every element of `bytes` has the bits of `fill` (of `width` bytes).
bool AllFill(const unsigned char* bytes, std::size_t count, const unsigned char* fill, int width) {
  for (std::size_t i = 0; i < count; ++i)
    if (std::memcmp(bytes + i * std::size_t(width), fill, std::size_t(width)) != 0) return false;
  return true;
}

// The bits of `value` as an element of `type`.
std::vector<unsigned char> FillBits(double value, ElementType type) {
  AnyVolume one = AllocatedVolume(type, Shape{1, 1, 1});
  std::visit(
      [&](auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        typed[0] = static_cast<T>(value);
      },
      one);
  return std::visit(
      [&](const auto& typed) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(typed.data());
        return std::vector<unsigned char>(bytes, bytes + BytesOf(type));
      },
      one);
}

void WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error(std::strerror(errno));
    done += static_cast<std::size_t>(written);
  }
}

// Writes `data` under a fresh hidden name beside `path`, then renames it to `path`.
void WrittenWhole(const fs::path& path, const std::string& data) {
  static std::atomic<std::uint64_t> counter{0};
  const fs::path temporary =
      path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) +
                            "-" + std::to_string(counter++) + ".part");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error(std::string("cannot create it: ") + std::strerror(errno));
  try {
    WriteAll(fd, data);
  } catch (const std::runtime_error& error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw std::runtime_error(std::string("cannot write it: ") + error.what());
  }
  if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write it: " + reason);
  }
}

// The voxels of `part` (in volume coordinates) of a chunk whose first voxel is `origin` and
// whose elements lie in raster order of `extent`, copied into `out` at `at`.
template <class T>
void CopyBox(const T* chunk, const Shape& extent, const Block& part,
             const std::array<std::int64_t, 3>& origin, Volume<T>& out,
             const std::array<std::int64_t, 3>& at) {
  const std::int64_t cols = part.stop[2] - part.start[2];
  for (std::int64_t d = part.start[0]; d < part.stop[0]; ++d)
    for (std::int64_t r = part.start[1]; r < part.stop[1]; ++r) {
      const T* from = chunk + extent.index(d - origin[0], r - origin[1], part.start[2] - origin[2]);
      std::copy(from, from + cols, &out(d - at[0], r - at[1], part.start[2] - at[2]));
    }
}

}  // namespace

ChunkStore::ChunkStore(fs::path folder, fs::path array_folder, ZarrArray array,
                       std::int64_t cache_bytes)
    : folder_(std::move(folder)),
      array_folder_(std::move(array_folder)),
      array_(std::move(array)),
      grid_(Shape{array_.shape[0], array_.shape[1], array_.shape[2]},
            Shape{array_.chunks[0], array_.chunks[1], array_.chunks[2]}),
      cache_(std::make_shared<ChunkCache>(cache_bytes)),
      decoded_(std::make_shared<std::atomic<std::int64_t>>(0)) {}

ChunkStore ChunkStore::Create(const fs::path& folder, const ChunkStoreLayout& layout,
                              std::int64_t cache_bytes) {
  if (layout.separator != '.' && layout.separator != '/')
    throw std::invalid_argument("a chunk store separates chunk indices by . or /");
  const ChunkGrid grid(layout.shape, layout.chunk);  // checks the extents
  const std::string zarray = ZarrayText(layout, grid.chunk());
  ZarrArray array;
  try {
    array = ParsedZarrArray(zarray);
  } catch (const std::runtime_error& error) {
    throw std::invalid_argument("a chunk store of " + layout.shape.str() + ": " + error.what());
  }
  std::error_code error;
  if (fs::exists(folder, error) &&
      !(fs::is_directory(folder, error) && fs::is_empty(folder, error)))
    throw std::runtime_error("cannot create the chunk store " + Quoted(folder) +
                             ": it exists and is not an empty folder");
  const fs::path array_folder = layout.image ? folder / "0" : folder;
  fs::create_directories(array_folder, error);
  if (error)
    throw std::runtime_error("cannot create the chunk store " + Quoted(folder) + ": " +
                             error.message());
  try {
    if (layout.image) {
      WriteFileAtomically(folder / ".zgroup", "{\n    \"zarr_format\": 2\n}\n");
      WriteFileAtomically(folder / ".zattrs", ZattrsText(layout));
    }
    WriteFileAtomically(array_folder / ".zarray", zarray);
  } catch (const std::runtime_error& failure) {
    throw std::runtime_error("cannot create the chunk store " + Quoted(folder) + ": " +
                             failure.what());
  }
  return ChunkStore(folder, array_folder, array, cache_bytes);
}

ChunkStore ChunkStore::Open(const fs::path& folder, std::int64_t cache_bytes) {
  std::error_code error;
  fs::path array_folder = folder;
  if (!fs::exists(folder / ".zarray", error)) {
    const std::string attributes = MetadataText(folder, folder / ".zattrs");
    try {
      array_folder = folder / ParsedNgffImage(attributes).levels.front().path;
    } catch (const std::runtime_error& failure) {
      throw std::runtime_error("cannot open the chunk store " + Quoted(folder) + ": " +
                               Quoted(folder / ".zattrs") + ": " + failure.what());
    }
  }
  const fs::path meta = array_folder / ".zarray";
  const std::string text = MetadataText(folder, meta);
  ZarrArray array;
  try {
    array = ParsedZarrArray(text);
  } catch (const std::runtime_error& failure) {
    throw std::runtime_error("cannot open the chunk store " + Quoted(folder) + ": " + Quoted(meta) +
                             ": " + failure.what());
  }
  if (array.shape.size() != 3)
    throw std::runtime_error("cannot open the chunk store " + Quoted(folder) + ": " + Quoted(meta) +
                             " has " + std::to_string(array.shape.size()) + " dimensions, not 3");
  return ChunkStore(folder, array_folder, array, cache_bytes);
}

fs::path ChunkStore::ChunkPath(const ChunkIndex& index) const {
  const std::string separator(1, array_.separator);
  return array_folder_ / (std::to_string(index[0]) + separator + std::to_string(index[1]) +
                          separator + std::to_string(index[2]));
}

std::runtime_error ChunkStore::ChunkError(const ChunkIndex& index, const std::string& why) const {
  return std::runtime_error("chunk store " + Quoted(folder_) + ": chunk " +
                            Quoted(ChunkPath(index).lexically_relative(array_folder_)) + " (" +
                            grid_.BlockAt(index).str() + "): " + why);
}

void ChunkStore::WriteChunk(const ChunkIndex& index, const AnyVolume& values) const {
  if (!grid_.contains(index))
    throw std::invalid_argument("chunk store " + Quoted(folder_) + ": no chunk at [" +
                                std::to_string(index[0]) + ", " + std::to_string(index[1]) + ", " +
                                std::to_string(index[2]) + "]");
  const Block block = grid_.BlockAt(index);
  if (ElementTypeOf(values) != array_.element_type || ShapeOf(values) != block.shape())
    throw std::invalid_argument("chunk store " + Quoted(folder_) + ": the chunk at " + block.str() +
                                " needs " + block.shape().str() + " values of " +
                                NameOf(array_.element_type) + ", not " + ShapeOf(values).str() +
                                " of " + NameOf(ElementTypeOf(values)));
  const Shape extent{array_.chunks[0], array_.chunks[1], array_.chunks[2]};
  const int width = BytesOf(array_.element_type);
  const std::vector<unsigned char> fill = FillBits(array_.fill_value, array_.element_type);
  const fs::path path = ChunkPath(index);
  std::optional<std::string> encoded;  // absent for a chunk of the fill value
  std::visit(
      [&](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        const auto* bytes = reinterpret_cast<const unsigned char*>(typed.data());
        if (AllFill(bytes, std::size_t(typed.size()), fill.data(), width)) return;
        // An edge chunk is stored at the whole chunk's extent, the rest holding the fill value.
        if (block.shape() == extent) {
          encoded =
              EncodeChunk(array_.compressor, bytes, std::size_t(typed.size()) * sizeof(T), width);
          return;
        }
        Volume<T> whole(extent, static_cast<T>(array_.fill_value));
        CopyBox(typed.data(), block.shape(),
                Block{{0, 0, 0}, {block.shape().depths, block.shape().rows, block.shape().cols}},
                {0, 0, 0}, whole, {0, 0, 0});
        encoded =
            EncodeChunk(array_.compressor, reinterpret_cast<const unsigned char*>(whole.data()),
                        std::size_t(whole.size()) * sizeof(T), width);
      },
      values);
  cache_->Forget(grid_.FlatIndex(index));
  try {
    if (!encoded) {
      std::error_code error;
      if (!fs::remove(path, error) && error)
        throw std::runtime_error("cannot remove it: " + error.message());
      return;
    }
    if (array_.separator == '/') {
      std::error_code error;
      fs::create_directories(path.parent_path(), error);
      if (error) throw std::runtime_error("cannot create its folder: " + error.message());
    }
    WrittenWhole(path, *encoded);
  } catch (const std::runtime_error& failure) {
    throw ChunkError(index, failure.what());
  }
}

ChunkCache::Chunk ChunkStore::ReadChunk(const ChunkIndex& index) const {
  const std::int64_t key = grid_.FlatIndex(index);
  if (ChunkCache::Chunk kept = cache_->Find(key)) return kept;
  const Block block = grid_.BlockAt(index);
  const Shape extent{array_.chunks[0], array_.chunks[1], array_.chunks[2]};
  const fs::path path = ChunkPath(index);
  AnyVolume out = AllocatedVolume(array_.element_type, block.shape());
  std::string encoded;
  bool stored = true;
  try {
    encoded = RegularFileText(
        path, MaxEncodedBytes(array_.compressor, std::size_t(extent.size()) *
                                                     std::size_t(BytesOf(array_.element_type))));
  } catch (const UnreadableFile& error) {
    std::error_code missing;
    if (fs::exists(path, missing) || missing.value() != 0) throw ChunkError(index, error.reason());
    stored = false;
  }
  std::visit(
      [&](auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        if (!stored) {
          typed.fill(static_cast<T>(array_.fill_value));
          return;
        }
        Volume<T> whole(extent);
        try {
          DecodeChunk(array_.compressor, encoded, reinterpret_cast<unsigned char*>(whole.data()),
                      std::size_t(whole.size()) * sizeof(T));
        } catch (const std::runtime_error& failure) {
          throw ChunkError(index, failure.what());
        }
        if (array_.big_endian)
          for (T& value : whole.values()) {
            auto* bytes = reinterpret_cast<unsigned char*>(&value);
            std::reverse(bytes, bytes + sizeof(T));
          }
        CopyBox(whole.data(), extent,
                Block{{0, 0, 0}, {block.shape().depths, block.shape().rows, block.shape().cols}},
                {0, 0, 0}, typed, {0, 0, 0});
        decoded_->fetch_add(1);
      },
      out);
  auto chunk = std::make_shared<const AnyVolume>(std::move(out));
  cache_->Keep(key, chunk, block.shape().size() * BytesOf(array_.element_type));
  return chunk;
}

AnyVolume ChunkStore::Read(const Block& block) const {
  if (!block.FitsIn(grid_.volume()))
    throw std::logic_error("chunk store " + Quoted(folder_) + ": the block " + block.str() +
                           " does not fit in " + grid_.volume().str());
  AnyVolume out = AllocatedVolume(array_.element_type, block.shape());
  for (const ChunkIndex& index : grid_.Meeting(block)) {
    const ChunkCache::Chunk chunk = ReadChunk(index);
    const Block at = grid_.BlockAt(index);
    Block part;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      part.start[axis] = std::max(block.start[axis], at.start[axis]);
      part.stop[axis] = std::min(block.stop[axis], at.stop[axis]);
    }
    std::visit(
        [&](auto& typed) {
          using T = typename std::decay_t<decltype(typed)>::value_type;
          const auto& source = std::get<Volume<T>>(*chunk);
          CopyBox(source.data(), source.shape(), part, at.start, typed, block.start);
        },
        out);
  }
  return out;
}

}  // namespace glia
