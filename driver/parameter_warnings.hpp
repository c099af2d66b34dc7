// Settings that parse but are likely not what was meant: the texts of the warnings about
// them. Warnings go to standard error and change nothing, unless strict makes them errors.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/run_parameters.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia {

// The line of the last assignment of each known name that the file sets.
using ParameterLines = std::map<std::string, std::int64_t, std::less<>>;

namespace parameter_warnings {

// The known name closest to `name` when one is close enough to be a slip of the keyboard or
// of memory (a few letters left out, added, swapped or in another case).
[[nodiscard]] std::optional<std::string_view> NearestName(
    std::string_view name, const std::vector<std::string_view>& known);

// "unknown parameter, ignored", with "(did you mean <nearest>?)" when one is close.
[[nodiscard]] std::string UnknownName(std::string_view name,
                                      const std::vector<std::string_view>& known);

// A switch given as the string `text`: what it counts as, and how to write a switch.
[[nodiscard]] std::string SwitchAsString(std::string_view text);

// Where a name is set, as the warnings say it ("file:line").
using Locate = std::function<std::string(std::string_view name)>;

// "file_name:line" of the name's line in `lines`, or "file_name" when the file does not set it.
[[nodiscard]] Locate InFile(const ParameterLines& lines, const std::string& file_name);

// Thresholds out of order or out of range, "where: name: what" each: a soma threshold
// above 1 (they are fractions of the normalised range) and soma_low_c above soma_high_c.
[[nodiscard]] std::vector<std::string> OfValues(const RunParameters& parameters,
                                                const Locate& where);
[[nodiscard]] std::vector<std::string> OfValues(const RunParameters& parameters,
                                                const ParameterLines& lines,
                                                const std::string& file_name);

// A voxel_size of the parameter file against the calibration the volume file records
// (`source`, as "ImageJ"): both, and which is used, when they differ by more than the
// precision of the file's tags; absent when they agree.
[[nodiscard]] std::optional<std::string> VoxelSizeDisagreement(const std::array<double, 3>& given,
                                                               const VoxelSize& recorded,
                                                               const std::string& source,
                                                               const std::string& data_path);

// The warning about the voxel_size of `parameters` when the volume file records another
// calibration, as "file:line: voxel_size: ..."; absent without voxel_size, when they agree,
// and when the volume file cannot be read (loading it will say why).
[[nodiscard]] std::optional<std::string> OfCalibration(const RunParameters& parameters,
                                                       const Locate& where);
[[nodiscard]] std::optional<std::string> OfCalibration(const RunParameters& parameters,
                                                       const ParameterLines& lines,
                                                       const std::string& file_name);

}  // namespace parameter_warnings
}  // namespace glia
