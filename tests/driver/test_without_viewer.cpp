// glialink built without the figure viewer (the GLIALINK_VIEWER option off; here the test
// program glialink_without_viewer, the same main linked with the absent viewer): a run that
// asks for figures stops before it starts with a message saying why, any other run prints
// what the program with the viewer prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/io/tiff_io.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/glialink_cli_test.hpp"
#include "tests/support/subprocess.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;

const fs::path without_viewer_c =
    fs::path(GLIALINK_BINARY_DIR) / "tests" / "glialink_without_viewer";

class WithoutViewer : public testing_support::GlialinkCliTest {
 protected:
  void SetUp() override {
    example_volume::Options options;
    options.shape = Shape{12, 640, 660};
    options.cells = 2;
    WriteTiffVolume(folder_ / "volume.tif", example_volume::Generated(options).volume);
    parameters_ = example_volume::ParameterFile("volume.tif", options);
  }
  [[nodiscard]] ProcessResult Run(const fs::path& program, const std::string& extra) const {
    Write("params.txt", parameters_ + extra);
    return testing_support::Run(program, {"params.txt"}, folder_);
  }

  std::string parameters_;
};

TEST_F(WithoutViewer, FiguresAskedForEndBeforeTheRunWithAMessage) {
  const ProcessResult run = Run(without_viewer_c, "with_plot = True\n");
  EXPECT_NE(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "glialink: params.txt: with_plot: figures were asked for, but this glialink was built "
            "without the figure viewer (GLIALINK_VIEWER=OFF); set with_plot = False\n");
}

TEST_F(WithoutViewer, ARunWithoutFiguresPrintsWhatTheViewerBuildPrints) {
  const ProcessResult without = Run(without_viewer_c, "with_plot = False\n");
  ASSERT_EQ(without.exit_status, 0) << without.err;
  const ProcessResult with = Run(testing_support::GlialinkExecutable(), "with_plot = False\n");
  ASSERT_EQ(with.exit_status, 0) << with.err;
  EXPECT_TRUE(without.out.starts_with("STARTED: ")) << without.out;
  EXPECT_EQ(testing_support::MaskedTimes(without.out), testing_support::MaskedTimes(with.out));
  EXPECT_EQ(without.err, with.err);
}

}  // namespace
}  // namespace glia
