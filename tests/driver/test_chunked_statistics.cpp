// A run in chunks against the run in memory on inputs of every common element type written by
// Debian's python3-tifffile, with not-a-number, infinities, values of -1 or less and hot
// voxels clipped by clip_percentile: the same exit status, console, warnings and refusals on
// standard error, result files and summary (the mean's and thresholds' bits are in its
// diagnostics, the clip in its record).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/io/tiff_io.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/glialink_cli_test.hpp"
#include "tests/support/subprocess.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

const fs::path python_c = "/usr/bin/python3";

// Reads example.tif, converts it to `dtype` (scaled by `scale` first) and sets the voxels of
// `placed` (a Python list of ((depth, row, column), value)), then writes it with tifffile.
constexpr char convert_c[] = R"(
import sys, numpy, tifffile
source, target, dtype, scale, placed = sys.argv[1:]
volume = tifffile.imread(source).astype(numpy.float64) * float(scale)
volume = volume.astype(dtype)
for at, value in eval(placed):
    volume[at] = value
tifffile.imwrite(target, volume)
)";

struct TypeCase {
  const char* name;
  const char* dtype;
  const char* scale;
  // Positions are in the input: the analysed block starts at row and column 512.
  const char* placed;
  const char* extra;  // more settings
};

const TypeCase type_cases_c[] = {
    {"uint8", "uint8", "0.06", "[]", ""},
    {"uint8 clipped", "uint8", "0.06", "[((3, 600, 600), 255), ((4, 601, 650), 254)]",
     "clip_percentile = 99.9\n"},
    {"uint16 with a few hot voxels", "uint16", "1",
     "[((3, 600, 600), 65535), ((3, 601, 600), 65535), ((5, 530, 540), 60000)]", ""},
    {"uint16 with a hot voxel, clipped", "uint16", "1",
     "[((3, 600, 600), 65535), ((0, 512, 512), 0)]", "clip_percentile = 99.99\n"},
    {"int16 with values of -1 or less", "int16", "1",
     "[((2, 530, 540), -1), ((5, 640, 700), -300), ((7, 520, 515), -300)]", ""},
    {"int16 clipped", "int16", "1", "[((3, 600, 600), 32000)]", "clip_percentile = 99.5\n"},
    {"float32 with not-a-number and infinities", "float32", "0.001",
     "[((1, 520, 530), float('nan')), ((2, 600, 610), float('inf')), "
     "((9, 699, 701), float('-inf'))]",
     ""},
    {"float32 with not-a-number, clipped", "float32", "0.001",
     "[((1, 520, 530), float('nan')), ((3, 600, 600), 1e6)]", "clip_percentile = 99.9\n"},
    {"float32 with values of -1 or less", "float32", "0.001", "[((4, 560, 570), -2.5)]", ""},
    {"int32 clipped", "int32", "1", "[((3, 600, 600), 2000000000)]", "clip_percentile = 99.9\n"},
    {"float64 clipped", "float64", "0.001", "[((3, 600, 600), 1e300)]", "clip_percentile = 99.9\n"},
};

struct RunOutput {
  int exit_status = 0;
  std::string console;
  std::string errors;
  std::map<std::string, std::string> files;
  nlohmann::json summary;
};

class ChunkedStatistics : public testing_support::GlialinkCliTest {
 protected:
  RunOutput RunOn(const std::string& parameters, const std::string& out) {
    const testing_support::ProcessResult run =
        RunWith(parameters + "output_dir = \"" + out + "\"\nreport = False\n");
    RunOutput output{run.exit_status, testing_support::MaskedTimes(run.out), run.err, {}, {}};
    if (!fs::is_directory(folder_ / out)) return output;
    for (const auto& entry : fs::directory_iterator(folder_ / out)) {
      const std::string name = entry.path().filename().string();
      if (name != "summary.json") {
        output.files[name] = testing_support::FileText(entry.path());
        continue;
      }
      output.summary = nlohmann::json::parse(testing_support::FileText(entry.path()));
      for (const char* key : {"written_at", "seconds_total", "stages", "parameters", "chunking"})
        output.summary.erase(key);
    }
    return output;
  }
};

TEST_F(ChunkedStatistics, EveryElementTypeGivesTheRunInMemory) {
  if (testing_support::Run(python_c, {"-c", "import numpy, tifffile"}, folder_).exit_status != 0)
    GTEST_SKIP() << "Debian's python3-tifffile is missing (scripts/install-deps installs it)";
  example_volume::Options options;
  options.shape = Shape{12, 700, 720};
  options.seed = 9;
  options.cells = 2;
  WriteTiffVolume(folder_ / "example.tif", example_volume::Generated(options).volume);
  Write("convert.py", convert_c);
  int number = 0;
  for (const TypeCase& c : type_cases_c) {
    SCOPED_TRACE(c.name);
    const std::string volume = "volume" + std::to_string(number) + ".tif";
    const testing_support::ProcessResult written = testing_support::Run(
        python_c, {"convert.py", "example.tif", volume, c.dtype, c.scale, c.placed}, folder_);
    ASSERT_EQ(written.exit_status, 0) << written.err;
    const std::string parameters = example_volume::ParameterFile(volume, options) + "\n" + c.extra;
    const RunOutput plain = RunOn(parameters, "plain" + std::to_string(number));
    const RunOutput chunked = RunOn(parameters + "chunk_shape = [5, 64, 50]\nthreads = 3\n",
                                    "chunked" + std::to_string(number));
    ++number;
    EXPECT_EQ(chunked.exit_status, plain.exit_status);
    EXPECT_EQ(chunked.console, plain.console);
    EXPECT_EQ(chunked.errors, plain.errors);
    EXPECT_EQ(chunked.files, plain.files);
    EXPECT_EQ(chunked.summary, plain.summary);
  }
}

}  // namespace
}  // namespace glia
