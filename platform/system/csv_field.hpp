// One field of a CSV record.
#pragma once

#include <string>
#include <string_view>

namespace glia {

// One field: as it is, or in double quotes with inner quotes doubled when it holds a comma, a
// quote, a carriage return or a line feed.
[[nodiscard]] std::string CsvField(std::string_view text);

}  // namespace glia
