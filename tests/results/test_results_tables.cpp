// The tables as text: every Sholl profile on the radii of the longest one, with 0 past its
// own and for a soma without a tree, and the flag columns of somas.csv in their unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "results/results_tables.hpp"

namespace glia {
namespace {

SomaList Somas(std::int64_t n) {
  LabelMap map(Shape{1, 1, n});
  for (std::int64_t k = 0; k < n; ++k) map[k] = k + 1;
  return Soma::AllFromMap(map, n);
}

TEST(ShollTable, EverySomaHasEveryRadiusOfTheLongestProfile) {
  const SomaList somas = Somas(3);
  std::vector<CellMorphology> cells(3);
  cells[0].sholl.radii = {0.5, 1.0};
  cells[0].sholl.intersections = {2, 1};
  cells[2].sholl.radii = {0.5, 1.0, 1.5};
  cells[2].sholl.intersections = {3, 0, 0};  // reaches 1.5 without crossing it
  EXPECT_EQ(results_tables::CsvText(results_tables::ShollTable(somas, cells, VoxelSize{1, 1, 1})),
            "soma_uid,radius_um,intersections\n"
            "1,0.5,2\n1,1.0,1\n1,1.5,0\n"
            "2,0.5,0\n2,1.0,0\n2,1.5,0\n"
            "3,0.5,3\n3,1.0,0\n3,1.5,0\n");
  // A soma whose tree could not be measured has no profile, so no row rather than zeros.
  cells[1].failures.push_back({CellPart::tree, "no tree"});
  EXPECT_EQ(results_tables::CsvText(results_tables::ShollTable(somas, cells, VoxelSize{1, 1, 1})),
            "soma_uid,radius_um,intersections\n"
            "1,0.5,2\n1,1.0,1\n1,1.5,0\n"
            "3,0.5,3\n3,1.0,0\n3,1.5,0\n");
  // No profile has a radius: the header alone.
  EXPECT_EQ(results_tables::CsvText(
                results_tables::ShollTable(somas, std::vector<CellMorphology>(3), std::nullopt)),
            "soma_uid,radius_vx,intersections\n");
}

TEST(SomasTable, EndsWithTheFlagsOfEachCell) {
  const SomaList somas = Somas(2);
  std::vector<CellFlags> flags(2);
  flags[0] = {true, false, 2.5, false, 0.0};
  flags[1] = {false, true, 0.75, true, std::nullopt};
  const std::string text = results_tables::CsvText(results_tables::SomasTable(
      somas, {}, {}, std::vector<CellMorphology>(2), flags, std::nullopt, {0, 0, 0}));
  const std::string header = text.substr(0, text.find('\n'));
  EXPECT_TRUE(header.ends_with(
      ",touches_lateral_edge,touches_depth_edge,edge_distance_vx,has_tree,skeleton_share"))
      << header;
  // 1 or 0 for the flags; an empty share for a run without skeleton.
  const std::string first =
      text.substr(header.size() + 1, text.find('\n', header.size() + 1) - header.size() - 1);
  EXPECT_TRUE(first.ends_with(",1,0,2.5,0,0.0")) << first;
  EXPECT_TRUE(text.ends_with(",0,1,0.75,1,\n")) << text;
  const std::string with_size = results_tables::CsvText(results_tables::SomasTable(
      somas, {}, {}, std::vector<CellMorphology>(2), flags, VoxelSize{1, 1, 1}, {0, 0, 0}));
  EXPECT_NE(with_size.find(",edge_distance_um,"), std::string::npos);
}

}  // namespace
}  // namespace glia
