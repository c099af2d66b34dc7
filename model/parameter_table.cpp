#include "model/parameter_table.hpp"

#include <algorithm>
#include <cstddef>

#include "model/parameter_readers.hpp"

namespace glia::parameter_table {
namespace {

using namespace parameter_file;
using enum Kind;
using enum Need;
using enum Section;
using enum InSummary;

template <auto field, auto read>
void AssignWith(RunParameters& parameters, const ParameterLiteral& value) {
  parameters.*field = read(value);
}

constexpr bool in_report = true;
constexpr bool not_in_report = false;

// Where the results show a parameter.
struct Shown {
  Section section;
  InSummary in_summary;
  bool in_report;
};

// The entry of the parameter that `read` reads into `field`.
template <auto field, auto read>
constexpr Parameter Entry(std::string_view name, Kind kind, Need need,
                          std::string_view default_value, std::string_view meaning, Shown shown) {
  return {name,
          kind,
          need,
          default_value,
          meaning,
          shown.section,
          shown.in_summary,
          shown.in_report,
          field,
          &AssignWith<field, read>};
}

// New parameters go here, in the place where --help should list them.
constexpr std::array parameters_c{
    Entry<&RunParameters::data_path, AsString>(
        "data_path", string, required, "",
        "the volume file; a relative path is taken from the working folder",
        {analysis, always, not_in_report}),
    Entry<&RunParameters::with_plot, AsSwitch>(
        "with_plot", switch_value, defaulted, "False",
        "build figures during the run and show them in the browser at the end",
        {analysis, always, not_in_report}),
    Entry<&RunParameters::soma_low_c, AsReal>(
        "soma_low_c", number, required, "",
        "low soma threshold, as a fraction of the normalised range", {analysis, always, in_report}),
    Entry<&RunParameters::soma_high_c, AsReal>("soma_high_c", number, required, "",
                                               "high soma threshold, on the same scale",
                                               {analysis, always, in_report}),
    Entry<&RunParameters::ext_low_c, AsReal>(
        "ext_low_c", number, required, "",
        "factor on the smallest positive enhanced value: low extension threshold",
        {analysis, always, in_report}),
    Entry<&RunParameters::ext_high_c, AsReal>(
        "ext_high_c", number, required, "",
        "factor on the largest enhanced value: high extension threshold",
        {analysis, always, in_report}),
    Entry<&RunParameters::soma_selem_c, AsStructuringElement>(
        "soma_selem_c", array_2d, required, "",
        "the per-slice structuring element of the soma map, such as "
        "[[0, 1, 0], [1, 1, 1], [0, 1, 0]]; non-zero entries belong to it; at most 255 rows "
        "and 255 columns, and no larger than the analysed slice",
        {analysis, always, in_report}),
    Entry<&RunParameters::max_straight_sq_dist_c, AsReal>(
        "max_straight_sq_dist_c", number, required, "",
        "bound, in voxels, on the distance from an extension end point to the nearest "
        "soma voxel and on the squared distance to each point it may be linked to",
        {analysis, always, in_report}),
    Entry<&RunParameters::max_weighted_length_c, AsReal>(
        "max_weighted_length_c", number, required, "",
        "largest weighted length of an accepted connection path", {analysis, always, in_report}),
    Entry<&RunParameters::min_area_c, AsInteger>(
        "min_area_c", integer, required, "",
        "soma components of this many voxels or fewer are removed", {analysis, always, in_report}),
    Entry<&RunParameters::in_parallel, AsSwitch>(
        "in_parallel", switch_value, defaulted, "False",
        "compute the enhancement scales in worker processes", {analysis, always, not_in_report}),
    Entry<&RunParameters::output_dir, AsFolder>(
        "output_dir", string, optional, "",
        "folder to write label stacks, tables, SWC trees and summary.json into, "
        "created when needed",
        {results, always, not_in_report}),
    Entry<&RunParameters::voxel_size, AsVoxelSize>(
        "voxel_size", array_1d, optional, "",
        "[depth, row, column] size of a voxel in micrometres, for the results, each from "
        "1e-06 to 1000000.0; without it the calibration of the volume file, if any",
        {results, always, not_in_report}),
    Entry<&RunParameters::strict, AsSwitch>(
        "strict", switch_value, defaulted, "False",
        "every warning is an error that stops the run with exit status 1",
        {run, always, not_in_report}),
    Entry<&RunParameters::chunk_shape, AsChunkShape>(
        "chunk_shape", array_1d, optional, "",
        "[depths, rows, columns] of the chunks of a run that keeps its volumes on disk, in "
        "scratch_dir, instead of in memory; an extent larger than the volume's gives one "
        "chunk along that axis; the results are the same as without it",
        {run, never, not_in_report}),
    Entry<&RunParameters::memory_limit, AsMemoryLimit>(
        "memory_limit", string, optional, "",
        "the memory a run in chunks may take, such as \"2G\" (bytes, or a number followed "
        "by K, M or G); without it GLIALINK_MEMORY_LIMIT, else the memory available",
        {run, never, not_in_report}),
    Entry<&RunParameters::scratch_dir, AsScratchFolder>(
        "scratch_dir", string, optional, "",
        "the folder, absent or empty, where a run in chunks keeps its volumes, emptied at the "
        "end; with it, a run that would not fit in memory runs in chunks of a shape chosen "
        "from memory_limit; without it a folder beside output_dir (<output_dir>.scratch)",
        {run, never, not_in_report}),
    Entry<&RunParameters::sholl_step_um, AsShollStep>(
        "sholl_step_um", number, defaulted, "1.0",
        "step between the radii of the Sholl profiles of the results, a positive number: "
        "micrometres with a voxel size, voxels without one",
        {results, always, in_report}),
    Entry<&RunParameters::region, AsRegion>(
        "region", array_2d, optional, "",
        "the analysed block as half-open index ranges [[d0, d1], [r0, r1], [c0, c1]] "
        "(depth, row, column), or \"all\" for the whole volume; without it all depths "
        "and the rows and columns from 512 on",
        {input, always, not_in_report}),
    Entry<&RunParameters::channel, AsChannel>(
        "channel", integer, optional, "",
        "the channel to analyse, from 1; needed when the file holds several",
        {input, always, not_in_report}),
    Entry<&RunParameters::time_point, AsTimePoint>(
        "time_point", integer, optional, "",
        "the time point to analyse, from 1; needed when the file holds several",
        {input, always, not_in_report}),
    Entry<&RunParameters::resolution_level, AsResolutionLevel>(
        "resolution_level", integer, optional, "",
        "the resolution level of an OME-Zarr or Imaris file, 0 (the full resolution) "
        "when not set",
        {input, always, not_in_report}),
    Entry<&RunParameters::threads, AsThreadCount>(
        "threads", integer, optional, "",
        "threads of the analysis, a positive integer, at most the processors this "
        "process may use; without it GLIALINK_THREADS, else every such processor; "
        "results are the same for any number",
        {run, never, not_in_report}),
    Entry<&RunParameters::report, AsSwitch>(
        "report", switch_value, defaulted, "True",
        "write report.html, a page of the results to open in a browser, and the SVG "
        "figures (figure_*.svg) with them",
        {results, always, not_in_report}),
    Entry<&RunParameters::tracing, AsTracingMode>(
        "tracing", string, defaulted, "\"design\"",
        "how extensions are traced: \"design\" as the steps below default to, or "
        "\"sensitive\" for thin, faint and crossing processes (ext_min_size 20, "
        "ext_cleaning \"none\", ext_top_hat [2, 4, 4], smoothed_length and "
        "split_at_junctions True); a setting given on its own overrides the mode's",
        {refinements, always, not_in_report}),
    Entry<&RunParameters::ext_min_size, AsExtensionSize>(
        "ext_min_size", integer, optional, "",
        "extension map components of this many voxels or fewer are removed; 100 "
        "unless the tracing mode sets another",
        {refinements, always, not_in_report}),
    Entry<&RunParameters::ext_cleaning, AsCleaning>(
        "ext_cleaning", array_2d, optional, "",
        "the per-slice footprint of the closing and opening of the extension map, or "
        "\"none\"; [[0, 1, 0], [1, 1, 1], [0, 1, 0]] unless the tracing mode sets "
        "another",
        {refinements, always, not_in_report}),
    Entry<&RunParameters::ext_top_hat, AsTopHatWindow>(
        "ext_top_hat", array_1d, optional, "",
        "[depths, rows, columns] of the white top-hat window before the vesselness, "
        "each from 1 to 31; [2, 2, 2] unless the tracing mode sets another",
        {refinements, always, not_in_report}),
    Entry<&RunParameters::smoothed_length, AsSwitch>(
        "smoothed_length", switch_value, optional, "",
        "process lengths, SWC trees and Sholl profiles along a smoothed centre line "
        "instead of the voxel steps; False unless the tracing mode sets it",
        {refinements, always, not_in_report}),
    Entry<&RunParameters::split_at_junctions, AsSwitch>(
        "split_at_junctions", switch_value, optional, "",
        "cut skeleton components at their junctions before attachment, so that each "
        "branch finds its own soma; the halves of a process through a junction are "
        "attached together, and pieces within 3 voxels of a tree from that voxel; False "
        "unless the tracing mode sets it",
        {refinements, always, not_in_report}),
    Entry<&RunParameters::clip_percentile, AsClipPercentile>(
        "clip_percentile", number, optional, "",
        "a percentile above 50 and below 100, such as 99.99: the analysed block's values "
        "above it are lowered to it before the first stage, so that a few hot voxels do "
        "not set the soma range; without it nothing is clipped",
        {refinements, when_set, not_in_report}),
};

// Converts to the type of any field, for counting the fields of an aggregate.
struct AnyField {
  template <class T>
  operator T() const;
};

// The number of fields of the aggregate T: the most initialisers that T{...} takes.
template <class T, class... Initialisers>
constexpr std::size_t FieldCount() {
  if constexpr (requires { T{Initialisers{}..., AnyField{}}; })
    return FieldCount<T, Initialisers..., AnyField>();
  else
    return sizeof...(Initialisers);
}

constexpr bool FieldsDistinct() {
  for (std::size_t i = 0; i < parameters_c.size(); ++i)
    for (std::size_t j = i + 1; j < parameters_c.size(); ++j)
      if (parameters_c[i].field == parameters_c[j].field) return false;
  return true;
}

// One entry per field of RunParameters, each field once: a field without an entry would be
// left out of the parameter file, Python, the summary and the report without a word.
static_assert(FieldsDistinct(), "two parameters fill the same field");
static_assert(FieldCount<RunParameters>() == parameters_c.size(),
              "a field of run_parameters_t has no entry in the parameter table");

}  // namespace

std::span<const Parameter> Parameters() { return parameters_c; }

const Parameter* Find(std::string_view name) {
  const auto* entry = std::find_if(parameters_c.begin(), parameters_c.end(),
                                   [&](const Parameter& p) { return p.name == name; });
  return entry == parameters_c.end() ? nullptr : entry;
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case string:
      return "string";
    case switch_value:
      return "switch";
    case number:
      return "number";
    case integer:
      return "integer";
    case array_1d:
      return "1-D array";
    default:
      return "2-D array";
  }
}

}  // namespace glia::parameter_table
