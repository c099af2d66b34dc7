// Runs the volumes of a batch on this machine, each as its own glialink process with its
// console output in the volume's output folder, several at a time.
//
// A volume whose results are complete is skipped, and so is one that another process is
// running (it holds the volume's lock). A volume whose run fails is recorded (failed.txt:
// how it ended and the last line of its standard error) and the others go on. SIGINT,
// SIGTERM or SIGHUP stop the batch: no volume is started any more, the running ones are sent
// SIGTERM and waited for, and they count as not run. Killed outright, the batch takes its
// glialink processes with it (they get SIGTERM). Either way a later run goes on where this
// one stopped, since complete results are exactly those with a summary.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>

#include "batch/manifest.hpp"

namespace glia::local_runner {

struct Options {
  // At most this many at a time; by default as many as the processors allow (one each, or
  // one per scale with in_parallel) and as many runs of the largest memory estimate as fit in
  // the memory available when the batch starts (never fewer than one).
  std::optional<std::int64_t> jobs;
  // Only this volume (from 1) rather than the whole batch.
  std::optional<std::int64_t> only;
  std::filesystem::path glialink;
};

struct Outcome {
  std::int64_t completed = 0;         // ran and completed now
  std::int64_t failed = 0;            // ran and failed
  std::int64_t already_complete = 0;  // skipped
  std::int64_t elsewhere = 0;         // skipped: run by another process
  std::int64_t not_run = 0;           // left when the batch was stopped
  int stopped_by = 0;                 // the signal that stopped the batch, else 0
};

// The glialink executable: $GLIALINK when set, else "glialink" next to this program.
[[nodiscard]] std::filesystem::path GlialinkExecutable();

// Runs the batch; one line per volume run (and a first and a last line) on `out`, progress
// on standard error when it is a terminal. Throws std::runtime_error when the batch cannot
// be run at all (glialink missing, a bad GLIALINK_MEMORY_LIMIT).
[[nodiscard]] Outcome Run(const BatchManifest& manifest, const Options& options, std::ostream& out);

}  // namespace glia::local_runner
