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

enum class VolumeState { complete, running, failed, not_run };

// "complete", "running", "failed", "not run".
[[nodiscard]] const char* Name(VolumeState state);

// Why an attempt failed.
struct Failure {
  std::string status;   // "exit status 1", "killed by signal 9", ...
  std::string message;  // the last line it wrote on standard error, or what went wrong
  double seconds = 0.0;
};

[[nodiscard]] bool IsComplete(const BatchVolume& volume);
[[nodiscard]] VolumeState State(const BatchVolume& volume);

// The failure the last attempt recorded, if it did.
[[nodiscard]] std::optional<Failure> RecordedFailure(const BatchVolume& volume);
// Records `failure` (atomically), replacing an earlier one.
void RecordFailure(const BatchVolume& volume, const Failure& failure);
// Removes a recorded failure.
void ClearFailure(const BatchVolume& volume);

// Removes the temporary files (".<name>.<pid>-<n>.part") that a killed glialink left in the
// output folder. Call only while holding the volume's lock.
void RemoveLeftovers(const BatchVolume& volume);

// The exclusive lock of one volume (flock on a file in its output folder), held while a
// process runs it; released when the object goes or the process ends, however it ends.
class Lock {
 public:
  // Creates the output folder when needed; absent when another process holds the lock.
  // Throws std::runtime_error when the lock file cannot be created.
  [[nodiscard]] static std::optional<Lock> TryTake(const BatchVolume& volume);
  ~Lock();
  Lock(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  Lock& operator=(Lock&&) = delete;

 private:
  explicit Lock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
};

}  // namespace glia::volume_state
