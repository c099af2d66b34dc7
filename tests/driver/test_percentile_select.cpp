// The select of clip_percentile against std::nth_element, for every key width (one to four
// reads) on values with repeats, zeros of both signs, infinities and not-a-number, read in
// pieces; and the order keys against the order of the values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "driver/percentile_select.hpp"
#include "platform/imaging/percentile_clip.hpp"

namespace glia::chunked {
namespace {

template <class T>
std::vector<T> Specials() {
  using L = std::numeric_limits<T>;
  std::vector<T> values{L::lowest(), L::max(), T(0), T(1)};
  if constexpr (std::is_floating_point_v<T>)
    values.insert(values.end(), {-L::infinity(), L::infinity(), T(-0.0), L::denorm_min(),
                                 -L::denorm_min(), T(-1), L::min()});
  else if constexpr (std::is_signed_v<T>)
    values.insert(values.end(), {T(-1), T(L::min() + 1)});
  return values;
}

template <class T>
void ExpectKeysInTheOrderOfTheValues() {
  std::vector<T> values = Specials<T>();
  std::sort(values.begin(), values.end());
  for (std::size_t k = 0; k + 1 < values.size(); ++k) {
    EXPECT_LE(KeyOf(values[k]), KeyOf(values[k + 1])) << +values[k] << " " << +values[k + 1];
    EXPECT_EQ(values[k] == values[k + 1], KeyOf(values[k]) == KeyOf(values[k + 1]));
  }
  for (const T v : values) {
    EXPECT_EQ(ValueOfKey<T>(KeyOf(v)), v) << +v;
  }
}

TEST(PercentileSelect, KeysFollowTheOrderOfTheValues) {
  ExpectKeysInTheOrderOfTheValues<std::uint8_t>();
  ExpectKeysInTheOrderOfTheValues<std::int8_t>();
  ExpectKeysInTheOrderOfTheValues<std::int16_t>();
  ExpectKeysInTheOrderOfTheValues<std::uint32_t>();
  ExpectKeysInTheOrderOfTheValues<std::int64_t>();
  ExpectKeysInTheOrderOfTheValues<float>();
  ExpectKeysInTheOrderOfTheValues<double>();
}

// The select over three pieces of `values`, read after read, gives nth_element's value at the
// nearest rank of `p`, and the count above it.
template <class T>
void ExpectTheValueOfNthElement(const std::vector<T>& values, double p) {
  const auto piece = [&](std::size_t first, std::size_t last) {
    Volume<T> volume(Shape{1, 1, std::int64_t(last - first)});
    std::copy(values.begin() + first, values.begin() + last, volume.data());
    return volume;
  };
  const Volume<T> pieces[] = {piece(0, 7), piece(7, 8), piece(8, values.size())};
  constexpr int bits = key_bits_c<T>;
  SelectState state;
  while (state.level < SelectLevels(bits)) {
    std::vector<std::int64_t> counts(BinsOfLevel(bits, state.level), 0);
    for (const Volume<T>& piece : pieces) CountLevel(piece, state, counts);
    state = Advanced(state, counts, bits, p);
  }
  std::vector<T> counted;
  for (const T v : values)
    if (v == v) counted.push_back(v);
  ASSERT_EQ(state.counted, std::int64_t(counted.size()));
  const auto at = counted.begin() + (percentile_clip::NearestRank(p, state.counted) - 1);
  std::nth_element(counted.begin(), at, counted.end());
  const T expected = *at;
  EXPECT_EQ(ValueOfKey<T>(state.prefix), expected) << p;
  EXPECT_EQ(state.above,
            std::count_if(counted.begin(), counted.end(), [&](T v) { return v > expected; }));
  EXPECT_EQ(state.equal, std::count(counted.begin(), counted.end(), expected));
}

template <class T>
void ExpectTheSelectOnRandomValues() {
  std::mt19937_64 random(7);
  std::vector<T> values = Specials<T>();
  while (values.size() < 500) {
    const auto bits = random();
    if constexpr (std::is_floating_point_v<T>)
      values.push_back(
          static_cast<T>(std::ldexp(double(bits % 2000) - 1000.0, int(bits >> 40) % 40 - 20)));
    else
      values.push_back(static_cast<T>(bits % 3 == 0 ? bits % 50 : bits));
  }
  if constexpr (std::is_floating_point_v<T>) values[100] = std::numeric_limits<T>::quiet_NaN();
  for (const double p : {50.5, 90.0, 99.0, 99.9, 100.0}) ExpectTheValueOfNthElement(values, p);
}

TEST(PercentileSelect, FindsTheValueOfTheNearestRankInOneToFourReads) {
  ExpectTheSelectOnRandomValues<std::uint8_t>();
  ExpectTheSelectOnRandomValues<std::int16_t>();
  ExpectTheSelectOnRandomValues<std::uint16_t>();
  ExpectTheSelectOnRandomValues<std::int32_t>();
  ExpectTheSelectOnRandomValues<float>();
  ExpectTheSelectOnRandomValues<std::uint64_t>();
  ExpectTheSelectOnRandomValues<double>();
}

}  // namespace
}  // namespace glia::chunked
