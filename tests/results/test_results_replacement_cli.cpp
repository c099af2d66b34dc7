// Results that replace an earlier run's as a whole: interrupted at random moments while the new
// results are written, the folder holds the earlier complete result or the new one, never a
// mix and never a file its summary does not list; files of other programs stay untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/tiff_io.hpp"
#include "tests/support/glialink_cli.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/example_volume.hpp"

namespace glia {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path glialink_c = testing_support::GlialinkExecutable();

// The files of a folder and their bytes, summary.json without its times (they change from run
// to run): its list of files stands for it.
using FileSet = std::map<std::string, std::string>;

FileSet FilesOf(const fs::path& folder) {
  FileSet files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    files[name] = entry.is_directory() ? "(folder)" : testing_support::FileText(entry.path());
  }
  if (const auto summary = files.find("summary.json"); summary != files.end())
    summary->second = nlohmann::json::parse(summary->second).at("files").dump();
  return files;
}

// The names summary.json lists, and summary.json itself.
std::set<std::string> Listed(const fs::path& folder) {
  std::set<std::string> names = {"summary.json"};
  const nlohmann::json summary =
      nlohmann::json::parse(testing_support::FileText(folder / "summary.json"));
  for (const auto& file : summary.at("files")) names.insert(file.at("name").get<std::string>());
  return names;
}

std::set<std::string> Names(const FileSet& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

// Hidden staging folders beside `folder`.
std::vector<fs::path> StagingBeside(const fs::path& folder) {
  std::vector<fs::path> found;
  const std::string prefix = "." + folder.filename().string() + ".staging-";
  std::error_code error;
  for (fs::directory_iterator it(folder.parent_path(), error), end; !error && it != end;
       it.increment(error))
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  return found;
}

pid_t Start(const fs::path& folder, const std::string& params) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
        chdir(folder.c_str()) != 0)
      _exit(127);
    alarm(120);
    execl(glialink_c.c_str(), glialink_c.c_str(), params.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

using testing_support::WaitFor;

class ResultsReplacement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_.emplace("glialink-replace");
    folder_ = temp_->path();
    // Two volumes whose results differ in their files: more somas with trees in "a".
    const std::pair<const char*, example_volume::Options> volumes[] = {
        {"a", {Shape{8, 620, 640}, 5, 5}}, {"b", {Shape{8, 600, 600}, 2, 2}}};
    for (const auto& [name, options] : volumes) {
      WriteTiffVolume(folder_ / (std::string(name) + ".tif"),
                      example_volume::Generated(options).volume);
      std::ofstream(folder_ / (std::string(name) + ".txt"))
          << example_volume::ParameterFile(std::string(name) + ".tif", options)
          << "output_dir = \"results\"\n";
    }
  }
  static void TearDownTestSuite() { temp_.reset(); }

  // A complete run of `name` into results/; its files.
  static FileSet CompleteRun(const std::string& name) {
    const testing_support::ProcessResult run =
        testing_support::Run(glialink_c, {name + ".txt"}, folder_);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return FilesOf(Results());
  }

  static fs::path Results() { return folder_ / "results"; }

  static inline std::optional<testing_support::TempFolder> temp_;
  static inline fs::path folder_;
};

TEST_F(ResultsReplacement, AnInterruptedReplacementLeavesTheEarlierOrTheNewResultWhole) {
  const FileSet b = CompleteRun("b");
  fs::remove_all(Results());
  const FileSet a = CompleteRun("a");
  ASSERT_NE(Names(a), Names(b));
  const fs::path saved_a = folder_ / "saved-a";
  fs::copy(Results(), saved_a);

  // The writing window: from the staging folder's appearance to the end of the run, the median
  // of a few runs (the machine may be busy).
  std::vector<std::chrono::microseconds> windows;
  std::vector<std::chrono::microseconds> runs;  // and whole runs
  for (int k = 0; k < 5; ++k) {
    const auto started = Clock::now();
    const pid_t pid = Start(folder_, "b.txt");
    std::optional<Clock::time_point> staged;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
      if (!staged && !StagingBeside(Results()).empty()) staged = Clock::now();
    if (staged)
      windows.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *staged));
    runs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started));
  }
  std::ranges::sort(runs);
  ASSERT_GE(windows.size(), 3u) << "the staging folder seldom showed";
  std::ranges::sort(windows);
  const std::chrono::microseconds window = windows[windows.size() / 2];

  // Each signal: at least 18 trials and at least 6 that it ends inside the window, at most 40.
  // The moment is uniform over the window as estimated; a run that finishes first narrows the
  // estimate, one that is cut widens it again, so that a busy machine moves the moments along.
  std::mt19937 random(20261225);
  std::map<int, int> interrupted;  // signal -> runs it ended inside the window
  int trials = 0;
  for (const int signal_number : {SIGTERM, SIGINT, SIGKILL}) {
    std::chrono::microseconds estimate = window;
    for (int k = 0; k < 40 && (k < 18 || interrupted[signal_number] < 6); ++k, ++trials) {
      SCOPED_TRACE("signal " + std::to_string(signal_number) + ", trial " + std::to_string(k));
      fs::remove_all(Results());
      fs::copy(saved_a, Results());
      const auto delay = std::chrono::microseconds(
          std::uniform_int_distribution<std::int64_t>(0, estimate.count())(random));
      const pid_t pid = Start(folder_, "b.txt");
      int status = 0;
      bool ended = false;
      // This run's staging folder: one left by a killed run may stand beside it.
      const fs::path staging =
          folder_ / (".results.staging-" + std::to_string(static_cast<long>(pid)));
      while (!ended && !fs::exists(staging)) ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) {
        std::this_thread::sleep_for(delay);
        kill(pid, signal_number);
        status = WaitFor(pid);
      }
      if (WIFSIGNALED(status)) {
        ++interrupted[signal_number];
        estimate = std::min(estimate * 11 / 10, window * 2);
      } else {
        estimate = estimate * 4 / 5;
      }

      const FileSet now = FilesOf(Results());
      ASSERT_TRUE(now.contains("summary.json")) << "no complete result after the interruption";
      EXPECT_EQ(Names(now), Listed(Results()));
      EXPECT_TRUE(now == a || now == b) << "a mix of the two results";
      // A handled signal takes the staging folder along; after SIGKILL the next run does.
      if (signal_number != SIGKILL) {
        EXPECT_TRUE(StagingBeside(Results()).empty());
      }
    }
  }
  EXPECT_GE(trials, 54);
  // Enough trials must end inside the window for the test to say anything.
  for (const auto& [signal_number, count] : interrupted) {
    SCOPED_TRACE(signal_number);
    EXPECT_GE(count, 6);
  }
  EXPECT_EQ(interrupted.size(), 3u);

  // Killed at any moment of the whole run, the preparation of the folder included.
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE("a kill at any moment, trial " + std::to_string(k));
    fs::remove_all(Results());
    fs::copy(saved_a, Results());
    const pid_t pid = Start(folder_, "b.txt");
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, runs[runs.size() / 2].count())(random)));
    kill(pid, SIGKILL);
    WaitFor(pid);
    const FileSet now = FilesOf(Results());
    ASSERT_TRUE(now.contains("summary.json"));
    EXPECT_EQ(Names(now), Listed(Results()));
    EXPECT_TRUE(now == a || now == b) << "a mix of the two results";
  }
  // A run after a killed one removes what it left.
  CompleteRun("b");
  EXPECT_TRUE(StagingBeside(Results()).empty());
}

// A folder that also holds files of other programs is updated file by file: those files stay,
// and the earlier result's files that the new one does not have go.
TEST_F(ResultsReplacement, OtherFilesStayAndTheEarlierResultsOwnFilesGo) {
  for (const bool other_file : {false, true}) {
    SCOPED_TRACE(other_file);
    fs::remove_all(Results());
    const FileSet b = CompleteRun("b");
    fs::remove_all(Results());
    CompleteRun("a");
    if (other_file) {
      std::ofstream(Results() / "notes.txt") << "kept\n";
      fs::create_directory(Results() / "figures");
    }
    FileSet after = CompleteRun("b");
    EXPECT_EQ(Names(after).size(), Names(b).size() + (other_file ? 2 : 0));
    if (other_file) {
      EXPECT_EQ(after["notes.txt"], "kept\n");
      EXPECT_TRUE(fs::is_directory(Results() / "figures"));
      after.erase("notes.txt");
      after.erase("figures");
    }
    EXPECT_EQ(after, b);
    EXPECT_TRUE(StagingBeside(Results()).empty());
  }
}

}  // namespace
}  // namespace glia
