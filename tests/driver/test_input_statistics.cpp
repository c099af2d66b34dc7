// The input's statistics gathered over bands of planes against the in-memory run's own
// functions (the normalisation mean, the soma thresholds on the normalised copy) and a
// brute-force account of every voxel: the mean's bits, the thresholds' bits, the refusal of
// values of -1 or less and the warning on infinite values, for every band height and thread
// count, on inputs with not-a-number, infinities, values of -1 or less and values that
// normalise to zero.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "driver/input_values.hpp"
#include "platform/imaging/intensity.hpp"
#include "platform/imaging/value_statistics.hpp"
#include "platform/system/parallel.hpp"
#include "soma/soma_thresholds.hpp"

namespace glia {
namespace {

constexpr float nan_c = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_c = std::numeric_limits<float>::infinity();
constexpr float tiny_c = std::numeric_limits<float>::denorm_min();

// A 4 x 5 x 6 volume of pseudo-random values from `values`, then `placed` set at raster
// indices; the analysed region leaves out the first row and the last column.
struct InputCase {
  const char* name;
  AnyVolume volume;
  bool thresholds_need_the_values = false;  // the smallest non-zero value normalises to zero
};

template <class T>
AnyVolume Input(const std::vector<T>& values,
                const std::vector<std::pair<std::int64_t, T>>& placed) {
  Volume<T> volume(Shape{4, 5, 6});
  for (std::int64_t i = 0; i < volume.size(); ++i)
    volume[i] = values[std::size_t((i * 2654435761u >> 5) % values.size())];
  for (const auto& [at, value] : placed) volume[at] = value;
  return volume;
}

const Block region_c{{0, 1, 0}, {4, 5, 5}};

// Raster index `i` of the region as an index of the whole volume.
std::int64_t InVolume(std::int64_t i) {
  const Shape s = region_c.shape();
  return Shape{4, 5, 6}.index(i / s.plane(), 1 + i % s.plane() / s.cols, i % s.cols);
}

std::vector<InputCase> Cases() {
  return {
      {"uint8 with zeros and a repeated maximum", Input<std::uint8_t>({0, 0, 3, 7, 200, 255}, {})},
      {"uint8 all zero", Input<std::uint8_t>({0}, {})},
      {"uint8 constant", Input<std::uint8_t>({9}, {})},
      {"uint16 of one maximum", Input<std::uint16_t>({1, 2, 3000}, {{InVolume(50), 65535}})},
      {"int16 with values of -1 or less, the smallest twice",
       Input<std::int16_t>({0, 5, 900, -1, 17}, {{InVolume(70), -300}, {InVolume(20), -300}})},
      {"int16 with small negative values only", Input<std::int16_t>({0, -1, -2}, {})},
      {"float32 with NaN, infinities and values of -1 or less",
       Input<float>({0.0f, 0.25f, 3.5f, nan_c, 1e4f, -0.5f}, {{InVolume(33), inf_c},
                                                              {InVolume(9), -inf_c},
                                                              {InVolume(61), -1.0f},
                                                              {InVolume(15), -2.5f},
                                                              {InVolume(77), -2.5f},
                                                              {InVolume(5), inf_c}})},
      {"float32 all NaN", Input<float>({nan_c}, {})},
      {"float32 zeros and NaN", Input<float>({0.0f, -0.0f, nan_c}, {})},
      {"float32 whose smallest value normalises to zero",
       Input<float>({0.0f, 3e38f, 1e38f, 2e38f},
                    {{InVolume(40), tiny_c}, {InVolume(41), 2 * tiny_c}}),
       true},
      {"float32 whose small negative value normalises to minus zero",
       Input<float>({0.0f, 3e38f, 2e38f, 1.0f}, {{InVolume(12), -tiny_c}}), true},
      {"float32 of a sum whose order matters", Input<float>({1e8f, 1.0f, 3.0f, 0.1f, 1e9f}, {})},
      {"float64 with NaN and infinity",
       Input<double>({0.5, 2.0, std::nan(""), 7.0}, {{InVolume(3), HUGE_VAL}})},
      {"int8 with -128", Input<std::int8_t>({0, 1, 2, 127}, {{InVolume(44), -128}})},
  };
}

// What the in-memory run gives, voxel by voxel: the smallest value of -1 or less at its first
// voxel and the first infinite value, with their counts.
template <class T>
void ExpectBruteForce(const Volume<T>& image, const ValueStatistics<T>& statistics) {
  std::int64_t low = 0, lowest_at = -1, infinite = 0, first_infinite = -1;
  for (std::int64_t i = 0; i < image.size(); ++i) {
    const T v = image[i];
    if constexpr (std::is_floating_point_v<T>)
      if (std::isinf(v)) {
        if (infinite++ == 0) first_infinite = i;
        continue;
      }
    if (std::is_signed_v<T> && v <= T(-1)) {
      ++low;
      if (lowest_at < 0 || v < image[lowest_at]) lowest_at = i;
    }
  }
  EXPECT_EQ(statistics.low_count, low);
  EXPECT_EQ(statistics.lowest_at, lowest_at);
  if (lowest_at >= 0) {
    EXPECT_EQ(statistics.lowest, image[lowest_at]);
  }
  EXPECT_EQ(statistics.infinite_count, infinite);
  EXPECT_EQ(statistics.first_infinite_at, first_infinite);
}

std::string Refusal(const AnyValueStatistics& statistics) {
  try {
    run::RequirePositiveCosts(statistics, region_c, "the volume file 'v.tif'");
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

void ExpectSameThresholds(const std::optional<soma::HysteresisThresholdValues>& got,
                          const std::optional<soma::HysteresisThresholdValues>& expected) {
  ASSERT_EQ(got.has_value(), expected.has_value());
  if (!got) return;
  EXPECT_EQ(Bits(got->smallest_non_zero), Bits(expected->smallest_non_zero));
  EXPECT_EQ(Bits(got->largest), Bits(expected->largest));
  EXPECT_EQ(Bits(got->low), Bits(expected->low));
  EXPECT_EQ(Bits(got->high), Bits(expected->high));
}

TEST(InputStatistics, BandsGiveTheInMemoryMeanThresholdsRefusalAndWarning) {
  for (const InputCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const AnyVolume image = BlockOf(c.volume, region_c);  // what the in-memory run analyses
    const double mean = MeanOfMiddleValues(image);
    const std::optional<soma::HysteresisThresholdValues> thresholds =
        soma::HysteresisThresholds(soma::NormalizedImage(image), 0.2, 0.6);
    const AnyValueStatistics whole = StatisticsOf(image);
    std::visit(
        [&](const auto& typed) {
          using T = typename std::decay_t<decltype(typed)>::value_type;
          ExpectBruteForce(std::get<Volume<T>>(image), typed);
        },
        whole);
    // Float input with a value not NaN needs one more read for the raster-order sum.
    const bool float_input =
        (std::holds_alternative<Volume<float>>(image) ||
         std::holds_alternative<Volume<double>>(image)) &&
        std::visit([](const auto& typed) { return typed.max.has_value(); }, whole);
    for (const int threads : {1, 4})
      parallel::ThreadCountGuard(threads).Use([&] {
        for (const std::int64_t band_depths : {1, 2, 3, 4}) {
          SCOPED_TRACE(std::to_string(threads) + " threads, bands of " +
                       std::to_string(band_depths));
          int reads = 0;
          const auto read = [&](const Block& band) {
            ++reads;
            return BlockOf(c.volume, band);
          };
          const AnyValueStatistics banded = StatisticsOfBands(region_c, band_depths, read);
          const int bands = int(BandsOf(region_c, band_depths).size());
          EXPECT_EQ(reads, bands);
          EXPECT_EQ(banded, whole);
          EXPECT_EQ(Refusal(banded), Refusal(whole));
          EXPECT_EQ(run::InfiniteValuesWarning(banded, region_c, "the file"),
                    run::InfiniteValuesWarning(whole, region_c, "the file"));
          const double banded_mean = MeanOfMiddleValuesOfBands(banded, region_c, band_depths, read);
          EXPECT_EQ(Bits(banded_mean), Bits(mean));
          EXPECT_EQ(reads, bands * (float_input ? 2 : 1));  // float input: one more read
          ExpectSameThresholds(soma::HysteresisThresholdsOfBands(banded, banded_mean, 0.2, 0.6,
                                                                 region_c, band_depths, read),
                               thresholds);
          EXPECT_EQ(reads,
                    bands * ((float_input ? 2 : 1) + (c.thresholds_need_the_values ? 1 : 0)));
        }
      });
  }
}

TEST(InputStatistics, RefusalAndWarningNameTheFirstVoxelInTheVolume) {
  const std::vector<InputCase> cases = Cases();
  const AnyVolume image = BlockOf(cases[6].volume, region_c);  // the float32 case
  const AnyValueStatistics statistics = StatisticsOf(image);
  // Region index 15 is depth 0, row 1 + 15 / 5 = 4, column 0; -2.5 there and at index 77.
  EXPECT_EQ(Refusal(statistics),
            "the volume file 'v.tif' holds 3 value(s) of -1 or less in the analysed region, the "
            "smallest -2.5 at depth 0, row 4, column 0: the path cost of a voxel is 1 / (value + "
            "1), which is infinite or negative there, so no path can be searched; shift or clip "
            "the intensities above -1 (a background-subtracted or deconvolved stack) and run "
            "again");
  // Index 5 is depth 0, row 2, column 0.
  EXPECT_EQ(run::InfiniteValuesWarning(statistics, region_c, "the file"),
            "the file holds 3 infinite value(s) in the analysed region, the first at depth 0, row "
            "2, column 0; the normalisation spans them, so little or nothing will be found (NaN "
            "marks a missing value instead)");
  EXPECT_EQ(Refusal(StatisticsOf(BlockOf(cases[0].volume, region_c))), "");
  EXPECT_EQ(run::InfiniteValuesWarning(StatisticsOf(BlockOf(cases[4].volume, region_c)), region_c,
                                       "the file"),
            std::nullopt);
}

TEST(InputStatistics, IntegerMeanIsTheExactSumLessTheMaximaDividedOnce) {
  // Bands that each hold another maximum: the global one's count is summed across them.
  Volume<std::uint16_t> volume(Shape{3, 1, 4});
  const std::uint16_t values[] = {0, 7, 9, 9, 12, 3, 12, 1, 12, 12, 5, 0};
  for (std::int64_t i = 0; i < 12; ++i) volume[i] = values[i];
  const auto read = [&](const Block& band) { return BlockOf(AnyVolume(volume), band); };
  const AnyValueStatistics statistics = StatisticsOfBands(Block::Whole(volume.shape()), 1, read);
  const auto& typed = std::get<ValueStatistics<std::uint16_t>>(statistics);
  EXPECT_EQ(typed.max, 12);
  EXPECT_EQ(typed.max_count, 4);
  EXPECT_EQ(typed.min_non_zero, 1);
  EXPECT_EQ(ExactMeanOfMiddleValues(statistics), (7.0 + 9 + 9 + 3 + 1 + 5) / 6);
}

}  // namespace
}  // namespace glia
