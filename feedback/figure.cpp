#include "feedback/figure.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace glia::figure {

Axes FigureSet::NewAxes3D() {
  figures_.push_back({.title = {}, .content = Axes3DData{}, .stage = stage_});
  return {figures_.size() - 1};
}

Axes FigureSet::NewMatrixImage(MatrixImage image) {
  if (image.rows < 0 || image.cols < 0 ||
      std::int64_t(image.values.size()) != image.rows * image.cols)
    throw std::invalid_argument("matrix image of " + std::to_string(image.rows) + " x " +
                                std::to_string(image.cols) + " holds " +
                                std::to_string(image.values.size()) + " values");
  figures_.push_back({.title = {}, .content = std::move(image), .stage = stage_});
  return {figures_.size() - 1};
}

Axes3DData& FigureSet::Axes3D(Axes axes) {
  if (axes.figure >= figures_.size())
    throw std::out_of_range("no figure " + std::to_string(axes.figure) + " among " +
                            std::to_string(figures_.size()));
  auto* axes_3d = std::get_if<Axes3DData>(&figures_[axes.figure].content);
  if (axes_3d == nullptr)
    throw std::invalid_argument("figure " + std::to_string(axes.figure) + " has no 3-D axes");
  return *axes_3d;
}

Figure& FigureSet::Current() {
  if (figures_.empty()) throw std::logic_error("no figure has been created yet");
  return figures_.back();
}

void FigureSet::SetTitle(std::string title) { Current().title = std::move(title); }

void FigureSet::TightenLayout() { Current().tight_layout = true; }

namespace {

using json = nlohmann::json;

json Number(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }

// Coordinates split per axis, as the plotting library takes them.
void PutPoints(json& out, const std::vector<Point>& points) {
  static constexpr const char* names[] = {"x", "y", "z"};
  for (int axis = 0; axis < 3; ++axis) {
    json values = json::array();
    for (const Point& p : points) values.push_back(Number(p[axis]));
    out[names[axis]] = std::move(values);
  }
}

const char* Kind(const Figure& figure) {
  return std::holds_alternative<Axes3DData>(figure.content) ? "axes3d" : "matrix";
}

json Axes3DJson(const Axes3DData& axes) {
  json out;
  out["labels"] = axes.labels;
  out["depth_factor"] = axes.depth_factor;
  json limits = json::array();
  for (const auto& [low, high] : axes.limits) limits.push_back({Number(low), Number(high)});
  out["limits"] = std::move(limits);
  out["meshes"] = json::array();
  for (const FigureMesh& mesh : axes.meshes) {
    json m = {{"color", mesh.face_color}};
    PutPoints(m, mesh.vertices);
    static constexpr const char* corners[] = {"i", "j", "k"};
    for (int k = 0; k < 3; ++k) {
      json indices = json::array();
      for (const auto& t : mesh.triangles) indices.push_back(t[k]);
      m[corners[k]] = std::move(indices);
    }
    out["meshes"].push_back(std::move(m));
  }
  out["polylines"] = json::array();
  for (const FigurePolyline& line : axes.polylines) {
    json l = {{"color", line.color}};
    PutPoints(l, line.points);
    out["polylines"].push_back(std::move(l));
  }
  return out;
}

json MatrixJson(const MatrixImage& image) {
  json out = {{"rows", image.rows}, {"cols", image.cols}, {"labels", image.labels}};
  json rows = json::array();
  for (std::int64_t r = 0; r < image.rows; ++r) {
    json row = json::array();
    for (std::int64_t c = 0; c < image.cols; ++c)
      row.push_back(Number(image.values[r * image.cols + c]));
    rows.push_back(std::move(row));
  }
  out["values"] = std::move(rows);
  return out;
}

}  // namespace

std::string IndexJson(const FigureSet& figures, const std::vector<bool>& shown) {
  json out = json::array();
  for (std::size_t k = 0; k < figures.figures().size() && k < shown.size(); ++k) {
    if (!shown[k]) continue;
    const Figure& figure = figures.figures()[k];
    out.push_back(
        {{"index", k}, {"title", figure.title}, {"kind", Kind(figure)}, {"stage", figure.stage}});
  }
  return out.dump();
}

std::string FigureJson(const Figure& figure,
                       const std::optional<std::array<double, 3>>& voxel_size_um) {
  json out = std::holds_alternative<Axes3DData>(figure.content)
                 ? Axes3DJson(std::get<Axes3DData>(figure.content))
                 : MatrixJson(std::get<MatrixImage>(figure.content));
  out["title"] = figure.title;
  out["kind"] = Kind(figure);
  out["tight_layout"] = figure.tight_layout;
  out["stage"] = figure.stage;
  out["voxel_size_um"] = voxel_size_um ? json(*voxel_size_um) : json(nullptr);
  return out.dump();
}

}  // namespace glia::figure
