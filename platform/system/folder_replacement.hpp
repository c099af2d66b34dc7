// The set of files that a program keeps in one folder, replaced as a whole: after any
// interruption the folder holds either the earlier set or the new one, never a mix.
//
// The new set is built in a hidden staging folder beside the target (".<name>.staging-<pid>")
// and, once complete and flushed, exchanged with the target in one step
// (renameat2 RENAME_EXCHANGE); the earlier set, now in the staging folder, is then removed.
// That needs a target that holds only the program's files: a file of another name, a folder or
// a link in it would be carried away. Otherwise, and where the exchange cannot be made (a file
// system without it, a target that is a mount point, a parent folder without write
// permission), the set is committed file by file: the marker file of the earlier set goes
// first, then the program's other files that the new set does not have, then the new files
// are renamed into place, the marker last. An interruption during that leaves no marker: the
// folder then holds no complete set, and the files of other programs stay untouched.
//
// The staging folder is removed when the run is interrupted by a handled signal; one left by
// a killed process is removed by the next replacement of the same target.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/atomic_file.hpp"
#include "platform/system/interruption.hpp"

namespace glia {

class FolderReplacer {
 public:
  // `folder` exists; `own` tells the names of the program's files in it; `marker` is the file
  // that marks a complete set (committed last). Creates the staging folder: beside `folder`
  // when possible, else inside it. Throws OutputError when neither can be created.
  FolderReplacer(std::filesystem::path folder, std::function<bool(const std::string&)> own,
                 std::string marker);
  // Removes the staging folder and what it holds unless Commit has finished.
  ~FolderReplacer();
  FolderReplacer(const FolderReplacer&) = delete;
  FolderReplacer& operator=(const FolderReplacer&) = delete;

  // Where the new files are to be staged: the staging folder.
  [[nodiscard]] const std::filesystem::path& staging() const { return staging_; }

  // Puts the files of `staged` (all in staging(), the marker among them) in place of the
  // folder's own files, as a whole when the folder allows it. Throws OutputError naming
  // the folder when a step fails. Returns the final paths of the files, in staging order.
  std::vector<std::filesystem::path> Commit(StagedFiles& staged);

  // Whether the last Commit exchanged the folders (false: it went file by file).
  [[nodiscard]] bool exchanged() const { return exchanged_; }

 private:
  [[nodiscard]] bool HoldsOnlyOwnFiles() const;
  void CommitFileByFile(const std::vector<std::string>& names);

  std::filesystem::path shown_;   // as given, for messages
  std::filesystem::path folder_;  // canonical
  std::function<bool(const std::string&)> own_;
  std::string marker_;
  std::filesystem::path staging_;
  bool beside_ = false;  // the staging folder is a sibling of the folder, not inside it
  bool exchanged_ = false;
  std::optional<interruption::TemporaryFileRegistration> removal_on_interruption_;
};

}  // namespace glia
