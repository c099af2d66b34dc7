// parameter_docs: writes the parameter table of model/parameter_table.cpp into README.md and
// doc/glialink.1, between their marker lines; with --check, only says whether they agree.
//
// usage: parameter_docs [--check] SOURCE_FOLDER
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "driver/parameter_table.hpp"

namespace {

namespace fs = std::filesystem;

struct Document {
  const char* file;  // relative to the source folder
  std::string_view begin_marker;
  std::string_view end_marker;
  std::string body;
};

// `text` with the lines between the line starting with `begin` and the next line starting
// with `end` replaced by `body`; absent when a marker is missing.
std::optional<std::string> WithSection(const std::string& text, std::string_view begin,
                                       std::string_view end, const std::string& body) {
  const std::size_t begin_at = text.find(begin);
  if (begin_at == std::string::npos || (begin_at > 0 && text[begin_at - 1] != '\n'))
    return std::nullopt;
  const std::size_t body_at = text.find('\n', begin_at);
  if (body_at == std::string::npos) return std::nullopt;
  const std::size_t end_at = text.find(std::string("\n") + std::string(end), body_at);
  if (end_at == std::string::npos) return std::nullopt;
  return text.substr(0, body_at + 1) + body + text.substr(end_at + 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: parameter_docs [--check] SOURCE_FOLDER\n";
    return 2;
  }
  const fs::path root = argv[argc - 1];
  const Document documents[] = {
      {"README.md", "<!-- parameter table begins", "<!-- parameter table ends",
       glia::parameter_table::MarkdownTable()},
      {"doc/glialink.1", ".\\\" parameter entries begin", ".\\\" parameter entries end",
       glia::parameter_table::ManPageEntries()},
  };
  int status = 0;
  for (const Document& document : documents) {
    const fs::path path = root / document.file;
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || in.bad()) {
      std::cerr << path.string() << ": cannot be read\n";
      return 1;
    }
    const std::optional<std::string> updated =
        WithSection(text, document.begin_marker, document.end_marker, document.body);
    if (!updated) {
      std::cerr << path.string() << ": no lines starting with '" << document.begin_marker
                << "' and '" << document.end_marker << "'\n";
      return 1;
    }
    if (*updated == text) continue;
    if (check) {
      std::cerr << path.string()
                << ": the parameters differ from model/parameter_table.cpp; run "
                   "build/tools/parameter_docs . to rewrite them. Expected:\n"
                << document.body;
      status = 1;
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *updated;
    if (!out.flush()) {
      std::cerr << path.string() << ": cannot be written\n";
      return 1;
    }
    std::cout << "rewrote " << path.string() << "\n";
  }
  return status;
}
