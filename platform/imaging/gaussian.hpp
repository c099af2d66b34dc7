// Separable Gaussian smoothing of 32-bit volumes.
//
// Edge rule: EdgeRule::MirrorEdgeRepeated (the samples before a b c ... read c b a),
// reflected again at the far end as often as the kernel reaches past it, so volumes
// thinner than the kernel are fine.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/edge_rule.hpp"
#include "platform/core/reach.hpp"
#include "platform/core/volume.hpp"
#include "platform/core/volume_view.hpp"

namespace glia {

// The kernel is cut at four standard deviations: r = floor(4 * sigma + 0.5).
[[nodiscard]] std::int64_t GaussianRadius(double sigma);

// The weights at offsets 0..r of the kernel exp((-0.5 / sigma^2) * j^2), j = -r..r,
// divided by their sum (double precision; the kernel is symmetric).
[[nodiscard]] std::vector<double> GaussianHalfKernel(double sigma);

// One 1-D pass along depth, then along row, then along column, each reading the 32-bit
// result of the one before, overwriting the volume (scratch memory of one plane at most).
// Every output sample is accumulated in double precision, starting from the centre tap and
// adding (x[i-j] + x[i+j]) * w[j] for j = r down to 1, and rounded to 32 bits once. With
// r = 0 the volume is left unchanged. Throws std::invalid_argument unless sigma is finite,
// positive and below 2^22, and for another edge rule.
void SmoothGaussianInPlace(Volume<float>& volume, double sigma, EdgeRule edge);
// The reach of both: the radius along every axis.
[[nodiscard]] inline Reach GaussianReach(double sigma) {
  const std::int64_t radius = GaussianRadius(sigma);
  return {radius, radius, radius};
}

}  // namespace glia
