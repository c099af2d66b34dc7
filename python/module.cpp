// The C++ side of the Python package glialink (python/glialink/__init__.py wraps it).
#include <malloc.h>
#include <pybind11/pybind11.h>

#include "python/analysis.hpp"
#include "python/errors.hpp"
#include "python/parameters.hpp"

PYBIND11_MODULE(_core, module) {
  namespace py = pybind11;
  // Blocks of 1 MiB and more are mapped for themselves and returned to the system when freed.
  // Otherwise the allocator raises that bound as it sees large blocks freed, keeps the freed
  // volumes of each analysis in the arenas of the analysis threads, and the process grows by
  // some tens of megabytes with every analysis.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  module.doc() = "The C++ side of glialink; use the package glialink.";
  glia::python::RegisterErrors();
  py::class_<glia::python::parameters_t> parameters(module, "Parameters");
  glia::python::Bind(module, parameters);
  glia::python::BindAnalysis(module);
  module.attr("__version__") = GLIALINK_VERSION;
}
