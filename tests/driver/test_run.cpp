#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "driver/run.hpp"

namespace glia {
namespace {

template <class T>
Volume<T> Indexed(Shape shape) {
  Volume<T> v(shape);
  for (std::int64_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(i % 65521);
  return v;
}

TEST(Crop, DropsTheFirst512RowsAndColumnsAndKeepsTheElementType) {
  const Volume<std::uint16_t> input = Indexed<std::uint16_t>(Shape{2, 1024, 1200});
  const AnyVolume cropped = run::CroppedForAnalysis(input);
  ASSERT_TRUE(std::holds_alternative<Volume<std::uint16_t>>(cropped));
  const auto& out = std::get<Volume<std::uint16_t>>(cropped);
  EXPECT_EQ(out.shape(), (Shape{2, 512, 688}));
  for (std::int64_t d = 0; d < 2; ++d) {
    EXPECT_EQ(out(d, 0, 0), input(d, 512, 512));
    EXPECT_EQ(out(d, 0, 687), input(d, 512, 1199));
    EXPECT_EQ(out(d, 511, 0), input(d, 1023, 512));
    EXPECT_EQ(out(d, 511, 687), input(d, 1023, 1199));
  }
}

TEST(Crop, LeavesOneRowFrom513AndRefusesWhatLeavesNothing) {
  EXPECT_EQ(ShapeOf(run::CroppedForAnalysis(Volume<float>(Shape{3, 513, 514}))), (Shape{3, 1, 2}));
  for (const Shape shape : {Shape{3, 512, 600}, Shape{3, 600, 512}, Shape{3, 100, 100}}) {
    SCOPED_TRACE(shape.str());
    try {
      (void)run::CroppedForAnalysis(Volume<std::uint8_t>(shape));
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("leaves nothing after the crop"), std::string::npos);
    }
  }
}

TEST(Costs, AreOneOverValuePlusOneInDoubleFromRawValues) {
  Volume<std::uint8_t> bytes(Shape{1, 1, 3});
  bytes[0] = 0;
  bytes[1] = 1;
  bytes[2] = 255;
  const Volume<double> costs = run::Costs(bytes);
  EXPECT_EQ(costs[0], 1.0);
  EXPECT_EQ(costs[1], 0.5);
  EXPECT_EQ(costs[2], 1.0 / 256.0);

  Volume<float> reals(Shape{1, 1, 1}, 0.1f);
  EXPECT_EQ(run::Costs(reals)[0], 1.0 / (static_cast<double>(0.1f) + 1.0));
}

}  // namespace
}  // namespace glia
