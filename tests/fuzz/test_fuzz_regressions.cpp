// Replays the fuzz seeds and every input kept from a fuzz finding through the code that the
// fuzz targets exercise: each must be handled as documented (no crash, no sanitizer report,
// no undocumented exception).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_entries.hpp"
#include "tests/support/subprocess.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

// The files of tests/fuzz/corpus/<name>/ and tests/fuzz/regressions/<name>/.
std::vector<fs::path> KeptInputs(const std::string& name) {
  std::vector<fs::path> inputs;
  const fs::path root = fs::path(GLIALINK_SOURCE_DIR) / "tests" / "fuzz";
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path folder = root / kind / name;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  return inputs;
}

template <class Entry>
void Replay(const std::string& name, Entry entry) {
  const std::vector<fs::path> inputs = KeptInputs(name);
  ASSERT_FALSE(inputs.empty()) << "no seed corpus for " << name;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    const std::string bytes = testing_support::FileText(input);
    entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
}

TEST(FuzzRegressions, ParameterFileInputsAreHandled) {
  Replay("parameter_file", fuzz::ParameterFile);
}

TEST(FuzzRegressions, TiffFileInputsAreHandled) { Replay("tiff_file", fuzz::TiffFile); }

TEST(FuzzRegressions, VolumeMetadataInputsAreHandled) {
  Replay("volume_metadata", fuzz::VolumeMetadata);
}

}  // namespace
}  // namespace glia
