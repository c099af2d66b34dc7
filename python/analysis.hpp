// glialink.analyse and the record of one analysis it returns (wrapped by glialink.Result).
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "python/parameters.hpp"

namespace glia::python {

// The finished analysis. Its memory goes back to the system when it goes (the allocator would
// keep the freed volumes for the next allocations otherwise, and the process would grow).
struct AnalysisResult {
  AnalysisResult() = default;
  AnalysisResult(AnalysisResult&&) = default;
  AnalysisResult& operator=(AnalysisResult&&) = default;
  ~AnalysisResult();

  std::unique_ptr<RunState> run;
  std::string console;                // what the command line prints on standard output
  std::vector<std::string> warnings;  // said when the analysis started
};

// The analysis of `volume` (a path, None for the parameters' data_path, or an array) with
// `parameters`, run as the command line runs it. It runs in a thread of its own without the
// GIL while this thread waits, takes the signals Python handles and feeds `progress` (a
// callable of the label and the fraction done, or None); KeyboardInterrupt or an exception of
// `progress` stops it, kills its worker processes and frees what it holds.
[[nodiscard]] AnalysisResult Analyse(const pybind11::object& volume, const ParameterSet& parameters,
                                     const pybind11::object& progress);

// Adds analyse, the result class and the reader of a written label stack to the module.
void BindAnalysis(pybind11::module_& module);

}  // namespace glia::python
