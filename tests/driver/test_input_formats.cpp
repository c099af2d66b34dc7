// The inputs as a lab has them, written by independent writers (Debian's python3-tifffile,
// python3-zarr, python3-h5py through tests/support/write_volume_formats.py): every format
// gives the plain TIFF's console and results; a region of a padded volume gives the default
// crop's console, and its SWC trees lie on the input-frame labels; region = "all" runs a
// 512 x 512 stack; a channel or time point that is not chosen or does not exist stops the
// run before the analysis.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io/tiff_io.hpp"
#include "tests/support/cropped_volume.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::FileText;
using testing_support::Lines;
using testing_support::ProcessResult;

const fs::path glialink_c = testing_support::GlialinkExecutable();
const fs::path python_c = "/usr/bin/python3";
const fs::path writer_c = fs::path(GLIALINK_SOURCE_DIR) / "tests/support/write_volume_formats.py";

// Why the independent writers cannot run here, or empty when they can.
std::string WritersMissing() {
  static const std::string missing = [] {
    if (!fs::exists(python_c)) return std::string("no ") + python_c.string();
    const ProcessResult probe =
        testing_support::Run(python_c, {"-c", "import numpy, tifffile, zarr, numcodecs, h5py"},
                             fs::temp_directory_path());
    if (probe.exit_status != 0)
      return "Debian's python3-tifffile, python3-zarr, python3-numcodecs or python3-h5py is "
             "missing (scripts/install-deps installs them): " +
             probe.err;
    return std::string();
  }();
  return missing;
}

// Every result file but summary.json, with the SWC line naming the input left out.
std::map<std::string, std::string> ResultFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "summary.json") continue;
    std::string text = FileText(entry.path());
    // The page names the file and its format in its data; the rest must agree.
    if (name == "report.html")
      for (const std::string key : {"\"volume\"", "\"format\"", "\"volume_shape\""}) {
        const std::size_t at = text.find(key + ":", text.find("id=\"report-data\""));
        const std::size_t end = text.find(",\"", at);
        if (at != std::string::npos && end != std::string::npos) text.erase(at, end - at);
      }
    if (name.ends_with(".swc")) {
      std::istringstream lines(text);
      text.clear();
      for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("# source: ")) text += line + "\n";
    }
    files[name] = text;
  }
  return files;
}

class InputFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    options_.shape = Shape{12, 700, 720};
    options_.seed = 5;
    options_.cells = 3;
    // A block of zeros in the analysed region, which OME-Zarr leaves out as chunks of the fill
    // value.
    Volume<std::uint16_t> volume = example_volume::Generated(options_).volume;
    for (std::int64_t d = 0; d < options_.shape.depths; ++d)
      for (std::int64_t r = 512; r < 576; ++r)
        for (std::int64_t c = 576; c < 640; ++c) volume(d, r, c) = 0;
    WriteTiffVolume(Folder() / "plain.tif", volume);
    reference_ = RunOn("plain.tif", "", "out_plain");
  }
  static void TearDownTestSuite() { suite_folder_.reset(); }

  void SetUp() override {
    if (const std::string missing = WritersMissing(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_EQ(reference_.exit_status, 0) << reference_.err;
  }

  static const fs::path& Folder() {
    if (!suite_folder_) suite_folder_ = std::make_unique<testing_support::TempFolder>("formats");
    return suite_folder_->path();
  }

  // Writes plain.tif again as `format` into `name` with the independent writers.
  static void Write(const std::string& format, const std::string& name) {
    const ProcessResult written =
        testing_support::Run(python_c, {writer_c.string(), "plain.tif", format, name}, Folder());
    ASSERT_EQ(written.exit_status, 0) << format << ": " << written.err;
  }

  // Runs glialink on `data_path` with the example's parameters, `extra` settings and results
  // in `out` (none when empty).
  static ProcessResult RunOn(const std::string& data_path, const std::string& extra,
                             const std::string& out) {
    std::ofstream(Folder() / "params.txt")
        << example_volume::ParameterFile(data_path, options_) << extra
        << (out.empty() ? "" : "\noutput_dir = \"" + out + "\"\n");
    return testing_support::Run(glialink_c, {"params.txt"}, Folder());
  }

  static nlohmann::json Summary(const std::string& out) {
    return nlohmann::json::parse(FileText(Folder() / out / "summary.json"));
  }

  static inline example_volume::Options options_;
  static inline ProcessResult reference_;
  static inline std::unique_ptr<testing_support::TempFolder> suite_folder_;
};

TEST_F(InputFormats, EveryFormatGivesThePlainTiffsConsoleAndResults) {
  const struct {
    const char* format;
    const char* name;
    const char* settings;
    const char* format_name;
  } cases[] = {
      {"bigtiff", "big.tif", "", "TIFF"},
      {"imagej-2ch", "hyperstack.tif", "channel = 2\n", "ImageJ hyperstack"},
      {"ome-tczyx", "xyzct.ome.tif", "channel = 1\ntime_point = 2\n", "OME-TIFF"},
      {"ome-tzcyx", "xyczt.ome.tif", "channel = 1\ntime_point = 2\n", "OME-TIFF"},
      {"ome-ctzyx", "xyztc.ome.tif", "time_point = 2\nchannel = 1\n", "OME-TIFF"},
      {"zarr-blosc-lz4", "blosc.ome.zarr", "channel = 2\n", "OME-Zarr"},
      {"zarr-zlib-nested", "nested.zarr", "time_point = 2\n", "OME-Zarr"},
      {"ims", "volume.ims", "channel = 2\ntime_point = 1\n", "Imaris"},
  };
  const std::map<std::string, std::string> expected = ResultFiles(Folder() / "out_plain");
  ASSERT_GT(expected.size(), 6u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.format, c.name);
    const std::string out = std::string("out_") + c.format;
    const ProcessResult run = RunOn(c.name, c.settings, out);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(testing_support::MaskedTimes(run.out), testing_support::MaskedTimes(reference_.out));
    const std::map<std::string, std::string> got = ResultFiles(Folder() / out);
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, text] : expected) {
      const auto found = got.find(name);
      ASSERT_NE(found, got.end()) << name;
      EXPECT_TRUE(found->second == text) << name << " differs";
    }
    const nlohmann::json summary = Summary(out);
    EXPECT_EQ(summary["input"]["format"], c.format_name);
    EXPECT_EQ(summary["input"]["shape"], Summary("out_plain")["input"]["shape"]);
  }
}

// Channel names of the metadata and file names that are not UTF-8 (Latin-1's micro sign) are
// written with U+FFFD in their place, the same in summary.json, the page and the SWC headers;
// the results are the plain TIFF's.
TEST_F(InputFormats, NamesThatAreNotUtf8AreWrittenReplacedInEveryResult) {
  const std::string replaced = "\xEF\xBF\xBD";
  const struct {
    std::string format, file, selection;
    std::vector<std::string> channels;
  } cases[] = {
      {"ome-latin1",
       "v\xB5.ome.tif",
       "channel = 1\ntime_point = 2\n",
       {"Iba1 " + replaced + " m", "DAPI"}},
      {"ims-latin1",
       "v\xB5.ims",
       "channel = 2\ntime_point = 1\n",
       {"DAPI", "Iba1 " + replaced + "m"}},
  };
  const std::string out = "out\xB5";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Write(c.format, c.file);
    const ProcessResult run = RunOn(c.file, c.selection, out);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const nlohmann::json summary = Summary(out);
    const std::string file = "v" + replaced + c.file.substr(2);
    EXPECT_EQ(summary["input"]["channels"], c.channels);
    EXPECT_EQ(summary["input"]["path"], file);
    EXPECT_EQ(summary["input"]["absolute_path"], (Folder() / file).string());
    EXPECT_EQ(summary["parameters"]["data_path"], file);
    EXPECT_EQ(summary["parameters"]["output_dir"], "out" + replaced);
    EXPECT_NE(FileText(Folder() / out / "report.html")
                  .find("\"volume\":\"" + (Folder() / file).string() + "\""),
              std::string::npos);
    EXPECT_NE(FileText(Folder() / out / "soma_1.swc").find("\n# source: " + file + "\n"),
              std::string::npos);
    EXPECT_EQ(ResultFiles(Folder() / out), ResultFiles(Folder() / "out_plain"));
  }
}

TEST_F(InputFormats, ARegionOfAPaddedVolumeGivesTheDefaultCropsConsoleInTheInputsFrame) {
  Write("padded", "padded.tif");
  const std::int64_t depths = options_.shape.depths;
  const std::int64_t rows = options_.shape.rows + 100;
  const std::int64_t cols = options_.shape.cols + 100;
  const std::string region = "region = [[0, " + std::to_string(depths) + "], [612, " +
                             std::to_string(rows) + "], [612, " + std::to_string(cols) + "]]\n";
  const ProcessResult run = RunOn("padded.tif", region, "out_padded");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(testing_support::MaskedTimes(run.out), testing_support::MaskedTimes(reference_.out));

  const nlohmann::json summary = Summary("out_padded");
  EXPECT_EQ(
      summary["analysed"]["region"],
      nlohmann::json::parse("[[0, " + std::to_string(depths) + "], [612, " + std::to_string(rows) +
                            "], [612, " + std::to_string(cols) + "]]"));
  EXPECT_EQ(summary["parameters"]["region"], summary["analysed"]["region"]);
  const nlohmann::json origin = summary["label_stacks"]["origin"];
  ASSERT_EQ(origin, nlohmann::json::parse("[0, 612, 612]"));
  // The stacks say it too, as ImageJ's origin (negated, in pixels).
  const std::string description =
      ReadTiffStackHeader(Folder() / "out_padded" / "soma_labels.tif").description;
  EXPECT_NE(description.find("\nxorigin=-612\nyorigin=-612\n"), std::string::npos) << description;
  EXPECT_EQ(description.find("zorigin"), std::string::npos) << description;

  // The tree label stack placed at its origin in a volume of the input's shape: every
  // process node of every SWC file (in voxels here) lies on a voxel of its soma's label.
  const AnyVolume block =
      ReadTiffVolume(Folder() / "out_padded" / "somas_with_extensions_labels.tif").volume;
  const auto& labels = std::get<Volume<std::uint16_t>>(block);
  Volume<std::uint16_t> input(Shape{depths, rows, cols});
  const Shape s = labels.shape();
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c) input(d, r + 612, c + 612) = labels(d, r, c);
  std::int64_t checked = 0;
  for (const auto& entry : fs::directory_iterator(Folder() / "out_padded")) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".swc")) continue;
    const std::int64_t uid = std::stoll(name.substr(5));
    const std::string text = FileText(entry.path());
    EXPECT_NE(text.find("in the frame of the input volume; the analysed block starts at depth 0, "
                        "row 612 and column 612"),
              std::string::npos)
        << text.substr(0, 600);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("#")) continue;
      std::istringstream fields(line);
      std::int64_t index = 0, type = 0, parent = 0;
      double x = 0, y = 0, z = 0, radius = 0;
      fields >> index >> type >> x >> y >> z >> radius >> parent;
      if (type != 7) continue;
      const auto d = static_cast<std::int64_t>(std::llround(z));
      const auto r = static_cast<std::int64_t>(std::llround(y));
      const auto c = static_cast<std::int64_t>(std::llround(x));
      ASSERT_TRUE(input.shape().contains(d, r, c)) << name << ": " << line;
      EXPECT_EQ(input(d, r, c), uid) << name << ": " << line;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20);
}

TEST_F(InputFormats, AChannelOrTimePointNotChosenOrAbsentStopsBeforeTheAnalysis) {
  Write("imagej-2ch", "hyperstack.tif");
  Write("ome-tczyx", "ome.ome.tif");
  Write("zarr-blosc-lz4", "two.zarr");
  Write("ims", "two.ims");
  const struct {
    const char* data_path;
    const char* settings;
    const char* message;
  } cases[] = {
      {"hyperstack.tif", "", "holds 2 channels (1, 2); set channel in the parameter file"},
      {"hyperstack.tif", "channel = 3\n", "has no channel 3: it holds 2 channels (1, 2)"},
      {"hyperstack.tif", "channel = 1\ntime_point = 2\n",
       "has no time point 2: it holds 1 time point"},
      {"ome.ome.tif", "time_point = 1\n",
       "holds 2 channels (1 'Iba1', 2 'DAPI'); set channel in the parameter file (1 to 2)"},
      {"ome.ome.tif", "channel = 2\n", "holds 2 time points; set time_point"},
      {"ome.ome.tif", "channel = 1\ntime_point = 1\nresolution_level = 1\n",
       "has no resolution level 1: it holds 1 level, 0 (full resolution)"},
      {"plain.tif", "channel = 2\n", "has no channel 2: it holds 1 channel (1)"},
      {"two.zarr", "", "holds 2 channels (1 'DAPI', 2 'Iba1'); set channel"},
      {"two.ims", "channel = 2\n", "holds 2 time points; set time_point"},
      {"two.ims", "time_point = 2\nchannel = 3\n",
       "has no channel 3: it holds 2 channels (1 'DAPI', 2 'Iba1')"},
      {"two.zarr", "channel = 2\nresolution_level = 2\n",
       "has no resolution level 2: it holds 2 levels, 0 (full resolution) to 1"},
      {"two.zarr", "channel = 2\nresolution_level = 1\n",
       "the volume of 12 x 350 x 360 (depths x rows x columns) leaves nothing after the crop"},
      {"plain.tif", "region = [[0, 12], [0, 701], [0, 720]]\n",
       "the region [[0, 12], [0, 701], [0, 720]] does not fit in the volume of 12 x 700 x 720"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.data_path) + " with " + c.settings);
    const ProcessResult run = RunOn(c.data_path, c.settings, "");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // A single-channel file takes channel = 1 and time_point = 1.
  const ProcessResult run = RunOn("plain.tif", "channel = 1\ntime_point = 1\n", "");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(testing_support::MaskedTimes(run.out), testing_support::MaskedTimes(reference_.out));
}

// The memory check counts what the reads of a volume take besides its voxels: chunks of
// 1024 x 512 x 512 values (512 MiB decoded) for a volume of 12 x 700 x 720, none of them
// stored, would otherwise each be zero-filled whole for a read.
TEST_F(InputFormats, TheChunkBuffersOfTheReadsCountInTheMemoryCheck) {
  Write("zarr-blosc-zstd-64", "chunked.zarr");
  const fs::path level = Folder() / "chunked.zarr" / "0";
  nlohmann::json meta = nlohmann::json::parse(FileText(level / ".zarray"));
  meta["chunks"] = {1024, 512, 512};
  std::ofstream(level / ".zarray", std::ios::binary) << meta.dump(4);
  for (const auto& entry : fs::directory_iterator(level))
    if (entry.path().filename() != ".zarray") fs::remove(entry.path());
  setenv("GLIALINK_MEMORY_LIMIT", "768M", 1);
  const ProcessResult run = RunOn("chunked.zarr", "", "");
  unsetenv("GLIALINK_MEMORY_LIMIT");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
  EXPECT_NE(run.err.find("not enough memory to analyse 12 x 700 x 720 voxels"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("; reading it takes 1.0 GiB of that for the chunks its reads decode"),
            std::string::npos)
      << run.err;
}

// Names are kept for the first 1024 channels: summary.json lists those and counts them all.
TEST_F(InputFormats, AFileOfManyChannelsKeepsTheFirstNamesAndCountsThemAll) {
  Write("zarr-blosc-lz4", "many.zarr");  // c, z, y, x; channel 2 is the volume
  const fs::path zarray = Folder() / "many.zarr" / "0" / ".zarray";
  nlohmann::json meta = nlohmann::json::parse(FileText(zarray));
  meta["shape"][0] = 1500;
  std::ofstream(zarray, std::ios::binary) << meta.dump(4);
  const ProcessResult run = RunOn("many.zarr", "channel = 2\n", "out_many");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(testing_support::MaskedTimes(run.out), testing_support::MaskedTimes(reference_.out));
  const nlohmann::json input = Summary("out_many")["input"];
  EXPECT_EQ(input["channels"].size(), 1024u);
  EXPECT_EQ(input["channel_count"], 1500);
  EXPECT_EQ(input["channel"], 2);
  EXPECT_FALSE(Summary("out_plain").at("input").contains("channel_count"));
}

// region = "all" analyses the whole of a 512 x 512 stack, which the default crop refuses: the
// lower-right quarter of a 1024 x 1024 stack gives the console of that stack's default run.
TEST(RegionAll, AnalysesAWhole512By512StackAsTheCropOfALargerOne) {
  const testing_support::TempFolder temp("region-all");
  example_volume::Options options;
  options.shape = Shape{8, 1024, 1024};
  options.seed = 7;
  options.cells = 3;
  const Volume<std::uint16_t> large = example_volume::Generated(options).volume;
  WriteTiffVolume(temp.path() / "large.tif", large);
  WriteTiffVolume(temp.path() / "quarter.tif", Cropped(large, 512, 512));
  std::ofstream(temp.path() / "large.txt") << example_volume::ParameterFile("large.tif", options);
  std::ofstream(temp.path() / "quarter.txt")
      << example_volume::ParameterFile("quarter.tif", options) << "region = \"all\"\n";
  std::ofstream(temp.path() / "cropped.txt")
      << example_volume::ParameterFile("quarter.tif", options);
  const ProcessResult expected = testing_support::Run(glialink_c, {"large.txt"}, temp.path());
  const ProcessResult quarter = testing_support::Run(glialink_c, {"quarter.txt"}, temp.path());
  ASSERT_EQ(expected.exit_status, 0) << expected.err;
  ASSERT_EQ(quarter.exit_status, 0) << quarter.err;
  EXPECT_EQ(testing_support::MaskedTimes(quarter.out), testing_support::MaskedTimes(expected.out));
  const ProcessResult cropped = testing_support::Run(glialink_c, {"cropped.txt"}, temp.path());
  EXPECT_EQ(cropped.exit_status, 1);
  EXPECT_NE(cropped.err.find("leaves nothing after the crop"), std::string::npos) << cropped.err;
}

}  // namespace
}  // namespace glia
