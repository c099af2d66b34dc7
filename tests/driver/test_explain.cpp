// The detection diagnostics: on two phantom volumes where a stage finds nothing, the figures of
// the explanation are checked against the maps of the run; then --explain, GLIALINK_EXPLAIN
// and summary.json from the outside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/explain.hpp"
#include "driver/params.hpp"
#include "driver/run.hpp"
#include "extension/extension_stage.hpp"
#include "platform/imaging/intensity.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/io/tiff_io.hpp"
#include "platform/system/number_format.hpp"
#include "soma/soma_stage.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

// Progress to nowhere; loops on the threads a run of default parameters uses.
const RunContext run_threads(run::ThreadCount(RunParameters{}));

namespace fs = std::filesystem;
using testing_support::ProcessResult;

const example_volume::Options phantom_c{Shape{16, 700, 720}, 3, 3};

const example_volume::ExampleVolume& Phantom() {
  static const example_volume::ExampleVolume phantom = example_volume::Generated(phantom_c);
  return phantom;
}

RunParameters Parameters() {
  return parameter_file::Parsed(testing_support::ValidParameters("phantom"), "params.txt");
}

void Analysed(RunState& run) {
  run.diagnose = true;
  std::ostringstream console;
  run::Analyse(run, run_threads, console, [](RunState& r) {
    const Volume<std::uint16_t>& input = Phantom().volume;
    run::UseVolume(
        r, input.shape(), 2, [&](const Block& block) { return AnyVolume(BlockOf(input, block)); },
        "the phantom");
  });
}

template <class T>
std::int64_t Above(const Volume<T>& image, T threshold) {
  std::int64_t n = 0;
  for (const T v : image.values()) n += v > threshold;
  return n;
}

std::int64_t SetVoxels(const BinaryMap& map) {
  std::int64_t n = 0;
  for (const std::int8_t v : map.values()) n += v != 0;
  return n;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Processes plainly there, but a low threshold twenty times the usual one lets only short
// pieces through, which the size filter removes: no extension. The figures say so.
TEST(Explanation, NoExtensionsBecauseTheLowThresholdLetsOnlyShortPiecesThrough) {
  RunState run;
  run.parameters = Parameters();
  run.parameters.ext_low_c = 2000.0;
  Analysed(run);
  ASSERT_TRUE(run.extensions.empty()) << "the phantom should give no extension";
  ASSERT_TRUE(run.diagnostics.extensions);
  const ExtensionDiagnostics& d = *run.diagnostics.extensions;

  // The thresholds against the enhanced volume of the run.
  float smallest = 0.0f, largest = 0.0f;
  bool any = false;
  for (const float v : run.enhanced_for_extensions.values()) {
    if (v > 0.0f && (!any || v < smallest)) smallest = v;
    if (v > 0.0f) any = true;
    largest = std::max(largest, v);
  }
  ASSERT_TRUE(any);
  EXPECT_EQ(d.smallest_positive_response, smallest);
  EXPECT_EQ(d.largest_response, largest);
  EXPECT_EQ(d.low_threshold, float(2000.0 * double(smallest)));
  EXPECT_EQ(d.high_threshold, float(0.1 * double(largest)));
  EXPECT_LT(*d.low_threshold, *d.high_threshold);
  EXPECT_EQ(d.voxels_above_low, Above(run.enhanced_for_extensions, *d.low_threshold));
  EXPECT_EQ(d.voxels_above_high, Above(run.enhanced_for_extensions, *d.high_threshold));
  EXPECT_GT(d.voxels_above_high, 0);
  // Components: of the coarse map before the size filter, and none after it.
  const BinaryMap coarse = extension::CoarseMap(run.enhanced_for_extensions, 2000.0, 0.1);
  EXPECT_EQ(d.components_before_size_filter,
            LabelComponents(coarse, Connectivity::Full26, EdgeRule::OutsideIsBackground).count);
  EXPECT_GT(d.components_before_size_filter, 0);
  EXPECT_EQ(d.components_after_size_filter, 0);
  EXPECT_EQ(SetVoxels(run.extension_maps.coarse_map), 0);
  EXPECT_EQ(d.skeleton_voxels, 0);

  const std::string text = Joined(explain::ExtensionLines(d, run.parameters));
  for (const std::string& part :
       {"low threshold  " + ShortestDecimal32(*d.low_threshold) +
            " (ext_low_c 2000.0 x the smallest positive): " + std::to_string(d.voxels_above_low) +
            " voxels above it",
        "high threshold " + ShortestDecimal32(*d.high_threshold) +
            " (ext_high_c 0.1 x the largest): " + std::to_string(d.voxels_above_high) +
            " voxels above it",
        "largest " + ShortestDecimal32(largest),
        "components after the hysteresis and cleaning: " +
            std::to_string(d.components_before_size_filter) + "; of more than 100 voxels: 0",
        std::string("skeleton voxels outside the somas: 0")})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
  // Nothing to connect: no attempt.
  ASSERT_TRUE(run.diagnostics.soma_to_extension);
  EXPECT_EQ(run.diagnostics.soma_to_extension->attempts, 0);
}

// Cells plainly there, but min_area_c above every cell's size: no soma. The figures give the
// thresholds in intensity units and the components the size filter removed.
TEST(Explanation, NoSomasBecauseTheSizeFilterRemovesEveryComponent) {
  RunState run;
  run.parameters = Parameters();
  run.parameters.min_area_c = 1000000;
  Analysed(run);
  ASSERT_TRUE(run.somas.empty());
  ASSERT_TRUE(run.diagnostics.somas);
  const SomaDiagnostics& d = *run.diagnostics.somas;

  const double divisor = MeanOfMiddleValues(run.image);
  // The run releases its normalised copy after the soma map; formed again here.
  const Volume<double> normalized = soma::NormalizedImage(run.image);
  const auto thresholds = soma::HysteresisThresholds(normalized, 0.35, 0.6);
  ASSERT_TRUE(thresholds);
  EXPECT_EQ(d.low_threshold, thresholds->low * divisor);
  EXPECT_EQ(d.high_threshold, thresholds->high * divisor);
  // In intensity units the thresholds lie between the smallest non-zero and largest input.
  const auto& input = std::get<Volume<std::uint16_t>>(run.image);
  std::uint16_t top = 0;
  for (const std::uint16_t v : input.values()) top = std::max(top, v);
  EXPECT_NEAR(*d.largest_intensity, double(top), 1e-9 * top);
  EXPECT_LT(*d.low_threshold, *d.high_threshold);
  EXPECT_LT(*d.high_threshold, double(top));
  EXPECT_EQ(d.voxels_above_low, Above(normalized, thresholds->low));
  EXPECT_EQ(d.voxels_above_high, Above(normalized, thresholds->high));
  const BinaryMap map = soma::Map(normalized, 0.35, 0.6, run.parameters.soma_selem_c);
  EXPECT_EQ(d.components_before_size_filter,
            LabelComponents(map, Connectivity::Full26, EdgeRule::OutsideIsBackground).count);
  EXPECT_EQ(d.components_before_size_filter, Phantom().somas_in_kept_region);
  EXPECT_EQ(d.components_after_size_filter, 0);

  const std::string text = Joined(explain::SomaLines(d, run.parameters));
  for (const std::string& part : {"low threshold  " + ShortestDecimal(*d.low_threshold) +
                                      " (soma_low_c 0.35 of the range): " +
                                      std::to_string(d.voxels_above_low) + " voxels above it",
                                  "components after the hysteresis and cleaning: " +
                                      std::to_string(d.components_before_size_filter) +
                                      "; of more than min_area_c = 1000000 voxels: 0"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
}

// From the outside: --explain and GLIALINK_EXPLAIN=1 add the lines on standard error only, and
// summary.json holds the same figures.
TEST(Explanation, OnStandardErrorAndInTheSummary) {
  const testing_support::TempFolder temp("glialink-explain");
  const fs::path& folder = temp.path();
  WriteTiffVolume(folder / "volume.tif", Phantom().volume);
  std::ofstream(folder / "params.txt")
      << example_volume::ParameterFile("volume.tif", phantom_c) << "output_dir = 'out'\n";
  const fs::path glialink = testing_support::GlialinkExecutable();
  const std::regex clock("(STARTED|DONE): .*|Elapsed Time=.*");
  const ProcessResult plain = testing_support::Run(glialink, {"params.txt"}, folder);
  const ProcessResult explained =
      testing_support::Run(glialink, {"--explain", "params.txt"}, folder);
  setenv("GLIALINK_EXPLAIN", "1", 1);
  const ProcessResult by_environment = testing_support::Run(glialink, {"params.txt"}, folder);
  unsetenv("GLIALINK_EXPLAIN");
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  ASSERT_EQ(explained.exit_status, 0) << explained.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(std::regex_replace(explained.out, clock, "$1"),
            std::regex_replace(plain.out, clock, "$1"));
  EXPECT_EQ(explained.err, by_environment.err);
  for (const char* stage :
       {"glialink: explain: soma detection\n", "glialink: explain: extension detection\n",
        "glialink: explain: soma <-> extension\n", "glialink: explain: extension <-> extension\n"})
    EXPECT_NE(explained.err.find(stage), std::string::npos) << stage;

  std::ifstream file(folder / "out" / "summary.json");
  const nlohmann::json summary = nlohmann::json::parse(file);
  const nlohmann::json& d = summary.at("diagnostics");
  const auto figure = [&](const char* stage, const char* name) {
    return d.at(stage).at(name).dump();
  };
  EXPECT_NE(explained.err.find("of more than min_area_c = 100 voxels: " +
                               figure("soma_detection", "components_after_size_filter")),
            std::string::npos);
  EXPECT_NE(explained.err.find("skeleton voxels outside the somas: " +
                               figure("extension_detection", "skeleton_voxels")),
            std::string::npos);
  EXPECT_NE(explained.err.find("high threshold " + figure("extension_detection", "high_threshold")),
            std::string::npos)
      << explained.err;
  EXPECT_NE(explained.err.find("attempts: " + figure("soma_to_extension", "attempts") +
                               ", made: " + figure("soma_to_extension", "made")),
            std::string::npos);
  EXPECT_EQ(d.at("soma_detection").at("components_after_size_filter"),
            summary.at("counts").at("somas"));
}

}  // namespace
}  // namespace glia
