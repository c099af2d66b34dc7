// Products, sums and means formed from the decimal values that doubles are written as.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/system/exact_decimal.hpp"
#include "platform/system/number_format.hpp"

namespace glia {
namespace {

TEST(ExactDecimal, ProductsSumsAndMeansAreAsShortAsTheirDecimalValues) {
  const struct {
    std::vector<double> values;
    const char* product;
    const char* sum;
    const char* mean;
  } cases[] = {
      {{1206, 0.2, 0.2, 2.0}, "96.48", "1208.4", "302.1"},
      {{3, 0.2}, "0.6", "3.2", "1.6"},
      {{0.1, 0.2}, "0.02", "0.3", "0.15"},
      {{-0.1, 0.3}, "-0.03", "0.2", "0.1"},
      {{1e20, -1e20, 0.5}, "-5e+39", "0.5", "0.16666666666666666"},
      {{0.1, 0.1, 0.1}, "0.001", "0.3", "0.1"},
      {{0.0, 7.25}, "0.0", "7.25", "3.625"},
      {{1.0666666666666667, 3.0}, "3.2", "4.066666666666666", "2.033333333333333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ShortestDecimal(c.values[0]) + ", " + ShortestDecimal(c.values[1]));
    EXPECT_EQ(ShortestDecimal(exact_decimal::Product(c.values)), c.product);
    EXPECT_EQ(ShortestDecimal(exact_decimal::Sum(c.values)), c.sum);
    EXPECT_EQ(ShortestDecimal(exact_decimal::Mean(c.values)), c.mean);
  }
  // What plain doubles give, for the record.
  EXPECT_EQ(ShortestDecimal(1206 * (0.2 * 0.2 * 2.0)), "96.48000000000002");
  EXPECT_EQ(ShortestDecimal(exact_decimal::Mean(std::vector<double>{})), "0.0");
}

// A count times a decimal of up to four places is the integer product, shifted: compared with
// the text built from integers.
TEST(ExactDecimal, ACountTimesADecimalIsCorrectlyRounded) {
  std::mt19937_64 random(20);
  for (int i = 0; i < 2000; ++i) {
    const std::int64_t count = std::int64_t(random() % 1000000);
    const std::int64_t units = 1 + std::int64_t(random() % 99999);
    const int places = 1 + int(random() % 4);
    const std::string size_text = std::to_string(units) + "e-" + std::to_string(places);
    const std::string product_text = std::to_string(count * units) + "e-" + std::to_string(places);
    double size = 0.0;
    double expected = 0.0;
    std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    std::from_chars(product_text.data(), product_text.data() + product_text.size(), expected);
    ASSERT_EQ(exact_decimal::Product(double(count), size), expected) << count << " x " << size_text;
  }
}

TEST(ExactDecimal, AFloatStandsForItsShortestText) {
  EXPECT_EQ(exact_decimal::OfFloat(0.1f), 0.1);
  EXPECT_EQ(exact_decimal::OfFloat(0.02f), 0.02);
  EXPECT_EQ(exact_decimal::OfFloat(1.0666667f), 1.0666667);
  EXPECT_EQ(exact_decimal::OfFloat(-3.0f), -3.0);
  EXPECT_NE(double(0.1f), 0.1);
}

}  // namespace
}  // namespace glia
