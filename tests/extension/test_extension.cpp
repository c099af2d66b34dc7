#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "extension/extension.hpp"
#include "extension/extension_stage.hpp"
#include "platform/imaging/labeling.hpp"

namespace glia {

// Failure messages show a volume's shape and voxel count instead of its bytes.
void PrintTo(const BinaryMap& v, std::ostream* os) {
  std::int64_t n = 0;
  for (auto x : v.values()) n += x != 0;
  *os << v.shape().str() << " volume with " << n << " set voxels";
}

namespace {

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

constexpr float nan_c = std::numeric_limits<float>::quiet_NaN();

Volume<float> FloatVolume(Shape shape, std::vector<float> values) {
  Volume<float> v(shape);
  std::copy(values.begin(), values.end(), v.data());
  return v;
}

BinaryMap Above(const Volume<float>& v, float threshold) {
  BinaryMap out(v.shape());
  for (std::int64_t i = 0; i < v.size(); ++i) out[i] = v[i] > threshold ? 1 : 0;
  return out;
}

// A record's voxel list as a vector.
std::vector<Voxel> SitesOf(const VoxelList& voxels) {
  std::vector<Voxel> sites(voxels.begin(), voxels.end());
  return sites;
}

struct SomaStub : GlialComponent {};  // stands for a soma record

// ---------------------------------------------------------------------------------------
// Segmentation

TEST(ExtensionNormalizationTests, DividesByMeanOfMiddleValues) {
  Volume<std::uint16_t> image({1, 1, 4});
  image[0] = 0, image[1] = 2, image[2] = 4, image[3] = 10;
  const Volume<double> normalized = extension::NormalizedImage(image);
  EXPECT_EQ(normalized[1], 2.0 / 3.0);
  EXPECT_EQ(normalized[3], 10.0 / 3.0);
  // No middle value: not-a-number throughout.
  const Volume<double> flat = extension::NormalizedImage(Volume<std::uint8_t>({2, 2, 2}, 5));
  for (double v : flat.values()) EXPECT_TRUE(std::isnan(v));
}

TEST(ExtensionHysteresisTests, KeepsFaceConnectedGroupsHoldingAStrongVoxel) {
  // Smallest positive 0.5, so low = 2 x 0.5 = 1; maximum 10, so high = 0.5 x 10 = 5.
  // Row 0: the group 3, 6, 2 holds 6 (kept). Row 1: 4 touches it only through an edge
  // (dropped). Row 2: the group 2, 3 holds no strong voxel (dropped); 10 alone (kept).
  const Volume<float> image = FloatVolume({1, 3, 5}, {3, 6, 2, 0, 0.5f,  //
                                                      0, 0, 0, 4, 0,     //
                                                      2, 3, 0, 0, 10});
  BinaryMap want({1, 3, 5});
  want(0, 0, 0) = want(0, 0, 1) = want(0, 0, 2) = want(0, 2, 4) = 1;
  EXPECT_EQ(extension::HysteresisImage(image, 2.0, 0.5), want);
}

TEST(ExtensionHysteresisTests, LowAboveHighIsLoweredToHigh) {
  // low = 100 x 0.1 = 10 exceeds high = 0.5 x 8 = 4: exactly the voxels above 4 remain,
  // even those in groups of their own.
  const Volume<float> image = FloatVolume({1, 2, 4}, {0.1f, 5, 0, 4.5f,  //
                                                      4, 0, 8, 3});
  EXPECT_EQ(extension::HysteresisImage(image, 100.0, 0.5), Above(image, 4.0f));
}

TEST(ExtensionHysteresisTests, ThresholdsAreRoundedTo32BitsBeforeComparing) {
  // low x smallest positive lies just below the 32-bit value next to 1, and rounds to it:
  // that voxel is then not strictly above the low threshold, though it is above the
  // unrounded one.
  const float next_after_one = std::nextafter(1.0f, 2.0f);
  const double low = static_cast<double>(next_after_one) - std::ldexp(1.0, -30);
  const Volume<float> image = FloatVolume({1, 1, 3}, {1.0f, next_after_one, 100.0f});
  BinaryMap want({1, 1, 3});
  want[2] = 1;
  EXPECT_EQ(extension::HysteresisImage(image, low, 0.5), want);
}

TEST(ExtensionHysteresisTests, VolumeWithoutPositiveValueGivesEmptyMap) {
  for (const auto& values : {std::vector<float>{0, 0, 0, 0}, std::vector<float>{-1, 0, -3, 0},
                             std::vector<float>{nan_c, nan_c, nan_c, nan_c}}) {
    const BinaryMap map = extension::HysteresisImage(FloatVolume({1, 2, 2}, values), 1.0, 0.5);
    EXPECT_EQ(map, BinaryMap({1, 2, 2}));
  }
  // Not-a-number voxels take no part in the maximum or the smallest positive value.
  const Volume<float> image = FloatVolume({1, 1, 4}, {nan_c, 2, 0, 8});
  BinaryMap want({1, 1, 4});
  want[3] = 1;
  EXPECT_EQ(extension::HysteresisImage(image, 1.0, 0.5), want);
}

TEST(ExtensionCleaningTests, ClosesThenOpensEachSliceWithTheCross) {
  BinaryMap map({2, 9, 9});
  map(0, 4, 4) = 1;  // a lone pixel: the opening removes it
  for (std::int64_t r = 2; r < 7; ++r)
    for (std::int64_t c = 2; c < 7; ++c) map(1, r, c) = 1;
  map(1, 4, 4) = 0;  // a one-pixel hole in a square: the closing fills it
  BinaryMap want({2, 9, 9});
  for (std::int64_t r = 2; r < 7; ++r)
    for (std::int64_t c = 2; c < 7; ++c) want(1, r, c) = 1;
  // The opening with the cross cuts the square's corners.
  want(1, 2, 2) = want(1, 2, 6) = want(1, 6, 2) = want(1, 6, 6) = 0;
  EXPECT_EQ(extension::MorphologicalCleaning(map), want);
}

TEST(ExtensionSizeFilterTests, RemovesComponentsOfAtMostOneHundredVoxels) {
  // Rows 0, 3 and 6 hold lines of 100, 101 and 60 voxels; the line of 60 in row 7 meets
  // the one in row 6 diagonally (26-connected), so they form one component of 120.
  BinaryMap map({1, 8, 130});
  for (std::int64_t c = 0; c < 100; ++c) map(0, 0, c) = 1;
  for (std::int64_t c = 0; c < 101; ++c) map(0, 3, c) = 1;
  for (std::int64_t c = 0; c < 60; ++c) map(0, 6, c) = 1;
  for (std::int64_t c = 60; c < 120; ++c) map(0, 7, c) = 1;
  ASSERT_EQ(extension::min_area_c, 100);
  BinaryMap want = map;
  for (std::int64_t c = 0; c < 100; ++c) want(0, 0, c) = 0;
  EXPECT_EQ(extension::FilteredCoarseMap(map), want);
}

TEST(ExtensionSizeFilterTests, AnotherSizeMovesTheLimit) {
  BinaryMap map({1, 3, 40});
  for (std::int64_t c = 0; c < 20; ++c) map(0, 0, c) = 1;
  for (std::int64_t c = 0; c < 21; ++c) map(0, 2, c) = 1;
  BinaryMap want = map;
  for (std::int64_t c = 0; c < 20; ++c) want(0, 0, c) = 0;
  EXPECT_EQ(extension::FilteredCoarseMap(map, 20), want);
  EXPECT_EQ(extension::FilteredCoarseMap(map, 0), map);
  EXPECT_EQ(extension::FilteredCoarseMap(map), BinaryMap(map.shape()));
}

// A process one voxel wide above the high threshold: the opening with the cross erases it,
// another footprint along it keeps it, and without cleaning the hysteresis map is kept.
TEST(ExtensionCoarseMapTests, CleaningFootprintDecidesWhatAThinLineKeeps) {
  Volume<float> image({1, 7, 12}, 0.0f);
  for (std::int64_t c = 2; c < 10; ++c) image(0, 3, c) = 1.0f;
  image(0, 0, 0) = 0.5f;  // the smallest positive value
  BinaryMap line(image.shape());
  for (std::int64_t c = 2; c < 10; ++c) line(0, 3, c) = 1;
  const Footprint along_rows{1, 3, {1, 1, 1}};
  EXPECT_EQ(extension::CoarseMap(image, 1.0, 0.5), BinaryMap(image.shape()));
  EXPECT_EQ(extension::CoarseMap(image, 1.0, 0.5, nullptr), line);
  EXPECT_EQ(extension::CoarseMap(image, 1.0, 0.5, &along_rows), line);
  const Footprint cross = Footprint::Cross3x3();
  EXPECT_EQ(extension::CoarseMap(image, 1.0, 0.5, &cross), extension::CoarseMap(image, 1.0, 0.5));
}

TEST(ExtensionSkeletonTests, FineMapThinsTheCoarseMap) {
  BinaryMap coarse({6, 6, 20});
  coarse(0, 0, 0) = 1;  // isolated voxel: kept
  for (std::int64_t d = 2; d < 5; ++d)
    for (std::int64_t r = 2; r < 5; ++r)
      for (std::int64_t c = 2; c < 18; ++c) coarse(d, r, c) = 1;
  const BinaryMap skeleton = extension::FineMapFromCoarseMap(one_thread, coarse);
  EXPECT_EQ(skeleton(0, 0, 0), 1);
  std::int64_t n = 0;
  for (std::int64_t i = 0; i < skeleton.size(); ++i) {
    EXPECT_TRUE(skeleton[i] == 0 || coarse[i] == 1);
    n += skeleton[i];
  }
  EXPECT_GT(n, 1);
  EXPECT_LT(n, 20);  // a line along the bar, not the bar
}

TEST(ExtensionStageTests, VolumeWithoutMiddleValuesFindsNothing) {
  // A constant volume normalises to not-a-number; the stage goes on to an empty map.
  const Volume<double> copy = extension::NormalizedImage(Volume<std::uint8_t>({4, 6, 6}, 9));
  const auto [enhanced, scales] = extension::EnhancedForDetection(one_thread, copy);
  ASSERT_EQ(enhanced.shape(), copy.shape());
  for (float v : enhanced.values()) EXPECT_FALSE(std::isnan(v));
  const BinaryMap coarse = extension::CoarseMap(enhanced, 100.0, 0.1);
  EXPECT_EQ(extension::FilteredCoarseMap(coarse), BinaryMap(copy.shape()));
}

// ---------------------------------------------------------------------------------------
// Records

TEST(ExtensionEndPointTests, IsolatedVoxelSegmentAndLoop) {
  LabelMap label_map({3, 8, 8});
  label_map(0, 0, 0) = 1;                                                  // isolated voxel
  for (std::int64_t c = 2; c < 7; ++c) label_map(0, 4, c) = 2;             // straight segment
  label_map(2, 0, 3) = 3, label_map(2, 1, 4) = 3, label_map(2, 2, 5) = 3;  // diagonal segment
  for (const auto& [r, c] :
       {std::pair{4, 2}, {4, 3}, {4, 4}, {5, 5}, {6, 5}, {7, 4}, {7, 3}, {7, 2}, {6, 1}, {5, 1}})
    label_map(2, r, c) = 4;  // closed loop
  const Volume<float> scales(label_map.shape(), 0.5f);
  const std::vector<std::vector<Voxel>> want_end_points = {
      {}, {{0, 4, 2}, {0, 4, 6}}, {{2, 0, 3}, {2, 2, 5}}, {}};
  const ExtensionList all = Extension::AllFromMap(label_map, scales, 4);
  ASSERT_EQ(all.size(), 4u);
  for (std::int64_t uid = 1; uid <= 4; ++uid) {
    const auto one = Extension::FromMap(label_map, scales, uid);
    EXPECT_EQ(SitesOf(one->end_points), want_end_points[uid - 1]) << "uid " << uid;
    EXPECT_EQ(SitesOf(all[uid - 1]->end_points), want_end_points[uid - 1]) << "uid " << uid;
  }
  EXPECT_EQ(all[0]->n_sites(), 1);
  EXPECT_EQ(all[3]->n_sites(), 10);

  BinaryMap map({1, 1, 5});
  map[0] = 1, map[2] = map[3] = map[4] = 1;
  BinaryMap want({1, 1, 5});
  want[2] = want[4] = 1;
  EXPECT_EQ(Extension::EndPointMap(map), want);
}

TEST(ExtensionRecordTests, AllFromMapEqualsFromMapPerLabel) {
  // Random labels, with labels touching each other, labels missing and labels above n.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> label(0, 7);
  std::uniform_real_distribution<float> scale(0.1f, 3.0f);
  LabelMap label_map({5, 6, 7});
  Volume<float> scales(label_map.shape());
  for (std::int64_t i = 0; i < label_map.size(); ++i) {
    const int l = label(rng);
    label_map[i] = l == 3 ? 0 : l;
    scales[i] = scale(rng);
  }
  const ExtensionList all = Extension::AllFromMap(label_map, scales, 6);
  ASSERT_EQ(all.size(), 6u);
  for (std::int64_t uid = 1; uid <= 6; ++uid) {
    const auto one = Extension::FromMap(label_map, scales, uid);
    const Extension& same = *all[uid - 1];
    EXPECT_EQ(same.uid, uid);
    EXPECT_EQ(same.sites, one->sites);
    EXPECT_EQ(same.end_points, one->end_points);
    EXPECT_EQ(same.scales, one->scales);
    EXPECT_EQ(same.image_shape, one->image_shape);
    EXPECT_TRUE(same.is_unconnected());
    EXPECT_TRUE(same.connection_path.empty());
    EXPECT_FALSE(same.has_extensions());
  }
  EXPECT_EQ(all[2]->n_sites(), 0);  // label 3 is absent
  EXPECT_THROW((void)Extension::FromMap(label_map, Volume<float>({5, 6, 6}), 1),
               std::invalid_argument);
}

TEST(ExtensionRecordTests, SkeletonCrossingASomaSplitsIntoRecords) {
  BinaryMap skeleton({1, 5, 20});
  for (std::int64_t c = 1; c < 19; ++c) skeleton(0, 2, c) = 1;
  BinaryMap soma({1, 5, 20});
  for (std::int64_t r = 0; r < 5; ++r)
    for (std::int64_t c = 8; c < 12; ++c) soma(0, r, c) = 1;
  for (std::int64_t i = 0; i < skeleton.size(); ++i)
    if (soma[i] != 0) skeleton[i] = 0;
  const Components components =
      LabelComponents(skeleton, Connectivity::Full26, EdgeRule::OutsideIsBackground);
  const ExtensionList records =
      Extension::AllFromMap(components.labels, Volume<float>(skeleton.shape()), components.count);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->n_sites(), 7);
  EXPECT_EQ(records[1]->n_sites(), 7);
  EXPECT_EQ(SitesOf(records[0]->end_points), (std::vector<Voxel>{{0, 2, 1}, {0, 2, 7}}));
  EXPECT_EQ(SitesOf(records[1]->end_points), (std::vector<Voxel>{{0, 2, 12}, {0, 2, 18}}));
}

TEST(ExtensionRecordTests, EndPointsForSomaKeepEndPointOrder) {
  // Three arms from a centre: end points A (0, 0, 3), B (0, 3, 0), C (0, 6, 6).
  LabelMap label_map({1, 7, 7});
  for (std::int64_t r = 0; r < 3; ++r) label_map(0, r, 3) = 1;
  for (std::int64_t c = 0; c < 3; ++c) label_map(0, 3, c) = 1;
  label_map(0, 3, 3) = 1;
  for (std::int64_t k = 4; k < 7; ++k) label_map(0, k, k) = 1;
  const auto record = Extension::FromMap(label_map, Volume<float>(label_map.shape()), 1);
  ASSERT_EQ(SitesOf(record->end_points), (std::vector<Voxel>{{0, 0, 3}, {0, 3, 0}, {0, 6, 6}}));

  LabelMap influence({1, 7, 7}, 2);
  influence(0, 0, 3) = 5;
  influence(0, 6, 6) = 5;
  EXPECT_EQ(record->EndPointsForSoma(5, influence), (std::vector<Voxel>{{0, 0, 3}, {0, 6, 6}}));
  EXPECT_TRUE(record->EndPointsForSoma(7, influence).empty());

  EXPECT_EQ(record->end_points.depths(), (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(record->end_points.rows(), (std::vector<std::int64_t>{0, 3, 6}));
  EXPECT_EQ(record->end_points.cols(), (std::vector<std::int64_t>{3, 0, 6}));
}

TEST(ExtensionRecordTests, BackReferenceAndTextForm) {
  LabelMap label_map({1, 3, 5});
  label_map(0, 1, 1) = label_map(0, 1, 2) = 3;
  label_map(0, 0, 4) = 1;
  label_map(0, 2, 4) = 2;
  const Volume<float> scales(label_map.shape());
  ExtensionList records = Extension::AllFromMap(label_map, scales, 3);
  Extension& extension_record = *records[2];
  EXPECT_EQ(extension_record.str(), "Ext.3, sites=2, endpoints=2, soma=None, extensions=0");
  EXPECT_TRUE(extension_record.is_unconnected());

  SomaStub soma;
  soma.uid = 4;
  PathCosts costs(Volume<double>(label_map.shape(), 1.0));
  soma.ExtendWith(extension_record, {{0, 1, 2}, {0, 1, 3}}, costs);  // a soma: its own uid
  EXPECT_EQ(extension_record.soma_uid, 4);
  EXPECT_FALSE(extension_record.is_unconnected());

  extension_record.ExtendWith(*records[0], {{0, 0, 4}, {0, 1, 3}, {0, 1, 2}},
                              costs);  // an extension:
  EXPECT_EQ(records[0]->soma_uid, 4);  // its soma uid
  EXPECT_EQ(extension_record.str(), "Ext.3, sites=2, endpoints=2, soma=4, extensions=1");

  Extension fresh;
  EXPECT_EQ(fresh.str(), "Ext.0, sites=0, endpoints=0, soma=None, extensions=0");
}

TEST(ExtensionRecordTests, ExtensionWithSiteReturnsFirstHolder) {
  // Five records; records 3 and 5 both hold (0, 1, 1), as the driver's records never do.
  LabelMap label_map({1, 4, 4});
  for (std::int64_t k = 0; k < 4; ++k) label_map(0, k, 0) = 1;
  label_map(0, 0, 2) = 2;
  label_map(0, 1, 1) = label_map(0, 2, 2) = 3;
  label_map(0, 3, 3) = 4;
  const Volume<float> scales(label_map.shape());
  ExtensionList records = Extension::AllFromMap(label_map, scales, 4);
  LabelMap fifth({1, 4, 4});
  fifth(0, 1, 1) = fifth(0, 3, 2) = 5;
  records.push_back(Extension::FromMap(fifth, scales, 5));

  EXPECT_EQ(Extension::ExtensionWithSite(records, {0, 1, 1}), records[2].get());
  EXPECT_EQ(Extension::ExtensionWithSite(records, {0, 3, 2}), records[4].get());
  EXPECT_EQ(Extension::ExtensionWithSite(records, {0, 0, 3}), nullptr);

  // Through the label map: the same answers for every site of the volume.
  const Shape s = label_map.shape();
  for (std::int64_t r = 0; r < s.rows; ++r)
    for (std::int64_t c = 0; c < s.cols; ++c)
      EXPECT_EQ(Extension::ExtensionWithSite(records, {0, r, c}, label_map),
                Extension::ExtensionWithSite(records, {0, r, c}));
  EXPECT_EQ(Extension::ExtensionWithSite(records, {0, 9, 9}, label_map), nullptr);
}

}  // namespace
}  // namespace glia
