#include "platform/system/terminal_text.hpp"

namespace glia {

std::string Printable(std::string_view text, bool keep_line_feeds) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' && keep_line_feeds) {
      shown += '\n';
    } else if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += digits[byte >> 4];
      shown += digits[byte & 15];
    } else if (byte == '\\' && i + 1 < text.size() && text[i + 1] == 'x') {
      shown += "\\\\";
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

}  // namespace glia
