// Files that appear complete or not at all: each is written under a hidden temporary name in
// its destination folder and renamed to its final name only once it is complete and flushed
// to disk. A rename within one folder replaces the name in one step, so a reader (or a run
// that stops half way) never sees a partly written file under the final name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/system/interruption.hpp"

namespace glia {

// The system calls through which the files below (and the folders of FolderReplacer)
// are created, written, replaced and made durable, in one place so that a test can put
// recording or failing ones in their stead. Each behaves as the call of its name; `exchange`
// swaps two paths in one step (renameat2 with RENAME_EXCHANGE).
struct FileSystemCallTable {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*close)(int fd);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*exchange)(const char* from, const char* to);
};

// The calls in use: the system's own unless a test has replaced them.
[[nodiscard]] FileSystemCallTable& FileSystemCalls();

// One file being written. The constructor creates an empty temporary file next to
// `destination` (".<name>.<pid>-<n>.part"); write it through temporary_path(), then Commit().
// A file that is never committed is removed when the object goes. Failures throw
// OutputError naming the file `shown` (`destination` when empty): a file staged in a
// folder that is moved into place afterwards goes by the path it will have.
class AtomicFile {
 public:
  explicit AtomicFile(std::filesystem::path destination, std::filesystem::path shown = {});
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;

  [[nodiscard]] const std::filesystem::path& destination() const { return destination_; }
  [[nodiscard]] const std::filesystem::path& temporary_path() const { return temporary_; }
  // How the messages name the file.
  [[nodiscard]] const std::filesystem::path& shown() const { return shown_; }

  // Asks the system to start writing the temporary file to disk now, without waiting, so that
  // the flush of Commit finds less to do. For a file that is complete.
  void StartWriteBack() const;

  // Flushes the temporary file to disk and renames it to the destination, replacing a file
  // of that name. Throws OutputError naming the file when either step fails; the
  // temporary file is then removed.
  void Commit();

 private:
  std::filesystem::path destination_;
  std::filesystem::path shown_;
  std::filesystem::path temporary_;
  bool pending_ = true;  // the temporary file exists and is ours to remove
  // Removes the temporary file when the run is interrupted by a signal; absent once committed.
  std::optional<interruption::TemporaryFileRegistration> removal_on_interruption_;
};

// Several files of one result set: every file is written under its temporary name first, and
// only CommitAll renames them, in the order they were staged, so that a failure while writing
// any of them leaves none of the set under its final name. A file counts as complete once the
// next one is staged: its write-back to disk starts then.
class StagedFiles {
 public:
  StagedFiles() = default;
  // Files staged in one folder for `shown_folder`, where the messages name them.
  explicit StagedFiles(std::filesystem::path shown_folder);

  // A new temporary file for `destination`; throws OutputError when `destination` is
  // an existing folder or the temporary file cannot be created. The reference stays valid
  // until the next call.
  AtomicFile& Stage(const std::filesystem::path& destination);
  // Stages `content` as the whole text of `destination`.
  void StageText(const std::filesystem::path& destination, std::string_view content);
  // Renames every staged file to its destination, in staging order.
  void CommitAll();

  [[nodiscard]] std::vector<std::filesystem::path> destinations() const;

 private:
  // How the messages name the file staged as `destination`.
  [[nodiscard]] std::filesystem::path Shown(const std::filesystem::path& destination) const;

  std::optional<std::filesystem::path> shown_folder_;
  std::vector<AtomicFile> files_;
};

// Writes `content` to `path` through an AtomicFile.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace glia
