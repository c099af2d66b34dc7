// The sensitive tracing mode, whose skeleton is cut at its junctions, in chunks: the console
// and the results of the run without chunks, on a generated example and the reference cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/conformance/reference_case.hpp"
#include "tests/support/case_parameters.hpp"
#include "tests/support/glialink_cli_test.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

class ChunkedSensitiveRun : public testing_support::GlialinkCliTest,
                            public ::testing::WithParamInterface<std::string> {
 protected:
  // The parameter file of the case, its volume reached from the test's folder.
  std::string CaseParameters() { return testing_support::CaseParameters(GetParam(), folder_); }

  // The console (times masked) and every result file but the summary, which records the chunks.
  std::pair<std::string, std::map<std::string, std::string>> Run(const std::string& extra,
                                                                 const std::string& out) {
    const testing_support::ProcessResult run =
        RunWith(CaseParameters() + "\noutput_dir = \"" + out +
                "\"\nreport = False\ntracing = \"sensitive\"\n" + extra);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_ / out))
      if (entry.is_regular_file() && entry.path().filename() != "summary.json")
        files[entry.path().filename().string()] = testing_support::FileText(entry.path());
    return {testing_support::MaskedTimes(run.out), files};
  }
};

TEST_P(ChunkedSensitiveRun, GivesTheConsoleAndResultsOfTheRunWithoutChunks) {
  if (GetParam() != "example" && !fs::is_directory(testing::ReferenceRoot() / GetParam()))
    GTEST_SKIP() << "reference case folder " << testing::ReferenceRoot() / GetParam()
                 << " is absent (a clone outside the project's machines)";
  const auto plain = Run("", "plain");
  ASSERT_FALSE(plain.second.empty());
  for (const std::string chunk : {"[7, 13, 17]", "[64, 40, 40]"}) {
    SCOPED_TRACE("chunk " + chunk);
    const auto chunked = Run("threads = 4\nchunk_shape = " + chunk + "\n", "chunked");
    EXPECT_EQ(chunked.first, plain.first);
    EXPECT_EQ(chunked.second, plain.second);
    fs::remove_all(folder_ / "chunked");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkedSensitiveRun, ::testing::Values("example", "r1", "r2", "r3"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace glia
