// The C++ side of the Python package glialink (python/glialink/__init__.py wraps it).
#include <malloc.h>
#include <pybind11/pybind11.h>

#include "python/analysis.hpp"
#include "python/errors.hpp"
#include "python/parameters.hpp"

PYBIND11_MODULE(_core, module) {
  namespace py = pybind11;
  // Fixed allocator bounds, so that the process stays flat over many analyses: blocks of
  // 32 MiB and more (the most the allocator's own adjustment would reach) are mapped for
  // themselves, up to 8 MiB free at the top of a heap are kept for the next allocations, and
  // the analysis threads share at most 4 heaps. Left to adjust the first two, the allocator
  // keeps the freed volumes of each analysis in the heaps of the threads, and the process
  // grows by tens of megabytes with every analysis; with a small top kept, the free space would
  // go back to the system and be faulted in again at every step; with a heap per thread, the
  // free tops of the heaps (which trimming leaves) add up.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  mallopt(M_ARENA_MAX, 4);
  module.doc() = "The C++ side of glialink; use the package glialink.";
  glia::python::RegisterErrors();
  py::class_<glia::python::ParameterSet> parameters(module, "Parameters");
  glia::python::Bind(module, parameters);
  glia::python::BindAnalysis(module);
  module.attr("__version__") = GLIALINK_VERSION;
}
