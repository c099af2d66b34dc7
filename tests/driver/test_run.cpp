#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "driver/run.hpp"

namespace glia {
namespace {

TEST(AnalysedBlock, WithoutARegionDropsTheFirst512RowsAndColumns) {
  EXPECT_EQ(run::AnalysedBlock(Shape{2, 1024, 1200}, std::nullopt),
            (Block{{0, 512, 512}, {2, 1024, 1200}}));
  EXPECT_EQ(run::AnalysedBlock(Shape{3, 514, 514}, std::nullopt).shape(), (Shape{3, 2, 2}));
  const struct {
    Shape shape;
    const char* message;
  } refused[] = {
      {{3, 512, 600}, "leaves nothing after the crop"},
      {{3, 600, 512}, "leaves nothing after the crop"},
      {{3, 100, 100}, "leaves nothing after the crop"},
      {{3, 513, 600}, "leaves 3 x 1 x 88 after the crop"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.shape.str());
    try {
      (void)run::AnalysedBlock(c.shape, std::nullopt);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(AnalysedBlock, TakesTheRegionOrTheWholeVolumeAndRefusesWhatDoesNotFit) {
  const Shape input{10, 300, 400};
  EXPECT_EQ(run::AnalysedBlock(input, RegionSetting{true, {}}), Block::Whole(input));
  const RegionSetting inside{false, {{{2, 10}, {0, 300}, {100, 102}}}};
  EXPECT_EQ(run::AnalysedBlock(input, inside), (Block{{2, 0, 100}, {10, 300, 102}}));
  const struct {
    std::array<std::array<std::int64_t, 2>, 3> ranges;
    const char* message;
  } refused[] = {
      {{{{0, 11}, {0, 300}, {0, 400}}}, "does not fit in the volume of 10 x 300 x 400"},
      {{{{0, 10}, {0, 301}, {0, 400}}}, "does not fit"},
      {{{{0, 10}, {0, 300}, {400, 401}}}, "does not fit"},
      {{{{0, 10}, {5, 6}, {0, 400}}}, "is 10 x 1 x 400; the extension stage"},
      {{{{3, 4}, {0, 300}, {0, 400}}}, "is 1 x 300 x 400"},
  };
  for (const auto& c : refused) {
    const RegionSetting region{false, c.ranges};
    try {
      (void)run::AnalysedBlock(input, region);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("the region [["), std::string::npos);
    }
  }
}

// GLIALINK_THREADS takes decimal digits only: no sign, no blanks on either side.
TEST(ThreadSetting, TakesDecimalDigitsOnly) {
  const std::pair<const char*, std::optional<std::int64_t>> counts[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"4", 4},
      {"0004", 4},
      {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& [setting, count] : counts)
    EXPECT_EQ(run::ThreadSetting(setting), count) << (setting ? setting : "unset");
  for (const char* refused : {" 4", "4 ", "+4", "-4", "0", "4.0", "4x", "0x4", "\t4", "four"}) {
    SCOPED_TRACE(refused);
    try {
      static_cast<void>(run::ThreadSetting(refused));
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "GLIALINK_THREADS='" + std::string(refused) +
                                               "' is not a positive number of threads: decimal "
                                               "digits only, such as 4, without signs or blanks");
    }
  }
}

}  // namespace
}  // namespace glia
