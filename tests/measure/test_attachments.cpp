// Attachments read back from the records: against the paths and lengths that the path search
// itself returned when it attached the extensions.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "driver/run.hpp"
#include "measure/attachments.hpp"
#include "path/connection.hpp"

namespace glia {
namespace {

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
    LabelMap soma_lmp(shape);
    for (std::int64_t d = 1; d <= 3; ++d)
      for (std::int64_t r = 5; r <= 7; ++r)
        for (std::int64_t c = 2; c <= 4; ++c) soma_lmp(d, r, c) = 1;
    LabelMap ext_lmp(shape);
    for (std::int64_t c = 9; c <= 15; ++c) ext_lmp(2, 6, c) = 1;
    for (std::int64_t c = 19; c <= 23; ++c) ext_lmp(3, 7, c) = 2;
    for (std::int64_t r = 8; r <= 11; ++r) ext_lmp(2, r, 3) = 3;
    soma_lmp_ = soma_lmp;
    ext_lmp_ = ext_lmp;
    somas_ = soma_t::AllFromMap(soma_lmp_, 1);
    extensions_ = extension_t::AllFromMap(ext_lmp_, Volume<float>(shape, 1.0f), 3);

    costs_ = run::Costs(image_);
    for (std::int64_t i = 0; i < costs_.size(); ++i)
      if (soma_lmp_[i] != 0 || ext_lmp_[i] != 0)
        costs_[i] = std::numeric_limits<double>::infinity();
  }

  // Searches from `end_point` as the phases do and attaches along the path found.
  path_nfo_h Attach(glial_cmp_t& parent, extension_t& extension, const Voxel& end_point,
                    bool to_soma) {
    const soma_t& soma = *somas_[0];
    const path_nfo_h result = connection::ShortestPathFromToN(
        end_point, costs_,
        [&](const Voxel& point, double max_distance) {
          return to_soma ? soma.ContourPointsCloseTo(point, max_distance)
                         : soma.ExtensionPointsCloseTo(point, max_distance);
        },
        100.0);
    EXPECT_TRUE(result.length) << "no path from extension " << extension.uid;
    if (result.length) parent.ExtendWith(extension, result.path, costs_);
    return result;
  }

  AnyVolume image_;
  LabelMap soma_lmp_;
  LabelMap ext_lmp_;
  somas_t somas_;
  extensions_t extensions_;
  Volume<double> costs_;
};

void ExpectSame(const attachment_t& a, const path_nfo_h& searched, const LabelMap& parent_lmp) {
  const std::vector<Voxel>& path = searched.path;
  ASSERT_GE(path.size(), 2u);
  EXPECT_EQ(a.end_point, path.front());
  EXPECT_EQ(a.interior, std::vector<Voxel>(path.begin() + 1, path.end() - 1));
  EXPECT_EQ(a.steps, static_cast<std::int64_t>(path.size()) - 1);
  // The same sum in the same order: equal to the last bit.
  EXPECT_EQ(a.weighted_length, *searched.length);
  // The target: a voxel of the parent next to the last interior site, no farther from it than
  // the one the search reached.
  const Voxel& before = path[path.size() - 2];
  const auto step = [&](const Voxel& t) {
    return std::abs(t.d - before.d) + std::abs(t.r - before.r) + std::abs(t.c - before.c);
  };
  EXPECT_EQ(parent_lmp(a.target), a.parent->uid);
  EXPECT_LE(step(a.target), step(path.back()));
}

TEST_F(AttachmentScene, ReadsBackThePathsAndLengthsOfTheSearch) {
  soma_t& soma = *somas_[0];
  extension_t& first = *extensions_[0];
  extension_t& second = *extensions_[1];
  extension_t& touching = *extensions_[2];
  const path_nfo_h to_first = Attach(soma, first, {2, 6, 9}, true);
  const path_nfo_h to_touching = Attach(soma, touching, {2, 8, 3}, true);
  ASSERT_EQ(to_touching.path.size(), 2u);  // next to the soma: no interior
  // Phase 2: the second line reaches the first, the only extension of the tree.
  const path_nfo_h to_second = Attach(first, second, {3, 7, 19}, false);
  ASSERT_GT(to_first.path.size(), 2u);
  ASSERT_GT(to_second.path.size(), 2u);

  const std::vector<std::optional<attachment_t>> attached =
      attachments::Reconstructed(somas_, extensions_, soma_lmp_, ext_lmp_, image_);
  ASSERT_EQ(attached.size(), 3u);
  ASSERT_TRUE(attached[0] && attached[1] && attached[2]);
  EXPECT_EQ(attached[0]->parent, &soma);
  EXPECT_TRUE(attached[0]->parent_is_soma);
  EXPECT_EQ(attached[0]->phase, 1);
  ExpectSame(*attached[0], to_first, soma_lmp_);
  EXPECT_EQ(attached[1]->parent, &first);
  EXPECT_FALSE(attached[1]->parent_is_soma);
  EXPECT_EQ(attached[1]->phase, 2);
  ExpectSame(*attached[1], to_second, ext_lmp_);
  EXPECT_EQ(attached[2]->phase, 1);
  EXPECT_TRUE(attached[2]->interior.empty());
  EXPECT_EQ(attached[2]->weighted_length, 0.0);
  ExpectSame(*attached[2], to_touching, soma_lmp_);
}

TEST_F(AttachmentScene, LeavesUnattachedExtensionsAbsentAndRefusesPathsThatDoNotConnect) {
  const std::vector<std::optional<attachment_t>> none =
      attachments::Reconstructed(somas_, extensions_, soma_lmp_, ext_lmp_, image_);
  for (const std::optional<attachment_t>& a : none) EXPECT_FALSE(a);

  // A recorded interior that starts nowhere near the extension's end points.
  soma_t& soma = *somas_[0];
  soma.connection_path.emplace_back(1, VoxelList{{0, 0, 20}});
  soma.extensions.push_back(extensions_[0].get());
  EXPECT_THROW(static_cast<void>(
                   attachments::Reconstructed(somas_, extensions_, soma_lmp_, ext_lmp_, image_)),
               std::logic_error);
  soma.connection_path.back() = {7, std::nullopt};
  EXPECT_THROW(static_cast<void>(attachments::PositionOf(extensions_, 7)), std::logic_error);
  EXPECT_THROW(static_cast<void>(
                   attachments::Reconstructed(somas_, extensions_, soma_lmp_, ext_lmp_, image_)),
               std::logic_error);
}

}  // namespace
}  // namespace glia
