#include "driver/stage_times.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace glia::stage_times {

bool Asked() {
  const char* value = std::getenv("GLIALINK_STAGE_TIMES");
  return value != nullptr && std::string_view(value) == "1";
}

void Print(std::span<const StageRecord> records, std::ostream& err) {
  for (const StageRecord& record : records) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", record.seconds);
    err << "glialink: stage time: " << record.stage << ": " << seconds << " s\n";
  }
  err.flush();
}

}  // namespace glia::stage_times
