// Imaris files written by Debian's python3-h5py (tests/support/write_volume_formats.py), read
// through VolumeSource: the true size inside padded datasets, channels, time points and
// levels, the calibration from the extents, and HDF5 files that are not Imaris files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/io/tiff_io.hpp"
#include "platform/io/volume_source.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::process_result_t;

const fs::path python_c = "/usr/bin/python3";
const fs::path writer_c = fs::path(GLIALINK_SOURCE_DIR) / "tests/support/write_volume_formats.py";

class ImarisSource : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::Run(python_c, {"-c", "import numpy, tifffile, h5py"}, folder_)
            .exit_status != 0)
      GTEST_SKIP() << "Debian's python3-h5py or python3-tifffile is missing (scripts/install-deps "
                      "test installs them)";
    for (std::int64_t i = 0; i < source_.size(); ++i)
      source_[i] = static_cast<std::uint16_t>((i * 2654435761u >> 11) % 4000);
    WriteTiffVolume(folder_ / "source.tif", source_);
  }

  void Write(const std::string& format, const std::string& out) const {
    const process_result_t written =
        testing_support::Run(python_c, {writer_c.string(), "source.tif", format, out}, folder_);
    ASSERT_EQ(written.exit_status, 0) << written.err;
  }

  static std::string OpenError(const fs::path& path, const VolumeSelection& selection) {
    try {
      const VolumeSource source(path, selection);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    ADD_FAILURE() << "no error for " << path;
    return "";
  }

  testing_support::temp_folder_t temp_{"imaris"};
  const fs::path& folder_ = temp_.path();
  Volume<std::uint16_t> source_{Shape{5, 37, 41}};
};

TEST_F(ImarisSource, ReadsTheTrueSizeOfTheChosenVolumeWithItsCalibrationAndNames) {
  Write("ims-calibrated", "v.ims");
  const VolumeSource source(folder_ / "v.ims", {2, 1, 0});
  const VolumeInfo& info = source.info();
  EXPECT_EQ(info.format, "Imaris");
  EXPECT_EQ(info.shape, (Shape{5, 37, 41}));  // stored as 6 x 48 x 48
  EXPECT_EQ(info.element_type, ElementType::uint16);
  EXPECT_EQ(info.channel_names, (std::vector<std::string>{"DAPI", "Iba1"}));
  EXPECT_EQ(info.time_points, 2);
  EXPECT_EQ(info.resolution_levels, 2);
  ASSERT_TRUE(info.calibration);
  EXPECT_NEAR(info.calibration->voxel_size_um.depth, 1.5, 1e-12);
  EXPECT_NEAR(info.calibration->voxel_size_um.row, 0.2, 1e-12);
  EXPECT_NEAR(info.calibration->voxel_size_um.col, 0.2, 1e-12);
  EXPECT_EQ(info.calibration->source, "Imaris");
  EXPECT_TRUE(std::get<Volume<std::uint16_t>>(source.Read(Block::Whole(info.shape))) == source_);
  const Block part{{1, 3, 5}, {4, 30, 40}};
  EXPECT_TRUE(std::get<Volume<std::uint16_t>>(source.Read(part)) == BlockOf(source_, part));

  // Level 1 halves rows and columns; its voxels are twice as wide.
  const VolumeSource half(folder_ / "v.ims", {2, 1, 1});
  EXPECT_EQ(half.info().shape, (Shape{5, 19, 21}));
  ASSERT_TRUE(half.info().calibration);
  EXPECT_NEAR(half.info().calibration->voxel_size_um.col, 0.2 * 41 / 21, 1e-12);
}

TEST_F(ImarisSource, RefusesWhatIsNotThereAndHdf5FilesWithoutTheImarisLayout) {
  Write("ims-calibrated", "v.ims");
  EXPECT_NE(OpenError(folder_ / "v.ims", {}).find("holds 2 channels (1 'DAPI', 2 'Iba1')"),
            std::string::npos);
  EXPECT_NE(OpenError(folder_ / "v.ims", {1, 3, 0}).find("has no time point 3: it holds 2"),
            std::string::npos);
  EXPECT_NE(OpenError(folder_ / "v.ims", {1, 1, 2}).find("has no resolution level 2"),
            std::string::npos);
  const process_result_t plain = testing_support::Run(
      python_c,
      {"-c", "import h5py, numpy; h5py.File('plain.h5', 'w')['data'] = numpy.zeros((2, 3, 4))"},
      folder_);
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_NE(OpenError(folder_ / "plain.h5", {}).find("an HDF5 file without the Imaris layout"),
            std::string::npos);
  const process_result_t oversized =
      testing_support::Run(python_c,
                           {"-c",
                            "import h5py, numpy\n"
                            "f = h5py.File('v.ims', 'a')\n"
                            "g = f['DataSet/ResolutionLevel 0/TimePoint 0/Channel 0']\n"
                            "g.attrs['ImageSizeX'] = numpy.array(list('99'), dtype='S1')\n"},
                           folder_);
  ASSERT_EQ(oversized.exit_status, 0) << oversized.err;
  EXPECT_NE(OpenError(folder_ / "v.ims", {1, 1, 0}).find("the image size X = 99 disagrees"),
            std::string::npos);
  std::ofstream(folder_ / "cut.ims", std::ios::binary)
      << testing_support::FileText(folder_ / "v.ims").substr(0, 600);
  EXPECT_NE(OpenError(folder_ / "cut.ims", {}).find("cannot read the Imaris file"),
            std::string::npos);
}

}  // namespace
}  // namespace glia
