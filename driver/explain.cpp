#include "driver/explain.hpp"

#include "model/tracing.hpp"
#include "platform/system/number_format.hpp"

namespace glia::explain {
namespace {

std::string N(std::int64_t n) { return std::to_string(n); }
std::string D(double v) { return ShortestDecimal(v); }
std::string F(float v) { return ShortestDecimal32(v); }

}  // namespace

std::vector<std::string> SomaLines(const SomaDiagnostics& d, const RunParameters& p) {
  std::vector<std::string> lines{"soma detection"};
  if (!d.low_threshold) {
    lines.push_back("  the soma copy holds no non-zero value: no voxel can pass a threshold");
  } else {
    lines.push_back("  intensities from " + D(*d.smallest_intensity) + " (smallest non-zero) to " +
                    D(*d.largest_intensity) + " (largest), as the fractions read them");
    lines.push_back("  low threshold  " + D(*d.low_threshold) + " (soma_low_c " + D(p.soma_low_c) +
                    " of the range): " + N(d.voxels_above_low) + " voxels above it");
    lines.push_back("  high threshold " + D(*d.high_threshold) + " (soma_high_c " +
                    D(p.soma_high_c) + " of the range): " + N(d.voxels_above_high) +
                    " voxels above it");
  }
  lines.push_back(
      "  components after the hysteresis and cleaning: " + N(d.components_before_size_filter) +
      "; of more than min_area_c = " + N(p.min_area_c) +
      " voxels: " + N(d.components_after_size_filter));
  return lines;
}

std::vector<std::string> ExtensionLines(const ExtensionDiagnostics& d, const RunParameters& p) {
  std::vector<std::string> lines{"extension detection"};
  if (!d.low_threshold) {
    lines.push_back("  no positive enhanced response: no voxel can pass a threshold");
  } else {
    lines.push_back("  enhanced responses: smallest positive " + F(*d.smallest_positive_response) +
                    ", largest " + F(*d.largest_response));
    lines.push_back("  low threshold  " + F(*d.low_threshold) + " (ext_low_c " + D(p.ext_low_c) +
                    " x the smallest positive): " + N(d.voxels_above_low) + " voxels above it");
    lines.push_back("  high threshold " + F(*d.high_threshold) + " (ext_high_c " + D(p.ext_high_c) +
                    " x the largest): " + N(d.voxels_above_high) + " voxels above it");
  }
  lines.push_back(
      "  components after the hysteresis and cleaning: " + N(d.components_before_size_filter) +
      "; of more than " + N(ExtensionSettings(p).min_size) +
      " voxels: " + N(d.components_after_size_filter));
  lines.push_back("  skeleton voxels outside the somas: " + N(d.skeleton_voxels));
  return lines;
}

std::vector<std::string> ConnectionLines(std::string_view phase, const connection::PhaseSummary& s,
                                         const RunParameters& p) {
  std::vector<std::string> lines{std::string(phase)};
  lines.push_back("  attempts: " + N(s.attempts) + ", made: " + N(s.attachments) +
                  (s.passes > 1 ? " (in " + N(s.passes) + " passes)" : std::string()));
  lines.push_back("  failed on the straight distance (max_straight_sq_dist_c " +
                  D(p.max_straight_sq_dist_c) + "): " + N(s.failed_straight_distance));
  lines.push_back("  failed on the weighted length (max_weighted_length_c " +
                  D(p.max_weighted_length_c) + "): " + N(s.failed_weighted_length) +
                  (s.smallest_failed_weighted_length
                       ? ", the smallest failing " + D(*s.smallest_failed_weighted_length)
                       : std::string()));
  if (s.failed_no_path > 0)
    lines.push_back("  failed without any path (every way blocked): " + N(s.failed_no_path));
  return lines;
}

}  // namespace glia::explain
