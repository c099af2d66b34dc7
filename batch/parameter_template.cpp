#include "batch/parameter_template.hpp"

#include <stdexcept>
#include <vector>

namespace glia::parameter_template {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// The name that `line` assigns to ("name = ..."), empty for comments, blank lines and lines
// that are no assignment.
std::string_view AssignedName(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  const std::size_t start = at;
  if (at == line.size() || !IsNameStart(line[at])) return {};
  while (at < line.size() && IsNameChar(line[at])) ++at;
  const std::string_view name = line.substr(start, at - start);
  while (at < line.size() && IsBlank(line[at])) ++at;
  return at < line.size() && line[at] == '=' ? name : std::string_view();
}

}  // namespace

std::string QuotedLiteral(std::string_view text, std::string_view what) {
  if (text.find_first_of("\r\n") != std::string_view::npos)
    throw std::invalid_argument(std::string(what) + " '" + std::string(text) +
                                "' holds a line break, which a parameter file cannot hold");
  const bool has_double = text.find('"') != std::string_view::npos;
  const bool has_single = text.find('\'') != std::string_view::npos;
  if (has_double && has_single)
    throw std::invalid_argument(
        std::string(what) + " '" + std::string(text) +
        "' holds both quote characters (\" and '); a parameter file string has no escapes, "
        "so it cannot be written: rename it");
  const char quote = has_double ? '\'' : '"';
  return quote + std::string(text) + quote;
}

std::string ForVolume(std::string_view template_text, const std::string& template_name,
                      const std::filesystem::path& data_path,
                      const std::filesystem::path& output_dir) {
  const std::string data_line = "data_path = " + QuotedLiteral(data_path.string(), "the volume");
  const std::string output_line =
      "output_dir = " + QuotedLiteral(output_dir.string(), "the output folder");
  std::string text;
  bool data_set = false;
  bool output_set = false;
  while (!template_text.empty()) {
    const std::size_t end = template_text.find('\n');
    const std::string_view line = template_text.substr(0, end);
    template_text.remove_prefix(end == std::string_view::npos ? template_text.size() : end + 1);
    const std::string_view name = AssignedName(line);
    if (name == "data_path") {
      text += data_line;
      data_set = true;
    } else if (name == "output_dir") {
      text += output_line;
      output_set = true;
    } else {
      text += line;
    }
    text += '\n';
  }
  if (!data_set) text += data_line + '\n';
  if (!output_set) text += output_line + '\n';

  // The result parses as glialink will read it, and says what it should.
  const RunParameters parameters = parameter_file::Parsed(text, template_name);
  if (parameters.data_path != data_path.string() || parameters.output_dir != output_dir.string())
    throw std::logic_error("the parameter file made from '" + template_name +
                           "' does not name the volume and output folder it should");
  return text;
}

}  // namespace glia::parameter_template
