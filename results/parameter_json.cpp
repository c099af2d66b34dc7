#include "results/parameter_json.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/parameter_table.hpp"
#include "model/tracing.hpp"
#include "platform/system/utf8_text.hpp"

namespace glia::parameter_json {
namespace {

using json = nlohmann::ordered_json;
using parameter_table::Parameter;

json Value(const std::string& text) { return ValidUtf8(text); }
json Value(bool value) { return value; }
json Value(double value) { return value; }
json Value(std::int64_t value) { return value; }
json Value(const std::array<double, 3>& values) { return values; }
json Value(const std::array<std::int64_t, 3>& values) { return values; }
json Value(const RegionSetting& region) { return region.all ? json("all") : json(region.ranges); }

json Value(const StructuringElement& element) {
  json rows = json::array();
  for (const std::vector<double>& row : element) rows.push_back(row);
  return rows;
}

// An empty cleaning element stands for none.
json Value(const std::optional<StructuringElement>& cleaning) {
  if (!cleaning) return nullptr;
  return cleaning->empty() ? json("none") : Value(*cleaning);
}

template <class T>
json Value(const std::optional<T>& value) {
  return value ? Value(*value) : json(nullptr);
}

json FieldValue(const Parameter& entry, const RunParameters& parameters) {
  return std::visit([&](auto field) { return Value(parameters.*field); }, entry.field);
}

}  // namespace

json Summary(const RunParameters& parameters) {
  const RunParameters in_force = WithSettingsInForce(parameters);
  std::vector<const Parameter*> listed;
  for (const Parameter& entry : parameter_table::Parameters())
    if (entry.in_summary != parameter_table::InSummary::never) listed.push_back(&entry);
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Parameter* a, const Parameter* b) { return a->section < b->section; });
  json out = json::object();
  for (const Parameter* entry : listed) {
    json value = FieldValue(*entry, in_force);
    if (value.is_null() && entry->in_summary == parameter_table::InSummary::when_set) continue;
    out[std::string(entry->name)] = std::move(value);
  }
  return out;
}

json Values(const RunParameters& parameters) {
  json out = json::object();
  for (const Parameter& entry : parameter_table::Parameters())
    out[std::string(entry.name)] = FieldValue(entry, parameters);
  return out;
}

json Report(const RunParameters& parameters) {
  json out = json::object();
  for (const Parameter& entry : parameter_table::Parameters())
    if (entry.in_report) out[std::string(entry.name)] = FieldValue(entry, parameters);
  return out;
}

}  // namespace glia::parameter_json
