#include "platform/system/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace glia {

namespace {

// Decimal exponents (of the form d.ddd x 10^e) written in positional form.
constexpr int kLowestPositionalExponent = -4;
constexpr int kFirstExponentialExponent = 16;

struct DecimalDigits {
  std::string digits;  // significant digits, no leading or trailing zeros but "0" for zero
  int exponent = 0;    // the value is d.ddd x 10^exponent
};

// The shortest round-trip digits of a finite non-negative value, at its own precision.
template <class Real>
DecimalDigits ShortestDigits(Real magnitude) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  if (error != std::errc{}) throw std::system_error(std::make_error_code(error), "ShortestDigits");
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t exponent_position = text.find('e');
  DecimalDigits out;
  for (const char ch : text.substr(0, exponent_position))
    if (ch != '.') out.digits.push_back(ch);
  const std::string_view exponent_text = text.substr(exponent_position + 1);
  const bool negative = exponent_text.front() == '-';
  int exponent_value = 0;
  std::from_chars(exponent_text.data() + 1, exponent_text.data() + exponent_text.size(),
                  exponent_value);
  out.exponent = negative ? -exponent_value : exponent_value;
  return out;
}

std::string Positional(const DecimalDigits& d) {
  const int n = static_cast<int>(d.digits.size());
  const int point = d.exponent + 1;  // digits before the decimal point
  if (point <= 0) return "0." + std::string(static_cast<std::size_t>(-point), '0') + d.digits;
  if (point >= n) return d.digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
  return d.digits.substr(0, static_cast<std::size_t>(point)) + "." +
         d.digits.substr(static_cast<std::size_t>(point));
}

std::string Exponential(const DecimalDigits& d) {
  std::string out = d.digits.substr(0, 1);
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  out += d.exponent < 0 ? "e-" : "e+";
  const std::string exponent_digits = std::to_string(std::abs(d.exponent));
  if (exponent_digits.size() < 2) out += '0';
  return out + exponent_digits;
}

template <class Real>
std::string Shortest(Real value) {
  if (std::isnan(value)) return "nan";
  const std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return sign + "inf";
  const DecimalDigits d = ShortestDigits(std::fabs(value));
  const bool positional = value == 0 || (d.exponent >= kLowestPositionalExponent &&
                                         d.exponent < kFirstExponentialExponent);
  return sign + (positional ? Positional(d) : Exponential(d));
}

}  // namespace

std::string ShortestDecimal(double value) { return Shortest(value); }

std::string ShortestDecimal32(float value) { return Shortest(value); }

}  // namespace glia
