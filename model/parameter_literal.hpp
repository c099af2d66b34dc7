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
struct ArrayLiteral {
  std::vector<std::vector<double>> rows;
  bool flat = false;
};
struct StringLiteral {
  std::string text;
};
using ParameterLiteral = std::variant<StringLiteral, std::int64_t, double, bool, ArrayLiteral>;

// Thrown by the readers of lines and values; the caller adds the file, the line and the name.
struct Refusal {
  std::string reason;
};

}  // namespace glia::parameter_file
