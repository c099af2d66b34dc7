// A synthetic volume of glial cells for trying the analyser: soft-edged ellipsoidal somas
// with thin branching processes, blurred by an anisotropic point-spread function, on a noisy
// background. Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/volume.hpp"

namespace glia::example_volume {

struct Options {
  Shape shape{32, 1024, 1024};
  std::uint64_t seed = 1;
  std::int64_t cells = 6;  // somas wanted in the kept region (rows and columns from 512 on)
};

struct ExampleVolume {
  Volume<std::uint16_t> volume;
  // Somas placed in the kept region: the count the soma stage should report. Fewer than
  // asked for when the kept region has no room for more.
  std::int64_t somas_in_kept_region = 0;
};

// Cells in the kept region, clutter in the dropped rows and columns.
[[nodiscard]] ExampleVolume Generated(const Options& options);

// A parameter file for the generated volume, naming `data_path` as the volume file.
[[nodiscard]] std::string ParameterFile(const std::string& data_path, const Options& options);

}  // namespace glia::example_volume
