// The parameter table written out: the --help section, the README's table and the man page's
// entries (tests/driver/test_parameter_table.cpp holds the last two to the files).
#pragma once

#include <string>

#include "model/parameter_table.hpp"

namespace glia::parameter_table {

// One entry per parameter, "  name  meaning", wrapped under the meaning within 78 columns,
// then a line on what is required; for --help.
[[nodiscard]] std::string HelpSection();

// The Markdown table of the README, from its header row to its last row.
[[nodiscard]] std::string MarkdownTable();

// The man page entries, one ".TP" paragraph per parameter.
[[nodiscard]] std::string ManPageEntries();

}  // namespace glia::parameter_table
