#include "batch/local_runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "batch/blocked_signals.hpp"
#include "batch/last_line.hpp"
#include "batch/layout.hpp"
#include "batch/resources.hpp"
#include "batch/volume_state.hpp"
#include "driver/memory_estimate.hpp"
#include "platform/system/child_process.hpp"
#include "platform/system/progress.hpp"
#include "platform/system/run_context.hpp"

namespace glia::local_runner {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Running {
  const BatchVolume* volume;
  volume_state::Lock lock;
  Clock::time_point started;
};

std::string Seconds(double seconds) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << seconds << " s";
  return text.str();
}

class Runner {
 public:
  Runner(const BatchManifest& manifest, const Options& options, std::ostream& out)
      : options_(options), out_(out), progress_(context_, "volumes") {
    for (const BatchVolume& volume : manifest.volumes) {
      if (options.only && volume.index != *options.only) continue;
      if (volume_state::IsComplete(volume)) {
        ++outcome_.already_complete;
        continue;
      }
      pending_.push_back(&volume);
    }
    total_ = static_cast<std::int64_t>(pending_.size());
    SetLimits(manifest);
  }

  Outcome Run() {
    out_ << total_ << (total_ == 1 ? " volume" : " volumes") << " to run";
    if (outcome_.already_complete > 0)
      out_ << " (" << outcome_.already_complete << " already complete)";
    if (total_ > 0) out_ << ", up to " << std::min(jobs_, total_) << " at a time";
    out_ << std::endl;
    const BlockedSignals signals;
    while (true) {
      if (outcome_.stopped_by == 0) StartWhatFits();
      if (running_.empty()) break;
      ShowProgress();
      const int signal = signals.Wait(std::chrono::milliseconds(500));
      if ((signal == SIGINT || signal == SIGTERM || signal == SIGHUP) && outcome_.stopped_by == 0)
        Stop(signal);
      ReapFinished();
    }
    outcome_.not_run += static_cast<std::int64_t>(pending_.size());
    out_ << "batch: " << outcome_.completed << " completed, " << outcome_.failed << " failed";
    if (outcome_.already_complete > 0)
      out_ << ", " << outcome_.already_complete << " already complete";
    if (outcome_.elsewhere > 0) out_ << ", " << outcome_.elsewhere << " run elsewhere";
    if (outcome_.not_run > 0) out_ << ", " << outcome_.not_run << " not run";
    out_ << std::endl;
    return outcome_;
  }

 private:
  void SetLimits(const BatchManifest& manifest) {
    if (options_.jobs) {
      jobs_ = std::max<std::int64_t>(1, *options_.jobs);
      return;
    }
    const int processors = batch_resources::UsableProcessors();
    jobs_ = std::max(1, processors / batch_resources::LargestProcessors(manifest));
    // As many runs of the largest estimate as fit in the memory available now.
    if (const std::optional<std::int64_t> largest = batch_resources::LargestEstimate(manifest);
        largest && *largest > 0)
      jobs_ =
          std::min(jobs_, std::max<std::int64_t>(1, memory_estimate::AvailableBytes() / *largest));
  }

  // Starts pending volumes in manifest order up to the limit.
  void StartWhatFits() {
    while (!pending_.empty() && static_cast<std::int64_t>(running_.size()) < jobs_) {
      const BatchVolume& volume = *pending_.front();
      pending_.pop_front();
      try {
        StartOne(volume);
      } catch (const std::exception& error) {  // this volume only; the others go on
        Failed(volume, {"not started", error.what(), 0.0});
      }
    }
  }

  void StartOne(const BatchVolume& volume) {
    std::optional<volume_state::Lock> lock = volume_state::Lock::TryTake(volume);
    if (!lock) {
      ++outcome_.elsewhere;
      Report(volume.name + ": run by another process, skipped");
      return;
    }
    if (volume_state::IsComplete(volume)) {  // completed elsewhere since the batch began
      ++outcome_.already_complete;
      return;
    }
    volume_state::RemoveLeftovers(volume);
    volume_state::ClearFailure(volume);
    const child_process::Command command{
        {options_.glialink.string(), volume.parameter_file.string()},
        volume.output_dir / batch_layout::stdout_c,
        volume.output_dir / batch_layout::stderr_c,
        true};
    const pid_t pid = child_process::Start(command);
    running_.emplace(pid, Running{&volume, std::move(*lock), Clock::now()});
  }

  void Stop(int signal) {
    outcome_.stopped_by = signal;
    for (const auto& [pid, run] : running_) kill(pid, SIGTERM);
    Report("stopping: " + std::string(strsignal(signal)) + "; the running volumes are ended");
  }

  void ReapFinished() {
    child_process::ReapEnded([this](pid_t pid, const child_process::Exit& exit) {
      const auto found = running_.find(pid);
      if (found == running_.end()) return;
      Finished(found->second, exit);
      running_.erase(found);
    });
  }

  void Finished(const Running& run, const child_process::Exit& exit) {
    const BatchVolume& volume = *run.volume;
    const double seconds = std::chrono::duration<double>(Clock::now() - run.started).count();
    const bool complete = volume_state::IsComplete(volume);
    if (exit.succeeded() && complete) {
      ++outcome_.completed;
      Report(volume.name + ": complete (" + Seconds(seconds) + ")");
      return;
    }
    if (outcome_.stopped_by != 0 && !complete) {
      ++outcome_.not_run;
      Report(volume.name + ": stopped");
      return;
    }
    volume_state::Failure failure{exit.Description(),
                                  LastLine(volume.output_dir / batch_layout::stderr_c), seconds};
    if (exit.succeeded())
      failure.message = "glialink ended without its results (no summary.json): " +
                        LastLine(volume.output_dir / batch_layout::stdout_c);
    else if (failure.message.empty()) {
      // The start-up failures of glialink are said on standard output.
      const std::string last = LastLine(volume.output_dir / batch_layout::stdout_c);
      failure.message =
          "glialink ended with " + failure.status + " and no message" +
          (last.empty() ? "" : " on standard error; its last line of output: " + last);
    }
    Failed(volume, failure);
  }

  void Failed(const BatchVolume& volume, volume_state::Failure failure) {
    ++outcome_.failed;
    try {
      volume_state::RecordFailure(volume, failure);
    } catch (const std::exception& error) {
      failure.message += " (the failure could not be recorded: " + std::string(error.what()) + ")";
    }
    Report(volume.name + ": failed (" + failure.status + "): " + failure.message);
  }

  void Report(const std::string& line) { out_ << line << std::endl; }

  void ShowProgress() {
    const std::int64_t done = total_ - static_cast<std::int64_t>(pending_.size() + running_.size());
    progress_.Relabel("volumes (" + std::to_string(running_.size()) + " running, " +
                      std::to_string(outcome_.failed) + " failed)");
    progress_.Update(done, total_);
  }

  const Options& options_;
  std::ostream& out_;
  progress::TerminalSink terminal_;
  const RunContext context_{1, &terminal_};  // the progress line of the batch
  progress::Step progress_;
  std::deque<const BatchVolume*> pending_;
  std::map<pid_t, Running> running_;
  std::int64_t total_ = 0;
  std::int64_t jobs_ = 1;
  Outcome outcome_;
};

}  // namespace

fs::path GlialinkExecutable() {
  if (const char* path = std::getenv("GLIALINK"); path != nullptr && *path != '\0') return path;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find this program's folder: " + error.message());
  return self.parent_path() / "glialink";
}

Outcome Run(const BatchManifest& manifest, const Options& options, std::ostream& out) {
  if (access(options.glialink.c_str(), X_OK) != 0)
    throw std::runtime_error("cannot run glialink at '" + options.glialink.string() +
                             "': " + std::strerror(errno) +
                             " (set GLIALINK to the path of the glialink program)");
  if (options.only) (void)manifest::Volume(manifest, *options.only);
  return Runner(manifest, options, out).Run();
}

}  // namespace glia::local_runner
