// What the tests of the glialink executable share: where the build put it, and a parameter
// file that it accepts.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/subprocess.hpp"

namespace glia::testing_support {

[[nodiscard]] inline std::filesystem::path GlialinkExecutable() {
  return std::filesystem::path(GLIALINK_BINARY_DIR) / "driver" / "glialink";
}

// Every required parameter with usable values, the volume being `data_path`.
[[nodiscard]] inline std::string ValidParameters(const std::string& data_path = "volume.tif") {
  return "data_path = \"" + data_path +
         "\"\n"
         "soma_low_c = 0.35\n"
         "soma_high_c = 0.6\n"
         "ext_low_c = 100.0\n"
         "ext_high_c = 0.1\n"
         "soma_selem_c = [[0, 1, 0], [1, 1, 1], [0, 1, 0]]\n"
         "max_straight_sq_dist_c = 100\n"
         "max_weighted_length_c = 0.05\n"
         "min_area_c = 100\n";
}

// The console text with the date and elapsed-time lines, which change from run to run, cut
// after their label.
[[nodiscard]] inline std::string MaskedTimes(const std::string& out) {
  std::string masked;
  for (const std::string& line : Lines(out))
    masked += (line.starts_with("STARTED: ") || line.starts_with("DONE: ") ||
                       line.starts_with("Elapsed Time=")
                   ? line.substr(0, line.find_first_of(":=") + 1)
                   : line) +
              "\n";
  return masked;
}

}  // namespace glia::testing_support
