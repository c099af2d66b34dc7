// A small list of passes in the shape of a chunked run's, for the tests of the task loop,
// of "glialink --chunked-task" and of glialink-batch's chunked commands:
//
//   "tiles"   5 tasks, each writing tiles/<i>.txt from its index and min_area_c, then a merge
//             writing tiles/all.txt and the pass's console line
//   "spread"  as many tasks as tiles/all.txt has lines, plus 2 (known only after the merge
//             before it), each writing spread/<i>.txt; no merge
// and the last step, FakeFinish: results.txt in output_dir from every spread file, and the
// console of the run on standard output.
//
// Each task appends "<pass> <index>" to executions.log in the scratch folder as it starts and
// writes its process id to started/<pass>-<index>. GLIALINK_TEST_SLOW_TASK="<pass> <index>"
// makes that task wait 60 s after it has started; GLIALINK_TEST_FAILING_TASK likewise makes it
// fail, naming its chunk.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/chunked_folder.hpp"
#include "driver/chunked_passes.hpp"
#include "driver/chunked_tasks.hpp"
#include "driver/params.hpp"
#include "platform/system/atomic_file.hpp"
#include "platform/system/file_text.hpp"

namespace glia::testing_support {

inline void AppendLine(const std::filesystem::path& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) throw std::runtime_error("cannot append to " + path.string());
  const std::string text = line + "\n";
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) throw std::runtime_error("cannot append to " + path.string());
}

inline bool NamedBy(const char* setting, const std::string& pass, std::int64_t task) {
  const char* value = std::getenv(setting);
  return value != nullptr && std::string(value) == pass + " " + std::to_string(task);
}

inline std::string RequiredText(const std::filesystem::path& path) {
  const std::optional<std::string> text = FileText(path);
  if (!text) throw std::runtime_error("missing " + path.string());
  return *text;
}

inline std::int64_t SpreadCount(const std::filesystem::path& scratch) {
  const std::string all = RequiredText(scratch / "tiles" / "all.txt");
  return static_cast<std::int64_t>(std::count(all.begin(), all.end(), '\n')) + 2;
}

inline std::vector<chunked::Pass> FakePasses(const RunParameters& parameters,
                                             const std::filesystem::path& scratch,
                                             const RunContext&) {
  namespace fs = std::filesystem;
  const std::string seed = std::to_string(parameters.min_area_c);
  const fs::path output_dir = parameters.output_dir.value_or(scratch.string());
  const auto started = [scratch](const std::string& pass, std::int64_t task) {
    fs::create_directories(scratch / "started");
    AppendLine(scratch / "executions.log", pass + " " + std::to_string(task));
    WriteFileAtomically(scratch / "started" / (pass + "-" + std::to_string(task)),
                        std::to_string(getpid()));
    if (NamedBy("GLIALINK_TEST_SLOW_TASK", pass, task))
      std::this_thread::sleep_for(std::chrono::seconds(60));
    if (NamedBy("GLIALINK_TEST_FAILING_TASK", pass, task))
      throw std::runtime_error("chunk " + std::to_string(task) + " [0, 0, " +
                               std::to_string(8 * task) + "] cannot be read");
  };
  std::vector<chunked::Pass> passes;
  passes.push_back({"tiles",
                    [] { return std::int64_t{5}; },
                    [=](std::int64_t task) {
                      started("tiles", task);
                      fs::create_directories(scratch / "tiles");
                      WriteFileAtomically(scratch / "tiles" / (std::to_string(task) + ".txt"),
                                          "tile " + std::to_string(task) + " of " + seed + "\n");
                    },
                    [=] {
                      std::string all;
                      for (int task = 0; task < 5; ++task)
                        all += RequiredText(scratch / "tiles" / (std::to_string(task) + ".txt"));
                      WriteFileAtomically(scratch / "tiles" / "all.txt", all);
                      WriteFileAtomically(scratch / "tiles" / "console.txt",
                                          "tiles: 5 of " + seed + "\n");
                    },
                    1,
                    {}});
  const auto spread_count = [=] { return SpreadCount(scratch); };
  passes.push_back({"spread",
                    spread_count,
                    [=](std::int64_t task) {
                      started("spread", task);
                      fs::create_directories(scratch / "spread");
                      WriteFileAtomically(scratch / "spread" / (std::to_string(task) + ".txt"),
                                          "spread " + std::to_string(task * task) + "\n");
                    },
                    {},
                    1,
                    {}});
  return passes;
}

// The last step over a planned folder whose passes are all done.
inline void FakeFinish(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const RunParameters parameters = parameter_file::Read(dir / chunked_folder::parameters_c);
  const fs::path scratch = dir / chunked_folder::scratch_c;
  const RunContext context(1);
  const chunked::DoneMarkers markers(scratch, chunked::RunIdentity(parameters));
  for (const chunked::Pass& pass : FakePasses(parameters, scratch, context))
    if (!chunked::IsComplete(pass, markers))
      throw std::runtime_error("pass '" + pass.name + "' is not done");
  AppendLine(scratch / "executions.log", "finish");
  std::string results = RequiredText(scratch / "tiles" / "all.txt");
  for (std::int64_t k = 0; k < SpreadCount(scratch); ++k)
    results += RequiredText(scratch / "spread" / (std::to_string(k) + ".txt"));
  const fs::path output_dir = *parameters.output_dir;
  fs::create_directories(output_dir);
  WriteFileAtomically(output_dir / "results.txt", results);
  std::cout << RequiredText(scratch / "tiles" / "console.txt") << "finish: " << SpreadCount(scratch)
            << " spread files\n";
}

}  // namespace glia::testing_support
