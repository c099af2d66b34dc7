#include "platform/system/exact_decimal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace glia::exact_decimal {
namespace {

// magnitude x 10^exponent with the sign apart; the magnitude's digits least significant first.
struct Decimal {
  bool negative = false;
  std::vector<int> digits;  // empty for zero
  long exponent = 0;
};

void Trim(Decimal& d) {
  while (!d.digits.empty() && d.digits.back() == 0) d.digits.pop_back();
  if (d.digits.empty()) d.negative = false;
}

template <class Real>
Decimal FromShortest(Real value) {
  if (!std::isfinite(value)) throw std::domain_error("exact_decimal: a value is not finite");
  Decimal d;
  if (value == 0) return d;
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                          std::chars_format::scientific);
  if (error != std::errc{}) throw std::domain_error("exact_decimal: cannot write a value");
  const std::string text(buffer, end);
  const std::size_t e = text.find('e');
  std::string mantissa;
  for (std::size_t i = 0; i < e; ++i)
    if (text[i] != '.') mantissa.push_back(text[i]);
  d.negative = std::signbit(value);
  d.exponent = std::strtol(text.c_str() + e + 1, nullptr, 10) - long(mantissa.size() - 1);
  for (auto it = mantissa.rbegin(); it != mantissa.rend(); ++it) d.digits.push_back(*it - '0');
  // Trailing zeros of the mantissa go into the exponent.
  std::size_t zeros = 0;
  while (zeros < d.digits.size() && d.digits[zeros] == 0) ++zeros;
  d.digits.erase(d.digits.begin(), d.digits.begin() + long(zeros));
  d.exponent += long(zeros);
  Trim(d);
  return d;
}

Decimal Multiplied(const Decimal& a, const Decimal& b) {
  Decimal product;
  if (a.digits.empty() || b.digits.empty()) return product;
  product.digits.assign(a.digits.size() + b.digits.size(), 0);
  for (std::size_t i = 0; i < a.digits.size(); ++i) {
    int carry = 0;
    for (std::size_t j = 0; j < b.digits.size() || carry != 0; ++j) {
      const int v =
          product.digits[i + j] + carry + (j < b.digits.size() ? a.digits[i] * b.digits[j] : 0);
      product.digits[i + j] = v % 10;
      carry = v / 10;
    }
  }
  product.negative = a.negative != b.negative;
  product.exponent = a.exponent + b.exponent;
  Trim(product);
  return product;
}

// The magnitude's digits shifted to `exponent` (at most the decimal's own).
std::vector<int> DigitsAt(const Decimal& d, long exponent) {
  std::vector<int> digits(static_cast<std::size_t>(d.exponent - exponent), 0);
  digits.insert(digits.end(), d.digits.begin(), d.digits.end());
  return digits;
}

// -1, 0 or 1 as the magnitude a is below, equal to or above b (same exponent).
int Compare(const std::vector<int>& a, const std::vector<int>& b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t k = n; k-- > 0;) {
    const int x = k < a.size() ? a[k] : 0;
    const int y = k < b.size() ? b[k] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Decimal Added(const Decimal& a, const Decimal& b) {
  if (a.digits.empty()) return b;
  if (b.digits.empty()) return a;
  const long exponent = std::min(a.exponent, b.exponent);
  std::vector<int> x = DigitsAt(a, exponent);
  std::vector<int> y = DigitsAt(b, exponent);
  Decimal sum;
  sum.exponent = exponent;
  if (a.negative == b.negative) {
    sum.negative = a.negative;
    int carry = 0;
    for (std::size_t k = 0; k < std::max(x.size(), y.size()) || carry != 0; ++k) {
      const int v = (k < x.size() ? x[k] : 0) + (k < y.size() ? y[k] : 0) + carry;
      sum.digits.push_back(v % 10);
      carry = v / 10;
    }
  } else {
    const int order = Compare(x, y);
    if (order == 0) return {};
    if (order < 0) std::swap(x, y);
    sum.negative = order < 0 ? b.negative : a.negative;
    int borrow = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
      int v = x[k] - borrow - (k < y.size() ? y[k] : 0);
      borrow = v < 0 ? 1 : 0;
      sum.digits.push_back(v + 10 * borrow);
    }
  }
  Trim(sum);
  return sum;
}

std::string Text(const Decimal& d) {
  if (d.digits.empty()) return "0";
  std::string text = d.negative ? "-" : "";
  for (auto it = d.digits.rbegin(); it != d.digits.rend(); ++it) text.push_back(char('0' + *it));
  return text + "e" + std::to_string(d.exponent);
}

double Rounded(const Decimal& d) {
  const std::string text = Text(d);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range)
    return d.exponent > 0 ? (d.negative ? -HUGE_VAL : HUGE_VAL) : (d.negative ? -0.0 : 0.0);
  return value;
}

Decimal ExactSum(std::span<const double> terms) {
  Decimal sum;
  for (const double term : terms) sum = Added(sum, FromShortest(term));
  return sum;
}

}  // namespace

double Product(std::span<const double> factors) {
  Decimal product = FromShortest(1.0);
  for (const double factor : factors) product = Multiplied(product, FromShortest(factor));
  return Rounded(product);
}

double ProductDividedBy(std::span<const double> factors, double divisor) {
  Decimal product = FromShortest(1.0);
  for (const double factor : factors) product = Multiplied(product, FromShortest(factor));
  const std::string text = Text(product);
  return static_cast<double>(std::strtold(text.c_str(), nullptr) /
                             static_cast<long double>(divisor));
}

double Product(double a, double b) {
  const double factors[] = {a, b};
  return Product(factors);
}

double Sum(std::span<const double> terms) { return Rounded(ExactSum(terms)); }

double Mean(std::span<const double> terms) {
  if (terms.empty()) return 0.0;
  const std::string text = Text(ExactSum(terms));
  const long double sum = std::strtold(text.c_str(), nullptr);
  return static_cast<double>(sum / static_cast<long double>(terms.size()));
}

double OfFloat(float value) {
  if (!std::isfinite(value)) return double{value};
  return Rounded(FromShortest(value));
}

}  // namespace glia::exact_decimal
