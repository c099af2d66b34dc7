#include "platform/system/run_clock.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace glia::run_clock {

std::string LocalDateTime(std::chrono::system_clock::time_point when) {
  static constexpr std::array<const char*, 7> weekdays{"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr)
    throw std::runtime_error("the local time is not available");
  char text[64];
  std::snprintf(text, sizeof text, "%s, %s %02d %04d @ %02d:%02d:%02d", weekdays[local.tm_wday % 7],
                months[local.tm_mon % 12], local.tm_mday, local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec);
  return text;
}

std::string ElapsedTime(double seconds) {
  constexpr double seconds_per_day = 24 * 60 * 60;
  const double whole = std::isfinite(seconds) && seconds > 0 ? std::floor(seconds) : 0.0;
  const auto of_day = static_cast<std::int64_t>(std::fmod(whole, seconds_per_day));
  char text[32];
  std::snprintf(text, sizeof text, "%02dh %02dm %02ds", static_cast<int>(of_day / 3600),
                static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
  return text;
}

}  // namespace glia::run_clock
