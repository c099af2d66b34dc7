// What the command line asks for: a run of a parameter file (with its options), the usage
// text or the version, or what is wrong with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glia::command_line {

enum class InformationRequestKind { usage, version };

// The request of a first argument that is exactly "-h" or "--help" (usage) or "--version",
// provided nothing of that name exists in the working folder: a file called "--help" is a
// parameter file like any other. Absent for every other argument.
[[nodiscard]] std::optional<InformationRequestKind> InformationRequest(
    std::string_view first_argument);

// The words after the program name, read. An argument starting with '-' is an option unless
// something of that name exists in the working folder; -h, --help and --version count only
// as the first argument, --explain and --strict may come in any order before the parameter
// file, and words after the parameter file are ignored. A first argument "--chunked-task"
// asks for one step of a planned chunked run, the words after it naming the step.
struct CommandLineInvocation {
  enum class Kind { run, usage, version, missing_file, unknown_option, chunked_task };
  Kind kind = Kind::missing_file;
  std::string parameter_file;             // run
  std::string unknown_option;             // unknown_option: the first one
  std::vector<std::string> chunked_task;  // chunked_task: the words after --chunked-task
  bool explain = false;                   // --explain: detection diagnostics on standard error
  bool strict = false;                    // --strict: every warning is an error
};
[[nodiscard]] CommandLineInvocation Invocation(const std::vector<std::string>& arguments);

// Exit status of a command line that cannot be used: no parameter file, one that cannot be
// read, an unknown option.
inline constexpr int usage_error_status_c = 2;

// What the program does, the parameters of the parameter file with one line each, and an
// example; ends with a line break.
[[nodiscard]] std::string UsageText();

// "glialink <version>" and a line break.
[[nodiscard]] std::string VersionText();

}  // namespace glia::command_line
