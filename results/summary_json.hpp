// The run summary, summary.json: what ran on what, with which parameters, what each step
// took and found, and which files the run wrote.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "measure/analysis.hpp"
#include "platform/core/element_type.hpp"
#include "platform/core/voxel_size.hpp"

namespace glia {

// One file of the results, as the summary lists it.
struct ResultFile {
  std::string name;     // in the output folder
  std::string content;  // what it holds, in a few words
};

// What the summary needs beyond the run itself.
struct SummaryInputs {
  std::optional<VoxelSize> voxel_size_um;
  std::string voxel_size_source;  // "parameter file", "ImageJ", "OME-XML" or "none"
  std::vector<ResultFile> files;
  double results_seconds = 0.0;                   // writing the results, up to the summary
  ElementType element_type = ElementType::uint8;  // of the analysed block of the input
};

namespace summary_json {

// The JSON text (two-space indentation, keys in a fixed order): program and version, the
// time it was written, the parameters, the axis order of every triple (depth, row, column),
// the input (path, shape, element type, format, channels with their names, the channel, time
// point and resolution level analysed), the analysed shape, its origin in the input
// ("crop_offset") and its region as half-open ranges, the origin of the label stacks in the
// input, the voxel size and its source, the counts and stage records, the total time and the
// files written.
[[nodiscard]] std::string Text(const Analysis& run, const SummaryInputs& inputs);

}  // namespace summary_json
}  // namespace glia
