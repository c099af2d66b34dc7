#include "platform/system/memory_amount.hpp"

#include <cctype>
#include <cmath>
#include <exception>
#include <limits>

namespace glia {

std::optional<std::int64_t> MemoryAmount(const std::string& text) {
  std::size_t end = 0;
  double number = 0.0;
  try {
    number = std::stod(text, &end);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) ||
      !std::isfinite(number) || number < 0.0)
    return std::nullopt;
  std::string unit = text.substr(end);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (unit.size() > 1 && (unit.substr(1) == "B" || unit.substr(1) == "IB")) unit.resize(1);
  double factor = 1.0;
  if (unit == "K")
    factor = 1024.0;
  else if (unit == "M")
    factor = 1024.0 * 1024.0;
  else if (unit == "G")
    factor = 1024.0 * 1024.0 * 1024.0;
  else if (unit == "T")
    factor = 1024.0 * 1024.0 * 1024.0 * 1024.0;
  else if (!unit.empty() && unit != "B")
    return std::nullopt;
  const double bytes = number * factor;
  if (bytes >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(bytes);
}

}  // namespace glia
