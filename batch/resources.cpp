#include "batch/resources.hpp"

#include <sched.h>

#include <algorithm>
#include <exception>

#include "driver/params.hpp"

namespace glia::batch_resources {

int ProcessorsPerVolume(const BatchVolume& volume) {
  try {
    return parameter_file::Read(volume.parameter_file).in_parallel ? enhancement_scales_c : 1;
  } catch (const std::exception&) {
    return 1;
  }
}

int LargestProcessors(const BatchManifest& manifest) {
  int largest = 1;
  for (const BatchVolume& volume : manifest.volumes)
    largest = std::max(largest, ProcessorsPerVolume(volume));
  return largest;
}

std::optional<std::int64_t> LargestEstimate(const BatchManifest& manifest) {
  std::optional<std::int64_t> largest;
  for (const BatchVolume& volume : manifest.volumes)
    if (volume.estimated_peak_bytes)
      largest = std::max(largest.value_or(0), *volume.estimated_peak_bytes);
  return largest;
}

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace glia::batch_resources
