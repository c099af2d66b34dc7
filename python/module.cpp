// The C++ side of the Python package glialink (python/glialink/__init__.py wraps it).
#include <pybind11/pybind11.h>

#include "python/analysis.hpp"
#include "python/errors.hpp"
#include "python/parameters.hpp"

PYBIND11_MODULE(_core, module) {
  namespace py = pybind11;
  module.doc() = "The C++ side of glialink; use the package glialink.";
  glia::python::RegisterErrors();
  py::class_<glia::python::parameters_t> parameters(module, "Parameters");
  glia::python::Bind(module, parameters);
  glia::python::BindAnalysis(module);
  module.attr("__version__") = GLIALINK_VERSION;
}
