// Imaris files written by Debian's python3-h5py (tests/support/write_volume_formats.py), read
// through VolumeSource: the true size inside padded datasets, channels, time points and
// levels, the calibration from the extents, HDF5 files that are not Imaris files, and data
// that lies in other files.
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
using testing_support::ProcessResult;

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
    const ProcessResult written =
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

  testing_support::TempFolder temp_{"imaris"};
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
  const ProcessResult plain = testing_support::Run(
      python_c,
      {"-c", "import h5py, numpy; h5py.File('plain.h5', 'w')['data'] = numpy.zeros((2, 3, 4))"},
      folder_);
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_NE(OpenError(folder_ / "plain.h5", {}).find("an HDF5 file without the Imaris layout"),
            std::string::npos);
  const ProcessResult oversized =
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

// Voxels or links that lead to other files are refused before anything is read from them:
// libhdf5 would follow them, reading any file (/etc/passwd, a device) into the analysis.
TEST_F(ImarisSource, RefusesDataStoredInOrLinkedToOtherFiles) {
  const std::string open_data =
      "import h5py, numpy\n"
      "f = h5py.File('v.ims', 'a')\n"
      "g = f['DataSet/ResolutionLevel 0/TimePoint 0/Channel 0']\n"
      "data = g['Data'][...]\n"
      "del g['Data']\n";
  const struct {
    const char* name;
    std::string script;
    std::string message;
  } cases[] = {
      {"an external link",
       "with h5py.File('other.h5', 'w') as o: o['Data'] = data\n"
       "g['Data'] = h5py.ExternalLink('other.h5', '/Data')\n",
       "DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data is an external link to another "
       "file, which is not followed"},
      {"a group of names behind an external link",
       "g['Data'] = data\n"
       "with h5py.File('other.h5', 'w') as o: o.create_group('names')\n"
       "del f['DataSetInfo/Channel 0']\n"
       "f['DataSetInfo/Channel 0'] = h5py.ExternalLink('other.h5', '/names')\n",
       "DataSetInfo/Channel 0 is an external link to another file"},
      {"external raw storage",
       "g.create_dataset('Data', data=data, external=[('outside.raw', 0, data.nbytes)])\n",
       "DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data keeps its voxels in external files"},
      {"a virtual dataset",
       "with h5py.File('other.h5', 'w') as o: o['Data'] = data\n"
       "layout = h5py.VirtualLayout(shape=data.shape, dtype=data.dtype)\n"
       "layout[...] = h5py.VirtualSource('other.h5', 'Data', shape=data.shape)\n"
       "g.create_virtual_dataset('Data', layout)\n",
       "Data is a virtual dataset that maps other files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("ims", "v.ims");
    const ProcessResult spoiled =
        testing_support::Run(python_c, {"-c", open_data + c.script}, folder_);
    ASSERT_EQ(spoiled.exit_status, 0) << spoiled.err;
    const std::string message = OpenError(folder_ / "v.ims", {1, 1, 0});
    EXPECT_NE(message.find("cannot read the Imaris file '" + (folder_ / "v.ims").string() + "': "),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// A read of a chunked dataset decodes whole chunks: the chunk, stored and decoded, counts in
// what a read takes (here one chunk of 8 x 64 x 64 values of 2 bytes, and the chunk cache).
TEST_F(ImarisSource, AReadTakesItsChunkTwiceBesidesTheBlock) {
  Write("ims", "v.ims");
  const VolumeSource source(folder_ / "v.ims", {2, 1, 0});
  EXPECT_EQ(source.info().reading_bytes, 2 * 8 * 64 * 64 * 2 + (1 << 20));
}

}  // namespace
}  // namespace glia
