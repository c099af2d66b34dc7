// A smoothed copy of a volume, for tests that compare it with the volume it came from.
#pragma once

#include "platform/core/volume_view.hpp"
#include "platform/imaging/gaussian.hpp"

namespace glia {

[[nodiscard]] inline Volume<float> GaussianSmoothed(VolumeView<const float> volume, double sigma,
                                                    EdgeRule edge) {
  Volume<float> out = Copied(volume);
  SmoothGaussianInPlace(out, sigma, edge);
  return out;
}

}  // namespace glia
