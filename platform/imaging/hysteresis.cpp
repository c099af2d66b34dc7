// Hysteresis thresholding: a flood fill over the candidates (> low), six face neighbours,
// started from every voxel above `high`. Each candidate is pushed at most once.
#include "platform/imaging/hysteresis.hpp"

#include <vector>

namespace glia {

template <class T>
BinaryMap HysteresisThreshold(const Volume<T>& image, T low, T high, EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::OutsideIsBackground, "HysteresisThreshold");
  const Shape s = image.shape();
  const std::int64_t plane = s.plane();
  BinaryMap kept(s, 0);
  const T* v = image.data();
  std::int8_t* out = kept.data();
  std::vector<std::int64_t> stack;

  // Marks the neighbour at flat index n when it is a candidate not yet kept.
  const auto visit = [&](std::int64_t n) {
    if (out[n] == 0 && v[n] > low) {
      out[n] = 1;
      stack.push_back(n);
    }
  };

  for (std::int64_t seed = 0, size = s.size(); seed < size; ++seed) {
    if (out[seed] != 0 || !(v[seed] > high) || !(v[seed] > low)) continue;
    out[seed] = 1;
    stack.push_back(seed);
    while (!stack.empty()) {
      const std::int64_t i = stack.back();
      stack.pop_back();
      const std::int64_t d = i / plane;
      const std::int64_t r = (i - d * plane) / s.cols;
      const std::int64_t c = i - d * plane - r * s.cols;
      if (c > 0) visit(i - 1);
      if (c + 1 < s.cols) visit(i + 1);
      if (r > 0) visit(i - s.cols);
      if (r + 1 < s.rows) visit(i + s.cols);
      if (d > 0) visit(i - plane);
      if (d + 1 < s.depths) visit(i + plane);
    }
  }
  return kept;
}

template BinaryMap HysteresisThreshold<float>(const Volume<float>&, float, float, EdgeRule);
template BinaryMap HysteresisThreshold<double>(const Volume<double>&, double, double, EdgeRule);

}  // namespace glia
