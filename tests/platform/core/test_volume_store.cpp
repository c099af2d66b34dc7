// Views with an origin and the in-memory store: blocks are read and written in the
// coordinates of the analysed volume, views into the store copy nothing, and a block that
// does not fit is refused by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/core/block.hpp"
#include "platform/core/volume_store.hpp"
#include "platform/core/volume_view.hpp"

namespace glia {
namespace {

Volume<std::int32_t> Ramp(const Shape& shape) {
  Volume<std::int32_t> v(shape);
  for (std::int64_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int32_t>(i);
  return v;
}

TEST(VolumeView, APartKeepsItsPlaceInTheAnalysedVolume) {
  Volume<std::int32_t> volume = Ramp({4, 5, 6});
  const VolumeView<std::int32_t> whole(volume, {10, 20, 30});  // itself a block at 10, 20, 30
  EXPECT_TRUE(whole.contiguous());
  EXPECT_EQ(whole.block(), (Block{{10, 20, 30}, {14, 25, 36}}));
  const Block part{{11, 22, 31}, {13, 24, 35}};
  const VolumeView<const std::int32_t> view = whole.Part(part);
  EXPECT_EQ(view.origin(), part.start);
  EXPECT_EQ(view.shape(), part.shape());
  EXPECT_FALSE(view.contiguous());
  EXPECT_EQ(view.data(), &volume(1, 2, 1));  // into the volume, no copy
  EXPECT_TRUE(Copied(view) == BlockOf(volume, Block{{1, 2, 1}, {3, 4, 5}}));
  // A part of a part is placed by the same coordinates.
  EXPECT_EQ(view.Part(Block{{12, 23, 34}, {13, 24, 35}})(0, 0, 0), volume(2, 3, 4));
}

TEST(InMemoryStore, ReadsAndWritesBlocksInGlobalCoordinates) {
  InMemoryStore<std::int32_t> store(Ramp({3, 4, 5}));
  EXPECT_EQ(store.shape(), (Shape{3, 4, 5}));
  const Block block{{1, 1, 2}, {3, 3, 5}};
  Volume<std::int32_t> read;
  store.Read(block, read);
  EXPECT_TRUE(read == BlockOf(Ramp({3, 4, 5}), block));
  EXPECT_EQ(store.View(block).data(), &store.whole()(1, 1, 2));

  // A block computed elsewhere, whose view says where it belongs.
  const Volume<std::int32_t> values(block.shape(), -7);
  store.Write(VolumeView<const std::int32_t>(values, block.start));
  Volume<std::int32_t> want = Ramp({3, 4, 5});
  for (std::int64_t d = 1; d < 3; ++d)
    for (std::int64_t r = 1; r < 3; ++r)
      for (std::int64_t c = 2; c < 5; ++c) want(d, r, c) = -7;
  EXPECT_TRUE(store.whole() == want);
}

TEST(InMemoryStore, RefusesABlockOutsideTheVolumeNamingBoth) {
  InMemoryStore<std::int32_t> store(Ramp({3, 4, 5}));
  const Volume<std::int32_t> values(Shape{1, 1, 2});
  for (const Block& block :
       {Block{{0, 0, 4}, {1, 1, 6}}, Block{{-1, 0, 0}, {1, 1, 1}}, Block{{0, 2, 2}, {0, 3, 3}}}) {
    try {
      Volume<std::int32_t> read;
      store.Read(block, read);
      ADD_FAILURE() << block.str() << " read";
    } catch (const std::out_of_range& error) {
      EXPECT_EQ(std::string(error.what()),
                "the block " + block.str() + " does not fit in the stored volume of 3 x 4 x 5");
    }
  }
  EXPECT_THROW(store.Write(VolumeView<const std::int32_t>(values, {2, 3, 4})), std::out_of_range);
}

}  // namespace
}  // namespace glia
