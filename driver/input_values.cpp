#include "driver/input_values.hpp"

#include <stdexcept>
#include <type_traits>

#include "platform/system/number_format.hpp"

namespace glia::run {
namespace {

// "depth d, row r, column c" of raster index `at` of the region `block`.
std::string Position(const Block& block, std::int64_t at) {
  const Shape s = block.shape();
  return "depth " + std::to_string(block.start[0] + at / s.plane()) + ", row " +
         std::to_string(block.start[1] + at % s.plane() / s.cols) + ", column " +
         std::to_string(block.start[2] + at % s.cols);
}

}  // namespace

void RequirePositiveCosts(const AnyValueStatistics& statistics, const Block& block,
                          const std::string& source) {
  std::visit(
      [&](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        if (typed.low_count == 0) return;
        std::string smallest;
        if constexpr (std::is_floating_point_v<T>)
          smallest = ShortestDecimal(static_cast<double>(typed.lowest));
        else
          smallest = std::to_string(static_cast<std::int64_t>(typed.lowest));
        throw std::runtime_error(
            source + " holds " + std::to_string(typed.low_count) +
            " value(s) of -1 or less in the analysed region, the smallest " + smallest + " at " +
            Position(block, typed.lowest_at) +
            ": the path cost of a voxel is 1 / (value + 1), which is infinite or negative "
            "there, so no path can be searched; shift or clip the intensities above -1 (a "
            "background-subtracted or deconvolved stack) and run again");
      },
      statistics);
}

std::optional<std::string> InfiniteValuesWarning(const AnyValueStatistics& statistics,
                                                 const Block& block, const std::string& source) {
  return std::visit(
      [&](const auto& typed) -> std::optional<std::string> {
        if (typed.infinite_count == 0) return std::nullopt;
        return source + " holds " + std::to_string(typed.infinite_count) +
               " infinite value(s) in the analysed region, the first at " +
               Position(block, typed.first_infinite_at) +
               "; the normalisation spans them, so little or nothing will be found (NaN marks a "
               "missing value instead)";
      },
      statistics);
}

}  // namespace glia::run
