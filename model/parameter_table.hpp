// The parameters of a run, each once: name, kind, whether it must be set, what it means, the
// field of run_parameters_t it fills and how a literal is read into it, and where the results
// show it. The reader of the parameter file, the Python module, summary.json, the report,
// `glialink --help`, the man page and the README take their list from here; the table holds
// every field of run_parameters_t (checked when it is built).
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

enum class kind_t { string, switch_value, number, integer, array_1d, array_2d };

enum class need_t {
  required,   // a file without it is refused
  defaulted,  // takes `default_value` when not set
  optional,   // absent when not set
};

// What a parameter is about: the volume and the analysis, its results, the part of the file
// analysed, the control of the run, or a change to the analysis that a run opts into.
// summary.json lists the parameters by section, each section in the order of the table.
enum class section_t { analysis, results, input, run, refinements };

// How summary.json shows a parameter (with the tracing settings in force).
enum class in_summary_t {
  always,    // null when not set
  when_set,  // left out when not set
  never,     // not part of the results (the number of threads does not change them)
};

// The field of run_parameters_t that a parameter fills.
using field_t =
    std::variant<std::string run_parameters_t::*, bool run_parameters_t::*,
                 double run_parameters_t::*, std::int64_t run_parameters_t::*,
                 selem_h run_parameters_t::*, std::optional<std::string> run_parameters_t::*,
                 std::optional<bool> run_parameters_t::*, std::optional<double> run_parameters_t::*,
                 std::optional<std::int64_t> run_parameters_t::*,
                 std::optional<std::array<double, 3>> run_parameters_t::*,
                 std::optional<std::array<std::int64_t, 3>> run_parameters_t::*,
                 std::optional<selem_h> run_parameters_t::*,
                 std::optional<region_setting_t> run_parameters_t::*>;

// Reads a literal into the parameter's field; throws parameter_file::refusal_t.
using assign_t = void (*)(run_parameters_t& parameters, const parameter_file::literal_t& value);

struct parameter_t {
  std::string_view name;
  kind_t kind;
  need_t need;
  std::string_view default_value;  // as written in a parameter file; need_t::defaulted only
  std::string_view meaning;        // one sentence in lower case, without a final full stop
  section_t section;
  in_summary_t in_summary;
  bool in_report;  // listed among the report's parameters
  field_t field;
  assign_t assign;
};

// In the order of --help: the analysis, its results, then the choice of the input.
[[nodiscard]] std::span<const parameter_t> Parameters();

// The entry of `name`, or nullptr for a name that is not a parameter.
[[nodiscard]] const parameter_t* Find(std::string_view name);

// "string", "switch", "number", "integer", "1-D array", "2-D array".
[[nodiscard]] std::string_view KindName(kind_t kind);

}  // namespace glia::parameter_table
