#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "feedback/feedback.hpp"
#include "feedback/plot.hpp"
#include "soma/soma_stage.hpp"

namespace glia::feedback {
namespace {

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

using figure::FigureSet;

std::vector<std::string> Titles(const FigureSet& figures) {
  std::vector<std::string> titles;
  for (const auto& f : figures.figures()) titles.push_back(f.title);
  return titles;
}

const figure::MatrixImage& Matrix(const FigureSet& figures, std::size_t k) {
  return std::get<figure::MatrixImage>(figures.figures().at(k).content);
}

// Three box somas and nine short extensions along columns, none attached yet.
struct FigureRun {
  Shape shape{12, 40, 60};
  SomaMaps soma_maps;
  ExtensionMaps extension_maps;
  SomaList somas;
  ExtensionList extensions;
  PathCosts costs{Volume<double>(shape, 1.0)};

  FigureRun() {
    soma_maps.label_map = LabelMap(shape);
    const auto box = [&](std::int64_t label, std::int64_t r0, std::int64_t c0) {
      for (std::int64_t d = 2; d <= 9; ++d)
        for (std::int64_t r = r0; r < r0 + 10; ++r)
          for (std::int64_t c = c0; c < c0 + 10; ++c) soma_maps.label_map(d, r, c) = label;
    };
    box(1, 2, 2);
    box(2, 2, 25);
    box(3, 25, 2);
    std::tie(soma_maps.distance_to_closest, soma_maps.influence_map) =
        soma::InfluenceMaps(soma_maps.label_map);
    for (std::int64_t uid = 1; uid <= 3; ++uid)
      somas.push_back(Soma::FromMap(soma_maps.label_map, uid));

    extension_maps.map = BinaryMap(shape);
    for (std::int64_t uid = 1; uid <= 9; ++uid) {
      LabelMap label_map(shape);
      for (std::int64_t c = 40; c < 46; ++c) {
        label_map(5, 12 + 2 * uid, c) = uid;
        extension_maps.map(5, 12 + 2 * uid, c) = 1;
      }
      extensions.push_back(Extension::FromMap(label_map, Volume<float>(shape, 1.f), uid));
    }
  }

  void Attach(std::int64_t soma_uid, std::int64_t extension_uid) {
    Extension& e = *extensions[std::size_t(extension_uid - 1)];
    const Voxel end = e.sites.front();
    const Soma& s = *somas[std::size_t(soma_uid - 1)];
    somas[std::size_t(soma_uid - 1)]->ExtendWith(
        e, {end, {end.d, end.r, end.c - 1}, s.contour_points.back()}, costs);
  }
};

TEST(FigureSet, SomaFiguresThenInfluenceAndDistanceProjections) {
  FigureRun run;
  FigureSet figures;
  SomaAxes axes;
  std::ostringstream out;
  PlotSomas(one_thread, figures, run.somas, run.soma_maps, axes, out);
  EXPECT_EQ(Titles(figures), (std::vector<std::string>{"Soma.1", "Soma.2", "Soma.3",
                                                       "Soma Influencess", "Soma Distances"}));
  EXPECT_EQ(axes, (SomaAxes{{1, {0}}, {2, {1}}, {3, {2}}}));
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& meshes = figures.Axes3D({k}).meshes;
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0].face_color, plot::ColorOf(std::int64_t(k + 1)));
  }
  const auto& influence = Matrix(figures, 3);
  EXPECT_EQ(influence.rows, 40);
  EXPECT_EQ(influence.cols, 60);
  EXPECT_EQ(influence.values[0 * 60 + 0], 1.0);
  EXPECT_EQ(influence.values[2 * 60 + 59], 2.0);
  EXPECT_EQ(influence.values[39 * 60 + 0], 3.0);
  const auto& distances = Matrix(figures, 4);
  EXPECT_EQ(distances.values[5 * 60 + 5], run.soma_maps.distance_to_closest(11, 5, 5))
      << "largest over the depths";
  EXPECT_EQ(out.str(), "");
}

TEST(FigureSet, MaxProjectionKeepsTheFirstRowAtTheTop) {
  Volume<double> v({3, 2, 2});
  v(0, 0, 1) = 4;
  v(2, 0, 1) = 5;
  v(1, 1, 0) = -1;
  v(2, 1, 0) = -2;
  v(0, 1, 0) = -3;
  const auto image = detail::MaxProjectionAlongDepth(v);
  EXPECT_EQ(image.rows, 2);
  EXPECT_EQ(image.cols, 2);
  EXPECT_EQ(image.values, (std::vector<double>{0, 5, -1, 0}));
}

TEST(FigureSet, ExtensionFiguresThenTheSkeletonProjection) {
  FigureRun run;
  FigureSet none;
  PlotExtensions(one_thread, none, {}, run.extension_maps, run.shape);
  EXPECT_EQ(Titles(none), std::vector<std::string>{"Extensions Extremities"});

  FigureSet figures;
  run.extensions.resize(2);
  PlotExtensions(one_thread, figures, run.extensions, run.extension_maps, run.shape);
  EXPECT_EQ(Titles(figures),
            (std::vector<std::string>{"Extension.1", "Extension.2", "Extensions Extremities"}));
  EXPECT_EQ(figures.Axes3D({1}).polylines.at(0).color, "b");
  EXPECT_EQ(Matrix(figures, 2).values[16 * 60 + 40], 1.0);
}

TEST(FigureSet, SomasWithExtensionsOnlyForSomasWithADirectExtension) {
  FigureRun run;
  std::ostringstream out;
  const ConnectionPhase both[] = {ConnectionPhase::soma_to_extension,
                                  ConnectionPhase::extension_to_extension};
  for (const ConnectionPhase ended : both) {
    FigureSet figures;
    PlotSomasWithExtensions(one_thread, figures, run.somas, run.soma_maps, ended, out);
    EXPECT_TRUE(figures.empty()) << "not even the summary figure";
  }

  run.Attach(2, 4);
  run.Attach(3, 7);
  run.Attach(2, 9);
  for (const ConnectionPhase ended : both) {
    FigureSet figures;
    PlotSomasWithExtensions(one_thread, figures, run.somas, run.soma_maps, ended, out);
    EXPECT_EQ(figures.figures().front().stage,
              ended == ConnectionPhase::soma_to_extension ? "connections" : "trees");
    EXPECT_EQ(Titles(figures), (std::vector<std::string>{"Soma.2 + Ext.(4, 9)", "Soma.3 + Ext.(7,)",
                                                         "Somas + Extensions"}));
    EXPECT_EQ(figures.Axes3D({0}).meshes.at(0).face_color, "b");
    // Before the second phase the summary shows the trees as they stand, and soma_maps keeps
    // no tree map.
    const LabelMap trees = Soma::SomasLabelMap(run.somas, run.shape);
    EXPECT_EQ(Matrix(figures, 2).values, detail::MaxProjectionAlongDepth(trees).values);
    EXPECT_FALSE(run.soma_maps.tree_label_map.has_value());
  }

  run.soma_maps.tree_label_map = LabelMap(run.shape, 7);
  FigureSet figures;
  PlotSomasWithExtensions(one_thread, figures, run.somas, run.soma_maps,
                          ConnectionPhase::extension_to_extension, out);
  EXPECT_EQ(Matrix(figures, 2).values, std::vector<double>(40 * 60, 7.0));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace glia::feedback
