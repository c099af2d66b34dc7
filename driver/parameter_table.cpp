#include "driver/parameter_table.hpp"

#include <algorithm>
#include <cctype>

namespace glia::parameter_table {
namespace {

using enum Need;

constexpr std::size_t name_column_c = 26;
constexpr std::size_t help_width_c = 78;

// `text` broken between words into lines of at most `width` characters after `indent`
// spaces; the first line's indent is left to the caller.
std::string Wrapped(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out;
  std::size_t column = indent;
  bool line_start = true;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line_start && column + 1 + word.size() > width) {
      out += '\n' + std::string(indent, ' ');
      column = indent;
      line_start = true;
    }
    if (!line_start) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_start = false;
  }
  return out;
}

// The meaning as a sentence on its own: capital first letter, final full stop.
std::string Sentence(std::string_view meaning) {
  std::string sentence(meaning);
  if (!sentence.empty())
    sentence.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  return sentence + '.';
}

std::string NeedText(const Parameter& p) {
  switch (p.need) {
    case required:
      return "required";
    case defaulted:
      return "default " + std::string(p.default_value);
    default:
      return "optional";
  }
}

// Man page text: a backslash is written \e, a leading full stop or quote is escaped.
std::string Roff(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '\\' ? std::string("\\e") : std::string(1, c);
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::string HelpSection() {
  std::string out;
  for (const Parameter& p : Parameters()) {
    std::string meaning(p.meaning);
    if (p.need == optional) meaning = "optional: " + meaning;
    if (p.need == defaulted) meaning += "; default " + std::string(p.default_value);
    // A name too long for its column gets a line of its own.
    out += "  " + std::string(p.name);
    if (2 + p.name.size() + 1 > name_column_c)
      out += '\n' + std::string(name_column_c, ' ');
    else
      out += std::string(name_column_c - 2 - p.name.size(), ' ');
    out += Wrapped(meaning, name_column_c, help_width_c) + '\n';
  }
  out += "The parameters without a default and not marked optional are required.\n";
  return out;
}

std::string MarkdownTable() {
  std::string out = "| Parameter | Kind | Required or default | Meaning |\n|---|---|---|---|\n";
  for (const Parameter& p : Parameters()) {
    std::string need = NeedText(p);
    if (p.need == defaulted) need = "default `" + std::string(p.default_value) + "`";
    out += "| `" + std::string(p.name) + "` | " + std::string(KindName(p.kind)) + " | " + need +
           " | " + std::string(p.meaning) + " |\n";
  }
  return out;
}

std::string ManPageEntries() {
  std::string out;
  for (const Parameter& p : Parameters()) {
    std::string kind(KindName(p.kind));
    kind.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(kind.front())));
    out += ".TP\n.B " + std::string(p.name) + "\n" +
           Roff(kind + ", " + NeedText(p) + ". " + Sentence(p.meaning)) + "\n";
  }
  return out;
}

}  // namespace glia::parameter_table
