// A value as a parameter file writes it, before it is read as a parameter's kind, and the
// reason a line or value is refused.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace glia::parameter_file {

// A string, an integer, a real, True/False, or an array of numbers (1-D as [a, b, ...] when
// `flat`, else a list of rows).
struct array_literal_t {
  std::vector<std::vector<double>> rows;
  bool flat = false;
};
struct string_literal_t {
  std::string text;
};
using literal_t = std::variant<string_literal_t, std::int64_t, double, bool, array_literal_t>;

// Thrown by the readers of lines and values; the caller adds the file, the line and the name.
struct refusal_t {
  std::string reason;
};

}  // namespace glia::parameter_file
