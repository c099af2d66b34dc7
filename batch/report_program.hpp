// Finding and starting the program of glialink-batch report (batch_report.py).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace glia::batch_report {

// The report program: $GLIALINK_BATCH_REPORT when set, else batch_report.py beside
// `batch_program` (the build folder), else in ../share/glialink/ from it (an installation).
// Throws std::runtime_error naming the places looked at when none holds it.
[[nodiscard]] std::filesystem::path Program(const std::filesystem::path& batch_program);

// The Python interpreter: $GLIALINK_PYTHON when set, else Debian's /usr/bin/python3 (whose
// packages the report needs) when it exists, else python3 from PATH.
[[nodiscard]] std::string Interpreter();

// Replaces this process with `arguments` (the program looked up in PATH when it holds no
// '/'); throws std::runtime_error when it cannot be started, naming it.
[[noreturn]] void Become(const std::vector<std::string>& arguments);

}  // namespace glia::batch_report
