#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/imaging/intensity.hpp"

namespace glia {
namespace {

template <class T>
AnyVolume Line(const std::vector<T>& values) {
  Volume<T> volume(Shape{1, 1, static_cast<std::int64_t>(values.size())});
  for (std::size_t i = 0; i < values.size(); ++i) volume[static_cast<std::int64_t>(i)] = values[i];
  return volume;
}

TEST(MeanOfMiddleValues, LeavesOutZerosAndEveryMaximum) {
  EXPECT_EQ(MeanOfMiddleValues(Line<std::uint16_t>({0, 0, 2, 4, 9, 9, 9, 9})), 3.0);
  EXPECT_EQ(MeanOfMiddleValues(Line<std::int8_t>({-5, 0, 1, 2, 3})), 1.5);
  EXPECT_EQ(MeanOfMiddleValues(Line<double>({0.5, 0.0, 1.5, 4.0})), 1.0);
}

TEST(MeanOfMiddleValues, NotANumberWithoutMiddleValues) {
  EXPECT_TRUE(std::isnan(MeanOfMiddleValues(Line<std::uint8_t>({7, 7, 7}))));
  EXPECT_TRUE(std::isnan(MeanOfMiddleValues(Line<std::uint8_t>({0, 7, 0}))));
  EXPECT_TRUE(std::isnan(MeanOfMiddleValues(Line<float>({}))));
  EXPECT_TRUE(std::isnan(MeanOfMiddleValues(Line<std::int32_t>({-3, -1, 0}))));
}

TEST(MeanOfMiddleValues, IntegerSumIsExactAndDividedOnce) {
  // Summed in doubles in raster order, the four ones would vanish against 2^53.
  const std::int64_t two53 = std::int64_t{1} << 53;
  EXPECT_EQ(MeanOfMiddleValues(Line<std::int64_t>({two53, 1, 1, 1, 1, std::int64_t{1} << 62})),
            1801439850948199.25);  // (2^53 + 4) / 5 correctly rounded
  // Quotients above 2^53, each rounded once to the nearest double, ties to even.
  const std::uint64_t two54 = std::uint64_t{1} << 54,
                      top = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(MeanOfMiddleValues(Line<std::uint64_t>({two54 + 1, two54 + 3, top})), 0x1p54);  // tie
  EXPECT_EQ(MeanOfMiddleValues(Line<std::uint64_t>({two54 + 1, two54 + 3, two54 + 3, top})),
            0x1p54 + 4);  // 2^54 + 7/3
  EXPECT_EQ(MeanOfMiddleValues(Line<std::uint64_t>({top - 1, top - 1, top})), 0x1p64);
}

TEST(MeanOfMiddleValues, FloatValuesAreSummedInDoubles) {
  // In 32-bit accumulation the ones would vanish against 1e8.
  EXPECT_EQ(MeanOfMiddleValues(Line<float>({1e8f, 1.0f, 1.0f, 1.0f, 1.0f, 1e9f})),
            100000004.0 / 5.0);
  EXPECT_EQ(
      MeanOfMiddleValues(Line<float>({1.0f, std::numeric_limits<float>::quiet_NaN(), 3.0f, 4.0f})),
      2.0);
}

TEST(DividedBy, EveryVoxelAsDouble) {
  const Volume<double> divided = DividedBy(Line<std::uint16_t>({0, 3, 65535}), 3.0);
  EXPECT_EQ(divided[0], 0.0);
  EXPECT_EQ(divided[1], 1.0);
  EXPECT_EQ(divided[2], 21845.0);
  EXPECT_EQ(divided.shape(), (Shape{1, 1, 3}));
}

}  // namespace
}  // namespace glia
