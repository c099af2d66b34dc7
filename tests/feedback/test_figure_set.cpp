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
const run_context_t one_thread(1);

using figure::figures_t;

std::vector<std::string> Titles(const figures_t& figures) {
  std::vector<std::string> titles;
  for (const auto& f : figures.figures()) titles.push_back(f.title);
  return titles;
}

const figure::matrix_image_t& Matrix(const figures_t& figures, std::size_t k) {
  return std::get<figure::matrix_image_t>(figures.figures().at(k).content);
}

// Three box somas and nine short extensions along columns, none attached yet.
struct run_h {
  Shape shape{12, 40, 60};
  som_nfo_t som_nfo;
  ext_nfo_t ext_nfo;
  somas_t somas;
  extensions_t extensions;
  path_costs_t costs{Volume<double>(shape, 1.0)};

  run_h() {
    som_nfo.lmp = LabelMap(shape);
    const auto box = [&](std::int64_t label, std::int64_t r0, std::int64_t c0) {
      for (std::int64_t d = 2; d <= 9; ++d)
        for (std::int64_t r = r0; r < r0 + 10; ++r)
          for (std::int64_t c = c0; c < c0 + 10; ++c) som_nfo.lmp(d, r, c) = label;
    };
    box(1, 2, 2);
    box(2, 2, 25);
    box(3, 25, 2);
    std::tie(som_nfo.dist_to_closest, som_nfo.influence_map) = soma::InfluenceMaps(som_nfo.lmp);
    for (std::int64_t uid = 1; uid <= 3; ++uid) somas.push_back(soma_t::FromMap(som_nfo.lmp, uid));

    ext_nfo.map = BinaryMap(shape);
    for (std::int64_t uid = 1; uid <= 9; ++uid) {
      LabelMap lmp(shape);
      for (std::int64_t c = 40; c < 46; ++c) {
        lmp(5, 12 + 2 * uid, c) = uid;
        ext_nfo.map(5, 12 + 2 * uid, c) = 1;
      }
      extensions.push_back(extension_t::FromMap(lmp, Volume<float>(shape, 1.f), uid));
    }
  }

  void Attach(std::int64_t soma_uid, std::int64_t extension_uid) {
    extension_t& e = *extensions[std::size_t(extension_uid - 1)];
    const Voxel end = e.sites.front();
    const soma_t& s = *somas[std::size_t(soma_uid - 1)];
    somas[std::size_t(soma_uid - 1)]->ExtendWith(
        e, {end, {end.d, end.r, end.c - 1}, s.contour_points.back()}, costs);
  }
};

TEST(FigureSet, SomaFiguresThenInfluenceAndDistanceProjections) {
  run_h run;
  figures_t figures;
  soma_axes_h axes;
  std::ostringstream out;
  PlotSomas(one_thread, figures, run.somas, run.som_nfo, axes, out);
  EXPECT_EQ(Titles(figures), (std::vector<std::string>{"Soma.1", "Soma.2", "Soma.3",
                                                       "Soma Influencess", "Soma Distances"}));
  EXPECT_EQ(axes, (soma_axes_h{{1, {0}}, {2, {1}}, {3, {2}}}));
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
  EXPECT_EQ(distances.values[5 * 60 + 5], run.som_nfo.dist_to_closest(11, 5, 5))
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
  run_h run;
  figures_t none;
  PlotExtensions(one_thread, none, {}, run.ext_nfo, run.shape);
  EXPECT_EQ(Titles(none), std::vector<std::string>{"Extensions Extremities"});

  figures_t figures;
  run.extensions.resize(2);
  PlotExtensions(one_thread, figures, run.extensions, run.ext_nfo, run.shape);
  EXPECT_EQ(Titles(figures),
            (std::vector<std::string>{"Extension.1", "Extension.2", "Extensions Extremities"}));
  EXPECT_EQ(figures.Axes3D({1}).polylines.at(0).color, "b");
  EXPECT_EQ(Matrix(figures, 2).values[16 * 60 + 40], 1.0);
}

TEST(FigureSet, SomasWithExtensionsOnlyForSomasWithADirectExtension) {
  run_h run;
  std::ostringstream out;
  const connection_phase_t both[] = {connection_phase_t::soma_to_extension,
                                     connection_phase_t::extension_to_extension};
  for (const connection_phase_t ended : both) {
    figures_t figures;
    PlotSomasWithExtensions(one_thread, figures, run.somas, run.som_nfo, ended, out);
    EXPECT_TRUE(figures.empty()) << "not even the summary figure";
  }

  run.Attach(2, 4);
  run.Attach(3, 7);
  run.Attach(2, 9);
  for (const connection_phase_t ended : both) {
    figures_t figures;
    PlotSomasWithExtensions(one_thread, figures, run.somas, run.som_nfo, ended, out);
    EXPECT_EQ(figures.figures().front().stage,
              ended == connection_phase_t::soma_to_extension ? "connections" : "trees");
    EXPECT_EQ(Titles(figures), (std::vector<std::string>{"Soma.2 + Ext.(4, 9)", "Soma.3 + Ext.(7,)",
                                                         "Somas + Extensions"}));
    EXPECT_EQ(figures.Axes3D({0}).meshes.at(0).face_color, "b");
    // Before the second phase the summary shows the trees as they stand, and som_nfo keeps
    // no tree map.
    const LabelMap trees = soma_t::SomasLMap(run.somas, run.shape);
    EXPECT_EQ(Matrix(figures, 2).values, detail::MaxProjectionAlongDepth(trees).values);
    EXPECT_FALSE(run.som_nfo.soma_w_ext_lmp.has_value());
  }

  run.som_nfo.soma_w_ext_lmp = LabelMap(run.shape, 7);
  figures_t figures;
  PlotSomasWithExtensions(one_thread, figures, run.somas, run.som_nfo,
                          connection_phase_t::extension_to_extension, out);
  EXPECT_EQ(Matrix(figures, 2).values, std::vector<double>(40 * 60, 7.0));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace glia::feedback
