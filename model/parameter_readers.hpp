// The values of the parameters read from their literals, each with the checks and the message
// of its parameter; a Refusal when the value cannot be taken.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "model/parameter_literal.hpp"
#include "model/run_parameters.hpp"

namespace glia::parameter_file {

// "a string", "an integer", "a real number", "True/False", "a 1-D array" or "a 2-D array".
[[nodiscard]] std::string KindOf(const ParameterLiteral& value);

[[nodiscard]] std::string AsString(const ParameterLiteral& value);
// True for True, a non-zero number or a non-empty string.
[[nodiscard]] bool AsSwitch(const ParameterLiteral& value);
[[nodiscard]] double AsReal(const ParameterLiteral& value);  // an integer is taken as a real
[[nodiscard]] std::int64_t AsInteger(const ParameterLiteral& value);
// Rectangular, at least one non-zero entry, at most max_structuring_element_side_c on a side.
[[nodiscard]] StructuringElement AsStructuringElement(const ParameterLiteral& value);
[[nodiscard]] std::string AsFolder(const ParameterLiteral& value);  // a non-empty string
[[nodiscard]] std::int64_t AsThreadCount(const ParameterLiteral& value);
// A string such as "2G" (MemoryAmount) of at least 1 byte, as written.
[[nodiscard]] std::string AsMemoryLimit(const ParameterLiteral& value);
[[nodiscard]] std::string AsScratchFolder(const ParameterLiteral& value);  // a non-empty string
[[nodiscard]] std::array<double, 3> AsVoxelSize(const ParameterLiteral& value);
[[nodiscard]] double AsClipPercentile(const ParameterLiteral& value);
[[nodiscard]] double AsShollStep(const ParameterLiteral& value);
[[nodiscard]] RegionSetting AsRegion(const ParameterLiteral& value);
[[nodiscard]] std::int64_t AsChannel(const ParameterLiteral& value);
[[nodiscard]] std::int64_t AsTimePoint(const ParameterLiteral& value);
[[nodiscard]] std::int64_t AsResolutionLevel(const ParameterLiteral& value);
[[nodiscard]] std::int64_t AsExtensionSize(const ParameterLiteral& value);
[[nodiscard]] std::string AsTracingMode(const ParameterLiteral& value);
// "none" (an empty element) or a structuring element as AsStructuringElement takes it.
[[nodiscard]] StructuringElement AsCleaning(const ParameterLiteral& value);
[[nodiscard]] std::array<std::int64_t, 3> AsTopHatWindow(const ParameterLiteral& value);
[[nodiscard]] std::array<std::int64_t, 3> AsChunkShape(const ParameterLiteral& value);

}  // namespace glia::parameter_file
