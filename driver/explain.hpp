// The detection diagnostics as lines for standard error (--explain, GLIALINK_EXPLAIN=1): the
// thresholds in force, named after the parameters that set them, and what they let through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "measure/detection_diagnostics.hpp"
#include "model/run_parameters.hpp"

namespace glia::explain {

[[nodiscard]] std::vector<std::string> SomaLines(const SomaDiagnostics& d, const RunParameters& p);
[[nodiscard]] std::vector<std::string> ExtensionLines(const ExtensionDiagnostics& d,
                                                      const RunParameters& p);
// `phase` names the stage, as "soma <-> extension".
[[nodiscard]] std::vector<std::string> ConnectionLines(std::string_view phase,
                                                       const connection::PhaseSummary& s,
                                                       const RunParameters& p);

}  // namespace glia::explain
