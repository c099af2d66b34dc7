// The check that a neighbourhood kernel's stated reach is exact: computed on a block grown by
// the reach, the kernel gives on the block's core exactly the whole volume's result; grown by
// one voxel less along an axis it does not, somewhere among the blocks (on random inputs).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/core/block.hpp"
#include "platform/core/reach.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/volume_view.hpp"

namespace glia::reach_check {

inline constexpr Shape shape_c{14, 23, 19};

// Blocks in the middle, against one face and across a corner of shape_c.
inline const std::vector<Block> cores_c = {{{5, 8, 7}, {9, 14, 12}},
                                           {{0, 9, 6}, {4, 15, 11}},
                                           {{10, 18, 15}, {14, 23, 19}},
                                           {{6, 0, 0}, {8, 6, 5}}};

// Random voxels: 0 or 1 with probability `density` for binary maps, else uniform in [0, 100).
template <class T>
Volume<T> RandomVolume(std::mt19937& random, double density) {
  Volume<T> v(shape_c);
  if constexpr (std::is_same_v<T, std::int8_t>) {
    std::bernoulli_distribution on(density);
    for (T& x : v.values()) x = on(random) ? 1 : 0;
  } else {
    std::uniform_real_distribution<double> value(0.0, 100.0);
    for (T& x : v.values()) x = static_cast<T>(value(random));
  }
  return v;
}

// The kernel's result on `core`, from its input grown by `reach` around it. A kernel that
// takes views is given the grown block as a view into `input`, in place.
template <class T, class Kernel>
auto OnCore(const Volume<T>& input, const Block& core, const Reach& reach, const Kernel& kernel) {
  const Block grown = Grown(core, reach, input.shape());
  const auto result = [&] {
    if constexpr (std::is_invocable_v<Kernel, VolumeView<const T>>)
      return kernel(VolumeView<const T>(input).Part(grown));
    else
      return kernel(BlockOf(input, grown));
  }();
  Block inside;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    inside.start[axis] = core.start[axis] - grown.start[axis];
    inside.stop[axis] = core.stop[axis] - grown.start[axis];
  }
  return BlockOf(result, inside);
}

// With `check_one_less` false only the first half: for compositions whose tightest cases need a
// constructed pattern rather than random voxels.
template <class T, class Kernel>
void ExpectReachIsExact(const std::string& name, const Volume<T>& input, const Reach& reach,
                        const Kernel& kernel, bool check_one_less = true) {
  SCOPED_TRACE(name);
  const auto whole = kernel(input);
  for (const Block& core : cores_c)
    EXPECT_TRUE(OnCore(input, core, reach, kernel) == BlockOf(whole, core)) << core.str();
  std::int64_t Reach::*const axes[] = {&Reach::depths, &Reach::rows, &Reach::cols};
  for (const auto axis : axes) {
    if (!check_one_less || reach.*axis == 0) continue;
    Reach less = reach;
    less.*axis -= 1;
    bool differs = false;
    for (const Block& core : cores_c)
      differs = differs || !(OnCore(input, core, less, kernel) == BlockOf(whole, core));
    EXPECT_TRUE(differs) << "one voxel less along axis "
                         << (axis == axes[0]   ? "depth"
                             : axis == axes[1] ? "row"
                                               : "column")
                         << " of reach " << reach.*axis << " changes nothing";
  }
}

}  // namespace glia::reach_check
