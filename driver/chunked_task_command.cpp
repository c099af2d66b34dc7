#include "driver/chunked_task_command.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "driver/chunked_folder.hpp"
#include "driver/chunked_tasks.hpp"
#include "driver/command_line.hpp"
#include "driver/params.hpp"
#include "driver/run_setup.hpp"
#include "platform/system/progress.hpp"
#include "platform/system/quoted.hpp"
#include "platform/system/terminal_text.hpp"

namespace glia::chunked {
namespace {

namespace fs = std::filesystem;

struct UsageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

constexpr const char* usage_c =
    "usage: glialink --chunked-task DIR PASS INDEX|merge|status, or glialink --chunked-task DIR "
    "passes";

std::int64_t TaskIndex(const std::string& word) {
  std::int64_t index = -1;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), index);
  if (word.empty() || error != std::errc() || end != word.data() + word.size() || index < 0)
    throw UsageError("the task index must be a whole number from 0, or merge or status, not '" +
                     word + "'");
  return index;
}

const Pass& PassNamed(const std::vector<Pass>& passes, const std::string& name,
                      const fs::path& dir) {
  const auto found =
      std::ranges::find_if(passes, [&](const Pass& pass) { return pass.name == name; });
  if (found == passes.end()) {
    std::string names;
    for (const Pass& pass : passes) names += (names.empty() ? "'" : ", '") + pass.name + "'";
    throw std::runtime_error("the chunked run in " + Quoted(dir) + " has no pass '" + name +
                             "' (its passes: " + names + ")");
  }
  return *found;
}

// Refuses a step of `pass` while an earlier pass's merge is not done: its tasks would read
// what that merge writes.
void RequireEarlierMerges(const std::vector<Pass>& passes, const Pass& pass,
                          const DoneMarkers& markers) {
  for (const Pass& earlier : passes) {
    if (&earlier == &pass) return;
    if (earlier.merge && !markers.IsDone(earlier.name, std::nullopt))
      throw std::runtime_error("pass '" + pass.name + "' cannot start yet: " +
                               TaskName(earlier.name, std::nullopt) + " is not done");
  }
}

void PrintPasses(const std::vector<Pass>& passes, const DoneMarkers& markers, std::ostream& out) {
  bool known = true;  // the passes before are complete
  for (const Pass& pass : passes) {
    out << pass.name << '\t' << (known ? std::to_string(pass.task_count()) : "later") << '\t'
        << (pass.merge ? "merge" : "none") << '\n';
    known = known && IsComplete(pass, markers);
  }
}

void PrintStatus(const Pass& pass, const DoneMarkers& markers, std::ostream& out) {
  const std::int64_t count = pass.task_count();
  markers.RequireTaskCount(pass.name, count);
  out << "tasks " << count << '\n';
  for (const std::int64_t task : PendingTasks(pass, count, markers))
    out << "pending " << task << '\n';
  out << "merge "
      << (!pass.merge                               ? "none"
          : markers.IsDone(pass.name, std::nullopt) ? "done"
                                                    : "pending")
      << '\n';
}

void RunStep(const Pass& pass, const std::string& word, const DoneMarkers& markers) {
  std::optional<std::int64_t> task;
  if (word != chunked_folder::merge_c) {
    task = TaskIndex(word);
    const std::int64_t count = pass.task_count();
    markers.RequireTaskCount(pass.name, count);
    if (*task >= count)
      throw TaskError(pass.name, task,
                      "there is no such task: the pass has " + std::to_string(count) +
                          (count == 1 ? " task" : " tasks") + ", from 0");
  } else if (!pass.merge) {
    throw TaskError(pass.name, std::nullopt, "the pass has no merge");
  }
  (void)RunTask(pass, task, markers);
}

}  // namespace

bool IsFinishStep(const std::vector<std::string>& words) {
  return words.size() == 2 && words[1] == chunked_folder::finish_c;
}

std::string PlannedParameterFile(const std::vector<std::string>& words) {
  return (fs::path(words.at(0)) / chunked_folder::parameters_c).string();
}

fs::path PlannedScratch(const std::vector<std::string>& words) {
  return fs::absolute(words.at(0)).lexically_normal() / chunked_folder::scratch_c;
}

int ChunkedTaskCommand(const std::vector<std::string>& words, const PassesFactory& passes_of,
                       std::ostream& out, std::ostream& err) {
  try {
    if (words.size() != 2 && words.size() != 3) throw UsageError("wrong number of arguments");
    if (words.size() == 2 && words[1] != "passes")
      throw UsageError("'" + words[1] + "' is not a step");
    const fs::path dir = fs::absolute(words[0]).lexically_normal();
    const fs::path parameter_file = dir / chunked_folder::parameters_c;
    if (!fs::is_regular_file(parameter_file))
      throw std::runtime_error(Quoted(dir) + " is not a planned chunked run: it has no " +
                               chunked_folder::parameters_c +
                               " (glialink-batch chunked plan writes one)");
    const RunParameters parameters = parameter_file::Read(parameter_file);
    const fs::path scratch = dir / chunked_folder::scratch_c;
    const DoneMarkers markers(scratch, RunIdentity(parameters));
    progress::TerminalSink terminal;
    const RunContext context(run::ThreadCount(parameters), &terminal);
    const std::vector<Pass> passes = passes_of(parameters, scratch, context);
    if (words.size() == 2) {
      PrintPasses(passes, markers, out);
    } else {
      const Pass& pass = PassNamed(passes, words[1], dir);
      RequireEarlierMerges(passes, pass, markers);
      if (words[2] == "status")
        PrintStatus(pass, markers, out);
      else
        context.Use([&] { RunStep(pass, words[2], markers); });
    }
    out.flush();
    if (!out) throw std::runtime_error("standard output could not be written");
    return 0;
  } catch (const UsageError& error) {
    err << "glialink: --chunked-task: " << error.what() << "\n" << usage_c << std::endl;
    return command_line::usage_error_status_c;
  } catch (const std::exception& error) {
    out.flush();
    err << "glialink: " << Printable(error.what(), true) << std::endl;
    return 1;
  }
}

}  // namespace glia::chunked
