// The parameters of a run, each once: name, kind, whether it must be set, what it means, the
// field of RunParameters it fills and how a literal is read into it, and where the results
// show it. The reader of the parameter file, the Python module, summary.json, the report,
// `glialink --help`, the man page and the README take their list from here; the table holds
// every field of RunParameters (checked when it is built).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "model/parameter_literal.hpp"
#include "model/run_parameters.hpp"

namespace glia::parameter_table {

enum class Kind { string, switch_value, number, integer, array_1d, array_2d };

enum class Need {
  required,   // a file without it is refused
  defaulted,  // takes `default_value` when not set
  optional,   // absent when not set
};

// What a parameter is about: the volume and the analysis, its results, the part of the file
// analysed, the control of the run, or a change to the analysis that a run opts into.
// summary.json lists the parameters by section, each section in the order of the table.
enum class Section { analysis, results, input, run, refinements };

// How summary.json shows a parameter (with the tracing settings in force).
enum class InSummary {
  always,    // null when not set
  when_set,  // left out when not set
  never,     // not part of the results (the number of threads does not change them)
};

// The field of RunParameters that a parameter fills.
using Field =
    std::variant<std::string RunParameters::*, bool RunParameters::*, double RunParameters::*,
                 std::int64_t RunParameters::*, StructuringElement RunParameters::*,
                 std::optional<std::string> RunParameters::*, std::optional<bool> RunParameters::*,
                 std::optional<double> RunParameters::*,
                 std::optional<std::int64_t> RunParameters::*,
                 std::optional<std::array<double, 3>> RunParameters::*,
                 std::optional<std::array<std::int64_t, 3>> RunParameters::*,
                 std::optional<StructuringElement> RunParameters::*,
                 std::optional<RegionSetting> RunParameters::*>;

// Reads a literal into the parameter's field; throws parameter_file::Refusal.
using Assign = void (*)(RunParameters& parameters, const parameter_file::ParameterLiteral& value);

struct Parameter {
  std::string_view name;
  Kind kind;
  Need need;
  std::string_view default_value;  // as written in a parameter file; Need::defaulted only
  std::string_view meaning;        // one sentence in lower case, without a final full stop
  Section section;
  InSummary in_summary;
  bool in_report;  // listed among the report's parameters
  Field field;
  Assign assign;
};

// In the order of --help: the analysis, its results, then the choice of the input.
[[nodiscard]] std::span<const Parameter> Parameters();

// The entry of `name`, or nullptr for a name that is not a parameter.
[[nodiscard]] const Parameter* Find(std::string_view name);

// "string", "switch", "number", "integer", "1-D array", "2-D array".
[[nodiscard]] std::string_view KindName(Kind kind);

}  // namespace glia::parameter_table
