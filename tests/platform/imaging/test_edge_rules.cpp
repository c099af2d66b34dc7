// Every neighbourhood kernel takes the edge rule it implements and refuses any other.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/imaging/gaussian.hpp"
#include "platform/imaging/grey_morphology.hpp"
#include "platform/imaging/hysteresis.hpp"
#include "platform/imaging/labeling.hpp"
#include "platform/imaging/morphology.hpp"
#include "platform/imaging/neighbour_count.hpp"
#include "platform/imaging/small_components.hpp"
#include "platform/imaging/thinning.hpp"
#include "tests/support/gaussian_smoothed.hpp"

namespace glia {
namespace {

// Progress to nowhere, loops inline.
const RunContext one_thread(1);

TEST(EdgeRules, EachKernelAcceptsItsOwnRuleAndRefusesTheOthers) {
  const Shape shape{2, 3, 3};
  const BinaryMap map(shape, 1);
  const Volume<float> floats(shape, 1.0f);
  const Volume<double> doubles(shape, 1.0);
  struct Case {
    const char* kernel;
    EdgeRule implemented;
    std::function<void(EdgeRule)> call;
  };
  const std::vector<Case> cases = {
      {"SmoothGaussianInPlace", EdgeRule::MirrorEdgeRepeated,
       [&](EdgeRule e) { (void)GaussianSmoothed(floats, 1.0, e); }},
      {"SliceClosingThenOpening", EdgeRule::MirrorEdgeRepeated,
       [&](EdgeRule e) { (void)SliceClosingThenOpening(map, Footprint::Cross3x3(), e); }},
      {"SliceDilation", EdgeRule::MirrorEdgeRepeated,
       [&](EdgeRule e) { (void)SliceDilation(map, Footprint::Cross3x3(), e); }},
      {"SliceErosion", EdgeRule::MirrorEdgeRepeated,
       [&](EdgeRule e) { (void)SliceErosion(map, Footprint::Cross3x3(), e); }},
      {"WhiteTopHat2x2x2", EdgeRule::OutsideIsZero,
       [&](EdgeRule e) { (void)WhiteTopHat2x2x2(doubles, e); }},
      {"WhiteTopHat", EdgeRule::OutsideIsZero,
       [&](EdgeRule e) {
         (void)WhiteTopHat(doubles, {1, 3, 3}, e);
       }},
      {"HysteresisThreshold", EdgeRule::OutsideIsBackground,
       [&](EdgeRule e) { (void)HysteresisThreshold(floats, 0.5f, 0.5f, e); }},
      {"LabelComponents", EdgeRule::OutsideIsBackground,
       [&](EdgeRule e) { (void)LabelComponents(map, Connectivity::Full26, e); }},
      {"WithoutSmallComponents", EdgeRule::OutsideIsBackground,
       [&](EdgeRule e) { (void)WithoutSmallComponents(map, 1, Connectivity::Full26, e); }},
      {"NeighbourCounts", EdgeRule::OutsideIsBackground,
       [&](EdgeRule e) { (void)NeighbourCounts(map, e); }},
      {"Thinned", EdgeRule::OutsideIsBackground,
       [&](EdgeRule e) { (void)Thinned(one_thread, map, e); }},
  };
  const EdgeRule all[] = {EdgeRule::MirrorEdgeRepeated, EdgeRule::OutsideIsZero,
                          EdgeRule::OutsideIsBackground, EdgeRule::OneSidedAtEnds};
  for (const Case& c : cases)
    for (const EdgeRule rule : all) {
      if (rule == c.implemented) {
        EXPECT_NO_THROW(c.call(rule)) << c.kernel;
        continue;
      }
      try {
        c.call(rule);
        ADD_FAILURE() << c.kernel << " accepted \"" << EdgeRuleName(rule) << "\"";
      } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string(c.kernel) + " implements the edge rule \"" +
                      std::string(EdgeRuleName(c.implemented)) + "\", not \"" +
                      std::string(EdgeRuleName(rule)) + "\"");
      }
    }
}

}  // namespace
}  // namespace glia
