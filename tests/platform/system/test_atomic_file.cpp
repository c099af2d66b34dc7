// Files that appear complete or not at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/system/atomic_file.hpp"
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

  testing_support::temp_folder_t temp_{"glialink-atomic"};
  const fs::path& folder_ = temp_.path();
};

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
