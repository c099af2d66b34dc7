#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "path/connection.hpp"
#include "soma/soma_stage.hpp"

namespace glia::connection {
namespace {

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

constexpr double inf = std::numeric_limits<double>::infinity();

// Planes of one depth: sites are (0, row, column).
struct Segment {
  std::int64_t uid;
  std::int64_t row;
  std::int64_t col_first, col_last;  // a horizontal run
};

LabelMap Labels(const Shape& shape, const std::vector<Segment>& runs) {
  LabelMap label_map(shape, 0);
  for (const Segment& run : runs)
    for (std::int64_t c = run.col_first; c <= run.col_last; ++c) label_map(0, run.row, c) = run.uid;
  return label_map;
}

// Somas, extensions and costs as the driver holds them before phase 1: soma and skeleton
// voxels blocked, every other voxel at `open_cost`.
struct Scene {
  Shape shape;
  SomaList somas;
  ExtensionList extensions;
  SomaMaps soma_maps;
  PathCosts costs;

  Scene(const Shape& shape_, const std::vector<Segment>& soma_runs,
        const std::vector<Segment>& extension_runs, double open_cost = 1.0)
      : shape(shape_) {
    soma_maps.label_map = Labels(shape, soma_runs);
    std::int64_t n_somas = 0, n_extensions = 0;
    for (const Segment& run : soma_runs) n_somas = std::max(n_somas, run.uid);
    for (const Segment& run : extension_runs) n_extensions = std::max(n_extensions, run.uid);
    for (std::int64_t uid = 1; uid <= n_somas; ++uid)
      somas.push_back(Soma::FromMap(soma_maps.label_map, uid));
    const LabelMap extension_label_map = Labels(shape, extension_runs);
    const Volume<float> scales(shape, 1.0f);
    for (std::int64_t uid = 1; uid <= n_extensions; ++uid)
      extensions.push_back(Extension::FromMap(extension_label_map, scales, uid));
    costs = PathCosts(Volume<double>(shape, open_cost));
    for (std::int64_t i = 0; i < shape.size(); ++i)
      if (soma_maps.label_map[i] != 0 || extension_label_map[i] != 0) costs.Block(i);
  }
};

bool AllBlocked(const PathCosts& costs, const std::vector<Voxel>& sites) {
  for (const Voxel& s : sites)
    if (!std::isinf(costs(s))) return false;
  return true;
}

std::vector<Voxel> EndPoints(const Extension& extension) {
  return {extension.end_points.begin(), extension.end_points.end()};
}

TEST(CandidateConnections, OrderBoundsAndSelection) {
  // Hand-made maps: the distance and influence are read at the end points only.
  const Shape shape{1, 6, 12};
  Scene scene(shape, {{1, 0, 0, 0}, {2, 5, 0, 0}},
              {{1, 1, 2, 4}, {2, 2, 2, 4}, {3, 3, 2, 4}, {4, 4, 2, 4}});
  LabelMap influence(shape, 1);
  Volume<double> distance(shape, 0.0);
  const auto set = [&](std::int64_t r, std::int64_t c, std::int64_t soma, double d) {
    influence(0, r, c) = soma;
    distance(0, r, c) = d;
  };
  // Extension 1: both end points with soma 2 at 3.0. Extension 2: (0,2,2) with soma 1 at 3.0,
  // (0,2,4) with soma 2 at 1.0. Extension 3: soma 1 at exactly the bound 5.0, then at 3.0.
  // Extension 4 is already attached.
  set(1, 2, 2, 3.0);
  set(1, 4, 2, 3.0);
  set(2, 2, 1, 3.0);
  set(2, 4, 2, 1.0);
  set(3, 2, 1, 5.0);
  set(3, 4, 1, 3.0);
  set(4, 2, 1, 0.5);
  set(4, 4, 1, 0.5);
  scene.extensions[3]->soma_uid = 1;
  const CandidateConnectionList candidates =
      CandidateConnections(scene.somas, influence, distance, scene.extensions, 5.0);

  struct Expected {
    std::int64_t soma, extension, end_point_index;
    Voxel end_point;
  };
  const std::vector<Expected> expected{
      {2, 2, 0, {0, 2, 4}},  // 1.0
      {1, 2, 0, {0, 2, 2}},  // 3.0: soma 1 before soma 2, then extension, then end point
      {1, 3, 1, {0, 3, 4}},  // 3.0: end_point_index counts within this soma's end points
      {2, 1, 0, {0, 1, 2}}, {2, 1, 1, {0, 1, 4}},
      {1, 3, 0, {0, 3, 2}},  // 5.0: the bound is inclusive
  };
  ASSERT_EQ(candidates.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(candidates[k].soma->uid, expected[k].soma) << k;
    EXPECT_EQ(candidates[k].extension->uid, expected[k].extension) << k;
    EXPECT_EQ(candidates[k].end_point_index, expected[k].end_point_index) << k;
    EXPECT_EQ(candidates[k].end_point, expected[k].end_point) << k;
  }
  EXPECT_EQ(CandidateConnections(scene.somas, influence, distance, scene.extensions, 4.99).size(),
            5u);
}

// From the contour points, as from the influence maps of the whole label map: somas of one
// voxel on a lattice, so that many end points are as near to two or more of them, and larger
// blocks touching the faces; every other voxel an end point of one of five extensions, one of
// them attached.
TEST(CandidateConnections, FromTheContoursAsFromTheInfluenceMaps) {
  for (const Shape& shape : {Shape{7, 13, 11}, Shape{1, 17, 19}, Shape{12, 3, 9}}) {
    LabelMap label_map(shape, 0);
    std::int64_t n_somas = 0;
    for (std::int64_t d = 1; d < shape.depths; d += 4)
      for (std::int64_t r = 1; r < shape.rows; r += 4)
        for (std::int64_t c = 3; c < shape.cols; c += 4) label_map(d, r, c) = ++n_somas;
    ++n_somas;
    for (std::int64_t d = 0; d < std::min<std::int64_t>(3, shape.depths); ++d)
      for (std::int64_t r = 0; r < 3; ++r)
        for (std::int64_t c = 0; c < 2; ++c) label_map(d, r, c) = n_somas;
    SomaList somas = Soma::AllFromMap(label_map, n_somas);
    ExtensionList extensions;
    for (std::int64_t uid = 1; uid <= 5; ++uid) {
      auto extension = std::make_unique<Extension>();
      extension->uid = uid;
      for (std::int64_t i = uid - 1; i < shape.size(); i += 5)
        if (label_map[i] == 0)
          extension->end_points.push_back(
              {i / shape.plane(), i / shape.cols % shape.rows, i % shape.cols});
      extensions.push_back(std::move(extension));
    }
    extensions[2]->soma_uid = 1;
    const auto [distance, influence] = soma::InfluenceMaps(label_map);
    for (const double bound : {inf, 2.0, std::sqrt(5.0)}) {
      const CandidateConnectionList want =
          CandidateConnections(somas, influence, distance, extensions, bound);
      const CandidateConnectionList got = CandidateConnections(somas, label_map, extensions, bound);
      ASSERT_EQ(got.size(), want.size()) << shape.str() << ", bound " << bound;
      for (std::size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(shape.str() + ", candidate " + std::to_string(k));
        EXPECT_EQ(got[k].soma, want[k].soma);
        EXPECT_EQ(got[k].extension, want[k].extension);
        EXPECT_EQ(got[k].end_point_index, want[k].end_point_index);
        EXPECT_EQ(got[k].end_point, want[k].end_point);
      }
    }
    const LabelMap other(Shape{shape.depths, shape.rows, 1}, 0);
    EXPECT_THROW((void)CandidateConnections(somas, other, extensions), std::out_of_range);
  }
}

TEST(ShortestPathFromToN, OpensForTheSearchAndBlocksAfterwards) {
  const Shape shape{1, 5, 9};
  PathCosts costs(Volume<double>(shape, 0.5));
  const Voxel point{0, 2, 1};
  const std::vector<Voxel> targets{{0, 2, 5}, {0, 1, 6}};
  double asked_bound = 0;
  const auto query = [&](const Voxel&, double bound) -> std::optional<ClosePointList> {
    asked_bound = bound;
    return ClosePointList{targets};
  };
  const WeightedPath result = ShortestPathFromToN(point, costs, query, 36.0);
  EXPECT_EQ(asked_bound, 36.0);
  ASSERT_FALSE(result.path.empty());
  EXPECT_EQ(result.path.front(), point);
  EXPECT_EQ(result.path.back(), (Voxel{0, 2, 5}));
  EXPECT_EQ(result.length, 1.5);  // three interior voxels at 0.5; the target costs nothing
  // Blocked whatever they held before; nothing else changed.
  EXPECT_TRUE(AllBlocked(costs, {point, targets[0], targets[1]}));
  std::int64_t changed = 0;
  for (std::int64_t i = 0; i < shape.size(); ++i) changed += costs.At(i) != 0.5;
  EXPECT_EQ(changed, 3);

  // No target within reach: infinite length, costs untouched.
  PathCosts untouched(Volume<double>(shape, 0.5));
  const WeightedPath none = ShortestPathFromToN(
      point, untouched, [](const Voxel&, double) { return std::optional<ClosePointList>{}; });
  EXPECT_TRUE(none.path.empty());
  EXPECT_EQ(none.length, inf);
  EXPECT_EQ(untouched, PathCosts(Volume<double>(shape, 0.5)));

  // A failing search still blocks its voxels again.
  Volume<double> negative(shape, 0.5);
  negative(0, 2, 2) = -1.0;
  PathCosts faulty(std::move(negative));
  EXPECT_THROW((void)ShortestPathFromToN(point, faulty, query), std::domain_error);
  EXPECT_TRUE(AllBlocked(faulty, {point, targets[0], targets[1]}));
}

TEST(IsAccepted, InclusiveBoundAndNoLengthNeverAccepted) {
  struct Case {
    std::optional<double> length;
    bool accepted;
  } cases[] = {{0.25, true},          {0.5, true},  {std::nextafter(0.5, 1.0), false},
               {std::nullopt, false}, {inf, false}, {std::nan(""), false}};
  for (const Case& c : cases) EXPECT_EQ(IsAccepted({{}, c.length}, 0.5), c.accepted);
  EXPECT_FALSE(IsAccepted({{}, inf}, inf));
}

// Soma 1: rows 6..8, columns 1..3. Extension 1: column 6, rows 2..12, end points (0,2,6) and
// (0,12,6), both at distance 5 from the soma, so they tie and keep end-point order. With the
// bound 25, each has exactly one target within reach: (0,6,3) and (0,8,3).
Scene VerticalExtensionScene() {
  std::vector<Segment> soma;
  for (std::int64_t r = 6; r <= 8; ++r) soma.push_back({1, r, 1, 3});
  std::vector<Segment> extension;
  for (std::int64_t r = 2; r <= 12; ++r) extension.push_back({1, r, 6, 6});
  return Scene({1, 15, 15}, soma, extension);
}

TEST(SomaToExtensionPhase, FirstSuccessSkipsLaterEndPointsSilently) {
  Scene scene = VerticalExtensionScene();
  std::ostringstream out;
  const PhaseSummary summary = SomaToExtensionPhase(one_thread, scene.somas, scene.extensions,
                                                    scene.soma_maps, scene.costs, 25.0, 100.0, out);
  EXPECT_EQ(out.str(), "    Soma.1 <-?-> Ext.1(0): Made\n");
  EXPECT_EQ(summary.attempts, 1);
  EXPECT_EQ(summary.attachments, 1);
  EXPECT_EQ(scene.extensions[0]->soma_uid, 1);
  ASSERT_EQ(scene.somas[0]->extensions.size(), 1u);
  EXPECT_EQ(scene.somas[0]->extensions[0], scene.extensions[0].get());
  EXPECT_TRUE(AllBlocked(scene.costs, EndPoints(*scene.extensions[0])));
  EXPECT_TRUE(AllBlocked(scene.costs, scene.somas[0]->contour_points));
}

TEST(SomaToExtensionPhase, FailedEndPointIsFollowedByTheNext) {
  Scene scene = VerticalExtensionScene();
  for (std::int64_t c = 0; c <= 5; ++c) scene.costs.Block({0, 4, c});  // walls off (0,2,6)
  std::ostringstream out;
  const PhaseSummary summary = SomaToExtensionPhase(one_thread, scene.somas, scene.extensions,
                                                    scene.soma_maps, scene.costs, 25.0, 100.0, out);
  EXPECT_EQ(out.str(), "    Soma.1 <-?-> Ext.1(0)\n    Soma.1 <-?-> Ext.1(1): Made\n");
  EXPECT_EQ(summary.attempts, 2);
  EXPECT_EQ(summary.attachments, 1);
}

TEST(SomaToExtensionPhase, InclusiveBoundsOnDistanceAndLength) {
  // The lengths of both attempts, found on a copy.
  Scene probe = VerticalExtensionScene();
  const Soma& soma = *probe.somas[0];
  const auto length_from = [&](const Voxel& end_point) {
    return *ShortestPathFromToN(
                end_point, probe.costs,
                [&](const Voxel& p, double bound) { return soma.ContourPointsCloseTo(p, bound); },
                25.0)
                .length;
  };
  const double first = length_from({0, 2, 6});
  const double second = length_from({0, 12, 6});
  ASSERT_TRUE(std::isfinite(first) && std::isfinite(second));

  // The failures as the phase counts them: on the straight distance, on the weighted length
  // (with the smallest failing one).
  struct Case {
    double max_sq_dist, max_length;
    const char* output;
    std::int64_t failed_distance, failed_length;
    std::optional<double> smallest_failed;
  } cases[] = {
      {25.0, first, "    Soma.1 <-?-> Ext.1(0): Made\n", 0, 0, std::nullopt},
      {25.0, std::nextafter(std::min(first, second), 0.0),
       "    Soma.1 <-?-> Ext.1(0)\n    Soma.1 <-?-> Ext.1(1)\n", 0, 2, std::min(first, second)},
      // Candidates at distance 5 = bound, but no target within a squared distance of 5.
      {5.0, 100.0, "    Soma.1 <-?-> Ext.1(0)\n    Soma.1 <-?-> Ext.1(1)\n", 2, 0, std::nullopt},
      {4.99, 100.0, "", 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    Scene scene = VerticalExtensionScene();
    const PathCosts before = scene.costs;
    std::ostringstream out;
    const PhaseSummary summary =
        SomaToExtensionPhase(one_thread, scene.somas, scene.extensions, scene.soma_maps,
                             scene.costs, c.max_sq_dist, c.max_length, out);
    EXPECT_EQ(out.str(), c.output) << c.max_sq_dist << " " << c.max_length;
    EXPECT_EQ(summary.failed_straight_distance, c.failed_distance) << c.max_sq_dist;
    EXPECT_EQ(summary.failed_weighted_length, c.failed_length) << c.max_length;
    EXPECT_EQ(summary.smallest_failed_weighted_length, c.smallest_failed) << c.max_length;
    EXPECT_EQ(summary.failed_no_path, 0);
    if (std::string(c.output).find("Made") == std::string::npos) {
      EXPECT_EQ(scene.costs, before) << "failed attempts leave the costs as they were";
    }
  }
}

// Soma 1 at rows 6..8, columns 1..3; extension 1 on row 7, columns 6..12 (3 from the soma);
// extension 2 on row 7, columns 16..22, 4 from extension 1 and 13 from the soma.
Scene ChainScene() {
  return Scene({1, 15, 30}, {{1, 6, 1, 3}, {1, 7, 1, 3}, {1, 8, 1, 3}},
               {{1, 7, 6, 12}, {2, 7, 16, 22}});
}

TEST(ExtensionToExtensionPhase, AttachesToTheTreeThenStops) {
  Scene scene = ChainScene();
  std::ostringstream out1;
  (void)SomaToExtensionPhase(one_thread, scene.somas, scene.extensions, scene.soma_maps,
                             scene.costs, 25.0, 100.0, out1);
  EXPECT_EQ(
      out1.str(),
      "    Soma.1 <-?-> Ext.1(0): Made\n    Soma.1 <-?-> Ext.2(0)\n    Soma.1 <-?-> Ext.2(1)\n");

  std::ostringstream out2;
  const PhaseSummary summary =
      ExtensionToExtensionPhase(one_thread, scene.somas, scene.extensions, scene.soma_maps,
                                scene.costs, 25.0, 100.0, scene.shape, out2);
  EXPECT_EQ(out2.str(), "    Soma.1 <-?-> Ext.2(0): Made\n");
  EXPECT_EQ(summary.passes, 2);  // the second pass finds nothing to try
  EXPECT_EQ(summary.attempts, 1);
  EXPECT_EQ(scene.extensions[1]->soma_uid, 1);
  ASSERT_EQ(scene.extensions[0]->extensions.size(), 1u);
  EXPECT_EQ(scene.extensions[0]->extensions[0], scene.extensions[1].get());
  EXPECT_TRUE(scene.somas[0]->extensions.size() == 1);
  // The tree map of the last pass: the tree of soma 1 holds both extensions and the path.
  ASSERT_TRUE(scene.soma_maps.tree_label_map);
  EXPECT_EQ(*scene.soma_maps.tree_label_map, Soma::SomasLabelMap(scene.somas, scene.shape));
  EXPECT_EQ((*scene.soma_maps.tree_label_map)(0, 7, 20), 1);
  EXPECT_EQ((*scene.soma_maps.tree_label_map)(0, 7, 14), 1);
  EXPECT_TRUE(AllBlocked(scene.costs, EndPoints(*scene.extensions[1])));
}

// Each phase keeps its attempts as records that say what their lines say, in their order.
TEST(ConnectionPhases, RecordEachAttemptAsItsLine) {
  Scene scene = ChainScene();
  std::ostringstream out1, out2;
  const PhaseSummary first = SomaToExtensionPhase(one_thread, scene.somas, scene.extensions,
                                                  scene.soma_maps, scene.costs, 25.0, 100.0, out1);
  const PhaseSummary second =
      ExtensionToExtensionPhase(one_thread, scene.somas, scene.extensions, scene.soma_maps,
                                scene.costs, 25.0, 100.0, scene.shape, out2);
  const auto lines = [](const std::vector<Attempt>& tried, int phase) {
    std::string text;
    for (const Attempt& a : tried) {
      EXPECT_EQ(a.phase, phase);
      text += "    Soma." + std::to_string(a.soma_uid) + " <-?-> Ext." +
              std::to_string(a.extension_uid) + "(" + std::to_string(a.end_point) + ")" +
              (a.made ? ": Made\n" : "\n");
    }
    return text;
  };
  ASSERT_EQ(first.tried.size(), 3U);  // one made, two failed
  EXPECT_EQ(lines(first.tried, 1), out1.str());
  ASSERT_EQ(second.tried.size(), 1U);
  EXPECT_EQ(lines(second.tried, 2), out2.str());
}

TEST(ExtensionToExtensionPhase, OnePassWhenNoTreeOffersTargets) {
  Scene scene = ChainScene();
  std::ostringstream out1;
  (void)SomaToExtensionPhase(one_thread, scene.somas, scene.extensions, scene.soma_maps,
                             scene.costs, 25.0, 1e-9,
                             out1);  // nothing is short enough
  std::ostringstream out2;
  const PhaseSummary summary =
      ExtensionToExtensionPhase(one_thread, scene.somas, scene.extensions, scene.soma_maps,
                                scene.costs, 25.0, 100.0, scene.shape, out2);
  EXPECT_EQ(summary.passes, 1);
  EXPECT_EQ(summary.attachments, 0);
  EXPECT_EQ(out2.str(),
            "    Soma.1 <-?-> Ext.1(0)\n    Soma.1 <-?-> Ext.1(1)\n"
            "    Soma.1 <-?-> Ext.2(0)\n    Soma.1 <-?-> Ext.2(1)\n");

  // No soma at all: one pass, no attempt, a tree map of zeros with the image's shape.
  Scene empty({1, 15, 30}, {}, {{1, 7, 6, 12}});
  std::ostringstream out3;
  const PhaseSummary nothing =
      ExtensionToExtensionPhase(one_thread, empty.somas, empty.extensions, empty.soma_maps,
                                empty.costs, 25.0, 100.0, empty.shape, out3);
  EXPECT_EQ(nothing.passes, 1);
  EXPECT_EQ(out3.str(), "");
  EXPECT_EQ(*empty.soma_maps.tree_label_map, LabelMap(empty.shape, 0));
}

// Soma 1 at columns 1..3 and soma 2 at columns 36..38 (rows 6..8); extension 1 on row 7,
// columns 6..12, and extension 3, columns 26..33, each 3 from its soma; extension 2, columns
// 18..23, 6 from extension 1 and 3 from extension 3. As a continuation of extension 1 it
// goes with soma 1 although soma 2's tree is nearer.
TEST(ExtensionToExtensionPhase, ContinuationIsTriedFirstAgainstItsPartner) {
  struct Case {
    std::vector<extension::Continuation> continuations;
    std::int64_t soma;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{}, 2, "    Soma.2 <-?-> Ext.2(0): Made"},
      {{{1, {0, 7, 12}, 2, {0, 7, 18}}}, 1, "    Soma.1 <-?-> Ext.2(0): Made"},
      {{{2, {0, 7, 18}, 1, {0, 7, 12}}}, 1, "    Soma.1 <-?-> Ext.2(0): Made"},
      // Continuing both trees: the partner first in extension order brings it.
      {{{1, {0, 7, 12}, 2, {0, 7, 18}}, {2, {0, 7, 23}, 3, {0, 7, 26}}},
       1,
       "    Soma.1 <-?-> Ext.2(0): Made"},
      {{{2, {0, 7, 23}, 3, {0, 7, 26}}, {1, {0, 7, 12}, 2, {0, 7, 18}}},
       1,
       "    Soma.1 <-?-> Ext.2(0): Made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    Scene scene(
        {1, 15, 40},
        {{1, 6, 1, 3}, {1, 7, 1, 3}, {1, 8, 1, 3}, {2, 6, 36, 38}, {2, 7, 36, 38}, {2, 8, 36, 38}},
        {{1, 7, 6, 12}, {2, 7, 18, 23}, {3, 7, 26, 33}});
    std::ostringstream out1;
    (void)SomaToExtensionPhase(one_thread, scene.somas, scene.extensions, scene.soma_maps,
                               scene.costs, 9.0, 100.0, out1);
    ASSERT_EQ(scene.extensions[0]->soma_uid, 1);
    ASSERT_EQ(scene.extensions[2]->soma_uid, 2);
    ASSERT_FALSE(scene.extensions[1]->soma_uid);
    std::ostringstream out2;
    (void)ExtensionToExtensionPhase(one_thread, scene.somas, scene.extensions, scene.soma_maps,
                                    scene.costs, 25.0, 100.0, scene.shape, out2, c.continuations);
    EXPECT_EQ(scene.extensions[1]->soma_uid, c.soma);
    EXPECT_EQ(out2.str().substr(0, out2.str().find('\n')), c.first_line);
  }
}

// A crossing: soma 1 (columns 1..3, rows 6..8) reaches along row 7 through extension 1
// (columns 6..10), then 2 (12..17) and 3 (20..25); soma 2 (columns 29..31, rows 12..14) has
// extension 4 on column 27 (rows 9..13), which passes 2.8 from the far end of extension 3.
// Phase 1 attaches 1 and 4. In the first pass extension 2 attaches first (2 from extension
// 1); extension 3, nearest to soma 2's tree, follows extension 2 when it continues it.
TEST(ExtensionToExtensionPhase, AttachedBranchBringsItsContinuationAtOnce) {
  struct Case {
    std::vector<extension::Continuation> continuations;
    std::int64_t soma;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {{}, 2, "    Soma.1 <-?-> Ext.2(0): Made\n    Soma.2 <-?-> Ext.3(1): Made\n"},
      {{{2, {0, 7, 17}, 3, {0, 7, 20}}},
       1,
       "    Soma.1 <-?-> Ext.2(0): Made\n    Soma.1 <-?-> Ext.3(0): Made\n"},
      {{{3, {0, 7, 20}, 2, {0, 7, 17}}},
       1,
       "    Soma.1 <-?-> Ext.2(0): Made\n    Soma.1 <-?-> Ext.3(0): Made\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::vector<Segment> somas{{1, 6, 1, 3}, {1, 7, 1, 3}, {1, 8, 1, 3}};
    for (std::int64_t r = 12; r <= 14; ++r) somas.push_back({2, r, 29, 31});
    std::vector<Segment> extensions{{1, 7, 6, 10}, {2, 7, 12, 17}, {3, 7, 20, 25}};
    for (std::int64_t r = 9; r <= 13; ++r) extensions.push_back({4, r, 27, 27});
    Scene scene({1, 16, 34}, somas, extensions);
    std::ostringstream out1;
    (void)SomaToExtensionPhase(one_thread, scene.somas, scene.extensions, scene.soma_maps,
                               scene.costs, 9.0, 100.0, out1);
    ASSERT_EQ(scene.extensions[0]->soma_uid, 1);
    ASSERT_EQ(scene.extensions[3]->soma_uid, 2);
    std::ostringstream out2;
    (void)ExtensionToExtensionPhase(one_thread, scene.somas, scene.extensions, scene.soma_maps,
                                    scene.costs, 25.0, 100.0, scene.shape, out2, c.continuations);
    EXPECT_EQ(scene.extensions[2]->soma_uid, c.soma);
    EXPECT_EQ(out2.str().substr(0, c.lines.size()), c.lines);
  }
}

// Soma 1 (columns 1..3, rows 6..8) with extension 1 on row 7 (columns 6..20); extension 2
// runs down column 23 (rows 0..14), its middle 3 from the tree and its ends 7.6 away, with no
// target within reach (squared distance 9). Only a loose-piece reach of at least 3 attaches
// it, from its middle.
TEST(ExtensionToExtensionPhase, LoosePieceNearATreeIsTriedFromItsNearestSite) {
  struct Case {
    double reach;
    bool attached;
  } cases[] = {{0.0, false}, {2.9, false}, {3.0, true}, {5.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reach);
    std::vector<Segment> extensions{{1, 7, 6, 20}};
    for (std::int64_t r = 0; r <= 14; ++r) extensions.push_back({2, r, 23, 23});
    Scene scene({1, 16, 30}, {{1, 6, 1, 3}, {1, 7, 1, 3}, {1, 8, 1, 3}}, extensions);
    std::ostringstream out1;
    (void)SomaToExtensionPhase(one_thread, scene.somas, scene.extensions, scene.soma_maps,
                               scene.costs, 9.0, 100.0, out1);
    ASSERT_EQ(scene.extensions[0]->soma_uid, 1);
    std::ostringstream out2;
    const PhaseSummary summary =
        ExtensionToExtensionPhase(one_thread, scene.somas, scene.extensions, scene.soma_maps,
                                  scene.costs, 9.0, 100.0, scene.shape, out2, {}, c.reach);
    EXPECT_EQ(scene.extensions[1]->soma_uid.has_value(), c.attached);
    if (!c.attached) continue;
    ASSERT_EQ(summary.made.size(), 1u);
    EXPECT_EQ(summary.made[0].end_point, (Voxel{0, 7, 23}));  // not an end point: number 2
    EXPECT_EQ(summary.made[0].parent, scene.extensions[0].get());
    EXPECT_EQ(
        out2.str(),
        "    Soma.1 <-?-> Ext.2(0)\n    Soma.1 <-?-> Ext.2(1)\n    Soma.1 <-?-> Ext.2(2): Made\n");
    EXPECT_EQ(summary.passes, 2);
  }
}

}  // namespace
}  // namespace glia::connection
