#include "platform/system/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/system/quoted.hpp"
#include "platform/system/run_errors.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

std::string Reason(int error) { return std::strerror(error); }

// Closes a descriptor on every path out of a scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) FileSystemCalls().close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports whether closing succeeded.
  [[nodiscard]] bool Close() {
    const int fd = std::exchange(fd_, -1);
    return FileSystemCalls().close(fd) == 0;
  }

 private:
  int fd_;
};

// Creates an empty file of a fresh hidden name next to `destination`, named `shown` in
// messages.
fs::path CreatedTemporaryFile(const fs::path& destination, const fs::path& shown) {
  static unsigned counter = 0;
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  const std::string stem = "." + destination.filename().string() + "." + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = folder / (stem + "-" + std::to_string(counter++) + ".part");
    const int fd =
        FileSystemCalls().open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      FileSystemCalls().close(fd);
      return candidate;
    }
    if (errno != EEXIST)
      throw OutputError("cannot write " + Quoted(shown) + ": cannot create a file in its folder (" +
                        Reason(errno) + ")");
  }
  throw OutputError("cannot write " + Quoted(shown) + ": no free temporary name in its folder");
}

// Flushes the file's data to disk.
void Synced(const fs::path& path, const fs::path& shown) {
  Descriptor file(FileSystemCalls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (file.get() < 0 || FileSystemCalls().fsync(file.get()) != 0 || !file.Close())
    throw OutputError("cannot write " + Quoted(shown) + ": the data cannot be flushed to disk (" +
                      Reason(errno) + ")");
}

// Flushes the folder entry of a rename; some file systems refuse fsync on folders, which
// leaves the rename as durable as the file system makes it.
void SyncedFolder(const fs::path& destination) {
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  Descriptor handle(FileSystemCalls().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (handle.get() >= 0) static_cast<void>(FileSystemCalls().fsync(handle.get()));
}

}  // namespace

FileSystemCallTable& FileSystemCalls() {
  static FileSystemCallTable calls{
      [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
      ::write,
      ::close,
      ::fsync,
      ::rename,
      ::unlink,
      [](const char* from, const char* to) {
        return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
      }};
  return calls;
}

AtomicFile::AtomicFile(fs::path destination, fs::path shown)
    : destination_(std::move(destination)),
      shown_(shown.empty() ? destination_ : std::move(shown)) {
  const interruption::Deferral deferred;  // no signal between creating and registering
  temporary_ = CreatedTemporaryFile(destination_, shown_);
  removal_on_interruption_.emplace(temporary_.string());
}

AtomicFile::~AtomicFile() {
  if (!pending_) return;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      shown_(std::move(other.shown_)),
      temporary_(std::move(other.temporary_)),
      pending_(std::exchange(other.pending_, false)),
      removal_on_interruption_(std::move(other.removal_on_interruption_)) {}

void AtomicFile::StartWriteBack() const {
#ifdef __linux__
  Descriptor file(FileSystemCalls().open(temporary_.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (file.get() >= 0)
    static_cast<void>(::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
#endif
}

void AtomicFile::Commit() {
  if (!pending_)
    throw std::logic_error("AtomicFile: " + Quoted(destination_) + " is already committed");
  Synced(temporary_, shown_);
  if (FileSystemCalls().rename(temporary_.c_str(), destination_.c_str()) != 0)
    throw OutputError("cannot write " + Quoted(shown_) +
                      ": the finished file cannot be renamed to its name (" + Reason(errno) + ")");
  pending_ = false;
  removal_on_interruption_.reset();
  SyncedFolder(destination_);
}

StagedFiles::StagedFiles(fs::path shown_folder) : shown_folder_(std::move(shown_folder)) {}

fs::path StagedFiles::Shown(const fs::path& destination) const {
  return shown_folder_ ? *shown_folder_ / destination.filename() : destination;
}

AtomicFile& StagedFiles::Stage(const fs::path& destination) {
  std::error_code error;
  if (fs::is_directory(destination, error))
    throw OutputError("cannot write " + Quoted(Shown(destination)) + ": a folder has that name");
  if (!files_.empty()) files_.back().StartWriteBack();
  return files_.emplace_back(destination, Shown(destination));
}

void StagedFiles::StageText(const fs::path& destination, std::string_view content) {
  const AtomicFile& file = Stage(destination);
  Descriptor out(
      FileSystemCalls().open(file.temporary_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0));
  if (out.get() < 0)
    throw OutputError("cannot write " + Quoted(file.shown()) + ": " + Reason(errno));
  while (!content.empty()) {
    const ssize_t written = FileSystemCalls().write(out.get(), content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0)
      throw OutputError("cannot write " + Quoted(file.shown()) + ": " + Reason(errno));
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!out.Close())
    throw OutputError("cannot write " + Quoted(file.shown()) + ": " + Reason(errno));
}

void StagedFiles::CommitAll() {
  if (!files_.empty()) files_.back().StartWriteBack();
  for (AtomicFile& file : files_) file.Commit();
}

std::vector<fs::path> StagedFiles::destinations() const {
  std::vector<fs::path> paths;
  for (const AtomicFile& file : files_) paths.push_back(file.destination());
  return paths;
}

void WriteFileAtomically(const fs::path& path, std::string_view content) {
  StagedFiles files;
  files.StageText(path, content);
  files.CommitAll();
}

}  // namespace glia
