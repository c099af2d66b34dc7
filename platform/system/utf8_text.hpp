// Text for files that are UTF-8 (summary.json, report.html, the SWC headers, the gathered
// tables) from names that may not be: channel names of a file's metadata, file and folder
// names of any encoding.
#pragma once

#include <string>
#include <string_view>

namespace glia {

// `text` with every ill-formed part replaced by U+FFFD, one for each maximal part that could
// begin a well-formed character (as Unicode recommends and Python's bytes.decode('utf-8',
// 'replace') does): the Latin-1 "\xB5m" becomes "\uFFFDm". Well-formed text stays as it is.
[[nodiscard]] std::string ValidUtf8(std::string_view text);

}  // namespace glia
