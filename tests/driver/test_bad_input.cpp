// The table of bad inputs of doc/limits.md, row by row: what glialink prints on each stream
// and its exit status for inputs that people and batch scripts hand it by mistake.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/io/tiff_io.hpp"
#include "platform/system/processors.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/glialink_cli_test.hpp"
#include "tests/support/subprocess.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;
using testing_support::ProcessResult;

const fs::path glialink_c = testing_support::GlialinkExecutable();

// Every required parameter; data_path is "volume.tif".
const std::vector<std::string> required_lines_c = {
    "data_path = \"volume.tif\"",
    "soma_low_c = 0.35",
    "soma_high_c = 0.6",
    "ext_low_c = 100.0",
    "ext_high_c = 0.1",
    "soma_selem_c = [[0, 1, 0], [1, 1, 1], [0, 1, 0]]",
    "max_straight_sq_dist_c = 100",
    "max_weighted_length_c = 0.05",
    "min_area_c = 10",
};

// The parameter file with `replacement` instead of the line that sets the same name (or
// added when no line does); an empty replacement drops the line `drop` names.
std::string ParametersWith(const std::string& replacement, const std::string& drop = {}) {
  const std::string name = replacement.substr(0, replacement.find(' '));
  std::string text;
  bool replaced = false;
  for (const std::string& line : required_lines_c) {
    const std::string line_name = line.substr(0, line.find(' '));
    if (!drop.empty() && line_name == drop) continue;
    if (!replacement.empty() && line_name == name) {
      text += replacement + "\n";
      replaced = true;
    } else {
      text += line + "\n";
    }
  }
  if (!replaced && !replacement.empty()) text += replacement + "\n";
  return text;
}

const std::regex started_line_c(
    "STARTED: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), "
    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] [0-9]{4} @ "
    "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]");

// A small analysable scene: background 10, a bright block (a soma) and a dimmer line next to it.
Volume<float> Scene() {
  Volume<float> volume(Shape{6, 560, 560}, 10.0f);
  for (int d = 1; d < 5; ++d)
    for (int r = 520; r < 532; ++r)
      for (int c = 520; c < 532; ++c) volume(d, r, c) = 200.0f;
  for (int c = 532; c < 555; ++c) volume(3, 526, c) = 120.0f;
  return volume;
}

// Pages written one by one with libtiff: `samples` samples of 8 bits per pixel.
struct PageLayout {
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  std::uint16_t samples = 1;
};

void WritePages(const fs::path& path, const std::vector<PageLayout>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  for (const PageLayout& page : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.cols);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t{8});
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 page.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rows);
    std::vector<std::uint8_t> pixels(std::size_t{page.rows} * page.cols * page.samples, 7);
    TIFFWriteEncodedStrip(tif, 0, pixels.data(), static_cast<tmsize_t>(pixels.size()));
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

// Two deflate pages whose headers announce 70000 x 70000 pixels each, with a few bytes of data.
void WriteAbsurdHeader(const fs::path& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  for (int page = 0; page < 2; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t{70000});
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t{70000});
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t{16});
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1});
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t{70000});
    std::uint8_t bytes[8] = {0x78, 0x9c, 0x03, 0, 0, 0, 0, 1};
    TIFFWriteRawStrip(tif, 0, bytes, sizeof bytes);
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

class BadInput : public testing_support::GlialinkCliTest {
 protected:
  // Some cases take the folder's permissions away: given back so that it can be removed.
  void TearDown() override {
    unsetenv("GLIALINK_MEMORY_LIMIT");
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
  }

  // Stops before the start line: nothing on standard output.
  void ExpectStopBeforeStart(const std::string& params, const std::string& key_words) const {
    SCOPED_TRACE(params);
    Write("params.txt", params);
    const ProcessResult run = Run();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(key_words), std::string::npos) << run.err;
  }

  // Stops after the start line: that line alone on standard output.
  void ExpectStopAfterStart(const std::string& key_words) const {
    const ProcessResult run = Run();
    EXPECT_EQ(run.exit_status, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_TRUE(std::regex_match(lines[0], started_line_c)) << lines[0];
    EXPECT_NE(run.err.find(key_words), std::string::npos) << run.err;
  }

  // A complete run: its console from the start to the end line, with the given counts.
  [[nodiscard]] ProcessResult ExpectCompleteRun(int somas, int extensions) const {
    ProcessResult run = Run();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_GE(lines.size(), 20u) << run.out;
    if (lines.size() < 20u) return run;
    EXPECT_TRUE(std::regex_match(lines.front(), started_line_c));
    EXPECT_TRUE(lines.back().starts_with("DONE: ")) << lines.back();
    EXPECT_EQ(lines[3], "    n = " + std::to_string(somas)) << run.out;
    EXPECT_EQ(lines[12], "    n = " + std::to_string(extensions)) << run.out;
    return run;
  }
};

TEST_F(BadInput, NoArgument) {
  const ProcessResult run = Run({});
  EXPECT_EQ(run.out, "Missing parameter file argument\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 2);
}

TEST_F(BadInput, ParameterFileThatIsADirectoryOrMissing) {
  fs::create_directory(folder_ / "folder");
  for (const char* argument : {"folder", "absent.txt"}) {
    const ProcessResult run = Run({argument});
    EXPECT_EQ(run.out, "Wrong parameter file path or parameter file unreadable\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 2);
  }
}

// A file without read permission. Root reads it all the same, so as root the run drops to
// the unprivileged user 65534 (nobody) first.
TEST_F(BadInput, UnreadableParameterFile) {
  Write("params.txt", ParametersWith(""));
  fs::permissions(folder_ / "params.txt", fs::perms::none);
  fs::permissions(folder_, fs::perms::all);
  const std::string out = (folder_ / "out").string();
  const std::string err = (folder_ / "err").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    if (chdir(folder_.c_str()) != 0 || !freopen(out.c_str(), "w", stdout) ||
        !freopen(err.c_str(), "w", stderr))
      _exit(126);
    execl(glialink_c.c_str(), glialink_c.c_str(), "params.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) >= 126)
    GTEST_SKIP() << "cannot run glialink as an unprivileged user here (status "
                 << WEXITSTATUS(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(testing_support::FileText(out),
            "Wrong parameter file path or parameter file unreadable\n");
  EXPECT_EQ(testing_support::FileText(err), "");
}

TEST_F(BadInput, ParameterFileThatCannotBeUsed) {
  // A line that does not parse.
  ExpectStopBeforeStart(ParametersWith("soma_low_c 0.35"),
                        "params.txt:2: soma_low_c: the line does not parse");
  ExpectStopBeforeStart("# comment\n= 3\n" + ParametersWith(""),
                        "params.txt:2: the line does not parse");
  // An unknown value kind, and a value of the wrong kind.
  ExpectStopBeforeStart(ParametersWith("soma_low_c = low"),
                        "params.txt:2: soma_low_c: 'low' is not a value");
  ExpectStopBeforeStart(ParametersWith("soma_low_c = 'low'"),
                        "params.txt:2: soma_low_c: a number is needed, found a string");
  ExpectStopBeforeStart(ParametersWith("min_area_c = 1.5"),
                        "min_area_c: an integer is needed, found a real number");
  // A required parameter missing.
  ExpectStopBeforeStart(ParametersWith("", "min_area_c"),
                        "params.txt: min_area_c: required parameter not set");
  // A switch given a 2-D array.
  ExpectStopBeforeStart(ParametersWith("in_parallel = [[1, 0]]"),
                        "in_parallel: a switch is True, False, a number or a string, found a "
                        "2-D array");
  // Structuring elements: empty, not rectangular, not 2-D, without a non-zero entry.
  ExpectStopBeforeStart(ParametersWith("soma_selem_c = [[]]"),
                        "soma_selem_c: the structuring element is empty");
  ExpectStopBeforeStart(ParametersWith("soma_selem_c = [[1, 0], [1]]"),
                        "soma_selem_c: the structuring element is ragged");
  ExpectStopBeforeStart(ParametersWith("soma_selem_c = [1, 1, 1]"),
                        "soma_selem_c: a 2-D array such as [[0, 1, 0], [1, 1, 1], [0, 1, 0]] is "
                        "needed, found a 1-D array");
  ExpectStopBeforeStart(ParametersWith("soma_selem_c = [[0, 0]]"),
                        "soma_selem_c: the structuring element has no non-zero entry");
}

TEST_F(BadInput, VolumeFileThatCannotBeRead) {
  Write("params.txt", ParametersWith(""));
  // Missing, a folder that is not OME-Zarr, content of no format read.
  ExpectStopAfterStart("cannot read TIFF file 'volume.tif': no such readable file");
  fs::create_directory(folder_ / "volume.tif");
  ExpectStopAfterStart(
      "cannot read the volume folder 'volume.tif': it holds no zarr metadata (.zattrs, .zgroup, "
      ".zarray or zarr.json)");
  fs::remove(folder_ / "volume.tif");
  Write("volume.tif", "P5 600 600 255\n");
  ExpectStopAfterStart(
      "cannot read the volume file 'volume.tif': its content is none of the formats read, TIFF "
      "or BigTIFF (a plain stack, an ImageJ hyperstack or OME-TIFF), OME-Zarr (a folder) and "
      "Imaris .ims (HDF5)");

  // Truncated: cut after the first page, and cut inside the first page.
  WriteTiffVolume(folder_ / "volume.tif", Volume<std::uint8_t>(Shape{2, 520, 520}, 9));
  fs::resize_file(folder_ / "volume.tif", 300000);
  ExpectStopAfterStart("the directory after page 1 is corrupt or the file truncated");
  Volume<std::uint16_t> noisy(Shape{2, 520, 520});
  for (std::int64_t i = 0; i < noisy.size(); ++i)
    noisy[i] = static_cast<std::uint16_t>(i * 2654435761u >> 7);
  WriteTiffVolume(folder_ / "volume.tif", noisy, TiffCompression::deflate);
  fs::resize_file(folder_ / "volume.tif", fs::file_size(folder_ / "volume.tif") / 2);
  ExpectStopAfterStart("not a readable TIFF file (not TIFF, truncated or corrupt)");

  // Pages of different sizes; RGB.
  WritePages(folder_ / "volume.tif", {{600, 600, 1}, {600, 601, 1}});
  ExpectStopAfterStart("pages of different sizes: page 2 is 600 rows x 601 columns");
  WritePages(folder_ / "volume.tif", {{600, 600, 3}, {600, 600, 3}});
  ExpectStopAfterStart("page 1 has 3 samples per pixel (RGB or multi-channel)");

  // Headers that announce more than any run could hold: refused before any allocation.
  WriteAbsurdHeader(folder_ / "volume.tif");
  ExpectStopAfterStart("voxels, more than this program handles");
}

TEST_F(BadInput, VolumeOfTheWrongShape) {
  Write("params.txt", ParametersWith(""));
  WriteTiffVolume(folder_ / "volume.tif", Volume<std::uint16_t>(Shape{1, 600, 600}, 5));
  ExpectStopAfterStart("holds a single page, a 2-D image of 600 rows x 600 columns");
  WriteTiffVolume(folder_ / "volume.tif", Volume<std::uint8_t>(Shape{2, 512, 700}, 5));
  ExpectStopAfterStart("the volume of 2 x 512 x 700 (depths x rows x columns) leaves nothing");
  WriteTiffVolume(folder_ / "volume.tif", Volume<std::uint8_t>(Shape{2, 700, 400}, 5));
  ExpectStopAfterStart("leaves nothing after the crop");
  // One row or column after the crop: the enhancement cannot take differences.
  WriteTiffVolume(folder_ / "volume.tif", Volume<std::uint8_t>(Shape{3, 513, 600}, 5));
  ExpectStopAfterStart(
      "leaves 3 x 1 x 88 after the crop; the extension stage takes differences "
      "along every axis and needs at least 2 voxels along each");
  WriteTiffVolume(folder_ / "volume.tif", Volume<std::uint8_t>(Shape{3, 600, 513}, 5));
  ExpectStopAfterStart("leaves 3 x 88 x 1 after the crop");
}

TEST_F(BadInput, VolumeThatDoesNotFitInMemory) {
  WriteTiffVolume(folder_ / "volume.tif", Volume<std::uint8_t>(Shape{4, 1024, 1024}, 5));
  // Every thread adds to the figure: one, whatever the machine.
  Write("params.txt", ParametersWith("in_parallel = True\nthreads = 1"));
  setenv("GLIALINK_MEMORY_LIMIT", "180M", 1);
  ExpectStopAfterStart(
      "not enough memory to analyse 4 x 1024 x 1024 voxels (depths x rows x columns; 4 x 512 x "
      "512 after the crop): the run needs about 198 MiB with in_parallel = True, but only 180 "
      "MiB is available; with in_parallel = False it needs about 106 MiB, which fits");
  setenv("GLIALINK_MEMORY_LIMIT", "100M", 1);
  ExpectStopAfterStart("the run needs about 198 MiB with in_parallel = True, but only 100 MiB");
  Write("params.txt", ParametersWith("threads = 1"));
  ExpectStopAfterStart("the run needs about 106 MiB, but only 100 MiB is available");
  // Each thread adds to the figure; a count above the usable processors is lowered to them.
  for (const auto& [threads, needed] : {std::pair{2, "112"}, std::pair{4, "124"}}) {
    if (threads > processors::Usable()) continue;
    Write("params.txt", ParametersWith("threads = " + std::to_string(threads)));
    ExpectStopAfterStart(std::string("the run needs about ") + needed +
                         " MiB, but only 100 MiB is available");
  }
  setenv("GLIALINK_MEMORY_LIMIT", "lots", 1);
  ExpectStopAfterStart("GLIALINK_MEMORY_LIMIT='lots' is not a memory amount");
}

// Volumes without any middle value: the normalised copies are not-a-number throughout and
// the run completes without a soma or an extension.
TEST_F(BadInput, VolumeWithoutMiddleValuesCompletesWithNothingFound) {
  Write("params.txt", ParametersWith(""));
  Volume<std::uint16_t> two_values(Shape{2, 530, 540}, 0);
  for (std::int64_t r = 515; r < 525; ++r) two_values(1, r, 520) = 4000;
  for (const auto& volume : {Volume<std::uint16_t>(Shape{2, 530, 540}, 0),
                             Volume<std::uint16_t>(Shape{2, 530, 540}, 77), two_values}) {
    WriteTiffVolume(folder_ / "volume.tif", volume);
    const ProcessResult run = ExpectCompleteRun(0, 0);
    EXPECT_EQ(run.err, "");
  }
}

// NaN voxels are missing values: left out of the normalisation, never soma, no signal for
// the enhancement, impassable for the paths. The run completes and finds the soma.
TEST_F(BadInput, FloatVolumeWithNotANumberValuesCompletes) {
  Write("params.txt", ParametersWith(""));
  Volume<float> scene = Scene();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  scene(0, 0, 0) = nan;      // in the dropped region
  scene(2, 540, 540) = nan;  // background
  scene(2, 525, 525) = nan;  // inside the soma
  for (std::int64_t c = 512; c < 560; ++c) scene(5, 559, c) = nan;
  WriteTiffVolume(folder_ / "volume.tif", scene);
  const ProcessResult run = ExpectCompleteRun(1, 0);
  EXPECT_EQ(run.err, "");

  WriteTiffVolume(folder_ / "volume.tif", Volume<float>(Shape{2, 530, 540}, nan));
  EXPECT_EQ(ExpectCompleteRun(0, 0).err, "");
}

// Infinite values make the normalisation span an infinite range: the run completes, finds
// nothing, and says why on standard error.
TEST_F(BadInput, FloatVolumeWithInfiniteValuesCompletesWithAWarning) {
  Write("params.txt", ParametersWith(""));
  for (const float infinite :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    Volume<float> scene = Scene();
    scene(2, 540, 545) = infinite;
    scene(3, 541, 545) = infinite;
    WriteTiffVolume(folder_ / "volume.tif", scene);
    const ProcessResult run = ExpectCompleteRun(0, 0);
    EXPECT_NE(run.err.find("glialink: warning: the volume file 'volume.tif' holds 2 infinite "
                           "value(s) in the analysed region, the first at depth 2, row 540, "
                           "column 545"),
              std::string::npos)
        << run.err;
  }
}

// Negative thresholds and bounds are taken as the formulas say; a negative min_area_c removes
// nothing, as 0 does.
TEST_F(BadInput, NegativeThresholdsAndMinimumAreaAreTakenAsTheySay) {
  WriteTiffVolume(folder_ / "volume.tif", Scene());
  const auto console_without_times = [](const std::string& out) {
    std::string kept;
    for (const std::string& line : Lines(out))
      if (!line.starts_with("STARTED") && !line.starts_with("DONE") && !line.starts_with("Elapsed"))
        kept += line + "\n";
    return kept;
  };
  Write("params.txt", ParametersWith("min_area_c = 0"));
  const ProcessResult zero = ExpectCompleteRun(1, 0);
  Write("params.txt", ParametersWith("min_area_c = -5"));
  EXPECT_EQ(console_without_times(ExpectCompleteRun(1, 0).out), console_without_times(zero.out));

  // Below the smallest value: the whole analysed region is one soma.
  Write("params.txt", ParametersWith("soma_low_c = -0.5") + "soma_high_c = -0.2\n");
  const ProcessResult everything = ExpectCompleteRun(1, 0);
  EXPECT_NE(everything.out.find("Soma.1, area=" + std::to_string(6 * 48 * 48)), std::string::npos)
      << everything.out;
  // Negative extension factors: every voxel passes the hysteresis.
  Write("params.txt", ParametersWith("ext_low_c = -1") + "ext_high_c = -0.5\n");
  EXPECT_EQ(ExpectCompleteRun(1, 1).exit_status, 0);
  // Negative bounds of the connections: no end point is close enough, no path short enough.
  Write("params.txt",
        ParametersWith("max_straight_sq_dist_c = -1") + "max_weighted_length_c = -1\n");
  EXPECT_EQ(ExpectCompleteRun(1, 0).exit_status, 0);
}

// Path costs are 1 / (value + 1): a value of -1 or less in the analysed region is refused
// right after loading, before the soma stage, naming the smallest value and where it is.
// Values above -1 and values in the dropped region are analysed as before.
TEST_F(BadInput, ValuesOfMinusOneOrLessAreRefusedBeforeTheFirstStage) {
  Write("params.txt", ParametersWith(""));
  Volume<float> scene = Scene();
  scene(2, 540, 545) = -1.5f;
  scene(3, 530, 531) = -3.25f;
  scene(4, 550, 551) = -1.0f;
  WriteTiffVolume(folder_ / "volume.tif", scene);
  ExpectStopAfterStart(
      "the volume file 'volume.tif' holds 3 value(s) of -1 or less in the analysed region, the "
      "smallest -3.25 at depth 3, row 530, column 531: the path cost of a voxel is 1 / (value + "
      "1), which is infinite or negative there");
  Volume<std::int16_t> signed_volume(Shape{2, 530, 540}, 5);
  signed_volume(1, 520, 530) = -1;
  WriteTiffVolume(folder_ / "volume.tif", signed_volume);
  ExpectStopAfterStart(
      "holds 1 value(s) of -1 or less in the analysed region, the smallest -1 "
      "at depth 1, row 520, column 530");

  Volume<float> above = Scene();
  above(2, 540, 545) = -0.99f;
  above(2, 541, 545) = -0.0f;
  above(0, 10, 10) = -50.0f;  // dropped by the crop
  WriteTiffVolume(folder_ / "volume.tif", above);
  EXPECT_EQ(ExpectCompleteRun(1, 0).err, "");
}

// A calibrated ImageJ stack of `depths` pages of 560 x 560 bytes, written with libtiff.
void WriteCalibratedPages(const fs::path& path, int depths, float pixels_per_micron) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  const std::string description = "ImageJ=1.54f\nimages=" + std::to_string(depths) +
                                  "\nslices=" + std::to_string(depths) +
                                  "\nunit=micron\nspacing=1.0\n";
  for (int page = 0; page < depths; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t{560});
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t{560});
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t{8});
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1});
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t{560});
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, pixels_per_micron);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, pixels_per_micron);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
    if (page == 0) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    std::vector<std::uint8_t> pixels(560 * 560, 7);
    TIFFWriteEncodedStrip(tif, 0, pixels.data(), static_cast<tmsize_t>(pixels.size()));
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

// Every value that the results use is checked before the analysis: a voxel size of the
// parameter file before the start line, one the volume file records before the first stage.
TEST_F(BadInput, VoxelSizesThatTheResultsCannotRecordAreRefusedAtTheStart) {
  const std::string out = "output_dir = \"out\"\n";
  const std::vector<std::pair<std::string, std::string>> refused_in_file = {
      {"voxel_size = [0, 0.2, 0.2]", "are needed, found 0.0"},
      {"voxel_size = [1, -0.2, 0.2]", "are needed, found -0.2"},
      {"voxel_size = [1, 0.2, 1e400]", "voxel_size: the number 1e400 is out of range"},
      {"voxel_size = [1, 0.2, 1e-9]",
       "params.txt:10: voxel_size: the voxel size 1e-09 is outside 1e-06 to 1000000.0"},
      {"voxel_size = [1e7, 0.2, 0.2]", "the voxel size 10000000.0 is outside 1e-06 to 1000000.0"},
  };
  for (const auto& [line, key_words] : refused_in_file)
    ExpectStopBeforeStart(ParametersWith(line) + out, key_words);

  Write("params.txt", ParametersWith("") + out);
  WriteCalibratedPages(folder_ / "volume.tif", 2, 1e-8f);
  ExpectStopAfterStart(
      "micrometres (depth x row x column, from ImageJ calibration of 'volume.tif') is outside "
      "1e-06 to 1000000.0 micrometres along some axis, so the results cannot record it; set "
      "voxel_size in the parameter file");
  EXPECT_FALSE(fs::exists(folder_ / "out" / "summary.json"));
  // The parameter file's voxel size overrides the calibration.
  Write("params.txt", ParametersWith("voxel_size = [1, 0.5, 0.5]") + out);
  EXPECT_EQ(ExpectCompleteRun(0, 0).exit_status, 0);
  EXPECT_TRUE(fs::exists(folder_ / "out" / "summary.json"));
}

// A Sholl step that would give a cell reaching across the analysed block more radii than a
// profile may have is refused before the first stage, from the block and the voxel size.
TEST_F(BadInput, ShollStepsGivingTooManyRadiiAreRefusedBeforeTheFirstStage) {
  const std::string out = "output_dir = \"out\"\n";
  const std::string across = "radii to a cell reaching across the analysed block of ";
  const std::string needed = " corner to corner), more than 10000000: a larger sholl_step_um";
  const struct {
    std::string lines;
    std::string key_words;
  } refused[] = {
      // 6 x 48 x 48 voxels: sqrt(5^2 + 47^2 + 47^2) = 66.66 voxels corner to corner.
      {"sholl_step_um = 1e-6\n", "sholl_step_um: a Sholl step of 1e-06 gives up to 66655832 " +
                                     across + "6 x 48 x 48 voxels (66.655832452"},
      {"sholl_step_um = 5e-324\n", "gives up to more than 4 x 10^18 " + across},
      {"sholl_step_um = 1e-300\n", "voxels (no voxel size)" + needed},
      {"voxel_size = [1000000, 1000000, 1000000]\n",
       "a Sholl step of 1.0 gives up to 66655832 " + across + "6 x 48 x 48 voxels (66655832.4"},
  };
  WriteTiffVolume(folder_ / "volume.tif", Scene());
  for (const auto& r : refused) {
    SCOPED_TRACE(r.lines);
    Write("params.txt", ParametersWith("") + out + r.lines);
    ExpectStopAfterStart(r.key_words);
    EXPECT_FALSE(fs::exists(folder_ / "out" / "summary.json"));
  }
  // A calibration of the file, 0.2 m per voxel in rows and columns.
  WriteCalibratedPages(folder_ / "volume.tif", 2, 5e-6f);
  Write("params.txt", ParametersWith("") + out);
  ExpectStopAfterStart(across + "2 x 48 x 48 voxels (13293607.486");
  ExpectStopAfterStart(" micrometres" + needed);
  // Without output_dir no profile is made, and nothing is refused.
  Write("params.txt", ParametersWith("") + "sholl_step_um = 1e-6\n");
  WriteTiffVolume(folder_ / "volume.tif", Scene());
  EXPECT_EQ(Run().exit_status, 0);
}

// One column of `rows` ones, as a soma_selem_c line.
std::string ColumnElement(int rows) {
  std::string line = "soma_selem_c = [";
  for (int r = 0; r < rows; ++r) line += r == 0 ? "[1]" : ", [1]";
  return line + "]";
}

// The soma stage's time grows with the element's entries: an element over the bound is
// refused before the start, one larger than the analysed slice before any pixel is read.
TEST_F(BadInput, StructuringElementsBeyondTheBoundOrTheSliceAreRefused) {
  ExpectStopBeforeStart(ParametersWith(ColumnElement(256)),
                        "params.txt:6: soma_selem_c: the structuring element of 256 x 1 is larger "
                        "than 255 x 255, the largest this program takes");
  WriteTiffVolume(folder_ / "volume.tif", Scene());
  Write("params.txt", ParametersWith(ColumnElement(49)));
  ExpectStopAfterStart(
      "soma_selem_c: the structuring element of 49 x 1 is larger than the analysed slice of 48 "
      "rows x 48 columns of the volume file 'volume.tif'");
  Write("params.txt", ParametersWith(ColumnElement(48)));
  EXPECT_EQ(Run().exit_status, 0);
}

// The system stops a path at a NUL byte: a string holding one is refused, naming its line.
TEST_F(BadInput, StringsHoldingANulByteAreRefused) {
  WriteTiffVolume(folder_ / "volume.tif", Scene());
  ExpectStopBeforeStart(ParametersWith(std::string("data_path = \"volume.tif\0.missing\"", 34)),
                        "params.txt:1: data_path: the string holds a NUL byte (character 11 of the "
                        "string); strings cannot hold one");
  ExpectStopBeforeStart(ParametersWith("") + std::string("output_dir = 'out\0put'\n", 23),
                        "params.txt:10: output_dir: the string holds a NUL byte");
  // In a name that the program does not know too: its value must still be a sound string.
  ExpectStopBeforeStart(ParametersWith("") + std::string("note = 'a\0b'\n", 13),
                        "params.txt:10: note: the string holds a NUL byte");
}

// Text from the parameter file reaches the terminal with its control characters escaped.
TEST_F(BadInput, ControlCharactersFromTheParameterFileAreShownEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {ParametersWith("soma_low_c = 0.35 \x1b]0;title\x07"),
       "unexpected text after the value: '\\x1B]0;title\\x07'"},
      {ParametersWith("data_path = \"v\x1b[2J.tif\""), "cannot read TIFF file 'v\\x1B[2J.tif'"},
      {ParametersWith("in_parallel = '\x1b[2J'"), "a switch given as the string '\\x1B[2J'"},
  };
  for (const auto& [params, key_words] : cases) {
    Write("params.txt", params);
    const ProcessResult run = Run();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find(key_words), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x07'), std::string::npos) << run.err;
  }
}

// A volume that cannot be opened says why first: the system's reason, not a corrupt TIFF file.
TEST_F(BadInput, AnUnreadableVolumeLeadsWithTheSystemsReason) {
  Write("params.txt", ParametersWith(""));
  WriteTiffVolume(folder_ / "volume.tif", Scene());
  fs::permissions(folder_ / "volume.tif", fs::perms::none);
  fs::permissions(folder_, fs::perms::all);
  const ProcessResult run = testing_support::Run(glialink_c, {"params.txt"}, folder_, 300, [] {
    return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
  });
  if (run.exit_status == 126) GTEST_SKIP() << "cannot run glialink as an unprivileged user here";
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("glialink: cannot read TIFF file 'volume.tif': Permission denied"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("not a readable TIFF file"), std::string::npos) << run.err;
}

// A label stack that cannot be written (a full disk; here the file size limit, which fails the
// same write) is named by its result file, with the system's reason.
TEST_F(BadInput, ALabelStackThatCannotBeWrittenNamesTheResultFileAndTheReason) {
  Write("params.txt", ParametersWith("") + "output_dir = \"out\"\n");
  WriteTiffVolume(folder_ / "volume.tif", Scene());
  const ProcessResult run = testing_support::Run(glialink_c, {"params.txt"}, folder_, 300, [] {
    const rlimit limit{16384, 16384};
    return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("glialink: cannot write 'out/soma_labels.tif': write failed (File too "
                         "large)"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find(".part"), std::string::npos) << run.err;
}

// Deflate pages whose headers announce `rows` x `cols` samples of `bits` bits (SampleFormat
// `format`) each, with a few bytes of data: decoding them would take the whole announced size.
void WriteAnnouncedPages(const fs::path& path, int pages, std::uint32_t rows, std::uint32_t cols,
                         std::uint16_t bits, std::uint16_t format = SAMPLEFORMAT_UINT) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  for (int page = 0; page < pages; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, cols);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1});
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    std::uint8_t bytes[8] = {0x78, 0x9c, 0x03, 0, 0, 0, 0, 1};
    TIFFWriteRawStrip(tif, 0, bytes, sizeof bytes);
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer_c = true;
#elif defined(__has_feature)
constexpr bool address_sanitizer_c = __has_feature(address_sanitizer);
#else
constexpr bool address_sanitizer_c = false;
#endif

// Every refusal that the headers allow comes before a pixel is decoded, and so does the memory
// check, for every volume: run with 1 GiB of address space, decoding any of these would end in
// an allocation failure instead of the reason.
TEST_F(BadInput, VolumesAreRefusedFromTheirHeadersBeforeAnyPixelIsDecoded) {
  struct Case {
    int pages;
    std::uint32_t rows, cols;
    std::uint16_t bits, format;
    const char* memory_limit;  // GLIALINK_MEMORY_LIMIT, or none
    std::string key_words;
  };
  const std::vector<Case> cases = {
      {1, 30000, 30000, 16, SAMPLEFORMAT_UINT, nullptr,
       "holds a single page, a 2-D image of 30000 rows x 30000 columns"},
      {3, 500, 600000, 16, SAMPLEFORMAT_UINT, nullptr,
       "the volume of 3 x 500 x 600000 (depths x rows x columns) leaves nothing after the crop"},
      {3, 513, 600000, 16, SAMPLEFORMAT_UINT, nullptr, "leaves 3 x 1 x 599488 after the crop"},
      // A limit of its own: without one the figure available depends on the machine (and
      // under AddressSanitizer no address-space limit stands in for it).
      {2, 10000, 10000, 64, SAMPLEFORMAT_IEEEFP, "8G",
       "not enough memory to analyse 2 x 10000 x 10000 voxels"},
      {2, 2000, 2000, 16, SAMPLEFORMAT_UINT, "100M",
       "not enough memory to analyse 2 x 2000 x 2000 voxels"},
  };
  Write("params.txt", ParametersWith(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_words);
    WriteAnnouncedPages(folder_ / "volume.tif", c.pages, c.rows, c.cols, c.bits, c.format);
    if (c.memory_limit != nullptr) setenv("GLIALINK_MEMORY_LIMIT", c.memory_limit, 1);
    const ProcessResult run = testing_support::Run(glialink_c, {"params.txt"}, folder_, 300, [] {
      // AddressSanitizer reserves terabytes of address space for its shadow memory at start:
      // under it the limit would end every run before main.
      if (address_sanitizer_c) return true;
      const rlimit limit{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
      return setrlimit(RLIMIT_AS, &limit) == 0;
    });
    unsetenv("GLIALINK_MEMORY_LIMIT");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
    EXPECT_NE(run.err.find(c.key_words), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("out of memory"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("libtiff"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace glia
