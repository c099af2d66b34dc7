// When a run keeps its volumes in chunks and where: a run that does not fit in memory runs in
// chunks of a chosen shape once scratch_dir is set (and is refused as before without it), with
// the console of the run in memory; the scratch folder must be absent or empty, and it is
// left as found, whether the run ends well or is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/io/tiff_io.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/glialink_cli_test.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

class ChunkedSwitch : public testing_support::GlialinkCliTest {
 protected:
  void SetUp() override {
    options_.shape = Shape{12, 700, 720};
    options_.seed = 3;
    options_.cells = 2;
    WriteTiffVolume(folder_ / "volume.tif", example_volume::Generated(options_).volume);
  }

  // glialink on the example with `extra` settings, under GLIALINK_MEMORY_LIMIT=`limit` when
  // not empty.
  testing_support::ProcessResult RunExample(const std::string& extra,
                                            const std::string& limit = "") {
    Write("params.txt", example_volume::ParameterFile("volume.tif", options_) + "\n" + extra);
    return Run({"params.txt"}, [limit] {
      if (!limit.empty()) setenv("GLIALINK_MEMORY_LIMIT", limit.c_str(), 1);
      return true;
    });
  }

  example_volume::Options options_;
};

TEST_F(ChunkedSwitch, ARunThatDoesNotFitRunsInChunksWhenScratchDirIsSet) {
  const testing_support::ProcessResult plain = RunExample("");
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  // Some 30 MiB would do in memory.
  const testing_support::ProcessResult refused = RunExample("", "8M");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("needs about"), std::string::npos) << refused.err;

  const testing_support::ProcessResult chunked =
      RunExample("scratch_dir = \"scratch\"\noutput_dir = \"out\"\nreport = False\n", "8M");
  ASSERT_EQ(chunked.exit_status, 0) << chunked.err;
  EXPECT_EQ(testing_support::MaskedTimes(chunked.out), testing_support::MaskedTimes(plain.out));
  EXPECT_FALSE(fs::exists(folder_ / "scratch"));
  const nlohmann::json summary =
      nlohmann::json::parse(testing_support::FileText(folder_ / "out" / "summary.json"));
  ASSERT_TRUE(summary.contains("chunking")) << summary.dump();
  EXPECT_EQ(summary["chunking"]["memory_limit_bytes"], 8 << 20);
  // The chosen shape: all 12 depths and the smallest square, as no larger one fits 8 MiB.
  EXPECT_EQ(summary["chunking"]["chunk_shape"].dump(), "[12,32,32]");

  // memory_limit is the run's own limit, over GLIALINK_MEMORY_LIMIT.
  const testing_support::ProcessResult limited = RunExample(
      "chunk_shape = [6, 100, 100]\nmemory_limit = \"1G\"\noutput_dir = \"limited\"\n"
      "report = False\n",
      "8M");
  ASSERT_EQ(limited.exit_status, 0) << limited.err;
  const nlohmann::json limited_summary =
      nlohmann::json::parse(testing_support::FileText(folder_ / "limited" / "summary.json"));
  EXPECT_EQ(limited_summary["chunking"]["memory_limit_bytes"], 1 << 30);
  EXPECT_EQ(limited_summary["chunking"]["chunk_count"], 2 * 2 * 3);

  // Under 1 MiB a full-width band of all 12 planes does not fit: raw.zarr takes thinner bands
  // than the chunks of the other maps.
  const testing_support::ProcessResult thin =
      RunExample("chunk_shape = [12, 40, 40]\nmemory_limit = \"1M\"\n");
  ASSERT_EQ(thin.exit_status, 0) << thin.err;
  EXPECT_EQ(testing_support::MaskedTimes(thin.out), testing_support::MaskedTimes(plain.out));
}

TEST_F(ChunkedSwitch, TheScratchFolderIsLeftAsFound) {
  fs::create_directory(folder_ / "busy");
  std::ofstream(folder_ / "busy" / "notes.txt") << "mine";
  const testing_support::ProcessResult busy =
      RunExample("chunk_shape = [6, 64, 64]\nscratch_dir = \"busy\"\n");
  EXPECT_EQ(busy.exit_status, 1);
  EXPECT_NE(busy.err.find("the scratch folder 'busy' exists and is not empty"), std::string::npos)
      << busy.err;
  EXPECT_EQ(testing_support::FileText(folder_ / "busy" / "notes.txt"), "mine");

  fs::create_directory(folder_ / "empty");
  const testing_support::ProcessResult in_empty =
      RunExample("chunk_shape = [6, 64, 64]\nscratch_dir = \"empty\"\n");
  EXPECT_EQ(in_empty.exit_status, 0) << in_empty.err;
  EXPECT_TRUE(fs::is_directory(folder_ / "empty"));
  EXPECT_TRUE(fs::is_empty(folder_ / "empty"));

  // A run refused by the merge of its first pass leaves no folder behind either.
  Volume<std::int16_t> negative(Shape{12, 700, 720}, 5);
  negative(3, 600, 600) = -4;
  WriteTiffVolume(folder_ / "volume.tif", negative);
  const testing_support::ProcessResult refused =
      RunExample("chunk_shape = [6, 64, 64]\nscratch_dir = \"made\"\n");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("value(s) of -1 or less"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(folder_ / "made"));
  WriteTiffVolume(folder_ / "volume.tif", example_volume::Generated(options_).volume);
  // Beside output_dir by default, and gone at the end.
  const testing_support::ProcessResult beside =
      RunExample("chunk_shape = [6, 64, 64]\noutput_dir = \"results\"\nreport = False\n");
  EXPECT_EQ(beside.exit_status, 0) << beside.err;
  EXPECT_TRUE(fs::is_directory(folder_ / "results"));
  EXPECT_FALSE(fs::exists(folder_ / "results.scratch"));
}

}  // namespace
}  // namespace glia
