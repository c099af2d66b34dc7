// The parameters of a run as the results show them, from the parameter table: summary.json
// lists them by section with the extension settings in force, the report lists those the
// table marks for it.
#pragma once

#include <nlohmann/json.hpp>

#include "model/run_parameters.hpp"

namespace glia::parameter_json {

// Every parameter the table puts in the summary: a parameter not set is null, or left out
// when the table says so.
[[nodiscard]] nlohmann::ordered_json Summary(const RunParameters& parameters);

// Every parameter of the table as set (null when not set), in the order of the table.
[[nodiscard]] nlohmann::ordered_json Values(const RunParameters& parameters);

// The report's parameters, in the order of the table.
[[nodiscard]] nlohmann::ordered_json Report(const RunParameters& parameters);

}  // namespace glia::parameter_json
