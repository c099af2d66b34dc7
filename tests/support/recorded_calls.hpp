// While alive, the file system calls of the atomic files and folder replacements are recorded,
// as "<call> <path>" with the path a descriptor was opened on ("rename <from> <to>",
// "exchange <from> <to>"), and passed on. Calls named `failing` on a temporary file (a path
// ending in ".part") fail with EIO instead, and so does every call for which `fails_when`,
// given the recorded line, says so.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/atomic_file.hpp"

namespace glia::testing_support {

class RecordedCalls {
 public:
  explicit RecordedCalls(std::string failing = "",
                         std::function<bool(const std::string&)> fails_when = {})
      : failing_(std::move(failing)), fails_when_(std::move(fails_when)) {
    current_ = this;
    FileSystemCalls() = {&Open, &Write, &Close, &Fsync, &Rename, &Unlink, &Exchange};
  }
  ~RecordedCalls() {
    FileSystemCalls() = real_;
    current_ = nullptr;
  }
  RecordedCalls(const RecordedCalls&) = delete;
  RecordedCalls& operator=(const RecordedCalls&) = delete;

  std::vector<std::string> trace;

 private:
  // Records the call on `path` (and `to`); true when it is to fail.
  static bool Fails(const std::string& call, const std::string& path, const std::string& to = "") {
    const std::string line = call + " " + path + (to.empty() ? "" : " " + to);
    current_->trace.push_back(line);
    const bool fails = (call == current_->failing_ && path.ends_with(".part")) ||
                       (current_->fails_when_ && current_->fails_when_(line));
    if (fails) errno = EIO;
    return fails;
  }
  static int Open(const char* path, int flags, mode_t mode) {
    if (Fails("open", path)) return -1;
    const int fd = current_->real_.open(path, flags, mode);
    if (fd >= 0) current_->paths_[fd] = path;
    return fd;
  }
  static ssize_t Write(int fd, const void* data, std::size_t size) {
    return Fails("write", current_->paths_[fd]) ? -1 : current_->real_.write(fd, data, size);
  }
  static int Close(int fd) {
    const bool fails = Fails("close", current_->paths_[fd]);
    const int closed = current_->real_.close(fd);  // released even when reported as failed
    if (fails) errno = EIO;
    return fails ? -1 : closed;
  }
  static int Fsync(int fd) {
    return Fails("fsync", current_->paths_[fd]) ? -1 : current_->real_.fsync(fd);
  }
  static int Rename(const char* from, const char* to) {
    return Fails("rename", from, to) ? -1 : current_->real_.rename(from, to);
  }
  static int Unlink(const char* path) {
    return Fails("unlink", path) ? -1 : current_->real_.unlink(path);
  }
  static int Exchange(const char* from, const char* to) {
    return Fails("exchange", from, to) ? -1 : current_->real_.exchange(from, to);
  }

  static inline RecordedCalls* current_ = nullptr;
  const FileSystemCallTable real_ = FileSystemCalls();
  std::string failing_;
  std::function<bool(const std::string&)> fails_when_;
  std::map<int, std::string> paths_;
};

}  // namespace glia::testing_support
