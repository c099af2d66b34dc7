// An opt-in report of the time each step of a run took, on standard error, for performance
// work: GLIALINK_STAGE_TIMES=1 in the environment. Off otherwise; standard output is the same
// either way.
#pragma once

#include <ostream>
#include <span>

#include "driver/run.hpp"

namespace glia::stage_times {

// True when the environment sets GLIALINK_STAGE_TIMES to 1.
[[nodiscard]] bool Asked();

// One line per step, "glialink: stage time: <step>: <seconds> s", in milliseconds.
void Print(std::span<const StageRecord> records, std::ostream& err);

}  // namespace glia::stage_times
