// What one volume of a batch asks of a machine: processors and memory.
#pragma once

#include <cstdint>
#include <optional>

#include "batch/manifest.hpp"

namespace glia::batch_resources {

// The enhancement of the extension stage runs four scales (0.1 to 3.0, one apart); with
// in_parallel each runs in a worker process of its own.
inline constexpr int enhancement_scales_c = 4;

// Processors one run of `volume` keeps busy: the number of scales when its parameter file
// sets in_parallel, else 1 (also when the file cannot be read: the run will say why).
[[nodiscard]] int ProcessorsPerVolume(const BatchVolume& volume);

// The most that any volume of `manifest` asks: processors, and the largest memory estimate
// (absent when no volume has one).
[[nodiscard]] int LargestProcessors(const BatchManifest& manifest);
[[nodiscard]] std::optional<std::int64_t> LargestEstimate(const BatchManifest& manifest);

// Processors this process may use (its CPU affinity), at least 1.
[[nodiscard]] int UsableProcessors();

}  // namespace glia::batch_resources
