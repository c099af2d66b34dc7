#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/system/run_clock.hpp"

namespace glia {
namespace {

TEST(RunClock, ElapsedTimeIsWholeSecondsOfADayOnAUtcClock) {
  struct case_t {
    double seconds;
    const char* text;
  };
  for (const case_t& c :
       {case_t{0.0, "00h 00m 00s"}, case_t{0.999, "00h 00m 00s"}, case_t{59.999, "00h 00m 59s"},
        case_t{61.5, "00h 01m 01s"}, case_t{3600.0, "01h 00m 00s"}, case_t{86399.99, "23h 59m 59s"},
        case_t{86400.0, "00h 00m 00s"}, case_t{25 * 3600.0 + 3.0, "01h 00m 03s"},
        case_t{-5.0, "00h 00m 00s"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(run_clock::ElapsedTime(c.seconds), c.text);
  }
}

// Sets TZ for one test and restores it afterwards.
class time_zone_t {
 public:
  explicit time_zone_t(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~time_zone_t() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(RunClock, LocalDateTimeUsesThePatternWithEnglishNamesInTheLocalZone) {
  using std::chrono::system_clock;
  const system_clock::time_point epoch = system_clock::from_time_t(0);
  // 2026-07-05 09:08:07 UTC, a Sunday.
  const system_clock::time_point summer = system_clock::from_time_t(1783242487);
  {
    time_zone_t utc("UTC0");
    EXPECT_EQ(run_clock::LocalDateTime(epoch), "Thu, Jan 01 1970 @ 00:00:00");
    EXPECT_EQ(run_clock::LocalDateTime(summer), "Sun, Jul 05 2026 @ 09:08:07");
  }
  {
    time_zone_t west("EST5");
    EXPECT_EQ(run_clock::LocalDateTime(epoch), "Wed, Dec 31 1969 @ 19:00:00");
  }
}

TEST(RunClock, ElapsedCountsFromConstruction) {
  const run_clock_t clock;
  EXPECT_GE(clock.SecondsSinceStart(), 0.0);
  EXPECT_LT(clock.SecondsSinceStart(), 60.0);
  EXPECT_EQ(clock.Elapsed(), "00h 00m 00s");
}

}  // namespace
}  // namespace glia
