// ImageJ-style stacks: read back voxel for voxel, laid out as ImageJ reads them, calibrated;
// and the calibration of TIFF files from ImageJ and OME-XML metadata.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/io/imagej_stack.hpp"
#include "platform/io/tiff_io.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

class StackFolder : public ::testing::Test {
 protected:
  [[nodiscard]] fs::path File(const std::string& name) const { return folder_.path() / name; }

  testing_support::TempFolder folder_{"glialink-imagej"};
};

LabelMap Pattern(Shape shape) {
  LabelMap v(shape);
  for (std::int64_t i = 0; i < v.size(); ++i) v[i] = (i * 37) % 251;
  return v;
}

// The first page's description and every page's strip offset, through libtiff.
struct Layout {
  std::string description;
  std::vector<std::uint64_t> strip_offsets;
  std::uint16_t compression = 0;
};

Layout LayoutOf(const fs::path& path) {
  Layout layout;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return layout;
  const char* text = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) == 1) layout.description = text;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout.compression);
  do {
    layout.strip_offsets.push_back(TIFFGetStrileOffset(tif, 0));
  } while (TIFFReadDirectory(tif) != 0);
  TIFFClose(tif);
  return layout;
}

template <class T>
void ExpectReadBack(const fs::path& path, const Volume<T>& volume) {
  const TiffVolume read = ReadTiffVolume(path);
  ASSERT_TRUE(std::holds_alternative<Volume<T>>(read.volume));
  EXPECT_EQ(std::get<Volume<T>>(read.volume), volume);
  EXPECT_EQ(read.pages, volume.shape().depths);
}

TEST_F(StackFolder, ReadsBackInOneContiguousBlock) {
  const Shape shape{3, 5, 7};
  ASSERT_EQ(WriteImageJLabels(File("u16.tif"), Pattern(shape), VoxelSize{2.0, 0.5, 0.25}), 16);
  ASSERT_EQ(WriteImageJLabels(File("plain.tif"), Pattern(shape), std::nullopt), 16);
  ExpectReadBack(File("u16.tif"), Converted<std::uint16_t>(Pattern(shape)));

  // ImageJ reads "images=N" stacks as one block from the first page's data on.
  const Layout layout = LayoutOf(File("u16.tif"));
  ASSERT_EQ(layout.strip_offsets.size(), 3u);
  EXPECT_EQ(layout.compression, COMPRESSION_NONE);
  for (std::size_t d = 0; d < 3; ++d)
    EXPECT_EQ(layout.strip_offsets[d], layout.strip_offsets[0] + d * shape.plane() * 2);
  EXPECT_TRUE(layout.description.starts_with("ImageJ=")) << layout.description;
  for (const char* line : {"\nimages=3\n", "\nslices=3\n", "\nunit=micron\n", "\nspacing=2.0\n",
                           "\nmin=0.0\n", "\nmax=249.0\n"})
    EXPECT_NE(layout.description.find(line), std::string::npos) << line << layout.description;
  EXPECT_EQ(LayoutOf(File("plain.tif")).description.find("unit="), std::string::npos);
}

TEST_F(StackFolder, WritesTheCalibrationThatTheReaderFindsAgain) {
  const VoxelSize size{0.7, 0.1233, 0.3};
  WriteImageJLabels(File("calibrated.tif"), Pattern({2, 4, 4}), size);
  const std::optional<TiffCalibration> read = ReadTiffCalibration(File("calibrated.tif"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->source, "ImageJ");
  // The resolutions are 32-bit values; the sizes read back as the decimals they were.
  EXPECT_EQ(read->voxel_size_um.depth, 0.7);
  EXPECT_EQ(read->voxel_size_um.row, 0.1233);
  EXPECT_EQ(read->voxel_size_um.col, 0.3);

  WriteImageJLabels(File("plain.tif"), Pattern({2, 4, 4}), std::nullopt);
  EXPECT_FALSE(ReadTiffCalibration(File("plain.tif")));
}

TEST_F(StackFolder, LabelsTakeSixteenBitsWhenTheyFitAndThirtyTwoOtherwise) {
  LabelMap labels(Shape{2, 3, 4});
  labels(1, 2, 3) = 65535;
  EXPECT_EQ(WriteImageJLabels(File("l16.tif"), labels, std::nullopt), 16);
  ExpectReadBack(File("l16.tif"), Converted<std::uint16_t>(labels));
  labels(0, 0, 0) = 65536;
  EXPECT_EQ(WriteImageJLabels(File("l32.tif"), labels, std::nullopt), 32);
  ExpectReadBack(File("l32.tif"), Converted<std::uint32_t>(labels));
  labels(0, 0, 1) = -1;
  EXPECT_THROW(WriteImageJLabels(File("negative.tif"), labels, std::nullopt), std::runtime_error);
  EXPECT_THROW(WriteImageJLabels(File("empty.tif"), LabelMap(), std::nullopt), std::runtime_error);
}

// The same map written whole and plane by plane (planes filled into one reused buffer, as from
// a chunk cache) gives the same bytes; python3-tifffile reads the planes' file as an ImageJ
// stack of those labels.
TEST_F(StackFolder, LabelPlanesGiveTheBytesOfTheWholeMap) {
  struct Case {
    const char* name;
    std::int64_t top;  // the largest label
    bool background;   // a zero somewhere, else the smallest label is above 0
    std::optional<VoxelSize> size;
    std::array<std::int64_t, 3> origin;
    int bits;
  };
  const Case cases[] = {
      {"16-bit", 65535, true, std::nullopt, {0, 0, 0}, 16},
      {"16-bit-calibrated-origin", 300, false, VoxelSize{2.5, 0.4, 0.4}, {3, 0, 7}, 16},
      {"32-bit", 65536, true, VoxelSize{1, 1, 1}, {0, 0, 0}, 32},
      {"32-bit-top", 4294967295, false, std::nullopt, {1, 2, 3}, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelMap labels(Shape{5, 7, 9});
    for (std::int64_t i = 0; i < labels.size(); ++i)
      labels[i] = 1 + (i * 2654435761 >> 7) % (c.top < 1000 ? c.top : 1000);
    if (c.background) labels(2, 3, 4) = 0;
    labels(4, 6, 8) = c.top;
    const fs::path whole = File(std::string(c.name) + "-whole.tif");
    const fs::path planes = File(std::string(c.name) + "-planes.tif");
    EXPECT_EQ(WriteImageJLabels(whole, labels, c.size, c.origin), c.bits);
    std::vector<std::int64_t> buffer(static_cast<std::size_t>(labels.shape().plane()));
    std::int64_t next = 0;
    const LabelPlanes source{labels.shape(), c.background ? 0 : 1, c.top, [&](std::int64_t d) {
                               EXPECT_EQ(d, next++);
                               std::copy_n(&labels(d, 0, 0), buffer.size(), buffer.begin());
                               return static_cast<const std::int64_t*>(buffer.data());
                             }};
    EXPECT_EQ(WriteImageJLabelPlanes(planes, source, c.size, c.origin), c.bits);
    EXPECT_EQ(next, 5);
    ASSERT_EQ(testing_support::FileText(planes), testing_support::FileText(whole));

    const std::string script =
        "import sys, tifffile\n"
        "with tifffile.TiffFile(sys.argv[1]) as f:\n"
        "    a = f.asarray()\n"
        "    m = f.imagej_metadata\n"
        "    print(f.is_imagej, a.dtype, a.shape, int(a.min()), int(a.max()), float(m['min']), "
        "float(m['max']),"
        " int(a[4, 6, 8]), int(a.sum(dtype='int64')))\n";
    const testing_support::ProcessResult read =
        testing_support::Run("/usr/bin/python3", {"-c", script, planes.string()}, folder_.path());
    if (read.exit_status != 0 && read.err.find("No module named") != std::string::npos)
      GTEST_SKIP() << "Debian's python3-tifffile is missing (scripts/install-deps test)";
    std::int64_t sum = 0;
    for (const std::int64_t label : labels.values()) sum += label;
    const std::string low = c.background ? "0" : "1";
    EXPECT_EQ(read.out, "True uint" + std::to_string(c.bits) + " (5, 7, 9) " + low + " " +
                            std::to_string(c.top) + " " + low + ".0 " + std::to_string(c.top) +
                            ".0 " + std::to_string(c.top) + " " + std::to_string(sum) + "\n")
        << read.err;
  }
}

// A range given beforehand that the planes break or do not reach would make a wrong header:
// refused, and no file is left.
TEST_F(StackFolder, LabelPlanesOutsideOrShortOfTheirRangeAreRefused) {
  LabelMap labels(Shape{3, 2, 2});
  labels(1, 0, 1) = 9;
  const auto planes = [&](std::int64_t low, std::int64_t high) {
    return LabelPlanes{labels.shape(), low, high, [&](std::int64_t d) { return &labels(d, 0, 0); }};
  };
  struct Case {
    std::int64_t low, high;
    const char* says;
  } const cases[] = {
      {0, 8, "label 9 in plane 1 is outside 0 to 8"},
      {1, 9, "label 0 in plane 0 is outside 1 to 9"},
      {0, 10, "its labels range from 0 to 9, not from 0 to 10"},
  };
  for (const Case& c : cases) {
    const fs::path path = File("refused.tif");
    try {
      WriteImageJLabelPlanes(path, planes(c.low, c.high), std::nullopt);
      ADD_FAILURE() << "no error for " << c.low << " to " << c.high;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_THROW(WriteImageJLabelPlanes(File("negative.tif"), planes(-1, 9), std::nullopt),
               std::runtime_error);
}

// A one-page 8-bit file with the given description and, when positive, resolution tags.
void WriteDescribed(const fs::path& path, const std::string& description, float x_resolution = 0,
                    float y_resolution = 0) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
  if (!description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
  if (x_resolution > 0) TIFFSetField(tif, TIFFTAG_XRESOLUTION, x_resolution);
  if (y_resolution > 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, y_resolution);
  std::uint8_t pixels[8] = {};
  TIFFWriteEncodedStrip(tif, 0, pixels, sizeof pixels);
  TIFFClose(tif);
}

TEST_F(StackFolder, FindsTheCalibrationOfImageJAndOmeFiles) {
  struct Case {
    std::string name;
    std::string description;
    float x_resolution;
    float y_resolution;
    std::optional<VoxelSize> expected;  // absent: no calibration
    std::string source;
  };
  const std::string ome_head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME xmlns=\"http://www.openmicroscopy.org/"
      "Schemas/OME/2016-06\"><Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" "
      "DimensionOrder=\"XYZCT\" ";
  const std::vector<Case> cases = {
      {"imagej um", "ImageJ=1.53t\nimages=2\nslices=2\nunit=micron\nspacing=2.5\n", 4.0f, 5.0f,
       VoxelSize{2.5, 0.2, 0.25}, "ImageJ"},
      {"imagej escaped mu, one resolution", "ImageJ=1.53t\nunit=\\u00B5m\nspacing=1\n", 2.0f, 0,
       VoxelSize{1.0, 0.5, 0.5}, "ImageJ"},
      {"imagej nm with its own z unit", "ImageJ=1.53t\nunit=nm\nzunit=um\nspacing=0.5\n", 0.01f,
       0.01f, VoxelSize{0.5, 0.1, 0.1}, "ImageJ"},
      {"imagej sizes whose resolutions are not short", "ImageJ=1.53t\nunit=um\nspacing=0.3\n",
       float(1.0 / 0.22), float(1.0 / 0.1233), VoxelSize{0.3, 0.1233, 0.22}, "ImageJ"},
      {"imagej without spacing", "ImageJ=1.53t\nunit=micron\n", 4.0f, 4.0f, std::nullopt, ""},
      {"imagej in pixels", "ImageJ=1.53t\nunit=pixel\nspacing=1\n", 1.0f, 1.0f, std::nullopt, ""},
      {"imagej without resolution", "ImageJ=1.53t\nunit=micron\nspacing=1\n", 0, 0, std::nullopt,
       ""},
      {"ome default unit",
       ome_head + "PhysicalSizeX=\"0.25\" PhysicalSizeY=\"0.2\" PhysicalSizeZ=\"1.5\" SizeX=\"4\"/>"
                  "</Image></OME>",
       0, 0, VoxelSize{1.5, 0.2, 0.25}, "OME-XML"},
      {"ome units",
       ome_head + "PhysicalSizeZ='2' PhysicalSizeZUnit='mm' PhysicalSizeX=\"250\" "
                  "PhysicalSizeXUnit=\"nm\" PhysicalSizeY=\"250\" PhysicalSizeYUnit=\"nm\">"
                  "</Pixels></Image></OME>",
       0, 0, VoxelSize{2000.0, 0.25, 0.25}, "OME-XML"},
      {"ome without z", ome_head + "PhysicalSizeX=\"0.25\" PhysicalSizeY=\"0.2\"/></Image></OME>",
       0, 0, std::nullopt, ""},
      {"ome in pixels",
       ome_head + "PhysicalSizeX=\"1\" PhysicalSizeXUnit=\"pixel\" PhysicalSizeY=\"1\" "
                  "PhysicalSizeZ=\"1\"/></Image></OME>",
       0, 0, std::nullopt, ""},
      {"no description", "", 4.0f, 4.0f, std::nullopt, ""},
      {"other description", "made by a camera", 4.0f, 4.0f, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDescribed(File("described.tif"), c.description, c.x_resolution, c.y_resolution);
    const std::optional<TiffCalibration> read = ReadTiffCalibration(File("described.tif"));
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (!read) continue;
    EXPECT_EQ(read->source, c.source);
    EXPECT_EQ(read->voxel_size_um.depth, c.expected->depth);
    EXPECT_EQ(read->voxel_size_um.row, c.expected->row);
    EXPECT_EQ(read->voxel_size_um.col, c.expected->col);
  }
  EXPECT_THROW(ReadTiffCalibration(File("absent.tif")), std::runtime_error);
}

}  // namespace
}  // namespace glia
