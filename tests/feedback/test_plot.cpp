#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "feedback/plot.hpp"
#include "platform/imaging/marching_cubes.hpp"

namespace glia::plot {
namespace {

using figure::Axes;
using figure::FigureSet;

TEST(Plot, DepthFactorAndLimitSqueezeDeepVolumesOnly) {
  struct Case {
    Shape shape;
    double factor;
    std::int64_t limit;
  };
  for (const Case& c : {Case{{40, 512, 512}, 1.0, 41}, Case{{1000, 100, 300}, 0.2, 201},
                        Case{{200, 200, 200}, 1.0, 201}, Case{{300, 100, 100}, 1.0 / 3, 101}}) {
    SCOPED_TRACE(c.shape.str());
    const auto [factor, limit] = detail::DepthFactorAndLimit(c.shape);
    EXPECT_DOUBLE_EQ(factor, c.factor);
    EXPECT_EQ(limit, c.limit);
  }
}

TEST(Plot, ColoursFollowTheUidModuloSix) {
  EXPECT_EQ(ColorOf(1), "r");
  EXPECT_EQ(ColorOf(6), "g");
  EXPECT_EQ(ColorOf(7), "r");
  EXPECT_EQ(ColorOf(12), "g");
  EXPECT_EQ(ColorOf(5), "y");
}

TEST(Plot, NewAxesAreLabelledAndLimitedByTheShape) {
  FigureSet figures;
  std::ostringstream out;
  const auto axes = PlotLabelMap(figures, LabelMap({40, 512, 512}), out);
  ASSERT_TRUE(axes.has_value());
  ASSERT_EQ(figures.figures().size(), 1u);
  const auto& a = figures.Axes3D(*axes);
  EXPECT_EQ(a.labels, (std::array<std::string, 3>{"depth: 40", "row: 512", "col: 512"}));
  EXPECT_EQ(a.limits[0], (std::array<double, 2>{0, 41}));
  EXPECT_EQ(a.limits[1], (std::array<double, 2>{0, 512}));
  EXPECT_EQ(a.limits[2], (std::array<double, 2>{0, 512}));
  EXPECT_TRUE(a.meshes.empty()) << "a map of background only has no surface";
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(figures.figures()[0].tight_layout);

  // Given axes: drawn into, nothing returned, no new figure.
  EXPECT_FALSE(PlotLabelMap(figures, LabelMap({40, 512, 512}), out, axes).has_value());
  EXPECT_EQ(figures.figures().size(), 1u);
}

LabelMap WithBox(LabelMap label_map, std::int64_t label, std::array<std::int64_t, 3> lo,
                 std::array<std::int64_t, 3> hi) {
  for (std::int64_t d = lo[0]; d <= hi[0]; ++d)
    for (std::int64_t r = lo[1]; r <= hi[1]; ++r)
      for (std::int64_t c = lo[2]; c <= hi[2]; ++c) label_map(d, r, c) = label;
  return label_map;
}

TEST(Plot, LabelTooSmallForTheStepIsReportedAndTheNextOneDrawn) {
  LabelMap label_map({30, 40, 40});
  label_map = WithBox(std::move(label_map), 1, {6, 6, 6}, {8, 8, 8});  // holds no sample of step 5
  label_map =
      WithBox(std::move(label_map), 2, {12, 3, 20}, {29, 25, 39});       // reaches the last samples
  label_map = WithBox(std::move(label_map), 3, {0, 31, 0}, {4, 39, 9});  // on the first samples
  FigureSet figures;
  std::ostringstream out;
  const Axes axes = *PlotLabelMap(figures, label_map, out);
  EXPECT_EQ(out.str(),
            "PlotLMap: label.1: no surface at level 0.5 on the grid sampled every 5 voxels\n");
  const auto& meshes = figures.Axes3D(axes).meshes;
  ASSERT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes[0].face_color, "b");
  EXPECT_EQ(meshes[1].face_color, "m");

  // The surface of a label is the one extracted from the whole map.
  for (const std::int64_t label : {2, 3}) {
    Volume<float> mask(label_map.shape());
    for (std::int64_t i = 0; i < label_map.size(); ++i) mask[i] = label_map[i] == label ? 1.f : 0.f;
    const auto whole = marching_cubes::MarchingCubes(mask, 0.5, marching_cubes_step_c);
    const auto& mesh = meshes[std::size_t(label - 2)];
    EXPECT_EQ(mesh.triangles, whole.triangles);
    EXPECT_EQ(mesh.vertices, whole.vertices);  // depth factor 1 here
  }

  // The labels chosen, in the order given.
  FigureSet chosen;
  const Axes ordered =
      *PlotLabelMap(chosen, label_map, out, std::nullopt, std::vector<std::int64_t>{3, 2});
  ASSERT_EQ(chosen.Axes3D(ordered).meshes.size(), 2u);
  EXPECT_EQ(chosen.Axes3D(ordered).meshes[0].face_color, "m");
  EXPECT_EQ(chosen.Axes3D(ordered).meshes[1].face_color, "b");
}

TEST(Plot, DepthCoordinatesAreScaledByTheDepthFactor) {
  FigureSet figures;
  const Shape shape{1000, 100, 300};
  const VoxelList connection = {{500, 10, 20}, {501, 11, 21}};
  const Axes axes = *PlotConnection(figures, connection, 4, shape);
  const auto& lines = figures.Axes3D(axes).polylines;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].color, "c");
  ASSERT_EQ(lines[0].points.size(), 2u);
  EXPECT_EQ(lines[0].points[0], (figure::Point{100, 10, 20}));
  EXPECT_EQ(figures.Axes3D(axes).limits[0], (std::array<double, 2>{0, 201}));

  LabelMap deep({100, 10, 10});
  deep = WithBox(std::move(deep), 1, {40, 2, 2}, {60, 7, 7});
  std::ostringstream out;
  const Axes label_map_axes = *PlotLabelMap(figures, deep, out);
  for (const auto& v : figures.Axes3D(label_map_axes).meshes.at(0).vertices) {
    EXPECT_GE(v[0], 37.5 * 0.1);
    EXPECT_LE(v[0], 62.5 * 0.1);
  }
}

TEST(Plot, AbsentConnectionDrawsNothing) {
  FigureSet figures;
  const auto axes = PlotConnection(figures, std::nullopt, 1, {10, 10, 10});
  ASSERT_TRUE(axes.has_value()) << "the frame still creates the figure";
  EXPECT_TRUE(figures.Axes3D(*axes).polylines.empty());
  EXPECT_FALSE(PlotConnection(figures, std::nullopt, 1, {10, 10, 10}, axes).has_value());
  EXPECT_TRUE(figures.Axes3D(*axes).polylines.empty());
}

// A skeleton as a one-label map, made into an extension record.
std::unique_ptr<Extension> Skeleton(const Shape& shape, const std::vector<Voxel>& sites,
                                    std::int64_t uid) {
  LabelMap label_map(shape);
  for (const Voxel& s : sites) label_map(s) = uid;
  return Extension::FromMap(label_map, Volume<float>(shape, 1.f), uid);
}

std::vector<Voxel> Line(Voxel from, const Voxel& step, int count) {
  std::vector<Voxel> sites;
  for (int k = 0; k < count; ++k, from = {from.d + step.d, from.r + step.r, from.c + step.c})
    sites.push_back(from);
  return sites;
}

TEST(Plot, ExtensionPathsJoinEveryPairOfEndPointsInOrder) {
  const Shape shape{6, 20, 20};
  // A T: a bar along columns (2, 2, 2..12) and a stem along rows (2, 3..8, 7).
  std::vector<Voxel> t = Line({2, 2, 2}, {0, 0, 1}, 11);
  for (const Voxel& s : Line({2, 3, 7}, {0, 1, 0}, 6)) t.push_back(s);
  const auto extension = Skeleton(shape, t, 8);
  ASSERT_EQ(extension->end_points.size(), 3u);

  FigureSet figures;
  const Axes axes = *PlotExtensions(figures, *extension, shape);
  const auto& lines = figures.Axes3D(axes).polylines;
  ASSERT_EQ(lines.size(), 3u);
  const std::array<std::pair<figure::Point, figure::Point>, 3> pairs = {{
      {{2, 2, 2}, {2, 2, 12}},  // (0, 1)
      {{2, 2, 2}, {2, 8, 7}},   // (0, 2)
      {{2, 2, 12}, {2, 8, 7}},  // (1, 2)
  }};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(lines[k].color, "b") << "unattached: the colour of its own uid, 8";
    EXPECT_EQ(lines[k].points.front(), pairs[k].first);
    EXPECT_EQ(lines[k].points.back(), pairs[k].second);
    for (std::size_t p = 1; p < lines[k].points.size(); ++p)
      for (int a = 0; a < 3; ++a)
        EXPECT_LE(std::abs(lines[k].points[p][a] - lines[k].points[p - 1][a]), 1.0);
  }
  EXPECT_EQ(lines[0].points.size(), 11u) << "straight along the bar";

  // Attached: the colour of its soma.
  extension->soma_uid = 3;
  FigureSet attached;
  const Axes attached_axes = *PlotExtensions(attached, *extension, shape);
  EXPECT_EQ(attached.Axes3D(attached_axes).polylines.at(0).color, "m" /* 3 % 6 */);
  extension->soma_uid = 1;
  EXPECT_EQ(attached.Axes3D(*PlotExtensions(attached, *extension, shape)).polylines.at(0).color,
            "r");

  // A ring with a tail has one end point: nothing drawn.
  std::vector<Voxel> ring;
  for (const Voxel& s : Line({3, 5, 5}, {0, 0, 1}, 5)) ring.push_back(s);
  for (const Voxel& s : Line({3, 6, 9}, {0, 1, 0}, 4)) ring.push_back(s);
  for (const Voxel& s : Line({3, 9, 8}, {0, 0, -1}, 4)) ring.push_back(s);
  for (const Voxel& s : Line({3, 8, 5}, {0, -1, 0}, 3)) ring.push_back(s);
  for (const Voxel& s : Line({3, 10, 7}, {0, 1, 0}, 4)) ring.push_back(s);
  const auto looped = Skeleton(shape, ring, 2);
  ASSERT_EQ(looped->end_points.size(), 1u);
  FigureSet none;
  EXPECT_TRUE(none.Axes3D(*PlotExtensions(none, *looped, shape)).polylines.empty());
}

TEST(Plot, SomaTreeIsDrawnInTheSomaColour) {
  const Shape shape{10, 30, 30};
  LabelMap soma_label_map(shape);
  soma_label_map = WithBox(std::move(soma_label_map), 1, {2, 2, 2}, {8, 12, 12});
  const auto soma = Soma::FromMap(soma_label_map, 1);
  const auto direct = Skeleton(shape, Line({5, 15, 7}, {0, 1, 0}, 6), 2);    // (5, 15..20, 7)
  const auto further = Skeleton(shape, Line({5, 20, 10}, {0, 0, 1}, 8), 5);  // (5, 20, 10..17)
  PathCosts costs(Volume<double>(shape, 1.0));
  soma->ExtendWith(*direct, {{5, 15, 7}, {5, 14, 7}, {5, 13, 7}, {5, 12, 7}}, costs);
  direct->ExtendWith(*further, {{5, 20, 10}, {5, 20, 9}, {5, 20, 8}, {5, 20, 7}}, costs);

  FigureSet figures;
  std::ostringstream out;
  const Axes axes = *PlotSomaWithExtensions(figures, *soma, soma_label_map, out);
  ASSERT_EQ(figures.figures().size(), 1u);
  const auto& a = figures.Axes3D(axes);
  ASSERT_EQ(a.meshes.size(), 1u);
  EXPECT_EQ(a.meshes[0].face_color, "r");
  // The soma's connection; the direct extension's connection (to the further one), then its
  // skeleton (one pair of end points); the further extension's skeleton.
  ASSERT_EQ(a.polylines.size(), 4u);
  EXPECT_EQ(a.polylines[0].points, (std::vector<figure::Point>{{5, 14, 7}, {5, 13, 7}}));
  EXPECT_EQ(a.polylines[1].points, (std::vector<figure::Point>{{5, 20, 9}, {5, 20, 8}}));
  EXPECT_EQ(a.polylines[2].points.size(), 6u);
  EXPECT_EQ(a.polylines[3].points.size(), 8u);
  for (const auto& line : a.polylines) EXPECT_EQ(line.color, "r");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace glia::plot
