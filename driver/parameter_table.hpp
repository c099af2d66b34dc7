// The parameters of the parameter file, each once: name, kind, whether it must be set, and
// what it means. The reader of the file, `glialink --help`, the man page and the README take
// their list from here (tests/driver/test_parameter_table.cpp holds the last two to it).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace glia::parameter_table {

enum class kind_t { string, switch_value, number, integer, array_1d, array_2d };

enum class need_t {
  required,   // a file without it is refused
  defaulted,  // takes `default_value` when not set
  optional,   // absent when not set
};

struct parameter_t {
  std::string_view name;
  kind_t kind;
  need_t need;
  std::string_view default_value;  // as written in a parameter file; need_t::defaulted only
  std::string_view meaning;        // one sentence in lower case, without a final full stop
};

// In the order of --help: the analysis, its results, then the choice of the input.
[[nodiscard]] std::span<const parameter_t> Parameters();

// The entry of `name`, or nullptr for a name that is not a parameter.
[[nodiscard]] const parameter_t* Find(std::string_view name);

// "string", "switch", "number", "integer", "1-D array", "2-D array".
[[nodiscard]] std::string_view KindName(kind_t kind);

// One entry per parameter, "  name  meaning", wrapped under the meaning within 78 columns,
// then a line on what is required; for --help.
[[nodiscard]] std::string HelpSection();

// The Markdown table of the README, from its header row to its last row.
[[nodiscard]] std::string MarkdownTable();

// The man page entries, one ".TP" paragraph per parameter.
[[nodiscard]] std::string ManPageEntries();

}  // namespace glia::parameter_table
