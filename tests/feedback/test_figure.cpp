#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "feedback/figure.hpp"

namespace glia::figure {
namespace {

using json = nlohmann::json;

TEST(Figure, TitlesGoOnTheFigureCreatedLast) {
  FigureSet figures;
  EXPECT_THROW(figures.SetTitle("none yet"), std::logic_error);
  const Axes first = figures.NewAxes3D();
  const Axes second = figures.NewAxes3D();
  figures.SetTitle("second");
  figures.TightenLayout();
  figures.Axes3D(first).polylines.push_back({"g", {{1, 2, 3}}});
  const Axes image = figures.NewMatrixImage({.rows = 1, .cols = 2, .values = {1, 2}});
  figures.SetTitle("image");
  ASSERT_EQ(figures.figures().size(), 3u);
  EXPECT_EQ(figures.figures()[0].title, "");
  EXPECT_EQ(figures.figures()[1].title, "second");
  EXPECT_TRUE(figures.figures()[1].tight_layout);
  EXPECT_FALSE(figures.figures()[2].tight_layout);
  EXPECT_EQ(figures.Axes3D(first).polylines.size(), 1u);
  EXPECT_TRUE(figures.Axes3D(second).polylines.empty());
  EXPECT_THROW((void)figures.Axes3D(image), std::invalid_argument);
  EXPECT_THROW((void)figures.Axes3D({7}), std::out_of_range);
  EXPECT_THROW(figures.NewMatrixImage({.rows = 2, .cols = 2, .values = {1}}),
               std::invalid_argument);
}

TEST(Figure, JsonForTheViewer) {
  FigureSet figures;
  figures.SetStage("somas");
  const Axes axes = figures.NewAxes3D();
  auto& a = figures.Axes3D(axes);
  a.labels = {"depth: 4", "row: 5", "col: 6"};
  a.depth_factor = 0.5;
  a.limits = {{{0, 5}, {0, 5}, {0, 6}}};
  a.meshes.push_back({"r", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0.5}}, {{0, 1, 2}}});
  a.polylines.push_back({"y", {{0.2, 1, 2}, {0.4, 2, 3}}});
  figures.SetTitle("Soma.1");
  figures.TightenLayout();
  constexpr double inf = std::numeric_limits<double>::infinity();
  figures.SetStage("extensions");
  figures.NewMatrixImage({.rows = 2, .cols = 3, .values = {1, 2, 3, 4, inf, 6}, .labels = true});
  figures.SetTitle("Soma Distances");

  EXPECT_EQ(json::parse(IndexJson(figures, {true, true})),
            json::parse(R"([{"index": 0, "title": "Soma.1", "kind": "axes3d", "stage": "somas"},
                            {"index": 1, "title": "Soma Distances", "kind": "matrix",
                             "stage": "extensions"}])"));
  EXPECT_EQ(json::parse(IndexJson(figures, {false, true})),
            json::parse(R"([{"index": 1, "title": "Soma Distances", "kind": "matrix",
                             "stage": "extensions"}])"));
  EXPECT_EQ(json::parse(FigureJson(figures.figures()[0], std::nullopt)), json::parse(R"({
      "title": "Soma.1", "kind": "axes3d", "tight_layout": true, "stage": "somas",
      "voxel_size_um": null, "depth_factor": 0.5,
      "labels": ["depth: 4", "row: 5", "col: 6"], "limits": [[0, 5], [0, 5], [0, 6]],
      "meshes": [{"color": "r", "x": [0, 1, 0], "y": [0, 0, 1], "z": [0, 0, 0.5],
                  "i": [0], "j": [1], "k": [2]}],
      "polylines": [{"color": "y", "x": [0.2, 0.4], "y": [1, 2], "z": [2, 3]}]})"));
  EXPECT_EQ(json::parse(FigureJson(figures.figures()[1], std::array<double, 3>{1.0, 0.2, 0.25})),
            json::parse(R"({
      "title": "Soma Distances", "kind": "matrix", "tight_layout": false, "stage": "extensions",
      "voxel_size_um": [1.0, 0.2, 0.25], "labels": true,
      "rows": 2, "cols": 3, "values": [[1, 2, 3], [4, null, 6]]})"));
}

}  // namespace
}  // namespace glia::figure
