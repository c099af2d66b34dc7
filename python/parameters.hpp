// glialink.Parameters: the parameters of a run given as keywords or read from a parameter
// file, with the file's names, checks and messages.
#pragma once

#include <pybind11/pybind11.h>

#include <set>
#include <string>
#include <vector>

#include "driver/parameter_warnings.hpp"
#include "model/run_parameters.hpp"

namespace glia::python {

struct ParameterSet {
  RunParameters values;
  std::set<std::string, std::less<>> given;     // the names set, by keyword or in the file
  std::string source;                           // "Parameters" or the parameter file
  ParameterLines lines;                         // of the file: where each name is set
  std::vector<std::string> file_warnings;       // of reading the file, beside those of the values
  std::set<std::string, std::less<>> replaced;  // the names set anew by replace()
};

// From keywords named as in the parameter file; every required parameter but data_path (the
// volume may be given to analyse instead) must be there. Throws TypeError (an unknown
// keyword or a value of no parameter kind) and ValueError with the parameter file's message.
[[nodiscard]] ParameterSet FromKeywords(const pybind11::kwargs& keywords);

// Read from a parameter file; OSError when it cannot be read, ValueError when it is unusable.
[[nodiscard]] ParameterSet FromFile(const std::string& path);

// `base` with the keywords set anew.
[[nodiscard]] ParameterSet Replaced(const ParameterSet& base, const pybind11::kwargs& keywords);

// Where a warning places a name: "Parameters.replace" for a name set anew by replace(),
// else "source[:line]".
[[nodiscard]] parameter_warnings::Locate Locator(const ParameterSet& parameters);

// What the parameters warn of, "source[:line]: name: what" each: the reading of the file
// (unknown names, switches given as strings) and the values (thresholds out of order or range).
[[nodiscard]] std::vector<std::string> Warnings(const ParameterSet& parameters);

// The value of `name` as Python has it: str, bool, float, int, a list of lists, a tuple, or
// None when an optional parameter is not set.
[[nodiscard]] pybind11::object Value(const ParameterSet& parameters, std::string_view name);

// Adds glialink.Parameters to the module.
void Bind(pybind11::module_& module, pybind11::class_<ParameterSet>& parameters_class);

}  // namespace glia::python
