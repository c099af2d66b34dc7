// The figures of a run as plain data: an ordered list, each figure a title and either one 3-D
// axes (labels, limits, triangle meshes, polylines) or one matrix image. The drawing modules
// build figures here; the viewer shows them. Nothing here draws or shows anything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace glia::figure {

// A point of 3-D axes: (x, y, z).
using Point = std::array<double, 3>;

// A basic colour by its one-letter code: g, r, b, m, c or y.
using Color = std::string;

struct FigureMesh {
  Color face_color;
  std::vector<Point> vertices;
  std::vector<std::array<std::int64_t, 3>> triangles;  // vertex indices
};

struct FigurePolyline {
  Color color;
  std::vector<Point> points;  // in drawing order
};

struct Axes3DData {
  std::array<std::string, 3> labels;              // x, y, z
  double depth_factor = 1.0;                      // x holds the depth times this factor
  std::array<std::array<double, 2>, 3> limits{};  // (low, high) of x, y, z
  std::vector<FigureMesh> meshes;
  std::vector<FigurePolyline> polylines;
};

// A rows x cols matrix shown as an image, first row at the top, first column at the left.
struct MatrixImage {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::vector<double> values;  // row after row
  bool labels = false;         // a label map: drawn with distinct colours, 0 black
};

struct Figure {
  std::string title;
  std::variant<Axes3DData, MatrixImage> content;
  bool tight_layout = false;
  std::string stage;  // the run's stage that made it: somas, extensions, connections, trees
};

// The axes of one figure of a FigureSet: the figure's position in creation order.
struct Axes {
  std::size_t figure = 0;
  friend bool operator==(const Axes&, const Axes&) = default;
};

// The figures of a run, in creation order. The figure created last is the current figure.
class FigureSet {
 public:
  // Creates a figure holding one empty 3-D axes and returns the axes.
  [[nodiscard]] Axes NewAxes3D();
  // Creates a figure showing `image` and returns its axes.
  Axes NewMatrixImage(MatrixImage image);

  // The 3-D axes behind a handle; fails when the handle names no 3-D axes.
  [[nodiscard]] Axes3DData& Axes3D(Axes axes);

  // Titles the axes of the current figure.
  void SetTitle(std::string title);
  // Marks the current figure for a tight layout.
  void TightenLayout();
  // The stage of the figures created from now on.
  void SetStage(std::string stage) { stage_ = std::move(stage); }
  // The voxel size (depth, row, column) in micrometres, when known: the axes are then shown
  // in micrometres, otherwise in voxels.
  void SetVoxelSize(std::optional<std::array<double, 3>> voxel_size_um) {
    voxel_size_um_ = voxel_size_um;
  }
  [[nodiscard]] const std::optional<std::array<double, 3>>& voxel_size_um() const {
    return voxel_size_um_;
  }

  [[nodiscard]] const std::vector<Figure>& figures() const { return figures_; }
  [[nodiscard]] bool empty() const { return figures_.empty(); }

 private:
  Figure& Current();

  std::vector<Figure> figures_;
  std::string stage_;
  std::optional<std::array<double, 3>> voxel_size_um_;
};

// JSON for the viewer. The index lists the figures k with shown[k] set, in creation order, as
// {"index": k, "title", "kind", "stage"}, kind "axes3d" or "matrix".
[[nodiscard]] std::string IndexJson(const FigureSet& figures, const std::vector<bool>& shown);
// One figure: {"title", "kind", "stage", "tight_layout", "voxel_size_um" (depth, row, column or
// null), ...}; 3-D axes add "labels", "depth_factor", "limits", "meshes" (each {"color", "x",
// "y", "z", "i", "j", "k"}) and "polylines" (each {"color", "x", "y", "z"}); a matrix image
// adds "rows", "cols", "labels" (true for a label map) and "values" (one array per row).
// Non-finite numbers become null.
[[nodiscard]] std::string FigureJson(const Figure& figure,
                                     const std::optional<std::array<double, 3>>& voxel_size_um);

}  // namespace glia::figure
