// The soma record: voxels, contour, tree walk, close points, maps and text form.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/imaging/neighbour_count.hpp"
#include "soma/soma.hpp"
#include "soma/soma_detail.hpp"
#include "soma/soma_stage.hpp"
#include "tests/support/voxel_print.hpp"

namespace glia {
namespace {

// 1 on map voxels with fewer than 26 map neighbours, 0 elsewhere: the contour that the
// soma records hold.
BinaryMap ContourMap(const BinaryMap& map) {
  const Volume<std::int8_t> counts = NeighbourCounts(map, EdgeRule::OutsideIsBackground);
  BinaryMap contour(map.shape(), 0);
  for (std::int64_t i = 0, n = counts.size(); i < n; ++i) contour[i] = counts[i] < 26 ? 1 : 0;
  return contour;
}

// A stand-in extension record: sites only, attached by hand.
class TestExtension : public GlialComponent {
 public:
  explicit TestExtension(std::int64_t uid_, VoxelList voxels = {}) {
    uid = uid_;
    sites = std::move(voxels);
  }
  void BackReferenceSoma(const GlialComponent&) override {}
};

LabelMap Cube(const Shape& shape, std::int64_t corner, std::int64_t side, std::int64_t uid = 1) {
  LabelMap label_map(shape, 0);
  for (std::int64_t d = corner; d < corner + side; ++d)
    for (std::int64_t r = corner; r < corner + side; ++r)
      for (std::int64_t c = corner; c < corner + side; ++c) label_map(d, r, c) = uid;
  return label_map;
}

TEST(SomaRecord, AreaAndContourCounts) {
  struct Case {
    LabelMap label_map;
    std::int64_t area, contour;
  };
  const Case cases[] = {
      {Cube({5, 5, 5}, 2, 1), 1, 1},
      {Cube({5, 5, 5}, 1, 3), 27, 26},
      {Cube({7, 7, 7}, 1, 5), 125, 98},
      {Cube({3, 3, 3}, 0, 3), 27, 26},  // fills the volume: only the centre has 26 neighbours
      {Cube({4, 7, 7}, 0, 4), 64, 56},  // on the faces d = 0, r = 0, c = 0
  };
  for (const Case& test : cases) {
    const auto soma = Soma::FromMap(test.label_map, 1);
    EXPECT_EQ(soma->n_sites(), test.area);
    EXPECT_EQ(static_cast<std::int64_t>(soma->contour_points.size()), test.contour);
    EXPECT_EQ(soma->image_shape, test.label_map.shape());
    EXPECT_TRUE(soma->connection_path.empty());
    EXPECT_FALSE(soma->has_extensions());
  }
  // A soma on a face of the volume has all its voxels on that face among its contour points.
  const auto slab = Soma::FromMap(Cube({4, 7, 7}, 0, 4), 1);
  std::int64_t on_face = 0;
  for (const Voxel& p : slab->contour_points) on_face += p.d == 0;
  EXPECT_EQ(on_face, 16);
}

// The contour map itself, against a count of neighbours: background voxels are never marked,
// nor map voxels whose 26 neighbours are all in the map; every other map voxel (one that
// touches background or the edge of the volume) is.
TEST(SomaRecord, ContourMapMarksTheMapVoxelsThatTouchBackgroundOrTheEdge) {
  std::vector<BinaryMap> maps;
  for (const LabelMap& cube :
       {Cube({7, 7, 7}, 1, 5), Cube({4, 4, 4}, 0, 4), Cube({3, 3, 3}, 1, 1)}) {
    BinaryMap& map = maps.emplace_back(cube.shape());
    for (std::int64_t i = 0; i < cube.size(); ++i) map[i] = cube[i] != 0;
  }
  std::mt19937 random(4);
  std::bernoulli_distribution on(0.8);  // dense enough for interior voxels
  BinaryMap& dense = maps.emplace_back(Shape{6, 7, 8});
  for (auto& v : dense.values()) v = on(random);
  maps.emplace_back(Shape{3, 4, 5}, 0);

  std::int64_t interior = 0;  // over all maps, so that both kinds of map voxel are seen
  for (const BinaryMap& map : maps) {
    const Shape s = map.shape();
    SCOPED_TRACE(s.str());
    const BinaryMap contour = ContourMap(map);
    for (std::int64_t d = 0; d < s.depths; ++d)
      for (std::int64_t r = 0; r < s.rows; ++r)
        for (std::int64_t c = 0; c < s.cols; ++c) {
          if (map(d, r, c) == 0) {
            ASSERT_EQ(contour(d, r, c), 0) << "background at " << d << ", " << r << ", " << c;
            continue;
          }
          int neighbours = 0;
          for (std::int64_t dd = d - 1; dd <= d + 1; ++dd)
            for (std::int64_t rr = r - 1; rr <= r + 1; ++rr)
              for (std::int64_t cc = c - 1; cc <= c + 1; ++cc)
                neighbours += dd >= 0 && dd < s.depths && rr >= 0 && rr < s.rows && cc >= 0 &&
                              cc < s.cols && map(dd, rr, cc) != 0;
          const bool inside = neighbours == 27;  // the voxel itself and its 26 neighbours
          interior += inside;
          ASSERT_EQ(contour(d, r, c), inside ? 0 : 1) << d << ", " << r << ", " << c;
        }
  }
  EXPECT_GT(interior, 27);
}

// The record as the definition builds it: the voxels equal to uid, and the contour map of
// that binary map times the label map.
void ExpectAsDefined(const LabelMap& label_map, const Soma& soma) {
  BinaryMap source_map(label_map.shape());
  for (std::int64_t i = 0; i < label_map.size(); ++i) source_map[i] = label_map[i] == soma.uid;
  GlialComponent reference;
  reference.InitializeFromMap(source_map, soma.uid);
  EXPECT_EQ(soma.sites, reference.sites);
  const BinaryMap contour = ContourMap(source_map);
  std::vector<Voxel> contour_points;
  const Shape s = label_map.shape();
  for (std::int64_t d = 0; d < s.depths; ++d)
    for (std::int64_t r = 0; r < s.rows; ++r)
      for (std::int64_t c = 0; c < s.cols; ++c)
        if (contour(d, r, c) * label_map(d, r, c) == soma.uid) contour_points.push_back({d, r, c});
  EXPECT_EQ(soma.contour_points, contour_points);
}

TEST(SomaRecord, FromMapAndAllFromMapFollowTheDefinition) {
  std::mt19937 random(2);
  std::uniform_int_distribution<std::int64_t> label(0, 3);
  for (const Shape& shape : {Shape{6, 7, 8}, Shape{1, 5, 9}, Shape{4, 1, 3}}) {
    LabelMap label_map(shape);
    for (auto& v : label_map.values()) v = label(random) == 0 ? 0 : (label(random) % 3) + 1;
    // Give label 2 a solid block, so that it has interior voxels too.
    for (std::int64_t d = 0; d < std::min<std::int64_t>(shape.depths, 4); ++d)
      for (std::int64_t r = 0; r < std::min<std::int64_t>(shape.rows, 4); ++r)
        for (std::int64_t c = 0; c < std::min<std::int64_t>(shape.cols, 4); ++c)
          label_map(d, r, c) = 2;
    const SomaList all = Soma::AllFromMap(label_map, 3);
    ASSERT_EQ(all.size(), 3u);
    for (std::int64_t uid = 1; uid <= 3; ++uid) {
      const auto one = Soma::FromMap(label_map, uid);
      EXPECT_EQ(all[uid - 1]->uid, uid);
      ExpectAsDefined(label_map, *one);
      ExpectAsDefined(label_map, *all[uid - 1]);
    }
  }
}

TEST(SomaRecord, ContourPointsCloseToBoundsTheSquaredDistanceInclusively) {
  LabelMap label_map(Shape{1, 1, 12}, 0);
  label_map(0, 0, 0) = 1;
  const auto soma = Soma::FromMap(label_map, 1);
  ASSERT_EQ(soma->contour_points, (std::vector<Voxel>{{0, 0, 0}}));
  const auto close = soma->ContourPointsCloseTo({0, 0, 5}, 25);
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->points, (std::vector<Voxel>{{0, 0, 0}}));
  EXPECT_FALSE(soma->ContourPointsCloseTo({1, 0, 5}, 25).has_value());  // squared distance 26
  EXPECT_TRUE(soma->ContourPointsCloseTo({1, 0, 5}, 26).has_value());
  EXPECT_TRUE(soma->ContourPointsCloseTo({0, 0, 0}, 0.5).has_value());
  EXPECT_FALSE(soma->ContourPointsCloseTo({0, 0, 1}, 0.5).has_value());
}

TEST(SomaRecord, ExtensionPointsCloseToFollowsTheWalkAndTheSites) {
  auto soma = Soma::FromMap(Cube({3, 6, 6}, 0, 1), 1);
  EXPECT_FALSE(soma->ExtensionPointsCloseTo({0, 0, 0}, 100).has_value());
  TestExtension a(1, {{0, 0, 3}, {0, 0, 5}});
  TestExtension b(2, {{0, 2, 1}});
  TestExtension c(3, {{0, 0, 1}, {2, 5, 5}});
  soma->extensions = {&a, &b};
  a.extensions = {&c};
  const auto close = soma->ExtensionPointsCloseTo({0, 0, 0}, 9);
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->points, (std::vector<Voxel>{{0, 0, 3}, {0, 2, 1}, {0, 0, 1}}));
}

TEST(SomaRecord, ExtensionsWalksLevelByLevel) {
  auto soma = Soma::FromMap(Cube({3, 3, 3}, 1, 1), 1);
  TestExtension a(1), b(2), c(3), d(4), e(5), f(6);
  soma->extensions = {&a, &b};
  a.extensions = {&c};
  b.extensions = {&d, &e};
  c.extensions = {&f};
  using records = std::vector<GlialComponent*>;
  EXPECT_EQ(soma->Extensions(), (records{&a, &b, &c, &d, &e, &f}));
  EXPECT_EQ(soma->Extensions(3), (records{&a, &b, &c, &d, &e, &f}));
  EXPECT_EQ(soma->Extensions(2), (records{&a, &b, &c, &d, &e}));
  EXPECT_EQ(soma->Extensions(1), (records{&a, &b}));
  EXPECT_EQ(soma->Extensions(0), (records{&a, &b}));
  // The walk is computed afresh: a record attached now is part of the next call.
  TestExtension g(7);
  f.extensions = {&g};
  EXPECT_EQ(soma->Extensions().back(), &g);
}

TEST(SomaRecord, SomasLabelMapWritesSomasAndTheirTrees) {
  const Shape shape{2, 4, 6};
  LabelMap label_map(shape, 0);
  label_map(0, 0, 0) = label_map(0, 0, 1) = 1;
  label_map(1, 3, 5) = 2;
  SomaList somas = Soma::AllFromMap(label_map, 2);
  EXPECT_TRUE(Soma::SomasLabelMap(somas, shape, false) == label_map);

  TestExtension a(1, {{0, 0, 4}, {0, 0, 5}});
  TestExtension b(2, {{0, 3, 0}});
  TestExtension c(3, {{1, 3, 3}, {0, 0, 1}});  // its last voxel overlaps soma 1: later write stands
  PathCosts costs(Volume<double>(shape, 1.0));
  somas[0]->ExtendWith(a, {{0, 0, 4}, {0, 0, 3}, {0, 0, 2}, {0, 0, 1}}, costs);
  a.ExtendWith(b, {{0, 3, 0}, {0, 2, 1}, {0, 1, 2}, {0, 0, 4}}, costs);
  somas[1]->ExtendWith(c, {{1, 3, 3}, {1, 3, 4}}, costs);  // no interior

  LabelMap want = label_map;
  for (const auto& [d, r, col] : {std::array<std::int64_t, 3>{0, 0, 2},
                                  {0, 0, 3},
                                  {0, 0, 4},
                                  {0, 0, 5},
                                  {0, 2, 1},
                                  {0, 1, 2},
                                  {0, 3, 0}})
    want(d, r, col) = 1;
  want(1, 3, 3) = 2;
  want(0, 0, 1) = 2;
  EXPECT_TRUE(Soma::SomasLabelMap(somas, shape) == want);
  EXPECT_TRUE(Soma::SomasLabelMap(somas, shape, false) == label_map);
  EXPECT_TRUE(Soma::SomasLabelMap({}, shape) == LabelMap(shape, 0));
}

TEST(SomaRecord, InfluenceMaps) {
  LabelMap label_map(Shape{3, 3, 4}, 0);
  label_map(1, 1, 1) = 1;
  label_map(1, 1, 3) = 2;
  const auto [distance, influence] = soma::InfluenceMaps(label_map);
  EXPECT_EQ(distance(1, 1, 1), 0.0);
  EXPECT_EQ(influence(1, 1, 1), 1);
  EXPECT_EQ(distance(1, 1, 3), 0.0);
  EXPECT_EQ(influence(1, 1, 3), 2);
  EXPECT_EQ(distance(0, 1, 1), 1.0);  // face neighbour
  EXPECT_EQ(influence(0, 1, 1), 1);
  EXPECT_EQ(distance(0, 0, 0), std::sqrt(3.0));  // corner neighbour
  EXPECT_EQ(influence(0, 0, 0), 1);
  EXPECT_EQ(influence(2, 2, 3), 2);
  EXPECT_EQ(distance(1, 1, 2), 1.0);  // equally near both: the soma of the first voxel
  EXPECT_EQ(influence(1, 1, 2), 1);

  const auto [none_distance, none_influence] = soma::InfluenceMaps(LabelMap(Shape{2, 2, 2}, 0));
  EXPECT_TRUE(none_influence == LabelMap(Shape{2, 2, 2}, 0));
}

TEST(SomaRecord, TextFormAndBackReference) {
  LabelMap label_map = Cube({5, 5, 5}, 1, 3, 2);
  auto soma = Soma::FromMap(label_map, 2);
  EXPECT_EQ(soma->str(), "Soma.2, area=27, contour points=26, extensions=0");
  TestExtension a(1), b(2), c(3);
  soma->extensions = {&a, &b, &c};
  EXPECT_EQ(soma->str(), "Soma.2, area=27, contour points=26, extensions=3");
  try {
    soma->BackReferenceSoma(a);
    FAIL() << "no error";
  } catch (const std::logic_error& error) {
    EXPECT_EQ(std::string(error.what()), "Soma do not need to back-reference a soma");
  }
}

}  // namespace
}  // namespace glia
