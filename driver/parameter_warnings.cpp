#include "driver/parameter_warnings.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/io/volume_source.hpp"
#include "platform/system/number_format.hpp"

namespace glia::parameter_warnings {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edits (insertion, deletion, substitution, swap of neighbours) from a to b, letters compared
// without case.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

std::string Fixed(double value) { return ShortestDecimal(value); }

std::string Triple(const std::array<double, 3>& v) {
  return "[" + Fixed(v[0]) + ", " + Fixed(v[1]) + ", " + Fixed(v[2]) + "]";
}

// ImageJ keeps the pixel size as a 32-bit rational: agreement to a few parts in a million.
bool Agree(double a, double b) { return std::fabs(a - b) <= 1e-5 * std::max(a, b); }

}  // namespace

std::optional<std::string_view> NearestName(std::string_view name,
                                            const std::vector<std::string_view>& known) {
  std::optional<std::string_view> nearest;
  std::size_t best = 0;
  for (const std::string_view candidate : known) {
    const std::size_t distance = EditDistance(name, candidate);
    // Up to half the known name's letters, at least two, and fewer than the name has.
    const std::size_t allowed = std::max<std::size_t>(2, candidate.size() / 2);
    if (distance > allowed || distance >= name.size()) continue;
    if (!nearest || distance < best) {
      nearest = candidate;
      best = distance;
    }
  }
  return nearest;
}

std::string UnknownName(std::string_view name, const std::vector<std::string_view>& known) {
  std::string text = "unknown parameter, ignored";
  if (const std::optional<std::string_view> nearest = NearestName(name, known))
    text += " (did you mean " + std::string(*nearest) + "?)";
  return text;
}

std::string SwitchAsString(std::string_view text) {
  return std::string("a switch given as the string '") + std::string(text) + "', which counts as " +
         (text.empty() ? "False" : "True") +
         " (every non-empty string is true); write True or False without quotes";
}

Locate InFile(const ParameterLines& lines, const std::string& file_name) {
  return [&lines, file_name](std::string_view name) {
    const auto line = lines.find(name);
    return file_name + (line == lines.end() ? "" : ":" + std::to_string(line->second));
  };
}

std::vector<std::string> OfValues(const RunParameters& parameters, const ParameterLines& lines,
                                  const std::string& file_name) {
  return OfValues(parameters, InFile(lines, file_name));
}

std::vector<std::string> OfValues(const RunParameters& parameters, const Locate& locate) {
  std::vector<std::string> warnings;
  const auto where = [&](std::string_view name) {
    return locate(name) + ": " + std::string(name) + ": ";
  };
  const auto above_one = [&](std::string_view name, double value, bool is_high) {
    if (value < 1.0 || (value == 1.0 && !is_high)) return;
    std::string text = where(name) + Fixed(value);
    if (value > 1.0)
      text += " is above 1, but the soma thresholds are fractions of the normalised range, 0 to 1" +
              (value <= 100.0 ? " (" + Fixed(value) + " % is " + Fixed(value / 100.0) + ")"
                              : std::string());
    else
      text += " is the top of the normalised range";
    if (is_high) text += "; no voxel lies above it, so no soma is found";
    warnings.push_back(std::move(text));
  };
  above_one("soma_low_c", parameters.soma_low_c, false);
  above_one("soma_high_c", parameters.soma_high_c, true);
  if (parameters.soma_low_c > parameters.soma_high_c)
    warnings.push_back(where("soma_low_c") + Fixed(parameters.soma_low_c) +
                       " is above soma_high_c " + Fixed(parameters.soma_high_c) +
                       "; the low threshold of the hysteresis is lowered to the high one");
  return warnings;
}

std::optional<std::string> VoxelSizeDisagreement(const std::array<double, 3>& given,
                                                 const VoxelSize& recorded,
                                                 const std::string& source,
                                                 const std::string& data_path) {
  const std::array<double, 3> file{recorded.depth, recorded.row, recorded.col};
  if (Agree(given[0], file[0]) && Agree(given[1], file[1]) && Agree(given[2], file[2]))
    return std::nullopt;
  std::string text =
      Triple(given) + " (depth, row, column) disagrees with the calibration of the volume file '" +
      data_path + "', " + Triple(file) + " from " + source + "; the parameter file's is used";
  if (Agree(given[0], file[2]) && Agree(given[1], file[1]) && Agree(given[2], file[0]))
    text += " (it is the file's in reverse order: voxel_size is depth, row, column, not x, y, z)";
  return text;
}

}  // namespace glia::parameter_warnings

namespace glia::parameter_warnings {

std::optional<std::string> OfCalibration(const RunParameters& parameters,
                                         const ParameterLines& lines,
                                         const std::string& file_name) {
  return OfCalibration(parameters, InFile(lines, file_name));
}

std::optional<std::string> OfCalibration(const RunParameters& parameters, const Locate& where) {
  if (!parameters.voxel_size) return std::nullopt;
  std::optional<RecordedCalibration> recorded;
  try {
    const VolumeSelection selection{parameters.channel, parameters.time_point,
                                    parameters.resolution_level.value_or(0)};
    recorded = VolumeSource(parameters.data_path, selection).info().calibration;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!recorded) return std::nullopt;
  const std::optional<std::string> disagreement = VoxelSizeDisagreement(
      *parameters.voxel_size, recorded->voxel_size_um, recorded->source, parameters.data_path);
  if (!disagreement) return std::nullopt;
  return where("voxel_size") + ": voxel_size: " + *disagreement;
}

}  // namespace glia::parameter_warnings
