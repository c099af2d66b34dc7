// Hysteresis thresholding: a flood fill over the candidates (> low), six face neighbours,
// started from every voxel above `high`. Each candidate is pushed at most once.
//
// On several threads the depths are cut into slabs, each filled on its own without leaving
// it; then, round by round, the candidates on a slab's first or last plane whose neighbour
// across the boundary was kept start fills of their slab, until a round finds none. The
// kept voxels are the candidates connected to a voxel above `high`, whatever the slabs.
#include "platform/imaging/hysteresis.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/system/parallel.hpp"

namespace glia {
namespace {

template <class T>
class SlabFill {
 public:
  SlabFill(const Volume<T>& image, T low, BinaryMap& kept)
      : s_(image.shape()), plane_(s_.plane()), v_(image.data()), out_(kept.data()), low_(low) {}

  // Keeps `seed` (a candidate not yet kept) and every candidate connected to it within the
  // depths [z_begin, z_end).
  void From(std::int64_t seed, std::int64_t z_begin, std::int64_t z_end,
            std::vector<std::int64_t>& stack) {
    out_[seed] = 1;
    stack.push_back(seed);
    while (!stack.empty()) {
      const std::int64_t i = stack.back();
      stack.pop_back();
      const std::int64_t d = i / plane_;
      const std::int64_t r = (i - d * plane_) / s_.cols;
      const std::int64_t c = i - d * plane_ - r * s_.cols;
      if (c > 0) Visit(i - 1, stack);
      if (c + 1 < s_.cols) Visit(i + 1, stack);
      if (r > 0) Visit(i - s_.cols, stack);
      if (r + 1 < s_.rows) Visit(i + s_.cols, stack);
      if (d > z_begin) Visit(i - plane_, stack);
      if (d + 1 < z_end) Visit(i + plane_, stack);
    }
  }

  [[nodiscard]] bool Candidate(std::int64_t i) const { return out_[i] == 0 && v_[i] > low_; }

 private:
  void Visit(std::int64_t n, std::vector<std::int64_t>& stack) {
    if (Candidate(n)) {
      out_[n] = 1;
      stack.push_back(n);
    }
  }

  Shape s_;
  std::int64_t plane_;
  const T* v_;
  std::int8_t* out_;
  T low_;
};

}  // namespace

template <class T>
BinaryMap HysteresisThreshold(const Volume<T>& image, T low, T high, EdgeRule edge) {
  RequireEdgeRule(edge, EdgeRule::OutsideIsBackground, "HysteresisThreshold");
  const Shape s = image.shape();
  const std::int64_t plane = s.plane();
  BinaryMap kept(s, 0);
  if (s.size() == 0) return kept;
  const T* v = image.data();
  const std::int8_t* out = kept.data();
  SlabFill<T> fill(image, low, kept);
  const std::int64_t slabs = std::clamp<std::int64_t>(parallel::Threads(), 1, s.depths);
  const auto z_begin = [&](std::int64_t k) { return s.depths * k / slabs; };

  parallel::For(slabs, 1, [&](std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> stack;
    for (std::int64_t k = first; k < last; ++k)
      for (std::int64_t seed = z_begin(k) * plane, end = z_begin(k + 1) * plane; seed < end; ++seed)
        if (fill.Candidate(seed) && v[seed] > high)
          fill.From(seed, z_begin(k), z_begin(k + 1), stack);
  });

  // Across the boundaries: seeds are found with every slab at rest, then filled slab by slab.
  std::vector<std::vector<std::int64_t>> seeds(static_cast<std::size_t>(slabs));
  for (bool found = slabs > 1; found;) {
    std::atomic<bool> any{false};
    parallel::For(slabs, 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t k = first; k < last; ++k) {
        std::vector<std::int64_t>& here = seeds[k];
        here.clear();
        const std::int64_t first_plane = z_begin(k) * plane;
        const std::int64_t last_plane = (z_begin(k + 1) - 1) * plane;
        for (std::int64_t j = 0; j < plane; ++j) {
          if (k > 0 && fill.Candidate(first_plane + j) && out[first_plane + j - plane] != 0)
            here.push_back(first_plane + j);
          if (k + 1 < slabs && fill.Candidate(last_plane + j) && out[last_plane + j + plane] != 0)
            here.push_back(last_plane + j);
        }
        if (!here.empty()) any = true;
      }
    });
    found = any;
    if (!found) break;
    parallel::For(slabs, 1, [&](std::int64_t first, std::int64_t last) {
      std::vector<std::int64_t> stack;
      for (std::int64_t k = first; k < last; ++k)
        for (const std::int64_t seed : seeds[k])
          if (fill.Candidate(seed)) fill.From(seed, z_begin(k), z_begin(k + 1), stack);
    });
  }
  return kept;
}

template BinaryMap HysteresisThreshold<std::uint8_t>(const Volume<std::uint8_t>&, std::uint8_t,
                                                     std::uint8_t, EdgeRule);
template BinaryMap HysteresisThreshold<float>(const Volume<float>&, float, float, EdgeRule);
template BinaryMap HysteresisThreshold<double>(const Volume<double>&, double, double, EdgeRule);

}  // namespace glia
