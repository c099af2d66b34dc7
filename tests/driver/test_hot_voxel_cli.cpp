// One hot voxel in an ordinary stack: glialink finds no soma and says why on standard error,
// stops under strict, and with clip_percentile = 99.99 finds the somas of the stack without
// the hot voxel, recording what it clipped in summary.json.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/io/tiff_io.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/glialink_cli_test.hpp"
#include "tests/support/subprocess.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;

const example_volume::Options options_c{Shape{16, 700, 720}, 3, 3};

std::string TextOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The example stack saturated as a detector does: the brightest thousandth of the analysed
// block (rows and columns from 512 on) at one value, which `saturation` receives.
Volume<std::uint16_t> Saturated(std::uint16_t& saturation) {
  Volume<std::uint16_t> volume = example_volume::Generated(options_c).volume;
  const Shape& s = volume.shape();
  std::vector<std::uint16_t> block;
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 512; r < s.rows; ++r)
      for (std::int64_t c = 512; c < s.cols; ++c) block.push_back(volume(d, r, c));
  const auto at = block.begin() + std::ptrdiff_t(block.size() / 1000);
  std::nth_element(block.begin(), at, block.end(), std::greater<>());
  saturation = *at;
  for (std::uint16_t& v : volume.values()) v = std::min(v, saturation);
  return volume;
}

class HotVoxel : public testing_support::GlialinkCliTest {
 protected:
  ProcessResult Run(const Volume<std::uint16_t>& volume, const std::string& extra) const {
    WriteTiffVolume(folder_ / "volume.tif", volume);
    return RunWith(example_volume::ParameterFile("volume.tif", options_c) + extra);
  }
};

TEST_F(HotVoxel, IsWarnedOfStopsAStrictRunAndIsClippedAway) {
  std::uint16_t saturation = 0;
  const Volume<std::uint16_t> clean = Saturated(saturation);
  Volume<std::uint16_t> hot = clean;
  hot(8, 600, 610) = 65535;

  const ProcessResult plain = Run(clean, "output_dir = 'plain'\n");
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  const std::string somas = TextOf(folder_ / "plain" / "somas.csv");
  ASSERT_GT(std::count(somas.begin(), somas.end(), '\n'), 1) << "the stack has somas";
  EXPECT_FALSE(nlohmann::json::parse(TextOf(folder_ / "plain" / "summary.json")).contains("clip"));

  // The hot voxel sets the soma range: nothing is found, and standard error says why.
  const ProcessResult lost = Run(hot, "");
  ASSERT_EQ(lost.exit_status, 0) << lost.err;
  EXPECT_NE(lost.out.find("--- Soma Detection\n    n = 0\n"), std::string::npos) << lost.out;
  EXPECT_NE(lost.err.find("glialink: warning: a few voxels set the soma range: the largest value "
                          "65535 (first at depth 8, row 600, column 610) is held by 1 voxel(s)"),
            std::string::npos)
      << lost.err;
  EXPECT_NE(lost.err.find("clip_percentile"), std::string::npos);

  const ProcessResult stopped = Run(hot, "strict = True\n");
  EXPECT_EQ(stopped.exit_status, 1);
  EXPECT_EQ(stopped.out.find("DONE: "), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.err.find("a few voxels set the soma range"), std::string::npos);
  EXPECT_NE(stopped.err.find("(strict is set, so this warning is an error)"), std::string::npos);

  // Clipped to its 99.99th percentile, the hot stack is the clean one again.
  const ProcessResult clipped = Run(hot, "output_dir = 'clipped'\nclip_percentile = 99.99\n");
  ASSERT_EQ(clipped.exit_status, 0) << clipped.err;
  EXPECT_EQ(clipped.err, "");
  EXPECT_EQ(testing_support::MaskedTimes(clipped.out), testing_support::MaskedTimes(plain.out));
  EXPECT_EQ(TextOf(folder_ / "clipped" / "somas.csv"), somas);
  const nlohmann::json summary =
      nlohmann::json::parse(TextOf(folder_ / "clipped" / "summary.json"));
  EXPECT_EQ(summary["parameters"]["clip_percentile"], 99.99);
  EXPECT_EQ(summary["clip"]["percentile"], 99.99);
  EXPECT_EQ(summary["clip"]["value"], double(saturation));
  EXPECT_EQ(summary["clip"]["clipped_voxels"], 1);
  EXPECT_EQ(summary["clip"]["counted_voxels"], 16 * 188 * 208);
}

}  // namespace
}  // namespace glia
