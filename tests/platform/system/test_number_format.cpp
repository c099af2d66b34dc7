#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/system/number_format.hpp"

namespace glia {
namespace {

struct FormatCase {
  double value;
  const char* text;
};

// 32-bit values at their own precision: the text reads back as the same float, and is
// shorter than the double's text of the same value.
TEST(ShortestDecimal32, WritesTheShortestTextThatReadsBackAsTheSameFloat) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.02f, "0.02"},           {0.1f, "0.1"},
      {1.0666667f, "1.0666667"}, {3.0f, "3.0"},
      {-2.5f, "-2.5"},           {16777216.0f, "16777216.0"},
      {1e-05f, "1e-05"},         {3.4028235e38f, "3.4028235e+38"},
      {1.4e-45f, "1e-45"},       {0.0f, "0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortestDecimal32(c.value), c.text);
    float back = 0.0f;
    const std::string text = ShortestDecimal32(c.value);
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, c.value) << text;
  }
  EXPECT_EQ(ShortestDecimal(double(0.02f)), "0.019999999552965164");
}

TEST(ShortestDecimal, WritesTheShortestRoundTripFormWithItsSwitchPoints) {
  const FormatCase cases[] = {
      {3.0, "3.0"},
      {0.1, "0.1"},
      {1.0666666666666667, "1.0666666666666667"},
      {2.033333333333333, "2.033333333333333"},
      {1.55, "1.55"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.0001, "0.0001"},  // lowest positional
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},  // exponent form below 1e-4
      {9.99e-05, "9.99e-05"},
      {1.5e-07, "1.5e-07"},
      {9999999999999998.0, "9999999999999998.0"},  // highest positional
      {1e16, "1e+16"},                             // exponent form from 1e16 on
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(ShortestDecimal(c.value), c.text) << c.text;
}

TEST(ShortestDecimal, ReadsBackAsTheSameDouble) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t pattern = bits(random);
    double value;
    std::memcpy(&value, &pattern, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = ShortestDecimal(value);
    double back = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(back, value) << text;
  }
}

}  // namespace
}  // namespace glia
