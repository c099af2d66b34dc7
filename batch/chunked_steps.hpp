// What glialink says of a planned chunked run: its passes, and the tasks of a pass that are
// still to run. glialink-batch asks it ("glialink --chunked-task DIR passes", "... PASS
// status") rather than linking the analysis; these are its answers, read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glia::chunked_steps {

struct PlannedPass {
  std::string name;
  std::optional<std::int64_t> tasks;  // none while the passes before it are not complete
  bool has_merge = false;
};

enum class MergeState { none, pending, done };

struct PassStatus {
  std::int64_t tasks = 0;
  std::vector<std::int64_t> pending;  // without a valid done marker, in order
  MergeState merge = MergeState::none;
};

// The answer of "passes", and of "PASS status"; throws std::runtime_error quoting a line that
// is not one.
[[nodiscard]] std::vector<PlannedPass> ParsedPasses(std::string_view text);
[[nodiscard]] PassStatus ParsedStatus(std::string_view text);

// DIR/passes.tsv: a header row, then the passes as "passes" lists them.
[[nodiscard]] std::string PassesTable(const std::vector<PlannedPass>& passes);
[[nodiscard]] std::vector<PlannedPass> ReadPassesTable(const std::filesystem::path& dir);

// Asks `glialink` for the passes of DIR, or the status of one pass. Throws std::runtime_error
// with glialink's message when it refuses.
[[nodiscard]] std::vector<PlannedPass> AskPasses(const std::filesystem::path& glialink,
                                                 const std::filesystem::path& dir);
[[nodiscard]] PassStatus AskStatus(const std::filesystem::path& glialink,
                                   const std::filesystem::path& dir, const std::string& pass);

// The tasks of group `group` (from 1) of `groups` over `tasks` tasks: a run of consecutive
// indices, the groups as even as they can be.
struct TaskRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};
[[nodiscard]] TaskRange GroupTasks(std::int64_t tasks, std::int64_t group, std::int64_t groups);

// The step's log files: DIR/logs/<pass>/<task or merge>.out and .err.
[[nodiscard]] std::filesystem::path LogPath(const std::filesystem::path& dir,
                                            const std::string& pass,
                                            std::optional<std::int64_t> task,
                                            std::string_view extension);

}  // namespace glia::chunked_steps
