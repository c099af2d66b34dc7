// The C++ side of the Python package glialink (python/glialink/__init__.py wraps it).
#include <malloc.h>
#include <pybind11/pybind11.h>

#include "python/analysis.hpp"
#include "python/errors.hpp"
#include "python/parameters.hpp"

PYBIND11_MODULE(_core, module) {
  namespace py = pybind11;
  // Fixed allocator bounds: blocks of 32 MiB and more (the most the allocator's own
  // adjustment would reach) are mapped for themselves, and up to 8 MiB free at the top of a
  // heap are kept for the next allocations. Left to adjust them, the allocator keeps the freed
  // volumes of each analysis in the arenas of the analysis threads, and the process grows by
  // some tens of megabytes with every analysis; with a small top kept, the free space of the
  // heaps would go back to the system and be faulted in again at every step.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  module.doc() = "The C++ side of glialink; use the package glialink.";
  glia::python::RegisterErrors();
  py::class_<glia::python::parameters_t> parameters(module, "Parameters");
  glia::python::Bind(module, parameters);
  glia::python::BindAnalysis(module);
  module.attr("__version__") = GLIALINK_VERSION;
}
