#include "results/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

#include "extension/extension.hpp"
#include "morphology/convex_hull.hpp"
#include "platform/system/utf8_text.hpp"
#include "results/parameter_json.hpp"
#include "results/projection.hpp"
#include "results/report_page.hpp"
#include "results/response_histogram.hpp"

namespace glia::report {
namespace {

using json = nlohmann::ordered_json;

// The projection as the page draws it: its bytes in base64, where the block starts.
json Projection(const projection::ProjectionBytes& p, const std::array<std::int64_t, 3>& start) {
  return json{{"factor", p.factor}, {"row0", start[1]},
              {"col0", start[2]},   {"rows", p.rows},
              {"cols", p.cols},     {"low", p.low},
              {"high", p.high},     {"bytes", projection::Base64(p.bytes)}};
}

// Positions in the volume file's frame: the analysed block's index plus its start, times the
// voxel size (or 1 for voxels).
struct Frame {
  std::array<std::int64_t, 3> start{};
  VoxelSize scale{1.0, 1.0, 1.0};

  [[nodiscard]] double X(double c) const { return (c + double(start[2])) * scale.col; }
  [[nodiscard]] double Y(double r) const { return (r + double(start[1])) * scale.row; }
  [[nodiscard]] double Z(double d) const { return (d + double(start[0])) * scale.depth; }
};

// The pixels of the soma's projection along depth that have a 4-neighbour outside it.
json Outline(const Soma& soma, const Frame& frame) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pixels;
  for (const auto [d, r, c] : soma.sites) pixels.emplace_back(r, c);
  std::sort(pixels.begin(), pixels.end());
  pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
  const auto inside = [&](std::int64_t r, std::int64_t c) {
    return std::binary_search(pixels.begin(), pixels.end(), std::make_pair(r, c));
  };
  json x = json::array(), y = json::array();
  for (const auto& [r, c] : pixels)
    if (!inside(r - 1, c) || !inside(r + 1, c) || !inside(r, c - 1) || !inside(r, c + 1)) {
      x.push_back(frame.X(double(c)));
      y.push_back(frame.Y(double(r)));
    }
  return {{"x", std::move(x)}, {"y", std::move(y)}};
}

// The tree's edges as line segments separated by nulls, (x, y, z) = (column, row, depth).
json Edges(const std::vector<CellNode>& nodes, const Frame& frame) {
  json x = json::array(), y = json::array(), z = json::array();
  for (std::size_t k = 1; k < nodes.size(); ++k) {
    const CellNode& a = nodes[static_cast<std::size_t>(nodes[k].parent)];
    const CellNode& b = nodes[k];
    x.push_back(frame.X(a.at[2])), x.push_back(frame.X(b.at[2])), x.push_back(nullptr);
    y.push_back(frame.Y(a.at[1])), y.push_back(frame.Y(b.at[1])), y.push_back(nullptr);
    z.push_back(frame.Z(a.at[0])), z.push_back(frame.Z(b.at[0])), z.push_back(nullptr);
  }
  return {{"x", std::move(x)}, {"y", std::move(y)}, {"z", std::move(z)}};
}

json Hull(const convex_hull::HullMesh& mesh, const Frame& frame) {
  if (mesh.triangles.empty()) return nullptr;
  json hull = {{"x", json::array()}, {"y", json::array()}, {"z", json::array()},
               {"i", json::array()}, {"j", json::array()}, {"k", json::array()}};
  for (const auto& [d, r, c] : mesh.points) {
    hull["x"].push_back(frame.X(double(c)));
    hull["y"].push_back(frame.Y(double(r)));
    hull["z"].push_back(frame.Z(double(d)));
  }
  for (const auto& [i, j, k] : mesh.triangles) {
    hull["i"].push_back(i);
    hull["j"].push_back(j);
    hull["k"].push_back(k);
  }
  return hull;
}

// Counts of the positive responses in bins of equal width in log10, and the thresholds the
// extension hysteresis used; null without a positive response.
json ResponseHistogram(const std::optional<response_histogram::Histogram>& histogram) {
  if (!histogram) return nullptr;
  return {{"edges", histogram->edges},
          {"counts", histogram->counts},
          {"low", histogram->low},
          {"high", histogram->high}};
}

// `script` with every "</script" (in any case), which would end the element, written
// "<\\/script", the same in a string or a regular expression.
std::string InlineScript(std::string_view script) {
  std::string out;
  out.reserve(script.size());
  std::size_t from = 0;
  for (std::size_t at = script.find("</"); at != std::string_view::npos;
       at = script.find("</", at + 2)) {
    const bool closing =
        at + 8 <= script.size() &&
        std::equal(script.begin() + std::ptrdiff_t(at) + 2, script.begin() + std::ptrdiff_t(at) + 8,
                   "script",
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    if (!closing) continue;
    out.append(script.substr(from, at + 1 - from));
    out += '\\';
    from = at + 1;
  }
  out.append(script.substr(from));
  return out;
}

json Summary(const Analysis& run, const ReportInputs& inputs) {
  const RunParameters& p = run.parameters;
  std::int64_t attached = 0, trees = 0;
  for (const auto& extension : run.extensions) attached += extension->soma_uid.has_value();
  for (const auto& soma : run.somas) trees += soma->has_extensions();
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(p.data_path, error);
  const Shape& shape = run.image_shape;
  return {
      {"volume", ValidUtf8(error ? p.data_path : absolute.string())},
      {"format", run.input.info.format},
      {"volume_shape",
       {run.input.info.shape.depths, run.input.info.shape.rows, run.input.info.shape.cols}},
      {"analysed_shape", {shape.depths, shape.rows, shape.cols}},
      {"block_start", run.input.block.start},
      {"voxel_size_um",
       inputs.voxel_size_um
           ? json{inputs.voxel_size_um->depth, inputs.voxel_size_um->row, inputs.voxel_size_um->col}
           : json(nullptr)},
      {"voxel_size_source", inputs.voxel_size_source},
      {"unit", inputs.voxel_size_um ? "µm" : "voxels"},
      {"parameters", parameter_json::Report(p)},
      {"counts",
       {{"somas", run.somas.size()},
        {"extensions", run.extensions.size()},
        {"attached extensions", attached},
        {"unattached extensions", std::int64_t(run.extensions.size()) - attached},
        {"somas with extensions", trees}}},
  };
}

}  // namespace

std::string Html(const Analysis& run, const ReportInputs& inputs, std::string_view plotly_js) {
  const std::vector<std::vector<CellNode>>& trees = *inputs.cell_trees;
  const std::vector<CellMorphology>& cells = *inputs.cells;
  const Frame pixels{run.input.block.start};
  const Frame physical{run.input.block.start, cell_morphology::Spacing(inputs.voxel_size_um)};

  json sholl = json::array(), overlays = json::array(), cell_views = json::array();
  for (std::size_t s = 0; s < run.somas.size(); ++s) {
    const Soma& soma = *run.somas[s];
    sholl.push_back({{"uid", soma.uid},
                     {"radii", cells[s].sholl.radii},
                     {"intersections", cells[s].sholl.intersections}});
    const std::array<double, 3> centroid = cell_tree::Centroid(soma);
    overlays.push_back({{"uid", soma.uid},
                        {"outline", Outline(soma, pixels)},
                        {"skeleton", Edges(trees[s], pixels)},
                        {"at", {pixels.X(centroid[2]), pixels.Y(centroid[1])}}});
    if (trees[s].size() < 2) continue;
    cell_views.push_back(
        {{"uid", soma.uid},
         {"root", {physical.X(centroid[2]), physical.Y(centroid[1]), physical.Z(centroid[0])}},
         {"edges", Edges(trees[s], physical)},
         {"hull", Hull(cells[s].territory_hull, physical)},
         {"territory", cells[s].territory_volume}});
  }
  json panels = json::array();
  if (inputs.figures != nullptr)
    for (const paper_figures::Figure& figure : *inputs.figures)
      if (figure.uid != 0)
        panels.push_back({{"uid", figure.uid}, {"flags", figure.flags}, {"svg", figure.svg}});
  const json data = {
      {"summary", Summary(run, inputs)},
      {"panels", panels},
      {"somas_csv", inputs.somas_csv},
      {"sholl", sholl},
      {"projection", Projection(*inputs.projection, run.input.block.start)},
      {"overlays", overlays},
      {"cells", cell_views},
      {"histogram", ResponseHistogram(*inputs.responses)},
  };
  // Inside a script element no "</" may appear; in JSON a '<' only occurs within strings,
  // where \u003c stands for it.
  std::string data_text = data.dump();
  std::string escaped;
  escaped.reserve(data_text.size());
  std::size_t from = 0;
  for (std::size_t at = data_text.find('<'); at != std::string::npos;
       at = data_text.find('<', at + 1)) {
    escaped.append(data_text, from, at - from);
    escaped += "\\u003c";
    from = at + 1;
  }
  escaped.append(data_text, from);
  return page::Assembled(InlineScript(plotly_js), escaped);
}

}  // namespace glia::report
