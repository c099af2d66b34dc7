// A run in chunks refuses, before its passes, the skeleton cut at its junctions, which its
// extension stage does not make on blocks; without chunks the same parameters run.
#include <gtest/gtest.h>

#include <string>

#include "platform/io/tiff_io.hpp"
#include "tests/support/glialink_cli_test.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

class ChunkedStageRefusals : public testing_support::GlialinkCliTest {};

TEST_F(ChunkedStageRefusals, SplitSkeletonIsRefusedBeforeThePasses) {
  example_volume::Options options;
  options.shape = Shape{8, 560, 560};
  options.cells = 1;
  WriteTiffVolume(folder_ / "volume.tif", example_volume::Generated(options).volume);
  const std::string parameters = example_volume::ParameterFile("volume.tif", options) +
                                 "\nreport = False\ntracing = \"sensitive\"\n";
  const testing_support::ProcessResult chunked =
      RunWith(parameters + "output_dir = \"chunked\"\nchunk_shape = [8, 32, 32]\n");
  EXPECT_EQ(chunked.exit_status, 1);
  EXPECT_NE(chunked.err.find("split_at_junctions: a run in chunks (chunk_shape, or scratch_dir "
                             "for a volume that does not fit in memory) does not cut the skeleton "
                             "at its junctions"),
            std::string::npos)
      << chunked.err;
  EXPECT_EQ(chunked.out.find("Soma Detection"), std::string::npos) << chunked.out;
  EXPECT_EQ(RunWith(parameters + "output_dir = \"whole\"\n").exit_status, 0);
}

}  // namespace
}  // namespace glia
