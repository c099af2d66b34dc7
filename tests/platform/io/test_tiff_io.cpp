#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/io/tiff_io.hpp"
#include "platform/system/parallel.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

class TiffFolder : public ::testing::Test {
 protected:
  [[nodiscard]] fs::path File(const std::string& name) const { return folder_.path() / name; }

  testing_support::TempFolder folder_{"glialink-tiff"};
};

// A volume whose values run through the type's whole range, extremes included.
template <class T>
Volume<T> Ramp(Shape shape) {
  Volume<T> v(shape);
  for (std::int64_t i = 0; i < v.size(); ++i) {
    if constexpr (std::is_floating_point_v<T>)
      v[i] = static_cast<T>(i) * T(0.25) - T(100);
    else
      v[i] = static_cast<T>(std::numeric_limits<T>::min() + static_cast<T>(i * 7919));
  }
  v[0] = std::numeric_limits<T>::lowest();
  v[v.size() - 1] = std::numeric_limits<T>::max();
  return v;
}

// Writes pages with libtiff directly: each call of `page` sets the tags and data of one page.
void WritePages(const fs::path& path, int pages, const std::function<void(TIFF*, int)>& page) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  for (int p = 0; p < pages; ++p) {
    page(tif, p);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
  }
  TIFFClose(tif);
}

void SetGreyTags(TIFF* tif, std::uint32_t width, std::uint32_t length, int bits, int format,
                 int samples = 1) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, length);
}

void WriteZeroStrip(TIFF* tif, std::size_t bytes) {
  std::vector<unsigned char> data(bytes, 0);
  ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, data.data(), static_cast<tmsize_t>(bytes)),
            static_cast<tmsize_t>(bytes));
}

// The message of the error ReadTiffVolume throws; fails the test if it throws none, or if
// anything is printed meanwhile.
std::string ReadError(const fs::path& path) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  std::string message;
  try {
    (void)ReadTiffVolume(path);
    ADD_FAILURE() << "no error reading " << path;
  } catch (const std::runtime_error& error) {
    message = error.what();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "libtiff printed its own message";
  EXPECT_NE(message.find(path.string()), std::string::npos) << "the file is not named: " << message;
  return message;
}

// A minimal little-endian single-page 8- or 16-bit TIFF written byte by byte, so that its
// header can claim what the data does not hold.
void WriteRawTiff(const fs::path& path, std::uint32_t width, std::uint32_t length,
                  std::uint16_t bits, std::uint32_t strip_bytes, std::size_t data_bytes) {
  std::vector<unsigned char> out{'I', 'I', 42, 0};
  const auto u16 = [&](std::uint16_t v) { out.push_back(v & 0xFF), out.push_back(v >> 8); };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF), u16(static_cast<std::uint16_t>(v >> 16));
  };
  const std::uint16_t entries = 9;
  const std::uint32_t data_offset = 8 + 2 + entries * 12 + 4;
  u32(8);
  u16(entries);
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    u16(tag), u16(type), u32(1);
    if (type == 3)
      u16(static_cast<std::uint16_t>(value)), u16(0);
    else
      u32(value);
  };
  entry(256, 4, width);
  entry(257, 4, length);
  entry(258, 3, bits);
  entry(259, 3, 1);  // no compression
  entry(262, 3, 1);  // black is zero
  entry(273, 4, data_offset);
  entry(277, 3, 1);
  entry(278, 4, length);
  entry(279, 4, strip_bytes);
  u32(0);
  out.resize(out.size() + data_bytes, 7);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

template <class T>
class TiffRoundTrip : public TiffFolder {};

using ElementTypes =
    ::testing::Types<std::uint8_t, std::int8_t, std::uint16_t, std::int16_t, std::uint32_t,
                     std::int32_t, std::uint64_t, std::int64_t, float, double>;
TYPED_TEST_SUITE(TiffRoundTrip, ElementTypes);

// Every element type comes back as stored, in strips or tiles (tile edges cut by the page
// border), with and without deflate.
TYPED_TEST(TiffRoundTrip, KeepsTypeAndValuesInEveryLayout) {
  const Volume<TypeParam> volume = Ramp<TypeParam>(Shape{3, 37, 45});
  struct Layout {
    const char* name;
    TiffCompression compression;
    std::optional<TiffTiles> tiles;
  };
  for (const Layout& layout :
       {Layout{"strips", TiffCompression::none, std::nullopt},
        Layout{"deflate strips", TiffCompression::deflate, std::nullopt},
        Layout{"tiles", TiffCompression::none, TiffTiles{16, 32}},
        Layout{"deflate tiles", TiffCompression::deflate, TiffTiles{32, 16}}}) {
    SCOPED_TRACE(layout.name);
    const fs::path path = this->File("v.tif");
    WriteTiffVolume(path, volume, layout.compression, layout.tiles);
    const TiffVolume read = ReadTiffVolume(path);
    EXPECT_EQ(read.pages, 3);
    ASSERT_TRUE(std::holds_alternative<Volume<TypeParam>>(read.volume));
    EXPECT_TRUE(std::get<Volume<TypeParam>>(read.volume) == volume);
  }
}

// Overwrites the start of the first strip or tile (`offsets_tag`) of page `page` (from 0) with
// bytes that do not decode.
void SpoilFirstChunk(const fs::path& path, tdir_t page, ttag_t offsets_tag) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  ASSERT_EQ(TIFFSetDirectory(tif, page), 1);
  std::uint64_t* offsets = nullptr;
  ASSERT_EQ(TIFFGetField(tif, offsets_tag, &offsets), 1);
  const auto offset = static_cast<std::streamoff>(offsets[0]);
  TIFFClose(tif);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  const std::string garbage(64, '\xFF');
  file.write(garbage.data(), std::streamsize(garbage.size()));
}

TEST_F(TiffFolder, ReadsPagesOfManyStripsAndCountsASinglePage) {
  Volume<std::uint16_t> many_strips = Ramp<std::uint16_t>(Shape{2, 300, 410});
  WriteTiffVolume(File("strips.tif"), many_strips);
  TIFF* tif = TIFFOpen(File("strips.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  EXPECT_GT(TIFFNumberOfStrips(tif), 1u);
  TIFFClose(tif);
  EXPECT_TRUE(std::get<Volume<std::uint16_t>>(ReadTiffVolume(File("strips.tif")).volume) ==
              many_strips);

  WriteTiffVolume(File("plane.tif"), Ramp<std::uint8_t>(Shape{1, 5, 6}));
  const TiffVolume plane = ReadTiffVolume(File("plane.tif"));
  EXPECT_EQ(plane.pages, 1);
  EXPECT_EQ(ShapeOf(plane.volume), (Shape{1, 5, 6}));
}

TEST_F(TiffFolder, RefusesPagesOfDifferentSizesNamingPageAndSizes) {
  WritePages(File("mixed.tif"), 3, [](TIFF* tif, int p) {
    const std::uint32_t width = p == 2 ? 12 : 10;
    SetGreyTags(tif, width, 8, 8, SAMPLEFORMAT_UINT);
    WriteZeroStrip(tif, width * 8);
  });
  const std::string message = ReadError(File("mixed.tif"));
  EXPECT_NE(message.find("page 3 is 8 rows x 12 columns"), std::string::npos) << message;
  EXPECT_NE(message.find("page 1 is 8 rows x 10 columns"), std::string::npos) << message;
}

TEST_F(TiffFolder, RefusesWhatIsNotOneGreySamplePerPixel) {
  struct Case {
    const char* name;
    std::function<void(TIFF*)> write;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"rgb",
       [](TIFF* tif) {
         SetGreyTags(tif, 4, 4, 8, SAMPLEFORMAT_UINT, 3);
         WriteZeroStrip(tif, 4 * 4 * 3);
       },
       "3 samples per pixel"},
      {"grey and alpha",
       [](TIFF* tif) {
         SetGreyTags(tif, 4, 4, 8, SAMPLEFORMAT_UINT, 2);
         const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
         TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
         WriteZeroStrip(tif, 4 * 4 * 2);
       },
       "2 samples per pixel"},
      {"bilevel",
       [](TIFF* tif) {
         SetGreyTags(tif, 8, 4, 1, SAMPLEFORMAT_UINT);
         WriteZeroStrip(tif, 4);
       },
       "1-bit unsigned integers"},
      {"12-bit",
       [](TIFF* tif) {
         SetGreyTags(tif, 4, 4, 12, SAMPLEFORMAT_UINT);
         WriteZeroStrip(tif, 4 * 6);
       },
       "12-bit unsigned integers"},
      {"half float",
       [](TIFF* tif) {
         SetGreyTags(tif, 4, 4, 16, SAMPLEFORMAT_IEEEFP);
         WriteZeroStrip(tif, 4 * 4 * 2);
       },
       "16-bit floating-point"},
      {"palette",
       [](TIFF* tif) {
         SetGreyTags(tif, 4, 4, 8, SAMPLEFORMAT_UINT);
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
         std::vector<std::uint16_t> map(256, 0);
         TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
         WriteZeroStrip(tif, 16);
       },
       "palette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = File(std::string(c.name) + ".tif");
    WritePages(path, 2, [&](TIFF* tif, int) { c.write(tif); });
    const std::string message = ReadError(path);
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

TEST_F(TiffFolder, RefusesPagesOfDifferentSampleTypes) {
  WritePages(File("types.tif"), 2, [](TIFF* tif, int p) {
    SetGreyTags(tif, 4, 4, p == 0 ? 8 : 16, SAMPLEFORMAT_UINT);
    WriteZeroStrip(tif, p == 0 ? 16 : 32);
  });
  EXPECT_NE(ReadError(File("types.tif")).find("page 2 holds 16-bit unsigned"), std::string::npos);
}

TEST_F(TiffFolder, RefusesImageJHyperstacksOfSeveralChannelsOrFrames) {
  for (const char* description :
       {"ImageJ=1.54f\nimages=4\nchannels=2\nslices=2\nhyperstack=true\n",
        "ImageJ=1.54f\nimages=4\nslices=2\nframes=2\nhyperstack=true\n"}) {
    WritePages(File("hyper.tif"), 4, [&](TIFF* tif, int p) {
      SetGreyTags(tif, 4, 4, 8, SAMPLEFORMAT_UINT);
      if (p == 0) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
      WriteZeroStrip(tif, 16);
    });
    EXPECT_NE(ReadError(File("hyper.tif")).find("hyperstack"), std::string::npos);
  }
  // A plain ImageJ z-stack reads.
  WritePages(File("stack.tif"), 2, [](TIFF* tif, int p) {
    SetGreyTags(tif, 4, 4, 8, SAMPLEFORMAT_UINT);
    if (p == 0) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "ImageJ=1.54f\nimages=2\nslices=2\n");
    WriteZeroStrip(tif, 16);
  });
  EXPECT_EQ(ReadTiffVolume(File("stack.tif")).pages, 2);
}

TEST_F(TiffFolder, RefusesFilesThatAreMissingNotTiffOrTruncated) {
  ReadError(File("absent.tif"));

  std::ofstream(File("text.tif")) << "data_path = 'volume.tif'\n";
  ReadError(File("text.tif"));

  // The file is cut inside the last page: its directory is lost.
  WriteTiffVolume(File("cut.tif"), Ramp<std::uint16_t>(Shape{3, 40, 40}));
  fs::resize_file(File("cut.tif"), fs::file_size(File("cut.tif")) * 3 / 4);
  ReadError(File("cut.tif"));

  // The strip runs past the end of the file.
  WriteRawTiff(File("short.tif"), 10, 10, 8, 100, 60);
  EXPECT_NE(ReadError(File("short.tif")).find("strip 0"), std::string::npos);

  // Compressed data that does not decode.
  WriteTiffVolume(File("bad.tif"), Ramp<std::uint16_t>(Shape{2, 40, 40}), TiffCompression::deflate);
  SpoilFirstChunk(File("bad.tif"), 1, TIFFTAG_STRIPOFFSETS);
  EXPECT_NE(ReadError(File("bad.tif")).find("page 2"), std::string::npos);
}

TEST_F(TiffFolder, PagesReadOnSeveralThreadsGiveTheSameVolumeAndTheFirstFailingPage) {
  const Volume<std::uint16_t> volume = Ramp<std::uint16_t>(Shape{7, 40, 40});
  WriteTiffVolume(File("v.tif"), volume, TiffCompression::deflate, TiffTiles{16, 16});
  // Pages 3 and 6 (counted from 1) get data that does not decode.
  std::filesystem::copy_file(File("v.tif"), File("bad.tif"));
  for (const tdir_t page : {2, 5}) SpoilFirstChunk(File("bad.tif"), page, TIFFTAG_TILEOFFSETS);
  for (const int threads : {1, 3, 7}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const parallel::ThreadCountGuard on(threads);
    const TiffVolume read = on.Use([&] { return ReadTiffVolume(File("v.tif")); });
    EXPECT_TRUE(std::get<Volume<std::uint16_t>>(read.volume) == volume);
    const std::string error = on.Use([&] { return ReadError(File("bad.tif")); });
    EXPECT_NE(error.find("page 3"), std::string::npos) << error;
  }
}

TEST_F(TiffFolder, RefusesAbsurdHeaderDimensionsBeforeAllocating) {
  // 60000 x 60000 16-bit pixels claimed, uncompressed, in a file of a few hundred bytes.
  WriteRawTiff(File("huge.tif"), 60000, 60000, 16, 0xFFFFFFFFu, 64);
  EXPECT_NE(ReadError(File("huge.tif")).find("header is corrupt"), std::string::npos);
}

// Pages of deflate strips that claim `width` x `length` 16-bit pixels each, in a few bytes.
void WriteClaimedPages(const fs::path& path, int pages, std::uint32_t width, std::uint32_t length) {
  WritePages(path, pages, [&](TIFF* tif, int) {
    SetGreyTags(tif, width, length, 16, SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    std::uint8_t bytes[8] = {0x78, 0x9c, 0x03, 0, 0, 0, 0, 1};
    TIFFWriteRawStrip(tif, 0, bytes, sizeof bytes);
  });
}

// A volume larger than memory is read in bands of pages: only a page is bounded.
TEST_F(TiffFolder, BoundsEachPageButNotThePagesTogether) {
  WriteClaimedPages(File("tall.tif"), 2, 40000, 30000);
  const TiffShape tall = ReadTiffShape(File("tall.tif"));
  EXPECT_EQ(tall.shape, (Shape{2, 30000, 40000}));
  WriteClaimedPages(File("wide.tif"), 1, 50000, 50000);
  try {
    (void)ReadTiffShape(File("wide.tif"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("page 1 holds more than 2147483648 voxels"),
              std::string::npos)
        << error.what();
  }
}

TEST_F(TiffFolder, WriterRefusesEmptyVolumesAndOddTiles) {
  EXPECT_THROW(WriteTiffVolume(File("empty.tif"), Volume<std::uint8_t>(Shape{0, 4, 4})),
               std::runtime_error);
  EXPECT_THROW(WriteTiffVolume(File("tiles.tif"), Volume<std::uint8_t>(Shape{1, 4, 4}),
                               TiffCompression::none, TiffTiles{10, 16}),
               std::runtime_error);
  EXPECT_THROW(
      WriteTiffVolume(File("no-such-folder") / "v.tif", Volume<std::uint8_t>(Shape{1, 4, 4})),
      std::runtime_error);
}

}  // namespace
}  // namespace glia
