#include "batch/volume_state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "batch/layout.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/quoted.hpp"
#include "results/file_names.hpp"

namespace glia::volume_state {
namespace {

namespace fs = std::filesystem;

// One line of a record: line breaks and tabs become blanks.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

}  // namespace

const char* Name(VolumeState state) {
  switch (state) {
    case VolumeState::complete:
      return "complete";
    case VolumeState::running:
      return "running";
    case VolumeState::failed:
      return "failed";
    default:
      return "not run";
  }
}

bool IsComplete(const BatchVolume& volume) {
  std::error_code error;
  return fs::is_regular_file(volume.output_dir / results::summary_c, error);
}

VolumeState State(const BatchVolume& volume) {
  if (IsComplete(volume)) return VolumeState::complete;
  const fs::path lock_path = volume.output_dir / batch_layout::lock_c;
  const int descriptor = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor >= 0) {
    const bool held = flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(descriptor);  // releases the lock if it was taken just now
    if (held) return VolumeState::running;
  }
  return RecordedFailure(volume) ? VolumeState::failed : VolumeState::not_run;
}

// failed.txt: three lines "status=...", "seconds=...", "message=...".
std::optional<Failure> RecordedFailure(const BatchVolume& volume) {
  std::ifstream file(volume.output_dir / batch_layout::failure_c, std::ios::binary);
  if (!file) return {};
  Failure failure;
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "status") failure.status = value;
    if (key == "message") failure.message = value;
    if (key == "seconds") {
      std::istringstream number(value);
      number >> failure.seconds;
    }
  }
  return failure;
}

void RecordFailure(const BatchVolume& volume, const Failure& failure) {
  std::ostringstream seconds;
  seconds.precision(3);
  seconds << std::fixed << failure.seconds;
  WriteFileAtomically(volume.output_dir / batch_layout::failure_c,
                      "status=" + OneLine(failure.status) + "\nseconds=" + seconds.str() +
                          "\nmessage=" + OneLine(failure.message) + "\n");
}

void ClearFailure(const BatchVolume& volume) {
  std::error_code error;
  fs::remove(volume.output_dir / batch_layout::failure_c, error);
}

void RemoveLeftovers(const BatchVolume& volume) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(volume.output_dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.') && name.ends_with(".part") && entry.is_regular_file(error))
      fs::remove(entry.path(), error);
  }
}

std::optional<Lock> Lock::TryTake(const BatchVolume& volume) {
  std::error_code error;
  fs::create_directories(volume.output_dir, error);
  if (error)
    throw std::runtime_error("cannot create the output folder '" + volume.output_dir.string() +
                             "': " + error.message());
  const fs::path path = volume.output_dir / batch_layout::lock_c;
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0)
    throw std::runtime_error("cannot create the lock file '" + path.string() +
                             "': " + std::strerror(errno));
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int reason = errno;
    close(descriptor);
    if (reason == EWOULDBLOCK) return std::nullopt;
    throw std::runtime_error("cannot lock " + Quoted(path) + ": " + std::strerror(reason));
  }
  return Lock(descriptor);
}

Lock::~Lock() {
  if (descriptor_ >= 0) close(descriptor_);
}

Lock::Lock(Lock&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

}  // namespace glia::volume_state
