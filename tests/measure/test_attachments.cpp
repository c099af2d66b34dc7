// Attachments as the connection phases record them, checked against the records they attached
// and a length summed again along each path, and looked up by extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "driver/run.hpp"
#include "measure/attachments.hpp"
#include "path/connection.hpp"
#include "soma/soma_stage.hpp"
#include "tests/support/voxel_print.hpp"

namespace glia {
namespace {

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

// A soma cube, an extension line east of it (attached to the soma across a gap), a second line
// further east (attached to the first in phase 2), and a third line touching the soma (a path
// without interior), on random intensities.
class AttachmentScene : public ::testing::Test {
 protected:
  void SetUp() override {
    const Shape shape{6, 16, 26};
    Volume<std::uint16_t> image(shape);
    std::mt19937 random(11);
    for (std::int64_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<std::uint16_t>(10 + random() % 190);
    image_ = image;
    LabelMap soma_label_map(shape);
    for (std::int64_t d = 1; d <= 3; ++d)
      for (std::int64_t r = 5; r <= 7; ++r)
        for (std::int64_t c = 2; c <= 4; ++c) soma_label_map(d, r, c) = 1;
    LabelMap extension_label_map(shape);
    for (std::int64_t c = 9; c <= 15; ++c) extension_label_map(2, 6, c) = 1;
    for (std::int64_t c = 19; c <= 23; ++c) extension_label_map(3, 7, c) = 2;
    for (std::int64_t r = 8; r <= 11; ++r) extension_label_map(2, r, 3) = 3;
    soma_label_map_ = soma_label_map;
    extension_label_map_ = extension_label_map;
    somas_ = Soma::AllFromMap(soma_label_map_, 1);
    extensions_ = Extension::AllFromMap(extension_label_map_, Volume<float>(shape, 1.0f), 3);

    costs_ = PathCosts(image_);
    for (std::int64_t i = 0; i < shape.size(); ++i)
      if (soma_label_map_[i] != 0 || extension_label_map_[i] != 0) costs_.Block(i);
  }

  // Both phases as the run calls them, every path short enough; the records of both in order.
  std::vector<AttachmentRecord> RunPhases() {
    SomaMaps soma_maps;
    soma_maps.label_map = soma_label_map_;
    std::ostringstream out;
    const double max_length = 1e9;
    connection::PhaseSummary first = connection::SomaToExtensionPhase(
        one_thread, somas_, extensions_, soma_maps, costs_, 100.0, max_length, out);
    const connection::PhaseSummary second =
        connection::ExtensionToExtensionPhase(one_thread, somas_, extensions_, soma_maps, costs_,
                                              100.0, max_length, soma_label_map_.shape(), out);
    EXPECT_EQ(first.made.size(), static_cast<std::size_t>(first.attachments));
    EXPECT_EQ(second.made.size(), static_cast<std::size_t>(second.attachments));
    std::vector<AttachmentRecord> made = std::move(first.made);
    made.insert(made.end(), second.made.begin(), second.made.end());
    return made;
  }

  AnyVolume image_;
  LabelMap soma_label_map_;
  LabelMap extension_label_map_;
  SomaList somas_;
  ExtensionList extensions_;
  PathCosts costs_;
};

bool AreNeighbours(const Voxel& a, const Voxel& b) {
  const std::int64_t dd = std::abs(a.d - b.d), dr = std::abs(a.r - b.r), dc = std::abs(a.c - b.c);
  return dd <= 1 && dr <= 1 && dc <= 1 && dd + dr + dc > 0;
}

// The length summed again along the path: entering an interior voxel costs 1 / (v + 1) of its
// intensity times the step's length, entering the target (opened for the search) nothing.
double LengthAlong(const AttachmentRecord& a, const AnyVolume& image) {
  double length = 0.0;
  Voxel previous = a.end_point;
  for (const Voxel& v : a.interior) {
    const double cost = std::visit(
        [&](const auto& typed) { return 1.0 / (static_cast<double>(typed(v)) + 1.0); }, image);
    const double dd = double(v.d - previous.d), dr = double(v.r - previous.r),
                 dc = double(v.c - previous.c);
    length += cost * std::sqrt(dd * dd + dr * dr + dc * dc);
    previous = v;
  }
  return length;
}

void ExpectSound(const AttachmentRecord& a, const AnyVolume& image) {
  SCOPED_TRACE("extension " + std::to_string(a.extension->uid));
  // The path: an end point of the extension, then 26-neighbours up to a voxel of the parent.
  EXPECT_NE(std::find(a.extension->end_points.begin(), a.extension->end_points.end(), a.end_point),
            a.extension->end_points.end());
  const VoxelList& parent_voxels = a.parent->sites;
  EXPECT_NE(std::find(parent_voxels.begin(), parent_voxels.end(), a.target), parent_voxels.end());
  Voxel previous = a.end_point;
  for (const Voxel& v : a.interior) {
    EXPECT_TRUE(AreNeighbours(previous, v)) << VoxelText(previous) << " " << VoxelText(v);
    previous = v;
  }
  EXPECT_TRUE(AreNeighbours(previous, a.target));
  EXPECT_EQ(a.steps, static_cast<std::int64_t>(a.interior.size()) + 1);
  EXPECT_EQ(a.phase, a.parent_is_soma ? 1 : 2);
  // The parent holds the same interior for this extension.
  bool held = false;
  for (const auto& [uid, interior] : a.parent->connection_path)
    if (uid == a.extension->uid) {
      held = true;
      EXPECT_EQ(
          interior ? std::vector<Voxel>(interior->begin(), interior->end()) : std::vector<Voxel>{},
          a.interior);
    }
  EXPECT_TRUE(held);
  // The same sum in the same order: equal to the last bit.
  EXPECT_EQ(a.weighted_length, LengthAlong(a, image));
}

TEST_F(AttachmentScene, ThePhasesRecordEachAttachmentAsTheyMakeIt) {
  const std::vector<AttachmentRecord> made = RunPhases();
  ASSERT_EQ(made.size(), 3u);
  for (const AttachmentRecord& a : made) ExpectSound(a, image_);

  const std::vector<std::optional<AttachmentRecord>> by =
      attachments::ByExtension(extensions_, made);
  ASSERT_EQ(by.size(), 3u);
  ASSERT_TRUE(by[0] && by[1] && by[2]);
  EXPECT_EQ(by[0]->parent, somas_[0].get());
  EXPECT_TRUE(by[0]->parent_is_soma);
  EXPECT_GT(by[0]->interior.size(), 0u);
  EXPECT_EQ(by[1]->parent, extensions_[0].get());  // phase 2: the second line reaches the first
  EXPECT_EQ(by[1]->phase, 2);
  EXPECT_EQ(by[2]->parent, somas_[0].get());  // next to the soma: no interior, no length
  EXPECT_TRUE(by[2]->interior.empty());
  EXPECT_EQ(by[2]->weighted_length, 0.0);
}

TEST_F(AttachmentScene, ByExtensionLeavesUnattachedAbsentAndRefusesWhatCannotBe) {
  const std::vector<std::optional<AttachmentRecord>> none =
      attachments::ByExtension(extensions_, {});
  ASSERT_EQ(none.size(), 3u);
  for (const std::optional<AttachmentRecord>& a : none) EXPECT_FALSE(a);

  const std::vector<AttachmentRecord> made = RunPhases();
  std::vector<AttachmentRecord> twice = made;
  twice.push_back(made.front());
  EXPECT_THROW(static_cast<void>(attachments::ByExtension(extensions_, twice)), std::logic_error);
  Extension stranger;
  stranger.uid = 7;
  std::vector<AttachmentRecord> unknown = {made.front()};
  unknown.front().extension = &stranger;
  EXPECT_THROW(static_cast<void>(attachments::ByExtension(extensions_, unknown)), std::logic_error);
  EXPECT_THROW(static_cast<void>(attachments::PositionOf(extensions_, 7)), std::logic_error);
}

}  // namespace
}  // namespace glia
