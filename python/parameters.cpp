#include "python/parameters.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "driver/parameter_table.hpp"
#include "driver/params.hpp"
#include "python/errors.hpp"

namespace glia::python {
namespace {

namespace py = pybind11;
using parameter_file::ArrayLiteral;
using parameter_file::ParameterLiteral;
using parameter_file::StringLiteral;

constexpr const char* keywords_source_c = "Parameters";

std::string TypeName(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

double Number(const py::handle& item, const std::string& name) {
  if (py::isinstance<py::bool_>(item) ||
      !(py::isinstance<py::int_>(item) || py::isinstance<py::float_>(item) ||
        py::hasattr(item, "__index__") || py::hasattr(item, "__float__")))
    throw ParameterError(keywords_source_c, std::nullopt, name, "an array holds numbers only");
  return py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(item)));
}

// A Python value as the parameter file would write it.
ParameterLiteral Literal(const py::handle& given, const std::string& name) {
  py::object value = py::reinterpret_borrow<py::object>(given);
  if (py::isinstance<py::array>(value)) value = value.attr("tolist")();
  if (py::hasattr(value, "__fspath__")) value = py::module_::import("os").attr("fspath")(value);
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  if (py::isinstance<py::str>(value)) return StringLiteral{value.cast<std::string>()};
  if (py::isinstance<py::int_>(value) ||
      (py::hasattr(value, "__index__") && !py::isinstance<py::float_>(value))) {
    const py::int_ integer(py::module_::import("operator").attr("index")(value));
    const py::int_ low(std::numeric_limits<std::int64_t>::min());
    const py::int_ high(std::numeric_limits<std::int64_t>::max());
    if (integer < low || integer > high)
      throw ParameterError(keywords_source_c, std::nullopt, name,
                           "the integer " + std::string(py::repr(integer)) + " is out of range");
    return integer.cast<std::int64_t>();
  }
  if (py::isinstance<py::float_>(value) || py::hasattr(value, "__float__"))
    return py::float_(value).cast<double>();
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    ArrayLiteral array;
    bool has_rows = false;
    bool has_numbers = false;
    for (const py::handle item : value) {
      if (py::isinstance<py::list>(item) || py::isinstance<py::tuple>(item) ||
          py::isinstance<py::array>(item)) {
        has_rows = true;
        std::vector<double>& row = array.rows.emplace_back();
        for (const py::handle entry : py::reinterpret_borrow<py::object>(item)) {
          if (py::isinstance<py::list>(entry) || py::isinstance<py::tuple>(entry))
            throw ParameterError(keywords_source_c, std::nullopt, name,
                                 "arrays of more than two dimensions are not supported");
          row.push_back(Number(entry, name));
        }
      } else {
        has_numbers = true;
        if (array.rows.empty()) array.rows.emplace_back();
        array.rows.front().push_back(Number(item, name));
      }
      if (has_rows && has_numbers)
        throw ParameterError(keywords_source_c, std::nullopt, name,
                             "the array mixes numbers and rows");
    }
    array.flat = has_numbers;
    return array;
  }
  throw py::type_error(std::string(keywords_source_c) + ": " + name +
                       ": a string, a number, True/False or a list of numbers is needed, found " +
                       TypeName(value));
}

// A parameter that is not required as it is when nothing sets it.
void ResetToDefault(RunParameters& values, const parameter_table::Parameter& entry) {
  std::visit([&](auto field) { values.*field = RunParameters{}.*field; }, entry.field);
}

// The Python form of a field: str, bool, float, int, a list of lists or a tuple; None for an
// empty string (data_path left to analyse) and an optional that is not set.
py::object PythonValue(const std::string& text) {
  return text.empty() ? py::object(py::none()) : py::object(py::str(text));
}
py::object PythonValue(bool value) { return py::bool_(value); }
py::object PythonValue(double value) { return py::float_(value); }
py::object PythonValue(std::int64_t value) { return py::int_(value); }
py::object PythonValue(const StructuringElement& element) { return py::cast(element); }
py::object PythonValue(const std::array<double, 3>& values) {
  return py::make_tuple(values[0], values[1], values[2]);
}
py::object PythonValue(const std::array<std::int64_t, 3>& values) {
  return py::make_tuple(values[0], values[1], values[2]);
}

py::object PythonValue(const RegionSetting& region) {
  if (region.all) return py::str("all");
  py::list ranges;
  for (const auto& range : region.ranges) ranges.append(py::make_tuple(range[0], range[1]));
  return py::tuple(ranges);
}

// An empty cleaning element stands for none.
py::object PythonValue(const std::optional<StructuringElement>& cleaning) {
  if (!cleaning) return py::none();
  return cleaning->empty() ? py::object(py::str("none")) : py::cast(*cleaning);
}

template <class T>
py::object PythonValue(const std::optional<T>& value) {
  return value ? PythonValue(*value) : py::object(py::none());
}

void Set(ParameterSet& parameters, const py::kwargs& keywords) {
  for (const auto& [key, value] : keywords) {
    const std::string name = py::cast<std::string>(key);
    const parameter_table::Parameter* entry = parameter_table::Find(name);
    if (entry == nullptr) {
      std::vector<std::string_view> known;
      for (const parameter_table::Parameter& p : parameter_table::Parameters())
        known.push_back(p.name);
      const auto nearest = parameter_warnings::NearestName(name, known);
      throw py::type_error("Parameters() got an unexpected keyword argument '" + name + "'" +
                           (nearest ? " (did you mean " + std::string(*nearest) + "?)" : ""));
    }
    if (value.is_none()) {  // not set: absent, or the default
      if (entry->need == parameter_table::Need::required)
        throw py::value_error(std::string(keywords_source_c) + ": " + name +
                              ": a value is needed, found None");
      parameters.given.erase(name);
      ResetToDefault(parameters.values, *entry);
      continue;
    }
    parameter_file::AssignValue(parameters.values, name, Literal(value, name), keywords_source_c);
    parameters.given.insert(name);
  }
}

// The parameter file's check of the required parameters; the volume may come with analyse.
void RequireComplete(const ParameterSet& parameters) {
  parameter_file::RequireSet(
      [&](std::string_view name) {
        return name == "data_path" || parameters.given.find(name) != parameters.given.end();
      },
      parameters.source);
}

}  // namespace

ParameterSet FromKeywords(const py::kwargs& keywords) {
  ParameterSet parameters;
  parameters.source = keywords_source_c;
  Set(parameters, keywords);
  RequireComplete(parameters);
  return parameters;
}

ParameterSet FromFile(const std::string& path) {
  ParameterReading reading = parameter_file::ReadWithWarnings(path);
  ParameterSet parameters;
  parameters.values = std::move(reading.parameters);
  parameters.source = path;
  parameters.lines = std::move(reading.lines);
  for (const auto& [name, line] : parameters.lines) parameters.given.insert(name);
  // The warnings of the values are made afresh from the values (Replaced may change them).
  const std::vector<std::string> of_values =
      parameter_warnings::OfValues(parameters.values, parameters.lines, parameters.source);
  for (std::string& warning : reading.warnings)
    if (std::find(of_values.begin(), of_values.end(), warning) == of_values.end())
      parameters.file_warnings.push_back(std::move(warning));
  return parameters;
}

parameter_warnings::Locate Locator(const ParameterSet& parameters) {
  const parameter_warnings::Locate in_file =
      parameter_warnings::InFile(parameters.lines, parameters.source);
  return [&parameters, in_file](std::string_view name) {
    return parameters.replaced.contains(name) ? std::string("Parameters.replace") : in_file(name);
  };
}

std::vector<std::string> Warnings(const ParameterSet& parameters) {
  std::vector<std::string> warnings = parameters.file_warnings;
  for (std::string& warning : parameter_warnings::OfValues(parameters.values, Locator(parameters)))
    warnings.push_back(std::move(warning));
  return warnings;
}

ParameterSet Replaced(const ParameterSet& base, const py::kwargs& keywords) {
  ParameterSet parameters = base;
  Set(parameters, keywords);
  RequireComplete(parameters);
  // A replaced value is located at its keyword (Locator), and its line's warnings go.
  for (const auto& [key, value] : keywords) {
    const std::string name = py::cast<std::string>(key);
    if (const auto line = parameters.lines.find(name); line != parameters.lines.end()) {
      const std::string prefix =
          parameters.source + ":" + std::to_string(line->second) + ": " + name + ": ";
      std::erase_if(parameters.file_warnings,
                    [&](const std::string& warning) { return warning.starts_with(prefix); });
    }
    parameters.replaced.insert(name);
  }
  return parameters;
}

py::object Value(const ParameterSet& parameters, std::string_view name) {
  const parameter_table::Parameter* entry = parameter_table::Find(name);
  if (entry == nullptr)
    throw std::logic_error("no Python value for the parameter '" + std::string(name) + "'");
  return std::visit([&](auto field) { return PythonValue(parameters.values.*field); },
                    entry->field);
}

void Bind(py::module_& module, py::class_<ParameterSet>& parameters_class) {
  std::string names;
  for (const parameter_table::Parameter& p : parameter_table::Parameters())
    names +=
        "    " + std::string(p.name) + " (" + std::string(parameter_table::KindName(p.kind)) +
        (p.need == parameter_table::Need::required    ? ", required"
         : p.need == parameter_table::Need::defaulted ? ", default " + std::string(p.default_value)
                                                      : ", optional") +
        "): " + std::string(p.meaning) + "\n";
  parameters_class.doc() =
      "The parameters of an analysis, named as in the parameter file.\n\n"
      "Parameters(**keywords) takes every parameter as a keyword; the required ones must be "
      "given, except data_path when the volume is passed to analyse. Values are checked as the "
      "parameter file's reader checks them and refused with its messages (ValueError); "
      "switches are bool, arrays lists or NumPy arrays.\n\n" +
      names;
  parameters_class.def(py::init([](const py::kwargs& keywords) { return FromKeywords(keywords); }))
      .def_static(
          "from_file",
          [](const py::object& path) {
            return FromFile(py::str(py::module_::import("os").attr("fspath")(path)));
          },
          py::arg("path"),
          "Reads a parameter file with the grammar and the messages of the command "
          "line; OSError when it cannot be read, ValueError when it is unusable.")
      .def("replace", &Replaced,
           "A copy with the keywords set anew, e.g. p.replace(output_dir='results').")
      .def(
          "to_dict",
          [](const ParameterSet& parameters) {
            py::dict values;
            for (const parameter_table::Parameter& p : parameter_table::Parameters())
              values[py::str(std::string(p.name))] = Value(parameters, p.name);
            return values;
          },
          "Every parameter by name; None for an optional one that is not set.")
      .def_property_readonly(
          "warnings", &Warnings,
          "What the values are likely not meant to be (warned of when the analysis starts).")
      .def("__repr__", [](const ParameterSet& parameters) {
        std::string text = "glialink.Parameters(";
        bool first = true;
        for (const parameter_table::Parameter& p : parameter_table::Parameters()) {
          const py::object value = Value(parameters, p.name);
          if (value.is_none()) continue;
          text += (first ? "" : ", ") + std::string(p.name) + "=" + std::string(py::repr(value));
          first = false;
        }
        return text + ")";
      });
  for (const parameter_table::Parameter& p : parameter_table::Parameters()) {
    const std::string_view name = p.name;
    parameters_class.def_property_readonly(
        std::string(name).c_str(),
        [name](const ParameterSet& parameters) { return Value(parameters, name); },
        std::string(p.meaning).c_str());
  }
  static_cast<void>(module);
}

}  // namespace glia::python
