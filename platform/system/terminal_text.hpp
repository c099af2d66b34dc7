// Text from files and paths shown on a terminal: control characters would be taken as
// commands (colours, cursor moves, a changed window title), so they are shown escaped.
#pragma once

#include <string>
#include <string_view>

namespace glia {

// `text` with every control character (bytes 0x00 to 0x1F and 0x7F) as \xHH, and a backslash
// that would read as the start of one as \\; other bytes, UTF-8 included, stay as they are.
// Line feeds stay when `keep_line_feeds` is set.
[[nodiscard]] std::string Printable(std::string_view text, bool keep_line_feeds = false);

}  // namespace glia
