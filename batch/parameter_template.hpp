// A volume's parameter file made from the batch's template: the template's lines as they are,
// with every assignment of data_path and output_dir replaced by the volume's, or those two
// appended when the template sets them not.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "driver/params.hpp"

namespace glia::parameter_template {

// A string literal of the parameter file holding `text`: in double quotes, or in single
// quotes when `text` holds a double quote. The grammar has no escapes, so a text with both
// quote characters or a line break cannot be written: std::invalid_argument names `what`.
[[nodiscard]] std::string QuotedLiteral(std::string_view text, std::string_view what);

// The template's text with data_path and output_dir set. Throws std::invalid_argument when
// a path cannot be quoted, and ParameterError (naming `template_name` and the template's
// line) when the result is not a valid parameter file.
[[nodiscard]] std::string ForVolume(std::string_view template_text,
                                    const std::string& template_name,
                                    const std::filesystem::path& data_path,
                                    const std::filesystem::path& output_dir);

}  // namespace glia::parameter_template
