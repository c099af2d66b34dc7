#include "platform/system/cancellation.hpp"

#include <atomic>

namespace glia::cancellation {
namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void Request() noexcept { requested.store(true); }

void Clear() noexcept { requested.store(false); }

bool Requested() noexcept { return requested.load(std::memory_order_relaxed); }

void ThrowIfRequested() {
  if (Requested()) throw cancelled_t();
}

}  // namespace glia::cancellation
