// The detection diagnostics as lines for standard error (--explain, GLIALINK_EXPLAIN=1): the
// thresholds in force, named after the parameters that set them, and what they let through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "measure/detection_diagnostics.hpp"
#include "model/run_parameters.hpp"

namespace glia::explain {

[[nodiscard]] std::vector<std::string> SomaLines(const soma_diagnostics_t& d,
                                                 const run_parameters_t& p);
[[nodiscard]] std::vector<std::string> ExtensionLines(const extension_diagnostics_t& d,
                                                      const run_parameters_t& p);
// `phase` names the stage, as "soma <-> extension".
[[nodiscard]] std::vector<std::string> ConnectionLines(std::string_view phase,
                                                       const connection::phase_summary_t& s,
                                                       const run_parameters_t& p);

}  // namespace glia::explain
