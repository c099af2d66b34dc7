// Runs with chunk_shape set, on the example and on the reference cases: for every chunk shape
// and thread count the console and every result file are those of the run without it, and
// summary.json records the blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/io/tiff_io.hpp"
#include "tests/conformance/reference_case.hpp"
#include "tests/support/case_parameters.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/glialink_cli_test.hpp"
#include "tests/support/subprocess.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

struct RunOutput {
  std::string console;
  std::map<std::string, std::string> files;  // all but summary.json
  nlohmann::json summary;
};

struct ChunkCase {
  const char* name;
  const char* chunk_shape;
  std::int64_t chunk_count_of_example;  // 0: not checked
};

// The cropped block of the example below is 16 x 188 x 208.
const ChunkCase chunk_cases_c[] = {
    {"whole volume", "[16, 188, 208]", 1},
    {"one plane", "[1, 100000, 100000]", 16},
    {"5 cubed, below the halo", "[5, 5, 5]", 4 * 38 * 42},
    {"7 x 13 x 17", "[7, 13, 17]", 3 * 15 * 13},
    {"full-depth pencils", "[64, 40, 40]", 5 * 6},
    {"not dividing", "[6, 50, 70]", 3 * 4 * 3},
};

class ChunkedRun : public testing_support::GlialinkCliTest,
                   public ::testing::WithParamInterface<std::string> {
 protected:
  // The parameter file of the case, its volume reached from the test's folder.
  std::string CaseParameters() { return testing_support::CaseParameters(GetParam(), folder_); }

  RunOutput Run(const std::string& parameters, const std::string& extra, const std::string& out) {
    const testing_support::ProcessResult run =
        RunWith(parameters + "\noutput_dir = \"" + out + "\"\nreport = False\n" + extra);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    RunOutput output{testing_support::MaskedTimes(run.out), {}, {}};
    for (const auto& entry : fs::directory_iterator(folder_ / out)) {
      const std::string name = entry.path().filename().string();
      if (name == "summary.json")
        output.summary = nlohmann::json::parse(testing_support::FileText(entry.path()));
      else if (entry.is_regular_file())
        output.files[name] = testing_support::FileText(entry.path());
    }
    return output;
  }
};

TEST_P(ChunkedRun, GivesTheConsoleAndResultsOfTheRunWithoutChunks) {
  if (GetParam() != "example" && !fs::is_directory(testing::ReferenceRoot() / GetParam()))
    GTEST_SKIP() << "reference case folder " << testing::ReferenceRoot() / GetParam()
                 << " is absent (a clone outside the project's machines)";
  const std::string parameters = CaseParameters();
  const RunOutput plain = Run(parameters, "threads = 1\n", "plain");
  ASSERT_FALSE(plain.files.empty());
  EXPECT_FALSE(plain.summary.contains("chunking"));
  int run_number = 0;
  for (const ChunkCase& c : chunk_cases_c)
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      const RunOutput chunked =
          Run(parameters,
              "threads = " + std::to_string(threads) + "\nchunk_shape = " + c.chunk_shape + "\n",
              "chunked" + std::to_string(run_number++));
      EXPECT_EQ(chunked.console, plain.console);
      EXPECT_EQ(chunked.files, plain.files);
      ASSERT_TRUE(chunked.summary.contains("chunking"));
      const nlohmann::json& chunking = chunked.summary["chunking"];
      EXPECT_EQ(chunking["chunk_shape"].dump(), nlohmann::json::parse(c.chunk_shape).dump());
      if (GetParam() == "example") {
        EXPECT_EQ(chunking["chunk_count"], c.chunk_count_of_example);
        // The statistics pass reads the input, the filter pass raw.zarr (integer input).
        EXPECT_EQ(chunking["raw_reads"], 2);
      }
      EXPECT_GT(chunking["memory_limit_bytes"].get<std::int64_t>(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkedRun, ::testing::Values("example", "r1", "r2", "r3"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace glia
