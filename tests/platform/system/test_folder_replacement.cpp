// A folder's own set of files replaced as a whole: by the exchange of two folders, or file by
// file when another program's file stands in it; after a failure at any step the folder holds
// the earlier set or the new one whole, or no marker.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system/folder_replacement.hpp"
#include "tests/support/recorded_calls.hpp"
#include "tests/support/temp_folder.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using testing_support::RecordedCalls;
using FileSet = std::map<std::string, std::string>;  // name -> content

constexpr const char* marker_c = "summary.json";
const FileSet old_set_c = {
    {"summary.json", "old summary"}, {"a.csv", "old a"}, {"b.csv", "old b"}, {"gone.csv", "old"}};
const FileSet new_set_c = {
    {"a.csv", "new a"}, {"b.csv", "new b"}, {"c.csv", "new c"}, {"summary.json", "new summary"}};

bool IsOwn(const std::string& name) { return name.ends_with(".csv") || name == marker_c; }

class FolderReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder_);
    for (const auto& [name, content] : old_set_c) std::ofstream(folder_ / name) << content;
  }

  // The folder's files (the program's and the others), with their content.
  [[nodiscard]] FileSet Held() const {
    FileSet held;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      held[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in),
                                                std::istreambuf_iterator<char>()};
    }
    return held;
  }

  // Stages the new set (the marker last) and commits it, under `calls` when given.
  bool Replace(bool* exchanged = nullptr, std::string* staging = nullptr) {
    FolderReplacer replacement(folder_, IsOwn, marker_c);
    if (staging) *staging = replacement.staging().string();
    StagedFiles staged;
    for (const char* name : {"a.csv", "b.csv", "c.csv", "summary.json"})
      staged.StageText(replacement.staging() / name, new_set_c.at(name));
    try {
      replacement.Commit(staged);
    } catch (const std::runtime_error&) {
      return false;
    }
    if (exchanged) *exchanged = replacement.exchanged();
    return true;
  }

  // The names beside the folder: the staging folder is gone after a replacement.
  [[nodiscard]] std::vector<std::string> Beside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  testing_support::TempFolder temp_{"glialink-replacement"};
  const fs::path folder_ = fs::canonical(temp_.path()) / "out";
};

// Exactly the new set afterwards, whether the folders are exchanged (only the program's files
// in it) or the files go one by one (another program's file stays); no marker, table or
// staging folder of the earlier set is left.
TEST_F(FolderReplacement, LeavesExactlyTheNewSetByEitherWay) {
  const struct {
    const char* other_file;
    bool exchanged;
  } cases[] = {{nullptr, true}, {"notes.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other_file ? c.other_file : "only own files");
    fs::remove_all(folder_);
    SetUp();
    FileSet expected = new_set_c;
    if (c.other_file) {
      std::ofstream(folder_ / c.other_file) << "kept";
      expected[c.other_file] = "kept";
    }
    bool exchanged = !c.exchanged;
    ASSERT_TRUE(Replace(&exchanged));
    EXPECT_EQ(exchanged, c.exchanged);
    EXPECT_EQ(Held(), expected);
    EXPECT_EQ(Beside(), std::vector<std::string>{"out"});
  }
}

// A failure at each step of the file-by-file way in turn (each removal and each rename): the
// folder holds no marker, or the earlier or the new set whole with its marker; another
// program's file stays.
TEST_F(FolderReplacement, FailingAtEachStepFileByFileLeavesOneSetWholeOrNoMarker) {
  std::ofstream(folder_ / "notes.txt") << "kept";
  const auto own_part = [](FileSet held) {
    EXPECT_EQ(held["notes.txt"], "kept");
    held.erase("notes.txt");
    return held;
  };
  int steps = 0;
  for (int failing = 0;; ++failing) {
    SCOPED_TRACE("failing at step " + std::to_string(failing));
    ASSERT_LT(failing, 100) << "the replacement never completes";
    fs::remove_all(folder_);
    SetUp();
    std::ofstream(folder_ / "notes.txt") << "kept";
    int step = 0;
    bool replaced = false;
    {
      const RecordedCalls calls("", [&](const std::string& line) {
        const bool changes_folder = line.starts_with("rename ") || line.starts_with("unlink ");
        return changes_folder && line.find(folder_.string() + "/") != std::string::npos &&
               step++ == failing;
      });
      replaced = Replace();
    }
    const FileSet held = own_part(Held());
    if (replaced) {
      EXPECT_EQ(held, new_set_c);
      break;
    }
    ++steps;
    if (held.count(marker_c)) {
      EXPECT_TRUE(held == old_set_c || held == new_set_c);
    }
  }
  EXPECT_GT(steps, 5) << "the way file by file was not taken";
}

// The staging folder's entries reach the disk before the exchange, and the exchange itself
// after it, through the folder above.
TEST_F(FolderReplacement, TheExchangeComesAfterTheStagingFolderIsSyncedAndIsSyncedItself) {
  RecordedCalls calls;
  std::string staging;
  bool exchanged = false;
  ASSERT_TRUE(Replace(&exchanged, &staging));
  ASSERT_TRUE(exchanged);
  const std::vector<std::string>& trace = calls.trace;
  const auto at = [&](const std::string& line, std::size_t from = 0) {
    for (std::size_t k = from; k < trace.size(); ++k)
      if (trace[k] == line) return k;
    return trace.size();
  };
  const std::size_t exchange = at("exchange " + staging + " " + folder_.string());
  ASSERT_LT(exchange, trace.size());
  std::size_t last_entry = 0;
  for (std::size_t k = 0; k < exchange; ++k)
    if (trace[k].starts_with("rename ") && trace[k].ends_with(" " + staging + "/summary.json"))
      last_entry = k;
  ASSERT_GT(last_entry, 0u) << "the marker never entered the staging folder";
  EXPECT_LT(at("fsync " + staging, last_entry), exchange);
  EXPECT_LT(at("fsync " + folder_.parent_path().string(), exchange), trace.size());
}

}  // namespace
}  // namespace glia
