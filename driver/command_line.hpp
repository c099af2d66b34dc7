// What the command line may ask for besides a run: the usage text and the version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glia::command_line {

enum class request_t { usage, version };

// The request of a first argument that is exactly "-h" or "--help" (usage) or "--version",
// provided nothing of that name exists in the working folder: a file called "--help" is a
// parameter file like any other. Absent for every other argument.
[[nodiscard]] std::optional<request_t> InformationRequest(std::string_view first_argument);

// What the program does, the parameters of the parameter file with one line each, and an
// example; ends with a line break.
[[nodiscard]] std::string UsageText();

// "glialink <version>" and a line break.
[[nodiscard]] std::string VersionText();

}  // namespace glia::command_line
