// The tracing mode of a run and the extension settings it stands for: "design" keeps every
// step as it always was, "sensitive" keeps thin, faint and short processes, measures
// lengths along a smoothed centre line and cuts merged skeletons at their junctions. A
// setting given on its own overrides the mode's value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/run_parameters.hpp"

namespace glia {

struct ExtensionStageSettings {
  std::int64_t min_size = 100;  // skeleton components of at most this many voxels go
  // The per-slice cleaning footprint of the extension map; none when absent.
  std::optional<StructuringElement> cleaning = StructuringElement{{0, 1, 0}, {1, 1, 1}, {0, 1, 0}};
  std::array<std::int64_t, 3> top_hat{2, 2, 2};  // window, depths x rows x columns
  bool smoothed_length = false;                  // lengths along a smoothed centre line
  bool split_at_junctions = false;               // skeletons cut at junctions before attachment
  bool operator==(const ExtensionStageSettings&) const = default;
};

// The modes a parameter file may name.
inline constexpr std::array<std::string_view, 2> tracing_modes_c{"design", "sensitive"};

// The settings of `mode` (one of tracing_modes_c).
[[nodiscard]] ExtensionStageSettings ModeSettings(std::string_view mode);
// The mode's settings with those the parameter file gives on their own put in.
[[nodiscard]] ExtensionStageSettings ExtensionSettings(const RunParameters& parameters);
// The parameters with the extension settings in force given on their own (a cleaning of none
// as an empty element), as the results show them.
[[nodiscard]] RunParameters WithSettingsInForce(const RunParameters& parameters);

}  // namespace glia
