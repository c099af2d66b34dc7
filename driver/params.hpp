// The parameter file of a run: the named parameters of model/parameter_table.hpp, read and
// parsed, never run.
//
// Grammar, one assignment per line:  name = value
// - Blanks (spaces, tabs) may surround the name, the '=' and the value; a line whose first
//   non-blank character is '#' and a blank line are ignored; a '#' after the value (outside
//   quotes) starts a comment that runs to the end of the line.
// - A value is a string in single or double quotes (no escapes: a backslash is an ordinary
//   character, and a string cannot hold its own quote character or a NUL byte); an integer or a
//   real in decimal notation with an optional sign (a real has a decimal point or an exponent);
//   True or False; or an array of numbers, 1-D as [1.0, 0.2, 0.2] or 2-D as
//   [[0, 1, 0], [1, 1, 1], [0, 1, 0]].
// - Names not in the parameter table are ignored with a warning (their values must still
//   parse); when a name is assigned more than once, the last assignment wins.
// - A switch is true for True, a non-zero number or a non-empty string; false for False,
//   zero or an empty string; a switch that the file does not set takes its default.
// The file is read as bytes (UTF-8 or any ASCII superset; a UTF-8 byte-order mark is
// skipped); line ends may be LF or CR LF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "driver/parameter_warnings.hpp"
#include "model/parameter_literal.hpp"
#include "model/run_parameters.hpp"
#include "platform/system/run_errors.hpp"

namespace glia {

// A parameter file that cannot be used: a line that does not parse, a value of the wrong
// kind for its parameter, or a required parameter that is not set.
class ParameterError : public InputError {
 public:
  ParameterError(std::string file, std::optional<std::int64_t> line, std::string parameter,
                 const std::string& reason);

  [[nodiscard]] const std::string& file() const { return file_; }
  [[nodiscard]] std::optional<std::int64_t> line() const { return line_; }   // from 1
  [[nodiscard]] const std::string& parameter() const { return parameter_; }  // may be empty

 private:
  std::string file_;
  std::optional<std::int64_t> line_;
  std::string parameter_;
};

// A parameter file as read, and what it sets that is likely not what was meant (unknown
// names, switches given as strings, thresholds out of order or range), each warning as
// "file:line: name: what".
struct ParameterReading {
  RunParameters parameters;
  std::vector<std::string> warnings;
  ParameterLines lines;  // where each known parameter is set
};

namespace parameter_file {

// Sets `name`, a parameter of the table, to `value` with the checks and the messages of a line
// of a parameter file, `source` standing for the file (without a line number); for callers
// that set parameters one by one, such as the Python module. Throws ParameterError, and
// std::invalid_argument for a name that is not a parameter.
void AssignValue(RunParameters& parameters, std::string_view name, const ParameterLiteral& value,
                 const std::string& source);

// Throws the parameter file's error about the required parameters that `is_set` says are not
// set (ParameterError naming `source`); nothing when all are.
void RequireSet(const std::function<bool(std::string_view name)>& is_set,
                const std::string& source);

// Read and Parsed with the warnings.
[[nodiscard]] ParameterReading ReadWithWarnings(const std::filesystem::path& path);
[[nodiscard]] ParameterReading ParsedWithWarnings(std::string_view text,
                                                  const std::string& file_name);

// Reads and parses the file at `path`; throws ParameterError, or std::runtime_error when
// the file cannot be read.
[[nodiscard]] RunParameters Read(const std::filesystem::path& path);

// Parses the text of a parameter file; `file_name` is used in error messages.
[[nodiscard]] RunParameters Parsed(std::string_view text, const std::string& file_name);

}  // namespace parameter_file
}  // namespace glia
