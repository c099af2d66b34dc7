// The parameter file of a case of the whole-run tests: "example", a generated example volume
// written into the test's folder, or a reference case, its volume reached by an absolute path.
#pragma once

#include <filesystem>
#include <string>

#include "platform/io/tiff_io.hpp"
#include "tests/conformance/reference_case.hpp"
#include "tests/support/subprocess.hpp"
#include "tools/example_volume.hpp"

namespace glia::testing_support {

inline std::string CaseParameters(const std::string& name, const std::filesystem::path& folder) {
  if (name == "example") {
    example_volume::Options options;
    options.shape = Shape{16, 700, 720};
    options.seed = 5;
    options.cells = 3;
    WriteTiffVolume(folder / "volume.tif", example_volume::Generated(options).volume);
    return example_volume::ParameterFile("volume.tif", options);
  }
  const std::filesystem::path source = testing::ReferenceRoot() / name;
  std::string text = FileText(source / "params.txt");
  const std::string from = "data_path = \"volume.tif\"";
  text.replace(text.find(from), from.size(),
               "data_path = \"" + std::filesystem::absolute(source / "volume.tif").string() + "\"");
  return text;
}

}  // namespace glia::testing_support
