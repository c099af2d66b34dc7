// Files that appear complete or not at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system/atomic_file.hpp"
#include "platform/system/quoted.hpp"
#include "platform/system/run_errors.hpp"
#include "tests/support/recorded_calls.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;

std::string TextOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AtomicFolder : public ::testing::Test {
 protected:
  [[nodiscard]] std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    return names;
  }

  testing_support::TempFolder temp_{"glialink-atomic"};
  const fs::path& folder_ = temp_.path();
};

using testing_support::RecordedCalls;

// Where `step` is in `trace` at or after `from`; trace.size() when it is not.
std::size_t Find(const std::vector<std::string>& trace, const std::string& step, std::size_t from) {
  while (from < trace.size() && trace[from] != step) ++from;
  return from;
}

TEST_F(AtomicFolder, EachFileReachesTheDiskBeforeItsRenameAndTheRenameAfter) {
  RecordedCalls calls;
  StagedFiles files;
  files.StageText(folder_ / "a.csv", "a\n");
  files.StageText(folder_ / "b.csv", "b\n");
  files.CommitAll();
  ASSERT_EQ(TextOf(folder_ / "b.csv"), "b\n");

  for (const std::string name : {"a.csv", "b.csv"}) {
    SCOPED_TRACE(name);
    const std::string destination = (folder_ / name).string();
    std::string temporary;
    for (const std::string& step : calls.trace)
      if (step.starts_with("rename ") && step.ends_with(" " + destination))
        temporary = step.substr(7, step.size() - 8 - destination.size());
    ASSERT_NE(temporary, "") << "no rename to " << destination;
    // Written, flushed (closed), synced to disk, renamed, and the rename synced in its folder.
    const std::vector<std::string> order = {
        "write " + temporary, "close " + temporary, "fsync " + temporary,
        "rename " + temporary + " " + destination, "fsync " + folder_.string()};
    std::size_t at = 0;
    for (const std::string& step : order) {
      at = Find(calls.trace, step, at);
      ASSERT_LT(at, calls.trace.size()) << "missing or out of order: " << step;
    }
    const std::size_t synced = Find(calls.trace, "fsync " + temporary, 0);
    EXPECT_EQ(Find(calls.trace, "write " + temporary, synced), calls.trace.size())
        << "written after its fsync";
  }
}

// Each failure names the file; files staged for another folder go by the path they will have
// there, never by the folder they are written in.
TEST_F(AtomicFolder, AFailingStepLeavesTheOldFileAndNoTemporaryOne) {
  for (const std::string call : {"open", "write", "close", "fsync", "rename"})
    for (const bool staged_for_results : {false, true}) {
      SCOPED_TRACE(call + (staged_for_results ? ", staged for results/" : ""));
      std::ofstream(folder_ / "table.csv") << "old";
      try {
        const RecordedCalls calls(call);
        StagedFiles files = staged_for_results ? StagedFiles("results") : StagedFiles();
        files.StageText(folder_ / "table.csv", "new");
        files.CommitAll();
        ADD_FAILURE() << "no error";
      } catch (const OutputError& error) {
        const std::string message = error.what();
        const fs::path named =
            staged_for_results ? fs::path("results/table.csv") : folder_ / "table.csv";
        EXPECT_TRUE(message.starts_with("cannot write " + Quoted(named) + ": ")) << message;
        if (staged_for_results) {
          EXPECT_EQ(message.find(folder_.string()), std::string::npos) << message;
        }
      }
      EXPECT_EQ(TextOf(folder_ / "table.csv"), "old");
      EXPECT_EQ(Names(), std::set<std::string>{"table.csv"});
    }
}

TEST_F(AtomicFolder, ACommittedFileReplacesTheOldOneAndLeavesNoTemporaryFile) {
  std::ofstream(folder_ / "table.csv") << "old";
  WriteFileAtomically(folder_ / "table.csv", "a,b\n1,2\n");
  EXPECT_EQ(TextOf(folder_ / "table.csv"), "a,b\n1,2\n");
  EXPECT_EQ(Names(), std::set<std::string>{"table.csv"});
}

TEST_F(AtomicFolder, AFileNeverCommittedLeavesNothing) {
  {
    AtomicFile file(folder_ / "labels.tif");
    std::ofstream(file.temporary_path()) << "half a volume";
    EXPECT_EQ(file.temporary_path().parent_path(), folder_);
    EXPECT_TRUE(file.temporary_path().filename().string().starts_with(".labels.tif."));
    EXPECT_FALSE(fs::exists(folder_ / "labels.tif"));
  }
  EXPECT_TRUE(Names().empty());
}

TEST_F(AtomicFolder, StagedFilesAppearOnlyAllTogether) {
  {
    StagedFiles files;
    files.StageText(folder_ / "a.csv", "a\n");
    files.StageText(folder_ / "b.csv", "b\n");
    // A failure before CommitAll: neither file shows.
  }
  EXPECT_TRUE(Names().empty());

  StagedFiles files;
  files.StageText(folder_ / "a.csv", "a\n");
  files.StageText(folder_ / "b.csv", "b\n");
  for (const auto& name : Names()) EXPECT_TRUE(name.starts_with(".")) << name;
  files.CommitAll();
  EXPECT_EQ(Names(), (std::set<std::string>{"a.csv", "b.csv"}));
  EXPECT_EQ(TextOf(folder_ / "b.csv"), "b\n");
  EXPECT_EQ(files.destinations(), (std::vector<fs::path>{folder_ / "a.csv", folder_ / "b.csv"}));
}

TEST_F(AtomicFolder, RefusesAFolderNameAndAMissingFolder) {
  fs::create_directory(folder_ / "summary.json");
  {
    StagedFiles files;
    files.StageText(folder_ / "a.csv", "a\n");
    EXPECT_THROW(files.Stage(folder_ / "summary.json"), std::runtime_error);
  }
  EXPECT_EQ(Names(), std::set<std::string>{"summary.json"});
  try {
    WriteFileAtomically(folder_ / "absent" / "a.csv", "a\n");
    FAIL() << "no error for a missing folder";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("absent/a.csv"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace glia
