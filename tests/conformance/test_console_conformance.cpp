// The whole console output of a run on each reference case, compared line by line with
// the expected text after the date and elapsed-time values are replaced by placeholders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/conformance/reference_case.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/subprocess.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;

const fs::path reference_c = testing::ReferenceRoot();
const fs::path glialink_c = testing_support::GlialinkExecutable();

// The date of the start and end lines and every elapsed time become placeholders, as in
// expected/console.txt.
std::string WithPlaceholders(const std::string& line) {
  for (const std::string prefix : {"STARTED: ", "DONE: "})
    if (line.starts_with(prefix)) return prefix + "<date>";
  if (line.starts_with("Elapsed Time=")) return "Elapsed Time=<elapsed>";
  return line;
}

// The first lines where `actual` departs from `expected`, with two lines of context.
std::string FirstDifference(const std::vector<std::string>& expected,
                            const std::vector<std::string>& actual) {
  const std::size_t common = std::min(expected.size(), actual.size());
  std::size_t at = 0;
  while (at < common && expected[at] == actual[at]) ++at;
  if (at == common && expected.size() == actual.size()) return {};
  std::ostringstream text;
  text << "first difference at line " << at + 1 << " (expected " << expected.size()
       << " lines, got " << actual.size() << ")\n";
  const std::size_t from = at >= 2 ? at - 2 : 0;
  for (std::size_t i = from; i < at + 3; ++i) {
    text << "  line " << i + 1 << ":\n";
    text << "    expected: " << (i < expected.size() ? "'" + expected[i] + "'" : "(none)") << "\n";
    text << "    actual:   " << (i < actual.size() ? "'" + actual[i] + "'" : "(none)") << "\n";
  }
  return text.str();
}

class ConsoleConformance : public ::testing::TestWithParam<std::string> {};

TEST_P(ConsoleConformance, PrintsTheExpectedConsoleText) {
  const fs::path folder = reference_c / GetParam();
  if (!fs::is_directory(folder))
    GTEST_SKIP() << "reference case folder " << folder
                 << " is absent (a clone outside the project's machines)";
  const testing_support::ProcessResult run =
      testing_support::Run(glialink_c, {"params.txt"}, folder);
  EXPECT_EQ(run.exit_status, 0) << "standard error:\n" << run.err;
  EXPECT_EQ(run.err, "");

  std::vector<std::string> actual = Lines(run.out);
  std::transform(actual.begin(), actual.end(), actual.begin(), WithPlaceholders);
  const std::vector<std::string> expected =
      Lines(testing_support::FileText(folder / "expected" / "console.txt"));
  const std::string difference = FirstDifference(expected, actual);
  EXPECT_TRUE(difference.empty()) << GetParam() << ": " << difference;
}

INSTANTIATE_TEST_SUITE_P(ReferenceCases, ConsoleConformance, ::testing::Values("r1", "r2", "r3"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace glia
