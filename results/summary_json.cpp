#include "results/summary_json.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "model/tracing.hpp"
#include "platform/system/exact_decimal.hpp"
#include "platform/system/utf8_text.hpp"
#include "results/parameter_json.hpp"

namespace glia::summary_json {
namespace {

using json = nlohmann::ordered_json;

json Triple(double d, double r, double c) { return json::array({d, r, c}); }
json Triple(std::int64_t d, std::int64_t r, std::int64_t c) { return json::array({d, r, c}); }

json Ranges(const Block& block) {
  json ranges = json::array();
  for (std::size_t axis = 0; axis < 3; ++axis)
    ranges.push_back(json::array({block.start[axis], block.stop[axis]}));
  return ranges;
}

template <class T>
json Optional(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json Phase(const connection::PhaseSummary& s, double max_weighted_length) {
  return {{"attempts", s.attempts},
          {"made", s.attachments},
          {"passes", s.passes},
          {"failed_straight_distance", s.failed_straight_distance},
          {"failed_weighted_length", s.failed_weighted_length},
          {"failed_no_path", s.failed_no_path},
          {"smallest_failed_weighted_length", Optional(s.smallest_failed_weighted_length)},
          {"max_weighted_length", max_weighted_length}};
}

// The detection diagnostics; 32-bit values at their own precision.
json Diagnostics(const DetectionDiagnostics& d, const RunParameters& p) {
  json out = json::object();
  const auto f32 = [](const std::optional<float>& v) {
    return v ? json(exact_decimal::OfFloat(*v)) : json(nullptr);
  };
  if (const auto& s = d.somas)
    out["soma_detection"] = {{"low_threshold", Optional(s->low_threshold)},
                             {"high_threshold", Optional(s->high_threshold)},
                             {"threshold_unit", "intensity of the input"},
                             {"smallest_non_zero_intensity", Optional(s->smallest_intensity)},
                             {"largest_intensity", Optional(s->largest_intensity)},
                             {"voxels_above_low", s->voxels_above_low},
                             {"voxels_above_high", s->voxels_above_high},
                             {"components_before_size_filter", s->components_before_size_filter},
                             {"components_after_size_filter", s->components_after_size_filter},
                             {"min_area", p.min_area_c}};
  if (const auto& e = d.extensions)
    out["extension_detection"] = {
        {"smallest_positive_response", f32(e->smallest_positive_response)},
        {"largest_response", f32(e->largest_response)},
        {"low_threshold", f32(e->low_threshold)},
        {"high_threshold", f32(e->high_threshold)},
        {"voxels_above_low", e->voxels_above_low},
        {"voxels_above_high", e->voxels_above_high},
        {"components_before_size_filter", e->components_before_size_filter},
        {"components_after_size_filter", e->components_after_size_filter},
        {"min_area", ExtensionSettings(p).min_size},
        {"skeleton_voxels", e->skeleton_voxels}};
  if (d.soma_to_extension)
    out["soma_to_extension"] = Phase(*d.soma_to_extension, p.max_weighted_length_c);
  if (d.extension_to_extension)
    out["extension_to_extension"] = Phase(*d.extension_to_extension, p.max_weighted_length_c);
  return out;
}

// Local time as ISO 8601 with the offset from UTC, e.g. 2026-12-24T03:00:06+0100.
std::string LocalIsoTime() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return std::string(text, n);
}

json Counts(const Analysis& run) {
  std::int64_t attached = 0;
  for (const auto& extension : run.extensions) attached += extension->soma_uid.has_value();
  std::int64_t to_somas = 0;
  std::int64_t trees = 0;
  for (const auto& soma : run.somas) {
    to_somas += static_cast<std::int64_t>(soma->extensions.size());
    trees += soma->has_extensions();
  }
  return {
      {"somas", run.somas.size()},
      {"extensions", run.extensions.size()},
      {"attached_in_phase_1", to_somas},
      {"attached_in_phase_2", attached - to_somas},
      {"unattached", static_cast<std::int64_t>(run.extensions.size()) - attached},
      {"somas_with_extensions", trees},
  };
}

}  // namespace

std::string Text(const Analysis& run, const SummaryInputs& inputs) {
  const Shape& shape = run.image_shape;
  const Shape& input = run.input.info.shape;
  const Block& block = run.input.block;
  const json origin = Triple(block.start[0], block.start[1], block.start[2]);
  json channel_names = json::array();
  for (const std::string& name : run.input.info.channel_names)
    channel_names.push_back(name.empty() ? json(nullptr) : json(ValidUtf8(name)));
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(run.parameters.data_path, error);

  json stages = json::array();
  for (const StageRecord& record : run.stage_records) {
    json stage = {{"stage", record.stage}, {"seconds", record.seconds}, {"count", record.count}};
    if (record.passes > 0) {
      stage["passes"] = record.passes;
      stage["attempts"] = record.attempts;
    }
    stages.push_back(stage);
  }
  stages.push_back({{"stage", "Results"},
                    {"seconds", inputs.results_seconds},
                    {"count", inputs.files.size() + 1}});

  json files = json::array();
  for (const ResultFile& file : inputs.files)
    files.push_back({{"name", file.name}, {"content", file.content}});

  json summary = {
      {"program", "glialink"},
      {"version", GLIALINK_VERSION},
      {"written_at", LocalIsoTime()},
      {"parameters", parameter_json::Summary(run.parameters)},
      {"axes", json::array({"depth", "row", "column"})},
      {"input",
       {{"path", ValidUtf8(run.parameters.data_path)},
        {"absolute_path", ValidUtf8(error ? run.parameters.data_path : absolute.string())},
        {"shape", Triple(input.depths, input.rows, input.cols)},
        {"element_type", NameOf(inputs.element_type)},
        {"format", run.input.info.format},
        {"channels", channel_names},
        {"channel", run.input.info.channel},
        {"time_points", run.input.info.time_points},
        {"time_point", run.input.info.time_point},
        {"resolution_levels", run.input.info.resolution_levels},
        {"resolution_level", run.input.info.resolution_level}}},
      {"analysed",
       {{"shape", Triple(shape.depths, shape.rows, shape.cols)},
        {"crop_offset", origin},
        {"region", Ranges(block)}}},
      {"label_stacks", {{"origin", origin}, {"frame", "analysed block"}}},
      {"voxel_size",
       {{"um", inputs.voxel_size_um ? Triple(inputs.voxel_size_um->depth, inputs.voxel_size_um->row,
                                             inputs.voxel_size_um->col)
                                    : json(nullptr)},
        {"source", inputs.voxel_size_source}}},
      {"counts", Counts(run)},
      {"stages", stages},
      {"diagnostics", Diagnostics(run.diagnostics, run.parameters)},
      {"warnings", run.warnings},
      {"seconds_total", run.clock.SecondsSinceStart()},
      {"files", files},
  };
  if (const std::optional<IntensityClip>& clip = run.clip)
    summary["clip"] = {{"percentile", clip->percentile},
                       {"value", clip->value},
                       {"clipped_voxels", clip->clipped},
                       {"counted_voxels", clip->counted}};
  if (const auto& chunking = run.chunking)
    summary["chunking"] = {{"chunk_shape", chunking->chunk_shape},
                           {"chunk_count", chunking->chunk_count},
                           {"memory_limit_bytes", chunking->memory_limit_bytes},
                           {"raw_reads", chunking->raw_reads}};
  // Names are kept for the first channels only; the count then says how many there are.
  if (run.input.info.channels > static_cast<std::int64_t>(run.input.info.channel_names.size()))
    summary["input"]["channel_count"] = run.input.info.channels;
  return summary.dump(2) + "\n";
}

}  // namespace glia::summary_json
