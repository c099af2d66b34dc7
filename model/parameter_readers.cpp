#include "model/parameter_readers.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "model/tracing.hpp"
#include "platform/core/voxel_size.hpp"
#include "platform/system/memory_amount.hpp"
#include "platform/system/number_format.hpp"

namespace glia::parameter_file {
namespace {

std::int64_t AsCount(const ParameterLiteral& value, std::int64_t least, const char* what) {
  const std::int64_t count = AsInteger(value);
  if (count < least) throw Refusal{std::string(what) + ", found " + std::to_string(count)};
  return count;
}

}  // namespace

std::string KindOf(const ParameterLiteral& value) {
  switch (value.index()) {
    case 0:
      return "a string";
    case 1:
      return "an integer";
    case 2:
      return "a real number";
    case 3:
      return "True/False";
    default:
      return std::get<ArrayLiteral>(value).flat ? "a 1-D array" : "a 2-D array";
  }
}

std::string AsString(const ParameterLiteral& value) {
  if (const auto* text = std::get_if<StringLiteral>(&value)) return text->text;
  throw Refusal{"a quoted string is needed, found " + KindOf(value)};
}

bool AsSwitch(const ParameterLiteral& value) {
  if (const auto* text = std::get_if<StringLiteral>(&value)) return !text->text.empty();
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer != 0;
  if (const auto* real = std::get_if<double>(&value)) return *real != 0.0;
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  throw Refusal{"a switch is True, False, a number or a string, found " + KindOf(value)};
}

double AsReal(const ParameterLiteral& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  if (const auto* real = std::get_if<double>(&value)) return *real;
  throw Refusal{"a number is needed, found " + KindOf(value)};
}

std::int64_t AsInteger(const ParameterLiteral& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  throw Refusal{"an integer is needed, found " + KindOf(value)};
}

StructuringElement AsStructuringElement(const ParameterLiteral& value) {
  const auto* array = std::get_if<ArrayLiteral>(&value);
  if (array == nullptr || array->flat)
    throw Refusal{"a 2-D array such as [[0, 1, 0], [1, 1, 1], [0, 1, 0]] is needed, found " +
                  KindOf(value)};
  const std::vector<std::vector<double>>& rows = array->rows;
  if (rows.empty() || rows.front().empty()) throw Refusal{"the structuring element is empty"};
  for (std::size_t r = 1; r < rows.size(); ++r)
    if (rows[r].size() != rows.front().size())
      throw Refusal{"the structuring element is ragged: row " + std::to_string(r + 1) +
                    " has length " + std::to_string(rows[r].size()) + ", row 1 length " +
                    std::to_string(rows.front().size())};
  const bool any_on = std::any_of(rows.begin(), rows.end(), [](const std::vector<double>& row) {
    return std::any_of(row.begin(), row.end(), [](double v) { return v != 0.0; });
  });
  if (!any_on) throw Refusal{"the structuring element has no non-zero entry"};
  if (rows.size() > max_structuring_element_side_c ||
      rows.front().size() > max_structuring_element_side_c)
    throw Refusal{"the structuring element of " + std::to_string(rows.size()) + " x " +
                  std::to_string(rows.front().size()) + " is larger than " +
                  std::to_string(max_structuring_element_side_c) + " x " +
                  std::to_string(max_structuring_element_side_c) +
                  ", the largest this program takes (the soma stage's time grows with "
                  "its number of entries)"};
  return rows;
}

std::string AsFolder(const ParameterLiteral& value) {
  std::string folder = AsString(value);
  if (folder.empty()) throw Refusal{"the output folder is an empty string"};
  return folder;
}

std::string AsMemoryLimit(const ParameterLiteral& value) {
  const auto* text = std::get_if<StringLiteral>(&value);
  const std::string form =
      "a memory amount such as \"2G\" is needed: bytes, or a number followed by K, M or G";
  if (text == nullptr) throw Refusal{form + ", found " + KindOf(value)};
  const std::optional<std::int64_t> bytes = MemoryAmount(text->text);
  if (!bytes) throw Refusal{form + ", found '" + text->text + "'"};
  if (*bytes < 1)
    throw Refusal{"a memory limit above 0 bytes is needed, found '" + text->text + "'"};
  return text->text;
}

std::string AsScratchFolder(const ParameterLiteral& value) {
  std::string folder = AsString(value);
  if (folder.empty()) throw Refusal{"the scratch folder is an empty string"};
  return folder;
}

std::int64_t AsThreadCount(const ParameterLiteral& value) {
  const std::int64_t count = AsInteger(value);
  if (count < 1)
    throw Refusal{"a positive number of threads is needed, found " + std::to_string(count)};
  return count;
}

std::array<double, 3> AsVoxelSize(const ParameterLiteral& value) {
  const auto* array = std::get_if<ArrayLiteral>(&value);
  const std::string form =
      "three positive numbers, depth, row and column in micrometres, "
      "such as [1.0, 0.2, 0.2], are needed";
  if (array == nullptr || !array->flat) throw Refusal{form + ", found " + KindOf(value)};
  const std::vector<double>& sizes = array->rows.front();
  if (sizes.size() != 3)
    throw Refusal{form + ", found " + std::to_string(sizes.size()) + " numbers"};
  for (const double size : sizes)
    if (!(size > 0.0) || !std::isfinite(size))
      throw Refusal{form + ", found " + ShortestDecimal(size)};
  for (const double size : sizes)
    if (!VoxelExtentUsable(size))
      throw Refusal{"the voxel size " + ShortestDecimal(size) + " is outside " +
                    ShortestDecimal(min_voxel_extent_um_c) + " to " +
                    ShortestDecimal(max_voxel_extent_um_c) + " micrometres"};
  return {sizes[0], sizes[1], sizes[2]};
}

double AsClipPercentile(const ParameterLiteral& value) {
  const double percentile = AsReal(value);
  if (!(percentile > 50.0 && percentile < 100.0))
    throw Refusal{"a percentile above 50 and below 100, such as 99.99, is needed, found " +
                  ShortestDecimal(percentile)};
  return percentile;
}

double AsShollStep(const ParameterLiteral& value) {
  const double step = AsReal(value);
  if (!(step > 0.0) || !std::isfinite(step))
    throw Refusal{"the Sholl step must be a positive finite number, found " +
                  ShortestDecimal(step)};
  return step;
}

RegionSetting AsRegion(const ParameterLiteral& value) {
  const std::string form =
      "\"all\" or three half-open index ranges [[d0, d1], [r0, r1], [c0, c1]] (depth, row, "
      "column; 0 <= start < stop) are needed";
  if (const auto* text = std::get_if<StringLiteral>(&value)) {
    if (text->text == "all") return {true, {}};
    throw Refusal{form + ", found '" + text->text + "'"};
  }
  const auto* array = std::get_if<ArrayLiteral>(&value);
  if (array == nullptr || array->flat || array->rows.size() != 3)
    throw Refusal{form + ", found " + KindOf(value) +
                  (array != nullptr && !array->flat
                       ? " of " + std::to_string(array->rows.size()) + " rows"
                       : std::string())};
  RegionSetting region;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const std::vector<double>& range = array->rows[axis];
    if (range.size() != 2)
      throw Refusal{form + ", found a range of " + std::to_string(range.size()) + " numbers"};
    for (std::size_t k = 0; k < 2; ++k) {
      const double bound = range[k];
      if (!(bound >= 0.0) || bound != std::floor(bound) || bound > 9.0e15)
        throw Refusal{form + ", found " + ShortestDecimal(bound)};
      region.ranges[axis][k] = static_cast<std::int64_t>(bound);
    }
    if (region.ranges[axis][0] >= region.ranges[axis][1])
      throw Refusal{form + ", found the empty range [" + std::to_string(region.ranges[axis][0]) +
                    ", " + std::to_string(region.ranges[axis][1]) + "]"};
  }
  return region;
}

std::string AsTracingMode(const ParameterLiteral& value) {
  const std::string mode = AsString(value);
  if (std::find(tracing_modes_c.begin(), tracing_modes_c.end(), mode) == tracing_modes_c.end())
    throw Refusal{"the tracing mode is \"design\" or \"sensitive\", found '" + mode + "'"};
  return mode;
}

// "none" (an empty element) or a per-slice structuring element as soma_selem_c takes it.
StructuringElement AsCleaning(const ParameterLiteral& value) {
  if (const auto* text = std::get_if<StringLiteral>(&value)) {
    if (text->text == "none") return {};
    throw Refusal{
        "\"none\" or a 2-D array such as [[0, 1, 0], [1, 1, 1], [0, 1, 0]] is "
        "needed, found '" +
        text->text + "'"};
  }
  return AsStructuringElement(value);
}

namespace {

// Three integers from `lowest` to `highest`, depth, row and column; `form` says what is needed.
std::array<std::int64_t, 3> ThreeIntegers(const ParameterLiteral& value, const std::string& form,
                                          double lowest, double highest) {
  const auto* array = std::get_if<ArrayLiteral>(&value);
  if (array == nullptr || !array->flat) throw Refusal{form + ", found " + KindOf(value)};
  const std::vector<double>& sides = array->rows.front();
  if (sides.size() != 3)
    throw Refusal{form + ", found " + std::to_string(sides.size()) + " numbers"};
  std::array<std::int64_t, 3> integers{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (!(sides[axis] >= lowest && sides[axis] <= highest) ||
        sides[axis] != std::floor(sides[axis]))
      throw Refusal{form + ", found " + ShortestDecimal(sides[axis])};
    integers[axis] = static_cast<std::int64_t>(sides[axis]);
  }
  return integers;
}

}  // namespace

std::array<std::int64_t, 3> AsTopHatWindow(const ParameterLiteral& value) {
  const std::array<std::int64_t, 3> window = ThreeIntegers(
      value,
      "three integers from 1 to 31, depths, rows and columns of the window, such as [2, 2, 2], "
      "are needed",
      1.0, 31.0);
  if (window == std::array<std::int64_t, 3>{1, 1, 1})
    throw Refusal{"a top-hat window of 1 x 1 x 1 leaves nothing of the volume"};
  return window;
}

std::array<std::int64_t, 3> AsChunkShape(const ParameterLiteral& value) {
  // Up to 2^53, where every integer is still exact in the literal's double.
  return ThreeIntegers(value,
                       "three positive integers, depths, rows and columns of a block, such as "
                       "[64, 256, 256], are needed",
                       1.0, 9007199254740992.0);
}

std::int64_t AsChannel(const ParameterLiteral& value) {
  return AsCount(value, 1, "channels count from 1");
}

std::int64_t AsTimePoint(const ParameterLiteral& value) {
  return AsCount(value, 1, "time points count from 1");
}

std::int64_t AsResolutionLevel(const ParameterLiteral& value) {
  return AsCount(value, 0, "resolution levels count from 0 (the full resolution)");
}

std::int64_t AsExtensionSize(const ParameterLiteral& value) {
  return AsCount(value, 0, "the extension size counts voxels from 0");
}

}  // namespace glia::parameter_file
