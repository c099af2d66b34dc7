#include "platform/system/folder_replacement.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/system/quoted.hpp"
#include "platform/system/run_errors.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

std::string Reason(int error) { return std::strerror(error); }

// "<prefix><pid>" names a staging folder of process pid.
std::string StagingName(const std::string& prefix, pid_t pid) {
  return prefix + std::to_string(pid);
}

// Removes the staging folders under `parent` whose names start with `prefix` and whose process
// has ended: left by a run that was killed.
void RemoveStaleStaging(const fs::path& parent, const std::string& prefix) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const std::string digits = name.substr(prefix.size());
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (digits.size() > 9) continue;
    const auto pid = static_cast<pid_t>(std::stol(digits));
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) fs::remove_all(entry, ignored);
  }
}

// Flushes a folder's entries; some file systems refuse fsync on folders.
void SyncFolder(const fs::path& folder) {
  const FileSystemCallTable& calls = FileSystemCalls();
  const int fd = calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  static_cast<void>(calls.fsync(fd));
  calls.close(fd);
}

// Creates an empty folder at `path`, owner-only until the commit; false when it cannot.
bool CreatedFolder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  std::error_code ignored;  // our own pid's leftover: a folder no live run of ours uses
  fs::remove_all(path, ignored);
  return ::mkdir(path.c_str(), 0700) == 0;
}

}  // namespace

FolderReplacer::FolderReplacer(fs::path folder, std::function<bool(const std::string&)> own,
                               std::string marker)
    : shown_(folder), own_(std::move(own)), marker_(std::move(marker)) {
  std::error_code error;
  folder_ = fs::canonical(folder, error);
  if (error)
    throw OutputError("cannot write in the output folder " + Quoted(folder) + ": " +
                      error.message());
  const std::string sibling_prefix = "." + folder_.filename().string() + ".staging-";
  const std::string inner_prefix = ".staging-";
  const interruption::Deferral deferred;  // no signal between creating and registering
  RemoveStaleStaging(folder_, inner_prefix);
  if (folder_.has_filename() && folder_ != folder_.root_path()) {
    RemoveStaleStaging(folder_.parent_path(), sibling_prefix);
    staging_ = folder_.parent_path() / StagingName(sibling_prefix, ::getpid());
    beside_ = CreatedFolder(staging_);
  }
  if (!beside_) {
    staging_ = folder_ / StagingName(inner_prefix, ::getpid());
    if (!CreatedFolder(staging_))
      throw OutputError("cannot write in the output folder " + Quoted(shown_) +
                        ": cannot create a folder for the new files (" + Reason(errno) + ")");
  }
  removal_on_interruption_.emplace(staging_.string());
}

FolderReplacer::~FolderReplacer() {
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
}

bool FolderReplacer::HoldsOnlyOwnFiles() const {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, error)) {
    std::error_code status_error;
    if (!entry.is_regular_file(status_error) || entry.is_symlink(status_error)) return false;
    if (!own_(entry.path().filename().string())) return false;
  }
  return !error;
}

std::vector<fs::path> FolderReplacer::Commit(StagedFiles& staged) {
  std::vector<std::string> names;
  for (const fs::path& destination : staged.destinations())
    names.push_back(destination.filename().string());
  staged.CommitAll();
  SyncFolder(staging_);

  exchanged_ = false;
  if (beside_ && HoldsOnlyOwnFiles()) {
    // The new folder takes the old one's permissions (and owner, when that can be given).
    struct stat old_folder {};
    if (::stat(folder_.c_str(), &old_folder) == 0) {
      static_cast<void>(::chmod(staging_.c_str(), old_folder.st_mode & 07777));
      if (::geteuid() == 0)
        static_cast<void>(::chown(staging_.c_str(), old_folder.st_uid, old_folder.st_gid));
    }
    exchanged_ = FileSystemCalls().exchange(staging_.c_str(), folder_.c_str()) == 0;
  }
  if (exchanged_) {
    SyncFolder(folder_.parent_path());
  } else {
    // Refused before anything changes: a folder of a result's name cannot be replaced by it.
    for (const std::string& name : names) {
      std::error_code error;
      if (fs::is_directory(fs::symlink_status(folder_ / name, error)))
        throw OutputError("cannot write " + Quoted(shown_ / name) + ": a folder has that name");
    }
    CommitFileByFile(names);
  }
  // The staging folder now holds the earlier set, or nothing: either goes.
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
  removal_on_interruption_.reset();

  std::vector<fs::path> paths;
  for (const std::string& name : names) paths.push_back(folder_ / name);
  return paths;
}

void FolderReplacer::CommitFileByFile(const std::vector<std::string>& names) {
  const auto fail = [&](const std::string& what, const fs::path& path) {
    throw OutputError("cannot replace the results in " + Quoted(shown_) + ": " + what + " " +
                      Quoted(shown_ / path.filename()) + " (" + Reason(errno) + ")");
  };
  // No marker, no complete set: the earlier marker goes before anything else changes.
  const fs::path old_marker = folder_ / marker_;
  if (FileSystemCalls().unlink(old_marker.c_str()) != 0 && errno != ENOENT)
    fail("cannot remove", old_marker);
  SyncFolder(folder_);
  // The program's files that the new set does not have would stand beside its marker unlisted.
  std::error_code error;
  std::vector<fs::path> stale;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code status_error;
    if (entry.path() == staging_ || !entry.is_regular_file(status_error) || !own_(name) ||
        std::ranges::find(names, name) != names.end())
      continue;
    stale.push_back(entry.path());
  }
  for (const fs::path& path : stale)
    if (FileSystemCalls().unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove", path);
  std::vector<std::string> order = names;
  std::stable_partition(order.begin(), order.end(),
                        [&](const std::string& name) { return name != marker_; });
  for (const std::string& name : order) {
    const fs::path to = folder_ / name;
    if (FileSystemCalls().rename((staging_ / name).c_str(), to.c_str()) != 0)
      fail("cannot put in place", to);
  }
  SyncFolder(folder_);
}

}  // namespace glia
