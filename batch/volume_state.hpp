// What state a volume of a batch is in, judged from its output folder alone, so that any
// process (a local run, a Slurm task, gather) sees the same:
// - complete: glialink's summary.json is there; glialink renames it into place last, once
//   every other result file is complete, so its presence marks a complete result;
// - running: another process holds the volume's lock;
// - failed: the last attempt recorded why it failed (failed.txt);
// - not run: none of these.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "batch/manifest.hpp"

namespace glia::volume_state {

enum class state_t { complete, running, failed, not_run };

// "complete", "running", "failed", "not run".
[[nodiscard]] const char* Name(state_t state);

// Why an attempt failed.
struct failure_t {
  std::string status;   // "exit status 1", "killed by signal 9", ...
  std::string message;  // the last line it wrote on standard error, or what went wrong
  double seconds = 0.0;
};

[[nodiscard]] bool IsComplete(const batch_volume_t& volume);
[[nodiscard]] state_t State(const batch_volume_t& volume);

// The failure the last attempt recorded, if it did.
[[nodiscard]] std::optional<failure_t> RecordedFailure(const batch_volume_t& volume);
// Records `failure` (atomically), replacing an earlier one.
void RecordFailure(const batch_volume_t& volume, const failure_t& failure);
// Removes a recorded failure.
void ClearFailure(const batch_volume_t& volume);

// Removes the temporary files (".<name>.<pid>-<n>.part") that a killed glialink left in the
// output folder. Call only while holding the volume's lock.
void RemoveLeftovers(const batch_volume_t& volume);

// The exclusive lock of one volume (flock on a file in its output folder), held while a
// process runs it; released when the object goes or the process ends, however it ends.
class lock_t {
 public:
  // Creates the output folder when needed; absent when another process holds the lock.
  // Throws std::runtime_error when the lock file cannot be created.
  [[nodiscard]] static std::optional<lock_t> TryTake(const batch_volume_t& volume);
  ~lock_t();
  lock_t(lock_t&& other) noexcept;
  lock_t(const lock_t&) = delete;
  lock_t& operator=(const lock_t&) = delete;
  lock_t& operator=(lock_t&&) = delete;

 private:
  explicit lock_t(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
};

}  // namespace glia::volume_state
