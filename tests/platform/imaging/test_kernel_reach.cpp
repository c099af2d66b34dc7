// The reach stated beside each neighbourhood kernel of the imaging room is exact: enough on a
// grown block, and one voxel less is not (tests/support/kernel_reach.hpp). The kernels take
// the grown blocks as views into the whole volume, strided and placed by their origin.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/imaging/gaussian.hpp"
#include "platform/imaging/grey_morphology.hpp"
#include "platform/imaging/morphology.hpp"
#include "platform/imaging/neighbour_count.hpp"
#include "tests/support/gaussian_smoothed.hpp"
#include "tests/support/kernel_reach.hpp"

namespace glia {
namespace {

using reach_check::ExpectReachIsExact;
using reach_check::RandomVolume;

TEST(KernelReach, GrownByTheReachIsExactAndOneLessIsNot) {
  std::mt19937 random(5);
  const Volume<float> floats = RandomVolume<float>(random, 0);
  const Volume<double> doubles = RandomVolume<double>(random, 0);
  for (const double sigma : {0.6, 1.0, 1.7})
    ExpectReachIsExact("Gaussian, sigma " + std::to_string(sigma), floats, GaussianReach(sigma),
                       [&](VolumeView<const float> v) {
                         return GaussianSmoothed(v, sigma, EdgeRule::MirrorEdgeRepeated);
                       });
  for (const std::array<std::int64_t, 3> size :
       {std::array<std::int64_t, 3>{2, 2, 2}, {1, 3, 2}, {3, 1, 4}})
    ExpectReachIsExact("white top-hat " + std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                           "x" + std::to_string(size[2]),
                       doubles, WhiteTopHatReach(size), [&](VolumeView<const double> v) {
                         return WhiteTopHat(v, size, EdgeRule::OutsideIsZero);
                       });
  const Footprint cross = Footprint::Cross3x3();
  const Footprint wide{1, 4, {1, 1, 1, 1}};  // centre at column 2: reaches 2 back, 1 ahead
  for (const Footprint* footprint : {&cross, &wide}) {
    // Sparse for the dilation and dense for the erosion, where one neighbour often decides.
    const BinaryMap sparse = RandomVolume<std::int8_t>(random, 0.2);
    const BinaryMap dense = RandomVolume<std::int8_t>(random, 0.8);
    const std::string extents =
        std::to_string(footprint->rows) + "x" + std::to_string(footprint->cols);
    ExpectReachIsExact("slice dilation " + extents, sparse, SliceReach(*footprint),
                       [&](VolumeView<const std::int8_t> m) {
                         return SliceDilation(m, *footprint, EdgeRule::MirrorEdgeRepeated);
                       });
    ExpectReachIsExact("slice erosion " + extents, dense, SliceReach(*footprint),
                       [&](VolumeView<const std::int8_t> m) {
                         return SliceErosion(m, *footprint, EdgeRule::MirrorEdgeRepeated);
                       });
  }
  // The sum of its four steps' reaches, each checked above; random voxels seldom meet the
  // pattern that carries a change across all four.
  ExpectReachIsExact(
      "slice closing then opening 3x3", RandomVolume<std::int8_t>(random, 0.3),
      SliceClosingThenOpeningReach(cross),
      [&](VolumeView<const std::int8_t> m) {
        return SliceClosingThenOpening(m, cross, EdgeRule::MirrorEdgeRepeated);
      },
      false);
  ExpectReachIsExact("26-neighbour counts", RandomVolume<std::int8_t>(random, 0.4),
                     neighbour_count_reach_c, [](VolumeView<const std::int8_t> m) {
                       return NeighbourCounts(m, EdgeRule::OutsideIsBackground);
                     });
}

}  // namespace
}  // namespace glia
