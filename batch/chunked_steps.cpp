#include "batch/chunked_steps.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <stdexcept>

#include "driver/chunked_folder.hpp"
#include "platform/system/child_process.hpp"
#include "platform/system/file_text.hpp"
#include "platform/system/quoted.hpp"

namespace glia::chunked_steps {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds answer_timeout_c{3600};

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> Fields(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t end = line.find(separator);
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return fields;
    line.remove_prefix(end + 1);
  }
}

[[noreturn]] void NotAnAnswer(std::string_view what, std::string_view line) {
  throw std::runtime_error("glialink answered '" + std::string(line) + "', not " +
                           std::string(what));
}

std::optional<std::int64_t> Count(std::string_view text) {
  std::int64_t value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
    return std::nullopt;
  return value;
}

std::string Asked(const fs::path& glialink, const std::vector<std::string>& words) {
  std::vector<std::string> arguments = {glialink.string(), "--chunked-task"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  const child_process::CapturedOutput answer = child_process::Captured(arguments, answer_timeout_c);
  if (!answer.exit.succeeded())
    throw std::runtime_error("glialink --chunked-task " + words.front() + " " + words[1] +
                             (words.size() > 2 ? " " + words[2] : std::string()) + " ended with " +
                             answer.exit.Description() + " (its message is above)");
  return answer.out;
}

}  // namespace

std::vector<PlannedPass> ParsedPasses(std::string_view text) {
  std::vector<PlannedPass> passes;
  for (const std::string_view line : Lines(text)) {
    const std::vector<std::string_view> fields = Fields(line, '\t');
    if (fields.size() != 3 || fields[0].empty() || (fields[2] != "merge" && fields[2] != "none"))
      NotAnAnswer("a pass", line);
    PlannedPass pass{std::string(fields[0]), Count(fields[1]), fields[2] == "merge"};
    if (!pass.tasks && fields[1] != "later" && !fields[1].empty()) NotAnAnswer("a pass", line);
    passes.push_back(std::move(pass));
  }
  if (passes.empty()) throw std::runtime_error("glialink listed no pass");
  return passes;
}

PassStatus ParsedStatus(std::string_view text) {
  PassStatus status;
  bool counted = false;
  bool merged = false;
  for (const std::string_view line : Lines(text)) {
    const std::vector<std::string_view> fields = Fields(line, ' ');
    const std::optional<std::int64_t> value = fields.size() == 2 ? Count(fields[1]) : std::nullopt;
    if (fields.size() == 2 && fields[0] == "tasks" && value && !counted) {
      status.tasks = *value;
      counted = true;
    } else if (fields.size() == 2 && fields[0] == "pending" && value && counted && !merged &&
               *value < status.tasks &&
               (status.pending.empty() || *value > status.pending.back())) {
      status.pending.push_back(*value);
    } else if (fields.size() == 2 && fields[0] == "merge" && counted && !merged &&
               (fields[1] == "none" || fields[1] == "pending" || fields[1] == "done")) {
      status.merge = fields[1] == "none"      ? MergeState::none
                     : fields[1] == "pending" ? MergeState::pending
                                              : MergeState::done;
      merged = true;
    } else {
      NotAnAnswer("a line of a pass's status", line);
    }
  }
  if (!merged) throw std::runtime_error("glialink's status of a pass ends early");
  return status;
}

std::string PassesTable(const std::vector<PlannedPass>& passes) {
  std::string text = "pass\ttasks\tmerge\n";
  for (const PlannedPass& pass : passes)
    text += pass.name + "\t" + (pass.tasks ? std::to_string(*pass.tasks) : std::string()) + "\t" +
            (pass.has_merge ? "merge" : "none") + "\n";
  return text;
}

std::vector<PlannedPass> ReadPassesTable(const fs::path& dir) {
  const fs::path path = dir / chunked_folder::passes_c;
  const std::optional<std::string> text = FileText(path);
  if (!text)
    throw std::runtime_error(Quoted(dir) + " is not a planned chunked run: it has no " +
                             chunked_folder::passes_c + " (glialink-batch chunked plan writes it)");
  const std::string header = "pass\ttasks\tmerge\n";
  if (!text->starts_with(header))
    throw std::runtime_error(Quoted(path) + " does not start with the header of the passes");
  try {
    return ParsedPasses(std::string_view(*text).substr(header.size()));
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(Quoted(path) + ": " + error.what());
  }
}

std::vector<PlannedPass> AskPasses(const fs::path& glialink, const fs::path& dir) {
  return ParsedPasses(Asked(glialink, {dir.string(), "passes"}));
}

PassStatus AskStatus(const fs::path& glialink, const fs::path& dir, const std::string& pass) {
  return ParsedStatus(Asked(glialink, {dir.string(), pass, "status"}));
}

TaskRange GroupTasks(std::int64_t tasks, std::int64_t group, std::int64_t groups) {
  if (groups < 1 || group < 1 || group > groups)
    throw std::invalid_argument("group " + std::to_string(group) + " of " + std::to_string(groups) +
                                " does not exist");
  // Without overflow for any task count: tasks = q * groups + r.
  const std::int64_t q = tasks / groups;
  const std::int64_t r = tasks % groups;
  const auto start = [&](std::int64_t g) { return g * q + std::min(g, r); };
  return {start(group - 1), start(group)};
}

fs::path LogPath(const fs::path& dir, const std::string& pass, std::optional<std::int64_t> task,
                 std::string_view extension) {
  return dir / chunked_folder::logs_c / pass /
         ((task ? std::to_string(*task) : std::string(chunked_folder::merge_c)) +
          std::string(extension));
}

}  // namespace glia::chunked_steps
