// The checks of an input's values before the first stage, from its value statistics, so that a
// volume read whole and one read in bands of planes are refused and warned of in the same
// words: values of -1 or less (refused) and infinite values (a warning).
#pragma once

#include <optional>
#include <string>

#include "platform/core/block.hpp"
#include "platform/imaging/value_statistics.hpp"

namespace glia::run {

// Path costs are 1 / (v + 1): a value of -1 or less gives an infinite or negative cost, which
// no minimum-cost path can take. Throws std::runtime_error naming `source`, the count and the
// smallest such value at its first voxel; positions count from `block`, the analysed region.
void RequirePositiveCosts(const AnyValueStatistics& statistics, const Block& block,
                          const std::string& source);

// The warning on infinite values (the count and the first), absent without any.
[[nodiscard]] std::optional<std::string> InfiniteValuesWarning(const AnyValueStatistics& statistics,
                                                               const Block& block,
                                                               const std::string& source);

}  // namespace glia::run
