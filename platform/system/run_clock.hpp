// The run's clock: the date and time of the start and end lines and the elapsed times,
// all measured from one start time.
#pragma once

#include <chrono>
#include <string>

namespace glia {

namespace run_clock {

// Local date and time as "%a, %b %d %Y @ %H:%M:%S", with English weekday and month
// abbreviations whatever the locale, e.g. "Thu, Jan 01 1970 @ 00:00:00".
[[nodiscard]] std::string LocalDateTime(std::chrono::system_clock::time_point when);

// Whole seconds (rounded down) read as a time of day on a UTC clock, "%Hh %Mm %Ss": whole
// days drop out, so 25 h 3 s gives "01h 00m 03s". Negative spans count as 0.
[[nodiscard]] std::string ElapsedTime(double seconds);

}  // namespace run_clock

// Takes the start time once, on construction. Elapsed times use a monotonic clock so that
// a change of the system clock during the run cannot make them jump.
class RunClock {
 public:
  RunClock() : start_(std::chrono::steady_clock::now()) {}

  [[nodiscard]] double SecondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  [[nodiscard]] std::string Elapsed() const { return run_clock::ElapsedTime(SecondsSinceStart()); }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace glia
