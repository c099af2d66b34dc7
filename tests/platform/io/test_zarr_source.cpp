// OME-Zarr folders written by Debian's python3-zarr (tests/support/write_volume_formats.py),
// read through VolumeSource: every codec and key separator, both byte orders, missing chunks,
// blocks across chunk edges, the calibration, and the refusals of damaged and hostile folders
// (overflowing extents, deep nesting, links out of the folder, FIFOs, oversized chunks).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/io/tiff_io.hpp"
#include "platform/io/volume_source.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::FileText;
using testing_support::ProcessResult;

const fs::path python_c = "/usr/bin/python3";

// `raw` as one zlib stream, or a gzip one.
std::string Deflated(const std::string& raw, bool gzip) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 5, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, uLong(raw.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = uInt(raw.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}
const fs::path writer_c = fs::path(GLIALINK_SOURCE_DIR) / "tests/support/write_volume_formats.py";

class ZarrSource : public ::testing::Test {
 protected:
  void SetUp() override {
    const ProcessResult probe =
        testing_support::Run(python_c, {"-c", "import numpy, tifffile, zarr, numcodecs"}, folder_);
    if (probe.exit_status != 0)
      GTEST_SKIP() << "Debian's python3-zarr, python3-numcodecs or python3-tifffile is missing "
                      "(scripts/install-deps test installs them)";
  }

  // A 5 x 37 x 41 volume of `T` with a block of zeros where chunk (0, 0, 0) lies, as a TIFF.
  template <class T>
  void WriteSource(T scale) {
    Volume<T> volume(Shape{5, 37, 41});
    for (std::int64_t i = 0; i < volume.size(); ++i)
      volume[i] = static_cast<T>(static_cast<T>((i * 2654435761u >> 9) % 100) * scale);
    for (std::int64_t d = 0; d < 2; ++d)
      for (std::int64_t r = 0; r < 16; ++r)
        for (std::int64_t c = 0; c < 24; ++c) volume(d, r, c) = T{0};
    source_ = volume;
    WriteTiffVolume(folder_ / "source.tif", volume);
  }

  void Convert(const std::string& format, const std::string& out) const {
    const ProcessResult written =
        testing_support::Run(python_c, {writer_c.string(), "source.tif", format, out}, folder_);
    ASSERT_EQ(written.exit_status, 0) << written.err;
  }

  // The message VolumeSource gives for `path`, or a failure when it gives none.
  static std::string OpenError(const fs::path& path, const VolumeSelection& selection = {},
                               bool read = false) {
    try {
      const VolumeSource source(path, selection);
      if (read) (void)source.Read(Block::Whole(source.info().shape));
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    ADD_FAILURE() << "no error for " << path;
    return "";
  }

  testing_support::TempFolder temp_{"zarr"};
  const fs::path& folder_ = temp_.path();
  AnyVolume source_;
};

TEST_F(ZarrSource, ReadsEveryCodecSeparatorAndByteOrderAsTheSourceAcrossChunkEdges) {
  const struct {
    const char* codec;
    int type;  // 0 uint16, 1 float32, 2 int8, 3 float64
  } cases[] = {
      {"none", 0},
      {"zlib", 0},
      {"gzip", 0},
      {"zstd", 0},
      {"blosc-lz4", 0},
      {"blosc-lz4hc-noshuffle", 0},
      {"blosc-zstd-bitshuffle", 0},
      {"blosc-zlib", 0},
      {"blosc-blosclz", 0},
      {"zlib/", 0},
      {"blosc-lz4-big", 0},
      {"gzip-big/", 1},
      {"blosc-zstd", 2},
      {"blosc-lz4-big", 3},
      {"zstd", 1},
  };
  const Block part{{1, 3, 5}, {4, 30, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " type " + std::to_string(c.type));
    if (c.type == 0) WriteSource<std::uint16_t>(601);
    if (c.type == 1) WriteSource<float>(0.37f);
    if (c.type == 2) WriteSource<std::int8_t>(-1);
    if (c.type == 3) WriteSource<double>(-1e-3);
    fs::remove_all(folder_ / "v.zarr");
    Convert(std::string("zarr-codec:") + c.codec, "v.zarr");
    const std::string separator = std::string(c.codec).ends_with("/") ? "/" : ".";
    EXPECT_FALSE(fs::exists(folder_ / "v.zarr" / "0" / ("0" + separator + "0" + separator + "0")))
        << "the chunk of zeros is stored";
    EXPECT_TRUE(fs::exists(folder_ / "v.zarr" / "0" / ("0" + separator + "0" + separator + "1")));
    const VolumeSource source(folder_ / "v.zarr", {});
    EXPECT_EQ(source.info().format, "OME-Zarr");
    EXPECT_EQ(source.info().shape, (Shape{5, 37, 41}));
    EXPECT_EQ(source.info().element_type, ElementTypeOf(source_));
    EXPECT_TRUE(source.Read(Block::Whole(Shape{5, 37, 41})) == source_);
    EXPECT_TRUE(source.Read(part) == BlockOf(source_, part));
    ASSERT_TRUE(source.info().calibration);
    EXPECT_EQ(source.info().calibration->voxel_size_um, (VoxelSize{2.0, 0.25, 0.25}));
    EXPECT_EQ(source.info().calibration->source, "OME-Zarr");
  }
}

// A chunk that is not stored holds the fill value, in the array's element type, whatever the
// byte order of the stored chunks.
TEST_F(ZarrSource, AMissingChunkReadsAsTheFillValue) {
  WriteSource<std::uint16_t>(601);
  Convert("zarr-codec:blosc-lz4-big", "v.zarr");
  const fs::path zarray = folder_ / "v.zarr" / "0" / ".zarray";
  std::string text = FileText(zarray);
  const std::size_t at = text.find("\"fill_value\": 0");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 15, "\"fill_value\": 700");
  std::ofstream(zarray, std::ios::binary) << text;
  ASSERT_FALSE(fs::exists(folder_ / "v.zarr" / "0" / "0.0.0"));
  auto expected = std::get<Volume<std::uint16_t>>(source_);
  for (std::int64_t d = 0; d < 2; ++d)
    for (std::int64_t r = 0; r < 16; ++r)
      for (std::int64_t c = 0; c < 24; ++c) expected(d, r, c) = 700;
  const VolumeSource source(folder_ / "v.zarr", {});
  EXPECT_TRUE(std::get<Volume<std::uint16_t>>(source.Read(Block::Whole(Shape{5, 37, 41}))) ==
              expected);
}

// A folder where a file belongs is named with what it is, not read as one.
TEST_F(ZarrSource, AFolderInPlaceOfAChunkOrTheMetadataIsNamed) {
  WriteSource<std::uint16_t>(601);
  Convert("zarr-codec:zlib", "v.zarr");
  const fs::path level = folder_ / "v.zarr" / "0";
  fs::remove(level / "1.1.1");
  fs::create_directory(level / "1.1.1");
  EXPECT_EQ(OpenError(folder_ / "v.zarr", {}, true),
            "cannot read the OME-Zarr folder '" + (folder_ / "v.zarr").string() +
                "': chunk '1.1.1' of '" + level.string() + "': it is a folder, not a file");
  fs::remove(level / ".zarray");
  fs::create_directory(level / ".zarray");
  EXPECT_EQ(OpenError(folder_ / "v.zarr"),
            "cannot read the OME-Zarr folder '" + (folder_ / "v.zarr").string() + "': '" +
                (level / ".zarray").string() + "': it is a folder, not a file");
}

// The axes' unit scales the lengths of the scale transformation: in nanometres or millimetres
// the voxel size in micrometres is that of the file written in micrometres.
TEST_F(ZarrSource, TheAxisUnitGivesTheVoxelSizeInMicrometres) {
  WriteSource<std::uint16_t>(601);
  for (const char* unit : {"micrometer", "nanometer", "millimeter"}) {
    SCOPED_TRACE(unit);
    fs::remove_all(folder_ / "v.zarr");
    Convert(std::string("zarr-unit:") + unit, "v.zarr");
    ASSERT_NE(FileText(folder_ / "v.zarr" / ".zattrs").find(unit), std::string::npos);
    const VolumeSource source(folder_ / "v.zarr", {});
    ASSERT_TRUE(source.info().calibration);
    EXPECT_EQ(source.info().calibration->voxel_size_um, (VoxelSize{2.0, 0.25, 0.25}));
  }
}

// A zlib or gzip chunk whose stream is whole but holds fewer bytes than the chunk's shape
// needs is refused, naming the chunk, and not read with the rest left as it was.
TEST_F(ZarrSource, RefusesACompressedChunkThatHoldsTooFewBytes) {
  WriteSource<std::uint16_t>(601);
  const std::size_t chunk_bytes = 2 * 16 * 24 * sizeof(std::uint16_t);
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "zlib");
    fs::remove_all(folder_ / "v.zarr");
    Convert(gzip ? "zarr-codec:gzip" : "zarr-codec:zlib", "v.zarr");
    const fs::path chunk = folder_ / "v.zarr" / "0" / "1.1.1";
    ASSERT_TRUE(fs::exists(chunk));
    std::ofstream(chunk, std::ios::binary)
        << Deflated(std::string(chunk_bytes - 2 * sizeof(std::uint16_t), '\x05'), gzip);
    const std::string message = OpenError(folder_ / "v.zarr", {}, true);
    EXPECT_NE(message.find("chunk '1.1.1'"), std::string::npos) << message;
    EXPECT_NE(message.find("decodes to " + std::to_string(chunk_bytes - 4) + " bytes, " +
                           std::to_string(chunk_bytes) + " are expected"),
              std::string::npos)
        << message;
  }
}

TEST_F(ZarrSource, RefusesDamagedFoldersNamingTheChunkOrTheMetadata) {
  WriteSource<std::uint16_t>(601);
  Convert("zarr-codec:zlib", "v.zarr");
  const fs::path zarray = folder_ / "v.zarr" / "0" / ".zarray";
  const std::string zarray_text = FileText(zarray);
  const fs::path chunk = folder_ / "v.zarr" / "0" / "1.1.1";
  const std::string chunk_bytes = FileText(chunk);
  const auto restore = [&] {
    std::ofstream(zarray, std::ios::binary) << zarray_text;
    std::ofstream(chunk, std::ios::binary) << chunk_bytes;
  };
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = zarray_text;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    std::ofstream(zarray, std::ios::binary) << text;
  };

  // Chunks: truncated, corrupt, of another size.
  std::ofstream(chunk, std::ios::binary) << chunk_bytes.substr(0, chunk_bytes.size() / 2);
  std::string message = OpenError(folder_ / "v.zarr", {}, true);
  EXPECT_NE(message.find("chunk '1.1.1' of '" + (folder_ / "v.zarr" / "0").string() + "'"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("truncated or corrupt"), std::string::npos) << message;
  std::ofstream(chunk, std::ios::binary) << std::string(chunk_bytes.size(), 'x');
  EXPECT_NE(OpenError(folder_ / "v.zarr", {}, true).find("chunk '1.1.1'"), std::string::npos);
  restore();

  const struct {
    const char* from;
    const char* to;
    const char* message;
  } metadata[] = {
      {"\"<u2\"", "\"<c8\"", "dtype \"<c8\" is not read"},
      {"\"zlib\"", "\"lzma\"", "compressor {\"id\":\"lzma\",\"level\":5} is not read"},
      {"\"C\"", "\"F\"", "order \"F\" is not read"},
      {"\"fill_value\": 0", "\"fill_value\": -1", "fill_value -1 does not fit dtype \"<u2\""},
      {"\"filters\": null", "\"filters\": [{\"id\": \"delta\"}]", "filters"},
      {"\"zarr_format\": 2", "\"zarr_format\": 3", "zarr_format is not 2"},
      {"        41\n", "        41, 3\n", "chunks has 3 extents, shape 4"},
      {"\"shape\"", "\"shape\": 5, \"old\"", "shape is not a list"},
      {"{", "{{", "is not JSON"},
  };
  for (const auto& m : metadata) {
    SCOPED_TRACE(m.to);
    replaced(m.from, m.to);
    message = OpenError(folder_ / "v.zarr");
    EXPECT_NE(message.find(m.message), std::string::npos) << message;
    EXPECT_NE(message.find("cannot read the OME-Zarr folder '" + (folder_ / "v.zarr").string()),
              std::string::npos)
        << message;
    restore();
  }
  EXPECT_NE(OpenError(folder_ / "v.zarr", {std::nullopt, std::nullopt, 1})
                .find("has no resolution level 1: it holds 1 level, 0 (full resolution)"),
            std::string::npos);
  fs::create_directory(folder_ / "v3.zarr");
  std::ofstream(folder_ / "v3.zarr" / "zarr.json")
      << "{\"zarr_format\": 3, \"node_type\": \"group\"}";
  EXPECT_NE(OpenError(folder_ / "v3.zarr").find("a zarr v3 folder (zarr.json, NGFF 0.5)"),
            std::string::npos);
  std::ofstream(folder_ / "v.zarr" / ".zattrs")
      << "{\"multiscales\": [{\"axes\": [\"z\", \"q\"]}]}";
  EXPECT_NE(OpenError(folder_ / "v.zarr").find("axis \"q\" is not one of t, c, z, y, x"),
            std::string::npos);
}

// `key` of the JSON file `path` set to `value`, written back.
void SetKey(const fs::path& path, const std::string& key, const nlohmann::json& value) {
  nlohmann::json meta = nlohmann::json::parse(FileText(path));
  meta[key] = value;
  std::ofstream(path, std::ios::binary) << meta.dump(4);
}

// `depth` nested lists around 1: deeper than any parser's stack allows when it recurses.
std::string Nested(std::size_t depth) {
  return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// Hostile folders, each made from a folder that python3-zarr wrote: refused with the file and
// the reason, before anything outside the folder or beyond the expected size is read, and
// without waiting on a FIFO.
TEST_F(ZarrSource, RefusesHostileFoldersBeforeReadingWhatLiesOutside) {
  WriteSource<std::uint16_t>(601);
  const fs::path level = folder_ / "v.zarr" / "0";
  const fs::path zarray = level / ".zarray";
  const fs::path chunk = level / "0.0.1";  // 2 x 16 x 24 values of 2 bytes, stored raw
  const auto replace_by_link = [](const fs::path& path, const fs::path& target) {
    fs::remove(path);
    fs::create_symlink(target, path);
  };
  const auto replace_by_fifo = [](const fs::path& path) {
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  };
  const struct {
    const char* name;
    std::function<void()> spoil;
    bool read;  // refused when a block is read, else when the folder is opened
    std::string message;
  } cases[] = {
      {"chunk extents whose product wraps to 0",
       [&] {
         SetKey(zarray, "chunks", {16777216, 1099511627776, 1});
       },
       false, ".zarray chunks are larger than this program reads (2^28 values)"},
      {"a shape of 2^40 along every axis",
       [&] {
         SetKey(zarray, "shape", {1099511627776, 1099511627776, 1099511627776});
       },
       false, "the volume of 1099511627776 x 1099511627776 x 1099511627776 holds more voxels than"},
      {"multiscales nested 70000 levels deep",
       [&] {
         std::ofstream(folder_ / "v.zarr" / ".zattrs")
             << "{\"multiscales\": " + Nested(70000) + "}";
       },
       false, (folder_ / "v.zarr" / ".zattrs").string() + "': .zattrs nests deeper than 64 levels"},
      {"a fill value nested 70000 levels deep",
       [&] {
         std::string text = FileText(zarray);
         text.replace(text.find("\"fill_value\": 0"), 15, "\"fill_value\": " + Nested(70000));
         std::ofstream(zarray, std::ios::binary) << text;
       },
       false, ".zarray nests deeper than 64 levels"},
      {"a chunk linked to /dev/zero", [&] { replace_by_link(chunk, "/dev/zero"); }, true,
       "chunk '0.0.1' of '" + level.string() + "': it resolves to '/dev/zero', outside the folder"},
      {"a .zarray linked to /dev/zero", [&] { replace_by_link(zarray, "/dev/zero"); }, false,
       zarray.string() + "': it resolves to '/dev/zero', outside the folder"},
      {"a chunk linked to a copy outside the folder",
       [&] {
         fs::copy_file(chunk, folder_ / "outside", fs::copy_options::overwrite_existing);
         replace_by_link(chunk, "../../outside");
       },
       true, "it resolves to '" + (folder_ / "outside").string() + "', outside the folder"},
      {"a level folder linked outside",
       [&] {
         fs::rename(level, folder_ / "level");
         fs::create_directory_symlink(folder_ / "level", level);
       },
       false, "it resolves to '" + (folder_ / "level" / ".zarray").string() + "', outside"},
      {"a chunk that is a FIFO", [&] { replace_by_fifo(chunk); }, true,
       "chunk '0.0.1' of '" + level.string() +
           "': it is not a regular file (a device, a pipe or a socket)"},
      {"a .zarray that is a FIFO", [&] { replace_by_fifo(zarray); }, false,
       zarray.string() + "': it is not a regular file (a device, a pipe or a socket)"},
      {"a raw chunk of 1 GiB where 1536 bytes are expected",
       [&] { fs::resize_file(chunk, std::uintmax_t{1} << 30); }, true,
       "chunk '0.0.1' of '" + level.string() +
           "': it holds 1073741824 bytes, more than the 1536 "
           "expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_ / "v.zarr");
    fs::remove_all(folder_ / "level");
    Convert("zarr-codec:none", "v.zarr");
    ASSERT_TRUE(fs::exists(chunk));
    c.spoil();
    const std::string message = OpenError(folder_ / "v.zarr", {}, c.read);
    EXPECT_NE(message.find("cannot read the OME-Zarr folder '" + (folder_ / "v.zarr").string()),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }

  // A FIFO given as the volume itself is refused too, without waiting for a writer.
  ASSERT_EQ(mkfifo((folder_ / "volume.tif").c_str(), 0600), 0);
  EXPECT_NE(OpenError(folder_ / "volume.tif")
                .find("cannot read the volume file '" + (folder_ / "volume.tif").string() +
                      "': it is not a regular file (a device, a pipe or a socket)"),
            std::string::npos);

  // A link to another chunk of the folder is read as that chunk; a read holds a decoded chunk
  // and a stored one.
  fs::remove_all(folder_ / "v.zarr");
  Convert("zarr-codec:none", "v.zarr");
  fs::rename(chunk, level / "stored");
  fs::create_symlink("stored", chunk);
  const VolumeSource source(folder_ / "v.zarr", {});
  EXPECT_TRUE(source.Read(Block::Whole(Shape{5, 37, 41})) == source_);
  EXPECT_EQ(source.info().reading_bytes, 2 * 1536);
}

// A channel extent of 2^27 in a 200-byte .zarray: the names kept and the channels listed are
// bounded, and the channel chosen reads as it should.
TEST_F(ZarrSource, AnAbsurdChannelCountKeepsAndListsABoundedNumberOfNames) {
  WriteSource<std::uint16_t>(601);
  Convert("zarr-blosc-lz4", "v.zarr");  // c, z, y, x; channel 2 is the volume
  const fs::path zarray = folder_ / "v.zarr" / "0" / ".zarray";
  nlohmann::json shape = nlohmann::json::parse(FileText(zarray))["shape"];
  shape[0] = std::int64_t{1} << 27;
  SetKey(zarray, "shape", shape);
  const std::string message = OpenError(folder_ / "v.zarr");
  EXPECT_NE(message.find("holds 134217728 channels (1, 2, 3, "), std::string::npos) << message;
  EXPECT_NE(message.find(", 31, 32 and 134217696 more); set channel in the parameter file (1 to "
                         "134217728)"),
            std::string::npos)
      << message;
  EXPECT_LT(message.size(), 1000u);

  const VolumeSource source(folder_ / "v.zarr", {2, std::nullopt, 0});
  EXPECT_EQ(source.info().channels, std::int64_t{1} << 27);
  EXPECT_EQ(source.info().channel_names.size(), max_channel_names_c);
  EXPECT_TRUE(source.Read(Block::Whole(Shape{5, 37, 41})) == source_);
}

}  // namespace
}  // namespace glia
