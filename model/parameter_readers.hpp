// The values of the parameters read from their literals, each with the checks and the message
// of its parameter; a refusal_t when the value cannot be taken.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "model/parameter_literal.hpp"
#include "model/run_parameters.hpp"

namespace glia::parameter_file {

// "a string", "an integer", "a real number", "True/False", "a 1-D array" or "a 2-D array".
[[nodiscard]] std::string KindOf(const literal_t& value);

[[nodiscard]] std::string AsString(const literal_t& value);
// True for True, a non-zero number or a non-empty string.
[[nodiscard]] bool AsSwitch(const literal_t& value);
[[nodiscard]] double AsReal(const literal_t& value);  // an integer is taken as a real
[[nodiscard]] std::int64_t AsInteger(const literal_t& value);
// Rectangular, at least one non-zero entry, at most max_selem_side_c on a side.
[[nodiscard]] selem_h AsSelem(const literal_t& value);
[[nodiscard]] std::string AsFolder(const literal_t& value);  // a non-empty string
[[nodiscard]] std::int64_t AsThreadCount(const literal_t& value);
[[nodiscard]] std::array<double, 3> AsVoxelSize(const literal_t& value);
[[nodiscard]] double AsClipPercentile(const literal_t& value);
[[nodiscard]] double AsShollStep(const literal_t& value);
[[nodiscard]] region_setting_t AsRegion(const literal_t& value);
[[nodiscard]] std::int64_t AsChannel(const literal_t& value);
[[nodiscard]] std::int64_t AsTimePoint(const literal_t& value);
[[nodiscard]] std::int64_t AsResolutionLevel(const literal_t& value);
[[nodiscard]] std::int64_t AsExtensionSize(const literal_t& value);
[[nodiscard]] std::string AsTracingMode(const literal_t& value);
// "none" (an empty element) or a structuring element as AsSelem takes it.
[[nodiscard]] selem_h AsCleaning(const literal_t& value);
[[nodiscard]] std::array<std::int64_t, 3> AsTopHatWindow(const literal_t& value);
[[nodiscard]] std::array<std::int64_t, 3> AsChunkShape(const literal_t& value);

}  // namespace glia::parameter_file
