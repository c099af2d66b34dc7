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
  struct Case {
    double seconds;
    const char* text;
  };
  for (const Case& c :
       {Case{0.0, "00h 00m 00s"}, Case{0.999, "00h 00m 00s"}, Case{59.999, "00h 00m 59s"},
        Case{61.5, "00h 01m 01s"}, Case{3600.0, "01h 00m 00s"}, Case{86399.99, "23h 59m 59s"},
        Case{86400.0, "00h 00m 00s"}, Case{25 * 3600.0 + 3.0, "01h 00m 03s"},
        Case{-5.0, "00h 00m 00s"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(run_clock::ElapsedTime(c.seconds), c.text);
  }
}

// Sets TZ for one test and restores it afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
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
    TimeZone utc("UTC0");
    EXPECT_EQ(run_clock::LocalDateTime(epoch), "Thu, Jan 01 1970 @ 00:00:00");
    EXPECT_EQ(run_clock::LocalDateTime(summer), "Sun, Jul 05 2026 @ 09:08:07");
  }
  {
    TimeZone west("EST5");
    EXPECT_EQ(run_clock::LocalDateTime(epoch), "Wed, Dec 31 1969 @ 19:00:00");
  }
}

TEST(RunClock, ElapsedCountsFromConstruction) {
  const RunClock clock;
  EXPECT_GE(clock.SecondsSinceStart(), 0.0);
  EXPECT_LT(clock.SecondsSinceStart(), 60.0);
  EXPECT_EQ(clock.Elapsed(), "00h 00m 00s");
}

}  // namespace
}  // namespace glia
