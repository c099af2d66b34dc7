#include "results/results.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "measure/cell_flags.hpp"
#include "measure/cell_measures.hpp"
#include "model/tracing.hpp"
#include "morphology/cell_morphology.hpp"
#include "morphology/tree_metrics.hpp"
#include "platform/io/imagej_stack.hpp"
#include "platform/system/folder_replacement.hpp"
#include "platform/system/number_format.hpp"
#include "platform/system/quoted.hpp"
#include "platform/system/run_errors.hpp"
#include "platform/system/utf8_text.hpp"
#include "results/paper_figures.hpp"
#include "results/report.hpp"
#include "results/results_tables.hpp"
#include "results/summary_json.hpp"
#include "results/swc.hpp"

namespace glia::results {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> SwcHeader(const Analysis& run, std::int64_t soma_uid,
                                   const ResultsCalibration& calibration) {
  std::vector<std::string> header = {
      std::string("glialink ") + GLIALINK_VERSION + ": soma " + std::to_string(soma_uid) +
          " with its attached extensions",
      "source: " + ValidUtf8(run.parameters.data_path),
      "columns: index type x y z radius parent",
      "coordinates: x = column, y = row, z = depth in the frame of the input volume; the "
      "analysed block starts at depth " +
          std::to_string(run.input.block.start[0]) + ", row " +
          std::to_string(run.input.block.start[1]) + " and column " +
          std::to_string(run.input.block.start[2]) + " of it",
  };
  if (calibration.size_um)
    header.push_back("units: micrometres (voxel size depth x row x column = " +
                     ShortestDecimal(calibration.size_um->depth) + " x " +
                     ShortestDecimal(calibration.size_um->row) + " x " +
                     ShortestDecimal(calibration.size_um->col) + " um, from " + calibration.source +
                     ")");
  else
    header.push_back("units: voxels (voxel size unknown)");
  header.push_back("types: 1 soma, 7 glia processes (extensions and connection paths)");
  header.push_back(
      "radius: soma, sphere of its volume; processes, distance from the voxel to the nearest "
      "background voxel of the extension coarse map (0 on a connection path through the "
      "background)");
  return header;
}

}  // namespace

ResultsCalibration Calibration(const RunParameters& parameters,
                               const std::optional<RecordedCalibration>& recorded) {
  ResultsCalibration calibration;
  if (parameters.voxel_size) {
    const auto& [d, r, c] = *parameters.voxel_size;
    calibration = {VoxelSize{d, r, c}, "parameter file"};
  } else if (recorded) {
    calibration = {recorded->voxel_size_um, recorded->source};
  }
  if (calibration.size_um && !VoxelSizeUsable(*calibration.size_um)) {
    const VoxelSize& size = *calibration.size_um;
    throw std::runtime_error(
        "the voxel size " + ShortestDecimal(size.depth) + " x " + ShortestDecimal(size.row) +
        " x " + ShortestDecimal(size.col) + " micrometres (depth x row x column, from " +
        (parameters.voxel_size
             ? "the parameter file"
             : calibration.source + " calibration of " + Quoted(parameters.data_path)) +
        ") is outside " + ShortestDecimal(min_voxel_extent_um_c) + " to " +
        ShortestDecimal(max_voxel_extent_um_c) +
        " micrometres along some axis, so the results cannot record it; set voxel_size in the "
        "parameter file");
  }
  return calibration;
}

void RequireWritable(const RunParameters& parameters,
                     const std::optional<RecordedCalibration>& recorded, const Shape& block) {
  const ResultsCalibration calibration = Calibration(parameters, recorded);
  const VoxelSize spacing = cell_morphology::Spacing(calibration.size_um);
  const auto span = [](std::int64_t extent, double size) {
    return static_cast<double>(std::max<std::int64_t>(extent - 1, 0)) * size;
  };
  const double d = span(block.depths, spacing.depth), r = span(block.rows, spacing.row),
               c = span(block.cols, spacing.col);
  const double reach = std::sqrt(d * d + r * r + c * c);
  const double step = parameters.sholl_step_um;
  const std::int64_t radii = tree_metrics::ShollRadii(reach, step);
  if (radii <= max_sholl_radii_c) return;
  const std::string unit = calibration.size_um ? " micrometres" : " voxels (no voxel size)";
  throw std::runtime_error(
      "sholl_step_um: a Sholl step of " + ShortestDecimal(step) + " gives up to " +
      (radii == sholl_radii_past_c ? "more than 4 x 10^18" : std::to_string(radii)) +
      " radii to a cell reaching across the analysed block of " + block.str() + " voxels (" +
      ShortestDecimal(reach) + unit + " corner to corner), more than " +
      std::to_string(max_sholl_radii_c) + ": a larger sholl_step_um is needed");
}

std::string SwcName(std::int64_t soma_uid) { return "soma_" + std::to_string(soma_uid) + ".swc"; }

bool IsResultFileName(const std::string& name) {
  for (const char* fixed : {soma_labels_c, extension_labels_c, tree_labels_c, somas_table_c,
                            extensions_table_c, sholl_table_c, report_c, summary_c})
    if (name == fixed) return true;
  const auto digits = [](std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (name.starts_with("soma_") && name.ends_with(".swc"))
    return digits(std::string_view(name).substr(5, name.size() - 9));
  if (name == "figure_projection.svg" || name == "figure_sholl.svg") return true;
  if (name.starts_with("figure_cell_") && name.ends_with(".svg"))
    return digits(std::string_view(name).substr(12, name.size() - 16));
  // A temporary file of a run that was killed: ".<name>.<pid>-<n>.part".
  if (name.starts_with(".") && name.ends_with(".part")) {
    const std::string inner = name.substr(1, name.size() - 6);
    const std::size_t dot = inner.rfind('.');
    return dot != std::string::npos && IsResultFileName(inner.substr(0, dot));
  }
  return false;
}

namespace {

// Writes every result of `run` into `stage`, named as they will be in `folder`.
void StageResults(const Analysis& run, const ResultRecords& records, const ResultSources& sources,
                  std::string_view plotly_js, const fs::path& folder, const fs::path& stage,
                  StagedFiles& staged) {
  const double started = run.clock.SecondsSinceStart();
  const ResultsCalibration& calibration = records.calibration;
  const std::array<std::int64_t, 3>& origin = run.input.block.start;
  const std::optional<VoxelSize>& size = calibration.size_um;
  std::vector<ResultFile> listed;
  const auto label_volume = [&](const char* name, const LabelPlanes& labels, std::string content) {
    const fs::path& temporary = staged.Stage(stage / name).temporary_path();
    const int bits = WriteImageJLabelPlanes(temporary, labels, size, origin, Quoted(folder / name));
    listed.push_back({name, content + ", " + std::to_string(bits) + "-bit"});
  };
  label_volume(soma_labels_c, sources.SomaLabels(), "soma label map");
  label_volume(extension_labels_c, sources.ExtensionLabels(), "extension label map");
  label_volume(tree_labels_c, sources.TreeLabels(),
               "somas with their attached extensions and connection paths, in the soma's uid");

  const CellMeasures& measured = records.measures;
  const std::vector<CellFlags>& flags = records.flags;
  std::string somas_csv;
  for (const TableRecord& table : records.tables) {
    std::string text = results_tables::CsvText(table.values);
    if (table.name == somas_table_c) somas_csv = text;
    staged.StageText(stage / table.name, text);
    listed.push_back({table.name, table.content});
  }

  for (const SwcTreeRecord& tree : records.swc_trees) {
    const std::string name = SwcName(tree.soma_uid);
    staged.StageText(stage / name,
                     swc::Text(SwcHeader(run, tree.soma_uid, calibration), tree.nodes));
    listed.push_back({name, "tree of soma " + std::to_string(tree.soma_uid) + ", " +
                                std::to_string(tree.nodes.size()) + " nodes"});
  }

  // The figures need no plotly.js; a build without it (no figure viewer) writes no page.
  std::vector<paper_figures::Figure> figures;
  std::optional<projection::ProjectionBytes> projected;
  if (run.parameters.report) {
    projected = sources.Projection();
    figures = paper_figures::Figures(
        run, {size, &measured.cell_trees, &measured.cells, &flags, &*projected});
    for (const paper_figures::Figure& figure : figures) {
      staged.StageText(stage / figure.name, figure.svg);
      listed.push_back({figure.name, figure.uid == 0 ? "a figure of the results, SVG"
                                                     : "the panel of soma " +
                                                           std::to_string(figure.uid) + ", SVG"});
    }
  }
  if (run.parameters.report && !plotly_js.empty()) {
    const std::optional<response_histogram::Histogram> responses = sources.Responses();
    const report::ReportInputs page{
        size,      calibration.source, &measured.cell_trees, &measured.cells,
        somas_csv, &figures,           &*projected,          &responses};
    staged.StageText(stage / report_c, report::Html(run, page, plotly_js));
    listed.push_back({report_c, "a page of the results, to open in a browser"});
  }

  SummaryInputs inputs{size, calibration.source, listed, run.clock.SecondsSinceStart() - started,
                       sources.element_type()};
  staged.StageText(stage / summary_c, summary_json::Text(run, inputs));
}

}  // namespace

LabelMap TreeLabels(const Analysis& run) {
  // The last pass of the extension-to-extension phase attached nothing, so the map it began
  // with is the final one.
  if (run.soma_maps.tree_label_map) return *run.soma_maps.tree_label_map;
  return Soma::SomasLabelMap(run.somas, run.image_shape);
}

CellMeasures MeasuredCells(const Analysis& run) {
  const std::optional<VoxelSize> size =
      Calibration(run.parameters, run.input.info.calibration).size_um;
  return cell_measures::Measured(run.somas, run.extensions, run.attachments, run.image_shape,
                                 cell_morphology::Spacing(size), run.parameters.sholl_step_um,
                                 ExtensionSettings(run.parameters).smoothed_length);
}

std::string SummaryText(const Analysis& run) {
  const ResultsCalibration calibration = Calibration(run.parameters, run.input.info.calibration);
  return summary_json::Text(
      run, {calibration.size_um, calibration.source, {}, 0.0, InMemorySources(run).element_type()});
}

std::vector<fs::path> Write(const Analysis& run, const ResultRecords& records,
                            std::string_view plotly_js) {
  return Write(run, records, InMemorySources(run), plotly_js);
}

std::vector<fs::path> Write(const Analysis& run, const ResultRecords& records,
                            const ResultSources& sources, std::string_view plotly_js) {
  if (!run.parameters.output_dir) throw std::logic_error("results::Write: no output_dir is set");
  const fs::path folder = *run.parameters.output_dir;
  FolderReplacer replacement(folder, IsResultFileName, summary_c);
  // Named in messages by the output folder of the parameter file, not by the staging folder.
  StagedFiles staged(folder);
  StageResults(run, records, sources, plotly_js, folder, replacement.staging(), staged);
  replacement.Commit(staged);
  std::vector<fs::path> written;
  for (const fs::path& path : staged.destinations()) written.push_back(folder / path.filename());
  return written;
}

}  // namespace glia::results
