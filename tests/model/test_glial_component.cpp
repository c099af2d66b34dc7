#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

#include "model/glial_component.hpp"
#include "tests/support/voxel_print.hpp"

namespace glia {
namespace {

// The least of an extension record: it learns the uid of the soma at the root of its tree.
class TestExtension : public GlialComponent {
 public:
  std::optional<std::int64_t> soma_uid;
  void BackReferenceSoma(const GlialComponent& attached_to) override {
    const auto* extension = dynamic_cast<const TestExtension*>(&attached_to);
    soma_uid = extension ? extension->soma_uid : std::optional<std::int64_t>(attached_to.uid);
  }
};

const Shape kShape{3, 6, 6};

template <class Record>
void Fill(Record& record, std::int64_t uid,
          std::initializer_list<std::array<std::int64_t, 3>> voxels) {
  BinaryMap source_map(kShape, 0);
  for (const auto& [d, r, c] : voxels) source_map(d, r, c) = 1;
  record.InitializeFromMap(source_map, uid);
}

TEST(GlialComponentRecord, InitializeFromMapListsVoxelsInRasterOrder) {
  GlialComponent record;
  Fill(record, 9, {{2, 0, 1}, {0, 5, 5}, {0, 1, 3}, {1, 0, 0}});
  EXPECT_EQ(record.uid, 9);
  EXPECT_EQ(record.sites, (VoxelList{{0, 1, 3}, {0, 5, 5}, {1, 0, 0}, {2, 0, 1}}));
  EXPECT_EQ(record.n_sites(), 4);
  EXPECT_EQ(record.image_shape, kShape);
  EXPECT_TRUE(record.connection_path.empty());
  EXPECT_FALSE(record.has_extensions());
}

TEST(GlialComponentRecord, ExtendWithRecordsThePathInteriorAndBlocksIt) {
  struct Case {
    std::vector<Voxel> through;
    GlialComponent::Connection interior;
  };
  const Case cases[] = {
      {{{1, 2, 2}, {1, 2, 3}}, std::nullopt},  // end point next to the target
      {{{1, 2, 2}, {1, 3, 2}, {2, 4, 2}, {2, 4, 1}, {2, 5, 0}},
       VoxelList{{1, 3, 2}, {2, 4, 2}, {2, 4, 1}}},  // three interior sites, path order
  };
  for (const Case& test : cases) {
    GlialComponent root;
    Fill(root, 4, {{0, 0, 0}});
    TestExtension extension;
    Fill(extension, 7, {{1, 2, 2}, {1, 1, 2}, {0, 1, 2}});
    PathCosts costs(Volume<double>(kShape, 0.5));
    costs.Block({0, 0, 0});

    root.ExtendWith(extension, test.through, costs);

    ASSERT_EQ(root.connection_path.size(), 1u);
    EXPECT_EQ(root.connection_path[0].first, 7);
    EXPECT_EQ(root.connection_path[0].second, test.interior);
    ASSERT_EQ(root.extensions.size(), 1u);
    EXPECT_EQ(root.extensions[0], &extension);
    EXPECT_TRUE(root.has_extensions());
    EXPECT_EQ(extension.soma_uid, 4);
    BinaryMap blocked(kShape, 0);
    blocked(0, 0, 0) = 1;
    for (const Voxel v : extension.sites) blocked(v) = 1;
    for (std::size_t k = 1; k + 1 < test.through.size(); ++k) blocked(test.through[k]) = 1;
    for (std::int64_t i = 0; i < kShape.size(); ++i)
      EXPECT_EQ(costs.At(i), blocked[i] ? INFINITY : 0.5) << "voxel " << i;
  }
}

TEST(GlialComponentRecord, BackReferencePassesTheRootSomaDownAChain) {
  GlialComponent soma;
  Fill(soma, 4, {{0, 0, 0}});
  TestExtension first, second, third;
  Fill(first, 1, {{0, 0, 2}});
  Fill(second, 2, {{0, 0, 4}});
  Fill(third, 3, {{2, 5, 5}});
  PathCosts costs(Volume<double>(kShape, 1.0));
  soma.ExtendWith(first, {{0, 0, 2}, {0, 0, 1}, {0, 0, 0}}, costs);
  first.ExtendWith(second, {{0, 0, 4}, {0, 0, 3}, {0, 0, 2}}, costs);
  second.ExtendWith(third, {{2, 5, 5}, {1, 3, 4}, {0, 1, 4}, {0, 0, 4}}, costs);
  EXPECT_EQ(first.soma_uid, 4);
  EXPECT_EQ(second.soma_uid, 4);
  EXPECT_EQ(third.soma_uid, 4);
  EXPECT_EQ(first.extensions, std::vector<GlialComponent*>{&second});
  EXPECT_EQ(second.connection_path.front().first, 3);
}

TEST(GlialComponentRecord, BaseRecordRefusesToBackReference) {
  GlialComponent base, other;
  try {
    base.BackReferenceSoma(other);
    FAIL() << "no error";
  } catch (const std::logic_error& error) {
    EXPECT_EQ(std::string(error.what()), "");
  }
  // Attaching a record that refuses fails after the attachment was recorded, before blocking.
  GlialComponent root;
  Fill(root, 1, {{0, 0, 0}});
  Fill(base, 2, {{0, 0, 3}});
  PathCosts costs(Volume<double>(kShape, 1.0));
  EXPECT_THROW(root.ExtendWith(base, {{0, 0, 3}, {0, 0, 2}, {0, 0, 1}}, costs), std::logic_error);
  EXPECT_EQ(root.connection_path.size(), 1u);
  EXPECT_EQ(root.extensions.size(), 1u);
  EXPECT_EQ(costs({0, 0, 2}), 1.0);
  EXPECT_EQ(costs({0, 0, 3}), 1.0);
}

TEST(GlialComponentRecord, PathOutsideTheCostVolumeChangesNothing) {
  GlialComponent root;
  Fill(root, 1, {{0, 0, 0}});
  TestExtension extension;
  Fill(extension, 2, {{0, 0, 2}});
  PathCosts costs(Volume<double>(kShape, 1.0));
  EXPECT_THROW(root.ExtendWith(extension, {{0, 0, 2}, {0, -1, 1}, {0, 0, 0}}, costs),
               std::out_of_range);
  EXPECT_TRUE(root.connection_path.empty());
  EXPECT_FALSE(extension.soma_uid.has_value());
  EXPECT_TRUE(costs == PathCosts(Volume<double>(kShape, 1.0)));
}

}  // namespace
}  // namespace glia
