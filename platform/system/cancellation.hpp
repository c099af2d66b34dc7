// Stopping an analysis that runs inside a longer-lived process (the Python module) on request
// from another thread: the request is a flag that the analysis reads at its progress points
// and between its stages, where it throws cancelled_t; unwinding then frees everything the
// analysis holds. The command line never requests it (its signals end the process instead,
// see interruption.hpp), so there it costs one load of the flag per check.
#pragma once

#include <stdexcept>

namespace glia::cancellation {

// What a cancelled analysis throws.
class cancelled_t : public std::runtime_error {
 public:
  cancelled_t() : std::runtime_error("the analysis was cancelled") {}
};

// Asks the analysis under way to stop at its next check; from any thread, and
// async-signal-safe. The request stays until Clear.
void Request() noexcept;
// Forgets a request, before the next analysis starts.
void Clear() noexcept;
[[nodiscard]] bool Requested() noexcept;
// Throws cancelled_t when a request is pending.
void ThrowIfRequested();

}  // namespace glia::cancellation
