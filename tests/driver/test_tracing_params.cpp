// The tracing mode and the extension settings: what a file without them gets, what the
// mode sets, single settings over the mode, and the values refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/params.hpp"
#include "model/tracing.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/parameter_errors.hpp"

namespace glia {
namespace {

const std::string required_c = testing_support::ValidParameters();

ExtensionStageSettings SettingsOf(const std::string& lines) {
  return ExtensionSettings(parameter_file::Parsed(required_c + lines, "params.txt"));
}

TEST(TracingParameters, WithoutSettingsEveryStepKeepsItsFixedValue) {
  const ExtensionStageSettings settings = SettingsOf("");
  EXPECT_EQ(settings.min_size, 100);
  EXPECT_EQ(settings.cleaning, (StructuringElement{{0, 1, 0}, {1, 1, 1}, {0, 1, 0}}));
  EXPECT_EQ(settings.top_hat, (std::array<std::int64_t, 3>{2, 2, 2}));
  EXPECT_FALSE(settings.smoothed_length);
  EXPECT_FALSE(settings.split_at_junctions);
  EXPECT_EQ(SettingsOf("tracing = \"design\"\n"), settings);
}

TEST(TracingParameters, SensitiveModeAndSingleSettingsOverIt) {
  const ExtensionStageSettings sensitive = SettingsOf("tracing = \"sensitive\"\n");
  EXPECT_EQ(sensitive, ModeSettings("sensitive"));
  EXPECT_TRUE(sensitive.smoothed_length);
  EXPECT_TRUE(sensitive.split_at_junctions);
  EXPECT_FALSE(sensitive.cleaning);
  EXPECT_LT(sensitive.min_size, 100);

  // Given before or after the mode, a single setting wins.
  const ExtensionStageSettings mixed = SettingsOf(
      "ext_min_size = 50\ntracing = \"sensitive\"\next_cleaning = [[1, 1, 1], [1, 1, 1], [1, 1, "
      "1]]\next_top_hat = [1, 3, 3]\nsplit_at_junctions = False\n");
  EXPECT_EQ(mixed.min_size, 50);
  EXPECT_EQ(mixed.cleaning, (StructuringElement{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}));
  EXPECT_EQ(mixed.top_hat, (std::array<std::int64_t, 3>{1, 3, 3}));
  EXPECT_FALSE(mixed.split_at_junctions);
  EXPECT_TRUE(mixed.smoothed_length);

  const ExtensionStageSettings design =
      SettingsOf("ext_cleaning = \"none\"\nsmoothed_length = True\n");
  EXPECT_FALSE(design.cleaning);
  EXPECT_TRUE(design.smoothed_length);
  EXPECT_EQ(design.min_size, 100);
}

TEST(TracingParameters, RefuseUnknownModesAndBadSettings) {
  struct Case {
    std::string line;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"tracing = \"fast\"",
       "tracing: the tracing mode is \"design\" or \"sensitive\", found 'fast'"},
      {"tracing = 1", "a quoted string is needed"},
      {"ext_min_size = -1", "ext_min_size: the extension size counts voxels from 0, found -1"},
      {"ext_min_size = 2.5", "an integer is needed"},
      {"ext_cleaning = \"cross\"", "ext_cleaning: \"none\" or a 2-D array"},
      {"ext_cleaning = [[0, 0], [0, 0]]", "no non-zero entry"},
      {"ext_cleaning = [1, 1, 1]", "a 2-D array such as"},
      {"ext_top_hat = [2, 2]", "ext_top_hat: three integers from 1 to 31"},
      {"ext_top_hat = [2, 0, 2]", "found 0"},
      {"ext_top_hat = [2, 2.5, 2]", "found 2.5"},
      {"ext_top_hat = [2, 32, 2]", "found 32"},
      {"ext_top_hat = [1, 1, 1]", "leaves nothing of the volume"},
      {"smoothed_length = [1]", "a switch is True, False"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing_support::ExpectParameterError(required_c + c.line + "\n", c.message_part);
  }
}

TEST(ChunkedRunParameters, RefuseWhatTheyCannotTake) {
  struct Case {
    std::string line;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"chunk_shape = [64, 256]", "chunk_shape: three positive integers, depths, rows and columns"},
      {"chunk_shape = [64, 0, 256]", "found 0"},
      {"chunk_shape = [64, -1, 256]", "found -1"},
      {"chunk_shape = [64, 2.5, 256]", "found 2.5"},
      {"chunk_shape = 64", "such as [64, 256, 256], are needed, found"},
      {"memory_limit = 2000000000", "memory_limit: a memory amount such as \"2G\" is needed"},
      {"memory_limit = \"2 G\"", "or a number followed by K, M or G, found '2 G'"},
      {"memory_limit = \"2Q\"", "found '2Q'"},
      {"memory_limit = \"-1G\"", "found '-1G'"},
      {"memory_limit = \"0\"", "memory_limit: a memory limit above 0 bytes is needed, found '0'"},
      {"scratch_dir = \"\"", "scratch_dir: the scratch folder is an empty string"},
      {"scratch_dir = 3", "scratch_dir: a quoted string is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing_support::ExpectParameterError(required_c + c.line + "\n", c.message_part);
  }
}

}  // namespace
}  // namespace glia
