// The console framing of a run. Every line is flushed at once so that standard output and
// standard error interleave in the order things happen.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

#include "platform/system/run_clock.hpp"

namespace glia::console {

// One line as it is.
void Line(std::ostream& out, std::string_view text);
// A stage header: an empty line, then "--- " and the stage name.
void Header(std::ostream& out, std::string_view stage);
// A count line: four blanks, "n = " and the count.
void Count(std::ostream& out, std::int64_t n);
// An elapsed-time line: an empty line, then "Elapsed Time=" and the time since the start.
void Elapsed(std::ostream& out, const RunClock& clock);

}  // namespace glia::console
