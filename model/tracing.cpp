#include "model/tracing.hpp"

#include <stdexcept>
#include <string>

namespace glia {

ExtensionStageSettings ModeSettings(std::string_view mode) {
  ExtensionStageSettings settings;
  if (mode == "design") return settings;
  if (mode != "sensitive")
    throw std::invalid_argument("unknown tracing mode '" + std::string(mode) + "'");
  settings.min_size = 20;
  settings.cleaning.reset();
  settings.top_hat = {2, 4, 4};
  settings.smoothed_length = true;
  settings.split_at_junctions = true;
  return settings;
}

ExtensionStageSettings ExtensionSettings(const RunParameters& p) {
  ExtensionStageSettings settings = ModeSettings(p.tracing);
  if (p.ext_min_size) settings.min_size = *p.ext_min_size;
  if (p.ext_cleaning) {
    if (p.ext_cleaning->empty())
      settings.cleaning.reset();
    else
      settings.cleaning = *p.ext_cleaning;
  }
  if (p.ext_top_hat) settings.top_hat = *p.ext_top_hat;
  if (p.smoothed_length) settings.smoothed_length = *p.smoothed_length;
  if (p.split_at_junctions) settings.split_at_junctions = *p.split_at_junctions;
  return settings;
}

RunParameters WithSettingsInForce(const RunParameters& parameters) {
  const ExtensionStageSettings settings = ExtensionSettings(parameters);
  RunParameters in_force = parameters;
  in_force.ext_min_size = settings.min_size;
  in_force.ext_cleaning = settings.cleaning.value_or(StructuringElement{});
  in_force.ext_top_hat = settings.top_hat;
  in_force.smoothed_length = settings.smoothed_length;
  in_force.split_at_junctions = settings.split_at_junctions;
  return in_force;
}

}  // namespace glia
