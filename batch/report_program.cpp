#include "batch/report_program.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace glia::batch_report {

namespace fs = std::filesystem;

namespace {

constexpr const char* program_name_c = "batch_report.py";

}  // namespace

fs::path Program(const fs::path& batch_program) {
  if (const char* path = std::getenv("GLIALINK_BATCH_REPORT"); path != nullptr && *path != '\0')
    return path;
  const fs::path folder = batch_program.parent_path();
  const fs::path candidates[] = {folder / program_name_c,
                                 folder / ".." / "share" / "glialink" / program_name_c};
  for (const fs::path& candidate : candidates)
    if (fs::is_regular_file(candidate)) return candidate.lexically_normal();
  throw std::runtime_error("cannot find the report program " + std::string(program_name_c) +
                           " in '" + folder.string() + "' nor in '" +
                           candidates[1].parent_path().lexically_normal().string() +
                           "' (set GLIALINK_BATCH_REPORT to its path)");
}

std::string Interpreter() {
  if (const char* path = std::getenv("GLIALINK_PYTHON"); path != nullptr && *path != '\0')
    return path;
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

void Become(const std::vector<std::string>& arguments) {
  std::vector<char*> words;
  for (const std::string& word : arguments) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  execvp(words[0], words.data());
  throw std::runtime_error("cannot run the report program with '" + arguments[0] +
                           "': " + std::strerror(errno) +
                           " (set GLIALINK_PYTHON to a Python 3 interpreter)");
}

}  // namespace glia::batch_report
