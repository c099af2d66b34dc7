// The valid set of the sphere limitation, decided voxel by voxel in integers.
//
// For target t the sphere is centred on c = round_half_even((t + origin) / 2) and holds every
// voxel v with |v - c|^2 <= max(|origin - c|^2, |t - c|^2). This is exactly the set that a
// distance transform of a single marker at c, restricted to a box around c, would mark within
// the threshold max(dist(origin), dist(t)): every distance to c is the square root of an
// integer, the square root is monotone, and the box holds the whole ball.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace glia::dijkstra_1_to_n::detail {

using Position = std::array<std::int64_t, 3>;  // (depth, row, column); depth 0 for planes

// Inclusive bounds per axis.
struct Box {
  Position lo;
  Position hi;

  [[nodiscard]] std::int64_t extent(std::size_t axis) const { return hi[axis] - lo[axis] + 1; }
  [[nodiscard]] std::int64_t volume() const { return extent(0) * extent(1) * extent(2); }
};

// The midpoint of two coordinates given their sum, rounded half to even (0.5 -> 0, 1.5 -> 2).
[[nodiscard]] constexpr std::int64_t RoundedHalf(std::int64_t sum) {
  const std::int64_t floor_half = sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
  if (sum % 2 == 0) return floor_half;
  return floor_half % 2 == 0 ? floor_half : floor_half + 1;
}

// Largest s with s * s <= value, for value >= 0.
[[nodiscard]] std::int64_t IntegerSqrt(std::int64_t value);

class SphereUnion {
 public:
  // `extents` is the shape of the volume, at most 32767 along each axis; every ball is
  // clipped to it.
  SphereUnion(const Position& origin, std::span<const Position> targets, const Position& extents);

  // The smallest box, clipped to the volume, that holds every valid voxel.
  [[nodiscard]] const Box& bounding_box() const { return bounding_box_; }

  // Whether `v` (inside the volume) lies in at least one ball. `last_hit` names the ball
  // that answered the previous query; it is tried first and updated.
  [[nodiscard]] bool Contains(const Position& v, std::size_t& last_hit) const;

  // Calls mark(d, r, c_lo, c_hi) for every ball and every row of `box` that the ball crosses,
  // with the ball's voxels of that row: columns c_lo..c_hi, clipped to `box` and never empty.
  // Rows shared by several balls are reported once per ball.
  template <class Mark>
  void ForEachRowSpan(const Box& box, Mark&& mark) const;

 private:
  // Balls with distinct centres, each with the largest squared radius asked for it.
  std::vector<std::int64_t> centre_d_, centre_r_, centre_c_, squared_radius_;
  Box bounding_box_;
};

template <class Mark>
void SphereUnion::ForEachRowSpan(const Box& box, Mark&& mark) const {
  for (std::size_t k = 0; k < squared_radius_.size(); ++k) {
    const std::int64_t cd = centre_d_[k], cr = centre_r_[k], cc = centre_c_[k];
    const std::int64_t reach = IntegerSqrt(squared_radius_[k]);
    const std::int64_t d_hi = std::min(cd + reach, box.hi[0]);
    for (std::int64_t d = std::max(cd - reach, box.lo[0]); d <= d_hi; ++d) {
      const std::int64_t plane_sq = squared_radius_[k] - (d - cd) * (d - cd);
      const std::int64_t plane_reach = IntegerSqrt(plane_sq);
      std::int64_t half_width = plane_reach;  // shrinks as the row moves off the centre
      for (std::int64_t dr = 0; dr <= plane_reach; ++dr) {
        const std::int64_t row_sq = plane_sq - dr * dr;
        while (half_width * half_width > row_sq) --half_width;
        const std::int64_t c_lo = std::max(cc - half_width, box.lo[2]);
        const std::int64_t c_hi = std::min(cc + half_width, box.hi[2]);
        if (c_lo > c_hi) continue;
        if (cr - dr >= box.lo[1] && cr - dr <= box.hi[1]) mark(d, cr - dr, c_lo, c_hi);
        if (dr > 0 && cr + dr >= box.lo[1] && cr + dr <= box.hi[1]) mark(d, cr + dr, c_lo, c_hi);
      }
    }
  }
}

}  // namespace glia::dijkstra_1_to_n::detail
